// HTTP serving against the real binary: files with their headers, redirects, refusals,
// Basic credentials, server-side variables and image maps, compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/server_process.h"

using test_support::run_command;
using test_support::ServerProcess;

namespace {

// The fixed opening of every full 200 reply that names the server; each expected reply appends
// Last-Modified, the type and the length to it. The status page reply below lacks the Server line
// and so does not start with this.
constexpr const char* header_start = "HTTP/1.0 200 OK\r\nServer: Tarnwick/Personal-1.50-32bit\r\nMIME-version: 1.0\r\n";

// 2020-01-02 03:04:06 UTC.
constexpr time_t fixed_mtime = 1577934246;
constexpr const char* fixed_date = "Thu, 02 Jan 2020 03:04:06 GMT";

// Standard Base64, used to build Basic Authorization values. It packs up to three bytes into n and
// emits four six-bit letters, padding with '=' where bytes run out. For example, "ab" gives n =
// 0x616200, which yields the letters 24, 22 and 8 ("YWI") and then "=".
std::string base64(const std::string& text) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    // The cast to unsigned char keeps bytes of 0x80 and above from sign-extending into the higher
    // bits of n.
    unsigned n = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) n |= static_cast<unsigned char>(text[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += i + 1 < text.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < text.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

// Each test gets its own server, started in SetUp over the same site, so hit counts and logs begin
// empty.
class Http : public ::testing::Test {
 protected:
  ServerProcess server;
  std::string origin;

  // Both the access time and the modification time are set to fixed_mtime, so Last-Modified always
  // matches fixed_date.
  void write_fixed(const std::string& name, const std::string& bytes) {
    server.site.write(name, bytes);
    timeval times[2] = {{fixed_mtime, 0}, {fixed_mtime, 0}};
    utimes(server.site.file(name).c_str(), times);
  }

  // /private/ is limited to user fred and /staff/ to group Staff. Group1.exFile adds zed from
  // ext.ini as a further member. nav.map holds a comment, a default and three shapes for the
  // ImageMaps test.
  void SetUp() override {
    write_fixed("html/a.txt", "hello\n");
    write_fixed("html/blob.qqq", "12345");
    write_fixed("html/empty.txt", "");
    write_fixed("html/page.htm", "<p>$remote_address $$ $hit_count</p>");
    write_fixed("html/other.html", "other");
    write_fixed("html/sub/b.txt", "b");
    write_fixed("html/private/secret.txt", "secret");
    write_fixed("html/staff/s.txt", "staff");
    write_fixed("html/nav.map",
                "# a comment\r\ndefault /home.htm\r\nrect /r.htm 10,10 20,20\r\n"
                "circ http://elsewhere.example/c 50,50 50,60\r\npoly /p.htm 0,0 10,0 10,10 0,10\r\n");
    server.site.write("ext.ini", "[Users]\r\nzed=Passw\r\n");
    server.site.write("logs/twk.log", "");
    // A failed start stops the test and prints what the server wrote.
    ASSERT_TRUE(server.start(
        "security_realm=Test realm\n"
        "[Extensions]\nMap1=TXT 0 text/plain\nMap2=HTM h text/html\n"
        "[Aliases]\nAlias1=/private/ html\\private\\ fred\nAlias2=/staff/ html\\staff\\ Staff\n"
        "[Users]\nUser1=fred secret\nUser2=ann pw\n"
        "[Groups]\nGroup1=staff ann\nGroup1.exFile=ext.ini\n"))
        << server.output;
    // The server names itself testhost in redirect locations, so expected Locations are built from
    // this origin rather than from 127.0.0.1.
    origin = "http://testhost:" + std::to_string(server.http_port);
  }

  // Sends the raw request bytes unchanged and returns the whole reply, so a request without a
  // version or a blank line can be tested.
  std::string get(const std::string& request) { return test_support::exchange(server.http_port, request); }

  // The exact 302 reply: the location appears once in the header and twice in the HTML body.
  std::string redirect_to(const std::string& location) {
    return "HTTP/1.0 302 Found\r\nServer: Tarnwick/Personal-1.50-32bit\r\nMIME-version: 1.0\r\nLocation: " +
           location + "\r\nContent-type: text/html\r\n\r\n\r\nThis document is located at <A HREF=\"" +
           location + "\">" + location + "</A>\r\n";
  }
};

TEST_F(Http, FilesWithTheirHeaders) {
  struct Case {
    const char* label;
    std::string request;
    std::string expected;
  };
  std::string text_header = std::string(header_start) + "Last-Modified: " + fixed_date +
                            "\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\n";
  const std::vector<Case> cases = {
      {"GET", "GET /a.txt HTTP/1.0\r\n\r\n", text_header + "hello\n"},
      {"HEAD", "HEAD /a.txt HTTP/1.0\r\n\r\n", text_header},
      {"no version", "GET /a.txt\r\n", "hello\n"},
      {"HEAD without version", "HEAD /a.txt\r\n", ""},
      {"no content type", "GET /blob.qqq HTTP/1.0\r\n\r\n",
       std::string(header_start) + "Last-Modified: " + fixed_date + "\r\nContent-Length: 5\r\n\r\n12345"},
      {".html served from .htm", "GET /page.html\r\n", "<p>127.0.0.1 $ 0</p>"},
      {".htm served from .html", "GET /other.htm\r\n", "other"},
  };
  for (const Case& c : cases) EXPECT_EQ(get(c.request), c.expected) << c.label;
}

TEST_F(Http, CurlFetchesAFile) {
  std::string out = run_command("curl -s -i --max-time 5 " + origin.substr(0, 7) + "127.0.0.1:" +
                        std::to_string(server.http_port) + "/sub/b.txt");
  EXPECT_EQ(out, std::string(header_start) + "Last-Modified: " + fixed_date +
                     "\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nb");
}

TEST_F(Http, Redirects) {
  // Asking for an index page, in any letter case, or for a folder without its slash, redirects to
  // the folder with a trailing slash.
  EXPECT_EQ(get("GET /index.htm HTTP/1.0\r\n\r\n"), redirect_to(origin + "/"));
  EXPECT_EQ(get("GET /sub/INDEX.HTML HTTP/1.0\r\n\r\n"), redirect_to(origin + "/sub/"));
  EXPECT_EQ(get("GET /sub HTTP/1.0\r\n\r\n"), redirect_to(origin + "/sub/"));
  // A decoded CR LF cannot add a header line, and the body quotes the location escaped.
  std::string smuggled = get("GET /x%0d%0aSet-Cookie:a\"/index.htm HTTP/1.0\r\n\r\n");
  EXPECT_NE(smuggled.find("Location: " + origin + "/x%0D%0ASet-Cookie:a\"/\r\n"), std::string::npos) << smuggled;
  std::string header = smuggled.substr(0, smuggled.find("\r\n\r\n"));
  EXPECT_EQ(header.find("\r\nSet-Cookie"), std::string::npos) << smuggled;
  EXPECT_NE(smuggled.find("a&quot;/"), std::string::npos) << smuggled;
}

TEST_F(Http, NotFoundAndErrorLog) {
  std::string not_found = "HTTP/1.0 404 NOT FOUND\r\n\r\n<H1>404 FILE NOT FOUND</H1>\r\n";
  // An empty file is reported as not found, the same as a missing one.
  EXPECT_EQ(get("GET /empty.txt HTTP/1.0\r\n\r\n"),
            not_found + "<P>The file requested (/empty.txt) was not found.</P>");
  // The requested path and the Referer are HTML-escaped in the page but logged raw. The logged
  // Referer keeps the space that followed the colon.
  EXPECT_EQ(get("GET /<x>.txt HTTP/1.0\r\nReferer: http://r/\"\r\n\r\n"),
            not_found + "<P>The file requested (/&lt;x&gt;.txt) was not found.</P>"
                        "<p>Please inform the owner of the page below to update the link.<br>"
                        "Return to <a href= http://r/&quot;> http://r/&quot;</a>");
  EXPECT_EQ(get("GET /sub/../a.txt HTTP/1.0\r\n\r\n"),
            not_found + "<P>The file requested (/sub/../a.txt) was not found.</P>"
                        "<H2>Double periods in filename!</H2><P>Double periods (..) in file names "
                        "are not allowed by this server (Tarnwick for MSWindows)!</P>");
  // Waiting for this output ensures error.log holds all three lines before it is read.
  EXPECT_TRUE(server.wait_for_output("Double periods in filename!\n"));
  EXPECT_EQ(server.site.read("logs/error.log"),
            "Not found (/empty.txt)  Referer ()\r\n"
            "Not found (/<x>.txt)  Referer ( http://r/\")\r\n"
            "Not found (/sub/../a.txt)  Referer ()\r\n");
}

TEST_F(Http, BasicCredentials) {
  // Every refusal is exactly this reply, with the configured realm.
  std::string unauthorized = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Test realm\"\r\n\r\n";
  struct Case {
    const char* label;
    std::string path;
    std::string credentials;  // "" sends no Authorization line
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"no credentials", "/private/secret.txt", "", false},
      {"owner", "/private/secret.txt", "fred:secret", true},
      {"wrong password", "/private/secret.txt", "fred:Secret", false},
      {"user name in the wrong case", "/private/secret.txt", "Fred:secret", false},
      {"group member", "/staff/s.txt", "ann:pw", true},
      {"external user file, password without case", "/staff/s.txt", "zed:passw", true},
      {"not a member", "/staff/s.txt", "fred:secret", false},
  };
  for (const Case& c : cases) {
    std::string request = "GET " + c.path + " HTTP/1.0\r\n";
    // The scheme is sent in lower case, and the owner case still passes.
    if (!c.credentials.empty()) request += "Authorization: basic " + base64(c.credentials) + "\r\n";
    std::string reply = get(request + "\r\n");
    if (c.allowed) {
      EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << c.label << "\n" << reply;
    } else {
      EXPECT_EQ(reply, unauthorized) << c.label;
    }
  }
  // Invalid or oversized credentials are refused like wrong ones.
  EXPECT_EQ(get("GET /private/secret.txt HTTP/1.0\r\nAuthorization: Basic !!!***\r\n\r\n"), unauthorized);
  // 2000 base64 letters decode to 1500 bytes, which is refused the same way as a wrong password.
  EXPECT_EQ(get("GET /private/secret.txt HTTP/1.0\r\nAuthorization: Basic " + std::string(2000, 'Q') + "\r\n\r\n"),
            unauthorized);
}

TEST_F(Http, StatusPageBadRequestAndHitCounts) {
  // The status page starts without a Server line, and its body ends with the closing pre tag.
  std::string status = get("GET /~statusx HTTP/1.0\r\n\r\n");
  EXPECT_EQ(status.rfind("HTTP/1.0 200 OK\r\nMIME-version: 1.0\r\nContent-Type: text/html\r\n\r\n"
                         "<h2>Server Status</h2><pre>Tarnwick Personal-1.50-32bit Stats  - running on testhost\r\n", 0),
            0u)
      << status;
  EXPECT_EQ(status.substr(status.size() - 6), "</pre>");

  // An absolute URI in the request line is answered with 400, quoting the request line back
  // without a status line.
  EXPECT_EQ(get("GET http://x/a.txt HTTP/1.0\r\n\r\n"),
            "<h1>Error 400 Bad Request</h1>\r\n<h3>Tarnwick/Personal-1.50-32bit</h3>\r\n"
            "You said [GET http://x/a.txt HTTP/1.0], and either that is an error, or this "
            "server doesn't understand it.");

  // The counter goes up once per served page, so the second request shows 1.
  EXPECT_EQ(get("GET /page.htm\r\n"), "<p>127.0.0.1 $ 0</p>");
  EXPECT_EQ(get("GET /page.htm\r\n"), "<p>127.0.0.1 $ 1</p>");
}

TEST_F(Http, ImageMaps) {
  struct Case {
    const char* label;
    std::string query;
    std::string expected;
  };
  // 15,12 lies inside the rectangle 10,10 to 20,20. 50,60 lies exactly on the circle around 50,50
  // with radius 10, so the edge counts as inside. 5,5 lies inside the square polygon. A query
  // without two numbers is read as 0,0, and nav.map's default is not used for it.
  const std::vector<Case> cases = {
      {"rect", "15,12", redirect_to(origin + "/r.htm")},
      {"circle edge", "50,60", redirect_to("http://elsewhere.example/c")},
      {"poly", "5,5", redirect_to(origin + "/p.htm")},
      {"default", "300,300", redirect_to(origin + "/home.htm")},
      {"no two parts", "x", "Nothing was found at location [0,0]."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get("GET /nav.map?" + c.query + " HTTP/1.0\r\n\r\n"), c.expected) << c.label;
  }
  // With no default line, a point outside every shape is reported with its own coordinates.
  write_fixed("html/bare.map", "rect /r.htm 10,10 20,20\r\n");
  EXPECT_EQ(get("GET /bare.map?3,4 HTTP/1.0\r\n\r\n"), "Nothing was found at location [3,4].");
  EXPECT_EQ(get("GET /missing.map?3,4 HTTP/1.0\r\n\r\n"),
            "\r\n*** Error searching map file!\r\n\r\n Reason for error: Error opening map file\r\n");
}

// althomepage is used for "/" and its file is sent as-is, with no status line or headers.
TEST(HttpHome, AlternativeHomePageIsSentWithoutHeaders) {
  ServerProcess server;
  server.site.write("home.txt", "welcome home");
  ASSERT_TRUE(server.start("althomepage=home.txt\n")) << server.output;
  EXPECT_EQ(test_support::exchange(server.http_port, "GET / HTTP/1.0\r\n\r\n"), "welcome home");
}

}  // namespace
