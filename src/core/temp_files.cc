#include "core/temp_files.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/connection.h"
#include "platform/files.h"

namespace {

struct SlotFile {
  const char* prefix;
  const char* suffix;
};

constexpr SlotFile slot_files[] = {
    {"cash", ".twk"}, {"CGI-co", ".twk"}, {"CGI-in", ".twk"}, {"CGI-ou", ".twk"}, {"twkcgi", ".bat"},
};

// The slot number that `text` begins with ("0" to "31", no leading zero) and the length
// of its digits; -1 when it holds none.
int slot_number_at(const char* text, size_t* length) {
  size_t digits = strspn(text, "0123456789");
  if (digits == 0 || digits > 2 || (digits == 2 && text[0] == '0')) return -1;
  int slot = text[0] - '0';
  if (digits == 2) slot = slot * 10 + text[1] - '0';
  *length = digits;
  return slot < table_size ? slot : -1;
}

bool is_slot_file(const std::string& name) {
  for (const SlotFile& kind : slot_files) {
    size_t prefix = strlen(kind.prefix);
    if (name.compare(0, prefix, kind.prefix) != 0) continue;
    size_t digits = 0;
    if (slot_number_at(name.c_str() + prefix, &digits) < 0) continue;
    const char* rest = name.c_str() + prefix + digits;
    if (strcmp(rest, kind.suffix) == 0) return true;
    // An external field file: "CGI-in<n>.<k>".
    bool counter = rest[0] == '.' && rest[1] != 0 && strspn(rest + 1, "0123456789") == strlen(rest + 1);
    if (counter && strcmp(kind.prefix, "CGI-in") == 0) return true;
  }
  return false;
}

}  // namespace

void remove_slot_files(Connection* c) {
  if (c->temp_files_made) {
    char name[sizeof settings.tempdir + 32];
    for (const SlotFile& kind : slot_files) {
      snprintf(name, sizeof name, "%s%s%d%s", settings.tempdir, kind.prefix, c->slot_number, kind.suffix);
      platform::delete_file(name);
    }
  }
  for (int k = 0; k < c->field_files_made; ++k) {
    char name[sizeof settings.tempdir + 32];
    snprintf(name, sizeof name, "%sCGI-in%d.%d", settings.tempdir, c->slot_number, k);
    platform::delete_file(name);
  }
  c->temp_files_made = 0;
  c->field_files_made = 0;
}

int remove_stale_slot_files() {
  std::vector<platform::DirectoryEntry> entries;
  if (platform::list_directory(settings.tempdir, &entries) != 0) return 0;
  int removed = 0;
  for (const platform::DirectoryEntry& entry : entries) {
    if (entry.is_directory || !is_slot_file(entry.name)) continue;
    std::string name = std::string(settings.tempdir) + entry.name;
    if (platform::delete_file(name.c_str()) == 0) ++removed;
  }
  return removed;
}
