/*
 * Builds the extension, alias, user and group tables from numbered keys of the configuration file
 * and answers look-ups by file extension from them. read_tables first releases whatever an earlier
 * read left, allocates the alias storage once, then fills each table in turn; every text kept is a
 * strdup copy that release_tables frees again. Each numbered list stops at its first missing or
 * empty key or at its table's capacity. The look-ups upper-case the first three characters of a
 * name's extension and search the extension map, falling back to the "*" or "|" entries.
 */
#include "config/tables.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/settings.h"
#include "log/screen_log.h"
#include "platform/ini.h"
#include "util/text.h"

AliasEntry* alias_table = nullptr;
int alias_count = 0;
UserEntry user_table[max_users];
int user_count = 0;
GroupEntry group_table[max_groups];
int group_count = 0;
ExtensionEntry extension_map[max_extensions];
int extension_count = 0;
ExtensionEntry* default_extension = nullptr;
ExtensionEntry* no_extension = nullptr;
char* folder_icon = nullptr;

namespace {

// Group members may be split by spaces, commas, tabs or line breaks; the group name itself ends at
// the first space.
constexpr const char* member_separators = " ,\t\r\n";

// Null in gives null out; otherwise a heap copy the caller frees, or null when strdup fails.
char* copy_text(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

// ASCII only: every byte outside A to Z is left unchanged.
void lower_case(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
  }
}

char upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Reads `<prefix><n>` of `section`; returns 0 when the key is missing or empty, which
// ends a numbered list.
int read_numbered(const char* section, const char* prefix, int n, char* out, int size) {
  char key[32];
  snprintf(key, sizeof key, "%s%d", prefix, n);
  // A gap ends the list: with Map1, Map2 and Map4 present, Map4 is never read. The key is cut at
  // 31 characters.
  return platform::profile_string(section, key, "", out, size, ini_file_name);
}

// Splits `text` in place at `separators` into at most `max_fields` fields; returns the
// number found.
int split_fields(char* text, const char* separators, char** fields, int max_fields) {
  int count = 0;
  char* save = nullptr;
  // strtok_r keeps its place in save, so splitting is re-entrant; runs of separators give no empty
  // fields, and text past the last kept field is never looked at.
  for (char* field = strtok_r(text, separators, &save); field != nullptr && count < max_fields;
       field = strtok_r(nullptr, separators, &save)) {
    fields[count++] = field;
  }
  return count;
}

void read_extensions() {
  char value[255];
  // The folder icon is optional; an empty value leaves folder_icon null.
  platform::profile_string("Extensions", "folder_icon", "", value, sizeof value, ini_file_name);
  if (value[0] != '\0') {
    folder_icon = copy_text(value);
    if (folder_icon == nullptr) {
      screen_log_append("*** Error!  Unable to allocate memory for folder icon!\r\n");
    }
  }
  // n stops at max_extensions and only valid lines advance extension_count, so the map cannot
  // overflow.
  for (int n = 1; n <= max_extensions; ++n) {
    if (read_numbered("Extensions", "Map", n, value, sizeof value) == 0) break;
    char* fields[4];
    // Only spaces separate the fields, as in Map1=TXT 0 text/plain icon.gif: extension, Gopher
    // type, MIME type, icon.
    int count = split_fields(value, " ", fields, 4);
    // A line with fewer than two fields is reported and skipped, and the next number is still
    // read.
    if (count < 2) {
      screen_log_printf("*** Error! Invalid extention map%d in INI file.\r\n", n);
      continue;
    }
    ExtensionEntry& entry = extension_map[extension_count++];
    // %.3s keeps at most three characters, so HTML is stored as HTM.
    snprintf(entry.extension, sizeof entry.extension, "%.3s", fields[0]);
    // Only the first character of the second field is kept as the Gopher type.
    entry.gopher_type = fields[1][0];
    entry.mime_type = nullptr;
    entry.icon = nullptr;
    if (count > 2) {
      entry.mime_type = copy_text(fields[2]);
      if (entry.mime_type == nullptr) {
        screen_log_append("*** Error!  Unable to allocate memory for extention map!\r\n");
      }
    }
    if (count > 3) {
      entry.icon = copy_text(fields[3]);
      if (entry.icon == nullptr) {
        screen_log_append("*** Error!  Unable to allocate memory for extention map icon!\r\n");
      }
    }
    // A later entry starting with '*' or '|' replaces an earlier one; both pointers point into
    // extension_map, whose storage never moves.
    if (entry.extension[0] == '*') default_extension = &entry;
    if (entry.extension[0] == '|') no_extension = &entry;
  }
}

void read_aliases() {
  char value[512];
  // n is declared outside the loop so the overflow check after it can see where reading stopped.
  int n = 1;
  for (; n <= max_aliases; ++n) {
    if (read_numbered("Aliases", "Alias", n, value, sizeof value) == 0) break;
    char* fields[7];
    int count = split_fields(value, " ", fields, 7);
    // Skipped lines take no slot, so alias_count counts only lines with at least a virtual path
    // and a directory.
    if (count < 2) {
      screen_log_printf("*** Error! Invalid alias%d in INI file.\r\n", n);
      continue;
    }
    AliasEntry& entry = alias_table[alias_count++];
    entry.virtual_path = copy_text(fields[0]);
    entry.directory = copy_text(fields[1]);
    if (entry.virtual_path == nullptr || entry.directory == nullptr) {
      screen_log_append("*** Error!  Unable to allocate memory for alias map!\r\n");
    }
    // Missing owner and access fields get these defaults as heap copies, so release_tables frees
    // every field alike.
    entry.owner = copy_text(count > 2 ? fields[2] : "Anybody");
    if (entry.owner == nullptr) {
      screen_log_append("*** Error!  Unable to allocate memory for alias map owner!\r\n");
    }
    entry.access = copy_text(count > 3 ? fields[3] : "Anywhere");
    if (entry.access == nullptr) {
      screen_log_append("*** Error!  Unable to allocate memory for alias map access!\r\n");
    }
    // Each flag is read by position and tested only by its first letter in either case: C in the
    // fifth field, M in the sixth, D in the seventh; any other letter there means off.
    entry.allow_cgi = count > 4 && (fields[4][0] == 'C' || fields[4][0] == 'c');
    entry.allow_messages = count > 5 && (fields[5][0] == 'M' || fields[5][0] == 'm');
    entry.allow_browsing = count > 6 && (fields[6][0] == 'D' || fields[6][0] == 'd');
  }
  // n passes max_aliases only when all 200 keys were present; then one more key is read just to
  // tell the operator that lines beyond the limit exist.
  if (n > max_aliases && read_numbered("Aliases", "Alias", n, value, sizeof value) != 0) {
    screen_log_append("**Ignoring some aliases.\r\n");
    screen_log_append("**Only 200 aliases are used.\r\n");
  }
}

void read_users() {
  // Each read_tables call, a reload included, reads these two keys afresh before any user line.
  platform::profile_string("Options", "scramble_passwords", "", settings.scramble_passwords,
                           sizeof settings.scramble_passwords, ini_file_name);
  platform::profile_string("Options", "scramble_version", "", settings.scramble_version,
                           sizeof settings.scramble_version, ini_file_name);
  // Only a value beginning with Y or y turns unscrambling on.
  bool scrambled = settings.scramble_passwords[0] == 'Y' || settings.scramble_passwords[0] == 'y';
  char value[512];
  for (int n = 1; n <= max_users; ++n) {
    if (read_numbered("Users", "User", n, value, sizeof value) == 0) break;
    char* fields[2];
    // A line without both a name and a password is skipped without a log line.
    if (split_fields(value, " ", fields, 2) < 2) continue;
    // 17 bytes: unscramble_password writes at most 16 characters and the terminator.
    char password[17];
    const char* stored = fields[1];
    if (scrambled) {
      // An empty version or the one accepted value may be decoded; any other version skips every
      // user line while scrambling is on.
      if (settings.scramble_version[0] != '\0' &&
          strcasecmp(settings.scramble_version, "1.5") != 0) {
        screen_log_append("*** Error!  Unable to read passwords scrambled with newer version!\r\n");
        continue;
      }
      // 34 characters are the 17 pairs unscramble_password consumes; any other length skips the
      // user.
      if (strlen(fields[1]) != 34) {
        screen_log_append(
            "*** Error!  Invallid scrambled password!  Length does not equal 34.\r\n");
        continue;
      }
      unscramble_password(fields[1], password);
      stored = password;
    }
    // The name is lower-cased before copying; the password keeps its case.
    lower_case(fields[0]);
    char* name = copy_text(fields[0]);
    if (name == nullptr) {
      screen_log_append("*** Error!  Unable to allocate memory for users map!\r\n");
      continue;
    }
    // stored is either the field or the local decoded buffer; both die with this call, so the
    // entry keeps a copy.
    char* copy = copy_text(stored);
    if (copy == nullptr) {
      screen_log_append("*** Error!  Unable to allocate memory for user-password map!\r\n");
      // The name is freed so a failed password copy leaves no half-filled entry and user_count
      // unchanged.
      free(name);
      continue;
    }
    user_table[user_count].name = name;
    user_table[user_count].password = copy;
    ++user_count;
  }
}

void read_groups() {
  // The same buffer is reused for the exFile key once the members have been copied out of it.
  char value[1022];
  for (int n = 1; n <= max_groups; ++n) {
    if (read_numbered("Groups", "Group", n, value, sizeof value) == 0) break;
    char* save = nullptr;
    char* name = strtok_r(value, " ", &save);
    // A line of only spaces gives no name and takes no slot.
    if (name == nullptr) continue;
    GroupEntry& group = group_table[group_count++];
    lower_case(name);
    // Example: ADMINS becomes admins, then Admins.
    name[0] = upper_char(name[0]);
    group.name = copy_text(name);
    if (group.name == nullptr) {
      screen_log_append("*** Error!  Unable to allocate memory for groups map!\r\n");
    }
    group.member_count = 0;
    // Members beyond max_group_members are dropped without a message; a member whose copy fails is
    // skipped and takes no place.
    for (char* member = strtok_r(nullptr, member_separators, &save);
         member != nullptr && group.member_count < max_group_members;
         member = strtok_r(nullptr, member_separators, &save)) {
      lower_case(member);
      char* copy = copy_text(member);
      if (copy == nullptr) {
        screen_log_append("*** Error!  Unable to allocate memory for group map!\r\n");
        continue;
      }
      group.members[group.member_count++] = copy;
    }
    char key[32];
    snprintf(key, sizeof key, "Group%d.exFile", n);
    platform::profile_string("Groups", key, "", value, sizeof value, ini_file_name);
    // The exFile key shares the group's number, as Group2.exFile for Group2, and is optional.
    group.external_file = value[0] != '\0' ? copy_text(value) : nullptr;
  }
}

// Frees every text and empties the tables; the alias table's storage stays.
void release_tables() {
  // Value-initializing each entry after freeing sets its pointers to null and its count to zero,
  // so no stale pointer is freed twice.
  for (int i = 0; i < alias_count; ++i) {
    AliasEntry& entry = alias_table[i];
    free(entry.virtual_path);
    free(entry.directory);
    free(entry.owner);
    free(entry.access);
    entry = AliasEntry{};
  }
  for (int i = 0; i < user_count; ++i) {
    free(user_table[i].name);
    free(user_table[i].password);
    user_table[i] = UserEntry{};
  }
  for (int i = 0; i < group_count; ++i) {
    GroupEntry& group = group_table[i];
    free(group.name);
    for (int m = 0; m < group.member_count; ++m) free(group.members[m]);
    free(group.external_file);
    group = GroupEntry{};
  }
  for (int i = 0; i < extension_count; ++i) {
    free(extension_map[i].mime_type);
    free(extension_map[i].icon);
    extension_map[i] = ExtensionEntry{};
  }
  free(folder_icon);
  folder_icon = nullptr;
  // The counts are zeroed last, after every loop has used them as its bound.
  alias_count = user_count = group_count = extension_count = 0;
  default_extension = nullptr;
  no_extension = nullptr;
}

// The extension of the file-name part, upper-cased in a copy of its first three
// characters, which is all that extension_equals compares.
void upper_extension(const char* name, char* out) {
  // A null name counts as having no extension.
  const char* extension = name != nullptr ? file_name_extension(name) : "";
  int length = 0;
  // Example: an extension of html gives HTM, one of c gives C; out needs four bytes.
  while (length < 3 && extension[length] != '\0') {
    out[length] = upper_char(extension[length]);
    ++length;
  }
  out[length] = '\0';
}

// Linear search in table order, so the first of two equal extensions wins.
const ExtensionEntry* find_extension(const char* extension) {
  for (int i = 0; i < extension_count; ++i) {
    if (extension_equals(extension, extension_map[i].extension)) return &extension_map[i];
  }
  return nullptr;
}

}  // namespace

