/*
 * Tests how read_settings and reload_settings fill the global settings from the INI file:
 * defaults, cuts to field sizes, trailing backslashes on directories and malformed files. It also
 * covers how write_option and read_totals meet the file on disk. Each test writes the file through
 * the IniFileTest fixture, reads it, and then inspects settings, totals or log_.
 */
#include "config/settings.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "config/tables.h"
#include "log/screen_log.h"
#include "platform/ini.h"
#include "support/ini_fixture.h"

namespace {

class SettingsTest : public test_support::IniFileTest {
 protected:
  // The test directory in the DOS form the settings hold, ending in a backslash.
  std::string dos_dir() const { return dir_.dos_file(""); }
};

// The value each listed field takes when the file gives no key for it.
void expect_defaults() {
  EXPECT_STREQ(settings.tempdir, "c:\\twk\\temp\\");
  EXPECT_STREQ(settings.logdir, "c:\\twk\\logs\\");
  EXPECT_STREQ(settings.gopherdir, "c:\\twk\\gopher\\");
  EXPECT_STREQ(settings.webdir, "c:\\twk\\html\\");
  EXPECT_STREQ(settings.Perl_Dir, "c:\\twk\\");
  EXPECT_STREQ(settings.Perl_Compiler, "perl386");
  EXPECT_STREQ(settings.GMT_Offset, "No");
  EXPECT_STREQ(settings.Debug_Mode, "No");
  EXPECT_STREQ(settings.hostname, "");
  EXPECT_STREQ(settings.security_realm, "");
  EXPECT_STREQ(settings.email, "");
  EXPECT_EQ(settings.gopherport, 70);
  EXPECT_EQ(settings.httpport, 80);
  EXPECT_EQ(settings.buffsize, 1024);
  EXPECT_EQ(settings.maxretry, 1000);
  EXPECT_EQ(settings.pollevery, 200);
  EXPECT_EQ(settings.throttle, 4);
  EXPECT_EQ(settings.greedy, 0);
  EXPECT_EQ(settings.view_commands, 1);
  EXPECT_EQ(settings.view_files, 0);
  EXPECT_EQ(settings.logany, 1);
  EXPECT_EQ(settings.countfilehits, 1);
  EXPECT_EQ(settings.countreferer, 1);
  EXPECT_EQ(settings.followlinks, 1);
  EXPECT_EQ(settings.Timeout, 180);
}

TEST_F(SettingsTest, DefaultsReplaceEarlierValues) {
  write_ini(
      "[Options]\r\ngopherport=7070\r\nhttpport=8080\r\nbuffsize=1\r\nmaxretry=2\r\n"
      "pollevery=3\r\nthrottle=5\r\ngreedy=1\r\nview_commands=0\r\nview_files=1\r\n"
      "logany=0\r\ncountfilehits=0\r\ncountreferer=0\r\nfollowlinks=0\r\nhostname=h\r\nsecurity_realm=r\r\n"
      "tempdir=t\\\r\nlogdir=l\\\r\ngopherdir=g\r\nwebdir=w\r\n"
      "[CGI]\r\nGMT_Offset=+1\r\nDebug_Mode=1\r\nPerl_Compiler=perl\r\nPerl_Dir=d\r\n"
      "Timeout=5\r\n[Registration]\r\nemail=a@b\r\n");
  // The first read must take the file's values, or the reload below would prove nothing.
  read_settings();
  ASSERT_EQ(settings.httpport, 8080);
  ASSERT_EQ(settings.followlinks, 0);
  ASSERT_STREQ(settings.gopherdir, "g\\");
  log_.clear();
  // A missing file on reload: every key takes its default again, not the value held, except
  // the ports, the timer period, the host name and the address, which stay as the server
  // started with them until its next start.
  unlink(ini_file_name);
  reload_settings();
  EXPECT_EQ(settings.gopherport, 7070);
  EXPECT_EQ(settings.httpport, 8080);
  EXPECT_EQ(settings.pollevery, 3);
  EXPECT_STREQ(settings.hostname, "h");
  // These four are put back by hand so that expect_defaults can check all the other fields in one
  // call.
  settings.gopherport = 70;
  settings.httpport = 80;
  settings.pollevery = 200;
  settings.hostname[0] = '\0';
  expect_defaults();
  EXPECT_EQ(log_, "Freeing old INI information...\r\nReading TARNWICK.INI file...\r\n");
}

// Each case checks httpport against what the file should yield. Lines without = are skipped, and a
// 100 KiB line is skipped while a later key is still read. The first of two duplicate keys wins,
// and section names match without case, with the first section winning. In every case webdir keeps
// its default and no table gets an entry.
TEST_F(SettingsTest, BadFilesGiveDefaultsAndCuts) {
  std::string binary;
  // 4096 bytes of mixed values, generated the same way on each run.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) & 0xff);
  const struct {
    const char* label;
    std::string content;
    int httpport;
  } cases[] = {
      {"empty", "", 80},
      {"binary", binary, 80},
      {"lines without equals", "[Options]\r\nhttpport\r\nhttpport 81\r\n", 80},
      {"huge line", "[Options]\r\n" + std::string(100 * 1024, 'x') + "\r\nhttpport=82\r\n", 82},
      {"huge value", "[Options]\r\nhostname=" + std::string(100 * 1024, 'h') + "\r\n", 80},
      {"duplicate keys", "[Options]\r\nhttpport=83\r\nhttpport=84\r\n", 83},
      {"duplicate sections", "[options]\r\nhttpport=85\r\n[OPTIONS]\r\nhttpport=86\r\n", 85},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_ini(c.content);
    read_settings();
    EXPECT_EQ(settings.httpport, c.httpport);
    EXPECT_STREQ(settings.webdir, "c:\\twk\\html\\");
    EXPECT_EQ(alias_count + user_count + group_count + extension_count, 0);
  }
}

TEST_F(SettingsTest, TextsAreCutToTheirSizes) {
  const struct {
    const char* section;
    const char* key;
    const char* field;
    size_t expected;
  } cases[] = {
      {"Options", "hostname", settings.hostname, 98},
      {"Options", "ip", settings.ip, 98},
      {"Options", "tempdir", settings.tempdir, 253},
      {"Options", "logdir", settings.logdir, 253},
      {"Options", "gopherdir", settings.gopherdir, 254},  // 253 and the backslash
      {"Options", "webdir", settings.webdir, 254},
      {"Options", "althomepage", settings.althomepage, 253},
      {"Options", "reject_ip_filename", settings.reject_ip_filename, 253},
      {"Options", "gopher_about_filename", settings.gopher_about_filename, 253},
      {"Options", "security_realm", settings.security_realm, 78},
      {"Options", "scramble_passwords", settings.scramble_passwords, 7},
      {"Options", "scramble_version", settings.scramble_version, 7},
      {"CGI", "GMT_Offset", settings.GMT_Offset, 14},
      {"CGI", "Debug_Mode", settings.Debug_Mode, 14},
      {"CGI", "Perl_Compiler", settings.Perl_Compiler, 254},
      {"CGI", "Perl_Dir", settings.Perl_Dir, 254},
      {"Registration", "name", settings.name, 78},
      {"Registration", "organization", settings.organization, 78},
      {"Registration", "email", settings.email, 78},
      {"Registration", "logo", settings.logo, 254},
  };
  std::string long_value(400, 'x');
  std::string content;
  // Starts empty so the first case writes its section header. A header is written only when the
  // section changes, so cases of one section must stay together.
  const char* section = "";
  for (const auto& c : cases) {
    if (strcmp(section, c.section) != 0) content += std::string("[") + c.section + "]\r\n";
    section = c.section;
    content += std::string(c.key) + "=" + long_value + "\r\n";
  }
  write_ini(content);
  read_settings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The 400-character value is cut to the expected length; for gopherdir and webdir the cut
    // leaves room for the added backslash, 253 + 1 = 254.
    EXPECT_EQ(strlen(c.field), c.expected);
  }
}

