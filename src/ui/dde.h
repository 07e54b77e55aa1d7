// The control channel: conversations with other programs of the same user over the
// control socket, one conversation per connection, one exchange per line:
//
//   client                          server
//   INITIATE [service [topic]]      ACK TWK test   (or nothing: another service, table full)
//   EXECUTE <command>               ACK 8000       (before the command runs)
//   TERMINATE                       TERMINATE      (the conversation ends)
//   ACK <status, hex>               nothing; without bit 8000 the "DDE send data failed" box
//   ADVISE/UNADVISE/POKE/REQUEST    nothing
//                                   TERMINATE      (shutdown; the client answers TERMINATE)
//
// A conversation must initiate first: any other line on a connection that is not (yet)
// in the conversation table ends the connection, as does a line that is none of the
// above, a line longer than line_limit, or the peer's close. A connection that has not
// initiated within idle_limit_ms of being accepted, or that leaves a line unfinished for
// that long, is closed on the next tick. Lines end in LF; a CR before it is dropped.
//
// Everything runs on the loop's thread between other messages; nothing here blocks,
// except the bounded drain of dde_terminate_all at shutdown.
#pragma once
#include <string>

#include "platform/loop.h"

namespace ui {

constexpr int conversation_capacity = 10;
constexpr int control_connection_capacity = 32;  // open connections, initiated or not
constexpr int line_limit = 4096;                 // bytes of a line, without its LF
constexpr int idle_limit_ms = 5000;
constexpr int command_limit = 100;               // characters of an EXECUTE that count
constexpr int drain_limit_ms = 1000;             // the shutdown's wait for the answers

// Opens the control socket at `path` (empty: the user's default, whose folder is checked
// and made 0700) and registers it with the loop. A socket held by a live server, or one
// that cannot be made, gets one screen-log line and leaves the server without a control
// channel. Returns true when listening.
bool dde_open(const std::string& path);

// The socket the channel listens on; empty when the server has no control channel.
const std::string& dde_listening_path();

// Handles `message` when it belongs to the control channel (its listener or one of its
// connections) and returns true; returns false for every other message, untouched.
bool dde_procedure(const platform::Message& message);

// The timer tick's part: closes connections past idle_limit_ms (see above).
void dde_tick();

// Shutdown: every open conversation is marked terminating and told TERMINATE, then the
// control channel's messages are handled (other messages dropped) until every
// conversation has answered or drain_limit_ms has passed. Then every control connection
// and the listener are closed and the socket file is removed.
void dde_terminate_all();

// The conversation table, in order of creation; `socket` stands for the server window
// of the conversation (one connection each).
// Adds a conversation. Returns 1, or 0 when the table is full or the socket is in it.
int dde_add_conversation(int socket);
bool dde_any_open();
// The socket after `socket` in the table (the first with -1); -1 after the last.
int dde_next_conversation(int socket);
bool dde_is_terminating(int socket);
void dde_mark_terminating(int socket);
// Removes the conversation; the later ones move down by one.
void dde_remove_conversation(int socket);

// Runs an execute command (at most command_limit characters of it count): a known
// command writes its screen-log line and runs; anything else is shown in the
// "Server Received Execute Command" box.
void dde_execute(const char* command);

}  // namespace ui
