#!/bin/sh
# A large form post to a CGI program and what it costs the rest of the server: starts
# Tarnwick with a /cgi-bin/ alias, posts FORM_MB (16) MiB of "a=1&" to a trivial program,
# and meanwhile
#   - samples the server's VmHWM and VmRSS (/proc/PID/status) every 20 ms,
#   - has another client fetch a 1 KiB file over and over, each request on its own
#     connection, and records the longest of its waits.
# Prints the post's time and answer, the peak RSS, the RSS a second after the answer
# (memory given back), the polling client's longest and median wait, and the profile's
# size and field counts while it is still there (the slot's next request removes it).
# Targets: VmHWM under 80 MiB (<= 4 bytes per body byte over the idle figure); every other
# request answered within 0.5 s.
#
# The server runs with pollevery=10 and greedy=1, so that a file answer leaves at once and
# the polling client's waits show the loop being blocked, not the timer's pacing.
#
# Environment: TWK_BIN (default build/tarnwick), PORT and GOPHER_PORT (default: free
# ports), FORM_MB=16, MAXBODY (an [Options] maxbody line is added when set).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bin=${TWK_BIN:-$here/../build/tarnwick}
form_mb=${FORM_MB:-16}

[ -x "$bin" ] || { echo "form_post_bench: no server binary at $bin (build it, or set TWK_BIN)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "form_post_bench: needs python3" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/twk-form.XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# free_port and wait_listening.
# shellcheck source-path=SCRIPTDIR source=server_lib.sh
. "$here/server_lib.sh"

mkdir -p "$work/docroot/cgi-bin" "$work/run/temp" "$work/run/logs"
head -c 1024 /dev/zero | tr '\0' 'a' >"$work/docroot/1k.txt"
cat >"$work/docroot/cgi-bin/form.exe" <<'EOF'
#!/bin/sh
printf 'Content-type: text/plain\r\n\r\nposted\n' > "$3"
EOF
chmod 755 "$work/docroot/cgi-bin/form.exe"

port=${PORT:-$(free_port)}
gopher_port=${GOPHER_PORT:-$(free_port)}
: >"$work/run/logs/twk.log"
cat >"$work/run/tarnwick.ini" <<EOF
[Options]
httpport=$port
gopherport=$gopher_port
ip=127.0.0.1
hostname=127.0.0.1
tempdir=$work/run/temp/
logdir=$work/run/logs/
webdir=$work/docroot/
gopherdir=$work/docroot/
pollevery=10
greedy=1
${MAXBODY:+maxbody=$MAXBODY}

[Extensions]
Map1=TXT 0 text/plain
Map2=* 9 application/octet-stream

[Aliases]
Alias1=/cgi-bin/ $work/docroot/cgi-bin/ Anybody Anywhere C
EOF
(cd "$work/run" && exec "$bin" --ini "$work/run/tarnwick.ini" --headless) >"$work/server.out" 2>&1 &
pid=$!
wait_listening

python3 - "$port" "$pid" "$form_mb" <<'EOF'
import socket, statistics, sys, threading, time

port, pid, form_mb = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])

def status_kib(key):
    with open("/proc/%s/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return -1

def fetch(request, timeout):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(request)
    reply = b""
    while True:
        piece = s.recv(65536)
        if not piece:
            break
        reply += piece
    s.close()
    return reply

idle_hwm = status_kib("VmHWM")
done = threading.Event()
peak = [idle_hwm]
waits = []
failures = [0]

def sample():
    while not done.is_set():
        peak[0] = max(peak[0], status_kib("VmHWM"))
        time.sleep(0.02)

def poll():
    while not done.is_set():
        start = time.monotonic()
        try:
            reply = fetch(b"GET /1k.txt HTTP/1.0\r\n\r\n", 120)
            if not reply.startswith(b"HTTP/1.0 200") or not reply.endswith(b"a" * 1024):
                failures[0] += 1
        except OSError:
            failures[0] += 1
        waits.append(time.monotonic() - start)
        time.sleep(0.01)

body = b"a=1&" * (form_mb * 1024 * 1024 // 4)
threads = [threading.Thread(target=sample), threading.Thread(target=poll)]
for t in threads:
    t.start()
time.sleep(0.3)
start = time.monotonic()
try:
    reply = fetch(b"POST /cgi-bin/form.exe HTTP/1.0\r\nContent-type: "
                  b"application/x-www-form-urlencoded\r\nContent-length: %d\r\n\r\n" % len(body)
                  + body, 600)
except OSError as error:
    reply = ("(%s)" % error).encode()
post_secs = time.monotonic() - start
time.sleep(1.0)
done.set()
for t in threads:
    t.join()
hwm = max(peak[0], status_kib("VmHWM"))
print("post: %d bytes (%d fields) in %.2f s, answer %r" % (
    len(body), len(body) // 4, post_secs, reply.split(b"\r\n")[0][:60].decode("latin-1")))
print("VmHWM idle %d KiB, peak %d KiB (%.2f bytes per body byte over idle); VmRSS 1 s after: %d KiB" % (
    idle_hwm, hwm, (hwm - idle_hwm) * 1024.0 / len(body), status_kib("VmRSS")))
if waits:
    print("other client: %d requests, longest wait %.3f s, median %.3f s, %d failed" % (
        len(waits), max(waits), statistics.median(waits), failures[0]))
EOF

profile=$work/run/temp/CGI-in0.twk
if [ -f "$profile" ]; then
  echo "profile: $(wc -c <"$profile") bytes, $(grep -c '^a' "$profile") form lines," \
    "$(find "$work/run/temp" -name 'CGI-in0.*' ! -name '*.twk' | wc -l) external field files"
fi
grep -i 'fields' "$work/server.out" | head -3 || true
