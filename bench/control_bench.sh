#!/bin/sh
# What a control conversation costs the serving loop: requests/s of `ab -n REQUESTS -c 8`
# for a 1 KiB file on the tuned configuration (TWK_TUNED=1), alone and while
# `twkctl tarnsheadoff` (a command that changes nothing visible) is sent every 100 ms.
# Rounds alternate which of the two goes first, so a drift of the machine's load hits both;
# prints each round and the median of the per-round ratios (target: >= 0.97).
#
# Usage: bench/control_bench.sh
# Environment: TWK_BIN (default build/tarnwick), TWKCTL_BIN (default: twkctl beside
# TWK_BIN), ROUNDS (5), REQUESTS (20000), PORT/GOPHER_PORT (free ones).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/server_lib.sh
. "$here/server_lib.sh"
# (`port` is set by start_server.)
# shellcheck disable=SC2154
bin=${TWK_BIN:-$here/../build/tarnwick}
ctl=${TWKCTL_BIN:-$(dirname "$bin")/twkctl}
rounds=${ROUNDS:-5}
requests=${REQUESTS:-20000}
command -v ab >/dev/null || { echo "$0: ab (apache2-utils) is needed" >&2; exit 1; }
[ -x "$ctl" ] || { echo "$0: no twkctl at $ctl (build it, or set TWKCTL_BIN)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/twk-control-bench.XXXXXX")
mkdir -p "$work/docroot"
head -c 1024 /dev/zero | tr '\0' a >"$work/docroot/1k.txt"
export TWK_TUNED=1 TWK_CONTROL="$work/TWK"
start_server
steerer=""
finish() {
  if [ -n "$steerer" ]; then kill "$steerer" 2>/dev/null || true; wait "$steerer" 2>/dev/null || true; fi
  stop_server
}
trap finish EXIT

# Writes requests/s to "$work/rate"; stops the run on any failed or non-2xx request.
measure() {
  ab -n "$requests" -c 8 "http://127.0.0.1:$port/1k.txt" >"$work/ab.out" 2>&1 || {
    cat "$work/ab.out" >&2
    exit 1
  }
  if ! grep -q '^Failed requests: *0$' "$work/ab.out" || grep -q '^Non-2xx' "$work/ab.out"; then
    cat "$work/ab.out" >&2
    exit 1
  fi
  awk '/^Requests per second/ {print $4}' "$work/ab.out" >"$work/rate"
}

# Sends tarnsheadoff every 100 ms until killed; a failed command is counted.
steer() {
  while :; do
    "$ctl" --control "$TWK_CONTROL" tarnsheadoff >/dev/null 2>&1 || echo x >>"$work/failed"
    sleep 0.1
  done
}

with_steering() {
  steer &
  steerer=$!
  measure
  kill "$steerer"
  wait "$steerer" 2>/dev/null || true
  steerer=""
}

echo "load before: $(uptime)"
measure  # warm-up
: >"$work/ratios"
r=1
while [ "$r" -le "$rounds" ]; do
  before=$(grep -c 'DDE -- TarnsHeadOff' "$work/server.out" || true)
  if [ $((r % 2)) -eq 1 ]; then
    measure
    plain=$(cat "$work/rate")
    with_steering
    steered=$(cat "$work/rate")
  else
    with_steering
    steered=$(cat "$work/rate")
    measure
    plain=$(cat "$work/rate")
  fi
  sent=$(($(grep -c 'DDE -- TarnsHeadOff' "$work/server.out" || true) - before))
  ratio=$(awk -v a="$steered" -v b="$plain" 'BEGIN {printf "%.3f", a / b}')
  echo "$ratio" >>"$work/ratios"
  printf 'round %d: alone %s req/s, with twkctl %s req/s (%d commands), ratio %s\n' \
    "$r" "$plain" "$steered" "$sent" "$ratio"
  r=$((r + 1))
done
failed=0
[ -f "$work/failed" ] && failed=$(wc -l <"$work/failed")
median=$(sort -n "$work/ratios" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
echo "median ratio (with twkctl / alone): $median; failed twkctl commands: $failed"
echo "load after: $(uptime)"
