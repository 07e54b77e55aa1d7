/*
 * Tests the mapping of request paths to DOS-style disk paths, and the file lookups beside it.
 * VirtualPathTest swaps a fixed alias table, one user and two document roots into the global
 * configuration for each test, then restores them. This lets aliasToDosDir be checked against
 * known data: which alias governs, how separators, dot segments and empty segments are folded, and
 * which paths are refused for climbing, device names, length or missing credentials.
 * canonical_request_path is tested on its own for one spelling per path, a second pass that
 * changes nothing, and truncation. FileLookupTest builds a real temporary tree for find_file and
 * is_directory, and FollowLinksTest adds symbolic links to it to check the followlinks setting.
 */
#include "site/virtual_path.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "config/tables.h"
#include "core/connection.h"
#include "log/screen_log.h"
#include "support/temp_dir.h"

namespace {

// One row of the test alias table; SetUp copies each string into the fixture, so string literals
// can be written here.
struct AliasLine {
  const char* virtual_path;
  const char* directory;
  const char* owner;
};

// A fixed alias table, one user and the two document roots, put in place of the loaded
// configuration for the length of a test and then given back.
class VirtualPathTest : public ::testing::Test {
 protected:
  // Saves every global the fixture replaces before touching any of them, so TearDown can put back
  // the loaded configuration even when a test changes settings further.
  void SetUp() override {
    saved_aliases_ = alias_table;
    saved_alias_count_ = alias_count;
    saved_settings_ = settings;
    // The user table is copied whole, all max_users entries, because SetUp overwrites entry 0 and
    // restoring user_count alone would not undo that.
    memcpy(saved_users_, user_table, sizeof saved_users_);
    saved_user_count_ = user_count;

    // Each row exercises one rule: "/a" and "/a/b" overlap for the longest match, "/pub" has a
    // directory without a trailing backslash, "/same" and "/SAME" have equal length for table
    // order, "/Secret" and "/vault/" have an owner, and "\back\" is written with backslashes.
    const AliasLine lines[] = {
        {"/a", "d:\\x\\", "Anybody"},
        {"/a/b", "e:\\y", "Anybody"},
        {"/pub", "c:\\files", "Anybody"},
        {"/docs", "c:\\docs\\", "Anybody"},
        {"/same", "c:\\first\\", "Anybody"},
        {"/SAME", "c:\\second\\", "Anybody"},
        {"/Secret", "c:\\secret\\", "olaf"},
        {"\\back\\", "c:\\back\\", "Anybody"},
        {"/vault/", "c:\\vault\\", "olaf"},
    };
    for (const AliasLine& line : lines) {
      // Fills aliases_ from slot 0 upward; alias_count_ ends as the number of rows, which must
      // stay within the array's 10 slots.
      AliasEntry& entry = aliases_[alias_count_++];
      // Every text field goes through keep, so the entry holds writable pointers that outlive this
      // loop; the three trailing numeric fields are zero.
      entry = AliasEntry{keep(line.virtual_path), keep(line.directory), keep(line.owner),
                         keep("Anywhere"), 0, 0, 0};
    }
    alias_table = aliases_;
    alias_count = alias_count_;
    // The only user, "olaf" with password "Pw1", owns "/Secret" and "/vault/"; the Mapping cases
    // show that the password comparison is case-sensitive.
    user_table[0] = UserEntry{keep("olaf"), keep("Pw1")};
    user_count = 1;
    // Both roots end in a backslash, which the mapping drops when nothing follows: "/" gives
    // "c:\twk\html".
    snprintf(settings.webdir, sizeof settings.webdir, "c:\\twk\\html\\");
    snprintf(settings.gopherdir, sizeof settings.gopherdir, "c:\\twk\\gopher\\");
  }

  // The globals must not keep pointers into aliases_ and texts_ once the fixture is destroyed, so
  // everything saved in SetUp is put back here.
  void TearDown() override {
    alias_table = saved_aliases_;
    alias_count = saved_alias_count_;
    settings = saved_settings_;
    memcpy(user_table, saved_users_, sizeof saved_users_);
    user_count = saved_user_count_;
  }

