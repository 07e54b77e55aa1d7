#include "ui/dde.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "log/screen_log.h"
#include "platform/clock.h"
#include "platform/control.h"
#include "platform/socket.h"
#include "ui/commands.h"
#include "ui/status.h"
#include "ui/ui.h"

namespace ui {
namespace {

struct Conversation {
  int socket;
  bool terminating;  // the server has told it TERMINATE (shutdown)
};

// One accepted connection. `length` bytes of an unfinished line wait in `buffer`.
struct ControlConnection {
  bool in_use;
  int socket;
  uint64_t accepted_ms;
  uint64_t line_started_ms;  // when the first byte of the unfinished line arrived
  int length;
  char buffer[line_limit + 1];  // a line of line_limit bytes and its LF
};

// The whole state of the channel; a fresh one is one assignment.
struct Channel {
  int listener = -1;
  std::string path;
  unsigned long long inode = 0;
  Conversation conversations[conversation_capacity] = {};
  int conversation_count = 0;
  int open_count = 0;  // connections in use, so a message for a server socket costs no search
};

Channel channel;
// Outside Channel, so it stays in zeroed storage (all free) and its pages are only made
// resident once used.
ControlConnection connections[control_connection_capacity];

constexpr const char* service_name = "TWK";
constexpr const char* topic_name = "test";

ControlConnection* connection_of(int socket) {
  for (ControlConnection& c : connections) {
    if (c.in_use && c.socket == socket) return &c;
  }
  return nullptr;
}

ControlConnection* free_connection() {
  for (ControlConnection& c : connections) {
    if (!c.in_use) return &c;
  }
  return nullptr;
}

int conversation_index(int socket) {
  for (int i = 0; i < channel.conversation_count; ++i) {
    if (channel.conversations[i].socket == socket) return i;
  }
  return -1;
}

void end_connection(ControlConnection* c) {
  dde_remove_conversation(c->socket);
  platform::close_socket(c->socket);
  c->in_use = false;
  c->length = 0;
  --channel.open_count;
}

// Sends a whole answer line. A client that does not read its answers until the socket's
// buffer is full has stopped listening: its connection ends. Returns false then.
bool send_line(ControlConnection* c, const char* line) {
  int length = static_cast<int>(strlen(line));
  if (platform::send_socket(c->socket, line, length) == length) return true;
  end_connection(c);
  return false;
}

// `word` followed by the end of the line or a blank; `rest` gets what follows the blank.
bool starts_with_word(const char* line, const char* word, const char** rest) {
  size_t n = strlen(word);
  if (strncmp(line, word, n) != 0 || (line[n] != 0 && line[n] != ' ')) return false;
  *rest = line[n] == ' ' ? line + n + 1 : line + n;
  return true;
}

// The INITIATE line: the service (at most 7 characters of it, compared without regard to
// case) must be TWK, or missing; every topic is accepted. Returns false when the
// connection ended.
bool initiate(ControlConnection* c, const char* service) {
  if (debug_detail[debug_sockets]) screen_log_append("Got WM_DDE_INITIATE\r\n");
  if (service[0] != 0) {
    char name[8];
    size_t n = strcspn(service, " ");
    if (n > 7) n = 7;
    memcpy(name, service, n);
    name[n] = 0;
    if (strcasecmp(name, service_name) != 0) return true;
  }
  screen_log_append("DDE connect\r\n");
  // The eleventh conversation is refused by silence, as a full table is.
  if (conversation_index(c->socket) < 0 && dde_add_conversation(c->socket) == 0) return true;
  char answer[32];
  snprintf(answer, sizeof answer, "ACK %s %s\n", service_name, topic_name);
  return send_line(c, answer);
}

// One line of a connection, without its LF. Returns false when the connection ended.
bool handle_line(ControlConnection* c, const char* line) {
  const char* rest = nullptr;
  if (starts_with_word(line, "INITIATE", &rest)) return initiate(c, rest);
  int index = conversation_index(c->socket);
  if (index < 0) {
    end_connection(c);
    return false;
  }
  if (starts_with_word(line, "EXECUTE", &rest)) {
    char command[command_limit + 1];
    snprintf(command, sizeof command, "%s", rest);
    // The acknowledgement goes out before the command runs, whatever the command is.
    if (!send_line(c, "ACK 8000\n")) return false;
    int socket = c->socket;
    dde_execute(command);
    // A box's own loop may have handled this connection's end meanwhile.
    return c->in_use && c->socket == socket;
  }
  if (starts_with_word(line, "TERMINATE", &rest)) {
    // A conversation the server is ending has had its TERMINATE: this is the answer.
    if (!channel.conversations[index].terminating && !send_line(c, "TERMINATE\n")) return false;
    end_connection(c);
    return false;
  }
  if (starts_with_word(line, "ACK", &rest)) {
    unsigned long status = strtoul(rest, nullptr, 16);
    if ((status & 0x8000) == 0) message_box("DDE send data failed", "Server");
    return true;
  }
  for (const char* ignored : {"ADVISE", "UNADVISE", "POKE", "REQUEST"}) {
    if (starts_with_word(line, ignored, &rest)) return true;
  }
  end_connection(c);
  return false;
}

// Takes each whole line out of the buffer and handles it; a full buffer without a line
// end is a line over the limit and ends the connection.
void handle_lines(ControlConnection* c) {
  for (;;) {
    char* end = static_cast<char*>(memchr(c->buffer, '\n', static_cast<size_t>(c->length)));
    if (end == nullptr) break;
    char line[line_limit + 1];
    int line_length = static_cast<int>(end - c->buffer);
    memcpy(line, c->buffer, static_cast<size_t>(line_length));
    if (line_length > 0 && line[line_length - 1] == '\r') --line_length;
    line[line_length] = 0;
    // The rest moves down before the line is handled: a command may run the loop.
    c->length -= static_cast<int>(end + 1 - c->buffer);
    memmove(c->buffer, end + 1, static_cast<size_t>(c->length));
    c->line_started_ms = platform::tick_ms();
    // A NUL inside a line makes it no line of the protocol.
    if (static_cast<int>(strlen(line)) != line_length) {
      end_connection(c);
      return;
    }
    if (!handle_line(c, line)) return;
  }
  if (c->length == static_cast<int>(sizeof c->buffer)) end_connection(c);
}

void read_connection(ControlConnection* c) {
  int room = static_cast<int>(sizeof c->buffer) - c->length;
  int n = platform::recv_socket(c->socket, c->buffer + c->length, room, 0);
  if (n < 0 && platform::last_socket_error() == platform::wsa_ewouldblock) return;
  if (n <= 0) {
    end_connection(c);
    return;
  }
  if (c->length == 0) c->line_started_ms = platform::tick_ms();
  c->length += n;
  handle_lines(c);
}

void accept_control_connection() {
  int s = platform::accept_socket(channel.listener, nullptr);
  if (s < 0) return;
  ControlConnection* c = free_connection();
  // The folder keeps other users out; the peer's credentials keep out one that was let
  // in by a socket path outside it.
  if (c == nullptr || !platform::control_peer_is_own_user(s) ||
      platform::async_select(s, platform::fd_read | platform::fd_close) != 0) {
    platform::close_socket(s);
    return;
  }
  c->in_use = true;
  c->socket = s;
  c->accepted_ms = platform::tick_ms();
  c->line_started_ms = c->accepted_ms;
  c->length = 0;
  ++channel.open_count;
}

void close_channel() {
  for (ControlConnection& c : connections) {
    if (c.in_use) end_connection(&c);
  }
  if (channel.listener >= 0) {
    platform::control_remove_socket_file(channel.path, channel.inode);
    platform::close_socket(channel.listener);
  }
  channel = Channel{};
}

struct ExecuteCommand {
  const char* text;
  const char* log_line;
  void (*run)();
};

// Compared in this order, exactly and with regard to case.
constexpr ExecuteCommand execute_commands[] = {
    {"cyclelogs", "DDE -- CycleLogs\r\n", [] { handle_command(command_cycle_logs); }},
    {"reloadini", "DDE -- ReloadINI\r\n", [] { handle_command(command_reload); }},
    {"pause", "DDE -- Pause\r\n", [] { set_paused(1); }},
    {"resume", "DDE -- Resume\r\n", [] { set_paused(0); }},
    {"rodudoruri", "DDE -- RoduDoruRi\r\n", [] { set_head_animation(1); }},
    {"tarnsheadoff", "DDE -- TarnsHeadOff\r\n", [] { set_head_animation(0); }},
};

}  // namespace

bool dde_open(const std::string& path) {
  if (channel.listener >= 0) return true;
  bool own_folder = path.empty();
  std::string where = own_folder ? platform::default_control_path() : path;
  std::string reason;
  unsigned long long inode = 0;
  int s = platform::control_listen(where, own_folder, &reason, &inode);
  if (s >= 0 && platform::async_select(s, platform::fd_accept) != 0) {
    reason = "the control socket cannot be watched";
    platform::close_socket(s);
    s = platform::control_failed;
  }
  if (s < 0) {
    screen_log_printf("No control channel: %s\r\n", reason.c_str());
    return false;
  }
  channel = Channel{};
  channel.listener = s;
  channel.path = where;
  channel.inode = inode;
  return true;
}

const std::string& dde_listening_path() { return channel.path; }

bool dde_procedure(const platform::Message& message) {
  if (message.kind != platform::MessageKind::socket || channel.listener < 0) return false;
  int event = platform::event_of(message);
  if (message.socket == channel.listener) {
    if (event == platform::fd_accept) accept_control_connection();
    return true;
  }
  if (channel.open_count == 0) return false;
  ControlConnection* c = connection_of(message.socket);
  if (c == nullptr) return false;
  if (event == platform::fd_read) {
    read_connection(c);
  } else if (event == platform::fd_close) {
    end_connection(c);
  }
  return true;
}

void dde_tick() {
  if (channel.open_count == 0) return;
  uint64_t now = platform::tick_ms();
  for (ControlConnection& c : connections) {
    if (!c.in_use) continue;
    bool initiated = conversation_index(c.socket) >= 0;
    if ((!initiated && now - c.accepted_ms > idle_limit_ms) ||
        (c.length > 0 && now - c.line_started_ms > idle_limit_ms)) {
      end_connection(&c);
    }
  }
}

void dde_terminate_all() {
  if (channel.listener < 0) return;
  for (int s = dde_next_conversation(-1); s >= 0;) {
    int next = dde_next_conversation(s);
    ControlConnection* c = connection_of(s);
    dde_mark_terminating(s);
    if (c != nullptr) send_line(c, "TERMINATE\n");
    s = next;
  }
  // The answers are taken from the loop like any message; everything else that arrives
  // now is dropped, as the server is going away.
  uint64_t deadline = platform::tick_ms() + drain_limit_ms;
  while (dde_any_open()) {
    uint64_t now = platform::tick_ms();
    if (now >= deadline) break;
    platform::Message message;
    if (platform::peek_message(&message, static_cast<int>(deadline - now))) dde_procedure(message);
  }
  close_channel();
}

int dde_add_conversation(int socket) {
  if (channel.conversation_count == conversation_capacity || conversation_index(socket) >= 0) {
    return 0;
  }
  channel.conversations[channel.conversation_count++] = Conversation{socket, false};
  return 1;
}

bool dde_any_open() { return channel.conversation_count > 0; }

int dde_next_conversation(int socket) {
  int index = socket < 0 ? 0 : conversation_index(socket) + 1;
  if (socket >= 0 && index == 0) return -1;
  return index < channel.conversation_count ? channel.conversations[index].socket : -1;
}

bool dde_is_terminating(int socket) {
  int index = conversation_index(socket);
  return index >= 0 && channel.conversations[index].terminating;
}

void dde_mark_terminating(int socket) {
  int index = conversation_index(socket);
  if (index >= 0) channel.conversations[index].terminating = true;
}

void dde_remove_conversation(int socket) {
  int index = conversation_index(socket);
  if (index < 0) return;
  for (int i = index + 1; i < channel.conversation_count; ++i) {
    channel.conversations[i - 1] = channel.conversations[i];
  }
  --channel.conversation_count;
}

void dde_execute(const char* command) {
  char text[command_limit + 1];
  snprintf(text, sizeof text, "%s", command);
  for (const ExecuteCommand& e : execute_commands) {
    if (strcmp(text, e.text) != 0) continue;
    screen_log_append(e.log_line);
    e.run();
    return;
  }
  message_box(text, "Server Received Execute Command");
}

}  // namespace ui
