// Admission switches and time limits, with the server running inside the test process so
// the pause switch and the clock can be moved.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "core/accept.h"
#include "core/connection.h"
#include "core/server.h"
#include "platform/clock.h"
#include "support/in_process.h"

using test_support::InProcessServer;

namespace {

TEST(Admission, PausedServerAnswersMaintenanceAndKeepsCounting) {
  InProcessServer server;
  ASSERT_EQ(server.start(), 0) << server.log;
  set_refusing_connections(true);
  int accepted_before = connections_accepted;
  std::string reply;
  server.run_client([&] { reply = test_support::exchange(server.http_port, "GET / HTTP/1.0\r\n\r\n"); });
  set_refusing_connections(false);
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
  ASSERT_TRUE(server.pump_tick());
  EXPECT_EQ(count_in_use(), 1);
  platform::advance_clock(11);
  EXPECT_TRUE(server.pump_until([] { return count_in_use() == 0; }));
  EXPECT_NE(server.log.find("Connection timed out on read\r\n"), std::string::npos) << server.log;
  EXPECT_NE(server.log.find(")    Close (0 bytes / 6"), std::string::npos) << server.log;
  std::string log = server.site.read("logs/twk.log");
  EXPECT_NE(log.find("] \"GopherRoot\" - 0\r\n"), std::string::npos) << log;
  close(client);
}

// A burst as large as the table arrives while the loop is busy elsewhere: every client's
// connection is taken by the system at once (none waits for a retried handshake or is
// reset) and is served once the loop turns.
TEST(Admission, BurstOfAFullTableWaitsInTheListenQueue) {
  InProcessServer server;
  server.site.write("html/a.txt", "burst\r\n");
  // One connection gets a send turn per timer tick; a short tick serves them all soon.
  ASSERT_EQ(server.start("pollevery=5\n"), 0) << server.log;
  std::vector<int> clients;
  for (int i = 0; i < table_size; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(c, 0);
    clients.push_back(c);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server.http_port));
    int r = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << errno;
  }
  // Nothing is pumped here, so only the listen queue can complete these handshakes.
  int connected = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int c : clients) {
    pollfd p{c, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
    int error = -1;
    socklen_t length = sizeof error;
    getsockopt(c, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error == 0) ++connected;
  }
  ASSERT_EQ(connected, table_size);
  const char request[] = "GET /a.txt HTTP/1.0\r\n\r\n";
  for (int c : clients) {
    ASSERT_EQ(send(c, request, sizeof request - 1, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof request - 1));
  }
  std::vector<std::string> replies(clients.size());
  std::vector<int> errors(clients.size(), 0);
  server.run_client(
      [&] {
        for (size_t i = 0; i < clients.size(); ++i) {
          int flags = fcntl(clients[i], F_GETFL);
          fcntl(clients[i], F_SETFL, flags & ~O_NONBLOCK);
          timeval limit{10, 0};
          setsockopt(clients[i], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
          char buffer[4096];
          ssize_t got;
          while ((got = recv(clients[i], buffer, sizeof buffer, 0)) > 0) {
            replies[i].append(buffer, static_cast<size_t>(got));
          }
          if (got < 0) errors[i] = errno;
        }
      },
      20000);
  for (size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(errors[i], 0);
    EXPECT_EQ(replies[i].rfind("HTTP/1.0 200 ", 0), 0u) << replies[i];
    EXPECT_TRUE(replies[i].size() >= 7 && replies[i].compare(replies[i].size() - 7, 7,
                                                             "burst\r\n") == 0)
        << replies[i];
    close(clients[i]);
  }
  EXPECT_EQ(server.log.find("Too many open connections"), std::string::npos) << server.log;
}

}  // namespace
