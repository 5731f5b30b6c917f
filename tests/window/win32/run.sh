#!/usr/bin/env bash
# The Windows window for real under Wine, on its own Xvfb display: the
# missing-runtime dialog, then the window with the runtime stand-in
# (tests/window/win32/runtime_double.cpp) installed where the real runtime's
# installer puts it, so the program's own lookup and loading run. Checks what
# the program called on the runtime (recorded by the stand-in), its title and
# icon on the X display, closing (Alt+F4, the page, mid-batch), its exit
# statuses, the open dialogs under real X input and the opener.
# Usage: tests/window/win32/run.sh [Windows build folder] (default
# build/windows). Screenshots go to tests/window/win32/out/.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
build="$(realpath "${1:-$root/build/windows}")"
exe="$build/pixlane.exe"
double="$build/tests/EmbeddedBrowserWebView.dll"
out="$here/out"

failures=0
check() { if [ "$1" = 0 ]; then echo "ok   $2"; else echo "FAIL $2"; failures=$((failures + 1)); fi; }

rm -rf "$out"
mkdir -p "$out"
work="$(mktemp -d)"
# A prefix of its own: the runtime registered here must not reach the other
# Windows tests, which expect none.
export WINEDEBUG=-all WINEPREFIX="$build/wine-window"
pids=()
cleanup() {
  wineserver -k 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$here/../xvfb.sh"
start_xvfb 130 160 "$work/xvfb.log"

wineserver -p
wineboot --init >/dev/null 2>&1
# Japanese in the text Wine draws itself (title bars, dialogs).
for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "Segoe UI" System "MS Sans Serif"; do
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v "$face" \
    /t REG_MULTI_SZ /d 'NotoSansCJK-Regular.ttc,Noto Sans CJK JP' /f >/dev/null 2>&1
done
state_key='HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
wine reg delete "$state_key" /f >/dev/null 2>&1
wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1
runtime_dir="$WINEPREFIX/drive_c/pixlane-runtime"
rm -rf "$runtime_dir"

# Waits for a top-level window whose name is exactly $1; prints its id.
wait_window() {
  local id=""
  for _ in $(seq 300); do
    id="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# Waits up to $2 tenths of a second for process $1; its status in $status.
wait_exit() {
  for _ in $(seq "$2"); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$1" 2>/dev/null; then kill "$1"; status=timeout; return 1; fi
  wait "$1"
  status=$?
}
# Keys typed into a window: focus set directly (Xvfb has no window manager),
# and the keys sent to the window itself, as a dialog opened before any
# window of its process was active does not get the keyboard's.
press() {
  xdotool windowfocus --sync "$1" 2>/dev/null
  xdotool key --window "$1" --clearmodifiers "$2" 2>/dev/null
}
screenshot() { import -window "$1" "$out/$2" 2>/dev/null; }

# --- without a runtime ---------------------------------------------------------

version="$(wine "$exe" --version 2>/dev/null)"
[ "$version" = "pixlane 0.1.0" ]
check $? "console face without the runtime: --version works ($version)"

wine "$exe" >"$work/missing.out" 2>"$work/missing.err" &
app=$!
dialog="$(wait_window Pixlane)"
check $? "no runtime: a dialog titled Pixlane opens"
if [ -n "$dialog" ]; then
  sleep 0.5
  screenshot "$dialog" runtime-missing.png
  [ -z "$(xdotool search --name '^Pixlane - ' 2>/dev/null)" ]
  check $? "no runtime: no main window behind the dialog"
  press "$dialog" Return 2>/dev/null
fi
wait_exit "$app" 100
[ "$status" = 101 ] && [ "$(wc -l <"$work/missing.err")" = 1 ] && grep -q 'WebView2' "$work/missing.err"
check $? "no runtime: Enter (閉じる) closes the dialog, status 101 and one line ($status: $(cat "$work/missing.err"))"

# --- the runtime stand-in, found where the installer puts the runtime -------------------

version_dir="$runtime_dir/120.0.2210.91"
mkdir -p "$version_dir/EBWebView/x64"
cp "$double" "$version_dir/EBWebView/x64/EmbeddedBrowserWebView.dll"
wine reg add "$state_key" /v EBWebView /t REG_SZ /d 'C:\pixlane-runtime\120.0.2210.91' /f >/dev/null 2>&1

# Runs the window with a step script ($1) until it ends; the record in
# $work/$2.log, standard error in $work/$2.err. Further arguments: a command
# run once the window is up, with its id as "$window".
run_window() {
  local script="$1" name="$2"
  shift 2
  : >"$work/$name.log"
  PIXLANE_RUNTIME_DOUBLE_LOG="$(winepath -w "$work/$name.log")" \
    PIXLANE_RUNTIME_DOUBLE_SCRIPT="$(winepath -w "$script")" \
    wine "$exe" >"$work/$name.out" 2>"$work/$name.err" &
  app=$!
  window="$(wait_window 'Pixlane - 画像最適化')"
  if [ -n "$window" ] && [ $# -gt 0 ]; then "$@"; fi
  wait_exit "$app" 300
}

go_file="$work/go"
images="$work/images"
mkdir -p "$images"
convert -size 64x48 gradient:'#3060c0'-'#f0c040' "$images/small.png"
settings='{"quality":{"kind":"high"},"output_format":"original","metadata":"strip_gps_and_camera","file_time":{"preserve_creation":true,"preserve_modified":true,"preserve_accessed":false},"make_backup":false,"recursive":true,"format_filter":{"jpeg":true,"png":true,"gif":true,"webp":true},"concurrency":{"cpu_percent":80,"threads":2},"max_file_size_mb":0,"diagnostic_mode":false,"per_file_timeout_sec":60}'
images_win="$(winepath -w "$images" | sed 's/\\/\\\\/g')"
cat >"$work/protocol.steps" <<STEPS
wait-file $(winepath -w "$go_file")
message {"id":1,"kind":"invoke","name":"system_info","args":{}}
message {"id":2,"kind":"invoke","name":"no_such_command"}
message-from https://elsewhere.example/ {"id":3,"kind":"invoke","name":"system_info"}
message {"kind":"invoke","name":"supported_formats"}
message {"id":4,"kind":"invoke","name":"optimize_paths","args":{"inputs":["$images_win"],"settings":$settings}}
wait-post "id":4
request http://pixlane.localhost/main.js?v=1
request http://pixlane.localhost/nothing-here.css
navigate https://elsewhere.example/
navigate http://pixlane.localhost/index.html
new-window file:///C:/windows/
close-requested
STEPS
look_at_window() {
  sleep 1
  xprop -id "$window" _NET_WM_NAME _NET_WM_ICON >"$work/xprop.txt" 2>&1
  xprop -id "$window" -notype 32c _NET_WM_ICON >"$work/icon.txt" 2>&1
  xwininfo -id "$window" >"$work/xwininfo.txt" 2>&1
  screenshot "$window" window.png
  touch "$go_file"
}
run_window "$work/protocol.steps" protocol look_at_window
[ "$status" = 0 ]
check $? "runtime stand-in: the page's window.close() ends the program with status 0 ($status: $(cat "$work/protocol.err"))"
grep -q '_NET_WM_NAME(UTF8_STRING) = "Pixlane - 画像最適化"' "$work/xprop.txt" && grep -q '_NET_WM_ICON(CARDINAL) = ' "$work/xprop.txt"
check $? "window title and icon on the X display ($(head -c 200 "$work/xprop.txt"))"
python3 "$here/check_icon.py" window "$work/icon.txt" "$root/assets/icon-16.png"
check $? "the window's icon on the X display is the program's own (not Wine's default)"
python3 "$here/check_icon.py" resource "$exe" "$root/assets/icon-16.png"
check $? "the program file holds the icon Explorer shows: group 1, its image the window's PNG"
python3 "$here/check_record.py" "$work/protocol.log" "$images"
check $? "what the program called on the runtime, and the page's messages answered (record: $work/protocol.log)"

# Alt+F4 closes the window.
echo "wait-file $(winepath -w "$work/never")" >"$work/idle.steps"
press_alt_f4() { sleep 1; press "$window" alt+F4 2>/dev/null; }
run_window "$work/idle.steps" altf4 press_alt_f4
[ "$status" = 0 ] && grep -qx close "$work/altf4.log"
check $? "Alt+F4: the web view is closed and the program ends with status 0 ($status)"

# Closing mid-batch: the batch is cancelled, the writing workers finish or
# give up within the close wait, and no temporary file is left.
large="$work/large"
mkdir -p "$large"
find /usr/share/wallpapers /usr/share/backgrounds -type f -iname '*.png' -size +3M 2>/dev/null | sort | head -4 \
  | while read -r f; do cp "$f" "$large/$(echo "$f" | md5sum | cut -c1-8).png"; done
large_win="$(winepath -w "$large" | sed 's/\\/\\\\/g')"
cat >"$work/batch.steps" <<STEPS
message {"id":1,"kind":"invoke","name":"optimize_paths","args":{"inputs":["$large_win"],"settings":$settings}}
wait-post "file_started"
close-requested
STEPS
started=$SECONDS
run_window "$work/batch.steps" batch
[ "$status" = 0 ] && [ -z "$(find "$large" -name '*.tmp')" ] && [ "$(find "$large" -name '*.png' | wc -l)" -ge 1 ]
check $? "closing mid-batch: status 0 after $((SECONDS - started)) s, no temporary file left ($status; $(ls "$large" | tr '\n' ' '))"

# A real X11 drag of files and a folder (Japanese names, a path beyond 260
# characters) onto the window: the page gets them as Windows paths.
drops="$work/drop"
long="$drops/$(printf 'long-folder-name-%02d/' $(seq 1 14))"
mkdir -p "$drops/フォルダ" "$long"
convert -size 8x8 xc:red "$drops/写真 1.png"
convert -size 8x8 xc:blue "$long/deep.png"
printf 'wait-post "pixlane://drag-drop"\nclose-requested\n' >"$work/drop.steps"
drag_files() {
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$window")"
  /usr/bin/python3 "$here/../drop_files.py" $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) \
    "$drops/写真 1.png" "$drops/フォルダ" "${long%/}/deep.png" >"$work/drag.out" 2>&1
}
run_window "$work/drop.steps" drop drag_files
# Wine shows the Unix root as drive Z: (winepath gives up on the long one).
expected="$(for f in "$drops/写真 1.png" "$drops/フォルダ" "${long%/}/deep.png"; do echo "Z:$f" | tr / '\\'; done)"
python3 - "$work/drop.log" "$expected" <<'PY'
import json, sys
posts = [json.loads(l[5:]) for l in open(sys.argv[1], encoding="utf-8") if l.startswith("post ")]
events = [e for p in posts for e in p.get("events", [])]
names = [name for name, _ in events]
drops = [payload["paths"] for name, payload in events if name == "pixlane://drag-drop"]
ok = names and names[0] == "pixlane://drag-enter" and drops == [sys.argv[2].splitlines()]
print("  events:", names[:3], "...", names[-2:], "drop:", drops)
sys.exit(0 if ok else 1)
PY
check $? "a real drag of two files and a folder arrives as their Windows paths (status $status)"

# The open dialogs the page asks for, driven by real X input: keys and clicks
# through XTest, which Wine takes only in the window holding the X input focus
# (Xvfb has no window manager to give it), so each window is focused first.
picks="$work/picks"
mkdir -p "$picks/folder"
convert -size 8x8 xc:red "$picks/a.png"
convert -size 8x8 xc:blue "$picks/写真.png"
echo notes >"$picks/notes.txt"
cat >"$work/dialogs.steps" <<'STEPS'
message {"id":1,"kind":"openDialog","options":{"multiple":true,"directory":true,"filters":[]}}
wait-post "id":1,
message {"id":2,"kind":"openDialog","options":{"multiple":true,"directory":false,"filters":[{"name":"画像","extensions":["png","jpg"]}]}}
wait-post "id":2,
close-requested
STEPS
focus_and_type() {
  xdotool windowfocus --sync "$1" 2>/dev/null
  xdotool key ctrl+a
  xdotool type --delay 20 "$2"
  xdotool key Return
}
# Until the program has posted a message holding $1 (at most $2 tenths of a second).
wait_posted() {
  for _ in $(seq "$2"); do grep -qF "$1" "$work/dialogs.log" && return 0; sleep 0.1; done
  return 1
}
# Visible windows that were not there before ($1: those that were): message boxes.
visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null | sort; }
boxes() { visible_windows | comm -13 "$1" -; }
# Dismisses every new message box until none has come for 2 s: space on its
# button, which acts on the key's release, so nothing of the key is left for
# the dialog behind (Return closes the box at once and its character reaches
# the dialog, which takes it as another Open). Again only if the box is still
# there a second later.
dismiss_boxes() {
  local quiet=0 box last="" tries=0
  for _ in $(seq 300); do
    box="$(boxes "$1" | head -1)"
    if [ -z "$box" ]; then
      [ $((quiet += 1)) -ge 20 ] && return 0
    elif [ "$box" != "$last" ] || [ $((tries += 1)) -ge 10 ]; then
      [ "$box" != "$last" ] && echo "\"$(xdotool getwindowname "$box" 2>/dev/null)\"" >>"$work/boxes.txt"
      quiet=0 last="$box" tries=0
      xdotool windowfocus --sync "$box" 2>/dev/null
      xdotool key space
    fi
    sleep 0.1
  done
}
# Waits until the window's picture has stopped changing for half a second.
settle() {
  local last="" now same=0
  for _ in $(seq 50); do
    now="$(timeout 5 import -window "$1" rgb:- 2>/dev/null | md5sum)"
    if [ "$now" = "$last" ]; then [ $((same += 1)) -ge 5 ] && return 0; else same=0; fi
    last="$now"
    sleep 0.1
  done
}
drive_dialogs() {
  local dialog
  dialog="$(wait_window 'Select Folder')" || return
  : >"$work/boxes.txt"
  visible_windows >"$work/before-boxes.txt"
  focus_and_type "$dialog" "$(winepath -w "$picks/missing")"
  dismiss_boxes "$work/before-boxes.txt"
  # Refused: the dialog is still there, nothing went to the page.
  if [ -s "$work/boxes.txt" ] && xwininfo -id "$dialog" 2>/dev/null | grep -q 'IsViewable' &&
    ! grep -qF '"id":1,' "$work/dialogs.log"; then
    echo refused >"$work/refused"
  fi
  focus_and_type "$dialog" "$(winepath -w "$picks/folder")"
  wait_posted '"id":1,' 300 || return
  dialog="$(wait_window Open)" || return
  focus_and_type "$dialog" "$(winepath -w "$picks")"
  settle "$dialog"
  # Everything the folder shows, chosen from its list: the filter leaves the
  # text file out, and the dialog names only the files of the choice.
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  xdotool mousemove --window "$dialog" $((WIDTH * 6 / 10)) $((HEIGHT / 2)) click 1
  xdotool key Home shift+End
  settle "$dialog"
  screenshot "$dialog" file-dialog.png
  xdotool key alt+o
}
run_window "$work/dialogs.steps" dialogs drive_dialogs
[ -e "$work/refused" ]
check $? "folder dialog: a missing folder typed in is refused with a message, the dialog stays open (boxes titled: $(tr '\n' ' ' <"$work/boxes.txt"))"
python3 - "$work/dialogs.log" "$picks" <<'PY'
import json, sys
posts = [json.loads(l[5:]) for l in open(sys.argv[1], encoding="utf-8") if l.startswith("post ")]
replies = {p["id"]: p["reply"] for p in posts if "id" in p}
win = lambda p: "Z:" + p.replace("/", "\\")
folder_ok = replies.get(1) == {"ok": True, "value": [win(sys.argv[2] + "/folder")]}
files = replies.get(2, {}).get("value") or []
files_ok = sorted(files) == sorted([win(sys.argv[2] + "/a.png"), win(sys.argv[2] + "/写真.png")])
print("  folder:", replies.get(1), "\n  files:", replies.get(2))
sys.exit(0 if folder_ok and files_ok else 1)
PY
check $? "folder and file dialogs: a typed folder, and two images chosen together under the filter, reach the page (status $status)"

# The opener: the page's link opener and its diagnostic folder button start
# Explorer with the path as one argument. First Wine's own Explorer, seen
# from the outside (its window, its command line in the process list), then
# a stand-in put where the program looks for Explorer, which records the
# arguments as the started program splits its command line.
opened="$work/開く テスト"
mkdir -p "$opened"
convert -size 8x8 xc:green "$opened/写真 1.png"
opener_steps() {
  cat <<STEPS
message {"id":1,"kind":"invoke","name":"open_path_external","args":{"path":"$(winepath -w "$1" | sed 's/\\/\\\\/g')"}}
wait-post "id":1,
message {"id":2,"kind":"invoke","name":"open_diagnostic_dir","args":{}}
wait-post "id":2,
wait-file $(winepath -w "$work/opened")
close-requested
STEPS
}
# Explorer processes of this prefix (other Wine sessions may run beside it).
explorers() {
  ps -eo pid=,args= | awk '$2 == "C:\\windows\\explorer.exe"' | while read -r pid args; do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid $args"
  done
}
look_for_explorer() {
  wait_window "$(basename "$opened")" >/dev/null
  for _ in $(seq 300); do
    explorers >"$work/explorers.txt"
    [ "$(wc -l <"$work/explorers.txt")" -ge 2 ] && break
    sleep 0.1
  done
  touch "$work/opened"
}
cp "$WINEPREFIX/drive_c/windows/system32/explorer.exe" "$WINEPREFIX/drive_c/windows/explorer.exe"
opener_steps "$opened" >"$work/opener.steps"
rm -f "$work/opened"
run_window "$work/opener.steps" opener look_for_explorer
grep -qF "C:\\windows\\explorer.exe $(winepath -w "$opened")" "$work/explorers.txt" &&
  grep -qE 'C:\\windows\\explorer\.exe .*\\Pixlane$' "$work/explorers.txt" &&
  [ "$(grep -c '"reply":{"ok":true,"value":null}' "$work/opener.log")" = 2 ]
check $? "Explorer opens a folder with a space and Japanese in its name, and the diagnostic folder (status $status; $(cut -c1-200 "$work/explorers.txt" | tr '\n' ' '))"
explorers | while read -r pid _; do kill "$pid"; done

# Wine's Explorer is in both Windows folders; the program starts the one in
# the Windows folder itself, the one in system32 puts it back.
explorer="$WINEPREFIX/drive_c/windows/explorer.exe"
cp "$build/tests/explorer.exe" "$explorer"
: >"$work/explorer-args.txt"
opener_steps "$opened/写真 1.png" >"$work/opener-double.steps"
touch "$work/opened"
PIXLANE_EXPLORER_DOUBLE_LOG="$(winepath -w "$work/explorer-args.txt")" run_window "$work/opener-double.steps" opener-double
for _ in $(seq 300); do [ "$(wc -l <"$work/explorer-args.txt")" -ge 2 ] && break; sleep 0.1; done
cp "$WINEPREFIX/drive_c/windows/system32/explorer.exe" "$explorer"
python3 - "$work/explorer-args.txt" "$(winepath -w "$opened/写真 1.png")" <<'PY'
import os, subprocess, sys
# One line per start, in the order the two started programs wrote them.
lines = sorted(open(sys.argv[1], encoding="utf-8").read().splitlines(), key=lambda l: l.endswith("Pixlane"))
print("  explorer started with:", lines)
link_ok = len(lines) == 2 and lines[0] == "2\t" + sys.argv[2]
count, _, folder = lines[1].partition("\t") if len(lines) == 2 else ("", "", "")
unix = subprocess.run(["winepath", "-u", folder], capture_output=True, text=True).stdout.strip()
sys.exit(0 if link_ok and count == "2" and folder.endswith("\\Pixlane") and os.path.isdir(unix) else 1)
PY
check $? "the link opener and the diagnostic folder give Explorer the path as its one argument (status $status)"

# The runtime failing: before the page (the missing-runtime dialog) and later.
PIXLANE_RUNTIME_DOUBLE_FAIL=environment wine "$exe" >/dev/null 2>"$work/envfail.err" &
app=$!
dialog="$(wait_window Pixlane)" && press "$dialog" Return 2>/dev/null
wait_exit "$app" 100
[ "$status" = 101 ] && [ "$(wc -l <"$work/envfail.err")" = 1 ]
check $? "environment creation fails: the missing-runtime dialog, status 101 ($status: $(cat "$work/envfail.err"))"

printf 'wait-posts 0\nprocess-failed 0\n' >"$work/failed.steps"
dismiss_failure() {
  local box
  box="$(wait_window Pixlane)" && { sleep 0.5; screenshot "$box" runtime-failed.png; press "$box" Return 2>/dev/null; }
}
run_window "$work/failed.steps" failed dismiss_failure
[ "$status" = 101 ] && grep -qx close "$work/failed.log" && [ "$(wc -l <"$work/failed.err")" = 1 ]
check $? "the browser process dies: a message, the web view closed, status 101 ($status: $(cat "$work/failed.err"))"

# The page's renderer dies mid-batch: the page is loaded anew, no message,
# and the reloaded page finds the batch still running (the page draws it from
# batch_status); the window goes on and closes normally.
cat >"$work/render.steps" <<STEPS
message {"id":1,"kind":"invoke","name":"optimize_paths","args":{"inputs":["$large_win"],"settings":$settings}}
wait-post "file_started"
process-failed 1
wait-loads 2
message {"id":2,"kind":"invoke","name":"batch_status","args":{}}
wait-post "id":2,
close-requested
STEPS
run_window "$work/render.steps" render
python3 - "$work/render.log" <<'PY2'
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
posts = [json.loads(l[5:]) for l in lines if l.startswith("post ")]
status = next((p["reply"]["value"] for p in posts if p.get("id") == 2), {})
navigations = lines.count("navigate http://pixlane.localhost/index.html")
print("  navigations:", navigations, " loads:", lines.count("loaded"), " batch_status running:", status.get("running"),
      " events:", [e.get("type") for e in status.get("events", [])])
sys.exit(0 if navigations == 2 and status.get("running") is True and "close" in lines else 1)
PY2
# A message box would hold the program until the run's time is out.
[ $? = 0 ] && [ "$status" = 0 ] && [ "$(cat "$work/render.err")" = "[Pixlane] ページの表示プロセスが終了: 再読み込み" ]
check $? "the page's renderer dies mid-batch: the page is loaded again and finds the batch running (status $status: $(cat "$work/render.err"))"

# Another scale: Wine takes the system DPI from LogPixels (HKCU's, else
# HKLM's) when a process starts. The client area is 960×900 scaled, clamped
# to the screen (1280×1024, no task bar): at 120 DPI 1200 wide as asked and
# cut in height; at 144 DPI cut both ways, still above the scaled minimum
# 1080×960. Seen from the X side, where Wine's window is the client area.
dpi_key='HKCU\Control Panel\Desktop'
measure_window() { sleep 1; xwininfo -id "$window" >"$work/dpi-$dpi.txt" 2>&1; press "$window" alt+F4; }
for dpi in 120 144; do
  wine reg add "$dpi_key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  run_window "$work/idle.steps" "dpi-$dpi" measure_window
done
wine reg delete "$dpi_key" /v LogPixels /f >/dev/null 2>&1
python3 - "$work/dpi-120.txt" "$work/dpi-144.txt" <<'PY2'
import re, sys
def geometry(path):
    text = open(path).read()
    value = lambda name: int(re.search(name + r":\s+(-?\d+)", text).group(1))
    return [value(n) for n in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]
ok = True
for path, dpi in zip(sys.argv[1:], (120, 144)):
    x, y, w, h = geometry(path)
    inside = x >= 0 and y >= 0 and x + w <= 1280 and y + h <= 1024
    if dpi == 120:
        fits = w == 1200 and 900 < h < 1125
    else:
        fits = 1080 <= w < 1440 and 960 <= h < 1350
    print(f"  {dpi} DPI: client {w}x{h} at {x},{y}")
    ok = ok and inside and fits
sys.exit(0 if ok else 1)
PY2
check $? "at 120 and 144 DPI the window is scaled, clamped to the screen and above its minimum"

echo "screenshots: $out/runtime-missing.png $out/window.png $out/file-dialog.png $out/runtime-failed.png"
if [ "$failures" != 0 ]; then
  for f in "$work"/*.log; do echo "--- $f"; head -40 "$f"; done
  exit 1
fi
