#include "platform/file_watch.h"

#include "platform/loop.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace platform {
namespace {

// What another process does to change a file as its users know it: close it after
// writing, create, remove or rename an entry, change permissions, or remove or move the
// directory itself. Opening is not watched: a reader changes nothing, and the server's own
// reading of a file again would otherwise be a change that makes it read the file again.
constexpr uint32_t watched_events = IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                    IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

constexpr int not_started = -1;
constexpr int unavailable = -2;

// Entries are never removed, so a FileWatch's indexes stay valid: a directory whose watch
// went away keeps its entry with no descriptor, and a new watch of it makes a new entry.
struct WatchedDirectory {
  int descriptor;
  std::string path;
  uint64_t changes;
};

int watch_fd = not_started;
// Grows with every count given while another writer may be around, so none repeats.
uint64_t directories_generation = uint64_t{1} << 62;
std::vector<WatchedDirectory> directories;
bool unread = true;
// Another process may write the files through descriptors it keeps: nothing is watched.
bool other_writers = false;
void (*other_writers_hook)() = nullptr;
// The watch of the shared lock file, whose opening by anyone means another writer.
int openers_descriptor = -1;

void mark_other_writers() {
  if (other_writers) return;
  other_writers = true;
  if (other_writers_hook != nullptr) other_writers_hook();
}

// The absolute form of `path` with repeated and trailing slashes and "." components
// removed; empty when it holds ".." (which a symbolic link could turn anywhere) or the
// working directory is unknown.
std::string normal_absolute(const std::string& path) {
  std::string text = path;
  if (text.empty() || text[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return {};
    text = std::string(cwd) + "/" + text;
  }
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == '/') ++i;
    size_t end = text.find('/', i);
    if (end == std::string::npos) end = text.size();
    std::string_view part(text.data() + i, end - i);
    i = end;
    if (part.empty() || part == ".") continue;
    if (part == "..") return {};
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

std::string parent_of(const std::string& absolute) {
  size_t slash = absolute.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : absolute.substr(0, slash);
}

bool open_watch() {
  if (watch_fd == unavailable) return false;
  if (watch_fd >= 0) return true;
  watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_fd < 0) {
    watch_fd = unavailable;
    return false;
  }
  // With a loop running, its waits read the events from now on.
  watch_readable(watch_fd, read_file_changes);
  return true;
}

// A directory is watched under the name it really has: one reached through a symbolic
// link could be swapped for another by changing the link, which no event of its own
// would tell.
// Returns the directory's entry, or -1 when it cannot be watched.
int watch_directory(const std::string& directory) {
  for (size_t i = 0; i < directories.size(); ++i) {
    if (directories[i].descriptor >= 0 && directories[i].path == directory) {
      return static_cast<int>(i);
    }
  }
  char real[PATH_MAX];
  if (realpath(directory.c_str(), real) == nullptr || directory != real) return -1;
  int descriptor = inotify_add_watch(watch_fd, directory.c_str(),
                                     watched_events | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (descriptor < 0) return -1;
  // The same directory reached again (renamed back, say) gives the same descriptor.
  for (size_t i = 0; i < directories.size(); ++i) {
    if (directories[i].descriptor == descriptor) {
      directories[i].path = directory;
      return static_cast<int>(i);
    }
  }
  directories.push_back(WatchedDirectory{descriptor, directory, 1});
  return static_cast<int>(directories.size() - 1);
}

WatchedDirectory* directory_of(int descriptor) {
  for (WatchedDirectory& watched : directories) {
    if (watched.descriptor == descriptor) return &watched;
  }
  return nullptr;
}

void note_change(int descriptor) {
  if (WatchedDirectory* watched = directory_of(descriptor)) {
    ++watched->changes;
    return;
  }
  // An overflow of the queue names no directory: any of them may have changed.
  if (descriptor < 0) {
    for (WatchedDirectory& watched : directories) ++watched.changes;
  }
}

void forget_directory(int descriptor, bool remove_watch) {
  WatchedDirectory* watched = directory_of(descriptor);
  if (watched == nullptr) return;
  if (remove_watch) inotify_rm_watch(watch_fd, descriptor);
  watched->descriptor = -1;
  ++watched->changes;
}

// Closes the inotify descriptor; its watches end with it. Every entry counts as changed
// and none stays live, so each file is looked at again (and watched anew, if it can be).
void close_watch(int next_state) {
  if (watch_fd >= 0) {
    unwatch_readable(watch_fd);
    close(watch_fd);
  }
  watch_fd = next_state;
  for (WatchedDirectory& watched : directories) {
    watched.descriptor = -1;
    ++watched.changes;
  }
  openers_descriptor = -1;
}

// Reads every waiting event. A directory moved away keeps its watch under its new name,
// so the watch is dropped and made again by name at the next look.
void read_events() {
  constexpr size_t largest_event = sizeof(inotify_event) + NAME_MAX + 1;
  alignas(inotify_event) char buffer[4 * largest_event];
  for (;;) {
    ssize_t n = read(watch_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      // A watch that cannot be read tells nothing any more (and would keep the loop awake).
      close_watch(unavailable);
      return;
    }
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->wd == openers_descriptor && openers_descriptor >= 0) {
        if (event->mask & IN_OPEN) mark_other_writers();
        if (event->mask & IN_IGNORED) openers_descriptor = -1;
        continue;
      }
      note_change(event->wd);
      if (event->mask & IN_IGNORED) forget_directory(event->wd, false);
      if (event->mask & IN_MOVE_SELF) forget_directory(event->wd, true);
    }
    // Room for another whole event was left: the queue was empty, no need to ask again.
    if (static_cast<size_t>(n) <= sizeof buffer - largest_event) break;
  }
}

}  // namespace

