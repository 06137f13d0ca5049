# The launcher's page under the keyboard in the real window, against the demo world (DEMO_SERVER).
# On a fresh start, with no click first, the user name, Tab, the password and Enter sign in.
# With a launch's progress on screen, Tab, Enter, Space and Escape neither close nor minimise the
# window nor open or start anything: the game runs and ends as it would untouched, and the menu
# comes back with no dialog over it.
source "$CASES/road/world_lib.sh"

# Slow downloads keep the progress on screen while the keys arrive.
world_start --assets-mb 24 --ms-per-mib 400
start_launcher
id=$(wait_window)
# The page puts the focus into the user-name field as it shows the form.
wait_page_pixel "$INPUT" $FORM_POINT "the sign-in form"
wait_active "$id"

# --- sign in from the keyboard alone --------------------------------------------------------------
xdotool type --delay 40 demo
xdotool key Tab
xdotool type --delay 40 demo
xdotool key Return
world_wait '^POST /api/auth'
world_wait '^GET /api/launcher/profiles'
wait_page_pixel_not "$INPUT" $FORM_POINT "the server list in place of the form"

# --- keys under the launch's progress -------------------------------------------------------------
world_forget
click $FIRST_PLAY
world_wait '^GET /api/launcher/file/'
# A few Tabs and Enter once reached the window buttons under the progress; each further Tab and
# Enter, the rows and the buttons below them.
xdotool key Tab Tab Tab Return
for _ in 1 2 3 4 5 6 7 8; do xdotool key Tab Return; done
xdotool key shift+Tab Return shift+Tab space Escape
not_minimised_until_running() {
  [ "$(wm_state "$id")" != Iconic ] || fail "the window was minimised under the progress"
  kill -0 "$LAUNCHER_PID" 2>/dev/null || fail "the launcher ended under the progress"
  game_running
}
wait_for 120 "the game to run" not_minimised_until_running
expect_eq "$(world_count '^GET /api/launcher/manifest/')" 1 "manifest requests: one launch"

# The game ends by itself; the window comes back with the menu and nothing over it.
wait_for 90 "the game to end" game_ended
id=$(wait_window 60 "the window back after the game")
wait_for 60 "the menu with no dialog over it (the logo's gold unshaded)" gilded back 500 300 60 880 240
wait_page_pixel_not "$INPUT" $FORM_POINT "the server list"
close_window "$id"
wait_exit "$LAUNCHER_PID" 30 "the launcher to end after its window was closed"
expect_eq "$EXIT_CODE" 0 "exit code after closing"
