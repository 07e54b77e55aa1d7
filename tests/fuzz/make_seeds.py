#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/<target>/) from the
requests, map files, menus, pages and program outputs the unit and end-to-end tests use,
encoded in each target's input format. Run it again after changing a format."""
import os

here = os.path.dirname(os.path.abspath(__file__))

requests = [
    b"GET / HTTP/1.0\r\n\r\n",
    b"GET /index.htm HTTP/1.0\r\nUser-Agent: probe/1\r\nReferer: http://r/\r\n\r\n",
    b"GET /a%20b+c?x=1&y=2 HTTP/1.0\r\n\r\n",
    b"GET //a/./b HTTP/1.0\r\n\r\n",
    b"GET /sub/../a.txt HTTP/1.0\r\n\r\n",
    b"GET /click.map?3,4 HTTP/1.0\r\n\r\n",
    b"GET /click.map?52,50 HTTP/1.0\r\n\r\n",
    b"GET /sub HTTP/1.0\r\n\r\n",
    b"GET /sub/ HTTP/1.0\r\n\r\n",
    b"HEAD /plain.txt HTTP/1.0\r\n\r\n",
    b"GET /plain.txt\r\n",
    b"GET /a=b?x=1 HTTP/1.0\r\nReferer: [Totals]\r\n\r\n",
    b"GET /private/s.txt HTTP/1.0\r\nAuthorization: Basic YW5uOnNlY3JldA==\r\n\r\n",
    b"POST /sub/page.htm HTTP/1.0\r\nContent-type: application/x-www-form-urlencoded\r\nContent-length: 7\r\n\r\na=1&b=2",
    b"POST /index.htm HTTP/1.0\r\nContent-length: 99999999\r\n\r\n",
    b"\r\n",
    b"about.txt\r\n",
    b"/about.txt\tx\r\n",
    b"Quit\r\n",
    b"Status\r\n",
    b"GET /~debug HTTP/1.0\r\n\r\n",
    b"GET /x FTP/1.0\r\n\r\n",
]


def steps(data, pieces=1, end=b""):
    """Encodes `data` as send steps of about len/pieces bytes, then the `end` steps."""
    out = b""
    size = max(1, min(192, -(-len(data) // pieces)))
    while data:
        piece, data = data[:size], data[size:]
        n = len(piece) - 1  # n = q + 32 r, q < 32, r < 6
        out += bytes([(n % 32) * 8 + n // 32]) + piece
    return out + end


def write(target, name, data):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


for i, r in enumerate(requests):
    write("request_stream", f"whole-{i:02}", steps(r))
    write("request_stream", f"split-{i:02}", steps(r, 3, b"\x06"))
    write("request_stream", f"reset-{i:02}", steps(r[: len(r) // 2], 2, b"\x07"))
    line, _, rest = r.partition(b"\r\n")
    header = rest.partition(b"\r\n")[0]
    write("request_line", f"line-{i:02}", line + b"\n" + header)

ini = (b"[Options]\r\nhttpport=8080\r\nname=\"quoted\"\r\n; comment\r\n[Counts]\r\n"
       b"/index.htm=41 13/Dec/2026:10:00:00 +0000\r\n/a%3Db=1 x\r\n[Referers]\r\nhttp://r/=3\r\n")
write("ini_round_trip", "counts", ini + b"\xff\x00Counts\xfe/index.htm\xfe42 13/Dec/2026:10:00:00 +0000\xff"
      b"\x02Options\xfehttpport\xfe\x02Referers\xfehttp://r/\xfe")
write("ini_round_trip", "escapes", ini + b"\xff\x00Ref]erers\xfe=;[x \xfe 1 \xff\x00Counts\xfe %41\r\n\xfe\"v\"\xff"
      b"\x06Options\xfename\xfe\xff\x02Counts\xfe/a=b\xfe")
write("ini_round_trip", "empty", b"\xff\x00New\xfekey\xfevalue\xff")

maps = b"rect /a.htm 10,10 20,20\ncirc /b.htm 50,50 50,60\npoly /c.htm 0,0 10,0 5,10\ndefault /home.htm\n"
for i, q in enumerate([b"15,12", b"50,55", b"5,3", b"200,200", b"x", b"1,", b",9"]):
    write("image_map", f"click-{i}", q + b"\x00" + maps)
write("image_map", "crlf", b"3,4\x00rect /a.htm 0,0 9,9\r\ndefault /d.htm\r\n")

for i, t in enumerate([b"a%20b+c%zz%4", b"YW5uOnNlY3JldA==", b"a=1&&b=x+y&a=2&", b"%3D=%26&name=v%0D%0A"]):
    for which in range(3):
        write("decoding", f"text-{i}-{which}", bytes([which]) + t)

write("menu_gop", "menu", b"Name=Read me first\nType=0\nPath=./ReadMe.TXT\n")
write("menu_gop", "remote", b"name=Far\r\ntype=1\r\npath=/x\r\nhost=far.example\r\nport=7071\r\n#c\r\nname=B\r\n")
write("menu_gop", "comment", b"# only a comment\n\x1aName=after end\n")

for i, page in enumerate([b"<html><title>Home</title>", b"<H1>Big\r\nnext", b"<h3>x<h2>y</h2>",
                          b"\x00<title>" + b"z" * 100]):
    write("html_title", f"page-{i}", bytes([40]) + page)

for i, out in enumerate([b"Content-type: text/html\r\n\r\n<p>hi</p>\r\n",
                         b"Location: /sub/page.htm\r\n\r\n", b"Location: http://x/\rEvil: 1\r\n\r\n",
                         b"HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nraw", b"plain output\n",
                         b"content-TYPE:text/plain\n\nbody", b""]):
    write("cgi_output", f"output-{i}", out)

conversations = [
    b"INITIATE TWK test\nEXECUTE pause\nEXECUTE resume\nTERMINATE\n",
    b"INITIATE\nEXECUTE tarnsheadoff\nACK 8000\nACK 0\nTERMINATE\n",
    b"INITIATE TWK test\r\nPOKE x\r\nADVISE\r\nREQUEST y\r\nUNADVISE\r\nEXECUTE reloadini\r\n",
    b"INITIATE other test\nEXECUTE pause\n",
    b"EXECUTE pause\n",
    b"INITIATE TWK\nEXECUTE " + b"x" * 150 + b"\nBOGUS\n",
    b"INITIATE TWK test\nEXECUTE cyclelogs\nTERMINATE\n",
]
for i, c in enumerate(conversations):
    write("control_line", f"conversation-{i}", steps(c))
    write("control_line", f"split-{i}", steps(c, 4, b"\x06"))
