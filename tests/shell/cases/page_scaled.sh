# screen: 3840x2160x24
# The launcher page at scale 2 (a pixel ratio of 2): every picture pixel is a uniform block of
# 4 x 4 screen pixels on the window's grid (nothing smoothed), and the text is drawn in the
# pixel font: each font pixel a uniform 2 x 2 block, where any other font would leave
# antialiased edges.
export GDK_SCALE=2
start_launcher
id=$(wait_window)
expect_eq "$(geometry "$id")" "800 370 2240 1420" "window geometry"
wait_painted page_scaled 800 370 2240 1420
# The logo's name and subtitle: the font has loaded and the text is drawn.
wait_gold page_scaled 2000 584 108 1768 486
# The smoothed vignette over everything shifts a channel by a level or two inside a block;
# a smoothed picture or antialiased text differs by far more.
blocks() {
  "$PYTHON" "$CASES/blocks.py" "$WORK/page_scaled.png" "$@"
}
# The tower of the sign-in picture, left of the centre column (no moving effects there).
read -r bad total <<<"$(blocks $((800 + 40)) $((370 + 300)) 520 900 4 2)"
[ "$total" -gt 20000 ] || fail "picture region too small: $total blocks"
expect_eq "$bad" 0 "picture blocks that are not uniform"
# The text of the logo.
read -r bad total <<<"$(blocks $((800 + 968)) $((370 + 116)) 584 108 2 2 --any-phase)"
expect_eq "$bad" 0 "text blocks that are not uniform"
close_window "$id"
wait_exit "$LAUNCHER_PID" 30 "the launcher to end after its window was closed"
expect_eq "$EXIT_CODE" 0 "exit code after closing"
