#!/bin/sh
# What a control conversation costs the serving loop: requests/s of `ab -n REQUESTS -c 8`
# for a 1 KiB file on the tuned configuration (TWK_TUNED=1), alone and while
# `twkctl tarnsheadoff` (a command that changes nothing visible) is sent every 100 ms.
# Rounds alternate which of the two goes first, so a drift of the machine's load hits both;
# prints each round and the medians of the per-round ratios: requests/s (target: >= 0.97)
# and the server's CPU time per request (utime+stime from /proc), which a loaded machine
# disturbs less.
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

cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }

# Writes requests/s to "$work/rate" and the server's CPU µs per request to "$work/cpu";
# stops the run on any failed or non-2xx request.
measure() {
  ticks_before=$(cpu_ticks)
  ab -n "$requests" -c 8 "http://127.0.0.1:$port/1k.txt" >"$work/ab.out" 2>&1 || {
    cat "$work/ab.out" >&2
    exit 1
  }
  if ! grep -q '^Failed requests: *0$' "$work/ab.out" || grep -q '^Non-2xx' "$work/ab.out"; then
    cat "$work/ab.out" >&2
    exit 1
  fi
  awk '/^Requests per second/ {print $4}' "$work/ab.out" >"$work/rate"
  awk -v t="$(($(cpu_ticks) - ticks_before))" -v hz="$(getconf CLK_TCK)" -v n="$requests" \
    'BEGIN {printf "%.1f\n", t * 1000000 / hz / n}' >"$work/cpu"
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
: >"$work/cpu_ratios"
r=1
while [ "$r" -le "$rounds" ]; do
  before=$(grep -c 'DDE -- TarnsHeadOff' "$work/server.out" || true)
  if [ $((r % 2)) -eq 1 ]; then
    measure
    plain=$(cat "$work/rate") plain_cpu=$(cat "$work/cpu")
    with_steering
    steered=$(cat "$work/rate") steered_cpu=$(cat "$work/cpu")
  else
    with_steering
    steered=$(cat "$work/rate") steered_cpu=$(cat "$work/cpu")
    measure
    plain=$(cat "$work/rate") plain_cpu=$(cat "$work/cpu")
  fi
  sent=$(($(grep -c 'DDE -- TarnsHeadOff' "$work/server.out" || true) - before))
  ratio=$(awk -v a="$steered" -v b="$plain" 'BEGIN {printf "%.3f", a / b}')
  cpu_ratio=$(awk -v a="$steered_cpu" -v b="$plain_cpu" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}')
  echo "$ratio" >>"$work/ratios"
  echo "$cpu_ratio" >>"$work/cpu_ratios"
  printf 'round %d: alone %s req/s %s us CPU/req; with twkctl (%d commands) %s req/s %s us; ratios %s, CPU %s\n' \
    "$r" "$plain" "$plain_cpu" "$sent" "$steered" "$steered_cpu" "$ratio" "$cpu_ratio"
  r=$((r + 1))
done
failed=0
[ -f "$work/failed" ] && failed=$(wc -l <"$work/failed")
median() {
  sort -n "$1" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
echo "median ratios, with twkctl / alone: req/s $(median "$work/ratios"), CPU per request $(median "$work/cpu_ratios"); failed twkctl commands: $failed"
echo "load after: $(uptime)"
