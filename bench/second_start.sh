#!/usr/bin/env bash
# Measures how long a second start of the launcher takes to hand over and end, on a virtual
# screen like the display tests. Usage: bench/second_start.sh [launcher executable]
# (default build/dev/src/shell/quillmor-launcher; RUNS=n sets the number of starts).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
launcher=${1:-$root/build/dev/src/shell/quillmor-launcher}
exec "$root/tests/shell/run_display_test.sh" "$launcher" "$root/bench/second_start_case.sh"
