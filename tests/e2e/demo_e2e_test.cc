// The bundled demo site, run by the real binary from a copy of demo/ with its own
// configuration (only the ports changed): every page its home page links to answers, and
// so does every link and picture on those pages; the image map's regions lead to their
// pages; the Gopher tree answers under its own names.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/server_process.h"

using test_support::ServerProcess;

namespace {

#ifndef TWK_SOURCE_DIR
#define TWK_SOURCE_DIR "."
#endif

const std::string demo_dir = std::string(TWK_SOURCE_DIR) + "/demo";
// The ports written in the demo's pages and menus.
const std::string demo_gopher_url = "gopher://127.0.0.1:7070/";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The demo's tarnwick.ini without its port lines, which the test server sets.
std::string demo_ini_without_ports() {
  std::istringstream lines(read_file(demo_dir + "/tarnwick.ini"));
  std::string kept;
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string lower;
    for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("httpport", 0) == 0 || lower.rfind("gopherport", 0) == 0) continue;
    kept += line + "\n";
  }
  return kept;
}

// The values of every href and src attribute, quoted or not, in any case, with blanks
// around the "=" (listings write `<A HREF = "...">` and `src=/icons/text.gif`).
std::vector<std::string> references_of(const std::string& page) {
  std::string lower;
  for (char c : page) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> found;
  for (const std::string name : {"href", "src"}) {
    for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
      if (at > 0 && std::isalnum(static_cast<unsigned char>(lower[at - 1]))) continue;
      size_t i = at + name.size();
      while (i < page.size() && page[i] == ' ') ++i;
      if (i >= page.size() || page[i] != '=') continue;
      ++i;
      while (i < page.size() && page[i] == ' ') ++i;
      size_t end;
      if (i < page.size() && page[i] == '"') {
        end = page.find('"', ++i);
      } else {
        end = page.find_first_of(" \t\r\n>", i);
      }
      if (end == std::string::npos) continue;
      std::string value = page.substr(i, end - i);
      for (size_t amp = value.find("&amp;"); amp != std::string::npos; amp = value.find("&amp;", amp + 1)) {
        value.replace(amp, 5, "&");
      }
      found.push_back(value);
    }
  }
  return found;
}

int status_of(const std::string& reply) {
  if (reply.rfind("HTTP/1.0 ", 0) != 0 || reply.size() < 12) return -1;
  return std::stoi(reply.substr(9, 3));
}

class DemoE2e : public ::testing::Test {
 protected:
  ServerProcess server;

  void SetUp() override {
    std::filesystem::copy(demo_dir, server.site.path,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(server.start(demo_ini_without_ports())) << server.output;
  }

  std::string get(const std::string& path, const std::string& headers = "") {
    return test_support::exchange(server.http_port, "GET " + path + " HTTP/1.0\r\n" + headers + "\r\n");
  }

  std::string gopher(const std::string& selector) {
    return test_support::exchange(server.gopher_port, selector + "\r\n");
  }
};

TEST_F(DemoE2e, EveryLinkOfTheHomePageAndOfItsPagesAnswers) {
  std::string home = get("/");
  ASSERT_EQ(status_of(home), 200) << home;
  std::vector<std::string> home_links = references_of(home);
  ASSERT_GE(home_links.size(), 10u);

  std::set<std::string> checked{"/"};
  std::vector<std::string> pages;
  auto check = [&](const std::string& from, std::string target, bool follow) {
    if (target.rfind(demo_gopher_url, 0) == 0) {
      // gopher://host:port/T<selector>: the first character names the type.
      std::string selector = target.substr(demo_gopher_url.size() + 1);
      std::string reply = gopher(selector);
      EXPECT_FALSE(reply.empty()) << from << " -> " << target;
      EXPECT_NE(reply[0], '3') << from << " -> " << target << "\n" << reply;
      return;
    }
    if (target.rfind("http:/", 0) == 0 && target.rfind("http://", 0) != 0) target = target.substr(5);
    if (target.empty() || target[0] != '/' || !checked.insert(target).second) return;
    std::string reply = get(target);
    int status = status_of(reply);
    if (target.rfind("/private/", 0) == 0) {
      EXPECT_EQ(status, 401) << from << " -> " << target << "\n" << reply;
      reply = get(target, "Authorization: Basic ZGVtbzpkZW1v\r\n");  // demo:demo
      status = status_of(reply);
    }
    EXPECT_TRUE(status == 200 || status == 302) << from << " -> " << target << "\n" << reply;
    if (follow && status == 200 && reply.find("Content-Type: text/html") != std::string::npos) {
      pages.push_back(target);
    }
  };
  for (const std::string& link : home_links) check("/", link, true);
  for (const std::string& page : pages) {
    std::string reply = page.rfind("/private/", 0) == 0
                            ? get(page, "Authorization: Basic ZGVtbzpkZW1v\r\n")
                            : get(page);
    for (const std::string& link : references_of(reply)) check(page, link, false);
  }
  // The listing icons, the image-map picture and the pages of a second level were seen.
  for (const char* seen : {"/icons/folder.gif", "/icons/text.gif", "/icons/image.gif",
                           "/icons/binary.gif", "/map/shapes.gif", "/files/icons/shapes.gif",
                           "/private/plans.txt"}) {
    EXPECT_EQ(checked.count(seen), 1u) << seen;
  }
}

TEST_F(DemoE2e, ImageMapRegionsLeadToTheirPages) {
  const struct {
    const char* click;
    const char* page;
  } cases[] = {
      {"60,50", "/map/rect.htm"},     {"170,50", "/map/circle.htm"},
      {"120,130", "/map/polygon.htm"}, {"230,150", "/map/default.htm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.click);
    std::string reply = get(std::string("/map/shapes.map?") + c.click);
    EXPECT_EQ(status_of(reply), 302) << reply;
    std::string location = "Location: http://127.0.0.1:" + std::to_string(server.http_port) + c.page;
    EXPECT_NE(reply.find(location), std::string::npos) << reply;
    EXPECT_EQ(status_of(get(c.page)), 200);
  }
}

TEST_F(DemoE2e, GopherTreeAnswersUnderItsOwnNames) {
  std::string root = gopher("");
  // menu.gop's entry for welcome.txt stands in for the file's own line.
  EXPECT_NE(root.find("0Read me first: how selectors are made\t0/welcome.txt\t127.0.0.1\t"),
            std::string::npos) << root;
  EXPECT_EQ(root.find("File:     welcome.txt"), std::string::npos) << root;
  EXPECT_NE(root.find("\t1/docs\t"), std::string::npos) << root;
  EXPECT_NE(gopher("1/docs").find("\t0/docs/notes.txt\t"), std::string::npos);
  std::string notes = read_file(demo_dir + "/gopher/docs/notes.txt");
  EXPECT_EQ(gopher("0/docs/notes.txt").substr(0, notes.size()), notes);
  std::string picture = read_file(demo_dir + "/gopher/pictures/shapes.gif");
  EXPECT_EQ(gopher("g/pictures/shapes.gif").substr(0, picture.size()), picture);
}

}  // namespace
