/*
 * Checks the server's status output: the text report built from in-memory counters and the counts
 * file in the log directory, the per-slot active-sockets listing written to the screen log, and
 * the dump of listener socket options. A fixture saves the globals these tests change, points the
 * log directory at a temporary directory, installs a table of slots whose string pointers aim into
 * local buffers, and restores the globals in TearDown. Each test sets only the values it needs and
 * compares exact CRLF text, so slots left value-initialised are listed as idle.
 */
#include "report/statistics.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/settings.h"
#include "core/connection.h"
#include "core/server.h"
#include "log/screen_log.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "support/temp_dir.h"
#include "util/dates.h"
#include "util/text.h"

namespace {

// A connection record whose buffers are local arrays.
struct TestSlot {
  // Sized by the same constants the tests pass to snprintf when filling a slot, so each write into
  // remote_host, path or status_note stays inside these arrays.
  char remote_host[header_text_size] = "";
  char path[path_size] = "";
  char status_note[status_note_size] = "";
};

// A fresh log directory, a table of 32 hand-built slots and the screen log captured; the
// globals are put back afterwards.
class StatusPages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every global is saved before any is changed, so TearDown puts back the process's own values
    // even when a test overwrites several of them.
    saved_settings_ = settings;
    saved_table_ = connection_table;
    saved_counters_[0] = connections_accepted;
    saved_counters_[1] = dirs_sent;
    saved_counters_[2] = files_sent;
    saved_counters_[3] = posts_received;
    snprintf(saved_host_, sizeof saved_host_, "%s", host_name_text);
    saved_gopher_ = gopher_listener;
    saved_http_ = http_listener;
    // The report tests write counts.twk into this directory, so the grand totals they expect come
    // from files this fixture owns.
    snprintf(settings.logdir, sizeof settings.logdir, "%s", log_dir().c_str());
    for (int i = 0; i < table_size; ++i) {
      // Resetting each slot to a value-initialised Connection gives every slot the default state
      // and zero counts, which is what makes all 32 count as idle in ActiveSocketsAllIdle.
      slots_[i] = Connection{};
      slots_[i].remote_host = buffers_[i].remote_host;
      slots_[i].path = buffers_[i].path;
      slots_[i].status_note = buffers_[i].status_note;
      // The slot number is what the listing prints as the row label, e.g. 2 becomes "02)".
      slots_[i].slot_number = i;
    }
    // The table now points into this fixture; TearDown restores saved_table_ before slots_ is
    // destroyed with the fixture.
    connection_table.slots = slots_;
    screen_log_set_capture(&screen_);
  }

  void TearDown() override {
    // Capture is removed first, so nothing written while the globals are restored lands in
    // screen_.
    screen_log_set_capture(nullptr);
    platform::forget_profiles();
    settings = saved_settings_;
    connection_table = saved_table_;
    connections_accepted = saved_counters_[0];
    dirs_sent = saved_counters_[1];
    files_sent = saved_counters_[2];
    posts_received = saved_counters_[3];
    snprintf(host_name_text, sizeof host_name_text, "%s", saved_host_);
    gopher_listener = saved_gopher_;
    http_listener = saved_http_;
  }

  // The report with the current time it names; the report is rebuilt until the clock did
  // not pass a second boundary while it was made.
  std::string report(std::string* now_text) {
    // Example: if the clock reads ...:59 before the build and ...:00 after it, the two texts
    // differ and the report is rebuilt; the loop ends on the first build made within one second.
    for (;;) {
      std::string before = ctime_text(platform::now());
      std::string text = build_status_report();
      if (ctime_text(platform::now()) == before) {
        *now_text = before;
        return text;
      }
    }
  }

  // The test's log directory, ending in a slash as the setting does.
  std::string log_dir() const { return dir_.path + "/"; }

  test_support::TempDir dir_;
  std::string screen_;
  Connection slots_[table_size];
  TestSlot buffers_[table_size];

 private:
  Settings saved_settings_;
  ConnectionTable saved_table_;
  int saved_counters_[4];
  char saved_host_[101];
  int saved_gopher_;
  int saved_http_;
};

TEST_F(StatusPages, StatusReport) {
  snprintf(host_name_text, sizeof host_name_text, "%s", "tarn.example");
  connection_table.created = 849909599;
  connections_accepted = 12;
  dirs_sent = 3;
  files_sent = 7;
  posts_received = 1;
  // Values are shown exactly as stored, also a byte count no 32-bit number holds.
  std::ofstream(log_dir() + "counts.twk", std::ios::binary)
      << "[Totals]\r\nStartDate=Jan 1 1997\r\nConnects=41\r\nFilesSentOK=40\r\n"
         "BytesSent=123456789012\r\n";
  std::string now;
  std::string text = report(&now);
  // Formatted with the same ctime_text the expected report line uses, so the comparison does not
  // depend on the machine's time zone.
  std::string up_since = ctime_text(849909599);
  // StartDate is expected back verbatim as text, and the since-reboot block shows the four
  // in-memory counters set above.
  EXPECT_EQ(text,
            "Tarnwick Personal-1.50-32bit Stats  - running on tarn.example\r\n"
            "\r\n-------------- Totals Since Reboot ------------\r\n"
            "      Current time is: " + now + "\r\n"
            "      Server Up Since: " + up_since + "\r\n"
            "          Connections: 12\r\n"
            "            Sent Dirs: 3\r\n"
            "           Sent Files: 7\r\n"
            "                Posts: 1\r\n"
            "\r\n---------------- Grand Totals -----------------\r\n"
            "         Totals since: Jan 1 1997\r\n"
            "          Connections: 41\r\n"
            " Files & Dirs Sent OK: 40\r\n"
            "           Bytes Sent: 123456789012\r\n");
}

