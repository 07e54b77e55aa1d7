// The terminal window, driven as an operator would: the real binary in tmux, keys sent,
// the screen read back.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/server_process.h"
#include "support/tmux_session.h"

namespace {

using test_support::TmuxWindow;

class WindowE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  }
};

// The items of the open pop-up, top to bottom: the text between its side lines, trimmed,
// and "-" for a separator.
std::vector<std::string> popup_items(const TmuxWindow& w) {
  std::vector<std::string> items;
  const std::string side = "\xe2\x94\x82";  // │
  std::vector<std::string> rows = w.screen_rows();
  for (size_t r = 2; r < rows.size(); ++r) {
    const std::string& row = rows[r];
    if (row.find("\xe2\x94\x94") != std::string::npos) break;  // └
    if (row.find("\xe2\x94\x9c") != std::string::npos) {       // ├
      items.push_back("-");
      continue;
    }
    size_t left = row.find(side);
    size_t right = left == std::string::npos ? left : row.find(side, left + side.size());
    if (right == std::string::npos) break;
    std::string item = row.substr(left + side.size(), right - left - side.size());
    size_t first = item.find_first_not_of(' ');
    size_t last = item.find_last_not_of(' ');
    items.push_back(first == std::string::npos ? "" : item.substr(first, last - first + 1));
  }
  return items;
}

// The row of lamps: the 32 cells after the head and the label column.
std::string lamps(const TmuxWindow& w) {
  std::vector<std::string> rows = w.screen_rows();
  return rows.size() > 3 && rows[3].size() >= 39 ? rows[3].substr(7, 32) : "";
}

bool wait_for_lamps(const TmuxWindow& w, const std::string& expected) {
  for (int i = 0; i < 100; ++i) {
    if (lamps(w) == expected) return true;
    usleep(50 * 1000);
  }
  return false;
}

TEST_F(WindowE2E, BandLampsAndTitleFollowTheConnections) {
  TmuxWindow w;
  ASSERT_TRUE(w.start("view_commands=1"));
  w.site.write("html/index.htm", "hello");
  EXPECT_TRUE(wait_for_lamps(w, std::string(32, '.'))) << w.screen();
  EXPECT_EQ(w.title(), "Tarnwick - Listening on testhost");
  EXPECT_NE(w.screen().find("Hits:  0"), std::string::npos) << w.screen();

  // A client that has sent half a request holds slot 0.
  int held = test_support::connect_to(w.http_port);
  ASSERT_GE(held, 0);
  ASSERT_EQ(write(held, "GET / HTTP/1.0\r\n", 16), 16);
  EXPECT_TRUE(w.wait_for_screen("\"GET / HTTP/1.0\""));
  std::string in_use = lamps(w);
  EXPECT_TRUE(in_use == "O" + std::string(31, '.') || in_use == "@" + std::string(31, '.'))
      << in_use;
  for (int i = 0; i < 100 && w.title() != "Tarnwick - Serving 1 on testhost"; ++i) usleep(50000);
  EXPECT_EQ(w.title(), "Tarnwick - Serving 1 on testhost");

  // The end of the request: the page is answered, the slot is used and idle.
  ASSERT_EQ(write(held, "\r\n", 2), 2);
  test_support::read_all(held);
  close(held);
  EXPECT_TRUE(wait_for_lamps(w, "o" + std::string(31, '.'))) << w.screen();
  EXPECT_TRUE(w.wait_for_screen("Hits:  1")) << w.screen();
  for (int i = 0; i < 100 && w.title() != "Tarnwick - Listening on testhost"; ++i) usleep(50000);
  EXPECT_EQ(w.title(), "Tarnwick - Listening on testhost");
}

