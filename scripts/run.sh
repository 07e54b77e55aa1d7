#!/bin/sh
# Builds the server and starts it on the bundled demo site:
# HTTP on 127.0.0.1:8080, Gopher on 127.0.0.1:7070. Stop it with Ctrl-C.
# The site runs from a copy in build/demo, so posts, logs and counts never touch the
# checkout. A file of demo/ is copied again only when it is newer than its copy; remove
# build/demo to start afresh.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
generator=""
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
# shellcheck disable=SC2086
cmake -S . -B build $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets="tarnwick"
[ -f src/ctl/main.cc ] && targets="$targets twkctl"
# shellcheck disable=SC2086
cmake --build build -j "$(nproc)" --target $targets
mkdir -p build/demo
cp -R -p -u demo/. build/demo/
mkdir -p build/demo/logs build/demo/temp
# The access log is only ever appended to; start one the first time.
[ -f build/demo/logs/twk.log ] || printf '\r\n' > build/demo/logs/twk.log
cd build/demo
exec ../tarnwick --ini tarnwick.ini "$@"
