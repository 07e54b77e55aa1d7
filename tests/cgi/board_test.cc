// Board entries: the entry text a posted body makes, and the ways a posting ends without
// an entry, on a connection slot of the real table with a socket pair, so the test reads
// exactly what the client receives.
#include "cgi/board.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/connection.h"
#include "support/slot_fixture.h"

namespace {

constexpr const char* board_page = "<html><body><h1>General</h1></body></html>\r\n";

struct EntryCase {
  const char* label;
  std::string body;
  std::string entry;
};

// The entry a posted body makes, from the fields picked out of the body to the escaped
// text; posted from 127.0.0.1 at a fixed time.
TEST(BoardEntry, FieldsBecomeTheEscapedEntry) {
  const char* when = "Fri Dec  6 05:10:01 1996";
  const std::string from = "<HR>Message from <B>'";
  const std::string at = "' at [127.0.0.1]</B> " + std::string(when) + "!<BR>";
  const EntryCase cases[] = {
      {"name, subject and text", "name=Ann&subject=Hi&text=Hello+there",
       from + "Ann" + at + "<h3><i>Hi</i></h3>Hello there\r\n"},
      {"no name", "text=anonymous", from + "somebody" + at + "anonymous\r\n"},
      {"an empty name", "name=&text=x", from + "somebody" + at + "x\r\n"},
      {"email", "name=Ann&email=ann%40example.org&text=hi",
       "<HR>Message from <a href=\"mailto:ann@example.org\"><B>'Ann' at [127.0.0.1]</B></a> " +
           std::string(when) + "!<BR>hi\r\n"},
      {"link shown twice, quoted and escaped", "text=see&link=http%3A%2F%2Fex.org%2F%3Fa%3D1%26b",
       from + "somebody" + at +
           "see - <a href=\"http://ex.org/?a=1&amp;b\">http://ex.org/?a=1&amp;b</a>\r\n"},
      {"seven fields use the first five",
       "name=A&subject=S&text=T&link=L&email=E&name=B&text=U",
       "<HR>Message from <a href=\"mailto:E\"><B>'A' at [127.0.0.1]</B></a> " +
           std::string(when) + "!<BR><h3><i>S</i></h3>T - L\r\n"},
      {"a later field replaces the earlier", "text=one&text=two",
       from + "somebody" + at + "two\r\n"},
      {"a further = stays in the value", "text=1=2", from + "somebody" + at + "1=2\r\n"},
      {"names in the wrong case are ignored", "Name=Ann&TEXT=hi&Subject=x",
       from + "somebody" + at + "\r\n"},
      {"markup in every field is escaped",
       "name=%3Cscript%3E&email=%3Cscript%3E&subject=%3Cscript%3E&text=%3Cscript%3E"
       "&link=http:x%22+onmouseover%3D%22alert(1)",
       "<HR>Message from <a href=\"mailto:&lt;script&gt;\"><B>'&lt;script&gt;' at "
       "[127.0.0.1]</B></a> " + std::string(when) + "!<BR><h3><i>&lt;script&gt;</i></h3>"
       "&lt;script&gt; - <a href=\"http:x&quot; onmouseover=&quot;alert(1)\">http:x&quot; "
       "onmouseover=&quot;alert(1)</a>\r\n"},
      // A link is a link only for a few plain schemes (in any case); any other text,
      // a script URL above all, stays text.
      {"an https link in capitals", "link=HTTPS://a&text=1",
       from + "somebody" + at + "1 - <a href=\"HTTPS://a\">HTTPS://a</a>\r\n"},
      {"an ftp link", "link=ftp://f/&text=2",
       from + "somebody" + at + "2 - <a href=\"ftp://f/\">ftp://f/</a>\r\n"},
      {"a gopher link", "link=gopher://g:70/&text=3",
       from + "somebody" + at + "3 - <a href=\"gopher://g:70/\">gopher://g:70/</a>\r\n"},
      {"a mailto link", "link=mailto:x%40y&text=4",
       from + "somebody" + at + "4 - <a href=\"mailto:x@y\">mailto:x@y</a>\r\n"},
      {"a javascript link is text", "link=javascript:alert(1)&text=5",
       from + "somebody" + at + "5 - javascript:alert(1)\r\n"},
      {"a script link in capitals is text", "link=JavaScript:alert(1)&text=6",
       from + "somebody" + at + "6 - JavaScript:alert(1)\r\n"},
      {"a data link is text", "link=data:text/html,%3Cb%3E&text=7",
       from + "somebody" + at + "7 - data:text/html,&lt;b&gt;\r\n"},
      {"a leading blank hides no scheme", "link=+javascript:x&text=8",
       from + "somebody" + at + "8 -  javascript:x\r\n"},
  };
  for (const EntryCase& test : cases) {
    SCOPED_TRACE(test.label);
    std::string body = test.body;
    BoardFields fields = parse_board_fields(body.data(), body.size());
    EXPECT_EQ(format_board_entry(fields, "127.0.0.1", when), test.entry);
  }
}

// The host is escaped like every posted value.
TEST(BoardEntry, HostIsEscaped) {
  BoardFields fields;
  fields.text = "hi";
  EXPECT_EQ(format_board_entry(fields, "<h>&\"", "T"),
            "<HR>Message from <B>'somebody' at [&lt;h&gt;&amp;&quot;]</B> T!<BR>hi\r\n");
}

class BoardTest : public test_support::SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    if (HasFatalFailure()) return;
    write_file("general.htm", board_page);
    open_slot();
    if (HasFatalFailure()) return;
    c_->method = method_post;
    c_->is_http = 1;
    snprintf(c_->path, path_size, "/general.htm");
    snprintf(c_->remote_host, header_text_size, "127.0.0.1");
  }

  void write_body(const std::string& bytes) {
    write_file("CGI-co" + std::to_string(c_->slot_number) + ".twk", bytes);
  }

  // What the client received; the connection must be closed by then.
  std::string received() { return read_peer(); }
};

