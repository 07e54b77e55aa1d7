/*
 * Tests read_tables, which fills the alias, user, group and extension tables from their INI
 * sections, together with the extension lookups, password unscrambling and free_tables. Each test
 * loads a file through the fixture's load, which clears log_ first so that it holds only the
 * messages from read_tables. The test then checks the global counts, entries and lookup results.
 * The local scramble helper builds stored passwords, so the unscrambling inside read_tables is
 * checked end to end.
 */
#include "config/tables.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "log/screen_log.h"
#include "platform/ini.h"
#include "support/ini_fixture.h"

namespace {

class TablesTest : public test_support::IniFileTest {
 protected:
  // Writes the configuration file and reads the tables from it.
  void load(const std::string& content) {
    write_ini(content);
    log_.clear();
    read_tables();
  }
};

// The 34-character stored form of `password`, built by inverting the decoding rule: a
// pair (a, b) decodes to a - b + 1 for a lower-case a and to a + b - 33 otherwise. Both
// kinds of pair are used so that both branches are exercised.
std::string scramble(const std::string& password) {
  // The first decoded character is 'A' plus the length, so "Secret9!" with 8 characters starts
  // with 'I'; padding to 17 gives 34 stored characters.
  std::string decoded(1, static_cast<char>('A' + password.size()));
  decoded += password;
  decoded.resize(17, 'x');
  std::string stored;
  for (size_t i = 0; i < decoded.size(); ++i) {
    int d = static_cast<unsigned char>(decoded[i]);
    // On odd positions with a value of at most 90, the pair is 'z' then 123 - d: decoding gives
    // 122 - (123 - d) + 1 = d, and 123 - d stays at 33 or above. For 'S' (83) the pair is 'z' and
    // 40.
    if (i % 2 == 1 && d <= 90) {
      stored += 'z';
      stored += static_cast<char>(123 - d);
    } else {
      // '!' is 33, so this branch decodes to 33 + d - 33 = d.
      stored += '!';
      stored += static_cast<char>(d);
    }
  }
  return stored;
}

// Numbering must run on from 1. A missing number or an empty value ends the list, so the entry
// numbered 3 is never read and each count is 1.
TEST_F(TablesTest, GapEndsEveryList) {
  const struct {
    const char* label;
    const char* content;
    const int* count;
  } cases[] = {
      {"aliases", "[Aliases]\r\nAlias1=/a c:\\a\r\nAlias3=/c c:\\c\r\n", &alias_count},
      {"maps", "[Extensions]\r\nMap1=HTM h\r\nMap3=GIF I\r\n", &extension_count},
      {"users", "[Users]\r\nUser1=ann pw\r\nUser3=bob pw\r\n", &user_count},
      {"groups", "[Groups]\r\nGroup1=staff ann\r\nGroup3=more bob\r\n", &group_count},
      {"empty value", "[Users]\r\nUser1=ann pw\r\nUser2=\r\nUser3=bob pw\r\n", &user_count},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    load(c.content);
    EXPECT_EQ(*c.count, 1);
  }
}

// Map1 names only an extension, so it is rejected with a logged message; the other three are
// stored in order. Extensions are cut to three characters, so HTML and HTMX both store HTM. Words
// after the icon are ignored, and an entry without an icon keeps null.
TEST_F(TablesTest, ExtensionMap) {
  load(
      "[Extensions]\r\nfolder_icon=/icons/folder.gif\r\n"
      "Map1=HTM\r\n"
      "Map2=GIF   I image/gif\r\n"
      "Map3=HTML h text/html /icons/html.gif extra\r\n"
      "Map4=HTMX 0 text/plain\r\n");
  EXPECT_EQ(log_, "*** Error! Invalid extention map1 in INI file.\r\n");
  ASSERT_EQ(extension_count, 3);
  EXPECT_STREQ(extension_map[0].extension, "GIF");
  EXPECT_EQ(extension_map[0].gopher_type, 'I');
  EXPECT_STREQ(extension_map[0].mime_type, "image/gif");
  EXPECT_EQ(extension_map[0].icon, nullptr);
  EXPECT_STREQ(extension_map[1].extension, "HTM");
  EXPECT_STREQ(extension_map[1].icon, "/icons/html.gif");
  EXPECT_STREQ(extension_map[2].extension, "HTM");
  EXPECT_STREQ(folder_icon, "/icons/folder.gif");
  // Both lines store "HTM"; the earlier one wins.
  EXPECT_STREQ(mime_type_for("a.htm"), "text/html");
  EXPECT_EQ(gopher_type_for("a.html"), 'h');
}

// The * entry serves extensions with no entry of their own, and the | entry serves names with no
// extension.
TEST_F(TablesTest, LookupsByExtension) {
  load(
      "[Extensions]\r\n"
      "Map1=HTM h text/html /icons/html.gif\r\n"
      "Map2=GIF I image/gif\r\n"
      "Map3=* 9 application/octet-stream /icons/binary.gif\r\n"
      "Map4=| 0 text/plain /icons/text.gif\r\n"
      "Map5=ZIP 5\r\n");
  // pic.Gif matches GIF without regard to case, but GIF has no icon, so it takes the * icon. a.zip
  // finds ZIP, which has no MIME type, and gets no fallback for it. x.xyz takes its MIME type and
  // icon from * but gets gopher type '0', not the 9 stored there. Dots in directory parts do not
  // start an extension, and neither does a leading dot, as in .login.
  const struct {
    const char* name;
    char gopher_type;
    const char* mime_type;  // null: none
    const char* icon;
  } cases[] = {
      {"index.htm", 'h', "text/html", "/icons/html.gif"},
      {"INDEX.HTML", 'h', "text/html", "/icons/html.gif"},
      {"pic.Gif", 'I', "image/gif", "/icons/binary.gif"},
      {"a.zip", '5', nullptr, "/icons/binary.gif"},
      {"x.xyz", '0', "application/octet-stream", "/icons/binary.gif"},
      {"README", '0', "text/plain", "/icons/text.gif"},
      {"/srv/www.example.org/README", '0', "text/plain", "/icons/text.gif"},
      {"c:\\web.site\\docs\\a.htm", 'h', "text/html", "/icons/html.gif"},
      {"/srv/www.example.org/pic.gif", 'I', "image/gif", "/icons/binary.gif"},
      {".login", '0', "text/plain", "/icons/text.gif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied into a writable buffer so that the last check can show the lookups leave the name as
    // it was.
    char name[64];
    snprintf(name, sizeof name, "%s", c.name);
    EXPECT_EQ(gopher_type_for(name), c.gopher_type);
    const char* mime_type = mime_type_for(name);
    EXPECT_STREQ(mime_type != nullptr ? mime_type : "(none)",
                 c.mime_type != nullptr ? c.mime_type : "(none)");
    EXPECT_STREQ(icon_for(name), c.icon);
    EXPECT_STREQ(name, c.name);
  }
}

// Without * and | entries, an unknown or missing extension gives a null MIME type and icon and
// gopher type '0'. HTM has no icon here, so icon_for gives null for it too.
TEST_F(TablesTest, LookupsWithoutSpecialEntries) {
  load("[Extensions]\r\nMap1=HTM h text/html\r\n");
  EXPECT_EQ(mime_type_for("a.xyz"), nullptr);
  EXPECT_EQ(mime_type_for("README"), nullptr);
  EXPECT_EQ(icon_for("a.htm"), nullptr);
  EXPECT_EQ(gopher_type_for("a.xyz"), '0');
}

// The owner defaults to Anybody and access to Anywhere. Of the further words, C sets allow_cgi, D
// sets allow_browsing and mess sets allow_messages, while -, x and no set nothing. Alias2 has no
// directory, so it is rejected and logged.
TEST_F(TablesTest, Aliases) {
  load(
      "[Aliases]\r\n"
      "Alias1=/docs c:\\docs\r\n"
      "Alias2=/x\r\n"
      "Alias3=/cgi   c:\\cgi  staff local C - D\r\n"
      "Alias4=/board c:\\board Bob Anywhere x mess no\r\n");
  EXPECT_EQ(log_, "*** Error! Invalid alias2 in INI file.\r\n");
  const struct {
    const char* virtual_path;
    const char* directory;
    const char* owner;
    const char* access;
    int allow_cgi;
    int allow_messages;
    int allow_browsing;
  } expected[] = {
      {"/docs", "c:\\docs", "Anybody", "Anywhere", 0, 0, 0},
      {"/cgi", "c:\\cgi", "staff", "local", 1, 0, 1},
      {"/board", "c:\\board", "Bob", "Anywhere", 0, 1, 0},
  };
  ASSERT_EQ(alias_count, 3);
  for (int i = 0; i < alias_count; ++i) {
    SCOPED_TRACE(i);
    const AliasEntry& entry = alias_table[i];
    EXPECT_STREQ(entry.virtual_path, expected[i].virtual_path);
    EXPECT_STREQ(entry.directory, expected[i].directory);
    EXPECT_STREQ(entry.owner, expected[i].owner);
    EXPECT_STREQ(entry.access, expected[i].access);
    EXPECT_EQ(entry.allow_cgi, expected[i].allow_cgi);
    EXPECT_EQ(entry.allow_messages, expected[i].allow_messages);
    EXPECT_EQ(entry.allow_browsing, expected[i].allow_browsing);
  }
}

// 201 entries are given and the table holds 200; the rest are dropped with the two log lines.
TEST_F(TablesTest, AliasesPastTwoHundred) {
  std::string content = "[Aliases]\r\n";
  for (int n = 1; n <= 201; ++n) {
    content += "Alias" + std::to_string(n) + "=/a" + std::to_string(n) + " c:\\a\r\n";
  }
  load(content);
  EXPECT_EQ(alias_count, 200);
  EXPECT_STREQ(alias_table[199].virtual_path, "/a200");
  EXPECT_EQ(log_, "**Ignoring some aliases.\r\n**Only 200 aliases are used.\r\n");
}

// Names are stored in lower case, and the password is the next blank-separated word. Quotes do not
// group words, so bob's password is "two with its quote. User4, which has no password, and User5
// add no entry and log nothing, yet User6 is still read.
TEST_F(TablesTest, Users) {
  load(
      "[Users]\r\n"
      "User1=ann pw1\r\n"
      "User2=bob \"two words\" ignored\r\n"
      "User3=Fred Secret\r\n"
      "User4=olaf\r\n"
      "User5=\" \"\r\n"
      "User6=KIM pw6\r\n");
  EXPECT_EQ(log_, "");
  const struct {
    const char* name;
    const char* password;
  } expected[] = {{"ann", "pw1"}, {"bob", "\"two"}, {"fred", "Secret"}, {"kim", "pw6"}};
  ASSERT_EQ(user_count, 4);
  for (int i = 0; i < user_count; ++i) {
    EXPECT_STREQ(user_table[i].name, expected[i].name);
    EXPECT_STREQ(user_table[i].password, expected[i].password);
  }
}

// empty is 34 characters whose first decoded character is 'A', a length of zero. Passwords are
// unscrambled only when scramble_passwords is on; Y counts as on. Version 1.5 is read and 2.0 is
// refused, and any stored length other than 34 drops the user with a message. With scrambling off,
// the stored text is the password.
TEST_F(TablesTest, ScrambledPasswords) {
  std::string real = scramble("Secret9!");
  std::string empty = "!A" + std::string(32, '!');
  const struct {
    const char* label;
    std::string options;
    std::string stored;
    const char* password;  // null: not stored
    const char* message;
  } cases[] = {
      {"round trip", "scramble_passwords=yes", real, "Secret9!", ""},
      {"round trip, version 1.5", "scramble_passwords=Y\r\nscramble_version=1.5", real, "Secret9!",
       ""},
      {"first character A", "scramble_passwords=yes", empty, "", ""},
      {"33 characters", "scramble_passwords=yes", real.substr(0, 33), nullptr,
       "*** Error!  Invallid scrambled password!  Length does not equal 34.\r\n"},
      {"newer version", "scramble_passwords=yes\r\nscramble_version=2.0", real, nullptr,
       "*** Error!  Unable to read passwords scrambled with newer version!\r\n"},
      {"scrambling off", "scramble_passwords=no", real, real.c_str(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    load("[Options]\r\n" + c.options + "\r\n[Users]\r\nUser1=Carl " + c.stored + "\r\n");
    EXPECT_EQ(log_, c.message);
    if (c.password == nullptr) {
      EXPECT_EQ(user_count, 0);
    } else {
      ASSERT_EQ(user_count, 1);
      EXPECT_STREQ(user_table[0].name, "carl");
      EXPECT_STREQ(user_table[0].password, c.password);
    }
  }
}

std::string repeat(const char* text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// out holds 16 characters and the NUL, and a first character giving a length past 16 still yields
// 16. In the lower-case pair, 'z' (122) and '8' (56) decode to 122 - 56 + 1 = 67, which is 'C', a
// length of 2, so "ab" follows.
TEST(UnscramblePassword, Decoding) {
  const struct {
    const char* label;
    std::string stored;
    const char* expected;
  } cases[] = {
      // "!" + b decodes to b, so the decoded text can be read off every second character.
      {"length past 16", "!z" + repeat("!q", 16), "qqqqqqqqqqqqqqqq"},
      {"first character below A", "!@" + repeat("!q", 16), ""},
      {"lower-case pair", "z8!a!b" + repeat("!!", 14), "ab"},
      {"too short", "!B!a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    char out[17];
    unscramble_password(c.stored.c_str(), out);
    EXPECT_STREQ(out, c.expected);
  }
}

// Group names get one capital with the rest in lower case. Members are split on blanks, commas and
// tabs and lower-cased, GroupN.exFile sets external_file, and at most 100 members are kept.
// Entries follow the key numbers, not the file order, so Group4 (big) comes before Group5 (tabs).
// Group2 gives no entry but does not end the list.
TEST_F(TablesTest, Groups) {
  std::string many;
  for (int i = 0; i < 120; ++i) many += " m" + std::to_string(i);
  load(
      "[Groups]\r\n"
      "Group1=staff Ann,Olaf  carl\r\n"
      "Group1.exFile=c:\\twk\\staff.ini\r\n"
      "Group2=\" \"\r\n"
      "Group3=ADMINS\r\n"
      "Group5=tabs a\tb,\tc\r\n"
      "Group4=big" +
      many + "\r\n");
  EXPECT_EQ(log_, "");
  ASSERT_EQ(group_count, 4);
  const GroupEntry& staff = group_table[0];
  EXPECT_STREQ(staff.name, "Staff");
  ASSERT_EQ(staff.member_count, 3);
  EXPECT_STREQ(staff.members[0], "ann");
  EXPECT_STREQ(staff.members[1], "olaf");
  EXPECT_STREQ(staff.members[2], "carl");
  EXPECT_STREQ(staff.external_file, "c:\\twk\\staff.ini");
  EXPECT_STREQ(group_table[1].name, "Admins");
  EXPECT_EQ(group_table[1].member_count, 0);
  EXPECT_EQ(group_table[1].external_file, nullptr);
  EXPECT_EQ(group_table[2].member_count, 100);
  EXPECT_STREQ(group_table[2].members[99], "m99");
  ASSERT_EQ(group_table[3].member_count, 3);
  EXPECT_STREQ(group_table[3].members[2], "c");
}

// free_tables logs one line, zeroes every count and clears the special entries, folder_icon and
// the first alias slot. The next load fills the same alias_table storage again.
TEST_F(TablesTest, FreeEmptiesAndReloadRefills) {
  load(
      "[Extensions]\r\nfolder_icon=/f.gif\r\nMap1=* 9 a/b\r\nMap2=| 0 c/d\r\n"
      "[Aliases]\r\nAlias1=/a c:\\a\r\n[Users]\r\nUser1=a b\r\n[Groups]\r\nGroup1=g a\r\n");
  AliasEntry* storage = alias_table;
  ASSERT_NE(default_extension, nullptr);
  ASSERT_NE(no_extension, nullptr);
  free_tables();
  EXPECT_EQ(log_, "Freeing old INI information...\r\n");
  EXPECT_EQ(alias_count + user_count + group_count + extension_count, 0);
  EXPECT_EQ(default_extension, nullptr);
  EXPECT_EQ(no_extension, nullptr);
  EXPECT_EQ(folder_icon, nullptr);
  EXPECT_EQ(alias_table[0].virtual_path, nullptr);
  EXPECT_EQ(mime_type_for("x.abc"), nullptr);
  load("[Aliases]\r\nAlias1=/b c:\\b\r\n");
  EXPECT_EQ(alias_table, storage);
  ASSERT_EQ(alias_count, 1);
  EXPECT_STREQ(alias_table[0].virtual_path, "/b");
}

}  // namespace
