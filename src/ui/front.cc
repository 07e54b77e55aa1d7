// The display port (ui.h) sends each call to the front end in use: the terminal window
// while it is open, nothing once the terminal it was on is gone, headless otherwise.
#include "ui/headless.h"
#include "ui/ui.h"
#include "ui/window.h"

namespace ui {
namespace {

enum class FrontEnd { headless, window, none };

FrontEnd front_end() {
  if (window_is_open()) return FrontEnd::window;
  return window_terminal_lost() ? FrontEnd::none : FrontEnd::headless;
}

}  // namespace

void show_log_text(const char* text, size_t length) {
  switch (front_end()) {
    case FrontEnd::window: return window_show_log_text(text, length);
    case FrontEnd::headless: return headless::show_log_text(text, length);
    case FrontEnd::none: return;
  }
}

void flush_display() {
  switch (front_end()) {
    case FrontEnd::window: return window_flush_display();
    case FrontEnd::headless: return headless::flush_display();
    case FrontEnd::none: return;
  }
}

void message_box(const char* text, const char* caption) {
  switch (front_end()) {
    case FrontEnd::window: return window_message_box(text, caption);
    case FrontEnd::headless: return headless::message_box(text, caption);
    case FrontEnd::none: return;
  }
}

void note(const char* text) {
  switch (front_end()) {
    case FrontEnd::window: return window_note(text);
    case FrontEnd::headless: return headless::note(text);
    case FrontEnd::none: return;
  }
}

void beep() {
  switch (front_end()) {
    case FrontEnd::window: return window_beep();
    case FrontEnd::headless: return headless::beep();
    case FrontEnd::none: return;
  }
}

// Without a window there is no band, log view, about box or help dialog to act on:
// headless the screen log streams out and is not kept, so these do nothing there.
void refresh_status() {
  if (front_end() == FrontEnd::window) window_refresh_status();
}

void screen_log_copy_selection() {
  if (front_end() == FrontEnd::window) window_copy_selection();
}

void screen_log_copy_all() {
  if (front_end() == FrontEnd::window) window_copy_all();
}

void screen_log_reset() {
  if (front_end() == FrontEnd::window) window_reset_log();
}

void show_help_contents() {
  if (front_end() == FrontEnd::window) return window_show_help();
  if (front_end() == FrontEnd::headless) headless::show_help_contents();
}

void open_about_box() {
  if (front_end() == FrontEnd::window) return window_open_about_box();
  if (front_end() == FrontEnd::headless) headless::open_about_box();
}

bool about_box_open() { return front_end() == FrontEnd::window && window_about_box_open(); }

void minimize_window() {
  if (front_end() == FrontEnd::window) window_minimize();
}

void invalidate_head() {
  if (front_end() == FrontEnd::window) window_invalidate_head();
}

}  // namespace ui
