// The control channel of the real server, driven by the real twkctl and by a raw client
// that speaks the line protocol itself.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/server_process.h"

#ifndef TWKCTL_BINARY
#define TWKCTL_BINARY "twkctl"
#endif

using test_support::ServerProcess;

namespace {

constexpr const char* paused_answer =
    "HTTP/1.0 502 Service temporarily overloaded / Maintenance\r\n\r\n"
    "\r\n\r\nSorry, the server is temporarily paused for maintenance.  Please try again "
    "in a few minutes.\r\n";
constexpr int nobody = 65534;

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Outcome {
  int status;
  std::string output;  // standard output and standard error
};

// Runs twkctl with the shell words `arguments`, standard input not a terminal.
Outcome twkctl(const std::string& arguments, const std::string& prefix = "") {
  std::string out = test_support::run_command(prefix + TWKCTL_BINARY + " " + arguments +
                                              " </dev/null 2>&1; echo \"exit $?\"");
  size_t at = out.rfind("exit ");
  if (at == std::string::npos) return {-1, out};
  return {atoi(out.c_str() + at + 5), out.substr(0, at)};
}

Outcome twkctl_at(const ServerProcess& server, const std::string& commands) {
  return twkctl("--control " + server.control_path + " " + commands);
}

// A raw conversation over the control socket.
struct ControlClient {
  int socket = -1;
  std::string input;

  explicit ControlClient(const std::string& path) {
    socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(socket);
      socket = -1;
    }
  }
  ~ControlClient() {
    if (socket >= 0) close(socket);
  }
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  bool send(const std::string& bytes) const {
    return ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // The next line without its LF; "<closed>" once the server has closed, "<timeout>".
  std::string line(int timeout_ms = 5000) {
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
      size_t end = input.find('\n');
      if (end != std::string::npos) {
        std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        return line;
      }
      long long left = deadline - now_ms();
      if (left <= 0) return "<timeout>";
      pollfd p{socket, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      ssize_t n = recv(socket, buffer, sizeof buffer, 0);
      if (n <= 0) return "<closed>";
      input.append(buffer, static_cast<size_t>(n));
    }
  }

  // INITIATE and its answer.
  bool initiate() { return send("INITIATE TWK test\n") && line() == "ACK TWK test"; }
};

std::string get_page(const ServerProcess& server, const std::string& path) {
  return test_support::exchange(server.http_port, "GET " + path + " HTTP/1.0\r\n\r\n");
}

int open_descriptors(pid_t pid) {
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return -1;
  int count = 0;
  while (readdir(d) != nullptr) ++count;
  closedir(d);
  return count;
}

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Leaves a socket file nobody listens on at `path`, as a killed server leaves it.
bool make_stale_socket(const std::string& path) {
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return bound;
}

TEST(ControlChannel, TwkctlPausesAndResumes) {
  ServerProcess server;
  server.site.write("html/index.htm", "hello\n");
  ASSERT_TRUE(server.start()) << server.output;

  Outcome run = twkctl_at(server, "pause");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(get_page(server, "/"), paused_answer);

  run = twkctl_at(server, "resume");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(get_page(server, "/").find("\r\n\r\nhello\n"), std::string::npos);

  ASSERT_TRUE(server.wait_for_next(
      "DDE connect\nDDE -- Pause\n\n*** SERVER PAUSED - Refusing connections\n"))
      << server.output;
  ASSERT_TRUE(server.wait_for_next("DDE connect\nDDE -- Resume\n\n*** SERVER RESTARTED\n"))
      << server.output;
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_FALSE(exists(server.control_path)) << "the socket file is removed at exit";
}

// Without commands, on a terminal, twkctl is the Server Control menu: one conversation for
// every choice until Quit.
TEST(ControlChannel, InteractiveMenu) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is needed for a terminal";
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.output;
  std::string out = test_support::run_command(
      "printf '1\\n7\\n2\\nq\\n' | /usr/bin/script -qec '" + std::string(TWKCTL_BINARY) +
      " --control " + server.control_path + "' /dev/null; echo \"exit $?\"");
  EXPECT_NE(out.find("Server Control (" + server.control_path + ")"), std::string::npos) << out;
  EXPECT_NE(out.find("Pause: done"), std::string::npos) << out;
  EXPECT_NE(out.find("No such choice: 7"), std::string::npos) << out;
  EXPECT_NE(out.find("Resume: done"), std::string::npos) << out;
  EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
  EXPECT_TRUE(server.wait_for_next("DDE connect\nDDE -- Pause\n")) << server.output;
  EXPECT_TRUE(server.wait_for_next("DDE -- Resume\n")) << server.output;
  EXPECT_EQ(server.output.find("DDE connect", server.output.find("DDE connect") + 1),
            std::string::npos)
      << "one conversation";
}

