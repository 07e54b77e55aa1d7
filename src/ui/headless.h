// The headless front end: the display port (ui.h) without a window, on the standard
// streams. front.cc sends the port here when no window is open.
#pragma once
#include <cstddef>

namespace ui::headless {

void show_log_text(const char* text, size_t length);
void flush_display();
void message_box(const char* text, const char* caption);
void note(const char* text);
void beep();
void show_help_contents();
void open_about_box();

}  // namespace ui::headless
