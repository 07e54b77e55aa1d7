// The terminal window: taking the terminal over and giving it back, the keys, and the
// display port while the window is open. Painting is in window_draw.cc.
#define NCURSES_NOMACROS
#include "ui/window.h"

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
#include <fstream>
#include <sstream>

#include "config/settings.h"
#include "platform/clock.h"
#include "platform/loop.h"
#include "ui/commands.h"
#include "ui/status.h"
#include "ui/ui.h"
#include "ui/window_keys.h"
#include "ui/window_state.h"

namespace ui {

WindowState window;
LogText window_log;

namespace {

SCREEN* screen = nullptr;

// A change of the server's (the log, the band).
void mark_dirty() { window.dirty = true; }
// A change the operator waits for (a key's effect, a message box).
void mark_dirty_for_operator() {
  window.dirty = true;
  window.operator_waits = true;
}

void paint_if_due() {
  if (!window.open) return;
  uint64_t now = platform::tick_ms();
  int interval = window.operator_waits ? paint_interval_ms : settings.pollevery;
  int delay = paint_delay(window.dirty, now, window.last_paint_ms, interval);
  if (delay < 0) return;
  if (delay > 0) {
    // Held back to keep the pace; the loop comes back for it even when nothing else
    // happens meanwhile.
    if (!window.wake_asked) platform::wake_after(delay);
    window.wake_asked = true;
    return;
  }
  window.dirty = false;
  window.operator_waits = false;
  window.wake_asked = false;
  window.last_paint_ms = now == 0 ? 1 : now;
  paint_window();
}

std::string base64(const std::string& bytes) {
  static const char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                 uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += digits[(v >> shift) & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The terminal's clipboard sequence (OSC 52); the terminal decides whether to take it.
void copy_to_clipboard(const std::string& text) {
  // Whatever is pending is painted first, so the sequence does not split curses' output.
  paint_window();
  write_to_terminal("\033]52;c;" + base64(text) + "\007");
}

// ---- The keys ----

// The accelerator letter of a menu text ("E&xit" gives 'x'), lower case; 0 when none.
char accelerator_of(const char* text) {
  const char* amp = strchr(text, '&');
  if (amp == nullptr || amp[1] == 0) return 0;
  char c = amp[1];
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void open_popup(int popup) {
  window.popup = (popup + menu_popup_count) % menu_popup_count;
  window.item = 0;
  const MenuPopup& p = menu_popups[window.popup];
  while (window.item < p.count && p.items[window.item].id == 0) ++window.item;
}

// Moves the highlight by `step` (1 or -1), skipping separators, wrapping around.
void move_item(int step) {
  const MenuPopup& p = menu_popups[window.popup];
  for (int tries = 0; tries < p.count; ++tries) {
    window.item = (window.item + step + p.count) % p.count;
    if (p.items[window.item].id != 0) return;
  }
}

int popup_of_letter(char letter) {
  for (int i = 0; i < menu_popup_count; ++i) {
    if (accelerator_of(menu_popups[i].title) == lower(letter)) return i;
  }
  return -1;
}

void choose(int id) {
  window.popup = -1;
  mark_dirty();
  handle_command(id);
}

void menu_key(const Key& key) {
  const MenuPopup& p = menu_popups[window.popup];
  switch (key.kind) {
    case KeyKind::escape:
    case KeyKind::f10:
      window.popup = -1;
      return;
    case KeyKind::up: move_item(-1); return;
    case KeyKind::down: move_item(1); return;
    case KeyKind::left: open_popup(window.popup - 1); return;
    case KeyKind::right: open_popup(window.popup + 1); return;
    case KeyKind::enter:
      if (window.item < p.count && p.items[window.item].id != 0) choose(p.items[window.item].id);
      return;
    case KeyKind::alt: {
      int popup = popup_of_letter(key.letter);
      if (popup >= 0) open_popup(popup);
      return;
    }
    case KeyKind::character:
      for (int i = 0; i < p.count; ++i) {
        if (p.items[i].id != 0 && accelerator_of(p.items[i].text) == lower(key.letter)) {
          choose(p.items[i].id);
          return;
        }
      }
      return;
    default:
      return;
  }
}

void help_key(const Key& key) {
  int page = LINES - 7 > 1 ? LINES - 7 : 1;
  switch (key.kind) {
    case KeyKind::escape:
    case KeyKind::enter:
      window.help_open = false;
      window.help_text.clear();
      return;
    case KeyKind::character:
      if (key.letter == 'q') {
        window.help_open = false;
        window.help_text.clear();
      }
      return;
    case KeyKind::up: --window.help_top; return;
    case KeyKind::down: ++window.help_top; return;
    case KeyKind::page_up: window.help_top -= page; return;
    case KeyKind::page_down: window.help_top += page; return;
    case KeyKind::home: window.help_top = 0; return;
    case KeyKind::end: window.help_top = 1 << 30; return;  // the painter clamps it
    default: return;
  }
}

// Scrolls the log view so that row `row` is on screen; following stops unless the view
// reaches the end.
void show_row(int row) {
  int height = log_height();
  int count = static_cast<int>(window.rows.size());
  int top = window.following ? (count > height ? count - height : 0) : window.view_top;
  if (row < top) top = row;
  if (row >= top + height) top = row - height + 1;
  if (top < 0) top = 0;
  window.view_top = top;
  window.following = top + height >= count;
}

void scroll_log(int rows) {
  update_rows();
  int height = log_height();
  int count = static_cast<int>(window.rows.size());
  int bottom = count > height ? count - height : 0;
  int top = window.following ? bottom : window.view_top;
  top += rows;
  if (top < 0) top = 0;
  if (top >= bottom) {
    window.following = true;
    return;
  }
  window.following = false;
  window.view_top = top;
}

void mark_key(int step) {
  update_rows();
  int count = static_cast<int>(window.rows.size());
  if (count == 0) return;
  if (window.mark_anchor < 0) {
    int height = log_height();
    int top = window.following ? (count > height ? count - height : 0) : window.view_top;
    int last = top + height - 1 < count - 1 ? top + height - 1 : count - 1;
    // The row after the last line end is empty: the marks start on the line above it.
    if (last > 0 && window.rows[static_cast<size_t>(last)].empty()) --last;
    window.mark_anchor = window.mark_cursor = last;
  } else {
    window.mark_cursor += step;
    if (window.mark_cursor < 0) window.mark_cursor = 0;
    if (window.mark_cursor >= count) window.mark_cursor = count - 1;
  }
  show_row(window.mark_cursor);
}

void main_key(const Key& key) {
  int page = log_height() > 1 ? log_height() - 1 : 1;
  switch (key.kind) {
    case KeyKind::f10: open_popup(0); return;
    case KeyKind::alt: {
      int popup = popup_of_letter(key.letter);
      if (popup >= 0) open_popup(popup);
      return;
    }
    case KeyKind::escape:
    case KeyKind::enter:
      if (window.about_open) {
        window.about_open = false;
      } else if (key.kind == KeyKind::escape) {
        window.mark_anchor = window.mark_cursor = -1;
      }
      return;
    case KeyKind::page_up: scroll_log(-page); return;
    case KeyKind::page_down: scroll_log(page); return;
    case KeyKind::up: scroll_log(-1); return;
    case KeyKind::down: scroll_log(1); return;
    case KeyKind::home:
      update_rows();
      window.following = window.rows.size() <= static_cast<size_t>(log_height());
      window.view_top = 0;
      return;
    case KeyKind::end: window.following = true; return;
    case KeyKind::shift_up: mark_key(-1); return;
    case KeyKind::shift_down: mark_key(1); return;
    default: return;
  }
}

void handle_key(const Key& key) {
  mark_dirty_for_operator();
  if (window.minimized) {
    window.minimized = false;
    return;
  }
  if (!window.boxes.empty()) {
    bool closes = key.kind == KeyKind::enter || key.kind == KeyKind::escape ||
                  (key.kind == KeyKind::character && (key.letter == ' ' || lower(key.letter) == 'o'));
    if (closes) window.boxes.pop_front();
    return;
  }
  if (window.help_open) {
    help_key(key);
    return;
  }
  if (window.popup >= 0) {
    menu_key(key);
    return;
  }
  main_key(key);
}

// The terminal is gone: nothing can be shown or read any more. The server goes on
// serving without a display until it is told to stop by a signal or the control channel.
void lose_terminal() {
  platform::unwatch_input();
  window.lost = true;
  window.open = false;
  window.boxes.clear();
  if (screen != nullptr) {
    endwin();
    delscreen(screen);
    screen = nullptr;
  }
}

}  // namespace

bool window_open() {
  if (window.open) return true;
  setlocale(LC_CTYPE, "");
  window.utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // Our handler first, so curses leaves SIGWINCH to the loop's flag.
  platform::watch_resize();
  screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) return false;
  set_term(screen);
  cbreak();
  noecho();
  nonl();
  // Ctrl+Z would stop the whole server, not only its window: the key is left unbound while
  // the window is open (endwin gives the terminal its own modes back). Ctrl+C stays SIGINT.
  termios modes;
  if (tcgetattr(STDIN_FILENO, &modes) == 0) {
    modes.c_cc[VSUSP] = _POSIX_VDISABLE;
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    def_prog_mode();
  }
  curs_set(0);
  start_colours();
  if (!platform::watch_input(STDIN_FILENO)) {
    endwin();
    delscreen(screen);
    screen = nullptr;
    return false;
  }
  // Children (CGI programs) and stray diagnostics must not write over the window.
  fflush(stderr);
  window.saved_stderr = dup(STDERR_FILENO);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    dup2(null_fd, STDERR_FILENO);
    close(null_fd);
  }
  window.open = true;
  window.lost = false;
  // Save the terminal's title (xterm's title stack) to give it back at the end.
  write_to_terminal("\033[22;2t");
  window.title_shown.clear();
  window.dirty = true;
  paint_if_due();
  return true;
}

void window_close() {
  if (window.saved_stderr >= 0) {
    fflush(stderr);
    dup2(window.saved_stderr, STDERR_FILENO);
    close(window.saved_stderr);
    window.saved_stderr = -1;
  }
  if (!window.open) return;
  platform::unwatch_input();
  window.open = false;
  endwin();
  delscreen(screen);
  screen = nullptr;
  write_to_terminal("\033[23;2t");
}

bool window_is_open() { return window.open; }
bool window_terminal_lost() { return window.lost; }

void window_input() {
  if (!window.open) return;
  char bytes[512];
  ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
    lose_terminal();
    return;
  }
  if (n < 0) return;
  Key keys[512];
  int count = parse_keys(bytes, static_cast<size_t>(n), keys, 512);
  for (int i = 0; i < count && window.open; ++i) handle_key(keys[i]);
  paint_if_due();
}

void window_resize() {
  if (!window.open) return;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resize_term(size.ws_row, size.ws_col);
  }
  // Everything is drawn anew: the terminal may have lost what it showed.
  clearok(stdscr, TRUE);
  mark_dirty_for_operator();
  paint_if_due();
}