// A missing trailing backslash is added to gopherdir and webdir, and one already there is kept. A
// forward slash does not count, so c:/data/ becomes c:/data/\. A quoted empty value stays empty
// with nothing added.
TEST_F(SettingsTest, DirectoriesGetTheirBackslash) {
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"c:\\data\\gopher", "c:\\data\\gopher\\"},
      {"c:\\data\\gopher\\", "c:\\data\\gopher\\"},
      {"c:/data/", "c:/data/\\"},
      {"\"\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    write_ini(std::string("[Options]\r\ngopherdir=") + c.value + "\r\nwebdir=" + c.value +
              "\r\ntempdir=" + c.value + "\r\n");
    // tempdir gets the same value each time; after the last case, the quoted empty value, it is
    // checked below.
    read_settings();
    EXPECT_STREQ(settings.gopherdir, c.expected);
    EXPECT_STREQ(settings.webdir, c.expected);
  }
  // tempdir is used as read.
  EXPECT_STREQ(settings.tempdir, "");
}

// write_option changes an existing key in its place and adds a new key at the end of its section,
// before the next section header, as the file text checked below shows.
TEST_F(SettingsTest, WriteOptionIsReadBackOnReload) {
  write_ini("[Options]\r\ngreedy=0\r\nsound=1\r\n[CGI]\r\nTimeout=60\r\n");
  read_settings();
  ASSERT_EQ(settings.greedy, 0);
  write_option("greedy", 1);
  write_option("view_files", 1);
  // The key reaches the disk at once, so another reader of the file sees it too.
  std::stringstream on_disk;
  on_disk << std::ifstream(ini_file_name).rdbuf();
  EXPECT_EQ(on_disk.str(),
            "[Options]\r\ngreedy=1\r\nsound=1\r\nview_files=1\r\n[CGI]\r\nTimeout=60\r\n");
  // Comes between writing the file and reading it back, as it does in ReadTotals before each read.
  platform::forget_profiles();
  reload_settings();
  EXPECT_EQ(settings.greedy, 1);
  EXPECT_EQ(settings.view_files, 1);
  // Keys that write_option did not touch, sound and Timeout, still come from the file.
  EXPECT_EQ(settings.sound, 1);
  EXPECT_EQ(settings.Timeout, 60);
}

