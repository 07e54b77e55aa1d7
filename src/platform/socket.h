// The socket calls the server makes, with WinSock error numbers.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// WinSock error numbers kept in every text the server writes.
constexpr int wsa_ewouldblock = 10035;
constexpr int wsa_econnreset = 10054;
constexpr int wsa_eaddrinuse = 10048;
constexpr int wsa_eaddrnotavail = 10049;
constexpr int wsa_enotconn = 10057;
constexpr int wsa_econnaborted = 10053;
constexpr int wsa_etimedout = 10060;

constexpr int invalid_socket = -1;
constexpr int socket_error = -1;

// Maps an errno value to its WinSock number (10000 + errno where none fits).
int wsa_error_from_errno(int error);
// The WinSock number of the last failed socket call of this thread.
int last_socket_error();
// Records `wsa_error` as the last error (for the loop's async_select).
void set_last_socket_error(int wsa_error);

// A non-blocking IPv4 stream socket, or invalid_socket.
int create_stream_socket();
// Binds to the address (network order) and port (host order); sets SO_REUSEADDR first, as
// only listening sockets are bound. Returns 0 or socket_error.
int bind_socket(int socket, uint32_t address_network_order, int port);
// Starts listening; a socket already under notification then reports FD_ACCEPT.
// Returns 0 or socket_error.
int listen_socket(int socket, int backlog);
// The backlog that asks for the longest queue of waiting connections the system allows
// (WinSock's SOMAXCONN has this value too; Linux cuts it to net.core.somaxconn).
constexpr int somaxconn = 0x7fffffff;
// Accepts a waiting connection (non-blocking) and re-arms FD_ACCEPT; fills the peer's
// address in network order. Returns the socket or invalid_socket.
int accept_socket(int listener, uint32_t* peer_address);
// recv; `flags` may hold recv_peek and recv_oob. Re-arms FD_READ (or FD_OOB with
// recv_oob), also after a peek or a failure, as WinSock does. Returns bytes, 0 at the
// peer's end, or socket_error.
constexpr int recv_peek = 1;
constexpr int recv_oob = 2;
int recv_socket(int socket, char* buffer, int length, int flags);
// send without SIGPIPE; a would-block failure re-arms FD_WRITE. Returns the bytes taken
// or socket_error. With send_more the caller promises another send or the close at once:
// the bytes may wait to leave in one segment with what follows. A text of up to 1 KiB sent
// so as the first send on a socket under notification (which is sure to take it whole) is
// then held by this layer and counted as taken: it goes out in one call with the socket's
// next send (which returns only its own bytes taken, or would-block while held bytes are
// left, or the failure of that call), before a file part, at the close, or before the loop
// next waits, whichever comes first.
constexpr int send_more = 1;
int send_socket(int socket, const char* buffer, int length, int flags = 0);
// send_socket for `length` bytes of an open file from `offset`, handed from the file to the
// socket without passing through the caller's memory. Returns the bytes taken, 0 when
// the file ends before `offset`, socket_error for a failure of the socket (with the same
// re-arming as send_socket), or file_not_sendable when the file cannot go this way (the
// caller then reads it itself).
constexpr int file_not_sendable = -2;
int send_file_part(int socket, int file, long long offset, int length);
// Gives a socket that carries a large file a send buffer of a few MiB, so a turn can hand
// over many chunks before the socket would block, however far the kernel's own sizing of
// the buffer has gone. Failure changes nothing.
void widen_send_buffer(int socket);
// For the loop only. Sends every text still held back by a send with send_more, before the
// loop asks for events or waits, so a text never waits longer than the turn that sent it.
// A failure is kept for the socket's next send to report (a reset also posts FD_CLOSE, as
// for any failed send); bytes the socket cannot take yet stay held.
void send_held_texts();
// For the loop only: the socket number's notification ends, so it may be reused; a text
// still held for it is dropped.
void forget_held_text(int socket);
// The count of bytes waiting to be read (FIONREAD), or socket_error.
int bytes_waiting(int socket, unsigned long* count);
// Ends notification (dropping its queued messages) and closes the socket. Returns 0 or
// socket_error.
int close_socket(int socket);

// gethostname into `out`; returns 0 or socket_error.
int host_name(char* out, int size);
// Reverse lookup of an IPv4 address (network order) into `out`; returns 0 when found.
int reverse_lookup(uint32_t address_network_order, char* out, int size);

}  // namespace platform
