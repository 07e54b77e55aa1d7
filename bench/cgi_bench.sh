#!/bin/sh
# CGI programs run beside the server, not in its way: the server starts a program and goes
# back to its loop, and the timer tick (pollevery ms) looks whether the program has ended.
#
#   (a) With CGI_COUNT (8) programs that each sleep SLEEP_SECS (5) in flight, STATIC_N (20)
#       requests for a 1 KiB file, started STATIC_GAP_MS (100) apart, must each be answered
#       within two ticks (400 ms at pollevery=200, plus the machine's noise). The same
#       requests with nothing in flight are the baseline. Run at the default send settings
#       and again with greedy=1; the sleeping programs' own answer times are printed too.
#   (b) Time to the first byte of a trivial CGI program against the 1 KiB file, the median
#       of TTFB_N (20) requests each, at pollevery=200 and pollevery=10; whole times beside.
#
# Each part starts its own server on free ports (or PORT, GOPHER_PORT) with a docroot and a
# CGI alias of its own, prints one line per figure and removes everything on exit.
#
# Environment: TWK_BIN (default build/tarnwick), PORT, GOPHER_PORT, CGI_COUNT=8,
# SLEEP_SECS=5, STATIC_N=20, STATIC_GAP_MS=100, TTFB_N=20; VERBOSE=1 also prints every
# time (ms) in order.
#
# `set -- $(...)` splits a "median max" pair into $1 $2 on purpose.
# shellcheck disable=SC2046,SC2086
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bin=${TWK_BIN:-$here/../build/tarnwick}
cgi_count=${CGI_COUNT:-8}
sleep_secs=${SLEEP_SECS:-5}
static_n=${STATIC_N:-20}
ttfb_n=${TTFB_N:-20}
gap=$(awk -v ms="${STATIC_GAP_MS:-100}" 'BEGIN { printf "%.3f", ms / 1000 }')

[ -x "$bin" ] || { echo "cgi_bench: no server binary at $bin (build it, or set TWK_BIN)" >&2; exit 1; }
command -v curl >/dev/null || { echo "cgi_bench: needs curl" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/twk-cgi.XXXXXX")
pid=""

# free_port and wait_listening; stop_server is this script's own, below.
# shellcheck source-path=SCRIPTDIR source=server_lib.sh
. "$here/server_lib.sh"

stop_server() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  pid=""
}

