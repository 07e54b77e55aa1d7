# shellcheck shell=sh disable=SC2154
# Shared by the bench scripts (sourced, not run): starts Tarnwick through tarnwick-peer.sh
# on a docroot of the caller's, waits for it to listen and stops it again on exit.
#
# The caller sets `here` (the bench directory) and `work` (a fresh directory it owns),
# fills "$work/docroot", then calls start_server. Afterwards `pid` is the server's process
# id, `port` its HTTP port and "$work/ini" a copy of the configuration it runs with.
# PORT and GOPHER_PORT choose the ports; unset, free ones are picked, since other test
# servers on this machine take ports in the same ranges. (`here` and `work` come from the
# caller, hence the disabled SC2154 above.)

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

stop_server() {
  if [ -n "${pid:-}" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if [ -s "$work/rundir" ]; then rm -rf "$(cat "$work/rundir")"; fi
  rm -rf "$work"
}

# Waits until the server `pid` has written "Listening..." to "$work/server.out"; given
# 10 s, after which (or when the server has ended) the script stops with its output.
wait_listening() {
  i=0
  until grep -q 'Listening' "$work/server.out" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 "$pid" 2>/dev/null; then
      echo "$(basename "$0"): server did not start:" >&2
      cat "$work/server.out" >&2
      exit 1
    fi
    sleep 0.1
  done
}

start_server() {
  port=${PORT:-$(free_port)}
  gopher_port=${GOPHER_PORT:-$(free_port)}
  TWK_RUNDIR=$work/rundir "$here/tarnwick-peer.sh" "$port" "$gopher_port" "$work/docroot" \
    "$work/access.log" >"$work/server.out" 2>&1 &
  pid=$!
  trap stop_server EXIT
  wait_listening
  cp "$(cat "$work/rundir")/tarnwick.ini" "$work/ini"
}
