#!/usr/bin/env bash
# Runs the page's tests in headless Chromium with node's test runner.
# Installs the test packages first when they are missing or out of date.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

installed=node_modules/.package-lock.json
if [ ! -f "$installed" ] || [ package-lock.json -nt "$installed" ] || [ package.json -nt "$installed" ]; then
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
fi

mkdir -p out
# The bound covers the whole file (every case runs in one test file), which
# takes well over a minute on a busy 2-core machine.
exec node --test --test-timeout=600000 page.test.mjs