void read_tables() {
  // A second read without a free in between replaces the tables instead of leaking them.
  release_tables();
  // The static flag makes the alias allocation a single attempt: a table that was allocated is
  // kept across reloads, and if calloc failed the aliases stay unread on every later read.
  static bool alias_table_tried = false;
  if (!alias_table_tried) {
    alias_table_tried = true;
    alias_table = static_cast<AliasEntry*>(calloc(max_aliases, sizeof(AliasEntry)));
    if (alias_table == nullptr) {
      screen_log_append("\r\n*** Error - Unable to allocate space for aliases!\r\n");
    }
  }
  read_extensions();
  // Without alias storage the [Aliases] section is not read at all.
  if (alias_table != nullptr) read_aliases();
  read_users();
  read_groups();
}

void free_tables() {
  screen_log_append("Freeing old INI information...\r\n");
  release_tables();
}

void unscramble_password(const char* stored, char* out) {
  // out is emptied first, so a null or short input gives an empty password.
  out[0] = '\0';
  if (stored == nullptr || strnlen(stored, 34) < 34) return;
  unsigned char decoded[17];
  // Each of the 17 pairs gives one byte: when the first character is a lower-case letter the byte
  // is first minus second plus 1, otherwise first plus second minus 33, both wrapped to 8 bits.
  for (int i = 0; i < 17; ++i) {
    unsigned char a = static_cast<unsigned char>(stored[2 * i]);
    unsigned char b = static_cast<unsigned char>(stored[2 * i + 1]);
    decoded[i] = a >= 'a' && a <= 'z' ? static_cast<unsigned char>(a - b + 1)
                                      : static_cast<unsigned char>(a + b - 33);
  }
  // The first decoded byte less 65 is the length, clamped to 0..16, and the following bytes are
  // the password; a first byte of 70 gives length 5, so decoded bytes 1 to 5 are copied.
  int length = decoded[0] - 65;
  if (length < 0) length = 0;
  if (length > 16) length = 16;
  memcpy(out, decoded + 1, static_cast<size_t>(length));
  out[length] = '\0';
}

