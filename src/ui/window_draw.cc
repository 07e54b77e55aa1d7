// Painting the terminal window: the menu bar, the status band, the screen log and the
// dialogs over them. Every text that may come from outside (the log, notes, message
// boxes, the guide, the title) is written through next_glyph, so no byte of it can move
// the cursor or start a terminal sequence.
#define NCURSES_NOMACROS
#include <curses.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/connection.h"
#include "core/server.h"
#include "ui/commands.h"
#include "ui/status.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace ui {
namespace {

// Colour pair number for the lamps' green, set up by start_colours and read by lamp_cell.
constexpr short pair_green = 1;

// Writes text at (row, column), escaped, cut at `limit` cells and at the screen's edge.
// Returns the cells written.
int put_text(int row, int column, const char* text, size_t length, int limit, attr_t attributes) {
  // Nothing is drawn on rows off the screen or from a column past the right edge; the limit is
  // then cut so no text runs past the last column.
  if (row < 0 || row >= LINES || column >= COLS) return 0;
  if (limit > COLS - column) limit = COLS - column;
  wattr_on(stdscr, attributes, nullptr);
  wmove(stdscr, row, column);
  int used = 0;
  size_t at = 0;
  while (at < length) {
    // Glyphs that are not shown (control bytes, sequences) are skipped; a line end stops the text,
    // so one call writes at most one screen row.
    Glyph g = next_glyph(text, length, at, used, window.utf8);
    at += g.used;
    if (g.kind != Glyph::shown) {
      if (g.kind == Glyph::line_end) break;
      continue;
    }
    // A glyph wider than the room left (a two-cell character in the last cell) is dropped with the
    // rest, not split.
    if (used + g.width > limit) break;
    waddnstr(stdscr, g.bytes, g.size);
    used += g.width;
  }
  wattr_off(stdscr, attributes, nullptr);
  return used;
}

int put(int row, int column, const std::string& text, int limit = 1 << 20, attr_t attributes = A_NORMAL) {
  return put_text(row, column, text.data(), text.size(), limit, attributes);
}

// A menu text without its "&", and the position of the accelerator letter (-1: none).
std::string plain_text(const char* text, int* accelerator) {
  // Each '&' that has a letter after it is dropped, and the accelerator is that letter's index in
  // the result: "E&xit" gives "Exit" and 1. A trailing '&' is kept as text.
  std::string out;
  *accelerator = -1;
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '&' && p[1] != 0) {
      *accelerator = static_cast<int>(out.size());
      continue;
    }
    out += *p;
  }
  return out;
}

void put_menu_text(int row, int column, const char* text, attr_t attributes) {
  int accelerator;
  std::string plain = plain_text(text, &accelerator);
  // The whole text goes first, then the accelerator's cell is drawn again over it, underlined and
  // bold, at the same offset.
  put(row, column, plain, 1 << 20, attributes);
  if (accelerator >= 0) {
    put(row, column + accelerator, plain.substr(static_cast<size_t>(accelerator), 1), 1,
        attributes | A_UNDERLINE | A_BOLD);
  }
}

void fill(int row, int column, int width, chtype c) {
  for (int i = 0; i < width; ++i) {
    // Only columns are clipped to the screen; callers keep rows on it.
    if (column + i >= 0 && column + i < COLS) mvwaddch(stdscr, row, column + i, c);
  }
}

// A framed rectangle, blank inside, with `title` on its top edge.
void frame(int top, int left, int height, int width, const std::string& title) {
  // The inside is blanked first, then the edges; the corners are drawn last over the line ends.
  for (int r = top; r < top + height; ++r) fill(r, left, width, ' ');
  fill(top, left + 1, width - 2, ACS_HLINE);
  fill(top + height - 1, left + 1, width - 2, ACS_HLINE);
  for (int r = top + 1; r < top + height - 1; ++r) {
    fill(r, left, 1, ACS_VLINE);
    fill(r, left + width - 1, 1, ACS_VLINE);
  }
  fill(top, left, 1, ACS_ULCORNER);
  fill(top, left + width - 1, 1, ACS_URCORNER);
  fill(top + height - 1, left, 1, ACS_LLCORNER);
  fill(top + height - 1, left + width - 1, 1, ACS_LRCORNER);
  // The title sits two cells in, padded with a space each side, and is cut to fit inside the
  // corners.
  if (!title.empty()) put(top, left + 2, " " + title + " ", width - 4, A_BOLD);
}

