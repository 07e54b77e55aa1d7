// Gopher request handling against a fixture Gopher tree and a real socket pair: each test
// reads what the client receives once the send engine has finished.
#include "request/gopher.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "config/tables.h"
#include "core/close.h"
#include "core/connection.h"
#include "core/server.h"
#include "core/transmit.h"
#include "log/screen_log.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "support/slot_fixture.h"
#include "util/dates.h"

namespace {

// The full reply for a refused selector, followed by the menu terminator; Selectors also expects
// one log line for every row that receives it.
constexpr const char* refusal =
    "3\r\n\r\nDouble periods in filename!\r\n\r\nDouble periods (..) in file names are not "
    "allowed by this server \r\n(Tarnwick for MSWindows)!\r\n\r\n.\r\n";
// Follows each reply sent with method_gopher; the About requests use method_none and their replies
// end without it.
constexpr const char* terminator = "\r\n.\r\n";

class GopherTest : public test_support::SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    // The base fixture's directory and socket pair are unusable after a fatal failure, so nothing
    // more is set up.
    if (HasFatalFailure()) return;
    snprintf(server_name, sizeof server_name, "%s", "testhost");
    write_file("logs/twk.log", "");
    write_file("temp/.keep", "");
    write_file("gopher/readme.txt", "read me\n");
    write_file("gopher/docs/notes.txt", "notes");
    write_file("gopher/secret/s.txt", "secret");
    // A literal tab in a name lets selectors show that %09 in a selector decodes to a tab.
    write_file("gopher/odd/t\tab.txt", "with a tab");
    // Both a%09b and a\tb exist: the selector 0/odd/a%09b is expected to return "literal name", so
    // a name that really holds %09 is found before decoding is tried.
    write_file("gopher/odd/a%09b", "literal name");
    write_file("gopher/odd/a\tb", "tab name");
    write_file("gopher/odd/sub\tdir/in.txt", "inner");
    snprintf(settings.gopherdir, sizeof settings.gopherdir, "%s/gopher/", dir_.path.c_str());
    snprintf(settings.webdir, sizeof settings.webdir, "%s/gopher/", dir_.path.c_str());
    snprintf(settings.tempdir, sizeof settings.tempdir, "%s/temp/", dir_.path.c_str());
    snprintf(settings.logdir, sizeof settings.logdir, "%s/logs/", dir_.path.c_str());
    settings.throttle = 1000;
    settings.buffsize = 8192;
    // The alias maps /secret/ onto the secret directory with user jane, and the Selectors row for
    // /secret/s.txt expects the refusal reply for it.
    std::ofstream(ini_file_name, std::ios::binary | std::ios::trunc)
        << "[Extensions]\r\nMap1=TXT 0 text/plain\r\n[Aliases]\r\nAlias1=/secret/ " << dir_.path
        << "/gopher/secret/ jane Anywhere - - D\r\n[Users]\r\nUser1=jane secret\r\n";
    platform::forget_profiles();
    read_tables();
  }

  void TearDown() override {
    // The slot is closed before the tables are freed, and the base fixture is torn down last.
    close_slot();
    free_tables();
    SlotTest::TearDown();
  }

  // Hands `line` to `handler` as the request parser would, runs the send engine to the
  // end and returns what the client received.
  std::string request(void (*handler)(Connection*), const std::string& line, int method) {
    // Each request gets a fresh slot, so one test can send several requests.
    close_slot();
    open_slot(true);
    if (c_ == nullptr) return "<no slot>";
    c_->method = method;
    // current_line points into line_, a fixture member, so the text outlives the handler call and
    // every send turn.
    snprintf(line_, sizeof line_, "%s", line.c_str());
    c_->current_line = line_;
    handler(c_);
    // At most 1000 turns, so a send that never finishes fails the state check below instead of
    // hanging the test.
    for (int turns = 0; c_->state == state_send && turns < 1000; ++turns) send_turn(c_);
    EXPECT_EQ(c_->state, state_idle) << line;
    std::string received;
    char buffer[65536];
    ssize_t count;
    while ((count = read(peer_, buffer, sizeof buffer)) > 0) received.append(buffer, count);
    return received;
  }

  // The file's packed date, formatted with listing_date, so expected menu lines match the real
  // modification time of each fixture file.
  uint16_t date_of(const std::string& name) {
    platform::FileStatus status{};
    platform::file_status(file(name).c_str(), &status);
    return status.date;
  }

  std::string selector(const std::string& line) {
    return request(serve_gopher_selector, line, method_gopher);
  }

  char line_[2048];
};

