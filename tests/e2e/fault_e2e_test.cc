// Every system call a scenario makes fails once in turn (TWK_FAULT, read by the real
// binary): serving a file, a listing, a post to a board, a CGI program, log cycling and a
// reload. Whatever fails, the server answers the next request, exits cleanly when told, and
// leaves its counts, referrers, ini, access logs and board whole: a failure may lose the
// failed request's own traces, never a line already written, and never tears one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_files.h"
#include "support/server_process.h"

using test_support::ServerProcess;

namespace {

constexpr const char* board_page = "<html><body><h1>Board</h1>\r\n";
constexpr const char* file_body = "a file\r\n";

constexpr const char* site_config =
    "pollevery=20\nwebdirbrowsing=1\nlogstatus=1\n"
    "[Extensions]\nMap1=HTM h text/html\nMap2=TXT t text/plain\n"
    "[Aliases]\n"
    "Alias1=/messages html\\messages\\ Anybody Anywhere N M\n"
    "Alias2=/cgi/ cgi\\ Anybody Anywhere C\n"
    "Alias3=/cgistd/ cgi\\ Anybody Anywhere C\n";

void write_site(ServerProcess& server) {
  server.site.write("html/a.txt", file_body);
  server.site.write("html/dir/one.txt", "1");
  server.site.write("html/dir/two.htm", "<title>Two</title>");
  server.site.write("html/messages/general.htm", board_page);
  server.site.write("cgi/hello.cgi", "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\nhello\\r\\n' > \"$3\"\n");
  chmod(server.site.file("cgi/hello.cgi").c_str(), 0755);
  // Under /cgistd/ the program reads the body on its standard input and answers on its
  // standard output.
  server.site.write("cgi/echo.cgi", "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\n'\ncat\n");
  chmod(server.site.file("cgi/echo.cgi").c_str(), 0755);
  server.site.write("cgi/hello.bat", "printf 'HTTP/1.0 200 OK\\r\\n\\r\\nbatch\\r\\n' > \"$3\"\n");
  server.site.write("html/click.map", "rect /a.txt 0,0 10,10\r\ndefault /dir/\r\n");
  server.site.write("html/big.bin", std::string(256 * 1024, 'b'));
  server.site.write("logs/twk.log", "\r\n");
  server.site.write("logs/twk-001.log", "\r\n");
}

// The answer to the last request a scenario made.
std::string last_reply;

std::string http(ServerProcess& server, const std::string& request) {
  last_reply = test_support::exchange(server.http_port, request, 5000);
  return last_reply;
}

// How an answer begins, for the summary: its first line, cut.
std::string opening(const std::string& reply) {
  if (reply.empty()) return "(closed without an answer)";
  std::string line = reply.substr(0, reply.find_first_of("\r\n"));
  return line.substr(0, 60);
}

// The request that must be answered after every failure.
std::string follow_up(ServerProcess& server) { return http(server, "GET /a.txt HTTP/1.0\r\n\r\n"); }

struct Scenario {
  const char* name;
  void (*run)(ServerProcess& server);
};

const Scenario scenarios[] = {
    // The second request counts its path again in place.
    {"file",
     [](ServerProcess& s) {
       for (int i = 0; i < 2; ++i) http(s, "GET /a.txt HTTP/1.0\r\nReferer: http://r.example/\r\n\r\n");
     }},
    {"half a request",
     [](ServerProcess& s) {
       int socket = test_support::connect_to(s.http_port);
       send(socket, "GET /a.t", 8, MSG_NOSIGNAL);
       shutdown(socket, SHUT_WR);
       test_support::read_all(socket, 2000);
       close(socket);
     }},
    {"listing", [](ServerProcess& s) { http(s, "GET /dir/ HTTP/1.0\r\n\r\n"); }},
    {"post",
     [](ServerProcess& s) {
       std::string body = "name=Ann&subject=Hi&text=Hello+there";
       http(s, "POST /messages/general HTTP/1.0\r\nContent-length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body);
     }},
    {"cgi", [](ServerProcess& s) { http(s, "GET /cgi/hello.cgi?x=1 HTTP/1.0\r\n\r\n"); }},
    {"large file", [](ServerProcess& s) { http(s, "GET /big.bin HTTP/1.0\r\n\r\n"); }},
    {"image map", [](ServerProcess& s) { http(s, "GET /click.map?3,4 HTTP/1.0\r\n\r\n"); }},
    {"form to a program",
     [](ServerProcess& s) {
       std::string body = "a=1&b=x+y&c=%41";
       http(s, "POST /cgistd/echo.cgi HTTP/1.0\r\nContent-type: application/x-www-form-urlencoded\r\n"
               "Content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
     }},
    {"batch", [](ServerProcess& s) { http(s, "GET /cgi/hello.bat HTTP/1.0\r\n\r\n"); }},
    {"cycle",
     [](ServerProcess& s) {
       http(s, "GET /a.txt HTTP/1.0\r\n\r\n");
       s.signal(SIGUSR1);
       s.wait_for_next("CycleLogs - Finish\n", 2000);
     }},
    {"reload",
     [](ServerProcess& s) {
       s.signal(SIGHUP);
       s.wait_for_next("Reading TARNWICK.INI file...\n", 2000);
       http(s, "GET /dir/ HTTP/1.0\r\n\r\n");
     }},
};

struct Call {
  std::string kind;
  long n;
  std::string site;
};

std::vector<Call> read_trace(const std::string& path, size_t from, std::vector<Call>* struck) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::vector<Call> calls;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Call call;
    std::string first;
    words >> first;
    bool was_struck = first == "struck";
    if (was_struck) words >> first;
    call.kind = first;
    words >> call.n >> call.site;
    (was_struck && struck != nullptr ? *struck : calls).push_back(call);
  }
  return calls;
}

size_t file_size(const std::string& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<size_t>(size);
}

// Starts the server with the environment given (TWK_FAULT and TWK_FAULT_TRACE set or
// cleared for the child only).
bool start_with(ServerProcess& server, const std::string& fault, const std::string& trace) {
  write_site(server);
  if (fault.empty()) unsetenv("TWK_FAULT"); else setenv("TWK_FAULT", fault.c_str(), 1);
  setenv("TWK_FAULT_TRACE", trace.c_str(), 1);
  bool started = server.start(site_config);
  // A port that was free a moment ago may have been taken since (by a client's own end of
  // a connection, say): start again on other ports.
  for (int retry = 0; retry < 3 && !started && server.output.find("10048") != std::string::npos; ++retry) {
    server.wait_exit();
    if (server.output_fd >= 0) close(server.output_fd);
    server.output_fd = -1;
    server.output.clear();
    server.http_port = server.gopher_port = 0;
    unlink(trace.c_str());
    started = server.start(site_config);
  }
  unsetenv("TWK_FAULT");
  unsetenv("TWK_FAULT_TRACE");
  return started;
}

// The files the server keeps are whole, and the request after the failure was counted.
void expect_files_whole(const ServerProcess& server) {
  for (const char* name : {"logs/counts.twk", "logs/referer.twk", "tarnwick.ini"}) {
    EXPECT_EQ(test_support::bad_profile_lines(server.site.read(name)), std::vector<std::string>{}) << name;
  }
  for (const char* name : {"logs/twk.log", "logs/twk-001.log", "logs/twk-002.log"}) {
    EXPECT_EQ(test_support::bad_access_log_lines(server.site.read(name)), std::vector<std::string>{})
        << name;
  }
  std::string counts = server.site.read("logs/counts.twk");
  EXPECT_GE(test_support::profile_number(counts, "Commands", "/a.txt"), 1) << counts;
  std::string board = server.site.read("html/messages/general.htm");
  ASSERT_EQ(board.compare(0, strlen(board_page), board_page), 0) << board;
  std::string entries = board.substr(strlen(board_page));
  if (!entries.empty()) {
    EXPECT_EQ(entries.rfind("<HR>Message from ", 0), 0u) << entries;
    EXPECT_EQ(entries.compare(entries.size() - 2, 2, "\r\n"), 0) << entries;
  }
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class Faults : public ::testing::TestWithParam<Scenario> {};

TEST_P(Faults, EachCallSiteFailsOnceAndTheServerGoesOn) {
  const Scenario& scenario = GetParam();
  // A run without failures tells the sites the scenario and the stop reach after start-up,
  // and the count of its kind at which each is first met. The failing runs repeat it
  // exactly, the request that must be answered included, so the counts meet the same sites.
  std::vector<Call> first_calls;
  std::string normal_body;  // how the scenario's answer begins after its header
  {
    ServerProcess server;
    std::string trace = server.site.file("trace");
    ASSERT_TRUE(start_with(server, "", trace)) << server.output;
    size_t started = file_size(trace);
    last_reply.clear();
    scenario.run(server);
    size_t body = last_reply.find("\r\n\r\n");
    if (last_reply.rfind("HTTP/1.0 200", 0) == 0 && body != std::string::npos) {
      normal_body = last_reply.substr(body + 4, 32);
    }
    size_t ran = file_size(trace);
    follow_up(server);
    size_t followed = file_size(trace);
    server.signal(SIGTERM);
    ASSERT_EQ(server.wait_exit(), 0) << server.output;
    std::set<std::string> seen;
    std::vector<Call> calls = read_trace(trace, 0, nullptr);
    size_t offset = 0;
    for (const Call& call : calls) {
      // The trace's lines are counted back to their offsets to tell the phases apart.
      size_t at = offset;
      offset += call.kind.size() + 1 + std::to_string(call.n).size() + 1 + call.site.size() + 1;
      bool target = (at >= started && at < ran) || at >= followed;
      if (target && seen.insert(call.kind + " " + call.site).second) first_calls.push_back(call);
    }
  }
  ASSERT_FALSE(first_calls.empty());

  std::set<std::string> struck_sites;
  std::set<std::string> openings;
  for (const Call& call : first_calls) {
    std::string fault = call.kind + ":" + std::to_string(call.n);
    SCOPED_TRACE(fault + " at " + call.site);
    ServerProcess server;
    std::string trace = server.site.file("trace");
    ASSERT_TRUE(start_with(server, fault, trace)) << server.output;
    last_reply.clear();
    scenario.run(server);
    // The failed request ends in an error text, a whole or cut-short reply, or a close; an
    // answer's body never goes out without the header that failed before it.
    if (!normal_body.empty()) {
      EXPECT_NE(last_reply.rfind(normal_body, 0), 0u) << last_reply;
    }
    openings.insert(opening(last_reply));
    std::string reply = follow_up(server);
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply << server.output;
    EXPECT_TRUE(reply.size() >= strlen(file_body) &&
                reply.compare(reply.size() - strlen(file_body), strlen(file_body), file_body) == 0)
        << reply;
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0) << server.output;
    std::vector<Call> struck;
    read_trace(trace, 0, &struck);
    EXPECT_EQ(struck.size(), 1u) << "the run did not reach the call to fail";
    for (const Call& s : struck) struck_sites.insert(s.kind + " " + s.site);
    expect_files_whole(server);
    if (HasFailure()) break;
  }
  std::string sites;
  for (const std::string& site : struck_sites) sites += "  " + site + "\n";
  for (const std::string& text : openings) sites += "  answered: " + text + "\n";
  printf("faults: %s: %zu call sites reached, %zu failed once:\n%s", scenario.name, first_calls.size(),
         struck_sites.size(), sites.c_str());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Faults, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { std::string name = info.param.name;
                           for (char& c : name) c = c == ' ' ? '_' : c;
                           return name;
                         });

}  // namespace