// The head in three rows of six cells: the still picture, or the animation's frames.
const char* const still_head[3] = {" .--. ", "(o  o)", " \\__/ "};
const char* const head_eyes[15] = {"(o  o)", "(o o )", "(oo  )", "(o o )", "(o  o)",
                                   "( o o)", "(  oo)", "( o o)", "(o  o)", "(-  -)",
                                   "(o  o)", "(O  O)", "(o  o)", "(^  ^)", "(o  o)"};
const char* const head_mouths[15] = {" `--' ", " `--' ", " `~~' ", " `--' ", " `--' ",
                                     " `--' ", " `~~' ", " `--' ", " `--' ", " `--' ",
                                     " `--' ", " `()' ", " `--' ", " `~~' ", " `--' "};

void draw_head(int top, int left, bool animated) {
  if (!animated) {
    for (int r = 0; r < 3; ++r) put(top + r, left, still_head[r]);
    return;
  }
  // head_frame runs 0 to 29 while there are 15 pictures, so the cycle plays twice: frame 22 shows
  // picture 7.
  int frame = head_frame % 15;
  put(top, left, " .--. ");
  put(top + 1, left, head_eyes[frame]);
  put(top + 2, left, head_mouths[frame]);
}

// The columns of the five titles on the menu bar.
int popup_column(int popup) {
  // Each title takes its plain length plus two cells of gap: with a first title of four letters,
  // the second starts at column 7.
  int column = 1;
  for (int i = 0; i < popup; ++i) {
    int accelerator;
    column += static_cast<int>(plain_text(menu_popups[i].title, &accelerator).size()) + 2;
  }
  return column;
}

void draw_menu_bar() {
  fill(0, 0, COLS, ' ' | A_REVERSE);
  for (int i = 0; i < menu_popup_count; ++i) {
    // The bar is reversed; the title of the open popup is drawn normal so it stands out.
    attr_t attributes = i == window.popup ? A_NORMAL : A_REVERSE;
    put_menu_text(0, popup_column(i), menu_popups[i].title, attributes);
  }
}

chtype lamp_cell(Lamp lamp) {
  // Without colour the lamps fall back to plain characters; only the never-used dot is dimmed
  // either way.
  chtype green = window.colours ? COLOR_PAIR(pair_green) : A_NORMAL;
  switch (lamp) {
    case Lamp::never_used: return '.' | A_DIM;
    case Lamp::idle: return 'o' | green;
    case Lamp::in_use: return 'O' | green;
    case Lamp::in_use_cursor: return '@' | green | A_BOLD;
  }
  return '.';
}

void draw_band() {
  // The band takes three rows from band_top; the fourth is its bottom edge.
  int bottom = band_top + 3;
  fill(bottom, 0, COLS, ACS_HLINE);
  // At 10 only the host name wait is shown; below 10 the band holds just its edge.
  if (startup_progress == 10) {
    put(band_top + 1, 3, "Getting hostname...");
  } else if (startup_progress >= 20) {
    draw_head(band_top, 0, head_animation != 0);
    char number[32];
    put(band_top, 7, "Hits:", 1 << 20, A_BOLD);
    snprintf(number, sizeof number, "%d", files_sent);
    put(band_top, 14, number);
    put(band_top + 1, 7, "Posts:", 1 << 20, A_BOLD);
    snprintf(number, sizeof number, "%d", posts_received);
    put(band_top + 1, 14, number);
    // One lamp cell per slot from column 7, stopping at the screen's edge.
    for (int i = 0; i < table_size && 7 + i < COLS; ++i) {
      mvwaddch(stdscr, band_top + 2, 7 + i, lamp_cell(lamp_for_slot(i)));
    }
    put(band_top, 42, "T A R N W I C K", 1 << 20, A_BOLD);
    put(band_top + 1, 42, "World Wide Web and Gopher");
  }
  // The bottom edge carries the latest note, or the log's plea to be reset.
  if (window_log.full()) {
    put(bottom, 2, " Screen log full: new text is dropped. Edit > Reset Screen Log makes room ",
        COLS - 4, A_REVERSE | A_BOLD);
  } else if (!window.last_note.empty()) {
    put(bottom, 2, " " + window.last_note + " ", COLS - 4);
  }
}

