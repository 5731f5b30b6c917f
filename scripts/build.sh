#!/usr/bin/env bash
# build.sh release|sanitize|tsan|fuzz|windows — configures once, then builds
# (tsan-suites: prints the ThreadSanitizer suite filter, see below)
# incrementally. Quiet when nothing changed.
#
# windows cross-builds build/windows/pixlane.exe with MinGW-w64 against the
# libraries scripts/windows-deps.sh builds from Debian's sources (cached
# outside the clone). Its tests run under Wine: see test.sh.
#
# tsan (ThreadSanitizer) is not part of test.sh: it is slow. Build it and run
# the threaded suites with
#   ./scripts/build.sh tsan && TSAN_OPTIONS=ignore_noninstrumented_modules=1 nice -n 19 \
#     build/tsan/tests/pixlane_tests --gtest_filter="$(./scripts/build.sh tsan-suites)"
# (ignore_noninstrumented_modules: libgomp, used by libimagequant, is not
# instrumented.) tsan-suites prints the suites of every test file that starts
# threads or runs a batch in the test process, found in the sources, so a new
# threaded suite is in the list without anyone adding it. The executable the
# console tests start is not in it; run those with log_path=... added to see
# its reports.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-release}"
dir="$here/build/$kind"

if [ "$kind" = tsan-suites ]; then
  grep -lE 'std::(thread|async|jthread)|run_batch\(|optimize_with_timeout\(|WorkerPool|IdleHelpers|ParallelFor' \
      "$here"/tests/*/*_test.cpp |
    xargs grep -hoE '^TEST(_F|_P)?\([A-Za-z0-9_]+' | sed -E 's/.*\(//; s/$/.*/' | sort -u | paste -sd:
  exit 0
fi

case "$kind" in
  release)  flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXLANE_SANITIZE=ON) ;;
  tsan)     flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXLANE_TSAN=ON) ;;
  fuzz)     flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXLANE_FUZZ=ON -DPIXLANE_TESTS=OFF)
            export CC=clang CXX=clang++ ;;
  windows)  prefix="$("$here/scripts/windows-deps.sh")"
            flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake"
                   -DPIXLANE_WINDOWS_DEPS="$prefix")
            # A tree configured against other libraries (the dependency set
            # changed) has their paths cached: start it afresh.
            if [ -f "$dir/CMakeCache.txt" ] && ! grep -qxF "PIXLANE_WINDOWS_DEPS:PATH=$prefix" "$dir/CMakeCache.txt"; then
              rm -rf "$dir"
            fi
            # The build lists the tests by running them under Wine, in a Wine
            # prefix of the build tree's own.
            export WINEDEBUG=-all WINEPREFIX="$dir/wine"
            if [ ! -d "$WINEPREFIX" ]; then
              mkdir -p "$dir"
              wineboot --init >/dev/null 2>&1
            fi ;;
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
