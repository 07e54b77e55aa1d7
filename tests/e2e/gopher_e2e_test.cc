// Gopher from the real binary: the exact root menu over a raw socket, curl and lynx as
// clients, and every selector of a large menu with awkward names leading back to its file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/server_process.h"

using test_support::run_command;
using test_support::ServerProcess;

namespace {

// 2001-03-04 12:00:00 UTC: the same calendar day in every time zone from -11 to +11.
constexpr time_t fixed_mtime = 983707200;
constexpr const char* terminator = "\r\n.\r\n";

bool has_program(const char* name) {
  return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct MenuItem {
  std::string display;  // with the type character
  std::string selector;
};

// The items of a menu, up to its "." line.
std::vector<MenuItem> items_of(const std::string& menu) {
  std::vector<MenuItem> items;
  size_t at = 0;
  while (at < menu.size()) {
    size_t end = menu.find("\r\n", at);
    if (end == std::string::npos) break;
    std::string line = menu.substr(at, end - at);
    at = end + 2;
    if (line == ".") break;
    size_t tab = line.find('\t');
    size_t next = tab == std::string::npos ? tab : line.find('\t', tab + 1);
    if (next == std::string::npos) continue;
    items.push_back({line.substr(0, tab), line.substr(tab + 1, next - tab - 1)});
  }
  return items;
}

class GopherE2e : public ::testing::Test {
 protected:
  ServerProcess server;

  void write_fixed(const std::string& name, const std::string& bytes) {
    server.site.write(name, bytes);
    timeval times[2] = {{fixed_mtime, 0}, {fixed_mtime, 0}};
    utimes(server.site.file(name).c_str(), times);
  }

  // The menus name 127.0.0.1, so a client can follow their items.
  void start() {
    ASSERT_TRUE(server.start("hostname=127.0.0.1\npollevery=5\nbuffsize=8192\nthrottle=64\n"
                             "[Extensions]\nMap1=TXT 0 text/plain\nMap2=GIF g image/gif\n"))
        << server.output;
  }

  std::string ask(const std::string& selector) {
    return test_support::exchange(server.gopher_port, selector + "\r\n");
  }

  std::string url(const std::string& rest) {
    return "gopher://127.0.0.1:" + std::to_string(server.gopher_port) + rest;
  }
};

TEST_F(GopherE2e, ExactRootMenuOverARawSocket) {
  write_fixed("gopher/welcome.txt", "Welcome\n");
  write_fixed("gopher/logo.gif", "GIF89a");
  write_fixed("gopher/docs/notes.txt", "notes\n");
  write_fixed("gopher/menu.gop", "Name=Elsewhere\nType=1\nHost=far.example\nPort=7070\nPath=/pub\n");
  start();
  std::string port = std::to_string(server.gopher_port);
  EXPECT_EQ(ask(""),
            "0About this gopher server\tAbout\t127.0.0.1\t" + port + "\r\n"
            "1Elsewhere\t1/pub\tfar.example\t7070\r\n"
            "1Dir : docs\t1/docs\t127.0.0.1\t" + port + "\r\n"
            "gFile:     logo.gif is        6 bytes Mar  4, 2001\tg/logo.gif\t127.0.0.1\t" + port + "\r\n"
            "0File:  welcome.txt is        8 bytes Mar  4, 2001\t0/welcome.txt\t127.0.0.1\t" + port + "\r\n"
            ".\r\n" + terminator);
  // The About item's selector comes back as the About command.
  EXPECT_EQ(ask("About").rfind("\r\nThis server is running Tarnwick/Personal-1.50-32bit\r\n", 0), 0u);
  EXPECT_EQ(ask("0/../tarnwick.ini"),
            "3\r\n\r\nDouble periods in filename!\r\n\r\nDouble periods (..) in file names are "
            "not allowed by this server \r\n(Tarnwick for MSWindows)!\r\n\r\n.\r\n");
}

TEST_F(GopherE2e, CurlFetchesAMenuAndAFile) {
  write_fixed("gopher/docs/notes.txt", "notes\n");
  start();
  // A gopher URL carries the item type before the selector, and this server's selectors
  // begin with the type themselves: /11/docs asks for the selector "1/docs".
  std::string menu = run_command("curl -s --max-time 5 " + url("/11/docs"));
  std::vector<MenuItem> items = items_of(menu);
  ASSERT_EQ(items.size(), 1u) << menu;
  EXPECT_EQ(items[0].display, "0File:    notes.txt is        6 bytes Mar  4, 2001");
  EXPECT_EQ(items[0].selector, "0/docs/notes.txt");
  EXPECT_EQ(run_command("curl -s --max-time 5 " + url("/0" + items[0].selector)),
            std::string("notes\n") + terminator);
  EXPECT_NE(run_command("curl -s --max-time 5 " + url("/")).find("1Dir : docs\t1/docs\t"),
            std::string::npos);
}

TEST_F(GopherE2e, LynxShowsTheRootAndADirectoryMenu) {
  if (!has_program("lynx")) GTEST_SKIP() << "lynx is not installed (scripts/setup.sh installs it)";
  write_fixed("gopher/welcome.txt", "Welcome\n");
  write_fixed("gopher/docs/notes.txt", "notes\n");
  start();
  std::string root = run_command("lynx -dump " + url("/") + " 2>&1");
  for (const std::string& text :
       {std::string("About this gopher server"), std::string("Dir : docs"),
        std::string("File:  welcome.txt is        8 bytes Mar  4, 2001"), url("/11/docs"),
        url("/00/welcome.txt")}) {
    EXPECT_NE(root.find(text), std::string::npos) << text << "\n" << root;
  }
  std::string docs = run_command("lynx -dump " + url("/11/docs") + " 2>&1");
  EXPECT_NE(docs.find("File:    notes.txt is        6 bytes Mar  4, 2001"), std::string::npos) << docs;
  EXPECT_NE(docs.find(url("/00/docs/notes.txt")), std::string::npos) << docs;
}

// 5,000 files and awkward names: the menu completes, and every selector in it, the ones
// with an encoded TAB, CR or LF included, leads back to its file (each holds its name).
TEST_F(GopherE2e, LargeMenuAndAwkwardNames) {
  const std::vector<std::string> odd = {"a b.txt",   "q\"uote.txt", "<lt>.txt",     "100%.txt",
                                        "t\tab.txt", "new\nline",   "caf\xc3\xa9.txt", "x%09y"};
  for (const std::string& name : odd) server.site.write("gopher/big/" + name, name);
  for (int i = 0; i < 5000; ++i) {
    char name[32];
    snprintf(name, sizeof name, "f%04d.txt", i);
    server.site.write(std::string("gopher/big/") + name, name);
  }
  server.site.write("gopher/big/tab\tdir/in.txt", "tab\tdir/in.txt");
  start();
  std::string menu = ask("1/big");
  ASSERT_GE(menu.size(), 5u);
  EXPECT_EQ(menu.substr(menu.size() - 8), std::string(".\r\n") + terminator);
  std::vector<MenuItem> items = items_of(menu);
  ASSERT_EQ(items.size(), 5000 + odd.size() + 1);

  std::map<std::string, int> found;
  for (const MenuItem& item : items) {
    if (item.selector.rfind("0/big/f", 0) == 0) continue;  // the plain names are counted
    std::string reply;
    if (item.selector[0] == '1') {
      std::vector<MenuItem> inner = items_of(ask(item.selector));
      ASSERT_EQ(inner.size(), 1u) << item.selector;
      reply = ask(inner[0].selector);
    } else {
      reply = ask(item.selector);
    }
    ASSERT_GE(reply.size(), 5u) << item.selector;
    ++found[reply.substr(0, reply.size() - 5)];
  }
  for (const std::string& name : odd) EXPECT_EQ(found[name], 1) << name;
  EXPECT_EQ(found["tab\tdir/in.txt"], 1);
  EXPECT_EQ(ask("0/big/f4999.txt"), std::string("f4999.txt") + terminator);
}

// A file listed in a menu and gone when its selector comes: the client gets nothing, and
// the access log and the totals do not count it as sent. The server keeps UTC, so its
// dates end in +0000.
TEST_F(GopherE2e, FileGoneBeforeItIsServedIsNoSuccess) {
  write_fixed("gopher/gone.txt", "gone\n");
  write_fixed("gopher/kept.txt", "kept\n");
  server.site.write("logs/twk.log", "");
  server.time_zone = "UTC0";
  start();
  ASSERT_NE(ask("").find("\t0/gone.txt\t"), std::string::npos);
  ASSERT_EQ(unlink(server.site.file("gopher/gone.txt").c_str()), 0);
  EXPECT_EQ(ask("0/gone.txt"), "");
  EXPECT_EQ(ask("0/kept.txt"), std::string("kept\n") + terminator);
  server.signal(SIGTERM);
  ASSERT_EQ(server.wait_exit(), 0);
  EXPECT_NE(server.output.find("File Open Error queuegopherfile "), std::string::npos)
      << server.output;

  std::string date = "\\[\\d\\d/\\w{3}/\\d{4}:\\d\\d:\\d\\d:\\d\\d \\+0000\\]";
  std::string log = server.site.read("logs/twk.log");
  EXPECT_TRUE(std::regex_match(log, std::regex("127\\.0\\.0\\.1 - - " + date + " \"GopherRoot\" 200 \\d+\r\n"
                                               "127\\.0\\.0\\.1 - - " + date + " \"0/gone\\.txt\" - 0\r\n"
                                               "127\\.0\\.0\\.1 - - " + date + " \"0/kept\\.txt\" 200 5\r\n")))
      << log;
  std::string counts = server.site.read("logs/counts.twk");
  EXPECT_TRUE(std::regex_search(counts, std::regex("\\[Totals\\]\r?\nConnects=3\r?\nFilesSentOK=2\r?\n")))
      << counts;
  EXPECT_TRUE(std::regex_search(counts, std::regex("\r?\n0/gone\\.txt=1 \\d\\d/\\w{3}/\\d{4}:[\\d:]+ \\+0000\r?\n")))
      << counts;
}

}  // namespace
