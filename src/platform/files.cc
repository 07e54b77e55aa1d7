// Directory entries and enumeration on POSIX, shaped like the Windows find-file calls the
// server was written against.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"
#include "platform/system_calls.h"

namespace platform {

namespace {

unsigned char fold_upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// NTFS orders names by their upper-cased form, so "_x" comes after "Zeta"; names that
// differ only in case (possible here, not there) fall back to byte order to stay stable.
// Each name is folded once; the sort moves small keys and compares the folded forms byte by
// byte, most pairs settled by their first eight bytes read as one number.
struct SortKey {
  uint64_t head;  // the first eight folded bytes, the first one highest; zeros past the end
  size_t index;
};

void sort_by_name(std::vector<DirectoryEntry>* entries) {
  std::vector<std::string> folded(entries->size());
  std::vector<SortKey> keys(entries->size());
  for (size_t i = 0; i < keys.size(); ++i) {
    folded[i] = (*entries)[i].name;
    for (char& c : folded[i]) c = static_cast<char>(fold_upper(static_cast<unsigned char>(c)));
    uint64_t head = 0;
    for (size_t k = 0; k < 8; ++k) {
      unsigned char byte = k < folded[i].size() ? static_cast<unsigned char>(folded[i][k]) : 0;
      head = head << 8 | byte;
    }
    keys[i] = SortKey{head, i};
  }
  std::sort(keys.begin(), keys.end(), [entries, &folded](const SortKey& a, const SortKey& b) {
    if (a.head != b.head) return a.head < b.head;
    int order = folded[a.index].compare(folded[b.index]);
    if (order != 0) return order < 0;
    return (*entries)[a.index].name < (*entries)[b.index].name;
  });
  std::vector<DirectoryEntry> sorted;
  sorted.reserve(entries->size());
  for (const SortKey& key : keys) sorted.push_back(std::move((*entries)[key.index]));
  entries->swap(sorted);
}

void fill_status(const struct stat& st, FileStatus* status) {
  status->size = static_cast<int64_t>(st.st_size);
  status->is_directory = S_ISDIR(st.st_mode) ? 1 : 0;
  pack_dos_time(st.st_mtime, &status->date, &status->time);
}

}  // namespace

void pack_dos_time(time_t when, uint16_t* date, uint16_t* time) {
  struct tm local;
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  if (localtime_r(&when, &local) != nullptr) {
    year = local.tm_year + 1900;
    if (year > 2107) {
      year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 58;
    } else if (year >= 1980) {
      month = local.tm_mon + 1, day = local.tm_mday;
      hour = local.tm_hour, minute = local.tm_min, second = local.tm_sec;
    } else {
      year = 1980;
    }
  }
  // A leap second (60) would spill into the minutes; the words hold at most 58.
  if (second > 59) second = 59;
  if (date != nullptr) *date = static_cast<uint16_t>(day | month << 5 | (year - 1980) << 9);
  if (time != nullptr) *time = static_cast<uint16_t>(second / 2 | minute << 5 | hour << 11);
}

int file_can_be_opened(const char* dos_path) {
  return readable_file_status(dos_path, nullptr) == 0 ? 1 : 0;
}

int readable_file_status(const char* dos_path, FileStatus* status) {
  std::string path = posix_path(dos_path);
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) {
    // Opening these for reading asks nothing beyond the permission that access checks.
    if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return -1;
  } else {
    // Devices and sockets may refuse an open whatever their permissions say.
    int fd = sys_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    close(fd);
  }
  if (status != nullptr) fill_status(st, status);
  return 0;
}

namespace {

struct HeldFile {
  std::string path;
  int fd = -1;
};
HeldFile held;

}  // namespace

void release_held_file() {
  if (held.fd >= 0) close(held.fd);
  held.fd = -1;
}

int hold_readable_file(const char* dos_path, FileStatus* status) {
  release_held_file();
  std::string path = posix_path(dos_path);
  if (path.empty()) return -1;
  int fd = sys_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return -1;
  }
  if (status != nullptr) fill_status(st, status);
  if (S_ISREG(st.st_mode)) {
    held.path = std::move(path);
    held.fd = fd;
  } else {
    close(fd);
  }
  return 0;
}

void hold_open_file(const char* dos_path, int fd) {
  release_held_file();
  held.path = posix_path(dos_path);
  held.fd = fd;
}

int open_for_reading(const char* dos_path) {
  std::string path = posix_path(dos_path);
  if (held.fd >= 0 && held.path == path) {
    int fd = held.fd;
    held.fd = -1;
    return fd;
  }
  if (path.empty()) return -1;
  return sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int file_status(const char* dos_path, FileStatus* status) {
  std::string path = posix_path(dos_path);
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return -1;
  if (status != nullptr) fill_status(st, status);
  return 0;
}

int directory_exists(const char* dos_path) {
  std::string path = posix_path(dos_path);
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int delete_file(const char* dos_path) {
  std::string path = posix_path(dos_path);
  return !path.empty() && unlink(path.c_str()) == 0 ? 0 : -1;
}

int list_directory(const char* dos_directory, std::vector<DirectoryEntry>* entries) {
  entries->clear();
  std::string path = posix_path(dos_directory);
  // "" + "*.*" enumerates the current directory, so an empty directory means that here too.
  DIR* dir = opendir(path.empty() ? "." : path.c_str());
  if (dir == nullptr) return -1;
  int dir_fd = dirfd(dir);
  bool packed_any = false;
  time_t packed_when = 0;
  uint16_t packed_date = 0;
  uint16_t packed_time = 0;
  while (struct dirent* found = readdir(dir)) {
    const char* name = found->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dir_fd, name, &st, 0) != 0) continue;
    // Files made together share their time: the local time is worked out once for them.
    if (!packed_any || st.st_mtime != packed_when) {
      pack_dos_time(st.st_mtime, &packed_date, &packed_time);
      packed_when = st.st_mtime;
      packed_any = true;
    }
    entries->push_back(DirectoryEntry{name, static_cast<int64_t>(st.st_size),
                                      S_ISDIR(st.st_mode) ? 1 : 0, packed_date, packed_time});
  }
  closedir(dir);
  sort_by_name(entries);
  return 0;
}

int resolved_disk_path(const char* dos_path, std::string* resolved) {
  std::string path = posix_path(dos_path);
  if (path.empty()) path = ".";
  while (true) {
    char* real = realpath(path.c_str(), nullptr);
    if (real != nullptr) {
      *resolved = real;
      free(real);
      return 0;
    }
    // Only a missing part is stepped over; a loop of links or a folder that may not be
    // searched leaves the path unplaced.
    if (errno != ENOENT && errno != ENOTDIR) return -1;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
      if (path == ".") return -1;
      path = ".";
    } else {
      path.erase(slash == 0 ? 1 : slash);
    }
  }
}

}  // namespace platform
