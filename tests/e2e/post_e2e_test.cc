// POSTs to the real binary: board entries posted with curl and raw sockets, the reply
// page, the refusal texts, and bodies that are empty, split, huge or hostile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/server_process.h"

using test_support::run_command;
using test_support::ServerProcess;

namespace {

constexpr const char* site_config =
    "[Extensions]\n"
    "Map1=HTM h text/html\n"
    "[Users]\n"
    "User1=ann secret\n"
    "[Aliases]\n"
    "Alias1=/messages html\\messages\\ Anybody Anywhere N M\n"
    "Alias2=/messages/locked html\\locked\\ Anybody Anywhere N N\n"
    "Alias3=/closed html\\closed\\ Anybody Anywhere N N\n"
    "Alias4=/messages/staff staff\\ ann Anywhere N M\n"
    "Alias5=/ html\\ Anybody Anywhere N M\n";

constexpr const char* page = "<html><body><h1>Board</h1>\r\n";

constexpr const char* empty_apology =
    "<h1>Sorry, an error occured while trying to send your message</h1>Please try to post your "
    "message again in a few minutes.";
constexpr const char* busy_apology =
    "<h1>Sorry, unable to send your message now.</h1>Somebody else may be looking at it.  "
    "Please try to post your message again in a few seconds.";

// "Fri Dec  6 05:10:01 1996": in the shape, "A" is an upper-case letter, "a" a lower-case
// one, "9" a digit and "_" a blank or a digit.
bool has_ctime_shape(const std::string& text) {
  const std::string shape = "Aaa Aaa _9 99:99:99 9999";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    char c = text[i];
    bool ok = shape[i] == 'A'   ? (c >= 'A' && c <= 'Z')
              : shape[i] == 'a' ? (c >= 'a' && c <= 'z')
              : shape[i] == '9' ? (c >= '0' && c <= '9')
              : shape[i] == '_' ? (c == ' ' || (c >= '0' && c <= '9'))
                                : c == shape[i];
    if (!ok) return false;
  }
  return true;
}

// Replaces the 24-character time of an entry's header line by "{T}", after checking that
// it has the ctime shape.
std::string mask_time(const std::string& entry) {
  size_t at = entry.find("</B>");
  if (at == std::string::npos) return entry;
  at += 4;
  if (entry.compare(at, 4, "</a>") == 0) at += 4;
  at += 1;  // the blank before the time
  if (entry.size() < at + 24) return entry;
  if (!has_ctime_shape(entry.substr(at, 24))) return entry;
  return entry.substr(0, at) + "{T}" + entry.substr(at + 24);
}

struct Reply {
  std::string head;
  std::string body;
};

class PostE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.site.write("html/messages/general.htm", page);
    server_.site.write("html/lobby.htm", page);
    server_.site.write("html/closed/x.htm", page);
    server_.site.write("staff/notes.htm", page);
    ASSERT_TRUE(server_.start(site_config)) << server_.output;
  }

  // Posts `body` with curl; the reply split at its empty line.
  Reply curl_post(const std::string& path, const std::string& body, const char* extra = "") {
    server_.site.write("curl-body", body);
    std::string command = "curl -s -i --max-time 5 -H 'Expect:' " + std::string(extra) +
                          " --data-binary @" + server_.site.file("curl-body") +
                          " http://127.0.0.1:" + std::to_string(server_.http_port) + path;
    std::string received = run_command(command);
    size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos) return {"", received};
    return {received.substr(0, end + 4), received.substr(end + 4)};
  }

  std::string raw_post(const std::string& path, const std::string& body) {
    return test_support::exchange(server_.http_port,
                                  "POST " + path + " HTTP/1.0\r\nContent-length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  std::string board(const char* name = "html/messages/general.htm") const {
    return server_.site.read(name);
  }

  // The request body file that holds `size` bytes, or the empty text.
  std::string body_file_of_size(uintmax_t size) const {
    for (const auto& entry : std::filesystem::directory_iterator(server_.site.file("temp"))) {
      if (entry.path().filename().string().rfind("CGI-co", 0) == 0 && entry.file_size() == size) {
        return entry.path().string();
      }
    }
    return "";
  }

  ServerProcess server_;
};

