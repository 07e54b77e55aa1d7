// The operator's screen log and its debug detail switches.
#pragma once
#include <string>

// Appends a text (a whole line ending in "\r\n", or a piece continued by the next
// append) to the screen log. Never fails visibly.
void screen_log_append(const char* text);

// Formats into a bounded scratch buffer (4096 bytes) and appends.
void screen_log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The debug detail switches, by the index they have on the command line (--debug N).
enum DebugDetail {
  debug_sockets = 1,    // socket events and the send trace
  debug_raw_input = 2,  // the bytes read, headers sent and paths looked for
  debug_parser = 3,     // each line the parser takes, image-map look-ups
};

// Debug detail switches 1, 2 and 3 (index 0 unused); in memory only, all off at start.
extern int debug_detail[4];

// The platform's message text for `*code`, or for the last error when `code` is null,
// at most 255 characters, in a shared buffer.
const char* system_error_text(const int* code);

// Tests: while a sink is set, every append goes to it instead of the display.
void screen_log_set_capture(std::string* sink);
