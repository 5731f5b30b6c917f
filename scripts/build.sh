#!/usr/bin/env bash
# build.sh release|sanitize|fuzz — configures once, then builds incrementally.
# Quiet when nothing changed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-release}"
dir="$here/build/$kind"

case "$kind" in
  release)  flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXLANE_SANITIZE=ON) ;;
  fuzz)     flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXLANE_FUZZ=ON -DPIXLANE_TESTS=OFF)
            export CC=clang CXX=clang++ ;;
  *) echo "build.sh: unknown build kind '$kind'" >&2; exit 2 ;;
esac

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$here" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
fi
# Ninja prints progress even for no-op builds; keep only real output.
out="$(cmake --build "$dir" 2>&1)" || { echo "$out"; exit 1; }
if ! grep -q '^ninja: no work to do' <<<"$out"; then
  grep -v -e '^\[[0-9]*/[0-9]*\]' -e '^-- ' <<<"$out" | grep -v '^ninja: build stopped' || true
fi
