// Rotation of the access log, and the file helpers every log and temporary file is
// written through. Paths arrive in the server's DOS form and are converted at each call.
#include "log/cycle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log/screen_log.h"
#include "platform/file_watch.h"
#include "platform/paths.h"
#include "platform/system_calls.h"

namespace {

constexpr int oldest_log = 30;
constexpr int log_name_size = 272;

bool write_all(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t written = platform::sys_write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// Files whose last write failed and was reported: a file is reported again only after a
// write to it has succeeded, so a full disk gives one report per file, not one per request.
std::vector<std::string> failing_files;

// Returns true when `name` was not failing yet, so the failure is to be reported.
bool mark_failing(const char* name) {
  std::string path = platform::posix_path(name);
  for (const std::string& failing : failing_files) {
    if (failing == path) return false;
  }
  failing_files.push_back(std::move(path));
  return true;
}

// Appends the whole text or nothing: a write cut short (a full disk, a size limit) is cut
// off again, so the next line never joins half of this one. Returns whether it landed.
// `size` is the file's length before the append, -1 when it is still to be found.
bool append_whole(int fd, const char* bytes, size_t length, off_t size = -1) {
  if (size < 0) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    size = st.st_size;
  }
  if (write_all(fd, bytes, length)) return true;
  int error = errno;
  if (ftruncate(fd, size) != 0) {
    // The file keeps the cut text; nothing better can be done about it here.
  }
  errno = error;
  return false;
}

void report_create_failure(const char* name) {
  screen_log_append("UNABLE TO CREATE TEMP FILE!  [");
  screen_log_append(name);
  screen_log_append("]\r\n");
  screen_log_append("  Check your TempDir config. Check your disk space.\r\n");
}

void report_write_failure(const char* name) {
  if (!mark_failing(name)) return;
  screen_log_append("UNABLE TO WRITE TO TEMP FILE!  [");
  screen_log_append(name);
  screen_log_append("]\r\n");
  screen_log_append("  Check your TempDir config. Check your disk space.\r\n");
  screen_log_append("  If the file does not exist, try creating it.\r\n");
}

// A rename that fails instead of replacing an existing target, as renames do on the
// system the log layout comes from. Returns 0, or the errno of the failure.
int rename_keeping_target(const std::string& from, const std::string& to) {
  if (platform::sys_renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse the replacement itself; nothing else renames inside the
  // log directory while it is cycled, so a look first is as good.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  return platform::sys_rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string numbered_log(const char* log_directory, int number) {
  char name[log_name_size];
  snprintf(name, sizeof name, "%stwk-%03d.log", log_directory, number);
  return platform::posix_path(name);
}

}  // namespace

void report_log_write_failure(const char* name, int error) {
  if (!mark_failing(name)) return;
  screen_log_printf("UNABLE TO WRITE TO LOG FILE!  [%s]\r\n", name);
  screen_log_printf("  %s. Check your LogDir config. Check your disk space.\r\n",
                    system_error_text(&error));
}

void note_file_written(const char* name) {
  if (failing_files.empty()) return;
  std::string path = platform::posix_path(name);
  for (size_t i = 0; i < failing_files.size(); ++i) {
    if (failing_files[i] != path) continue;
    failing_files.erase(failing_files.begin() + static_cast<long>(i));
    screen_log_printf("Written again  [%s]\r\n", name);
    return;
  }
}

// Every numbered log moves up one number, oldest first, so each rename finds its target
// free. An empty numbered log is removed rather than left in place: left, it would block
// the rename below it, and at twk-001.log it would block the move of the current log,
// which the fresh twk.log would then overwrite. The current log is only ever replaced
// after it has been moved away, so a failure leaves it growing where it is.
void cycle_logs(const char* log_directory) {
  screen_log_append("\r\nCycleLogs - Start\r\n");
  unlink(numbered_log(log_directory, oldest_log).c_str());
  for (int n = oldest_log; n >= 2; --n) {
    std::string older = numbered_log(log_directory, n - 1);
    struct stat st;
    if (stat(older.c_str(), &st) != 0) continue;
    if (st.st_size > 0) {
      rename_keeping_target(older, numbered_log(log_directory, n));
    } else {
      unlink(older.c_str());
    }
  }
  char current[log_name_size];
  snprintf(current, sizeof current, "%stwk.log", log_directory);
  int moved = rename_keeping_target(platform::posix_path(current), numbered_log(log_directory, 1));
  if (moved == 0 || moved == ENOENT) create_file(current, "\r\n");
  screen_log_append("CycleLogs - Finish\r\n");
}

int create_file(const char* name, const char* text) {
  int fd = platform::sys_open(platform::posix_path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                0666);
  if (fd < 0) {
    report_create_failure(name);
    return -1;
  }
  bool ok = text == nullptr || write_all(fd, text, strlen(text));
  ok = close(fd) == 0 && ok;
  if (!ok) {
    report_create_failure(name);
    return -1;
  }
  return 0;
}

int append_to_file(const char* name, const char* text) {
  if (text == nullptr) return 0;
  return append_bytes_to_file(name, text, strlen(text));
}

int append_bytes_to_file(const char* name, const char* bytes, size_t length) {
  // No O_CREAT: a log that does not exist is created by cycle_logs or the operator only.
  int fd = platform::sys_open(platform::posix_path(name).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    report_write_failure(name);
    return -1;
  }
  bool ok = bytes == nullptr || append_whole(fd, bytes, length);
  ok = close(fd) == 0 && ok;
  if (!ok) {
    report_write_failure(name);
    return -1;
  }
  note_file_written(name);
  return 0;
}

namespace {

// The access log's descriptor between lines.
struct KeptLog {
  std::string name;  // as the caller gave it
  std::string path;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  // While the log's directory is watched and the change count is still `seen`, the name
  // leads to this descriptor's file and `size` is its length.
  platform::FileWatch watch;
  uint64_t seen = 0;
  off_t size = -1;
};
KeptLog kept_log;

void drop_kept_log() {
  if (kept_log.fd >= 0) close(kept_log.fd);
  kept_log.fd = -1;
}

// Takes the status of the log by its name and opens it afresh unless it is still the kept
// descriptor's file. Returns the file's size when it is (a failed append is cut back to
// it), -1 when it was opened now, or -2 when it cannot be written.
off_t look_up_log(const char* name) {
  // The same name as last time needs no conversion.
  std::string path = kept_log.fd >= 0 && kept_log.name == name ? kept_log.path
                                                                : platform::posix_path(name);
  platform::FileWatch watch;
  platform::watch_file(path, &watch);
  uint64_t seen = platform::change_count(watch);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    drop_kept_log();
    return -2;
  }
  bool same = kept_log.fd >= 0 && kept_log.path == path && kept_log.device == st.st_dev &&
              kept_log.inode == st.st_ino && kept_log.mode == st.st_mode;
  if (!same) {
    drop_kept_log();
    int fd = platform::sys_open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return -2;
    // The size of what was opened is not known from the status: the next line looks again.
    kept_log = KeptLog{name, path, fd, st.st_dev, st.st_ino, st.st_mode, {}, 0, -1};
    return -1;
  }
  kept_log.watch = watch;
  kept_log.seen = seen;
  kept_log.size = st.st_size;
  return st.st_size;
}

}  // namespace

int append_to_log(const char* name, const char* text) {
  if (text == nullptr) return 0;
  // Nothing happened in the log's directory since its status was last taken (under the
  // log lock, as now): the kept descriptor and size are still right.
  bool trusted = kept_log.fd >= 0 && kept_log.watch.watched() && kept_log.name == name &&
                 kept_log.seen == platform::change_count(kept_log.watch);
  off_t size = trusted ? kept_log.size : look_up_log(name);
  if (size == -2) {
    report_write_failure(name);
    return -1;
  }
  size_t length = strlen(text);
  if (!append_whole(kept_log.fd, text, length, size)) {
    drop_kept_log();
    report_write_failure(name);
    return -1;
  }
  if (size >= 0) kept_log.size = size + static_cast<off_t>(length);
  note_file_written(name);
  return 0;
}
