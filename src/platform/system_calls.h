// The system calls that can fail in ways a server must survive (a full disk, a peer that
// resets, no processes left), each a thin wrapper that first asks the fault injection
// (faults.h) whether this call is to fail. Every such call of the server goes through
// here, so a test can fail each call site in turn. The wrappers return what the call
// returns, with errno set on failure; sys_posix_spawn returns the error number, as
// posix_spawn does.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/faults.h"

namespace platform {

using Where = CallSite;

inline int sys_open(const char* path, int flags, mode_t mode = 0, const Where& where = Where::here()) {
  return fault_strikes(FaultCall::open, where) ? -1 : ::open(path, flags, mode);
}

// fopen counts as an open.
inline FILE* sys_fopen(const char* path, const char* mode, const Where& where = Where::here()) {
  return fault_strikes(FaultCall::open, where) ? nullptr : ::fopen(path, mode);
}

// mkostemp counts as an open.
inline int sys_mkostemp(char* name_template, int flags, const Where& where = Where::here()) {
  return fault_strikes(FaultCall::open, where) ? -1 : ::mkostemp(name_template, flags);
}

inline ssize_t sys_write(int fd, const void* data, size_t length, const Where& where = Where::here()) {
  return fault_strikes(FaultCall::write, where) ? -1 : ::write(fd, data, length);
}

inline ssize_t sys_pwrite(int fd, const void* data, size_t length, off_t offset,
                          const Where& where = Where::here()) {
  return fault_strikes(FaultCall::pwrite, where) ? -1 : ::pwrite(fd, data, length, offset);
}

inline int sys_rename(const char* from, const char* to, const Where& where = Where::here()) {
  return fault_strikes(FaultCall::rename, where) ? -1 : ::rename(from, to);
}

// renameat2 counts as a rename.
inline int sys_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags,
                         const Where& where = Where::here()) {
  return fault_strikes(FaultCall::rename, where) ? -1 : ::renameat2(from_dir, from, to_dir, to, flags);
}

inline ssize_t sys_recv(int socket, void* buffer, size_t length, int flags,
                        const Where& where = Where::here()) {
  return fault_strikes(FaultCall::recv, where) ? -1 : ::recv(socket, buffer, length, flags);
}

inline ssize_t sys_send(int socket, const void* buffer, size_t length, int flags,
                        const Where& where = Where::here()) {
  return fault_strikes(FaultCall::send, where) ? -1 : ::send(socket, buffer, length, flags);
}

// sendmsg counts as a send.
inline ssize_t sys_sendmsg(int socket, const msghdr* message, int flags,
                           const Where& where = Where::here()) {
  return fault_strikes(FaultCall::send, where) ? -1 : ::sendmsg(socket, message, flags);
}

// sendfile counts as a send.
inline ssize_t sys_sendfile(int socket, int file, off_t* offset, size_t length,
                            const Where& where = Where::here()) {
  return fault_strikes(FaultCall::send, where) ? -1 : ::sendfile(socket, file, offset, length);
}

inline int sys_accept4(int listener, sockaddr* address, socklen_t* length, int flags,
                       const Where& where = Where::here()) {
  return fault_strikes(FaultCall::accept, where) ? -1 : ::accept4(listener, address, length, flags);
}

inline int sys_posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes, char* const argv[], char* const envp[],
                           const Where& where = Where::here()) {
  if (fault_strikes(FaultCall::spawn, where)) return errno;
  return ::posix_spawn(pid, path, actions, attributes, argv, envp);
}

inline int sys_flock(int fd, int operation, const Where& where = Where::here()) {
  return fault_strikes(FaultCall::flock, where) ? -1 : ::flock(fd, operation);
}

}  // namespace platform
