/*
 * Tests the status window's model with no display or server behind it: head animation stepping,
 * the lamp for each connection slot, the window title, and the single minimise on the eleventh
 * tick. Each test writes the module's globals directly and puts them back afterwards, so the tests
 * do not depend on their order. SlotTableTest points the shared connection table at slots it owns,
 * so use() can mark slots without opening connections.
 */
#include "ui/status.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/connection.h"
#include "core/server.h"
#include "ui/ui.h"

namespace {

// From the cases: during ticks 0 to 30 a frame above 0 steps back by one, and frame 0 stays put.
// During ticks 31 to 99 the frame steps forward and wraps from 29 to 0.
TEST(StatusModel, HeadFrameRunsBackEarlyInTheHundredAndForwardLater) {
  const struct {
    int tick;
    int frame;
    int expected;
  } cases[] = {
      {0, 5, 4},    {30, 5, 4},  // back during ticks 0 to 30
      {30, 0, 0},   {0, 0, 0},   // resting at frame 0
      {31, 5, 6},   {99, 0, 1},  // forward during ticks 31 to 99
      {31, 29, 0},  {99, 29, 0}, // wrapping from 29 to 0
  };
  // The cases overwrite both globals, so they are saved here and restored after the loop.
  int saved_tick = ui::tick_counter;
  int saved_frame = ui::head_frame;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "tick " << c.tick << ", frame " << c.frame);
    ui::tick_counter = c.tick;
    ui::head_frame = c.frame;
    ui::step_head();
    EXPECT_EQ(ui::head_frame, c.expected);
  }
  ui::tick_counter = saved_tick;
  ui::head_frame = saved_frame;
}

// A table of the process's own, so the lamps can be set without a server.
class SlotTableTest : public ::testing::Test {
 protected:
  // The whole table is saved and then aimed at this fixture's vector with the cursor at 0;
  // TearDown puts the saved table back.
  void SetUp() override {
    saved_ = connection_table;
    connection_table.slots = slots_.data();
    connection_table.cursor = 0;
  }
  void TearDown() override { connection_table = saved_; }
  void use(int slot, ConnectionState state) {
    slots_[slot].ever_used = 1;
    slots_[slot].state = state;
  }
  std::vector<Connection> slots_ = std::vector<Connection>(table_size);
  ConnectionTable saved_;
};

// Slots 0 and 31 are never marked, so they read never_used. Send, read and CGI-wait all light
// in_use, and only the in-use slot under the cursor gets in_use_cursor.
TEST_F(SlotTableTest, LampKinds) {
  use(1, state_idle);
  use(2, state_send);
  use(3, state_read);
  use(4, state_cgi_wait);
  connection_table.cursor = 2;
  const struct {
    int slot;
    ui::Lamp lamp;
  } cases[] = {
      {0, ui::Lamp::never_used}, {1, ui::Lamp::idle},   {2, ui::Lamp::in_use_cursor},
      {3, ui::Lamp::in_use},     {4, ui::Lamp::in_use}, {31, ui::Lamp::never_used},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(ui::lamp_for_slot(c.slot), c.lamp);
  }
  // The cursor on an idle slot lights nothing brighter.
  connection_table.cursor = 1;
  EXPECT_EQ(ui::lamp_for_slot(1), ui::Lamp::idle);
}

// At startup_progress 10 the startup title shows. At 20 the title counts the slots in use (5, then
// 5 and 9), and with none in use it reads Listening.
TEST_F(SlotTableTest, Titles) {
  int saved_progress = ui::startup_progress;
  char saved_host[sizeof host_name_text];
  memcpy(saved_host, host_name_text, sizeof saved_host);
  snprintf(host_name_text, sizeof host_name_text, "%s", "tarn.example");

  use(5, state_send);
  ui::startup_progress = 10;
  EXPECT_STREQ(ui::status_title(), "Tarn's Server");
  ui::startup_progress = 20;
  EXPECT_STREQ(ui::status_title(), "Tarnwick - Serving 1 on tarn.example");
  use(9, state_read);
  EXPECT_STREQ(ui::status_title(), "Tarnwick - Serving 2 on tarn.example");
  use(5, state_idle);
  use(9, state_idle);
  EXPECT_STREQ(ui::status_title(), "Tarnwick - Listening on tarn.example");

  ui::startup_progress = saved_progress;
  memcpy(host_name_text, saved_host, sizeof saved_host);
}

// tick_counter starts at 95, so 30 calls bring it to 125, which wraps to 25. The minimise fires on
// call 11, and only when settings.minimize is set.
TEST(StatusModel, EleventhTickMinimisesOnceInTheProgramsLife) {
  int saved_tick = ui::tick_counter;
  int saved_startup = ui::startup_ticks;
  int saved_minimize = settings.minimize;

  const struct {
    const char* label;
    int minimize;
    int minimised_on;  // the tick (from 1) that minimised, 0 for none
  } cases[] = {{"minimize on", 1, 11}, {"minimize off", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ui::startup_ticks = 0;
    ui::tick_counter = 95;
    settings.minimize = c.minimize;
    int minimised_on = 0;
    for (int tick = 1; tick <= 30; ++tick) {
      if (ui::window_tick()) {
        EXPECT_EQ(minimised_on, 0) << "a second time on tick " << tick;
        minimised_on = tick;
      }
    }
    EXPECT_EQ(minimised_on, c.minimised_on);
    EXPECT_EQ(ui::tick_counter, 25) << "modulo 100";
    // Switching minimize on later changes nothing: the step has run.
    settings.minimize = 1;
    for (int tick = 0; tick < 20; ++tick) EXPECT_FALSE(ui::window_tick());
  }

  ui::tick_counter = saved_tick;
  ui::startup_ticks = saved_startup;
  settings.minimize = saved_minimize;
}

}  // namespace
