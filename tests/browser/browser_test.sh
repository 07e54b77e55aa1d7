#!/bin/sh
# Drives headless Chromium (Debian's chromium, through puppeteer-core from npm) through the
# running demo site: see browser_check.js. The npm packages are installed with "npm ci"
# into BUILD_DIR/browser, and the screenshots go to BUILD_DIR/browser/screenshots.
# Usage: browser_test.sh TARNWICK_BINARY SOURCE_DIR BUILD_DIR
set -eu
TWK_BINARY=$1
TWK_SOURCE_DIR=$2
build=$(cd "$3" && pwd)
. "$TWK_SOURCE_DIR/tests/clients/demo_site.sh"

here=$TWK_SOURCE_DIR/tests/browser
chromium=""
for name in chromium chromium-browser; do
  chromium=$(command -v "$name" 2>/dev/null) && break
done
[ -n "$chromium" ] || unavailable "chromium is not installed"
command -v node > /dev/null 2>&1 || unavailable "node is not installed"
command -v npm > /dev/null 2>&1 || unavailable "npm is not installed"

# The packages are installed again only when the lock file changed.
modules=$build/browser
mkdir -p "$modules"
if ! cmp -s "$here/package-lock.json" "$modules/package-lock.json" \
    || [ ! -f "$modules/node_modules/puppeteer-core/package.json" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$modules/"
  (cd "$modules" && timeout 300 npm ci --no-audit --no-fund --loglevel=error) > "$scratch/npm.log" 2>&1 || {
    rm -f "$modules/package-lock.json"
    unavailable "npm ci of puppeteer-core failed: $(tail -5 "$scratch/npm.log")"
  }
fi

demo_start
rm -rf "$modules/screenshots"
status=0
NODE_PATH=$modules/node_modules timeout 150 node "$here/browser_check.js" \
  "http://127.0.0.1:$http_port" "$modules/screenshots" "$chromium" || status=$?
demo_stop
case $status in
  0) ;;
  77) unavailable "Chromium could not start" ;;
  124) fail "the browser check did not end within 150 s" ;;
  *) fail "the browser check failed (status $status); screenshots in $modules/screenshots" ;;
esac
