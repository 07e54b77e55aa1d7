// Profile files kept in memory as a linked list of lines, so an update, a new key and a
// new section each cost a constant amount of work before the write reaches the disk.
#include "platform/ini.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_watch.h"
#include "platform/paths.h"
#include "platform/system_calls.h"

namespace platform {
namespace {

// Clean cached files are dropped once this many files are cached, so the server's many
// short-lived CGI profiles do not pile up.
constexpr size_t max_cached_files = 64;

// Changed lines this close together go to the disk in one write, the unchanged lines
// between them written again as they are.
constexpr long long max_rewritten_gap = 1024;

enum class LineEnd : unsigned char { none, lf, crlf };

struct Line {
  std::string text;        // without its line end
  int next = -1;           // the following line in file order; -1 for the last line
  long long offset = -1;   // where the text starts on disk; -1 until it is written
  size_t disk_length = 0;  // length of the text on disk
  LineEnd end = LineEnd::none;
  bool changed = false;
};

struct Section {
  int header = -1;    // the "[name]" line
  int last_key = -1;  // the last key line, or the header while the section has no key
  std::unordered_map<std::string, int> keys;  // lower-cased, unescaped key -> first line
};

struct PendingWrite {
  std::string section;
  std::string key;
  std::string value;
  bool remove;
};

struct FileStamp {
  bool valid = false;
  bool exists = false;
  off_t size = 0;
  long long mtime_ns = 0;
  ino_t inode = 0;
  dev_t device = 0;
  bool operator==(const FileStamp&) const = default;
};

struct ProfileFile {
  ProfileFile() = default;
  ProfileFile(const ProfileFile&) = delete;
  ProfileFile& operator=(const ProfileFile&) = delete;
  ~ProfileFile() {
    if (write_fd >= 0) close(write_fd);
  }

  std::string path;
  FileStamp stamp;
  uint64_t checked_round = 0;  // the round in which the stamp was last compared with the disk
  // The watch of the file's directory, and the change count when the stamp was last
  // compared: while the count stays, nothing on disk can have changed the file.
  FileWatch watch;
  uint64_t seen_changes = 0;
  // Kept open for in-place writes while it is the file at `path` (same device and inode).
  int write_fd = -1;
  dev_t write_device = 0;
  ino_t write_inode = 0;
  bool readable = true;
  std::vector<Line> lines;
  int head = -1;
  int tail = -1;
  std::vector<Section> sections;
  std::unordered_map<std::string, int> section_index;  // lower-cased name -> first section
  LineEnd style = LineEnd::crlf;
  bool dirty = false;
  bool needs_rewrite = false;  // a line was added or removed elsewhere than at the end
  // While every line added since the last flush went to the end of the file: the first of
  // them, and the line they follow (-1 for an empty file). Those lines are appended.
  int appended_from = -1;
  int append_after = -1;
  std::vector<int> changed_lines;
  // Writes since the last flush, replayed when another process changes the file first.
  std::vector<PendingWrite> pending;
};

std::unordered_map<std::string, std::unique_ptr<ProfileFile>> cache;

// The files named last, by the name the caller gave: a close names the same two or three
// files in every call, and finding them again costs a comparison instead of the path's
// conversion and hashing. Emptied whenever the cache drops a file.
struct NamedFile {
  std::string name;
  ProfileFile* file = nullptr;
};
constexpr int named_files_kept = 4;
NamedFile named_files[named_files_kept];
int next_named_file = 0;

void forget_named_files() {
  for (NamedFile& named : named_files) named = NamedFile{};
}

ProfileFile* named_file(const char* name) {
  for (const NamedFile& named : named_files) {
    if (named.file != nullptr && named.name == name) return named.file;
  }
  return nullptr;
}

void remember_named_file(const char* name, ProfileFile* f) {
  NamedFile& slot = named_files[next_named_file];
  next_named_file = (next_named_file + 1) % named_files_kept;
  slot.name = name;
  slot.file = f;
}

// Until the first round begins, every use compares a file with the disk.
bool rounds_begun = false;
uint64_t current_round = 1;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && is_blank(text[first])) ++first;
  size_t last = text.size();
  while (last > first && is_blank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = lower_char(c);
  return result;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A name as the file holds it -> the name callers look up: "%hh" decoded, lower case.
std::string lookup_name(std::string_view stored) {
  std::string result;
  result.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == '%' && i + 2 < stored.size() && hex_value(stored[i + 1]) >= 0 &&
        hex_value(stored[i + 2]) >= 0) {
      result += static_cast<char>(hex_value(stored[i + 1]) * 16 + hex_value(stored[i + 2]));
      i += 2;
    } else {
      result += stored[i];
    }
  }
  for (char& c : result) c = lower_char(c);
  return result;
}

