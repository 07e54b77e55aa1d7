#!/bin/sh
# Peak memory with a full connection table: starts Tarnwick (tarnwick-peer.sh, default
# settings) on a small docroot, serves a few requests, then opens CONNECTIONS idle TCP
# connections (36: more than the 32 slots) and holds them while reading VmHWM and VmRSS
# from /proc/PID/status.
# Target: VmHWM under 4 MiB (4096 KiB).
#
# Environment: TWK_BIN (default build/tarnwick), PORT and GOPHER_PORT (default: free ports),
# CONNECTIONS=36, HOLD_SECS=2, TWK_TUNED / TWK_POLLEVERY (passed on).
# Prints the VmHWM after start-up, after the requests and with the connections held, and
# how many of the held connections the server closed (slots beyond 32 are refused).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=server_lib.sh
. "$here/server_lib.sh"
connections=${CONNECTIONS:-36}
hold_secs=${HOLD_SECS:-2}

work=$(mktemp -d "${TMPDIR:-/tmp}/twk-rss.XXXXXX")
mkdir -p "$work/docroot/dir100"
head -c 1024 /dev/zero | tr '\0' 'a' >"$work/docroot/1k.txt"
head -c 1048576 /dev/zero | tr '\0' 'b' >"$work/docroot/1m.bin"
for i in $(seq 100); do printf 'file %s\n' "$i" >"$work/docroot/dir100/file$i.txt"; done

start_server

status_kib() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$pid/status"; }
hwm_start=$(status_kib VmHWM)

# A few requests so the buffers, the listing and the log path have all been touched.
for path in 1k.txt 1m.bin dir100/ 1k.txt; do
  curl -s --http1.0 --max-time 30 -o /dev/null "http://127.0.0.1:$port/$path" || true
done
hwm_served=$(status_kib VmHWM)

# Holds the connections open without sending a byte, then reports how many the server
# had closed by the end of the hold (a refused 33rd connection is accepted and closed).
python3 - "$port" "$connections" "$hold_secs" "$pid" >"$work/held.txt" <<'EOF'
import socket, sys, time
port, count, hold, pid = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
held = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    held.append(s)
time.sleep(hold)
closed = 0
for s in held:
    s.setblocking(False)
    try:
        closed += s.recv(1) == b""
    except BlockingIOError:
        pass
    except OSError:
        closed += 1
with open("/proc/%s/status" % pid) as f:
    fields = dict(line.split(":", 1) for line in f)
print("held=%d closed_by_server=%d hwm_kib=%s rss_kib=%s" % (
    count, closed, fields["VmHWM"].split()[0], fields["VmRSS"].split()[0]))
for s in held:
    s.close()
EOF

held=$(cat "$work/held.txt")
hwm_held=$(printf '%s\n' "$held" | sed 's/.*hwm_kib=\([0-9]*\).*/\1/')
verdict=FAIL
[ "$hwm_held" -lt 4096 ] && verdict=PASS
echo "rss_32 start_hwm_kib=$hwm_start after_requests_hwm_kib=$hwm_served $held target<4096 $verdict"
