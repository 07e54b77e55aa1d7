// The server killed (SIGKILL) at 50 moments of a mixed load, chosen by a seeded generator
// so a failure can be replayed. After each restart every profile file parses, the access
// log, the connection total, the counted hits and the referrers agree within what was in
// flight at the kill, the board is whole, and no temporary file is left behind.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/log_files.h"
#include "support/server_process.h"

using test_support::ServerProcess;

namespace {

constexpr int kills = 50;
constexpr int clients = 3;
constexpr const char* board_page = "<html><body><h1>Board</h1>\r\n";

constexpr const char* site_config =
    "pollevery=20\nwebdirbrowsing=1\nlogstatus=1\n"
    "[Extensions]\nMap1=HTM h text/html\nMap2=TXT t text/plain\n"
    "[Aliases]\n"
    "Alias1=/messages html\\messages\\ Anybody Anywhere N M\n"
    "Alias2=/cgi/ cgi\\ Anybody Anywhere C\n";

struct Request {
  bool gopher;
  std::string text;
  std::string answer_end;  // how a whole answer ends
};

std::vector<Request> mixed_load() {
  std::string body = "name=Ann&subject=Hi&text=Hello+there";
  return {
      {false, "GET /a.txt HTTP/1.0\r\nReferer: http://r.example/\r\n\r\n", "a file\r\n"},
      {false, "GET /dir/ HTTP/1.0\r\n\r\n", "</PRE>\r\n"},
      {false,
       "POST /messages/general HTTP/1.0\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
       "Hello there\r\n"},
      {false, "GET /missing.txt HTTP/1.0\r\nReferer: http://other.example/x\r\n\r\n", "</html>"},
      {true, "/g.txt\r\n", "gopher\r\n"},
      {false, "GET /cgi/hello.cgi?x=1 HTTP/1.0\r\n\r\n", "hello\r\n"},
  };
}

// One exchange; true when the whole answer came and then the end of the stream.
bool exchange_whole(int port, const Request& r) {
  int s = test_support::connect_to(port);
  if (s < 0) return false;
  send(s, r.text.data(), r.text.size(), MSG_NOSIGNAL);
  std::string received;
  bool ended = false;
  for (int waits = 0; waits < 100; ++waits) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[16384];
    ssize_t got = recv(s, buffer, sizeof buffer, 0);
    if (got <= 0) {
      ended = got == 0;
      break;
    }
    received.append(buffer, static_cast<size_t>(got));
  }
  close(s);
  return ended && received.size() >= r.answer_end.size() &&
         received.compare(received.size() - r.answer_end.size(), r.answer_end.size(), r.answer_end) == 0;
}

struct Tally {
  long log_lines;
  long connects;
  long hits;
  long referrers;
};

Tally tally(const ServerProcess& server) {
  std::string counts = server.site.read("logs/counts.twk");
  auto at_least_zero = [](long n) { return n < 0 ? 0 : n; };
  return {test_support::access_log_line_count(server.site.read("logs/twk.log")),
          at_least_zero(test_support::profile_number(counts, "Totals", "Connects")),
          at_least_zero(test_support::profile_section_sum(counts, "Commands")),
          at_least_zero(test_support::profile_section_sum(server.site.read("logs/referer.twk"), ""))};
}

// Files a write through a temporary file leaves when killed before its rename, and slot
// files of the last requests: the start-up clean-up removes both.
std::vector<std::string> leftovers(const ServerProcess& server) {
  std::vector<std::string> found;
  for (const char* dir : {"logs", "temp", "html/messages", "."}) {
    for (const auto& entry : std::filesystem::directory_iterator(server.site.file(dir))) {
      std::string name = entry.path().filename().string();
      bool temporary = name.find(".twk-") != std::string::npos;
      bool slot_file = std::string(dir) == "temp" && entry.is_regular_file();
      if (temporary || slot_file) found.push_back(std::string(dir) + "/" + name);
    }
  }
  return found;
}

