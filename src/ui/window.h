// The terminal window: the main window of the server drawn with curses on the terminal
// the program was started on. front.cc sends the display port (ui.h) here while the
// window is open; main.cc opens and closes it and hands it the loop's input messages.
#pragma once
#include <cstddef>

namespace ui {

// Takes over the terminal (standard input and output): the window is drawn, standard
// input is watched by the loop, which must be open, and standard error is kept off the
// screen. Returns false, leaving the terminal as it was, when the terminal cannot hold
// a window.
bool window_open();
// Gives the terminal back as it was (also after the terminal was lost).
void window_close();
bool window_is_open();
// The terminal went away while the window was open (see window_input).
bool window_terminal_lost();

// The loop's input message: reads the keys waiting and acts on them. When the terminal
// is gone (end of file or an I/O error), the window closes and the server goes on
// without a display.
void window_input();
// SIGWINCH: lays the window out for the terminal's new size.
void window_resize();
// Paints what changed, at the pace paint_delay allows; called after each message.
void window_after_message();

// The display port while the window is open.
void window_show_log_text(const char* text, size_t length);
void window_flush_display();
void window_message_box(const char* text, const char* caption);
void window_note(const char* text);
void window_beep();
void window_refresh_status();
void window_copy_selection();
void window_copy_all();
void window_reset_log();
void window_show_help();
void window_open_about_box();
bool window_about_box_open();
void window_minimize();
void window_invalidate_head();

}  // namespace ui