void window_after_message() {
  if (window.dirty) paint_if_due();
}

void window_show_log_text(const char* text, size_t length) {
  if (window_log.append(text, length) > 0) mark_dirty();
}

void window_flush_display() { paint_if_due(); }

void window_message_box(const char* text, const char* caption) {
  window.boxes.push_back(PendingBox{caption, text});
  mark_dirty_for_operator();
}

void window_note(const char* text) {
  window.last_note = text;
  mark_dirty();
}

void window_beep() { ::beep(); }

void window_refresh_status() {
  mark_dirty();
  step_head();
}

void window_copy_selection() {
  update_rows();
  int low, high;
  if (window.mark_anchor >= 0) {
    low = window.mark_anchor < window.mark_cursor ? window.mark_anchor : window.mark_cursor;
    high = window.mark_anchor < window.mark_cursor ? window.mark_cursor : window.mark_anchor;
  } else {
    int height = log_height();
    int count = static_cast<int>(window.rows.size());
    low = window.following ? (count > height ? count - height : 0) : window.view_top;
    high = low + height - 1 < count - 1 ? low + height - 1 : count - 1;
  }
  std::string text;
  for (int r = low; r <= high; ++r) text += window.rows[static_cast<size_t>(r)] + "\n";
  copy_to_clipboard(text);
}

