#include "platform/socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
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

int bytes_waiting(int socket, unsigned long* count) {
  int waiting = 0;
  if (ioctl(socket, FIONREAD, &waiting) != 0) return fail_with_errno();
  *count = static_cast<unsigned long>(waiting);
  return 0;
}

int close_socket(int socket) {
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