// Escapes what would change the meaning of a line: "%" itself, control bytes, blanks at
// either end (trimmed on reading), and per kind "=" or a leading "[" or ";" in a key, "]"
// in a section name.
std::string escape_name(std::string_view name, bool section) {
  size_t first = 0;
  while (first < name.size() && name[first] == ' ') ++first;
  size_t last = name.size();
  while (last > first && name[last - 1] == ' ') --last;
  std::string result;
  result.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool escape = c == '%' || c < 0x20 || c == 0x7f || i < first || i >= last;
    if (section) {
      escape = escape || c == ']';
    } else {
      escape = escape || c == '=' || (i == 0 && (c == '[' || c == ';'));
    }
    if (escape) {
      char code[4];
      snprintf(code, sizeof code, "%%%02X", c);
      result += code;
    } else {
      result += static_cast<char>(c);
    }
  }
  return result;
}

std::string clean_value(std::string_view value) {
  std::string result(value);
  for (char& c : result) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return result;
}

enum class LineKind { other, section, key };

// Sorts a line into comment or other text, section header or key; `name` receives the
// lower-cased, unescaped section or key name.
LineKind classify(std::string_view text, std::string* name) {
  std::string_view line = trim(text);
  if (line.empty() || line[0] == ';') return LineKind::other;
  if (line[0] == '[') {
    size_t close = line.rfind(']');
    if (close != std::string_view::npos && close > 0) {
      *name = lookup_name(trim(line.substr(1, close - 1)));
      return LineKind::section;
    }
  }
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return LineKind::other;
  *name = lookup_name(trim(line.substr(0, equals)));
  return LineKind::key;
}

std::string_view line_value(std::string_view text) {
  size_t equals = text.find('=');
  std::string_view value = trim(text.substr(equals + 1));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

void index_lines(ProfileFile* f) {
  f->sections.clear();
  f->section_index.clear();
  int current = -1;
  std::string name;
  for (int id = f->head; id >= 0; id = f->lines[id].next) {
    LineKind kind = classify(f->lines[id].text, &name);
    if (kind == LineKind::section) {
      // Keys of a repeated section stay invisible: the first section of a name wins.
      current = -1;
      if (f->section_index.find(name) == f->section_index.end()) {
        current = static_cast<int>(f->sections.size());
        f->section_index.emplace(name, current);
        f->sections.push_back(Section{id, id, {}});
      }
    } else if (kind == LineKind::key && current >= 0) {
      f->sections[current].keys.emplace(name, id);
      f->sections[current].last_key = id;
    }
  }
}

void parse_content(ProfileFile* f, const std::string& content) {
  bool style_known = false;
  size_t start = 0;
  while (start < content.size()) {
    size_t newline = content.find('\n', start);
    size_t stop = newline == std::string::npos ? content.size() : newline;
    Line line;
    line.end = LineEnd::none;
    if (newline != std::string::npos) {
      line.end = LineEnd::lf;
      if (stop > start && content[stop - 1] == '\r') {
        --stop;
        line.end = LineEnd::crlf;
      }
      if (!style_known) {
        f->style = line.end;
        style_known = true;
      }
    }
    line.text.assign(content, start, stop - start);
    line.offset = static_cast<long long>(start);
    line.disk_length = line.text.size();
    int id = static_cast<int>(f->lines.size());
    if (f->tail >= 0) f->lines[f->tail].next = id;
    if (f->head < 0) f->head = id;
    f->tail = id;
    f->lines.push_back(std::move(line));
    start = newline == std::string::npos ? content.size() : newline + 1;
  }
  // Lines at the end that start with a zero byte are what an append cut short left (see
  // append_lines): they are not part of the file. The next write that adds lines finds
  // the file longer than its lines and rewrites it without them.
  while (f->tail >= 0 && !f->lines[f->tail].text.empty() && f->lines[f->tail].text[0] == '\0') {
    f->lines.pop_back();
    f->tail = f->lines.empty() ? -1 : static_cast<int>(f->lines.size()) - 1;
    if (f->tail >= 0) f->lines[f->tail].next = -1;
  }
  if (f->tail < 0) f->head = -1;
  index_lines(f);
}

FileStamp stamp_of(const struct stat& st) {
  FileStamp stamp;
  stamp.valid = true;
  stamp.exists = true;
  stamp.size = st.st_size;
  stamp.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  stamp.inode = st.st_ino;
  stamp.device = st.st_dev;
  return stamp;
}

// The stamp of a file this process has just written through a kept descriptor without
// asking the disk: its size is known, its modification time is not, so any later comparison
// with the disk finds it changed and reads it again.
constexpr long long unknown_mtime = -1;

// Notes the watch before the disk is read, so that a change after the reading is seen.
void look_at_disk(ProfileFile* f) {
  watch_file(f->path, &f->watch);
  f->seen_changes = change_count(f->watch);
}

FileStamp current_stamp(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    FileStamp missing;
    missing.valid = true;
    return missing;
  }
  return stamp_of(st);
}

