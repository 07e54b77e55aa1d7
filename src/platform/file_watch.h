// Whether files kept open or cached may have changed on disk, without a system call per
// file: an inotify watch on each directory that holds one. The callers (the profile cache,
// the access log) compare a file with the disk only when something happened in a watched
// directory since they last looked; a file that cannot be watched is compared at every use,
// as before.
//
// What is watched is what another process does to change a file: closing it after writing
// it, creating, removing or renaming entries, changing attributes. Writes through a
// descriptor opened earlier are not watched: they are this server's own writes through its
// kept descriptors, which would otherwise cost an event each. So a process that keeps a
// file open while it writes it is seen when it closes the file. Another server sharing the log files keeps its descriptors open too, so its
// writes would not show: while another one may be running (see note_other_writers), every
// file is compared at every use, as without a watch.
//
// The events are read by the message loop as soon as they arrive (before the messages of
// the same wait are handled). Without a loop (tests, start-up) they are read at the first
// change_count after expect_changes.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// The directories a file's users watch it through: its own, and for a symbolic link the
// directory of the file it names.
struct FileWatch {
  int directories[2] = {-1, -1};
  // Whether watch_file could watch the file (it leaves an unwatchable one empty).
  bool watched() const { return directories[0] >= 0; }
};

// Starts watching the directory holding `path` (a POSIX path), and for a symbolic link the
// directory of the file it names, once per directory. Returns false when a change to the
// file could escape the watch (no inotify, no room for a watch, a path through a symbolic
// link to a directory or through "..", a chain of links, another writer around); its users
// must then compare it with the disk every time. Call it before reading the file's status,
// so that no change after that reading is missed.
bool watch_file(const std::string& path, FileWatch* watch);

// A number that grows whenever something happens in one of the watch's directories (or
// the watch goes away: its directory removed or renamed, the event queue overflowing), so
// a caller that noted an earlier value knows that the file may have changed.
uint64_t change_count(const FileWatch& watch);

// Without the loop reading the events: the next change_count reads them (another message
// is being handled, or the log lock was just taken).
void expect_changes();

// From now on no file counts as watched: another process may write the files through
// descriptors it keeps open.
void note_other_writers();

// Whether another writer was noticed (note_other_writers, or the lock file opened).
bool other_writers_noticed();
// Calls `hook` once, when another writer is first noticed (from a reading of the events,
// which the loop makes between messages, or from note_other_writers).
void on_other_writers(void (*hook)());

// Another process opening `path` (the shared lock file) means another writer: see
// note_other_writers. Returns false when this cannot be watched, in which case the caller
// must assume another writer.
bool watch_openers(const std::string& path);

// Reads the waiting events (the message loop calls it when the watch is readable).
void read_file_changes();

// Closes the watch (tests; a fresh start). Every file is unwatched again, and no other
// writer is assumed any more.
void stop_watching();

}  // namespace platform
