#!/bin/sh
# What the terminal window costs the server: two servers on the tuned configuration
# (tarnwick-peer.sh with TWK_TUNED=1), one headless and one with its window open in a
# tmux terminal of 120x40, each given `ab -n N -c 8` for a 1 KiB file in ROUNDS
# interleaved rounds (the order alternates). The CPU each server used during its runs
# (utime+stime, /proc/PID/stat) is divided by the requests it answered; the figure is
# window / headless (target <= 1.1). Then idle: a window server on the default
# pollevery=200, CPU over IDLE_SECS seconds from /proc/PID/schedstat (target < 0.1 s).
#
# Environment: TWK_BIN (default build/tarnwick), N=20000, ROUNDS=3, IDLE_SECS=10.
# Needs ab and tmux. Prints one line per run and the two results with `uptime`'s load.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=server_lib.sh
. "$here/server_lib.sh"
n=${N:-20000}
rounds=${ROUNDS:-3}
idle_secs=${IDLE_SECS:-10}
hz=$(getconf CLK_TCK)
for tool in ab tmux; do
  command -v $tool >/dev/null 2>&1 || { echo "$(basename "$0"): needs $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/twk-window.XXXXXX")
mkdir -p "$work/docroot"
head -c 1024 /dev/zero | tr '\0' 'x' >"$work/docroot/one.txt"
socket=twk-bench-$$
window_pid=""
window_rundir=""

# The headless server through server_lib.sh: `pid`, `port`.
TWK_TUNED=1 start_server
headless_pid=$pid
headless_port=$port

stop_all() {
  if [ -n "$window_pid" ]; then kill -TERM "$window_pid" 2>/dev/null || true; fi
  tmux -L "$socket" kill-server 2>/dev/null || true
  if [ -n "$window_rundir" ] && [ -s "$window_rundir" ]; then rm -rf "$(cat "$window_rundir")"; fi
  stop_server
}
trap stop_all EXIT

# Starts a server with its window in tmux; sets window_pid and window_port.
# $1: "tuned" or "default".
start_window() {
  window_port=$(free_port)
  gopher=$(free_port)
  tuned=0
  [ "$1" = tuned ] && tuned=1
  window_rundir=$work/window-rundir-$1
  tmux -L "$socket" -f /dev/null new-session -d -x 120 -y 40 \
    "echo \$\$ > '$work/window.pid'; TWK_WINDOW=1 TWK_TUNED=$tuned TWK_RUNDIR='$window_rundir' \
     exec '$here/tarnwick-peer.sh' $window_port $gopher '$work/docroot' '$work/window-access.log'"
  i=0
  until tmux -L "$socket" capture-pane -p 2>/dev/null | grep -q 'Listening'; do
    i=$((i + 1))
    if [ $i -gt 100 ]; then
      echo "$(basename "$0"): the window server did not start" >&2
      exit 1
    fi
    sleep 0.1
  done
  window_pid=$(cat "$work/window.pid")
}

stop_window() {
  kill -TERM "$window_pid" 2>/dev/null || true
  i=0
  while kill -0 "$window_pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$(cat "$window_rundir")"
  window_pid=""
}

ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }

# Runs ab against port $2 and prints the CPU ticks the server $1 used meanwhile.
measure() {
  before=$(ticks "$1")
  ab -q -n "$n" -c 8 "http://127.0.0.1:$2/one.txt" >"$work/ab.out" 2>&1
  failed=$(sed -n 's/^Failed requests: *//p' "$work/ab.out")
  complete=$(sed -n 's/^Complete requests: *//p' "$work/ab.out")
  if [ "${failed:-1}" != 0 ] || [ "${complete:-0}" != "$n" ]; then
    echo "$(basename "$0"): ab failed:" >&2
    cat "$work/ab.out" >&2
    exit 1
  fi
  after=$(ticks "$1")
  echo $((after - before))
}

start_window tuned
headless_total=0
window_total=0
round=1
while [ $round -le "$rounds" ]; do
  if [ $((round % 2)) = 1 ]; then
    h=$(measure "$headless_pid" "$headless_port")
    w=$(measure "$window_pid" "$window_port")
  else
    w=$(measure "$window_pid" "$window_port")
    h=$(measure "$headless_pid" "$headless_port")
  fi
  headless_total=$((headless_total + h))
  window_total=$((window_total + w))
  awk -v r="$round" -v h="$h" -v w="$w" -v hz="$hz" -v n="$n" 'BEGIN {
    printf "round %d: headless %.3f s CPU (%.1f us/request), window %.3f s CPU (%.1f us/request)\n",
      r, h / hz, h / hz / n * 1e6, w / hz, w / hz / n * 1e6 }'
  round=$((round + 1))
done
stop_window

# Idle: the window open on the default timer period.
start_window default
run_ns() { awk '{print $1}' "/proc/$1/schedstat"; }
sleep 1
idle_start=$(run_ns "$window_pid")
sleep "$idle_secs"
idle_end=$(run_ns "$window_pid")
stop_window

load=$(uptime | sed 's/.*load average: //')
awk -v h="$headless_total" -v w="$window_total" -v a="$idle_start" -v b="$idle_end" \
    -v s="$idle_secs" -v n="$n" -v r="$rounds" -v load="$load" 'BEGIN {
  ratio = h > 0 ? w / h : 0
  printf "window_cpu_per_request ab -n %d -c 8 x %d rounds: window/headless = %.3f target<=1.1 %s\n",
    n, r, ratio, (ratio <= 1.1 ? "PASS" : "FAIL")
  idle = (b - a) / 1e9
  printf "window_idle_cpu pollevery=200 secs=%d cpu_s=%.4f target<0.1 %s\n",
    s, idle, (idle < 0.1 ? "PASS" : "FAIL")
  printf "load average: %s\n", load }'
