/*
 * Tests the window's command layer: the menu model's layout, the check marks, the pause command,
 * stored and unstored toggles, ini reload, the head animation command, and launching the control
 * program. One end-to-end pause check runs against an in-process server. CommandsTest builds on
 * the ini fixture and saves settings and debug_detail around each test. ControlProgramTest
 * controls PATH, TMUX and DISPLAY, so the launcher finds only the scripts a test installs. Log
 * text and ini contents are compared byte for byte, CRLFs included.
 */
#include "ui/commands.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/accept.h"
#include "log/screen_log.h"
#include "platform/loop.h"
#include "platform/process.h"
#include "support/in_process.h"
#include "support/ini_fixture.h"
#include "support/std_capture.h"
#include "ui/dde.h"
#include "ui/status.h"

namespace {

// Every test starts with all marks clear and puts the settings, the debug switches and the
// pause back afterwards.
class CommandsTest : public test_support::IniFileTest {
 protected:
  void SetUp() override {
    IniFileTest::SetUp();
    saved_settings_ = settings;
    // saved_debug_ holds four ints, so entries 0 to 3 of debug_detail are copied; the tests change
    // entries 1 to 3.
    memcpy(saved_debug_, debug_detail, sizeof saved_debug_);
    clear_marks();
  }
  void TearDown() override {
    // Resumed first, so a test that left the server refusing connections does not affect the next
    // one.
    set_refusing_connections(false);
    clear_marks();
    settings = saved_settings_;
    memcpy(debug_detail, saved_debug_, sizeof saved_debug_);
    IniFileTest::TearDown();
  }
  static void clear_marks() {
    // The range covers every id the menu model lists (40002 to 40034), so no mark survives from
    // one test to the next.
    for (int id = 40000; id < 40064; ++id) ui::set_menu_check(id, 0);
  }
  // Writes and reads the ini, sets the startup marks from the loaded settings, then drops what
  // that logged, so each test's log holds only its own messages.
  void load(const std::string& content) {
    write_ini(content);
    read_settings();
    ui::set_startup_checks();
    log_.clear();
  }
  std::string ini() const { return dir_.read("tarnwick.ini"); }

