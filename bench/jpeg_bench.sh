#!/usr/bin/env bash
# JPEG benchmarks, each against a plain-tool baseline in the same run:
#   1. throughput: `pixlane -q high --threads 2` vs djpeg | cjpeg -quality 90
#      -optimize at the sources' 4:2:0 (2 files in parallel) on >= 50
#      photographs of 2-12 MP;
#   2. engine overhead: 5,000 small JPEGs in 50 nested folders, all left to
#      the lossless rewrite by the quality estimate (each already optimal),
#      vs jpegtran -optimize on each and vs reading every file whole;
#   3. memory: peak resident memory for one 40-megapixel JPEG, against its
#      pixels and the coefficient buffer of the optimized Huffman tables;
#   4. bytes, CPU and look on every JPEG of Debian's wallpaper packages, at
#      High and Mid, against the build of today (PIXLANE_BEFORE_EXE, e.g. one
#      built from the commit before) and jpegoptim --max=90 / --max=82; at
#      Very High against jpegoptim's lossless default, with every decoded
#      pixel compared. Distances: ssimulacra_main of each re-encode to its
#      decoded source.
# Photographs come from Debian's wallpaper packages (installed by
# scripts/install-deps.sh). Run: bench/jpeg_bench.sh [1|2|3|4 ...] (default: all)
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
parts="${*:-1 2 3 4}"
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
  'djpeg "$1" | cjpeg -quality 90 -sample 2x2 -optimize -baseline > "$1.out" && mv "$1.out" "$1"' _ {}
t1=$(now)
peer=$(python3 -c "print($t1-$t0)")
tail -1 "$work/pixlane.log"
echo "   pixlane ${pix}s, djpeg|cjpeg ${peer}s, speed ratio (peer/pixlane) $(ratio "$peer" "$pix") (target >= 1.0)"

fi

if want 2; then
echo "== 2. engine overhead: 5000 files the estimate leaves to the lossless rewrite"
small="$work/small"; mkdir -p "$small"
convert "${photos[0]}" -resize 64x48 -quality 80 "$work/tiny0.jpg"
jpegtran -optimize -copy all "$work/tiny0.jpg" > "$work/tiny.jpg"
for d in $(seq 1 50); do
  dir="$small/$(printf 'd%02d/sub%02d' $(( (d - 1) / 5 )) "$d")"; mkdir -p "$dir"
  for f in $(seq 1 100); do cp "$work/tiny.jpg" "$dir/f$f.jpg"; done
done
sync
# Both read every file once before the timed runs, so both find them cached.
cat "$small"/*/*/*.jpg >/dev/null
read -r pix pix_cpu < <(timed "$pixlane" -r -q high --threads 2 "$small" 2>"$work/small.log")
read -r peer peer_cpu < <(timed sh -c 'find "$1" -name "*.jpg" -print0 | xargs -0 -P2 -n 200 cat >/dev/null' _ "$small")
# The same work with the plain tool: every file rewritten from its
# coefficients (one process per file, as the tool works).
cp -r "$small" "$work/small_peer"
read -r same same_cpu < <(timed sh -c 'find "$1" -name "*.jpg" -print0 |
  xargs -0 -P2 -I{} sh -c "jpegtran -optimize -copy all \"\$1\" > \"\$1.out\" && mv \"\$1.out\" \"\$1\"" _ {}' _ "$work/small_peer")
tail -1 "$work/small.log"
echo "   jpegtran -optimize per file ${same}s (CPU ${same_cpu}s), time ratio (pixlane/jpegtran) $(ratio "$pix" "$same") (target <= 1.0)"
echo "   pixlane ${pix}s (CPU ${pix_cpu}s), cat ${peer}s (CPU ${peer_cpu}s)," \
     "time ratio (pixlane/plain) $(ratio "$pix" "$peer") (reading alone, no target); load average $(cut -d' ' -f1-3 /proc/loadavg)"
fi

if want 3; then
echo "== 3. memory: one 40-megapixel JPEG"
convert "${photos[0]}" -resize 7300x5480! -quality 95 -sampling-factor 1x1 "$work/big40.jpg"
rss_kb=$( { /usr/bin/time -f '%M' "$pixlane" -q high "$work/big40.jpg" 2>&1 >/dev/null; } | tail -1)
rgb_kb=$(( 7300 * 5480 * 3 / 1024 ))
# The source is 4:4:4, the layout that costs most, and so is the re-encode: libjpeg keeps 3 x 64 two-byte coefficients per 8 x 8 pixels
# for the optimized tables, twice the RGB size, beside the pixels.
coef_kb=$(( ((7300 + 7) / 8) * ((5480 + 7) / 8) * 3 * 128 / 1024 ))
echo "   peak RSS ${rss_kb} KiB, RGB size ${rgb_kb} KiB, coefficient buffer ${coef_kb} KiB," \
     "ratio to both $(ratio "$rss_kb" "$((rgb_kb + coef_kb))") (target < 1.2)"
fi

if want 4; then
echo "== 4. bytes, CPU and look on Debian's wallpapers"
before_exe="${PIXLANE_BEFORE_EXE:-}"
if [ -z "$before_exe" ]; then
  echo "   PIXLANE_BEFORE_EXE not set: build the commit to compare with and point it at its pixlane" >&2
  exit 1
fi
workers=4
corpus="$work/corpus"; mkdir -p "$corpus"
# Every JPEG once, by content (the packages ship some in several places).
find -L /usr/share/backgrounds /usr/share/wallpapers -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) -print0 |
  xargs -0 md5sum | sort | awk '!seen[$1]++ { print $1, $2 }' |
  while read -r sum path; do cp "$path" "$corpus/$sum.jpg"; done
