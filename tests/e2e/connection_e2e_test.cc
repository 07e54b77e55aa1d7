// Whole connections against the real binary: commands, refusals, the full table, the
// access log and the counts files, log cycling and hostile input.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.h"

using test_support::ServerProcess;

namespace {

constexpr const char* overloaded = "HTTP/1.0 502 Service temporarily overloaded / Maintenance\r\n\r\n";

// A server whose log directory holds an empty access log, as cycling leaves it.
void start_with_log(ServerProcess& server, const std::string& extra = "") {
  server.site.write("logs/twk.log", "\r\n");
  ASSERT_TRUE(server.start("view_connects=1\nview_closing=1\n" + extra)) << server.output;
}

TEST(Connection, CommandsAndUnknownLines) {
  ServerProcess server;
  start_with_log(server);

  std::string status = test_support::exchange(server.gopher_port, "Status\r\n");
  std::regex report(
      "Tarnwick Personal-1\\.50-32bit Stats  - running on testhost\r\n\r\n"
      "-------------- Totals Since Reboot ------------\r\n"
      "      Current time is: \\w{3} \\w{3} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\r\n"
      "      Server Up Since: \\w{3} \\w{3} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\r\n"
      "          Connections: 1\r\n"
      "            Sent Dirs: 0\r\n"
      "           Sent Files: 0\r\n"
      "                Posts: 0\r\n"
      "\r\n---------------- Grand Totals -----------------\r\n"
      "         Totals since: .*\r\n"
      "          Connections: 0\r\n"
      " Files & Dirs Sent OK: 0\r\n"
      "           Bytes Sent: 0\r\n");
  EXPECT_TRUE(std::regex_match(status, report)) << status;

  EXPECT_EQ(test_support::exchange(server.http_port, "quit\r\n"), "");
  EXPECT_TRUE(server.wait_for_output("** QUIT message attempted!\n** Someone may be running SATAN on you.\n"));

  EXPECT_EQ(test_support::exchange(server.http_port, "Quit now\r\n"),
            "HTTP/1.0 400 Bad Request\r\nServer: Tarnwick/Personal-1.50-32bit\r\n"
            "MIME-version: 1.0\r\nContent-type: text/html\r\n\r\n"
            "\r\n<h1>Error 400 Bad Request</h1>\r\n<p>You said [Quit now], and either that is an "
            "error, or this server doesn't understand it.");
  // The request line is quoted HTML-escaped.
  std::string escaped = test_support::exchange(server.http_port, "<b>&\"\r\n");
  EXPECT_NE(escaped.find("You said [&lt;b&gt;&amp;&quot;]"), std::string::npos) << escaped;
  EXPECT_TRUE(server.wait_for_output("400 Bad Request\n<b>&\"'\n"));
}

TEST(Connection, RejectFileAnswersAndClosesWithoutASlot) {
  struct Case {
    const char* label;
    std::string reject_file;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"default answer", "[RejectIPs]\r\n127.0.0.0=1\r\n",
       std::string(overloaded) + "\r\n\r\nSorry, this server is refusing connections from your site.\r\n"},
      {"own message with escapes", "[RejectIPs]\r\n127.0.0.1=5\r\n[rejectmessages]\r\nmessage1=Go away\\r\\nNow\\t\\\\x\\q\r\n",
       "Go away\r\nNow\t\\xq"},
      {"zero does not reject, the longer key does", "[RejectIPs]\r\n127.0.0.0=0\r\n127.0.0.1=1\r\n",
       std::string(overloaded) + "\r\n\r\nSorry, this server is refusing connections from your site.\r\n"},
  };
  for (const Case& c : cases) {
    ServerProcess server;
    server.site.write("reject.ini", c.reject_file);
    start_with_log(server, "reject_ip_filename=reject.ini\n");
    EXPECT_EQ(test_support::exchange(server.http_port, "GET / HTTP/1.0\r\n\r\n"), c.expected) << c.label;
    EXPECT_TRUE(server.wait_for_output("Rejecting connection from [127.0.0.1]!\n")) << c.label;
    // A rejected client takes no slot and leaves no access-log line.
    EXPECT_EQ(server.site.read("logs/twk.log"), "\r\n") << c.label;
  }
}

