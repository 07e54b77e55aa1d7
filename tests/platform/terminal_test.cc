// The parts of the terminal that hold without one: standard error kept off the screen
// and given back, and drawing that is refused while no terminal is open. The drawn
// window itself is checked end to end (tests/e2e/window_e2e_test.cc).
#include "platform/terminal.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

using platform::CellStyle;

// Standard error goes to a pipe for the test and comes back afterwards.
class TerminalStandardError : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(ends_), 0);
    original_ = dup(STDERR_FILENO);
    ASSERT_GE(original_, 0);
    ASSERT_GE(dup2(ends_[1], STDERR_FILENO), 0);
  }
  void TearDown() override {
    platform::terminal_restore_stderr();
    dup2(original_, STDERR_FILENO);
    close(original_);
    close(ends_[0]);
    if (ends_[1] >= 0) close(ends_[1]);
  }
  // What reached the pipe (standard error as it was before the test's holds).
  std::string received() {
    dup2(original_, STDERR_FILENO);
    close(ends_[1]);
    ends_[1] = -1;
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(ends_[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    return text;
  }
  static void say(const char* text) { ASSERT_GT(write(STDERR_FILENO, text, strlen(text)), 0); }

  int ends_[2] = {-1, -1};
  int original_ = -1;
};

TEST_F(TerminalStandardError, HeldTextIsDroppedAndTheOldOneComesBack) {
  say("before ");
  platform::terminal_hold_stderr();
  say("held ");
  // A second hold keeps the first one's saved descriptor, not /dev/null.
  platform::terminal_hold_stderr();
  say("held again ");
  platform::terminal_restore_stderr();
  say("after ");
  platform::terminal_restore_stderr();  // nothing is held: standard error stays
  say("still");
  EXPECT_EQ(received(), "before after still");
}

TEST(TerminalClosed, NothingIsDrawnAndTheScreenHasNoSize) {
  EXPECT_EQ(platform::terminal_rows(), 0);
  EXPECT_EQ(platform::terminal_columns(), 0);
  // Each would write through a screen that does not exist.
  platform::terminal_erase();
  platform::terminal_put(0, 0, "text", 4, CellStyle::reverse | CellStyle::bold);
  platform::terminal_fill(0, 0, 10, ' ', CellStyle::green);
  platform::terminal_line(1, 0, 10, platform::LinePiece::horizontal);
  platform::terminal_box(0, 0, 5, 20);
  platform::terminal_resize();
  platform::terminal_flush();
  platform::terminal_bell();
  platform::terminal_close();
}

}  // namespace
