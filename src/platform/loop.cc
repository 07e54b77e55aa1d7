#include "platform/loop.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/clock.h"
#include "platform/socket.h"
#include "platform/system_calls.h"

namespace platform {
namespace {

constexpr int queue_capacity = 4096;
constexpr int max_sockets = 65536;
constexpr int delayed_capacity = 64;
constexpr int events_per_wait = 64;
constexpr int narrowing_capacity = 256;
constexpr int adding_capacity = 256;

constexpr int wsa_enotsock = 10038, wsa_emfile = 10024, wsa_enobufs = 10055,
              wsa_enotinitialised = 10093;

enum class SocketRole : uint8_t { idle, listening, connected };

// What the loop knows of one registered socket. `armed` holds the events that may be
// posted; `queued` those with a message waiting in the queue. The epoll interest is
// derived from this record in one place, wanted_events(). `interest` is what epoll holds,
// which may be wider than wanted until the loop next blocks; a connection not yet in epoll
// is added when events are next collected (see update_interest).
struct Registration {
  bool active;
  SocketRole role;
  uint8_t mask, armed, queued;
  bool in_epoll;
  bool close_done;     // FD_CLOSE posted (or due and not asked for): never again
  bool close_blocked;  // the peer has closed but bytes wait unread
  bool hung_up;        // the connection is gone both ways
  bool reset_seen;     // a receive or send saw the reset before epoll did
  bool narrowing;      // listed in `loop.narrowing`: epoll's interest is wider than wanted
  bool adding;         // listed in `loop.adding`: to be added to epoll before the next wait
  bool sent;           // a send was made: the socket may hold bytes not yet gone out
  uint32_t interest;
};

// A single-shot message; `order` keeps messages due at the same tick in posting order.
struct Delayed {
  bool active;
  uint64_t due, order;
  int code;
  intptr_t data;
};

constexpr int max_polls_skipped = 16;

// Everything the loop keeps between calls except the two large tables and what the signal
// handler touches (below). loop_open and loop_close start it over with one assignment, so
// a field added here is reset with the rest.
struct Loop {
  int epoll_fd = -1;
  int wake_read = -1;

  int registrations_used = 0;  // one past the highest registration written since the reset

  // Sockets whose epoll interest is to be narrowed before the loop next blocks.
  int narrowing[narrowing_capacity] = {};
  int narrowing_count = 0;

  // Connections to be added to epoll before it is next asked for events.
  int adding[adding_capacity] = {};
  int adding_count = 0;

  // The socket accept returned last, until it is registered or closed: it has a peer.
  int just_accepted = -1;

  // Messages handed out from the queue since epoll was last asked.
  int polls_skipped = 0;

  int queue_head = 0;
  int queue_count = 0;

  bool timer_active = false, timer_queued = false;
  int timer_period = 0;
  uint64_t timer_due = 0;

  Delayed delayed[delayed_capacity] = {};
  uint64_t delayed_order = 0;

  // The watched terminal: its message is queued, or it waits in epoll, never both.
  int input_fd = -1;
  bool input_queued = false;

  // The descriptor of watch_readable and its reader.
  int readable_fd = -1;
  void (*read_readable)() = nullptr;

  uint64_t wake_due = 0;  // 0: no wake-up asked for

