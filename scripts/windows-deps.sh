#!/usr/bin/env bash
# Builds the libraries Pixlane links on Windows (x86_64, MinGW-w64 with posix
# threads) from Debian's own source packages, static and release-optimised,
# into one prefix, and prints that prefix as the last line on stdout:
#   prefix="$(scripts/windows-deps.sh)"
# The prefix is cached outside the clone and keyed on this script, the
# toolchain file and the compiler, so later runs return at once.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
toolchain="$here/cmake/mingw-w64.cmake"

# Exact Debian 12 source versions. The security archive's pool is not
# reachable from every network, so these are the newest versions in the
# bookworm point release itself.
PINS=(
  zlib=1:1.2.13.dfsg-1
  expat=2.5.0-1+deb12u2
  libpng1.6=1.6.39-2+deb12u5
  libjpeg-turbo=1:2.1.5-2
  giflib=5.2.1-2.5+deb12u1
  libwebp=1.2.4-0.2+deb12u1
  libimagequant=2.17.0-1
  libdeflate=1.14-1
  exiv2=0.27.6-1
  googletest=1.12.1-0.2
  cli11=2.1.2+ds-1
  nlohmann-json3=3.11.2-2
)

triple=x86_64-w64-mingw32
cc="$triple-gcc-posix"
cxx="$triple-g++-posix"
ar="$triple-ar"
ranlib="$triple-ranlib"
for tool in "$cc" "$cxx" "$ar" "$ranlib" nasm cmake ninja dpkg-source apt-get flock; do
  if ! command -v "$tool" >/dev/null; then
    echo "windows-deps: $tool is missing; run scripts/install-deps.sh" >&2
    exit 1
  fi
done

root="${PIXLANE_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pixlane}/windows-deps"
key="$({ cat "${BASH_SOURCE[0]}" "$toolchain"; "$cxx" --version; } | sha256sum | cut -c1-16)"
prefix="$root/$key"

# A prefix only ever appears by a rename of a finished build.
if [ -d "$prefix" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$root/logs"
exec 9>"$root/lock"
flock 9
# Another run may have finished it while we waited.
if [ -d "$prefix" ]; then
  echo "$prefix"
  exit 0
fi

log="$root/logs/$key.log"
work="$root/$key.partial"
stage="$work/prefix"
rm -rf "$work"
mkdir -p "$work/src" "$work/build" "$stage/lib" "$stage/include"
# Nothing may land in the clone, whatever a build takes a relative path for.
cd "$work"

# All build chatter goes to the log; fd 3 keeps stdout for the prefix line,
# fd 4 stderr for progress.
exec 3>&1 4>&2 >"$log" 2>&1
started=$SECONDS
say() { echo "windows-deps: [$((SECONDS - started)) s] $*" >&4; }
side_pid=
on_exit() {
  local status=$?
  # Never leave the side build running into a folder the next run deletes.
  if [ -n "$side_pid" ]; then wait "$side_pid" || true; fi
  if [ "$status" -ne 0 ]; then
    { echo "windows-deps: failed; the end of $log:"; tail -n 40 "$log"; } >&4
  fi
}
trap on_exit EXIT

# --- Debian's source packages ---------------------------------------------
# Our own apt lists and sources, so the system's apt setup is never touched.
apt_dir="$root/apt"
sources="$root/sources"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" \
  "$apt_dir/cache/archives/partial" "$sources"
cat >"$apt_dir/sources.list.d/debian.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
apt_opts=(
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::Cache="$apt_dir/cache"
)

# dsc_of name=[epoch:]version -> the .dsc file name in the pool.
dsc_of() {
  local name="${1%%=*}" version="${1#*=}"
  echo "${name}_${version#*:}.dsc"
}

# A .fetched mark is written once apt has every file of a package, so a cut
# download is fetched again.
missing=()
for pin in "${PINS[@]}"; do
  [ -f "$sources/$(dsc_of "$pin").fetched" ] || missing+=("$pin")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "fetching Debian sources: ${missing[*]}"
  apt-get "${apt_opts[@]}" update
  for pin in "${missing[@]}"; do
    name="${pin%%=*}" version="${pin#*=}"
    known="$(apt-cache "${apt_opts[@]}" showsrc --only-source "$name" |
      sed -n 's/^Version: //p' | sort -u | paste -sd ' ')"
    if ! grep -qxF -- "$version" <<<"${known// /$'\n'}"; then
      say "$name $version is no longer in Debian's archive (it has: ${known:-none});" \
        "update its pin in PINS in scripts/windows-deps.sh"
      exit 1
    fi
  done
  # apt checks every file against the archive's signed indexes.
  (cd "$sources" && apt-get "${apt_opts[@]}" source --download-only "${missing[@]}")
  for pin in "${missing[@]}"; do
    touch "$sources/$(dsc_of "$pin").fetched"
  done
fi

