# One frameless window, fitted (1120 x 710 on a 1920 x 1080 screen at scale 1), centred and
# already outlined when it first appears, with transparent stepped corners and its icons.
export QUILLMOR_TEST_URL="__test/bridge.html"
start_launcher
# Watched closely: the very first mapped state must be the final one.
end=$(($(now_ms) + 60000))
until first=$(launcher_windows | head -n1) && [ -n "$first" ]; do
  [ "$(now_ms)" -lt "$end" ] || fail "waited 60s for the launcher's window to be mapped"
done
expect_eq "$(geometry "$first")" "400 185 1120 710" "window geometry when it first appears"
line=$(wait_report '"results"')
check_json "$line" 'r["results"]["ratio"] == 1' "the page sees a pixel ratio of n / 2"
expect_eq "$(launcher_windows | wc -l)" "1" "launcher windows"
# No title bar or border: the window manager's frame is exactly the client area.
frame=$(xwininfo -id "$first" -frame | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w, h}')
expect_eq "$frame" "1120 710" "frame size"
# The window icon in its sizes from 16 up; GTK leaves the 256-pixel one out of the window's
# property (too large for it).
sizes=$(xprop -id "$first" _NET_WM_ICON | grep -o 'Icon ([0-9]* x' | grep -o '[0-9]*' | sort -n | paste -sd' ' -)
expect_eq "$sizes" "16 24 32 48 64 128" "window icon sizes"

page="32,64,128"   # #204080
screenshot_painted window "$page" 418 185 1501 894 960 540
root="255,255,255"
# x y expected: corners cut in 10 steps of 2 pixels, straight edges between them.
while read -r x y want; do
  expect_eq "$(pixel window $((400 + x)) $((185 + y)))" "${!want}" "pixel $x,$y"
done <<'PIXELS'
0 0 root
17 1 root
18 0 page
0 17 root
0 18 page
9 9 root
10 10 page
1099 0 page
1100 0 root
1119 20 page
1119 19 root
1102 709 root
1101 709 page
1119 709 root
0 709 root
18 709 page
560 0 page
560 709 page
0 355 page
1119 355 page
PIXELS
close_window "$first"
wait_exit "$LAUNCHER_PID" 30 "the launcher to end after its window was closed"
expect_eq "$EXIT_CODE" 0 "exit code after closing"