TEST_F(GopherTest, RootMenuWithAndWithoutTheAboutItem) {
  std::string readme_date = listing_date(date_of("gopher/readme.txt"));
  std::string menu = "1Dir : docs\t1/docs\ttesthost\t70\r\n"
                     "1Dir : odd\t1/odd\ttesthost\t70\r\n"
                     "0File:   readme.txt is        8 bytes " + readme_date +
                     "\t0/readme.txt\ttesthost\t70\r\n"
                     "1Dir : secret\t1/secret\ttesthost\t70\r\n"
                     ".\r\n" + terminator;
  // Entries are listed by name, directories as type 1, the file with its size right-aligned and
  // its date; the About item comes first unless gopher_about_hide is set.
  EXPECT_EQ(request(serve_gopher_root, "", method_gopher),
            "0About this gopher server\tAbout\ttesthost\t70\r\n" + menu);
  settings.gopher_about_hide = 1;
  EXPECT_EQ(request(serve_gopher_root, "", method_gopher), menu);
}

TEST_F(GopherTest, AboutTextOrAboutFile) {
  // The About command leaves the method unset, so nothing follows the about file.
  EXPECT_EQ(request(send_gopher_about, "About", method_none),
            "\r\nThis server is running Tarnwick/Personal-1.50-32bit\r\n the web & gopher server "
            "for ms-windows.\r\nMore information about Tarnwick is in README.md, in its source "
            "distribution.\r\n\r\n\n.\n");
  snprintf(settings.gopher_about_filename, sizeof settings.gopher_about_filename, "%s",
           file("gopher/readme.txt").c_str());
  // With an about file set, its content is sent as stored and nothing is appended.
  EXPECT_EQ(request(send_gopher_about, "About", method_none), "read me\n");
}

TEST_F(GopherTest, Selectors) {
  struct Case {
    const char* label;
    std::string line;
    std::string expected;
  } cases[] = {
      {"text file", "0/readme.txt", std::string("read me\n") + terminator},
      {"any type is sent alike", "9/readme.txt", std::string("read me\n") + terminator},
      {"backslash path", "0\\docs\\notes.txt", std::string("notes") + terminator},
      {"directory", "1/docs",
       "0File:    notes.txt is        5 bytes " + std::string(listing_date(date_of("gopher/docs/notes.txt"))) +
           "\t0/docs/notes.txt\ttesthost\t70\r\n.\r\n" + terminator},
      {"double periods", "0/docs/../readme.txt", refusal},
      {"alias owned by a user", "0/secret/s.txt", refusal},
      {"path over 255 characters", "0/" + std::string(300, 'x'), refusal},
      {"encoded TAB", "0/odd/t%09ab.txt", std::string("with a tab") + terminator},
      {"a name that really holds %09", "0/odd/a%09b", std::string("literal name") + terminator},
      {"encoded TAB in a directory", "1/odd/sub%09dir",
       "0File:       in.txt is        5 bytes " + std::string(listing_date(date_of("gopher/odd/sub\tdir/in.txt"))) +
           "\t0/odd/sub%09dir/in.txt\ttesthost\t70\r\n.\r\n" + terminator},
      {"missing file", "0/none.txt", ""},
  };
  for (const Case& row : cases) {
    // Cleared for each row, so the log check sees only this row's output; the missing file gives
    // an empty reply.
    log_.clear();
    EXPECT_EQ(selector(row.line), row.expected) << row.label;
    if (row.expected == refusal) {
      EXPECT_EQ(log_, "Double periods in filename!\r\n") << row.label;
    }
  }
}

}  // namespace
