#!/bin/bash
# Tarnwick beside nginx, lighttpd and gophernicus, every figure as a ratio to its peer:
# runs the shared side-by-side benchmark (peers.sh: interleaved rounds, each server started
# fresh per round) with Tarnwick as its extra column on the tuned settings, then counts
# system calls per request (strace -c, Tarnwick and nginx), measures Tarnwick's idle CPU at
# pollevery=1 and, when twk_bench is there, the first visit of a new path with 10,000
# counted paths against one. Prints one line per figure: the median of the per-round
# ratios with their min-max, and the machine's load at the start and the end.
#
# Run as root from anywhere (peers.sh installs its servers from Debian on first use unless
# SKIP_INSTALL=1). Loopback only; every server is stopped by its pid.
#
# Environment:
#   TWK_BIN     server binary (default: build/tarnwick of this repository)
#   TWK_BENCH   twk_bench binary for the new-path figure (default: beside TWK_BIN; skipped
#               when missing)
#   PEERS_SH    the shared benchmark (default: ../shared/bench/peers.sh beside the repository)
#   WORK        work directory (default /tmp/twk-peer-ratios); results in $WORK/results
#   ROUNDS=3 N=10000 WRK_SECS=3 SYSCALL_N=2000 UNTRACED_N=20000 IDLE_SECS=5, SKIP_INSTALL
#   (passed on)
#   TWK_PORT=18010 TWK_GOPHER_PORT=18072 (the extra column's ports)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
bin=${TWK_BIN:-$repo/build/tarnwick}
case $bin in /*) ;; *) bin=$(pwd)/$bin ;; esac
bench_bin=${TWK_BENCH:-$(dirname "$bin")/twk_bench}
peers=${PEERS_SH:-$repo/../shared/bench/peers.sh}
work=${WORK:-/tmp/twk-peer-ratios}
rounds=${ROUNDS:-3}
syscall_n=${SYSCALL_N:-2000}
untraced_n=${UNTRACED_N:-20000}
idle_secs=${IDLE_SECS:-5}
port=${TWK_PORT:-18010}
gopher_port=${TWK_GOPHER_PORT:-18072}

[ -x "$bin" ] || { echo "$0: no server binary at $bin" >&2; exit 1; }
[ -f "$peers" ] || { echo "$0: no peers.sh at $peers (set PEERS_SH)" >&2; exit 1; }
for tool in strace ab curl python3; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is needed" >&2; exit 1; }
done
mkdir -p "$work/results"
out=$work/results
load() { cut -d' ' -f1-3 /proc/loadavg; }
load_start=$(load)

# The extra column: tarnwick-peer.sh on the tuned settings with this binary.
wrapper=$work/tarnwick-column.sh
cat >"$wrapper" <<EOF
#!/bin/sh
TWK_BIN='$bin' TWK_TUNED=1 exec '$here/tarnwick-peer.sh' "\$@"
EOF
chmod +x "$wrapper"

echo "peers.sh: $rounds rounds (load $load_start)" >&2
EXTRA_NAME=tarnwick EXTRA_PORT=$port EXTRA_GOPHER_PORT=$gopher_port \
  EXTRA_CMD="$wrapper {PORT} {GOPHER_PORT} {DOCROOT} {LOG}" \
  SERVERS="nginx lighttpd" GOPHER_SERVERS="gophernicus" WORK="$work" ROUNDS="$rounds" \
  N="${N:-10000}" WRK_SECS="${WRK_SECS:-3}" bash "$peers" run >"$out/peers.log" 2>&1 \
  || { echo "$0: peers.sh failed, see $out/peers.log" >&2; exit 1; }
docroot=$work/docroot

# System calls per request: strace -c over ab -n SYSCALL_N -c 8 on /1k.txt.
count_syscalls() {  # $1 label, $2 port, pids...
  local label=$1 p=$2
  shift 2
  local args=()
  for pid in "$@"; do args+=(-p "$pid"); done
  strace -c -f "${args[@]}" -o "$out/strace-$label.txt" 2>/dev/null &
  local tracer=$!
  sleep 0.5
  ab -q -n "$syscall_n" -c 8 "http://127.0.0.1:$p/1k.txt" >/dev/null 2>&1 || true
  kill -INT "$tracer" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  awk -v n="$syscall_n" '$NF == "total" {printf "%.1f\n", $4 / n}' "$out/strace-$label.txt"
}
# The same count without strace's slowing of the server (which makes it wait for events more
# often per request): the kernel's system-call tracepoint counted by perf, when perf is there.
count_syscalls_untraced() {  # $1 port, pids...
  local p=$1
  shift
  command -v perf >/dev/null 2>&1 || { echo "-"; return; }
  local args=()
  for pid in "$@"; do args+=(-p "$pid"); done
  local file=$out/perf-syscalls-$p.txt
  perf stat -e raw_syscalls:sys_enter "${args[@]}" -o "$file" 2>/dev/null &
  local counter=$!
  sleep 0.5
  ab -q -n "$untraced_n" -c 8 "http://127.0.0.1:$p/1k.txt" >/dev/null 2>&1 || true
  kill -INT "$counter" 2>/dev/null || true
  wait "$counter" 2>/dev/null || true
  awk -v n="$untraced_n" '/raw_syscalls:sys_enter/ {gsub(",", "", $1); printf "%.1f\n", $1 / n}' "$file"
}
wait_port() {
  local i
  for i in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$1/1k.txt" && return 0; sleep 0.1; done
  return 1
}

rundir_file=$work/rundir
TWK_RUNDIR=$rundir_file "$wrapper" "$port" "$gopher_port" "$docroot" "$work/syscalls.log" \
  >/dev/null 2>&1 &
twk_pid=$!
wait_port "$port"
ab -q -n 500 -c 8 "http://127.0.0.1:$port/1k.txt" >/dev/null 2>&1 || true
twk_calls=$(count_syscalls tarnwick "$port" "$twk_pid")
twk_untraced=$(count_syscalls_untraced "$port" "$twk_pid")
kill -TERM "$twk_pid"; wait "$twk_pid" 2>/dev/null || true
rm -rf "$(cat "$rundir_file")"

nginx -c "$work/conf/nginx.conf" -p "$work/run/nginx/" >/dev/null 2>&1 &
nginx_pid=$!
wait_port 18001
ab -q -n 500 -c 8 "http://127.0.0.1:18001/1k.txt" >/dev/null 2>&1 || true
nginx_calls=$(count_syscalls nginx 18001 "$nginx_pid" $(pgrep -P "$nginx_pid"))
nginx_untraced=$(count_syscalls_untraced 18001 "$nginx_pid" $(pgrep -P "$nginx_pid"))
kill -TERM "$nginx_pid"; wait "$nginx_pid" 2>/dev/null || true

# Idle CPU at pollevery=1 (Tarnwick alone; an absolute figure, ms of CPU per second).
idle=$(TWK_BIN=$bin TWK_POLLEVERY=1 IDLE_SECS=$idle_secs sh "$here/idle_cpu.sh" |
       sed -n 's/.*idle_s=\([0-9.]*\).*/\1/p')

