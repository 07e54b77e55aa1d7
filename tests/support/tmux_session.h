// Drives the real tarnwick binary in its terminal window inside tmux, on a tmux server of
// its own (a private socket name), for end-to-end tests of the window: keys go in with
// send-keys, the screen comes back with capture-pane.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/server_process.h"

namespace test_support {

// Whether tmux can be run here; tests of the window skip without it.
bool tmux_available();

struct TmuxWindow {
  TempDir site;
  int http_port = 0;
  int gopher_port = 0;
  std::string socket_name;  // tmux -L
  pid_t server_pid = -1;    // tarnwick

  // Writes tarnwick.ini (see make_ini; `extra` as ServerProcess::start takes it) and runs
  // `tarnwick --ini tarnwick.ini` in a new tmux session of `columns` x `rows` cells, in a
  // UTF-8 locale. With `shell_after`, a shell line runs after tarnwick ends: it prints
  // "exit status N", the terminal's modes (stty -a) and "end of modes", so a test can see
  // how it ended. Waits for
  // "Listening..." on the screen unless `wait_listening` is false.
  bool start(const std::string& extra = "", int columns = 120, int rows = 40,
             bool shell_after = false, bool wait_listening = true);
  // Runs `tmux -L <socket> ARGS` and returns its standard output.
  std::string tmux(const std::string& arguments) const;
  // The screen as text, one line per row.
  std::string screen() const;
  std::vector<std::string> screen_rows() const;
  // Polls the screen until `text` shows (or no longer shows, with `present` false);
  // returns whether it did within `timeout_ms`.
  bool wait_for_screen(const std::string& text, int timeout_ms = 5000, bool present = true) const;
  // Sends tmux key names ("F10", "Enter", "M-f", "S-Up") or literal text one by one.
  void keys(const std::vector<std::string>& names) const;
  std::string title() const;
  // Whether the tarnwick process still runs.
  bool server_alive() const;
  // Ends tarnwick (SIGTERM, then SIGKILL) and the tmux server of this socket.
  ~TmuxWindow();
};

}  // namespace test_support
