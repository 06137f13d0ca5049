# The launcher updates itself from the fake server, which serves the launcher's own executable
# as the new release: progress events, the old process ends with 0, the new copy starts with
# "--after-update <old pid>", waits for it, removes ".old" and shows its window.
# The launcher is started in a folder of its own with its data named relative to it (no APPDATA,
# a relative HOME and XDG_DATA_HOME): the new copy, started in the executable's folder, must find
# the same data root and data-protection key, so the device keeps its identity.
export QUILLMOR_TEST_URL="__test/update.html"
server=$(dirname "$LAUNCHER")/../../tests/selfupdate/update_server
[ -x "$server" ] || fail "no update_server beside the build"
mkdir -p "$WORK/bin"
cp "$LAUNCHER" "$WORK/bin/launcher"
exe="$WORK/bin/launcher"

mkfifo "$WORK/server.in"
"$server" "$LAUNCHER" 9.9.9 "$WORK/server.env" <"$WORK/server.in" >>"$WORK/launcher.log" 2>&1 &
server_pid=$!
exec 7>"$WORK/server.in"
server_ready() { [ -s "$WORK/server.env" ]; }
wait_for 60 "the update server to start" server_ready
# shellcheck disable=SC1091
source "$WORK/server.env"

mkdir -p "$WORK/start/home"
env -C "$WORK/start" -u APPDATA HOME=home XDG_DATA_HOME=xdg "$exe" >>"$WORK/launcher.log" 2>&1 &
old_pid=$!
line=$(wait_report '"offer"')
data="$WORK/start/home/.local/share"
[ -s "$data/Quillmor-Project/launcher/device.bin" ] || fail "no device.bin below the relative HOME"
[ -s "$data/com.quillmor.launcher/dp.key" ] || fail "no data-protection key below the relative HOME"
cp "$data/Quillmor-Project/launcher/device.bin" "$WORK/device.bin.before"
check_json "$line" 'r["offer"]["version"] == "9.9.9" and r["offer"]["current"] == "2.2.1" and r["offer"]["required"] is False' "the offer"
wait_exit "$old_pid" 120 "the updated process to end"
expect_eq "$EXIT_CODE" 0 "exit code of the updated process"
last=$(grep -E '"progress"' "$QUILLMOR_TEST_REPORT" | tail -n1)
size=$(stat -c %s "$LAUNCHER")
check_json "$last" "r['progress'] == {'done': $size, 'total': $size}" "the final progress event"
cmp -s "$exe" "$LAUNCHER" || fail "the executable is not the new release"
expect_eq "$(stat -c %a "$exe")" "$(stat -c %a "$LAUNCHER")" "permission bits of the new executable"

# The new copy: started by the old one with its id, showing its window once that one ended.
id=$(wait_window 60 "the window of the new copy")
new_pid=$(xdotool getwindowpid "$id")
expect_eq "$(tr '\0' ' ' <"/proc/$new_pid/cmdline")" "$exe --after-update $old_pid " "command line of the new copy"
expect_eq "$(readlink "/proc/$new_pid/cwd")" "$WORK/bin" "working folder of the new copy"
[ -e "$exe.old" ] && fail ".old still there after the new copy started"
line=$(wait_report '"offer":null')
# The new copy read the same device key (a copy that lost it writes a new one somewhere).
cmp -s "$data/Quillmor-Project/launcher/device.bin" "$WORK/device.bin.before" || fail "device.bin was replaced"
[ -e "$WORK/bin/home" ] && fail "the new copy resolved its data below its own folder: $(find "$WORK/bin/home" | head -n 5)"
close_window "$id"
# Not our child: it counts as ended once it is gone or a zombie.
gone() { ! [ -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }
wait_for 30 "the new copy to end after its window was closed" gone "$new_pid"

exec 7>&-
wait_exit "$server_pid" 30 "the update server to end once its input closed"