void window_copy_all() {
  // The whole log, a line of text per line of the log (long lines unwrapped).
  std::vector<std::string> lines;
  layout_rows(window_log.text, window_log.length, 1 << 30, window.utf8, &lines);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  update_rows();
  // The selection stays visible: every row is marked.
  if (!window.rows.empty()) {
    window.mark_anchor = 0;
    window.mark_cursor = static_cast<int>(window.rows.size()) - 1;
  }
  mark_dirty();
  copy_to_clipboard(text);
}

void window_reset_log() {
  window_log.reset();
  window.mark_anchor = window.mark_cursor = -1;
  window.following = true;
  window.view_top = 0;
  mark_dirty();
}

void window_show_help() {
  std::string path = help_file_path();
  std::ifstream in(path, std::ios::binary);
  if (path.empty() || !in) {
    window_message_box("The operator's guide twk.hlp was not found.", "Tarnwick Help");
    return;
  }
  std::stringstream content;
  content << in.rdbuf();
  window.help_text = content.str();
  window.help_top = 0;
  window.help_open = true;
  mark_dirty();
}

void window_open_about_box() {
  if (window.about_open) return;
  window.about_open = true;
  mark_dirty();
}

bool window_about_box_open() { return window.about_open; }

void window_minimize() {
  window.minimized = true;
  mark_dirty();
}

void window_invalidate_head() { mark_dirty(); }

}  // namespace ui
