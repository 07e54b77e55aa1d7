// Virtual paths to disk paths, and the file look-ups made on disk paths.
#include "request/virtual_path.h"

#include <cstring>

#include "config/settings.h"
#include "config/tables.h"
#include "core/connection.h"
#include "log/screen_log.h"
#include "platform/files.h"
#include "request/access.h"
#include "util/text.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool equals_nocase(const char* text, const char* word) {
  return starts_with_nocase(text, word) == 1 && strlen(text) == strlen(word);
}

// DOS devices answer to their name in any directory, so a path ending in one is refused
// whatever precedes it: COM1-4, LPT1-4, CON, AUX, PRN, CLOCK$, and the memory managers'
// EMM... and XMS... names when they carry no extension.
bool names_device(const char* component) {
  if (component[0] == '\0') return false;
  if ((starts_with_nocase(component, "com") || starts_with_nocase(component, "lpt")) &&
      component[3] >= '1' && component[3] <= '4' && component[4] == '\0')
    return true;
  if (equals_nocase(component, "con") || equals_nocase(component, "aux") ||
      equals_nocase(component, "prn") || equals_nocase(component, "clock$"))
    return true;
  return (starts_with_nocase(component, "emm") || starts_with_nocase(component, "xms")) &&
         file_extension(component)[0] == '\0';
}

// The alias whose virtual path is the longest prefix of `path`, letters compared without
// case; of equally long ones the first in the table. Plain prefixes: "/docs" governs
// "/docsold/a.htm" too.
const AliasEntry* governing_alias(const char* path) {
  if (alias_table == nullptr) return nullptr;
  const AliasEntry* best = nullptr;
  size_t best_length = 0;
  for (int i = 0; i < alias_count && i < max_aliases; ++i) {
    const AliasEntry& entry = alias_table[i];
    if (entry.virtual_path == nullptr || entry.directory == nullptr) continue;
    size_t length = strlen(entry.virtual_path);
    if (starts_with_nocase(path, entry.virtual_path) && (best == nullptr || length > best_length)) {
      best = &entry;
      best_length = length;
    }
  }
  return best;
}

}  // namespace

int aliasToDosDir(const char* path, char* disk_path, int buffer_size, int method,
                  const char* remote_address, const AliasEntry** alias, const char* user,
                  const char* password) {
  (void)remote_address;
  if (alias != nullptr) *alias = nullptr;
  if (disk_path == nullptr || buffer_size <= 0) {
    screen_log_append("\r\n*Error in aliasToDosDir() - NULL dosnamebuff\r\n");
    return path_refused;
  }
  disk_path[0] = '\0';
  if (path == nullptr) {
    screen_log_append("\r\n*Error in aliasToDosDir() - NULL fake\r\n");
    return path_refused;
  }
  if (names_device(file_name_part(path))) return path_device_name;

  const AliasEntry* governing = nullptr;
  const char* head;  // the root or alias directory
  const char* tail;  // the rest of the request path
  if (path[0] == '\0') {
    // The Gopher root, whatever the method.
    head = settings.gopherdir;
    tail = path;
  } else if ((governing = governing_alias(path)) != nullptr) {
    if (alias != nullptr) *alias = governing;
    head = governing->directory;
    tail = path + strlen(governing->virtual_path);
    size_t head_length = strlen(head);
    if (is_separator(tail[0]) && head_length > 0 && is_separator(head[head_length - 1])) ++tail;
  } else {
    head = method == method_gopher ? settings.gopherdir : settings.webdir;
    tail = is_separator(path[0]) ? path + 1 : path;
  }

  size_t head_length = strlen(head);
  size_t tail_length = strlen(tail);
  size_t limit = static_cast<size_t>(buffer_size - 1);
  if (limit > static_cast<size_t>(disk_path_limit)) limit = disk_path_limit;
  if (head_length + tail_length > limit) return path_too_long;
  memcpy(disk_path, head, head_length);
  memcpy(disk_path + head_length, tail, tail_length);
  size_t length = head_length + tail_length;
  disk_path[length] = '\0';

  for (char* p = disk_path; *p != '\0'; ++p) {
    if (*p == '/') *p = '\\';
    if (p[0] == '.' && p[1] == '.') return path_climbs;
  }
  if (length > 0 && disk_path[length - 1] == '\\') disk_path[length - 1] = '\0';

  if (governing == nullptr) return path_allowed;
  return check_access(governing->owner, user, password);
}

namespace {

int64_t found_size(int found, const platform::FileStatus& status, uint16_t* date,
                   uint16_t* time) {
  if (found != 0) return -1;
  if (date != nullptr) *date = status.date;
  if (time != nullptr) *time = status.time;
  return status.size;
}

}  // namespace

int64_t find_file(const char* file_name, uint16_t* date, uint16_t* time) {
  platform::FileStatus status;
  return found_size(platform::readable_file_status(file_name, &status), status, date, time);
}

int64_t find_file_to_send(const char* file_name, uint16_t* date, uint16_t* time) {
  platform::FileStatus status;
  return found_size(platform::hold_readable_file(file_name, &status), status, date, time);
}

int is_directory(const char* disk_path) { return platform::directory_exists(disk_path); }