char gopher_type_for(const char* name) {
  char extension[4];
  upper_extension(name, extension);
  const ExtensionEntry* entry = find_extension(extension);
  // When find_extension finds no entry the type is '0'; unlike the other two look-ups, neither the
  // "*" nor the "|" entry is consulted.
  return entry != nullptr ? entry->gopher_type : '0';
}

// No extension uses the "|" entry, an unknown one the "*" entry; a matched entry's MIME type is
// returned even when it is null.
const char* mime_type_for(const char* name) {
  char extension[4];
  upper_extension(name, extension);
  if (extension[0] == '\0') return no_extension != nullptr ? no_extension->mime_type : nullptr;
  const ExtensionEntry* entry = find_extension(extension);
  if (entry != nullptr) return entry->mime_type;
  return default_extension != nullptr ? default_extension->mime_type : nullptr;
}

const char* icon_for(const char* name) {
  char extension[4];
  upper_extension(name, extension);
  if (extension[0] == '\0') return no_extension != nullptr ? no_extension->icon : nullptr;
  const ExtensionEntry* entry = find_extension(extension);
  // Unlike mime_type_for, a matched entry without an icon falls back to the "*" entry's icon.
  if (entry != nullptr && entry->icon != nullptr) return entry->icon;
  return default_extension != nullptr ? default_extension->icon : nullptr;
}
