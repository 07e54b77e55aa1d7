#include "util/html.h"

#include <cstdio>
#include <cstring>

char* html_escape(const char* text, char* out, size_t size) {
  if (size == 0) return out;
  size_t used = 0;
  for (const char* p = text; p != nullptr && *p != 0; ++p) {
    const char* piece;
    char single[2] = {*p, 0};
    switch (*p) {
      case '<': piece = "&lt;"; break;
      case '>': piece = "&gt;"; break;
      case '&': piece = "&amp;"; break;
      case '"': piece = "&quot;"; break;
      default: piece = single; break;
    }
    size_t length = strlen(piece);
    if (used + length >= size) break;
    memcpy(out + used, piece, length);
    used += length;
  }
  out[used] = 0;
  return out;
}

char* percent_encode_controls(const char* text, char* out, size_t size) {
  if (size == 0) return out;
  size_t used = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; ++p) {
    if (*p < 0x20 || *p == 0x7f) {
      if (used + 3 >= size) break;
      snprintf(out + used, 4, "%%%02X", *p);
      used += 3;
    } else {
      if (used + 1 >= size) break;
      out[used++] = static_cast<char>(*p);
    }
  }
  out[used] = 0;
  return out;
}