  Settings saved_settings_;
  int saved_debug_[4];
};

TEST(MenuModel, PopupsItemsIdsAndSeparatorsInOrder) {
  struct Popup {
    const char* title;
    std::vector<std::pair<std::string, int>> items;  // a separator is {"", 0}
  };
  // Separators have id 0 and null text; the loop below maps null to "" so they compare equal to
  // this pair. The two separators in a row under View are expected exactly as they are.
  const std::pair<std::string, int> separator{"", 0};
  const Popup expected[] = {
      {"&File", {{"Cycle &Log Files", 40020}, separator, {"E&xit", 40009}}},
      {"&Edit", {{"&Copy", 40024}, separator, {"Copy Screen &Log", 40022}, {"&Reset Screen Log", 40023}}},
      {"&Configure",
       {{"Server &Control...", 40004},
        {"&Reload Ini File", 40015},
        separator,
        {"Pause the Server", 40028},
        separator,
        {"&Sound", 40013},
        {"&Greedy", 40014},
        {"Mi&nimize on startup", 40018}}},
      {"&View",
       {{"S&tatus", 40006},
        {"Socket &Info", 40026},
        {"Active &Socket List", 40027},
        {"&Alias List", 40019},
        {"E&xtentions List", 40025},
        {"&Group List", 40017},
        {"&User List", 40016},
        separator,
        separator,
        {"Debug Detail &1", 40007},
        {"Debug Detail &2", 40008},
        {"Debug Detail &3", 40011},
        separator,
        {"Co&nnects", 40029},
        {"Co&mmands", 40030},
        {"&Files", 40031},
        {"C&losing", 40032}}},
      {"&Help", {{"Contents", 40034}, separator, {"&About Tarnwick...", 40002}}},
  };
  // ASSERT rather than EXPECT, so the loop never indexes past the five expected popups.
  ASSERT_EQ(ui::menu_popup_count, 5);
  for (int p = 0; p < ui::menu_popup_count; ++p) {
    const ui::MenuPopup& popup = ui::menu_popups[p];
    SCOPED_TRACE(expected[p].title);
    EXPECT_STREQ(popup.title, expected[p].title);
    std::vector<std::pair<std::string, int>> items;
    for (int i = 0; i < popup.count; ++i) {
      const ui::MenuItem& item = popup.items[i];
      if (item.id == 0) {
        EXPECT_EQ(item.text, nullptr);
      }
      items.emplace_back(item.text != nullptr ? item.text : "", item.id);
    }
    EXPECT_EQ(items, expected[p].items);
  }
}

TEST_F(CommandsTest, SetMenuCheckReturnsWhetherTheMarkWasClear) {
  struct Step {
    int value;
    int result;
    bool checked_after;
  };
  // From a clear mark: toggle, toggle, set, set, clear, clear, any non-zero value sets.
  const Step steps[] = {{-1, 1, true}, {-1, 0, false}, {1, 1, true}, {1, 0, true},
                        {0, 0, false}, {0, 1, false},  {7, 1, true}};
  // Each step starts from the mark the previous one left, so the order matters. E.g. step 2
  // {1,1,true} sets a clear mark and returns 1, and step 3 {1,0,true} finds it set and returns 0.
  // Any non-zero value other than -1 sets, as 7 shows.
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ui::set_menu_check(ui::command_sound, steps[i].value), steps[i].result);
    EXPECT_EQ(ui::menu_checked(ui::command_sound), steps[i].checked_after);
  }
  EXPECT_FALSE(ui::menu_checked(ui::command_greedy)) << "marks are per item";
}

TEST_F(CommandsTest, PauseTogglesTheAcceptorAndWritesTheNotices) {
  ui::handle_command(ui::command_pause);
  EXPECT_TRUE(refusing_connections());
  EXPECT_TRUE(ui::menu_checked(ui::command_pause));
  ui::handle_command(ui::command_pause);
  EXPECT_FALSE(refusing_connections());
  EXPECT_FALSE(ui::menu_checked(ui::command_pause));
  // Each notice starts with a blank line (a leading CRLF).
  EXPECT_EQ(log_, "\r\n*** SERVER PAUSED - Refusing connections\r\n\r\n*** SERVER RESTARTED\r\n");

  // set_paused follows the state it is given, not the mark, and returns the flag.
  log_.clear();
  // Repeating set_paused(1) logs the paused notice again, as the expected log shows, and returns
  // the flag it set each time.
  EXPECT_EQ(ui::set_paused(1), 1);
  EXPECT_EQ(ui::set_paused(1), 1);
  EXPECT_TRUE(refusing_connections());
  EXPECT_EQ(ui::set_paused(0), 0);
  EXPECT_FALSE(ui::menu_checked(ui::command_pause));
  EXPECT_EQ(log_,
            "\r\n*** SERVER PAUSED - Refusing connections\r\n"
            "\r\n*** SERVER PAUSED - Refusing connections\r\n"
            "\r\n*** SERVER RESTARTED\r\n");
}

