#!/usr/bin/env bash
# WebP output against the reference encoder on real images from Debian's
# packages, one run, both sides, ratios printed:
#   lossy:    encode_webp at Q vs `cwebp -q Q` (defaults otherwise): bytes,
#             CPU ms and ssimulacra distance to the source (lower is better);
#   lossless: encode_webp lossless vs `cwebp -lossless -exact`: bytes, CPU ms;
#   graphics: a PNG converted at High (lossy, or lossless when smaller) vs
#             cwebp -q 90 and cwebp -lossless;
#   JPEG -> WebP at High through the real executable: total bytes vs the JPEGs;
#   skip check: microseconds per lossy WebP input kept by its estimate, vs
#             the JPEG estimate on a JPEG.
# Both encoders read the same PAM file, so the CPU figures compare encoding
# (plus one PAM read each). Needs build/release, ImageMagick, cwebp, dwebp,
# ssimulacra_main (libjxl-devtools) and GNU time. BENCH_MAX_IMAGES caps each
# set (default 8). Work files go to a temporary folder removed at exit.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh" release
work="$(mktemp -d /tmp/pixlane_webp_bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
tool="${WEBP_BENCH_TOOL:-$here/build/release/bench/webp_gif_bench_tool}"
exe="$here/build/release/pixlane"
max="${BENCH_MAX_IMAGES:-8}"
magick=convert-im6.q16
command -v "$magick" >/dev/null || magick=convert

pick() { sort | awk -F/ '!seen[$NF]++' | head -n "$max"; }
mapfile -t photos_jpeg < <(find /usr/share/backgrounds /usr/share/wallpapers -xdev -type f -iname '*.jpg' -size +200k | pick)
mapfile -t photos_png < <(find /usr/share/backgrounds /usr/share/wallpapers -xdev -type f -iname '*.png' -size +500k | pick)
mapfile -t graphics < <(find /usr/share/pixmaps /usr/share/icons /usr/share/backgrounds /usr/share/wallpapers -xdev -type f \
    -iname '*.png' -size +8k -size -400k | pick)
