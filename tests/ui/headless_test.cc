#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/std_capture.h"
#include "ui/ui.h"

namespace {

using test_support::captured_output;

TEST(HeadlessDisplay, ScreenLogText) {
  struct Case {
    const char* label;
    std::vector<std::string> pieces;
    std::string expected;
  };
  const Case cases[] = {
      {"CR LF becomes LF", {"a\r\nb\r\n"}, "a\nb\n"},
      {"CR LF split between pieces", {"a\r", "\nb\r\n"}, "a\nb\n"},
      {"lone CR shown escaped", {"a\rb\r\n"}, "a\\x0db\n"},
      {"CR before the next piece", {"a\r", "b\n"}, "a\\x0db\n"},
      {"control bytes escaped, tab and LF kept", {"\x01\t\x7f\n"}, "\\x01\t\\x7f\n"},
      {"bytes above 0x7f kept", {"caf\xc3\xa9\n"}, "caf\xc3\xa9\n"},
      {"a long line in one piece", {std::string(10000, 'x') + "\r\n"},
       std::string(10000, 'x') + "\n"},
  };
  for (const Case& c : cases) {
    std::string out = captured_output([&] {
      for (const std::string& piece : c.pieces) ui::show_log_text(piece.data(), piece.size());
      ui::flush_display();
    });
    EXPECT_EQ(out, c.expected) << c.label;
  }
}

// Message boxes go out at once; log text written before one must not come after it.
TEST(HeadlessDisplay, MessageBoxFollowsEarlierLogText) {
  std::string out = captured_output([] {
    ui::show_log_text("Error Binding\r\n", 15);
    ui::message_box("Reason: 10048\r\n", "Tarnwick ERROR!");
    ui::show_log_text("after\r\n", 7);
    ui::flush_display();
  });
  EXPECT_EQ(out, "Error Binding\nTarnwick ERROR!: Reason: 10048\r\n\nafter\n");
}

}  // namespace
