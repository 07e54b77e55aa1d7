// Directory listings against a small fixture site and a real socket pair: each test reads
// exactly what a client receives, after the send engine has sent the queued cache file.
#include "output/listing.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "config/tables.h"
#include "core/close.h"
#include "core/connection.h"
#include "core/server.h"
#include "core/transmit.h"
#include "log/screen_log.h"
#include "core/transmit.h"
#include "output/listing_lines.h"
#include "output/menu_file.h"
#include "report/statistics.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "support/slot_fixture.h"

namespace {

// 2001-03-04 12:00:00 UTC: the same calendar day in every time zone from -11 to +11.
constexpr time_t fixture_time = 983707200;
// The date column that listings print for fixture_time, with the day padded by a blank to two
// characters.
constexpr const char* fixture_date = "Mar  4, 2001";
// The head that every listing page starts with. Unlike the refusal and index answers further down,
// it has no Server line.
constexpr const char* listing_header =
    "HTTP/1.0 200 OK\r\nMIME-version: 1.0\r\nContent-Type: text/html\r\n\r\n";
// Sent after the cache file's own closing ".\r\n". ShorterListingInTheSameSlotLeavesNoTail checks
// that the file on disk plus this text is exactly what the client got.
constexpr const char* gopher_terminator = "\r\n.\r\n";

// Each test runs one or more listings through list(). Every call opens a fresh slot, so a test can
// list HTTP and Gopher variants of the same tree in turn.
class ListingTest : public test_support::SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    // Stops when the base setup already failed fatally, so nothing is written into a fixture that
    // is not there.
    if (HasFatalFailure()) return;
    snprintf(server_name, sizeof server_name, "%s", "testhost");
    // Both trace switches are off, so log_ holds only the lines the tests expect. Tests that want
    // tracing turn a switch on and back off.
    debug_detail[debug_sockets] = debug_detail[debug_raw_input] = 0;
    for (const char* dir : {"html", "temp", "logs"}) {
      std::filesystem::create_directories(dir_.path + "/" + dir);
    }
    write("logs/twk.log", "");
    // Web and Gopher roots are the same html folder, so the HTTP and Gopher cases list one tree.
    // Every path ends in "/" because the listing code appends names directly.
    snprintf(settings.webdir, sizeof settings.webdir, "%s/html/", dir_.path.c_str());
    snprintf(settings.gopherdir, sizeof settings.gopherdir, "%s/html/", dir_.path.c_str());
    snprintf(settings.tempdir, sizeof settings.tempdir, "%s/temp/", dir_.path.c_str());
    snprintf(settings.logdir, sizeof settings.logdir, "%s/logs/", dir_.path.c_str());
    settings.throttle = 1000;
    settings.buffsize = 8192;
    // Loads the base extension map with no extra lines. log_ is cleared afterwards, so output from
    // loading never reaches a test's expectations.
    load_tables("");
    log_.clear();
  }

  void TearDown() override {
    close_slot();
    // Pairs with load_tables. FolderIconReplacesDirText calls it for the same reason before it
    // loads a second time.
    free_tables();
    SlotTest::TearDown();
  }

  // The extension map every test uses, plus `more` lines ([Extensions] keys first).
  void load_tables(const std::string& more) {
    // Truncates the ini at ini_file_name. `more` goes right after the [Extensions] header, so its
    // keys come before the Map lines. /open/ and /private/ end in a D flag, while /closed/ does
    // not; BrowsingDecision shows the D permitting browsing. /private/ names the user jane from
    // [Users].
    std::ofstream(ini_file_name, std::ios::binary | std::ios::trunc)
        << "[Extensions]\r\n" << more
        << "Map1=HTM h text/html /icons/text.gif\r\n"
           "Map2=TXT 0 text/plain\r\n"
           "Map3=GIF g image/gif /icons/image.gif\r\n"
           "[Aliases]\r\n"
           "Alias1=/open/ " << dir_.path << "/html/plain/ Anybody Anywhere - - D\r\n"
           "Alias2=/closed/ " << dir_.path << "/html/plain/ Anybody Anywhere\r\n"
           "Alias3=/private/ " << dir_.path << "/html/plain/ jane Anywhere - - D\r\n"
           "[Users]\r\nUser1=jane secret\r\n";
    // Without forgetting the cached profiles, read_tables could answer from the ini as it was
    // before this rewrite.
    platform::forget_profiles();
    read_tables();
  }

  // Writes a file under the fixture root with the fixture's modification time.
  void write(const std::string& name, const std::string& bytes) {
    // Every file gets fixture_time, so every date column reads fixture_date.
    write_file(name, bytes);
    touch(name);
  }

  void make_dir(const std::string& name) {
    dir_.make_directory(name);
    touch(name);
  }

  // Sets both access and modification time to fixture_time with zero microseconds. The utimes
  // result is not checked.
  void touch(const std::string& name) {
    struct timeval times[2] = {{fixture_time, 0}, {fixture_time, 0}};
    utimes(file(name).c_str(), times);
  }

  void open_connection(int method) {
    // The previous slot is closed first. ShorterListingInTheSameSlotLeavesNoTail relies on the
    // reopened slot getting the same slot number.
    close_slot();
    open_slot(true);
    if (HasFatalFailure()) return;
    // Room for every listing of these tests, so the engine never waits for the reader.
    int buffer = 4 << 20;
    setsockopt(c_->socket, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    c_->method = method;
    snprintf(c_->remote_address, sizeof c_->remote_address, "%s", "127.0.0.1");
  }

  // Runs the listing and the send engine to the end; returns what the client received.
  std::string list(const char* path, int html, int method) {
    // send_directory_listing queues the answer; send_turn is then called while the state stays
    // state_send, for at most 1000 turns. The connection must end idle, which closes the slot end,
    // so reading peer_ stops at end of stream.
    open_connection(method);
    // A slot that could not be opened returns a marker text, so the test's comparison fails
    // instead of using a null connection.
    if (c_ == nullptr) return "<no connection>";
    send_directory_listing(c_, path, html);
    for (int turns = 0; c_->state == state_send && turns < 1000; ++turns) send_turn(c_);
    EXPECT_EQ(c_->state, state_idle) << "the connection was not closed";
    std::string received;
    char buffer[65536];
    ssize_t count;
    while ((count = read(peer_, buffer, sizeof buffer)) > 0) received.append(buffer, count);
    return received;
  }

};

