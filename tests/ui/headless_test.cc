#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/std_capture.h"
#include "ui/commands.h"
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

// Headless, Help > About is its text on standard error, and Help > Contents names the
// guide (here the source tree's, found from the test binary's folder in the build tree).
TEST(HeadlessDisplay, AboutAndContents) {
  std::string out = test_support::captured_output([] { ui::handle_command(ui::command_about); });
  EXPECT_EQ(out, "Tarnwick/Personal-1.50-32bit\nA World Wide Web and Gopher Server\n");
  EXPECT_FALSE(ui::about_box_open());
  out = test_support::captured_output([] { ui::handle_command(ui::command_contents); });
  std::string guide = ui::help_file_path();
  ASSERT_GT(guide.size(), strlen("/docs/twk.hlp"));
  EXPECT_EQ(guide.substr(guide.size() - strlen("/docs/twk.hlp")), "/docs/twk.hlp");
  EXPECT_EQ(out, "tarnwick: the operator's guide is " + guide + "\n");
}

}  // namespace
