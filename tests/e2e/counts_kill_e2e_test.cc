// The real server is killed (SIGKILL) again and again while clients ask for paths it has
// never counted, so that it is often inside the appends of counts.twk and referer.twk.
// Each time the files are read back as they were left: every line whole and of the form
// the server writes; the lines of an append cut short may only stand behind a zero byte
// at the start of a line, which readers take for the end of the file. The server started
// again on the same files goes on counting.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "support/server_process.h"

using test_support::ServerProcess;

namespace {

// The lines before the first line that starts with a zero byte, and whether such a
// line was found.
std::string readable_part(const std::string& content, bool* cut) {
  size_t at = 0;
  while (at < content.size()) {
    if (content[at] == '\0') break;
    size_t newline = content.find('\n', at);
    if (newline == std::string::npos) {
      at = content.size();
      break;
    }
    at = newline + 1;
  }
  *cut = at < content.size();
  return content.substr(0, at);
}

// Every line of a counts or referrer file as the server writes it.
void expect_whole_lines(const std::string& name, const std::string& content) {
  SCOPED_TRACE(name);
  bool cut = false;
  std::string readable = readable_part(content, &cut);
  EXPECT_EQ(readable.find('\0'), std::string::npos);
  if (readable.empty()) return;
  ASSERT_TRUE(readable.ends_with("\r\n")) << readable.substr(readable.size() - 40);
  static const std::regex line_form(
      R"(\[[^\]\r\n]+\]|[A-Za-z]+=[0-9]+|[^=\r\n]+=[0-9]+ [0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}:)"
      R"([0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}|StartDate=[^\r\n]+)");
  size_t start = 0;
  while (start < readable.size()) {
    size_t end = readable.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string line = readable.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(line, line_form)) << "torn line: " << line;
    start = end + 2;
  }
}

TEST(CountsAfterKill, NewPathsCutShortLeaveNoTornLine) {
  ServerProcess server;
  ASSERT_TRUE(server.start("logstatus=1\n"));
  std::atomic<int> next{0};
  int cut_seen = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> stop{false};
    std::thread client([&] {
      for (int i = 0; i < 100000 && !stop; ++i) {
        int n = next++;
        test_support::exchange(server.http_port,
                               "GET /new/path/" + std::to_string(n) +
                                   " HTTP/1.0\r\nReferer: http://from.example/" +
                                   std::to_string(n) + "\r\n\r\n",
                               1000);
      }
    });
    // Each round kills at another moment of the flood.
    usleep(static_cast<useconds_t>(30000 + round * 17000));
    server.signal(SIGKILL);
    EXPECT_NE(server.wait_exit(), -1);
    stop = true;
    client.join();
    for (const char* name : {"logs/counts.twk", "logs/referer.twk"}) {
      std::string content = server.site.read(name);
      bool cut = false;
      readable_part(content, &cut);
      if (cut) ++cut_seen;
      expect_whole_lines(name, content);
    }
    close(server.output_fd);
    server.output_fd = -1;
    server.output.clear();
    server.next_from = 0;
    ASSERT_TRUE(server.start("logstatus=1\n"));
  }
  // The restarted server reads what the kills left and counts a new path on top of it.
  test_support::exchange(server.http_port, "GET /after/the/kills HTTP/1.0\r\n\r\n");
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
  std::string counts = server.site.read("logs/counts.twk");
  expect_whole_lines("counts.twk at the end", counts);
  EXPECT_NE(counts.find("\r\n/after/the/kills=1 "), std::string::npos);
  EXPECT_GT(next.load(), 8);
  // How often a kill landed inside an append is left to chance; it is shown, not asserted.
  std::printf("appends found cut short: %d\n", cut_seen);
}

}  // namespace
