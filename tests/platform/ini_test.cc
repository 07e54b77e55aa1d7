/*
 * Exercises the profile (INI) layer: profile_string and profile_int read through a per-path cache,
 * write_profile_string stages changes in it, and flush_profile or flush_all_profiles puts them on
 * disk in place, by appending at the end, or by replacing the file, which the tests tell apart by
 * inode. forget_profiles drops the cache, while begin_profile_round and recheck_profiles decide
 * when a cached file is compared with the disk again. Staged writes are laid onto whatever the
 * file holds when the flush runs. The batch calls begin_profile_append, profile_append and
 * finish_profile_append must leave the same bytes as single writes, and path conversion and
 * removal of leftover temporary files are checked too.
 */
#include "platform/ini.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
  }
  // Dropping the cache after each test keeps one test's cached files and staged writes from
  // reaching the next.
  void TearDown() override {
    platform::forget_profiles();
  }

  std::string path(const char* name) const { return dir_.path + "/" + name; }

  // Truncates and writes the string's bytes as given, NUL bytes included, since the length comes
  // from the std::string.
  void write_file(const char* name, const std::string& content) {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << content;
  }

  std::string read_file(const char* name) {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // Returns 0 when stat fails; the tests compare inodes to tell an in-place update from a replaced
  // file.
  ino_t inode_of(const char* name) {
    struct stat st;
    if (stat(path(name).c_str(), &st) != 0) return 0;
    return st.st_ino;
  }

  // The buffer is filled with '#' first, so a result without its terminating zero would show; a
  // size of zero or less still gets one byte of storage, and "DEF" is the default a missing key
  // yields.
  std::string read_string(const char* section, const char* key, const char* name, int size = 256) {
    std::vector<char> out(size > 0 ? size : 1, '#');
    platform::profile_string(section, key, "DEF", out.data(), size, path(name).c_str());
    return out.data();
  }

  test_support::TempDir dir_;
};

struct ReadCase {
  const char* label;
  std::string content;
  const char* section;
  const char* key;
  const char* expected;
};

TEST_F(IniTest, StringLookups) {
  // Names match without case, blanks and one pair of enclosing quotes are stripped from values, a
  // line whose first non-blank is ';' is a comment, the first of duplicate keys or sections wins
  // and a later section of the same name is not searched, %XX escapes in names are decoded while a
  // malformed one stays literal, and a value ends at a NUL byte.
  const ReadCase cases[] = {
      {"names without case", "[Options]\r\nHttpPort=80\r\n", "OPTIONS", "httpPORT", "80"},
      {"blanks trimmed", "[s]\n \t key  =   a b  \t\n", "s", "key", "a b"},
      {"quotes removed", "[s]\nk=\" padded \"\n", "s", "k", " padded "},
      {"lone quote kept", "[s]\nk=\"half\n", "s", "k", "\"half"},
      {"comment skipped", "[s]\n;k=commented\nk=real\n", "s", "k", "real"},
      {"comment is no key", "[s]\n  ;k=commented\n", "s", "k", "DEF"},
      {"first duplicate key", "[s]\nk=first\nK=second\n", "s", "k", "first"},
      {"first duplicate section", "[s]\nk=first\n[t]\n[S]\nk=second\n", "s", "k", "first"},
      {"later duplicate hidden", "[s]\nk=1\n[s]\nj=hidden\n", "s", "j", "DEF"},
      {"line without equals", "[s]\nk\nk=v\n", "s", "k", "v"},
      {"only a bare word", "[s]\nk\n", "s", "k", "DEF"},
      {"empty value", "[s]\nk=\n", "s", "k", ""},
      {"key before any section", "k=v\n[s]\n", "s", "k", "DEF"},
      {"blanks in brackets", "[ s ]\nk=v\n", "s", "k", "v"},
      {"equals in value", "[s]\nk=a=b\n", "s", "k", "a=b"},
      {"escaped key", "[s]\na%3db=v\n", "s", "a=b", "v"},
      {"escaped section", "[a%5Db]\nk=v\n", "a]b", "k", "v"},
      {"bad escape literal", "[s]\n100%=v\n", "s", "100%", "v"},
      {"missing section", "[s]\nk=v\n", "t", "k", "DEF"},
      {"value cut at NUL", std::string("[s]\nk=ab\0cd\n", 12), "s", "k", "ab"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The NUL case is built with an explicit length of 12, so the byte reaches the file.
    write_file("r.ini", c.content);
    // Every case reuses r.ini, possibly with the same size in the same second; dropping the cache
    // makes each case parse its own content.
    platform::forget_profiles();
    EXPECT_EQ(read_string(c.section, c.key, "r.ini"), c.expected);
  }
}

TEST_F(IniTest, IntegerLookups) {
  // Parsing takes an optional sign and leading decimal digits and stops at the first other
  // character: "-7x" gives -7, "0x10" stops at the x and gives 0, and values past the int range
  // clamp to 2147483647. Blanks and quotes are stripped first as for strings, and a missing key
  // gives the default 9.
  struct Case {
    const char* value_line;
    int expected;
  } cases[] = {
      {"n=42", 42},   {"n=-7x", -7},    {"n=+5", 5},
      {"n=abc", 0},   {"n=", 0},        {"n= 12 ", 12},
      {"n=0x10", 0},  {"n=\"31\"", 31}, {"n=99999999999", 2147483647},
      {"other=1", 9}, {"n=-", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value_line);
    write_file("i.ini", std::string("[s]\n") + c.value_line + "\n");
    platform::forget_profiles();
    EXPECT_EQ(platform::profile_int("s", "n", 9, path("i.ini").c_str()), c.expected);
  }
}

TEST_F(IniTest, StringReadIsCutToSize) {
  write_file("c.ini", "[s]\nk=abcdef\n");
  struct Case {
    int size;
    const char* expected;
    int returned;
  } cases[] = {{4, "abc", 3}, {7, "abcdef", 6}, {100, "abcdef", 6}, {1, "", 0}};
  // The return counts characters copied, without the terminator: size 4 keeps "abc" and returns 3,
  // size 1 leaves only the terminator and returns 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char out[128];
    memset(out, '#', sizeof out);
    EXPECT_EQ(platform::profile_string("s", "k", "", out, c.size, path("c.ini").c_str()),
              c.returned);
    EXPECT_STREQ(out, c.expected);
    // The byte at index size must still be '#', so nothing is written past the given size.
    EXPECT_EQ(out[c.size], '#');
  }
  char untouched[2] = {'#', '\0'};
  // A size of zero writes nothing, not even a terminator.
  EXPECT_EQ(platform::profile_string("s", "k", "", untouched, 0, path("c.ini").c_str()), 0);
  EXPECT_EQ(untouched[0], '#');
  char out[4];
  // The default is cut the same way: "defaults" into 4 bytes gives "def".
  platform::profile_string("s", "missing", "defaults", out, sizeof out, path("c.ini").c_str());
  EXPECT_STREQ(out, "def");
}

