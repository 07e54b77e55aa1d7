// Prefix matching, path parts and the two decoders. Letters are folded by hand rather
// than with tolower() so that the result never depends on the process locale.
#include "util/text.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

unsigned char fold_letter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// The value of one Base64 character; characters outside the alphabet, "=" included,
// count as 0 just like the missing characters of a short last group.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

}  // namespace

int starts_with_nocase(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return 0;
  for (; *prefix != '\0'; ++text, ++prefix) {
    // A text that ends first stops here, because NUL never equals a prefix byte.
    if (fold_letter(static_cast<unsigned char>(*text)) !=
        fold_letter(static_cast<unsigned char>(*prefix)))
      return 0;
  }
  return 1;
}

char* trim_trailing_spaces(char* text) {
  if (text == nullptr) return nullptr;
  size_t length = strlen(text);
  while (length > 0 && text[length - 1] == ' ') --length;
  text[length] = '\0';
  return text;
}

const char* file_extension(const char* text) {
  size_t length = strlen(text);
  // Only positions 2 to next-to-last count, so ".login" and "name." have no extension.
  for (size_t i = 1; i + 1 < length; ++i) {
    if (text[i] == '.') return text + i + 1;
  }
  return text + length;
}

char* file_extension(char* text) {
  return const_cast<char*>(file_extension(static_cast<const char*>(text)));
}

int names_program(const char* path) {
  const char* extension = file_extension(path);
  for (const char* kind : {"exe", "bat", "pl", "cgi"}) {
    if (extension[0] != 0 && starts_with_nocase(extension, kind)) return 1;
  }
  return 0;
}

const char* file_name_part(const char* text) {
  const char* name = text;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

char* file_name_part(char* text) {
  return const_cast<char*>(file_name_part(static_cast<const char*>(text)));
}

const char* file_name_extension(const char* path) {
  return file_extension(file_name_part(path));
}

void counted_path_of(const char* request, bool keep_query, char* out, size_t size) {
  constexpr size_t counted_limit = 255;
  if (size == 0) return;
  if (request == nullptr) request = "";
  size_t end = strnlen(request, counted_limit);
  if (!starts_with_nocase(request, "GET") && !starts_with_nocase(request, "HEAD") &&
      !starts_with_nocase(request, "POST")) {
    snprintf(out, size, "%.*s", static_cast<int>(end), request);
    return;
  }
  size_t start = 0;
  while (start < end && request[start] != ' ') ++start;
  while (start < end && request[start] == ' ') ++start;
  size_t stop = start;
  while (stop < end && request[stop] != ' ' && (keep_query || request[stop] != '?')) ++stop;
  if (stop == start) {
    snprintf(out, size, "%s", "/");
    return;
  }
  snprintf(out, size, "%.*s", static_cast<int>(stop - start), request + start);
}

int extension_equals(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  return strncmp(a, b, 3) == 0 ? 1 : 0;
}

void url_decode(char* text) {
  const char* in = text;
  char* out = text;
  while (*in != '\0') {
    char c = *in++;
    if (c == '+') {
      *out++ = ' ';
    } else if (c == '&') {
      *out++ = '\r';
    } else if (c == '%') {
      // Never step over the terminating NUL: "%4" at the end reads only the "4".
      int high = 0;
      int low = 0;
      if (*in != '\0') high = hex_value(*in++);
      if (*in != '\0') low = hex_value(*in++);
      *out++ = static_cast<char>(high * 16 + low);
    } else {
      *out++ = c;
    }
  }
  *out = '\0';
}

int base64_decode(const char* text, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return 0;
  out[0] = '\0';
  if (text == nullptr) return 0;
  size_t room = out_size - 1;  // one byte is always kept for the NUL
  size_t written = 0;
  const char* in = text;
  while (*in != '\0' && written < room) {
    unsigned long bits = 0;
    for (int i = 0; i < 4; ++i) {
      int value = 0;
      if (*in != '\0') value = base64_value(*in++);
      bits = (bits << 6) | static_cast<unsigned long>(value);
    }
    const char bytes[3] = {static_cast<char>((bits >> 16) & 0xFF),
                           static_cast<char>((bits >> 8) & 0xFF),
                           static_cast<char>(bits & 0xFF)};
    for (int i = 0; i < 3 && written < room; ++i) out[written++] = bytes[i];
  }
  out[written] = '\0';
  // Padding decodes to NUL bytes, and the first NUL ends the text.
  return static_cast<int>(strlen(out));
}

void dotted_quad(const unsigned char address[4], char* out) {
  TextBuilder text{out, 16};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text.add('.');
    text.add_number(address[i]);
  }
  text.finish();
}
