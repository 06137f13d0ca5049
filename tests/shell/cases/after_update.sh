# "--after-update <pid>" waits for that process to end before anything else happens.
export QUILLMOR_TEST_URL="__test/events.html"
# The previous process ends when the test ends it, never by itself.
sleep 600 &
sleeper=$!
start_launcher --after-update "$sleeper"
# Two seconds of nothing prove the wait; a slower machine only makes the check stronger.
sleep 2
kill -0 "$LAUNCHER_PID" || fail "the launcher ended while the previous process ran"
expect_eq "$(launcher_windows | wc -l)" "0" "launcher windows while the previous process runs"
kill "$sleeper"
wait "$sleeper" || true
id=$(wait_window 60 "the window once the previous process ended")
close_window "$id"
wait_exit "$LAUNCHER_PID" 30 "the launcher to end after its window was closed"
expect_eq "$EXIT_CODE" 0 "exit code after closing"
