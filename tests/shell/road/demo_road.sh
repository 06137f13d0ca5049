# The whole road, as a player goes it, against the demo world (DEMO_SERVER): the sign-in form, a
# wrong password and the server's message, sign-in, the server list, play with the download
# progress, the game running with the window hidden, its end with the window back, a restart
# that signs in by itself, sign-out, and an update offered, applied and the new copy running.
# Driven with xdotool at the page's coordinates (the 560 x 355 picture, drawn at scale 2 on a
# 1920 x 1080 screen); a screenshot of the window at each step (road-NN-*.png).
: "${DEMO_SERVER:?the demo server executable}"

# The launcher runs from a copy: the update replaces that copy.
cp "$LAUNCHER" "$WORK/quillmor-launcher"
LAUNCHER="$WORK/quillmor-launcher"

# --- the world -----------------------------------------------------------------------------------
world_pid=""
world_start() {
  rm -rf "$WORK/world"
  : >"$WORK/world.log"
  "$DEMO_SERVER" --state "$WORK/world" --assets-mb 24 --ms-per-mib 150 "$@" >>"$WORK/world.log" 2>&1 &
  world_pid=$!
  for _ in $(seq 600); do
    [ -s "$WORK/world/connect-to" ] && break
    kill -0 "$world_pid" 2>/dev/null || { cat "$WORK/world.log"; fail "the demo world did not start"; }
    sleep 0.1
  done
  [ -s "$WORK/world/connect-to" ] || fail "the demo world did not start within a minute"
  export QUILLMOR_DEV_CA_FILE="$WORK/world/ca.pem" NO_PROXY='*' no_proxy='*'
  QUILLMOR_DEV_CONNECT_TO=$(cat "$WORK/world/connect-to")
  export QUILLMOR_DEV_CONNECT_TO
}
world_stop() {
  kill "$world_pid" 2>/dev/null || true
  wait "$world_pid" 2>/dev/null || true
  cat "$WORK/world.log" >>"$WORK/world-all.log"
}
trap 'world_stop' EXIT

# world_wait PATTERN [seconds]: waits for a request line (extended regex) in the world's log;
# world_forget empties the log, so that a later wait sees only what came after.
world_wait() {
  local pattern=$1 limit=${2:-30}
  for _ in $(seq $((limit * 10))); do
    grep -Eq -- "$pattern" "$WORK/world.log" && return 0
    sleep 0.1
  done
  echo "--- world"; cat "$WORK/world.log"
  fail "the world saw no request matching $pattern after ${limit}s"
}

world_forget() { : >"$WORK/world.log"; }

