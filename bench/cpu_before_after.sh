#!/bin/bash
# Two Tarnwick binaries and nginx taken in turn, round after round, on the tuned settings:
# server CPU per 1 KiB request (schedstat of the server's processes over ab -n N -c C)
# and requests per second; prints the median of the per-round ratios with their min-max,
# after/before and each against nginx, and the machine's load. For telling a change apart
# from the machine's noise: both binaries see the same load in every round.
#
# Usage: cpu_before_after.sh BEFORE_BIN AFTER_BIN
# Needs the docroot and nginx configuration that peers.sh writes (run
# `bash ../shared/bench/peers.sh setup` first with the same WORK).
# Environment: WORK (default /tmp/perfanchors), ROUNDS=7, N=10000, C=8, PORT=18110,
# GOPHER_PORT=18172 (Tarnwick's), NGINX_PORT=18001 (as peers.sh configures it).
set -eu

[ $# -eq 2 ] || { echo "usage: $0 BEFORE_BIN AFTER_BIN" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
before=$1
after=$2
work=${WORK:-/tmp/perfanchors}
rounds=${ROUNDS:-7}
n=${N:-10000}
c=${C:-8}
port=${PORT:-18110}
gopher_port=${GOPHER_PORT:-18172}
nginx_port=${NGINX_PORT:-18001}
[ -f "$work/conf/nginx.conf" ] || { echo "$0: no $work/conf/nginx.conf (run peers.sh setup)" >&2; exit 1; }
results=$(mktemp "${TMPDIR:-/tmp}/twk-cpu-ab.XXXXXX")
trap 'rm -f "$results"' EXIT

cpu_ns() {
  local total=0 pid value
  for pid in "$@"; do
    value=$(awk '{print $1}' "/proc/$pid/schedstat" 2>/dev/null || echo 0)
    total=$((total + value))
  done
  echo "$total"
}
wait_port() {
  local i
  for i in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$1/1k.txt" && return 0; sleep 0.1; done
  return 1
}
measure() {  # round name port pids...
  local round=$1 name=$2 p=$3
  shift 3
  ab -q -n 1000 -c "$c" "http://127.0.0.1:$p/1k.txt" >/dev/null 2>&1 || true
  local start out end
  start=$(cpu_ns "$@")
  out=$(ab -q -n "$n" -c "$c" "http://127.0.0.1:$p/1k.txt" 2>&1 || true)
  end=$(cpu_ns "$@")
  awk -v r="$round" -v s="$name" -v d=$((end - start)) '
    /^Complete requests/ { done = $3 } /^Requests per second/ { rps = $4 }
    END { if (done > 0) printf "%s %s %.2f %s\n", r, s, d / 1000 / done, rps }' <<<"$out" >>"$results"
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq "$rounds"); do
  nginx -c "$work/conf/nginx.conf" -p "$work/run/nginx/" >/dev/null 2>&1 &
  nginx_pid=$!
  wait_port "$nginx_port"
  measure "$round" nginx "$nginx_port" "$nginx_pid" $(pgrep -P "$nginx_pid")
  kill -TERM "$nginx_pid"; wait "$nginx_pid" 2>/dev/null || true
  for which in before after; do
    bin=$before
    [ "$which" = after ] && bin=$after
    rundir_file=$(mktemp "${TMPDIR:-/tmp}/twk-cpu-ab-run.XXXXXX")
    TWK_RUNDIR=$rundir_file TWK_BIN=$bin TWK_TUNED=1 \
      "$here/tarnwick-peer.sh" "$port" "$gopher_port" "$work/docroot" "$work/logs/cpu_ab.log" \
      >/dev/null 2>&1 &
    pid=$!
    wait_port "$port"
    measure "$round" "$which" "$port" "$pid"
    kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
    rm -rf "$(cat "$rundir_file")" "$rundir_file"
  done
done

python3 - "$results" "$load_start" "$(cut -d' ' -f1-3 /proc/loadavg)" "$c" <<'PY'
import collections, statistics, sys
path, load_start, load_end, c = sys.argv[1:5]
d = collections.defaultdict(dict)
for line in open(path):
    r, name, cpu, rps = line.split()
    d[name][r] = (float(cpu), float(rps))
def ratio(a, b, i):
    rs = sorted(d[a][r][i] / d[b][r][i] for r in d[a] if r in d[b] and d[b][r][i])
    return "%.2f (%.2f-%.2f)" % (statistics.median(rs), rs[0], rs[-1]) if rs else "-"
print("1 KiB file, ab -c %s; load at start %s, at end %s" % (c, load_start, load_end))
for a, b in (("after", "before"), ("before", "nginx"), ("after", "nginx")):
    print("%-6s / %-6s  CPU per request %s  req/s %s" % (a, b, ratio(a, b, 0), ratio(a, b, 1)))
for name in ("nginx", "before", "after"):
    if d[name]:
        print("%-6s medians: %.1f us CPU per request, %.0f req/s" % (
            name, statistics.median(v[0] for v in d[name].values()),
            statistics.median(v[1] for v in d[name].values())))
PY