TEST_F(CommandsTest, StoredTogglesWriteTheirKeyIntoOptions) {
  const struct {
    int id;
    const char* key;
    // A pointer to member, so one loop can read and check whichever Settings field each toggle
    // controls.
    int Settings::*field;
  } toggles[] = {
      {ui::command_sound, "sound", &Settings::sound},
      {ui::command_greedy, "greedy", &Settings::greedy},
      {ui::command_minimize, "minimize", &Settings::minimize},
      {ui::command_view_connects, "view_connects", &Settings::view_connects},
      {ui::command_view_commands, "view_commands", &Settings::view_commands},
      {ui::command_view_files, "view_files", &Settings::view_files},
      {ui::command_view_closing, "view_closing", &Settings::view_closing},
  };
  for (const auto& toggle : toggles) {
    SCOPED_TRACE(toggle.key);
    // Commands starts on (its default); the others start off.
    load("[Options]\r\nhttpport=8080\r\n[CGI]\r\nTimeout=10\r\n");
    int initial = settings.*toggle.field;
    EXPECT_EQ(ui::menu_checked(toggle.id), initial != 0);
    std::string key = std::string(toggle.key) + "=";
    ui::handle_command(toggle.id);
    // !initial is 0 or 1; e.g. view_commands starts at 1 and becomes 0.
    EXPECT_EQ(settings.*toggle.field, !initial);
    EXPECT_EQ(ui::menu_checked(toggle.id), initial == 0);
    // The key is inserted at the end of [Options], before the next section. The second toggle
    // rewrites that line in place rather than adding another.
    EXPECT_EQ(ini(), "[Options]\r\nhttpport=8080\r\n" + key + std::to_string(!initial) +
                         "\r\n[CGI]\r\nTimeout=10\r\n");
    ui::handle_command(toggle.id);
    EXPECT_EQ(settings.*toggle.field, initial);
    EXPECT_EQ(ini(), "[Options]\r\nhttpport=8080\r\n" + key + std::to_string(initial) +
                         "\r\n[CGI]\r\nTimeout=10\r\n");
  }
}

TEST_F(CommandsTest, DebugDetailTogglesAreNotStored) {
  const std::string content = "[Options]\r\nsound=0\r\n";
  load(content);
  const struct {
    int id;
    int detail;
  } toggles[] = {{ui::command_debug_1, 1}, {ui::command_debug_2, 2}, {ui::command_debug_3, 3}};
  for (const auto& toggle : toggles) {
    SCOPED_TRACE(toggle.detail);
    ui::handle_command(toggle.id);
    EXPECT_EQ(debug_detail[toggle.detail], 1);
    EXPECT_TRUE(ui::menu_checked(toggle.id));
    ui::handle_command(toggle.id);
    EXPECT_EQ(debug_detail[toggle.detail], 0);
    EXPECT_FALSE(ui::menu_checked(toggle.id));
  }
  // After six toggles the file is still byte-identical, so these switches never write the ini.
  EXPECT_EQ(ini(), content);
}

TEST_F(CommandsTest, StartupChecksShowTheCommandLinesDebugSwitches) {
  // Set before load, so set_startup_checks sees it. view_commands is checked although the file
  // does not name it, because it defaults to on.
  debug_detail[2] = 1;
  load("[Options]\r\nsound=1\r\nview_files=1\r\n");
  EXPECT_TRUE(ui::menu_checked(ui::command_sound));
  EXPECT_FALSE(ui::menu_checked(ui::command_greedy));
  EXPECT_TRUE(ui::menu_checked(ui::command_view_commands));
  EXPECT_TRUE(ui::menu_checked(ui::command_view_files));
  EXPECT_FALSE(ui::menu_checked(ui::command_debug_1));
  EXPECT_TRUE(ui::menu_checked(ui::command_debug_2));
}

TEST_F(CommandsTest, ReloadRefreshesOnlySoundGreedyAndMinimizeMarks) {
  load("[Options]\r\nsound=0\r\ngreedy=1\r\nminimize=0\r\nview_connects=0\r\nview_commands=1\r\n");
  write_ini("[Options]\r\nsound=1\r\ngreedy=0\r\nminimize=1\r\nview_connects=1\r\nview_commands=0\r\n");
  // Before the reload the marks were sound off, greedy on and minimize off; each one flips here,
  // which shows the reload rewrote exactly these three.
  ui::handle_command(ui::command_reload);
  EXPECT_TRUE(ui::menu_checked(ui::command_sound));
  EXPECT_FALSE(ui::menu_checked(ui::command_greedy));
  EXPECT_TRUE(ui::menu_checked(ui::command_minimize));
  // The settings follow the file; the view marks keep what they showed.
  EXPECT_EQ(settings.view_connects, 1);
  EXPECT_EQ(settings.view_commands, 0);
  EXPECT_FALSE(ui::menu_checked(ui::command_view_connects));
  EXPECT_TRUE(ui::menu_checked(ui::command_view_commands));
}