TEST_F(IniTest, MissingFileGivesDefaults) {
  EXPECT_EQ(read_string("s", "k", "absent.ini"), "DEF");
  EXPECT_EQ(platform::profile_int("s", "k", 17, path("absent.ini").c_str()), 17);
  EXPECT_EQ(read_string("s", "k", "no/such/dir/x.ini"), "DEF");
  // Writing fails when the file's directory does not exist.
  EXPECT_FALSE(platform::write_profile_string("s", "k", "v", path("no/such/dir/x.ini").c_str()));
}

struct WriteCase {
  const char* label;
  const char* initial;  // null: no file
  const char* section;
  const char* key;
  const char* value;  // null: delete the key
  const char* expected;
};

TEST_F(IniTest, WritesKeepOtherLines) {
  // A replaced value keeps the key's spacing but loses trailing blanks; a new key goes after the
  // section's last key line, or its header, ahead of blank or comment lines; a new section goes at
  // the end, and new lines take the file's line end, CRLF for a new or empty file. Each CR or LF
  // byte in a value becomes a blank, and names are escaped as %XX wherever they would otherwise
  // read as '=', a section start, a comment, edge blanks, '%' or control bytes.
  const WriteCase cases[] = {
      {"replace in place", "[s]\r\nk=41\r\nj=1\r\n", "s", "k", "42", "[s]\r\nk=42\r\nj=1\r\n"},
      {"spacing kept", "[s]\nk = 41 \n", "S", "K", "4100", "[s]\nk = 4100\n"},
      {"first duplicate written", "[a]\nx=1\nx=2\n", "a", "x", "3", "[a]\nx=3\nx=2\n"},
      {"new key before blank lines", "[a]\nx=1\n\n[b]\ny=2\n", "a", "z", "3",
       "[a]\nx=1\nz=3\n\n[b]\ny=2\n"},
      {"new key before trailing comment", "[a]\nx=1\n; note\n[b]\n", "A", "z", "3",
       "[a]\nx=1\nz=3\n; note\n[b]\n"},
      {"new key in empty section", "[a]\n\n[b]\n", "a", "z", "3", "[a]\nz=3\n\n[b]\n"},
      {"new key into first duplicate", "[a]\nx=1\n[a]\ny=2\n", "a", "z", "3",
       "[a]\nx=1\nz=3\n[a]\ny=2\n"},
      {"new section at end", "; top\r\n[a]\r\nx=1\r\n\r\n", "b", "y", "2",
       "; top\r\n[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n"},
      {"LF style kept", "[a]\nx=1\n", "b", "y", "2", "[a]\nx=1\n[b]\ny=2\n"},
      {"no final line end", "[a]\nx=1", "a", "z", "3", "[a]\nx=1\nz=3\n"},
      {"mixed ends kept", "; c\r\n[a]\nx=1\r\n", "a", "x", "2", "; c\r\n[a]\nx=2\r\n"},
      {"missing file created", nullptr, "s", "k", "v", "[s]\r\nk=v\r\n"},
      {"empty file", "", "s", "k", "v", "[s]\r\nk=v\r\n"},
      {"delete key", "[a]\nx=1\ny=2\n", "a", "x", nullptr, "[a]\ny=2\n"},
      {"delete missing key", "[a]\ny=2\n", "a", "x", nullptr, "[a]\ny=2\n"},
      {"line breaks in value", "[a]\n", "a", "x", "p\r\nq", "[a]\nx=p  q\n"},
      {"key with equals", "[a]\n", "a", "/a=b", "1", "[a]\n/a%3Db=1\n"},
      {"key like a section", "[a]\n", "a", "[Totals]", "1", "[a]\n%5BTotals]=1\n"},
      {"key like a comment", "[a]\n", "a", ";x", "1", "[a]\n%3Bx=1\n"},
      {"key with blanks at ends", "[a]\n", "a", " p q ", "1", "[a]\n%20p q%20=1\n"},
      {"key with percent and control", "[a]\n", "a", "5%\x01\x7f", "1", "[a]\n5%25%01%7F=1\n"},
      {"section with bracket", "", "a]b%", "k", "1", "[a%5Db%25]\r\nk=1\r\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Removed so cases without an initial file really start with none.
    unlink(path("w.ini").c_str());
    if (c.initial != nullptr) write_file("w.ini", c.initial);
    platform::forget_profiles();
    ASSERT_TRUE(platform::write_profile_string(c.section, c.key, c.value, path("w.ini").c_str()));
    // The cache answers before the flush as the file answers after it.
    std::string cached = read_string(c.section, c.key, "w.ini", 64);
    EXPECT_TRUE(platform::flush_profile(path("w.ini").c_str()));
    EXPECT_EQ(read_file("w.ini"), c.expected);
    platform::forget_profiles();
    EXPECT_EQ(read_string(c.section, c.key, "w.ini", 64), cached);
  }
}

TEST_F(IniTest, ClientKeysRoundTripWithoutBreakingTheFile) {
  write_file("counts.twk", "[Hits]\r\n/index.htm=3\r\n[Totals]\r\nConnects=5\r\n");
  // Keys that look like assignments, sections, comments, padded names, escapes or control bytes;
  // each must come back as written without disturbing the existing [Hits] key or the [Totals]
  // section.
  const char* keys[] = {"/a=b",
                        "[Totals]",
                        ";x",
                        " pad ",
                        "50%25",
                        "a\x01"
                        "b",
                        "[x]=y"};
  int value = 1;
  for (const char* key : keys) {
    ASSERT_TRUE(platform::write_profile_string("Hits", key, std::to_string(value++).c_str(),
                                               path("counts.twk").c_str()));
  }
  // Reading after the cache is dropped proves the escaped names on disk decode back, not just the
  // cached ones.
  platform::forget_profiles();
  value = 1;
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(read_string("Hits", key, "counts.twk"), std::to_string(value++));
  }
  EXPECT_EQ(read_string("Hits", "/index.htm", "counts.twk"), "3");
  EXPECT_EQ(platform::profile_int("Totals", "Connects", -1, path("counts.twk").c_str()), 5);
}

