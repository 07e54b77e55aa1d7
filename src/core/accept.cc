/*
 * Takes each new client from a listener and decides, in a fixed order, whether to turn it away or
 * give it a connection slot. The reject file is checked first, then the pause flag, then the slot
 * table. A turned-away client gets a short HTTP answer, has some of its input read and discarded,
 * and is closed. An admitted client has its slot's remote host and address filled in from the peer
 * address, by reverse lookup when DNS_mode is on.
 */
#include "core/accept.h"

#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "core/connection.h"
#include "core/server.h"
#include "log/screen_log.h"
#include "platform/ini.h"
#include "platform/loop.h"
#include "platform/socket.h"
#include "ui/ui.h"
#include "util/dates.h"
#include "util/text.h"

namespace {

// Changed only through set_refusing_connections and read by accept_connection for each new client.
bool paused = false;

constexpr const char* overloaded_text =
    "HTTP/1.0 502 Service temporarily overloaded / Maintenance\r\n\r\n";

void send_all(int socket, const char* text, int length) {
  // The whole length goes to one send_socket call, and nothing here checks how much of it was
  // sent.
  platform::send_socket(socket, text, length);
}

void send_text_to(int socket, const char* text) {
  send_all(socket, text, static_cast<int>(strlen(text)));
}

void discard_input(int socket, int times) {
  char scratch[1024];
  // Each read takes up to 1023 bytes, so four reads discard at most 4092 bytes of the client's
  // input.
  for (int i = 0; i < times; ++i) platform::recv_socket(socket, scratch, 1023, 0);
}

// Replaces the two-character escapes \n, \r, \t and \\ in place; a backslash before any
// other character leaves that character alone. Returns the new length.
int unescape_message(char* text) {
  char* out = text;
  for (const char* in = text; *in != 0; ++in) {
    if (*in != '\\') {
      *out++ = *in;
      continue;
    }
    ++in;
    // A lone backslash at the end is dropped. Example: a, backslash, n, b becomes a, line feed, b,
    // with length 3.
    if (*in == 0) break;
    switch (*in) {
      case 'n': *out++ = '\n'; break;
      case 'r': *out++ = '\r'; break;
      case 't': *out++ = '\t'; break;
      default: *out++ = *in; break;
    }
  }
  *out = 0;
  return static_cast<int>(out - text);
}

void reject(int socket, const unsigned char* a) {
  if (settings.sound) ui::beep();
  screen_log_printf("Rejecting connection from [%d.%d.%d.%d]!\r\n", a[0], a[1], a[2], a[3]);
  char message[1024];
  char key[16];
  // Only message1 of [rejectmessages] is used; the escapes let one INI line hold a multi-line
  // answer.
  snprintf(key, sizeof key, "message%d", 1);
  platform::profile_string("rejectmessages", key, "", message, sizeof message,
                           settings.reject_ip_filename);
  if (message[0] != 0) {
    int length = unescape_message(message);
    send_all(socket, message, length);
  } else {
    send_text_to(socket, overloaded_text);
    send_text_to(socket, "\r\n\r\nSorry, this server is refusing connections from your site.\r\n");
  }
  discard_input(socket, 4);
  platform::close_socket(socket);
}

void refuse_while_paused(int socket, const unsigned char* a) {
  if (settings.sound) ui::beep();
  screen_log_printf("Refusing connection from [%d.%d.%d.%d]!\r\n", a[0], a[1], a[2], a[3]);
  send_text_to(socket, overloaded_text);
  send_text_to(socket,
               "\r\n\r\nSorry, the server is temporarily paused for maintenance.  Please try "
               "again in a few minutes.\r\n");
  discard_input(socket, 2);
  platform::close_socket(socket);
}

}  // namespace

void set_refusing_connections(bool refusing) { paused = refusing; }

bool refusing_connections() { return paused; }

int is_rejected(const unsigned char a[4]) {
  // Without a reject file no address is rejected.
  if (settings.reject_ip_filename[0] == 0) return 0;
  char key[4][20];
  // Keys run from the widest prefix to the full address: for a.b.c.d they are a.0.0.0, a.b.0.0,
  // a.b.c.0 and a.b.c.d, and the first non-zero value wins, so one key can list a whole network.
  snprintf(key[0], sizeof key[0], "%d.0.0.0", a[0]);
  snprintf(key[1], sizeof key[1], "%d.%d.0.0", a[0], a[1]);
  snprintf(key[2], sizeof key[2], "%d.%d.%d.0", a[0], a[1], a[2]);
  snprintf(key[3], sizeof key[3], "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  for (const char* k : key) {
    int value = platform::profile_int("RejectIPs", k, 0, settings.reject_ip_filename);
    if (value != 0) return value;
  }
  return 0;
}

char* host_name_of(const unsigned char a[4], char* out, int size) {
  if (settings.DNS_mode) {
    uint32_t address;
    memcpy(&address, a, 4);
    // A failed lookup falls through to the dotted form.
    if (platform::reverse_lookup(address, out, size) == 0) return out;
  }
  char quad[16];
  // A buffer shorter than 16 bytes gets the dotted form cut to size - 1 characters, so size 10
  // keeps the first 9; size 0 writes nothing.
  dotted_quad(a, size >= 16 ? out : quad);
  if (size < 16 && size > 0) {
    size_t kept = strnlen(quad, static_cast<size_t>(size - 1));
    memcpy(out, quad, kept);
    out[kept] = '\0';
  }
  return out;
}

void accept_connection(int listener) {
  uint32_t peer = 0;
  int socket = platform::accept_socket(listener, &peer);
  if (socket == platform::invalid_socket) {
    screen_log_append("Error accepting connection. INVALID_SOCKET\n\r");
    screen_log_printf("Error was %d\r\n", platform::last_socket_error());
    return;
  }
  platform::async_select(socket, platform::fd_read | platform::fd_write | platform::fd_oob |
                                      platform::fd_close);
  // Counted before the gates, so rejected and refused clients are included.
  ++connections_accepted;
  unsigned char a[4];
  memcpy(a, &peer, 4);

  // The reject file comes before the pause, so a rejected site gets its own answer even during
  // maintenance.
  if (is_rejected(a) != 0) {
    reject(socket, a);
    return;
  }
  if (paused) {
    refuse_while_paused(socket, a);
    return;
  }
  int index = allocate_slot(socket);
  // A full table closes the socket without sending any answer.
  if (index < 0) {
    platform::close_socket(socket);
    screen_log_printf("Closed connection with [%d.%d.%d.%d]!   Too many open connections!\r\n",
                      a[0], a[1], a[2], a[3]);
    return;
  }
  Connection* c = &connection_table.slots[index];
  // allocate_slot has already set connect_time, which the connect line below prints.
  host_name_of(a, c->remote_host, header_text_size);
  dotted_quad(a, c->remote_address);
  if (settings.view_connects) {
    const char* when = ctime_text(c->connect_time);
    // Skips the first four characters of the time text and prints the next fifteen.
    screen_log_printf("%02d) [%s] %.15s!\r\n", index, c->remote_host, when + 4);
  }
  if (settings.sound) ui::beep();
}