bool marked(int row) {
  // No anchor means no marks; anchor and cursor can lie either way round, so both ends are sorted
  // first.
  if (window.mark_anchor < 0) return false;
  int low = window.mark_anchor < window.mark_cursor ? window.mark_anchor : window.mark_cursor;
  int high = window.mark_anchor < window.mark_cursor ? window.mark_cursor : window.mark_anchor;
  return row >= low && row <= high;
}

void draw_log() {
  update_rows();
  int height = log_height();
  int count = static_cast<int>(window.rows.size());
  // Following pins the view to the last screenful: 50 rows and a height of 20 give view_top 30.
  if (window.following) window.view_top = count > height ? count - height : 0;
  for (int r = 0; r < height; ++r) {
    int index = window.view_top + r;
    if (index >= count) break;
    attr_t attributes = marked(index) ? A_REVERSE : A_NORMAL;
    // A marked row is reversed across the whole width, not only under its text.
    if (attributes != A_NORMAL) fill(log_top + r, 0, COLS, ' ' | A_REVERSE);
    put(log_top + r, 0, window.rows[static_cast<size_t>(index)], COLS, attributes);
  }
}

void draw_popup() {
  const MenuPopup& popup = menu_popups[window.popup];
  int width = 0;
  for (int i = 0; i < popup.count; ++i) {
    if (popup.items[i].id == 0) continue;
    int accelerator;
    int length = static_cast<int>(plain_text(popup.items[i].text, &accelerator).size());
    if (length > width) width = length;
  }
  // Six cells beyond the longest item: the two edges, the check mark column at left+2 and the text
  // at left+4.
  width += 6;
  int left = popup_column(window.popup) - 1;
  // The popup starts one column before its title but is moved left to stay on screen.
  if (left + width > COLS) left = COLS - width;
  if (left < 0) left = 0;
  frame(1, left, popup.count + 2, width, "");
  const char* check = window.utf8 ? "\xe2\x9c\x93" : "x";
  for (int i = 0; i < popup.count; ++i) {
    int row = 2 + i;
    const MenuItem& item = popup.items[i];
    // A separator (id 0) is a line joined to the frame by tees rather than an item.
    if (item.id == 0) {
      fill(row, left, 1, ACS_LTEE);
      fill(row, left + 1, width - 2, ACS_HLINE);
      fill(row, left + width - 1, 1, ACS_RTEE);
      continue;
    }
    attr_t attributes = i == window.item ? A_REVERSE : A_NORMAL;
    if (attributes != A_NORMAL) fill(row, left + 1, width - 2, ' ' | A_REVERSE);
    if (menu_checked(item.id)) put(row, left + 2, check, 1, attributes);
    put_menu_text(row, left + 4, item.text, attributes);
  }
}

// A dialog of `lines` (already safe rows) centred on the screen, with an OK button.
void draw_dialog(const std::string& caption, const std::vector<std::string>& lines, int width,
                 int head_rows) {
  // Lines, plus the top edge, a blank row, the OK row and the bottom edge: two lines and no head
  // rows give a height of 6 with OK on top+4.
  int height = static_cast<int>(lines.size()) + 4 + head_rows;
  int top = (LINES - height) / 2;
  int left = (COLS - width) / 2;
  if (top < 0) top = 0;
  if (left < 0) left = 0;
  frame(top, left, height, width, caption);
  int row = top + 1 + head_rows;
  for (const std::string& line : lines) put(row++, left + 2, line, width - 4);
  put(top + height - 2, left + (width - 6) / 2, "[ OK ]", 6, A_REVERSE);
}

void draw_message_box(const PendingBox& box) {
  int longest = 0;
  std::vector<std::string> lines;
  // A first pass with a very wide limit finds the longest line in bytes; the second, after the
  // width is held between 16 and the screen's width, wraps the text to fit inside the frame.
  layout_rows(box.text.data(), box.text.size(), 1 << 20, window.utf8, &lines);
  for (const std::string& line : lines) {
    int length = static_cast<int>(line.size());
    if (length > longest) longest = length;
  }
  int width = longest + 4;
  int caption = static_cast<int>(box.caption.size()) + 6;
  if (width < caption) width = caption;
  if (width < 16) width = 16;
  if (width > COLS) width = COLS;
  layout_rows(box.text.data(), box.text.size(), width - 4, window.utf8, &lines);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string caption_text = escaped_text(box.caption.data(), box.caption.size(), window.utf8);
  draw_dialog(caption_text, lines, width, 0);
}

