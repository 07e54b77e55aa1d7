// The terminal through ncurses (its wide-character build shows UTF-8): one screen made
// with newterm on standard output and input, drawn on stdscr.
#define NCURSES_NOMACROS
#include "platform/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// Colour pair 0 is the curses default and cannot be redefined, so green takes pair 1.
constexpr short pair_green = 1;

// Null while the terminal is closed; every drawing call checks it and does nothing then, and
// terminal_open is a no-op once it is set.
SCREEN* screen = nullptr;
bool utf8 = false;
bool colours = false;
// A duplicate of the original standard error while terminal_hold_stderr is in force, else -1.
int saved_stderr = -1;

attr_t attributes_of(CellStyle style) {
  attr_t attributes = A_NORMAL;
  if (has_style(style, CellStyle::reverse)) attributes |= A_REVERSE;
  if (has_style(style, CellStyle::bold)) attributes |= A_BOLD;
  if (has_style(style, CellStyle::dim)) attributes |= A_DIM;
  if (has_style(style, CellStyle::underline)) attributes |= A_UNDERLINE;
  // Green is applied only when start_colours set up pair 1; on a terminal without colours the text
  // shows in its other styles alone.
  if (has_style(style, CellStyle::green) && colours) attributes |= COLOR_PAIR(pair_green);
  return attributes;
}

chtype piece_of(LinePiece piece) {
  switch (piece) {
    case LinePiece::horizontal: return ACS_HLINE;
    case LinePiece::vertical: return ACS_VLINE;
    case LinePiece::upper_left: return ACS_ULCORNER;
    case LinePiece::upper_right: return ACS_URCORNER;
    case LinePiece::lower_left: return ACS_LLCORNER;
    case LinePiece::lower_right: return ACS_LRCORNER;
    case LinePiece::left_tee: return ACS_LTEE;
    case LinePiece::right_tee: return ACS_RTEE;
  }
  // Reached only for a value outside the enum's cases.
  return ACS_HLINE;
}

// The cells of the row from `column`, left out where they are off the screen.
void fill_cells(int row, int column, int count, chtype cell) {
  // Clips each cell on its own: from column -2 with count 5 and COLS 80, only columns 0, 1 and 2
  // are drawn.
  for (int i = 0; i < count; ++i) {
    if (column + i >= 0 && column + i < COLS) mvwaddch(stdscr, row, column + i, cell);
  }
}

// Green on the terminal's own background, where the terminal has colours.
void start_colours() {
  colours = false;
  if (!has_colors() || start_color() == ERR) return;
  use_default_colors();
  // With use_default_colors, -1 keeps the terminal's own background behind the green.
  colours = init_pair(pair_green, COLOR_GREEN, -1) != ERR;
}

}  // namespace

bool terminal_open() {
  if (screen != nullptr) return true;
  // The locale must be set before newterm so ncurses reads multibyte UTF-8; the codeset check
  // alone decides terminal_utf8.
  setlocale(LC_CTYPE, "");
  utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) return false;
  set_term(screen);
  cbreak();
  noecho();
  nonl();
  // Ctrl+Z would stop the whole server, not only its window: the key is left unbound while
  // the terminal is ours (endwin gives the terminal its own modes back). Ctrl+C stays SIGINT.
  termios modes;
  if (tcgetattr(STDIN_FILENO, &modes) == 0) {
    modes.c_cc[VSUSP] = _POSIX_VDISABLE;
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    // Saves these modes, with suspend disabled, as the program mode that curses restores when it
    // takes the terminal back.
    def_prog_mode();
  }
  curs_set(0);
  start_colours();
  return true;
}

void terminal_close() {
  if (screen == nullptr) return;
  endwin();
  delscreen(screen);
  screen = nullptr;
}

bool terminal_utf8() { return utf8; }

int terminal_rows() { return screen != nullptr ? LINES : 0; }
int terminal_columns() { return screen != nullptr ? COLS : 0; }

void terminal_resize() {
  if (screen == nullptr) return;
  winsize size{};
  // A size of zero rows or columns is ignored; clearok forces a full repaint at the next flush
  // either way.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resize_term(size.ws_row, size.ws_col);
  }
  clearok(stdscr, TRUE);
}

void terminal_erase() {
  if (screen != nullptr) werase(stdscr);
}

void terminal_put(int row, int column, const char* text, size_t size, CellStyle style) {
  if (screen == nullptr || row < 0 || row >= LINES || column >= COLS) return;
  attr_t attributes = attributes_of(style);
  wattr_on(stdscr, attributes, nullptr);
  wmove(stdscr, row, column);
  // `size` counts bytes; with zero only the cursor moves.
  if (size > 0) waddnstr(stdscr, text, static_cast<int>(size));
  wattr_off(stdscr, attributes, nullptr);
}

void terminal_fill(int row, int column, int count, char c, CellStyle style) {
  if (screen == nullptr) return;
  // Going through unsigned char keeps a byte above 127 from sign-extending into the attribute bits
  // of the chtype.
  fill_cells(row, column, count, static_cast<chtype>(static_cast<unsigned char>(c)) |
                                     attributes_of(style));
}

void terminal_line(int row, int column, int count, LinePiece piece) {
  if (screen != nullptr) fill_cells(row, column, count, piece_of(piece));
}

void terminal_box(int top, int left, int height, int width) {
  if (screen == nullptr) return;
  // Blanks the whole area first, draws edges, then corners last over the edge ends: at top 0, left
  // 0, height 3, width 10, the lines cover columns 1 to 8 and rows 1 only.
  for (int r = top; r < top + height; ++r) fill_cells(r, left, width, ' ');
  fill_cells(top, left + 1, width - 2, ACS_HLINE);
  fill_cells(top + height - 1, left + 1, width - 2, ACS_HLINE);
  for (int r = top + 1; r < top + height - 1; ++r) {
    fill_cells(r, left, 1, ACS_VLINE);
    fill_cells(r, left + width - 1, 1, ACS_VLINE);
  }
  fill_cells(top, left, 1, ACS_ULCORNER);
  fill_cells(top, left + width - 1, 1, ACS_URCORNER);
  fill_cells(top + height - 1, left, 1, ACS_LLCORNER);
  fill_cells(top + height - 1, left + width - 1, 1, ACS_LRCORNER);
}

void terminal_flush() {
  if (screen == nullptr) return;
  // Both steps together send the screen's changes in a single update.
  wnoutrefresh(stdscr);
  doupdate();
}

void terminal_bell() {
  if (screen != nullptr) beep();
}

// Writes straight to standard output, bypassing curses; a failed or zero write stops it and drops
// the rest.
void terminal_write(const char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(STDOUT_FILENO, bytes + done, size - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

int terminal_input() { return STDIN_FILENO; }

int terminal_read(char* bytes, size_t capacity) {
  ssize_t n = read(STDIN_FILENO, bytes, capacity);
  if (n > 0) return static_cast<int>(n);
  // More than 0 is bytes read, 0 means try again (interrupted or no data yet), and -1 means input
  // ended or failed.
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) return -1;
  return 0;
}

void terminal_hold_stderr() {
  if (saved_stderr >= 0) return;
  // Flushed first so text already buffered goes to the old standard error, not to /dev/null.
  fflush(stderr);
  saved_stderr = dup(STDERR_FILENO);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    dup2(null_fd, STDERR_FILENO);
    close(null_fd);
  }
}

void terminal_restore_stderr() {
  if (saved_stderr < 0) return;
  // Flushes what was written while held, into /dev/null, before the original is put back.
  fflush(stderr);
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);
  saved_stderr = -1;
}

}  // namespace platform
