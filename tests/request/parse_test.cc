// Cutting received bytes into lines and body runs, and parsing request and header lines.
// The parser's input is watched through the raw trace of debug detail 3.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "core/connection.h"
#include "core/reader.h"
#include "log/screen_log.h"
#include "request/parse.h"
#include "support/slot_fixture.h"

namespace {

class ParseTest : public test_support::SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    if (HasFatalFailure()) return;
    open_slot();
  }

  void TearDown() override {
    debug_detail[3] = 0;
    SlotTest::TearDown();
  }

  // Sends `segment` and runs the reader once, as one read notification would.
  void receive(const std::string& segment) {
    ASSERT_EQ(send(peer_, segment.data(), segment.size(), 0), static_cast<ssize_t>(segment.size()));
    read_input(c_, c_->socket, 1);
  }

  // What the parser was handed, one text per call.
  std::vector<std::string> handed() const {
    std::vector<std::string> texts;
    std::string prefix = "S" + std::to_string(c_->slot_number) + ") RAW  '";
    for (size_t at = log_.find(prefix); at != std::string::npos; at = log_.find(prefix, at)) {
      at += prefix.size();
      size_t end = log_.find("'\r\n", at);
      texts.push_back(log_.substr(at, end - at));
    }
    return texts;
  }

  // Hands one line to the parser directly.
  void line(const std::string& text) {
    snprintf(c_->line_buffer, line_buffer_size, "%s", text.c_str());
    c_->current_line = c_->line_buffer;
    handle_line(c_, static_cast<int>(text.size()));
  }
};

TEST_F(ParseTest, LinesAndBodyRunsAsTheParserSeesThem) {
  struct Case {
    const char* label;
    std::vector<std::string> segments;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"request line, then header and empty line",
       {"GET /~status HTTP/1.0\r\n", "User-Agent: x\r\n\r\n"},
       {"GET /~status HTTP/1.0", "User-Agent: x", ""}},
      {"header split across segments",
       {"GET /~status HTTP/1.0\r\nUser-Ag", "ent: abc\r\n\r\n"},
       {"GET /~status HTTP/1.0", "User-Agent: abc", ""}},
      {"bare line feeds; a lone CR disappears",
       {"GET /~status HTTP/1.0\nX: a\rb\n\n"},
       {"GET /~status HTTP/1.0", "X: ab", ""}},
      {"header block and body together",
       {"POST /nothing HTTP/1.0\r\nContent-length: 5\r\n\r\nhello"},
       {"POST /nothing HTTP/1.0", "Content-length: 5", "", "hello"}},
      {"pipelined bytes after a dispatched request are dropped",
       {"Quit\r\nStatus\r\n"},
       {"Quit"}},
  };
  for (const Case& test : cases) {
    TearDown();
    SetUp();
    debug_detail[3] = 1;
    for (const std::string& segment : test.segments) {
      if (c_->state != state_read) break;
      receive(segment);
    }
    EXPECT_EQ(handed(), test.expected) << test.label;
  }
}

TEST_F(ParseTest, BodyInTwoPiecesIsStoredWhole) {
  static const char head[] = "POST /nothing HTTP/1.0\r\nContent-length: 10\r\n\r\nab\0d";
  receive(std::string(head, sizeof head - 1));
  EXPECT_EQ(c_->state, state_read);
  EXPECT_EQ(c_->body_received, 4);
  receive(std::string("ef\0hij", 6));
  EXPECT_NE(c_->state, state_read);
  // Byte for byte, NUL bytes included.
  EXPECT_EQ(read_file("CGI-co" + std::to_string(c_->slot_number) + ".twk"), std::string("ab\0def\0hij", 10));
}

// A header line whose text is empty (its first byte is a NUL) ends the header block like
// the empty line does, and the request is answered.
TEST_F(ParseTest, HeaderLineStartingWithNulEndsTheHeaders) {
  receive(std::string("GET /~status HTTP/1.0\r\n\0X\r\n", 27));
  EXPECT_NE(c_->state, state_read);
}

