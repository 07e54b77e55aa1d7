// HTML directory listings from the real binary: the exact page over a raw socket, curl
// following its links, and a large directory with names that need encoding.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/server_process.h"

using test_support::run_command;
using test_support::ServerProcess;

namespace {

// 2001-03-04 12:00:00 UTC: the same calendar day in every time zone from -11 to +11.
constexpr time_t fixed_mtime = 983707200;
// A listing goes out with this header alone, with no Server or Last-Modified line; a HEAD on a
// folder gets exactly this text and no body.
constexpr const char* listing_header =
    "HTTP/1.0 200 OK\r\nMIME-version: 1.0\r\nContent-Type: text/html\r\n\r\n";
// Sends finish within a few ticks, so large listings take milliseconds.
constexpr const char* fast_sending = "pollevery=5\nbuffsize=8192\nthrottle=64\n";

// The link targets of a listing page, without their "http:" scheme.
std::vector<std::string> links_of(const std::string& page) {
  // Link targets are collected in page order, so tests can compare them with the order of the
  // listing rows.
  std::vector<std::string> links;
  const std::string marker = "<A HREF = \"http:";
  // Each search starts one past the last marker found. For '<A HREF = "http:/list/a.txt">' the
  // link is "/list/a.txt", taken up to the next quote. A marker with no closing quote ends the
  // scan.
  for (size_t at = page.find(marker); at != std::string::npos; at = page.find(marker, at + 1)) {
    size_t start = at + marker.size();
    size_t end = page.find('"', start);
    if (end == std::string::npos) break;
    links.push_back(page.substr(start, end - start));
  }
  return links;
}

// A reply with no blank line gives "<no header>", which matches no file name, so a broken reply
// shows up as a missing count rather than a false match.
std::string body_of(const std::string& reply) {
  size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "<no header>" : reply.substr(end + 4);
}

class ListingE2e : public ::testing::Test {
 protected:
  ServerProcess server;

  // The fixed mtime makes every row's date read "Mar  4, 2001", which the exact page below depends
  // on.
  void write_fixed(const std::string& name, const std::string& bytes) {
    server.site.write(name, bytes);
    touch(name);
  }

  // This also works on folders. The "sub" folder is touched only after b.txt is written into it,
  // because adding the file would change the folder's mtime again.
  void touch(const std::string& name) {
    timeval times[2] = {{fixed_mtime, 0}, {fixed_mtime, 0}};
    utimes(server.site.file(name).c_str(), times);
  }

  // The two maps give the two kinds of row in the exact page. a.txt falls under TXT and shows
  // "File :" with no icon. page.htm falls under HTM and shows /icons/text.gif and the page's
  // title.
  void start() {
    ASSERT_TRUE(server.start(std::string(fast_sending) +
                             "webdirbrowsing=1\n[Extensions]\nfolder_icon=/icons/folder.gif\n"
                             "Map1=TXT 0 text/plain\nMap2=HTM h text/html /icons/text.gif\n"))
        << server.output;
  }