TEST_F(BoardTest, MissingBodyFileClosesSilently) {
  post_to_board(c_, file("general.htm").c_str());
  EXPECT_EQ(received(), "");
  EXPECT_EQ(log_.rfind("ERROR DOING POST\r\n", 0), 0u) << log_;
  EXPECT_EQ(read_file("general.htm"), board_page);
}

TEST_F(BoardTest, EmptyBodyGetsTheApology) {
  write_body("");
  post_to_board(c_, file("general.htm").c_str());
  EXPECT_EQ(received(), board_empty_apology);
  EXPECT_EQ(read_file("general.htm"), board_page);
}

// dispatch_post has seen the page; it is gone when the entry is appended. The append
// must not create the page anew, and the poster is told to try again.
TEST_F(BoardTest, BoardDeletedAfterTheCheckGetsTheBusyApology) {
  write_body("name=Ann&text=Hello");
  ASSERT_EQ(remove(file("general.htm").c_str()), 0);
  post_to_board(c_, file("general.htm").c_str());
  EXPECT_EQ(received(), board_busy_apology);
  EXPECT_EQ(read_file("general.htm"), "<missing>");
}

// Only the first board_body_limit bytes of the body file make the entry.
TEST_F(BoardTest, OnlyTheFirstBytesOfTheBodyCount) {
  write_body("name=Bob&text=" + std::string(2000, 'y'));
  post_to_board(c_, file("general.htm").c_str());
  std::string entry = read_file("general.htm").substr(strlen(board_page));
  const std::string head = "<HR>Message from <B>'Bob' at [127.0.0.1]</B> ";
  ASSERT_EQ(entry.compare(0, head.size(), head), 0) << entry;
  // The 24-character time follows the header.
  EXPECT_EQ(entry.substr(head.size() + 24), "!<BR>" + std::string(1023 - 14, 'y') + "\r\n");
}

}  // namespace