  bool quit_posted = false;
  int quit_code = 0;
  int quit_ahead = 0;  // messages queued before the quit message
  bool woken_by_signal = false;
};

Loop loop;

// The two large tables are left in zeroed static storage rather than in Loop: a page of
// them only becomes resident once it is used (a socket numbered in it is registered, the
// queue grows that far), and starting the loop over clears only what was written.
Registration registrations[max_sockets];
Message queue[queue_capacity];

// Installed by the owner of the loop; they outlive a reopened loop.
void (*idle_hook)() = nullptr;
void (*wait_hook)(int) = nullptr;
bool (*tick_gate)() = nullptr;

// Used by the signal handler, so atomic; the flags outlive a reopened loop.
std::atomic<int> wake_write{-1};
std::atomic<bool> signal_reload{false};
std::atomic<bool> signal_cycle_logs{false};
std::atomic<bool> signal_quit{false};
std::atomic<bool> signal_resize{false};

bool push(MessageKind kind, int socket, uint32_t lparam, int code, intptr_t data) {
  if (loop.queue_count == queue_capacity) return false;
  int tail = (loop.queue_head + loop.queue_count) % queue_capacity;
  queue[tail] = Message{kind, socket, lparam, code, data};
  ++loop.queue_count;
  return true;
}

Registration* registration_of(int socket) {
  if (socket < 0 || socket >= max_sockets || !registrations[socket].active) return nullptr;
  return &registrations[socket];
}

bool postable(const Registration& r, int event) {
  return (r.mask & event) && (r.armed & event) && !(r.queued & event);
}

uint32_t wanted_events(const Registration& r) {
  if (r.role == SocketRole::idle) return 0;
  if (r.role == SocketRole::listening) return postable(r, fd_accept) ? uint32_t{EPOLLIN} : 0;
  // Epoll reports a hang-up whatever the interest, so a hung-up socket stays in the set
  // only while a read notification can still be posted from it.
  if (r.hung_up) return !r.close_done && postable(r, fd_read) ? uint32_t{EPOLLIN} : 0;
  uint32_t events = 0;
  if (!r.close_done) {
    if (postable(r, fd_read)) events |= EPOLLIN;
    if (postable(r, fd_oob)) events |= EPOLLPRI;
    // The peer's close is watched even while FD_READ is disarmed, so a connection that
    // is busy sending still learns of it.
    if ((r.mask & fd_close) && !r.close_blocked) events |= EPOLLRDHUP;
  }
  if (postable(r, fd_write)) events |= EPOLLOUT;
  return events;
}

bool apply_interest(int socket, uint32_t events) {
  Registration& r = registrations[socket];
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = socket;
  int op = events == 0 ? EPOLL_CTL_DEL : r.in_epoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  bool done = epoll_ctl(loop.epoll_fd, op, socket, &ev) == 0 || op == EPOLL_CTL_DEL;
  r.in_epoll = done && events != 0;
  r.interest = r.in_epoll ? events : 0;
  return done;
}

// Brings the epoll set in line with the registration. Returns false (errno set) when
// epoll refused the socket.
//
// Events are only ever learnt from epoll_wait, so epoll need not hold an event before the
// next collection. A connection that is not in epoll is added by add_pending() right before
// that collection: an accepted socket that is answered and closed in the turn that accepted
// it, the usual fate of a small request, never costs an epoll_ctl (its close would take it
// out of epoll anyway). Listeners are added at once, so a refusal still reaches the caller.
// An event that becomes wanted by a socket already in epoll is added at once. An event that
// is no longer wanted stays in epoll until the loop is about to block: a message for the
// socket is usually taken and the event re-armed before that (an FD_ACCEPT, FD_READ or
// FD_WRITE handled in the same turn of the loop), which saves two epoll_ctl calls. What epoll
// reports beyond the wanted events in the meantime is dropped by handle_ready, so the
// messages posted are the same as with an exact interest.
bool update_interest(int socket) {
  Registration& r = registrations[socket];
  uint32_t events = r.active ? wanted_events(r) : 0;
  if (loop.epoll_fd < 0) return true;
  if (!r.in_epoll) {
    if (events == 0 || r.adding) return true;
    if (r.role != SocketRole::connected || loop.adding_count == adding_capacity) {
      return apply_interest(socket, events);
    }
    r.adding = true;
    loop.adding[loop.adding_count++] = socket;
    return true;
  }
  if (events == r.interest) {
    r.narrowing = false;
    return true;
  }
  if ((events & ~r.interest) != 0) {
    r.narrowing = false;
    return apply_interest(socket, events);
  }
  if (r.narrowing) return true;
  if (loop.narrowing_count == narrowing_capacity) return apply_interest(socket, events);
  r.narrowing = true;
  loop.narrowing[loop.narrowing_count++] = socket;
  return true;
}

// Before blocking: epoll must not wake the loop for events it cannot post.
void narrow_interests() {
  for (int i = 0; i < loop.narrowing_count; ++i) {
    int socket = loop.narrowing[i];
    Registration& r = registrations[socket];
    if (!r.narrowing) continue;
    r.narrowing = false;
    uint32_t events = r.active ? wanted_events(r) : 0;
    if (r.in_epoll && events != r.interest) apply_interest(socket, events);
  }
  loop.narrowing_count = 0;
}

void post_socket(int socket, int event, int error) {
  Registration& r = registrations[socket];
  uint32_t lparam = static_cast<uint32_t>(event & 0xffff) | (static_cast<uint32_t>(error) << 16);
  // A full queue leaves the event armed: it is posted at a later collection.
  if (!push(MessageKind::socket, socket, lparam, 0, 0)) return;
  r.armed &= static_cast<uint8_t>(~event);
  r.queued |= static_cast<uint8_t>(event);
}

int fail(int wsa_error) {
  set_last_socket_error(wsa_error);
  return -1;
}

void post_close(int socket, int error) {
  Registration& r = registrations[socket];
  if (r.close_done) return;
  r.close_done = true;
  if (r.mask & fd_close) post_socket(socket, fd_close, error);
}

int pending_socket_error(int socket) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return 0;
  return error;
}

// The reading side of a connection: bytes waiting mean FD_READ, and hold back the close
// of a peer that has already closed; no bytes and the end of the stream mean FD_CLOSE.
//
// `bytes_known`: epoll watched the peer's close and did not report it, so the readiness
// can only come from bytes waiting, and they need not be counted.
void check_reading_side(int socket, bool peer_closed, bool bytes_known) {
  Registration& r = registrations[socket];
  int waiting = bytes_known ? 1 : 0;
  if (!bytes_known && ioctl(socket, FIONREAD, &waiting) != 0) waiting = 0;
  if (waiting == 0) {
    char byte;
    ssize_t n = sys_recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) post_close(socket, 0);
    if (n < 0 && errno != EAGAIN && errno != EINTR) post_close(socket, wsa_error_from_errno(errno));
    if (n <= 0) return;
  }
  if (postable(r, fd_read)) post_socket(socket, fd_read, 0);
  if (peer_closed) r.close_blocked = true;
}

