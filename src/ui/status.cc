#include "ui/status.h"

#include <cstdio>

#include "config/settings.h"
#include "core/connection.h"
#include "core/server.h"
#include "ui/ui.h"

namespace ui {

int head_animation = 0;
int head_frame = 0;
int tick_counter = 0;
int startup_ticks = 0;

namespace {
constexpr int head_frames = 30;
constexpr int startup_tick_limit = 10;
}  // namespace

void set_head_animation(int on) {
  head_animation = on != 0 ? 1 : 0;
  invalidate_head();
}

void step_head() {
  // During the first 31 ticks of every hundred the head runs back to frame 0 and rests
  // there; during the other 69 it runs forward, wrapping from 29 to 0.
  int frame = tick_counter <= 30 ? head_frame - 1 : head_frame + 1;
  frame %= head_frames;
  head_frame = frame < 0 ? 0 : frame;
  invalidate_head();
}

Lamp lamp_for_slot(int slot) {
  if (connection_table.slots == nullptr || slot < 0 || slot >= table_size) return Lamp::never_used;
  const Connection& c = connection_table.slots[slot];
  if (!c.ever_used) return Lamp::never_used;
  if (c.state == state_idle) return Lamp::idle;
  return slot == connection_table.cursor ? Lamp::in_use_cursor : Lamp::in_use;
}

const char* status_title() {
  static char title[255];
  if (startup_progress < 20) return "Tarn's Server";
  int in_use = count_in_use();
  if (in_use != 0) {
    snprintf(title, sizeof title, "Tarnwick - Serving %d on %s", in_use, host_name_text);
  } else {
    snprintf(title, sizeof title, "Tarnwick - Listening on %s", host_name_text);
  }
  return title;
}

bool window_tick() {
  tick_counter = (tick_counter + 1) % 100;
  if (startup_ticks < startup_tick_limit) {
    ++startup_ticks;
    return false;
  }
  if (startup_ticks > startup_tick_limit) return false;
  // The eleventh tick: terminals are fixed-pitch already, so only the minimising is left.
  startup_ticks = startup_tick_limit + 1;
  if (!settings.minimize) return false;
  minimize_window();
  return true;
}

}  // namespace ui
