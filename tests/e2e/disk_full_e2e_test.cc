// A full disk under the log directory, on a 64 KiB tmpfs the test mounts (root only): every
// log, counts and referrer file is reported once until a write to it lands again, and each
// keeps whole lines only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/server_process.h"

using test_support::ServerProcess;

namespace {

// Mounts a 64 KiB tmpfs over `path` on construction and records in `mounted` whether that worked.
// The destructor detaches lazily (MNT_DETACH), so the unmount goes through even while the server's
// log files are still open there.
struct TmpfsMount {
  std::string path;
  bool mounted = false;
  explicit TmpfsMount(const std::string& where) : path(where) {
    mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~TmpfsMount() {
    if (mounted) umount2(path.c_str(), MNT_DETACH);
  }
};

// Fills the file system holding `path` with one file; returns its descriptor.
int fill_disk(const std::string& path) {
  // Writes 512-byte blocks until a write returns 0 or fails (ENOSPC once the tmpfs is full). The
  // descriptor stays open so the space stays taken until the caller closes and unlinks the file.
  // If open fails, -1 is returned and nothing is written.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  char block[512];
  memset(block, 'f', sizeof block);
  while (fd >= 0 && write(fd, block, sizeof block) > 0) {
  }
  return fd;
}

// Splits on '\n' only, so lines the server ends with "\r\n" keep their '\r', which every pattern
// below expects.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string request_for(int n) {
  char text[256];
  snprintf(text, sizeof text,
           "GET /missing-%04d-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx HTTP/1.0\r\n"
           "Referer: http://ref.example/%04d\r\n\r\n",
           n, n);
  return text;
}

TEST(DiskFull, EachFileReportedOnceAndKeptWhole) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to mount a 64 KiB tmpfs over the log directory";
  }
  ServerProcess server;
  // Writing this first makes the logs directory exist to mount over; the tmpfs then hides it.
  server.site.write("logs/.keep", "");
  TmpfsMount logs(server.site.file("logs"));
  if (!logs.mounted) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << ")";
  }
  // Written after the mount, so the access log lives on the tmpfs.
  server.site.write("logs/twk.log", "\r\n");
  ASSERT_TRUE(server.start()) << server.output;
  // Request 0 goes in before the disk fills, so every file gets at least one line.
  test_support::exchange(server.http_port, request_for(0));

  // Filled only after start-up, so the server's start-up writes succeed.
  int filler = fill_disk(server.site.file("logs/filler"));
  ASSERT_GE(filler, 0);
  for (int n = 1; n <= 40; ++n) test_support::exchange(server.http_port, request_for(n));
  close(filler);
  // Freeing the space lets request 41 land, which must bring a "Written again" for each file.
  ASSERT_EQ(unlink(server.site.file("logs/filler").c_str()), 0);
  test_support::exchange(server.http_port, request_for(41));
  server.signal(SIGTERM);
  ASSERT_EQ(server.wait_exit(), 0);

  // Per file: a failure is reported, then nothing until a write lands and says so.
  const char* files[] = {"twk.log", "error.log", "counts.twk", "referer.twk"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    std::string shown = std::string("[logs\\") + name + "]";
    int reports = 0;
    // `failing` is set by a report and cleared by a recovery; a second report while it is set
    // means the file was reported twice.
    bool failing = false;
    for (const std::string& line : split_lines(server.output)) {
      if (line.find(shown) == std::string::npos) continue;
      if (line.rfind("UNABLE TO WRITE TO", 0) == 0) {
        EXPECT_FALSE(failing) << server.output;
        failing = true;
        ++reports;
      } else if (line.rfind("Written again", 0) == 0) {
        EXPECT_TRUE(failing);
        failing = false;
      }
    }
    EXPECT_GE(reports, 1) << server.output;
    EXPECT_FALSE(failing) << "the last request was written";
  }

  // Only whole lines, the first and the last request among them.
  std::string date = "\\d\\d/\\w{3}/\\d{4}:\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}";
  std::string path = "/missing-(\\d{4})-x{55}";
  struct Shape {
    const char* name;
    std::regex line;
  } shapes[] = {
      {"twk.log", std::regex("\r|127\\.0\\.0\\.1 - - \\[" + date + "\\] \"GET " + path +
                             " HTTP/1\\.0\" - \\d+\r")},
      {"error.log", std::regex("Not found \\(" + path + "\\)  Referer \\( ?http://ref\\.example/"
                               "\\d{4}\\)\r")},
      {"counts.twk",
       std::regex("\\[(Totals|Commands)\\]\r|(Connects|FilesSentOK|BytesSent)=\\d+\r|" + path +
                  "=\\d+ " + date + "\r")},
      {"referer.twk",
       std::regex("\\[" + path + "\\]\r|(%20)?http://ref\\.example/\\d{4}=\\d+ " + date + "\r")},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::string text = server.site.read(std::string("logs/") + shape.name);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    for (const std::string& line : split_lines(text)) {
      EXPECT_TRUE(std::regex_match(line, shape.line)) << line;
    }
    // Finding the first and the last request shows that writes landed both before and after the
    // full spell.
    EXPECT_NE(text.find("/missing-0000-"), std::string::npos);
    EXPECT_NE(text.find("/missing-0041-"), std::string::npos);
  }
}

}  // namespace
