# The launcher page's own window controls in the real window: the background drags the window
# and a button does not, minimise minimises, and the close button ends the program with 0.
start_launcher
id=$(wait_window)
wait_painted controls 400 185 1120 710

# drag FROM_X FROM_Y DX DY: press at a point of the page (CSS pixels at scale 1), move the
# pointer in steps, release.
drag() {
  local wx wy
  read -r wx wy _ _ <<<"$(geometry "$id")"
  local x=$((wx + $1)) y=$((wy + $2)) i
  xdotool mousemove "$x" "$y"
  sleep 0.3
  xdotool mousedown 1
  sleep 0.3
  for i in $(seq 1 10); do
    xdotool mousemove "$((x + $3 * i / 10))" "$((y + $4 * i / 10))"
    sleep 0.05
  done
  sleep 0.3
  xdotool mouseup 1
  sleep 0.5
}

# The empty background works as a title bar.
drag 150 300 100 60
expect_eq "$(geometry "$id")" "500 245 1120 710" "window after dragging the background"

# A press on a button (the Discord one; released away from it, so it is not clicked) does not.
drag 1012 660 -120 -80
expect_eq "$(geometry "$id")" "500 245 1120 710" "window after dragging from a button"

# Minimise: the window manager iconifies the window.
read -r wx wy _ _ <<<"$(geometry "$id")"
xdotool mousemove $((wx + 1036)) $((wy + 36)) click 1
iconic=""
for _ in $(seq 50); do
  xprop -id "$id" WM_STATE 2>/dev/null | grep -q 'Iconic' && { iconic=yes; break; }
  sleep 0.1
done
[ -n "$iconic" ] || fail "the window was not minimised"

# Back on screen, the close button ends the program.
xdotool windowactivate --sync "$id" >/dev/null 2>&1 || xdotool windowmap --sync "$id"
for _ in $(seq 50); do
  xprop -id "$id" WM_STATE 2>/dev/null | grep -q 'Normal' && break
  sleep 0.1
done
sleep 0.5
read -r wx wy _ _ <<<"$(geometry "$id")"
xdotool mousemove $((wx + 1084)) $((wy + 36)) click 1
wait_exit "$LAUNCHER_PID"
expect_eq "$EXIT_CODE" 0 "exit code after the close button"
errors=$(page_errors)
[ -z "$errors" ] || fail "the page logged errors: $errors"
