# The whole road, as a player goes it, against the demo world (DEMO_SERVER): the sign-in form, a
# wrong password and the server's message, sign-in, the server list, play with the download
# progress, the game running with the window hidden, its end with the window back, a restart
# that signs in by itself, sign-out, and an update offered, applied and the new copy running with
# nothing more to offer.
# Driven with xdotool at the page's coordinates (the 560 x 355 picture, drawn at scale 2 on a
# 1920 x 1080 screen); a screenshot of the window at each step (road-NN-*.png).
source "$CASES/road/world_lib.sh"

# The launcher runs from a copy: the update replaces that copy.
cp "$LAUNCHER" "$WORK/quillmor-launcher"
LAUNCHER="$WORK/quillmor-launcher"

# The keys go in order: typing into the focused field, never after a click that could overtake
# them.
type_here() {
  xdotool key ctrl+a
  xdotool type --delay 60 "$1"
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
# colour_count SHOT COLOUR X Y W H: pixels of one colour ("#RRGGBB") in a page rectangle of a shot.
colour_count() {
  convert "$WORK/$1.png" -crop "$(($5 * 2))x$(($6 * 2))+$(($3 * 2))+$(($4 * 2))" +repage -depth 8 txt:- |
    grep -c "$2" || true
}
# shot_until NAME WHAT COLOUR X Y W H: takes the shot until the page rectangle holds more than 100
# pixels of COLOUR ("#RRGGBB").
shot_shows() {
  step_before=$step
  shot "$1"
  [ "$(colour_count "$LAST_SHOT" "$2" "$3" "$4" "$5" "$6")" -gt 100 ] && return 0
  rm -f "$WORK/$LAST_SHOT.png"
  step=$step_before
  return 1
}
shot_until() {
  local name=$1 what=$2
  shift 2
  wait_for 60 "$what" shot_shows "$name" "$@"
}
# running_copies: pids of processes running the launcher copy (the update's new copy included).
# (find complains about processes that end while it looks: that is not a failure here)
running_copies() {
  { find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$LAUNCHER" 2>/dev/null || true; } | cut -d/ -f3
}
# The window's page shows its pictures (not a blank or black window).
page_painted() { mkdir -p "$WORK/probe" && painted probe/painted 400 185 1120 710; }

# --- 1. start: the sign-in form ------------------------------------------------------------------
world_start --assets-mb 24 --ms-per-mib 150
start_launcher
id=$(wait_window)
wait_page_pixel "$INPUT" $FORM_POINT "the sign-in form"
# The page focuses the user-name field as it shows the form.
wait_page_pixel "$GOLD" $USER_BORDER "the focus in the user-name field"
shot sign-in-form

# --- 2. a wrong password: the server's message under the form -------------------------------------
wait_active "$id"
type_here demo
xdotool key Tab
type_here wrong
xdotool key Return
world_wait '^POST /api/auth'
shot_until wrong-password "the error text under the form" '#E65A50' 150 198 260 16

# --- 3. sign in: the server list ------------------------------------------------------------------
# The focus stays in the password field, which keeps what was typed.
world_forget
type_here demo
xdotool key Return
world_wait '^GET /api/launcher/profiles'
world_wait '^GET /skins/demo.png'
wait_page_pixel_not "$INPUT" $FORM_POINT "the server list in place of the form"
# The player's name under the list: the menu is drawn.
shot_until server-list "the player's name" '#9AA3A8' 40 322 80 16
SESSION="$APPDATA/Quillmor-Project/launcher/session.bin"
[ -f "$SESSION" ] || fail "no saved session after signing in with 'remember' on"

# --- 4. play: the download progress ---------------------------------------------------------------
world_forget
click $FIRST_PLAY
if ! poll 60 world_saw '^GET /api/launcher/manifest/'; then
  shot play-refused
  fail "pressing play asked the world for nothing in ${WAITED} s (see $LAST_SHOT.png)"
fi
world_wait '^GET /api/launcher/file/'
shot download-progress

# --- 5. the game runs, the window hidden (hide-on-launch is on by default) ------------------------
wait_for 120 "a game from the downloaded runtime" game_running
wait_for 60 "the window to be hidden while the game runs" no_window
shot game-running-window-hidden
for folder in demo-assets demo-crafters jre-64; do
  [ -d "$APPDATA/Quillmor-Project/updates/$folder" ] || fail "no game folder $folder after the download"
done
[ -x "$APPDATA/Quillmor-Project/updates/jre-64/bin/java" ] || fail "the runtime's java lost its execute bit"

# --- 6. the game ends by itself: the window comes back --------------------------------------------
wait_for 90 "the demo game to end by itself" game_ended
wait_window 60 "the window back after the game" >/dev/null
wait_for 60 "the window's page drawn again" page_painted
wait_page_pixel_not "$INPUT" $FORM_POINT "the server list"
shot game-ended

# The other server's game runs out of heap: the window comes back with the hint.
click $SECOND_PLAY
wait_for 120 "the second server's game to start" game_running
wait_for 90 "the second server's game to end" game_ended
wait_window 60 "the window back after the second game" >/dev/null
# The message box's brown button over the menu.
shot_until game-out-of-heap "the message about the memory" '#8E684D' 160 150 240 110
logs="$APPDATA/Quillmor-Project/launcher/logs"
expect_eq "$(ls "$logs" | grep -c '^game-.*\.log$')" 2 "game logs, one per launch"
grep -q 'Stopping the demo game' "$logs"/game-*.log || fail "the first game's end is not in its log"
grep -q 'java.lang.OutOfMemoryError' "$logs"/game-*.log || fail "the second game's error is not in its log"
xdotool key Return  # "Понятно" has the focus: the message closes

# --- 7. a restart signs in by itself ---------------------------------------------------------------
close_window "$(wait_window)"
wait_exit "$LAUNCHER_PID" 30 "the launcher to end after its window was closed"
expect_eq "$EXIT_CODE" 0 "exit code after closing"
world_forget
start_launcher
wait_window >/dev/null
world_wait '^POST /api/refresh'
world_wait '^GET /api/launcher/profiles'
shot_until restart-signed-in "the player's name" '#9AA3A8' 40 322 80 16
grep -q '^POST /api/auth' "$WORK/world.log" && fail "the restart asked for the password"
[ "$(page_pixel $FORM_POINT)" != "$INPUT" ] || fail "the restart shows the sign-in form"

# --- 8. sign out ------------------------------------------------------------------------------------
click $LOGOUT
wait_page_pixel "$INPUT" $FORM_POINT "the sign-in form after signing out"
shot signed-out
[ ! -e "$SESSION" ] || fail "session.bin is still there after signing out"
close_window "$(wait_window)"
wait_exit "$LAUNCHER_PID" 30 "the launcher to end after its window was closed"
expect_eq "$EXIT_CODE" 0 "exit code after closing"

# --- 9. the update: offered, applied, the new copy runs ---------------------------------------------
world_stop
cp "$LAUNCHER" "$WORK/release"
world_start --assets-mb 24 --ms-per-mib 150 --offer-update "$WORK/release"
start_launcher
old_pid=$LAUNCHER_PID
wait_window >/dev/null
world_wait '^GET /api/launcher/meta'
wait_page_pixel "$UPDATE_GREEN" $UPDATE_GO "the update dialog"
shot update-offer
click $UPDATE_GO
world_wait '^GET /downloads/'
shot update-download
world_forget
wait_exit "$old_pid" 120 "the replaced launcher to end"
expect_eq "$EXIT_CODE" 0 "exit code of the replaced launcher"
new_copy() { [ -n "$(running_copies)" ]; }
wait_for 60 "the new copy to run after the update" new_copy
new_pid=$(running_copies | head -n1)
tr '\0' ' ' <"/proc/$new_pid/cmdline" | grep -q -- "--after-update $old_pid" ||
  fail "the new copy was not started with --after-update $old_pid: $(tr '\0' ' ' <"/proc/$new_pid/cmdline")"
wait_window 60 "the window of the new copy" >/dev/null
wait_for 60 "the new copy's page drawn" page_painted
# The new copy is the same version and the world has sent its release whole: the copy asks
# again, is offered nothing and signs in with the keyboard, with no update dialog on the way (it
# would take the keys) and none over the server list once signed in.
world_wait '^GET /api/launcher/meta'
wait_page_pixel "$INPUT" $FORM_POINT "the new copy's sign-in form, no dialog over it"
wait_page_pixel "$GOLD" $USER_BORDER "the focus in the new copy's user-name field"
shot new-copy-running
type_here demo
xdotool key Tab
type_here demo
xdotool key Return
world_wait '^GET /api/launcher/profiles'
shot_until new-copy-signed-in "the player's name" '#9AA3A8' 40 322 80 16
page_pixel_is "$UPDATE_GREEN" $UPDATE_GO && fail "the new copy offers the update it has just installed"
expect_eq "$(world_count '^GET /downloads/')" 0 "downloads of the release by the new copy"
old_gone() { [ ! -e "$LAUNCHER.old" ]; }
wait_for 30 "the new copy to remove $LAUNCHER.old" old_gone
cmp -s "$LAUNCHER" "$WORK/release" || fail "the launcher is not the release that was served"
close_window "$(wait_window)"
no_copies() { [ -z "$(running_copies)" ]; }
wait_for 30 "the new copy to end after its window was closed" no_copies
