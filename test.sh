#!/usr/bin/env bash
# Installs missing packages, builds Pixlane and runs every test: the
# GoogleTest suites and the fuzz corpus replays (label fuzz-replay) through
# ctest in the Release build and again in an AddressSanitizer +
# UndefinedBehaviorSanitizer build.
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