TEST_F(WindowE2E, PopupsShowTheirItemsAndCheckMarks) {
  TmuxWindow w;
  ASSERT_TRUE(w.start("sound=0\ngreedy=1\nminimize=0\nview_connects=0\nview_commands=1\n"
                      "view_files=0\nview_closing=1"));
  const std::string check = "\xe2\x9c\x93 ";
  const std::vector<std::vector<std::string>> expected = {
      {"Cycle Log Files", "-", "Exit"},
      {"Copy", "-", "Copy Screen Log", "Reset Screen Log"},
      {"Server Control...", "Reload Ini File", "-", "Pause the Server", "-", "Sound",
       check + "Greedy", "Minimize on startup"},
      {"Status", "Socket Info", "Active Socket List", "Alias List", "Extentions List",
       "Group List", "User List", "-", "-", "Debug Detail 1", "Debug Detail 2",
       "Debug Detail 3", "-", "Connects", check + "Commands", "Files", check + "Closing"},
      {"Contents", "-", "About Tarnwick..."},
  };
  // F10 opens the first pop-up; Right walks through the others and wraps to the first.
  w.keys({"F10"});
  for (size_t p = 0; p <= expected.size(); ++p) {
    const std::vector<std::string>& items = expected[p % expected.size()];
    SCOPED_TRACE(items[0]);
    std::vector<std::string> shown;
    for (int i = 0; i < 100 && (shown = popup_items(w)) != items; ++i) usleep(50000);
    EXPECT_EQ(shown, items) << w.screen();
    w.keys({"Right"});
  }
  // Alt with a title's letter opens that pop-up; Esc closes it.
  w.keys({"Escape", "M-h"});
  EXPECT_TRUE(w.wait_for_screen("About Tarnwick...")) << w.screen();
  w.keys({"Escape"});
  EXPECT_TRUE(w.wait_for_screen("About Tarnwick...", 5000, false)) << w.screen();
}

TEST_F(WindowE2E, CommandsToggleIsStoredInTheIni) {
  TmuxWindow w;
  ASSERT_TRUE(w.start("view_commands=1"));
  auto stored = [&] {
    std::string ini = w.site.read("tarnwick.ini");
    size_t at = ini.find("view_commands=");
    return at == std::string::npos ? std::string() : ini.substr(at, 15);
  };
  // View > Commands by its letter.
  w.keys({"M-v", "m"});
  for (int i = 0; i < 100 && stored() != "view_commands=0"; ++i) usleep(50000);
  EXPECT_EQ(stored(), "view_commands=0");
  w.keys({"M-v"});
  EXPECT_TRUE(w.wait_for_screen("Commands")) << w.screen();
  EXPECT_TRUE(w.wait_for_screen("\xe2\x9c\x93 Commands", 5000, false)) << w.screen();
  // Down to the item and Enter.
  w.keys({"Escape", "F10", "Right", "Right", "Right"});
  for (int i = 0; i < 11; ++i) w.keys({"Down"});  // separators are skipped
  w.keys({"Enter"});
  for (int i = 0; i < 100 && stored() != "view_commands=1"; ++i) usleep(50000);
  EXPECT_EQ(stored(), "view_commands=1");
  std::string ini = w.site.read("tarnwick.ini");
  EXPECT_LT(ini.find("[Options]"), ini.find("view_commands=1"));
}

TEST_F(WindowE2E, PauseRefusesAndResumeServes) {
  TmuxWindow w;
  ASSERT_TRUE(w.start("sound=0"));
  w.site.write("html/page.htm", "hello");
  // Configure opens on Server Control...; Pause the Server is two items down.
  w.keys({"M-c", "Down", "Down", "Enter"});
  ASSERT_TRUE(w.wait_for_screen("*** SERVER PAUSED - Refusing connections")) << w.screen();
  EXPECT_EQ(test_support::exchange(w.http_port, "GET / HTTP/1.0\r\n\r\n"),
            "HTTP/1.0 502 Service temporarily overloaded / Maintenance\r\n\r\n"
            "\r\n\r\nSorry, the server is temporarily paused for maintenance.  Please try "
            "again in a few minutes.\r\n");
  w.keys({"M-c"});
  EXPECT_TRUE(w.wait_for_screen("\xe2\x9c\x93 Pause the Server")) << w.screen();
  w.keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(w.wait_for_screen("*** SERVER RESTARTED")) << w.screen();
  std::string answer = test_support::exchange(w.http_port, "GET /page.htm HTTP/1.0\r\n\r\n");
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.0 200 OK") << answer;
  EXPECT_EQ(answer.substr(answer.size() - 5), "hello");
}

