#!/bin/sh
# Installs the Debian packages the project needs, when any is missing. With the argument
# "tests" it also installs what the tests and benchmarks need: GoogleTest, Google Benchmark,
# clang with libFuzzer for the fuzz targets, tmux (the terminal window's tests drive it
# there), and the real clients pointed at the demo site (goaccess, wget, Chromium, and Node.js with
# npm to fetch puppeteer-core).
set -eu
packages="cmake ninja-build g++ libncurses-dev curl lynx perl libcgi-pm-perl"
if [ "${1:-}" = tests ]; then
  packages="$packages libgtest-dev libgmock-dev libbenchmark-dev clang libfuzzer-14-dev goaccess wget chromium tmux"
  # Node.js may come from elsewhere than Debian (with its own npm): use it when present.
  command -v node >/dev/null 2>&1 || packages="$packages nodejs"
  command -v npm >/dev/null 2>&1 || packages="$packages npm"
fi
missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q >/dev/null
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends $missing >/dev/null
