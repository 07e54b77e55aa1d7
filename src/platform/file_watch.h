// Whether files kept open or cached may have changed on disk, without a system call per
// file: an inotify watch on each directory that holds one. The callers (the profile cache,
// the access log) compare a file with the disk only when something happened in a watched
// directory since they last looked; a file that cannot be watched is compared at every use,
// as before.
//
// Events are read lazily: a reading is made at the first change_count call after
// expect_changes, so a message that uses no file costs nothing, and one that uses several
// costs one read. What this process writes under the log lock is its own doing and is
// dropped by drop_own_changes before the lock is released.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// The directories a file's users watch it through: its own, and for a symbolic link the
// directory of the file it names.
struct FileWatch {
  int directories[2] = {-1, -1};
};

// Starts watching the directory holding `path` (a POSIX path), and for a symbolic link the
// directory of the file it names, once per directory. Returns false when a change to the
// file could escape the watch (no inotify, no room for a watch, a path through a symbolic
// link to a directory or through "..", a chain of links); its users must then compare it
// with the disk every time. Call it before reading the file's status, so that no change
// after that reading is missed.
bool watch_file(const std::string& path, FileWatch* watch);

// A number that grows whenever something happens in one of the watch's directories (or
// the watch goes away: its directory removed or renamed, the event queue overflowing), so
// a caller that noted an earlier value knows that the file may have changed. Reads the
// waiting events first when expect_changes was called since the last reading.
uint64_t change_count(const FileWatch& watch);

// The next change_count reads the events: another message is being handled, or the log
// lock was just taken and another process may have written meanwhile.
void expect_changes();

// Reads the waiting events, dropping the writes (IN_MODIFY) this process made under the
// log lock; anything else (a file created, removed, renamed, its attributes changed)
// still counts as a change.
void drop_own_changes();

// Closes the watch (tests; a fresh start). Every file is unwatched again.
void stop_watching();

}  // namespace platform
