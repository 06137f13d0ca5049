#!/usr/bin/env bash
# Times the launcher against the demo world on a virtual screen like the display tests: from the
# window's first frame to the sign-in form, and from pressing "sign in" to the server list, with
# the memory of the launcher and its web processes on both screens.
# Usage: bench/whole_road.sh [launcher executable] (default: the dev build; RUNS=n starts, 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
launcher=${1:-$root/build/dev/src/shell/quillmor-launcher}
export DEMO_SERVER=${DEMO_SERVER:-$root/build/dev/tools/demo/quillmor-demo-server}
exec "$root/tests/shell/run_display_test.sh" "$launcher" "$root/bench/whole_road_case.sh"
