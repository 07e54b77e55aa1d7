// The one message loop of the process: socket notifications with the asynchronous-select
// rules of WinSock 1.1, timer 1, posted application messages and the quit message.
//
// Notification rules, per registered socket:
// - FD_ACCEPT is posted when a connection waits; re-armed by platform::accept_socket.
// - FD_READ is posted when bytes wait; re-armed by each platform::recv_socket. No second
//   FD_READ is posted while one is queued or not yet re-armed.
// - FD_WRITE is posted once after registration when the socket is writable, and again only
//   after a send that failed with would-block, once the socket is writable again.
// - FD_CLOSE is posted once: when the peer has closed its side (error 0) and no received
//   bytes wait unread, or at once when the peer resets the connection (error 10054).
// - FD_OOB follows urgent data; re-armed by a receive with the out-of-band flag.
// - Ending notification (async_select with mask 0, close_socket) drops the socket's queued
//   messages, so a socket number that is reused never receives a stale one.
// - A connection the system refuses to watch (no memory left for it) gets FD_CLOSE with
//   WSAENOBUFS (10055) when the loop next looks for events, after its async_select has
//   returned 0.
// Messages are delivered in the order they were posted. Nothing is allocated per event.
#pragma once
#include <cstdint>

namespace platform {

constexpr int fd_read = 1;
constexpr int fd_write = 2;
constexpr int fd_oob = 4;
constexpr int fd_accept = 8;
constexpr int fd_close = 32;
constexpr int listener_events = 45;  // read, oob, accept and close

enum class MessageKind { none, socket, timer, user, quit, input };

struct Message {
  MessageKind kind = MessageKind::none;
  int socket = -1;      // socket messages: the socket (the WPARAM); input: the descriptor
  uint32_t lparam = 0;  // socket messages: event in the low 16 bits, error in the high 16
  int code = 0;         // user messages: the caller's code; quit: the exit code
  intptr_t data = 0;    // user messages: the caller's datum
};

inline int event_of(const Message& m) { return static_cast<int>(m.lparam & 0xffff); }
inline int error_of(const Message& m) { return static_cast<int>(m.lparam >> 16); }

// Creates the loop (epoll and the wake-up pipe). Returns false on failure.
bool loop_open();
// Closes the loop and forgets every registration and queued message.
void loop_close();

// WSAAsyncSelect: puts `socket` under notification for the events of `mask`; a mask of 0
// ends notification. Returns 0, or -1 with the WinSock error in last_socket_error().
int async_select(int socket, int mask);

// Timer 1: a timer message every `period_ms` milliseconds while the queue is empty of
// timer messages (like WM_TIMER, at most one is ever waiting). Returns false on failure.
bool set_timer(int period_ms);
void kill_timer();

// Posts an application message at the end of the queue. Returns false when the queue is full.
bool post_message(int code, intptr_t data);
// Posts a message that fires `delay_ms` milliseconds from now (single-shot).
bool post_delayed_message(int code, intptr_t data, int delay_ms);
// Posts FD_WRITE for `socket` now, as if it had just become writable, unless one is
// already queued or the socket is not under notification for it. The notification is
// taken as posted: the next one follows a send that would block, as usual.
void post_write_ready(int socket);
// Posts the quit message; get_message returns false once it is reached.
void post_quit(int exit_code);

// Puts a descriptor that is not a socket (the terminal) under notification: an input
// message is posted when it is readable or has hung up, and no second one until that
// message has been taken. One descriptor at a time; returns false when epoll refuses it.
bool watch_input(int fd);
// Ends the notification of watch_input and drops its queued message.
void unwatch_input();

// Calls `read` whenever `fd` is readable, right when a wait of the loop reports it and
// before any message of that wait is handed out (the file watch: its events must be known
// before the messages that may rely on them). One descriptor at a time; `read` must take
// what waits, or the loop would not block. Returns false when there is no loop or epoll
// refuses the descriptor.
bool watch_readable(int fd, void (*read)());
// Whether `fd` is the descriptor of watch_readable in the open loop.
bool watching_readable(int fd);
// Ends watch_readable for `fd` (before it is closed).
void unwatch_readable(int fd);

// Wakes the loop `delay_ms` milliseconds from now with a message of kind none, unless an
// earlier wake-up is set already (a repaint held back to keep its pace).
void wake_after(int delay_ms);

// Takes the next message, waiting for one. Returns false with the quit message, which is
// reached once every message posted before it has been taken. A wake-up by a signal
// returns true with a message of kind none: check take_signal_flags() after every message.
bool get_message(Message* message);
// Like get_message, but waits at most `timeout_ms`; returns false (kind none) when
// nothing arrived. Used by tests that drive the loop step by step.
bool peek_message(Message* message, int timeout_ms);

// Sets the function called each time get_message or peek_message is entered, before the
// next message is taken or the loop blocks (the server flushes its profile files there).
// Null removes it.
void set_idle_hook(void (*hook)());
// Sets the function called when the loop is about to wait for events, with the longest
// wait in milliseconds (-1: no limit); the server shows its buffered screen log there.
// Null removes it.
void set_wait_hook(void (*hook)(int wait_ms));

// Sets the function asked before the loop waits whether a tick of timer 1 could do
// anything now. While it returns false the timer does not wake the loop: the loop sleeps
// until some other message is due, and a tick that fell due meanwhile comes then, as a
// WM_TIMER does after a busy spell (at most one is ever waiting). Null: every tick wakes
// the loop.
void set_tick_gate(bool (*can_act)());

// Signals only set flags; the loop wakes up and the caller acts between messages.
// Installs handlers for SIGHUP (reload), SIGUSR1 (cycle logs), SIGTERM and SIGINT (quit),
// and ignores SIGPIPE.
void install_signal_handlers();
// Also catches SIGWINCH (the terminal changed its size) into the `resize` flag.
void watch_resize();
// Returns and clears the pending flags.
struct SignalFlags {
  bool reload = false;
  bool cycle_logs = false;
  bool quit = false;
  bool resize = false;
};
SignalFlags take_signal_flags();

// For the socket calls (socket.cc) only: the calls that re-enable a notification.
// `event` is fd_accept (accept), fd_read or fd_oob (receive) or fd_write (a send that
// would block).
void rearm_event(int socket, int event);
// listen was called: the socket now reports waiting connections.
void note_listening(int socket);
// A receive or send failed with a reset: FD_CLOSE (10054) is posted at once.
void note_reset(int socket);
// accept returned this socket: it is connected, which its registration need not ask.
void note_accepted(int socket);
// A send is made on the socket. Returns true for the first one since its registration,
// when the socket holds nothing yet; false also for a socket not under notification.
bool note_sending(int socket);
// The socket is about to be closed: its notification ends as with async_select(socket, 0),
// and the close itself takes it out of epoll (sockets are never shared with children).
void note_closing(int socket);

}  // namespace platform