unpack() { # pin -> prints the unpacked folder (Debian's patches applied)
  local dir="$work/src/${1%%=*}"
  dpkg-source -x "$sources/$(dsc_of "$1")" "$dir" >&2
  echo "$dir"
}

declare -A src
for pin in "${PINS[@]}"; do
  src[${pin%%=*}]="$(unpack "$pin")"
done

# --- building --------------------------------------------------------------
jobs="$(nproc)"
# Debian builds with -O2 and without NDEBUG; the same here.
opt="-O2 -ffile-prefix-map=$work=."

cmake_lib() { # name source-dir cmake-options...
  local name="$1" dir="$2"
  shift 2
  say "building $name"
  cmake -S "$dir" -B "$work/build/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DPIXLANE_WINDOWS_DEPS="$stage" \
    -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="$opt" -DCMAKE_CXX_FLAGS_RELEASE="$opt" \
    -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$work/build/$name" -j "$jobs"
  cmake --install "$work/build/$name"
}

compile_lib() { # name archive cflags sources... (relative to the cwd)
  local name="$1" archive="$2" flags="$3"
  shift 3
  say "building $name"
  local objs=() f
  mkdir -p "$work/build/$name"
  for f in "$@"; do
    objs+=("$work/build/$name/$(echo "${f%.c}" | tr / _).o")
  done
  # Objects are named after the source's path: sources in different folders
  # may share a name.
  printf '%s\n' "$@" | xargs -P "$jobs" -I{} sh -c \
    '"$0" $1 -c "$2" -o "$3/$(echo "${2%.c}" | tr / _).o"' "$cc" "$flags" {} "$work/build/$name"
  "$ar" rcs "$stage/lib/$archive" "${objs[@]}"
}

# zlib: Debian's flags (-O3, unaligned loads on x86).
say "building zlib"
cp -a "${src[zlib]}" "$work/build/zlib"
(cd "$work/build/zlib" &&
  CHOST=$triple CC="$cc" AR="$ar" RANLIB="$ranlib" \
    CFLAGS="-O3 -D_REENTRANT -DUNALIGNED_OK -ffile-prefix-map=$work=." \
    ./configure --static --prefix="$stage" &&
  make -j "$jobs" libz.a && make install)

# Debian's security patches test "#if XML_DTD == 1", which its autotools
# config.h satisfies; make the CMake one define the same values.
sed -i -e 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' \
  -e 's/^#cmakedefine XML_NS$/#cmakedefine XML_NS 1/' \
  "${src[expat]}/expat/expat_config.h.cmake"
cmake_lib expat "${src[expat]}/expat" \
  -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
  -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=ON

# exiv2 takes the longest; it and googletest build beside the rest, with a
# log of their own, so the second core is not idle through the others'
# single-threaded configure steps.
side_log="$work/side.log"
(
  exec >"$side_log" 2>&1
  # exiv2 as Debian builds it, less what needs the network, gettext or video;
  # expat is static, so its headers must not ask for dllimport.
  cmake_lib exiv2 "${src[exiv2]}" \
    -DCMAKE_CXX_FLAGS="-DXML_STATIC -Wno-deprecated-declarations" \
    -DEXIV2_ENABLE_XMP=ON -DEXIV2_ENABLE_EXTERNAL_XMP=OFF -DEXIV2_ENABLE_PNG=ON \
    -DEXIV2_ENABLE_BMFF=ON -DEXIV2_ENABLE_NLS=OFF -DEXIV2_ENABLE_VIDEO=OFF \
    -DEXIV2_ENABLE_WEBREADY=OFF -DEXIV2_ENABLE_CURL=OFF -DEXIV2_ENABLE_SSH=OFF \
    -DEXIV2_ENABLE_WIN_UNICODE=OFF -DEXIV2_BUILD_SAMPLES=OFF \
    -DEXIV2_BUILD_EXIV2_COMMAND=OFF -DEXIV2_BUILD_UNIT_TESTS=OFF -DEXIV2_BUILD_DOC=OFF

  # Its .pc names only -lexiv2, enough for a shared library; this prefix is
  # static, so name what a Windows link of exiv2 needs as well.
  sed -i 's|^Libs: .*|Libs: -L${libdir} -lexiv2 -lexiv2-xmp -lexpat -lz -lpsapi -lws2_32 -lshell32|' \
    "$stage/lib/pkgconfig/exiv2.pc"

  cmake_lib googletest "${src[googletest]}" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
) &
side_pid=$!

cmake_lib libpng "${src[libpng1.6]}" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF

# The libjpeg 6.2 API as Debian's libjpeg62-turbo, with nasm SIMD. Its own
# GNUInstallDirs takes a relative LIBDIR from the working folder.
cmake_lib libjpeg-turbo "${src[libjpeg-turbo]}" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
  -DCMAKE_INSTALL_LIBDIR="$stage/lib" \
  -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm

cmake_lib libwebp "${src[libwebp]}" \
  -DWEBP_ENABLE_SIMD=ON -DWEBP_BUILD_LIBWEBPMUX=ON \
  -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
  -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
  -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF

