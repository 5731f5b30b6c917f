#!/usr/bin/env bash
# The window and the console on the same large tree, batch after batch:
# each round runs the console batch and the same batch in the real window
# (Xvfb, driven through WebKitWebDriver with a real drop and a click, the
# window left open between rounds), each on a freshly restored tree, the
# console first in odd rounds and the window first in even ones. Prints per
# round the two times and their ratio, both sides' CPU, the CPU the
# window's web process used while its batch ran (in cores), and the
# program's resident memory at its peak and once idle after the batch, and the
# web process's. The tree is made of copies of images up to `largest` KB.
# To give both sides the same cores, pin the whole run: every
# process it starts, console and window alike, keeps the set, e.g.
#   taskset -c 0-7 bench/window_vs_console.sh
# Usage: bench/window_vs_console.sh [path to pixlane] [files (2000)] [rounds (4)] [largest (300)]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exe="$(realpath "${1:-$here/build/release/pixlane}")"
files="${2:-2000}"
rounds="${3:-4}"
largest="${4:-300}"

if [ -z "${PIXLANE_IN_DBUS_SESSION:-}" ]; then
  PIXLANE_IN_DBUS_SESSION=1 exec dbus-run-session -- bash "$0" "$exe" "$files" "$rounds" "$largest"
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The tree: Debian's own icons, pixmaps and backgrounds (JPEG and PNG of 2
# KB to `largest`, the many small files a large batch is made of), copied
# round-robin into folders of 500 until there are `files`.
mapfile -t sources < <(find /usr/share/icons /usr/share/pixmaps /usr/share/backgrounds /usr/share/wallpapers \
  -type f \( -iname '*.png' -o -iname '*.jpg' \) -size +2k -size "-${largest}k" 2>/dev/null | sort)
[ "${#sources[@]}" -gt 0 ] || { echo "no images under /usr/share" >&2; exit 1; }
mkdir -p "$work/pristine"
for ((i = 0; i < files; i++)); do
  src="${sources[$((i % ${#sources[@]}))]}"
  dir="$work/pristine/d$((i / 500))"
  [ $((i % 500)) -ne 0 ] || mkdir "$dir"
  ext="${src##*.}"
  cp "$src" "$dir/f$i.${ext,,}"
done
echo "tree: $files files, $(du -sm "$work/pristine" | cut -f1) MB, from ${#sources[@]} distinct images"

source "$here/tests/window/xvfb.sh"
start_xvfb 130 160 "$work/xvfb.log"
port=$((4400 + ${display#:}))
export PIXLANE_BIN="$exe" PIXLANE_STATUS_FILE="$work/status" PIXLANE_PID_FILE="$work/pid"
WebKitWebDriver --port="$port" >"$work/driver.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do curl -s "http://127.0.0.1:$port/status" >/dev/null && break; sleep 0.1; done

DRIVER_PORT="$port" PIXLANE_LAUNCHER="$here/tests/window/launch.sh" TREE="$work/tree" PRISTINE="$work/pristine" \
  ROUNDS="$rounds" DROP_TOOL="$here/tests/window/drop_files.py" \
  node "$here/bench/window_batches.mjs"
