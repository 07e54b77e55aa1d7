// The redirect and refusal replies against a real socket pair: the test reads exactly what
// a client would receive and checks that the connection was closed.
#include "output/replies.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "config/tables.h"
#include "core/connection.h"
#include "core/server.h"
#include "site/virtual_path.h"
#include "support/slot_fixture.h"

namespace {

// Status and fixed header lines that every redirect starts with; each redirect case appends its
// Location, Content-type and body after them.
constexpr const char* redirect_head =
    "HTTP/1.0 302 Found\r\nServer: Tarnwick/Personal-1.50-32bit\r\nMIME-version: 1.0\r\n";
// The whole start of every 404 reply: status line, then a blank line, then the heading. So a 404
// carries no Server or Content-type header.
constexpr const char* not_found_head =
    "HTTP/1.0 404 NOT FOUND\r\n\r\n<H1>404 FILE NOT FOUND</H1>\r\n";
// Appended to a 404 body only when send_not_found is given path_climbs; the device-name case shows
// that path_device_name does not add it.
constexpr const char* double_period_note =
    "<H2>Double periods in filename!</H2><P>Double periods (..) in file names are not allowed "
    "by this server (Tarnwick for MSWindows)!</P>";

class RepliesTest : public test_support::SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    // ASSERT only leaves the current function, so returning here keeps the steps below from
    // touching a slot after the base setup failed fatally.
    if (HasFatalFailure()) return;
    // The realm set here is the one the 401 case expects to see quoted in its WWW-Authenticate
    // line.
    snprintf(server_address, sizeof server_address, "%s", "test.host:8080");
    snprintf(settings.security_realm, sizeof settings.security_realm, "%s", "Staff Only");
    open_slot();
    if (HasFatalFailure()) return;
    // Each case starts from a GET marked as HTTP; set_request changes only the request line, path
    // and referer.
    c_->method = method_get;
    c_->is_http = 1;
  }

  // What the client received; the connection must be closed.
  std::string received() { return read_peer(); }

  // Writes the three texts a reply may quote. snprintf bounds each by its buffer size (path_size,
  // header_text_size), so a longer text is cut and still NUL-terminated.
  void set_request(const char* request_line, const char* path, const char* referer) {
    set_request_line(c_, request_line);
    snprintf(c_->path, path_size, "%s", path);
    snprintf(c_->referer, header_text_size, "%s", referer);
  }
};

// Selects which reply function a case calls; the switch in the loop maps each value to exactly one
// call.
enum class Reply { redirect, unknown_method, target_not_a_path, unauthorized, not_found };

// One row of the table test. location is read only for redirects and result only for not-found
// rows; other rows leave them null or zero.
struct ReplyCase {
  const char* label;
  Reply reply;
  const char* location;  // send_redirect
  int result;            // send_not_found
  const char* request_line;
  const char* path;
  const char* referer;
  std::string expected;
};