// The wiring from a post to its entry: each post appends exactly its entry (the entry
// texts themselves are tested on format_board_entry) and is answered with the whole page;
// the entries stay in the order they were posted.
TEST_F(PostE2E, PostsAppendTheirEntriesAndReturnThePage) {
  const struct {
    std::string body;
    std::string entry;
  } posts[] = {
      {"name=Ann&subject=Hi&text=Hello+there",
       "<HR>Message from <B>'Ann' at [127.0.0.1]</B> {T}!<BR><h3><i>Hi</i></h3>Hello there\r\n"},
      {"name=Ann&email=ann%40example.org&text=hi",
       "<HR>Message from <a href=\"mailto:ann@example.org\"><B>'Ann' at [127.0.0.1]</B></a> "
       "{T}!<BR>hi\r\n"},
  };
  std::string expected_page = page;
  for (const auto& post : posts) {
    SCOPED_TRACE(post.body);
    std::string before = board();
    Reply reply = curl_post("/messages/general", post.body);
    std::string after = board();
    ASSERT_EQ(after.compare(0, before.size(), before), 0);
    EXPECT_EQ(mask_time(after.substr(before.size())), post.entry);
    EXPECT_EQ(reply.head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply.head;
    EXPECT_NE(reply.head.find("Content-Type: text/html\r\n"), std::string::npos) << reply.head;
    EXPECT_EQ(reply.body, after);
    expected_page += post.entry;
  }
  // Masking every entry of the page shows that all of them are there, in order.
  std::string masked;
  std::string rest = board();
  for (size_t cut; (cut = rest.find("<HR>", 1)) != std::string::npos; rest = rest.substr(cut)) {
    masked += mask_time(rest.substr(0, cut));
  }
  masked += mask_time(rest);
  EXPECT_EQ(masked, expected_page);
}

// The body arrives in two pieces; both are in the request body file and in the entry.
TEST_F(PostE2E, BodyInTwoPieces) {
  int s = test_support::connect_to(server_.http_port);
  ASSERT_GE(s, 0);
  std::string first = "POST /messages/general HTTP/1.0\r\nContent-length: 24\r\n\r\nname=Bo";
  std::string second = "b&text=two+pieces";
  send(s, first.data(), first.size(), MSG_NOSIGNAL);
  // The request line is logged when the first piece has been read.
  ASSERT_TRUE(server_.wait_for_output("\"POST /messages/general HTTP/1.0\"")) << server_.output;
  send(s, second.data(), second.size(), MSG_NOSIGNAL);
  std::string reply = test_support::read_all(s);
  close(s);
  std::string entry = board().substr(strlen(page));
  EXPECT_EQ(mask_time(entry),
            "<HR>Message from <B>'Bob' at [127.0.0.1]</B> {T}!<BR>two pieces\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(body_file_of_size(24), "");
}

struct RefusalCase {
  const char* label;
  const char* path;
  const char* reply;
};

// Refusals are sent bare, without status line or headers, and nothing is appended.
TEST_F(PostE2E, RefusalTexts) {
  const char* cgi =
      "<h2>Sorry, posting or running CGI scripts is not allowed in this directory!</h2>";
  const char* unknown = "<h2>Sorry, unknown post command!</h2>";
  const char* boards =
      "<h2>Sorry, posting to message boards is not allowed in this directory!</h2>";
  const char* missing = "<h2>Sorry, message board not found!</h2>";
  const RefusalCase cases[] = {
      {"no extension outside /messages/", "/form",
       "<h2>Sorry, unknown post command!  Missing extention or scriptname.</h2>"},
      {"an extension that is no script", "/form.htm", unknown},
      {"a script without the CGI flag", "/x.exe", cgi},
      {"script extensions without case and as prefixes", "/cgi/x.EXE2", cgi},
      {"a Perl script", "/cgi/x.pl", cgi},
      {"a board is posted to without .htm", "/messages/general.htm", unknown},
      {"a missing board", "/messages/nothere", missing},
      {"an alias without the board flag", "/messages/locked/board", boards},
      {"the second name under an alias without the flag", "/messages/closed/x", boards},
      {"a board whose owner refuses the poster", "/messages/staff/notes", missing},
  };
  for (const RefusalCase& test : cases) {
    SCOPED_TRACE(test.label);
    EXPECT_EQ(raw_post(test.path, "name=Ann&text=hi"), test.reply);
  }
  EXPECT_EQ(board(), page);
  EXPECT_EQ(board("html/closed/x.htm"), page);
  EXPECT_EQ(board("staff/notes.htm"), page);
}

// "/messages/lobby" has no page under /messages; the name without "/messages" is used.
TEST_F(PostE2E, SecondBoardNameIsTried) {
  Reply reply = curl_post("/messages/lobby", "name=Ann&text=hi");
  std::string lobby = board("html/lobby.htm");
  EXPECT_EQ(mask_time(lobby.substr(strlen(page))),
            "<HR>Message from <B>'Ann' at [127.0.0.1]</B> {T}!<BR>hi\r\n");
  EXPECT_EQ(reply.body, lobby);
  EXPECT_EQ(board(), page);
}

TEST_F(PostE2E, OwnerOfTheBoardMayPost) {
  Reply reply = curl_post("/messages/staff/notes", "text=members+only", "-u ann:secret");
  std::string notes = board("staff/notes.htm");
  EXPECT_EQ(mask_time(notes.substr(strlen(page))),
            "<HR>Message from <B>'somebody' at [127.0.0.1]</B> {T}!<BR>members only\r\n");
  EXPECT_EQ(reply.body, notes);
}

TEST_F(PostE2E, EmptyBodyGetsTheApology) {
  EXPECT_EQ(raw_post("/messages/general", ""), empty_apology);
  EXPECT_EQ(test_support::exchange(server_.http_port, "POST /messages/general HTTP/1.0\r\n\r\n"),
            empty_apology);
  EXPECT_EQ(board(), page);
}

// Of a 10 MB body only the first 1023 bytes make the entry; the request body file holds
// it all, and the server goes on serving.
TEST_F(PostE2E, HugeBody) {
  const size_t size = 10 * 1024 * 1024;
  std::string body = "name=Big&text=" + std::string(size - 14, 'z');
  Reply reply = curl_post("/messages/general", body);
  std::string entry = board().substr(strlen(page));
  EXPECT_EQ(mask_time(entry), "<HR>Message from <B>'Big' at [127.0.0.1]</B> {T}!<BR>" +
                                  std::string(1023 - 14, 'z') + "\r\n");
  EXPECT_EQ(reply.head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply.head;
  EXPECT_NE(body_file_of_size(size), "");
  EXPECT_EQ(raw_post("/form", ""),
            "<h2>Sorry, unknown post command!  Missing extention or scriptname.</h2>");
}

// Makes a file unwritable even for root (which write permission bits do not stop) by
// setting its immutable flag; undone by the destructor.
struct ReadOnlyFile {
  std::string path;
  bool immutable = false;
  explicit ReadOnlyFile(std::string name) : path(std::move(name)) {
    chmod(path.c_str(), 0444);
    if (access(path.c_str(), W_OK) == 0) immutable = set_immutable(true);
  }
  ~ReadOnlyFile() {
    if (immutable) set_immutable(false);
    chmod(path.c_str(), 0644);
  }
  bool writable() const { return access(path.c_str(), W_OK) == 0 && !immutable; }
  bool set_immutable(bool on) const {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
  }
};

TEST_F(PostE2E, ReadOnlyBoardGetsTheBusyApology) {
  server_.site.write("html/messages/frozen.htm", page);
  ReadOnlyFile frozen(server_.site.file("html/messages/frozen.htm"));
  if (frozen.writable()) GTEST_SKIP() << "the board cannot be made read-only here";
  EXPECT_EQ(raw_post("/messages/frozen", "name=Ann&text=hi"), busy_apology);
  EXPECT_EQ(board("html/messages/frozen.htm"), page);
  curl_post("/messages/general", "text=still+here");
  EXPECT_EQ(mask_time(board().substr(strlen(page))),
            "<HR>Message from <B>'somebody' at [127.0.0.1]</B> {T}!<BR>still here\r\n");
}

}  // namespace
