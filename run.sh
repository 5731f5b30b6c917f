#!/usr/bin/env bash
# Installs missing packages, builds Pixlane (Release, incremental) and runs it
# with the given arguments. Set-up output goes to standard error only, so
# standard output belongs to pixlane.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

"$here/scripts/install-deps.sh" >&2
"$here/scripts/build.sh" release >&2
exec "$here/build/release/pixlane" "$@"
