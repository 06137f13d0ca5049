# The launcher page's own window controls in the real window: the background drags the window
# and a button does not, minimise minimises, and the close button ends the program with 0.
start_launcher
id=$(wait_window)
wait_painted controls 400 185 1120 710

# The window manager moves the window from where the pointer is when the drag begins, which
# comes a moment after the press (the page asks the shell for it): the pointer stays put until
# the window manager has taken it. Taking it shows as the pointer leaving the window for a grab.
stdbuf -oL xev -id "$id" -event mouse >"$WORK/xev.log" 2>&1 &
xev_pid=$!
# Watching once the pointer's way into the window shows.
read -r wx wy _ _ <<<"$(geometry "$id")"
xev_sees_entry() {
  xdotool mousemove 1 1 mousemove "$1" "$2"
  grep -q EnterNotify "$WORK/xev.log"
}
wait_for 30 "xev to watch the window" xev_sees_entry $((wx + 600)) $((wy + 300))
grabs() { grep -c 'NotifyGrab' "$WORK/xev.log" || true; }
grabbed_since() { [ "$(grabs)" -gt "$1" ]; }

# drag FROM_X FROM_Y DX DY: press at a point of the page (CSS pixels at scale 1), move the
# pointer in steps to DX DY away, release there.
drag() {
  local wx wy i before
  read -r wx wy _ _ <<<"$(geometry "$id")"
  local x=$((wx + $1)) y=$((wy + $2))
  xdotool mousemove "$x" "$y"
  before=$(grabs)
  xdotool mousedown 1
  # A press that does not drag never sees the grab: wait for it only where it must come.
  [ "${DRAG_EXPECTED:-yes}" = yes ] && wait_for 30 "the window manager to take the drag" grabbed_since "$before"
  for i in $(seq 1 10); do
    xdotool mousemove "$((x + $3 * i / 10))" "$((y + $4 * i / 10))"
  done
}

# The empty background works as a title bar: the window follows the pointer until release.
drag 150 300 100 60
wait_geometry "$id" "500 245 1120 710" "window after dragging the background"
xdotool mouseup 1

# A press on a button (the Discord one; released away from it, so it is not clicked) does not.
# Nothing can be waited for here: the check only grows stronger on a slower machine.
DRAG_EXPECTED=no drag 1012 660 -120 -80
xdotool mouseup 1
expect_eq "$(geometry "$id")" "500 245 1120 710" "window after dragging from a button"
kill "$xev_pid" 2>/dev/null || true

# Minimise: the window manager iconifies the window.
read -r wx wy _ _ <<<"$(geometry "$id")"
xdotool mousemove $((wx + 1036)) $((wy + 36)) click 1
wait_wm_state "$id" Iconic "the window to be minimised"

# Back on screen, the close button ends the program.
xdotool windowactivate "$id" >/dev/null 2>&1 || xdotool windowmap "$id"
wait_wm_state "$id" Normal "the window to be shown again"
wait_active "$id"
read -r wx wy _ _ <<<"$(geometry "$id")"
xdotool mousemove $((wx + 1084)) $((wy + 36)) click 1
wait_exit "$LAUNCHER_PID" 30 "the launcher to end after its close button was pressed"
expect_eq "$EXIT_CODE" 0 "exit code after the close button"
errors=$(page_errors)
[ -z "$errors" ] || fail "the page logged errors: $errors"
