#!/usr/bin/env bash
# Installs the Debian packages Pixlane needs to build, run and test.
# Idempotent: only packages that are missing are installed. This is the one
# list of the project's Debian packages; nothing else installs any.
set -euo pipefail

PACKAGES=(
  # toolchain
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
  # the Windows build: cross compiler, assembler for libjpeg-turbo's SIMD,
  # dpkg-source for Debian's source packages, Wine to run the tests
  g++-mingw-w64-x86-64-posix nasm dpkg-dev wine wine64
  # codecs and libraries
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libwebp-dev libgif-dev libimagequant-dev
  libdeflate-dev libexiv2-dev nlohmann-json3-dev libcli11-dev
  # the window face
  libwebkit2gtk-4.1-dev fonts-noto-cjk fonts-noto-color-emoji xdg-utils
  # tests (e2fsprogs: the power-cut test makes an ext4 disk image)
  libgtest-dev libgmock-dev e2fsprogs
  # browser and window tests: headless Chromium, a virtual display, WebDriver
  chromium xvfb xauth dbus-x11 webkit2gtk-driver nodejs
  python3-gi gir1.2-gtk-3.0 libxtst6
  # the Windows window under Wine: its Japanese text (Tahoma and the other
  # faces Wine draws with) and input and window look-ups on the X display
  fonts-wine xdotool
  # peer tools used by the tests and the benchmarks under bench/
  libjpeg-turbo-progs webp optipng pngquant gifsicle exiv2 imagemagick jpegoptim
  # perceptual distances for lossy changes (ssimulacra_main, butteraugli_main)
  libjxl-devtools
  # stb_image: a JPEG decoder independent of libjpeg, for checking what we write
  libstb-dev
  # real photographs and artwork for the benchmarks
  mate-backgrounds plasma-workspace-wallpapers gnome-backgrounds ukui-wallpapers lomiri-wallpapers time
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

cmd=(apt-get install -y --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -ne 0 ]; then
  echo "pixlane: missing Debian packages: ${missing[*]}" >&2
  echo "pixlane: run as root: apt-get update && ${cmd[*]}" >&2
  exit 1
fi

echo "pixlane: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# A fresh machine may have no package lists yet; refresh them once.
if ! "${cmd[@]}" >&2; then
  apt-get update >&2
  "${cmd[@]}" >&2
fi
