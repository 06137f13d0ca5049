# screen: 3840x2160x24
# At scale 2 on a 3840 x 2160 screen the window takes 4 physical pixels per picture pixel:
# 2240 x 1420 physical, zoom 1, a pixel ratio of 2 for the page, corners in steps of 4.
export GDK_SCALE=2
export QUILLMOR_TEST_URL="__test/bridge.html"
start_launcher
id=$(wait_window)
expect_eq "$(geometry "$id")" "800 370 2240 1420" "window geometry"
line=$(wait_report '"results"')
check_json "$line" 'r["results"]["ratio"] == 2' "the page sees a pixel ratio of n / 2"
page="32,64,128"
screenshot_painted scaled "$page" 836 370 2999 370 1920 1080
root="255,255,255"
while read -r x y want; do
  expect_eq "$(pixel scaled $((800 + x)) $((370 + y)))" "${!want}" "pixel $x,$y"
done <<'PIXELS'
0 0 root
35 3 root
36 0 page
0 35 root
0 36 page
2199 0 page
2200 0 root
2239 1419 root
1120 710 page
PIXELS
close_window "$id"
wait_exit "$LAUNCHER_PID"
expect_eq "$EXIT_CODE" 0 "exit code after closing"