# First visit of a new path, 10,000 counted paths against one (CPU time).
new_path=""
if [ -x "$bench_bin" ]; then
  new_path=$("$bench_bin" --benchmark_filter='log_access_new_path' --benchmark_repetitions=3 \
      --benchmark_report_aggregates_only=true 2>/dev/null |
    awk '/_median/ { split($1, a, "/"); cpu[a[2]] = $4 }
         END { if (cpu[1] > 0) printf "%.2f (%s vs %s us)", cpu[10000] / cpu[1], cpu[10000], cpu[1] }')
fi

python3 - "$out/raw.tsv" "$twk_calls" "$nginx_calls" "$idle" "$idle_secs" "$new_path" \
    "$load_start" "$(load)" "$twk_untraced" "$nginx_untraced" <<'PY'
import collections, statistics, sys
(raw, twk_calls, nginx_calls, idle, idle_secs, new_path, load_start, load_end, twk_untraced,
 nginx_untraced) = sys.argv[1:11]
d = collections.defaultdict(dict)
for line in open(raw):
    p = line.rstrip("\n").split("\t")
    if len(p) == 4 and p[3]:
        d[(p[1], p[2])][p[0]] = float(p[3])
def ratio(metric, peer, name="tarnwick"):
    a, b = d.get((name, metric), {}), d.get((peer, metric), {})
    rs = sorted(a[r] / b[r] for r in a if r in b and b[r])
    if not rs:
        return "-"
    return "%.2f (%.2f-%.2f, %d rounds)" % (statistics.median(rs), rs[0], rs[-1], len(rs))
rows = [
    ("server CPU per 1 KiB request, c8 / nginx", ratio("cpu_us_c8", "nginx")),
    ("server CPU per 1 KiB request, c32 / nginx", ratio("cpu_us_c32", "nginx")),
    ("requests/s, c8 / nginx", ratio("rps_c8", "nginx")),
    ("requests/s, c32 / nginx", ratio("rps_c32", "nginx")),
    ("system calls per request (strace -c)", "%s (nginx %s)" % (twk_calls, nginx_calls)),
    ("system calls per request (perf, untraced)", "%s (nginx %s)" % (twk_untraced, nginx_untraced)),
    ("idle CPU at pollevery=1, ms per second", "%.1f" % (float(idle) * 1000 / float(idle_secs)) if idle else "-"),
    ("peak RSS / lighttpd", ratio("rss_kib", "lighttpd")),
    ("10 MiB file MiB/s, ab / nginx", ratio("bulk_mibs", "nginx")),
    ("10 MiB file MiB/s, curl / nginx", ratio("bulk_curl_mibs", "nginx")),
    ("1,000-file listing req/s / nginx", ratio("list_rps", "nginx")),
    ("Gopher root menu CPU, c1 / gophernicus", ratio("g_cpu_us_c1", "gophernicus")),
    ("Gopher root menu CPU, c8 / gophernicus", ratio("g_cpu_us_c8", "gophernicus")),
    ("first visit of a new path, 10,000 / 1 counted paths", new_path or "- (no twk_bench)"),
]
print("load at start %s, at end %s" % (load_start, load_end))
width = max(len(r[0]) for r in rows)
for name, value in rows:
    print("%-*s  %s" % (width, name, value))
PY
