#!/usr/bin/env bash
# One file through the High peers as a batch tool runs them, one
# single-threaded process each: pngquant --quality=85-100 --speed 4, then
# oxipng (bench/png/oxipng_peer.js) on its output, or on the original where
# pngquant refuses (exit 99: the quality cannot be reached).
# Usage: high_peer.sh <npm_dir> <out_dir> <png>
set -u
npm="$1" out="$2" f="$3"
name="$(basename "$f")"
src="$f"
if pngquant --quality=85-100 --speed 4 --output "$out/pq_$name" -- "$f" >/dev/null 2>&1; then src="$out/pq_$name"; fi
mkdir -p "$out/final"
node "$(dirname "${BASH_SOURCE[0]}")/oxipng_peer.js" "$npm" "$out/final" "$src" >/dev/null 2>&1 || true
[ -s "$out/final/$(basename "$src")" ] && [ "$src" != "$f" ] && mv "$out/final/$(basename "$src")" "$out/final/$name"
rm -f "$out/pq_$name"