  // Stores a copy of the text and returns its buffer; a std::deque keeps earlier elements in place
  // when another is appended, so pointers handed out earlier stay valid for the fixture's
  // lifetime.
  char* keep(const char* text) { return texts_.emplace_back(text).data(); }

  AliasEntry aliases_[10] = {};
  int alias_count_ = 0;
  std::deque<std::string> texts_;
  AliasEntry* saved_aliases_ = nullptr;
  int saved_alias_count_ = 0;
  Settings saved_settings_;
  UserEntry saved_users_[max_users];
  int saved_user_count_ = 0;
};

// Runs every case through aliasToDosDir and checks the result code, the disk path when one is
// given, that the output buffer is terminated, and which alias entry was reported.
TEST_F(VirtualPathTest, Mapping) {
  struct Case {
    const char* label;
    std::string path;
    int method;
    const char* user;
    const char* password;
    int expected;
    const char* disk_path;      // checked when the result is 0
    const char* alias;          // virtual path of the governing alias, or null
  };
  const std::string long_name(243, 'n');  // "c:\twk\html\" (12) + 243 = 255
  // Cases share result codes by label: -10 for any two adjacent dots, -56 for bare device names,
  // -55 for a mapped path over 255 characters, -20 for an owned alias reached without matching
  // credentials. The device cases show that only the bare name is refused: "com5", "con.txt" and
  // "con" used as a directory all map normally.
  const Case cases[] = {
      {"longest alias wins", "/a/b/c.htm", method_get, "", "", 0, "e:\\y\\c.htm", "/a/b"},
      {"shorter alias", "/a/c.htm", method_get, "", "", 0, "d:\\x\\c.htm", "/a"},
      {"alias alone loses the trailing backslash", "/a", method_get, "", "", 0, "d:\\x", "/a"},
      {"alias with its separator", "/a/", method_get, "", "", 0, "d:\\x", "/a"},
      {"directory without separator keeps the path's", "/pub/x.txt", method_get, "", "", 0,
       "c:\\files\\x.txt", "/pub"},
      {"backslash request separator", "/pub\\sub\\x.txt", method_get, "", "", 0,
       "c:\\files\\sub\\x.txt", "/pub"},
      {"plain prefix governs a longer name", "/docsold/a.htm", method_get, "", "", 0,
       "c:\\docs\\old\\a.htm", "/docs"},
      {"prefix without case, name unchanged", "/DOCS/Read.Me", method_get, "", "", 0,
       "c:\\docs\\Read.Me", "/docs"},
      {"equal lengths: first in the table", "/same/x", method_get, "", "", 0, "c:\\first\\x",
       "/same"},
      {"no alias over HTTP", "/notes.txt", method_get, "", "", 0, "c:\\twk\\html\\notes.txt",
       nullptr},
      {"no alias over Gopher", "/notes.txt", method_gopher, "", "", 0,
       "c:\\twk\\gopher\\notes.txt", nullptr},
      {"HEAD uses webdir too", "sub/x", method_head, "", "", 0, "c:\\twk\\html\\sub\\x",
       nullptr},
      {"empty path is the Gopher root, whatever the method", "", method_get, "", "", 0,
       "c:\\twk\\gopher", nullptr},
      {"root path", "/", method_get, "", "", 0, "c:\\twk\\html", nullptr},
      {"empty segments dropped", "//etc", method_get, "", "", 0, "c:\\twk\\html\\etc",
       nullptr},
      {"non-ASCII bytes pass through", "/caf\xE9.htm", method_get, "", "", 0,
       "c:\\twk\\html\\caf\xE9.htm", nullptr},
      {"climbing", "/x/../y", method_get, "", "", -10, nullptr, nullptr},
      {"any two adjacent dots", "/x/..y", method_get, "", "", -10, nullptr, nullptr},
      {"climbing with backslashes keeps the alias", "/a\\..\\..\\etc", method_get, "", "", -10,
       nullptr, "/a"},
      {"climbing over Gopher", "..", method_gopher, "", "", -10, nullptr, nullptr},
      {"single-dot segments dropped", "/a/./c.htm", method_get, "", "", 0, "d:\\x\\c.htm",
       "/a"},
      {"COM1", "/COM1", method_get, "", "", -56, nullptr, nullptr},
      {"lpt4 in a directory", "/x/lpt4", method_get, "", "", -56, nullptr, nullptr},
      {"CON", "/CON", method_get, "", "", -56, nullptr, nullptr},
      {"aux after a backslash", "/x\\aux", method_get, "", "", -56, nullptr, nullptr},
      {"prn", "/pRn", method_get, "", "", -56, nullptr, nullptr},
      {"clock$", "/Clock$", method_get, "", "", -56, nullptr, nullptr},
      {"emm without extension", "/emmxxxx0", method_get, "", "", -56, nullptr, nullptr},
      {"XMS without extension", "/XMSXXXX0", method_get, "", "", -56, nullptr, nullptr},
      {"device under an alias, alias not set", "/a/con", method_get, "", "", -56, nullptr,
       nullptr},
      {"com5 is a file", "/com5", method_get, "", "", 0, "c:\\twk\\html\\com5", nullptr},
      {"com10 is a file", "/com10", method_get, "", "", 0, "c:\\twk\\html\\com10", nullptr},
      {"con.txt is a file", "/con.txt", method_get, "", "", 0, "c:\\twk\\html\\con.txt",
       nullptr},
      {"auxiliary.htm is a file", "/x/auxiliary.htm", method_get, "", "", 0,
       "c:\\twk\\html\\x\\auxiliary.htm", nullptr},
      {"emm with an extension", "/emm386.exe", method_get, "", "", 0,
       "c:\\twk\\html\\emm386.exe", nullptr},
      {"device name as a directory", "/con/x.htm", method_get, "", "", 0,
       "c:\\twk\\html\\con\\x.htm", nullptr},
      {"255 characters fit", "/" + long_name, method_get, "", "", 0, nullptr, nullptr},
      {"256 characters are too long", "/" + long_name + "n", method_get, "", "", -55, nullptr,
       nullptr},
      {"300 characters over HTTP", "/" + std::string(299, 'p'), method_get, "", "", -55,
       nullptr, nullptr},
      {"300 characters over Gopher", "/" + std::string(299, 'p'), method_gopher, "", "", -55,
       nullptr, nullptr},
      {"300 characters under an alias", "/a/" + std::string(297, 'p'), method_get, "", "", -55,
       nullptr, "/a"},
      {"owner without credentials", "/Secret/x.htm", method_get, "", "", -20, nullptr,
       "/Secret"},
      {"owner over Gopher (no credentials)", "/secret/x", method_gopher, "", "", -20, nullptr,
       "/Secret"},
      {"owner, wrong password", "/Secret/x.htm", method_get, "olaf", "pw1", -20, nullptr,
       "/Secret"},
      {"owner with credentials", "/Secret/x.htm", method_get, "olaf", "Pw1", 0,
       "c:\\secret\\x.htm", "/Secret"},
      // Other spellings of a protected path reach it only under its alias.
      {"owner behind a dot segment", "/./secret/x.htm", method_get, "", "", -20, nullptr,
       "/Secret"},
      {"owner behind an empty segment", "//secret/x.htm", method_get, "", "", -20, nullptr,
       "/Secret"},
      {"owner with a backslash", "/secret\\x.htm", method_get, "", "", -20, nullptr,
       "/Secret"},
      {"owner behind a leading backslash", "\\.\\Secret\\x.htm", method_gopher, "", "", -20,
       nullptr, "/Secret"},
      {"owner without a leading separator", "secret/x.htm", method_get, "", "", -20, nullptr,
       "/Secret"},
      {"owner, canonical with credentials", "/.//secret\\./x.htm", method_get, "olaf", "Pw1", 0,
       "c:\\secret\\x.htm", "/Secret"},
      {"alias written with backslashes", "/back/x.txt", method_get, "", "", 0,
       "c:\\back\\x.txt", "\\back\\"},
      {"folder named without the alias's separator", "/back", method_get, "", "", 0, "c:\\back",
       "\\back\\"},
      {"protected folder named without its separator", "/vault", method_gopher, "", "", -20,
       nullptr, "/vault/"},
      {"protected folder behind a dot", "\\vault\\.", method_gopher, "", "", -20, nullptr,
       "/vault/"},
      {"a longer name is not the folder", "/vaults", method_get, "", "", 0,
       "c:\\twk\\html\\vaults", nullptr},
  };
  for (const Case& c : cases) {
    char disk_path[disk_path_size];
    // Filling the buffer with '#' means the NUL check below passes only if aliasToDosDir wrote a
    // terminator itself, even on a refusal.
    memset(disk_path, '#', sizeof disk_path);
    // Starting from a real entry rather than null lets a case that expects null prove that the
    // function cleared the out-pointer.
    const AliasEntry* alias = &aliases_[0];  // must be overwritten
    int result = aliasToDosDir(c.path.c_str(), disk_path, sizeof disk_path, c.method,
                               "127.0.0.1", &alias, c.user, c.password);
    EXPECT_EQ(result, c.expected) << c.label;
    ASSERT_NE(memchr(disk_path, '\0', sizeof disk_path), nullptr) << c.label;
    if (c.disk_path != nullptr) {
      EXPECT_STREQ(disk_path, c.disk_path) << c.label;
    }
    // The "255 characters fit" case reaches this bound exactly; one more character is refused with
    // -55 instead.
    if (c.expected == 0) {
      EXPECT_LE(strlen(disk_path), 255u) << c.label;
    }
    // With no governing alias the out-pointer must be null; otherwise its virtual_path is the
    // table's own spelling, so "/secret/x" over Gopher reports "/Secret".
    if (c.alias == nullptr) {
      EXPECT_EQ(alias, nullptr) << c.label;
    } else {
      ASSERT_NE(alias, nullptr) << c.label;
      EXPECT_STREQ(alias->virtual_path, c.alias) << c.label;
    }
  }
}

// Separators become "/", empty and single-dot segments are dropped, a trailing dot or separator
// keeps the directory's slash, and double dots are left in place. Each case checks the form and
// the returned length, and a second pass must give the same string.
TEST(CanonicalRequestPath, OneSpellingPerPath) {
  struct Case {
    const char* label;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"empty stays empty", "", ""},
      {"root", "/", "/"},
      {"already canonical", "/docs/a.txt", "/docs/a.txt"},
      {"directory keeps its slash", "/docs/", "/docs/"},
      {"backslashes", "\\docs\\a.txt", "/docs/a.txt"},
      {"mixed separators", "/docs\\sub/a.txt", "/docs/sub/a.txt"},
      {"leading empty segments", "///docs/a.txt", "/docs/a.txt"},
      {"inner empty segments", "/docs//sub///a.txt", "/docs/sub/a.txt"},
      {"dot segments", "/./docs/./a.txt", "/docs/a.txt"},
      {"trailing dot names the directory", "/docs/.", "/docs/"},
      {"trailing double slash", "/docs//", "/docs/"},
      {"only dots and slashes", "/.//./", "/"},
      {"a lone dot", ".", "/"},
      {"relative path gains its slash", "docs/a.txt", "/docs/a.txt"},
      {"double dots stay", "/docs/../a.txt", "/docs/../a.txt"},
      {"triple dots stay", "/.../a", "/.../a"},
      {"dots inside names stay", "/a.b/.c/d.", "/a.b/.c/d."},
      {"everything at once", "\\.\\docs/.\\\\a.txt", "/docs/a.txt"},
  };
  for (const Case& c : cases) {
    char out[64];
    size_t length = canonical_request_path(c.path, out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.label;
    EXPECT_EQ(length, strlen(c.expected)) << c.label;
    // A second pass changes nothing.
    char again[64];
    // The first pass's output is already canonical, so feeding it back must copy it unchanged.
    canonical_request_path(out, again, sizeof again);
    EXPECT_STREQ(again, out) << c.label;
  }
}

// The return value is the length of the whole canonical path, not of what was written. "/abc/def"
// needs 8 characters, so the 5-byte buffer gets "/abc" and a NUL while 8 is returned. "/a/./b"
// becomes 4 characters, which fit exactly with the terminator.
TEST(CanonicalRequestPath, CutToTheBufferAndReportsTheWholeLength) {
  std::vector<char> out(5);  // heap, so ASan sees a write past it
  EXPECT_EQ(canonical_request_path("/abc/def", out.data(), out.size()), 8u);
  EXPECT_STREQ(out.data(), "/abc");
  EXPECT_EQ(canonical_request_path("/a/./b", out.data(), out.size()), 4u);
  EXPECT_STREQ(out.data(), "/a/b");
}

// The size argument counts the terminator: "c:\files\x" is 10 characters plus NUL, so a 10-byte
// buffer is refused with -55 and an 11-byte one succeeds. The alias out-pointer may be null and
// the host empty.
TEST_F(VirtualPathTest, SmallBufferIsNeverOverrun) {
  // Heap buffers of exactly the given size, so ASan reports a write past them.
  // "c:\files\x" needs 11 bytes.
  std::vector<char> short_buffer(10);
  EXPECT_EQ(aliasToDosDir("/pub/x", short_buffer.data(), static_cast<int>(short_buffer.size()),
                          method_get, "", nullptr, "", ""),
            -55);
  std::vector<char> exact_buffer(11);
  EXPECT_EQ(aliasToDosDir("/pub/x", exact_buffer.data(), static_cast<int>(exact_buffer.size()),
                          method_get, "", nullptr, "", ""),
            0);
  EXPECT_STREQ(exact_buffer.data(), "c:\\files\\x");
}

// A null output buffer and a null request path are each refused with a negative result and one
// screen-log line; capturing the log lets the exact messages be compared.
TEST_F(VirtualPathTest, MissingArgumentsAreLoggedAndRefused) {
  std::string log;
  screen_log_set_capture(&log);
  char disk_path[disk_path_size];
  const AliasEntry* alias = &aliases_[0];
  int no_buffer = aliasToDosDir("/a", nullptr, 0, method_get, "", &alias, "", "");
  // Even when refused for the missing buffer, the alias out-pointer is cleared from its non-null
  // start value.
  EXPECT_EQ(alias, nullptr);
  int no_path = aliasToDosDir(nullptr, disk_path, sizeof disk_path, method_get, "", &alias, "", "");
  // Capture ends before the captured string is read and before it goes out of scope.
  screen_log_set_capture(nullptr);
  EXPECT_LT(no_buffer, 0);
  EXPECT_LT(no_path, 0);
  EXPECT_EQ(log,
            "\r\n*Error in aliasToDosDir() - NULL dosnamebuff\r\n"
            "\r\n*Error in aliasToDosDir() - NULL fake\r\n");
}

// find_file and is_directory on a small tree, addressed in the server's DOS form.
class FileLookupTest : public ::testing::Test {
 protected:
  // A directory, an empty file and a 5-byte file, with mixed-case names so that case sensitivity
  // can be tested.
  void SetUp() override {
    std::filesystem::create_directory(dir_.path + "/Sub");
    std::ofstream(dir_.path + "/empty.txt");
    std::ofstream(dir_.path + "/Five.htm") << "12345";
  }

