/*
 * Runs the server binary in a detached tmux session on a private tmux server, and observes it only
 * through tmux and the process table. start writes the ini and an access log into the site. It
 * then builds a sh -c script that records its own pid in shell.pid, and either becomes the server
 * through exec or runs it as a child followed by diagnostics. After starting the session it polls
 * shell.pid for the server's pid. Every tmux call goes through tmux(), which adds this object's
 * socket name and discards tmux's errors. The destructor stops the server, then that tmux server.
 */
#include "support/tmux_session.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#ifndef TWK_BINARY
#define TWK_BINARY "tarnwick"
#endif

namespace test_support {

namespace {

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen); e.g. it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

bool tmux_available() { return system("tmux -V >/dev/null 2>&1") == 0; }

std::string TmuxWindow::tmux(const std::string& arguments) const {
  return run_command("tmux -L " + socket_name + " " + arguments + " 2>/dev/null");
}

bool TmuxWindow::start(const std::string& extra, int columns, int rows, bool shell_after,
                       bool wait_listening) {
  static std::atomic<int> sessions{0};
  // The process id plus an atomic counter gives each object its own tmux socket, even across
  // threads and across test processes running at once.
  socket_name = "twk-test-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
  if (http_port == 0) http_port = free_port();
  if (gopher_port == 0) gopher_port = free_port();
  for (const char* dir : {"html", "gopher", "logs", "temp"}) {
    std::filesystem::create_directories(site.file(dir));
  }
  site.write("tarnwick.ini", make_ini(extra, http_port, gopher_port, "", "\\"));
  // The access log is only appended to, so it must be there.
  site.write("logs/twk.log", "\r\n");
  // The shell writes its pid and becomes tarnwick, or, with `shell_after`, starts it as
  // its one child.
  std::string pid_file = site.file("shell.pid");
  // A control socket of its own, so tests running side by side never share one.
  std::string command = std::string(TWK_BINARY) + " --ini tarnwick.ini --control " +
                        shell_quoted(site.file("TWK"));
  // $$ is the shell's own pid; with exec the server keeps that pid, so no lookup is needed.
  std::string script = "echo $$ > " + shell_quoted(pid_file) + "; ";
  if (shell_after) {
    script += command + "; echo \"exit status $?\"; stty -a; echo end of modes; exec sleep 600";
  } else {
    script += "exec " + command;
  }
  std::string new_session = "-f /dev/null -u new-session -d -x " + std::to_string(columns) +
                            " -y " + std::to_string(rows) + " -c " + shell_quoted(site.path) +
                            " -e LANG=C.UTF-8 -e LC_ALL=C.UTF-8 " + shell_quoted("sh -c " + shell_quoted(script));
  tmux(new_session);
  tmux("set-option -s set-clipboard on");
  // Up to 100 checks 50 ms apart, about 5 s. The file counts only once its trailing newline is
  // there, so a half-written pid is never parsed.
  for (int i = 0; i < 100 && server_pid <= 0; ++i) {
    std::string pid = site.read("shell.pid");
    if (!pid.empty() && pid.back() == '\n') {
      server_pid = atoi(pid.c_str());
      // With shell_after the recorded pid is the shell's, so pgrep -P finds its child, the server.
      // If pgrep finds nothing yet, atoi gives 0 and the loop tries again.
      if (shell_after) server_pid = atoi(run_command("pgrep -P " + pid).c_str());
    }
    if (server_pid <= 0) pause_ms(50);
  }
  if (server_pid <= 0) return false;
  return !wait_listening || wait_for_screen("Listening...");
}

std::string TmuxWindow::screen() const { return tmux("capture-pane -p"); }

std::vector<std::string> TmuxWindow::screen_rows() const {
  std::vector<std::string> rows;
  std::istringstream in(screen());
  std::string line;
  while (std::getline(in, line)) rows.push_back(line);
  return rows;
}

// The screen is checked before any pause, so a condition already met returns at once. The time is
// counted in 50 ms steps, not measured, so the time capture takes adds to the wait.
bool TmuxWindow::wait_for_screen(const std::string& text, int timeout_ms, bool present) const {
  for (int waited = 0;; waited += 50) {
    bool shown = screen().find(text) != std::string::npos;
    if (shown == present) return true;
    if (waited >= timeout_ms) return false;
    pause_ms(50);
  }
}

void TmuxWindow::keys(const std::vector<std::string>& names) const {
  for (const std::string& name : names) tmux("send-keys " + shell_quoted(name));
}

std::string TmuxWindow::title() const {
  std::string title = tmux("display-message -p '#{pane_title}'");
  while (!title.empty() && title.back() == '\n') title.pop_back();
  return title;
}

bool TmuxWindow::server_alive() const {
  if (server_pid <= 0) return false;
  // A child of the tmux server, not ours: kill 0 tells whether it is there.
  return kill(server_pid, 0) == 0 && run_command("ps -o stat= -p " + std::to_string(server_pid)).find('Z') == std::string::npos;
}

TmuxWindow::~TmuxWindow() {
  if (server_pid > 0 && server_alive()) {
    // SIGTERM first, then up to 100 checks 20 ms apart (about 2 s) before falling back to SIGKILL.
    kill(server_pid, SIGTERM);
    for (int i = 0; i < 100 && server_alive(); ++i) pause_ms(20);
    if (server_alive()) kill(server_pid, SIGKILL);
  }
  // kill-server ends every session on this object's socket; the default tmux server is not
  // touched.
  if (!socket_name.empty()) tmux("kill-server");
}

}  // namespace test_support
