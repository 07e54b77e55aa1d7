// The operator's terminal as a screen of cells: the program's standard input and output
// taken over for full-screen drawing (by the terminal library), the keys read from it and
// its own sequences written past the library. One terminal per process. While it is not
// open the drawing operations do nothing and the size is 0 by 0.
//
// Drawing goes to a screen kept in memory; terminal_flush sends the terminal only the
// cells that changed since the last flush. Rows and columns count from 0 at the top left.
// Texts handed to the drawing operations must already be safe: printable, every glyph
// whole, no control byte (the window escapes whatever comes from outside).
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// How a cell is drawn. The flags combine with |. green is shown plain where the terminal
// has no colours.
enum class CellStyle : uint8_t {
  normal = 0,
  reverse = 1,
  bold = 2,
  dim = 4,
  underline = 8,
  green = 16,
};
constexpr CellStyle operator|(CellStyle a, CellStyle b) {
  return static_cast<CellStyle>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr bool has_style(CellStyle style, CellStyle flag) {
  return (static_cast<uint8_t>(style) & static_cast<uint8_t>(flag)) != 0;
}

// The pieces of the line-drawing set (single lines).
enum class LinePiece {
  horizontal, vertical, upper_left, upper_right, lower_left, lower_right, left_tee, right_tee
};

// Takes the terminal: the character set is taken from the environment's locale, keys come
// unbuffered and unechoed, CR is not turned into LF, the suspend key (Ctrl+Z) is unbound,
// the cursor is hidden and colours are started where the terminal has them. SIGWINCH must
// be watched before (platform::watch_resize): a handler found in place is left alone.
// Returns false, leaving the terminal as it was, when it cannot be driven (not a terminal,
// an unknown terminal type).
bool terminal_open();
// Gives the terminal its own modes back and frees the screen; nothing when not open.
void terminal_close();
// The locale's character set is UTF-8 (known after terminal_open, also when it failed).
bool terminal_utf8();

// The screen's size in cells.
int terminal_rows();
int terminal_columns();
// Takes the terminal's new size after a SIGWINCH; the next flush draws every cell anew,
// since the terminal may have lost what it showed.
void terminal_resize();

// Blanks the whole screen (in memory).
void terminal_erase();
// Writes `size` bytes of safe text from (row, column) in `style`. The caller keeps the
// text within the row; nothing is written when the row is off the screen.
void terminal_put(int row, int column, const char* text, size_t size, CellStyle style);
// Writes the character `c` (printable ASCII) in `count` cells from (row, column)
// rightwards, in `style`; cells off the screen are left out.
void terminal_fill(int row, int column, int count, char c, CellStyle style);
// Draws `piece` in `count` cells from (row, column) rightwards; cells off the screen are
// left out.
void terminal_line(int row, int column, int count, LinePiece piece);
// A framed rectangle, blank inside, with its top left corner at (top, left).
void terminal_box(int top, int left, int height, int width);
// Sends the changed cells to the terminal.
void terminal_flush();
// Rings the terminal's bell.
void terminal_bell();

// Writes a terminal sequence of our own (the title, the clipboard) to standard output as
// it is, past the drawn screen; flush first so it does not split the library's output.
void terminal_write(const char* bytes, size_t size);
// The descriptor the keys arrive on, for platform::watch_input.
int terminal_input();
// Reads the bytes the keys sent, at most `capacity`; called when the loop reports input.
// Returns the count, 0 when none wait after all (or the read was interrupted), or -1 when
// the terminal is gone (end of file or an I/O error).
int terminal_read(char* bytes, size_t capacity);

// Sends standard error (children's and stray diagnostics) to /dev/null so nothing writes
// over the screen, keeping the old one; terminal_restore_stderr puts it back (nothing
// when it is not held).
void terminal_hold_stderr();
void terminal_restore_stderr();

}  // namespace platform
