#!/usr/bin/env bash
# PNG bench: the lossless optimizer (Very High road, level 3) against
# optipng -o2 and the oxipng-based optimizer of @napi-rs/image, and the High
# preset (quantization through the PNG encoder) against pngquant alone and
# pngquant followed by oxipng, on real PNG files found under /usr/share. Two
# workers, one file at a time each, like the batch on two cores. Wall time
# and CPU time (user+sys of everything a run started) per run. Every lossless
# output is checked with libpng to decode to exactly the input's pixels.
#
# The peers run as a batch tool runs them: one single-threaded process per
# file. Left alone, Debian's pngquant (built with OpenMP) and the oxipng
# binding (rayon) start threads of their own, which costs extra CPU (pngquant
# 12.1 CPU s instead of 5.1 s on one 14.7 MP PNG) and lets each file borrow
# the cores the other workers need, so neither their CPU nor their wall time
# would be what the same batch costs with them.
#
# Usage: bench/png_bench.sh            (builds the release tree if needed)
#        PNG_BENCH_TOOL=<png_bench_tool> bench/png_bench.sh   (another build's driver, e.g. an older one)
# Needs: optipng, pngquant, node + npm (the peer is installed into bench/out/npm).
# The npm package offers no effort preset, so the oxipng peer runs at its
# default preset (fast evaluation); our level 2 row is the like-for-like one.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
data=bench/data/png
out=bench/out/png
export OMP_NUM_THREADS=1 RAYON_NUM_THREADS=1

./scripts/build.sh release
mkdir -p bench/out "$out"
tool="${PNG_BENCH_TOOL:-build/release/bench/png_bench_tool}"