// The fixture directory "list": sizes, a 30-character name, a title, icons from the
// extension map, a subdirectory and a thumbnail.
class ListingFormatTest : public ListingTest {
 protected:
  // Sizes: a.txt 5 bytes, page.htm 29 bytes ("<html>" 6 + "<title>" 7 + "My Page" 7 + "</title>" 8
  // + LF 1), Thumb.gif 10 bytes. The icons folder holds a file named like Thumb.gif, and that file
  // is what the HTML listing shows as its thumbnail.
  void SetUp() override {
    ListingTest::SetUp();
    settings.webdirbrowsing = 1;
    write("html/list/a.txt", "hello");
    write("html/list/abcdefghijklmnopqrstuvwxyz.txt", "content");
    write("html/list/noext", "");
    write("html/list/page.htm", "<html><title>My Page</title>\n");
    write("html/list/Thumb.gif", "GIF89a....");
    write("html/list/icons/Thumb.gif", "tiny");
    make_dir("html/list/Sub");
    touch("html/list/icons");
  }
};

// The lines come in case-blind name order, as the expected text shows. Names are right-aligned in
// 22 columns, and the 30-character name is cut to 21 plus "]". page.htm adds its title after the
// date. The Thumb.gif line has no leading "<br>" and shows icons/Thumb.gif in an IMAGE tag before
// its type icon.
TEST_F(ListingFormatTest, HtmlListingHasEveryColumn) {
  std::string expected = std::string(listing_header) +
      "<H1>Directory Contents</H1><H2>For \"/list/\"</H2>\r\n<HR><PRE>\r\n"
      "<br><A HREF = \"http:/list/a.txt\">File :                  a.txt</A>    5 B  " + fixture_date + "  \r\n"
      "<br><A HREF = \"http:/list/abcdefghijklmnopqrstuvwxyz.txt\">File : abcdefghijklmnopqrstu]</A>    7 B  " + fixture_date + "  \r\n"
      "<br><A HREF = \"http:/list/icons/\">Dir : icons/</A>\r\n"
      "<br><A HREF = \"http:/list/noext\">File :                  noext</A>    0 B  " + fixture_date + "  \r\n"
      "<br><A HREF = \"http:/list/page.htm\"><img border=0 src=/icons/text.gif>               page.htm</A>   29 B  " + fixture_date + " My Page\r\n"
      "<br><A HREF = \"http:/list/Sub/\">Dir : Sub/</A>\r\n"
      "<A HREF = \"http:/list/Thumb.gif\"><IMAGE ALIGN=MIDDLE SRC=/list/icons/Thumb.gif><img border=0 src=/icons/image.gif>              Thumb.gif</A>   10 B  " + fixture_date + "  \r\n"
      "</PRE>\r\n";
  EXPECT_EQ(list("/list/", 1, method_get), expected);
}

TEST_F(ListingFormatTest, FolderIconReplacesDirText) {
  free_tables();
  // A folder_icon key turns each directory line into an icon link with the bare name and a
  // lowercase "</a>", and no "Dir : " text is left.
  load_tables("folder_icon=/icons/folder.gif\r\n");
  std::string page = list("/list/", 1, method_get);
  EXPECT_NE(page.find("<br><A HREF = \"http:/list/Sub/\"><img border=0 src=/icons/folder.gif> Sub</a>\r\n"),
            std::string::npos) << page;
  EXPECT_EQ(page.find("Dir : "), std::string::npos) << page;
}

TEST_F(ListingFormatTest, GopherMenuOfTheSameDirectory) {
  // The Gopher path has no trailing slash. Each line's type letter is the second column of its Map
  // line, and a name with no mapped extension gets "0". Names are left-padded after "File:" but
  // never cut, so the 30-character name shows whole. Sizes are right-aligned in 8 columns. A final
  // ".\r\n" comes before the terminator.
  std::string expected = std::string(
      "0File:        a.txt is        5 bytes ") + fixture_date + "\t0/list/a.txt\ttesthost\t70\r\n"
      "0File: abcdefghijklmnopqrstuvwxyz.txt is        7 bytes " + fixture_date + "\t0/list/abcdefghijklmnopqrstuvwxyz.txt\ttesthost\t70\r\n"
      "1Dir : icons\t1/list/icons\ttesthost\t70\r\n"
      "0File:        noext is        0 bytes " + fixture_date + "\t0/list/noext\ttesthost\t70\r\n"
      "hFile:     page.htm is       29 bytes " + fixture_date + "\th/list/page.htm\ttesthost\t70\r\n"
      "1Dir : Sub\t1/list/Sub\ttesthost\t70\r\n"
      "gFile:    Thumb.gif is       10 bytes " + fixture_date + "\tg/list/Thumb.gif\ttesthost\t70\r\n"
      ".\r\n" + gopher_terminator;
  EXPECT_EQ(list("/list", 0, method_gopher), expected);
}

