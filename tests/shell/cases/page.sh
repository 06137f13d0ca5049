# The window shows web/index.html from the built-in table: every file it asks for is there,
# served with a type and policy the browser accepts, and something is drawn.
start_launcher
id=$(wait_window)
# The page loads its files and draws a moment after the window shows.
colours=0
for _ in $(seq 50); do
  screenshot page
  colours=$(convert "$WORK/page.png" -crop 1120x710+400+185 +repage -unique-colors -format '%w' info:)
  [ "$colours" -gt 1 ] && break
  sleep 0.2
done
[ "$colours" -gt 1 ] || fail "the window shows a single colour"
sleep 1  # a refused or missing file shows in the log once the page has finished loading
if grep -E 'CONSOLE (SECURITY|NETWORK) ERROR|Failed to load resource|Refused to' "$WORK/launcher.log"; then
  fail "the page's files were refused or missing"
fi
close_window "$id"
wait_exit "$LAUNCHER_PID"
expect_eq "$EXIT_CODE" 0 "exit code after closing"
