#!/bin/sh
# The access log that the demo site writes (logstatus=1) is read whole by goaccess in the
# common log format: after a mix of answers (200, 404, 401, 302, CGI in both modes, a
# guestbook post, Gopher), every line but the blank first line of a fresh log is a valid
# request, and the status codes sent are the ones goaccess counts. The dates carry the
# UTC offset of the server's zone.
# Usage: goaccess_test.sh TARNWICK_BINARY SOURCE_DIR
set -eu
TWK_BINARY=$1
TWK_SOURCE_DIR=$2
. "$TWK_SOURCE_DIR/tests/clients/demo_site.sh"

command -v goaccess > /dev/null 2>&1 || unavailable "goaccess is not installed"
command -v curl > /dev/null 2>&1 || unavailable "curl is not installed"

# A zone east of UTC with half an hour in its offset, so that the log's dates carry one.
TZ=TWK-05:30
export TZ
demo_start
http=http://127.0.0.1:$http_port

# expect STATUS CURL_ARGUMENTS...: one request, which must answer STATUS.
expect() {
  want=$1
  shift
  got=$(curl -s --max-time 10 -o /dev/null -w '%{http_code}' "$@") || true
  [ "$got" = "$want" ] || fail "curl $*: status $got, expected $want"
}

expect 200 "$http/"
expect 200 "$http/docs/"
expect 200 "$http/icons/folder.gif"
expect 200 -I "$http/vars.htm"
expect 404 "$http/no-such-page.htm"
expect 404 "$http/docs/no%20such%20file.txt?x=1"
expect 401 "$http/private/"
expect 401 -u demo:wrong "$http/private/"
expect 200 -u demo:demo "$http/private/plans.txt"
expect 302 "$http/map/shapes.map?60,50"
expect 302 "$http/map/shapes.map?230,150"
expect 200 "$http/cgi-bin/hello.bat?who=goaccess"
expect 200 "$http/cgi-bin/profile.pl?mode=profile"
expect 200 "$http/std-bin/hello.pl?mode=stdio"
expect 200 -d 'who=goaccess' "$http/std-bin/form.cgi"
expect 200 -d 'name=Log+Reader&email=reader%40localhost&subject=Hello&link=&text=Signed+by+the+log+test' \
  "$http/messages/guestbook"
expect 200 "$http/~status"
# A Gopher error goes out without a status line, so its log line keeps the status "-"
# (as does any answer that sends none), which goaccess rejects: it is left out here.
for selector in "" 0/welcome.txt 1/docs; do
  curl -s --max-time 10 -o /dev/null "gopher://127.0.0.1:$gopher_port/1$selector" \
    || fail "gopher selector '$selector': curl failed"
done
demo_stop

log=$site/logs/twk.log
lines=$(wc -l < "$log")
# 17 HTTP requests and 3 Gopher ones, after the blank line.
[ "$lines" -eq 21 ] || fail "$lines lines in the access log, expected 21: $(cat "$log")"

stamps=$(tr -d '\r' < "$log" | sed -n 's/^127\.0\.0\.1 - [a-z-]* \[[0-9]*\/[A-Z][a-z][a-z]\/[0-9]*:[0-9:]* \(.....\)\] .*/\1/p' \
  | sort | uniq -c | tr -s ' ')
[ "$stamps" = " 20 +0530" ] || fail "UTC offsets in the access log:$stamps, expected 20 times +0530"

LC_ALL=C goaccess "$log" --no-global-config --log-format=COMMON --date-format=%d/%b/%Y \
  --time-format=%H:%M:%S --invalid-requests="$scratch/invalid.log" -o "$scratch/report.json" \
  > "$scratch/goaccess.out" 2>&1 || fail "goaccess failed: $(cat "$scratch/goaccess.out")"

# The one rejected line is the blank one.
[ "$(tr -d '\r\n' < "$scratch/invalid.log")" = "" ] \
  || fail "goaccess rejected lines: $(cat "$scratch/invalid.log")"

summary=$(perl -MJSON::PP -e '
  local $/;
  my $report = decode_json(<STDIN>);
  my $general = $report->{general};
  my @codes;
  for my $group (@{$report->{status_codes}{data}}) {
    push @codes, map { ($_->{data} =~ /^(\d{3})/)[0] . "x" . $_->{hits}{count} } @{$group->{items}};
  }
  print join(" ", map({ "$_=$general->{$_}" } qw(total_requests valid_requests failed_requests)),
             sort @codes);
' < "$scratch/report.json") || fail "the goaccess report is not JSON: $(head -c 300 "$scratch/report.json")"
expected="total_requests=21 valid_requests=20 failed_requests=1 200x14 302x2 401x2 404x2"
[ "$summary" = "$expected" ] || fail "goaccess counted: $summary
expected:         $expected
access log:
$(cat "$log")"
echo "goaccess: $summary"