namespace {

bool watch_path(const std::string& path, FileWatch* watch) {
  if (other_writers || !open_watch()) return false;
  std::string absolute = normal_absolute(path);
  if (absolute.empty() || absolute == "/") return false;
  watch->directories[0] = watch_directory(parent_of(absolute));
  if (watch->directories[0] < 0) return false;
  struct stat st;
  if (lstat(absolute.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
  // A link's file is watched in its own directory too; a link to a link is not followed.
  char target[PATH_MAX];
  ssize_t n = readlink(absolute.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  std::string named(target, static_cast<size_t>(n));
  if (named[0] != '/') named = parent_of(absolute) + "/" + named;
  named = normal_absolute(named);
  if (named.empty() || named == "/") return false;
  if (lstat(named.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  watch->directories[1] = watch_directory(parent_of(named));
  return watch->directories[1] >= 0;
}

}  // namespace

bool watch_file(const std::string& path, FileWatch* watch) {
  *watch = FileWatch{};
  bool watched = watch_path(path, watch);
  if (!watched) *watch = FileWatch{};
  return watched;
}

uint64_t change_count(const FileWatch& watch) {
  if (watch_fd >= 0 && !watching_readable(watch_fd)) {
    // The loop reads the events from its next wait on; what waits now is read here.
    if (watch_readable(watch_fd, read_file_changes)) unread = true;
    if (unread) {
      unread = false;
      read_events();
    }
  }
  // Another writer (noticed just now, maybe): the file must be compared.
  if (other_writers) return ++directories_generation;
  uint64_t count = 0;
  for (int index : watch.directories) {
    if (index >= 0 && static_cast<size_t>(index) < directories.size()) {
      count += directories[static_cast<size_t>(index)].changes;
    }
  }
  return count;
}

void expect_changes() { unread = true; }

void note_other_writers() { mark_other_writers(); }

bool other_writers_noticed() { return other_writers; }

void on_other_writers(void (*hook)()) { other_writers_hook = hook; }

bool watch_openers(const std::string& path) {
  if (!open_watch()) return false;
  int descriptor = inotify_add_watch(watch_fd, path.c_str(), IN_OPEN | IN_DONT_FOLLOW);
  if (descriptor < 0) return false;
  openers_descriptor = descriptor;
  return true;
}

void read_file_changes() {
  if (watch_fd >= 0) read_events();
}

void stop_watching() {
  close_watch(not_started);
  unread = true;
  other_writers = false;
}

}  // namespace platform