# --- the window ----------------------------------------------------------------------------------
# at X Y: the screen point of a page point (window at 400,185, two screen pixels per page pixel).
at() { echo $((400 + 2 * $1)) $((185 + 2 * $2)); }
click() {
  xdotool mousemove $(at "$1" "$2")
  sleep 0.2
  xdotool click 1
}
# type_into X Y TEXT: clicks the field, replaces its text. Keys reach the page a moment after
# xdotool sends them: wait before the next click so none lands in another field.
type_into() {
  click "$1" "$2"
  sleep 0.5
  xdotool key ctrl+a
  xdotool type --delay 60 "$3"
  sleep 1
}
step=0
# shot NAME: the window's picture as road-NN-NAME.png.
shot() {
  step=$((step + 1))
  local name
  name=$(printf 'road-%02d-%s' "$step" "$1")
  screenshot "$name"
  convert "$WORK/$name.png" -crop 1120x710+400+185 +repage "$WORK/$name.png"
  LAST_SHOT=$name
}
# page_pixel X Y: "r,g,b" of a page point on the whole screen now.
page_pixel() {
  mkdir -p "$WORK/probe"
  screenshot probe/now
  pixel probe/now $(at "$1" "$2")
}
# wait_page_pixel COLOUR X Y [seconds]
wait_page_pixel() {
  local colour=$1 x=$2 y=$3 limit=${4:-30} got
  for _ in $(seq $((limit * 3))); do
    got=$(page_pixel "$x" "$y")
    [ "$got" = "$colour" ] && return 0
    sleep 0.3
  done
  fail "page point $x,$y is $got, expected $colour after ${limit}s"
}
# colour_count SHOT COLOUR X Y W H: pixels of one colour ("#RRGGBB") in a page rectangle of a shot.
colour_count() {
  convert "$WORK/$1.png" -crop "$(($5 * 2))x$(($6 * 2))+$(($3 * 2))+$(($4 * 2))" +repage -depth 8 txt:- |
    grep -c "$2" || true
}
# running_copies: pids of processes running the launcher copy (the update's new copy included).
# (find complains about processes that end while it looks: that is not a failure here)
running_copies() {
  { find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$LAUNCHER" 2>/dev/null || true; } | cut -d/ -f3
}
# game_pids: pids of Java runtimes started from the demo's downloaded runtime.
game_pids() {
  { find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$APPDATA/*/jre-64/bin/java" 2>/dev/null || true; } | cut -d/ -f3
}
wait_no_window() {
  local limit=${1:-30}
  for _ in $(seq $((limit * 10))); do
    [ -z "$(launcher_windows)" ] && return 0
    sleep 0.1
  done
  fail "the launcher window is still shown after ${limit}s"
}

# Page points (picture coordinates).
INPUT="9,14,18"       # inside of an input field
USER_FIELD="280 124"
PASSWORD_FIELD="280 163"
FIRST_PLAY="336 136"   # "Играть" of the first server
LOGOUT="346 265"
UPDATE_GO="226 208"    # "Обновить" of the update dialog
SECOND_PLAY="336 180"  # "Играть" of the second server (its game runs out of heap)
FORM_POINT="400 124"  # the user-name field's right end: no text there

# --- 1. start: the sign-in form ------------------------------------------------------------------
world_start
start_launcher
wait_window >/dev/null
wait_page_pixel "$INPUT" $FORM_POINT 60
shot sign-in-form

# --- 2. a wrong password: the server's message under the form -------------------------------------
type_into $USER_FIELD demo
type_into $PASSWORD_FIELD wrong
xdotool key Return
world_wait '^POST /api/auth'
for _ in $(seq 50); do
  shot wrong-password
  [ "$(colour_count "$LAST_SHOT" '#E65A50' 150 198 260 16)" -gt 100 ] && break
  rm -f "$WORK/$LAST_SHOT.png"; step=$((step - 1))
  sleep 0.2
done
[ "$(colour_count "$LAST_SHOT" '#E65A50' 150 198 260 16)" -gt 100 ] || fail "no error text under the form"

# --- 3. sign in: the server list ------------------------------------------------------------------
type_into $PASSWORD_FIELD demo
xdotool key Return
world_wait '^GET /api/launcher/profiles'
world_wait '^GET /skins/demo.png'
sleep 1.5
shot server-list
[ "$(page_pixel $FORM_POINT)" != "$INPUT" ] || fail "still on the sign-in form"
SESSION="$APPDATA/Quillmor-Project/launcher/session.bin"
[ -f "$SESSION" ] || fail "no saved session after signing in with 'remember' on"

# --- 4. play: the download progress ---------------------------------------------------------------
world_forget
click $FIRST_PLAY
deadline=$((SECONDS + 30))
until grep -q '^GET /api/launcher/manifest/' "$WORK/world.log"; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    shot play-refused
    fail "pressing play asked the world for nothing in 30 s (see $LAST_SHOT.png)"
  fi
  sleep 0.2
done
world_wait '^GET /api/launcher/file/' 60
sleep 0.7
shot download-progress

# wait_game [running|ended] SECONDS
wait_game() {
  local deadline=$((SECONDS + $2))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if [ "$1" = running ]; then [ -n "$(game_pids)" ] && return 0; else [ -z "$(game_pids)" ] && return 0; fi
    sleep 0.1
  done
  return 1
}

# --- 5. the game runs, the window hidden (hide-on-launch is on by default) ------------------------
wait_game running 120 || true
[ -n "$(game_pids)" ] || fail "no game from the downloaded runtime after 120 s"
wait_no_window 30
shot game-running-window-hidden
for folder in demo-assets demo-crafters jre-64; do
  [ -d "$APPDATA/Quillmor-Project/updates/$folder" ] || fail "no game folder $folder after the download"
done
[ -x "$APPDATA/Quillmor-Project/updates/jre-64/bin/java" ] || fail "the runtime's java lost its execute bit"

# --- 6. the game ends by itself: the window comes back --------------------------------------------
wait_game ended 60 || true
[ -z "$(game_pids)" ] || fail "the demo game still runs after 60 s"
wait_window 30 >/dev/null
sleep 1
shot game-ended
[ "$(page_pixel $FORM_POINT)" != "$INPUT" ] || fail "the window came back without the server list"

# The other server's game runs out of heap: the window comes back with the hint.
click $SECOND_PLAY
wait_game running 60 || fail "the second server's game did not start"
wait_game ended 60 || fail "the second server's game still runs after 60 s"
wait_window 30 >/dev/null
sleep 1
shot game-out-of-heap
logs="$APPDATA/Quillmor-Project/launcher/logs"
expect_eq "$(ls "$logs" | grep -c '^game-.*\.log$')" 2 "game logs, one per launch"
grep -q 'Stopping the demo game' "$logs"/game-*.log || fail "the first game's end is not in its log"
grep -q 'java.lang.OutOfMemoryError' "$logs"/game-*.log || fail "the second game's error is not in its log"
xdotool key Return  # closes the message

# --- 7. a restart signs in by itself ---------------------------------------------------------------
close_window "$(wait_window)"
wait_exit "$LAUNCHER_PID" 20
expect_eq "$EXIT_CODE" 0 "exit code after closing"
world_forget
start_launcher
wait_window >/dev/null
world_wait '^POST /api/refresh'
world_wait '^GET /api/launcher/profiles'
sleep 1.5
shot restart-signed-in
grep -q '^POST /api/auth' "$WORK/world.log" && fail "the restart asked for the password"
[ "$(page_pixel $FORM_POINT)" != "$INPUT" ] || fail "the restart shows the sign-in form"

# --- 8. sign out ------------------------------------------------------------------------------------
click $LOGOUT
wait_page_pixel "$INPUT" $FORM_POINT 30
shot signed-out
[ ! -e "$SESSION" ] || fail "session.bin is still there after signing out"
close_window "$(wait_window)"
wait_exit "$LAUNCHER_PID" 20
expect_eq "$EXIT_CODE" 0 "exit code after closing"

# --- 9. the update: offered, applied, the new copy runs ---------------------------------------------
world_stop
cp "$LAUNCHER" "$WORK/release"
world_start --offer-update "$WORK/release"
start_launcher
old_pid=$LAUNCHER_PID
wait_window >/dev/null
world_wait '^GET /api/launcher/meta'
sleep 1.5
shot update-offer
click $UPDATE_GO
world_wait '^GET /downloads/'
sleep 0.3
shot update-download
wait_exit "$old_pid" 60
expect_eq "$EXIT_CODE" 0 "exit code of the replaced launcher"
new_pid=""
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
  new_pid=$(running_copies | head -n1)
  [ -n "$new_pid" ] && break
  sleep 0.1
done
[ -n "$new_pid" ] || fail "no new copy running after the update"
tr '\0' ' ' <"/proc/$new_pid/cmdline" | grep -q -- "--after-update $old_pid" ||
  fail "the new copy was not started with --after-update $old_pid: $(tr '\0' ' ' <"/proc/$new_pid/cmdline")"
wait_window 60 >/dev/null
sleep 1.5
shot new-copy-running
for _ in $(seq 100); do
  [ -e "$LAUNCHER.old" ] || break
  sleep 0.1
done
[ ! -e "$LAUNCHER.old" ] || fail "the new copy left $LAUNCHER.old"
cmp -s "$LAUNCHER" "$WORK/release" || fail "the launcher is not the release that was served"
close_window "$(wait_window)"
deadline=$((SECONDS + 20))
while [ "$SECONDS" -lt "$deadline" ] && [ -n "$(running_copies)" ]; do sleep 0.1; done
[ -z "$(running_copies)" ] || fail "the new copy still runs after closing its window"
