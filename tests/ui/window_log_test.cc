/*
 * Tests the window's log buffer and the code that draws it. LogText keeps appended bytes up to
 * screen_log_capacity, and layout_rows turns that text into escaped, wrapped rows. paint_delay
 * paces repaints, and parse_keys turns terminal input into key kinds. Text goes from append into
 * the buffer, then through layout_rows into rows. The escaping cases check that no control byte or
 * sequence reaches the terminal unchanged. One test switches LC_CTYPE to C.UTF-8 for its cases and
 * sets it back to C afterwards.
 */
#include "ui/window_log.h"

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/window_keys.h"

namespace {

using ui::LogText;

// Builds the string from length, not from a terminating NUL.
std::string text_of(const LogText& log) { return std::string(log.text, log.length); }

// 31990 plus the ten kept characters is 32000, the capacity the last assert checks against: the
// twenty-character append keeps only its first ten, and full() turns true.
TEST(WindowLog, KeepsWhatFitsThenDrops) {
  auto log = std::make_unique<LogText>();
  std::string filler(31990, 'f');
  EXPECT_EQ(log->append(filler.data(), filler.size()), 31990u);
  EXPECT_FALSE(log->full());
  // The first ten characters of the line fit; the rest is dropped, not the front.
  EXPECT_EQ(log->append("0123456789abcdefghij", 20), 10u);
  EXPECT_TRUE(log->full());
  EXPECT_EQ(text_of(*log), filler + "0123456789");
  // version marks changes; an append that keeps nothing must leave it equal.
  uint64_t version = log->version;
  EXPECT_EQ(log->append("later\r\n", 7), 0u);
  EXPECT_EQ(log->version, version) << "a dropped append changes nothing";
  EXPECT_EQ(log->length, ui::screen_log_capacity);

  // reset() empties the buffer, so appends start at the top again and full() is false.
  log->reset();
  EXPECT_FALSE(log->full());
  EXPECT_EQ(log->append("top\r\n", 5), 5u);
  EXPECT_EQ(text_of(*log), "top\r\n");
}

// The first piece ends with a space and the second starts with one, so the joined row has two
// spaces. The closing CR LF opens the empty second row.
TEST(WindowLog, PiecesWithoutLineEndJoinOneLine) {
  auto log = std::make_unique<LogText>();
  log->append("00) \"GET / HTTP/1.0\" ", 21);
  log->append(" --> 'index.htm'\r\n", 18);
  std::vector<std::string> rows;
  ui::layout_rows(log->text, log->length, 80, true, &rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "00) \"GET / HTTP/1.0\"  --> 'index.htm'");
  EXPECT_EQ(rows[1], "") << "the row the next text goes to";
}

// Whatever a client sends, the rows hold nothing a terminal acts on.
TEST(WindowLog, EscapesWhatCouldReachTheTerminal) {
  // Set for the cases with utf8 true, whose expected rows keep valid multibyte text; it is set
  // back to C at the end.
  setlocale(LC_CTYPE, "C.UTF-8");
  struct Case {
    const char* label;
    std::string text;
    bool utf8;
    std::vector<std::string> rows;
  };
  // A well-formed C1 control in UTF-8 form is escaped byte by byte, just like the broken and
  // overlong forms. With utf8 false, every byte above 0x7f is escaped. The tab case pads "ab" with
  // six spaces to column 8.
  const Case cases[] = {
      {"CR LF and a lone LF end lines", "a\r\nb\nc", true, {"a", "b", "c"}},
      {"CR LF split over appends is one line end", std::string("a\r") + "\nb", true, {"a", "b"}},
      {"a CR at the end waits for its LF", "a\r", true, {"a"}},
      {"a lone CR is shown", "a\rb", true, {"a\\x0db"}},
      {"OSC title sequence", "\x1b]2;pwned\x07", true, {"\\x1b]2;pwned\\x07"}},
      {"CSI clear screen", "\x1b[2J", true, {"\\x1b[2J"}},
      {"DEL and NUL", std::string("\x7f\0z", 3), true, {"\\x7f\\x00z"}},
      {"C1 CSI in UTF-8 form", "\xc2\x9b" "2J", true, {"\\xc2\\x9b2J"}},
      {"UTF-8 text is kept", "caf\xc3\xa9 \xe2\x9c\x93", true, {"caf\xc3\xa9 \xe2\x9c\x93"}},
      {"broken UTF-8", "\xe2\x9c", true, {"\\xe2\\x9c"}},
      {"overlong slash", "\xc0\xaf", true, {"\\xc0\\xaf"}},
      {"without UTF-8 every high byte", "\xc3\xa9", false, {"\\xc3\\xa9"}},
      {"tabs to the next stop of 8", "ab\tc", true, {"ab      c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> rows;
    ui::layout_rows(c.text.data(), c.text.size(), 80, c.utf8, &rows);
    EXPECT_EQ(rows, c.rows);
  }
  setlocale(LC_CTYPE, "C");
}

TEST(WindowLog, LongLinesWrapAtTheWidth) {
  std::vector<std::string> rows;
  // At width 4, "abcdefghij" splits 4 + 4 + 2, and the CR LF then starts "xy" on a row of its own.
  ui::layout_rows("abcdefghij\r\nxy", 14, 4, false, &rows);
  EXPECT_EQ(rows, (std::vector<std::string>{"abcd", "efgh", "ij", "xy"}));
  // An escaped byte is never split over two rows.
  ui::layout_rows("ab\x01", 3, 4, false, &rows);
  // "ab" fills two of the four columns and the escape needs four, so the escape starts the second
  // row.
  EXPECT_EQ(rows, (std::vector<std::string>{"ab", "\\x01"}));
}

// From the cases: nothing dirty gives -1. Otherwise the delay is the interval, raised to at least
// 20, minus the time since the last paint, floored at 0. E.g. now 1150, last 1000, interval 200
// gives 200 - 150 = 50; interval 1 at 5 ms gives 20 - 5 = 15.
TEST(WindowLog, RepaintsKeepTheirPace) {
  struct Case {
    const char* label;
    bool dirty;
    uint64_t now, last;
    int interval;
    int delay;
  };
  const Case cases[] = {
      {"nothing changed", false, 1000, 0, 20, -1},
      {"first paint", true, 1000, 0, 200, 0},
      {"a change right after a paint waits", true, 1005, 1000, 20, 15},
      {"the interval has passed", true, 1020, 1000, 20, 0},
      {"a tick of 200 ms paces the server's changes", true, 1150, 1000, 200, 50},
      {"never faster than 20 ms, even at pollevery=1", true, 1005, 1000, 1, 15},
      {"long after", true, 9000, 1000, 200, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::paint_delay(c.dirty, c.now, c.last, c.interval), c.delay) << c.label;
  }
}

// A lone ESC is its own key, and ESC then a letter is alt. The CSI and SS3 arrow forms map alike,
// and 1;2 marks shift. An unknown complete sequence gives other, and input that stops mid-sequence
// gives no key.
TEST(WindowKeys, Sequences) {
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<ui::KeyKind> kinds;
  };
  using K = ui::KeyKind;
  const Case cases[] = {
      {"lone Esc", "\x1b", {K::escape}},
      {"Alt+f", "\x1b" "f", {K::alt}},
      {"F10", "\x1b[21~", {K::f10}},
      {"arrows, CSI and SS3", "\x1b[A\x1bOB\x1b[C\x1b[D", {K::up, K::down, K::right, K::left}},
      {"paging", "\x1b[5~\x1b[6~\x1b[1~\x1b[4~\x1b[H\x1b[F",
       {K::page_up, K::page_down, K::home, K::end, K::home, K::end}},
      {"shifted arrows", "\x1b[1;2A\x1b[1;2B", {K::shift_up, K::shift_down}},
      {"Enter and letters", "\rx", {K::enter, K::character}},
      {"Esc Esc", "\x1b\x1b", {K::escape, K::escape}},
      {"unknown sequence", "\x1b[99~q", {K::other, K::character}},
      {"cut-off sequence dropped", "\x1b[1;", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ui::Key keys[16];
    // Returns how many entries of keys it wrote, which is all the loop below reads.
    int count = ui::parse_keys(c.bytes.data(), c.bytes.size(), keys, 16);
    std::vector<ui::KeyKind> kinds;
    for (int i = 0; i < count; ++i) kinds.push_back(keys[i].kind);
    EXPECT_EQ(kinds, c.kinds);
  }
}

}  // namespace
