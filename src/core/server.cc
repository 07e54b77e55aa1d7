#include "core/server.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "core/connection.h"
#include "core/dispatch.h"
#include "core/temp_files.h"
#include "log/screen_log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/lock.h"
#include "platform/loop.h"
#include "platform/paths.h"
#include "platform/socket.h"
#include "ui/ui.h"
#include "util/dates.h"

char host_name_text[101] = "";
char server_name[101] = "";
char server_address[128] = "";
int gopher_listener = platform::invalid_socket;
int http_listener = platform::invalid_socket;
int log_mutex = -1;
int connections_accepted = 0;
int dirs_sent = 0;
int files_sent = 0;
int posts_received = 0;

namespace {

constexpr const char* error_caption = "Tarnwick ERROR!";
constexpr const char* bind_failure_text = "Error Binding Socket to Port\r\nCheck your hostname and ip";

// The bind address from the dotted text of `ip`: each of the first four parts as a
// decimal number; all zero (any interface) when the text is empty.
uint32_t bind_address_of(const char* ip) {
  unsigned char bytes[4] = {0, 0, 0, 0};
  const char* p = ip;
  for (int i = 0; i < 4 && *p != 0; ++i) {
    bytes[i] = static_cast<unsigned char>(atoi(p));
    const char* dot = strchr(p, '.');
    if (dot == nullptr) break;
    p = dot + 1;
  }
  uint32_t address;
  memcpy(&address, bytes, 4);
  return address;
}

// The listener's address as a client would write it: the bind address, or 0.0.0.0 for
// every interface.
void address_text(uint32_t address, char* out, size_t size) {
  unsigned char bytes[4];
  memcpy(bytes, &address, 4);
  snprintf(out, size, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

void report_bind_failure(uint32_t address, int port, int error_number) {
  char where[32];
  address_text(address, where, sizeof where);
  char line[160];
  snprintf(line, sizeof line, "cannot listen on %s:%d: %s", where, port, strerror(error_number));
  ui::note(line);
  char reason[64];
  snprintf(reason, sizeof reason, "Reason: %d\r\n", platform::last_socket_error());
  ui::message_box(bind_failure_text, error_caption);
  screen_log_append(bind_failure_text);
  screen_log_append(reason);
  ui::message_box(reason, error_caption);
}

// Creates, binds and starts listening; -1 (with the failure reported) when the bind fails.
int open_listener(uint32_t address, int port, int* listener, bool report_create_failure) {
  int s = platform::create_stream_socket();
  if (s == platform::invalid_socket) {
    if (report_create_failure) ui::message_box("Invalid Socket", error_caption);
    return -1;
  }
  if (platform::bind_socket(s, address, port) != 0) {
    report_bind_failure(address, port, errno);
    platform::close_socket(s);
    return -1;
  }
  platform::async_select(s, platform::listener_events);
  // A burst of clients waits in the queue however long it is: admission to the slots is
  // decided only when the loop accepts them.
  platform::listen_socket(s, platform::somaxconn);
  *listener = s;
  return 0;
}

// Before every message: unwritten profile changes reach the disk, profile files are
// compared with the disk again at their next use, and a file held open by a look-up that
// no transfer took is closed.
void before_message() {
  platform::begin_profile_round();
  platform::flush_all_profiles();
  platform::release_held_file();
}

// The screen log is shown when the loop has nothing left to do: at once before a long
// wait, and at most every show_interval_ms while the loop only pauses between requests
// for a short timer period (pollevery=1), so a busy server does not write a few bytes to
// the screen per request.
constexpr uint64_t show_interval_ms = 20;
uint64_t last_shown = 0;

void before_wait(int wait_ms) {
  // A server about to wait longer than its pace between requests is idle: the log lock
  // kept through a busy spell is given up.
  if (wait_ms < 0 || wait_ms >= static_cast<int>(show_interval_ms)) {
    platform::named_lock_rest(log_mutex);
  }
  uint64_t now = platform::tick_ms();
  if (wait_ms >= 0 && wait_ms < static_cast<int>(show_interval_ms) &&
      now - last_shown < show_interval_ms) {
    return;
  }
  last_shown = now;
  ui::flush_display();
}

// A directory of the configuration that is not there is named for the operator; the
// server still starts, and the requests that need it fail as they would.
void note_missing_directories() {
  const struct {
    const char* key;
    const char* path;
  } directories[] = {{"tempdir", settings.tempdir},
                     {"logdir", settings.logdir},
                     {"webdir", settings.webdir},
                     {"gopherdir", settings.gopherdir}};
  for (const auto& d : directories) {
    if (platform::directory_exists(d.path)) continue;
    char line[700];
    snprintf(line, sizeof line, "%s %s (%s) is not a directory", d.key, d.path,
             platform::posix_path(d.path).c_str());
    ui::note(line);
  }
}

// A process killed while writing a profile file through a temporary file leaves that file
// behind. The counts and referrer files are written only under the log lock, so holding it
// keeps another server sharing the log directory from losing a file it is writing.
void remove_stale_profile_temps() {
  std::string ini_directory = ini_file_name;
  size_t slash = ini_directory.find_last_of("/\\");
  ini_directory = slash == std::string::npos ? "" : ini_directory.substr(0, slash + 1);
  const char* directories[] = {settings.logdir, settings.tempdir, ini_directory.c_str()};
  platform::named_lock_acquire(log_mutex);
  for (const char* directory : directories) {
    int removed = platform::remove_stale_profile_temps(directory);
    if (removed > 0) {
      screen_log_printf("Removed %d stale temporary file%s in \"%s\"\r\n", removed,
                        removed == 1 ? "" : "s", directory[0] != '\0' ? directory : ".");
    }
  }
  platform::named_lock_release(log_mutex);
}

}  // namespace

int start_server() {
  read_settings();
  read_totals();
  note_missing_directories();
  int stale = remove_stale_slot_files();
  if (stale > 0) screen_log_printf("Removed %d temp files of an earlier run from tempdir\r\n", stale);
  // There is no service registration here; the process keeps running after a logout
  // unless the session's processes are ended with it.
  screen_log_append("Unable to register program as Windows 95 service.\r\n");

  if (!platform::loop_open()) {
    ui::message_box("Unable to start the message loop", error_caption);
    return -1;
  }
  platform::set_idle_hook(before_message);
  platform::set_wait_hook(before_wait);
  reset_tick_count();
  platform::set_tick_gate(tick_can_act);

  if (create_table() < table_size) {
    ui::beep();
    ui::message_box("Unable to enough alocate memory!\nTarnwick is unable to run.\n",
                    error_caption);
    platform::post_quit(0);
    return -1;
  }
  screen_log_printf("The start time is %s\r\n", ctime_text(connection_table.created));
  ui::startup_progress = 10;
  ui::refresh_status();

  if (!platform::set_timer(settings.pollevery)) {
    screen_log_append("\r\n\r\nUNABLE TO GET A TIMER SYSTEM RESOURCE!\r\n");
    screen_log_append("  SERVER may NOT WORK CORRECTLY!\r\n");
    for (int i = 0; i < 3; ++i) ui::beep();
  }
  log_mutex = platform::named_lock_open("/MUTEX/TWK1/TWK_LOG_MUTEX");
  // A server paced by a timer of show_interval_ms or more has time between its closes and
  // takes the log lock for each; a tuned one keeps it through a busy spell.
  if (settings.pollevery < static_cast<int>(show_interval_ms)) {
    platform::named_lock_keep_while_busy(log_mutex);
  }
  remove_stale_profile_temps();

  if (settings.hostname[0] != 0) {
    snprintf(host_name_text, sizeof host_name_text, "%s", settings.hostname);
    snprintf(server_name, sizeof server_name, "%s", settings.hostname);
    screen_log_printf("Using  %s  hostname = '%s'\r\n", ini_display_name, host_name_text);
  } else {
    screen_log_append("Getting the hostname for this machine...\r\n");
    if (platform::host_name(host_name_text, 100) != 0) {
      constexpr const char* text =
          "Unable to get the hostname for this box!\r\nTarnwick is unable to run.\nPlease "
          "check your winsock setup\nand/orr enter your hostname using the Tarnwick "
          "Control.\r\n";
      if (settings.sound) ui::beep();
      screen_log_append(text);
      ui::message_box(text, error_caption);
      return -1;
    }
  }
  uint32_t address = bind_address_of(settings.ip);
  ui::startup_progress = 20;
  ui::refresh_status();
  snprintf(server_name, sizeof server_name, "%s", host_name_text);

  // The Gopher listener is always listening before the HTTP listener is created.
  if (open_listener(address, settings.gopherport, &gopher_listener, true) != 0) return -1;
  if (open_listener(address, settings.httpport, &http_listener, false) != 0) return -1;

  if (settings.httpport == 80) {
    snprintf(server_address, sizeof server_address, "%s", server_name);
  } else {
    snprintf(server_address, sizeof server_address, "%s:%d", server_name, settings.httpport);
  }
  screen_log_append("Listening...\r\n");
  char where[32];
  address_text(address, where, sizeof where);
  char line[160];
  snprintf(line, sizeof line, "serving http://%s:%d/ and gopher://%s:%d/", where,
           settings.httpport, where, settings.gopherport);
  ui::note(line);
  return 0;
}

void stop_server() {
  platform::kill_timer();
  platform::set_tick_gate(nullptr);
  if (gopher_listener != platform::invalid_socket) platform::close_socket(gopher_listener);
  if (http_listener != platform::invalid_socket) platform::close_socket(http_listener);
  gopher_listener = http_listener = platform::invalid_socket;
  platform::flush_all_profiles();
}

void show_banner() {
  screen_log_printf("\r\nListning on ports %d and %d\r\n", settings.gopherport, settings.httpport);
  screen_log_printf("       Temp directory is \"%s\"\r\n", settings.tempdir);
  screen_log_printf("       Log  directory is \"%s\"\r\n", settings.logdir);
  screen_log_printf("   Home web directory is \"%s\"\r\n", settings.webdir);
  screen_log_printf("Home gopher directory is \"%s\"\r\n", settings.gopherdir);
}