// read_totals reads the Totals section of counts.twk in logdir; a missing key, section or file
// gives 0.
TEST_F(SettingsTest, ReadTotals) {
  const struct {
    const char* label;
    const char* counts;  // null: no counts file
    long connects;
    long files_sent;
    int64_t bytes_sent;
  } cases[] = {
      {"all keys",
       "[Totals]\r\nConnects=1234\r\nFilesSentOK=99\r\nBytesSent=123456789012\r\n"
       "StartDate=Jan 1 1997\r\n",
       1234, 99, 123456789012},
      {"past 2^53", "[Totals]\r\nBytesSent=9007199254740993\r\n", 0, 0, 9007199254740993},
      {"missing keys", "[Totals]\r\nFilesSentOK=5\r\n", 0, 5, 0},
      {"no section", "[Hits]\r\nConnects=7\r\n", 0, 0, 0},
      {"no file", nullptr, 0, 0, 0},
  };
  // Points logdir at the test directory, so counts.twk is looked for there.
  write_ini("[Options]\r\nlogdir=" + dos_dir() + "\r\n");
  read_settings();
  std::string counts_path = dir_.file("counts.twk");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    unlink(counts_path.c_str());
    if (c.counts != nullptr) std::ofstream(counts_path, std::ios::binary) << c.counts;
    platform::forget_profiles();
    // Set to -1 first, so a 0 afterwards shows that read_totals wrote the field.
    totals.connects = totals.files_sent = -1;
    totals.bytes_sent = -1;
    read_totals();
    EXPECT_EQ(totals.connects, c.connects);
    EXPECT_EQ(totals.files_sent, c.files_sent);
    // 9007199254740993 has no exact double, so the past 2^53 case passes only if BytesSent is read
    // as a whole 64-bit number.
    EXPECT_EQ(totals.bytes_sent, c.bytes_sent);
  }
}

}  // namespace
