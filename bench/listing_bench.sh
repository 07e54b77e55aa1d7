#!/usr/bin/env bash
# Directory listings and Gopher root menus of tarnwick beside nginx's autoindex and
# gophernicus (Debian packages, used when installed), on 127.0.0.1 with bounded load:
#   - LIST_N listings of a 1,000-file directory with ab -c 1 (tarnwick with pollevery=1);
#   - GOPHER_N root menus one after another, and the server CPU each one costs.
# Rounds interleave the servers, so machine noise hits them alike; quote the ratios.
#
# Usage: bench/listing_bench.sh [BUILD_DIR]       (default: build)
# Knobs: WORK=/tmp/twk-listing-bench ROUNDS=3 LIST_N=500 GOPHER_N=3000, and the ports
# TW_HTTP=18310 TW_GOPHER=18370 NGINX_PORT=18301 GN_PORT=18371.
set -u
cd "$(dirname "$0")/.."
BUILD=${1:-build}
WORK=${WORK:-/tmp/twk-listing-bench}
ROUNDS=${ROUNDS:-3}
LIST_N=${LIST_N:-500}
GOPHER_N=${GOPHER_N:-3000}
HOST=127.0.0.1
TW_HTTP=${TW_HTTP:-18310} TW_GOPHER=${TW_GOPHER:-18370}
NGINX_PORT=${NGINX_PORT:-18301} GN_PORT=${GN_PORT:-18371}
DOCROOT=$WORK/docroot
HZ=$(getconf CLK_TCK)

log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
[ -x "$BUILD/tarnwick" ] || { log "no $BUILD/tarnwick: build first (sh scripts/build.sh $BUILD)"; exit 1; }
BUILD=$(cd "$BUILD" && pwd)
command -v ab >/dev/null || { log "ab (apache2-utils) is needed"; exit 1; }

mkdir -p "$DOCROOT/dir1000" "$WORK/twk/temp" "$WORK/twk/logs" "$WORK/nginx"
[ -s "$DOCROOT/1k.txt" ] || head -c 1024 /dev/zero | tr '\0' 'a' >"$DOCROOT/1k.txt"
if [ "$(ls "$DOCROOT/dir1000" | wc -l)" -ne 1000 ]; then
  for i in $(seq -w 0 999); do printf '%s%096d\n' "$i" 0 >"$DOCROOT/dir1000/file$i.txt"; done
fi
touch "$WORK/twk/logs/twk.log"
chmod -R a+rX "$WORK"

# A bounded sequential Gopher client: N requests of one selector, each read to the end.
GCLIENT=$WORK/gclient
if [ ! -x "$GCLIENT" ]; then
  cat >"$WORK/gclient.c" <<'EOF'
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc != 5) return 2;
  struct sockaddr_in a; memset(&a, 0, sizeof a);
  a.sin_family = AF_INET; a.sin_port = htons((unsigned short)atoi(argv[2]));
  inet_pton(AF_INET, argv[1], &a.sin_addr);
  char request[1024]; snprintf(request, sizeof request, "%s\r\n", argv[3]);
  long n = atol(argv[4]), ok = 0; char buffer[65536];
  alarm(300);
  for (long i = 0; i < n; i++) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, (struct sockaddr*)&a, sizeof a) != 0) { close(s); continue; }
    if (write(s, request, strlen(request)) < 0) { close(s); continue; }
    long got = 0; ssize_t r;
    while ((r = read(s, buffer, sizeof buffer)) > 0) got += r;
    close(s);
    if (got > 0) ok++;
  }
  printf("%ld\n", ok);
  return 0;
}
EOF
  cc -O2 -o "$GCLIENT" "$WORK/gclient.c" || exit 1
fi

cat >"$WORK/twk/tarnwick.ini" <<EOF
[Options]
httpport=$TW_HTTP
gopherport=$TW_GOPHER
ip=$HOST
hostname=$HOST
tempdir=$WORK/twk/temp/
logdir=$WORK/twk/logs/
webdir=$DOCROOT/
gopherdir=$DOCROOT/
webdirbrowsing=1
pollevery=1
buffsize=8192
throttle=64
view_commands=0
[Extensions]
folder_icon=/icons/folder.gif
Map1=HTM h text/html /icons/text.gif
Map2=TXT 0 text/plain /icons/text.gif
Map3=* 9 application/octet-stream /icons/binary.gif
EOF

