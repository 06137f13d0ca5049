# Helpers for the display cases (sourced by run_display_test.sh inside the D-Bus session).
# Set: LAUNCHER, WORK, CASES, DISPLAY and the temporary home.
set -euo pipefail

export QUILLMOR_TEST_PAGES="$CASES/pages"
export QUILLMOR_TEST_REPORT="$WORK/report.txt"
: >"$QUILLMOR_TEST_REPORT"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# start_launcher [args...]: starts the launcher in the background; its pid in LAUNCHER_PID.
start_launcher() {
  "$LAUNCHER" "$@" >>"$WORK/launcher.log" 2>&1 &
  LAUNCHER_PID=$!
}

# wait_exit PID [seconds]: waits for the process (a child of this shell); its code in EXIT_CODE.
wait_exit() {
  local pid=$1 limit=${2:-10}
  EXIT_CODE=0
  for _ in $(seq $((limit * 20))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$pid" 2>/dev/null && fail "process $pid still running after ${limit}s"
  wait "$pid" || EXIT_CODE=$?
}

# launcher_windows: ids of the mapped windows titled "Quillmor".
launcher_windows() {
  xdotool search --onlyvisible --name '^Quillmor$' 2>/dev/null || true
}

# wait_window [seconds]: prints the id of the launcher's window once it is mapped.
wait_window() {
  local limit=${1:-30} ids
  for _ in $(seq $((limit * 20))); do
    ids=$(launcher_windows)
    if [ -n "$ids" ]; then
      echo "$ids" | head -n1
      return 0
    fi
    sleep 0.05
  done
  fail "no launcher window after ${limit}s"
}

# wait_report PATTERN [seconds]: waits for a report line matching the extended regex; prints it.
wait_report() {
  local pattern=$1 limit=${2:-30} line
  for _ in $(seq $((limit * 10))); do
    line=$(grep -E -m1 -- "$pattern" "$QUILLMOR_TEST_REPORT" || true)
    if [ -n "$line" ]; then
      echo "$line"
      return 0
    fi
    sleep 0.1
  done
  echo "--- report"; cat "$QUILLMOR_TEST_REPORT"
  fail "no report line matching $pattern after ${limit}s"
}

# geometry ID: prints "x y width height" of the window's client area on the root.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}

# screenshot NAME: the whole screen into $WORK/NAME.png.
screenshot() {
  import -window root "$WORK/$1.png"
}

# screenshot_painted NAME COLOUR X Y [X Y ...]: a screenshot taken once every listed point shows
# COLOUR ("r,g,b"), retried for up to 10 s: the page paints a moment after it reports.
screenshot_painted() {
  local name=$1 colour=$2
  shift 2
  local points=("$@") i ok
  for _ in $(seq 50); do
    screenshot "$name"
    ok=1
    for ((i = 0; i < ${#points[@]}; i += 2)); do
      [ "$(pixel "$name" "${points[i]}" "${points[i + 1]}")" = "$colour" ] || { ok=0; break; }
    done
    [ "$ok" = 1 ] && return 0
    sleep 0.2
  done
  return 0  # the checks that follow say what is wrong
}

# pixel NAME X Y: "r,g,b" of one pixel of a screenshot.
pixel() {
  convert "$WORK/$1.png" -format '%[fx:int(255*p{'"$2"','"$3"'}.r)],%[fx:int(255*p{'"$2"','"$3"'}.g)],%[fx:int(255*p{'"$2"','"$3"'}.b)]' info:-
}

# expect_eq ACTUAL EXPECTED WHAT
expect_eq() {
  [ "$1" = "$2" ] || fail "$3: got '$1', expected '$2'"
}

# check_json 'JSON' 'python expression over r' 'what': asserts the expression holds for the
# parsed JSON (bound to r).
check_json() {
  python3 - "$1" "$2" "$3" <<'PY' || exit 1
import json, sys
r = json.loads(sys.argv[1])
if not eval(sys.argv[2], {"r": r}):
    print("FAIL: %s\n  %s\n  on %s" % (sys.argv[3], sys.argv[2], json.dumps(r, ensure_ascii=False)), file=sys.stderr)
    sys.exit(1)
PY
}

# The report lines of win:minimized events so far, as one string ("true,false,...").
minimized_events() {
  grep -o '"event":"win:minimized","payload":[a-z]*' "$QUILLMOR_TEST_REPORT" | sed 's/.*://' | paste -sd, - || true
}

# wait_events EXPECTED [seconds]: waits until the win:minimized payloads read EXPECTED.
wait_events() {
  local expected=$1 limit=${2:-10}
  for _ in $(seq $((limit * 10))); do
    [ "$(minimized_events)" = "$expected" ] && return 0
    sleep 0.1
  done
  fail "win:minimized payloads: got '$(minimized_events)', expected '$expected'"
}

# close_window ID: closes the window the way a user does (the window manager's close).
close_window() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
  xdotool key alt+F4
}

# wait_painted NAME X Y W H [seconds]: takes screenshots into NAME until the region shows more
# than 200 colours (the launcher page's pictures, not a blank window), then once more after a
# second so that the font and the images have all arrived.
wait_painted() {
  local name=$1 x=$2 y=$3 w=$4 h=$5 limit=${6:-60} colours=0
  for _ in $(seq $((limit * 2))); do
    screenshot "$name"
    colours=$(convert "$WORK/$name.png" -crop "${w}x${h}+${x}+${y}" +repage -unique-colors -format '%w' info:)
    [ "$colours" -gt 200 ] && break
    sleep 0.5
  done
  [ "$colours" -gt 200 ] || fail "the page was not drawn: $colours colours"
  sleep 1
  screenshot "$name"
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
  python3 - "$WORK/$name.rgb" "$w" "$h" "$page" <<'PY' || exit 1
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
  wait_exit "$LAUNCHER_PID"
  expect_eq "$EXIT_CODE" 0 "exit code after closing"
}
