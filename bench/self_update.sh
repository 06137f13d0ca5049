#!/usr/bin/env bash
# Measures "apply_update" of a 200 MiB release on loopback against curl fetching the same file
# from the same server, with wall time and peak memory of each, side by side.
# Usage: bench/self_update.sh [build folder] (default build/dev; RUNS=n rounds, default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/dev}
runs=${RUNS:-3}
server=$build/tests/selfupdate/update_server
client=$build/tests/selfupdate/update_apply_client
[ -x "$server" ] && [ -x "$client" ] || { echo "build update_server and update_apply_client first" >&2; exit 1; }

work=$(mktemp -d /tmp/quillmor-bench-update-XXXXXX)
server_pid=""
cleanup() {
  exec 7>&- 2>/dev/null || true
  [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

size=209715200
head -c "$size" /dev/urandom >"$work/release"
: >"$work/launcher"
chmod 755 "$work/launcher"

mkfifo "$work/server.in"
"$server" "$work/release" 9.9.9 "$work/server.env" <"$work/server.in" &
server_pid=$!
exec 7>"$work/server.in"
for _ in $(seq 300); do [ -s "$work/server.env" ] && break; sleep 0.1; done
# shellcheck disable=SC1091
source "$work/server.env"
export QUILLMOR_DEV_CA_FILE QUILLMOR_DEV_CONNECT_TO NO_PROXY
host=$(echo "$QUILLMOR_DEV_CONNECT_TO" | cut -d: -f1)
url="https://$host/dl/launcher"

# measure NAME COMMAND...: appends "seconds kib" of one run to $work/NAME.
measure() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time.out" "$@" >/dev/null
  cat "$work/time.out" >>"$work/$name"
}

fetch_and_hash() {
  curl -sS --fail --cacert "$QUILLMOR_DEV_CA_FILE" --connect-to "$host:443:127.0.0.1:$UPDATE_PORT" -o "$work/curl.out" "$url" &&
    sha256sum "$work/curl.out"
}
export -f fetch_and_hash
export work host url UPDATE_PORT

# Side by side, alternating, so that both see the same machine load.
for _ in $(seq "$runs"); do
  measure apply "$client" "$work/launcher" "$url" "$UPDATE_SHA256" "$size"
  measure curl curl -sS --fail --cacert "$QUILLMOR_DEV_CA_FILE" --connect-to "$host:443:127.0.0.1:$UPDATE_PORT" \
    -o "$work/curl.out" "$url"
  rm -f "$work/curl.out"
  measure curl_sha256 bash -c fetch_and_hash
  rm -f "$work/curl.out"
done

python3 - "$work" "$runs" "$(nproc)" <<'PY'
import statistics, sys
work, runs, cores = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def load(name):
    rows = [tuple(map(float, line.split())) for line in open(f"{work}/{name}") if line.strip()]
    return statistics.median(r[0] for r in rows), max(r[1] for r in rows) / 1024
apply_t, apply_m = load("apply")
print(f"200 MiB release on loopback, {runs} runs each, median wall time, peak resident memory; {cores} cores")
print(f"{'':28} {'seconds':>8} {'MiB/s':>7} {'peak MiB':>9} {'time ratio':>11}")
for label, name in (("apply_update (hash + fsync)", "apply"), ("curl -o", "curl"), ("curl -o, then sha256sum", "curl_sha256")):
    t, m = load(name)
    print(f"{label:28} {t:8.2f} {200 / t:7.0f} {m:9.1f} {t / apply_t:11.2f}")
PY
