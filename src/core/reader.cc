#include "core/reader.h"

#include <cstring>

#include "core/close.h"
#include "core/connection.h"
#include "core/handlers.h"
#include "log/screen_log.h"
#include "platform/loop.h"
#include "platform/socket.h"

namespace {

constexpr int max_receive_rounds = 9;

// Cuts the held bytes into lines for the parser (the steps after the receive).
void scan_input(Connection* c);

// Receives into the input buffer after the held bytes. Returns false when the connection
// was closed.
bool receive_waiting(Connection* c, int socket, int event, unsigned long waiting) {
  for (int round = 0; round < max_receive_rounds && waiting > 0; ++round) {
    if (c->input_length + static_cast<long>(waiting) >= input_buffer_size) {
      waiting = static_cast<unsigned long>(input_buffer_size - 1 - c->input_length);
      if (waiting == 0) break;
    }
    int flags = event == platform::fd_oob ? platform::recv_oob : 0;
    int got = platform::recv_socket(socket, c->input_buffer + c->input_length,
                                    static_cast<int>(waiting), flags);
    if (got < 1) {
      screen_log_printf("Error on read - Error was %d\r\n", platform::last_socket_error());
      close_connection(c);
      return false;
    }
    c->input_length += got;
    c->input_buffer[c->input_length] = 0;
    if (platform::bytes_waiting(socket, &waiting) != 0) {
      if (debug_detail[debug_sockets]) {
        screen_log_printf("Error on read - 02 - Error was %d\r\n", platform::last_socket_error());
      }
      close_connection(c);
      return false;
    }
  }
  return true;
}

void show_raw_input(const Connection* c) {
  screen_log_printf("S%d) RAW INPUT [", c->slot_number);
  screen_log_append(c->input_buffer);
  screen_log_append("] RAW INPUT End\r\n");
}

// What a read of the count waiting and the rounds of receives below would take, in one
// receive: every byte waiting, up to the room left in the input buffer. Returns false when
// nothing was taken (after doing what an empty socket calls for) or the connection was
// closed.
bool receive_all_waiting(Connection* c, int socket) {
  int room = input_buffer_size - 1 - c->input_length;
  int got = platform::recv_socket(socket, c->input_buffer + c->input_length, room, 0);
  if (got > 0) {
    c->input_length += got;
    c->input_buffer[c->input_length] = 0;
    return true;
  }
  if (debug_detail[debug_sockets]) screen_log_printf("uBRead %d\r\n", got);
  if (got == 0) return false;
  int error = platform::last_socket_error();
  if (debug_detail[debug_sockets]) screen_log_printf("Error on read - 03 - Error was %d\r\n", error);
  if (error != platform::wsa_ewouldblock) close_connection(c);
  return false;
}

}  // namespace

void read_input(Connection* c, int socket, int event) {
  if (event != platform::fd_oob && c->input_length < input_buffer_size - 1) {
    if (!receive_all_waiting(c, socket)) return;
    scan_input(c);
    return;
  }
  unsigned long waiting = 0;
  if (platform::bytes_waiting(socket, &waiting) != 0) {
    screen_log_printf("Error on read - 01 - Error was %d\r\n", platform::last_socket_error());
    close_connection(c);
    return;
  }
  if (waiting == 0) {
    char peek[16];
    int result = platform::recv_socket(socket, peek, sizeof peek, platform::recv_peek);
    if (debug_detail[debug_sockets]) screen_log_printf("uBRead %d\r\n", result);
    if (result != -1) return;
    int error = platform::last_socket_error();
    if (debug_detail[debug_sockets]) screen_log_printf("Error on read - 03 - Error was %d\r\n", error);
    if (error == platform::wsa_ewouldblock) return;
    close_connection(c);
    return;
  }
  if (!receive_waiting(c, socket, event, waiting)) return;
  if (c->input_length >= input_buffer_size) {
    screen_log_append("Error - buffinlen > BUFFINSIZEMAX - tell tarn\n\r");
    close_connection(c);
    return;
  }
  scan_input(c);
}

namespace {

void scan_input(Connection* c) {
  c->input_buffer[c->input_length] = 0;
  if (debug_detail[debug_raw_input]) show_raw_input(c);

  int line_length = 0;
  c->line_buffer[0] = 0;
  int position = 0;
  bool body_follows = false;
  for (; position < c->input_length; ++position) {
    if (c->state == state_read && c->is_http && c->headers_done && c->content_length > 0) {
      body_follows = true;
      break;
    }
    char byte = c->input_buffer[position];
    if (byte == '\n') {
      c->line_buffer[line_length] = 0;
      c->current_line = c->line_buffer;
      connection_handlers.handle_line(c, line_length);
      line_length = 0;
      c->line_buffer[0] = 0;
    } else if (byte != '\r') {
      c->line_buffer[line_length++] = byte;
      // Keep the line terminated; a full line stops the scan and stays unfinished.
      if (line_length >= line_buffer_size) {
        screen_log_append("lc");
        ++position;
        if (c->state != state_read) return;
        break;
      }
      c->line_buffer[line_length] = 0;
    }
    if (c->state != state_read) return;
  }
  if (body_follows) {
    c->current_line = c->input_buffer + position;
    connection_handlers.handle_line(c, c->input_length - position);
    if (c->state != state_read) return;
    c->line_buffer[0] = 0;
    c->input_buffer[0] = 0;
    c->input_length = 0;
    return;
  }
  // Keep only the unfinished line, to be rescanned with the next bytes.
  memmove(c->input_buffer, c->line_buffer, static_cast<size_t>(line_length));
  c->input_length = line_length;
  c->input_buffer[line_length] = 0;
}

}  // namespace