TEST(Connection, FullTableDropsTheSurplusClient) {
  ServerProcess server;
  start_with_log(server);
  std::vector<int> held;
  for (int i = 0; i < 32; ++i) held.push_back(test_support::connect_to(server.http_port));
  ASSERT_TRUE(server.wait_for_output("31) [127.0.0.1] ")) << server.output;
  EXPECT_EQ(test_support::exchange(server.http_port, "Status\r\n", 2000), "");
  EXPECT_TRUE(server.wait_for_output("Closed connection with [127.0.0.1]!   Too many open connections!\n"));
  // The admitted clients are still served.
  const char* request = "Status\r\n";
  send(held[5], request, 8, MSG_NOSIGNAL);
  EXPECT_NE(test_support::read_all(held[5]).find("Connections: 33"), std::string::npos);
  for (int s : held) close(s);
}

TEST(Connection, AccessLogCountsAndReferrers) {
  ServerProcess server;
  // Five hours west of UTC all year: the dates carry that offset.
  server.time_zone = "EST5";
  start_with_log(server);
  test_support::exchange(server.http_port, "Quit\r\n");
  test_support::exchange(server.http_port, "Quit\r\n");
  test_support::exchange(server.http_port, "GET /a=b?x=1 HTTP/1.0\r\nReferer: [Totals]\r\n\r\n");
  test_support::exchange(server.gopher_port, ";x\r\n");
  ASSERT_TRUE(server.wait_for_output("Close (", 2000));
  server.signal(SIGTERM);
  ASSERT_EQ(server.wait_exit(), 0);

  std::string log = server.site.read("logs/twk.log");
  std::string date = "\\[\\d\\d/\\w{3}/\\d{4}:\\d\\d:\\d\\d:\\d\\d -0500\\]";
  std::regex lines("\r\n"
                   "127\\.0\\.0\\.1 - - " + date + " \"Quit\" - 0\r\n"
                   "127\\.0\\.0\\.1 - - " + date + " \"Quit\" - 0\r\n"
                   "127\\.0\\.0\\.1 - - " + date + " \"GET /a=b HTTP/1\\.0\" - \\d+\r\n"
                   "127\\.0\\.0\\.1 - - " + date + " \";x\" - \\d+\r\n");
  EXPECT_TRUE(std::regex_match(log, lines)) << log;

  std::string counts = server.site.read("logs/counts.twk");
  std::smatch first;
  ASSERT_TRUE(std::regex_search(counts, first, std::regex("\r?\nQuit=2 (\\d\\d/\\w{3}/\\d{4}:[\\d:]+ -0500)\r?\n"))) << counts;
  // Client keys are stored escaped and never break the file's sections.
  EXPECT_NE(counts.find("/a%3Db=1 "), std::string::npos) << counts;
  EXPECT_NE(counts.find("%3Bx=1 "), std::string::npos) << counts;
  EXPECT_TRUE(std::regex_search(counts, std::regex("\\[Totals\\]\r?\nConnects=4\r?\nFilesSentOK=0\r?\nBytesSent=\\d+"))) << counts;

  std::string referers = server.site.read("logs/referer.twk");
  EXPECT_NE(referers.find("[Quit]\r\nDirect=2 "), std::string::npos) << referers;
  EXPECT_TRUE(std::regex_search(referers, std::regex("\\[/a=b\\]\r\n\\S*Totals\\S*=1 "))) << referers;
}