TEST_F(RepliesTest, SendsExactlyTheReplyAndCloses) {
  // In the redirect rows, the Location header keeps markup characters but percent-encodes CR and
  // LF, while the body escapes &, <, > and " as entities. The 400 rows quote the request line
  // escaped, and only the unknown-method row has a status line.
  const ReplyCase cases[] = {
      {"redirect", Reply::redirect, "http://test.host:8080/docs/", 0, "", "", "",
       std::string(redirect_head) +
           "Location: http://test.host:8080/docs/\r\nContent-type: text/html\r\n\r\n"
           "\r\nThis document is located at <A HREF=\"http://test.host:8080/docs/\">"
           "http://test.host:8080/docs/</A>\r\n"},
      {"redirect escapes markup in the body only", Reply::redirect, "http://h/a\"b<i>&", 0, "",
       "", "",
       std::string(redirect_head) +
           "Location: http://h/a\"b<i>&\r\nContent-type: text/html\r\n\r\n"
           "\r\nThis document is located at <A HREF=\"http://h/a&quot;b&lt;i&gt;&amp;\">"
           "http://h/a&quot;b&lt;i&gt;&amp;</A>\r\n"},
      {"redirect cannot add a header line", Reply::redirect,
       "http://test.host/x\r\nSet-Cookie:a/index.htm", 0, "", "", "",
       std::string(redirect_head) +
           "Location: http://test.host/x%0D%0ASet-Cookie:a/index.htm\r\n"
           "Content-type: text/html\r\n\r\n"
           "\r\nThis document is located at <A HREF=\"http://test.host/x\r\nSet-Cookie:a/"
           "index.htm\">http://test.host/x\r\nSet-Cookie:a/index.htm</A>\r\n"},
      {"400 with status line", Reply::unknown_method, nullptr, 0, "FOO <b>&\"bar\"", "", "",
       "HTTP/1.0 400 Bad Request\r\nServer: Tarnwick/Personal-1.50-32bit\r\n"
       "MIME-version: 1.0\r\nContent-type: text/html\r\n\r\n"
       "\r\n<h1>Error 400 Bad Request</h1>\r\n<p>You said [FOO &lt;b&gt;&amp;&quot;bar&quot;], "
       "and either that is an error, or this server doesn't understand it."},
      {"400 body only", Reply::target_not_a_path, nullptr, 0, "GET http://x/<a> HTTP/1.0", "", "",
       "<h1>Error 400 Bad Request</h1>\r\n<h3>Tarnwick/Personal-1.50-32bit</h3>\r\n"
       "You said [GET http://x/&lt;a&gt; HTTP/1.0], and either that is an error, or this "
       "server doesn't understand it."},
      {"401 has no body and no content type", Reply::unauthorized, nullptr, 0, "", "", "",
       "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Staff Only\"\r\n\r\n"},
      {"404 without referer", Reply::not_found, nullptr, -1, "", "/docs/gone.htm", "",
       std::string(not_found_head) + "<P>The file requested (/docs/gone.htm) was not found.</P>"},
      {"404 with referer, both escaped", Reply::not_found, nullptr, -1, "", "/<script>.htm",
       " http://ref.example/a.htm?x=\"1\"&y=<2>",
       std::string(not_found_head) +
           "<P>The file requested (/&lt;script&gt;.htm) was not found.</P>"
           "<p>Please inform the owner of the page below to update the link.<br>Return to "
           "<a href= http://ref.example/a.htm?x=&quot;1&quot;&amp;y=&lt;2&gt;> "
           "http://ref.example/a.htm?x=&quot;1&quot;&amp;y=&lt;2&gt;</a>"},
      {"404 for a climbing path adds the note", Reply::not_found, nullptr, path_climbs, "",
       "/a/../b", "",
       std::string(not_found_head) + "<P>The file requested (/a/../b) was not found.</P>" +
           double_period_note},
      {"404 for a device name has no note", Reply::not_found, nullptr, path_device_name, "",
       "/con", "", std::string(not_found_head) + "<P>The file requested (/con) was not found.</P>"},
  };
  for (const ReplyCase& test : cases) {
    SCOPED_TRACE(test.label);
    // A fatal failure while preparing the next case ends the test instead of sending a reply on an
    // unprepared connection.
    ASSERT_NO_FATAL_FAILURE(next_case());
    set_request(test.request_line, test.path, test.referer);
    switch (test.reply) {
      case Reply::redirect: send_redirect(c_, test.location); break;
      case Reply::unknown_method: send_unknown_method(c_); break;
      case Reply::target_not_a_path: send_target_not_a_path(c_); break;
      case Reply::unauthorized: send_unauthorized(c_); break;
      case Reply::not_found: send_not_found(c_, test.result); break;
    }
    // The whole reply is compared byte for byte, so an extra or missing header line, or any text
    // past the expected end, fails the case.
    EXPECT_EQ(received(), test.expected);
  }
}

// The quoted texts at their full length must survive escaping whole: every character of
// the path and the referer becomes a longer entity.
TEST_F(RepliesTest, NotFoundQuotesFullLengthTextsUncut) {
  // Each text is one character short of its buffer size, so snprintf in set_request keeps every
  // character. Each '<' grows to 4 characters and each '"' to 6; for example, path_size - 1 '<'
  // characters become 4 * (path_size - 1) bytes of entities.
  std::string path(path_size - 1, '<');
  std::string referer(header_text_size - 1, '"');
  set_request("", path.c_str(), referer.c_str());
  // With -1 rather than path_climbs, the reply carries no double-period note.
  send_not_found(c_, -1);
  std::string escaped_path, escaped_referer;
  for (size_t i = 0; i < path.size(); ++i) escaped_path += "&lt;";
  for (size_t i = 0; i < referer.size(); ++i) escaped_referer += "&quot;";
  EXPECT_EQ(received(), std::string(not_found_head) + "<P>The file requested (" +
                            escaped_path + ") was not found.</P>" +
                            "<p>Please inform the owner of the page below to update the "
                            "link.<br>Return to <a href=" +
                            escaped_referer + ">" + escaped_referer + "</a>");
}

