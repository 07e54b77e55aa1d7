/*
 * Tests for the access log and the files that grow beside it. They check the text of the request
 * and the time zone, the line added to twk.log, the hit counts and totals in counts.twk, the
 * referer counts in referer.twk, the file helpers, and the shifting of numbered logs. The
 * AccessLogFiles fixture saves the global settings, totals and TZ, and puts them back afterwards.
 * It points the log directory at a fresh temp directory and captures screen-log output in screen_.
 * Tests write through log_access or the helpers, then read the results back, either raw with
 * read_file or by key with platform::profile_string.
 */
#include "log/cycle.h"
#include "report/access_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/connection.h"
#include "log/screen_log.h"
#include "platform/ini.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

// Returns the whole file as raw bytes. A missing file reads as "" because the failed stream gives
// nothing to copy.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) {
  // Truncates and writes in binary mode, so "\r\n" reaches the file unchanged.
  std::ofstream(path, std::ios::binary) << text;
}

// True for any existing path, directories included. That is how a test checks that a missing log
// directory was not created.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A connection record whose buffers are local arrays, as the table would give them.
struct TestConnection {
  // Each buffer is sized by the constant the server uses for that field. The constructor points
  // the Connection's pointers at these arrays, so a copy of a TestConnection would still point
  // into the original's arrays.
  char request_line[request_line_size] = "";
  char status_note[status_note_size] = "";
  char user_agent[header_text_size] = "";
  char referer[header_text_size] = "";
  char remote_host[header_text_size] = "";
  char path[path_size] = "";
  // Value-initialised, so fields the test does not set start at zero or empty: bytes_sent,
  // connect_time and the auth_user array.
  Connection c{};

  TestConnection() {
    c.request_line = request_line;
    c.status_note = status_note;
    c.user_agent = user_agent;
    c.referer = referer;
    c.remote_host = remote_host;
    c.path = path;
  }
};

// 1996-12-06 21:59:59 UTC, which is 23:59:59 local in the zone the fixture sets.
constexpr time_t late_evening = 849909599;
// The date as log lines print late_evening. The +0200 comes from the XST-2 zone the fixture sets.
constexpr const char* late_evening_date = "06/Dec/1996:23:59:59 +0200";

// A fresh log directory per test, the settings and totals put back afterwards, the time
// zone fixed two hours east of UTC and the screen log captured.
class AccessLogFiles : public ::testing::Test {
 protected:
  // The old values are saved before anything changes, so TearDown can put back exactly what was
  // there before the test.
  void SetUp() override {
    saved_settings_ = settings;
    saved_totals_ = totals;
    const char* zone = getenv("TZ");
    had_zone_ = zone != nullptr;
    if (had_zone_) saved_zone_ = zone;
    // In a POSIX TZ string the offset's sign is inverted: XST-2 means two hours east of UTC. tzset
    // must follow setenv so that local-time conversions see the new zone.
    setenv("TZ", "XST-2", 1);
    tzset();
    set_logdir(log_dir());
    totals = Totals();
    screen_log_set_capture(&screen_);
  }