cleanup() {
  stop_server
  # The sleeping programs and their curls, when a run is cut short.
  for job in $(jobs -p); do kill "$job" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/docroot/cgi-bin" "$work/run/temp" "$work/run/logs"
head -c 1024 /dev/zero | tr '\0' 'a' >"$work/docroot/1k.txt"
# Programs of this alias write their answer into the output file named by their third
# argument.
cat >"$work/docroot/cgi-bin/sleep.exe" <<EOF
#!/bin/sh
sleep $sleep_secs
printf 'Content-type: text/plain\r\n\r\nslept\n' > "\$3"
EOF
cat >"$work/docroot/cgi-bin/hello.exe" <<'EOF'
#!/bin/sh
printf 'Content-type: text/plain\r\n\r\nhello\n' > "$3"
EOF
chmod 755 "$work/docroot/cgi-bin/sleep.exe" "$work/docroot/cgi-bin/hello.exe"

# Starts the server with the timer period $1 and the further [Options] lines $2, and waits
# (10 s at most) for "Listening".
start_server() {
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
pollevery=$1
${2:-}

[Extensions]
Map1=TXT 0 text/plain
Map2=* 9 application/octet-stream

[Aliases]
Alias1=/cgi-bin/ $work/docroot/cgi-bin/ Anybody Anywhere C
EOF
  (cd "$work/run" && exec "$bin" --ini "$work/run/tarnwick.ini" --headless) >"$work/server.out" 2>&1 &
  pid=$!
  wait_listening
}

url() { printf 'http://127.0.0.1:%s%s' "$port" "$1"; }

# Prints "median max" (ms) of the seconds in file $1, one a line.
summary() {
  if [ "${VERBOSE:-0}" = 1 ]; then
    awk '{ printf "%.0f ", $1 * 1000 } END { print "" }' "$1" | sed "s|^|  $(basename "$1"): |" >&2
  fi
  sort -n "$1" | awk '{ v[NR] = $1 * 1000 }
    END { if (NR == 0) { print "? ?"; exit }
          m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.0f %.0f\n", m, v[NR] }'
}

# Starts $static_n requests for the 1 KiB file $gap s apart, each in the background so that
# a slow answer does not push the later ones back, and writes their times to file $1.
# A request that fails or gets a short answer is written as 99 s.
static_burst() {
  : >"$1"
  n=0
  while [ $n -lt "$static_n" ]; do
    n=$((n + 1))
    (out=$(curl -s --max-time 10 -o "$work/body.$n" -w '%{http_code} %{time_total}' "$(url /1k.txt)") || true
     set -- "$1" ${out:-000 99}
     size=$( (wc -c <"$work/body.$n") 2>/dev/null || echo 0)
     if [ "$2" = 200 ] && [ "$size" -eq 1024 ]; then echo "$3"; else echo 99; fi >"$work/time.$n") &
    sleep "$gap"
  done
  last_start_children=$(children)
  wait_for_files time "$static_n"
  n=0
  while [ $n -lt "$static_n" ]; do n=$((n + 1)); cat "$work/time.$n" >>"$1"; done
  rm -f "$work"/time.* "$work"/body.*
}

# Waits (15 s at most) until $2 files $work/$1.N exist and are written.
wait_for_files() {
  i=0
  while [ $i -lt 150 ]; do
    count=$(find "$work" -maxdepth 1 -name "$1.*" -size +0 | wc -l)
    [ "$count" -ge "$2" ] && return 0
    i=$((i + 1))
    sleep 0.1
  done
  echo "cgi_bench: only $count of $2 requests finished" >&2
}

# Children of the server (the running CGI programs).
children() { ps -o pid= --ppid "$pid" 2>/dev/null | wc -l; }

# ---- (a) static requests while CGI programs sleep ----
# Once at the default send settings and once with greedy=1: without greedy a queued file
# leaves only on a tick, one connection per tick, so 10 requests a second already queue
# up with nothing in flight. With greedy a file mostly goes out as soon as the socket is
# writable, so what is left to see is the programs' own effect.
for tuning in "" greedy=1; do
  start_server 200 "$tuning"
  label="pollevery=200${tuning:+ $tuning}"
  static_burst "$work/baseline"
  set -- $(summary "$work/baseline")
  echo "cgi_bench static $label in_flight=0 n=$static_n median_ms=$1 max_ms=$2" \
    "over_400ms=$(awk '$1 > 0.4' "$work/baseline" | wc -l)"

  rm -f "$work"/cgi.* "$work"/cgitime.*
  n=0
  while [ $n -lt "$cgi_count" ]; do
    n=$((n + 1))
    curl -s --max-time $((sleep_secs + 20)) -o "$work/cgi.$n" -w '%{time_total}\n' \
      "$(url /cgi-bin/sleep.exe)" >"$work/cgitime.$n" 2>/dev/null &
  done
  # The burst starts once every program runs (3 s at most).
  i=0
  while [ "$(children)" -lt "$cgi_count" ] && [ $i -lt 30 ]; do i=$((i + 1)); sleep 0.1; done
  running=$(children)
  static_burst "$work/loaded"
  set -- $(summary "$work/loaded")
  echo "cgi_bench static $label in_flight=$running n=$static_n median_ms=$1 max_ms=$2" \
    "over_400ms=$(awk '$1 > 0.4' "$work/loaded" | wc -l) in_flight_at_last_start=$last_start_children"

  wait_for_files cgitime "$cgi_count"
  ok=$(grep -l '^slept$' "$work"/cgi.* 2>/dev/null | wc -l)
  cat "$work"/cgitime.* >"$work/cgi_times"
  set -- $(summary "$work/cgi_times")
  echo "cgi_bench sleep.exe $label n=$cgi_count answered=$ok median_ms=$1 max_ms=$2" \
    "server_VmHWM_kB=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")"
  stop_server
done

# ---- (b) time to the first byte: trivial CGI against a static file ----
# Requests alternate between the two, so that noise on the machine hits both alike. The
# static file's first byte is its header, sent as the request is read; its body waits for
# a tick like the CGI answer's, hence the whole times beside.
for period in 200 10; do
  start_server "$period"
  for f in cgi static cgi_total static_total; do : >"$work/ttfb_$f"; done
  n=0
  while [ $n -lt "$ttfb_n" ]; do
    n=$((n + 1))
    for kind in cgi static; do
      [ $kind = cgi ] && target=/cgi-bin/hello.exe || target=/1k.txt
      out=$(curl -s --max-time 10 -o /dev/null -w '%{http_code} %{time_starttransfer} %{time_total}' \
        "$(url "$target")") || out="000 99 99"
      set -- $out
      [ "$1" = 200 ] || set -- "$1" 99 99
      echo "$2" >>"$work/ttfb_$kind"
      echo "$3" >>"$work/ttfb_${kind}_total"
    done
  done
  set -- $(summary "$work/ttfb_cgi") $(summary "$work/ttfb_static")
  echo "cgi_bench ttfb pollevery=$period n=$ttfb_n cgi_median_ms=$1 cgi_max_ms=$2" \
    "static_median_ms=$3 static_max_ms=$4"
  set -- $(summary "$work/ttfb_cgi_total") $(summary "$work/ttfb_static_total")
  echo "cgi_bench total pollevery=$period n=$ttfb_n cgi_median_ms=$1 cgi_max_ms=$2" \
    "static_median_ms=$3 static_max_ms=$4"
  stop_server
done