# --- data: a fixed, varied selection of PNGs shipped by Debian packages ------
if [ ! -d "$data" ]; then
  mkdir -p "$data"
  {
    # Everything outside the big icon theme below 900 KB (docs figures,
    # palette images, app icons, artwork), plus two large wallpapers.
    find /usr/share -name '*.png' -not -path '*/icons/Adwaita/*' -size -900k 2>/dev/null | sort
    find /usr/share/backgrounds -name '*.png' -size +900k 2>/dev/null | sort | head -2
    # Every 40th icon of the theme, all sizes.
    find /usr/share/icons/Adwaita -name '*.png' 2>/dev/null | sort | awk 'NR % 40 == 1'
  } | while read -r f; do
    head -c 8 "$f" | cmp -s - <(printf '\x89PNG\r\n\x1a\n') || continue
    name="$(echo "${f#/usr/share/}" | tr '/' '_')"
    cp "$f" "$data/$name"
  done
fi
mapfile -t files < <(find "$data" -name '*.png' -printf '%s %p\n' | sort -rn | awk '{print $2}')
echo "data: ${#files[@]} files, $(cat "${files[@]}" | wc -c) bytes"

# Two lists of about equal total size (largest first, greedy).
split_lists() {
  rm -f "$out/list0" "$out/list1"; touch "$out/list0" "$out/list1"
  local s0=0 s1=0 size f
  for f in "${files[@]}"; do
    size=$(stat -c %s "$f")
    if [ "$s0" -le "$s1" ]; then echo "$f" >>"$out/list0"; s0=$((s0 + size))
    else echo "$f" >>"$out/list1"; s1=$((s1 + size)); fi
  done
}
split_lists

# run <name> <command...>: runs the command on both lists at once, the
# output folder appended before the files; prints the wall time and the CPU
# time of both lists (user+sys, children included).
run_list() {
  local list_file="$1"; shift
  mapfile -t list <"$list_file"
  "$@" "${list[@]}"
}
export -f run_list
run() {
  local name="$1"; shift
  rm -rf "${out:?}/$name"; mkdir -p "$out/$name"
  local start end cpu=0 u s i
  start=$(date +%s.%N)
  for i in 0 1; do
    /usr/bin/time -f '%U %S' -o "$out/$name.cpu$i" bash -c 'run_list "$@"' _ "$out/list$i" "$@" "$out/$name" \
      2>>"$out/$name.log" || true &
  done
  wait
  end=$(date +%s.%N)
  for i in 0 1; do read -r u s < <(tail -n 1 "$out/$name.cpu$i"); cpu=$(echo "$cpu + $u + $s" | bc); done
  echo "$(echo "$end - $start" | bc) $cpu"
}

optipng_run() { local dir="$1"; shift; for f in "$@"; do optipng -quiet -o2 -strip all -dir "$dir" "$f" || true; done; }
pngquant_run() {
  local dir="$1"; shift
  for f in "$@"; do pngquant --quality=85-100 --speed 4 --output "$dir/$(basename "$f")" -- "$f" || true; done
}
oxipng_run() {
  local dir="$1"; shift
  for f in "$@"; do node bench/png/oxipng_peer.js bench/out/npm "$dir" "$f" || true; done
}
# pngquant, then oxipng on its output (on the original where pngquant
# refuses: it exits 99 when it cannot reach the minimum quality).
pngquant_oxipng_run() {
  local dir="$1"; shift
  mkdir -p "$dir.pq"
  for f in "$@"; do
    local q="$dir.pq/$(basename "$f")"
    pngquant --quality=85-100 --speed 4 --output "$q" -- "$f" || q="$f"
    node bench/png/oxipng_peer.js bench/out/npm "$dir" "$q" || true
  done
}
export -f optipng_run pngquant_run oxipng_run pngquant_oxipng_run

if [ ! -d bench/out/npm/node_modules/@napi-rs/image ]; then
  npm install --no-audit --no-fund --silent --prefix bench/out/npm @napi-rs/image >/dev/null
fi

read -r t_ours c_ours < <(run ours_l3 "$tool" optimize 3)
read -r t_ours2 c_ours2 < <(run ours_l2 "$tool" optimize 2)
read -r t_optipng c_optipng < <(run optipng optipng_run)
read -r t_oxipng c_oxipng < <(run oxipng oxipng_run)
read -r t_high c_high < <(run ours_high "$tool" encode high)
read -r t_pngquant c_pngquant < <(run pngquant pngquant_run)
read -r t_pqoxi c_pqoxi < <(run pngquant_oxipng pngquant_oxipng_run)

# Total bytes of a run, taking the original wherever the output is missing
# or not smaller (the batch keeps the original then).
total() {
  local dir="$1" sum=0 f o a b
  for f in "${files[@]}"; do
    o="$dir/$(basename "$f")"; a=$(stat -c %s "$f")
    if [ -s "$o" ]; then b=$(stat -c %s "$o"); [ "$b" -lt "$a" ] && a=$b; fi
    sum=$((sum + a))
  done
  echo "$sum"
}
# Lossless runs: every output present must hold exactly the input's pixels.
verify() {
  local dir="$1" bad=0 f o
  for f in "${files[@]}"; do
    o="$dir/$(basename "$f")"
    [ -s "$o" ] || continue
    "$tool" same-pixels "$f" "$o" || { echo "PIXEL MISMATCH: $o" >&2; bad=$((bad + 1)); }
  done
  echo "$bad"
}
missing() { local n=0 f; for f in "${files[@]}"; do [ -s "$1/$(basename "$f")" ] || n=$((n + 1)); done; echo "$n"; }

orig=$(cat "${files[@]}" | wc -c)
b_ours=$(total "$out/ours_l3"); b_ours2=$(total "$out/ours_l2"); b_optipng=$(total "$out/optipng"); b_oxipng=$(total "$out/oxipng")
b_high=$(total "$out/ours_high"); b_pngquant=$(total "$out/pngquant"); b_pqoxi=$(total "$out/pngquant_oxipng")

printf '\n%-28s %12s %9s %10s %10s %9s\n' run bytes "vs orig" "wall s" "CPU s" "missing"
printf '%-28s %12d %9s %10s %10s %9s\n' original "$orig" 1.0000 - - -
for r in "ours_l3:$b_ours:$t_ours:$c_ours" "ours_l2:$b_ours2:$t_ours2:$c_ours2" \
         "optipng -o2:$b_optipng:$t_optipng:$c_optipng" "oxipng (napi-rs):$b_oxipng:$t_oxipng:$c_oxipng" \
         "ours High (encode_png):$b_high:$t_high:$c_high" "pngquant 85-100 s4:$b_pngquant:$t_pngquant:$c_pngquant" \
         "pngquant + oxipng:$b_pqoxi:$t_pqoxi:$c_pqoxi"; do
  IFS=: read -r name bytes secs cpu <<<"$r"
  case "$name" in ours_l3) dir=ours_l3 ;; ours_l2) dir=ours_l2 ;; optipng*) dir=optipng ;; oxipng*) dir=oxipng ;;
                  "ours High"*) dir=ours_high ;; "pngquant +"*) dir=pngquant_oxipng ;; *) dir=pngquant ;; esac
  printf '%-28s %12d %9.4f %10.2f %10.2f %9s\n' "$name" "$bytes" "$(echo "$bytes / $orig" | bc -l)" "$secs" "$cpu" \
    "$(missing "$out/$dir")"
done
echo
printf 'ours/optipng bytes %.4f   ours/oxipng bytes %.4f   ours/oxipng time %.3f CPU %.3f   High/pngquant bytes %.4f\n' \
  "$(echo "$b_ours / $b_optipng" | bc -l)" "$(echo "$b_ours / $b_oxipng" | bc -l)" \
  "$(echo "$t_ours / $t_oxipng" | bc -l)" "$(echo "$c_ours / $c_oxipng" | bc -l)" "$(echo "$b_high / $b_pngquant" | bc -l)"
printf 'High/(pngquant + oxipng): bytes %.4f   time %.3f   CPU %.3f\n' \
  "$(echo "$b_high / $b_pqoxi" | bc -l)" "$(echo "$t_high / $t_pqoxi" | bc -l)" "$(echo "$c_high / $c_pqoxi" | bc -l)"
echo "pixel check (libpng): ours_l3 $(verify "$out/ours_l3") bad, ours_l2 $(verify "$out/ours_l2") bad, optipng $(verify "$out/optipng") bad, oxipng $(verify "$out/oxipng") bad"
