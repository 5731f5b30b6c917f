# Sourced by the window tests and benches. start_xvfb FIRST LAST LOG starts
# Xvfb (1280x1024) on the first free display number in FIRST..LAST, waits
# for its socket, sets `display` and DISPLAY, and adds the server's pid to
# the caller's `pids`, which the caller's cleanup kills.
start_xvfb() {
  local n
  display=""
  for n in $(seq "$1" "$2"); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$3" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  export DISPLAY="$display"
}
