// The real binary against an owner-protected alias: every spelling of a path under it,
// over HTTP, Gopher, image maps and CGI extra paths, reaches the file only with the owner's
// credentials.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/server_process.h"

using test_support::ServerProcess;

namespace {

constexpr const char* secret_text = "top secret\n";
constexpr const char* unauthorized =
    "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Test realm\"\r\n\r\n";
constexpr const char* cgi_unauthorized =
    "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"INO-qiwv-jcjipa\"\r\n\r\n";
constexpr const char* map_refused =
    "\r\n*** Error searching map file!\r\n\r\n Reason for error: Error opening map file\r\n";
constexpr const char* gopher_refusal =
    "3\r\n\r\nDouble periods in filename!\r\n\r\nDouble periods (..) in file names are not "
    "allowed by this server \r\n(Tarnwick for MSWindows)!\r\n\r\n.\r\n";
// "demo:pw" in Base64.
constexpr const char* credentials = "Authorization: Basic ZGVtbzpwdw==\r\n";

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class PathProtection : public ::testing::Test {
 protected:
  ServerProcess server;

  // The protected folder lies inside webdir, which is also the Gopher root, so every
  // spelling that missed the alias would find the file under the root.
  void SetUp() override {
    server.site.write("html/secret/s.txt", secret_text);
    server.site.write("html/secret/nav.map", "default /found.htm\r\n");
    server.site.write("html/open.txt", "open\n");
    // Answers with the disk path of its extra path (as the program sees it).
    server.site.write("cgi-bin/pt.exe",
                      "#!/bin/sh\n{ printf 'Content-type: text/plain\\r\\n\\r\\n'; "
                      "printf 'PT=%s' \"$PATH_TRANSLATED\"; } > \"$3\"\n");
    chmod(server.site.file("cgi-bin/pt.exe").c_str(), 0755);
    ASSERT_TRUE(server.start(
        "pollevery=5\ngopherdir=html\\\nsecurity_realm=Test realm\n"
        "[Extensions]\nMap1=TXT 0 text/plain\n"
        "[Aliases]\nAlias1=/cgi-bin/ cgi-bin\\ Anybody Anywhere C\n"
        "Alias2=/secret/ html\\secret\\ demo Anywhere - - D\n"
        "[Users]\nUser1=demo pw\n"))
        << server.output;
  }

  std::string get(const std::string& target, const std::string& headers = "") {
    return test_support::exchange(server.http_port, "GET " + target + " HTTP/1.0\r\n" + headers + "\r\n");
  }

  std::string gopher(const std::string& selector) {
    return test_support::exchange(server.gopher_port, selector + "\r\n");
  }
};

TEST_F(PathProtection, EverySpellingOfAFileNeedsTheOwner) {
  const std::vector<std::string> spellings = {
      "/secret/s.txt",     "/./secret/s.txt",   "//secret/s.txt",      "/secret\\s.txt",
      "/secret%5cs.txt",   "/secret%5Cs.txt",   "/%2e/secret/s.txt",   "/secret/./s.txt",
      "/secret//s.txt",    "\\secret\\s.txt",   "/SECRET/s.txt",       "/.//secret\\.\\s.txt",
      "/%2F%2Fsecret/s.txt",
  };
  for (const std::string& target : spellings) {
    EXPECT_EQ(get(target), unauthorized) << target;
    std::string granted = get(target, credentials);
    EXPECT_EQ(granted.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << target;
    EXPECT_TRUE(ends_with(granted, secret_text)) << target;
  }
  // A request without a version, and folder listings, are governed alike.
  EXPECT_EQ(test_support::exchange(server.http_port, "GET /./secret/s.txt\r\n"), unauthorized);
  for (const char* folder : {"/secret/", "/./secret/", "//secret/", "/secret\\", "/secret/."}) {
    EXPECT_EQ(get(folder), unauthorized) << folder;
  }
  // Climbing back into the folder is refused outright, with or without credentials.
  for (const char* target : {"/x/../secret/s.txt", "/secret/../secret/s.txt"}) {
    EXPECT_EQ(get(target).rfind("HTTP/1.0 404 NOT FOUND\r\n", 0), 0u) << target;
    EXPECT_EQ(get(target, credentials).find("top secret"), std::string::npos) << target;
  }
}

TEST_F(PathProtection, ImageMapsUnderTheAliasNeedTheOwner) {
  std::string found = "http://testhost:" + std::to_string(server.http_port) + "/found.htm";
  for (const char* target : {"/secret/nav.map?1,1", "/./secret/nav.map?1,1", "//secret\\nav.map?1,1"}) {
    EXPECT_EQ(get(target), map_refused) << target;
    std::string granted = get(target, credentials);
    EXPECT_NE(granted.find("\r\nLocation: " + found + "\r\n"), std::string::npos) << target;
  }
}

TEST_F(PathProtection, CgiExtraPathsNeedTheOwner) {
  for (const char* target : {"/cgi-bin/pt.exe/secret/s.txt", "/cgi-bin/pt.exe/./secret/s.txt",
                             "/cgi-bin/pt.exe//secret/s.txt", "/cgi-bin/pt.exe\\secret\\s.txt",
                             "/cgi-bin/pt.exe/secret%5cs.txt", "/./cgi-bin/pt.exe/./secret/s.txt"}) {
    EXPECT_EQ(get(target), cgi_unauthorized) << target;
    EXPECT_TRUE(ends_with(get(target, credentials), "/html/secret/s.txt")) << target;
  }
  EXPECT_TRUE(ends_with(get("/cgi-bin/pt.exe/./open.txt"), "/html/open.txt"));
}

TEST_F(PathProtection, GopherSelectorsCannotReachTheFolder) {
  for (const char* selector : {"0/secret/s.txt", "0/./secret/s.txt", "0//secret/s.txt",
                               "0\\secret\\s.txt", "0/secret\\s.txt", "9\\.\\SECRET/s.txt"}) {
    EXPECT_EQ(gopher(selector), gopher_refusal) << selector;
  }
  // A refused menu is closed without a line.
  for (const char* selector : {"1/secret/", "1/./secret", "1//secret/", "1\\secret"}) {
    EXPECT_EQ(gopher(selector), "") << selector;
  }
  // Other spellings of an open file still reach it.
  for (const char* selector : {"0/open.txt", "0//open.txt", "0/./open.txt", "0\\open.txt"}) {
    EXPECT_EQ(gopher(selector).rfind("open\n", 0), 0u) << selector;
  }
}

}  // namespace
