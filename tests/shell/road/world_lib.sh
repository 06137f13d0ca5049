# Helpers for the cases that drive the launcher's real page against the demo world (DEMO_SERVER),
# sourced after display_lib.sh. The window sits at 400,185 on a 1920 x 1080 screen and shows
# the 560 x 355 picture at two screen pixels per picture pixel; page points below are picture
# pixels.
: "${DEMO_SERVER:?the demo server executable}"

# --- the world -----------------------------------------------------------------------------------
world_pid=""
world_started() {
  [ -s "$WORK/world/connect-to" ] && return 0
  kill -0 "$world_pid" 2>/dev/null || { cat "$WORK/world.log" >&2; fail "the demo world ended before it was ready"; }
  return 1
}
# world_start [server options]: a fresh world; the launcher started afterwards reaches it.
world_start() {
  rm -rf "$WORK/world"
  : >"$WORK/world.log"
  "$DEMO_SERVER" --state "$WORK/world" "$@" >>"$WORK/world.log" 2>&1 &
  world_pid=$!
  wait_for 120 "the demo world to start" world_started
  export QUILLMOR_DEV_CA_FILE="$WORK/world/ca.pem" NO_PROXY='*' no_proxy='*'
  QUILLMOR_DEV_CONNECT_TO=$(cat "$WORK/world/connect-to")
  export QUILLMOR_DEV_CONNECT_TO
}
world_stop() {
  kill "$world_pid" 2>/dev/null || true
  wait "$world_pid" 2>/dev/null || true
  cat "$WORK/world.log" >>"$WORK/world-all.log"
}
# On the way out: the world, and any game still running, go too.
road_cleanup() {
  world_stop
  local pid
  for pid in $(game_pids); do kill "$pid" 2>/dev/null || true; done
}
trap 'road_cleanup' EXIT

# world_wait PATTERN [SECONDS]: waits for a request line (extended regex) in the world's log;
# world_forget empties the log, so that a later wait sees only what came after.
world_saw() { grep -Eq -- "$1" "$WORK/world.log"; }
world_wait() {
  local pattern=$1 limit=${2:-60}
  if ! poll "$limit" world_saw "$pattern"; then
    echo "--- world"
    cat "$WORK/world.log"
    fail "the world saw no request matching $pattern in ${WAITED}s"
  fi
}
world_forget() { : >"$WORK/world.log"; }
# world_count PATTERN: how many request lines match.
world_count() { grep -Ec -- "$1" "$WORK/world.log" || true; }

# --- the window ----------------------------------------------------------------------------------
# at X Y: the screen point of a page point.
at() { echo $((400 + 2 * $1)) $((185 + 2 * $2)); }
click() {
  xdotool mousemove $(at "$1" "$2") click 1
}
# page_pixel X Y: "r,g,b" of a page point on the whole screen now.
page_pixel() {
  mkdir -p "$WORK/probe"
  screenshot probe/now
  pixel probe/now $(at "$1" "$2")
}
# page_pixel_is COLOURS X Y: the page point shows one of the colours ("r,g,b|r,g,b").
page_pixel_is() { [[ "|$1|" == *"|$(page_pixel "$2" "$3")|"* ]]; }
page_pixel_is_not() { [ "$(page_pixel "$2" "$3")" != "$1" ]; }
# wait_page_pixel COLOURS X Y WHAT [SECONDS]; wait_page_pixel_not COLOUR X Y WHAT [SECONDS].
wait_page_pixel() {
  poll "${5:-60}" page_pixel_is "$1" "$2" "$3" ||
    fail "waited ${WAITED}s for $4: page point $2,$3 is $(page_pixel "$2" "$3"), expected $1"
}
wait_page_pixel_not() {
  poll "${5:-60}" page_pixel_is_not "$1" "$2" "$3" || fail "waited ${WAITED}s for $4: page point $2,$3 is still $1"
}
# game_pids: pids of Java runtimes started from the demo's downloaded runtime.
game_pids() {
  { find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$APPDATA/*/jre-64/bin/java" 2>/dev/null || true; } | cut -d/ -f3
}
game_running() { [ -n "$(game_pids)" ]; }
game_ended() { [ -z "$(game_pids)" ]; }
no_window() { [ -z "$(launcher_windows)" ]; }

# Page points (picture pixels) and colours ("r,g,b").
INPUT="9,14,18"           # inside of an input field
GOLD="215,199,141"        # the gold border of the focused input field
USER_FIELD="280 124"
USER_BORDER="150 124"     # the user-name field's left border
PASSWORD_FIELD="280 163"
FORM_POINT="400 124"      # the user-name field's right end: no text there
FIRST_PLAY="336 136"      # "Играть" of the first server
SECOND_PLAY="336 180"     # "Играть" of the second server (its game runs out of heap)
LOGOUT="346 265"
UPDATE_GO="220 205"       # "Обновить" of the update dialog, beside its text
UPDATE_GREEN="42,71,42|52,88,52"  # it has the focus: its own green or the lighter one