  // "c:\tmp\vpath_test.X\name", the form aliasToDosDir produces.
  std::string dos(const std::string& name) const {
    // For a temporary directory "/tmp/v" and the name "Five.htm", this gives "c:\tmp\v\Five.htm":
    // "c:" goes before the absolute path and every slash becomes a backslash.
    std::string path = "c:" + dir_.path + "/" + name;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }

  test_support::TempDir dir_;
};

// find_file returns the file size, 5 or 0 here. It returns -1 for a directory, a missing name, a
// name that differs only in case, and an empty name; null date and time pointers are accepted.
TEST_F(FileLookupTest, FindFile) {
  struct Case {
    const char* label;
    std::string name;
    long expected;
  };
  const Case cases[] = {
      {"file", dos("Five.htm"), 5},
      {"empty file", dos("empty.txt"), 0},
      {"directory counts as missing", dos("Sub"), -1},
      {"missing", dos("none.htm"), -1},
      {"case matters", dos("five.htm"), -1},
      {"empty name", "", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_file(c.name.c_str(), nullptr, nullptr), c.expected) << c.label;
  }
}

// Sets the file's times from a local calendar time, then checks that find_file reports them packed
// in the DOS date and time layout.
TEST_F(FileLookupTest, FindFileGivesLocalLastWriteTime) {
  struct tm local = {};
  local.tm_year = 2003 - 1900;
  local.tm_mon = 0;  // January, away from daylight-saving changes
  local.tm_mday = 17;
  local.tm_hour = 10;
  local.tm_min = 17;
  local.tm_sec = 58;
  // -1 lets mktime decide whether daylight saving applies.
  local.tm_isdst = -1;
  struct timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
  // Access and modification times get the same value, so the check holds whichever of them is
  // read.
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_.path + "/Five.htm").c_str(), times, 0), 0);

  uint16_t date = 0, time = 0;
  EXPECT_EQ(find_file(dos("Five.htm").c_str(), &date, &time), 5);
  // DOS date layout: day in bits 0-4, month in bits 5-8 and years since 1980 from bit 9, filled
  // from the tm fields set above.
  EXPECT_EQ(date, 17 | 1 << 5 | (2003 - 1980) << 9);
  // DOS time keeps seconds halved in bits 0-4, minutes in bits 5-10 and hours from bit 11, so
  // 10:17:58 packs as 29 | 17<<5 | 10<<11, with 58 seconds stored as 29.
  EXPECT_EQ(time, 29 | 17 << 5 | 10 << 11);
}

