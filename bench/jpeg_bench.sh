#!/usr/bin/env bash
# JPEG benchmarks, each against a plain-tool baseline in the same run:
#   1. throughput: `pixlane -q high --threads 2` vs djpeg | cjpeg -quality 90
#      (4:4:4 baseline, 2 files in parallel) on >= 50 photographs of 2-12 MP;
#   2. engine overhead: 5,000 small JPEGs in 50 nested folders, all skipped
#      by the quality estimate, vs reading the first 64 KiB of every file;
#   3. memory: peak resident memory for one 40-megapixel JPEG.
# Photographs come from Debian's mate-backgrounds (installed by
# scripts/install-deps.sh). Run: bench/jpeg_bench.sh [1|2|3 ...] (default: all)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" release
# PIXLANE_EXE: another build of the program to measure (e.g. an older one).
pixlane="${PIXLANE_EXE:-$here/build/release/pixlane}"
work="$here/bench/out/jpeg"
rm -rf "$work" && mkdir -p "$work"
photos=(/usr/share/backgrounds/mate/nature/*.jpg /usr/share/backgrounds/mate/abstract/Elephants*.jpg
        /usr/share/backgrounds/mate/desktop/GreenTraditional.jpg)

now() { date +%s.%N; }
ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }
parts="${*:-1 2 3}"
want() { [[ " $parts " == *" $1 "* ]]; }
# "<wall> <cpu>" seconds of one command (user + sys of it and its children).
timed() {
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@"
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time"
}

if want 1; then
echo "== preparing photographs" >&2
src="$work/photos"; mkdir -p "$src"
sizes=(1920x1080 2400x1600 3000x2000 3264x2448 4000x3000)  # 2.1 to 12 MP
n=0
for round in 1 2 3 4; do
  for p in "${photos[@]}"; do
    s=${sizes[$(( (n + round) % ${#sizes[@]} ))]}
    # Quality 95 sources: High (90) re-encodes them instead of skipping.
    convert "$p" -resize "${s}^" -gravity center -extent "$s" -quality 95 -sampling-factor 2x2 \
      "$src/photo_$(printf %03d $n).jpg"
    n=$((n + 1))
  done
done
echo "   $n photographs, $(du -sh "$src" | cut -f1)"

echo "== 1. throughput (2 workers)"
rm -rf "$work/a" "$work/b"; cp -r "$src" "$work/a"; cp -r "$src" "$work/b"
t0=$(now); "$pixlane" -q high --threads 2 "$work/a" 2>"$work/pixlane.log"; t1=$(now)
pix=$(python3 -c "print($t1-$t0)")
t0=$(now)
find "$work/b" -name '*.jpg' -print0 | xargs -0 -P2 -I{} sh -c \
  'djpeg "$1" | cjpeg -quality 90 -sample 1x1 -baseline > "$1.out" && mv "$1.out" "$1"' _ {}
t1=$(now)
peer=$(python3 -c "print($t1-$t0)")
tail -1 "$work/pixlane.log"
echo "   pixlane ${pix}s, djpeg|cjpeg ${peer}s, speed ratio (peer/pixlane) $(ratio "$peer" "$pix") (target >= 1.0)"

fi

if want 2; then
echo "== 2. engine overhead: 5000 files skipped by the estimate"
small="$work/small"; mkdir -p "$small"
convert "${photos[0]}" -resize 64x48 -quality 80 "$work/tiny.jpg"
for d in $(seq 1 50); do
  dir="$small/$(printf 'd%02d/sub%02d' $(( (d - 1) / 5 )) "$d")"; mkdir -p "$dir"
  for f in $(seq 1 100); do cp "$work/tiny.jpg" "$dir/f$f.jpg"; done
done
sync
# Both read every file once before the timed runs, so both find them cached.
cat "$small"/*/*/*.jpg >/dev/null
read -r pix pix_cpu < <(timed "$pixlane" -r -q high --threads 2 "$small" 2>"$work/small.log")
read -r peer peer_cpu < <(timed sh -c 'find "$1" -name "*.jpg" -print0 | xargs -0 -P2 -n 200 head -qc 65536 >/dev/null' _ "$small")
tail -1 "$work/small.log"
echo "   pixlane ${pix}s (CPU ${pix_cpu}s), head -qc 65536 ${peer}s (CPU ${peer_cpu}s)," \
     "time ratio (pixlane/plain) $(ratio "$pix" "$peer") (target <= 1.5); load average $(cut -d' ' -f1-3 /proc/loadavg)"
fi

if want 3; then
echo "== 3. memory: one 40-megapixel JPEG"
convert "${photos[0]}" -resize 7300x5480! -quality 95 "$work/big40.jpg"
rss_kb=$( { /usr/bin/time -f '%M' "$pixlane" -q high "$work/big40.jpg" 2>&1 >/dev/null; } | tail -1)
rgb_kb=$(( 7300 * 5480 * 3 / 1024 ))
echo "   peak RSS ${rss_kb} KiB, RGB size ${rgb_kb} KiB, ratio $(ratio "$rss_kb" "$rgb_kb") (target < 2.5)"
fi
