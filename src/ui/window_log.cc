/*
 * Holds the screen log's fixed-capacity text and turns it into what the terminal may show.
 * next_glyph reads one glyph at a position and decides between line ends, tab blanks, printable
 * UTF-8 and the \xHH form of everything else. escaped_text joins glyphs into one line, and
 * layout_rows breaks them into rows of a given width. LogText counts every change in version so
 * views can tell when their rows are stale, and paint_delay spaces repaints.
 */
#include "ui/window_log.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace ui {

size_t LogText::append(const char* piece, size_t piece_length) {
  // length never exceeds the capacity, so room cannot wrap; a longer piece is cut, e.g. with 31990
  // bytes held, 20 offered keeps 10.
  size_t room = screen_log_capacity - length;
  size_t kept = piece_length < room ? piece_length : room;
  // Nothing kept leaves version unchanged, so a full log does not make views rebuild their rows.
  if (kept == 0) return 0;
  memcpy(text + length, piece, kept);
  length += kept;
  ++version;
  return kept;
}

void LogText::reset() {
  length = 0;
  ++version;
}

namespace {

Glyph escaped_byte(unsigned char c) {
  // Four cells for the four bytes of "\xHH", taking one source byte; the 8-byte buffer holds them
  // plus snprintf's NUL.
  Glyph g{Glyph::shown, {}, 4, 4, 1};
  snprintf(g.bytes, sizeof g.bytes, "\\x%02x", c);
  return g;
}

// The length of the UTF-8 sequence at text[at] and its code point; 0 when it is not a
// valid, shortest-form sequence of a scalar value.
int decode_utf8(const unsigned char* s, size_t left, uint32_t* code_point) {
  unsigned char c = s[0];
  int size;
  uint32_t value;
  if (c >= 0xc2 && c <= 0xdf) {
    size = 2;
    value = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    size = 3;
    value = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    size = 4;
    value = c & 0x07;
  } else {
    return 0;
  }
  if (left < static_cast<size_t>(size)) return 0;
  for (int i = 1; i < size; ++i) {
    if ((s[i] & 0xc0) != 0x80) return 0;
    value = (value << 6) | (s[i] & 0x3f);
  }
  // Overlong forms are refused: a 3-byte sequence must reach 0x800, so E0 80 80 (value 0) gives 0,
  // as do surrogates and values above 0x10FFFF.
  static const uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[size] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    return 0;
  }
  *code_point = value;
  return size;
}

}  // namespace

Glyph next_glyph(const char* text, size_t length, size_t at, int column, bool utf8) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  if (c == '\r') {
    if (at + 1 < length && text[at + 1] == '\n') return Glyph{Glyph::line_end, {}, 0, 0, 2};
    // A CR last in the text may be the first half of a CR LF still to come, so it is held:
    // layout_rows skips it and escaped_text writes nothing for it.
    if (at + 1 == length) return Glyph{Glyph::held, {}, 0, 0, 1};
    return escaped_byte(c);
  }
  if (c == '\n') return Glyph{Glyph::line_end, {}, 0, 0, 1};
  if (c == '\t') {
    Glyph g{Glyph::shown, {}, 0, 0, 1};
    // Blanks up to the next multiple of 8: at column 5 a tab takes 3 cells, at column 8 it takes
    // 8.
    g.size = g.width = 8 - column % 8;
    memset(g.bytes, ' ', static_cast<size_t>(g.size));
    return g;
  }
  if (c < 0x20 || c == 0x7f) return escaped_byte(c);
  if (c < 0x80) return Glyph{Glyph::shown, {static_cast<char>(c)}, 1, 1, 1};
  if (!utf8) return escaped_byte(c);
  uint32_t code_point = 0;
  int size = decode_utf8(reinterpret_cast<const unsigned char*>(text + at), length - at,
                         &code_point);
  // C1 controls (CSI among them) act on many terminals in their UTF-8 form too.
  if (size == 0 || code_point < 0xa0) return escaped_byte(c);
  int width = wcwidth(static_cast<wchar_t>(code_point));
  // Only the first byte is escaped here; the next call sees a continuation byte, which fails to
  // decode and is escaped too.
  if (width <= 0) return escaped_byte(c);
  Glyph g{Glyph::shown, {}, size, width, static_cast<size_t>(size)};
  memcpy(g.bytes, text + at, static_cast<size_t>(size));
  return g;
}

std::string escaped_text(const char* text, size_t length, bool utf8) {
  std::string out;
  size_t at = 0;
  while (at < length) {
    Glyph g = next_glyph(text, length, at, static_cast<int>(out.size()), utf8);
    if (g.kind == Glyph::shown) {
      out.append(g.bytes, static_cast<size_t>(g.size));
    } else if (g.kind == Glyph::line_end) {
      // A line end becomes one blank so the result stays on a single line.
      out += ' ';
    }
    at += g.used;
  }
  return out;
}

void layout_rows(const char* text, size_t length, int columns, bool utf8,
                 std::vector<std::string>* rows) {
  rows->clear();
  if (columns < 1) columns = 1;
  std::string row;
  int column = 0;
  size_t at = 0;
  while (at < length) {
    Glyph g = next_glyph(text, length, at, column, utf8);
    at += g.used;
    // A held CR takes no cell and ends no row.
    if (g.kind == Glyph::held) continue;
    if (g.kind == Glyph::line_end) {
      rows->push_back(row);
      row.clear();
      column = 0;
      continue;
    }
    // The column > 0 test puts a glyph wider than the whole row on an empty row instead of
    // wrapping again and again.
    if (column + g.width > columns && column > 0) {
      rows->push_back(row);
      row.clear();
      column = 0;
      // A tab that wrapped starts the new row at its first stop.
      if (text[at - g.used] == '\t') g.size = g.width = 8 < columns ? 8 : columns;
    }
    row.append(g.bytes, static_cast<size_t>(g.size));
    column += g.width;
  }
  // The line being written is shown too; an empty one only after a line end, so the
  // view sees where the next text goes.
  if (!row.empty() || length > 0) rows->push_back(row);
}

int paint_delay(bool dirty, uint64_t now_ms, uint64_t last_paint_ms, int interval_ms) {
  if (!dirty) return -1;
  // The interval is never below paint_interval_ms, so 5 is raised to 20.
  if (interval_ms < paint_interval_ms) interval_ms = paint_interval_ms;
  uint64_t since = now_ms - last_paint_ms;
  // A last paint time of 0 means nothing was painted yet; otherwise the wait is the rest, e.g.
  // interval 20, last 1000 and now 1012 give 8.
  if (last_paint_ms == 0 || since >= static_cast<uint64_t>(interval_ms)) return 0;
  return interval_ms - static_cast<int>(since);
}

}  // namespace ui