TEST_F(ParseTest, RequestLines) {
  struct Case {
    const char* label;
    std::string text;
    int method;
    int is_http;
    std::string path;
    const char* query;  // null: none
  };
  const std::vector<Case> cases = {
      {"decoded path and raw query", "GET /a%20b+c?x=1&y=2 HTTP/1.0", method_get, 1, "/a b c", "x=1&y=2"},
      {"method in lower case, version upper", "get /x HTTP/1.0", method_get, 1, "/x", nullptr},
      {"HEAD", "HEAD /h HTTP/1.0", method_head, 1, "/h", nullptr},
      {"ampersand in the path", "POST /a&b HTTP/1.0", method_post, 1, "/a\rb", nullptr},
      {"only the first ? splits", "GET /q?a?b HTTP/1.0", method_get, 1, "/q", "a?b"},
  };
  for (const Case& test : cases) {
    TearDown();
    SetUp();
    line(test.text);
    EXPECT_EQ(c_->method, test.method) << test.label;
    EXPECT_EQ(c_->is_http, test.is_http) << test.label;
    EXPECT_EQ(std::string(c_->path), test.path) << test.label;
    if (test.query == nullptr) {
      EXPECT_EQ(c_->query_string, nullptr) << test.label;
    } else {
      ASSERT_NE(c_->query_string, nullptr) << test.label;
      EXPECT_STREQ(c_->query_string, test.query) << test.label;
    }
  }
}

TEST_F(ParseTest, HeaderLines) {
  struct Case {
    const char* label;
    std::string header;
    std::string user_agent;
    std::string referer;
    int content_length;
    std::string content_type;
    std::string user;
    std::string password;
  };
  const std::vector<Case> cases = {
      {"no blank after the colon", "User-Agent:X", "X", "", 0, "", "", ""},
      {"the blank is kept", "User-Agent: X", " X", "", 0, "", "", ""},
      {"name as a prefix, any case", "user-agents: Y", " Y", "", 0, "", "", ""},
      {"nothing after the name", "Referer:", "", "", 0, "", "", ""},
      {"referer", "Referer: http://a/", "", " http://a/", 0, "", "", ""},
      {"length", "Content-length: 42", "", "", 42, "", "", ""},
      {"length not a number", "Content-length: abc", "", "", 0, "", "", ""},
      {"negative length", "Content-length: -5", "", "", 0, "", "", ""},
      {"type keeps its semicolon", "Content-type: multipart/form-data; boundary=x", "", "", 0, "multipart/form-data;", "", ""},
      {"type of 63 characters is ignored", "Content-type: " + std::string(63, 't'), "", "", 0, "", "", ""},
      {"basic credentials", "Authorization: basic YWxhZGRpbjpvcGVuc2VzYW1l", "", "", 0, "", "aladdin", "opensesame"},
      {"no colon: user only", "Authorization: Basic YWxhZGRpbg==", "", "", 0, "", "aladdin", ""},
      {"user cut to 15", "Authorization: Basic YWJjZGVmZ2hpamtsbW5vcHFyc3Q6cA==", "", "", 0, "", "abcdefghijklmno", "p"},
      {"other scheme", "Authorization: Digest YWxhZGRpbjpvcGVuc2VzYW1l", "", "", 0, "", "", ""},
  };
  for (const Case& test : cases) {
    TearDown();
    SetUp();
    line("GET /x HTTP/1.0");
    line(test.header);
    EXPECT_EQ(std::string(c_->user_agent), test.user_agent) << test.label;
    EXPECT_EQ(std::string(c_->referer), test.referer) << test.label;
    EXPECT_EQ(c_->content_length, test.content_length) << test.label;
    EXPECT_EQ(std::string(c_->content_type), test.content_type) << test.label;
    EXPECT_EQ(std::string(c_->auth_user), test.user) << test.label;
    EXPECT_EQ(std::string(c_->auth_password), test.password) << test.label;
  }
}

}  // namespace