TEST_F(ListingFormatTest, CountsAndLogsTheListing) {
  // With view_files set, the listing writes a log line that starts with " DIR ", and dirs_sent
  // grows by one per listing.
  settings.view_files = 1;
  int before = dirs_sent;
  list("/list/", 1, method_get);
  EXPECT_EQ(dirs_sent, before + 1);
  EXPECT_EQ(log_.rfind(" DIR ", 0), 0u) << log_;
}

// Below 1024 the size is shown in bytes; from 1024 in kB as size / 1024; from 1024000 in MB as
// size / 1024000, all truncated into a 4-wide field. For example, 1023999 / 1024 gives 999 kB,
// 2047999 / 1024000 gives 1 MB and 4294967306 / 1024000 gives 4194 MB. A negative size stays in
// bytes.
TEST(ListingColumns, Sizes) {
  struct Case {
    int64_t size;
    const char* expected;
  } cases[] = {
      {0, "   0 B "},        {1023, "1023 B "},     {1024, "   1 kB"},
      {1023999, " 999 kB"},  {1024000, "   1 MB"},  {1048576, "   1 MB"},
      {2047999, "   1 MB"},  {2048000, "   2 MB"},  {2147483647, "2097 MB"},
      {4294967306, "4194 MB"}, {-1, "  -1 B "},
  };
  for (const Case& row : cases) {
    char text[32];
    listing_size_text(row.size, text, sizeof text);
    EXPECT_STREQ(text, row.expected) << row.size;
  }
}

// The column is 22 characters plus a NUL, hence char[23]. Shorter names are right-aligned with
// blanks and an empty name gives 22 blanks. A 23-character name keeps 21 characters and ends in
// "]".
TEST(ListingColumns, NameColumn) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"a", "                     a"},
      {"exactly-22-characters!", "exactly-22-characters!"},
      {"twenty-three-characters", "twenty-three-characte]"},
      {"abcdefghijklmnopqrstuvwxyz.txt", "abcdefghijklmnopqrstu]"},
      {"", "                      "},
  };
  for (const Case& row : cases) {
    char column[23];
    listing_name_column(row.name, column);
    EXPECT_STREQ(column, row.expected) << row.name;
  }
}

// Names a URL or a menu line cannot carry: HTML shows them escaped, with CR and LF as "?"
// and a TAB as it is; links percent-encode them; Gopher menus show TAB, CR and LF as "?"
// and their selectors encode them (and then "%").
TEST_F(ListingTest, NamesThatNeedEncoding) {
  settings.webdirbrowsing = 1;
  for (const char* name : {"a b&c+.txt", "<x>\".txt", "t\tab%.txt", "caf\xc3\xa9.txt"}) {
    write(std::string("html/odd/") + name, "1");
  }
  // A LF in a directory name shows as "?" in the text and as %0A in the link. The link keeps the
  // trailing slash that marks a directory.
  make_dir("html/odd/new\nline");
  std::string page = list("/odd/", 1, method_get);
  // The HTML cases: "<", ">", '"' and "&" become entities in the text and %3C, %3E, %22, %26 in
  // the link. A blank becomes %20 and "+" becomes %2B. The UTF-8 bytes of "é" stay raw in the text
  // and become %C3%A9 in the link.
  for (const char* line : {
           "<br><A HREF = \"http:/odd/%3Cx%3E%22.txt\">File :               &lt;x&gt;&quot;.txt</A>",
           "<br><A HREF = \"http:/odd/a%20b%26c%2B.txt\">File :             a b&amp;c+.txt</A>",
           "<br><A HREF = \"http:/odd/caf%C3%A9.txt\">File :              caf\xc3\xa9.txt</A>",
           "<br><A HREF = \"http:/odd/new%0Aline/\">Dir : new?line/</A>\r\n",
           "<br><A HREF = \"http:/odd/t%09ab%25.txt\">File :              t\tab%.txt</A>"}) {
    EXPECT_NE(page.find(line), std::string::npos) << line << "\n" << page;
  }
  std::string menu = list("/odd", 0, method_gopher);
  // In Gopher, "<", ">", '"', "&" and blanks pass unchanged both in the display text and in the
  // selector.
  for (const char* line : {
           "0File:     <x>\".txt is        1 bytes",
           "\t0/odd/<x>\".txt\ttesthost\t70\r\n",
           "\t0/odd/a b&c+.txt\ttesthost\t70\r\n",
           "1Dir : new?line\t1/odd/new%0Aline\ttesthost\t70\r\n",
           "0File:    t?ab%.txt is        1 bytes ",
           "\t0/odd/t%09ab%25.txt\ttesthost\t70\r\n"}) {
    EXPECT_NE(menu.find(line), std::string::npos) << line << "\n" << menu;
  }
}

