#!/usr/bin/env bash
# Large-image PNG bench: the executable on each PNG of the shared large set
# (bench/large_images.sh) plus three 4K/5K screenshots, one file at a time,
# one worker, against the tools a user would pick for the same job:
#   High       pixlane -q high        vs  pngquant --quality=85-100 --speed 4, then
#                                          oxipng defaults (@napi-rs/image) on its output,
#                                          or on the original where pngquant refuses
#   Very High  pixlane -q very-high   vs  oxipng defaults on the original
# CPU time is user+sys from /usr/bin/time (load-independent enough on a shared
# machine; wall time is printed too). The peers run single-threaded, one
# process per file, as a batch tool runs them: left alone, Debian's pngquant
# (OpenMP) and the oxipng binding (rayon) start threads of their own and
# spend extra CPU on them (pngquant 12.1 CPU s instead of 5.1 s on one
# 14.7 MP PNG), while we run one worker here. Bytes count the original wherever an
# output is missing or not smaller, as the batch keeps the original then.
# Every Very High output is checked with libpng to hold the original's pixels.
#
# Usage: bench/png_large_bench.sh [pixlane executable]   (default: the release build)
#   PNG_LARGE_ONLY=<regex>   only the files whose name matches
#   PNG_LARGE_OUT=<dir>      where outputs and logs go (default bench/out/png_large)
#   PNG_LARGE_BATCH=1        instead: the whole PNG set (this set and bench/png_bench.sh's, made
#                            there) at High as one batch of 8 workers against the peers run
#                            8 files at a time (bench/png/high_peer.sh), CPU and bytes in total
#   PNG_LARGE_DEFAULT=1      also run one batch with the default settings
#                            (High, 60 s per file) over the set and count time-outs
# Needs: pngquant, chromium (screenshots), node + npm (the peer is installed
# into bench/out/npm).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

