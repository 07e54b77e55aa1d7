// Profile (INI) files with the semantics of the Windows private-profile calls.
//
// Section and key names match without regard to case; blanks around keys and values are
// trimmed; a value wrapped in double quotes loses them; lines starting with ";" are
// comments; the first of duplicate sections or keys wins. Files are cached and re-read
// when their size, mtime or inode changes (checked as begin_profile_round says, and only
// when something happened in the file's directory since it was last compared, where the
// directory can be watched: see file_watch.h). Keys and
// section names that could break the file (client texts) are stored escaped as "%hh" and
// read back unescaped.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

// Copies the value (or `default_value` when the key is missing) into `out`, cut to
// `size` - 1 bytes. Returns the number of bytes copied.
int profile_string(const char* section, const char* key, const char* default_value, char* out,
                   int size, const char* file);

// An optional sign and the leading decimal digits of the value; `default_value` when the
// key is missing; 0 when the value has no digits.
int profile_int(const char* section, const char* key, int default_value, const char* file);

// Replaces the value in place, adds a new key at the end of its section or a new section
// at the end of the file, creating the file when missing. A null value deletes the key.
// The change reaches the disk at the next flush. Returns false when the file cannot be
// written.
bool write_profile_string(const char* section, const char* key, const char* value,
                          const char* file);

// Writes a changed file to disk: same-length changes in place, lines added after the last
// line appended (a last line without its line end gets one first; a failed append is cut
// off again), anything else through a temporary file renamed over the old one. Returns
// false on a write failure (errno tells why), after which the unwritten changes are
// dropped and the file is read afresh at the next access.
bool flush_profile(const char* file);

// Flushes every changed file; the message loop calls it before taking a message.
void flush_all_profiles();

// Starts a round: from now on a cached file is compared with the disk at its first use in
// each round only, and trusted for the rest of it. The server starts one before every
// message, so a change by another process is seen from the next message on. Until the
// first round, and again after forget_profiles, every use compares.
void begin_profile_round();

// Makes every cached file be compared with the disk again at its next use, within the
// round (the log lock calls it once held: another process may have written meanwhile).
void recheck_profiles();

// Removes from `dos_directory` the temporary files a write through a temporary file leaves
// behind when the process dies before renaming it: regular files named "<name>.twk-XXXXXX"
// (six letters or digits) and nothing else. Call it while no process can be writing a
// profile file there. Returns the number removed, or -1 when the directory cannot be read.
int remove_stale_profile_temps(const char* dos_directory);

// Flushes, then drops every cached file (tests, and reload after outside edits); every
// use compares with the disk again until the next begin_profile_round.
void forget_profiles();

// Many keys for a file at once (the form fields of a CGI profile): the keys are gathered
// per section and written in one append by finish_profile_append, giving the same bytes
// that write_profile_string and flush_profile give for the same calls, without loading
// the file into the cache. A section that is new to the file costs its own lines only;
// the keys of a section that the file already holds go through write_profile_string.
struct ProfileAppendSection {
  std::string name;
  std::string lookup;  // lower-cased name
  bool in_file = false;
  std::vector<std::string> lines;                // key lines, without line ends
  std::unordered_map<std::string, size_t> keys;  // lower-cased key -> index in lines
};

struct ProfileAppend {
  std::string file;
  bool file_read = false;
  std::string line_end = "\r\n";            // the file's style, from its first line end
  std::vector<std::string> file_sections;  // lower-cased names the file holds
  std::vector<ProfileAppendSection> sections;
};

// Starts gathering keys for `file`.
void begin_profile_append(ProfileAppend* append, const char* file);

// Adds or replaces a key, as write_profile_string would (a null value is not allowed).
// Returns false when the file cannot be read.
bool profile_append(ProfileAppend* append, const char* section, const char* key,
                    const char* value);

// Appends the gathered sections to the file in the order of their first key and drops
// the file from the cache. Returns false when the file cannot be written.
bool finish_profile_append(ProfileAppend* append);

}  // namespace platform