// is_directory returns 1 for an existing directory, with or without a trailing backslash, and 0
// for a file, a missing name, the wrong case, the empty string and null.
TEST_F(FileLookupTest, IsDirectory) {
  struct Case {
    const char* label;
    const char* name;
    int expected;
  };
  const Case cases[] = {
      {"directory", "Sub", 1},
      {"with a trailing backslash", "Sub\\", 1},
      {"case matters", "sub", 0},
      {"file", "Five.htm", 0},
      {"missing", "none", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_directory(dos(c.name).c_str()), c.expected) << c.label;
  }
  EXPECT_EQ(is_directory(""), 0);
  EXPECT_EQ(is_directory(nullptr), 0);
}

// followlinks 0 on a real tree: links that stay inside the folder a path is served from are
// followed, links that lead out of it are not found.
class FollowLinksTest : public FileLookupTest {
 protected:
  // Builds html, gopher and outside folders. The link "inside" points to sub and stays in the
  // tree. These leave it: an absolute link to outside, two relative file links into outside, "up"
  // from the alias folder into html, and a Gopher link to outside. webdir, gopherdir and the
  // single alias "/al/" are then pointed into this tree in DOS form.
  void SetUp() override {
    FileLookupTest::SetUp();
    // Saved after the base SetUp, which leaves these globals alone, and restored in TearDown
    // before the base class tears down.
    saved_settings_ = settings;
    saved_aliases_ = alias_table;
    saved_alias_count_ = alias_count;
    namespace fs = std::filesystem;
    for (const char* folder : {"/html/sub", "/html/alias", "/gopher", "/outside"}) {
      fs::create_directories(dir_.path + folder);
    }
    std::ofstream(dir_.path + "/html/a.txt") << "a";
    std::ofstream(dir_.path + "/html/sub/b.txt") << "b";
    std::ofstream(dir_.path + "/html/alias/c.txt") << "c";
    std::ofstream(dir_.path + "/outside/x.txt") << "x";
    fs::create_directory_symlink("sub", dir_.path + "/html/inside");
    fs::create_directory_symlink(dir_.path + "/outside", dir_.path + "/html/outlink");
    fs::create_symlink("../outside/x.txt", dir_.path + "/html/filelink.txt");
    fs::create_symlink("../outside/x.txt", dir_.path + "/html/page.htm");
    fs::create_directory_symlink("..", dir_.path + "/html/alias/up");
    fs::create_directory_symlink("../outside", dir_.path + "/gopher/out");
    // The trailing backslash is kept, as in the roots of VirtualPathTest.
    snprintf(settings.webdir, sizeof settings.webdir, "%s", dos("html\\").c_str());
    snprintf(settings.gopherdir, sizeof settings.gopherdir, "%s", dos("gopher\\").c_str());
    alias_directory_ = dos("html\\alias\\");
    // The fixture owns both the directory string and the entry, so alias_table points at members
    // that live until TearDown resets it.
    alias_ = AliasEntry{const_cast<char*>("/al/"), alias_directory_.data(),
                        const_cast<char*>("Anybody"), const_cast<char*>("Anywhere"), 0, 0, 0};
    alias_table = &alias_;
    alias_count = 1;
  }