cat >"$WORK/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log $WORK/nginx/access.log;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server { listen $HOST:$NGINX_PORT; root $DOCROOT; autoindex on; }
}
EOF

# CPU time in ticks of a process, its live children (nginx's worker) and reaped ones.
cpu_ticks() {
  local total=0 p v
  for p in "$1" $(pgrep -P "$1"); do
    v=$(awk '{sub(/^.*\) /, ""); print $12+$13+$14+$15}' "/proc/$p/stat" 2>/dev/null)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

PID=""
start() {  # $1 name
  case $1 in
    tarnwick) (cd "$WORK/twk" && exec "$BUILD/tarnwick" --ini tarnwick.ini --headless >"$WORK/twk/screen.log" 2>&1) & ;;
    nginx) nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx/" >/dev/null 2>&1 & ;;
    gophernicus) tcpserver -q -H -R -l localhost -c 64 $HOST $GN_PORT /usr/sbin/gophernicus -h $HOST \
                   -p $GN_PORT -r "$DOCROOT" -nv -ns -i 1000000000 -k 1000000000 >/dev/null 2>&1 & ;;
  esac
  PID=$!
  sleep 0.5
}
stop() { kill -TERM "$1" 2>/dev/null; wait "$1" 2>/dev/null; }
for port in $TW_HTTP $TW_GOPHER $NGINX_PORT $GN_PORT; do
  if (exec 3<>"/dev/tcp/$HOST/$port") 2>/dev/null; then log "port $port is in use"; exit 1; fi
done

listings() {  # $1 port $2 pid -> "listings/s CPU-us-per-listing"
  local t0 t1 rate
  t0=$(cpu_ticks "$2")
  rate=$(ab -q -r -l -n "$LIST_N" -c 1 "http://$HOST:$1/dir1000/" 2>&1 |
    awk -F: '/^Requests per second/{split($2, a, " "); print a[1]}')
  t1=$(cpu_ticks "$2")
  awk -v r="${rate:-0}" -v d=$((t1 - t0)) -v hz="$HZ" -v n="$LIST_N" \
    'BEGIN { printf "%.0f %.0f", r, d * 1e6 / hz / n }'
}
gopher_cpu() {  # $1 port $2 pid -> "menus/s CPU-us-per-menu"
  local t0 t1 s0 s1 ok
  t0=$(cpu_ticks "$2"); s0=$(date +%s.%N)
  ok=$("$GCLIENT" $HOST "$1" "" "$GOPHER_N")
  s1=$(date +%s.%N); t1=$(cpu_ticks "$2")
  awk -v n="$ok" -v a="$s0" -v b="$s1" -v d=$((t1 - t0)) -v hz="$HZ" \
    'BEGIN { printf "%.0f %.1f", n / (b - a), (n > 0 ? d * 1e6 / hz / n : 0) }'
}

for r in $(seq "$ROUNDS"); do
  start tarnwick; tw=$PID
  read -r tw_list tw_list_cpu <<<"$(listings $TW_HTTP "$tw")"
  read -r tw_menus tw_cpu <<<"$(gopher_cpu $TW_GOPHER "$tw")"
  stop "$tw"
  ng_list="-" ng_list_cpu="-"
  if command -v nginx >/dev/null; then
    start nginx; read -r ng_list ng_list_cpu <<<"$(listings $NGINX_PORT "$PID")"; stop "$PID"
  fi
  gn_menus="-" gn_cpu="-"
  if [ -x /usr/sbin/gophernicus ] && command -v tcpserver >/dev/null; then
    start gophernicus; read -r gn_menus gn_cpu <<<"$(gopher_cpu $GN_PORT "$PID")"; stop "$PID"
  fi
  printf 'round %d: dir1000 listings/s tarnwick %s nginx %s (CPU us each %s / %s) | root menus/s tarnwick %s gophernicus %s (CPU us each %s / %s) | load %s\n' \
    "$r" "$tw_list" "$ng_list" "$tw_list_cpu" "$ng_list_cpu" "$tw_menus" "$gn_menus" "$tw_cpu" "$gn_cpu" \
    "$(cut -d' ' -f1 /proc/loadavg)"
done