TEST_F(CommandsTest, HeadAnimationCommandTogglesAndStepsWhenOn) {
  int saved_tick = ui::tick_counter;
  ui::tick_counter = 50;  // a forward tick
  ui::head_frame = 4;
  // Turning the animation on steps the frame once, from 4 to 5; turning it off leaves the frame
  // alone. Both globals are put back at the end.
  ui::handle_command(ui::command_head_animation);
  EXPECT_EQ(ui::head_animation, 1);
  EXPECT_EQ(ui::head_frame, 5);
  ui::handle_command(ui::command_head_animation);
  EXPECT_EQ(ui::head_animation, 0);
  EXPECT_EQ(ui::head_frame, 5) << "switching off does not step";
  ui::tick_counter = saved_tick;
  ui::head_frame = 0;
}

// Launches of the control program, with PATH, TMUX and DISPLAY set for each case and put
// back afterwards.
class ControlProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PATH", "TMUX", "DISPLAY"}) {
      const char* value = getenv(name);
      // Records whether each variable was set at all, so TearDown can unset it rather than set it
      // empty.
      saved_.push_back({name, value != nullptr ? value : "", value != nullptr});
    }
    saved_name_ = ui::control_program_name;
    // Not the real control program, which may sit beside the test binary.
    ui::control_program_name = "twkctl-for-test";
    // PATH is only bin_, so just the scripts installed there can be found.
    setenv("PATH", bin_.path.c_str(), 1);
    unsetenv("TMUX");
    unsetenv("DISPLAY");
  }
  void TearDown() override {
    for (const Saved& s : saved_) {
      if (s.set) {
        setenv(s.name, s.value.c_str(), 1);
      } else {
        unsetenv(s.name);
      }
    }
    ui::control_program_name = saved_name_;
  }
  void install(const std::string& name, const std::string& script) {
    bin_.write(name, script);
    // 0755 makes the script executable; ASSERT stops the test if it cannot.
    ASSERT_EQ(chmod(bin_.file(name).c_str(), 0755), 0);
  }
  static std::string boxes(const char* reason, int result) {
    // The captured text of the two error boxes for a given reason and result code; the second
    // box's reason line ends in CRLF before the error code line.
    return "Whoops: Unable to run the server control program TWKCTL.EXE\n"
           "Whoops - Reason: The result was - " +
           std::string(reason) + "\r\nWinExec error " + std::to_string(result) + "\n";
  }

  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved_;
  const char* saved_name_ = nullptr;
  test_support::TempDir bin_;
};

TEST_F(ControlProgramTest, NotFoundGivesBothBoxes) {
  int result = -1;
  std::string out = test_support::captured_output([&] { result = ui::run_control_program(); });
  // With nothing named twkctl-for-test on PATH, the launcher returns 2 and shows the not-found
  // reason.
  EXPECT_EQ(result, 2);
  EXPECT_EQ(out, boxes("The Tarnwick Control program (TWKCTL.EXE) file was not found.", 2));
}

TEST_F(ControlProgramTest, NoTerminalToOpenIsAnUnknownError) {
  install("twkctl-for-test", "#!/bin/sh\nexit 0\n");
  int result = -1;
  std::string out = test_support::captured_output([&] { result = ui::run_control_program(); });
  // The program exists, but with neither TMUX nor DISPLAY set there is no terminal to open it in,
  // so result 0 is reported as an unknown error.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, boxes("An unknown error occurred while trying to run the Tarnwick Control program.", 0));
}