TEST_F(StatusPages, GrandTotalsWithoutCountsFile) {
  std::string now;
  std::string text = report(&now);
  // Without a counts file every grand total, including the start date, is expected as 0.
  EXPECT_NE(text.find("\r\n---------------- Grand Totals -----------------\r\n"
                      "         Totals since: 0\r\n"
                      "          Connections: 0\r\n"
                      " Files & Dirs Sent OK: 0\r\n"
                      "           Bytes Sent: 0\r\n"),
            std::string::npos)
      << text;
  // The grand totals block is expected to be the last part of the report.
  EXPECT_TRUE(text.ends_with("           Bytes Sent: 0\r\n"));
}

// The report reads the file afresh: totals another process wrote since the last report
// show in the next one.
TEST_F(StatusPages, GrandTotalsFollowTheFile) {
  std::string now;
  // The first report is made before the file exists, so the second can only show 5 if the file is
  // read again.
  report(&now);
  std::ofstream(log_dir() + "counts.twk", std::ios::binary) << "[Totals]\r\nConnects=5\r\n";
  // FilesSentOK is absent from the file and is expected as 0.
  EXPECT_NE(report(&now).find("          Connections: 5\r\n Files & Dirs Sent OK: 0\r\n"),
            std::string::npos);
}

TEST_F(StatusPages, ActiveSocketsAllIdle) {
  show_active_sockets();
  EXPECT_EQ(screen_,
            "\r\nSock # state [bytes sent/size] filename remotehost\r\n"
            "\r\nThere are 32 idle sockets.\r\n\r\n");
}

TEST_F(StatusPages, ActiveSocketsInUse) {
  std::string sent_file = log_dir() + "big.gif";
  // A 5000-byte file, so the size column of the sending slot shows its real length.
  std::ofstream(sent_file, std::ios::binary) << std::string(5000, 'x');
  Connection& sending = slots_[2];
  sending.state = state_send;
  sending.bytes_sent = 1024;
  snprintf(sending.remote_host, header_text_size, "%s", "10.0.0.7");
  snprintf(sending.path, path_size, "%s", sent_file.c_str());
  Connection& waiting = slots_[11];
  waiting.state = state_cgi_wait;
  snprintf(waiting.remote_host, header_text_size, "%s", "a-rather-long-host.example");
  snprintf(waiting.path, path_size, "%s", "/cgi-bin/none.pl");
  Connection& directory = slots_[12];
  directory.state = state_read;
  snprintf(directory.remote_host, header_text_size, "%s", "h");
  snprintf(directory.path, path_size, "%s", log_dir().c_str());
  show_active_sockets();
  // The expected rows show a four-letter state, the host right-aligned in 15 columns and left
  // uncut when longer, byte counts in 7 columns, and size -1 for the CGI path that names no file
  // and for the directory; 32 slots minus these 3 leaves 29 idle.
  EXPECT_EQ(screen_, "\r\nSock # state [bytes sent/size] filename remotehost\r\n"
                     "02) Send        10.0.0.7    1024/   5000 " + sent_file + "\r\n"
                     "11) CGIw a-rather-long-host.example       0/     -1 /cgi-bin/none.pl\r\n"
                     "12) Read               h       0/     -1 " + log_dir() + "\r\n"
                     "\r\nThere are 29 idle sockets.\r\n\r\n");
}

TEST_F(StatusPages, SocketInfo) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The port stays 0, so bind picks a free loopback port and parallel runs do not collide.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 5), 0);
  gopher_listener = listener;
  http_listener = -1;  // not open: its option read fails
  show_socket_info();
  // The output is already captured, so the listener is closed before the checks, where a failed
  // expectation would otherwise leave it open.
  close(listener);
  EXPECT_TRUE(screen_.starts_with("\r\nDescription = ")) << screen_;
  EXPECT_NE(screen_.find("\r\n     Status = Running\r\n    Version = 101\r\nHighVersion = 101\r\n"
                         " VendorInfo = glibc "),
            std::string::npos)
      << screen_;
  // s1 is the listening socket, so SO_ACCEPTCONN reads 1; s2's read fails on descriptor -1 and is
  // expected as -1.
  EXPECT_TRUE(screen_.ends_with("\r\n\r\n\r\n"
                                "s1 SO_ACCEPTCONN  1\r\n"
                                "s2 SO_ACCEPTCONN  -1\r\n"
                                "s1 SO_DONTLINGER  1\r\n"
                                "s1 SO_LINGER.l_onoff  0\r\n"
                                "s1 SO_LINGER.l_linger  0\r\n"
                                "\r\n"))
      << screen_;
}

}  // namespace