// Types, icons and titles come from the file's own name, never from a dot in the name of
// the directory it is in.
TEST_F(ListingTest, DotInADirectoryNameGivesNoType) {
  settings.webdirbrowsing = 1;
  write("html/site.htm/notes", "<title>not looked up</title>");
  // notes is 28 bytes ("<title>" 7 + "not looked up" 13 + "</title>" 8). The line has no icon and
  // no title, although the folder's name ends in ".htm".
  std::string page = list("/site.htm/", 1, method_get);
  EXPECT_NE(page.find("<br><A HREF = \"http:/site.htm/notes\">File :                  notes</A>   28 B  " +
                      std::string(fixture_date) + "  \r\n"),
            std::string::npos) << page;
  EXPECT_NE(list("/site.htm", 0, method_gopher).find("0File:        notes is"), std::string::npos);
}

// The selector is the type letter, the path text, "/" and the name, so an empty path gives
// "1/SUB". A lone "%" stays as it is. In the last case, TAB, CR and LF become %09, %0D and %0A and
// the "%" becomes %25.
TEST(GopherSelectors, EncodeOnlyWhatALineCannotCarry) {
  struct Case {
    const char* label;
    char type;
    const char* path_text;
    const char* name;
    const char* expected;
  } cases[] = {
      {"plain", '0', "/docs", "a.txt", "0/docs/a.txt"},
      {"root", '1', "", "SUB", "1/SUB"},
      {"percent alone stays", '0', "/d", "100%.txt", "0/d/100%.txt"},
      {"TAB in the name", '0', "/d", "a\tb", "0/d/a%09b"},
      {"TAB in the path", '0', "/d\tx", "5%\r\n", "0/d%09x/5%25%0D%0A"},
  };
  for (const Case& row : cases) {
    std::string selector;
    append_gopher_selector(row.type, row.path_text, row.name, &selector);
    EXPECT_EQ(selector, row.expected) << row.label;
  }
}

// Returns 1 after decoding %09, %0D, %0A and %25, and lowercase hex digits are accepted too. %41
// and %2E are left as text with a result of 0, as are a trailing "%" and a cut "%0".
TEST(GopherSelectors, DecodeTurnsTheEncodingBack) {
  struct Case {
    const char* input;
    const char* expected;
    int decoded;
  } cases[] = {
      {"0/d%09x/5%25%0D%0A", "0/d\tx/5%\r\n", 1},
      {"0/d/%0d%0a", "0/d/\r\n", 1},
      {"0/d/a%41%2E", "0/d/a%41%2E", 0},
      {"0/d/100%", "0/d/100%", 0},
      {"0/d/%0", "0/d/%0", 0},
  };
  for (const Case& row : cases) {
    char text[64];
    snprintf(text, sizeof text, "%s", row.input);
    EXPECT_EQ(gopher_selector_decode(text), row.decoded) << row.input;
    EXPECT_STREQ(text, row.expected) << row.input;
  }
}

// Header files open the page (read in text mode), and the skip rules hide them, menu
// files and every file a menu entry already describes, whatever the case.
TEST_F(ListingTest, HeaderFilesMenuEntriesAndSkipRules) {
  settings.webdirbrowsing = 1;
  // Read in text mode, CR LF becomes LF, a lone CR before the Ctrl-Z byte stays, and Ctrl-Z ends
  // the copy. That gives "<h1>Hi</h1>\nline2\r" on the page.
  write("html/skip/twheader.htm", "<h1>Hi</h1>\r\nline2\r\x1a not copied");
  write("html/skip/twheader.txt", "a\r\nb");
  write("html/skip/TWHEADER.TXT", "upper case, hidden too");
  write("html/skip/menu.gop", "Name=Read me first\nType=0\nPath=./ReadMe.TXT\n");
  write("html/skip/other.GOP", "x");
  write("html/skip/readme.txt", "described by the menu");
  write("html/skip/notes.gopher", "shown");
  // twheader.txt follows inside <pre>. The menu entry line comes right after <HR><PRE> with no
  // "<br>". readme.txt is hidden because the menu's Path names ReadMe.TXT; the .GOP file and the
  // upper-case header are hidden too. Only notes.gopher is listed.
  std::string expected = std::string(listing_header) +
      "<h1>Hi</h1>\nline2\r<pre>a\nb</pre><HR><PRE>\r\n"
      "<A HREF = \"http://testhost:70/skip/ReadMe.TXT\">Read me first</A>\r\n"
      "<br><A HREF = \"http:/skip/notes.gopher\">File :           notes.gopher</A>    5 B  " + fixture_date + "  \r\n"
      "</PRE>\r\n";
  EXPECT_EQ(list("/skip/", 1, method_get), expected);
}