# giflib's Makefile builds shared objects and tools; the library is 8 files.
(cd "${src[giflib]}" &&
  compile_lib giflib libgif.a "-std=gnu99 -Wall $opt" \
    dgif_lib.c egif_lib.c gifalloc.c gif_err.c gif_font.c gif_hash.c \
    openbsd-reallocarray.c quantize.c)
cp "${src[giflib]}/gif_lib.h" "$stage/include/"

# libimagequant: the flags its configure gives Debian's build, without
# OpenMP (Pixlane runs it on one thread) and with SSE as on x86_64. It sorts
# colours whose keys tie with qsort(): glibc's is a stable merge sort,
# msvcrt's is not, so palettes came out different on Windows. A stable merge
# sort in its place gives the same bytes as Debian's library.
cat >"${src[libimagequant]}/liq_stable_qsort.c" <<'EOF_C'
#undef qsort
#include <stdlib.h>
#include <string.h>
static void merge_sort(char *a, char *tmp, size_t n, size_t size,
                       int (*cmp)(const void *, const void *)) {
  if (n < 2) return;
  size_t half = n / 2, i = 0, j = half, k = 0;
  merge_sort(a, tmp, half, size, cmp);
  merge_sort(a + half * size, tmp, n - half, size, cmp);
  while (i < half || j < n) {
    int right = i == half || (j < n && cmp(a + j * size, a + i * size) < 0);
    memcpy(tmp + k++ * size, a + (right ? j++ : i++) * size, size);
  }
  memcpy(a, tmp, n * size);
}
void liq_stable_qsort(void *base, size_t n, size_t size,
                      int (*cmp)(const void *, const void *)) {
  char *tmp = malloc(n * size + 1);
  if (!tmp) abort();
  merge_sort(base, tmp, n, size, cmp);
  free(tmp);
}
EOF_C
liq_version="$(cat "${src[libimagequant]}/version.txt")"
(cd "${src[libimagequant]}" &&
  compile_lib libimagequant libimagequant.a \
    "-std=c99 -I. -O3 -DNDEBUG -DUSE_SSE=1 -msse -mfpmath=sse -fexcess-precision=fast -Wno-unknown-pragmas -Dqsort=liq_stable_qsort -ffile-prefix-map=$work=." \
    libimagequant.c blur.c mediancut.c mempool.c nearest.c pam.c kmeans.c liq_stable_qsort.c)
cp "${src[libimagequant]}/libimagequant.h" "$stage/include/"
mkdir -p "$stage/lib/pkgconfig"
sed -e "s|@PREFIX@|$stage|" -e "s|@VERSION@|$liq_version|" \
  "${src[libimagequant]}/imagequant.pc.in" >"$stage/lib/pkgconfig/imagequant.pc"

# libdeflate: its Makefile names a MinGW archive libdeflatestatic.lib; the
# library is the sources under lib/.
deflate_version="$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[[:space:]]*"\(.*\)"/\1/p' \
  "${src[libdeflate]}/libdeflate.h")"
(cd "${src[libdeflate]}" &&
  compile_lib libdeflate libdeflate.a "-std=c99 -I. -fomit-frame-pointer -Wall $opt" \
    lib/*.c lib/x86/*.c)
cp "${src[libdeflate]}/libdeflate.h" "$stage/include/"
sed -e "s|@PREFIX@|$stage|" -e "s|@INCDIR@|$stage/include|" \
  -e "s|@LIBDIR@|$stage/lib|" -e "s|@VERSION@|$deflate_version|" \
  "${src[libdeflate]}/libdeflate.pc.in" >"$stage/lib/pkgconfig/libdeflate.pc"

cmake_lib cli11 "${src[cli11]}" -DCLI11_INSTALL=ON -DCLI11_BUILD_TESTS=OFF \
  -DCLI11_BUILD_EXAMPLES=OFF -DCLI11_BUILD_DOCS=OFF -DCLI11_SINGLE_FILE=OFF

cmake_lib nlohmann-json "${src[nlohmann-json3]}" -DJSON_BuildTests=OFF -DJSON_Install=ON

if ! wait "$side_pid"; then
  side_pid=
  cat "$side_log"
  exit 1
fi
side_pid=
cat "$side_log"

# --- into place -------------------------------------------------------------
rm -rf "$stage/bin" "$stage/share/doc" "$stage/share/man"
# Installed .pc and CMake files name the staging folder; point them at the
# final one before the rename.
grep -rlIF -- "$stage" "$stage" | xargs -r sed -i "s|$stage|$prefix|g"
if grep -rqIF -- "$work" "$stage"; then
  say "staging path left in: $(grep -rlIF -- "$work" "$stage" | head -3 | tr '\n' ' ')"
  exit 1
fi
mv "$stage" "$prefix"
rm -rf "$work"
say "done: $prefix"
echo "$prefix" >&3
