// Start-up, listening on both ports, reload and shutdown of the real binary.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/server_process.h"

using test_support::ServerProcess;

namespace {

// Holds a port by listening on it.
struct PortBlocker {
  int socket = -1;
  int port = test_support::free_port();
  PortBlocker() {
    socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(socket, 1);
  }
  ~PortBlocker() { close(socket); }
};

TEST(Startup, ListensOnBothPortsAndStopsOnSigterm) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.output;
  EXPECT_NE(server.output.find("Unable to register program as Windows 95 service.\n"), std::string::npos);
  EXPECT_NE(server.output.find("Reading TARNWICK.INI file...\n"), std::string::npos);
  EXPECT_NE(server.output.find("The start time is "), std::string::npos);
  EXPECT_NE(server.output.find("Using  tarnwick.ini  hostname = 'testhost'\n"), std::string::npos);

  for (int port : {server.http_port, server.gopher_port}) {
    int s = test_support::connect_to(port);
    EXPECT_GE(s, 0) << "port " << port;
    if (s >= 0) close(s);
  }
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
}

TEST(Startup, SigintStopsAndSighupReloads) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.output;
  server.output.clear();
  server.signal(SIGHUP);
  EXPECT_TRUE(server.wait_for_output("Freeing old INI information...\nReading TARNWICK.INI file...\n"))
      << server.output;
  server.signal(SIGINT);
  EXPECT_EQ(server.wait_exit(), 0);
}

// SIGUSR1 is File > Cycle Log Files: the access log moves to twk-001.log and a new one
// starts.
TEST(Startup, SigusrOneCyclesTheLogs) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.output;
  server.site.write("logs/twk.log", "an old line\r\n");
  server.signal(SIGUSR1);
  auto cycled = [&] {
    return server.site.exists("logs/twk-001.log") && server.site.exists("logs/twk.log");
  };
  for (int i = 0; i < 500 && !cycled(); ++i) usleep(10000);
  EXPECT_EQ(server.site.read("logs/twk-001.log"), "an old line\r\n");
  EXPECT_TRUE(server.site.exists("logs/twk.log"));
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
}

// A port in use fails start-up with the bind report and a non-zero exit, for either
// listener; the Gopher failure comes before any HTTP listener exists.
TEST(Startup, PortInUseFailsStartup) {
  for (bool block_gopher : {true, false}) {
    PortBlocker blocker;
    ServerProcess server;
    (block_gopher ? server.gopher_port : server.http_port) = blocker.port;
    ASSERT_TRUE(server.start("", false));
    int status = server.wait_exit();
    EXPECT_EQ(status, 1) << server.output;
    EXPECT_NE(server.output.find("Error Binding Socket to Port\nCheck your hostname and ipReason: 10048\n"),
              std::string::npos)
        << server.output;
    EXPECT_EQ(server.output.find("Listening..."), std::string::npos);
  }
}

// Headless, the operator learns on standard error where the server listens, or which
// listener could not bind and why.
TEST(Startup, StandardErrorNamesTheUrlsOrTheFailedListener) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.output;
  std::string serving = "tarnwick: serving http://127.0.0.1:" + std::to_string(server.http_port) +
                        "/ and gopher://127.0.0.1:" + std::to_string(server.gopher_port) + "/\n";
  EXPECT_TRUE(server.wait_for_output(serving)) << server.output;

  PortBlocker blocker;
  ServerProcess blocked;
  blocked.http_port = blocker.port;
  ASSERT_TRUE(blocked.start("", false));
  EXPECT_EQ(blocked.wait_exit(), 1);
  EXPECT_NE(blocked.output.find("tarnwick: cannot listen on 127.0.0.1:" +
                                std::to_string(blocker.port) + ": Address already in use\n"),
            std::string::npos)
      << blocked.output;
  EXPECT_EQ(blocked.output.find("tarnwick: serving"), std::string::npos);
}

// A configuration file named on the command line must be one: a missing file, a
// directory or an unreadable file ends start-up with status 2 and one line naming it,
// before any port is opened.
TEST(Startup, NamedIniFileMustExist) {
  test_support::TempDir dir;
  dir.write("sub/keep", "");
  struct Case {
    const char* name;
    std::string path;
    std::string message;
  } cases[] = {
      {"missing", dir.file("none.ini"), "tarnwick: --ini " + dir.file("none.ini") +
                                            ": No such file or directory\n"},
      {"a directory", dir.file("sub"), "tarnwick: --ini " + dir.file("sub") +
                                           ": is a directory, not a configuration file\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::string command =
        std::string(TWK_BINARY) + " --headless --ini '" + test.path + "' 2>&1; echo \"exit $?\"";
    EXPECT_EQ(test_support::run_command(command), test.message + "exit 2\n");
  }
}

// A configuration with a directory that is not there, or with junk in it, still starts
// the server: a missing directory is named on standard error, junk is passed over.
TEST(Startup, OddConfigurationsStillStart) {
  const struct {
    const char* label;
    std::string extra;
    std::string note;  // expected on standard error, or empty
  } cases[] = {
      {"a missing web directory", "webdir=nothere\\\n",
       "tarnwick: webdir nothere\\ (nothere/) is not a directory\n"},
      {"a 10 MB line and binary junk",
       std::string(10 << 20, 'x') + "\n" + std::string("\x01\xff\x00[\x7f=\x80\n", 8) + "[Op", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    ServerProcess server;
    ASSERT_TRUE(server.start(k.extra)) << server.output;
    if (!k.note.empty()) {
      EXPECT_TRUE(server.wait_for_output(k.note)) << server.output;
    } else {
      EXPECT_EQ(server.output.find("is not a directory"), std::string::npos) << server.output;
    }
    std::string status = test_support::exchange(server.http_port, "GET /~status HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << status;
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
  }
}

// A server killed while renaming a profile file over the old one leaves its temporary file;
// the next start removes those in the log, temp and configuration directories, and only
// those.
TEST(Startup, RemovesStaleProfileTempFiles) {
  ServerProcess server;
  const char* stale[] = {"logs/referer.twk.twk-Ab12Cd", "logs/counts.twk.twk-x9Y8z7",
                         "temp/CGI-pr0.ini.twk-000000", "tarnwick.ini.twk-q1w2e3"};
  const char* kept[] = {"logs/referer.twk", "logs/notes.twk-12345", "temp/CGI-pr0.ini",
                        "logs/error.log"};
  for (const char* name : stale) server.site.write(name, "[s]\r\nk=1\r\n");
  for (const char* name : kept) server.site.write(name, "[s]\r\nk=1\r\n");
  ASSERT_TRUE(server.start()) << server.output;
  for (const char* name : stale) {
    EXPECT_NE(access(server.site.file(name).c_str(), F_OK), 0) << name;
  }
  for (const char* name : kept) {
    EXPECT_EQ(server.site.read(name), "[s]\r\nk=1\r\n") << name;
  }
  EXPECT_NE(server.output.find("Removed 2 stale temporary files in \"logs\\\"\n"), std::string::npos)
      << server.output;
  EXPECT_NE(server.output.find("Removed 1 stale temporary file in \".\"\n"), std::string::npos);
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
}

TEST(Startup, HelpAndVersion) {
  for (const char* option : {"--help", "--version"}) {
    std::string command = std::string(TWK_BINARY) + " " + option;
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char buffer[4096];
    size_t got = fread(buffer, 1, sizeof buffer - 1, out);
    buffer[got] = 0;
    EXPECT_EQ(pclose(out), 0);
    EXPECT_NE(std::string(buffer).find("tarnwick"), std::string::npos) << option;
  }
}

}  // namespace