// With logstatus=1 the access log's status is the code of the status line that went out,
// also one a program wrote itself; a connection without one keeps the plain rule, which
// logstatus=0 applies to every line (200 for a file sent, "-" otherwise).
TEST(Connection, LogStatusWritesTheCodeThatWentOut) {
  const struct {
    const char* label;
    int port;  // 0 HTTP, 1 Gopher
    const char* request;
    const char* with;     // logstatus=1
    const char* without;  // logstatus=0
  } cases[] = {
      {"a file", 0, "GET /a.txt HTTP/1.0\r\n\r\n", "200", "200"},
      {"not found", 0, "GET /none.txt HTTP/1.0\r\n\r\n", "404", "-"},
      {"a folder without its slash", 0, "GET /sub HTTP/1.0\r\n\r\n", "302", "-"},
      {"no credentials", 0, "GET /private/s.txt HTTP/1.0\r\n\r\n", "401", "-"},
      {"a program's own status line", 0, "GET /cgi/deny.exe HTTP/1.0\r\n\r\n", "403", "200"},
      {"a command without a status line", 0, "Quit\r\n", "-", "-"},
      {"a Gopher item", 1, "0/g.txt\r\n", "200", "200"},
  };
  for (int logstatus : {1, 0}) {
    SCOPED_TRACE(logstatus);
    ServerProcess server;
    server.site.write("html/a.txt", "a");
    server.site.write("html/sub/b.txt", "b");
    server.site.write("html/private/s.txt", "s");
    server.site.write("gopher/g.txt", "g");
    server.site.write("cgi/deny.exe",
                      "#!/bin/sh\nprintf 'HTTP/1.0 403 Forbidden\\r\\n\\r\\nno' > \"$3\"\n");
    chmod(server.site.file("cgi/deny.exe").c_str(), 0755);
    start_with_log(server, "pollevery=20\nlogstatus=" + std::to_string(logstatus) +
                               "\n[Aliases]\nAlias1=/private/ html\\private\\ fred\n"
                               "Alias2=/cgi/ cgi\\ Anybody Anywhere C\n"
                               "[Users]\nUser1=fred secret\n");
    std::string expected = "\r\n";
    for (const auto& k : cases) {
      test_support::exchange(k.port == 0 ? server.http_port : server.gopher_port, k.request);
      expected += std::string(logstatus ? k.with : k.without) + "\n";
    }
    server.signal(SIGTERM);
    ASSERT_EQ(server.wait_exit(), 0);
    // The status field of each line, in order.
    std::string log = server.site.read("logs/twk.log");
    std::string statuses = "\r\n";
    std::regex line("\"[^\"]*\" (\\S+) \\d+\r\n");
    for (auto m = std::sregex_iterator(log.begin(), log.end(), line); m != std::sregex_iterator(); ++m) {
      statuses += (*m)[1].str() + "\n";
    }
    EXPECT_EQ(statuses, expected) << log;
  }
}

TEST(Connection, SigusrCyclesTheLogs) {
  ServerProcess server;
  server.site.write("logs/twk-001.log", "");
  server.site.write("logs/twk-002.log", "two\r\n");
  start_with_log(server);
  test_support::exchange(server.http_port, "Quit\r\n");
  ASSERT_TRUE(server.wait_for_output("Close ("));
  std::string current = server.site.read("logs/twk.log");
  server.signal(SIGUSR1);
  ASSERT_TRUE(server.wait_for_output("CycleLogs - Start\n")) << server.output;
  ASSERT_TRUE(server.wait_for_output("CycleLogs - Finish\n")) << server.output;
  EXPECT_EQ(server.site.read("logs/twk.log"), "\r\n");
  EXPECT_EQ(server.site.read("logs/twk-001.log"), current);
  std::string older = server.site.read("logs/twk-002.log") + server.site.read("logs/twk-003.log");
  EXPECT_NE(older.find("two\r\n"), std::string::npos);
}

