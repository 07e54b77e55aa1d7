// Server variables on hand-built connection records: a page is substituted with the list
// that set_up_variables builds, the hit counts come from a counts file in a temporary log
// directory, and the page's time is set with utimes.
#include "core/server_variables.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/connection.h"
#include "core/server.h"
#include "platform/ini.h"
#include "support/temp_dir.h"
#include "util/dates.h"
#include "util/text.h"
#include "util/variables.h"

namespace {

// The page's time is written 600 seconds after this connect time, so $date and the last-modified
// values differ in every test that shows both.
constexpr time_t connected_at = 849848401;  // Fri Dec 06 05:00:01 1996 UTC
constexpr time_t page_written_at = 849849001;  // Fri Dec 06 05:10:01 1996 UTC

// A connection record with buffers of the sizes the table gives every slot.
struct Record {
  // Value-initialised, so every field the constructor does not set starts zeroed, including an
  // empty variable list.
  Connection c{};
  // Each text lives in an array of the size a real slot gets, so set_up_variables meets the same
  // length limits it would meet on a table slot.
  char request_line[request_line_size] = "";
  char user_agent[header_text_size] = "";
  char referer[header_text_size] = "";
  char remote_host[header_text_size] = "";
  char path[path_size] = "";

  Record(int slot, int32_t method, const char* request) {
    c.slot_number = slot;
    c.method = method;
    c.connect_time = connected_at;
    c.request_line = request_line;
    c.user_agent = user_agent;
    c.referer = referer;
    c.remote_host = remote_host;
    c.path = path;
    snprintf(request_line, sizeof request_line, "%s", request);
    // remote_address is an array inside the record itself, unlike the texts above, which point
    // into this Record's own buffers.
    snprintf(c.remote_address, sizeof c.remote_address, "127.0.0.1");
  }
  // Each Record frees its own variable list, so cases that build one Record per loop pass leave
  // nothing behind for the next.
  ~Record() { clear_variables(&c.variables); }

  std::string page(const std::string& text) {
    // The result is built from the returned length rather than from a terminating zero, so the
    // output buffer's contents past that length never count.
    std::vector<char> out(expand_buffer_size);
    size_t length =
        substitute_variables(&c.variables, text.data(), text.size(), out.data(), out.size());
    return std::string(out.data(), length);
  }
};

class ServerVariablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings, server_name and TZ are process-wide, so they are saved here and put back in
    // TearDown, leaving later tests unaffected.
    saved_settings_ = settings;
    snprintf(saved_server_name_, sizeof saved_server_name_, "%s", server_name);
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
    // Formatting in UTC makes the expected times independent of the machine's zone; tzset is
    // needed after setenv for the C time functions to see the change.
    set_zone("UTC");

