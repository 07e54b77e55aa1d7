#!/bin/sh
# Small-file rate with the default send settings: without greedy a queued file is sent only
# on a timer tick, one connection per tick, so with pollevery=200 the ceiling is about five
# finished files a second. Starts Tarnwick through tarnwick-peer.sh (TWK_TUNED and
# TWK_POLLEVERY pass through, so the same script shows the tuned rate) and runs
# `ab -n REQUESTS -c 1` and `-c 8` on a 1 KiB file.
#
# Environment: TWK_BIN (default build/tarnwick), PORT and GOPHER_PORT (default: free ports),
# REQUESTS=50.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=server_lib.sh
. "$here/server_lib.sh"
requests=${REQUESTS:-50}

command -v ab >/dev/null || { echo "tick_rate: needs ab (apache2-utils)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/twk-tick.XXXXXX")
mkdir -p "$work/docroot"
head -c 1024 /dev/zero | tr '\0' 'a' >"$work/docroot/1k.txt"

start_server
settings=$(sed -n '/^\(pollevery\|greedy\|socketver\|buffsize\|throttle\)=/p' \
  "$work/ini" | tr '\n' ' ')

for concurrency in 1 8; do
  # Bounded: at 5 files a second the run takes about REQUESTS / 5 seconds.
  out=$(timeout 300 ab -q -r -n "$requests" -c "$concurrency" "http://127.0.0.1:$port/1k.txt" 2>&1)
  rate=$(printf '%s\n' "$out" | awk -F: '/^Requests per second/ {split($2, a, " "); print a[1]}')
  failed=$(printf '%s\n' "$out" | awk -F: '/^Failed requests/ {gsub(/ /, "", $2); print $2}')
  mean=$(printf '%s\n' "$out" | awk -F: '/^Time per request/ && /mean\)$/ {split($2, a, " "); print a[1]; exit}')
  echo "tick_rate ${settings}c=$concurrency n=$requests req_per_s=${rate:-?} mean_ms=${mean:-?} failed=${failed:-?}"
done