count=$(ls "$corpus" | wc -l)
echo "   $count JPEGs, $(du -cb "$corpus"/*.jpg | tail -1 | cut -f1) bytes"
total() { du -cb "$1"/*.jpg | tail -1 | cut -f1; }
# CPU seconds of a whole folder run; the folder is a fresh copy of the corpus.
fresh() { rm -rf "$1"; cp -r "$corpus" "$1"; }

# Raw re-encodes, every file kept whatever its size: each copy is named .png,
# so the conversion road (which the estimate never skips) decodes the JPEG
# content and writes <name>.jpg beside it.
reencode() {  # exe quality folder
  rm -rf "$3"; mkdir -p "$3"
  for f in "$corpus"/*.jpg; do cp "$f" "$3/$(basename "$f" .jpg).png"; done
  read -r _ cpu < <(timed "$1" -q "$2" -f jpg --threads "$workers" "$3" 2>/dev/null)
  rm -f "$3"/*.png
  local written; written=$(ls "$3" | grep -c '\.jpg$')
  [ "$written" -eq "$count" ] || { echo "   $1 wrote $written of $count re-encodes" >&2; exit 1; }
  echo "$cpu"
}
# "median p95" of ssimulacra_main from each source to its re-encode, two at
# a time: one pair of 18-megapixel photographs takes over a gigabyte.
distances() {
  for f in "$corpus"/*.jpg; do echo "$f $1/$(basename "$f")"; done |
    xargs -P 2 -n 2 sh -c 'ssimulacra_main "$0" "$1" || echo "ssimulacra_main failed on $1" >&2' > "$1.dist"
  python3 -c "
import statistics, sys
d = sorted(float(x) for x in open('$1.dist') if x.strip())
assert len(d) == $count, f'{len(d)} distances for $count files'
print(f'{statistics.median(d):.5f} {d[min(len(d) - 1, round(0.95 * (len(d) - 1)))]:.5f}')"
}

for preset in high:90 mid:82; do
  q=${preset%%:*}; max=${preset##*:}
  echo "-- $q (jpegoptim --max=$max)"
  cpu_new=$(reencode "$pixlane" "$q" "$work/re_new_$q")
  cpu_old=$(reencode "$before_exe" "$q" "$work/re_old_$q")
  b_new=$(total "$work/re_new_$q"); b_old=$(total "$work/re_old_$q")
  read -r med_new p95_new < <(distances "$work/re_new_$q")
  read -r med_old p95_old < <(distances "$work/re_old_$q")
  echo "   re-encodes of all $count: today $b_old bytes, now $b_new bytes, ratio $(ratio "$b_new" "$b_old") (target <= 0.85)"
  echo "   CPU today ${cpu_old}s, now ${cpu_new}s, ratio $(ratio "$cpu_new" "$cpu_old") (target <= 1.3)"
  echo "   ssimulacra median today $med_old, now $med_new (target: no worse); p95 today $p95_old, now $p95_new," \
       "ratio $(ratio "$p95_new" "$p95_old") (target <= 1.10)"

  fresh "$work/inplace_new_$q"; fresh "$work/inplace_old_$q"; fresh "$work/jpegoptim_$q"
  read -r _ c_new < <(timed "$pixlane" -q "$q" --threads "$workers" "$work/inplace_new_$q" 2>/dev/null)
  read -r _ c_old < <(timed "$before_exe" -q "$q" --threads "$workers" "$work/inplace_old_$q" 2>/dev/null)
  read -r _ c_jo < <(timed sh -c 'find "$1" -name "*.jpg" -print0 | xargs -0 -P "$2" -n 8 jpegoptim -q --max="$3" >/dev/null' \
    _ "$work/jpegoptim_$q" "$workers" "$max")
  t_new=$(total "$work/inplace_new_$q"); t_old=$(total "$work/inplace_old_$q"); t_jo=$(total "$work/jpegoptim_$q")
  echo "   left on disk: today $t_old, now $t_new, jpegoptim $t_jo bytes; now/jpegoptim $(ratio "$t_new" "$t_jo") (target <= 1.0)"
  echo "   CPU: today ${c_old}s, now ${c_new}s, jpegoptim ${c_jo}s; now/jpegoptim $(ratio "$c_new" "$c_jo") (target <= 1.0)"
  # What the bytes left cost in look (a file kept as it was is at 0), and
  # the chroma layout each side wrote where the source had full chroma.
  read -r med_in p95_in < <(distances "$work/inplace_new_$q")
  read -r med_jo p95_jo < <(distances "$work/jpegoptim_$q")
  echo "   ssimulacra of what is left: now median $med_in p95 $p95_in; jpegoptim median $med_jo p95 $p95_jo"
  PYTHONPATH="$here/bench" python3 - "$corpus" "$work/inplace_new_$q" "$work/jpegoptim_$q" <<'PY'
import os, sys
from jpeg_frame import frame
corpus, ours, peer = sys.argv[1:]
full = [n for n in sorted(os.listdir(corpus)) if frame(os.path.join(corpus, n))[1] == 0x11]
for name, folder in (('now', ours), ('jpegoptim', peer)):
    sub = sum(1 for n in full if frame(os.path.join(folder, n))[1] != 0x11)
    print(f'   {name}: {sub} of the {len(full)} full-chroma (or gray) sources left with subsampled chroma')
PY
done

echo "-- very high (jpegoptim lossless)"
fresh "$work/vh_new"; fresh "$work/vh_jo"
read -r _ c_new < <(timed "$pixlane" -q very-high --threads "$workers" "$work/vh_new" 2>/dev/null)
read -r _ c_jo < <(timed sh -c 'find "$1" -name "*.jpg" -print0 | xargs -0 -P "$2" -n 8 jpegoptim -q >/dev/null' \
  _ "$work/vh_jo" "$workers")
t_new=$(total "$work/vh_new"); t_jo=$(total "$work/vh_jo"); t_src=$(total "$corpus")
same=0
for f in "$corpus"/*.jpg; do
  if cmp -s <(djpeg "$f") <(djpeg "$work/vh_new/$(basename "$f")"); then same=$((same + 1)); fi
done
echo "   before $t_src, now $t_new, jpegoptim $t_jo bytes; now/jpegoptim $(ratio "$t_new" "$t_jo") (target <= 1.0)"
echo "   CPU now ${c_new}s, jpegoptim ${c_jo}s; decoded pixels identical: $same of $count (target: all)"
PYTHONPATH="$here/bench" python3 - "$corpus" "$work/vh_new" <<'PY'
import collections, os, sys
from jpeg_frame import frame
def process(path):
    m = frame(path)[0]
    if m == 0:
        return '?'
    return 'progressive' if m in (0xC2, 0xC6, 0xCA, 0xCE) else 'sequential'
corpus, ours = sys.argv[1:]
seen = collections.Counter()
for n in sorted(os.listdir(corpus)):
    a, b = os.path.join(corpus, n), os.path.join(ours, n)
    kept = open(a, 'rb').read() == open(b, 'rb').read()
    seen[(process(a), 'kept' if kept else process(b))] += 1
for (source, out), k in sorted(seen.items()):
    print(f'   {source} source -> {out}: {k}')
PY
fi
