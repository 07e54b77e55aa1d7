/*
 * Prints the alias, user, group and extension tables to the screen log, each under its own
 * heading, with one line per entry headed by its index in the table. Texts an entry lacks print as
 * empty, through shown.
 */
#include "config/listings.h"

#include "config/tables.h"
#include "log/screen_log.h"

namespace {

// Entries keep null for a text their line did not give; a listing shows it empty.
const char* shown(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void list_aliases() {
  screen_log_append("\r\n----------- Aliases --------------\r\n");
  screen_log_append("    #          Virtual Path -              Dos Path  -   Owner\r\n");
  for (int i = 0; i < alias_count; ++i) {
    const AliasEntry& alias = alias_table[i];
    // The widths are minimums: a virtual path is right-aligned to 20 characters, the directory
    // left-aligned, and longer texts print whole.
    screen_log_printf("  %2d)  %20s -  %-20s  -  '%s'\r\n", i, shown(alias.virtual_path),
                      shown(alias.directory), shown(alias.owner));
  }
}

void list_users() {
  screen_log_append("\r\n----------- Users --------------\r\n");
  screen_log_append("    #              Name -  Password\r\n");
  for (int i = 0; i < user_count; ++i) {
    screen_log_printf("  %2d)  %16s - '%s'\r\n", i, shown(user_table[i].name),
                      shown(user_table[i].password));
  }
}

void list_groups() {
  screen_log_append("\r\n----------- Groups ------------\r\n");
  screen_log_append("    #        Group Name --  Members\r\n");
  // A group's line is built piece by piece: its number and name, each member, the end.
  for (int i = 0; i < group_count; ++i) {
    const GroupEntry& group = group_table[i];
    screen_log_printf("  %2d)  %16s -- ", i, shown(group.name));
    // Members follow on the same line, each quoted, and one line end closes the group.
    for (int m = 0; m < group.member_count; ++m) screen_log_printf(" '%s'", shown(group.members[m]));
    screen_log_append("\r\n");
  }
}

void list_extensions() {
  screen_log_append("\r\n----------- Extentions --------------\r\n");
  screen_log_append("  # - DOS - Gopher -- Mime\r\n");
  for (int i = 0; i < extension_count; ++i) {
    const ExtensionEntry& entry = extension_map[i];
    // The gopher type is one character, so it is made a text of one for %s; a zero type prints as
    // blanks.
    char gopher_type[2] = {entry.gopher_type, 0};
    screen_log_printf("  %2d) %3s  %2s   '%s'\r\n", i, entry.extension, gopher_type,
                      shown(entry.mime_type));
  }
}
