#include "platform/socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/loop.h"
#include "platform/system_calls.h"

namespace platform {
namespace {

thread_local int last_error = 0;

struct ErrorMapping {
  int errno_value;
  int wsa_error;
};

// The errno values with a WinSock counterpart whose number differs from 10000 + errno.
constexpr ErrorMapping error_mappings[] = {
    {EWOULDBLOCK, wsa_ewouldblock},
    {EAGAIN, wsa_ewouldblock},
    {ECONNRESET, wsa_econnreset},
    {EPIPE, wsa_econnreset},
    {EADDRINUSE, wsa_eaddrinuse},
    {EADDRNOTAVAIL, wsa_eaddrnotavail},
    {ENOTCONN, wsa_enotconn},
    {ECONNABORTED, wsa_econnaborted},
    {ETIMEDOUT, wsa_etimedout},
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EMSGSIZE, 10040},
    {EOPNOTSUPP, 10045},
    {EAFNOSUPPORT, 10047},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENOBUFS, 10055},
    {EISCONN, 10056},
    {ECONNREFUSED, 10061},
    {EHOSTUNREACH, 10065},
};

constexpr int wsa_einval = 10022;
constexpr int wsahost_not_found = 11001;
constexpr int wsatry_again = 11002;
constexpr int wsano_recovery = 11003;

int fail_with_errno() {
  last_error = wsa_error_from_errno(errno);
  return socket_error;
}

sockaddr_in ipv4_address(uint32_t address_network_order, int port) {
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = address_network_order;
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A small text sent with send_more as the first send on a socket waits here, not in the
// socket, for what follows it: the next send takes it along in one call, a file part or
// the close sends it first, and the loop sends what is still held before it next asks for
// events. A few slots serve the connections of one turn; when all are taken a send goes
// out as it comes.
constexpr int hold_slots = 8;
constexpr int hold_capacity = 1024;

struct Hold {
  bool used;
  int socket;
  int length;  // the bytes still to send, at the front of `bytes`
  int error;   // not 0: sending them failed, and the socket's next send reports this error
  char bytes[hold_capacity];
};

// Zeroed static storage: a slot's page becomes resident only once a slot in it is used.
Hold holds[hold_slots];
int holds_used = 0;

Hold* hold_of(int socket) {
  if (holds_used == 0) return nullptr;
  for (Hold& h : holds) {
    if (h.used && h.socket == socket) return &h;
  }
  return nullptr;
}

void release(Hold* h) {
  h->used = false;
  --holds_used;
}

// Keeps `length` bytes for `socket`; false when no slot is free.
bool hold_text(int socket, const char* buffer, int length) {
  for (Hold& h : holds) {
    if (h.used) continue;
    h.used = true;
    h.socket = socket;
    h.length = length;
    h.error = 0;
    memcpy(h.bytes, buffer, static_cast<size_t>(length));
    ++holds_used;
    return true;
  }
  return false;
}

enum class OnFailure { report, record };

// Sends the held bytes and then `length` bytes of `buffer` in one call. Returns the count of
// the caller's own bytes taken, or socket_error. Bytes held and not taken stay held and the
// send counts as would-block for the caller, as does one that takes none of the caller's
// bytes; either re-arms FD_WRITE. A failure drops the held bytes and is reported, or with
// OnFailure::record kept in the slot for the socket's next send. `where` names the caller's
// call for the fault injection, which tells the ways held bytes leave apart.
int send_held(Hold* h, const char* buffer, int length, int system_flags, OnFailure on_failure,
              const CallSite& where) {
  int socket = h->socket;
  if (h->error != 0) {
    last_error = h->error;
    release(h);
    return socket_error;
  }
  iovec parts[2] = {{h->bytes, static_cast<size_t>(h->length)},
                    {const_cast<char*>(buffer), static_cast<size_t>(length)}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = length > 0 ? 2 : 1;
  ssize_t n = sys_sendmsg(socket, &message, system_flags, where);
  if (n < 0) {
    int saved_errno = errno;
    if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK) {
      rearm_event(socket, fd_write);
    } else {
      if (saved_errno == ECONNRESET) note_reset(socket);
      if (on_failure == OnFailure::record) {
        h->length = 0;
        h->error = wsa_error_from_errno(saved_errno);
        return socket_error;
      }
      release(h);
    }
    errno = saved_errno;
    return fail_with_errno();
  }
  int taken_held = n < h->length ? static_cast<int>(n) : h->length;
  int taken = static_cast<int>(n) - taken_held;
  bool held_left = taken_held < h->length;
  if (held_left) {
    h->length -= taken_held;
    memmove(h->bytes, h->bytes + taken_held, static_cast<size_t>(h->length));
  } else {
    release(h);
  }
  if (held_left || (taken == 0 && length > 0)) {
    rearm_event(socket, fd_write);
    last_error = wsa_ewouldblock;
    return socket_error;
  }
  return taken;
}

}  // namespace