TEST_F(IniTest, FileChangedByAnotherProcessIsReadAgain) {
  struct Case {
    const char* label;
    const char* changed;
    bool same_size_and_time;  // replaced by rename with the old mtime: only the inode differs
  } cases[] = {
      {"size differs", "[s]\nk=longer value\n", false},
      {"same size, later mtime", "[s]\nk=new\n", false},
      {"same size and mtime, new inode", "[s]\nk=INO\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file("x.ini", "[s]\nk=old\n");
    platform::forget_profiles();
    ASSERT_EQ(read_string("s", "k", "x.ini"), "old");
    struct stat before;
    ASSERT_EQ(stat(path("x.ini").c_str(), &before), 0);
    write_file("x.new", c.changed);
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    // Moving the mtime 5 seconds on makes the change visible by time; the third case keeps size
    // and time, so only the new inode from the rename can reveal it.
    if (!c.same_size_and_time) times[1].tv_sec += 5;
    ASSERT_EQ(utimensat(AT_FDCWD, path("x.new").c_str(), times, 0), 0);
    ASSERT_EQ(rename(path("x.new").c_str(), path("x.ini").c_str()), 0);
    std::string expected = c.changed;
    // Drops the six bytes of "[s]", newline and "k=" in front and the closing line feed:
    // "[s]\nk=new\n" has 10 bytes and yields "new".
    EXPECT_EQ(read_string("s", "k", "x.ini"), expected.substr(6, expected.size() - 7));
  }
}

TEST_F(IniTest, UnflushedWritesSurviveAnOutsideChange) {
  write_file("p.ini", "[a]\nx=1\n");
  platform::forget_profiles();
  ASSERT_TRUE(platform::write_profile_string("a", "y", "2", path("p.ini").c_str()));
  // Another writer changes x while y=2 exists only in the cache; the flush must lay y onto the new
  // content instead of writing back x=1.
  write_file("p.ini", "[a]\nx=55\n");
  EXPECT_TRUE(platform::flush_profile(path("p.ini").c_str()));
  EXPECT_EQ(read_file("p.ini"), "[a]\nx=55\ny=2\n");
}

// The server starts a round before every message: a file is compared with the disk once
// per round, so another process's change shows from the next round (or recheck) on.
TEST_F(IniTest, RoundsCompareWithTheDiskOncePerRound) {
  write_file("r.ini", "[s]\nk=one\n");
  platform::begin_profile_round();
  ASSERT_EQ(read_string("s", "k", "r.ini"), "one");
  write_file("r.ini", "[s]\nk=two, longer\n");
  // Still the first content: within a round the file has already been compared once.
  EXPECT_EQ(read_string("s", "k", "r.ini"), "one");
  platform::recheck_profiles();
  EXPECT_EQ(read_string("s", "k", "r.ini"), "two, longer");

  write_file("r.ini", "[s]\nk=three\n");
  platform::begin_profile_round();
  EXPECT_EQ(read_string("s", "k", "r.ini"), "three");

  // Unflushed writes of a round survive a change made before the next round's flush.
  ASSERT_TRUE(platform::write_profile_string("s", "n", "1", path("r.ini").c_str()));
  write_file("r.ini", "[s]\nk=four\n");
  platform::begin_profile_round();
  // The pending n=1 is merged into the content read in the new round, so k=four stays.
  platform::flush_all_profiles();
  EXPECT_EQ(read_file("r.ini"), "[s]\nk=four\nn=1\n");

  // Without rounds every use compares again.
  platform::forget_profiles();
  ASSERT_EQ(read_string("s", "k", "r.ini"), "four");
  write_file("r.ini", "[s]\nk=five\n");
  EXPECT_EQ(read_string("s", "k", "r.ini"), "five");
}

// In-place writes may reuse the descriptor of an earlier flush: never once the file at
// the path is another one.
TEST_F(IniTest, InPlaceWritesFollowAReplacedFile) {
  // Runs once without rounds and once in rounds, where the file is otherwise compared with the
  // disk only once per round.
  for (bool rounds : {false, true}) {
    SCOPED_TRACE(rounds ? "in rounds" : "without rounds");
    write_file("k.ini", "[s]\r\na=10\r\nb=20\r\n");
    platform::forget_profiles();
    if (rounds) platform::begin_profile_round();
    ASSERT_TRUE(platform::write_profile_string("s", "a", "11", path("k.ini").c_str()));
    // a=11 and then a=12 keep the value's length, so both flushes can update the same file in
    // place.
    ASSERT_TRUE(platform::flush_profile(path("k.ini").c_str()));
    ASSERT_TRUE(platform::write_profile_string("s", "a", "12", path("k.ini").c_str()));
    ASSERT_TRUE(platform::flush_profile(path("k.ini").c_str()));
    ASSERT_EQ(read_file("k.ini"), "[s]\r\na=12\r\nb=20\r\n");

    // Another process replaces the file; our next write must land in the new one.
    write_file("k.new", "[s]\r\na=50\r\nb=60\r\n");
    ASSERT_EQ(rename(path("k.new").c_str(), path("k.ini").c_str()), 0);
    // A new round begins, as the server would start one before its next message.
    if (rounds) platform::begin_profile_round();
    ASSERT_TRUE(platform::write_profile_string("s", "b", "61", path("k.ini").c_str()));
    ASSERT_TRUE(platform::flush_profile(path("k.ini").c_str()));
    EXPECT_EQ(read_file("k.ini"), "[s]\r\na=50\r\nb=61\r\n");
  }
}

TEST_F(IniTest, FlushPath) {
  struct Write {
    const char* key;
    const char* value;
  };
  struct Case {
    const char* label;
    std::vector<Write> writes;
    const char* expected;
    bool in_place;
  } cases[] = {
      {"same lengths", {{"a", "42"}, {"c", "x"}}, "[s]\r\na=42\r\nb=7\r\nc=x\r\n", true},
      {"longer and back", {{"a", "4100"}, {"a", "43"}}, "[s]\r\na=43\r\nb=7\r\nc=9\r\n", true},
      {"longer value", {{"b", "10"}}, "[s]\r\na=41\r\nb=10\r\nc=9\r\n", false},
      {"new key at the end", {{"d", "1"}}, "[s]\r\na=41\r\nb=7\r\nc=9\r\nd=1\r\n", true},
      {"same value", {{"a", "41"}}, "[s]\r\na=41\r\nb=7\r\nc=9\r\n", true},
      {"written back to its old value", {{"a", "40"}, {"a", "41"}, {"c", "5"}},
       "[s]\r\na=41\r\nb=7\r\nc=5\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file("f.ini", "[s]\r\na=41\r\nb=7\r\nc=9\r\n");
    platform::forget_profiles();
    ino_t before = inode_of("f.ini");
    for (const Write& w : c.writes) {
      ASSERT_TRUE(platform::write_profile_string("s", w.key, w.value, path("f.ini").c_str()));
    }
    platform::flush_all_profiles();
    EXPECT_EQ(read_file("f.ini"), c.expected);
    EXPECT_EQ(inode_of("f.ini") == before, c.in_place);
    // The cached stamp follows our own write, so the next read needs no re-read and the
    // file stays consistent with the cache for a second round of writes.
    ASSERT_TRUE(platform::write_profile_string("s", "b", "8", path("f.ini").c_str()));
    EXPECT_TRUE(platform::flush_profile(path("f.ini").c_str()));
    EXPECT_EQ(platform::profile_int("s", "b", 0, path("f.ini").c_str()), 8);
    platform::forget_profiles();
    EXPECT_EQ(platform::profile_int("s", "b", 0, path("f.ini").c_str()), 8);
  }
}

// A key added to the file's last section, or a new section, is appended: the bytes before
// stay as they were and the file is not replaced. Anywhere else the file is rewritten. A
// last line without its line end, such as an append cut short by a crash, is ended first,
// so it never runs into the new key.
TEST_F(IniTest, NewLinesAtTheEndAreAppended) {
  struct Write {
    const char* section;
    const char* key;
    const char* value;
  };
  struct Case {
    const char* label;
    const char* initial;
    std::vector<Write> writes;
    const char* expected;
    // appended is whether the inode survives the flush; in the torn line end case the lone
    // carriage return is kept and a whole line end is written after it.
    bool appended;
  } cases[] = {
      {"key in the last section", "[t]\r\nc=5\r\n[s]\r\na=1\r\n", {{"s", "b", "1 x"}},
       "[t]\r\nc=5\r\n[s]\r\na=1\r\nb=1 x\r\n", true},
      {"new section", "[s]\r\na=1\r\n", {{"n", "Direct", "1"}},
       "[s]\r\na=1\r\n[n]\r\nDirect=1\r\n", true},
      {"several in one flush", "[s]\r\na=1\r\n", {{"s", "b", "2"}, {"n", "k", "3"}, {"n", "j", "4"}},
       "[s]\r\na=1\r\nb=2\r\n[n]\r\nk=3\r\nj=4\r\n", true},
      {"value of an added key changed before the flush", "[s]\na=1\n",
       {{"s", "b", "1"}, {"s", "b", "22"}}, "[s]\na=1\nb=22\n", true},
      {"same-length change and a key at the end", "[t]\r\nc=5\r\n[s]\r\na=1\r\n",
       {{"t", "c", "6"}, {"s", "b", "1"}}, "[t]\r\nc=6\r\n[s]\r\na=1\r\nb=1\r\n", true},
      {"empty file", "", {{"s", "k", "v"}}, "[s]\r\nk=v\r\n", true},
      {"last line without its end", "[a]\nx=1", {{"a", "z", "3"}}, "[a]\nx=1\nz=3\n", true},
      {"torn key line", "[t]\r\nc=5\r\n[s]\r\na=1\r\nb=1 01/Ja", {{"s", "d", "1"}},
       "[t]\r\nc=5\r\n[s]\r\na=1\r\nb=1 01/Ja\r\nd=1\r\n", true},
      {"torn section header", "[s]\r\na=1\r\n[/ne", {{"s2", "k", "1"}},
       "[s]\r\na=1\r\n[/ne\r\n[s2]\r\nk=1\r\n", true},
      {"torn line end", "[s]\r\na=1\r\nb=2\r", {{"s", "c", "3"}},
       "[s]\r\na=1\r\nb=2\r\r\nc=3\r\n", true},
      {"key in an earlier section", "[s]\r\na=1\r\n[t]\r\nc=5\r\n", {{"s", "b", "1"}},
       "[s]\r\na=1\r\nb=1\r\n[t]\r\nc=5\r\n", false},
      {"last section followed by a comment", "[s]\na=1\n; end\n", {{"s", "b", "1"}},
       "[s]\na=1\nb=1\n; end\n", false},
      {"longer value and a key at the end", "[s]\r\na=1\r\n", {{"s", "a", "10"}, {"s", "b", "1"}},
       "[s]\r\na=10\r\nb=1\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file("a.ini", c.initial);
    platform::forget_profiles();
    ino_t before = inode_of("a.ini");
    for (const Write& w : c.writes) {
      ASSERT_TRUE(platform::write_profile_string(w.section, w.key, w.value, path("a.ini").c_str()));
    }
    ASSERT_TRUE(platform::flush_profile(path("a.ini").c_str()));
    EXPECT_EQ(read_file("a.ini"), c.expected);
    EXPECT_EQ(inode_of("a.ini") == before, c.appended);
    // The cache knows where the appended lines lie: a same-length update of one lands on it.
    const Write& last = c.writes.back();
    // A value of equal length made of '9's, so the update is a same-length change that must land
    // on the appended bytes where the cache places them.
    std::string changed(strlen(last.value), '9');
    ASSERT_TRUE(platform::write_profile_string(last.section, last.key, changed.c_str(),
                                               path("a.ini").c_str()));
    ASSERT_TRUE(platform::flush_profile(path("a.ini").c_str()));
    platform::forget_profiles();
    EXPECT_EQ(read_string(last.section, last.key, "a.ini"), changed);
    for (const Write& w : c.writes) {
      // Earlier writes of the same key were overwritten, so only other keys are checked against
      // their written values.
      if (&w != &last && strcmp(w.key, last.key) != 0) {
        EXPECT_EQ(read_string(w.section, w.key, "a.ini"), w.value) << w.key;
      }
    }
    std::string expected = c.expected;
    // An unchanged size confirms the last update replaced bytes rather than adding a line.
    EXPECT_EQ(read_file("a.ini").size(), expected.size());
  }
}

// An append that fails is cut off again: the file keeps its old bytes, the failed write is
// dropped, and the next access reads the file afresh.
TEST_F(IniTest, FailedAppendIsTakenBack) {
  const std::string initial = "[s]\r\na=1\r\n";
  write_file("f.ini", initial);
  platform::forget_profiles();
  {
    // The limit is 4 bytes past the current size, short of the 12 bytes of "long-key=1" and its
    // CRLF, so the flush is expected to fail.
    test_support::FileSizeLimit limit(initial.size() + 4);
    ASSERT_TRUE(platform::write_profile_string("s", "long-key", "1", path("f.ini").c_str()));
    EXPECT_FALSE(platform::flush_profile(path("f.ini").c_str()));
    EXPECT_EQ(read_file("f.ini"), initial);
    // The failed key is gone from the cache as well, not only from the file.
    EXPECT_EQ(read_string("s", "long-key", "f.ini"), "DEF");
  }
  // A later write appends normally onto the restored file.
  ASSERT_TRUE(platform::write_profile_string("s", "b", "2", path("f.ini").c_str()));
  ASSERT_TRUE(platform::flush_profile(path("f.ini").c_str()));
  EXPECT_EQ(read_file("f.ini"), initial + "b=2\r\n");
}

// What a process killed inside an append leaves: new lines at the end whose first byte is
// still the zero byte of the first write, whole or cut anywhere. They are not part of the
// file, and the next line added rewrites the file without them.
TEST_F(IniTest, AppendCutShortIsNotReadAndIsDroppedByTheNextAppend) {
  const std::string lines = "[s]\r\na=1\r\n";
  struct Case {
    const char* label;
    std::string content;
    std::string expected;
  } cases[] = {
      {"key, first write whole", lines + std::string("\0=2\r\n", 5), lines + "c=3\r\n"},
      {"key cut inside", lines + std::string("\0=2 13/De", 9), lines + "c=3\r\n"},
      {"section and key", lines + std::string("\0s2]\r\n\0=1\r\n", 11), lines + "c=3\r\n"},
      {"section given back, key not", lines + std::string("[s2]\r\n\0=1\r\n", 11),
       lines + "c=3\r\n[s2]\r\n"},
      {"first lines of the file", std::string("\0s]\r\n\0=1", 8), "[s]\r\nc=3\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file("cut.ini", c.content);
    platform::forget_profiles();
    // No unfinished key may be read, whichever section it would belong to.
    EXPECT_EQ(read_string("s", "b", "cut.ini"), "DEF");
    EXPECT_EQ(read_string("s2", "k", "cut.ini"), "DEF");
    EXPECT_EQ(read_string("s", "k", "cut.ini"), "DEF");
    ASSERT_TRUE(platform::write_profile_string("s", "c", "3", path("cut.ini").c_str()));
    ASSERT_TRUE(platform::flush_profile(path("cut.ini").c_str()));
    EXPECT_EQ(read_file("cut.ini"), c.expected);
  }
}

TEST_F(IniTest, LargeCountsFileUpdatesInPlace) {
  // A counts file of 10000 pages; every update keeps its value length, 100 to 101 and 1000 to
  // 1001, so the flush must write in place and keep the inode.
  std::string content = "[Totals]\r\nConnects=1000\r\n[Hits]\r\n";
  for (int i = 0; i < 10000; ++i) content += "/page" + std::to_string(i) + ".htm=100\r\n";
  write_file("big.twk", content);
  platform::forget_profiles();
  ino_t before = inode_of("big.twk");
  // Pages far apart, and near ones with unchanged pages between.
  const int pages[] = {0, 3, 2000, 4000, 4001, 6000, 8000, 8003, 9999};
  for (int page : pages) {
    std::string key = "/PAGE" + std::to_string(page) + ".htm";
    // The key is looked up in upper case, so "/PAGE3.htm" finds "/page3.htm".
    ASSERT_EQ(platform::profile_int("Hits", key.c_str(), 0, path("big.twk").c_str()), 100);
    platform::write_profile_string("Hits", key.c_str(), "101", path("big.twk").c_str());
  }
  platform::write_profile_string("Totals", "Connects", "1001", path("big.twk").c_str());
  ASSERT_TRUE(platform::flush_profile(path("big.twk").c_str()));
  EXPECT_EQ(inode_of("big.twk"), before);
  std::string expected = content;
  expected.replace(expected.find("=1000"), 5, "=1001");
  for (int page : pages) {
    std::string line = "/page" + std::to_string(page) + ".htm=10";
    // Finds "/page3.htm=10" followed by "0" and CRLF, and replaces the first line.size() + 1
    // bytes, through the last 0, with "/page3.htm=101".
    expected.replace(expected.find(line + "0\r\n"), line.size() + 1, line + "1");
  }
  EXPECT_EQ(read_file("big.twk"), expected);
}

TEST_F(IniTest, HugeLineAndGarbage) {
  std::string big(100 * 1024, 'v');
  // A 100 KiB value must come back whole given a large enough buffer, and the 100 KiB line of 'w'
  // with no '=' must not hide k after it.
  write_file("h.ini", "[a]\nbig=" + big + "\n" + std::string(100 * 1024, 'w') + "\nk=v\n");
  std::vector<char> out(200 * 1024);
  EXPECT_EQ(platform::profile_string("a", "big", "", out.data(), static_cast<int>(out.size()),
                                     path("h.ini").c_str()),
            static_cast<int>(big.size()));
  EXPECT_EQ(read_string("a", "k", "h.ini"), "v");

  std::string garbage;
  // Fixed seed: the pseudo-random bytes are the same on every run, so any failure repeats.
  unsigned state = 12345;
  for (int i = 0; i < 64 * 1024; ++i) {
    state = state * 1103515245u + 12345u;
    // Keeps bits 16 to 23 of the state as the byte.
    garbage += static_cast<char>(state >> 16);
  }
  garbage += "\n[a]\nk=found\n";
  write_file("g.ini", garbage);
  EXPECT_EQ(read_string("a", "k", "g.ini"), "found");
  // "changed" is longer than "found", so this flush is not a same-length update, yet the 64 KiB of
  // garbage before the section must survive byte for byte.
  ASSERT_TRUE(platform::write_profile_string("a", "k", "changed", path("g.ini").c_str()));
  ASSERT_TRUE(platform::flush_profile(path("g.ini").c_str()));
  platform::forget_profiles();
  EXPECT_EQ(read_string("a", "k", "g.ini"), "changed");
  EXPECT_EQ(read_file("g.ini").substr(0, 64 * 1024), garbage.substr(0, 64 * 1024));
}

// Only what a write through a temporary file leaves behind goes: regular files named
// "<name>.twk-" and six letters or digits.
TEST_F(IniTest, StaleTempFilesAreRemovedAndNothingElse) {
  const struct {
    const char* name;
    bool removed;
  } cases[] = {
      {"referer.twk.twk-Ab12Cd", true},
      {"counts.twk.twk-000000", true},
      {"CGI-pr0.ini.twk-zzzzzz", true},
      {"referer.twk", false},
      {".twk-Ab12Cd", false},           // no file name before the suffix
      {"counts.twk.twk-Ab12C", false},  // five characters
      {"counts.twk.twk-Ab12Cde", false},
      {"counts.twk.twk-Ab-2Cd", false},
      {"counts.twk.tmp-Ab12Cd", false},
      {"notes.txt", false},
  };
  for (const auto& c : cases) write_file(c.name, "[s]\nk=v\n");
  ASSERT_EQ(mkdir(path("dir.twk-Ab12Cd").c_str(), 0755), 0);
  ASSERT_EQ(symlink("notes.txt", path("link.twk-Ab12Cd").c_str()), 0);

  // Returns how many files it removed: the three matching regular files.
  EXPECT_EQ(platform::remove_stale_profile_temps(dir_.path.c_str()), 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(access(path(c.name).c_str(), F_OK) != 0, c.removed);
  }
  struct stat st;
  EXPECT_EQ(lstat(path("dir.twk-Ab12Cd").c_str(), &st), 0);
  EXPECT_EQ(lstat(path("link.twk-Ab12Cd").c_str(), &st), 0);
  // A directory that cannot be read gives -1.
  EXPECT_EQ(platform::remove_stale_profile_temps(path("missing").c_str()), -1);
}

TEST_F(IniTest, DosFormPathsOpenTheFile) {
  write_file("d.ini", "[s]\nk=dos\n");
  // Drive prefix plus backslashes, the form the server passes in.
  std::string dos = "c:" + path("d.ini");
  for (char& ch : dos) {
    if (ch == '/') ch = '\\';
  }
  char out[16];
  platform::profile_string("s", "k", "", out, sizeof out, dos.c_str());
  EXPECT_STREQ(out, "dos");
}

TEST(PosixPath, Conversions) {
  struct Case {
    const char* dos;
    const char* expected;
  } cases[] = {
      {"c:\\twk\\html\\a.htm", "/twk/html/a.htm"},
      {"D:\\", "/"},
      {"logs\\counts.twk", "logs/counts.twk"},
      {"x:rel.ini", "rel.ini"},
      {"/already/posix", "/already/posix"},
      {"1:\\not\\a\\drive", "1:/not/a/drive"},
      {"", ""},
  };
  // A letter and colon at the start are dropped, so "D:\" becomes "/"; backslashes turn into
  // slashes, a digit before the colon is no drive, and null gives an empty string.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    EXPECT_EQ(platform::posix_path(c.dos), c.expected);
  }
  EXPECT_EQ(platform::posix_path(nullptr), "");
}

// With file_exists false neither file is written first, so the batch must create its file as a
// single write does.
struct AppendCase {
  const char* label;
  bool file_exists;
  std::string content;
  std::vector<std::array<const char*, 3>> writes;  // section, key, value
};

// Gathered keys land exactly where write_profile_string would put them, byte for byte.
TEST_F(IniTest, AppendedKeysMatchSingleWrites) {
  const std::string base = "[CGI]\r\nA=1\r\n\r\n[Extra Headers]\r\nUser-Agent=x\r\n";
  // Covers sections added in interleaved order, a key repeated in other case, names that need
  // escapes, an empty key, a value with line breaks, LF-only files, a missing final line end, a
  // section the file already holds ahead of others, and empty or missing files.
  const AppendCase cases[] = {
      {"two new sections, interleaved", true, base,
       {{"Form Literal", "b", "2"}, {"Form External", "c", "/t/x.0 3"}, {"Form Literal", "a", "1"}}},
      {"a repeated key is replaced where it stands", true, base,
       {{"L", "k", "  one"}, {"L", "z", "9"}, {"l", "K", "two"}, {"L", "k", " three"}}},
      {"escaped names and cleaned values", true, base,
       {{"L", "[x", "1"}, {"L", ";y", "2"}, {"L", " pad ", "3"}, {"L", "a=b", "4"}, {"L", "50%", "5"},
        {"L", "\x01", "6"}, {"L", "", "7"}, {"S]", "k", "a\r\nb"}}},
      {"line feeds only", true, "[s]\nk=v\n", {{"N", "a", "1"}, {"N", "b", "2"}}},
      {"last line without its end", true, "[s]\r\nk=v", {{"N", "a", "1"}}},
      {"a section the file holds already", true, base + "[L]\r\nold=1\r\n[Tail]\r\nt=1\r\n",
       {{"New", "a", "1"}, {"l", "b", "2"}, {"L", "old", "3"}, {"New", "c", "4"}}},
      {"empty file", true, "", {{"N", "a", "1"}}},
      {"missing file", false, "", {{"N", "a", "1"}, {"M", "b", "2"}}},
  };
  for (const AppendCase& test : cases) {
    SCOPED_TRACE(test.label);
    if (test.file_exists) {
      write_file("single.ini", test.content);
      write_file("gathered.ini", test.content);
    }
    for (const auto& [section, key, value] : test.writes) {
      ASSERT_TRUE(platform::write_profile_string(section, key, value, path("single.ini").c_str()));
    }
    ASSERT_TRUE(platform::flush_profile(path("single.ini").c_str()));
    // begin_profile_append binds the struct to gathered.ini, each profile_append must succeed, and
    // finish_profile_append must report success once all keys are added.
    platform::ProfileAppend append;
    platform::begin_profile_append(&append, path("gathered.ini").c_str());
    for (const auto& [section, key, value] : test.writes) {
      ASSERT_TRUE(platform::profile_append(&append, section, key, value));
    }
    ASSERT_TRUE(platform::finish_profile_append(&append));
    EXPECT_EQ(read_file("gathered.ini"), read_file("single.ini"));
    // The appended file reads back through the cache like any other.
    const auto& [section, key, value] = test.writes.back();
    EXPECT_EQ(read_string(section, key, "gathered.ini"), read_string(section, key, "single.ini"));
    // The cache is dropped and both files removed so the next case, in particular the missing-file
    // one that writes nothing first, starts clean.
    platform::forget_profiles();
    unlink(path("single.ini").c_str());
    unlink(path("gathered.ini").c_str());
  }
}

}  // namespace