// A location of the longest length made only of bytes that grow in the header or the body;
// anything beyond that length is cut.
TEST_F(RepliesTest, RedirectQuotesFullLengthLocationUncut) {
  // The location is grown to reply_text_limit characters by alternating after the 9-character
  // prefix. Size 9 is odd, so '&' comes next; at size 10 the byte '\x01' is added, and so on.
  std::string location = "http://h/";
  while (location.size() < reply_text_limit) location += location.size() % 2 ? "&" : "\x01";
  std::string header, body;
  // The header percent-encodes the control byte as %01 and leaves '&' as is. The body turns '&'
  // into &amp; and leaves the control byte raw.
  for (char ch : location) {
    header += ch == '\x01' ? std::string("%01") : std::string(1, ch);
    body += ch == '&' ? std::string("&amp;") : std::string(1, ch);
  }
  // The appended text lies past reply_text_limit, so it must appear in neither the header nor the
  // body.
  send_redirect(c_, (location + "cut off").c_str());
  EXPECT_EQ(received(), std::string(redirect_head) + "Location: " + header +
                            "\r\nContent-type: text/html\r\n\r\n"
                            "\r\nThis document is located at <A HREF=\"" +
                            body + "\">" + body + "</A>\r\n");
}

TEST_F(RepliesTest, RedirectIsLoggedWithItsSlot) {
  send_redirect(c_, "http://test.host:8080/a.htm");
  // The log line starts with S, the slot number and ')' before the quoted target.
  EXPECT_EQ(log_, "S" + std::to_string(c_->slot_number) +
                      ") Redirecting to [http://test.host:8080/a.htm]\r\n");
  // The reply is read but not compared here; the table test covers its bytes.
  received();
}

TEST_F(RepliesTest, UnknownMethodIsLoggedWithTheLine) {
  set_request("FOO bar", "", "");
  send_unknown_method(c_);
  // The log repeats the request line, followed by a single quote and CRLF.
  EXPECT_EQ(log_, "400 Bad Request\r\nFOO bar'\r\n");
  received();
}

TEST_F(RepliesTest, NotFoundWritesErrorLogAndScreenLog) {
  set_request("", "/a/../b", " http://ref/");
  send_not_found(c_, path_climbs);
  received();
  // error.log gets the path and referer unescaped, with two spaces before Referer.
  EXPECT_EQ(read_file("error.log"), "Not found (/a/../b)  Referer ( http://ref/)\r\n");
  // The screen log repeats the error.log line and adds the double-period line only because the
  // result is path_climbs.
  EXPECT_EQ(log_,
            "Not found (/a/../b)  Referer ( http://ref/)\r\nDouble periods in filename!\r\n");
}

struct ErrorLogCase {
  const char* label;
  const char* before;  // null: no error.log yet
  std::string after;
};

TEST_F(RepliesTest, ErrorLogGainsOneLinePerNotFound) {
  const ErrorLogCase cases[] = {
      {"missing file is created", nullptr, "Not found (/x.htm)  Referer ()\r\n"},
      {"empty file is started afresh", "", "Not found (/x.htm)  Referer ()\r\n"},
      {"existing lines are kept", "Not found (/old.htm)  Referer ()\r\n",
       "Not found (/old.htm)  Referer ()\r\nNot found (/x.htm)  Referer ()\r\n"},
  };
  for (const ErrorLogCase& test : cases) {
    SCOPED_TRACE(test.label);
    ASSERT_NO_FATAL_FAILURE(next_case());
    // A null before leaves no error.log at all, so the first case checks that send_not_found
    // creates the file.
    if (test.before != nullptr) write_file("error.log", test.before);
    set_request("", "/x.htm", "");
    send_not_found(c_, -1);
    received();
    // Each not-found adds exactly one line at the end; an empty referer is still written as
    // Referer ().
    EXPECT_EQ(read_file("error.log"), test.after);
  }
}

}  // namespace
