// The ways a board posting ends without an entry, on a connection slot of the real table
// with a socket pair, so the test reads exactly what the client receives.
#include "cgi/board.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/close.h"
#include "core/connection.h"
#include "log/screen_log.h"
#include "platform/ini.h"

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

constexpr const char* board_page = "<html><body><h1>General</h1></body></html>\r\n";

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_settings_ = settings;
    settings = Settings{};
    snprintf(saved_ini_, sizeof saved_ini_, "%s", ini_file_name);
    ASSERT_EQ(create_table(), table_size);
    char directory[] = "/tmp/board_XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    directory_ = directory;
    snprintf(settings.tempdir, sizeof settings.tempdir, "%s/", directory);
    snprintf(settings.logdir, sizeof settings.logdir, "%s/", directory);
    snprintf(ini_file_name, sizeof ini_file_name, "%s/tarnwick.ini", directory);
    write_file("twk.log", "");
    write_file("general.htm", board_page);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    peer_ = fds[1];
    int index = allocate_slot(fds[0]);
    ASSERT_GE(index, 0);
    c_ = &connection_table.slots[index];
    c_->method = method_post;
    c_->is_http = 1;
    snprintf(c_->path, path_size, "/general.htm");
    snprintf(c_->remote_host, header_text_size, "127.0.0.1");
    screen_log_set_capture(&log_);
  }

  void TearDown() override {
    if (c_ != nullptr && c_->state != state_idle) close_connection(c_);
    screen_log_set_capture(nullptr);
    if (peer_ >= 0) close(peer_);
    platform::forget_profiles();
    nftw(directory_.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
    settings = saved_settings_;
    snprintf(ini_file_name, sizeof ini_file_name, "%s", saved_ini_);
  }

  std::string file(const std::string& name) const { return directory_ + "/" + name; }

  void write_file(const std::string& name, const std::string& bytes) {
    FILE* out = fopen(file(name).c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
  }

  std::string read_file(const std::string& name) const {
    FILE* in = fopen(file(name).c_str(), "rb");
    if (in == nullptr) return "<missing>";
    std::string content;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, in)) > 0) content.append(buffer, count);
    fclose(in);
    return content;
  }

  void write_body(const std::string& bytes) {
    write_file("CGI-co" + std::to_string(c_->slot_number) + ".twk", bytes);
  }

  // What the client received; the connection must be closed by then.
  std::string received() {
    EXPECT_EQ(c_->state, state_idle);
    std::string text;
    char buffer[4096];
    ssize_t count;
    while ((count = read(peer_, buffer, sizeof buffer)) > 0) text.append(buffer, count);
    EXPECT_EQ(count, 0) << "the socket was not closed";
    return text;
  }

  Settings saved_settings_;
  char saved_ini_[sizeof ini_file_name];
  std::string directory_;
  std::string log_;
  Connection* c_ = nullptr;
  int peer_ = -1;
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
