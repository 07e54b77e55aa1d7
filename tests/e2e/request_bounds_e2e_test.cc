// Bounds on what a request may leave behind, against the real binary: bodies longer than
// maxbody are refused before anything is stored, a CGI profile takes at most 10,000 form
// fields, and a slot's temp files go when the slot takes its next connection and, for an
// earlier run's files, at start-up.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/server_process.h"

namespace {

using test_support::exchange;
using test_support::ServerProcess;

// The 413 answer as it goes out with a maxbody of `kib`.
std::string too_large_reply(int kib) {
  return "HTTP/1.0 413 Request Entity Too Large\r\nServer: Tarnwick/Personal-1.50-32bit\r\n"
         "MIME-version: 1.0\r\nContent-type: text/html\r\n\r\n"
         "\r\n<h1>Error 413 Request Entity Too Large</h1>\r\n<p>This server takes request bodies "
         "of at most " + std::to_string(kib) + " KiB.</p>\r\n";
}

// The names of the files in the server's temp directory.
std::set<std::string> temp_files(const ServerProcess& server) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(server.site.file("temp"))) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

constexpr const char* unknown_post = "<h2>Sorry, unknown post command!  Missing extention or scriptname.</h2>";

struct BodyCase {
  const char* label;
  std::string request;
  std::string reply;
};

TEST(RequestBounds, BodiesBeyondMaxbodyAreRefusedAndNotStored) {
  ServerProcess server;
  ASSERT_TRUE(server.start("maxbody=1\n")) << server.output;
  std::string at_limit(1024, 'b');
  const BodyCase cases[] = {
      {"a body of exactly maxbody is taken",
       "POST /form HTTP/1.0\r\nContent-length: 1024\r\n\r\n" + at_limit, unknown_post},
      {"one byte more is refused, body sent along",
       "POST /form HTTP/1.0\r\nContent-length: 1025\r\n\r\n" + at_limit + "b", too_large_reply(1)},
      {"refused at the header, before the body comes",
       "POST /cgi/a.exe HTTP/1.0\r\nContent-Length: 52428800\r\n", too_large_reply(1)},
      {"a GET announcing a body too",
       "GET /index.htm HTTP/1.0\r\ncontent-length: 2048\r\n\r\n", too_large_reply(1)},
      {"a length beyond 32 bits", "POST /form HTTP/1.0\r\nContent-length: 99999999999\r\n\r\n",
       too_large_reply(1)},
  };
  for (const BodyCase& test : cases) {
    SCOPED_TRACE(test.label);
    EXPECT_EQ(exchange(server.http_port, test.request), test.reply);
  }
  // The accepted body went to slot 0's body file; the next request on the slot removed
  // it, and no refused request stored anything.
  EXPECT_EQ(temp_files(server), std::set<std::string>{}) << server.output;
  EXPECT_TRUE(server.wait_for_output("00) 413 Request Entity Too Large: Content-length 1025, maxbody 1 KiB\n"))
      << server.output;
}

