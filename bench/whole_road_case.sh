# The case behind bench/whole_road.sh (sourced by run_display_test.sh). Each run starts from an
# empty data folder: the first launch downloads the game files, the second finds them intact.
runs=${RUNS:-5}
"$DEMO_SERVER" --state "$WORK/world" >"$WORK/world.log" 2>&1 &
world_pid=$!
trap 'kill "$world_pid" 2>/dev/null || true' EXIT
for _ in $(seq 600); do [ -s "$WORK/world/connect-to" ] && break; sleep 0.1; done
export QUILLMOR_DEV_CA_FILE="$WORK/world/ca.pem" NO_PROXY='*' no_proxy='*'
QUILLMOR_DEV_CONNECT_TO=$(cat "$WORK/world/connect-to")
export QUILLMOR_DEV_CONNECT_TO

at() { echo $((400 + 2 * $1)) $((185 + 2 * $2)); }
now() { date +%s.%N; }
# wait_point COLOUR X Y: polls the page point (one screenshot every ~0.1 s); the time it matched.
wait_point() {
  for _ in $(seq 600); do
    screenshot probe
    [ "$(pixel probe $(at "$2" "$3"))" = "$1" ] && { now; return 0; }
  done
  fail "page point $2,$3 never showed $1"
}
wait_point_not() {
  for _ in $(seq 600); do
    screenshot probe
    [ "$(pixel probe $(at "$2" "$3"))" != "$1" ] && { now; return 0; }
  done
  fail "page point $2,$3 kept $1"
}
# game_pid: a Java runtime started from the downloaded runtime, if one runs.
game_pid() {
  find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$APPDATA/*/jre-64/bin/java" 2>/dev/null |
    head -n1 | cut -d/ -f3
}
# play_to_running: presses the first server's play button; prints the seconds until the game's
# Java runs, or nothing when none starts within a minute.
play_to_running() {
  local t0
  xdotool mousemove $(at 336 136)
  t0=$(now)
  xdotool click 1
  local deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if [ -n "$(game_pid)" ]; then
      awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'
      return 0
    fi
    sleep 0.05
  done
}
wait_game_end() {
  local deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ] && [ -n "$(game_pid)" ]; do sleep 0.1; done
  wait_window 30 >/dev/null
  sleep 1
}
# pss_mib PID: proportional set size of the process and all its descendants but the game, MiB.
pss_mib() {
  local pids=("$1") i=0 p children
  while [ $i -lt ${#pids[@]} ]; do
    children=$(cat /proc/"${pids[$i]}"/task/*/children 2>/dev/null || true)
    for p in $children; do pids+=("$p"); done
    i=$((i + 1))
  done
  for p in "${pids[@]}"; do
    case "$(readlink "/proc/$p/exe" 2>/dev/null)" in */jre-64/bin/java) continue ;; esac
    awk '/^Pss:/{print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || true
  done |
    awk '{s += $1} END {printf "%.0f", s / 1024}'
}
type_into() {
  xdotool mousemove $(at "$1" "$2") click 1
  sleep 0.5
  xdotool key ctrl+a
  xdotool type --delay 40 "$3"
  sleep 0.8
}

INPUT="9,14,18"
printf 'run  window→form s  sign-in→list s  form MiB  list MiB  play→running first s  warm s  in game MiB\n'
play=1
for run in $(seq "$runs"); do
  rm -rf "$APPDATA/Quillmor-Project"
  start_launcher
  wait_window 60 >/dev/null
  t_window=$(now)
  t_form=$(wait_point "$INPUT" 400 124)
  sleep 1
  mem_form=$(pss_mib "$LAUNCHER_PID")
  type_into 280 124 demo
  type_into 280 163 demo
  t_press=$(now)
  xdotool key Return
  t_list=$(wait_point_not "$INPUT" 400 124)
  sleep 2
  mem_list=$(pss_mib "$LAUNCHER_PID")
  first="-" warm="-" mem_game="-"
  if [ "$play" = 1 ]; then
    first=$(play_to_running)
    if [ -z "$first" ]; then
      play=0 first="-"
      echo "(no game started within a minute of pressing play: the launch figures are left out)"
      xdotool key Escape
    else
      sleep 2
      mem_game=$(pss_mib "$LAUNCHER_PID")
      wait_game_end
      warm=$(play_to_running)
      wait_game_end
    fi
  fi
  awk -v r="$run" -v a="$t_window" -v b="$t_form" -v c="$t_press" -v d="$t_list" -v m="$mem_form" -v n="$mem_list" \
    -v f="$first" -v w="$warm" -v g="$mem_game" \
    'BEGIN { printf "%3d  %14.2f  %14.2f  %8s  %8s  %20s  %6s  %11s\n", r, b - a, d - c, m, n, f, w, g }'
  close_window "$(wait_window)"
  wait_exit "$LAUNCHER_PID" 20
done
echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"
