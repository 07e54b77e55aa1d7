// Text and encoding helpers shared by every subsystem. All of them work on
// NUL-terminated 8-bit texts and allocate nothing.
#pragma once
#include <charconv>
#include <cstddef>
#include <cstring>

// 1 when both texts are present and `text` begins with `prefix`, letters compared
// without case; an empty prefix matches any present text.
int starts_with_nocase(const char* text, const char* prefix);

// Removes trailing " " characters (not TABs) in place; returns `text` (null stays null).
char* trim_trailing_spaces(char* text);

// The text after the first "." at positions 2 to next-to-last of the whole text
// (directories included); the empty text at the end when there is none.
const char* file_extension(const char* text);
char* file_extension(char* text);

// 1 when the request path's extension names a program (begins with "exe", "bat", "pl" or
// "cgi", letters compared without case): run, not sent, under an alias allowing CGI.
int names_program(const char* path);

// The text after the last "/" or "\"; the whole text when there is none.
const char* file_name_part(const char* text);
char* file_name_part(char* text);

// The extension of the file-name part only, so a dot in a directory name does not
// give a file its type. Used wherever a type is looked up from a disk path.
const char* file_name_extension(const char* path);

// The path a request is counted under, from at most 255 characters of `request`: for GET,
// HEAD and POST its second word, cut at "?" unless `keep_query` ("/" when nothing is
// left); any other text (a Gopher selector) whole. A null request counts as empty.
void counted_path_of(const char* request, bool keep_query, char* out, size_t size);

// 1 when the first three characters agree exactly, or both texts end together before.
int extension_equals(const char* a, const char* b);

// URL-decodes in place: "+" to blank, "&" to CR, "%hh" to a byte (non-hex digits count 0).
void url_decode(char* text);

// Decodes Base64 into `out` (room for 3 bytes per 4 input characters plus the NUL);
// returns the length of the NUL-terminated result.
int base64_decode(const char* text, char* out, size_t out_size);

// Text put together piece by piece in a caller's buffer of `size` bytes, cut where it fills
// it (one byte stays for the terminating zero that finish writes). Used where a line is
// made for every request, in place of snprintf.
struct TextBuilder {
  char* out;
  size_t size;
  size_t used = 0;

  void add(const char* text, size_t length) {
    if (length > size - 1 - used) length = size - 1 - used;
    memcpy(out + used, text, length);
    used += length;
  }
  void add(const char* text) { add(text, strlen(text)); }
  void add(char c) { add(&c, 1); }
  void add_number(long long value) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    add(digits, static_cast<size_t>(result.ptr - digits));
  }
  const char* finish() {
    out[used] = '\0';
    return out;
  }
};

// Writes the four bytes of an IPv4 address as "a.b.c.d" into `out` (16 bytes or more).
void dotted_quad(const unsigned char address[4], char* out);
