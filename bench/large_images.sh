#!/usr/bin/env bash
# Prepares the large-image set the large-image benchmarks share: 4K/5K
# wallpapers with and without alpha and 4096x4096 lossy WebP backgrounds,
# all shipped by Debian's wallpaper and background packages (installed by
# scripts/install-deps.sh). Copies them, once, into bench/data/large/ with
# flat names (package folder + file name) and prints the folder.
# Usage: bench/large_images.sh [--list]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
data="$here/bench/data/large"

if [ ! -d "$data" ]; then
  mkdir -p "$data.partial"
  {
    # PNG wallpapers of at least 1 MB: full-colour photographs and artwork,
    # opaque and with alpha, 1080x1920 up to 5120x2880.
    find /usr/share/wallpapers /usr/share/backgrounds -type f -iname '*.png' -size +1000k
    # Lossy WebP backgrounds, 4096x4096.
    find /usr/share/backgrounds/gnome -type f -iname '*.webp'
  } 2>/dev/null | sort | while read -r f; do
    name="$(echo "${f#/usr/share/}" | sed -e 's,/contents/images,,' -e 's,/,_,g')"
    cp "$f" "$data.partial/$name"
  done
  mv "$data.partial" "$data"
fi
if [ "${1:-}" = "--list" ]; then
  find "$data" -type f | sort
else
  echo "$data"
fi
