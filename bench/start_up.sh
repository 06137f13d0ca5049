#!/usr/bin/env bash
# Start-up benchmark: the launcher against a bare GTK + WebKitGTK window loading a one-line page
# (bench/bare_webview.c), taking turns on one virtual screen (Xvfb, no window manager) and one
# private session bus. Prints the median time from process start to the first mapped window of
# each and their ratio, the processor time their processes had used by then (steadier on a busy
# machine), the time until the window first showed its page (more than one colour in it), and the
# difference in proportional memory (PSS, every process of each program, SETTLE_MS after the
# window appeared).
#   bench/start_up.sh [build folder]      (default build/dev; RUNS=n turns, default 7)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/dev}")
launcher="$build/src/shell/quillmor-launcher"
bare="$build/bench/bench_bare_webview"
timer="$build/bench/bench_first_map"
for f in "$launcher" "$bare" "$timer"; do
  [ -x "$f" ] || { echo "missing $f: cmake --build $build --target quillmor-launcher bench_bare_webview bench_first_map" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quillmor-bench-XXXXXX)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$work/display")"
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" APPDATA="$work/home/appdata" XDG_DATA_HOME="$work/home/data" \
  XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" XDG_RUNTIME_DIR="$work/runtime"
export NO_AT_BRIDGE=1 GTK_A11Y=none WEBKIT_A11Y_BUS_ADDRESS=""
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export TIMER="$timer" LAUNCHER="$launcher" BARE="$bare" RUNS="${RUNS:-7}" SETTLE_MS="${SETTLE_MS:-3000}"

cd "$work"
dbus-run-session -- bash -c '
  set -euo pipefail
  median() { sort -n | awk "{v[NR]=\$1} END{print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}"; }
  : >launcher.txt; : >bare.txt
  # One unmeasured start of each fills the file cache and makes the launcher'"'"'s first-start files.
  "$TIMER" 1000 "$LAUNCHER" >/dev/null
  "$TIMER" 1000 "$BARE" >/dev/null
  for _ in $(seq "$RUNS"); do
    "$TIMER" "$SETTLE_MS" "$LAUNCHER" >>launcher.txt
    "$TIMER" "$SETTLE_MS" "$BARE" >>bare.txt
  done
  if grep -q "content_ms=-1" launcher.txt bare.txt; then
    echo "a window never showed its page; no figures"
    exit 1
  fi
  lt=$(sed "s/.*map_ms=\([0-9.]*\).*/\1/" launcher.txt | median)
  bt=$(sed "s/.*map_ms=\([0-9.]*\).*/\1/" bare.txt | median)
  lc=$(sed "s/.*cpu_ms=\([0-9.]*\).*/\1/" launcher.txt | median)
  bc=$(sed "s/.*cpu_ms=\([0-9.]*\).*/\1/" bare.txt | median)
  lp=$(sed "s/.*content_ms=\([-0-9.]*\).*/\1/" launcher.txt | median)
  bp=$(sed "s/.*content_ms=\([-0-9.]*\).*/\1/" bare.txt | median)
  lm=$(sed "s/.*pss_kb=\([0-9]*\).*/\1/" launcher.txt | median)
  bm=$(sed "s/.*pss_kb=\([0-9]*\).*/\1/" bare.txt | median)
  echo "cores: $(nproc), runs: $RUNS"
  echo "first mapped window, median ms: launcher $lt, bare window $bt, ratio $(awk "BEGIN{printf \"%.2f\", $lt/$bt}")"
  echo "processor time used by then, median ms: launcher $lc, bare window $bc, ratio $(awk "BEGIN{printf \"%.2f\", $lc/$bc}")"
  echo "page on screen, median ms: launcher $lp, bare window $bp, ratio $(awk "BEGIN{printf \"%.2f\", $lp/$bp}")"
  echo "memory (PSS), median MB: launcher $(awk "BEGIN{printf \"%.1f\", $lm/1024}"), bare window $(awk "BEGIN{printf \"%.1f\", $bm/1024}"), difference $(awk "BEGIN{printf \"%+.1f\", ($lm-$bm)/1024}")"
' 2>"$work/bench.log" || { cat "$work/bench.log" >&2; exit 1; }
