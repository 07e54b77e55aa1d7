#!/bin/sh
# Installs the build into scratch roots the way an operator would and serves from them:
# "cmake --install --prefix /usr" with DESTDIR, and, when dpkg-deb is present, the Debian
# package that cpack builds, unpacked with dpkg -x. In each root it checks the layout,
# then starts the installed server headless on loopback, once on a copy of the installed
# demo site and once on the sample configuration (its /srv/tarnwick paths moved into the
# root), and compares the pages it fetches with the installed files.
# Usage: install_test.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/twk-install-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

free_port() {
  perl -MIO::Socket::INET -e \
    'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0)->sockport'
}

check_layout() {
  root=$1
  for file in usr/bin/tarnwick usr/bin/twkctl usr/share/man/man8/tarnwick.8 \
      usr/share/man/man5/tarnwick.ini.5 usr/share/man/man1/twkctl.1 \
      usr/lib/systemd/system/tarnwick-cyclelogs.timer \
      usr/share/tarnwick/tarnwick.ini usr/share/tarnwick/twk.hlp usr/share/tarnwick/demo/tarnwick.ini \
      usr/share/tarnwick/demo/html/index.htm usr/lib/systemd/system/tarnwick.service; do
    [ -f "$root/$file" ] || fail "$root: $file is missing"
  done
  [ -x "$root/usr/bin/tarnwick" ] || fail "$root: tarnwick is not executable"
  [ -x "$root/usr/share/tarnwick/demo/cgi-bin/hello.bat" ] || fail "$root: the demo's programs lost their run bit"
  unit=$root/usr/lib/systemd/system/tarnwick.service
  grep -qx 'ExecStart=/usr/bin/tarnwick --ini /etc/tarnwick/tarnwick.ini --headless' "$unit" \
    || fail "$unit: ExecStart"
  grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$unit" || fail "$unit: ExecReload"
  grep -qx 'ExecStart=/usr/bin/twkctl cyclelogs' "$root/usr/lib/systemd/system/tarnwick-cyclelogs.service" \
    || fail "tarnwick-cyclelogs.service: ExecStart"
  grep -qx 'logstatus=1' "$root/usr/share/tarnwick/tarnwick.ini" || fail "sample ini: logstatus"
  grep -q '^webdir=/srv/tarnwick/html/' "$root/usr/share/tarnwick/tarnwick.ini" || fail "sample ini: webdir"
}

# start ROOT DIRECTORY [ARGUMENTS]: starts the installed server in DIRECTORY and waits
# (at most 10 s) until it listens.
start() {
  root=$1
  dir=$2
  shift 2
  (cd "$dir" && exec "$root/usr/bin/tarnwick" --headless "$@" > "$dir/screen.log" 2>&1) &
  pid=$!
  tries=0
  until grep -q 'Listening' "$dir/screen.log" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || fail "the server in $dir did not start: $(cat "$dir/screen.log")"
    kill -0 "$pid" 2>/dev/null || fail "the server in $dir ended: $(cat "$dir/screen.log")"
    sleep 0.1
  done
}

stop() {
  kill "$pid"
  status=0
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "the server ended with status $status"
}

# fetch URL FILE: the body of URL must be the bytes of FILE.
fetch() {
  curl -s --max-time 10 -o "$scratch/got" "$1" || fail "$1: curl failed"
  cmp -s "$scratch/got" "$2" || fail "$1 differs from $2: $(head -c 300 "$scratch/got")"
}

serve_demo() {
  root=$1
  site=$root/demo-site
  cp -R "$root/usr/share/tarnwick/demo" "$site"
  http_port=$(free_port)
  gopher_port=$(free_port)
  sed -i -e "s/^httpport=.*/httpport=$http_port/" -e "s/^gopherport=.*/gopherport=$gopher_port/" \
    "$site/tarnwick.ini"
  mkdir -p "$site/logs" "$site/temp"
  printf '\r\n' > "$site/logs/twk.log"
  start "$root" "$site" --control "$site/TWK"
  "$root/usr/bin/twkctl" --control "$site/TWK" tarnsheadoff || fail "the installed twkctl failed"
  fetch "http://127.0.0.1:$http_port/docs/readme.txt" "$site/html/docs/readme.txt"
  fetch "http://127.0.0.1:$http_port/icons/folder.gif" "$site/html/icons/folder.gif"
  curl -s --max-time 10 "http://127.0.0.1:$http_port/cgi-bin/hello.bat?who=installed" \
    | grep -q '<h1>Hello from a batch file</h1>' || fail "the demo's batch program did not answer"
  curl -s --max-time 10 "gopher://127.0.0.1:$gopher_port/00/welcome.txt" > "$scratch/got"
  head -c "$(wc -c < "$site/gopher/welcome.txt")" "$scratch/got" | cmp -s - "$site/gopher/welcome.txt" \
    || fail "the Gopher file differs: $(head -c 300 "$scratch/got")"
  grep -q 'DDE -- TarnsHeadOff' "$site/screen.log" || fail "twkctl's command: $(cat "$site/screen.log")"
  stop
}

serve_sample() {
  root=$1
  srv=$root/srv/tarnwick
  mkdir -p "$srv/html" "$srv/gopher" "$srv/cgi-bin" "$srv/logs" "$srv/temp" "$root/etc/tarnwick"
  printf '\r\n' > "$srv/logs/twk.log"
  printf '<html><body><h1>An installed site</h1></body></html>\n' > "$srv/html/index.htm"
  printf 'plain text\n' > "$srv/html/hello.txt"
  http_port=$(free_port)
  gopher_port=$(free_port)
  sed -e "s#/srv/tarnwick#$srv#g" -e "s/^httpport=.*/httpport=$http_port/" \
    -e "s/^gopherport=.*/gopherport=$gopher_port/" -e 's/^ip=$/ip=127.0.0.1/' \
    -e 's/^hostname=$/hostname=127.0.0.1/' \
    "$root/usr/share/tarnwick/tarnwick.ini" > "$root/etc/tarnwick/tarnwick.ini"
  start "$root" "$srv" --ini "$root/etc/tarnwick/tarnwick.ini"
  fetch "http://127.0.0.1:$http_port/" "$srv/html/index.htm"
  fetch "http://127.0.0.1:$http_port/hello.txt" "$srv/html/hello.txt"
  stop
  tr -d '\r' < "$srv/logs/twk.log" | grep -q '"GET /hello.txt HTTP/1.1" 200 11$' \
    || fail "access log: $(cat "$srv/logs/twk.log")"
}

DESTDIR="$scratch/destdir" cmake --install "$build" --prefix /usr > "$scratch/install.log" \
  || fail "cmake --install: $(cat "$scratch/install.log")"
check_layout "$scratch/destdir"
serve_demo "$scratch/destdir"
serve_sample "$scratch/destdir"
echo "cmake --install: layout checked, demo and sample configuration served"

if command -v dpkg-deb > /dev/null 2>&1; then
  cpack -G DEB -B "$scratch/cpack" --config "$build/CPackConfig.cmake" > "$scratch/cpack.log" 2>&1 \
    || fail "cpack: $(cat "$scratch/cpack.log")"
  deb=$(ls "$scratch"/cpack/*.deb)
  [ "$(dpkg-deb -f "$deb" Package)" = tarnwick ] || fail "$deb: package name"
  dpkg-deb -x "$deb" "$scratch/deb"
  check_layout "$scratch/deb"
  serve_demo "$scratch/deb"
  serve_sample "$scratch/deb"
  echo "$(basename "$deb"): layout checked, demo and sample configuration served"
else
  echo "dpkg-deb not found: the Debian package was not tried"
fi
