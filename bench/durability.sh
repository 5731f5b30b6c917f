#!/usr/bin/env bash
# What making every replaced file durable costs: times two builds of the
# program on the same work, alternating, and prints the median wall and CPU
# times and their ratios (second / first).
#   small: 2,000 small JPEGs (about 240x135, quality 95, so `-q mid` replaces
#          them), 10 distinct pictures copied 200 times each, in place;
#   large: 20 large JPEG wallpapers (over 1 MB) in place, and the same
#          converted to WebP (a conversion always writes its file).
# Sources are the JPEG wallpapers of Debian's background packages (installed
# by scripts/install-deps.sh); the small ones are made with djpeg/cjpeg.
# Usage: bench/durability.sh FIRST_EXE [SECOND_EXE] (default second: this
# tree's release build). ROUNDS (default 3), THREADS (default 12) and SETS
# (default "small backup large webp": which measurements to make) can be set.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
first="${1:?usage: bench/durability.sh FIRST_EXE [SECOND_EXE]}"
second="${2:-$here/build/release/pixlane}"
rounds="${ROUNDS:-3}"
threads="${THREADS:-12}"
sets=" ${SETS:-small backup large webp} "
work="$here/bench/out/durability"
rm -rf "$work" && mkdir -p "$work/src/small" "$work/src/large"

mapfile -t large < <(find /usr/share/backgrounds /usr/share/wallpapers -type f -iname '*.jpg' -size +1000k \
                       2>/dev/null | sort | head -n 20)
[ "${#large[@]}" -ge 10 ] || { echo "durability.sh: fewer than 10 large JPEG wallpapers found" >&2; exit 1; }
n=0
for f in "${large[@]}"; do
  cp "$f" "$work/src/large/large_$(printf %02d $n).jpg"
  if [ "$n" -lt 10 ]; then
    djpeg -scale 1/8 "$f" | cjpeg -quality 95 > "$work/src/pic_$n.jpg"
  fi
  n=$((n + 1))
done
for i in $(seq 0 1999); do
  cp "$work/src/pic_$((i % 10)).jpg" "$work/src/small/small_$(printf %04d "$i").jpg"
done
rm "$work"/src/pic_*.jpg
echo "small: 2000 files, $(du -sh "$work/src/small" | cut -f1); large: ${#large[@]} files, $(du -sh "$work/src/large" | cut -f1)"

# "<wall> <cpu>" seconds of one run on a fresh copy of a set.
timed_run() {
  local exe="$1" set="$2"; shift 2
  rm -rf "$work/run" && cp -r "$work/src/$set" "$work/run" && sync
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$exe" --threads "$threads" "$@" "$work/run" \
    > "$work/run.log" 2>&1
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

measure() {
  local key="$1" label="$2" set="$3"; shift 3
  [[ "$sets" == *" $key "* ]] || return 0
  : > "$work/a" && : > "$work/b"
  for _ in $(seq "$rounds"); do
    timed_run "$first" "$set" "$@" >> "$work/a"
    timed_run "$second" "$set" "$@" >> "$work/b"
  done
  local summary; summary="$(grep -o '成功[0-9]* / 失敗[0-9]*\( / 元保持[0-9]*\)\?' "$work/run.log" | tail -n 1 || true)"
  local aw ac bw bc
  aw=$(cut -d' ' -f1 "$work/a" | median); ac=$(cut -d' ' -f2 "$work/a" | median)
  bw=$(cut -d' ' -f1 "$work/b" | median); bc=$(cut -d' ' -f2 "$work/b" | median)
  awk -v l="$label" -v s="$summary" -v aw="$aw" -v ac="$ac" -v bw="$bw" -v bc="$bc" 'BEGIN {
    printf "%-22s wall %6.2f s -> %6.2f s (x%.2f)   cpu %6.2f s -> %6.2f s (x%.2f)   [%s]\n",
           l, aw, bw, bw / aw, ac, bc, bc / ac, s }'
}

echo "first: $first"
echo "second: $second"
echo "median of $rounds rounds, --threads $threads"
measure small "small, in place" small -q mid
measure backup "small, backup" small -q mid -b
measure large "large, in place" large -q mid
measure webp "large, to WebP" large -q high -f webp
