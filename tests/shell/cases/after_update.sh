# "--after-update <pid>" waits for that process to end before anything else happens.
export QUILLMOR_TEST_URL="__test/events.html"
sleep 3 &
sleeper=$!
start_launcher --after-update "$sleeper"
sleep 2
kill -0 "$sleeper" || fail "the sleeping child ended early"
expect_eq "$(launcher_windows | wc -l)" "0" "launcher windows while the previous process runs"
wait "$sleeper"
id=$(wait_window)
close_window "$id"
wait_exit "$LAUNCHER_PID"
expect_eq "$EXIT_CODE" 0 "exit code after closing"
