// Program entry: the command line, start-up, the one message loop and shutdown.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "config/settings.h"
#include "core/dispatch.h"
#include "core/server.h"
#include "log/screen_log.h"
#include "platform/clock.h"
#include "platform/loop.h"
#include "report/access_log.h"
#include "ui/commands.h"
#include "ui/dde.h"
#include "ui/status.h"
#include "ui/ui.h"
#include "ui/window.h"

namespace {

void print_usage(FILE* out) {
  fprintf(out,
          "Usage: tarnwick [--ini FILE] [--headless] [--debug N]... [--control PATH]\n"
          "\n"
          "A personal web (HTTP/1.0) and Gopher server.\n"
          "\n"
          "  --ini FILE   read the configuration from FILE (default: tarnwick.ini in the\n"
          "               current directory)\n"
          "  --headless   no window: the screen log goes to standard output\n"
          "  --debug N    switch debug detail N (1 sockets, 2 raw input, 3 parser) on;\n"
          "               may be given more than once\n"
          "  --control PATH\n"
          "               listen for twkctl on the socket PATH (default: /tmp/twk-<uid>/TWK,\n"
          "               in a folder only this user can enter)\n"
          "  --help       show this text\n"
          "  --version    show the version\n"
          "\n"
          "Signals: SIGHUP reloads the configuration, SIGUSR1 cycles the log files,\n"
          "SIGTERM and SIGINT stop the server. twkctl (pause, resume, reloadini,\n"
          "cyclelogs) steers it over the control socket.\n");
}

bool ini_named = false;
bool headless_asked = false;
std::string control_path;  // empty: the user's default socket

// Returns -1 to go on, else the exit status.
int parse_arguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      print_usage(stdout);
      return 0;
    }
    if (strcmp(arg, "--version") == 0) {
      printf("tarnwick %s\n", server_version);
      return 0;
    }
    if (strcmp(arg, "--headless") == 0) {
      headless_asked = true;
      continue;
    }
    if (strcmp(arg, "--ini") == 0 && i + 1 < argc) {
      snprintf(ini_file_name, sizeof ini_file_name, "%s", argv[++i]);
      ini_named = true;
      continue;
    }
    if (strcmp(arg, "--control") == 0 && i + 1 < argc) {
      control_path = argv[++i];
      if (control_path.empty()) {
        fprintf(stderr, "tarnwick: --control needs a socket path\n");
        return 2;
      }
      continue;
    }
    if (strcmp(arg, "--debug") == 0 && i + 1 < argc) {
      const char* value = argv[++i];
      int n = atoi(value);
      if (n < 1 || n > 3 || strlen(value) != 1) {
        fprintf(stderr, "tarnwick: --debug takes 1, 2 or 3, not '%s'\n", value);
        return 2;
      }
      debug_detail[n] = 1;
      continue;
    }
    fprintf(stderr, "tarnwick: unknown or incomplete option '%s'\n", arg);
    print_usage(stderr);
    return 2;
  }
  return -1;
}

// A configuration file named with --ini must be there: a typo must not start a server on
// the default ports and paths. Without --ini a missing tarnwick.ini only means the
// defaults, which is said once. Returns -1 to go on, else the exit status.
int check_ini_file() {
  struct stat info;
  if (stat(ini_file_name, &info) != 0) {
    if (!ini_named) {
      fprintf(stderr, "tarnwick: no %s in the current directory; running on the defaults\n",
              ini_file_name);
      return -1;
    }
    fprintf(stderr, "tarnwick: --ini %s: %s\n", ini_file_name, strerror(errno));
    return 2;
  }
  if (S_ISDIR(info.st_mode)) {
    fprintf(stderr, "tarnwick: %s%s: is a directory, not a configuration file\n",
            ini_named ? "--ini " : "", ini_file_name);
    return 2;
  }
  if (access(ini_file_name, R_OK) != 0) {
    fprintf(stderr, "tarnwick: %s%s: %s\n", ini_named ? "--ini " : "", ini_file_name,
            strerror(errno));
    return 2;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int status = parse_arguments(argc, argv);
  if (status >= 0) return status;
  status = check_ini_file();
  if (status >= 0) return status;
  platform::settle_time_zone();
  platform::install_signal_handlers();

  // The window stands on the terminal the program was started on: it needs the loop
  // (which watches the keys) before the server starts, so start-up lines appear in it.
  bool window = !headless_asked && isatty(STDOUT_FILENO) && isatty(STDIN_FILENO) &&
                platform::loop_open() && ui::window_open();

  // The control socket is listening before the server says it is: a script that starts
  // the server and steers it once "Listening..." appears must find it. Nothing on it is
  // handled before the loop runs.
  if (platform::loop_open()) ui::dde_open(control_path);
  if (start_server() != 0 && !window) {
    ui::dde_terminate_all();
    // Headless there is no window to keep open with the reasons: they are on the
    // screen log already, and the process ends with a failure status.
    stop_server();
    ui::flush_display();
    return 1;
  }
  ui::set_startup_checks();
  platform::Message message;
  while (platform::get_message(&message)) {
    if (message.kind == platform::MessageKind::input) {
      ui::window_input();
    } else if (!ui::dde_procedure(message)) {
      notify_procedure(message);
    }
    if (message.kind == platform::MessageKind::timer) {
      ui::window_tick();
      ui::dde_tick();
    }
    // Signals are the operator's menu commands by another way: the same handler runs them.
    platform::SignalFlags flags = platform::take_signal_flags();
    if (flags.reload) ui::handle_command(ui::command_reload);
    if (flags.cycle_logs) ui::handle_command(ui::command_cycle_logs);
    if (flags.quit) ui::handle_command(ui::command_exit);
    if (window) {
      if (flags.resize) ui::window_resize();
      ui::window_after_message();
    }
  }
  // The conversations are ended (and answered) while the loop still runs.
  ui::dde_terminate_all();
  stop_server();
  ui::flush_display();
  ui::window_close();
  return 0;
}
