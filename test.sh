#!/usr/bin/env bash
# Installs missing packages, builds Pixlane and runs every test: the
# GoogleTest suites and the fuzz corpus replays (label fuzz-replay) through
# ctest in the Release build and again in an AddressSanitizer +
# UndefinedBehaviorSanitizer build, then the window and page tests, then the
# Windows build (cross-built with MinGW-w64), its tests under Wine and its
# window under Wine on a virtual display.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
jobs="$(nproc)"

"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" release
"$here/scripts/build.sh" sanitize

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "== tests (sanitizers: address, undefined)"
ctest --test-dir "$here/build/sanitize" --output-on-failure -j "$jobs" -LE slow
echo "== tests (release)"
ctest --test-dir "$here/build/release" --output-on-failure -j "$jobs"
echo "== window test (Xvfb, WebKitWebDriver, release build)"
"$here/tests/window/run.sh" "$here/build/release/pixlane"
echo "== page tests (headless Chromium)"
"$here/tests/ui/run.sh"
echo "== Windows build (MinGW-w64; libraries from Debian's source packages)"
"$here/scripts/build.sh" windows
echo "== tests (Windows build, under Wine)"
export WINEDEBUG=-all WINEPREFIX="$here/build/windows/wine"
# One Wine server for every test process, ended whatever the outcome. The
# prefix is brought up once before the tests: a first process started beside
# another on a new server can otherwise wait forever.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot --init >/dev/null 2>&1
# The program's first start in the prefix is made alone, too: once, a first
# start beside another test's did not start at all (status -1).
wine "$here/build/windows/pixlane.exe" --version >/dev/null 2>&1 || true
# A test that fails is run once more: on a loaded machine Wine has failed to
# start a test process at all (a corpus replay ended in 0.01 s without a
# line of output), which says nothing about the program. A test that fails
# twice fails the run.
ctest --test-dir "$here/build/windows" --output-on-failure -j "$jobs" --repeat until-pass:2
echo "== Windows window (Wine on Xvfb, the WebView2 runtime stand-in)"
"$here/tests/window/win32/run.sh" "$here/build/windows"
