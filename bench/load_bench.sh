#!/bin/sh
# Load and slow clients: starts Tarnwick (tarnwick-peer.sh, default settings) on a small
# docroot and runs bench/load_client.py against it:
# 1. CLIENTS=1000 clients over LOAD_SECONDS=60 s, AT_ONCE=40 at a time, in a seeded mix of whole
#    requests, slow readers of a 1 MiB file, resets right after the request and half
#    requests left hanging. Shows the outcomes, that the server is alive, the most client
#    sockets it held (the 32-slot rule: 32, or 33 while a refused one is being closed) and
#    its VmRSS sampled over the run (flat: the last tenth about the first).
# 2. The slowloris ceiling: HOLDERS=32 connections trickle one header byte a second and
#    never end their request, while a probe asks for a page every half second; shows how
#    long the page is refused.
# Exits non-zero when the server died or held more than 33 client sockets.
#
# Environment: TWK_BIN (default build/tarnwick), PORT and GOPHER_PORT (default: free
# ports), CLIENTS, LOAD_SECONDS, AT_ONCE, HOLDERS, TWK_TUNED / TWK_POLLEVERY (passed on).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=server_lib.sh
. "$here/server_lib.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/twk-load.XXXXXX")
mkdir -p "$work/docroot"
head -c 1100 /dev/zero | tr '\0' 'a' >"$work/docroot/1k.txt"
head -c 1048576 /dev/zero | tr '\0' 'b' >"$work/docroot/1m.bin"

start_server

status=0
python3 "$here/load_client.py" load "$port" "$pid" "${CLIENTS:-1000}" "${LOAD_SECONDS:-60}" "${AT_ONCE:-40}" || status=1
python3 "$here/load_client.py" slowloris "$port" "$pid" "${HOLDERS:-32}" || status=1
kill -0 "$pid" 2>/dev/null || { echo "load_bench: the server has died" >&2; status=1; }
exit $status
