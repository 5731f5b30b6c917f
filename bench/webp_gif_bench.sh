#!/usr/bin/env bash
# Sizes and speed of our WebP and GIF writers against the reference tools on
# real images found on this machine.
#   WebP: encode_webp lossless (libwebp's lossless at its default effort)
#         vs `cwebp -lossless -z 0` and `-z 6`. The lossy output, the
#         lossless default and the skip check: bench/webp_bench.sh.
#   GIF:  encode_gif vs `gifsicle -O3` on the first frame of every GIF found,
#         and NeuQuant's time on a 12-megapixel photo.
# Needs build/release (./scripts/build.sh release), ImageMagick, cwebp, dwebp
# and gifsicle. Work files go to a temporary folder that is removed at exit.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh" release
work="$(mktemp -d /tmp/pixlane_webp_gif_bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# WEBP_GIF_BENCH_TOOL: another build of the driver to measure (e.g. an older one).
tool="${WEBP_GIF_BENCH_TOOL:-$here/build/release/bench/webp_gif_bench_tool}"

# Real photos and screenshots shipped with installed packages and toolchains.
mapfile -t images < <(find /usr/share /root/.rustup/toolchains -xdev -type f \
    \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \) -size +40k 2>/dev/null |
    grep -v '/nightly-' | sort | awk -F/ '!seen[$NF]++' | head -n "${BENCH_MAX_IMAGES:-12}")
[ "${#images[@]}" -gt 0 ] || { echo "no images found" >&2; exit 1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.3f" : "-"), a / b }'; }
# CPU milliseconds (user + system) of one process; the machine may be shared,
# so CPU time is compared rather than wall time. Output goes to stdout.
cpu_ms() {
    /usr/bin/time -f '%U %S' -o "$work/time" "$@"
    awk '{ printf "%.0f", ($1 + $2) * 1000 }' "$work/time" >&2
}

echo "== WebP lossless: bytes, and CPU ms per process (input read + encode) =="
printf '%-30s %9s %9s %9s %9s %7s %7s %7s %7s %7s %6s %6s\n' image pixels ours z0 z6 ours/z0 ours/z6 ours_ms z0_ms z6_ms t/z0 t/z6
tot_o=0 tot_0=0 tot_6=0 tms_o=0 tms_0=0 tms_6=0
for src in "${images[@]}"; do
    name="$(basename "$src")"
    convert "$src" "$work/in.pam" 2>/dev/null || continue
    convert "$src" "$work/in.png" 2>/dev/null || continue
    read -r w h < <(identify -format '%w %h\n' "$work/in.png" 2>/dev/null)
    pixels=$((w * h))
    ours_ms="$(cpu_ms "$tool" webp "$work/in.pam" "$work/ours.webp" 2>&1 >/dev/null)"
    # Lossless check: libwebp must give back exactly the input pixels.
    dwebp -quiet "$work/ours.webp" -pam -o "$work/back.pam"
    if ! cmp -s <(convert "$work/back.pam" -alpha on rgba:-) <(convert "$work/in.pam" -alpha on rgba:-); then
        echo "MISMATCH: $name decodes to other pixels" >&2
        exit 1
    fi
    z0_ms="$(cpu_ms cwebp -quiet -lossless -z 0 "$work/in.png" -o "$work/z0.webp" 2>&1 >/dev/null)"
    z6_ms="$(cpu_ms cwebp -quiet -lossless -z 6 "$work/in.png" -o "$work/z6.webp" 2>&1 >/dev/null)"
    ours="$(stat -c %s "$work/ours.webp")"
    z0="$(stat -c %s "$work/z0.webp")"
    z6="$(stat -c %s "$work/z6.webp")"
    printf '%-30s %9d %9d %9d %9d %7s %7s %7s %7s %7s %6s %6s\n' "${name:0:30}" "$pixels" "$ours" "$z0" "$z6" \
        "$(ratio "$ours" "$z0")" "$(ratio "$ours" "$z6")" "$ours_ms" "$z0_ms" "$z6_ms" \
        "$(ratio "$ours_ms" "$z0_ms")" "$(ratio "$ours_ms" "$z6_ms")"
    tot_o=$((tot_o + ours)) tot_0=$((tot_0 + z0)) tot_6=$((tot_6 + z6))
    tms_o=$((tms_o + ours_ms)) tms_0=$((tms_0 + z0_ms)) tms_6=$((tms_6 + z6_ms))
done
printf '%-30s %9s %9d %9d %9d %7s %7s %7s %7s %7s %6s %6s\n' TOTAL - "$tot_o" "$tot_0" "$tot_6" \
    "$(ratio "$tot_o" "$tot_0")" "$(ratio "$tot_o" "$tot_6")" "$tms_o" "$tms_0" "$tms_6" \
    "$(ratio "$tms_o" "$tms_0")" "$(ratio "$tms_o" "$tms_6")"
echo "(ours/zN: size ratio; t/zN < 1: ours used less CPU)"

echo
echo "== GIF: first frames, bytes against gifsicle -O3 =="
mapfile -t gifs < <(find /usr/share -xdev -type f -iname '*.gif' 2>/dev/null | sort)
printf '%-34s %9s %9s %9s %8s\n' image original ours gifsicle ours/gs
g_o=0 g_s=0
for src in "${gifs[@]}"; do
    name="$(basename "$src")"
    convert "${src}[0]" "$work/first.gif" 2>/dev/null || continue
    convert "$work/first.gif" "$work/first.pam" 2>/dev/null || continue
    read -r ours _ < <("$tool" gif "$work/first.pam" "$work/ours.gif")
    gifsicle -O3 "$work/first.gif" -o "$work/gs.gif"
    gs="$(stat -c %s "$work/gs.gif")"
    printf '%-34s %9d %9d %9d %8s\n' "${name:0:34}" "$(stat -c %s "$work/first.gif")" "$ours" "$gs" "$(ratio "$ours" "$gs")"
    g_o=$((g_o + ours)) g_s=$((g_s + gs))
done
printf '%-34s %9s %9d %9d %8s\n' TOTAL - "$g_o" "$g_s" "$(ratio "$g_o" "$g_s")"

echo
echo "== GIF: NeuQuant on a 4000x3000 photo =="
photo="$(printf '%s\n' "${images[@]}" | grep -iE '\.jpe?g$' | head -n 1)"
if [ -n "$photo" ]; then
    convert "$photo" -resize '4000x3000!' "$work/big.pam"
    read -r bytes ms < <("$tool" gif "$work/big.pam" "$work/big.gif")
    total_ms="$(cpu_ms "$tool" gif "$work/big.pam" "$work/big2.gif" 2>&1 >/dev/null)"
    echo "source $(basename "$photo") upscaled: $bytes bytes; encode wall $ms ms;" \
        "process CPU $total_ms ms (read + NeuQuant learn + map + LZW + write)"
else
    echo "no photo found"
fi