bool read_all(int fd, std::string* content) {
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    content->append(buffer, static_cast<size_t>(got));
  }
}

void load_from_disk(ProfileFile* f) {
  f->lines.clear();
  f->head = f->tail = -1;
  f->style = LineEnd::crlf;
  f->dirty = false;
  f->needs_rewrite = false;
  f->appended_from = -1;
  f->changed_lines.clear();
  f->readable = true;
  f->stamp = FileStamp();
  f->stamp.valid = true;
  int fd = sys_open(f->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      f->readable = false;
      f->stamp = current_stamp(f->path);
    }
    index_lines(f);
    return;
  }
  struct stat st;
  std::string content;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !read_all(fd, &content)) {
    f->readable = false;
    content.clear();
  }
  if (fstat(fd, &st) == 0) f->stamp = stamp_of(st);
  close(fd);
  parse_content(f, content);
}

void mark_changed(ProfileFile* f, int id) {
  Line& line = f->lines[id];
  if (!line.changed) {
    line.changed = true;
    f->changed_lines.push_back(id);
  }
  f->dirty = true;
}

// Links a new line after `after` (-1: at the start of an empty file); returns its id. A
// line linked after the last one can be appended to the file; any other needs a rewrite.
int insert_line_after(ProfileFile* f, int after, std::string text) {
  int id = static_cast<int>(f->lines.size());
  if (after == f->tail && !f->needs_rewrite) {
    if (f->appended_from < 0) {
      f->appended_from = id;
      f->append_after = after;
    }
  } else {
    f->needs_rewrite = true;
  }
  Line line;
  line.text = std::move(text);
  line.end = f->style;
  if (after < 0) {
    line.next = f->head;
    f->head = id;
    if (f->tail < 0) f->tail = id;
  } else {
    Line& previous = f->lines[after];
    if (previous.end == LineEnd::none) previous.end = f->style;
    line.next = previous.next;
    previous.next = id;
    if (f->tail == after) f->tail = id;
  }
  f->lines.push_back(std::move(line));
  f->dirty = true;
  return id;
}

// Removing is rare (a null value), so the lines are renumbered and indexed afresh.
void remove_line(ProfileFile* f, int removed) {
  std::vector<Line> kept;
  kept.reserve(f->lines.size());
  for (int id = f->head; id >= 0; id = f->lines[id].next) {
    if (id == removed) continue;
    kept.push_back(std::move(f->lines[id]));
    kept.back().next = -1;
    if (kept.size() > 1) kept[kept.size() - 2].next = static_cast<int>(kept.size() - 1);
  }
  f->lines = std::move(kept);
  f->head = f->lines.empty() ? -1 : 0;
  f->tail = static_cast<int>(f->lines.size()) - 1;
  f->changed_lines.clear();
  for (Line& line : f->lines) line.changed = false;
  f->needs_rewrite = true;
  f->appended_from = -1;
  f->dirty = true;
  index_lines(f);
}

