# Display case for bench/second_start.sh: how long a second start takes to hand over to the
# running copy and end (the goal is under one second).
export QUILLMOR_TEST_URL="__test/events.html"
start_launcher
first_pid=$LAUNCHER_PID
id=$(wait_window)
times=()
for _ in $(seq "${RUNS:-10}"); do
  started=$(date +%s%N)
  start_launcher "$RANDOM"
  wait_exit "$LAUNCHER_PID" 10
  expect_eq "$EXIT_CODE" 0 "exit code of a second start"
  times+=($((($(date +%s%N) - started) / 1000000)))
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "second start, ms: best $(echo "$sorted" | head -n1), median $(echo "$sorted" | sed -n "$(((${#times[@]} + 1) / 2))p"), worst $(echo "$sorted" | tail -n1)"
close_window "$id"
wait_exit "$first_pid"