TEST(RequestBounds, DefaultLimitAndNoLimit) {
  const std::string over_default = "POST /form HTTP/1.0\r\nContent-length: 67108865\r\n\r\n";
  ServerProcess bounded;
  ASSERT_TRUE(bounded.start()) << bounded.output;
  EXPECT_EQ(exchange(bounded.http_port, over_default), too_large_reply(65536));

  // Without a limit the server waits for the body; the read time-out would end it, so
  // the test only checks that no 413 comes and the body file was made. The loop takes one
  // client at a time, so once a later client is answered, the headers have been read.
  ServerProcess unbounded;
  ASSERT_TRUE(unbounded.start("maxbody=0\n")) << unbounded.output;
  int waiting = test_support::connect_to(unbounded.http_port);
  send(waiting, over_default.data(), over_default.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(unbounded.wait_for_output("\"POST /form HTTP/1.0\"")) << unbounded.output;
  EXPECT_NE(exchange(unbounded.http_port, "Status\r\n"), "");
  EXPECT_EQ(test_support::read_available(waiting), "");
  close(waiting);
  EXPECT_EQ(temp_files(unbounded), std::set<std::string>{"CGI-co0.twk"});
}

class CgiBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& site = server_.site.path;
    server_.site.write("cgi/form.exe", "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\nok\\n' > \"$3\"\n");
    chmod(server_.site.file("cgi/form.exe").c_str(), 0755);
    server_.site.write("html/a.txt", "static");
    ASSERT_TRUE(server_.start("pollevery=20\n[Extensions]\nMap1=TXT 0 text/plain\n"
                              "[Aliases]\nAlias1=/cgi/ " + site + "/cgi/ Anybody Anywhere C\n"))
        << server_.output;
  }

  std::string post(const std::string& body) {
    return exchange(server_.http_port, "POST /cgi/form.exe HTTP/1.0\r\nContent-length: " +
                                           std::to_string(body.size()) + "\r\n\r\n" + body,
                    20000);
  }

  std::string temp(const std::string& name) const { return server_.site.read("temp/" + name); }

  ServerProcess server_;
};

constexpr const char* cgi_reply = "HTTP/1.0 200 OK\r\nMIME-version: 1.0\r\nContent-type: text/plain\r\n\nok\n";

// 100,000 encoded fields once left 100,000 field files: the profile takes the first
// 10,000, the content file keeps the whole body, and the next request on the slot
// removes every file of the run.
TEST_F(CgiBounds, FieldCapAndCleanupOnTheNextRequest) {
  std::string body;
  for (int i = 0; i < 100000; ++i) body += "f" + std::to_string(i) + "=%41&";
  ASSERT_EQ(post(body), cgi_reply);

  std::set<std::string> files = temp_files(server_);
  EXPECT_EQ(files.size(), 10000u + 3u);  // field files, profile, output, content file
  EXPECT_EQ(files.count("CGI-in0.9999"), 1u);
  EXPECT_EQ(files.count("CGI-in0.10000"), 0u);
  EXPECT_EQ(temp("CGI-co0.twk"), body);
  std::string profile = temp("CGI-in0.twk");
  // Newest first: the last field decoded is the 10,000th of the body.
  std::string first_external = "[Form External]\r\nf9999=" + server_.site.file("temp") + "/CGI-in0.0 1\r\n";
  EXPECT_NE(profile.find(first_external), std::string::npos) << profile.substr(0, 2000);
  EXPECT_EQ(profile.find("f10000="), std::string::npos);
  EXPECT_TRUE(server_.wait_for_output("00) Form of 100000 fields: the last 90000 are left out of the CGI profile\n"))
      << server_.output;

  // The next request on slot 0 (a plain file) removes them all and makes none.
  EXPECT_EQ(exchange(server_.http_port, "GET /a.txt HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
  EXPECT_EQ(temp_files(server_), std::set<std::string>{});
}

// Files of a run that was killed are removed at start-up; other files in tempdir stay.
TEST(RequestBounds, StartUpRemovesSlotFilesOnly) {
  ServerProcess server;
  const char* slot_files[] = {"CGI-co0.twk", "CGI-in3.twk", "CGI-in3.17", "CGI-ou31.twk", "cash12.twk",
                              "twkcgi7.bat"};
  const char* other_files[] = {"CGI-co32.twk", "CGI-in3.twk.bak", "CGI-in3.x", "cash.twk", "CGI-co03.twk",
                               "notes.txt"};
  for (const char* name : slot_files) server.site.write(std::string("temp/") + name, "left");
  for (const char* name : other_files) server.site.write(std::string("temp/") + name, "kept");
  ASSERT_TRUE(server.start()) << server.output;
  EXPECT_EQ(temp_files(server), std::set<std::string>(std::begin(other_files), std::end(other_files)));
  EXPECT_NE(server.output.find("Removed 6 temp files of an earlier run from tempdir\n"), std::string::npos)
      << server.output;
}

}  // namespace
