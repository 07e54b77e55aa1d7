// Virtual paths to disk paths, and the file look-ups made on disk paths.
#include "site/virtual_path.h"

#include <cctype>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "config/tables.h"
#include "core/connection.h"
#include "log/screen_log.h"
#include "platform/files.h"
#include "site/access.h"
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

// The length of `path` that the alias `virtual_path` governs, or -1. Letters are compared
// without case and "/" equals "\", so an alias written "\docs\" governs the canonical
// "/docs/a.htm". A virtual path that ends with a separator also governs the folder named
// without it: "/docs/" governs "/docs", which a Gopher menu request lists as it is.
int governed_length(const char* path, const char* virtual_path) {
  int i = 0;
  for (; virtual_path[i] != '\0'; ++i) {
    char want = virtual_path[i];
    char have = path[i];
    if (have == '\0') return is_separator(want) && virtual_path[i + 1] == '\0' ? i : -1;
    if (is_separator(want) && is_separator(have)) continue;
    if (tolower(static_cast<unsigned char>(want)) != tolower(static_cast<unsigned char>(have)))
      return -1;
  }
  return i;
}

// The alias whose virtual path is the longest prefix of `path` (governed_length); of
// equally long ones the first in the table. Plain prefixes: "/docs" governs
// "/docsold/a.htm" too. `*governed` receives the length of the path it governs.
const AliasEntry* governing_alias(const char* path, int* governed) {
  if (alias_table == nullptr) return nullptr;
  const AliasEntry* best = nullptr;
  size_t best_length = 0;
  for (int i = 0; i < alias_count && i < max_aliases; ++i) {
    const AliasEntry& entry = alias_table[i];
    if (entry.virtual_path == nullptr || entry.directory == nullptr) continue;
    size_t length = strlen(entry.virtual_path);
    int matched = governed_length(path, entry.virtual_path);
    if (matched >= 0 && (best == nullptr || length > best_length)) {
      best = &entry;
      best_length = length;
      *governed = matched;
    }
  }
  return best;
}

// Whether `disk_path`, links resolved, lies outside the folder `root`. A root that cannot
// be resolved holds nothing that could be served, so nothing leaves it.
bool leaves_root(const char* root, const char* disk_path) {
  std::string resolved_root;
  std::string resolved;
  if (platform::resolved_disk_path(root, &resolved_root) != 0) return false;
  if (platform::resolved_disk_path(disk_path, &resolved) != 0) return true;
  if (resolved_root == "/" || resolved == resolved_root) return false;
  return resolved.compare(0, resolved_root.size(), resolved_root) != 0 ||
         resolved[resolved_root.size()] != '/';
}

// The folder a canonical `path` is served from: its alias's directory, or the root.
const char* tree_root(const char* path, int method, const AliasEntry* governing) {
  if (path[0] == '\0') return settings.gopherdir;
  if (governing != nullptr) return governing->directory;
  return method == method_gopher ? settings.gopherdir : settings.webdir;
}

}  // namespace

size_t canonical_request_path(const char* path, char* out, size_t size) {
  size_t length = 0;
  auto put = [&](char ch) {
    if (length + 1 < size) out[length] = ch;
    ++length;
  };
  if (path[0] != '\0') {
    put('/');
    // Set while the path so far names a directory: after its start and after a dropped
    // empty or "." segment.
    bool at_directory = true;
    const char* p = path;
    while (true) {
      const char* start = p;
      while (*p != '\0' && !is_separator(*p)) ++p;
      size_t segment = static_cast<size_t>(p - start);
      if (segment == 0 || (segment == 1 && start[0] == '.')) {
        at_directory = true;
      } else {
        if (length > 1) put('/');
        for (size_t i = 0; i < segment; ++i) put(start[i]);
        at_directory = false;
      }
      if (*p == '\0') break;
      ++p;
    }
    if (at_directory && length > 1) put('/');
  }
  if (size > 0) out[length < size ? length : size - 1] = '\0';
  return length;
}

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
  // Aliases are matched against the one canonical spelling, so "/./secret/s.txt",
  // "//secret/s.txt" and "/secret\s.txt" are all governed by the alias of "/secret/".
  char canonical[path_size + 1];
  if (canonical_request_path(path, canonical, sizeof canonical) >= sizeof canonical) {
    return path_too_long;
  }
  path = canonical;
  if (names_device(file_name_part(path))) return path_device_name;

  int governed = 0;
  // An empty path is the Gopher root, whatever the method.
  const AliasEntry* governing = path[0] != '\0' ? governing_alias(path, &governed) : nullptr;
  const char* head = tree_root(path, method, governing);  // the root or alias directory
  const char* tail = path;                                // the rest of the request path
  if (governing != nullptr) {
    if (alias != nullptr) *alias = governing;
    tail = path + governed;
    size_t head_length = strlen(head);
    if (is_separator(tail[0]) && head_length > 0 && is_separator(head[head_length - 1])) ++tail;
  } else if (is_separator(path[0])) {
    ++tail;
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

  int result = governing != nullptr ? check_access(governing->owner, user, password) : path_allowed;
  if (result == path_allowed && settings.followlinks == 0 && leaves_root(head, disk_path)) {
    return path_outside_tree;
  }
  return result;
}

bool disk_path_leaves_tree(const char* path, int method, const char* disk_path) {
  if (settings.followlinks != 0) return false;
  char canonical[path_size + 1];
  if (canonical_request_path(path, canonical, sizeof canonical) >= sizeof canonical) return true;
  int governed = 0;
  const AliasEntry* governing = canonical[0] != '\0' ? governing_alias(canonical, &governed) : nullptr;
  return leaves_root(tree_root(canonical, method, governing), disk_path);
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