// Others may change the log files while the server runs: an operator editing the counts
// in place or through an editor's rename, a log rotator moving the access log away or
// moving the file a link to it names. The next line and count follow the disk.
TEST(Connection, OutsideChangesToTheLogFilesAreFollowed) {
  ServerProcess server;
  server.site.write("rotated/target.log", "");
  start_with_log(server);
  const test_support::TempDir& site = server.site;
  auto request = [&](const std::string& line) {
    test_support::exchange(server.http_port, line + "\r\n");
  };
  // The count of "Quit" lines, which each close reads back from the file and raises.
  auto quits = [&] {
    std::smatch found;
    std::string counts = site.read("logs/counts.twk");
    return std::regex_search(counts, found, std::regex("\nQuit=(\\d+) ")) ? found[1].str() : "";
  };
  request("Quit");
  request("Quit");
  ASSERT_EQ(quits(), "2");

  // Same size, in place: only the bytes differ.
  std::string counts = site.read("logs/counts.twk");
  counts.replace(counts.find("Quit=2 "), 7, "Quit=7 ");
  site.write("logs/counts.twk", counts);
  request("Quit");
  EXPECT_EQ(quits(), "8");

  // An editor's save: a new file renamed over the old one.
  counts.replace(counts.find("Quit=7 "), 7, "Quit=500 ");
  site.write("logs/counts.new", counts);
  ASSERT_EQ(rename(site.file("logs/counts.new").c_str(), site.file("logs/counts.twk").c_str()), 0);
  request("Quit");
  EXPECT_EQ(quits(), "501");

  // The access log moved away and a fresh one made: the next line goes to the fresh one.
  ASSERT_EQ(rename(site.file("logs/twk.log").c_str(), site.file("logs/old.log").c_str()), 0);
  site.write("logs/twk.log", "");
  request("GET /first");
  EXPECT_EQ(site.read("logs/old.log").find("/first"), std::string::npos);
  EXPECT_NE(site.read("logs/twk.log").find("\"GET /first\""), std::string::npos);

  // Removed: the line cannot be written, which is reported, and the counts go on.
  ASSERT_EQ(unlink(site.file("logs/twk.log").c_str()), 0);
  request("Quit");
  EXPECT_TRUE(server.wait_for_output("UNABLE TO WRITE TO TEMP FILE!")) << server.output;
  EXPECT_EQ(quits(), "502");

  // A link to a file elsewhere, whose file is then rotated under the link's feet.
  ASSERT_EQ(symlink(site.file("rotated/target.log").c_str(), site.file("logs/twk.log").c_str()), 0);
  request("GET /third");
  EXPECT_NE(site.read("rotated/target.log").find("\"GET /third\""), std::string::npos);
  ASSERT_EQ(rename(site.file("rotated/target.log").c_str(), site.file("rotated/target.1").c_str()), 0);
  site.write("rotated/target.log", "");
  request("GET /fourth");
  EXPECT_EQ(site.read("rotated/target.1").find("/fourth"), std::string::npos);
  EXPECT_NE(site.read("rotated/target.log").find("\"GET /fourth\""), std::string::npos);
}

