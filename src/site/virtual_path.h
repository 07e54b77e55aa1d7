// Mapping request paths (URL paths and Gopher selectors) onto disk paths through the alias
// table, and the two file look-ups the request handlers make on the result.
#pragma once
#include <cstddef>
#include <cstdint>

struct AliasEntry;

// The longest disk path aliasToDosDir produces; callers give it a buffer of
// disk_path_size bytes.
constexpr int disk_path_limit = 255;
constexpr int disk_path_size = 256;

// Results of aliasToDosDir.
constexpr int path_allowed = 0;
constexpr int path_climbs = -10;         // the disk path holds ".."
constexpr int path_refused = -20;        // the owner's credentials are missing or wrong
constexpr int path_outside_tree = -30;   // followlinks 0: links lead out of the tree
constexpr int path_too_long = -55;       // longer than disk_path_limit (or than the buffer)
constexpr int path_device_name = -56;    // the last component names a DOS device

// Brings a decoded request path (URL path, Gopher selector, CGI extra path) to its one
// canonical form, so that every spelling of a path is governed by the same alias: "\"
// becomes "/", empty and "." segments are dropped, a non-empty path begins with "/", and it
// ends with "/" when its last segment was empty or "." ("/docs//" and "/docs/." are both
// "/docs/"). ".." segments stay for the mapping to refuse; an empty path stays empty.
// Writes into `out` (`size` bytes, NUL included, not overlapping `path`) and returns the
// length of the whole canonical form: `size` or more means it was cut. For a path that
// begins with a separator the result is never longer than the path.
size_t canonical_request_path(const char* path, char* out, size_t size);

// Maps `path` into `disk_path` (a buffer of `buffer_size` bytes, normally 256) under the
// governing alias, or under gopherdir (`method` 1, Gopher) or webdir, and returns one of
// the results above; path_allowed or path_refused come from check_access for the alias's
// owner with `user` and `password`. With [Options] followlinks 0, a path the owner allows
// whose disk path, links resolved, leaves the alias's directory (or the document root when
// no alias governs it) is path_outside_tree, answered as not found. `*alias` (when `alias` is given) receives the
// governing alias or null, and keeps it for path_climbs and path_too_long. The path is
// matched in its canonical form (canonical_request_path). Separators
// become "\" and one trailing "\" is removed. `remote_address` is not used. A null `path`
// or `disk_path` is logged as an internal error and refused.
int aliasToDosDir(const char* path, char* disk_path, int buffer_size, int method,
                  const char* remote_address, const AliasEntry** alias, const char* user,
                  const char* password);

// With [Options] followlinks 0, whether `disk_path` (a name aliasToDosDir mapped `path`
// to with `method`, or another name in the same folder) leaves, links resolved, the tree
// `path` is governed by. Always false with followlinks 1.
bool disk_path_leaves_tree(const char* path, int method, const char* disk_path);

// Size in bytes of the file `file_name` (the whole 64-bit size, so a file of 4 GiB or
// more is neither shown smaller nor taken for an empty one); -1 when it cannot be opened
// for reading or is a directory. `date` and `time`, when given, receive its last-write
// time as packed local DOS words.
int64_t find_file(const char* file_name, uint16_t* date, uint16_t* time);
// find_file for a file about to be queued: one found stays open for queue_file to take.
int64_t find_file_to_send(const char* file_name, uint16_t* date, uint16_t* time);

// 1 when `disk_path` names an existing directory, else 0 (also for an empty or null path).
int is_directory(const char* disk_path);
