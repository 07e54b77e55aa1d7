# Shared by the tests that point real clients (goaccess, wget, Chromium) at the demo site.
# Sourced by a POSIX shell script that sets TWK_BINARY and TWK_SOURCE_DIR; it gives:
#   fail MESSAGE         ends the test with a failure
#   unavailable MESSAGE  a tool the test needs is missing: a skip (exit 77) on a developer's
#                        machine, a failure in CI (CI=true), where scripts/setup.sh installs it
#   demo_start           copies demo/ to a scratch folder ($scratch/site) with a fresh access
#                        log, sets free ports ($http_port, $gopher_port) and starts the server
#                        headless there, waiting (at most 10 s) until it listens
#   demo_stop            stops the server with SIGTERM and checks that it ended cleanly
# The scratch folder ($scratch) is removed, and a server still running is killed, on exit.

case $TWK_BINARY in /*) ;; *) TWK_BINARY=$(pwd)/$TWK_BINARY ;; esac
scratch=$(mktemp -d "${TMPDIR:-/tmp}/twk-clients-XXXXXX")
demo_pid=""
demo_cleanup() {
  if [ -n "$demo_pid" ]; then kill "$demo_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap demo_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

unavailable() {
  if [ "${CI:-}" = true ]; then fail "$* (CI must install it: see scripts/setup.sh)"; fi
  echo "SKIPPED: $* (sh scripts/setup.sh tests installs it)"
  exit 77
}

free_port() {
  perl -MIO::Socket::INET -e \
    'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0)->sockport'
}

demo_start() {
  site=$scratch/site
  cp -R "$TWK_SOURCE_DIR/demo" "$site"
  http_port=$(free_port)
  gopher_port=$(free_port)
  # The demo's pages name the Gopher port 7070 in their links; only the HTTP links are
  # followed here, and those are all relative to the server.
  sed -i -e "s/^httpport=.*/httpport=$http_port/" -e "s/^gopherport=.*/gopherport=$gopher_port/" \
    "$site/tarnwick.ini"
  grep -qx 'logstatus=1' "$site/tarnwick.ini" || fail "the demo configuration lost logstatus=1"
  mkdir -p "$site/logs" "$site/temp"
  rm -f "$site/logs/twk.log"
  # A fresh access log starts with a blank line, as scripts/run.sh makes it.
  printf '\r\n' > "$site/logs/twk.log"
  (cd "$site" && exec "$TWK_BINARY" --ini tarnwick.ini --headless > "$site/screen.log" 2>&1) &
  demo_pid=$!
  demo_tries=0
  until grep -q 'Listening' "$site/screen.log" 2>/dev/null; do
    demo_tries=$((demo_tries + 1))
    [ "$demo_tries" -le 100 ] || fail "the demo server did not start: $(cat "$site/screen.log")"
    kill -0 "$demo_pid" 2>/dev/null || fail "the demo server ended: $(cat "$site/screen.log")"
    sleep 0.1
  done
}

demo_stop() {
  kill "$demo_pid"
  demo_status=0
  wait "$demo_pid" || demo_status=$?
  demo_pid=""
  [ "$demo_status" -eq 0 ] || fail "the demo server ended with status $demo_status: $(cat "$site/screen.log")"
}
