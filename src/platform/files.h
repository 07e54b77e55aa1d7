// The file layer for disk paths in the server's DOS form ("c:\twk\html\a.htm"): what a
// Windows directory entry tells (existence, size, directory bit, last-write time as packed
// DOS words) and directory enumeration. Every path goes through posix_path at the system
// call and is used as given otherwise, so names keep their case. There are no 8.3 short
// names here: a file's only name is its long name.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace platform {

struct FileStatus {
  int64_t size;
  int is_directory;
  uint16_t date;  // last-write date, packed, local time
  uint16_t time;  // last-write time, packed, local time
};

struct DirectoryEntry {
  std::string name;  // the long name, which is also the link name
  int64_t size;
  int is_directory;
  uint16_t date;
  uint16_t time;
};

// Packs `when`, converted to local time, into DOS words: date = day | month << 5 |
// (year - 1980) << 9, time = seconds / 2 | minutes << 5 | hours << 11. Times outside the
// words' range are held at 1980-01-01 00:00:00 or 2107-12-31 23:59:58.
void pack_dos_time(time_t when, uint16_t* date, uint16_t* time);

// 1 when `dos_path` names something other than a directory that can be opened for
// reading, else 0. Opening never blocks (a FIFO without a writer counts as openable).
int file_can_be_opened(const char* dos_path);

// file_status for what file_can_be_opened accepts: fills `status` (may be null) and
// returns 0, or returns -1 when `dos_path` names nothing reachable, a directory, or
// something that cannot be opened for reading. Opens nothing where the status and the
// access check tell (regular files, FIFOs).
int readable_file_status(const char* dos_path, FileStatus* status);

// readable_file_status for a file about to be sent: a regular file is opened to be tested
// and held open, so that open_for_reading of the same path soon after takes that
// descriptor instead of walking the path again. Opening a FIFO or a device this way does
// not block; those are closed at once. Holding another file, or release_held_file, closes
// a held descriptor nobody took.
int hold_readable_file(const char* dos_path, FileStatus* status);
// Holds `fd`, open for reading at offset 0 on the file just written at `dos_path`, as
// hold_readable_file would.
void hold_open_file(const char* dos_path, int fd);
// Opens the file read-only (the held descriptor when it is this path's); -1 on failure.
int open_for_reading(const char* dos_path);
void release_held_file();

// Fills `status` for the file or directory named by `dos_path` (links are followed).
// Returns 0, or -1 when nothing of that name can be reached.
int file_status(const char* dos_path, FileStatus* status);

// 1 when `dos_path` names an existing directory (a link to one counts), else 0; an empty
// or null path gives 0.
int directory_exists(const char* dos_path);

// The disk path with every symbolic link, "." and ".." resolved (realpath), in POSIX form.
// A path that does not exist gives its longest leading part that does, so a name about to
// be looked up is placed by the directory it would be in. Returns 0, or -1 when no part of
// it can be resolved.
int resolved_disk_path(const char* dos_path, std::string* resolved);

// Deletes the file `dos_path`. Returns 0, or -1 when it cannot (a missing file included).
int delete_file(const char* dos_path);

// Replaces `entries` with the entries of the directory `dos_directory` (a trailing
// separator is optional), sorted by name without regard to case as NTFS sorts them
// (letters folded to upper case, names that differ only in case in byte order). "." and
// "..", and entries whose status cannot be read (dangling links), are left out. Returns 0,
// or -1 when the directory cannot be opened (`entries` is then empty).
int list_directory(const char* dos_directory, std::vector<DirectoryEntry>* entries);

}  // namespace platform
