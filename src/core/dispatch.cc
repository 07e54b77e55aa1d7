#include "core/dispatch.h"

#include <cstdio>

#include "config/settings.h"
#include "core/accept.h"
#include "core/close.h"
#include "core/connection.h"
#include "core/handlers.h"
#include "core/reader.h"
#include "log/screen_log.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "ui/ui.h"

void dispatch_read(int socket, int event) {
  int index = find_slot(socket);
  if (index < 0) {
    if (debug_detail[debug_sockets]) screen_log_append("Unknown socket?|\r\n");
    return;
  }
  Connection* c = &connection_table.slots[index];
  if (c->state == state_read) {
    read_input(c, socket, event);
  } else if (event == platform::fd_read) {
    // Bytes that arrive after the request was dispatched (a CR LF a browser adds after a
    // posted body, say) can never start a second answer; they are taken and dropped, since
    // a socket closed with unread bytes is reset and the end of its answer lost. Each
    // receive re-arms FD_READ, so a longer run is taken a piece per notification.
    char dropped[4096];
    platform::recv_socket(socket, dropped, sizeof dropped, 0);
  }
}

namespace {

void handle_close(int socket, int error) {
  int index = find_slot(socket);
  if (index < 0) return;
  Connection* c = &connection_table.slots[index];
  // A client may half-close once its request is sent: a graceful close ends only a
  // connection that is still reading; one that is answering finishes its answer.
  if (error == 0 && c->state != state_read) return;
  if (debug_detail[debug_sockets]) {
    screen_log_printf("FD_CLOSE S%d) [%d] Connection closed by other end.**\r\n", index, socket);
    if (error == 10054) {
      screen_log_append("WSAECONNRESET\r\n");
    } else if (error != 0) {
      screen_log_printf("UNKNOWN %d\r\n", error);
    } else {
      screen_log_append("GRACEFUL\r\n");
    }
  }
  close_connection(c);
  ui::refresh_status();
}

void handle_socket_message(const platform::Message& m) {
  int event = platform::event_of(m);
  int error = platform::error_of(m);
  if (error != 0 && event != platform::fd_close) return;
  switch (event) {
    case platform::fd_read:
      dispatch_read(m.socket, platform::fd_read);
      break;
    case platform::fd_oob:
      dispatch_read(m.socket, platform::fd_oob);
      break;
    case platform::fd_write:
      if (debug_detail[debug_sockets]) screen_log_append("WRITE\r\n");
      if (settings.greedy) send_if_sending(m.socket);
      break;
    case platform::fd_accept:
      accept_connection(m.socket);
      ui::refresh_status();
      break;
    case platform::fd_close:
      handle_close(m.socket, error);
      break;
    default:
      break;
  }
}

// Ends the hold of a "/~debug" connection: `data` carries the slot and the socket, so a
// slot that has since taken another connection is left alone.
void finish_debug_hold(long data) {
  int slot = static_cast<int>(data & 0xff);
  int socket = static_cast<int>(data >> 8);
  if (slot < 0 || slot >= table_size || connection_table.slots == nullptr) return;
  Connection* c = &connection_table.slots[slot];
  if (c->state == state_hold && c->socket == socket) close_connection(c);
}

// The window counts its first eleven ticks; they come whether or not there is work.
constexpr int start_up_ticks = 12;
int ticks_handled = 0;

// Ticks go on for a while after the last connection has gone, so a server between the
// requests of a busy client keeps its pace (the screen log shown every few ticks rather
// than before every wait) and only a server that has been quiet that long lets them sleep.
constexpr int quiet_ms_before_sleep = 50;
int quiet_ticks = 0;

int quiet_ticks_before_sleep() {
  int period = settings.pollevery > 0 ? settings.pollevery : 1;
  return period >= quiet_ms_before_sleep ? 1 : quiet_ms_before_sleep / period;
}

void handle_timer() {
  if (ticks_handled < start_up_ticks) ++ticks_handled;
  if (quiet_ticks < quiet_ms_before_sleep) ++quiet_ticks;
  if (service_all() == 1) ui::refresh_status();
  connection_tick();
}

}  // namespace

bool tick_can_act() {
  if (ticks_handled < start_up_ticks || count_in_use() > 0 ||
      platform::children_outstanding() > 0) {
    quiet_ticks = 0;
    return true;
  }
  return quiet_ticks < quiet_ticks_before_sleep();
}

void reset_tick_count() {
  ticks_handled = 0;
  quiet_ticks = 0;
}

void connection_tick() {
  time_t now = platform::now();
  for (int i = 0; i < table_size; ++i) {
    Connection* c = &connection_table.slots[i];
    if (c->state == state_read && now - c->connect_time > 60) {
      screen_log_append("Connection timed out on read\r\n");
      set_status_note(c, "Connection timeout");
      close_connection(c);
    } else if (c->state == state_cgi_wait) {
      connection_handlers.check_cgi_completion(c, now);
    }
  }
  connection_handlers.reap_cgi_orphans();
}

void notify_procedure(const platform::Message& message) {
  switch (message.kind) {
    case platform::MessageKind::socket:
      handle_socket_message(message);
      break;
    case platform::MessageKind::timer:
      handle_timer();
      break;
    case platform::MessageKind::user:
      if (message.code == message_debug_hold_over) finish_debug_hold(static_cast<long>(message.data));
      break;
    default:
      break;
  }
}
