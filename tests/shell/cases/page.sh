# The window shows web/index.html from the built-in table: every file it asks for is there,
# served with a type and policy the browser accepts, the page draws its pictures, and none of
# its scripts fails (whatever the core answers to its first commands).
start_launcher
id=$(wait_window)
wait_painted page 400 185 1120 710
sleep 1  # a refused or missing file shows in the log once the page has finished loading
errors=$(page_errors)
[ -z "$errors" ] || fail "the page logged errors: $errors"
# The gold of the logo's name: the font has loaded and the text is drawn.
gold=$(convert "$WORK/page.png" -crop 300x60+880+240 +repage -fill black +opaque '#d7c78d' -fill white -opaque '#d7c78d' -format '%[fx:int(mean*w*h)]' info:)
[ "$gold" -gt 500 ] || fail "the logo's name is not drawn: $gold gold pixels"
close_window "$id"
wait_exit "$LAUNCHER_PID"
expect_eq "$EXIT_CODE" 0 "exit code after closing"
