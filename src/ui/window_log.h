// The window's pure parts, kept apart from the terminal so tests reach them: the screen
// log's text with its capacity, the rows it is shown in, the escaping that keeps bytes
// from clients away from the terminal, and the pace of repaints.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ui {

// The screen log control's capacity in characters (bytes: the control was an ANSI one).
constexpr size_t screen_log_capacity = 32000;

// The text of the screen log as the control holds it: appends keep what fits under the
// capacity and drop the rest; the text is never trimmed from the front, only reset makes
// room again.
struct LogText {
  char text[screen_log_capacity];
  size_t length = 0;
  // Counts every change, so a view knows when its rows are stale.
  uint64_t version = 0;

  // Returns the number of bytes kept (0 once the log is full).
  size_t append(const char* piece, size_t piece_length);
  void reset();
  bool full() const { return length >= screen_log_capacity; }
};

// One glyph of log text as the terminal is to show it: the bytes to write (text that
// cannot move the cursor or start a sequence) and the cells they take.
struct Glyph {
  enum Kind { shown, line_end, held };  // held: a CR at the end, waiting for its LF
  Kind kind;
  char bytes[8];
  int size;   // bytes used in `bytes`
  int width;  // cells
  size_t used;  // bytes of the source text taken
};

// The glyph that starts at text[at]. CR LF and a lone LF end a line. A tab is shown as
// blanks up to the next multiple of 8 from `column`. Control bytes (C0, DEL, and C1 in
// UTF-8 form), bytes that are not valid UTF-8, characters the terminal cannot size, and
// with `utf8` false every byte above 0x7f, are shown as "\xHH", one per byte, as the
// headless log shows them.
Glyph next_glyph(const char* text, size_t length, size_t at, int column, bool utf8);

// Safe text of one line of the terminal.
std::string escaped_text(const char* text, size_t length, bool utf8);

// The text broken into rows of at most `columns` cells (long lines wrap). Each row is
// safe to write to the terminal as it is.
void layout_rows(const char* text, size_t length, int columns, bool utf8,
                 std::vector<std::string>* rows);

// Repaints are coalesced: a change only marks the display dirty, and it is painted when
// the last paint is at least `interval_ms` old: paint_interval_ms after the operator's
// keys, and also at least a timer period after the server's own changes, so a busy
// server pays at most one paint per tick. Returns how many milliseconds to wait before
// painting (0: paint now; -1: nothing to paint).
constexpr int paint_interval_ms = 20;
int paint_delay(bool dirty, uint64_t now_ms, uint64_t last_paint_ms, int interval_ms);

}  // namespace ui