TEST_F(ListingTest, MenuEntryLines) {
  struct Case {
    const char* label;
    char type;
    const char* path;
    const char* host;  // null: a local entry
    const char* port;
    const char* html;
    const char* gopher;
  } cases[] = {
      {"local file of this directory", '0', "./a.txt", nullptr, "70",
       "<A HREF = \"http://testhost:70/docs/a.txt\">N</A>\r\n",
       "0N\t0/docs/a.txt\ttesthost\t70\r\n"},
      {"local menu of this directory", '1', "./sub", nullptr, "70",
       "<A HREF = \"http://testhost:70/docs/sub/\">N</A>\r\n",
       "1N\t1/docs/sub\ttesthost\t70\r\n"},
      {"local absolute path", '0', "/abs/x.txt", nullptr, "80",
       "<A HREF = \"http://testhost:80/abs/x.txt\">N</A>\r\n",
       "0N\t0/abs/x.txt\ttesthost\t80\r\n"},
      {"other host", '1', "/pub", "far.example", "7070",
       "<A HREF = \"gopher://far.example:7070/11/pub\">N</A>\r\n",
       "1N\t1/pub\tfar.example\t7070\r\n"},
      {"other host without path", '1', "", "far.example", "7070",
       "<A HREF = \"gopher://far.example:7070/1\">N</A>\r\n",
       "1N\t\tfar.example\t7070\r\n"},
      {"local without path", '0', "", nullptr, "70",
       "<A HREF = \"http://testhost:70/\">N</A>\r\n",
       "0N\t\ttesthost\t70\r\n"},
      {"no type", '\0', "/x", "h", "70",
       "<A HREF = \"gopher://h:70//x\">N</A>\r\n", ""},
  };
  for (const Case& row : cases) {
    MenuEntry entry{};
    snprintf(entry.name, sizeof entry.name, "N");
    entry.type = row.type;
    snprintf(entry.path, sizeof entry.path, "%s", row.path);
    snprintf(entry.host, sizeof entry.host, "%s", row.host != nullptr ? row.host : "testhost");
    snprintf(entry.port, sizeof entry.port, "%s", row.port);
    // Local rows still carry "testhost" in host, as load_menu_file fills in for an entry without a
    // Host line.
    entry.local = row.host == nullptr;
    std::string html;
    // The HTML calls pass directory texts with a trailing slash, the Gopher calls without, as
    // listings do.
    append_menu_line(entry, ListingPlace{"x\\", "/docs/", "/docs/", 1, 0}, &html);
    EXPECT_EQ(html, row.html) << row.label;
    std::string gopher;
    append_menu_line(entry, ListingPlace{"x\\", "/docs", "/docs", 0, 0}, &gopher);
    EXPECT_EQ(gopher, row.gopher) << row.label;
  }
}

// A menu file that describes nothing still gives entry 0: in HTML a link to the server
// on port 70, in Gopher nothing at all.
TEST_F(ListingTest, MenuFileWithoutEntries) {
  settings.webdirbrowsing = 1;
  write("html/empty/menu.gop", "# only a comment\n");
  std::string page = list("/empty/", 1, method_get);
  EXPECT_NE(page.find("<HR><PRE>\r\n<A HREF = \"http://testhost:70/\"></A>\r\n</PRE>\r\n"),
            std::string::npos) << page;
  // The Gopher answer is only the closing ".\r\n" and the terminator.
  EXPECT_EQ(list("/empty", 0, method_gopher), std::string(".\r\n") + gopher_terminator);
}

TEST_F(ListingTest, MissingDirectorySaysNoFiles) {
  settings.webdirbrowsing = 1;
  // A missing directory answers Gopher with one type 3 line, and HTTP with the same message in an
  // H1 after <HR><PRE>.
  EXPECT_EQ(list("/none", 0, method_gopher),
            std::string("3No files were found at this location!.\r\n") + gopher_terminator);
  std::string page = list("/none/", 1, method_get);
  EXPECT_NE(page.find("<HR><PRE>\r\n<H1>No files were found at this location!</H1></PRE>\r\n"),
            std::string::npos) << page;
}

// Each slot keeps one cache file, written over by its next listing: a shorter listing
// leaves nothing of the longer one before it, on disk or on the wire.
TEST_F(ListingTest, ShorterListingInTheSameSlotLeavesNoTail) {
  settings.webdirbrowsing = 1;
  // Twenty files make the first cache file clearly longer than the second one's single line.
  for (int i = 0; i < 20; ++i) write("html/many/file" + std::to_string(i) + ".txt", "x");
  write("html/few/only.txt", "x");
  std::string longer = list("/many", 0, method_gopher);
  int slot = c_->slot_number;
  std::string shorter = list("/few", 0, method_gopher);
  ASSERT_EQ(c_->slot_number, slot) << "the second listing took another slot";
  ASSERT_LT(shorter.size(), longer.size());
  // No "file1" may survive from the longer listing, which also rules out file10 to file19.
  EXPECT_EQ(shorter.find("file1"), std::string::npos) << shorter;
  EXPECT_NE(shorter.find("only.txt"), std::string::npos) << shorter;

  // The slot's cache file is temp/cash<slot>.twk; its contents plus gopher_terminator must equal
  // what was sent.
  std::string on_disk = read_file("temp/cash" + std::to_string(slot) + ".twk");
  EXPECT_EQ(on_disk + gopher_terminator, shorter);
}