  std::string get(const std::string& path) {
    return test_support::exchange(server.http_port, "GET " + path + " HTTP/1.0\r\n\r\n");
  }
};

TEST_F(ListingE2e, ExactPageOverARawSocket) {
  write_fixed("html/list/a.txt", "hello\n");
  write_fixed("html/list/page.htm", "<title>A page</title>");
  write_fixed("html/list/sub/b.txt", "b");
  touch("html/list/sub");
  // twheader.txt gets no row of its own. Its text goes into the <pre> block above the rows, with
  // its CRLF shown as a bare LF.
  write_fixed("html/list/twheader.txt", "Welcome\r\n");
  start();
  EXPECT_EQ(get("/list/"),
            std::string(listing_header) +
                "<H1>Directory Contents</H1><H2>For \"/list/\"</H2>\r\n<pre>Welcome\n</pre><HR><PRE>\r\n"
                "<br><A HREF = \"http:/list/a.txt\">File :                  a.txt</A>    6 B  Mar  4, 2001  \r\n"
                "<br><A HREF = \"http:/list/page.htm\"><img border=0 src=/icons/text.gif>               page.htm</A>   21 B  Mar  4, 2001 A page\r\n"
                "<br><A HREF = \"http:/list/sub/\"><img border=0 src=/icons/folder.gif> sub</a>\r\n"
                "</PRE>\r\n");
  EXPECT_EQ(test_support::exchange(server.http_port, "HEAD /list/ HTTP/1.0\r\n\r\n"), listing_header);
}

TEST_F(ListingE2e, CurlFollowsTheLinks) {
  write_fixed("html/list/a.txt", "hello\n");
  write_fixed("html/list/sub/b.txt", "in sub\n");
  start();
  std::string origin = "http://127.0.0.1:" + std::to_string(server.http_port);
  std::string page = run_command("curl -s --max-time 5 " + origin + "/list/");
  std::vector<std::string> links = links_of(page);
  // Files come before the folder, and each folder link ends in "/", which is how the big test
  // below tells folders apart.
  ASSERT_EQ(links, (std::vector<std::string>{"/list/a.txt", "/list/sub/"})) << page;
  EXPECT_EQ(run_command("curl -s --max-time 5 " + origin + links[0]), "hello\n");
  std::string sub = run_command("curl -s --max-time 5 " + origin + links[1]);
  std::vector<std::string> sub_links = links_of(sub);
  ASSERT_EQ(sub_links, std::vector<std::string>{"/list/sub/b.txt"}) << sub;
  EXPECT_EQ(run_command("curl -s --max-time 5 " + origin + sub_links[0]), "in sub\n");
}

// 5,000 files and names with blanks, quotes, "<", "%", "+", "&", "#", "?", a TAB and
// non-ASCII bytes: the page completes, and every link leads back to its file (each file
// holds its own name).
TEST_F(ListingE2e, LargeDirectoryAndAwkwardNames) {
  // Each file holds its own name, so fetching a link and reading the body shows which file the
  // link really reached.
  const std::vector<std::string> odd = {"a b.txt",     "q\"uote's.txt", "<lt>.htm",  "100%.txt",
                                        "t\tab.txt",   "caf\xc3\xa9.txt", "plus+amp&.txt",
                                        "hash#q?.txt", "x%41.txt"};
  for (const std::string& name : odd) server.site.write("html/big/" + name, name);
  for (int i = 0; i < 5000; ++i) {
    char name[32];
    snprintf(name, sizeof name, "f%04d.txt", i);
    server.site.write(std::string("html/big/") + name, name);
  }
  server.site.write("html/big/odd dir/in.txt", "odd dir/in.txt");
  start();
  std::string reply = get("/big/");
  // This checks that the reply starts with the header and body without a 200 header line being
  // split.
  ASSERT_EQ(reply.rfind(listing_header, 0), 0u) << reply.substr(0, 200);
  // The closing tag shows that the page of 5,000-odd rows was sent to its end and not cut short.
  EXPECT_EQ(reply.substr(reply.size() - 8), "</PRE>\r\n");
  std::vector<std::string> links = links_of(reply);
  // The count is 5,000 plain files plus the 9 odd names plus one row for the "odd dir" folder.
  ASSERT_EQ(links.size(), 5000 + odd.size() + 1);

  std::map<std::string, int> found;
  for (const std::string& link : links) {
    if (link.rfind("/big/f", 0) == 0) continue;  // the plain names are checked by count
    // "odd dir/" is the only folder, so its page must hold a single link, which leads to in.txt.
    if (link.back() == '/') {
      std::vector<std::string> inner = links_of(get(link));
      ASSERT_EQ(inner.size(), 1u) << link;
      ++found[body_of(get(inner[0]))];
    } else {
      ++found[body_of(get(link))];
    }
  }
  // A count of exactly 1 per name means no two links lead to the same file.
  for (const std::string& name : odd) EXPECT_EQ(found[name], 1) << name;
  EXPECT_EQ(found["odd dir/in.txt"], 1);
  EXPECT_EQ(body_of(get("/big/f4999.txt")), "f4999.txt");
}

}  // namespace