// A key line with its value replaced; the blanks after the "=" stay.
std::string with_value(const std::string& text, std::string_view value) {
  size_t start = text.find('=') + 1;
  while (start < text.size() && is_blank(text[start])) ++start;
  return text.substr(0, start) + clean_value(value);
}

std::string key_line(std::string_view key, std::string_view value) {
  return escape_name(key, false) + "=" + clean_value(value);
}

void set_value(ProfileFile* f, int id, std::string_view value) {
  const std::string& text = f->lines[id].text;
  std::string updated = with_value(text, value);
  if (updated == text) return;
  f->lines[id].text = std::move(updated);
  mark_changed(f, id);
}

void apply_write(ProfileFile* f, const PendingWrite& write) {
  std::string section_name = lower(write.section);
  auto found = f->section_index.find(section_name);
  int section;
  if (found == f->section_index.end()) {
    if (write.remove) return;
    int header = insert_line_after(f, f->tail, "[" + escape_name(write.section, true) + "]");
    section = static_cast<int>(f->sections.size());
    f->sections.push_back(Section{header, header, {}});
    f->section_index.emplace(section_name, section);
  } else {
    section = found->second;
  }
  std::string key_name = lower(write.key);
  auto key = f->sections[section].keys.find(key_name);
  if (key != f->sections[section].keys.end()) {
    if (write.remove) {
      remove_line(f, key->second);
    } else {
      set_value(f, key->second, write.value);
    }
    return;
  }
  if (write.remove) return;
  int id = insert_line_after(f, f->sections[section].last_key, key_line(write.key, write.value));
  f->sections[section].keys.emplace(key_name, id);
  f->sections[section].last_key = id;
}

// Re-reads the file when another process changed it, then replays our unflushed writes.
// Within a round a file is compared with the disk once.
void refresh(ProfileFile* f) {
  if (rounds_begun && f->stamp.valid && f->checked_round == current_round) return;
  f->checked_round = current_round;
  if (rounds_begun && f->stamp.valid && f->watch.watched() &&
      f->seen_changes == change_count(f->watch)) {
    return;
  }
  look_at_disk(f);
  if (f->stamp.valid && f->stamp == current_stamp(f->path)) return;
  load_from_disk(f);
  if (!f->readable) f->pending.clear();
  for (const PendingWrite& write : f->pending) apply_write(f, write);
}

ProfileFile* open_profile(const char* file) {
  if (file == nullptr) return nullptr;
  if (ProfileFile* named = named_file(file)) {
    refresh(named);
    return named;
  }
  std::string path = posix_path(file);
  if (path.empty()) return nullptr;
  auto found = cache.find(path);
  if (found != cache.end()) {
    remember_named_file(file, found->second.get());
    refresh(found->second.get());
    return found->second.get();
  }
  if (cache.size() >= max_cached_files) {
    forget_named_files();
    for (auto it = cache.begin(); it != cache.end();) {
      it = it->second->dirty ? std::next(it) : cache.erase(it);
    }
  }
  auto created = std::make_unique<ProfileFile>();
  created->path = path;
  ProfileFile* f = created.get();
  cache.emplace(path, std::move(created));
  remember_named_file(file, f);
  look_at_disk(f);
  load_from_disk(f);
  f->checked_round = current_round;
  return f;
}

const Line* find_key(ProfileFile* f, const char* section, const char* key) {
  auto found = f->section_index.find(lower(section));
  if (found == f->section_index.end()) return nullptr;
  const Section& s = f->sections[found->second];
  auto line = s.keys.find(lower(key));
  return line == s.keys.end() ? nullptr : &f->lines[line->second];
}