mapfile -t webps < <(find /usr/share/backgrounds /usr/share/wallpapers -xdev -type f -iname '*.webp' | pick)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.3f" : "-"), a / b }'; }
# CPU milliseconds (user + system) of one process, on stderr.
cpu_ms() {
    /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null
    awk '{ printf "%.0f", ($1 + $2) * 1000 }' "$work/time" >&2
}
# The source as PAM and PNG; false when it cannot be read.
prepare() {
    case "$1" in
        *.webp) dwebp -quiet "$1" -pam -o "$work/in.pam" 2>/dev/null || return 1 ;;
        *) "$magick" "$1" "$work/in.pam" 2>/dev/null || return 1 ;;
    esac
    "$magick" "$work/in.pam" "$work/in.png" 2>/dev/null
}
distance() {
    dwebp -quiet "$1" -o "$work/d.png" && ssimulacra_main "$work/in.png" "$work/d.png" 2>/dev/null | tail -n 1
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

lossy_set() {
    local label="$1" q="$2"
    shift 2
    echo "== lossy q$q, $label: bytes, CPU ms, ssimulacra (ours vs cwebp -q $q) =="
    printf '%-30s %9s %9s %6s %6s %6s %5s %8s %8s\n' image ours cwebp bytes× ours_ms cw_ms cpu× d_ours d_cwebp
    local to=0 tc=0 mo=0 mc=0
    : >"$work/d_ours" ; : >"$work/d_cw"
    for src in "$@"; do
        prepare "$src" || continue
        local om cm ob cb d1 d2
        om="$(cpu_ms "$tool" "webp-q$q" "$work/in.pam" "$work/ours.webp" 2>&1)"
        cm="$(cpu_ms cwebp -quiet -q "$q" "$work/in.pam" -o "$work/cw.webp" 2>&1)"
        ob="$(stat -c %s "$work/ours.webp")" cb="$(stat -c %s "$work/cw.webp")"
        d1="$(distance "$work/ours.webp")" d2="$(distance "$work/cw.webp")"
        echo "$d1" >>"$work/d_ours"; echo "$d2" >>"$work/d_cw"
        local name; name="$(basename "$src")"
        printf '%-30s %9d %9d %6s %6s %6s %5s %8.4f %8.4f\n' "${name:0:30}" "$ob" "$cb" "$(ratio "$ob" "$cb")" \
            "$om" "$cm" "$(ratio "$om" "$cm")" "$d1" "$d2"
        to=$((to + ob)) tc=$((tc + cb)) mo=$((mo + om)) mc=$((mc + cm))
    done
    printf '%-30s %9d %9d %6s %6s %6s %5s %8s %8s\n' TOTAL/median "$to" "$tc" "$(ratio "$to" "$tc")" "$mo" "$mc" \
        "$(ratio "$mo" "$mc")" "$(median <"$work/d_ours")" "$(median <"$work/d_cw")"
    echo
}

lossless_set() {
    echo "== lossless: bytes, CPU ms (ours vs cwebp -lossless -exact) =="
    printf '%-30s %9s %9s %6s %7s %7s %5s\n' image ours cwebp bytes× ours_ms cw_ms cpu×
    local to=0 tc=0 mo=0 mc=0
    for src in "$@"; do
        prepare "$src" || continue
        local om cm ob cb
        om="$(cpu_ms "$tool" webp "$work/in.pam" "$work/ours.webp" 2>&1)"
        cm="$(cpu_ms cwebp -quiet -lossless -exact "$work/in.pam" -o "$work/cw.webp" 2>&1)"
        # Lossless check: libwebp must give back exactly the input pixels.
        dwebp -quiet "$work/ours.webp" -pam -o "$work/back.pam"
        if ! cmp -s <("$magick" "$work/back.pam" -alpha on rgba:-) <("$magick" "$work/in.pam" -alpha on rgba:-); then
            echo "MISMATCH: $src decodes to other pixels" >&2
            exit 1
        fi
        ob="$(stat -c %s "$work/ours.webp")" cb="$(stat -c %s "$work/cw.webp")"
        local name; name="$(basename "$src")"
        printf '%-30s %9d %9d %6s %7s %7s %5s\n' "${name:0:30}" "$ob" "$cb" "$(ratio "$ob" "$cb")" "$om" "$cm" \
            "$(ratio "$om" "$cm")"
        to=$((to + ob)) tc=$((tc + cb)) mo=$((mo + om)) mc=$((mc + cm))
    done
    printf '%-30s %9d %9d %6s %7s %7s %5s\n' TOTAL "$to" "$tc" "$(ratio "$to" "$tc")" "$mo" "$mc" "$(ratio "$mo" "$mc")"
    echo
}

graphics_set() {
    echo "== graphics, PNG -> WebP at High: bytes (ours: lossy or lossless when smaller) =="
    printf '%-30s %9s %9s %9s %6s %s\n' image ours cw_q90 cw_lossless ours/min form
    local to=0 tm=0
    for src in "$@"; do
        prepare "$src" || continue
        "$tool" webp-graphic-q90 "$work/in.pam" "$work/ours.webp" >/dev/null
        cwebp -quiet -q 90 "$work/in.pam" -o "$work/q.webp"
        cwebp -quiet -lossless "$work/in.pam" -o "$work/l.webp"
        local ob qb lb least form
        ob="$(stat -c %s "$work/ours.webp")" qb="$(stat -c %s "$work/q.webp")" lb="$(stat -c %s "$work/l.webp")"
        least=$((qb < lb ? qb : lb))
        form="$(head -c 16 "$work/ours.webp" | tail -c 4)"
        [ "$form" = VP8X ] && form="$(grep -aq VP8L "$work/ours.webp" && echo VP8L || echo VP8)"
        local name; name="$(basename "$src")"
        printf '%-30s %9d %9d %9d %6s %s\n' "${name:0:30}" "$ob" "$qb" "$lb" "$(ratio "$ob" "$least")" "$form"
        to=$((to + ob)) tm=$((tm + least))
    done
    printf '%-30s %9d %9s %9s %6s\n' "TOTAL (vs the smaller)" "$to" - "$tm" "$(ratio "$to" "$tm")"
    echo
}

jpeg_to_webp() {
    echo "== JPEG -> WebP at High through pixlane: total bytes =="
    mkdir -p "$work/photos"
    local src
    for src in "$@"; do cp "$src" "$work/photos/"; done
    "$exe" -q high -f webp --threads 4 "$work/photos" 2>/dev/null || true
    local jpg webp
    jpg="$(find "$work/photos" -iname '*.jpg' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')"
    webp="$(find "$work/photos" -iname '*.webp' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')"
    echo "$# JPEGs: $jpg bytes; WebP at High: $webp bytes; webp/jpeg $(ratio "$webp" "$jpg") (target <= 0.5)"
    echo
}

skip_check() {
    echo "== skip check: microseconds per file (lossy WebP kept by its estimate at High vs the JPEG estimate) =="
    local jpeg="${photos_jpeg[0]:-}"
    [ -n "$jpeg" ] || { echo "no JPEG found"; return; }
    "$magick" "$jpeg" -quality 85 "$work/skip.jpg"
    local src
    for src in "${webps[@]}"; do
        prepare "$src" || continue
        cwebp -quiet -q 85 "$work/in.pam" -o "$work/skip.webp"
        read -r w j < <("$tool" skip-time "$work/skip.webp" "$work/skip.jpg")
        printf '%-30s webp %8s us  jpeg %8s us  ratio %s\n' "$(basename "$src")" "$w" "$j" "$(ratio "$w" "$j")"
    done
    echo "(a negative figure: that file was not skipped)"
}

lossy_set "JPEG photos" 90 "${photos_jpeg[@]}"
lossy_set "PNG photos and wallpapers" 90 "${photos_png[@]}"
lossy_set "WebP backgrounds (decoded)" 90 "${webps[@]}"
lossy_set "JPEG photos" 70 "${photos_jpeg[@]:0:4}"
lossless_set "${photos_png[@]:0:4}" "${graphics[@]:0:4}" "${webps[@]:0:3}"
graphics_set "${graphics[@]}"
jpeg_to_webp "${photos_jpeg[@]}"
skip_check
