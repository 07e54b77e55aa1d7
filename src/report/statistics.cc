// The status report of the counters since start-up with the grand totals of the counts
// file, and the two operator listings of sockets.
#include "report/statistics.h"

#include <gnu/libc-version.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "config/settings.h"
#include "core/connection.h"
#include "core/server.h"
#include "log/screen_log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "util/dates.h"
#include "util/text.h"

namespace {

constexpr int total_value_size = 1024;

// Appends one formatted line; a line never outgrows the buffer because every value in it
// is bounded (the grand totals by their 1024-byte read).
void append_line(std::string* report, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void append_line(std::string* report, const char* format, ...) {
  char line[total_value_size + 64];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  report->append(line);
}

const char* state_name(int state) {
  static constexpr const char* names[9] = {"Idle", "Read", "Send", "3???", "4???",
                                           "5???", "6???", "7???", "CGIw"};
  return state >= 0 && state <= 8 ? names[state] : "????";
}

// The size of the named file: -1 when there is no such file (a directory counts as none).
long long file_size_of(const char* path) {
  platform::FileStatus status;
  if (platform::file_status(path, &status) != 0 || status.is_directory) return -1;
  return static_cast<long long>(status.size);
}

// An option read that fails shows -1, a value no option read returns.
int socket_option(int socket, int option) {
  int value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(socket, SOL_SOCKET, option, &value, &length) != 0) return -1;
  return value;
}

}  // namespace

std::string build_status_report() {
  std::string report;
  append_line(&report, "Tarnwick %s Stats  - running on %s\r\n", server_version,
              host_name_text);
  report.append("\r\n-------------- Totals Since Reboot ------------\r\n");
  append_line(&report, "      Current time is: %s\r\n", ctime_text(platform::now()));
  append_line(&report, "      Server Up Since: %s\r\n", ctime_text(connection_table.created));
  append_line(&report, "          Connections: %d\r\n", connections_accepted);
  append_line(&report, "            Sent Dirs: %d\r\n", dirs_sent);
  append_line(&report, "           Sent Files: %d\r\n", files_sent);
  append_line(&report, "                Posts: %d\r\n", posts_received);
  report.append("\r\n---------------- Grand Totals -----------------\r\n");

  char counts_file[272];
  snprintf(counts_file, sizeof counts_file, "%scounts.twk", settings.logdir);
  static constexpr struct {
    const char* label;
    const char* key;
  } grand_totals[4] = {
      {"         Totals since: ", "StartDate"},
      {"          Connections: ", "Connects"},
      {" Files & Dirs Sent OK: ", "FilesSentOK"},
      {"           Bytes Sent: ", "BytesSent"},
  };
  for (const auto& total : grand_totals) {
    char value[total_value_size];
    platform::profile_string("Totals", total.key, "0", value, sizeof value, counts_file);
    append_line(&report, "%s%s\r\n", total.label, value);
  }
  return report;
}

void show_active_sockets() {
  screen_log_append("\r\n");
  screen_log_append("Sock # state [bytes sent/size] filename remotehost\r\n");
  int idle = 0;
  for (int i = 0; i < table_size; ++i) {
    const Connection* c =
        connection_table.slots != nullptr ? &connection_table.slots[i] : nullptr;
    if (c == nullptr || c->state == state_idle) {
      ++idle;
      continue;
    }
    screen_log_printf("%02d) %s %15s %7lld/%7lld %s\r\n", i, state_name(c->state),
                      c->remote_host, static_cast<long long>(c->bytes_sent),
                      file_size_of(c->path), c->path);
  }
  screen_log_append("\r\n");
  screen_log_printf("There are %d idle sockets.\r\n", idle);
  screen_log_append("\r\n");
}

// There is no socket library to start here: the sockets are the kernel's. The lines show
// what stands in for each value: the system and its release as the description, the
// WinSock 1.1 version word the server is written against, the C library as the vendor,
// and the process's limit of open descriptors as the most sockets it can hold.
void show_socket_info() {
  struct utsname system;
  char description[2 * sizeof system.sysname + 2] = "";
  if (uname(&system) == 0) {
    snprintf(description, sizeof description, "%s %s", system.sysname, system.release);
  }
  struct rlimit limit;
  int max_sockets = -1;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    max_sockets = limit.rlim_cur > 2147483647 ? 2147483647 : static_cast<int>(limit.rlim_cur);
  }
  screen_log_append("\r\n");
  screen_log_printf("Description = %s\r\n", description);
  screen_log_printf("     Status = %s\r\n", "Running");
  screen_log_printf("    Version = %x\r\n", 0x0101);
  screen_log_printf("HighVersion = %x\r\n", 0x0101);
  screen_log_printf(" VendorInfo = glibc %s\r\n", gnu_get_libc_version());
  screen_log_printf(" MaxSockets = %d\r\n", max_sockets);
  screen_log_append("\r\n");
  screen_log_append("\r\n");

  // Linux has no SO_DONTLINGER; it is the negation of SO_LINGER's l_onoff, as in WinSock.
  struct linger linger_value = {-1, -1};
  socklen_t length = sizeof linger_value;
  int dont_linger = -1;
  if (getsockopt(gopher_listener, SOL_SOCKET, SO_LINGER, &linger_value, &length) == 0) {
    dont_linger = linger_value.l_onoff == 0 ? 1 : 0;
  } else {
    linger_value = {-1, -1};
  }
  screen_log_printf("s1 SO_ACCEPTCONN  %d\r\n", socket_option(gopher_listener, SO_ACCEPTCONN));
  screen_log_printf("s2 SO_ACCEPTCONN  %d\r\n", socket_option(http_listener, SO_ACCEPTCONN));
  screen_log_printf("s1 SO_DONTLINGER  %d\r\n", dont_linger);
  screen_log_printf("s1 SO_LINGER.l_onoff  %d\r\n", linger_value.l_onoff);
  screen_log_printf("s1 SO_LINGER.l_linger  %d\r\n", linger_value.l_linger);
  screen_log_append("\r\n");
}