void handle_ready(int socket, uint32_t revents) {
  Registration* r = registration_of(socket);
  if (r == nullptr) return;
  // Only what the exact interest would have let through: epoll may still hold a wider one.
  uint32_t wanted = wanted_events(*r);
  if (wanted == 0) return;
  revents &= wanted | EPOLLERR | EPOLLHUP;
  if (r->role == SocketRole::listening) {
    if ((revents & EPOLLIN) && postable(*r, fd_accept)) post_socket(socket, fd_accept, 0);
    update_interest(socket);
    return;
  }
  if (r->role != SocketRole::connected) return;
  bool hangup = revents & (EPOLLERR | EPOLLHUP);
  if ((revents & EPOLLPRI) && postable(*r, fd_oob)) post_socket(socket, fd_oob, 0);
  if (hangup && !r->close_done) {
    int error = pending_socket_error(socket);
    if (error != 0) post_close(socket, wsa_error_from_errno(error));
    if (error == 0 && r->reset_seen) post_close(socket, wsa_econnreset);
  }
  if (!r->close_done && (revents & (EPOLLIN | EPOLLRDHUP | EPOLLHUP))) {
    bool peer_closed = (revents & (EPOLLRDHUP | EPOLLHUP)) != 0;
    bool close_watched = (wanted & EPOLLRDHUP) && (r->interest & EPOLLRDHUP);
    check_reading_side(socket, peer_closed, !peer_closed && !hangup && close_watched);
  }
  if (hangup) {
    r->hung_up = true;
  } else if ((revents & EPOLLOUT) && postable(*r, fd_write)) {
    post_socket(socket, fd_write, 0);
  }
  update_interest(socket);
}

