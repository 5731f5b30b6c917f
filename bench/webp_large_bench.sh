#!/usr/bin/env bash
# Large lossy WebP backgrounds at the default preset (High), each file on its
# own: CPU of `pixlane -q high --threads 1 --per-file-timeout-sec 0` on a copy
# against the tools a user would pick for the same re-encode at quality 90,
# dwebp to PNG then `cwebp -q 90` (lossy, as High writes a lossy input kept
# as WebP; files at or below 90 are kept by the skip check). One run each side; CPU time
# (user + sys, children included) is compared, not wall time, because the
# machine may be shared. Then the whole set once more with the default
# settings (60 s per-file limit, workers from the 80 % default): no file may
# time out. The files are the backgrounds_gnome_*.webp of the shared
# large-image set (bench/large_images.sh).
#
# Usage: bench/webp_large_bench.sh
#   BENCH_CHECK_FULL=1  also re-encodes every file in full, without the early
#                       stop (bench driver), and checks both end the same way
#   PIXLANE_EXE=path    measure another build of the program
# Needs: dwebp and cwebp (package webp).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh" release
pixlane="${PIXLANE_EXE:-$here/build/release/pixlane}"
tool="$here/build/release/bench/webp_gif_bench_tool"
data="$("$here/bench/large_images.sh")"
work="$(mktemp -d /tmp/pixlane_webp_large.XXXXXX)"
trap 'rm -rf "$work"' EXIT

mapfile -t files < <(find "$data" -name 'backgrounds_gnome_*.webp' | sort)
[ "${#files[@]}" -gt 0 ] || { echo "no WebP backgrounds in $data" >&2; exit 1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.3f" : "-"), a / b }'; }
# CPU seconds (user + sys) of one command; its output is thrown away.
cpu() {
  /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null 2>&1
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}
add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a + b }'; }

echo "== each file on its own: CPU seconds, ours vs dwebp + cwebp -lossless"
printf '%-34s %9s %18s %8s %8s %8s %9s %6s\n' file bytes ours_outcome ours dwebp cwebp cwebp_out ratio
t_ours=0 t_theirs=0 mismatches=0
for f in "${files[@]}"; do
  name="$(basename "$f")"
  size="$(stat -c %s "$f")"
  cp "$f" "$work/in.webp"
  ours="$(cpu "$pixlane" -q high --threads 1 --per-file-timeout-sec 0 "$work/in.webp")"
  if cmp -s "$f" "$work/in.webp"; then outcome=kept; else outcome="replaced $(stat -c %s "$work/in.webp")"; fi
  d="$(cpu dwebp "$f" -o "$work/decoded.png")"
  c="$(cpu cwebp -q 90 "$work/decoded.png" -o "$work/theirs.webp")"
  theirs="$(add "$d" "$c")"
  printf '%-34s %9d %18s %8s %8s %8s %9d %6s\n' "${name:0:34}" "$size" "$outcome" "$ours" "$d" "$c" \
    "$(stat -c %s "$work/theirs.webp")" "$(ratio "$ours" "$theirs")"
  t_ours="$(add "$t_ours" "$ours")" t_theirs="$(add "$t_theirs" "$theirs")"
  if [ "${BENCH_CHECK_FULL:-0}" = 1 ]; then
    cp "$f" "$work/check.webp"
    read -r original early full < <("$tool" webp-outcome "$work/check.webp")
    # In place, the full output replaces the original only when smaller.
    if [ "$full" -lt "$original" ]; then expected="$full"; else expected=kept; fi
    [ "$early" = "$expected" ] || { echo "   MISMATCH: early stop $early, full encode $full" >&2; mismatches=$((mismatches + 1)); }
    echo "   full encode: $full bytes -> $expected (early stop: $early)"
  fi
done
printf '%-34s %9s %18s %8s %17s %9s %6s\n' TOTAL - - "$t_ours" "$t_theirs" - "$(ratio "$t_ours" "$t_theirs")"
echo "(ratio: our CPU / theirs; target <= 0.5)"
[ "${BENCH_CHECK_FULL:-0}" = 1 ] && echo "outcome mismatches against the full encode: $mismatches"

echo
echo "== default settings, the whole set in one batch"
mkdir -p "$work/set"
cp "${files[@]}" "$work/set/"
start=$(date +%s.%N)
"$pixlane" -q high "$work/set" 2>"$work/batch.log" || true
end=$(date +%s.%N)
tail -n 1 "$work/batch.log"
echo "   timeouts: $(grep -c 'TIMEOUT' "$work/batch.log" || true) (target 0);" \
  "wall $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
