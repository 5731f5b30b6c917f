#!/usr/bin/env bash
# The real window under Xvfb, driven by WebKitWebDriver; plus the start
# without a display. Usage: tests/window/run.sh [path to pixlane]
# (default build/release/pixlane). Writes screenshots to tests/window/out/.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
exe="$(realpath "${1:-$root/build/release/pixlane}")"
out="$here/out"

# GTK starts session daemons; a private bus ends them with the test.
if [ -z "${PIXLANE_IN_DBUS_SESSION:-}" ]; then
  PIXLANE_IN_DBUS_SESSION=1 exec dbus-run-session -- bash "$0" "$exe"
fi

failures=0
check() { if [ "$1" = 0 ]; then echo "ok   $2"; else echo "FAIL $2"; failures=$((failures + 1)); fi; }

rm -rf "$out"
mkdir -p "$out"
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Without a display: one line on stderr, nothing on stdout, status 101.
env -u DISPLAY -u WAYLAND_DISPLAY "$exe" >"$work/nodisplay.out" 2>"$work/nodisplay.err"
status=$?
[ "$status" = 101 ] && [ ! -s "$work/nodisplay.out" ] && [ "$(wc -l <"$work/nodisplay.err")" = 1 ]
check $? "no display: one line and status 101 (got $status: $(cat "$work/nodisplay.err"))"

source "$here/xvfb.sh"
start_xvfb 90 120 "$work/xvfb.log"
# Compositing stays on: without it WebKit's screenshot waits for a
# presentation update that never comes.

# The driver starts launch.sh, which reads these.
export PIXLANE_BIN="$exe" PIXLANE_STATUS_FILE="$work/status" PIXLANE_PID_FILE="$work/pid"
port=$((4400 + ${display#:}))
WebKitWebDriver --port="$port" >"$work/driver.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do curl -s "http://127.0.0.1:$port/status" >/dev/null && break; sleep 0.1; done

mkdir -p "$work/images"
# Files that fail always get a "file_done": a burst of events for the page.
mkdir -p "$work/broken"
for i in $(seq 400); do echo "not an image $i" >"$work/broken/b$i.jpg"; done
convert -size 480x360 gradient:'#3060c0'-'#f0c040' -quality 98 "$work/images/photo.jpg"
# Only files that are not images: a batch over it finds nothing.
mkdir -p "$work/no-images"
echo "notes" >"$work/no-images/notes.txt"
echo "# readme" >"$work/no-images/README.md"
# Large images that take far longer than the window's close wait to encode:
# the largest wallpaper Debian ships (a 5K PNG above 10 MiB, so the page
# shows it as the current file) and two more 5K ones.
mkdir -p "$work/large"
find /usr/share/wallpapers /usr/share/backgrounds -type f -iname '*.png' -size +10M 2>/dev/null | head -1 \
  | while read -r f; do cp "$f" "$work/large/largest.png"; done
find /usr/share/wallpapers -type f -iname '5120x2880.png' -size -10M 2>/dev/null | sort | head -2 \
  | while read -r f; do cp "$f" "$work/large/$(basename "$(dirname "$(dirname "$(dirname "$f")")")").png"; done
[ -s "$work/large/largest.png" ]
check $? "a PNG wallpaper above 10 MiB to write while closing (scripts/install-deps.sh installs them)"

# Batches to pause, cancel and crash the page in: a large PNG that runs for
# seconds beside many photos of a few megapixels, in two copies.
convert -size 2400x1800 gradient:'#204080'-'#e0a030' +noise Gaussian -quality 95 "$work/photo-large.jpg"
for dir in mixed crash; do
  mkdir -p "$work/$dir"
  cp "$work/large/largest.png" "$work/$dir/largest.png" 2>/dev/null
  for i in $(seq 60); do cp "$work/photo-large.jpg" "$work/$dir/p$i.jpg"; done
done

PIXLANE_LAUNCHER="$here/launch.sh" \
  DRIVER_PORT="$port" OUT_DIR="$out" IMAGE_DIR="$work/images" BROKEN_DIR="$work/broken" \
  NO_IMAGE_DIR="$work/no-images" LARGE_DIR="$work/large" MIXED_DIR="$work/mixed" CRASH_DIR="$work/crash" \
  timeout 1200 node "$here/drive.mjs"
check $? "window driven through WebKitWebDriver"

# Closing the window ends the program with status 0 (the first window; the
# driver keeps its status before it opens the second).
[ "$(cat "$work/status.first" 2>/dev/null)" = 0 ]
check $? "window closed, exit status $(cat "$work/status.first" 2>/dev/null || echo none)"
[ -s "$out/window.png" ] && [ -s "$out/window-960x900-before-start.png" ] && [ -s "$out/window-960x900-after-start.png" ] &&
  [ -s "$out/window-mid-batch.png" ] && [ -s "$out/window-failures.png" ]
check $? "screenshots in tests/window/out/"
# The program's own standard error goes to the driver's log.
! grep -a 'Gtk-CRITICAL' "$work/driver.log"
check $? "no Gtk-CRITICAL on standard error"

if [ "$failures" != 0 ]; then
  echo "--- driver log"; tail -20 "$work/driver.log"
  exit 1
fi