// Before every collection: the connections still registered and wanting events enter
// epoll. A refusal (no memory or no room left for another watch) would leave the
// connection waiting for events that never come, so it is ended with FD_CLOSE and
// WSAENOBUFS instead, and nothing more is asked of epoll for it. Its async_select had
// already reported success: the refusal is learnt this much later.
void add_pending() {
  for (int i = 0; i < loop.adding_count; ++i) {
    int socket = loop.adding[i];
    Registration& r = registrations[socket];
    if (!r.adding) continue;
    r.adding = false;
    uint32_t events = r.active ? wanted_events(r) : 0;
    if (events == 0 || apply_interest(socket, events)) continue;
    r.role = SocketRole::idle;
    post_close(socket, wsa_enobufs);
  }
  loop.adding_count = 0;
}

void collect_socket_events(int timeout_ms) {
  if (loop.epoll_fd < 0) return;
  add_pending();
  epoll_event events[events_per_wait];
  int n = epoll_wait(loop.epoll_fd, events, events_per_wait, timeout_ms);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.fd == loop.readable_fd) {
      loop.read_readable();
      continue;
    }
    if (events[i].data.fd == loop.input_fd && loop.input_fd != loop.wake_read) {
      // Out of epoll until the message is taken, so a terminal with unread bytes does not
      // wake every wait meanwhile.
      if (!loop.input_queued && push(MessageKind::input, loop.input_fd, 0, 0, 0)) {
        loop.input_queued = true;
        epoll_ctl(loop.epoll_fd, EPOLL_CTL_DEL, loop.input_fd, nullptr);
      }
      continue;
    }
    if (events[i].data.fd != loop.wake_read) {
      handle_ready(events[i].data.fd, events[i].events);
      continue;
    }
    char buffer[64];
    while (read(loop.wake_read, buffer, sizeof buffer) > 0) {
    }
    loop.woken_by_signal = true;
  }
}

// Posts the timer message and the delayed messages that are due, earliest first.
void collect_due_timers() {
  uint64_t now = tick_ms();
  if (loop.timer_active && now >= loop.timer_due) {
    if (!loop.timer_queued) loop.timer_queued = push(MessageKind::timer, -1, 0, 1, 0);
    loop.timer_due = now + static_cast<uint64_t>(loop.timer_period);
  }
  for (;;) {
    Delayed* next = nullptr;
    for (Delayed& d : loop.delayed) {
      if (!d.active || d.due > now) continue;
      if (next == nullptr || d.due < next->due || (d.due == next->due && d.order < next->order)) {
        next = &d;
      }
    }
    if (next == nullptr || !push(MessageKind::user, -1, 0, next->code, next->data)) break;
    next->active = false;
  }
  if (loop.wake_due != 0 && now >= loop.wake_due) {
    loop.wake_due = 0;
    loop.woken_by_signal = true;
  }
}

// Milliseconds until the next timer or delayed message is due; -1 when none is set.
int64_t until_next_due() {
  uint64_t now = tick_ms();
  uint64_t earliest = UINT64_MAX;
  if (loop.timer_active && (tick_gate == nullptr || tick_gate())) earliest = loop.timer_due;
  if (loop.wake_due != 0 && loop.wake_due < earliest) earliest = loop.wake_due;
  for (const Delayed& d : loop.delayed) {
    if (d.active && d.due < earliest) earliest = d.due;
  }
  if (earliest == UINT64_MAX) return -1;
  return earliest > now ? static_cast<int64_t>(earliest - now) : 0;
}

bool add_input_to_epoll() {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = loop.input_fd;
  return epoll_ctl(loop.epoll_fd, EPOLL_CTL_ADD, loop.input_fd, &ev) == 0;
}

void forget_dequeued(const Message& m) {
  if (m.kind == MessageKind::input) {
    loop.input_queued = false;
    if (loop.input_fd >= 0) add_input_to_epoll();
  } else if (m.kind == MessageKind::timer) {
    loop.timer_queued = false;
  } else if (m.kind == MessageKind::socket) {
    Registration* r = registration_of(m.socket);
    if (r == nullptr) return;
    r->queued &= static_cast<uint8_t>(~event_of(m));
    update_interest(m.socket);
  }
}

