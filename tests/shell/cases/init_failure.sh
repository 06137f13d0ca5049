# A setup step that cannot store the device key ends the program with "init failed: ..." on
# standard error and no window left behind.
export QUILLMOR_TEST_URL="__test/events.html"
ulimit -c 0  # the deliberate abort leaves no core file
mkdir -p "$APPDATA/Quillmor-Project/launcher"
mkdir -p "$APPDATA/Quillmor-Project/launcher/device.bin"  # a folder where the key file goes
"$LAUNCHER" >"$WORK/out.txt" 2>"$WORK/err.txt" &
pid=$!
wait_exit "$pid" 60 "the launcher to end after its failed setup"
[ "$EXIT_CODE" -ne 0 ] || fail "the launcher ended with 0 after a failed setup"
grep -q '^init failed: Внутренняя ошибка: device key: Внутренняя ошибка: ' "$WORK/err.txt" \
  || { cat "$WORK/err.txt"; fail "no init failed line on standard error"; }
expect_eq "$(launcher_windows | wc -l)" "0" "launcher windows after the failure"
