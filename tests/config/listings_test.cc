/*
 * Checks the text each listing function writes to the screen log after read_tables has loaded a
 * configuration, and that empty tables give only the heading lines. The fixture writes the INI
 * file and loads it; then each listing is run and its output is compared with the whole of log_.
 */
#include "config/listings.h"

#include <string>

#include <gtest/gtest.h>

#include "config/tables.h"
#include "support/ini_fixture.h"

namespace {

class ListingsTest : public test_support::IniFileTest {
 protected:
  // Clears log_ after loading, so messages from read_tables never mix with the listing under test.
  void load(const std::string& content) {
    write_ini(content);
    read_tables();
    log_.clear();
  }
};

TEST_F(ListingsTest, EachTableAsLoaded) {
  load(
      "[Extensions]\r\n"
      "Map1=HTM h text/html /icons/html.gif\r\n"
      "Map2=ZIP 5\r\n"
      "Map3=* 9 application/octet-stream\r\n"
      "Map4=| 0 text/plain\r\n"
      "[Aliases]\r\n"
      "Alias1=/docs c:\\docs\r\n"
      "Alias2=/cgi-bin c:\\twk\\cgi staff local C\r\n"
      "[Users]\r\n"
      "User1=Fred Secret\r\n"
      "User2=ann pw\r\n"
      "[Groups]\r\n"
      "Group1=staff Ann,Olaf\r\n"
      "Group2=EMPTY\r\n");
  struct Case {
    const char* label;
    void (*list)();
    std::string expected;
  };
  // The directory column is padded to twenty characters: c:\docs has 7 and gets 13 spaces, and
  // c:\twk\cgi has 10 and gets 10. Group names appear with a capital and members in lower case, as
  // read_tables stores them.
  const Case cases[] = {
      {"aliases: owner Anybody when none given, numbered from 0", list_aliases,
       "\r\n----------- Aliases --------------\r\n"
       "    #          Virtual Path -              Dos Path  -   Owner\r\n"
       "   0)                 /docs -  c:\\docs" + std::string(13, ' ') + "  -  'Anybody'\r\n"
       "   1)              /cgi-bin -  c:\\twk\\cgi" + std::string(10, ' ') + "  -  'staff'\r\n"},
      {"users: the name in lower case, the password as stored", list_users,
       "\r\n----------- Users --------------\r\n"
       "    #              Name -  Password\r\n"
       "   0)              fred - 'Secret'\r\n"
       "   1)               ann - 'pw'\r\n"},
      {"groups: members in order, a group without members ends at once", list_groups,
       "\r\n----------- Groups ------------\r\n"
       "    #        Group Name --  Members\r\n"
       "   0)             Staff --  'ann' 'olaf'\r\n"
       "   1)             Empty -- \r\n"},
      {"extensions: no MIME type shows '', the * and | entries in their places",
       list_extensions,
       "\r\n----------- Extentions --------------\r\n"
       "  # - DOS - Gopher -- Mime\r\n"
       "   0) HTM   h   'text/html'\r\n"
       "   1) ZIP   5   ''\r\n"
       "   2)   *   9   'application/octet-stream'\r\n"
       "   3)   |   0   'text/plain'\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Cleared for each case, so each expected text covers one listing only.
    log_.clear();
    c.list();
    EXPECT_EQ(log_, c.expected);
  }
}

TEST_F(ListingsTest, EmptyTablesGiveOnlyTheHeadings) {
  // A file with no table sections leaves all four tables empty.
  load("[Options]\r\nsound=0\r\n");
  list_aliases();
  list_users();
  list_groups();
  list_extensions();
  EXPECT_EQ(log_,
            "\r\n----------- Aliases --------------\r\n"
            "    #          Virtual Path -              Dos Path  -   Owner\r\n"
            "\r\n----------- Users --------------\r\n"
            "    #              Name -  Password\r\n"
            "\r\n----------- Groups ------------\r\n"
            "    #        Group Name --  Members\r\n"
            "\r\n----------- Extentions --------------\r\n"
            "  # - DOS - Gopher -- Mime\r\n");
}

}  // namespace