// Two servers writing one log directory take turns through the log lock, whichever came
// first: every close of either is logged once and counted once. The first one serves
// alone for a while (and keeps the lock between its closes, having seen no other opener),
// then the second one starts and both are kept busy at once.
TEST(Connection, TwoServersSharingTheLogsCountEveryClose) {
  ServerProcess first;
  first.site.write("html/a.txt", "a");
  const std::string quick = "greedy=1\npollevery=1\n";
  start_with_log(first, quick);
  auto ask = [](int port, int times) {
    for (int i = 0; i < times; ++i) {
      test_support::exchange(port, "GET /a.txt HTTP/1.0\r\n\r\n");
    }
  };
  ask(first.http_port, 20);

  ServerProcess second;
  second.lock_dir = first.site.path;
  second.site.write("html/a.txt", "a");
  ASSERT_TRUE(second.start(quick + "logdir=" + first.site.dos_file("logs") + "\\\n")) << second.output;
  const int per_client = 60;
  std::vector<std::thread> clients;
  for (int port : {first.http_port, second.http_port, first.http_port, second.http_port}) {
    clients.emplace_back(ask, port, per_client);
  }
  for (std::thread& client : clients) client.join();
  const int total = 20 + 4 * per_client;

  std::string log = first.site.read("logs/twk.log");
  size_t lines = 0;
  for (size_t at = log.find("\"GET /a.txt HTTP/1.0\" "); at != std::string::npos;
       at = log.find("\"GET /a.txt HTTP/1.0\" ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, static_cast<size_t>(total));
  std::smatch count;
  std::string counts = first.site.read("logs/counts.twk");
  ASSERT_TRUE(std::regex_search(counts, count, std::regex("\n/a\\.txt=(\\d+) "))) << counts;
  EXPECT_EQ(count[1].str(), std::to_string(total));
  std::string referers = first.site.read("logs/referer.twk");
  EXPECT_NE(referers.find("[/a.txt]\r\nDirect=" + std::to_string(total) + " "), std::string::npos)
      << referers;
}

// Hostile and broken input gets its answer, and the server goes on serving.
TEST(Connection, BadInputLeavesTheServerServing) {
  ServerProcess server;
  start_with_log(server);
  struct Case {
    const char* label;
    std::string request;
  };
  std::string many_headers = "GET /~status HTTP/1.0\r\n";
  for (int i = 0; i < 10000; ++i) many_headers += "X-Filler: y\r\n";
  many_headers += "\r\n";
  const std::vector<Case> cases = {
      {"10,000 header lines", many_headers},
      {"NUL byte", std::string("GET /~status\0x HTTP/1.0\r\n\r\n", 27)},
      {"control bytes", "GET /~st\x1b[2J HTTP/1.0\r\n\r\n"},
      {"negative length", "GET /~status HTTP/1.0\r\nContent-length: -5\r\n\r\n"},
      {"length not a number", "GET /~status HTTP/1.0\r\nContent-length: abc\r\n\r\n"},
      {"body longer than announced", "GET /~status HTTP/1.0\r\nContent-length: 3\r\n\r\nabcdefgh"},
  };
  for (const Case& c : cases) {
    std::string reply = test_support::exchange(server.http_port, c.request);
    EXPECT_FALSE(reply.empty()) << c.label;
  }
  // A line longer than the 2048-byte line buffer is never finished: the client waits for
  // the read time-out, and nobody else is held up. The server notes the full line ("lc");
  // the loop takes one client at a time, so once a later client is answered, that read is
  // over, and it sent nothing.
  std::string long_header = "GET /~status HTTP/1.0\r\nUser-Agent: " + std::string(3000, 'u') + "\r\n\r\n";
  int waiting = test_support::connect_to(server.http_port);
  send(waiting, long_header.data(), long_header.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(server.wait_for_next("lc")) << server.output;
  std::string later = test_support::exchange(server.http_port, "GET /~status HTTP/1.0\r\n\r\n");
  EXPECT_EQ(later.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << later;
  EXPECT_EQ(test_support::read_available(waiting), "");
  close(waiting);
  // Half a request and a reset, then a line of 4 KB without a line feed.
  int s = test_support::connect_to(server.http_port);
  send(s, "GET /~sta", 9, MSG_NOSIGNAL);
  linger hard{1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(s);
  int long_line = test_support::connect_to(server.http_port);
  std::string four_k(4096, 'a');
  send(long_line, four_k.data(), four_k.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(server.wait_for_next("lc")) << server.output;
  close(long_line);

  std::string status = test_support::exchange(server.http_port, "GET /~status HTTP/1.0\r\n\r\n");
  EXPECT_EQ(status.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << status;
  std::string log = server.site.read("logs/twk.log");
  EXPECT_NE(log.find("\"GET /~st\\x1b[2J HTTP/1.0\""), std::string::npos) << log;
}

// Bytes a client sends after its request (a stray CR LF after a posted body, say) are
// taken and dropped: the answer still arrives whole, over HTTP and Gopher, and the socket
// is closed, not reset. The client reads nothing until the stray byte is sent, so the
// answer (larger than the socket buffers) is still being sent when it arrives.
TEST(Connection, BytesAfterTheRequestDoNotCutTheAnswer) {
  ServerProcess server;
  const std::string body(4 << 20, 'q');
  server.site.write("html/big.txt", body);
  server.site.write("gopher/big.txt", body);
  ASSERT_TRUE(server.start("buffsize=8192\nthrottle=20\npollevery=20\n")) << server.output;
  const struct {
    const char* label;
    std::string request;
    size_t header_end;  // bytes before the body: the 200 header, or none
    std::string tail;   // bytes after the body
  } cases[] = {
      {"HTTP", "GET /big.txt HTTP/1.0\r\n\r\n", std::string::npos, ""},
      {"Gopher", "0/big.txt\r\n", 0, "\r\n.\r\n"},
  };
  for (const auto& test : cases) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int small = 8192;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server.http_port));
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    send(s, test.request.data(), test.request.size(), MSG_NOSIGNAL);
    // Once the answer has begun to arrive, the request has been taken.
    pollfd answer{s, POLLIN, 0};
    ASSERT_EQ(poll(&answer, 1, 5000), 1) << test.label;
    send(s, "X", 1, MSG_NOSIGNAL);
    std::string reply = test_support::read_all(s, 10000);
    close(s);
    size_t start = test.header_end;
    if (start == std::string::npos) {
      start = reply.find("\r\n\r\n");
      ASSERT_NE(start, std::string::npos) << test.label;
      start += 4;
    }
    ASSERT_EQ(reply.size(), start + body.size() + test.tail.size()) << test.label;
    EXPECT_EQ(reply.compare(start, body.size(), body), 0) << test.label;
    EXPECT_EQ(reply.substr(start + body.size()), test.tail) << test.label;
  }
}

}  // namespace
