# Helpers for the display cases (sourced by run_display_test.sh inside the D-Bus session).
# Set: LAUNCHER, WORK, CASES, DISPLAY and the temporary home.
#
# The machine may be busy with other builds: every wait here is for a state, bounded in time, and
# a wait that runs out says which step it waited on. No check relies on something having
# happened within a fixed time.
set -euo pipefail

export QUILLMOR_TEST_PAGES="$CASES/pages"
export QUILLMOR_TEST_REPORT="$WORK/report.txt"
: >"$QUILLMOR_TEST_REPORT"

# Debian's own interpreter: a python3 earlier on the PATH may be a slow wrapper (pyenv shims
# start a shell and more for every run, seconds each on a loaded machine).
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=python3

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# now_ms: milliseconds of the wall clock.
now_ms() {
  local t=${EPOCHREALTIME//[!0-9]/}
  echo $((10#$t / 1000))
}

# The bounds written in the cases fit an idle machine; each is stretched by WAIT_SCALE (3 unless
# QUILLMOR_WAIT_SCALE says otherwise), since the tests run beside other builds (a page that draws
# in 20 s took over 60 s at a load average of 25). A bound only ends a hung step; a test that
# passes never waits for one.
WAIT_SCALE=${QUILLMOR_WAIT_SCALE:-3}

# poll SECONDS COMMAND [ARGS...]: runs COMMAND until it succeeds (status 0) or SECONDS (stretched
# by WAIT_SCALE) have passed (status 1). WAITED holds the stretched bound, for messages.
poll() {
  WAITED=$(($1 * WAIT_SCALE))
  local end=$(($(now_ms) + WAITED * 1000))
  shift
  until "$@"; do
    [ "$(now_ms)" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# wait_for SECONDS WHAT COMMAND [ARGS...]: polls COMMAND; after SECONDS it fails, naming WHAT it
# waited for.
wait_for() {
  local limit=$1 what=$2
  shift 2
  poll "$limit" "$@" || fail "waited ${WAITED}s for $what"
}

# start_launcher [args...]: starts the launcher in the background; its pid in LAUNCHER_PID.
start_launcher() {
  "$LAUNCHER" "$@" >>"$WORK/launcher.log" 2>&1 &
  LAUNCHER_PID=$!
}

# wait_exit PID [SECONDS] [WHAT]: waits for the process (a child of this shell) to end; its code
# in EXIT_CODE.
ended() { ! kill -0 "$1" 2>/dev/null; }
wait_exit() {
  local pid=$1 limit=${2:-30} what=${3:-"process $1 to end"}
  if ! poll "$limit" ended "$pid"; then
    # Whether the window is still there and where each thread waits tell a close that was never
    # taken from a shutdown that hangs.
    echo "--- process $pid: launcher windows '$(launcher_windows | paste -sd' ' -)'" >&2
    local task
    for task in /proc/"$pid"/task/*; do
      echo "thread $(cat "$task/comm" 2>/dev/null) waits in $(cat "$task/wchan" 2>/dev/null)" >&2
    done
    fail "waited ${WAITED}s for $what"
  fi
  EXIT_CODE=0
  wait "$pid" || EXIT_CODE=$?
}

# launcher_windows: ids of the mapped windows titled "Quillmor".
launcher_windows() {
  xdotool search --onlyvisible --name '^Quillmor$' 2>/dev/null || true
}

# wait_window [SECONDS] [WHAT]: prints the id of the launcher's window once it is mapped.
# (The id is the one that was seen: the window manager may take the window off the screen for a
# moment while it frames it.)
window_shown() {
  WINDOW_ID=$(launcher_windows | head -n1)
  [ -n "$WINDOW_ID" ]
}
wait_window() {
  local limit=${1:-60} what=${2:-"the launcher's window to be mapped"}
  wait_for "$limit" "$what" window_shown
  echo "$WINDOW_ID"
}

# wait_active ID [SECONDS]: waits until the window manager has given the window the focus.
is_active() { [ "$(xdotool getactivewindow 2>/dev/null || true)" = "$1" ]; }
wait_active() {
  wait_for "${2:-30}" "window $1 to be the active window" is_active "$1"
}

# wait_report PATTERN [SECONDS]: waits for a report line matching the extended regex; prints it.
reported() { grep -E -q -- "$1" "$QUILLMOR_TEST_REPORT"; }
wait_report() {
  local pattern=$1 limit=${2:-60}
  if ! poll "$limit" reported "$pattern"; then
    echo "--- report" >&2
    cat "$QUILLMOR_TEST_REPORT" >&2
    fail "waited ${WAITED}s for a report line matching $pattern"
  fi
  grep -E -m1 -- "$pattern" "$QUILLMOR_TEST_REPORT"
}

# need_id ID: a window id is given (xwininfo and xprop without one wait for a click on a window).
need_id() {
  [ -n "$1" ] || fail "no window id"
}

# geometry ID: prints "x y width height" of the window's client area on the root.
geometry() {
  need_id "$1"
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}

# wait_geometry ID "X Y W H" WHAT [SECONDS]: waits until the window has that place and size.
placed() { [ "$(geometry "$1")" = "$2" ]; }
wait_geometry() {
  local id=$1 want=$2 what=$3 limit=${4:-30}
  poll "$limit" placed "$id" "$want" || fail "$what: got '$(geometry "$id")', expected '$want' (waited ${WAITED}s)"
}

# screenshot NAME: the whole screen into $WORK/NAME.png.
screenshot() {
  import -window root "$WORK/$1.png"
}

# pixel NAME X Y: "r,g,b" of one pixel of a screenshot.
pixel() {
  convert "$WORK/$1.png" -format '%[fx:int(255*p{'"$2"','"$3"'}.r)],%[fx:int(255*p{'"$2"','"$3"'}.g)],%[fx:int(255*p{'"$2"','"$3"'}.b)]' info:-
}

# screenshot_painted NAME COLOUR X Y [X Y ...]: a screenshot taken once every listed point shows
# COLOUR ("r,g,b"); the page paints a moment after it reports. After a minute the last
# screenshot stays, and the checks that follow say what is wrong.
shows_colour() {
  local name=$1 colour=$2 i
  shift 2
  local points=("$@")
  screenshot "$name"
  for ((i = 0; i < ${#points[@]}; i += 2)); do
    [ "$(pixel "$name" "${points[i]}" "${points[i + 1]}")" = "$colour" ] || return 1
  done
}
screenshot_painted() {
  poll 60 shows_colour "$@" || true
}

# expect_eq ACTUAL EXPECTED WHAT
expect_eq() {
  [ "$1" = "$2" ] || fail "$3: got '$1', expected '$2'"
}

# check_json 'JSON' 'python expression over r' 'what': asserts the expression holds for the
# parsed JSON (bound to r). With only the JSON, the checks come from standard input, one
# "expression|what" a line, all in one interpreter.
check_json() {
  local checks
  if [ $# -ge 3 ]; then checks="$2|$3"; else checks=$(cat); fi
  "$PYTHON" - "$1" "$checks" <<'PY' || exit 1
import json, sys
r = json.loads(sys.argv[1])
failed = False
for line in sys.argv[2].splitlines():
    if not line.strip():
        continue
    expr, _, what = line.partition("|")
    if not eval(expr, {"r": r}):
        print("FAIL: %s\n  %s" % (what, expr), file=sys.stderr)
        failed = True
if failed:
    print("  on %s" % json.dumps(r, ensure_ascii=False), file=sys.stderr)
    sys.exit(1)
PY
}

# The report lines of win:minimized events so far, as one string ("true,false,...").
minimized_events() {
  grep -o '"event":"win:minimized","payload":[a-z]*' "$QUILLMOR_TEST_REPORT" | sed 's/.*://' | paste -sd, - || true
}

# wait_events EXPECTED [SECONDS]: waits until the win:minimized payloads read EXPECTED.
events_are() { [ "$(minimized_events)" = "$1" ]; }
wait_events() {
  local expected=$1 limit=${2:-30}
  poll "$limit" events_are "$expected" ||
    fail "win:minimized payloads: got '$(minimized_events)', expected '$expected' (waited ${WAITED}s)"
}

# wm_state ID: "Normal", "Iconic" or "Withdrawn" (nothing when the window is gone).
wm_state() {
  need_id "$1"
  xprop -id "$1" WM_STATE 2>/dev/null | sed -n 's/^[[:space:]]*window state: //p'
}

# wait_wm_state ID STATE WHAT [SECONDS]
state_is() { [ "$(wm_state "$1")" = "$2" ]; }
wait_wm_state() {
  wait_for "${4:-30}" "$3" state_is "$1" "$2"
}

# close_window ID: closes the window the way a user does (the window manager's close, Alt+F4,
# which acts on the active window). A key press can be lost on its way to the window manager
# (seen once in many runs: the window stayed, its launcher idle): when the window is still
# shown once the bound has passed, the press is made once more, as a user would. A launcher
# that takes no close at all still fails the exit wait that follows.
window_gone() { ! launcher_windows | grep -qx -- "$1"; }
press_close() {
  xdotool windowactivate "$1" >/dev/null 2>&1 || true
  wait_active "$1"
  xdotool key alt+F4
}
close_window() {
  need_id "$1"
  press_close "$1"
  if ! poll 10 window_gone "$1"; then
    echo "--- window $1 still shown ${WAITED}s after Alt+F4: pressing it again" >&2
    xdotool windowactivate "$1" >/dev/null 2>&1 || true
    # It may go meanwhile, after all: then nothing is pressed.
    poll 10 is_active "$1" || true
    window_gone "$1" || xdotool key alt+F4
  fi
}

# wait_painted NAME X Y W H [SECONDS]: takes screenshots into NAME until the region shows more
# than 200 colours: the launcher page's pictures, not a blank window.
painted() {
  local name=$1 x=$2 y=$3 w=$4 h=$5
  screenshot "$name"
  [ "$(convert "$WORK/$name.png" -crop "${w}x${h}+${x}+${y}" +repage -unique-colors -format '%w' info:)" -gt 200 ]
}
wait_painted() {
  wait_for "${6:-60}" "the page's pictures in the window" painted "$1" "$2" "$3" "$4" "$5"
}

# colour_pixels NAME COLOUR W H X Y: how many pixels of the region show exactly COLOUR ("#rrggbb").
colour_pixels() {
  convert "$WORK/$1.png" -crop "$3x$4+$5+$6" +repage -fill black +opaque "$2" -fill white -opaque "$2" \
    -format '%[fx:int(mean*w*h)]' info:
}

# wait_gold NAME MIN W H X Y [SECONDS]: takes screenshots into NAME until the region holds more
# than MIN pixels of the logo's gold: the font has loaded and the text is drawn.
gilded() {
  local name=$1 min=$2
  shift 2
  screenshot "$name"
  [ "$(colour_pixels "$name" '#d7c78d' "$@")" -gt "$min" ]
}
wait_gold() {
  wait_for "${7:-60}" "more than $2 gold pixels of the logo's name" gilded "$1" "$2" "$3" "$4" "$5" "$6"
}

# page_errors: the refused or missing files and script errors the page has logged so far.
page_errors() {
  grep -E 'CONSOLE (SECURITY|NETWORK|JS) ERROR|CONSOLE [A-Z]+ ERROR|Failed to load resource|Refused to|Unhandled Promise Rejection' "$WORK/launcher.log" || true
}

# check_outline NAME X Y W H PAGE: every pixel of the four corners of the window at X,Y (W x H
# physical pixels), and the ring of pixels around it, is PAGE ("r,g,b") inside the stepped
# outline and the white root outside: the outline is exactly the polygon, corner steps of
# max(1, W / 560) pixels, cut 10 steps deep.
check_outline() {
  local name=$1 x=$2 y=$3 w=$4 h=$5 page=$6
  convert "$WORK/$name.png" -crop "$((w + 2))x$((h + 2))+$((x - 1))+$((y - 1))" +repage rgb:"$WORK/$name.rgb"
  "$PYTHON" - "$WORK/$name.rgb" "$w" "$h" "$page" <<'PY' || exit 1
import sys
path, W, H, page = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), tuple(map(int, sys.argv[4].split(",")))
data = open(path, "rb").read()
stride = (W + 2) * 3
b = max(1, W // 560)
d = 10 * b
p = [(d, 0), (W - d, 0)]
for i in range(10):
    p += [(W - d + i * b, (i + 1) * b), (W - d + (i + 1) * b, (i + 1) * b)]
p.append((W, H - d))
for j in range(10):
    p += [(W - j * b, H - d + (j + 1) * b), (W - (j + 1) * b, H - d + (j + 1) * b)]
p.append((d, H))
for k in range(10):
    p += [(d - (k + 1) * b, H - k * b), (d - (k + 1) * b, H - (k + 1) * b)]
p.append((0, d))
for l in range(10):
    p += [(l * b, d - (l + 1) * b), ((l + 1) * b, d - (l + 1) * b)]
verticals = [(a[0], min(a[1], c[1]), max(a[1], c[1])) for a, c in zip(p, p[1:] + p[:1]) if a[0] == c[0]]

def inside(px, py):
    cx, cy = px + 0.5, py + 0.5
    return sum(1 for ex, y0, y1 in verticals if ex > cx and y0 < cy < y1) % 2 == 1

def colour(px, py):
    o = (py + 1) * stride + (px + 1) * 3
    return tuple(data[o:o + 3])

box = d + 2 * b
points = set()
for cx in (range(-1, box), range(W - box, W + 1)):
    for cy in (range(-1, box), range(H - box, H + 1)):
        points.update((px, py) for px in cx for py in cy)
points.update((px, py) for px in range(-1, W + 1) for py in (-1, H))
points.update((px, py) for px in (-1, W) for py in range(-1, H + 1))
wrong = []
for px, py in sorted(points):
    want = page if inside(px, py) else (255, 255, 255)
    if colour(px, py) != want:
        wrong.append("%d,%d is %s, expected %s" % (px, py, colour(px, py), want))
if wrong:
    print("FAIL: outline differs from the polygon at %d pixels, e.g.\n  %s" % (len(wrong), "\n  ".join(wrong[:8])), file=sys.stderr)
    sys.exit(1)
PY
}

# scaled_window_case "X Y W H" RATIO: starts the launcher on the outline page (GDK_SCALE set by
# the case) and checks the window's place and size in physical pixels, the page's pixel ratio
# and layout size, and its outline pixel by pixel; then closes it.
scaled_window_case() {
  local want=$1 ratio=$2 page="32,64,128" x y w h id line
  read -r x y w h <<<"$want"
  export QUILLMOR_TEST_URL="__test/outline.html"
  start_launcher
  id=$(wait_window)
  expect_eq "$(geometry "$id")" "$want" "window geometry"
  line=$(wait_report '"outline"')
  check_json "$line" "r['outline'] == {'ratio': $ratio, 'width': 1120, 'height': 710}" \
    "the page's pixel ratio n / 2 and its size"
  screenshot_painted outline "$page" $((x + w / 2)) "$y" "$x" $((y + h / 2)) $((x + w - 1)) $((y + h / 2)) \
    $((x + w / 2)) $((y + h - 1))
  check_outline outline "$x" "$y" "$w" "$h" "$page"
  close_window "$id"
  wait_exit "$LAUNCHER_PID" 30 "the launcher to end after its window was closed"
  expect_eq "$EXIT_CODE" 0 "exit code after closing"
}