TEST_F(ControlProgramTest, InsideTmuxOpensANewWindow) {
  install("twkctl-for-test", "#!/bin/sh\nexit 0\n");
  // A stand-in for tmux that writes down its arguments.
  install("tmux", "#!/bin/sh\necho \"$@\" > \"" + bin_.file("tmux-arguments.tmp") + "\"\n/bin/mv \"" +
                      bin_.file("tmux-arguments.tmp") + "\" \"" + bin_.file("tmux-arguments") + "\"\n");
  // A non-empty TMUX makes the launcher open a tmux window.
  setenv("TMUX", "/tmp/tmux-test/default,1,0", 1);
  // Where the server listens on a control socket, the program is told which.
  for (bool listening : {false, true}) {
    SCOPED_TRACE(listening ? "listening" : "no control channel");
    if (listening) {
      ASSERT_TRUE(platform::loop_open());
      // Opening the control socket makes the launcher pass --control with its path.
      ASSERT_TRUE(ui::dde_open(bin_.file("TWK")));
    }
    int result = -1;
    std::string out = test_support::captured_output([&] { result = ui::run_control_program(); });
    // On success nothing is printed, and 33 is returned in both cases.
    EXPECT_EQ(result, 33);
    EXPECT_EQ(out, "");
    // Waits up to 500 × 10 ms for the script, which runs in a separate process.
    for (int i = 0; i < 500 && !bin_.exists("tmux-arguments"); ++i) usleep(10000);
    EXPECT_EQ(bin_.read("tmux-arguments"),
              "new-window " + bin_.file("twkctl-for-test") +
                  (listening ? " --control " + bin_.file("TWK") : "") + "\n");
    // Removed so the second pass waits for its own file.
    unlink(bin_.file("tmux-arguments").c_str());
    // Reaps the launched child so children_outstanding is back to zero before the next pass and
    // before the loop closes.
    for (int i = 0; i < 500 && platform::children_outstanding() > 0; ++i) {
      platform::reap_unpolled_children(nullptr);
      if (platform::children_outstanding() > 0) usleep(10000);
    }
  }
  ui::dde_terminate_all();
  platform::loop_close();
}

// The pause command reaches the acceptor of a running server, and resuming serves again.
TEST(PauseCommand, RefusesClientsUntilResumed) {
  test_support::InProcessServer server;
  server.site.write("html/index.htm", "hello");
  ASSERT_EQ(server.start(), 0) << server.log;
  // The mark is cleared first, so the first command pauses rather than resumes.
  ui::set_menu_check(ui::command_pause, 0);
  ui::handle_command(ui::command_pause);
  std::string refused;
  server.run_client([&] { refused = test_support::exchange(server.http_port, "GET / HTTP/1.0\r\n\r\n"); });
  ui::handle_command(ui::command_pause);
  std::string served;
  server.run_client([&] { served = test_support::exchange(server.http_port, "GET / HTTP/1.0\r\n\r\n"); });
  // rfind with position 0 returning 0 means the reply starts with that status line.
  EXPECT_EQ(refused.rfind("HTTP/1.0 502 Service temporarily overloaded / Maintenance\r\n", 0), 0u)
      << refused;
  EXPECT_EQ(served.rfind("HTTP/1.0 200 ", 0), 0u) << served;
  size_t paused = server.log.find("\r\n*** SERVER PAUSED - Refusing connections\r\n");
  size_t refusing = server.log.find("Refusing connection from [127.0.0.1]!\r\n");
  size_t restarted = server.log.find("\r\n*** SERVER RESTARTED\r\n");
  ASSERT_NE(restarted, std::string::npos) << server.log;
  // The order in the log shows the refusal came while the server was paused and before the restart
  // notice.
  EXPECT_LT(paused, refusing);
  EXPECT_LT(refusing, restarted);
}

}  // namespace