TEST_F(ListingTest, BrowsingDecision) {
  write("html/plain/f.txt", "f");
  // HTTP refusals get a 403 head, then the message. Gopher refusals get the message as a type 3
  // line. The log gets the Gopher text in both cases.
  const std::string refused_http =
      "HTTP/1.0 403 Forbidden\r\nServer: Tarnwick/Personal-1.50-32bit\r\n\r\n"
      "\r\n\r\n<h2>Directory browsing is not allowed in this folder.</h2>\r\n";
  const std::string refused_gopher = "\r\n\r\n3Directory browsing is not allowed in this folder.\r\n";
  struct Case {
    const char* label;
    const char* path;
    int html;
    int method;
    int webdirbrowsing;
    const char* header_file;  // written into the directory, or null
    const char* header_bytes;
    // Rules shown here: HTTP lists only with webdirbrowsing or an alias that has the D flag. An
    // alias without D refuses even with webdirbrowsing on, and over Gopher too, while Gopher
    // without an alias lists anyway. A non-empty twheader.txt or twheader.htm permits browsing,
    // and an empty one does not.
    bool listed;
  } cases[] = {
      {"http without alias", "/plain/", 1, method_get, 0, nullptr, "", false},
      {"http with webdirbrowsing", "/plain/", 1, method_get, 1, nullptr, "", true},
      {"gopher without alias", "/plain", 0, method_gopher, 0, nullptr, "", true},
      {"alias with browsing flag", "/open/", 1, method_get, 0, nullptr, "", true},
      {"alias without browsing flag wins over webdirbrowsing", "/closed/", 1, method_get, 1,
       nullptr, "", false},
      {"alias without browsing flag, gopher", "/closed/", 0, method_gopher, 0, nullptr, "", false},
      {"twheader.txt permits", "/plain/", 1, method_get, 0, "twheader.txt", "x", true},
      {"twheader.htm permits", "/closed/", 0, method_gopher, 0, "twheader.htm", "x", true},
      {"an empty header file does not", "/plain/", 1, method_get, 0, "twheader.txt", "", false},
  };
  for (const Case& row : cases) {
    // Both header files are removed on every row, so no row sees a header left by the row before.
    std::filesystem::remove(file("html/plain/twheader.txt"));
    std::filesystem::remove(file("html/plain/twheader.htm"));
    if (row.header_file != nullptr) write(std::string("html/plain/") + row.header_file, row.header_bytes);
    settings.webdirbrowsing = row.webdirbrowsing;
    log_.clear();
    std::string received = list(row.path, row.html, row.method);
    if (row.listed) {
      EXPECT_NE(received.find("f.txt"), std::string::npos) << row.label << "\n" << received;
      EXPECT_EQ(received.find("not allowed"), std::string::npos) << row.label;
    } else {
      EXPECT_EQ(received, row.html ? refused_http : refused_gopher) << row.label;
      EXPECT_EQ(log_, refused_gopher) << row.label;
    }
  }
}

TEST_F(ListingTest, IndexFileIsServedUnlessEmpty) {
  settings.webdirbrowsing = 1;
  write("html/home/index.htm", "<p>home</p>");
  // The index answer has a Server line and a Last-Modified line built from fixture_time, unlike
  // listing_header.
  const std::string index_header =
      "HTTP/1.0 200 OK\r\nServer: Tarnwick/Personal-1.50-32bit\r\nMIME-version: 1.0\r\n"
      "Last-Modified: Sun, 04 Mar 2001 12:00:00 GMT\r\nContent-Type: text/html\r\n\r\n";
  EXPECT_EQ(list("/home/", 1, method_get), index_header + "<p>home</p>");
  EXPECT_EQ(list("/home/", 1, method_head), index_header);
  // Gopher menus never serve the index file.
  EXPECT_NE(list("/home", 0, method_gopher).find("hFile:    index.htm is"), std::string::npos);

  // An empty index.htm is not served: GET gets the listing, and HEAD gets only listing_header.
  write("html/home/index.htm", "");
  std::string page = list("/home/", 1, method_get);
  EXPECT_EQ(page.rfind(std::string(listing_header) + "<H1>Directory Contents</H1>", 0), 0u) << page;
  EXPECT_EQ(list("/home/", 1, method_head), listing_header);
}

// index.html stands in for a missing index.htm; where both exist, index.htm is the page.
TEST_F(ListingTest, IndexHtmlWhenIndexHtmIsMissing) {
  settings.webdirbrowsing = 1;
  write("html/home/index.html", "<p>long</p>");
  std::string page = list("/home/", 1, method_get);
  EXPECT_EQ(page.substr(page.find("\r\n\r\n") + 4), "<p>long</p>") << page;
  write("html/home/index.htm", "<p>short</p>");
  page = list("/home/", 1, method_get);
  EXPECT_EQ(page.substr(page.find("\r\n\r\n") + 4), "<p>short</p>") << page;
}

// Neither refusal sends a byte. The log gives the aresult value: -10 for the ".." path and -20 for
// the /private/ alias, whose named user has given no password.
TEST_F(ListingTest, RefusedMappingSendsNothing) {
  struct Case {
    const char* path;
    const char* log;
  } cases[] = {
      {"/a/../", "Error sending dir.  aresult = -10\r\n"},
      {"/private/", "Error sending dir.  aresult = -20\r\n"},
  };
  for (const Case& row : cases) {
    log_.clear();
    EXPECT_EQ(list(row.path, 1, method_get), "") << row.path;
    EXPECT_NE(log_.find(row.log), std::string::npos) << log_;
  }
}