TEST_F(WindowE2E, ListingsOfTheTables) {
  TmuxWindow w;
  ASSERT_TRUE(w.start("[Aliases]\nAlias1=/docs c:\\docs\n[Users]\nUser1=Fred Secret\n"
                      "[Groups]\nGroup1=staff Ann,Olaf\n[Extensions]\nMap1=HTM h text/html"));
  w.keys({"M-v", "a"});
  ASSERT_TRUE(w.wait_for_screen("----------- Aliases --------------")) << w.screen();
  w.keys({"M-v", "u"});
  ASSERT_TRUE(w.wait_for_screen("----------- Users --------------")) << w.screen();
  w.keys({"M-v", "g"});
  ASSERT_TRUE(w.wait_for_screen("----------- Groups ------------")) << w.screen();
  w.keys({"M-v", "x"});
  ASSERT_TRUE(w.wait_for_screen("----------- Extentions --------------")) << w.screen();
  std::string screen = w.screen();
  for (const char* line : {
           "    #          Virtual Path -              Dos Path  -   Owner\n"
           "   0)                 /docs -  c:\\docs               -  'Anybody'\n",
           "    #              Name -  Password\n"
           "   0)              fred - 'Secret'\n",
           "    #        Group Name --  Members\n"
           "   0)             Staff --  'ann' 'olaf'\n",
           "  # - DOS - Gopher -- Mime\n"
           "   0) HTM   h   'text/html'\n",
       }) {
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  }
}

