// Log cycling and the file helpers every log and temporary file is written through.
// Names are DOS paths; the helpers convert them at each call.
#pragma once
#include <cstddef>

// Rotates twk.log into twk-001.log ... twk-030.log (001 the newest), removing empty
// numbered logs; a new twk.log is made only once the old one has moved.
void cycle_logs(const char* log_directory);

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
