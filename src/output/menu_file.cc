// The files a listing reads from the listed directory: menu.gop, the header files and the
// titles of HTML files. All of them are read as a DOS text-mode stream reads them: CR LF
// becomes LF and a Ctrl-Z byte ends the file.
#include "output/menu_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/server.h"
#include "log/screen_log.h"
#include "platform/paths.h"
#include "util/text.h"
#include "platform/system_calls.h"

MenuEntry menu_table[max_menu_entries];
int menu_count = 0;

namespace {

constexpr int ctrl_z = 0x1A;
// A menu.gop line is read 79 characters at a time; the rest of a longer line comes as
// the next line.
constexpr int menu_line_size = 80;

struct TextFile {
  FILE* file = nullptr;
  bool ended = false;
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile() {
    if (file != nullptr) fclose(file);
  }
};

// Opened without blocking, so a FIFO in a listed directory reads as empty instead of
// stalling the server until some writer appears. A directory cannot be opened as a file
// (a folder named menu.gop is no menu).
bool open_text_file(TextFile* text, const char* dos_path) {
  std::string path = platform::posix_path(dos_path);
  if (path.empty()) return false;
  int fd = platform::sys_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return false;
  }
  text->file = fdopen(fd, "rb");
  if (text->file == nullptr) {
    close(fd);
    return false;
  }
  return true;
}

int text_getc(TextFile* text) {
  if (text->ended) return EOF;
  int c = getc(text->file);
  if (c == EOF || c == ctrl_z) {
    text->ended = true;
    return EOF;
  }
  if (c == '\r') {
    int next = getc(text->file);
    if (next == '\n') return '\n';
    if (next != EOF) ungetc(next, text->file);
  }
  return c;
}

// Reads at most `size` characters; returns how many.
int text_read(TextFile* text, char* out, int size) {
  int count = 0;
  while (count < size) {
    int c = text_getc(text);
    if (c == EOF) break;
    out[count++] = static_cast<char>(c);
  }
  return count;
}

// fgets: at most size - 1 characters, up to and including a LF. Null at the end.
char* text_gets(TextFile* text, char* out, int size) {
  int count = 0;
  while (count < size - 1) {
    int c = text_getc(text);
    if (c == EOF) break;
    out[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (count == 0) return nullptr;
  out[count] = '\0';
  return out;
}

// Copies at most size - 1 bytes of `text`; the rest is cut.
void copy_cut(char* out, size_t size, const char* text) {
  size_t length = strnlen(text, size - 1);
  memcpy(out, text, length);
  out[length] = '\0';
}

void reset_entry(MenuEntry* entry) {
  entry->name[0] = '\0';
  entry->type = '\0';
  entry->path[0] = '\0';
  copy_cut(entry->host, sizeof entry->host, server_name);
  copy_cut(entry->port, sizeof entry->port, "70");
  entry->local = 1;
}

// The next entry, or null when the table is full.
MenuEntry* start_entry() {
  if (menu_count >= max_menu_entries) return nullptr;
  MenuEntry* entry = &menu_table[menu_count++];
  reset_entry(entry);
  return entry;
}

// Case-insensitive comparison of `marker` with the bytes at `at`, within `count` bytes.
bool marker_at(const char* bytes, int count, int at, const char* marker) {
  int length = static_cast<int>(strlen(marker));
  if (count - at < length) return false;
  for (int i = 0; i < length; ++i) {
    char c = bytes[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != marker[i]) return false;
  }
  return true;
}

// Where the title starts: after the first marker in the bytes; -1 when there is none.
int title_start(const char* bytes, int count) {
  for (int at = 0; at < count; ++at) {
    if (marker_at(bytes, count, at, "<title>")) return at + 7;
    if (bytes[at] == '<' && (marker_at(bytes, count, at, "<h1>") ||
                             marker_at(bytes, count, at, "<h2>") ||
                             marker_at(bytes, count, at, "<h3>"))) {
      return at + 4;
    }
  }
  return -1;
}

}  // namespace

int load_menu_file(const char* path) {
  TextFile text;
  if (!open_text_file(&text, path)) return -1;
  menu_count = 0;
  MenuEntry* current = start_entry();
  char line[menu_line_size];
  while (current != nullptr && text_gets(&text, line, sizeof line) != nullptr) {
    if (line[0] == '\r' || line[0] == '\n' || line[0] == '#') continue;
    char* rest = nullptr;
    char* key = strtok_r(line, "=\t\r\n", &rest);
    char* value = key != nullptr ? strtok_r(nullptr, "=\t\r\n", &rest) : nullptr;
    if (key == nullptr || value == nullptr) continue;
    if (starts_with_nocase(key, "name")) {
      // A second name begins the next entry; past the hundredth the rest is ignored.
      if (current->name[0] != '\0' && (current = start_entry()) == nullptr) break;
      copy_cut(current->name, sizeof current->name, trim_trailing_spaces(value));
    } else if (starts_with_nocase(key, "type")) {
      current->type = value[0];
    } else if (starts_with_nocase(key, "path")) {
      if (current->path[0] != '\0' && (current = start_entry()) == nullptr) break;
      copy_cut(current->path, sizeof current->path, trim_trailing_spaces(value));
    } else if (starts_with_nocase(key, "host")) {
      copy_cut(current->host, sizeof current->host, trim_trailing_spaces(value));
      current->local = 0;
    } else if (starts_with_nocase(key, "port")) {
      copy_cut(current->port, sizeof current->port, value);
    }
  }
  return 0;
}

int findHTMLtitle(const char* path, char* out_text, int max_length) {
  TextFile text;
  if (!open_text_file(&text, path)) {
    screen_log_append("Error opening htm file\r\n");
    return 0;
  }
  char bytes[title_search_limit];
  int count = text_read(&text, bytes, title_search_limit);
  int start = title_start(bytes, count);
  if (start >= 0) {
    for (int end = start; end < count; ++end) {
      char c = bytes[end];
      if (c != '<' && c != '\r' && c != '\n') continue;
      int length = end - start;
      if (length > max_length) length = max_length;
      if (length < 0) length = 0;
      memcpy(out_text, bytes + start, static_cast<size_t>(length));
      out_text[length] = '\0';
      return 1;
    }
  }
  if (debug_detail[debug_raw_input]) screen_log_append("findHTMLtitle did not find one\r\n");
  return 0;
}

int copy_text_file(FILE* out, const char* path) {
  TextFile text;
  if (!open_text_file(&text, path)) return -1;
  char chunk[1024];
  int count;
  while ((count = text_read(&text, chunk, sizeof chunk)) > 0) {
    fwrite(chunk, 1, static_cast<size_t>(count), out);
  }
  return 0;
}