// 32000 characters and no more: the line that crosses the limit is cut, the band says the
// log is full, and Reset makes room at the top.
TEST_F(WindowE2E, FullLogIsShownAndResetMakesRoom) {
  TmuxWindow w;
  ASSERT_TRUE(w.start("view_commands=1\nsound=0"));
  // Debug Detail 2 shows every byte a request brings.
  w.keys({"M-v", "2"});
  for (int i = 0; i < 100 && w.screen().find("Debug Detail") != std::string::npos; ++i) usleep(50000);
  std::string header;
  for (int i = 0; i < 30; ++i) header += "X-Fill: " + std::string(100, 'f') + "\r\n";
  for (int i = 0; i < 20 && w.screen().find("Screen log full") == std::string::npos; ++i) {
    test_support::exchange(w.http_port, "GET / HTTP/1.0\r\n" + header + "\r\n");
  }
  ASSERT_TRUE(w.wait_for_screen("Screen log full: new text is dropped. Edit > Reset Screen "
                                "Log makes room"))
      << w.screen();
  test_support::exchange(w.http_port, "GET /after-the-limit HTTP/1.0\r\n\r\n");
  usleep(300 * 1000);
  EXPECT_EQ(w.screen().find("after-the-limit"), std::string::npos);

  w.keys({"M-v", "2", "M-e", "r"});
  EXPECT_TRUE(w.wait_for_screen("Screen log full", 5000, false)) << w.screen();
  test_support::exchange(w.http_port, "GET /after-the-reset HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(w.wait_for_screen("after-the-reset")) << w.screen();
  // The first row of the log (below the band) holds the first line after the reset.
  EXPECT_EQ(w.screen_rows()[5].find("\"GET /after-the-reset HTTP/1.0\""), 22u) << w.screen();
}

TEST_F(WindowE2E, AboutBoxIsNeverTwoAndTheGuideScrolls) {
  TmuxWindow w;
  ASSERT_TRUE(w.start());
  auto count = [&](const std::string& text) {
    std::string screen = w.screen();
    int n = 0;
    for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++n;
    return n;
  };
  w.keys({"M-h", "a"});
  ASSERT_TRUE(w.wait_for_screen("A World Wide Web and Gopher Server")) << w.screen();
  EXPECT_TRUE(w.wait_for_screen("Tarnwick/Personal-1.50-32bit"));
  w.keys({"M-h", "a"});
  usleep(300 * 1000);
  EXPECT_EQ(count("About Tarnwick"), 1) << w.screen();
  // OK closes it; the server goes on meanwhile.
  w.keys({"Enter"});
  EXPECT_TRUE(w.wait_for_screen("A World Wide Web and Gopher Server", 5000, false));

  // Help > Contents shows the operator's guide in a dialog that scrolls.
  w.keys({"M-h", "Enter"});
  ASSERT_TRUE(w.wait_for_screen("Tarnwick operator's guide")) << w.screen();
  std::string first = w.screen();
  w.keys({"NPage"});
  for (int i = 0; i < 100 && w.screen() == first; ++i) usleep(50000);
  EXPECT_NE(w.screen(), first);
  w.keys({"Escape"});
  EXPECT_TRUE(w.wait_for_screen("Tarnwick Help", 5000, false)) << w.screen();
}

// minimize=1: on the eleventh tick the log is hidden, the menu bar and band stay, and a
// key brings the log back.
TEST_F(WindowE2E, MinimizeHidesTheLogUntilAKey) {
  TmuxWindow w;
  ASSERT_TRUE(w.start("minimize=1\npollevery=20", 120, 40, false, false));
  ASSERT_TRUE(w.wait_for_screen("Hits:")) << w.screen();
  EXPECT_TRUE(w.wait_for_screen("Using  tarnwick.ini", 5000, false)) << w.screen();
  std::string screen = w.screen();
  EXPECT_NE(screen.find("File  Edit  Configure  View  Help"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Hits:"), std::string::npos) << screen;
  w.keys({"Down"});
  EXPECT_TRUE(w.wait_for_screen("Using  tarnwick.ini")) << w.screen();
}

TEST_F(WindowE2E, ExitEndsWithStatusZeroAndRestoresTheTerminal) {
  TmuxWindow w;
  ASSERT_TRUE(w.start("", 120, 40, true));
  w.keys({"M-f", "x"});
  ASSERT_TRUE(w.wait_for_screen("end of modes")) << w.screen();
  std::string screen = w.screen();
  EXPECT_NE(screen.find("exit status 0"), std::string::npos) << screen;
  // The shell's terminal is back in its own modes, and the window is gone.
  EXPECT_NE(screen.find(" icanon"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" echo"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Listening..."), std::string::npos) << screen;
}

TEST_F(WindowE2E, TerminateSignalAlsoRestoresTheTerminal) {
  TmuxWindow w;
  ASSERT_TRUE(w.start("", 120, 40, true));
  kill(w.server_pid, SIGTERM);
  ASSERT_TRUE(w.wait_for_screen("end of modes")) << w.screen();
  EXPECT_NE(w.screen().find("exit status 0"), std::string::npos) << w.screen();
  EXPECT_NE(w.screen().find(" icanon"), std::string::npos) << w.screen();
}

TEST_F(WindowE2E, TinyTerminalAndResizeDuringATransfer) {
  TmuxWindow w;
  // A transfer of about a second: five chunks of 1024 bytes per 50 ms tick.
  ASSERT_TRUE(w.start("pollevery=50", 20, 5, false, false));
  ASSERT_TRUE(w.wait_for_screen("File  Edit")) << w.screen();
  w.site.write("html/big.bin", std::string(128 << 10, 'b'));
  // Every pop-up and dialog on a screen too small for them.
  w.keys({"F10", "Right", "Right", "Right", "Right", "Escape", "M-h", "a", "Enter", "M-h",
          "Enter", "NPage", "Escape", "M-e", "c"});
  int client = test_support::connect_to(w.http_port);
  ASSERT_GE(client, 0);
  ASSERT_GT(write(client, "GET /big.bin HTTP/1.0\r\n\r\n", 25), 0);
  const char* sizes[] = {"120 40", "30 8", "10 3", "200 60", "20 5"};
  for (const char* size : sizes) {
    std::string s = size;
    w.tmux("resize-window -x " + s.substr(0, s.find(' ')) + " -y " + s.substr(s.find(' ') + 1));
    usleep(100 * 1000);
  }
  std::string answer = test_support::read_all(client, 30000);
  close(client);
  EXPECT_EQ(answer.size() - answer.find("\r\n\r\n") - 4, size_t{128 << 10});
  EXPECT_TRUE(w.server_alive());
  w.tmux("resize-window -x 120 -y 40");
  EXPECT_TRUE(w.wait_for_screen("Hits:  1")) << w.screen();
}

// A client's bytes are shown escaped: an escape sequence in a request neither sets the
// title nor clears the screen.
TEST_F(WindowE2E, ClientBytesNeverReachTheTerminalRaw) {
  TmuxWindow w;
  ASSERT_TRUE(w.start("view_commands=1"));
  test_support::exchange(w.http_port, "GET /\x1b]2;pwned\x07\x1b[2J\xc2\x9b" "2J HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(w.wait_for_screen("\"GET /\\x1b]2;pwned\\x07\\x1b[2J\\xc2\\x9b2J HTTP/1.0\""))
      << w.screen();
  EXPECT_EQ(w.title(), "Tarnwick - Listening on testhost");
  EXPECT_NE(w.screen().find("Listening..."), std::string::npos) << "the screen was cleared";
}

TEST_F(WindowE2E, CopyGoesToTheClipboard) {
  TmuxWindow w;
  ASSERT_TRUE(w.start());
  // Two lines marked upwards from the last one: "Using ..." and "Listening...".
  w.keys({"S-Up", "S-Up", "M-e", "c"});
  std::string buffer;
  for (int i = 0; i < 100 && buffer.empty(); ++i) {
    buffer = w.tmux("show-buffer");
    if (buffer.empty()) usleep(50000);
  }
  EXPECT_EQ(buffer, "Using  tarnwick.ini  hostname = 'testhost'\nListening...\n");
  w.keys({"Escape", "M-e", "l"});
  for (int i = 0; i < 100 && buffer.find("Reading") == std::string::npos; ++i) {
    buffer = w.tmux("show-buffer");
    usleep(50000);
  }
  EXPECT_EQ(buffer.substr(0, 29), "Reading TARNWICK.INI file...\n") << buffer;
}

// A taken port: the window stays open with the reasons, in boxes one after the other.
TEST_F(WindowE2E, FailedStartUpKeepsTheWindowWithTheReasons) {
  test_support::ServerProcess holder;
  ASSERT_TRUE(holder.start());
  TmuxWindow w;
  w.gopher_port = holder.gopher_port;
  ASSERT_TRUE(w.start("sound=0", 120, 40, false, false));
  ASSERT_TRUE(w.wait_for_screen("Error Binding Socket to Port")) << w.screen();
  EXPECT_NE(w.screen().find("Tarnwick ERROR!"), std::string::npos);
  w.keys({"Enter"});
  EXPECT_TRUE(w.wait_for_screen("Reason: 10048")) << w.screen();
  w.keys({"Enter"});
  EXPECT_TRUE(w.wait_for_screen("Tarnwick ERROR!", 5000, false)) << w.screen();
  EXPECT_TRUE(w.server_alive());
  EXPECT_NE(w.screen().find("Check your hostname and ip"), std::string::npos) << w.screen();
}

// The terminal closes under the server: it goes on serving without a display.
TEST_F(WindowE2E, LostTerminalKeepsServing) {
  TmuxWindow w;
  ASSERT_TRUE(w.start());
  w.site.write("html/page.htm", "still here");
  w.tmux("kill-server");
  for (int i = 0; i < 20; ++i) usleep(50 * 1000);
  ASSERT_TRUE(w.server_alive());
  std::string answer = test_support::exchange(w.http_port, "GET /page.htm HTTP/1.0\r\n\r\n");
  EXPECT_EQ(answer.substr(answer.size() - 10), "still here") << answer;
  kill(w.server_pid, SIGTERM);
  for (int i = 0; i < 100 && w.server_alive(); ++i) usleep(50 * 1000);
  EXPECT_FALSE(w.server_alive());
}

}  // namespace
