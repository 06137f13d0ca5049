# The window shows web/index.html from the built-in table: every file it asks for is there,
# served with a type and policy the browser accepts, the page draws its pictures, and none of
# its scripts fails (whatever the core answers to its first commands).
start_launcher
id=$(wait_window)
wait_painted page 400 185 1120 710
# The gold of the logo's name: the font has loaded and the text is drawn.
wait_gold page 500 300 60 880 240
close_window "$id"
wait_exit "$LAUNCHER_PID" 30 "the launcher to end after its window was closed"
expect_eq "$EXIT_CODE" 0 "exit code after closing"
# A refused or missing file or a failed script is in the log once the page is gone.
errors=$(page_errors)
[ -z "$errors" ] || fail "the page logged errors: $errors"