TEST_F(ListingTest, CacheFileThatCannotBeMadeIsReported) {
  settings.webdirbrowsing = 1;
  // A tempdir that does not exist means no cache file can be made. Nothing is sent, and the log
  // names the folder.
  snprintf(settings.tempdir, sizeof settings.tempdir, "%s/no-such-dir/", dir_.path.c_str());
  EXPECT_EQ(list("/", 1, method_get), "");
  EXPECT_EQ(log_, "UNABLE TO CREATE TEMP FILE!  [" + dir_.path +
                      "/no-such-dir/]\r\n  Check your TempDir config. Check your disk space.\r\n");
}

TEST_F(ListingTest, DebugDetailOneTracesTheDirectory) {
  settings.webdirbrowsing = 1;
  write("html/home/index.htm", "x");
  // With the sockets trace on, the log shows the directory with every "/" written as "\" after
  // "prename", then which index file is sent. The loop below builds that form of the path.
  debug_detail[debug_sockets] = 1;
  list("/home/", 1, method_head);
  debug_detail[debug_sockets] = 0;
  std::string directory = dir_.path + "/html/home/";
  for (char& c : directory) {
    if (c == '/') c = '\\';
  }
  EXPECT_NE(log_.find("prename [" + directory + "]\r\nSending index.htm\r\n"), std::string::npos)
      << log_;
}

// --- HTML titles -------------------------------------------------------------------------

class TitleTest : public ListingTest {};

// A title/h1/h2/h3 marker, in any case, must lie in the first 1024 bytes read. Its text ends at
// "<", CR or LF and is cut to the limit of 40. Whichever marker comes first wins, and h4 does not
// count.
TEST_F(TitleTest, FirstMarkerInTheFirst1024Bytes) {
  // Read in text mode, 510 CR LF pairs are 510 bytes, so a title at raw byte 1020 is
  // inside the first 1024 bytes read.
  std::string pairs;
  for (int i = 0; i < 510; ++i) pairs += "\r\n";
  struct Case {
    const char* label;
    std::string content;
    int found;
    std::string title;
  } cases[] = {
      {"title", "<html><title>Plain</title>", 1, "Plain"},
      {"upper case", "<TITLE>Upper</TITLE>", 1, "Upper"},
      {"h2 before title wins", "<H2>Sub</H2><title>T</title>", 1, "Sub"},
      {"h1 and h3", "x<h3>Three<", 1, "Three"},
      {"h4 is no marker", "<h4>no</h4>", 0, ""},
      {"ends at LF", "<title>line\nrest<", 1, "line"},
      {"ends at CR LF", "<title>line\r\nrest<", 1, "line"},
      {"ends at a lone CR", "<title>a\rb<", 1, "a"},
      {"empty title", "<title></title>", 1, ""},
      {"cut to 40", "<h1>" + std::string(50, 'x') + "<", 1, std::string(40, 'x')},
      {"no end within 1024 bytes", "<title>" + std::string(2000, 'x') + "<", 0, ""},
      {"marker past 1024 bytes", std::string(1020, ' ') + "<title>T<", 0, ""},
      {"CR LF pairs count as one byte", pairs + "<title>T<", 1, "T"},
      {"Ctrl-Z ends the file", "\x1a<title>T</title>", 0, ""},
  };
  for (const Case& row : cases) {
    write("t.htm", row.content);
    // The limit is 40, plus 1 for the NUL.
    char title[41];
    int found = findHTMLtitle(file("t.htm").c_str(), title, 40);
    EXPECT_EQ(found, row.found) << row.label;
    if (found) {
      EXPECT_EQ(title, row.title) << row.label;
    }
  }
}

TEST_F(TitleTest, MissingFileAndDebugLine) {
  char title[41];
  // A missing file is always logged. The "did not find one" line appears only while
  // debug_raw_input is on.
  EXPECT_EQ(findHTMLtitle(file("absent.htm").c_str(), title, 40), 0);
  EXPECT_EQ(log_, "Error opening htm file\r\n");
  write("t.htm", "no title");
  log_.clear();
  debug_detail[debug_raw_input] = 1;
  EXPECT_EQ(findHTMLtitle(file("t.htm").c_str(), title, 40), 0);
  debug_detail[debug_raw_input] = 0;
  EXPECT_EQ(log_, "findHTMLtitle did not find one\r\n");
}

// --- menu.gop ----------------------------------------------------------------------------

class MenuFileTest : public ListingTest {
 protected:
  int load(const std::string& content) {
    write("menu.gop", content);
    // The count is set to 0 before every load, so each load starts from an empty table.
    menu_count = 0;
    return load_menu_file(file("menu.gop").c_str());
  }
};

TEST_F(MenuFileTest, GroupsOfLinesMakeEntries) {
  // Keys are matched case-blind and by their start: "NameOfThing" sets the name. Type takes the
  // first character of "1x". Trailing blanks are cut from name, path and host, but not from the
  // port. Without a Host line the entry gets testhost, port 70 and local set. Comments, blank
  // lines and unknown keys are skipped.
  ASSERT_EQ(load("# a comment\n\nName=First  \nTYPE=1x\nPath=./sub  \n"
                 "NameOfThing=Second\r\nhost=far.example \r\nPort=7070 \r\npath=/p\r\n"
                 "Path=/third\nColour=ignored\n"),
            0);
  ASSERT_EQ(menu_count, 3);
  EXPECT_STREQ(menu_table[0].name, "First");
  EXPECT_EQ(menu_table[0].type, '1');
  EXPECT_STREQ(menu_table[0].path, "./sub");
  EXPECT_STREQ(menu_table[0].host, "testhost");
  EXPECT_STREQ(menu_table[0].port, "70");
  EXPECT_EQ(menu_table[0].local, 1);
  EXPECT_STREQ(menu_table[1].name, "Second");
  EXPECT_STREQ(menu_table[1].host, "far.example");
  EXPECT_STREQ(menu_table[1].port, "7070 ");  // the port keeps its blanks
  EXPECT_STREQ(menu_table[1].path, "/p");
  EXPECT_EQ(menu_table[1].local, 0);
  // A second path starts an entry of its own.
  EXPECT_STREQ(menu_table[2].name, "");
  EXPECT_STREQ(menu_table[2].path, "/third");
  EXPECT_EQ(menu_table[2].type, '\0');
}