// Removes the queued messages of one socket, keeping the order of the others.
void drop_queued(int socket) {
  int kept = 0;
  int ahead = loop.quit_ahead;
  for (int i = 0; i < loop.queue_count; ++i) {
    const Message& m = queue[(loop.queue_head + i) % queue_capacity];
    if (m.kind == MessageKind::socket && m.socket == socket) {
      if (i < ahead) --loop.quit_ahead;
      continue;
    }
    queue[(loop.queue_head + kept) % queue_capacity] = m;
    ++kept;
  }
  loop.queue_count = kept;
}

// Ends a socket's notification. A socket about to be closed leaves epoll with the close.
void end_notification(int socket, bool closing) {
  Registration& r = registrations[socket];
  if (r.in_epoll && loop.epoll_fd >= 0 && !closing) {
    epoll_ctl(loop.epoll_fd, EPOLL_CTL_DEL, socket, nullptr);
  }
  if (socket == loop.just_accepted) loop.just_accepted = -1;
  forget_held_text(socket);
  // An entry never registered is still zero; writing it would only make its page resident.
  if (r.active) r = Registration{};
  // The number may be reused by the next socket: nothing queued for this one may reach it.
  drop_queued(socket);
}

bool take(Message* message, int timeout_ms) {
  if (idle_hook != nullptr) idle_hook();
  uint64_t start = tick_ms();
  for (;;) {
    // Messages already queued are handed out before epoll is asked again, a bounded
    // number of them, so a busy queue costs no system call per message.
    bool collect = loop.queue_count == 0 || ++loop.polls_skipped > max_polls_skipped;
    // Held texts leave before the loop asks for events: a failure may post a message,
    // which the wait below must see.
    if (collect) send_held_texts();
    int64_t wait = 0;
    if (loop.queue_count == 0 && !loop.woken_by_signal && !loop.quit_posted) {
      wait = until_next_due();
      if (timeout_ms >= 0) {
        int64_t left = timeout_ms - static_cast<int64_t>(tick_ms() - start);
        if (left < 0) left = 0;
        if (wait < 0 || left < wait) wait = left;
      }
      if (wait > 1000000) wait = 1000000;
    }
    if (collect) {
      loop.polls_skipped = 0;
      if (wait != 0) {
        if (wait_hook != nullptr) wait_hook(static_cast<int>(wait));
        narrow_interests();
      }
      collect_socket_events(static_cast<int>(wait));
    }
    collect_due_timers();
    *message = Message{};
    if (loop.woken_by_signal) {
      loop.woken_by_signal = false;
      return true;
    }
    if (loop.quit_posted && loop.quit_ahead == 0) {
      // The process may end after this message with sockets still open.
      send_held_texts();
      loop.quit_posted = false;
      *message = Message{MessageKind::quit, -1, 0, loop.quit_code, 0};
      return false;
    }
    if (loop.queue_count > 0) {
      *message = queue[loop.queue_head];
      loop.queue_head = (loop.queue_head + 1) % queue_capacity;
      --loop.queue_count;
      // Starting over at the front keeps the queue's untouched pages out of memory.
      if (loop.queue_count == 0) loop.queue_head = 0;
      if (loop.quit_posted) --loop.quit_ahead;
      forget_dequeued(*message);
      return true;
    }
    if (loop.epoll_fd < 0) return false;
    if (timeout_ms >= 0 && tick_ms() - start >= static_cast<uint64_t>(timeout_ms)) return false;
  }
}

void on_signal(int signal_number) {
  int saved_errno = errno;
  if (signal_number == SIGHUP) signal_reload = true;
  if (signal_number == SIGUSR1) signal_cycle_logs = true;
  if (signal_number == SIGTERM || signal_number == SIGINT) signal_quit = true;
  if (signal_number == SIGWINCH) signal_resize = true;
  int fd = wake_write.load();
  // When the pipe is full a wake-up is already waiting, so a failed write loses nothing.
  if (fd >= 0 && write(fd, "s", 1) < 0) {
  }
  errno = saved_errno;
}

// Starts the loop over with no descriptors (the caller closes them first). The queue needs
// no clearing: its head and count start over.
void reset_state() {
  memset(static_cast<void*>(registrations), 0, sizeof registrations[0] * loop.registrations_used);
  loop = Loop{};
}

}  // namespace