int wsa_error_from_errno(int error) {
  for (const ErrorMapping& m : error_mappings) {
    if (m.errno_value == error) return m.wsa_error;
  }
  return 10000 + error;
}

int last_socket_error() { return last_error; }

void set_last_socket_error(int wsa_error) { last_error = wsa_error; }

int create_stream_socket() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) return fail_with_errno();
  // A number closed behind the loop's back must not carry its old registration over.
  async_select(s, 0);
  return s;
}

int bind_socket(int socket, uint32_t address_network_order, int port) {
  int on = 1;
  if (setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail_with_errno();
  sockaddr_in address = ipv4_address(address_network_order, port);
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail_with_errno();
  }
  return 0;
}

int listen_socket(int socket, int backlog) {
  if (listen(socket, backlog) != 0) return fail_with_errno();
  note_listening(socket);
  return 0;
}

int accept_socket(int listener, uint32_t* peer_address) {
  sockaddr_in peer;
  socklen_t length = sizeof peer;
  int s = sys_accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                  SOCK_NONBLOCK | SOCK_CLOEXEC);
  int saved_errno = errno;
  rearm_event(listener, fd_accept);
  if (s < 0) {
    errno = saved_errno;
    return fail_with_errno();
  }
  async_select(s, 0);
  note_accepted(s);
  if (peer_address != nullptr) *peer_address = peer.sin_addr.s_addr;
  return s;
}

int recv_socket(int socket, char* buffer, int length, int flags) {
  if (length < 0) {
    last_error = wsa_einval;
    return socket_error;
  }
  int system_flags = 0;
  if (flags & recv_peek) system_flags |= MSG_PEEK;
  if (flags & recv_oob) system_flags |= MSG_OOB;
  ssize_t n = sys_recv(socket, buffer, static_cast<size_t>(length), system_flags);
  int saved_errno = errno;
  rearm_event(socket, (flags & recv_oob) ? fd_oob : fd_read);
  if (n < 0) {
    if (saved_errno == ECONNRESET) note_reset(socket);
    errno = saved_errno;
    return fail_with_errno();
  }
  return static_cast<int>(n);
}

int send_socket(int socket, const char* buffer, int length, int flags) {
  if (length < 0) {
    last_error = wsa_einval;
    return socket_error;
  }
  int system_flags = MSG_NOSIGNAL;
  if (flags & send_more) system_flags |= MSG_MORE;
  if (Hold* h = hold_of(socket)) {
    return send_held(h, buffer, length, system_flags, OnFailure::report, CallSite::here());
  }
  // Only a socket that holds nothing yet is sure to take the whole text at once, so only
  // there may it be counted as taken before it is sent.
  bool first = note_sending(socket);
  if (first && (flags & send_more) && length > 0 && length <= hold_capacity &&
      hold_text(socket, buffer, length)) {
    return length;
  }
  ssize_t n = sys_send(socket, buffer, static_cast<size_t>(length), system_flags);
  if (n < 0) {
    int saved_errno = errno;
    if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK) rearm_event(socket, fd_write);
    if (saved_errno == ECONNRESET) note_reset(socket);
    errno = saved_errno;
    return fail_with_errno();
  }
  return static_cast<int>(n);
}