// The menu keeps its conversation open while it waits for the operator; a server that stops
// meanwhile is answered, and the menu ends.
TEST(ControlChannel, InteractiveMenuAnswersTheServersEnd) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is needed for a terminal";
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.output;
  // Standard input that stays open and silent: a FIFO this test holds open.
  std::string fifo = server.site.file("keys");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int keys = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(keys, 0);
  std::string command = "/usr/bin/script -qec '" + std::string(TWKCTL_BINARY) + " --control " +
                        server.control_path + "' /dev/null <" + fifo + " 2>&1; echo \"exit $?\"";
  FILE* menu = popen(command.c_str(), "r");
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(server.wait_for_next("DDE connect\n")) << server.output;
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
  std::string out;
  int fd = fileno(menu);
  long long deadline = now_ms() + 5000;
  while (out.find("exit ") == std::string::npos && now_ms() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  close(keys);
  pclose(menu);
  EXPECT_NE(out.find("The server ended the conversation"), std::string::npos) << out;
  EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
}

// reloadini reads the edited file; cyclelogs moves twk.log; several commands go in one
// conversation; an unknown one (case counts) is acknowledged and reported, nothing more.
TEST(ControlChannel, ReloadCycleAndUnknownCommands) {
  ServerProcess server;
  server.site.write("html/sub/a.txt", "a\n");
  server.site.write("logs/twk.log", "old line\r\n");
  ASSERT_TRUE(server.start()) << server.output;
  EXPECT_EQ(get_page(server, "/sub/").rfind("HTTP/1.0 403 ", 0), 0u);

  server.site.write("tarnwick.ini", test_support::make_ini("webdirbrowsing=1", server.http_port,
                                                           server.gopher_port, "", "\\"));
  Outcome run = twkctl_at(server, "reloadini cyclelogs Pause");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(get_page(server, "/sub/").rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_EQ(server.site.read("logs/twk-001.log").rfind("old line\r\n", 0), 0u);
  EXPECT_TRUE(server.site.exists("logs/twk.log"));
  EXPECT_EQ(server.site.read("logs/twk.log").find("old line"), std::string::npos);

  EXPECT_TRUE(server.wait_for_next("DDE -- ReloadINI\nFreeing old INI information...\n"))
      << server.output;
  EXPECT_TRUE(server.wait_for_next("DDE -- CycleLogs\n")) << server.output;
  EXPECT_TRUE(server.wait_for_next("Server Received Execute Command: Pause\n")) << server.output;
  EXPECT_EQ(server.output.find("PAUSED"), std::string::npos);
  EXPECT_EQ(get_page(server, "/sub/a.txt").find("Sorry"), std::string::npos);
}

TEST(ControlChannel, TwkctlExitStatus) {
  test_support::TempDir dir;
  std::string stale = dir.file("stale");
  ASSERT_TRUE(make_stale_socket(stale));
  const struct {
    const char* label;
    std::string arguments;
    int status;
    std::string output;  // a part of what it writes
  } cases[] = {
      {"no socket file", "--control " + dir.file("none") + " pause", 1, "no server is listening"},
      {"a stale socket file", "--control " + stale + " pause", 1, "no server is listening"},
      {"--control without a path", "--control", 2, "--control needs a socket path"},
      {"an unknown option", "--bogus pause", 2, "unknown option '--bogus'"},
      {"no command and no terminal", "--control " + stale, 2, "the menu needs a terminal"},
      {"a line break in a command", "'pa\nuse'", 2, "line break"},
      {"help", "--help", 0, "Usage: twkctl [--control PATH] COMMAND..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Outcome run = twkctl(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
  }
}

// The lines of the protocol on one server, each case on a fresh connection.
TEST(ControlChannel, ProtocolLines) {
  ServerProcess server;
  server.arguments = {"--debug", "1"};
  ASSERT_TRUE(server.start()) << server.output;
  const std::string over_limit = "EXECUTE " + std::string(4089, 'x') + "\n";
  const std::string at_limit = "EXECUTE " + std::string(4088, 'y') + "\n";
  const struct {
    const char* label;
    std::string sent;
    std::vector<std::string> answers;  // the lines that come back, in order
  } cases[] = {
      {"service in lower case", "INITIATE twk\nTERMINATE\n",
       {"ACK TWK test", "TERMINATE", "<closed>"}},
      {"any service", "INITIATE\nTERMINATE\n", {"ACK TWK test", "TERMINATE", "<closed>"}},
      // Another service gets no answer, so the first answer is the one for TWK.
      {"another service", "INITIATE other x\nINITIATE TWKTWKTWK\nINITIATE TWK\nTERMINATE\n",
       {"ACK TWK test", "TERMINATE", "<closed>"}},
      {"a line before INITIATE", "EXECUTE pause\n", {"<closed>"}},
      {"the asks that are never answered",
       "INITIATE TWK\nADVISE x\nUNADVISE\nPOKE a b\nREQUEST\nACK 8000\nACK 0\n"
       "EXECUTE tarnsheadoff\n",
       {"ACK TWK test", "ACK 8000"}},
      {"CR LF lines", "INITIATE TWK\r\nEXECUTE rodudoruri\r\n", {"ACK TWK test", "ACK 8000"}},
      {"garbage", "INITIATE TWK\nHELLO\nEXECUTE pause\n", {"ACK TWK test", "<closed>"}},
      {"an empty line", "INITIATE TWK\n\nEXECUTE pause\n", {"ACK TWK test", "<closed>"}},
      {"a NUL in a line", std::string("INITIATE TWK\nEXECUTE pa\0use\n", 29),
       {"ACK TWK test", "<closed>"}},
      {"a line of 4096 bytes", "INITIATE TWK\n" + at_limit, {"ACK TWK test", "ACK 8000"}},
      {"a line over 4096 bytes", "INITIATE TWK\n" + over_limit, {"ACK TWK test", "<closed>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ControlClient client(server.control_path);
    ASSERT_TRUE(client.send(c.sent));
    for (const std::string& answer : c.answers) EXPECT_EQ(client.line(), answer);
  }
  // What the server wrote and showed for them, in order.
  for (const char* text : {"Got WM_DDE_INITIATE\nDDE connect\n",
                           "Got WM_DDE_INITIATE\nDDE connect\n",
                           "Got WM_DDE_INITIATE\nGot WM_DDE_INITIATE\n"
                           "Got WM_DDE_INITIATE\nDDE connect\n",
                           "Server: DDE send data failed\n", "DDE -- TarnsHeadOff\n",
                           "DDE -- RoduDoruRi\n"}) {
    EXPECT_TRUE(server.wait_for_next(text)) << text << "\n" << server.output;
  }
  // Only the first 100 characters of a command count.
  EXPECT_TRUE(server.wait_for_next("Server Received Execute Command: " +
                                   std::string(100, 'y') + "\n"))
      << server.output;
  EXPECT_EQ(server.output.find("PAUSED"), std::string::npos);
  EXPECT_EQ(server.output.find("Server: DDE send data failed\n"),
            server.output.rfind("Server: DDE send data failed\n"))
      << "ACK 8000 from the client is no failure";
}

TEST(ControlChannel, TenConversationsAtOnce) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.output;
  std::vector<std::unique_ptr<ControlClient>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<ControlClient>(server.control_path));
    ASSERT_TRUE(clients.back()->initiate()) << i;
  }
  ControlClient eleventh(server.control_path);
  ASSERT_TRUE(eleventh.send("INITIATE TWK\n"));
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(server.wait_for_next("DDE connect\n")) << i;

  // One ends; the eleventh asks again and is answered once, for the second asking.
  ASSERT_TRUE(clients[3]->send("TERMINATE\n"));
  EXPECT_EQ(clients[3]->line(), "TERMINATE");
  EXPECT_EQ(clients[3]->line(), "<closed>");
  ASSERT_TRUE(eleventh.send("INITIATE TWK\nEXECUTE tarnsheadoff\n"));
  EXPECT_EQ(eleventh.line(), "ACK TWK test");
  EXPECT_EQ(eleventh.line(), "ACK 8000");
  // The others still talk.
  ASSERT_TRUE(clients[9]->send("EXECUTE tarnsheadoff\n"));
  EXPECT_EQ(clients[9]->line(), "ACK 8000");
}

// At shutdown the server tells every conversation TERMINATE and waits a bounded time for
// the answers; a client that never answers does not hold the exit up.
TEST(ControlChannel, ShutdownEndsConversations) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.output;
  ControlClient answering(server.control_path), silent(server.control_path);
  ASSERT_TRUE(answering.initiate());
  ASSERT_TRUE(silent.initiate());
  server.signal(SIGTERM);
  EXPECT_EQ(answering.line(), "TERMINATE");
  ASSERT_TRUE(answering.send("TERMINATE\n"));
  EXPECT_EQ(answering.line(), "<closed>") << "the answer to the server's TERMINATE gets none";
  EXPECT_EQ(silent.line(), "TERMINATE");
  EXPECT_EQ(silent.line(), "<closed>");
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_FALSE(exists(server.control_path));
}

