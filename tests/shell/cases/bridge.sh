# The page's side of the bridge: present before the page's first script, commands resolve or
# reject in the three ways, only three window operations exist, the files are served by exact
# path with their type and the security policy, and the page stays on its own origin.
export QUILLMOR_TEST_URL="__test/bridge.html"
start_launcher
id=$(wait_window)
line=$(wait_report '"results"')
check_json "$line" <<'CHECKS'
r["results"]["bridgeSeenFirst"] is True|the bridge exists before the page's scripts
r["results"]["inlineScriptRan"] is False|the policy stops inline script
r["results"]["frozen"] is True|the bridge objects cannot be changed by the page
r["results"]["settings"]["resolved"]["hideOnLaunch"] is True|get_settings resolves with the settings
list(r["results"]["failed"]["rejected"].items()) == [("code", "profile_not_found"), ("message", "Сервер не найден.")]|a command error rejects with the {code, message} object
isinstance(r["results"]["unknown"]["rejected"], str) and "no_such_command" in r["results"]["unknown"]["rejected"]|an unknown command rejects with a text
isinstance(r["results"]["wrongCase"]["rejected"], str)|names are case-sensitive
isinstance(r["results"]["badArgument"]["rejected"], str) and "`on`" in r["results"]["badArgument"]["rejected"]|a mistyped argument rejects with a text naming it
r["results"]["siteNull"] == {"resolved": None}|open_site resolves null for a refused address
r["results"]["appWindowKeys"] == ["minimize", "close", "startDragging"]|appWindow has exactly three operations
r["results"]["maximizeMissing"] == "undefined"|no maximize on appWindow
all('not allowed' in r["results"][k]["resolved"] for k in ("rawMaximize", "rawSetSize", "rawHide"))|other window operations are refused by the shell
"not text" in r["results"]["rawGarbage"]["resolved"]|a malformed message is refused
r["results"]["missingAsset"] == 404|a path outside the table is not found
r["results"]["index"]["status"] == 200 and r["results"]["index"]["type"].startswith("text/html")|index.html is served as HTML
r["results"]["index"]["csp"] == "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; script-src 'self'; connect-src 'self'"|the policy goes with every file
r["results"]["popup"] is True|no new windows
CHECKS
line=$(wait_report '"stillHere"')
check_json "$line" 'r["stillHere"] == "quillmor://app/__test/bridge.html"' "navigation away is refused"
# The refused operations changed nothing.
expect_eq "$(geometry "$id")" "400 185 1120 710" "window geometry"
expect_eq "$(launcher_windows | wc -l)" "1" "launcher windows"
close_window "$id"
wait_exit "$LAUNCHER_PID" 30 "the launcher to end after its window was closed"
expect_eq "$EXIT_CODE" 0 "exit code after closing"
