// Cutting received bytes into lines and body runs, and parsing request and header lines.
// The reader's cutting is watched through the raw trace of debug detail 3; the parsing
// functions are tables of lines and what they give.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "core/connection.h"
#include "core/reader.h"
#include "log/screen_log.h"
#include "request/parse.h"
#include "config/settings.h"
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
    debug_detail[debug_parser] = 0;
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
    ASSERT_NO_FATAL_FAILURE(next_case());
    debug_detail[debug_parser] = 1;
    for (const std::string& segment : test.segments) {
      if (c_->state != state_read) break;
      receive(segment);
    }
    EXPECT_EQ(handed(), test.expected) << test.label;
  }
}

// The screen log's line for each request: the slot, the host right-aligned in 15 columns
// (left out while connects are shown), the request line, and the line end unless the
// queued file's name follows on the same line.
TEST_F(ParseTest, RequestLineOnTheScreenLog) {
  const struct {
    int connects, files;
    const char* host;
    const char* expected;
  } cases[] = {
      {0, 0, "127.0.0.1", "[      127.0.0.1] \"GET /x HTTP/1.0\" \r\n"},
      {0, 1, "127.0.0.1", "[      127.0.0.1] \"GET /x HTTP/1.0\" "},
      {0, 0, "a-long-host.example.org", "[a-long-host.example.org] \"GET /x HTTP/1.0\" \r\n"},
      {1, 0, "127.0.0.1", ") \"GET /x HTTP/1.0\" \r\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.expected);
    ASSERT_NO_FATAL_FAILURE(next_case());
    settings.view_connects = row.connects;
    settings.view_files = row.files;
    snprintf(c_->remote_host, header_text_size, "%s", row.host);
    char slot[8];
    snprintf(slot, sizeof slot, "%02d) ", c_->slot_number);
    log_.clear();
    line("GET /x HTTP/1.0");
    std::string expected = row.connects ? std::string(slot, 2) + row.expected : slot + std::string(row.expected);
    EXPECT_EQ(log_.substr(0, expected.size()), expected) << log_;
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

// The request line as handle_line takes it apart: method, then the words of an HTTP line,
// then the target.
struct ParsedLine {
  RequestLineKind kind;
  int32_t method = method_none;
  int tabs = 0;
  int is_http = 0;
  std::string path;
  std::string line;  // the line after the cut at its first TAB
  bool has_query = false;
  std::string query;
};

ParsedLine parse_line(const std::string& text) {
  std::vector<char> line(text.begin(), text.end());
  line.push_back(0);
  RequestLine parsed;
  ParsedLine out;
  out.kind = parse_request_line(line.data(), &parsed);
  out.method = parsed.method;
  out.tabs = parsed.tabs;
  out.line = line.data();
  if (parsed.method == method_get || parsed.method == method_post || parsed.method == method_head) {
    HttpRequestWords words;
    parse_http_words(line.data(), &words);
    out.is_http = words.is_http;
    char path[path_size];
    char* query = nullptr;
    parse_request_target(words.target, path, sizeof path, &query);
    out.path = path;
    out.has_query = query != nullptr;
    if (query != nullptr) out.query = query;
  }
  return out;
}

TEST(ParseRequestLine, MethodPathAndQuery) {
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
      {"no version", "GET /x", method_get, 0, "/x", nullptr},
      {"a version that is not HTTP", "GET /x FTP/1.0", method_get, 0, "/x", nullptr},
      {"no target", "GET", method_get, 0, "", nullptr},
      {"method as a prefix", "GETS /x HTTP/1.0", method_get, 1, "/x", nullptr},
      {"a target that is not a path stays as sent", "GET a/../b HTTP/1.0", method_get, 1, "a/../b", nullptr},
      {"a path is canonical", "GET //a/./b HTTP/1.0", method_get, 1, "/a/b", nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    ParsedLine parsed = parse_line(test.text);
    EXPECT_EQ(parsed.kind, RequestLineKind::other);
    EXPECT_EQ(parsed.method, test.method);
    EXPECT_EQ(parsed.is_http, test.is_http);
    EXPECT_EQ(parsed.path, test.path);
    EXPECT_EQ(parsed.has_query, test.query != nullptr);
    if (test.query != nullptr) {
      EXPECT_EQ(parsed.query, test.query);
    }
  }
}

TEST(ParseRequestLine, CommandsGopherAndTabs) {
  struct Case {
    const char* label;
    std::string text;
    RequestLineKind kind;
    int method;
    int tabs;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"quit, any case", "qUIT", RequestLineKind::quit, method_none, 0, "qUIT"},
      {"status", "Status", RequestLineKind::status, method_none, 0, "Status"},
      {"about after the cut", "About\t+", RequestLineKind::about, method_none, 1, "About"},
      {"a command word needs the whole line", "Status x", RequestLineKind::other, method_none, 0, "Status x"},
      {"empty line: the Gopher root", "", RequestLineKind::other, method_gopher, 0, ""},
      {"selector", "0/docs/a.txt", RequestLineKind::other, method_gopher, 0, "0/docs/a.txt"},
      {"selector with a backslash", "1\\docs", RequestLineKind::other, method_gopher, 0, "1\\docs"},
      {"Gopher+ request: every TAB counts", "1/x\t+\t$\t!", RequestLineKind::other, method_gopher, 3, "1/x"},
      {"a Gopher look wins over a method", "G/ET", RequestLineKind::other, method_gopher, 0, "G/ET"},
      {"unknown", "BREW /pot HTTP/1.0", RequestLineKind::other, method_none, 0, "BREW /pot HTTP/1.0"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    ParsedLine parsed = parse_line(test.text);
    EXPECT_EQ(parsed.kind, test.kind);
    EXPECT_EQ(parsed.method, test.method);
    EXPECT_EQ(parsed.tabs, test.tabs);
    EXPECT_EQ(parsed.line, test.line);
  }
}

TEST(ParseRequestTarget, CutToTheRoomGiven) {
  char path[8];
  char* query = nullptr;
  parse_request_target("/abcdefghij?q", path, sizeof path, &query);
  EXPECT_STREQ(path, "/abcdef");
  EXPECT_EQ(query, nullptr);
  parse_request_target(nullptr, path, sizeof path, &query);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(query, nullptr);
}

TEST(ParseHeaderLine, Fields) {
  struct Case {
    const char* label;
    std::string header;
    HeaderName name;
    std::string user_agent;
    std::string referer;
    int content_length;
    std::string content_type;
    std::string user;
    std::string password;
  };
  using H = HeaderName;
  const std::vector<Case> cases = {
      {"no blank after the colon", "User-Agent:X", H::user_agent, "X", "", 0, "", "", ""},
      {"the blank is kept", "User-Agent: X", H::user_agent, " X", "", 0, "", "", ""},
      {"name as a prefix, any case", "user-agents: Y", H::user_agent, " Y", "", 0, "", "", ""},
      {"nothing after the name", "Referer:", H::referer, "", "", 0, "", "", ""},
      {"referer", "Referer: http://a/", H::referer, "", " http://a/", 0, "", "", ""},
      {"length", "Content-length: 42", H::content_length, "", "", 42, "", "", ""},
      {"length not a number", "Content-length: abc", H::content_length, "", "", 0, "", "", ""},
      {"negative length", "Content-length: -5", H::content_length, "", "", 0, "", "", ""},
      {"type keeps its semicolon", "Content-type: multipart/form-data; boundary=x", H::content_type, "", "", 0, "multipart/form-data;", "", ""},
      {"type of 63 characters is ignored", "Content-type: " + std::string(63, 't'), H::content_type, "", "", 0, "", "", ""},
      {"basic credentials", "Authorization: basic YWxhZGRpbjpvcGVuc2VzYW1l", H::authorization, "", "", 0, "", "aladdin", "opensesame"},
      {"no colon: user only", "Authorization: Basic YWxhZGRpbg==", H::authorization, "", "", 0, "", "aladdin", ""},
      {"user cut to 15", "Authorization: Basic YWJjZGVmZ2hpamtsbW5vcHFyc3Q6cA==", H::authorization, "", "", 0, "", "abcdefghijklmno", "p"},
      {"other scheme", "Authorization: Digest YWxhZGRpbjpvcGVuc2VzYW1l", H::authorization, "", "", 0, "", "", ""},
      {"another header", "Accept: */*", H::other, "", "", 0, "", "", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    std::vector<char> line(test.header.begin(), test.header.end());
    line.push_back(0);
    HeaderField field;
    HeaderName name = parse_header_line(line.data(), &field);
    EXPECT_EQ(name, test.name);
    std::string text = field.text != nullptr ? field.text : "";
    EXPECT_EQ(name == H::user_agent ? text : "", test.user_agent);
    EXPECT_EQ(name == H::referer ? text : "", test.referer);
    EXPECT_EQ(field.length, test.content_length);
    EXPECT_EQ(std::string(field.content_type), test.content_type);
    EXPECT_EQ(std::string(field.user), test.user);
    EXPECT_EQ(std::string(field.password), test.password);
  }
}

// The whole value skips blanks and TABs; the first word is split at blanks only.
TEST(ParseHeaderLine, ContentTypeKeepsTheWholeValueApart) {
  char line[] = "Content-type: \t multipart/form-data; boundary=x";
  HeaderField field;
  ASSERT_EQ(parse_header_line(line, &field), HeaderName::content_type);
  EXPECT_STREQ(field.text, "multipart/form-data; boundary=x");
  EXPECT_STREQ(field.content_type, "\t");
}

// What the parsed header lines set on the connection, and when the body file is made:
// a Content-length header makes no file; the end of the header block does.
TEST_F(ParseTest, HeadersSetTheConnectionAndTheBodyFileComesWithTheirEnd) {
  line("POST /nothing HTTP/1.0");
  line("User-Agent: U");
  line("Referer: R");
  line("Content-type: text/plain; charset=x");
  line("Authorization: Basic dTpw");
  line("Content-length: 2");
  EXPECT_EQ(std::string(c_->user_agent), " U");
  EXPECT_EQ(std::string(c_->referer), " R");
  EXPECT_EQ(std::string(c_->media_type), "text/plain; charset=x");
  EXPECT_EQ(std::string(c_->content_type), "text/plain;");
  EXPECT_EQ(std::string(c_->auth_user), "u");
  EXPECT_EQ(std::string(c_->auth_password), "p");
  EXPECT_EQ(c_->content_length, 2);
  std::string body_file = "CGI-co" + std::to_string(c_->slot_number) + ".twk";
  EXPECT_EQ(read_file(body_file), "<missing>");
  line("");
  EXPECT_EQ(read_file(body_file), "");
  EXPECT_EQ(c_->state, state_read);
}

TEST_F(ParseTest, LengthOverMaxbodyIsRefusedAtTheHeaderWithNothingStored) {
  settings.maxbody = 1;
  line("POST /nothing HTTP/1.0");
  line("Content-length: 1025");
  EXPECT_EQ(c_->state, state_idle);
  EXPECT_EQ(read_file("CGI-co" + std::to_string(c_->slot_number) + ".twk"), "<missing>");
  EXPECT_EQ(read_peer().substr(0, 40), "HTTP/1.0 413 Request Entity Too Large\r\nS");
}

}  // namespace
