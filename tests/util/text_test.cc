/*
 * Tests the text and date helpers: case-folding prefix matching, trimming, splitting a path into
 * name and extension, and extracting the counted path from a request line. It also covers URL and
 * base64 decoding, dates from packed date and time words, dotted-quad addresses and the bounded
 * TextBuilder. Most tests run a table of labelled cases through one call each. DatesTest sets TZ
 * for each test and restores the caller's setting afterwards, calling tzset so the C library
 * rereads it.
 */
#include "util/dates.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A null on either side returns 0 rather than matching; an empty prefix matches any present text,
// the empty one included.
TEST(StartsWithNocase, Cases) {
  struct Case {
    const char* label;
    const char* text;
    const char* prefix;
    int expected;
  };
  const Case cases[] = {
      {"letters fold", "GETX", "get", 1},
      {"prefix longer than text", "GE", "GET", 0},
      {"empty prefix", "anything", "", 1},
      {"empty prefix, empty text", "", "", 1},
      {"absent text", nullptr, "a", 0},
      {"absent prefix", "a", nullptr, 0},
      {"mismatch after a match", "Hosts", "Host:", 0},
      // Only A-Z and a-z fold: "[" is 0x5B and "{" is 0x7B, which a sloppy +0x20 would join.
      {"non-letters exact", "[x", "{", 0},
      {"high bytes exact", "\xC4x", "\xE4", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(starts_with_nocase(c.text, c.prefix), c.expected) << c.label;
  }
}

// Only the space character is trimmed; a tab stops the scan. The returned text is what gets
// compared, and null comes back as null.
TEST(TrimTrailingSpaces, Cases) {
  struct Case {
    const char* label;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"trailing blanks", "abc   ", "abc"},
      {"tab is kept", "abc\t ", "abc\t"},
      {"inner and leading kept", "  a b", "  a b"},
      {"all blanks", "   ", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    std::string buffer = c.input;
    EXPECT_STREQ(trim_trailing_spaces(buffer.data()), c.expected) << c.label;
  }
  EXPECT_EQ(trim_trailing_spaces(nullptr), nullptr);
}

// file_extension starts after the first dot in the whole path, even one in a directory, so
// "/a.b/c.htm" gives "b/c.htm". file_name_extension looks only past the last / or \. Either way, a
// dot at the start or end of the part gives an empty extension.
TEST(PathParts, Cases) {
  struct Case {
    const char* label;
    const char* path;
    const char* extension;       // file_extension
    const char* name;            // file_name_part
    const char* name_extension;  // file_name_extension
  };
  const Case cases[] = {
      {"plain", "x.htm", "htm", "x.htm", "htm"},
      {"dot in a directory", "/a.b/c.htm", "b/c.htm", "c.htm", "htm"},
      {"DOS path", "c:\\web.site\\a.htm", "site\\a.htm", "a.htm", "htm"},
      {"first dot wins", "a.tar.gz", "tar.gz", "a.tar.gz", "tar.gz"},
      {"leading dot", ".login", "", ".login", ""},
      {"trailing dot", "name.", "", "name.", ""},
      {"no dot", "/dir/README", "", "README", ""},
      {"dotted directory, bare file", "/srv/www.example.org/index", "example.org/index", "index",
       ""},
      {"ends with a separator", "/dir/", "", "", ""},
      {"empty", "", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(file_extension(c.path), c.extension) << c.label;
    EXPECT_STREQ(file_name_part(c.path), c.name) << c.label;
    EXPECT_STREQ(file_name_extension(c.path), c.name_extension) << c.label;
  }
}

// The non-const overloads return pointers into the given array, not copies: offsets 5 and 3 in
// "/d/f.gif".
TEST(PathParts, MutableOverloadsPointIntoTheText) {
  char path[] = "/d/f.gif";
  EXPECT_EQ(file_extension(path), path + 5);
  EXPECT_EQ(file_name_part(path), path + 3);
}

// For a line starting with a method (case ignored), the path is the second word, cut at '?' unless
// keep_query, and an empty result becomes "/". Any other line is kept whole as a gopher selector,
// its '?' included. A null request gives "".
TEST(CountedPath, Cases) {
  struct Case {
    const char* label;
    const char* request;
    bool keep_query;
    const char* expected;
  };
  const Case cases[] = {
      {"GET path", "GET /a.htm HTTP/1.0", false, "/a.htm"},
      {"query cut", "GET /a.htm?x=1 HTTP/1.0", false, "/a.htm"},
      {"query kept", "GET /a.htm?x=1 HTTP/1.0", true, "/a.htm?x=1"},
      {"method without case", "head /h HTTP/1.0", false, "/h"},
      {"POST", "POST /cgi/x.pl HTTP/1.0", false, "/cgi/x.pl"},
      {"blanks before the path", "GET   /a.htm", false, "/a.htm"},
      {"no second word", "GET", false, "/"},
      {"only a query", "GET ?x=1 HTTP/1.0", false, "/"},
      {"gopher selector whole", "0/docs/read me.txt", false, "0/docs/read me.txt"},
      {"gopher selector keeps its ?", "7/search?word", false, "7/search?word"},
      {"gopher root", "GopherRoot", false, "GopherRoot"},
      {"absent request", nullptr, true, ""},
  };
  for (const Case& c : cases) {
    char out[256];
    counted_path_of(c.request, c.keep_query, out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.label;
  }
  // Only the first 255 characters of the request count, "GET " among them.
  std::string long_path = "/" + std::string(400, 'a');
  char out[512];
  counted_path_of(("GET " + long_path).c_str(), false, out, sizeof out);
  EXPECT_EQ(std::string(out), long_path.substr(0, 251));
  counted_path_of(long_path.c_str(), false, out, sizeof out);
  EXPECT_EQ(std::string(out), long_path.substr(0, 255));
}

// Only the first three characters are compared, case-sensitively. A string that ends early matches
// only one that ends at the same place.
TEST(ExtensionEquals, Cases) {
  struct Case {
    const char* label;
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"only three count", "html", "htm", 1},
      {"shorter differs", "gi", "gif", 0},
      {"both end early", "gi", "gi", 1},
      {"case matters", "HTM", "htm", 0},
      {"both empty", "", "", 1},
      {"third differs", "gif", "gix", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extension_equals(c.a, c.b), c.expected) << c.label;
  }
}

// "+" becomes a space and "&" becomes CR. A missing or non-hex digit counts as 0, so "%zz" and a
// trailing "%" give a NUL byte, and "%4" gives 0x40, '@'. The result is written in place, followed
// by a NUL.
TEST(UrlDecode, Cases) {
  struct Case {
    const char* label;
    const char* input;
    std::string expected;  // bytes up to and including the terminating NUL
  };
  const Case cases[] = {
      {"plus, ampersand, escape", "a%41b+c&d", std::string("aAb c\rd\0", 8)},
      {"lower-case hex", "%7e%7E", std::string("~~\0", 3)},
      {"non-hex counts zero", "a%zzb", std::string("a\0b\0", 4)},
      {"one digit at the end", "x%4", std::string("x@\0", 3)},
      {"percent at the end", "x%", std::string("x\0\0", 3)},
      {"high byte", "%FF", std::string("\xFF\0", 2)},
      {"plain", "abc", std::string("abc\0", 4)},
  };
  for (const Case& c : cases) {
    // Exactly the input's bytes, so ASan reports any read or write past its NUL.
    std::vector<char> buffer(c.input, c.input + strlen(c.input) + 1);
    url_decode(buffer.data());
    ASSERT_LE(c.expected.size(), buffer.size()) << c.label;
    EXPECT_EQ(std::string(buffer.data(), c.expected.size()), c.expected) << c.label;
  }
}

TEST(Base64Decode, Cases) {
  struct Case {
    const char* label;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"full group", "YWJj", "abc"},
      {"one pad", "YWI=", "ab"},
      {"short last group", "YQ", "a"},
      {"credentials", "dXNlcjpwYXNz", "user:pass"},
      {"both extra characters", "Pz8/Pj4+", "\?\?\?>>>"},
      {"empty", "", ""},
      {"absent", nullptr, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    // Filled with 'X' so that a missing terminator makes EXPECT_STREQ read past the decoded text
    // and fail.
    memset(out, 'X', sizeof out);
    int length = base64_decode(c.input, out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.label;
    EXPECT_EQ(length, static_cast<int>(strlen(c.expected))) << c.label;
  }
}

TEST(Base64Decode, LongInputIsCutToTheBuffer) {
  // A 2 KB header decoded into a small buffer: exactly out_size bytes, ASan checks the rest.
  std::string input;
  for (int i = 0; i < 512; ++i) input += "YWJj";
  // Each size keeps size - 1 decoded bytes plus the NUL; e.g. size 5 gives "abca" and a length of
  // 4.
  for (size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{16}}) {
    std::vector<char> out(size, 'X');
    int length = base64_decode(input.c_str(), out.data(), out.size());
    EXPECT_EQ(length, static_cast<int>(size - 1)) << size;
    EXPECT_EQ(out[size - 1], '\0') << size;
    EXPECT_EQ(std::string(out.data()), std::string("abcabcabcabcabc").substr(0, size - 1));
  }
}

// Runs each date test in a fixed zone and puts the caller's zone back afterwards.
class DatesTest : public ::testing::Test {
 protected:
  // Records whether TZ was set and its value, so an unset TZ is put back as unset rather than as
  // an empty string.
  void SetUp() override {
    const char* old = getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) old_tz_ = old;
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void use_zone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

  bool had_tz_ = false;
  std::string old_tz_;
};

// Packs a date word: years since 1980 in bits 9 to 15, month in bits 5 to 8, day in bits 0 to 4.
// E.g. 1996-12-06 gives 8192 + 384 + 6 = 8582.
uint16_t pack_date(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Time word: hours in bits 11 to 15, minutes in bits 5 to 10, and halved seconds in bits 0 to 4,
// so only even seconds survive: 58 is stored as 29.
uint16_t pack_time(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

TEST_F(DatesTest, CtimeTextPadsTheDayWithZero) {
  use_zone("UTC0");
  const char* text = ctime_text(849503401);  // 1996-12-02 05:10:01 UTC
  // The day is zero-padded, where C's asctime pads with a blank; the text has no trailing newline,
  // so the length is exactly 24.
  EXPECT_STREQ(text, "Mon Dec 02 05:10:01 1996");
  EXPECT_EQ(strlen(text), 24u);
}

TEST_F(DatesTest, HttpDateGmt) {
  use_zone("UTC0");
  struct Case {
    const char* label;
    uint16_t date_word;
    uint16_t time_word;
    const char* expected;
  };
  const Case cases[] = {
      {"two-digit day", pack_date(1996, 12, 6), pack_time(5, 10, 2),
       "Fri, 06 Dec 1996 05:10:02 GMT"},
      // Bit 9 of the time word belongs to the minutes.
      {"minutes keep bit 9", pack_date(1996, 7, 4), pack_time(10, 17, 58),
       "Thu, 04 Jul 1996 10:17:58 GMT"},
      {"year 2000", pack_date(2000, 1, 5), pack_time(23, 59, 58), "Wed, 05 Jan 2000 23:59:58 GMT"},
  };
  for (const Case& c : cases) {
    char out[64];
    // The last argument 1 asks for GMT output; 0 prints the local time with the zone name.
    http_date(c.date_word, c.time_word, out, 1);
    EXPECT_STREQ(out, c.expected) << c.label;
  }
}

TEST_F(DatesTest, HttpDateTakesThePackedTimeAsLocal) {
  // A zone with daylight time makes the local-to-GMT shift visible.
  use_zone("EST5EDT,M4.1.0,M10.5.0");
  char out[64];
  // Noon in July is daylight time, four hours behind GMT.
  http_date(pack_date(1996, 7, 4), pack_time(12, 0, 0), out, 1);
  EXPECT_STREQ(out, "Thu, 04 Jul 1996 16:00:00 GMT");
  // The local form names the standard-time zone even in summer.
  http_date(pack_date(1996, 7, 4), pack_time(12, 0, 0), out, 0);
  EXPECT_STREQ(out, "Thu, 04 Jul 1996 12:00:00 EST");
}

// Days under 10 are blank-padded. Month bits outside 1 to 12 show as Jan for 0 and Dec for 15. The
// seven year bits reach 1980 + 127 = 2107.
TEST(ListingDate, Cases) {
  struct Case {
    const char* label;
    uint16_t date_word;
    const char* expected;
  };
  const Case cases[] = {
      {"blank-padded day", pack_date(1996, 1, 5), "Jan  5, 1996"},
      {"month bits 0 show Jan", static_cast<uint16_t>((16 << 9) | (0 << 5) | 20), "Jan 20, 1996"},
      {"month bits 15 show Dec", static_cast<uint16_t>((16 << 9) | (15 << 5) | 20), "Dec 20, 1996"},
      {"last year", static_cast<uint16_t>((127 << 9) | (12 << 5) | 31), "Dec 31, 2107"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(listing_date(c.date_word), c.expected) << c.label;
  }
}

TEST(DottedQuad, Cases) {
  struct Case {
    unsigned char address[4];
    const char* expected;
  } cases[] = {
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{127, 0, 0, 1}, "127.0.0.1"},
      {{255, 255, 255, 255}, "255.255.255.255"},
      {{10, 9, 100, 99}, "10.9.100.99"},
  };
  for (const Case& c : cases) {
    char out[16];
    // Pre-filled with '#' so the call must write its own NUL; 16 bytes hold the longest form, 15
    // characters plus the NUL.
    memset(out, '#', sizeof out);
    dotted_quad(c.address, out);
    EXPECT_STREQ(out, c.expected);
  }
}

// The builder cuts what does not fit and always leaves room for the zero.
TEST(TextBuilder, CutsAtTheBuffersEnd) {
  char out[8];
  // Eight bytes hold seven characters and the zero: "abc" and "1234" fill them, so "5" and 'x' are
  // dropped.
  TextBuilder text{out, sizeof out};
  text.add("abc");
  text.add_number(12345);
  text.add('x');
  EXPECT_STREQ(text.finish(), "abc1234");
}

}  // namespace