int send_file_part(int socket, int file, long long offset, int length) {
  if (length < 0) {
    last_error = wsa_einval;
    return socket_error;
  }
  // The file part follows the held bytes at once.
  if (Hold* h = hold_of(socket)) {
    int taken =
        send_held(h, nullptr, 0, MSG_NOSIGNAL | MSG_MORE, OnFailure::report, CallSite::here());
    if (taken < 0) return taken;
  } else {
    note_sending(socket);
  }
  off_t position = static_cast<off_t>(offset);
  ssize_t n = sys_sendfile(socket, file, &position, static_cast<size_t>(length));
  if (n >= 0) return static_cast<int>(n);
  int saved_errno = errno;
  switch (saved_errno) {
    case EAGAIN:
      rearm_event(socket, fd_write);
      break;
    case ECONNRESET:
    case EPIPE:
      note_reset(socket);
      break;
    case ENOTCONN:
    case ECONNABORTED:
    case ETIMEDOUT:
    case EBADF:
    case ENOTSOCK:
    case EINTR:
      break;
    default:
      // EINVAL, ENOSYS, EIO and the like belong to the file.
      return file_not_sendable;
  }
  errno = saved_errno;
  return fail_with_errno();
}

void widen_send_buffer(int socket) {
  // The kernel doubles the figure asked for: 2 MiB, half of its own largest sizing.
  int size = 1 << 20;
  setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

void send_held_texts() {
  if (holds_used == 0) return;
  int saved_error = last_error;
  for (Hold& h : holds) {
    if (h.used && h.error == 0) {
      send_held(&h, nullptr, 0, MSG_NOSIGNAL, OnFailure::record, CallSite::here());
    }
  }
  last_error = saved_error;
}

void forget_held_text(int socket) {
  if (Hold* h = hold_of(socket)) release(h);
}

int bytes_waiting(int socket, unsigned long* count) {
  int waiting = 0;
  if (ioctl(socket, FIONREAD, &waiting) != 0) return fail_with_errno();
  *count = static_cast<unsigned long>(waiting);
  return 0;
}

int close_socket(int socket) {
  // As a send with send_more before the close would have: whatever becomes of it.
  if (Hold* h = hold_of(socket)) {
    if (h->error == 0) sys_send(socket, h->bytes, static_cast<size_t>(h->length), MSG_NOSIGNAL);
    release(h);
  }
  note_closing(socket);
  if (close(socket) != 0) return fail_with_errno();
  return 0;
}

int host_name(char* out, int size) {
  if (size <= 0) {
    last_error = wsa_einval;
    return socket_error;
  }
  if (gethostname(out, static_cast<size_t>(size)) != 0) return fail_with_errno();
  out[size - 1] = 0;
  return 0;
}

int reverse_lookup(uint32_t address_network_order, char* out, int size) {
  if (size <= 0) {
    last_error = wsa_einval;
    return socket_error;
  }
  sockaddr_in address = ipv4_address(address_network_order, 0);
  int result = getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, out,
                           static_cast<socklen_t>(size), nullptr, 0, NI_NAMEREQD);
  if (result == 0) return 0;
  out[0] = 0;
  if (result == EAI_AGAIN) {
    last_error = wsatry_again;
  } else if (result == EAI_NONAME) {
    last_error = wsahost_not_found;
  } else if (result == EAI_SYSTEM) {
    last_error = wsa_error_from_errno(errno);
  } else {
    last_error = wsano_recovery;
  }
  return socket_error;
}

}  // namespace platform
