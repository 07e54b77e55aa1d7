// Symbolic links in the served trees against the real binary: followed by default, and
// with followlinks=0 not found once they lead out of the tree or the alias's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/server_process.h"

using test_support::ServerProcess;

namespace {

constexpr const char* outside_text = "outside\n";
constexpr const char* gopher_refusal =
    "3\r\n\r\nDouble periods in filename!\r\n\r\nDouble periods (..) in file names are not "
    "allowed by this server \r\n(Tarnwick for MSWindows)!\r\n\r\n.\r\n";

std::string not_found(const std::string& path) {
  return "HTTP/1.0 404 NOT FOUND\r\n\r\n<H1>404 FILE NOT FOUND</H1>\r\n<P>The file requested (" + path +
         ") was not found.</P>";
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// webdir (also the Gopher root) holds links out of it and links that stay inside.
class FollowLinks : public ::testing::Test {
 protected:
  ServerProcess server;

  void start(const std::string& options) {
    namespace fs = std::filesystem;
    const std::string& site = server.site.path;
    server.site.write("outside/x.txt", outside_text);
    server.site.write("html/sub/b.txt", "inner\n");
    server.site.write("html/alias/c.txt", "alias\n");
    fs::create_directory_symlink(site + "/outside", site + "/html/outlink");
    fs::create_symlink("../outside/x.txt", site + "/html/filelink.txt");
    fs::create_symlink("../outside/x.txt", site + "/html/page.htm");
    fs::create_directory_symlink("sub", site + "/html/inside");
    fs::create_directory_symlink("..", site + "/html/alias/up");
    fs::create_directories(site + "/html/idx");
    fs::create_symlink("../../outside/x.txt", site + "/html/idx/index.htm");
    ASSERT_TRUE(server.start(options + "webdirbrowsing=1\ngopherdir=html\\\n[Extensions]\nMap1=TXT 0 text/plain\n"
                             "[Aliases]\nAlias1=/al/ html\\alias\\ Anybody Anywhere - - D\n"))
        << server.output;
  }

  std::string get(const std::string& target) {
    return test_support::exchange(server.http_port, "GET " + target + " HTTP/1.0\r\n\r\n");
  }

  std::string gopher(const std::string& selector) {
    return test_support::exchange(server.gopher_port, selector + "\r\n");
  }
};

TEST_F(FollowLinks, FollowedByDefault) {
  start("");
  EXPECT_TRUE(ends_with(get("/outlink/x.txt"), outside_text));
  EXPECT_TRUE(ends_with(get("/filelink.txt"), outside_text));
  EXPECT_EQ(gopher("0/outlink/x.txt").rfind(outside_text, 0), 0u);
}

TEST_F(FollowLinks, LinksOutOfTheTreeAreNotFoundWhenOff) {
  start("followlinks=0\n");
  for (const char* path : {"/outlink/x.txt", "/outlink/", "/outlink", "/filelink.txt", "/page.html",
                           "/al/up/sub/b.txt", "/./outlink\\x.txt"}) {
    std::string canonical = path == std::string("/./outlink\\x.txt") ? "/outlink/x.txt" : path;
    EXPECT_EQ(get(path), not_found(canonical)) << path;
  }
  // An index file that is a link out is not sent in place of the folder.
  EXPECT_EQ(get("/idx/").find(outside_text), std::string::npos);
  // Links that stay inside their folder still work.
  EXPECT_TRUE(ends_with(get("/inside/b.txt"), "inner\n"));
  EXPECT_TRUE(ends_with(get("/al/c.txt"), "alias\n"));
  EXPECT_EQ(get("/inside/").rfind("HTTP/1.0 200 OK\r\n", 0), 0u);

  for (const char* selector : {"0/outlink/x.txt", "0/filelink.txt", "9/al/up/sub/b.txt"}) {
    EXPECT_EQ(gopher(selector), gopher_refusal) << selector;
  }
  EXPECT_EQ(gopher("1/outlink"), "");
  EXPECT_EQ(gopher("0/inside/b.txt").rfind("inner\n", 0), 0u);
}

}  // namespace
