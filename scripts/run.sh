#!/bin/sh
# Builds the server and starts it on the bundled demo site:
# HTTP on 127.0.0.1:8080, Gopher on 127.0.0.1:7070. Stop it with Ctrl-C.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
sh scripts/build.sh build
mkdir -p demo/logs demo/temp
# The access log is only ever appended to; start one the first time.
[ -f demo/logs/twk.log ] || printf '\r\n' > demo/logs/twk.log
cd demo
exec ../build/tarnwick --ini tarnwick.ini "$@"
