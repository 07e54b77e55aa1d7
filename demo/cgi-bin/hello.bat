#!/bin/sh
# A batch program. Here a .bat script is a shell script: the server takes the SET lines
# of the batch file it writes into this program's environment, and hands over the
# profile file, the request body file, the output file and the query string as $1..$4.
output=$3
escape() {
  printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'
}
{
  printf 'Content-type: text/html\r\n\r\n'
  printf '<html><head><title>Hello from a batch file</title></head><body>\n'
  printf '<h1>Hello from a batch file</h1>\n'
  printf '<p>Request_Method: %s</p>\n' "$(escape "${Request_Method:-}")"
  printf '<p>QUERY_STRING (each = arrives as %%3D): %s</p>\n' "$(escape "${QUERY_STRING:-}")"
  printf '<p>The query as argument 4: %s</p>\n' "$(escape "${4:-}")"
  printf '<p>Remote_Address: %s</p>\n' "$(escape "${Remote_Address:-}")"
  printf '<p>Run by %s at %s.</p>\n' "$(escape "$(uname -sn)")" "$(date)"
  printf '<p><a href="/cgi.htm">Back</a></p>\n'
  printf '</body></html>\n'
} > "$output"
