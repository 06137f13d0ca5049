# "win:minimized": true when the window is minimised (by the page or the desktop), false when
# it is restored. Local storage survives a restart; closing the window, from the desktop or
# from the page, ends the process with 0.
export QUILLMOR_TEST_URL="__test/events.html"
start_launcher
id=$(wait_window)
line=$(wait_report '"stored"')
check_json "$line" 'r["stored"] is None' "local storage starts empty"
wait_report '"minimize":null' >/dev/null
wait_events "true"
xdotool windowactivate "$id"
wait_events "true,false"
xdotool windowminimize "$id"
wait_events "true,false,true"
xdotool windowactivate "$id"
wait_events "true,false,true,false"
grep -q 'removed listener called' "$QUILLMOR_TEST_REPORT" && fail "a removed listener was called"
close_window "$id"
wait_exit "$LAUNCHER_PID" 30 "the launcher to end after its window was closed"
expect_eq "$EXIT_CODE" 0 "exit code after closing"

# Second run in the same home: the page finds what it stored, then closes its own window.
: >"$QUILLMOR_TEST_REPORT"
export QUILLMOR_TEST_URL="__test/events.html#close"
start_launcher
id=$(wait_window)
line=$(wait_report '"stored"')
check_json "$line" 'r["stored"] == "0"' "local storage survives a restart"
wait_exit "$LAUNCHER_PID" 30 "the launcher to end after the page closed its window"
expect_eq "$EXIT_CODE" 0 "exit code after the page closed the window"
