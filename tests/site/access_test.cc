#include "site/access.h"

#include <stdlib.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config/tables.h"
#include "platform/ini.h"
#include "support/temp_dir.h"

namespace {

// Users olaf and ann; group Staff (members ann and carl) with an external user file;
// group Ghost whose external file does not exist; group Plain without one. The loaded
// tables are put back afterwards.
class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memcpy(saved_users_, user_table, sizeof saved_users_);
    memcpy(saved_groups_, group_table, sizeof saved_groups_);
    saved_user_count_ = user_count;
    saved_group_count_ = group_count;
    write_user_file(
        "[Users]\r\n"
        "bob = BobPass\r\n"
        "ann=extonly\r\n"
        "at=@home\r\n"
        "empty=\r\n"
        "long=abcdefghijklmnopqrstuvwxyz0123\r\n");

    user_table[0] = UserEntry{keep("olaf"), keep("Secret1")};
    user_table[1] = UserEntry{keep("ann"), keep("annpw")};
    user_table[2] = UserEntry{keep("open"), keep("")};
    user_count = 3;
    group_table[0] = group("Staff", {"ann", "carl"}, keep(dos_user_file().c_str()));
    group_table[1] = group("Ghost", {"dora"}, keep(("c:" + dir_.path + "\\missing.ini").c_str()));
    group_table[2] = group("Plain", {"olaf"}, nullptr);
    group_count = 3;
  }

  void TearDown() override {
    memcpy(user_table, saved_users_, sizeof saved_users_);
    memcpy(group_table, saved_groups_, sizeof saved_groups_);
    user_count = saved_user_count_;
    group_count = saved_group_count_;
    platform::forget_profiles();
  }

  char* keep(const char* text) { return texts_.emplace_back(text).data(); }

  GroupEntry group(const char* name, std::initializer_list<const char*> members,
                   char* external_file) {
    GroupEntry entry = {};
    entry.name = keep(name);
    for (const char* member : members) entry.members[entry.member_count++] = keep(member);
    entry.external_file = external_file;
    return entry;
  }

  // The external file as a group line names it: a DOS path with backslashes.
  std::string dos_user_file() const {
    std::string path = "c:" + dir_.path + "/staff.ini";
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }

  void write_user_file(const std::string& content) {
    std::ofstream(dir_.path + "/staff.ini", std::ios::binary | std::ios::trunc) << content;
  }

  test_support::TempDir dir_;
  std::deque<std::string> texts_;
  UserEntry saved_users_[max_users];
  GroupEntry saved_groups_[max_groups];
  int saved_user_count_ = 0;
  int saved_group_count_ = 0;
};

TEST_F(AccessTest, CheckAccess) {
  struct Case {
    const char* label;
    const char* owner;
    const char* user;
    const char* password;
    int expected;
  };
  const Case cases[] = {
      {"Anybody needs no credentials", "Anybody", nullptr, nullptr, 0},
      {"owner compared with case", "anybody", nullptr, nullptr, -20},
      {"null owner refuses", nullptr, "olaf", "Secret1", -20},
      {"user owner, right password", "olaf", "olaf", "Secret1", 0},
      {"user owner, password case matters", "olaf", "olaf", "secret1", -20},
      {"user owner, no password", "olaf", "olaf", "", -20},
      {"user name in the wrong case", "olaf", "Olaf", "Secret1", -20},
      {"user owner, no credentials", "olaf", nullptr, nullptr, -20},
      {"empty user goes on and is refused", "olaf", "", "", -20},
      {"another user of the table", "olaf", "ann", "annpw", -20},
      {"owner not in the user table", "zed", "zed", "x", -20},
      {"user-table entry without password", "open", "open", "anything", 0},
      {"member with the user-table password", "Staff", "ann", "annpw", 0},
      {"member with the external file's password", "Staff", "ann", "extonly", -20},
      {"member missing from the user table", "Staff", "carl", "x", -20},
      {"member name in the wrong case", "Staff", "Ann", "annpw", -20},
      {"group owner must use the stored form", "staff", "ann", "annpw", -20},
      {"external user, password as stored", "Staff", "bob", "BobPass", 0},
      {"external user, password without case", "Staff", "bob", "bOBpASS", 0},
      {"external user, key found without case", "Staff", "BOB", "BobPass", 0},
      {"external user, wrong password", "Staff", "bob", "BobPas", -20},
      {"external user, no password", "Staff", "bob", "", -20},
      {"external value beginning with @", "Staff", "at", "@home", -20},
      {"external empty value, empty password", "Staff", "empty", "", -20},
      {"external value cut at 23 characters", "Staff", "long", "abcdefghijklmnopqrstuvw", 0},
      {"external value, full text is too long", "Staff", "long",
       "abcdefghijklmnopqrstuvwxyz0123", -20},
      {"not in the external file", "Staff", "eve", "x", -20},
      {"Gopher request: empty credentials", "Staff", "", "", -20},
      {"external file missing", "Ghost", "bob", "BobPass", -20},
      {"member of a group without external file", "Plain", "olaf", "Secret1", 0},
      {"group without external file", "Plain", "bob", "BobPass", -20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_access(c.owner, c.user, c.password), c.expected) << c.label;
  }
}

TEST_F(AccessTest, CheckUserPassword) {
  struct Case {
    const char* label;
    const char* user;
    const char* password;
    int expected;
  };
  const Case cases[] = {
      {"accepted", "olaf", "Secret1", 0},
      {"no user", nullptr, "Secret1", -1},
      {"no password", "olaf", nullptr, -2},
      {"wrong password", "olaf", "Secret2", -3},
      {"password is a prefix", "olaf", "Secret", -3},
      {"unknown user", "Olaf", "Secret1", -4},
      {"entry without password", "open", nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_user_password(c.user, c.password), c.expected) << c.label;
  }
}

TEST_F(AccessTest, IsGroupMember) {
  struct Case {
    const char* label;
    const char* user;
    const char* group;
    int expected;
  };
  const Case cases[] = {
      {"member", "carl", "Staff", 1},
      {"member of a later group", "olaf", "Plain", 1},
      {"member name with case", "Carl", "Staff", 0},
      {"group name with case", "carl", "STAFF", 0},
      {"external user is no member", "bob", "Staff", 0},
      {"no such group", "carl", "Nobody", 0},
      {"no user", nullptr, "Staff", 0},
      {"no group", "carl", nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_group_member(c.user, c.group), c.expected) << c.label;
  }
}

TEST_F(AccessTest, ExternalUserFileIsReadForEveryRequest) {
  EXPECT_EQ(check_group_user_file("bob", "BobPass", "Staff"), 1);
  write_user_file("[Users]\r\nbob=NewPassword\r\n");
  EXPECT_EQ(check_group_user_file("bob", "BobPass", "Staff"), 0);
  EXPECT_EQ(check_group_user_file("bob", "newpassword", "Staff"), 1);
  std::filesystem::remove(dir_.path + "/staff.ini");
  EXPECT_EQ(check_group_user_file("bob", "NewPassword", "Staff"), 0);
}

}  // namespace
