// What the server core asks of the user interface. Headless, these go to the standard
// streams; the terminal window draws them.
#pragma once
#include <cstddef>

namespace ui {

// Writes a piece of the screen log to the display. Headless, the text may wait in a
// buffer until flush_display.
void show_log_text(const char* text, size_t length);
// Brings the display up to date with the screen log; called before the loop waits and at
// exit.
void flush_display();
// A message box: headless, "caption: text" on standard error.
void message_box(const char* text, const char* caption);
// A line for the operator outside the screen log (where the server listens, why it could
// not): headless, on standard error.
void note(const char* text);
// The exclamation beep.
void beep();
// Repaints the status display and the window title.
void refresh_status();

// The screen log's operations on the operator's command. Headless the log is not kept
// (standard output has it), so these do nothing there.
void screen_log_copy_selection();
void screen_log_copy_all();
void screen_log_reset();
// Help > Contents: shows the operator's guide (twk.hlp).
void show_help_contents();
// Opens the about box unless one is open; at most one exists.
void open_about_box();
bool about_box_open();
// The eleventh tick with `minimize` on: the window shrinks to the menu bar and the band.
void minimize_window();
// Marks the head of the status band for repainting.
void invalidate_head();

// Startup progress (0, 10 once sockets are up, 20 once the host name is known).
extern int startup_progress;

}  // namespace ui
