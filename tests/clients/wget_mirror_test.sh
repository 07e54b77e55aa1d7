#!/bin/sh
# wget mirrors the running demo site (logged in as demo/demo for the protected area) and
# finds no broken link: it ends with status 0, no URL answered an error, and the pages,
# pictures, icons, program outputs and protected files the home page leads to are all in
# the mirror.
# Usage: wget_mirror_test.sh TARNWICK_BINARY SOURCE_DIR
set -eu
TWK_BINARY=$1
TWK_SOURCE_DIR=$2
. "$TWK_SOURCE_DIR/tests/clients/demo_site.sh"

command -v wget > /dev/null 2>&1 || unavailable "wget is not installed"
command -v timeout > /dev/null 2>&1 || unavailable "timeout (coreutils) is not installed"

demo_start
# Bounded: a few tries per URL, 10 s per read, 8 levels, 2 minutes in all. The server
# speaks HTTP/1.0 and closes every connection after its answer, but its answers do not say
# "Connection: close", and wget would try to reuse a closed connection after an answer with
# no Content-Length (a 401, a listing) and meet a reset; so no keep-alive here.
status=0
timeout 120 wget --mirror --level=8 --tries=3 --waitretry=1 --timeout=10 -e robots=off \
  --no-http-keep-alive \
  --user=demo --password=demo --debug -P "$scratch/mirror" "http://127.0.0.1:$http_port/" \
  > "$scratch/wget.log" 2>&1 || status=$?
demo_stop

# wget's own words for what went wrong, each after the URL it was fetching.
errors=$(awk '/^--[0-9-]+ [0-9:]+--  / { url = $NF }
  /ERROR [0-9]+|broken link|Read error|Connection refused|failed:|Giving up/ { print url ": " $0 }' \
  "$scratch/wget.log")
if [ "$status" -ne 0 ] || [ -n "$errors" ]; then
  fail "wget --mirror (exit status $status) met errors:
$errors
$(grep -E '^--[0-9-]+ [0-9:]+--|^HTTP/1' "$scratch/wget.log" | tail -60)"
fi

root=$scratch/mirror/127.0.0.1:$http_port
missing=""
for file in index.html docs/index.html files/index.html vars.htm cgi.htm messages/guestbook.htm \
    map/index.html map/shapes.map map/shapes.gif icons/folder.gif icons/text.gif \
    icons/image.gif icons/binary.gif private/index.html private/plans.txt \
    '~status' 'cgi-bin/profile.pl?mode=profile' 'std-bin/hello.pl?mode=stdio' \
    'cgi-bin/hello.bat?who=visitor' 'std-bin/form.cgi?who=visitor'; do
  [ -s "$root/$file" ] || missing="$missing $file"
done
[ -z "$missing" ] || fail "not in the mirror:$missing
mirrored: $(cd "$root" && find . -type f | sort | tr '\n' ' ')"
cmp -s "$root/private/plans.txt" "$TWK_SOURCE_DIR/demo/html/private/plans.txt" \
  || fail "the mirrored private/plans.txt differs from the demo's"

fetched=$(grep -c '^--[0-9-]* [0-9:]*--  http' "$scratch/wget.log" || true)
echo "wget --mirror: $(cd "$root" && find . -type f | wc -l) files from $fetched requests, no broken link"
# Listings link their entries as "http:/folder/name", which browsers resolve on the same
# server but wget does not parse; name them so that nobody takes the mirror for complete.
unparsed=$(sed -n 's/.*merged link "\(http:\/[^/][^"]*\)" doesn.t parse.*/\1/p' "$scratch/wget.log" \
  | sort -u | tr '\n' ' ')
[ -z "$unparsed" ] || echo "not followed by wget (listing links of the form http:/path): $unparsed"
