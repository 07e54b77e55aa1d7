// Admission switches and time limits, with the server running inside the test process so
// the pause switch and the clock can be moved.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/accept.h"
#include "core/connection.h"
#include "log/statistics.h"
#include "platform/clock.h"
#include "support/in_process.h"

using test_support::InProcessServer;

namespace {

TEST(Admission, PausedServerAnswersMaintenanceAndKeepsCounting) {
  InProcessServer server;
  ASSERT_EQ(server.start(), 0) << server.log;
  set_paused(true);
  int accepted_before = connections_accepted;
  std::string reply;
  server.run_client([&] { reply = test_support::exchange(server.http_port, "GET / HTTP/1.0\r\n\r\n"); });
  set_paused(false);
  EXPECT_EQ(reply,
            "HTTP/1.0 502 Service temporarily overloaded / Maintenance\r\n\r\n"
            "\r\n\r\nSorry, the server is temporarily paused for maintenance.  Please try again "
            "in a few minutes.\r\n");
  EXPECT_NE(server.log.find("Refusing connection from [127.0.0.1]!\r\n"), std::string::npos);
  EXPECT_EQ(connections_accepted, accepted_before + 1);
  EXPECT_EQ(count_in_use(), 0);
}

TEST(Admission, ReadTimesOutSixtySecondsAfterAcceptance) {
  InProcessServer server;
  server.site.write("logs/twk.log", "");
  ASSERT_EQ(server.start("view_closing=1\n"), 0) << server.log;
  int client = test_support::connect_to(server.http_port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(server.pump_until([] { return count_in_use() == 1; }));
  // Well inside the limit the connection stays; past sixty seconds it is closed. (Real
  // seconds pass during the test too, so the first step stays clear of the boundary.)
  platform::advance_clock(50);
  server.pump_until([] { return false; }, 300);
  EXPECT_EQ(count_in_use(), 1);
  platform::advance_clock(11);
  EXPECT_TRUE(server.pump_until([] { return count_in_use() == 0; }));
  EXPECT_NE(server.log.find("Connection timed out on read\r\n"), std::string::npos) << server.log;
  EXPECT_NE(server.log.find(")    Close (0 bytes / 6"), std::string::npos) << server.log;
  std::string log = server.site.read("logs/twk.log");
  EXPECT_NE(log.find("-0700] \"GopherRoot\" - 0\r\n"), std::string::npos) << log;
  close(client);
}

}  // namespace
