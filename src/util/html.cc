/*
 * Escapes client text for replies and logs. It writes HTML entities into a fixed buffer or onto a
 * string, percent escapes for control bytes or for a whole URL path, and \xhh for control bytes in
 * log lines. The fixed-buffer writers stop before a piece that would leave no room for the NUL.
 * They NUL-terminate out whenever size is above zero.
 */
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
    // The >= keeps one byte for the NUL: with size 5 and nothing used, "&amp;" (5 bytes) is not
    // written.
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
      // A control byte needs three bytes plus the NUL; snprintf is given 4 so its own NUL lands
      // inside the buffer.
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

void append_html_escaped(const char* text, std::string* out) {
  if (text == nullptr) return;
  for (const char* p = text;;) {
    // Runs of plain bytes go over in one piece.
    size_t plain = strcspn(p, "<>&\"");
    out->append(p, plain);
    p += plain;
    switch (*p) {
      case '<': out->append("&lt;"); break;
      case '>': out->append("&gt;"); break;
      case '&': out->append("&amp;"); break;
      case '"': out->append("&quot;"); break;
      default: return;
    }
    ++p;
  }
}

void append_url_path(const char* text, std::string* out) {
  static const char hex_digits[] = "0123456789ABCDEF";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; ++p) {
    unsigned char c = *p;
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 (c != 0 && strchr("-_.~/!$()*,;:@", c) != nullptr);
    if (plain) {
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back('%');
      // The high and low nibbles index upper-case digits, so a blank (0x20) becomes %20.
      out->push_back(hex_digits[c >> 4]);
      out->push_back(hex_digits[c & 0x0F]);
    }
  }
}

char* escape_control_bytes(const char* text, char* out, size_t size) {
  if (size == 0) return out;
  size_t used = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    bool control = c < 0x20 || c == 0x7f;
    size_t needed = control ? 4 : 1;
    // The >= leaves room for the NUL: with size 5, a control byte's 4 bytes still fit, then any
    // further byte stops the loop.
    if (used + needed >= size) break;
    if (control) {
      static constexpr char hex[] = "0123456789abcdef";
      out[used] = '\\';
      out[used + 1] = 'x';
      out[used + 2] = hex[c >> 4];
      out[used + 3] = hex[c & 15];
    } else {
      out[used] = static_cast<char>(c);
    }
    used += needed;
  }
  out[used] = '\0';
  return out;
}