TEST_F(MenuFileTest, EntryZeroIsCountedWithoutAnyEntry) {
  // An empty file still yields one entry with the default host.
  ASSERT_EQ(load(""), 0);
  EXPECT_EQ(menu_count, 1);
  EXPECT_STREQ(menu_table[0].name, "");
  EXPECT_STREQ(menu_table[0].host, "testhost");
}

// A folder named menu.gop cannot be opened as a file: it is no menu either.
TEST_F(MenuFileTest, MissingFileLeavesTheTableEmpty) {
  // A folder named menu.gop fails to open like a missing file: -1, with the count left at 0.
  make_dir("folder/menu.gop");
  for (const char* name : {"/none.gop", "/folder/menu.gop"}) {
    menu_count = 0;
    EXPECT_EQ(load_menu_file((dir_.path + name).c_str()), -1) << name;
    EXPECT_EQ(menu_count, 0) << name;
  }
}

TEST_F(MenuFileTest, EntriesPastTheHundredthAreIgnored) {
  std::string content;
  for (int i = 0; i < 150; ++i) {
    // 150 groups are written, but only the first 100 are kept, so Item 99 is the last one.
    content += "Name=Item " + std::to_string(i) + "\nType=0\nPath=/p" + std::to_string(i) + "\n";
  }
  ASSERT_EQ(load(content), 0);
  EXPECT_EQ(menu_count, 100);
  EXPECT_STREQ(menu_table[99].name, "Item 99");
  EXPECT_STREQ(menu_table[99].path, "/p99");
}

TEST_F(MenuFileTest, LongLinesAreReadIn79CharacterPieces) {
  // The rest of a long line comes as further lines; they have no "=" and are skipped.
  std::string long_path = std::string(995, 'p');
  // "Path=" plus 74 characters fills the 79-character piece, so the path keeps 74 "p" and the host
  // 74 "h". The remaining pieces carry no "=" and are skipped.
  ASSERT_EQ(load("Path=" + long_path + "\nName=after\nHost=" + std::string(1000, 'h') + "\n"), 0);
  EXPECT_EQ(menu_count, 1);
  EXPECT_EQ(std::string(menu_table[0].path), std::string(74, 'p'));
  EXPECT_STREQ(menu_table[0].name, "after");
  EXPECT_EQ(std::string(menu_table[0].host), std::string(74, 'h'));
}

TEST_F(MenuFileTest, KeysWithoutValuesAndBinaryBytes) {
  // Empty values and a line with no key or no "=" set nothing. "Name==x" yields "x". Bytes after a
  // NUL in a line are lost, so "ab", NUL, "cd" gives the host "ab".
  ASSERT_EQ(load("Name=\nName\nType=\nPath=\t\n=value\nName==x\n"
                 "Path=\x01\xff\xfe bin\nHost=ab" + std::string(1, '\0') + "cd\n"),
            0);
  EXPECT_EQ(menu_count, 1);
  EXPECT_STREQ(menu_table[0].name, "x");
  EXPECT_EQ(menu_table[0].type, '\0');
  EXPECT_STREQ(menu_table[0].path, "\x01\xff\xfe bin");
  EXPECT_STREQ(menu_table[0].host, "ab");

  std::string junk;
  for (int i = 0; i < 8192; ++i) junk += static_cast<char>((i * 131 + 7) & 0xFF);
  // Arbitrary bytes still load, and the count stays between 1 and 100.
  ASSERT_EQ(load(junk), 0);
  EXPECT_GE(menu_count, 1);
  EXPECT_LE(menu_count, 100);
}

// A menu line of a long path text and long names is written whole.
TEST_F(ListingTest, LongLinesAreNotCut) {
  // A 200-character directory and a 254-character name: both the menu line and the file line must
  // come through whole.
  std::string directory = "html/" + std::string(200, 'd');
  std::string name = std::string(250, 'n') + ".txt";
  write(directory + "/" + name, "x");
  write(directory + "/menu.gop", "Name=" + std::string(70, 'm') + "\nType=0\nPath=./" +
                                     std::string(70, 'q') + "\n");
  std::string path = "/" + std::string(200, 'd');
  std::string menu = list(path.c_str(), 0, method_gopher);
  EXPECT_NE(menu.find("0" + std::string(70, 'm') + "\t0" + path + "/" + std::string(70, 'q') +
                      "\ttesthost\t70\r\n"),
            std::string::npos) << menu;
  EXPECT_NE(menu.find("0File: " + name + " is        1 bytes " + fixture_date + "\t0" + path +
                      "/" + name + "\ttesthost\t70\r\n"),
            std::string::npos) << menu;
}

}  // namespace