bool directory_exists(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
  if (directory.empty()) directory = "/";
  struct stat st;
  return stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_fully(int fd, const char* data, size_t length, long long offset) {
  while (length > 0) {
    ssize_t written = offset >= 0 ? sys_pwrite(fd, data, length, offset) : sys_write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<size_t>(written);
    if (offset >= 0) offset += written;
  }
  return true;
}

size_t line_end_length(LineEnd end) {
  return end == LineEnd::crlf ? 2 : end == LineEnd::lf ? 1 : 0;
}

// Kept descriptors are moved up to here, so that socket numbers (shown in the screen log)
// stay what they would be without them. 0: too few descriptors to keep any.
int kept_descriptor_floor() {
  static int floor = -1;
  if (floor < 0) {
    struct rlimit limit;
    rlim_t most = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
    if (most > 1024) most = 1024;
    floor = most >= 256 ? static_cast<int>(most) - 64 : 0;
  }
  return floor;
}

// A copy of `fd` above the socket numbers to keep for later writes, or -1.
int keepable_copy(int fd) {
  int floor = kept_descriptor_floor();
  return floor > 0 ? fcntl(fd, F_DUPFD_CLOEXEC, floor) : -1;
}

void keep_write_fd(ProfileFile* f, int fd, const struct stat& st) {
  f->write_fd = fd;
  f->write_device = st.st_dev;
  f->write_inode = st.st_ino;
}

void drop_write_fd(ProfileFile* f) {
  if (f->write_fd >= 0) close(f->write_fd);
  f->write_fd = -1;
}

// Writes the changed lines over their old bytes. A changed line at most max_rewritten_gap
// bytes after the previous one joins its write, the lines between going along unchanged.
bool write_changed_lines(ProfileFile* f, int fd) {
  std::vector<int> ids;
  // Lines never written yet are the appended ones; the append writes them whole.
  for (int id : f->changed_lines) {
    if (f->lines[id].offset >= 0) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end(),
            [f](int a, int b) { return f->lines[a].offset < f->lines[b].offset; });
  std::string run;
  for (size_t i = 0; i < ids.size();) {
    long long start = f->lines[ids[i]].offset;
    int id = ids[i++];
    run = f->lines[id].text;
    auto run_end = [&] { return start + static_cast<long long>(run.size()); };
    while (i < ids.size() && f->lines[ids[i]].offset - run_end() <= max_rewritten_gap) {
      const Line& line = f->lines[id];
      long long next_offset = run_end() + static_cast<long long>(line_end_length(line.end));
      // Every line between sits right after the one before; should one not, the run ends.
      if (line.next < 0 || f->lines[line.next].offset != next_offset) break;
      run.append(line.end == LineEnd::crlf ? "\r\n" : line.end == LineEnd::lf ? "\n" : "");
      id = line.next;
      run.append(f->lines[id].text);
      if (id == ids[i]) ++i;
    }
    if (!write_fully(fd, run.data(), run.size(), start)) return false;
  }
  return true;
}

// Where the lines added at the end go: the end of the file as last read or written, which
// must be where the line they follow ends (with or without its line end). -1 when the
// cached lines do not end there, so the file is rewritten instead.
long long append_offset(const ProfileFile* f) {
  if (f->append_after < 0) return f->stamp.size == 0 ? 0 : -1;
  const Line& last = f->lines[f->append_after];
  if (last.offset < 0) return -1;
  long long text_end = last.offset + static_cast<long long>(last.disk_length);
  long long size = static_cast<long long>(f->stamp.size);
  if (size == text_end || size == text_end + static_cast<long long>(line_end_length(last.end))) {
    return size;
  }
  return -1;
}

// Appends the lines added at the end. A last line without its line end (a file edited by
// hand) gets one first, so it stays a line of its own and never runs into the first new
// key. A failed write is taken back, so the file keeps its old length and content.
//
// A process killed while writing must not leave a torn line either, and a kill can cut a
// write to a file short (the system stops between pages). So the lines go out twice:
// first each with a zero byte in place of its first byte, then as they are. Lines at the
// end of a file that start with a zero byte are not read (parse_content). A kill in the
// first write leaves only such lines, whole or cut; one in the second write has given
// their first bytes back to the lines before some point, and those lines were whole
// already. Either way the file reads as the old lines and some of the new ones, whole.
bool append_lines(ProfileFile* f, int fd, long long start) {
  std::string bytes;
  if (f->append_after >= 0) {
    const Line& last = f->lines[f->append_after];
    if (start == last.offset + static_cast<long long>(last.disk_length)) {
      bytes.append(last.end == LineEnd::lf ? "\n" : "\r\n");
    }
  }
  long long offset = start + static_cast<long long>(bytes.size());
  for (int id = f->appended_from; id >= 0; id = f->lines[id].next) {
    Line& line = f->lines[id];
    line.offset = offset;
    line.disk_length = line.text.size();
    bytes += line.text;
    bytes.append(line.end == LineEnd::crlf ? "\r\n" : line.end == LineEnd::lf ? "\n" : "");
    offset = start + static_cast<long long>(bytes.size());
  }
  std::string marked = bytes;
  for (int id = f->appended_from; id >= 0; id = f->lines[id].next) {
    size_t at = static_cast<size_t>(f->lines[id].offset - start);
    if (at < marked.size()) marked[at] = '\0';
  }
  if (write_fully(fd, marked.data(), marked.size(), start) &&
      write_fully(fd, bytes.data(), bytes.size(), start)) {
    return true;
  }
  int saved = errno;
  if (ftruncate(fd, static_cast<off_t>(start)) != 0) {
    // Nothing more can be done here; the next access reads the file afresh.
  }
  for (int id = f->appended_from; id >= 0; id = f->lines[id].next) f->lines[id].offset = -1;
  errno = saved;
  return false;
}

// Where the lines just appended end.
long long appended_end(const ProfileFile* f) {
  long long end = 0;
  for (int id = f->appended_from; id >= 0; id = f->lines[id].next) {
    const Line& line = f->lines[id];
    end = line.offset + static_cast<long long>(line.disk_length + line_end_length(line.end));
  }
  return end;
}

bool write_in_place(ProfileFile* f, long long append_at) {
  int fd = f->write_fd;
  if (fd >= 0 && (f->write_device != f->stamp.device || f->write_inode != f->stamp.inode)) {
    drop_write_fd(f);
    fd = -1;
  }
  bool opened = fd < 0;
  if (opened) fd = sys_open(f->path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write_changed_lines(f, fd);
  bool appended = ok && f->appended_from >= 0;
  if (appended) ok = append_lines(f, fd, append_at);
  // A watched file written through its kept descriptor, in rounds: the size is what the
  // append made it (lines changed in place keep their length), and the watch tells of any
  // other writer. (Without rounds every use compares with the disk, which needs the time.)
  if (ok && !opened && f->watch.watched() && rounds_begun) {
    if (appended) f->stamp.size = static_cast<off_t>(appended_end(f));
    f->stamp.mtime_ns = unknown_mtime;
    return true;
  }
  struct stat st;
  bool stated = fstat(fd, &st) == 0;
  if (ok && stated) f->stamp = stamp_of(st);
  if (!opened) {
    if (!ok || !stated) drop_write_fd(f);
    return ok;
  }
  int kept = ok && stated ? keepable_copy(fd) : -1;
  ok = close(fd) == 0 && ok;
  if (kept >= 0 && ok) keep_write_fd(f, kept, st);
  if (kept >= 0 && !ok) close(kept);
  return ok;
}

// The suffix mkostemp fills in; remove_stale_profile_temps knows temporary files by it.
constexpr char temp_suffix[] = ".twk-XXXXXX";
constexpr size_t temp_suffix_length = sizeof temp_suffix - 1;

bool is_profile_temp_name(std::string_view name) {
  if (name.size() <= temp_suffix_length) return false;
  std::string_view suffix = name.substr(name.size() - temp_suffix_length);
  if (suffix.substr(0, 5) != std::string_view(temp_suffix, 5)) return false;
  for (char c : suffix.substr(5)) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// The whole file goes to a temporary file in the same directory, renamed over the old one,
// so a reader sees either the old or the new file and never a part of one.
bool write_through_temp(ProfileFile* f) {
  std::string content;
  long long offset = 0;
  for (int id = f->head; id >= 0; id = f->lines[id].next) {
    Line& line = f->lines[id];
    line.offset = offset;
    line.disk_length = line.text.size();
    content += line.text;
    if (line.end == LineEnd::crlf) content += "\r\n";
    if (line.end == LineEnd::lf) content += "\n";
    offset = static_cast<long long>(content.size());
  }
  mode_t mode;
  struct stat old;
  if (stat(f->path.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  std::vector<char> temp_name(f->path.begin(), f->path.end());
  temp_name.insert(temp_name.end(), temp_suffix, temp_suffix + sizeof temp_suffix);
  drop_write_fd(f);
  int fd = sys_mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0 && write_fully(fd, content.data(), content.size(), -1);
  struct stat st;
  bool stated = ok && fstat(fd, &st) == 0;
  if (stated) f->stamp = stamp_of(st);
  // Once renamed, the temporary file is the file: its descriptor serves the next in-place
  // write.
  int kept = stated ? keepable_copy(fd) : -1;
  ok = close(fd) == 0 && ok;
  ok = ok && sys_rename(temp_name.data(), f->path.c_str()) == 0;
  if (!ok) {
    if (kept >= 0) close(kept);
    unlink(temp_name.data());
    return false;
  }
  if (kept >= 0) keep_write_fd(f, kept, st);
  return true;
}

bool flush_file(ProfileFile* f) {
  if (!f->dirty) {
    f->pending.clear();
    return true;
  }
  // In place: changed lines of unchanged length overwrite their bytes, lines added at the
  // end are appended; anything else rewrites the whole file.
  bool in_place = !f->needs_rewrite && f->stamp.exists;
  long long append_at = -1;
  if (in_place && f->appended_from >= 0) {
    append_at = append_offset(f);
    in_place = append_at >= 0;
  }
  for (int id : f->changed_lines) {
    const Line& line = f->lines[id];
    if (line.offset < 0 && f->appended_from >= 0) continue;  // appended whole
    in_place = in_place && line.offset >= 0 && line.text.size() == line.disk_length;
  }
  bool ok = in_place ? write_in_place(f, append_at) : write_through_temp(f);
  for (int id : f->changed_lines) f->lines[id].changed = false;
  f->changed_lines.clear();
  f->pending.clear();
  f->dirty = false;
  f->needs_rewrite = false;
  f->appended_from = -1;
  // After a failed write the disk is the truth again: the next access reads it afresh.
  if (!ok) f->stamp.valid = false;
  return ok;
}

}  // namespace

int profile_string(const char* section, const char* key, const char* default_value, char* out,
                   int size, const char* file) {
  if (out == nullptr || size <= 0) return 0;
  std::string_view value = default_value != nullptr ? default_value : "";
  ProfileFile* f = section != nullptr && key != nullptr ? open_profile(file) : nullptr;
  const Line* line = f != nullptr ? find_key(f, section, key) : nullptr;
  if (line != nullptr) value = line_value(line->text);
  value = value.substr(0, value.find('\0'));
  size_t length = value.size() < static_cast<size_t>(size - 1) ? value.size() : size - 1;
  memmove(out, value.data(), length);
  out[length] = '\0';
  return static_cast<int>(length);
}

int profile_int(const char* section, const char* key, int default_value, const char* file) {
  ProfileFile* f = section != nullptr && key != nullptr ? open_profile(file) : nullptr;
  const Line* line = f != nullptr ? find_key(f, section, key) : nullptr;
  if (line == nullptr) return default_value;
  std::string_view value = line_value(line->text);
  size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  long long number = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    if (number <= 2147483648LL) number = number * 10 + (value[i] - '0');
  }
  if (negative) number = -number;
  if (number > 2147483647LL) number = 2147483647LL;
  if (number < -2147483648LL) number = -2147483648LL;
  return static_cast<int>(number);
}

bool write_profile_string(const char* section, const char* key, const char* value,
                          const char* file) {
  if (section == nullptr || key == nullptr) return false;
  ProfileFile* f = open_profile(file);
  if (f == nullptr || !f->readable) return false;
  if (!f->stamp.exists && !directory_exists(f->path)) return false;
  PendingWrite write{section, key, value != nullptr ? value : "", value == nullptr};
  apply_write(f, write);
  if (f->dirty) f->pending.push_back(std::move(write));
  return true;
}

bool flush_profile(const char* file) {
  if (file == nullptr) return false;
  ProfileFile* f = named_file(file);
  if (f == nullptr) {
    auto found = cache.find(posix_path(file));
    if (found == cache.end()) return true;
    f = found->second.get();
  }
  if (!f->dirty) return true;
  refresh(f);
  return flush_file(f);
}

void flush_all_profiles() {
  for (auto& entry : cache) {
    if (!entry.second->dirty) continue;
    refresh(entry.second.get());
    flush_file(entry.second.get());
  }
}

void begin_profile_round() {
  rounds_begun = true;
  ++current_round;
  expect_changes();
}

void recheck_profiles() {
  ++current_round;
  expect_changes();
}

int remove_stale_profile_temps(const char* dos_directory) {
  std::string path = posix_path(dos_directory);
  DIR* dir = opendir(path.empty() ? "." : path.c_str());
  if (dir == nullptr) return -1;
  int removed = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (!is_profile_temp_name(entry->d_name)) continue;
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && unlinkat(dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

void forget_profiles() {
  flush_all_profiles();
  forget_named_files();
  cache.clear();
  rounds_begun = false;
}

namespace {

// Reads the names of the sections a file holds and its line-end style. A missing file
// holds none.
bool read_file_sections(ProfileAppend* append) {
  append->file_read = true;
  int fd = sys_open(posix_path(append->file.c_str()).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
  std::string content;
  bool ok = read_all(fd, &content);
  close(fd);
  if (!ok) return false;
  size_t first_newline = content.find('\n');
  if (first_newline != std::string::npos) {
    append->line_end = first_newline > 0 && content[first_newline - 1] == '\r' ? "\r\n" : "\n";
  }
  std::string name;
  size_t start = 0;
  while (start < content.size()) {
    size_t newline = content.find('\n', start);
    size_t stop = newline == std::string::npos ? content.size() : newline;
    std::string_view line(content.data() + start, stop - start);
    if (classify(line, &name) == LineKind::section) append->file_sections.push_back(name);
    start = stop + 1;
  }
  return true;
}

void drop_cached(const std::string& path) {
  auto found = cache.find(path);
  if (found != cache.end() && !found->second->dirty) {
    forget_named_files();
    cache.erase(found);
  }
}

}  // namespace

void begin_profile_append(ProfileAppend* append, const char* file) {
  *append = ProfileAppend();
  append->file = file != nullptr ? file : "";
}

bool profile_append(ProfileAppend* append, const char* section, const char* key,
                    const char* value) {
  if (section == nullptr || key == nullptr || value == nullptr) return false;
  if (!append->file_read && !read_file_sections(append)) return false;
  std::string section_name = lower(section);
  ProfileAppendSection* target = nullptr;
  for (ProfileAppendSection& s : append->sections) {
    if (s.lookup == section_name) target = &s;
  }
  if (target == nullptr) {
    ProfileAppendSection added;
    added.name = section;
    added.lookup = section_name;
    for (const std::string& held : append->file_sections) {
      added.in_file = added.in_file || held == section_name;
    }
    append->sections.push_back(std::move(added));
    target = &append->sections.back();
  }
  if (target->in_file) return write_profile_string(section, key, value, append->file.c_str());
  std::string key_name = lower(key);
  auto found = target->keys.find(key_name);
  if (found != target->keys.end()) {
    std::string& line = target->lines[found->second];
    line = with_value(line, value);
    return true;
  }
  target->keys.emplace(std::move(key_name), target->lines.size());
  target->lines.push_back(key_line(key, value));
  return true;
}

bool finish_profile_append(ProfileAppend* append) {
  std::string path = posix_path(append->file.c_str());
  bool ok = true;
  bool through_cache = false;
  for (const ProfileAppendSection& s : append->sections) through_cache = through_cache || s.in_file;
  if (through_cache) ok = flush_profile(append->file.c_str());
  std::string text;
  for (const ProfileAppendSection& s : append->sections) {
    if (s.in_file) continue;
    text += "[" + escape_name(s.name, true) + "]" + append->line_end;
    for (const std::string& line : s.lines) {
      text += line;
      text += append->line_end;
    }
  }
  if (!text.empty()) {
    int fd = ok ? sys_open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666) : -1;
    ok = fd >= 0;
    struct stat st;
    char last = '\n';
    // A last line without its line end gets one first, as a new line after it would.
    if (ok && fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 &&
        last != '\n') {
      text.insert(0, append->line_end);
    }
    ok = ok && write_fully(fd, text.data(), text.size(), -1);
    if (fd >= 0) ok = close(fd) == 0 && ok;
  }
  drop_cached(path);
  *append = ProfileAppend();
  return ok;
}

}  // namespace platform