TEST(ControlChannel, ConversationsLeaveNoDescriptorBehind) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.output;
  {
    ControlClient warm(server.control_path);
    ASSERT_TRUE(warm.initiate());
    ASSERT_TRUE(warm.send("TERMINATE\n"));
    EXPECT_EQ(warm.line(), "TERMINATE");
    EXPECT_EQ(warm.line(), "<closed>");
  }
  int before = open_descriptors(server.pid);
  ASSERT_GT(before, 0);
  // Shown with a failure: which descriptor stayed.
  std::string fd_folder = "ls -l /proc/" + std::to_string(server.pid) + "/fd";
  std::string listed_before = test_support::run_command(fd_folder);
  for (int i = 0; i < 100; ++i) {
    ControlClient client(server.control_path);
    ASSERT_GE(client.socket, 0) << i;
    switch (i % 4) {
      case 0:
        ASSERT_TRUE(client.initiate()) << i;
        ASSERT_TRUE(client.send("EXECUTE tarnsheadoff\nTERMINATE\n"));
        EXPECT_EQ(client.line(), "ACK 8000");
        EXPECT_EQ(client.line(), "TERMINATE");
        break;
      case 1:
        ASSERT_TRUE(client.initiate()) << i;  // then closed without TERMINATE
        break;
      case 2:
        client.send("junk\n");
        break;
      default:
        break;  // closed at once
    }
  }
  long long deadline = now_ms() + 5000;
  while (open_descriptors(server.pid) != before && now_ms() < deadline) usleep(10000);
  EXPECT_EQ(open_descriptors(server.pid), before)
      << "before:\n" << listed_before << "after:\n" << test_support::run_command(fd_folder);
  ControlClient after(server.control_path);
  EXPECT_TRUE(after.initiate());
}

