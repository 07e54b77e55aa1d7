// Escaping client texts for HTML replies and for header values.
#pragma once
#include <cstddef>
#include <string>

// Writes `text` into `out` with "<", ">", "&" and "\"" as entities; cut to fit `size`
// (never in the middle of an entity). Returns `out`.
char* html_escape(const char* text, char* out, size_t size);

// Writes `text` into `out` with every control byte (below 0x20, and 0x7f) as "%hh", so
// the text can stand in a header line. Returns `out`.
char* percent_encode_controls(const char* text, char* out, size_t size);

// Appends `text` to `out` with "<", ">", "&" and "\"" as entities, uncut.
void append_html_escaped(const char* text, std::string* out);

// Appends `text` to `out` as a URL path that comes back byte for byte through the
// server's URL decoding: letters, digits and "-_.~/!$()*,;:@" stay, every other byte
// (blank, "%", "+", "&", "?", "#", quotes, "<", ">", control and non-ASCII bytes) becomes
// "%hh". The result also stands safely in an unquoted HTML attribute.
void append_url_path(const char* text, std::string* out);

// Writes `text` into `out` with every control byte (below 0x20, and 0x7f) as "\xhh", so a
// client cannot put terminal escape sequences into a log file. Stops before a character
// whose written form would not fit, so an escape is never cut in half. Returns `out`.
char* escape_control_bytes(const char* text, char* out, size_t size);
