// The alias, user, group and extension tables read from the configuration file, and the
// look-ups by file extension. Every text is an allocated copy (null means none) owned
// here and freed by free_tables.
#pragma once

constexpr int max_aliases = 200;
constexpr int max_users = 100;
constexpr int max_groups = 10;
constexpr int max_group_members = 100;
constexpr int max_extensions = 40;

struct AliasEntry {
  char* virtual_path;
  char* directory;
  char* owner;   // "Anybody" when the line names none
  char* access;  // "Anywhere" when the line names none
  int allow_cgi;
  int allow_messages;
  int allow_browsing;
};

struct UserEntry {
  char* name;      // lower case
  char* password;  // plain text, after unscrambling
};

struct GroupEntry {
  char* name;  // first letter upper case, the rest lower case
  char* members[max_group_members];  // lower case
  int member_count;
  char* external_file;  // Group<n>.exFile, or null
};

struct ExtensionEntry {
  char extension[4];  // at most three characters
  char gopher_type;
  char* mime_type;
  char* icon;
};

// Allocated on the first read_tables and never freed, so references survive a reload.
extern AliasEntry* alias_table;
extern int alias_count;
extern UserEntry user_table[max_users];
extern int user_count;
extern GroupEntry group_table[max_groups];
extern int group_count;
extern ExtensionEntry extension_map[max_extensions];
extern int extension_count;
extern ExtensionEntry* default_extension;  // the "*" entry, or null
extern ExtensionEntry* no_extension;       // the "|" entry, or null
extern char* folder_icon;

// Reads [Extensions], [Aliases], [Users] and [Groups]. Tables still filled by an earlier
// read are emptied first (without the free_tables log line).
void read_tables();

// Frees every text of the tables and empties them.
void free_tables();

// Decodes the 34-character scrambled form into `out` (room for 17 bytes).
void unscramble_password(const char* stored, char* out);

// Look-ups by the extension of the file-name part of `name`; `name` is never changed.
char gopher_type_for(const char* name);
const char* mime_type_for(const char* name);  // null when none
const char* icon_for(const char* name);       // null when none