    settings = Settings{};
    // The log directory is the temporary directory, with a trailing slash, and counts_file names a
    // file inside it, so hit counts come only from what a test stores.
    snprintf(settings.logdir, sizeof settings.logdir, "%s/", dir_.path.c_str());
    snprintf(settings.email, sizeof settings.email, "web@example.org");
    snprintf(settings.name, sizeof settings.name, "Pat Smith");
    snprintf(settings.organization, sizeof settings.organization, "Example Org");
    snprintf(settings.logo, sizeof settings.logo, "/logo.gif");
    snprintf(server_name, sizeof server_name, "www.example.org");
    page_path_ = dir_.file("page.htm");
    write_page(page_written_at);
  }

  // forget_profiles runs before the temporary directory goes away, so nothing the profile layer
  // holds about the counts file carries into the next test.
  void TearDown() override {
    platform::forget_profiles();
    settings = saved_settings_;
    snprintf(server_name, sizeof server_name, "%s", saved_server_name_);
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  static void set_zone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

  void write_page(time_t written) {
    FILE* file = fopen(page_path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fputs("<p>$hit_count</p>", file);
    fclose(file);
    // utimes sets both the access and the modification time, in whole seconds, to the given time.
    struct timeval times[2] = {{written, 0}, {written, 0}};
    ASSERT_EQ(utimes(page_path_.c_str(), times), 0);
  }

  std::string counts_file() const { return dir_.file("counts.twk"); }

  // Stores a count entry the way the counting at close does, through the profile layer.
  void store_count(const char* key, const char* entry) {
    // The flush follows the write so that the entry is on disk before set_up_variables reads the
    // counts file.
    ASSERT_TRUE(platform::write_profile_string("Commands", key, entry, counts_file().c_str()));
    ASSERT_TRUE(platform::flush_profile(counts_file().c_str()));
  }

  // set_up_variables takes the page's last-modified time from the file named by the record's path.
  void set_page(Record& r) const { snprintf(r.path, sizeof r.path, "%s", page_path_.c_str()); }

  Settings saved_settings_;
  char saved_server_name_[sizeof server_name];
  bool had_tz_ = false;
  std::string saved_tz_;
  test_support::TempDir dir_;
  std::string page_path_;
};

TEST_F(ServerVariablesTest, PageReferencesAreReplaced) {
  Record r(3, method_get, "GET /page.htm HTTP/1.0");
  snprintf(r.user_agent, sizeof r.user_agent, "Lynx/2.8");
  snprintf(r.remote_host, sizeof r.remote_host, "client.example.org");
  set_page(r);
  // set_up_variables returns 1 when it has built the list; SlotOutsideTheTableAddsNothing shows
  // the 0 case.
  ASSERT_EQ(set_up_variables(&r.c), 1);

  // The cases show how names are matched: case is ignored, the longest known name wins
  // ($server_admin_name is not read as $server_admin plus text), a name ends where it matched
  // ($hit_counts gives count 0 plus "s"), and "$$" gives one dollar while "$" before an unknown
  // name or a digit stays as written.
  struct Case {
    const char* label;
    const char* page;
    const char* expected;
  } cases[] = {
      {"address", "from $remote_address.", "from 127.0.0.1."},
      {"double dollar", "costs $$5", "costs $5"},
      {"dollar and digit", "costs $5", "costs $5"},
      {"unknown name", "$nothing here", "$nothing here"},
      {"name in capitals", "$REMOTE_HOST", "client.example.org"},
      {"prefix names", "$server_admin / $server_admin_name / $server_admin_org",
       "web@example.org / Pat Smith / Example Org"},
      {"name ends where it matched", "$hit_counts", "0s"},
      {"first visit has no start date", "[$hit_start_date]", "[]"},
      {"method and date", "$request_method $date", "GET Fri Dec 06 05:00:01 1996"},
      {"no referer", "[$referer]", "[]"},
      {"last modified, even second", "$last_modified_gmt", "Fri, 06 Dec 1996 05:10:00 GMT"},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(r.page(row.page), row.expected) << row.label;
  }
}

TEST_F(ServerVariablesTest, EveryVariableInOrder) {
  Record r(5, method_post, "POST /cgi/form.htm?x=1 HTTP/1.0");
  snprintf(r.user_agent, sizeof r.user_agent, "Mosaic");
  snprintf(r.referer, sizeof r.referer, "http://a.example/");
  snprintf(r.remote_host, sizeof r.remote_host, "host.example");
  set_page(r);
  // The entry's key keeps the query string, because the request line carries it.
  store_count("/cgi/form.htm?x=1", "41 02/Jun/1993:21:49:08");
  int posts_before = posts_received;
  ASSERT_EQ(set_up_variables(&r.c), 1);
  // A POST raises the global posts_received by exactly one during set-up.
  EXPECT_EQ(posts_received, posts_before + 1);

  struct Row {
    const char* name;
    const char* value;
  } expected[] = {
      {"raw_command", "POST /cgi/form.htm?x=1 HTTP/1.0"},
      {"user_agent", "Mosaic"},
      {"referer", "http://a.example/"},
      {"request_method", "POST"},
      {"server_name", "www.example.org"},
      {"server_admin", "web@example.org"},
      {"server_admin_name", "Pat Smith"},
      {"server_admin_org", "Example Org"},
      {"server_admin_logo", "/logo.gif"},
      {"remote_address", "127.0.0.1"},
      {"remote_host", "host.example"},
      {"date", "Fri Dec 06 05:00:01 1996"},
      {"hit_count", "41"},
      {"hit_start_date", "02/Jun/1993:21:49:08"},
      {"last_modified_gmt", "Fri, 06 Dec 1996 05:10:00 GMT"},
      {"last_modified", "Fri, 06 Dec 1996 05:10:00 UTC"},
  };
  // New nodes go to the front, so the chain holds the variables newest first.
  std::vector<const Variable*> added;
  for (const Variable* v = r.c.variables.head; v != nullptr; v = v->next) {
    added.insert(added.begin(), v);
  }
  // The size check proves that set_up_variables adds these sixteen variables and no others.
  ASSERT_EQ(added.size(), std::size(expected));
  for (size_t i = 0; i < added.size(); ++i) {
    EXPECT_STREQ(added[i]->name, expected[i].name) << i;
    ASSERT_NE(added[i]->value, nullptr) << expected[i].name;
    EXPECT_STREQ(added[i]->value, expected[i].value) << expected[i].name;
  }
}

TEST_F(ServerVariablesTest, RequestMethodAndPostCount) {
  struct Case {
    const char* label;
    int32_t method;
    const char* request;
    const char* expected;
    int posts_counted;
  } cases[] = {
      {"gopher leaves the reference", method_gopher, "/docs/page.htm", "$request_method", 0},
      {"get", method_get, "GET /page.htm HTTP/1.0", "GET", 0},
      {"head", method_head, "HEAD /page.htm HTTP/1.0", "HEAD", 0},
      {"post", method_post, "POST /page.htm HTTP/1.0", "POST", 1},
  };
  for (const Case& row : cases) {
    Record r(0, row.method, row.request);
    set_page(r);
    int posts_before = posts_received;
    ASSERT_EQ(set_up_variables(&r.c), 1) << row.label;
    EXPECT_EQ(r.page("$request_method"), row.expected) << row.label;
    EXPECT_EQ(posts_received - posts_before, row.posts_counted) << row.label;
  }
}

TEST_F(ServerVariablesTest, HitCountUnderThePageKey) {
  const std::string long_request = "GET /" + std::string(300, 'a') + " HTTP/1.0";
  // "GET " and 251 characters of the path make up the 255 characters keyed.
  const std::string long_key = "/" + std::string(250, 'a');
  // Each page shows "$hit_count|$hit_start_date". Without an entry the count is 0 and the date is
  // empty, giving "0|". The key is the request's path with its query. It drops the method word
  // whatever its case, falls back to "/" when there is no path, and is the whole line for a gopher
  // selector. Only the first word after the count is taken as the date.
  struct Case {
    const char* label;
    const char* request;
    const char* stored_key;  // null: the file has no entry
    const char* stored_entry;
    const char* expected;
  } cases[] = {
      {"no entry", "GET /page.htm HTTP/1.0", nullptr, nullptr, "0|"},
      {"entry", "GET /page.htm HTTP/1.0", "/page.htm", "41 02/Jun/1993:21:49:08",
       "41|02/Jun/1993:21:49:08"},
      {"method without case", "head /page.htm HTTP/1.0", "/page.htm", "2 01/Jan/1997:00:00:00",
       "2|01/Jan/1997:00:00:00"},
      {"query kept in the key", "GET /page.htm?q=a&b=c HTTP/1.0", "/page.htm?q=a&b=c",
       "7 03/Mar/1997:10:00:00", "7|03/Mar/1997:10:00:00"},
      {"count without the query not shown", "GET /page.htm?q=a HTTP/1.0", "/page.htm",
       "41 02/Jun/1993:21:49:08", "0|"},
      {"no path gives root", "GET", "/", "3 04/Apr/1997:11:00:00", "3|04/Apr/1997:11:00:00"},
      {"gopher selector whole", "/docs/page.htm", "/docs/page.htm", "5 05/May/1997:12:00:00",
       "5|05/May/1997:12:00:00"},
      {"date is one word", "GET /page.htm HTTP/1.0", "/page.htm", "41 02/Jun/1993:21:49:08 extra",
       "41|02/Jun/1993:21:49:08"},
      {"empty entry reads as none", "GET /page.htm HTTP/1.0", "/page.htm", "", "0|"},
      {"key cut at 255 characters", long_request.c_str(), long_key.c_str(),
       "9 06/Jun/1997:13:00:00", "9|06/Jun/1997:13:00:00"},
  };
  for (const Case& row : cases) {
    // Each case starts without a counts file, and at most the one entry stored just below exists.
    platform::forget_profiles();
    unlink(counts_file().c_str());
    if (row.stored_key != nullptr) store_count(row.stored_key, row.stored_entry);
    // A request line beginning with "/" is used as a gopher selector; every other case goes
    // through as GET, even the one written "head".
    Record r(1, row.request[0] == '/' ? method_gopher : method_get, row.request);
    set_page(r);
    ASSERT_EQ(set_up_variables(&r.c), 1) << row.label;
    EXPECT_EQ(r.page("$hit_count|$hit_start_date"), row.expected) << row.label;
  }
}

TEST_F(ServerVariablesTest, LastModifiedForms) {
  // $last_modified_gmt is the same in every zone. $last_modified follows TZ, eight hours back
  // under PST8PDT here. A time before 1980 shows the start of 1980, and a missing file leaves both
  // values empty.
  struct Case {
    const char* label;
    const char* zone;
    time_t written;  // 0: the file does not exist
    bool dos_form;   // the path as the server keeps it, "c:" and backslashes
    const char* expected;
  } cases[] = {
      {"utc", "UTC", page_written_at, false,
       "Fri, 06 Dec 1996 05:10:00 GMT|Fri, 06 Dec 1996 05:10:00 UTC"},
      {"local zone", "PST8PDT", page_written_at, false,
       "Fri, 06 Dec 1996 05:10:00 GMT|Thu, 05 Dec 1996 21:10:00 PST"},
      {"dos path", "UTC", page_written_at, true,
       "Fri, 06 Dec 1996 05:10:00 GMT|Fri, 06 Dec 1996 05:10:00 UTC"},
      {"before 1980 held at its start", "UTC", 100000000, false,
       "Tue, 01 Jan 1980 00:00:00 GMT|Tue, 01 Jan 1980 00:00:00 UTC"},
      {"missing file", "UTC", 0, false, "|"},
  };
  for (const Case& row : cases) {
    set_zone(row.zone);
    // The page is removed and written again with the row's time, so the missing-file row finds no
    // file at all.
    unlink(page_path_.c_str());
    if (row.written != 0) write_page(row.written);
    Record r(2, method_get, "GET /page.htm HTTP/1.0");
    if (row.dos_form) {
      // "c:" goes in front and every slash becomes a backslash; the expected times show the file
      // is still found through this form.
      std::string dos = "c:" + page_path_;
      for (char& ch : dos) {
        if (ch == '/') ch = '\\';
      }
      snprintf(r.path, sizeof r.path, "%s", dos.c_str());
    } else {
      set_page(r);
    }
    ASSERT_EQ(set_up_variables(&r.c), 1) << row.label;
    EXPECT_EQ(r.page("$last_modified_gmt|$last_modified"), row.expected) << row.label;
  }
}

// Each text taken from the client is stored with <, >, & and " replaced by entities, so a page
// shows it as text rather than markup.
TEST_F(ServerVariablesTest, ClientTextsAreEscaped) {
  Record r(4, method_get, "GET /<b>?a=1&b=\"x\" HTTP/1.0");
  snprintf(r.user_agent, sizeof r.user_agent, "<script>alert(1)</script>");
  snprintf(r.referer, sizeof r.referer, "http://x/?a=1&b=2");
  snprintf(r.remote_host, sizeof r.remote_host, "h\"<1>");
  set_page(r);
  ASSERT_EQ(set_up_variables(&r.c), 1);
  struct Case {
    const char* page;
    const char* expected;
  } cases[] = {
      {"$raw_command", "GET /&lt;b&gt;?a=1&amp;b=&quot;x&quot; HTTP/1.0"},
      {"$user_agent", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"$referer", "http://x/?a=1&amp;b=2"},
      {"$remote_host", "h&quot;&lt;1&gt;"},
  };
  for (const Case& row : cases) EXPECT_EQ(r.page(row.page), row.expected) << row.page;
}

TEST_F(ServerVariablesTest, LongestRequestLineEscapedWhole) {
  // request_line_size - 1 quotes fill the buffer; each becomes the six characters of "&quot;", so
  // the expected value is six times the buffer's usable length, and it must come out whole.
  Record r(6, method_get, std::string(request_line_size - 1, '"').c_str());
  set_page(r);
  ASSERT_EQ(set_up_variables(&r.c), 1);
  std::string expected;
  for (int i = 0; i < request_line_size - 1; ++i) expected += "&quot;";
  EXPECT_EQ(r.page("$raw_command"), expected);
}

// Each slot keeps its own values, and none is borrowed from a buffer that later calls
// overwrite, so a transfer's later chunks show what its first chunk showed.
TEST_F(ServerVariablesTest, ValuesOutliveTheirSources) {
  Record first(0, method_get, "GET /page.htm HTTP/1.0");
  Record second(1, method_get, "GET /other.htm HTTP/1.0");
  snprintf(first.user_agent, sizeof first.user_agent, "First/1.0");
  snprintf(second.user_agent, sizeof second.user_agent, "Second/2.0");
  // One day, 86400 seconds, later, so the second record's $date differs from the first's by
  // exactly one day.
  second.c.connect_time = connected_at + 86400;
  set_page(first);
  set_page(second);
  store_count("/page.htm", "41 02/Jun/1993:21:49:08");
  ASSERT_EQ(set_up_variables(&first.c), 1);
  ASSERT_EQ(set_up_variables(&second.c), 1);

  // Calling the date formatter again, changing the first record's user-agent buffer and rewriting
  // the stored count all come after set-up; the expectations below require the values seen at
  // set-up to remain.
  ctime_text(0);
  snprintf(first.user_agent, sizeof first.user_agent, "Changed");
  store_count("/page.htm", "42 02/Jun/1993:21:49:08");

  const char* page = "$user_agent $date $hit_count";
  EXPECT_EQ(first.page(page), "First/1.0 Fri Dec 06 05:00:01 1996 41");
  // The second page's key, "/other.htm", has no entry, so its count is 0 even though "/page.htm"
  // has one.
  EXPECT_EQ(second.page(page), "Second/2.0 Sat Dec 07 05:00:01 1996 0");
}

TEST_F(ServerVariablesTest, SlotOutsideTheTableAddsNothing) {
  // table_size as the slot number lies outside the table, so set-up returns 0 and leaves the list
  // empty.
  Record r(table_size, method_get, "GET /page.htm HTTP/1.0");
  set_page(r);
  EXPECT_EQ(set_up_variables(&r.c), 0);
  EXPECT_TRUE(variables_empty(&r.c.variables));
}

}  // namespace