  void TearDown() override {
    settings = saved_settings_;
    alias_table = saved_aliases_;
    alias_count = saved_alias_count_;
    FileLookupTest::TearDown();
  }

  Settings saved_settings_;
  AliasEntry* saved_aliases_ = nullptr;
  int saved_alias_count_ = 0;
  std::string alias_directory_;
  AliasEntry alias_ = {};
};

// Each case runs with followlinks 1, then 0. With links followed everything maps. With them kept,
// a path through a link that leaves its serving folder gives -30, while missing files and folders
// still map. "/al/up/a.txt" gives -30 even though it lands in webdir, because it leaves the alias
// folder. "/outlink/../a.txt" gives -10 in both modes.
TEST_F(FollowLinksTest, LinksOutOfTheTreeAreNotFound) {
  struct Case {
    const char* label;
    const char* path;
    int method;
    int followed;  // the result with followlinks 1
    int kept;      // with followlinks 0
  };
  const Case cases[] = {
      {"plain file", "/a.txt", method_get, 0, 0},
      {"link to a folder inside", "/inside/b.txt", method_get, 0, 0},
      {"missing file stays placed", "/sub/none.txt", method_get, 0, 0},
      {"missing folder stays placed", "/none/deeper.txt", method_get, 0, 0},
      {"file behind a folder link out", "/outlink/x.txt", method_get, 0, -30},
      {"the folder link itself", "/outlink/", method_get, 0, -30},
      {"missing file behind a link out", "/outlink/none.txt", method_get, 0, -30},
      {"file link out", "/filelink.txt", method_get, 0, -30},
      {"alias folder", "/al/c.txt", method_get, 0, 0},
      {"out of the alias folder, into webdir", "/al/up/a.txt", method_get, 0, -30},
      {"Gopher root", "", method_gopher, 0, 0},
      {"Gopher link out", "/out/x.txt", method_gopher, 0, -30},
      {"climbing is refused first", "/outlink/../a.txt", method_get, -10, -10},
  };
  for (int followlinks : {1, 0}) {
    // followlinks is left at 0 after the loop; TearDown restores the saved settings.
    settings.followlinks = followlinks;
    for (const Case& c : cases) {
      char disk_path[disk_path_size];
      // No alias out-pointer is requested; only the result code is compared.
      int result = aliasToDosDir(c.path, disk_path, sizeof disk_path, c.method, "", nullptr, "", "");
      EXPECT_EQ(result, followlinks != 0 ? c.followed : c.kept) << c.label << " " << followlinks;
    }
  }
}

