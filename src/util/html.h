// Escaping client texts for HTML replies and for header values.
#pragma once
#include <cstddef>

// Writes `text` into `out` with "<", ">", "&" and "\"" as entities; cut to fit `size`
// (never in the middle of an entity). Returns `out`.
char* html_escape(const char* text, char* out, size_t size);

// Writes `text` into `out` with every control byte (below 0x20, and 0x7f) as "%hh", so
// the text can stand in a header line. Returns `out`.
char* percent_encode_controls(const char* text, char* out, size_t size);
