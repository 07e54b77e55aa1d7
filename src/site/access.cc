// Owner checks against the user and group tables and a group's external user file.
#include "site/access.h"

#include <cstring>

#include "config/tables.h"
#include "platform/ini.h"

namespace {

// The longest value read from an external user file, and what a missing key reads as.
constexpr int external_password_size = 24;
constexpr const char* external_missing = "@";

bool present(const char* text) { return text != nullptr && text[0] != '\0'; }

bool equal_exactly(const char* a, const char* b) {
  return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

// Only ASCII letters fold, so the result never depends on the process locale.
bool equal_without_case(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a);
    unsigned char y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

const GroupEntry* find_group(const char* group) {
  for (int i = 0; i < group_count && i < max_groups; ++i) {
    if (equal_exactly(group_table[i].name, group)) return &group_table[i];
  }
  return nullptr;
}

}  // namespace

int check_access(const char* owner, const char* user, const char* password) {
  if (owner == nullptr) return access_refused;
  if (strcmp(owner, "Anybody") == 0) return access_allowed;
  if (user == nullptr) return access_refused;
  // Members are held to the user table; the group's external file is not tried for them.
  if (strcmp(user, owner) == 0 || is_group_member(user, owner) == 1) {
    return check_user_password(user, password) == password_accepted ? access_allowed
                                                                     : access_refused;
  }
  return check_group_user_file(user, password, owner) == 1 ? access_allowed : access_refused;
}

int check_user_password(const char* user, const char* password) {
  if (!present(user)) return password_no_user;
  const UserEntry* entry = nullptr;
  for (int i = 0; i < user_count && i < max_users; ++i) {
    if (equal_exactly(user_table[i].name, user)) {
      entry = &user_table[i];
      break;
    }
  }
  if (entry == nullptr) return password_unknown_user;
  if (!present(entry->password)) return password_accepted;
  if (!present(password)) return password_not_given;
  return strcmp(entry->password, password) == 0 ? password_accepted : password_wrong;
}

int is_group_member(const char* user, const char* group) {
  if (!present(user) || !present(group)) return 0;
  const GroupEntry* entry = find_group(group);
  if (entry == nullptr) return 0;
  for (int i = 0; i < entry->member_count && i < max_group_members; ++i) {
    if (equal_exactly(entry->members[i], user)) return 1;
  }
  return 0;
}

int check_group_user_file(const char* user, const char* password, const char* group) {
  // An empty user name is refused here too: the profile layer would find a line "=..."
  // under it, and an empty name is what every request without credentials carries.
  if (!present(user) || !present(password) || !present(group)) return 0;
  const GroupEntry* entry = find_group(group);
  if (entry == nullptr || !present(entry->external_file)) return 0;
  char value[external_password_size];
  platform::profile_string("Users", user, external_missing, value, sizeof value,
                           entry->external_file);
  if (value[0] == '@') return 0;
  return equal_without_case(password, value) ? 1 : 0;
}