if [ $# -ge 1 ]; then
  exe="$(realpath "$1")"
else
  ./scripts/build.sh release
  exe="$here/build/release/pixlane"
fi
tool=build/release/bench/png_bench_tool
[ -x "$tool" ] || ./scripts/build.sh release
out="${PNG_LARGE_OUT:-bench/out/png_large}"
rm -rf "$out"; mkdir -p "$out"/{work,pq,peer_high,peer_vh}

# --- data: the shared large set, and screenshots of pages shipped by Debian --
large="$(bench/large_images.sh)"
screens=bench/data/large_screens
if [ ! -d "$screens" ]; then
  mkdir -p "$screens.partial"
  # name  page  window size (CSS pixels, device scale 2)
  while read -r name page size; do
    chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --force-device-scale-factor=2 \
      --window-size="$size" --screenshot="$here/$screens.partial/$name" "file://$page" >/dev/null 2>&1
  done <<EOF
screen_optipng_guide_3840x2160.png /usr/share/doc/optipng/png_optimization.html 1920,1080
screen_zlib_example_5120x2880.png /usr/share/doc/zlib1g-dev/examples/zlib_how.html 2560,1440
screen_pixlane_page_3840x2160.png $here/ui/index.html 1920,1080
EOF
  mv "$screens.partial" "$screens"
fi
mapfile -t files < <(find "$large" "$screens" -name '*.png' | sort | grep -E "${PNG_LARGE_ONLY:-.}")
echo "data: ${#files[@]} PNG files, $(cat "${files[@]}" | wc -c) bytes; load average: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ ! -d bench/out/npm/node_modules/@napi-rs/image ]; then
  npm install --no-audit --no-fund --silent --prefix bench/out/npm @napi-rs/image >/dev/null
fi
export OMP_NUM_THREADS=1 RAYON_NUM_THREADS=1

# timed <command...>: runs it; sets cpu (user+sys s), wall (s) and rss (KB).
timed() {
  local rc=0
  /usr/bin/time -f '%U %S %e %M' -o "$out/time" "$@" >>"$out/log" 2>&1 || rc=$?
  read -r u s wall rss <"$out/time" || true
  cpu=$(echo "$u + $s" | bc)
  return $rc
}
smaller() { local a b; a=$(stat -c %s "$1"); b=$a; [ -s "$2" ] && b=$(stat -c %s "$2"); [ "$b" -lt "$a" ] && echo "$b" || echo "$a"; }
ours() {  # ours <quality> <file>: sets cpu, wall, rss, bytes
  local copy="$out/work/$(basename "$2")"
  cp "$2" "$copy"
  timed "$exe" -q "$1" --threads 1 --per-file-timeout-sec 0 "$copy" || echo "pixlane failed on $2" >&2
  bytes=$(stat -c %s "$copy")
}
oxipng() { timed node bench/png/oxipng_peer.js bench/out/npm "$1" "$2" || true; }

if [ "${PNG_LARGE_BATCH:-0}" = 1 ]; then
  mapfile -t all < <({ printf '%s\n' "${files[@]}"; find bench/data/png -name '*.png' 2>/dev/null | sort; } |
    awk -F/ '!seen[$NF]++')
  rm -rf "$out/b8_ours" "$out/b8_peer"; mkdir -p "$out/b8_ours" "$out/b8_peer"
  cp "${all[@]}" "$out/b8_ours/"
  timed "$exe" -q high --threads 8 --per-file-timeout-sec 0 "$out/b8_ours" || true
  c_ours=$cpu w_ours=$wall
  timed bash -c 'printf "%s\0" "${@:3}" | xargs -0 -P 8 -n 1 bench/png/high_peer.sh "$1" "$2"' _ \
    bench/out/npm "$out/b8_peer" "${all[@]}" || true
  c_peer=$cpu w_peer=$wall
  y_ours=0 y_peer=0 y_orig=0
  for f in "${all[@]}"; do
    name="$(basename "$f")"
    y_orig=$((y_orig + $(stat -c %s "$f")))
    y_ours=$((y_ours + $(smaller "$f" "$out/b8_ours/$name")))
    y_peer=$((y_peer + $(smaller "$f" "$out/b8_peer/final/$name")))
  done
  printf 'batch of %d PNGs at High, 8 workers: ours %.1f CPU s (%.1f s wall) %d bytes, peers %.1f CPU s (%.1f s wall) %d bytes, original %d\n' \
    "${#all[@]}" "$c_ours" "$w_ours" "$y_ours" "$c_peer" "$w_peer" "$y_peer" "$y_orig"
  printf 'CPU %.3f x peers, bytes %.4f x peers; load average at the end: %s\n' "$(echo "$c_ours / $c_peer" | bc -l)" \
    "$(echo "$y_ours / $y_peer" | bc -l)" "$(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

t_oh=0 t_ph=0 t_ov=0 t_pv=0 b_orig=0 b_oh=0 b_ph=0 b_ov=0 b_pv=0 max_wall=0 bad=0
printf '%-44s %10s | %8s %10s %7s %6s | %8s %10s | %8s %10s %6s | %8s %10s\n' file bytes \
  "High s" bytes "RSS MB" "wall" "peer s" bytes "VH s" bytes wall "oxi s" bytes
for f in "${files[@]}"; do
  name="$(basename "$f")"; orig=$(stat -c %s "$f")

  ours high "$f"; c_oh=$cpu; y_oh=$bytes; r_oh=$((rss / 1024)); w_oh=$wall
  # pngquant exits 99 when it cannot reach the minimum quality.
  if timed pngquant --quality=85-100 --speed 4 --output "$out/pq/$name" -- "$f"; then src="$out/pq/$name"; else src="$f"; fi
  c_pq=$cpu
  oxipng "$out/peer_high" "$src"; c_ph=$(echo "$c_pq + $cpu" | bc)
  y_ph=$(smaller "$f" "$out/peer_high/$name")

  ours very-high "$f"; c_ov=$cpu; y_ov=$bytes; w_ov=$wall
  if [ "$y_ov" -lt "$orig" ] && ! "$tool" same-pixels "$f" "$out/work/$name"; then
    echo "PIXEL MISMATCH: $name" >&2; bad=$((bad + 1))
  fi
  oxipng "$out/peer_vh" "$f"; c_pv=$cpu
  y_pv=$(smaller "$f" "$out/peer_vh/$name")

  printf '%-44s %10d | %8.2f %10d %7d %6.1f | %8.2f %10d | %8.2f %10d %6.1f | %8.2f %10d\n' "${name:0:44}" "$orig" \
    "$c_oh" "$y_oh" "$r_oh" "$w_oh" "$c_ph" "$y_ph" "$c_ov" "$y_ov" "$w_ov" "$c_pv" "$y_pv"
  t_oh=$(echo "$t_oh + $c_oh" | bc); t_ph=$(echo "$t_ph + $c_ph" | bc)
  t_ov=$(echo "$t_ov + $c_ov" | bc); t_pv=$(echo "$t_pv + $c_pv" | bc)
  b_orig=$((b_orig + orig)); b_oh=$((b_oh + y_oh)); b_ph=$((b_ph + y_ph)); b_ov=$((b_ov + y_ov)); b_pv=$((b_pv + y_pv))
  max_wall=$(echo "if ($w_oh > $max_wall) $w_oh else $max_wall" | bc)
done

echo
printf '%-34s %10s %14s\n' total "CPU s" bytes
printf '%-34s %10s %14d\n' original - "$b_orig"
printf '%-34s %10.2f %14d\n' "pixlane -q high" "$t_oh" "$b_oh" "pngquant + oxipng" "$t_ph" "$b_ph" \
  "pixlane -q very-high" "$t_ov" "$b_ov" "oxipng" "$t_pv" "$b_pv"
echo
printf 'High:      CPU %.3f x peer   bytes %.4f x peer   slowest file %.1f s wall\n' \
  "$(echo "$t_oh / $t_ph" | bc -l)" "$(echo "$b_oh / $b_ph" | bc -l)" "$max_wall"
printf 'Very High: CPU %.3f x oxipng bytes %.4f x oxipng   pixel check: %d bad\n' \
  "$(echo "$t_ov / $t_pv" | bc -l)" "$(echo "$b_ov / $b_pv" | bc -l)" "$bad"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "${PNG_LARGE_DEFAULT:-0}" = 1 ]; then
  rm -rf "$out/batch"; mkdir -p "$out/batch"; cp "${files[@]}" "$out/batch/"
  : >"$out/log"
  timed "$exe" "$out/batch" || true
  printf 'default settings batch: %d files, %d time-outs, %.1f s wall, %.1f s CPU\n' "${#files[@]}" \
    "$(grep -c 'TIMEOUT' "$out/log" || true)" "$wall" "$cpu"
fi
