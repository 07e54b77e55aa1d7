// The access log, the counts and referrer files, log cycling and the file helpers.
#pragma once
#include <cstddef>
#include <cstdio>
#include <ctime>

struct Connection;

// Writes the access-log line, hit and referrer counts and running totals under the log
// lock. A non-null `status` first replaces the status note. Control bytes of the client's
// texts (request, user, host) are written to the line as "\xhh".
void log_access(Connection* c, const char* status);

// Rotates twk.log into twk-001.log ... twk-030.log (001 the newest), removing empty
// numbered logs; a new twk.log is made only once the old one has moved. Returns 1.
int cycle_logs(const char* log_directory);

// Creates or empties the file and writes the text (none for null or empty).
// Returns 0, or a negative value on failure.
int create_file(const char* name, const char* text);

// Reports a failed write of the named log, counts or referrer file (`error`: the errno) on
// the screen log, unless it was reported already and no write to it has succeeded since.
void report_log_write_failure(const char* name, int error);
// Ends a reported failure of the named file: the next failure is reported again. The
// append helpers below call it after every append that lands.
void note_file_written(const char* name);

// Appends the text to an existing file (never creates one). A failed append is reported
// once until one succeeds (as report_log_write_failure does) and leaves the file as it was:
// the text lands whole or not at all. Returns 0 (also for a null
// text), or a negative value on failure.
int append_to_file(const char* name, const char* text);

// Appends `length` bytes to an existing file. Returns 0, or a negative value on failure.
int append_bytes_to_file(const char* name, const char* bytes, size_t length);

// append_to_file for the one file written on every close (the access log): its descriptor
// stays open while the name still leads to the same file with the same permissions, so
// a file renamed, replaced, removed or made read-only is noticed at the next line.
int append_to_log(const char* name, const char* text);

// Appends the whole content of the named file to `out`. Returns 0, or -1 when it cannot
// be opened.
int copy_file_into(FILE* out, const char* name);

// The zone of the logs' date texts: the offset of local time from UTC at `when` as
// "+hhmm" or "-hhmm" (whole minutes). `out` holds 6 bytes.
void zone_text(time_t when, char* out);

// The request text as logged and counted: at most 255 characters of `request_line`, each
// run from a "?" up to the next blank left out unless `keep_query`, "GopherRoot" when
// nothing is left. `out` holds 256 bytes.
void build_request_text(const char* request_line, int keep_query, char* out);

// The path a request text is counted under: for GET, HEAD and POST its second word cut
// at "?" ("/" when there is none); any other text (a Gopher selector) whole.
void counted_path_of(const char* request, char* out, size_t size);
