# Leftovers of self-updates beside the executable go on every start, also on a second start,
# which then hands over to the running copy and ends with 0; the running copy
# shows and focuses its window.
export QUILLMOR_TEST_URL="__test/events.html"
bin="$WORK/bin"
mkdir -p "$bin"
cp "$LAUNCHER" "$bin/quillmor-launcher"
LAUNCHER="$bin/quillmor-launcher"

make_leftovers() {
  for name in quillmor-launcher.old quillmor-launcher.new4711 quillmor-launcher.newer.txt \
              Quillmor-launcher.new1 quillmor-launcher.OLD other.new1 quillmor-launcher.ne; do
    echo x >"$bin/$name"
  done
}
left() { (cd "$bin" && ls | paste -sd' ' -); }
kept="Quillmor-launcher.new1 other.new1 quillmor-launcher quillmor-launcher.OLD quillmor-launcher.ne"

make_leftovers
start_launcher
first_pid=$LAUNCHER_PID
id=$(wait_window)
expect_eq "$(LC_ALL=C left)" "$kept" "files beside the executable after a start"
wait_report '"minimize":null' >/dev/null  # the page minimised the window
wait_events "true"

make_leftovers
start_launcher --after-update not-a-pid --gapplication-service --help -x
wait_exit "$LAUNCHER_PID" 60 "the second start to hand over and end"
expect_eq "$EXIT_CODE" 0 "exit code of the second start"
expect_eq "$(LC_ALL=C left)" "$kept" "files beside the executable after a second start"

# The first copy shows its window again and gives it the focus.
wait_active "$id"
expect_eq "$(launcher_windows | paste -sd' ' -)" "$id" "visible launcher windows"
wait_events "true,false"
kill -0 "$first_pid" || fail "the first copy ended"

# Every further start hands over and ends with 0 (how fast: bench/second_start.sh).
for _ in 1 2 3; do
  start_launcher "$RANDOM"
  wait_exit "$LAUNCHER_PID" 60 "a further start to hand over and end"
  expect_eq "$EXIT_CODE" 0 "exit code of a second start"
done
expect_eq "$(launcher_windows | paste -sd' ' -)" "$id" "visible launcher windows"

close_window "$id"
wait_exit "$first_pid" 30 "the first copy to end after its window was closed"
expect_eq "$EXIT_CODE" 0 "exit code after closing"
