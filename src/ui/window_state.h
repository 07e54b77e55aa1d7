// What the terminal window keeps between messages; shared by window.cc (the terminal,
// its input and the display port) and window_draw.cc (painting). Not for other files.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ui/window_log.h"

namespace ui {

struct PendingBox {
  std::string caption;
  std::string text;
};

struct WindowState {
  bool open = false;
  bool lost = false;  // the terminal went away: nothing is shown any more
  bool utf8 = false;
  bool colours = false;
  int saved_stderr = -1;

  // A change waits for the next paint; paints keep their pace (paint_delay).
  bool dirty = false;
  bool operator_waits = false;  // the change answers a key: painted at the shorter pace
  uint64_t last_paint_ms = 0;
  bool wake_asked = false;

  bool minimized = false;

  // The open pop-up (-1: none) and its highlighted item.
  int popup = -1;
  int item = 0;

  // Message boxes wait their turn: the first is shown, the others after it is closed.
  std::deque<PendingBox> boxes;
  bool about_open = false;
  bool help_open = false;
  std::string help_text;
  int help_top = 0;

  // The log's rows for the current width, made again when the log or the width changes.
  std::vector<std::string> rows;
  uint64_t rows_version = UINT64_MAX;
  int rows_width = -1;
  // The view: following shows the newest rows; otherwise view_top is the first row shown.
  bool following = true;
  int view_top = 0;
  // Marked rows, from mark_anchor to mark_cursor (-1: none).
  int mark_anchor = -1;
  int mark_cursor = -1;

  std::string title_shown;
  std::string last_note;
};

extern WindowState window;
extern LogText window_log;

// The band's first row and the log's first row.
constexpr int band_top = 1;
constexpr int log_top = 5;

// window_draw.cc
void paint_window();
// Sets up the band's colours where the terminal has them.
void start_colours();
// Writes a terminal sequence of our own (title, clipboard) past curses, after its output.
void write_to_terminal(const std::string& bytes);
// Brings `rows` up to date with the log and the terminal's width.
void update_rows();
// The number of log rows the terminal has room for.
int log_height();

}  // namespace ui
