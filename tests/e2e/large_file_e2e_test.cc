// A file of 4 GiB and more through the real binary: its size in the header, the listings
// and the logs is the whole 64-bit size. The file is sparse, and no test reads its body.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/server_process.h"

using test_support::ServerProcess;

namespace {

// 2001-03-04 12:00:00 UTC: the same calendar day in every time zone from -11 to +11.
constexpr time_t fixed_mtime = 983707200;
constexpr const char* fixed_date = "Sun, 04 Mar 2001 12:00:00 GMT";
constexpr int64_t large_size = (int64_t{1} << 32) + 10;

class LargeFileE2e : public ::testing::Test {
 protected:
  ServerProcess server;

  // A sparse file of large_size bytes whose last ten bytes are "0123456789".
  void write_large(const std::string& name) {
    server.site.write(name, "");
    std::string path = server.site.file(name);
    ASSERT_EQ(truncate(path.c_str(), large_size - 10), 0);
    FILE* file = fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    fputs("0123456789", file);
    fclose(file);
    timeval times[2] = {{fixed_mtime, 0}, {fixed_mtime, 0}};
    utimes(path.c_str(), times);
  }

  void SetUp() override {
    write_large("html/big/big.qqq");
    write_large("gopher/big/big.qqq");
    server.site.write("logs/twk.log", "");
    ASSERT_TRUE(server.start("webdirbrowsing=1\n")) << server.output;
  }
};

TEST_F(LargeFileE2e, SizeIsTheWholeSize) {
  const std::string header =
      std::string("HTTP/1.0 200 OK\r\nServer: Tarnwick/Personal-1.50-32bit\r\nMIME-version: "
                  "1.0\r\nLast-Modified: ") +
      fixed_date + "\r\nContent-Length: 4294967306\r\n\r\n";
  EXPECT_EQ(test_support::exchange(server.http_port, "HEAD /big/big.qqq HTTP/1.0\r\n\r\n"),
            header);

  // A GET sends the same header; the client reads only that and goes away.
  int client = test_support::connect_to(server.http_port);
  ASSERT_GE(client, 0);
  const std::string request = "GET /big/big.qqq HTTP/1.0\r\n\r\n";
  ASSERT_EQ(send(client, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string received;
  char buffer[4096];
  while (received.find("\r\n\r\n") == std::string::npos) {
    ssize_t got = recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    received.append(buffer, static_cast<size_t>(got));
  }
  close(client);
  EXPECT_EQ(received.substr(0, header.size()), header);

  std::string html = test_support::exchange(server.http_port, "GET /big/ HTTP/1.0\r\n\r\n");
  EXPECT_NE(html.find("4194 MB"), std::string::npos) << html;
  std::string menu = test_support::exchange(server.gopher_port, "1/big\r\n");
  EXPECT_NE(menu.find("File:      big.qqq is 4294967306 bytes Mar  4, 2001\t"), std::string::npos)
      << menu;
}

}  // namespace
