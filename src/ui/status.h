// The status band's model: the head animation, the lamps of the slots, the window title
// and the main window's work on each timer tick. The window draws from it; tests read it
// without a terminal.
#pragma once
#include <cstddef>

namespace ui {

// The head animation switch (0 off, 1 on) and its frame (0 to 29).
extern int head_animation;
extern int head_frame;
// The main window's tick counter, 0 to 99, advanced on every timer tick.
extern int tick_counter;

void set_head_animation(int on);

// Advances the head's frame by the tick counter's rule and marks the head for repainting.
void step_head();

enum class Lamp { never_used, idle, in_use, in_use_cursor };
Lamp lamp_for_slot(int slot);

// The window title for the current state ("Tarnwick - Serving %d on %s" or
// "Tarnwick - Listening on %s"), or "Tarn's Server" before start-up reaches 20.
const char* status_title();

// The start-up tick count: counts the first ticks up to 10, then once past 10 (11), so
// the eleventh tick's step runs once in the program's life.
extern int startup_ticks;

// The main window's work on a timer tick: advances the tick counter modulo 100, counts the
// start-up ticks and, on the eleventh, minimises the window when `minimize` is on. Called
// by the loop once per timer tick, after the server's tick. Returns true on the tick that
// minimised the window.
bool window_tick();

}  // namespace ui
