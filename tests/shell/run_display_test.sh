#!/usr/bin/env bash
# Runs one display case against the real launcher:
#   run_display_test.sh <launcher executable> <case script>
# on a fresh Xvfb screen (1920 x 1080 unless the case says otherwise, white root so that cut-out
# corners show), with openbox as the window manager and a private D-Bus session, in a temporary
# home that APPDATA and the XDG folders point into. Everything it starts is stopped and the
# home removed on the way out.
set -euo pipefail

launcher=$(realpath "$1")
case_script=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d /tmp/quillmor-display-XXXXXX)
xvfb_pid=""
wm_pid=""
cleanup() {
  local status=$?
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if [ "$status" -ne 0 ] && [ -f "$work/launcher.log" ]; then
    echo "--- launcher output"; cat "$work/launcher.log"
  fi
  # Screenshots stay for a look when asked for.
  if [ -n "${QUILLMOR_SHOT_DIR:-}" ]; then
    mkdir -p "$QUILLMOR_SHOT_DIR" && cp "$work"/*.png "$QUILLMOR_SHOT_DIR"/ 2>/dev/null || true
  fi
  # A page process that outlives the bus may still be writing its shader cache: the removal is
  # tried again once, and a folder left in /tmp never fails a case.
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work" 2>/dev/null; } || true
  exit "$status"
}
trap cleanup EXIT
# A test stopped from outside still stops what it started.
trap 'exit 143' TERM INT HUP

# A case may ask for another screen with a line "# screen: WxHxD".
screen=$(sed -n 's/^# screen: *\([0-9x]*\)$/\1/p' "$case_script" | head -n1)
screen=${screen:-1920x1080x24}

# Waits for a state, not for a time: the machine may be busy with other builds. Up to a
# minute each for the screen and the window manager, as the cases' own waits.
deadline() { echo $((SECONDS + $1)); }

# Xvfb picks a free display number itself and writes it out, a whole line, once it is ready.
Xvfb -displayfd 3 -screen 0 "$screen" -wr -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
end=$(deadline 60)
until [ "$(wc -l <"$work/display")" -ge 1 ]; do
  kill -0 "$xvfb_pid" 2>/dev/null && [ "$SECONDS" -lt "$end" ] ||
    { echo "FAIL: Xvfb did not start within 60 s"; cat "$work/xvfb.log"; exit 1; }
  sleep 0.05
done
number=$(head -n1 "$work/display")
export DISPLAY=":$number"

mkdir -p "$work/home" "$work/appdata" "$work/xdg-data" "$work/xdg-config" "$work/xdg-cache" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" APPDATA="$work/appdata" XDG_DATA_HOME="$work/xdg-data" \
  XDG_CONFIG_HOME="$work/xdg-config" XDG_CACHE_HOME="$work/xdg-cache" XDG_RUNTIME_DIR="$work/runtime"
export NO_AT_BRIDGE=1 GTK_A11Y=none
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
end=$(deadline 60)
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  kill -0 "$wm_pid" 2>/dev/null && [ "$SECONDS" -lt "$end" ] ||
    { echo "FAIL: openbox did not take the screen within 60 s"; cat "$work/openbox.log"; exit 1; }
  sleep 0.1
done

export LAUNCHER="$launcher" WORK="$work" CASES="$here"
dbus-run-session -- bash -c 'source "$CASES/display_lib.sh" && source "$1"' case "$case_script"