bool loop_open() {
  if (loop.epoll_fd >= 0) return true;
  reset_state();
  // A peer gone away is a failed send here, never a signal; sendfile has no flag for it.
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  int e = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fds[0];
  if (e < 0 || epoll_ctl(e, EPOLL_CTL_ADD, fds[0], &ev) != 0) {
    for (int fd : {e, fds[0], fds[1]}) {
      if (fd >= 0) close(fd);
    }
    return false;
  }
  loop.epoll_fd = e;
  loop.wake_read = fds[0];
  wake_write = fds[1];
  return true;
}

void loop_close() {
  if (loop.epoll_fd < 0) return;
  int write_end = wake_write.exchange(-1);
  close(write_end);
  close(loop.wake_read);
  close(loop.epoll_fd);
  reset_state();
}

int async_select(int socket, int mask) {
  if (socket < 0) return fail(wsa_enotsock);
  if (socket >= max_sockets) return fail(wsa_emfile);
  Registration& r = registrations[socket];
  if (mask == 0) {
    end_notification(socket, false);
    return 0;
  }
  if (loop.epoll_fd < 0) return fail(wsa_enotinitialised);
  // A socket with a peer is connected, so not listening: the usual case, an accepted
  // socket, takes one call. Otherwise SO_ACCEPTCONN tells a listener from the rest.
  bool connected = socket == loop.just_accepted;
  loop.just_accepted = -1;
  if (!connected) {
    sockaddr_storage peer;
    socklen_t peer_length = sizeof peer;
    connected = getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0;
  }
  int listening = 0;
  if (!connected) {
    socklen_t length = sizeof listening;
    if (getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0) {
      return fail(wsa_error_from_errno(errno));
    }
  }
  if (!r.active) {
    r = Registration{};
    r.active = true;
    if (socket >= loop.registrations_used) loop.registrations_used = socket + 1;
  }
  // A socket neither listening nor connected reports a hang-up to epoll: a new one stays
  // out of the set until listen is called, one reset before it was accepted ends at once.
  int error = 0;
  if (listening) {
    r.role = SocketRole::listening;
  } else {
    if (!connected) error = pending_socket_error(socket);
    r.role = connected || error != 0 ? SocketRole::connected : SocketRole::idle;
  }
  // A new mask enables every event in it again, as a new WSAAsyncSelect does; a close
  // already posted stays posted.
  r.mask = static_cast<uint8_t>(mask);
  r.armed = static_cast<uint8_t>(mask);
  if (error != 0) {
    r.hung_up = true;
    post_close(socket, wsa_error_from_errno(error));
  }
  if (!update_interest(socket)) {
    r = Registration{};
    return fail(wsa_error_from_errno(errno));
  }
  return 0;
}

void rearm_event(int socket, int event) {
  Registration* r = registration_of(socket);
  if (r == nullptr) return;
  r->armed |= static_cast<uint8_t>(event & r->mask);
  // A receive may have taken the bytes that held back the peer's close.
  if (event == fd_read) r->close_blocked = false;
  update_interest(socket);
}

void note_listening(int socket) {
  Registration* r = registration_of(socket);
  if (r == nullptr) return;
  r->role = SocketRole::listening;
  update_interest(socket);
}

void note_accepted(int socket) { loop.just_accepted = socket; }

bool note_sending(int socket) {
  Registration* r = registration_of(socket);
  if (r == nullptr) return false;
  bool first = !r->sent;
  r->sent = true;
  return first;
}

void note_closing(int socket) {
  if (socket >= 0 && socket < max_sockets) end_notification(socket, true);
}

void note_reset(int socket) {
  Registration* r = registration_of(socket);
  if (r == nullptr) return;
  r->reset_seen = true;
  r->hung_up = true;
  post_close(socket, wsa_econnreset);
  update_interest(socket);
}

bool set_timer(int period_ms) {
  if (period_ms <= 0 || loop.epoll_fd < 0) return false;
  loop.timer_active = true;
  loop.timer_period = period_ms;
  loop.timer_due = tick_ms() + static_cast<uint64_t>(period_ms);
  return true;
}