  void TearDown() override {
    // Capture is stopped first, so nothing written while restoring can land in screen_.
    screen_log_set_capture(nullptr);
    platform::forget_profiles();
    settings = saved_settings_;
    totals = saved_totals_;
    // TZ is restored to its old value if it had one, and removed otherwise, so later tests see the
    // same environment.
    if (had_zone_) {
      setenv("TZ", saved_zone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  void set_logdir(const std::string& dir) {
    // snprintf cuts the path to the size of settings.logdir and always ends it with a NUL.
    snprintf(settings.logdir, sizeof settings.logdir, "%s", dir.c_str());
  }

  // The test's log directory, ending in a slash as the setting does.
  std::string log_dir() const { return dir_.path + "/"; }
  // For example, file("counts.twk") gives the temp directory, a slash, then counts.twk.
  std::string file(const char* name) const { return log_dir() + name; }

  // Logs one closed connection.
  void log(const char* request, const char* note = "File sent ok", const char* referer = "",
           time_t when = late_evening, int64_t bytes = 0) {
    // A fresh record per call: the host is always client.example and auth_user stays empty, so the
    // user column prints "-".
    TestConnection t;
    snprintf(t.request_line, sizeof t.request_line, "%s", request);
    snprintf(t.status_note, sizeof t.status_note, "%s", note);
    snprintf(t.referer, sizeof t.referer, "%s", referer);
    snprintf(t.remote_host, sizeof t.remote_host, "%s", "client.example");
    t.c.connect_time = when;
    t.c.bytes_sent = bytes;
    // A null status keeps the note set above. GivenStatusReplacesTheNote shows that a non-null
    // status overwrites it.
    log_access(&t.c, nullptr);
  }

  // Missing keys come back as the "" default, which is how tests show that something was not
  // counted.
  std::string entry(const char* section, const char* key, const char* name) {
    char value[1024];
    platform::profile_string(section, key, "", value, sizeof value, file(name).c_str());
    return value;
  }

  test_support::TempDir dir_;
  std::string screen_;

 private:
  // Copies taken in SetUp and written back in TearDown. Tests change the live globals freely.
  Settings saved_settings_;
  Totals saved_totals_;
  bool had_zone_ = false;
  std::string saved_zone_;
};

// A query runs from '?' up to the next blank, or to the end, and is dropped unless keep_query is
// set. For example, "GET /a?x HTTP/1.0?y" loses "?x" and then "?y", giving "GET /a HTTP/1.0". A
// text left empty becomes "GopherRoot".
TEST(AccessLogRequestText, Cases) {
  struct Case {
    const char* label;
    const char* request_line;
    int keep_query;
    const char* expected;
  };
  const Case cases[] = {
      {"query dropped up to the blank", "GET /s?q=1&r=2 HTTP/1.0", 0, "GET /s HTTP/1.0"},
      {"query kept when asked", "GET /s?q=1 HTTP/1.0", 1, "GET /s?q=1 HTTP/1.0"},
      {"every query run dropped", "GET /a?x HTTP/1.0?y", 0, "GET /a HTTP/1.0"},
      {"gopher selector with search", "find?cats", 0, "find"},
      {"empty request", "", 0, "GopherRoot"},
      {"nothing left after the query", "?all", 0, "GopherRoot"},
  };
  for (const Case& c : cases) {
    char out[256];
    build_request_text(c.request_line, c.keep_query, out);
    EXPECT_STREQ(out, c.expected) << c.label;
  }
  // "GET /" plus 400 letters is 405 characters. The 256-byte output keeps the first 255 and the
  // closing NUL.
  std::string long_line = "GET /" + std::string(400, 'a');
  char out[256];
  build_request_text(long_line.c_str(), 0, out);
  EXPECT_EQ(std::string(out), long_line.substr(0, 255));
}

// The zone of the date texts is local time's offset from UTC at the given moment, in the
// zone TZ names (the fixture puts TZ back).
TEST_F(AccessLogFiles, ZoneIsTheOffsetFromUtcAtThatMoment) {
  // One winter and one summer moment, so zones with summer-time rules give different offsets on
  // each.
  constexpr time_t january = 1579000000;  // 2020-01-14
  constexpr time_t july = 1594700000;     // 2020-07-14
  const struct {
    const char* zone;
    time_t when;
    const char* expected;
  } cases[] = {
      {"UTC0", july, "+0000"},
      {"EST5", july, "-0500"},
      {"XST-2", january, "+0200"},
      {"EST5EDT,M3.2.0,M11.1.0", january, "-0500"},
      {"EST5EDT,M3.2.0,M11.1.0", july, "-0400"},
      {"IST-5:30", july, "+0530"},
      {"NST3:30", january, "-0330"},
      {"XST-14", july, "+1400"},
  };
  // zone_text writes a sign and four digits, hours then minutes, into six bytes with the NUL. The
  // cases cover half-hour offsets (+0530, -0330), a summer-time switch, and the +1400 extreme.
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    char text[6];
    zone_text(c.when, text);
    EXPECT_STREQ(text, c.expected) << c.zone << " at " << c.when;
  }
  // The access log and the counts take the zone of the moment of acceptance.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  // log_access only appends to an existing twk.log, as MissingLogIsNotCreatedButCountsGoOn shows,
  // so each test creates an empty one first.
  ASSERT_EQ(create_file(file("twk.log").c_str(), nullptr), 0);
  log("GET /z HTTP/1.0", "File sent ok", "", july, 3);
  EXPECT_EQ(read_file(file("twk.log")),
            "client.example - - [14/Jul/2020:00:13:20 -0400] \"GET /z HTTP/1.0\" 200 3\r\n");
  // A count entry holds the hit count, a blank, and the date of the first hit, in the zone of that
  // moment.
  EXPECT_EQ(entry("Commands", "/z", "counts.twk"), "1 14/Jul/2020:00:13:20 -0400");
}

// Each line reads: host, "-", user or "-", [date], quoted request, status, bytes, CRLF. The status
// is 200 only when the note equals "File sent ok" exactly, letter case included; otherwise it is
// "-". Control bytes and DEL become \xHH in lower-case hex, bytes of 0x80 and above pass through,
// and the byte count is 64 bits.
TEST_F(AccessLogFiles, AccessLogLine) {
  struct Case {
    const char* label;
    const char* request;
    const char* note;
    const char* user;
    const char* host;
    int64_t bytes;
    int logsearchstring;
    const char* expected;
  };
  const Case cases[] = {
      {"file sent", "GET /a.htm HTTP/1.0", "File sent ok", "", "host.example", 1234, 0,
       "host.example - - [06/Dec/1996:23:59:59 +0200] \"GET /a.htm HTTP/1.0\" 200 1234\r\n"},
      {"past 4 GiB", "GET /big HTTP/1.0", "File sent ok", "", "h", 4294967306, 0,
       "h - - [06/Dec/1996:23:59:59 +0200] \"GET /big HTTP/1.0\" 200 4294967306\r\n"},
      {"file that could not be opened", "0/x", "File Open Error queuegopherfile", "", "h", 0, 0,
       "h - - [06/Dec/1996:23:59:59 +0200] \"0/x\" - 0\r\n"},
      {"other note", "GET /b HTTP/1.0", "Connection timeout", "", "h", 7, 0,
       "h - - [06/Dec/1996:23:59:59 +0200] \"GET /b HTTP/1.0\" - 7\r\n"},
      {"letters of the note exact", "GET /b HTTP/1.0", "file sent ok", "", "h", 7, 0,
       "h - - [06/Dec/1996:23:59:59 +0200] \"GET /b HTTP/1.0\" - 7\r\n"},
      {"user named", "GET /p HTTP/1.0", "File sent ok", "alice", "h", 1, 0,
       "h - alice [06/Dec/1996:23:59:59 +0200] \"GET /p HTTP/1.0\" 200 1\r\n"},
      {"empty request", "", "Connected", "", "h", 0, 0,
       "h - - [06/Dec/1996:23:59:59 +0200] \"GopherRoot\" - 0\r\n"},
      {"query dropped", "GET /s?q=a+b HTTP/1.0", "File sent ok", "", "h", 5, 0,
       "h - - [06/Dec/1996:23:59:59 +0200] \"GET /s HTTP/1.0\" 200 5\r\n"},
      {"query kept", "GET /s?q=a+b HTTP/1.0", "File sent ok", "", "h", 5, 1,
       "h - - [06/Dec/1996:23:59:59 +0200] \"GET /s?q=a+b HTTP/1.0\" 200 5\r\n"},
      {"escape in request", "GET /\x1b[2J\x7f HTTP/1.0", "Connected", "", "h", 0, 0,
       "h - - [06/Dec/1996:23:59:59 +0200] \"GET /\\x1b[2J\\x7f HTTP/1.0\" - 0\r\n"},
      {"line end in request", "x\r\ny", "Connected", "", "h", 0, 0,
       "h - - [06/Dec/1996:23:59:59 +0200] \"x\\x0d\\x0ay\" - 0\r\n"},
      {"escape in user and host", "GET / HTTP/1.0", "Connected", "a\tb", "h\x07", 0, 0,
       "h\\x07 - a\\x09b [06/Dec/1996:23:59:59 +0200] \"GET / HTTP/1.0\" - 0\r\n"},
      {"high bytes kept", "GET /\xe4 HTTP/1.0", "Connected", "", "h", 0, 0,
       "h - - [06/Dec/1996:23:59:59 +0200] \"GET /\xe4 HTTP/1.0\" - 0\r\n"},
  };
  // twk.log is recreated for every case, so the file holds only that case's line.
  for (const Case& c : cases) {
    ASSERT_EQ(create_file(file("twk.log").c_str(), nullptr), 0);
    settings.logsearchstring = c.logsearchstring;
    TestConnection t;
    snprintf(t.request_line, sizeof t.request_line, "%s", c.request);
    snprintf(t.status_note, sizeof t.status_note, "%s", c.note);
    snprintf(t.c.auth_user, sizeof t.c.auth_user, "%s", c.user);
    snprintf(t.remote_host, sizeof t.remote_host, "%s", c.host);
    t.c.connect_time = late_evening;
    t.c.bytes_sent = c.bytes;
    log_access(&t.c, nullptr);
    EXPECT_EQ(read_file(file("twk.log")), c.expected) << c.label;
  }
  // A write that succeeds puts nothing on the screen.
  EXPECT_EQ(screen_, "");
}

TEST_F(AccessLogFiles, GivenStatusReplacesTheNote) {
  ASSERT_EQ(create_file(file("twk.log").c_str(), nullptr), 0);
  TestConnection t;
  snprintf(t.request_line, sizeof t.request_line, "%s", "GET / HTTP/1.0");
  snprintf(t.status_note, sizeof t.status_note, "%s", "Connected");
  snprintf(t.remote_host, sizeof t.remote_host, "%s", "h");
  t.c.connect_time = late_evening;
  // The status given is copied into status_note, and it alone decides the 200.
  log_access(&t.c, "File sent ok");
  EXPECT_STREQ(t.status_note, "File sent ok");
  EXPECT_EQ(read_file(file("twk.log")),
            "h - - [06/Dec/1996:23:59:59 +0200] \"GET / HTTP/1.0\" 200 0\r\n");
}

// The line stays one line in the 1024-byte buffer even when every client text is made of
// control bytes, and no escape is cut in half.
TEST_F(AccessLogFiles, EscapedLineFitsItsBuffer) {
  // 1000 bytes of \x01 escape to 4000 characters, far beyond the 1024-byte line. The request is
  // therefore cut, but only between whole four-character escapes. The 255 \x02 bytes of the host
  // are escaped as well, since no raw \x02 remains.
  ASSERT_EQ(create_file(file("twk.log").c_str(), nullptr), 0);
  TestConnection t;
  memset(t.request_line, '\x01', 1000);
  memset(t.remote_host, '\x02', 255);
  memset(t.c.auth_user, '\x03', 15);
  t.c.connect_time = late_evening;
  log_access(&t.c, nullptr);
  std::string line = read_file(file("twk.log"));
  ASSERT_LT(line.size(), 1024u);
  // The last seven characters show that the status, the byte count and the line end survive even
  // though the request was cut.
  EXPECT_EQ(line.substr(line.size() - 7), "\" - 0\r\n");
  EXPECT_EQ(line.find('\x01'), std::string::npos);
  EXPECT_EQ(line.find('\x02'), std::string::npos);
  size_t quote = line.find('"');
  std::string request = line.substr(quote + 1, line.rfind('"') - quote - 1);
  ASSERT_EQ(request.size() % 4, 0u);
  for (size_t i = 0; i < request.size(); i += 4) ASSERT_EQ(request.substr(i, 4), "\\x01");
}

// The query is dropped from the key. The second hit, a day later, raises the count to 2 but keeps
// the first date. Gopher selectors such as 0/about are counted under Commands too.
TEST_F(AccessLogFiles, HitCountsKeepTheFirstVisitDate) {
  log("GET /a.htm?x=1 HTTP/1.0", "File sent ok", "", late_evening);
  EXPECT_NE(read_file(file("counts.twk")).find("/a.htm=1 06/Dec/1996:23:59:59 +0200\r\n"),
            std::string::npos);
  log("GET /a.htm HTTP/1.0", "File sent ok", "", late_evening + 86400);
  EXPECT_NE(read_file(file("counts.twk")).find("/a.htm=2 06/Dec/1996:23:59:59 +0200\r\n"),
            std::string::npos);
  log("0/about", "File sent ok", "", late_evening);
  EXPECT_EQ(entry("Commands", "0/about", "counts.twk"), std::string("1 ") + late_evening_date);
}

// In referer.twk the section is the requested path and the key is the Referer. An empty Referer is
// counted under Direct.
TEST_F(AccessLogFiles, RefererCounts) {
  log("GET /a.htm HTTP/1.0", "File sent ok", "");
  log("GET /a.htm HTTP/1.0", "File sent ok", "http://x.example/links.html");
  log("GET /a.htm HTTP/1.0", "File sent ok", "");
  platform::forget_profiles();
  EXPECT_EQ(entry("/a.htm", "Direct", "referer.twk"), std::string("2 ") + late_evening_date);
  EXPECT_EQ(entry("/a.htm", "http://x.example/links.html", "referer.twk"),
            std::string("1 ") + late_evening_date);
}

// With both switches off, no path is counted and referer.twk is never created, yet the Connects
// total still counts.
TEST_F(AccessLogFiles, CountingFollowsTheSwitches) {
  settings.countfilehits = 0;
  settings.countreferer = 0;
  log("GET /a.htm HTTP/1.0");
  EXPECT_EQ(entry("Commands", "/a.htm", "counts.twk"), "");
  EXPECT_FALSE(exists(file("referer.twk")));
  EXPECT_EQ(entry("Totals", "Connects", "counts.twk"), "1");
}

// Start 41, 7 and 2^53+1. Three logs give 44 connects, but only the note "File sent ok" adds a
// sent file, giving 8. The bytes add 100, reaching 9007199254741093.
TEST_F(AccessLogFiles, TotalsWritten) {
  totals = Totals{41, 7, 9007199254740993};
  log("GET /a.htm HTTP/1.0", "File sent ok", "", late_evening, 100);
  log("GET /b.htm HTTP/1.0", "Socket Error 10054", "", late_evening, 0);
  log("0/gone.txt", "File Open Error queuegopherfile", "", late_evening, 0);
  EXPECT_EQ(totals.connects, 44);
  EXPECT_EQ(totals.files_sent, 8);
  // Past 2^53, where a double would no longer count single bytes.
  EXPECT_EQ(totals.bytes_sent, 9007199254741093);
  std::string counts = read_file(file("counts.twk"));
  EXPECT_NE(counts.find("[Totals]\r\nConnects=44\r\nFilesSentOK=8\r\nBytesSent=9007199254741093\r\n"),
            std::string::npos)
      << counts;
}

// Paths and Referer texts are the client's: none of them may end a section, start one,
// or become a comment, in either file.
TEST_F(AccessLogFiles, ClientKeysCountedUnderTheirOwnNames) {
  // Each text puts section brackets, a leading ';' or a '=' into a key or a section name. The
  // reads below find every one under its full name.
  log("GET /a=b HTTP/1.0", "File sent ok", "[Totals]");
  log("[Totals]", "File sent ok", ";x");
  log(";x", "File sent ok", "");
  log("GET /a=b HTTP/1.0", "File sent ok", ";x");
  platform::forget_profiles();
  const std::string once = std::string("1 ") + late_evening_date;
  EXPECT_EQ(entry("Commands", "/a=b", "counts.twk"), std::string("2 ") + late_evening_date);
  EXPECT_EQ(entry("Commands", "[Totals]", "counts.twk"), once);
  EXPECT_EQ(entry("Commands", ";x", "counts.twk"), once);
  EXPECT_EQ(entry("/a=b", "[Totals]", "referer.twk"), once);
  EXPECT_EQ(entry("/a=b", ";x", "referer.twk"), once);
  EXPECT_EQ(entry("[Totals]", ";x", "referer.twk"), once);
  EXPECT_EQ(entry(";x", "Direct", "referer.twk"), once);
  EXPECT_EQ(entry("Totals", "Connects", "counts.twk"), "4");
  EXPECT_EQ(entry("Totals", "FilesSentOK", "counts.twk"), "4");
  // An empty /a shows that "/a=b" was not split at its '='.
  EXPECT_EQ(entry("Commands", "/a", "counts.twk"), "");
}

TEST_F(AccessLogFiles, NoLineWhenLoggingIsOff) {
  // With logany off, twk.log stays as it was, but counting goes on.
  settings.logany = 0;
  ASSERT_EQ(create_file(file("twk.log").c_str(), "kept\r\n"), 0);
  log("GET /a.htm HTTP/1.0");
  EXPECT_EQ(read_file(file("twk.log")), "kept\r\n");
  EXPECT_EQ(entry("Commands", "/a.htm", "counts.twk"), std::string("1 ") + late_evening_date);
}

TEST_F(AccessLogFiles, MissingLogIsNotCreatedButCountsGoOn) {
  // twk.log is reported and left uncreated. counts.twk is still written.
  log("GET /a.htm HTTP/1.0");
  EXPECT_FALSE(exists(file("twk.log")));
  EXPECT_EQ(screen_, "UNABLE TO WRITE TO TEMP FILE!  [" + file("twk.log") +
                         "]\r\n  Check your TempDir config. Check your disk space.\r\n"
                         "  If the file does not exist, try creating it.\r\n");
  EXPECT_EQ(entry("Commands", "/a.htm", "counts.twk"), std::string("1 ") + late_evening_date);
}

TEST_F(AccessLogFiles, UnwritableDirectoryOnlyReports) {
  // A directory that does not exist cannot be written, whoever runs the test.
  const std::string missing = log_dir() + "gone/";
  // The reports come in a fixed order: twk.log in the temp-file wording, then counts.twk and
  // referer.twk with the system's error text.
  set_logdir(missing);
  std::string report = "UNABLE TO WRITE TO TEMP FILE!  [" + missing +
                       "twk.log]\r\n  Check your TempDir config. Check your disk "
                       "space.\r\n  If the file does not exist, try creating it.\r\n";
  for (const char* name : {"counts.twk", "referer.twk"}) {
    report += "UNABLE TO WRITE TO LOG FILE!  [" + missing + name +
              "]\r\n  No such file or directory. Check your LogDir config. Check your disk "
              "space.\r\n";
  }
  // The totals grow even though no file could be written: 2 connects and 20 bytes after two logs.
  log("GET /a.htm HTTP/1.0", "File sent ok", "", late_evening, 10);
  EXPECT_EQ(screen_, report);
  // Once per file until a write to it succeeds.
  log("GET /a.htm HTTP/1.0", "File sent ok", "", late_evening, 10);
  EXPECT_EQ(screen_, report);
  EXPECT_EQ(totals.connects, 2);
  EXPECT_EQ(totals.bytes_sent, 20);
  EXPECT_FALSE(exists(missing));
}

// A write that runs out of room (here: the process's file size limit) leaves each file as
// it was, is reported once per file, and the first write that lands again says so.
TEST_F(AccessLogFiles, FailedWritesAreTakenBackAndReportedOncePerFile) {
  // The first log gives every file one entry. The size limit then equals the largest file, so any
  // write that adds bytes fails.
  write_file(file("twk.log"), "kept\r\n");
  log("GET /a.htm HTTP/1.0", "File sent ok", "http://x.example/");
  const std::string log_before = read_file(file("twk.log"));
  const std::string referer_before = read_file(file("referer.twk"));
  const size_t counts_size = read_file(file("counts.twk")).size();
  screen_.clear();
  std::string reports;
  {
    // Every file may keep its size but none may grow.
    test_support::FileSizeLimit limit(
        std::max({log_before.size(), referer_before.size(), counts_size}));
    for (const char* path : {"GET /new-page-with-a-long-name.htm HTTP/1.0",
                             "GET /another-new-page-with-a-long-name.htm HTTP/1.0"}) {
      log(path, "File sent ok", "http://x.example/");
      EXPECT_EQ(read_file(file("twk.log")), log_before);
      EXPECT_EQ(read_file(file("referer.twk")), referer_before);
      // The totals change in place; the new key is not half there.
      EXPECT_EQ(read_file(file("counts.twk")).size(), counts_size);
      // The screen output from the first failed round is kept. The second round must add nothing
      // to it.
      if (reports.empty()) reports = screen_;
      EXPECT_EQ(screen_, reports);
    }
  }
  EXPECT_NE(reports.find("UNABLE TO WRITE TO TEMP FILE!  [" + file("twk.log") + "]"),
            std::string::npos);
  for (const char* name : {"counts.twk", "referer.twk"}) {
    EXPECT_NE(reports.find("UNABLE TO WRITE TO LOG FILE!  [" + file(name) +
                           "]\r\n  File too large. Check your LogDir config."),
              std::string::npos)
        << name;
  }
  // The entries from before the limit are all still readable, so no failed write damaged them.
  platform::forget_profiles();
  EXPECT_EQ(entry("Commands", "/a.htm", "counts.twk"), std::string("1 ") + late_evening_date);
  EXPECT_EQ(entry("/a.htm", "http://x.example/", "referer.twk"),
            std::string("1 ") + late_evening_date);

  screen_.clear();
  // Without the limit, one line per file says it is written again, in the order twk.log,
  // counts.twk, referer.twk. Connects reaches 4 because the two failed rounds were still counted.
  log("GET /third.htm HTTP/1.0", "File sent ok", "http://x.example/");
  EXPECT_EQ(screen_, "Written again  [" + file("twk.log") + "]\r\nWritten again  [" +
                         file("counts.twk") + "]\r\nWritten again  [" + file("referer.twk") +
                         "]\r\n");
  EXPECT_EQ(read_file(file("twk.log")).substr(0, log_before.size()), log_before);
  EXPECT_EQ(entry("Commands", "/third.htm", "counts.twk"), std::string("1 ") + late_evening_date);
  EXPECT_EQ(entry("Totals", "Connects", "counts.twk"), "4");
}

TEST_F(AccessLogFiles, AppendLandsWholeOrNotAtAll) {
  write_file(file("error.log"), "a\r\n");
  const std::string name = file("error.log");
  {
    // "a\r\n" is 3 bytes. Adding 7 bytes would make 10 and adding 4 would make 7, both over the
    // limit of 6, so each fails whole and only the first is reported. Adding "i\r\n" makes exactly
    // 6, which fits, so it is written and reported as written again.
    test_support::FileSizeLimit limit(6);
    EXPECT_LT(append_to_file(name.c_str(), "bcdef\r\n"), 0);
    EXPECT_EQ(read_file(name), "a\r\n");
    const std::string report = screen_;
    EXPECT_LT(append_to_file(name.c_str(), "gh\r\n"), 0);
    EXPECT_EQ(read_file(name), "a\r\n");
    EXPECT_EQ(screen_, report);
    EXPECT_EQ(append_to_file(name.c_str(), "i\r\n"), 0);
    EXPECT_EQ(read_file(name), "a\r\ni\r\n");
    EXPECT_EQ(screen_, report + "Written again  [" + name + "]\r\n");
  }
}

// Before and after cycling: the content of twk.log and of each numbered log (0 = absent).
struct CycleCase {
  // For example, {-1, 2} writes an empty twk-001.log and a twk-002.log holding "log 2".
  const char* label;
  std::vector<int> numbered_before;  // numbers present; -n marks an empty log n
  std::vector<std::pair<int, std::string>> after;
  std::vector<int> absent_after;
};

// For example, "log 3\r\n". After a cycle, the content tells which log a file held before.
std::string log_content(int n) { return "log " + std::to_string(n) + "\r\n"; }

// Three digits with leading zeros, for example 7 becomes twk-007.log.
std::string numbered_name(int n) {
  char name[32];
  snprintf(name, sizeof name, "twk-%03d.log", n);
  return name;
}

// Cycling moves twk.log to twk-001.log and each log n to n+1, then resets twk.log to "\r\n". At 30
// logs the oldest is dropped, so no twk-031 appears. Empty logs are removed rather than moved.
// With {1, -2, 3}: 1 goes to 2, the empty 2 is deleted, 3 goes to 4, and 3 ends up absent.
TEST_F(AccessLogFiles, CycleLogs) {
  std::vector<int> thirty;
  std::vector<std::pair<int, std::string>> thirty_after = {{1, "current\r\n"}};
  for (int n = 1; n <= 30; ++n) thirty.push_back(n);
  for (int n = 2; n <= 30; ++n) thirty_after.push_back({n, log_content(n - 1)});
  const CycleCase cases[] = {
      {"five logs shift up",
       {1, 2, 3, 4, 5},
       {{1, "current\r\n"},
        {2, log_content(1)},
        {3, log_content(2)},
        {4, log_content(3)},
        {5, log_content(4)},
        {6, log_content(5)}},
       {7}},
      {"thirty logs drop the oldest", thirty, thirty_after, {31}},
      {"empty newest log", {-1, 2}, {{1, "current\r\n"}, {3, log_content(2)}}, {2}},
      {"empty log in the middle",
       {1, -2, 3},
       {{1, "current\r\n"}, {2, log_content(1)}, {4, log_content(3)}},
       {3}},
      {"no numbered logs", {}, {{1, "current\r\n"}}, {2}},
  };
  for (const CycleCase& c : cases) {
    // Each case starts from an empty directory, so no numbered logs remain from the case before.
    std::filesystem::remove_all(dir_.path);
    std::filesystem::create_directory(dir_.path);
    write_file(file("twk.log"), "current\r\n");
    for (int n : c.numbered_before) {
      write_file(file(numbered_name(n < 0 ? -n : n).c_str()), n < 0 ? "" : log_content(n));
    }
    screen_.clear();
    cycle_logs(log_dir().c_str());
    EXPECT_EQ(screen_, "\r\nCycleLogs - Start\r\nCycleLogs - Finish\r\n") << c.label;
    EXPECT_EQ(read_file(file("twk.log")), "\r\n") << c.label;
    for (const auto& [n, content] : c.after) {
      EXPECT_EQ(read_file(file(numbered_name(n).c_str())), content) << c.label << " " << n;
    }
    for (int n : c.absent_after) {
      EXPECT_FALSE(exists(file(numbered_name(n).c_str()))) << c.label << " " << n;
    }
  }
}

// With no twk.log, cycling creates one holding "\r\n" and makes no twk-001.log, since there was
// nothing to move.
TEST_F(AccessLogFiles, CycleCreatesAMissingLog) {
  cycle_logs(log_dir().c_str());
  EXPECT_EQ(read_file(file("twk.log")), "\r\n");
  EXPECT_FALSE(exists(file("twk-001.log")));
}

// When the shift cannot make room (the oldest name is held by something that cannot be
// deleted), the current log stays where it is, whole, instead of being emptied.
TEST_F(AccessLogFiles, BlockedCycleKeepsTheCurrentLog) {
  // A directory that holds a file sits at twk-030.log and is not removed. The current log and all
  // 29 numbered logs stay unchanged.
  write_file(file("twk.log"), "current\r\n");
  for (int n = 1; n <= 29; ++n) write_file(file(numbered_name(n).c_str()), log_content(n));
  std::filesystem::create_directory(file("twk-030.log"));
  write_file(file("twk-030.log/held"), "x");
  cycle_logs(log_dir().c_str());
  EXPECT_EQ(read_file(file("twk.log")), "current\r\n");
  for (int n = 1; n <= 29; ++n) {
    EXPECT_EQ(read_file(file(numbered_name(n).c_str())), log_content(n)) << n;
  }
}

// create_file replaces the content each time, and "" leaves an empty file. A path it cannot reach
// returns a negative value and gives a two-line report, not the three-line one used for appends.
TEST_F(AccessLogFiles, CreateFile) {
  const std::string name = file("temp.txt");
  ASSERT_EQ(create_file(name.c_str(), "first text"), 0);
  EXPECT_EQ(read_file(name), "first text");
  EXPECT_EQ(create_file(name.c_str(), ""), 0);
  EXPECT_EQ(read_file(name), "");
  EXPECT_EQ(screen_, "");

  const std::string unreachable = log_dir() + "gone/temp.txt";
  EXPECT_LT(create_file(unreachable.c_str(), "x"), 0);
  EXPECT_EQ(screen_, "UNABLE TO CREATE TEMP FILE!  [" + unreachable +
                         "]\r\n  Check your TempDir config. Check your disk space.\r\n");
}

// A null text writes nothing and reports nothing. Appending to a missing file fails and does not
// create it. append_bytes_to_file writes the given length, so the NUL inside "e\0f" lands in the
// file.
TEST_F(AccessLogFiles, AppendToFile) {
  const std::string name = file("body.txt");
  EXPECT_EQ(append_to_file(name.c_str(), nullptr), 0);
  EXPECT_EQ(screen_, "");
  EXPECT_LT(append_to_file(name.c_str(), "x"), 0);
  EXPECT_FALSE(exists(name));
  EXPECT_EQ(screen_, "UNABLE TO WRITE TO TEMP FILE!  [" + name +
                         "]\r\n  Check your TempDir config. Check your disk space.\r\n"
                         "  If the file does not exist, try creating it.\r\n");

  write_file(name, "ab");
  EXPECT_EQ(append_to_file(name.c_str(), "cd"), 0);
  EXPECT_EQ(append_bytes_to_file(name.c_str(), "e\0f", 3), 0);
  EXPECT_EQ(read_file(name), std::string("abcde\0f", 7));
}

}  // namespace
