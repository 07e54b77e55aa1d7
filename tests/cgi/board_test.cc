// The ways a board posting ends without an entry, on a connection slot of the real table
// with a socket pair, so the test reads exactly what the client receives.
#include "cgi/board.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "core/connection.h"
#include "support/slot_fixture.h"

namespace {

constexpr const char* board_page = "<html><body><h1>General</h1></body></html>\r\n";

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

}  // namespace
