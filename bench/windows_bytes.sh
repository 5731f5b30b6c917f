#!/usr/bin/env bash
# The Windows program writes the same bytes as the Linux one: both builds run
# one batch over copies of the same real images (JPEG photos, PNG artwork and
# a wallpaper, GIFs and WebP backgrounds shipped by Debian packages), the
# Windows one under Wine, and every output is compared. Prints the files
# compared, how many are identical, and both CPU times.
#
# Usage: bench/windows_bytes.sh [pixlane options...]   (default: -q high)
# Builds build/release and build/windows if needed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
options=("$@")
[ ${#options[@]} -eq 0 ] && options=(-q high)

./scripts/build.sh release
./scripts/build.sh windows

work="$(mktemp -d)"
export WINEDEBUG=-all WINEPREFIX="$here/build/windows/wine"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

# A fixed selection: sorted lists, the first files of each kind.
mkdir -p "$work/images"
{
  find /usr/share/backgrounds/mate/nature -name '*.jpg' | sort | sed -n '1,8p'
  find /usr/share -xdev -type f -iname '*.png' -size +20k -size -900k 2>/dev/null | sort | sed -n '1,24p'
  find /usr/share/backgrounds -xdev -type f -iname '*.png' -size -3M 2>/dev/null | sort | sed -n '1,1p'
  find /usr/share -xdev -type f -iname '*.gif' 2>/dev/null | sort | sed -n '1,12p'
  find /usr/share/backgrounds -xdev -type f -iname '*.webp' 2>/dev/null | sort | sed -n '1,2p'
} | awk '{ n = $0; sub(".*/", "", n); printf "%s\t%03d_%s\n", $0, NR, n }' |
  while IFS=$'\t' read -r from name; do cp "$from" "$work/images/$name"; done
cp -r "$work/images" "$work/linux"
cp -r "$work/images" "$work/windows"

cpu_ms() {  # CPU milliseconds (user + system) of one command and its children
  /usr/bin/time -o "$work/time" -f '%U %S' "$@" >/dev/null 2>&1 || true
  awk '{ printf "%d", ($1 + $2) * 1000 }' "$work/time"
}
wineserver -p
wineboot --init >/dev/null 2>&1 || true
linux_ms="$(cpu_ms build/release/pixlane "${options[@]}" --threads 2 "$work/linux")"
windows_ms="$(cpu_ms wine build/windows/pixlane.exe "${options[@]}" --threads 2 "$work/windows")"

total=0; same=0
for f in "$work/images"/*; do
  name="${f##*/}"; stem="${name%.*}"
  for out in "$work/linux/$stem".*; do
    total=$((total + 1))
    if cmp -s "$out" "$work/windows/${out##*/}"; then same=$((same + 1)); else echo "differs: ${out##*/}"; fi
  done
done
echo "options: ${options[*]}"
echo "files compared: $total, byte-identical: $same"
echo "CPU (wineserver's share not counted): linux ${linux_ms} ms, windows under wine ${windows_ms} ms, ratio $(awk -v a="$windows_ms" -v b="$linux_ms" 'BEGIN { printf "%.2f", a / b }')"
[ "$same" -eq "$total" ]