// The test process adopts what a killed server leaves running (its CGI programs), so
// kill_hard can wait for them: one that wrote its slot file after the next server had
// cleaned the temp directory would look like a file that server left behind.
void adopt_orphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

void kill_hard(ServerProcess& server) {
  kill(server.pid, SIGKILL);
  waitpid(server.pid, nullptr, 0);
  server.pid = -1;
  for (int waited_ms = 0; waited_ms < 5000; waited_ms += 10) {
    pid_t reaped = waitpid(-1, nullptr, WNOHANG);
    if (reaped < 0) break;  // no children left
    if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (server.output_fd >= 0) close(server.output_fd);
  server.output_fd = -1;
  server.output.clear();
  server.next_from = 0;
}

TEST(Crash, KilledAtFiftyMomentsOfLoadLeavesEveryFileWhole) {
  adopt_orphans();
  ServerProcess server;
  server.site.write("html/a.txt", "a file\r\n");
  server.site.write("html/dir/one.txt", "1");
  server.site.write("html/dir/two.htm", "<title>Two</title>");
  server.site.write("html/messages/general.htm", board_page);
  server.site.write("gopher/g.txt", "gopher\r\n");
  server.site.write("cgi/hello.cgi", "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\nhello\\r\\n' > \"$3\"\n");
  chmod(server.site.file("cgi/hello.cgi").c_str(), 0755);
  server.site.write("logs/twk.log", "\r\n");
  ASSERT_TRUE(server.start(site_config)) << server.output;

  const std::vector<Request> load = mixed_load();
  std::mt19937 random(20261213);
  Tally before = tally(server);
  for (int round = 0; round < kills; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    int kill_after_ms = std::uniform_int_distribution<int>(5, 150)(random);
    unsigned first = random();
    std::atomic<bool> stop{false};
    std::atomic<long> started{0};
    std::atomic<long> whole{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
      threads.emplace_back([&, t] {
        for (unsigned i = first + t; !stop; ++i) {
          const Request& r = load[i % load.size()];
          ++started;
          if (exchange_whole(r.gopher ? server.gopher_port : server.http_port, r)) ++whole;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms));
    kill_hard(server);
    stop = true;
    for (std::thread& t : threads) t.join();

    ASSERT_TRUE(server.start(site_config)) << server.output;
    EXPECT_EQ(leftovers(server), std::vector<std::string>{});
    for (const char* name : {"logs/counts.twk", "logs/referer.twk", "tarnwick.ini"}) {
      ASSERT_EQ(test_support::bad_profile_lines(server.site.read(name)), std::vector<std::string>{}) << name;
    }
    ASSERT_EQ(test_support::bad_access_log_lines(server.site.read("logs/twk.log")), std::vector<std::string>{});
    std::string board = server.site.read("html/messages/general.htm");
    ASSERT_EQ(board.compare(0, strlen(board_page), board_page), 0);
    ASSERT_EQ(board.compare(board.size() - 2, 2, "\r\n"), 0) << board.substr(board.size() - 200);

    // Every connection that closed was logged and counted before its socket closed; the
    // connections in flight at the kill (one per client at most) may be in some files and
    // not yet in others, and the server closes one connection at a time.
    Tally after = tally(server);
    long logged = after.log_lines - before.log_lines;
    EXPECT_GE(logged, whole - clients);
    EXPECT_LE(logged, started.load());
    EXPECT_LE(std::abs((after.connects - before.connects) - logged), 1);
    EXPECT_LE(std::abs((after.hits - before.hits) - (after.connects - before.connects)), 1);
    EXPECT_LE(std::abs((after.referrers - before.referrers) - (after.connects - before.connects)), 1);
    before = after;
    if (HasFailure()) break;
  }
  printf("crash: %d kills; access log %ld lines, Connects %ld, hits %ld, referrers %ld\n", kills,
         before.log_lines, before.connects, before.hits, before.referrers);
}

}  // namespace