// Clients that send nothing, half a line or a flood without a line end: the server goes on
// serving and steering, and each of those conversations ends.
TEST(ControlChannel, StalledAndFloodingClients) {
  ServerProcess server;
  server.site.write("html/index.htm", "hello\n");
  ASSERT_TRUE(server.start()) << server.output;
  ControlClient nothing(server.control_path), half(server.control_path), flood(server.control_path);
  ASSERT_TRUE(half.send("INITIATE TWK\nEXECUTE pau"));
  EXPECT_EQ(half.line(), "ACK TWK test");
  std::string block(1 << 16, 'z');
  size_t sent = 0;
  while (sent < (10u << 20)) {
    pollfd p{flood.socket, POLLOUT, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = send(flood.socket, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  EXPECT_LT(sent, 10u << 20) << "the flood was taken whole";
  EXPECT_EQ(flood.line(), "<closed>");

  EXPECT_NE(get_page(server, "/").find("hello\n"), std::string::npos);
  Outcome run = twkctl_at(server, "tarnsheadoff");
  EXPECT_EQ(run.status, 0) << run.output;
  // The two stalled ones end after the idle limit.
  EXPECT_EQ(nothing.line(10000), "<closed>");
  EXPECT_EQ(half.line(10000), "<closed>");
  EXPECT_EQ(server.output.find("PAUSED"), std::string::npos);
  EXPECT_NE(get_page(server, "/").find("hello\n"), std::string::npos);
}

// Each server listens on its own socket; a second server on a socket already held runs
// without a control channel; a stale socket file is replaced.
TEST(ControlChannel, ServersSideBySide) {
  test_support::TempDir dir;
  std::string stale = dir.file("held");
  ASSERT_TRUE(make_stale_socket(stale));
  ServerProcess first, second, third;
  first.control_path = stale;
  ASSERT_TRUE(first.start()) << first.output;
  ASSERT_TRUE(second.start()) << second.output;
  third.control_path = stale;
  ASSERT_TRUE(third.start()) << third.output;
  EXPECT_TRUE(third.wait_for_output("No control channel: another server is listening on " +
                                    stale + "\n"))
      << third.output;

  EXPECT_EQ(twkctl_at(first, "pause").status, 0);
  EXPECT_EQ(get_page(first, "/"), paused_answer);
  EXPECT_NE(get_page(second, "/"), paused_answer);
  EXPECT_NE(get_page(third, "/"), paused_answer);
  EXPECT_EQ(twkctl_at(second, "pause").status, 0);
  EXPECT_EQ(twkctl_at(first, "resume").status, 0);
  EXPECT_NE(get_page(first, "/"), paused_answer);
  EXPECT_EQ(get_page(second, "/"), paused_answer);

  // The third's end leaves the first's socket in place.
  third.signal(SIGTERM);
  EXPECT_EQ(third.wait_exit(), 0);
  EXPECT_EQ(twkctl_at(first, "tarnsheadoff").status, 0);
}

// Another user reaches neither the socket nor, through a socket file opened to everyone,
// the conversation; the user's own folder is made 0700.
TEST(ControlChannel, OtherUsersAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user (nobody) needs root";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  std::string as_nobody = "/usr/bin/setpriv --reuid=" + std::to_string(nobody) +
                          " --regid=" + std::to_string(nobody) + " --clear-groups ";

  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.output;
  chmod(server.site.path.c_str(), 0755);
  struct stat info;
  ASSERT_EQ(stat(server.control_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u) << "group and others may not connect";
  Outcome run = twkctl("--control " + server.control_path + " pause", as_nobody);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("not this user's server"), std::string::npos) << run.output;

  // With the file opened to everyone, the server still hangs up on another user.
  chmod(server.control_path.c_str(), 0666);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(3);
    ControlClient client(server.control_path);
    if (client.socket < 0) _exit(4);
    client.send("INITIATE TWK\nEXECUTE pause\n");
    _exit(client.line() == "<closed>" ? 0 : 5);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(server.output.find("DDE connect"), std::string::npos) << server.output;
}

// A server of user nobody makes its default folder 0700; root's twkctl is not let in.
TEST(ControlChannel, DefaultFolderIsTheUsersOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "running a server as another user (nobody) needs root";
  std::string folder = "/tmp/twk-" + std::to_string(nobody);
  ServerProcess server;
  server.control_path = "-";
  server.run_as = nobody;
  for (const char* dir : {"", "/html", "/gopher", "/logs", "/temp"}) {
    mkdir((server.site.path + dir).c_str(), 0755);
    ASSERT_EQ(chown((server.site.path + dir).c_str(), nobody, nobody), 0);
  }
  ASSERT_TRUE(server.start()) << server.output;
  struct stat info;
  ASSERT_EQ(lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, static_cast<uid_t>(nobody));
  Outcome run = twkctl("--control " + folder + "/TWK pause");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("not this user's server"), std::string::npos) << run.output;
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_NE(lstat((folder + "/TWK").c_str(), &info), 0) << "the socket file is removed";
}

}  // namespace