void kill_timer() { loop.timer_active = false; }

bool post_message(int code, intptr_t data) {
  return push(MessageKind::user, -1, 0, code, data);
}

bool post_delayed_message(int code, intptr_t data, int delay_ms) {
  for (Delayed& d : loop.delayed) {
    if (d.active) continue;
    d.active = true;
    d.due = tick_ms() + static_cast<uint64_t>(delay_ms > 0 ? delay_ms : 0);
    d.order = loop.delayed_order++;
    d.code = code;
    d.data = data;
    return true;
  }
  return false;
}

void post_write_ready(int socket) {
  Registration* r = registration_of(socket);
  if (r == nullptr || r->role != SocketRole::connected) return;
  if (!(r->mask & fd_write) || (r->queued & fd_write)) return;
  post_socket(socket, fd_write, 0);
  update_interest(socket);
}

void post_quit(int exit_code) {
  if (loop.quit_posted) return;
  loop.quit_posted = true;
  loop.quit_code = exit_code;
  loop.quit_ahead = loop.queue_count;
}

bool get_message(Message* message) { return take(message, -1); }

bool peek_message(Message* message, int timeout_ms) {
  return take(message, timeout_ms < 0 ? 0 : timeout_ms);
}

void set_idle_hook(void (*hook)()) { idle_hook = hook; }

void set_wait_hook(void (*hook)(int wait_ms)) { wait_hook = hook; }

void set_tick_gate(bool (*can_act)()) { tick_gate = can_act; }

bool watch_input(int fd) {
  if (loop.epoll_fd < 0 || fd < 0) return false;
  unwatch_input();
  loop.input_fd = fd;
  if (add_input_to_epoll()) return true;
  loop.input_fd = -1;
  return false;
}

bool watch_readable(int fd, void (*read)()) {
  if (loop.epoll_fd < 0 || fd < 0 || read == nullptr || loop.readable_fd >= 0) return false;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  if (epoll_ctl(loop.epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  loop.readable_fd = fd;
  loop.read_readable = read;
  return true;
}

bool watching_readable(int fd) { return fd >= 0 && loop.epoll_fd >= 0 && loop.readable_fd == fd; }

void unwatch_readable(int fd) {
  if (!watching_readable(fd)) return;
  epoll_ctl(loop.epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
  loop.readable_fd = -1;
  loop.read_readable = nullptr;
}

void unwatch_input() {
  if (loop.input_fd < 0) return;
  if (!loop.input_queued && loop.epoll_fd >= 0) {
    epoll_ctl(loop.epoll_fd, EPOLL_CTL_DEL, loop.input_fd, nullptr);
  }
  int kept = 0;
  int ahead = loop.quit_ahead;
  for (int i = 0; i < loop.queue_count; ++i) {
    const Message& m = queue[(loop.queue_head + i) % queue_capacity];
    if (m.kind == MessageKind::input) {
      if (i < ahead) --loop.quit_ahead;
      continue;
    }
    queue[(loop.queue_head + kept) % queue_capacity] = m;
    ++kept;
  }
  loop.queue_count = kept;
  loop.input_fd = -1;
  loop.input_queued = false;
}

void wake_after(int delay_ms) {
  uint64_t due = tick_ms() + static_cast<uint64_t>(delay_ms > 0 ? delay_ms : 0);
  if (loop.wake_due == 0 || due < loop.wake_due) loop.wake_due = due;
}

namespace {
// Signals only set flags (on_signal); interrupted calls are restarted.
void catch_signal(int number) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(number, &action, nullptr);
}
}  // namespace

void watch_resize() { catch_signal(SIGWINCH); }

void install_signal_handlers() {
  for (int s : {SIGHUP, SIGUSR1, SIGTERM, SIGINT}) catch_signal(s);
  signal(SIGPIPE, SIG_IGN);
}

SignalFlags take_signal_flags() {
  return SignalFlags{signal_reload.exchange(false), signal_cycle_logs.exchange(false),
                     signal_quit.exchange(false), signal_resize.exchange(false)};
}

}  // namespace platform
