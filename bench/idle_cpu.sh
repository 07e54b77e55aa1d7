#!/bin/sh
# CPU the server burns while nobody talks to it: starts Tarnwick with the default timer
# period (pollevery=200, unless TWK_POLLEVERY says otherwise) on a small docroot, waits
# IDLE_SECS seconds, reads utime+stime from /proc/PID/stat (clock ticks) and the exact
# run time from /proc/PID/schedstat, then stops the server. Target: under 0.05 s in 10 s.
#
# Environment: TWK_BIN (default build/tarnwick), IDLE_SECS=10, TWK_POLLEVERY and
# TWK_TUNED (passed on to tarnwick-peer.sh), PORT and GOPHER_PORT (default: free ports).
# Prints one line: "idle_cpu pollevery=... cpu_s=... startup_s=... idle_s=... PASS|FAIL".
set -eu

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=server_lib.sh
. "$here/server_lib.sh"
idle_secs=${IDLE_SECS:-10}
hz=$(getconf CLK_TCK)

work=$(mktemp -d "${TMPDIR:-/tmp}/twk-idle.XXXXXX")
mkdir -p "$work/docroot"
printf 'idle\n' >"$work/docroot/index.txt"
start_server

# utime and stime are fields 14 and 15 of /proc/PID/stat; the name field may hold blanks,
# so fields are counted from after its closing parenthesis.
ticks() { sed 's/^.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}'; }
run_ns() { awk '{print $1}' "/proc/$pid/schedstat"; }

start_ticks=$(ticks)
start_ns=$(run_ns)
sleep "$idle_secs"
end_ticks=$(ticks)
end_ns=$(run_ns)

pollevery=$(sed -n 's/^pollevery=//p' "$work/ini")
awk -v p="$pollevery" -v s="$idle_secs" -v t="$end_ticks" -v hz="$hz" \
    -v a="$start_ns" -v b="$end_ns" -v st="$start_ticks" 'BEGIN {
  printf "idle_cpu pollevery=%s secs=%s cpu_s=%.3f (utime+stime at %d ticks/s) startup_s=%.3f idle_s=%.4f (schedstat) target<0.05 %s\n",
    p, s, t / hz, hz, st / hz, (b - a) / 1e9, (t / hz < 0.05 ? "PASS" : "FAIL") }'
