#!/bin/sh
# Starts Tarnwick in the foreground as one column of the peer benchmark
# (shared/bench/peers.sh), serving DOCROOT over HTTP on PORT and Gopher on GOPHER_PORT,
# with its access log going to LOG.
#
# Usage: tarnwick-peer.sh PORT GOPHER_PORT DOCROOT LOG
#
# A fresh directory from mktemp holds tarnwick.ini, temp/ and logs/; logs/twk.log is a
# symbolic link to LOG (created empty when missing, since the server only appends to an
# existing log). The directory is left behind after the server stops: it holds the
# counts and referrer files of the run, a few hundred bytes.
#
# Environment:
#   TWK_BIN       server binary (default: build/tarnwick of this repository)
#   TWK_TUNED=1   pollevery=1 greedy=1 socketver=1 buffsize=8192 throttle=1000
#   TWK_POLLEVERY timer period in ms, overriding the default 200 (and TWK_TUNED's 1)
#   TWK_RUNDIR    print the directory made for the run into this file
#   TWK_WINDOW=1  no --headless: on a terminal the server draws its window there
#   TWK_CONTROL   the control socket (--control) for twkctl; default: the user's own
set -eu

if [ $# -ne 4 ]; then
  echo "usage: $0 PORT GOPHER_PORT DOCROOT LOG" >&2
  exit 2
fi
port=$1
gopher_port=$2
docroot=$3
log=$4

here=$(cd "$(dirname "$0")" && pwd)
bin=${TWK_BIN:-$here/../build/tarnwick}
if [ ! -x "$bin" ]; then
  echo "$0: no server binary at $bin (build it, or set TWK_BIN)" >&2
  exit 1
fi

# The ini may hold relative paths, but absolute ones keep the run independent of the
# caller's directory.
case $docroot in /*) ;; *) docroot=$(pwd)/$docroot ;; esac
case $docroot in */) ;; *) docroot=$docroot/ ;; esac
case $log in /*) ;; *) log=$(pwd)/$log ;; esac

run=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-peer.XXXXXX")
mkdir -p "$run/temp" "$run/logs"
[ -e "$log" ] || : >"$log"
ln -s "$log" "$run/logs/twk.log"
[ -n "${TWK_RUNDIR:-}" ] && printf '%s\n' "$run" >"$TWK_RUNDIR"

pollevery=200
tuning=""
if [ "${TWK_TUNED:-0}" = 1 ]; then
  pollevery=1
  tuning="greedy=1
socketver=1
buffsize=8192
throttle=1000"
fi
[ -n "${TWK_POLLEVERY:-}" ] && pollevery=$TWK_POLLEVERY

cat >"$run/tarnwick.ini" <<EOF
[Options]
httpport=$port
gopherport=$gopher_port
ip=127.0.0.1
hostname=127.0.0.1
tempdir=$run/temp/
logdir=$run/logs/
webdir=$docroot
gopherdir=$docroot
webdirbrowsing=1
pollevery=$pollevery
$tuning

[Extensions]
Map1=TXT 0 text/plain
Map2=HTM h text/html
Map3=* 9 application/octet-stream
EOF

cd "$run"
if [ "${TWK_WINDOW:-0}" = 1 ]; then
  exec "$bin" --ini "$run/tarnwick.ini"
fi
if [ -n "${TWK_CONTROL:-}" ]; then
  exec "$bin" --ini "$run/tarnwick.ini" --headless --control "$TWK_CONTROL"
fi
exec "$bin" --ini "$run/tarnwick.ini" --headless