void draw_about_box() {
  std::string version = std::string("Tarnwick/") + server_version;
  // The three empty lines leave room for the head, drawn over them afterwards.
  std::vector<std::string> lines = {"", "", "", version, "A World Wide Web and Gopher Server"};
  int width = 40;
  int height = static_cast<int>(lines.size()) + 4;
  draw_dialog("About Tarnwick", lines, width, 0);
  // The same centring as draw_dialog (height 9, width 40), so the head lands inside the box's
  // first rows.
  int top = (LINES - height) / 2;
  int left = (COLS - width) / 2;
  draw_head(top + 1, (left < 0 ? 0 : left) + 2, head_animation != 0);
}

void draw_help() {
  int width = COLS - 4;
  int height = LINES - 4;
  if (width < 10 || height < 4) {
    width = COLS;
    height = LINES;
  }
  int top = (LINES - height) / 2;
  int left = (COLS - width) / 2;
  std::vector<std::string> lines;
  layout_rows(window.help_text.data(), window.help_text.size(), width - 4, window.utf8, &lines);
  // The room left after the top edge, the hint row and the bottom edge.
  int room = height - 3;
  int count = static_cast<int>(lines.size());
  // Clamped here, since the keys move help_top freely (End sets it huge): 100 lines and a room of
  // 20 allow at most 80. The clamp to 0 comes second so a short guide starts at its top.
  if (window.help_top > count - room) window.help_top = count - room;
  if (window.help_top < 0) window.help_top = 0;
  frame(top, left, height, width, "Tarnwick Help");
  for (int r = 0; r < room && window.help_top + r < count; ++r) {
    put(top + 1 + r, left + 2, lines[static_cast<size_t>(window.help_top + r)], width - 4);
  }
  put(top + height - 2, left + 2, "Up Down PgUp PgDn Home End scroll, Esc closes", width - 4,
      A_DIM);
}

void update_title() {
  const char* title = status_title();
  // The title is sent only when it changes, sparing a terminal sequence on every paint.
  if (window.title_shown == title) return;
  window.title_shown = title;
  write_to_terminal("\033]2;" + escaped_text(title, strlen(title), window.utf8) + "\007");
}

}  // namespace

void write_to_terminal(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Writes may be partial; the loop sends the rest, and gives up on an error or a zero write,
    // dropping what is left.
    ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void update_rows() {
  // Rows are laid out again only when the log or the screen's width changed since the last layout.
  if (window.rows_version == window_log.version && window.rows_width == COLS) return;
  // A new width moves every row's index, so the marks are dropped.
  if (window.rows_width != COLS) window.mark_anchor = window.mark_cursor = -1;
  layout_rows(window_log.text, window_log.length, COLS, window.utf8, &window.rows);
  window.rows_version = window_log.version;
  window.rows_width = COLS;
  int count = static_cast<int>(window.rows.size());
  // After a layout with fewer rows, the view and the marks are kept within the new count.
  if (window.view_top >= count) window.view_top = count > 0 ? count - 1 : 0;
  if (window.mark_cursor >= count) window.mark_anchor = window.mark_cursor = -1;
}

int log_height() {
  // Zero on a terminal too short to show any log row.
  int height = LINES - log_top;
  return height > 0 ? height : 0;
}

void paint_window() {
  // Layers are drawn bottom to top, so a message box covers help, the about box, the popup and the
  // log.
  werase(stdscr);
  draw_menu_bar();
  draw_band();
  if (!window.minimized) draw_log();
  if (window.popup >= 0) draw_popup();
  if (window.about_open) draw_about_box();
  if (window.help_open) draw_help();
  if (!window.boxes.empty()) draw_message_box(window.boxes.front());
  wnoutrefresh(stdscr);
  doupdate();
  // The title is written straight to the terminal, after curses has sent its output, so the two
  // never interleave.
  update_title();
}

void start_colours() {
  if (!has_colors() || start_color() == ERR) return;
  // Default colours let -1 keep the terminal's own background behind the green; a failed pair
  // leaves colours off.
  use_default_colors();
  window.colours = init_pair(pair_green, COLOR_GREEN, -1) != ERR;
}

}  // namespace ui