// disk_path_leaves_tree takes the request path, the method and the disk path actually found, so
// "/page.html" served from the link page.htm counts as leaving the tree.
TEST_F(FollowLinksTest, OtherNamesInTheFolderAreCheckedToo) {
  // "/page.html" maps inside; the ".htm" name found beside it is a link out.
  settings.followlinks = 0;
  EXPECT_TRUE(disk_path_leaves_tree("/page.html", method_get, dos("html\\page.htm").c_str()));
  EXPECT_FALSE(disk_path_leaves_tree("/a.txt", method_get, dos("html\\a.txt").c_str()));
  // A non-canonical spelling through a link that stays inside still does not leave the tree.
  EXPECT_FALSE(disk_path_leaves_tree("/./inside\\b.txt", method_get, dos("html\\inside\\b.txt").c_str()));
  // Landing in webdir still counts as leaving, because "/al/" paths are served from the alias
  // folder.
  EXPECT_TRUE(disk_path_leaves_tree("/al/up/a.txt", method_get, dos("html\\alias\\up\\a.txt").c_str()));
  // With followlinks 1 the same link is no longer reported.
  settings.followlinks = 1;
  EXPECT_FALSE(disk_path_leaves_tree("/page.html", method_get, dos("html\\page.htm").c_str()));
}

}  // namespace
