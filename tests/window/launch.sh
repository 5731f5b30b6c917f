#!/bin/sh
# What WebKitWebDriver starts as "the browser". The driver appends
# "--automation", but the program takes no arguments in its window face and
# allows automation only through the environment; so drop the arguments, set
# the variable, and record the program's process id (the test looks for its
# web process) and its exit status for run.sh.
PIXLANE_TEST_AUTOMATION=1 "$PIXLANE_BIN" &
pid=$!
if [ -n "$PIXLANE_PID_FILE" ]; then echo "$pid" > "$PIXLANE_PID_FILE"; fi
wait "$pid"
status=$?
echo "$status" > "$PIXLANE_STATUS_FILE"
exit "$status"
