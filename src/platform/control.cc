/*
 * Sets up and reaches a per-user Unix-domain control socket, turning away folders and socket files
 * another user could reach. check_folder judges a folder through lstat, so a symbolic link counts
 * as not a folder, and prepare_control_folder creates a missing one and then checks it again.
 * control_listen tests an existing socket file to tell a live server from a leftover file, binds
 * under a 077 umask and reports the new file's inode. control_remove_socket_file compares that
 * inode before unlinking, and control_connect runs the same checks without creating anything.
 */
#include "platform/control.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

enum class FolderState { ours, missing, not_ours, failed };

// Checks the folder without making it.
FolderState check_folder(const std::string& folder, std::string* reason) {
  struct stat info;
  if (lstat(folder.c_str(), &info) != 0) {
    *reason = folder + ": " + strerror(errno);
    // Only ENOENT counts as missing, which lets prepare_control_folder create the folder; any
    // other lstat error is a failure.
    return errno == ENOENT ? FolderState::missing : FolderState::failed;
  }
  if (!S_ISDIR(info.st_mode)) {
    *reason = folder + " is not a folder";
    return FolderState::not_ours;
  }
  if (info.st_uid != geteuid()) {
    *reason = folder + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    return FolderState::not_ours;
  }
  // Any group or other permission bit fails the check: mode 0750 gives 0750 & 077 = 050, and is
  // reported as "0750".
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    *reason = folder + " has mode " + mode + ", so other users could reach it (0700 wanted)";
    return FolderState::not_ours;
  }
  return FolderState::ours;
}

bool fill_address(const std::string& path, sockaddr_un* address, std::string* reason) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero, so the longest accepted path is one byte shorter
  // than the array.
  if (path.empty() || path.size() >= sizeof address->sun_path) {
    *reason = "control socket path '" + path + "' is empty or longer than " +
              std::to_string(sizeof address->sun_path - 1) + " bytes";
    return false;
  }
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

int new_socket(int flags) { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0); }

}  // namespace

std::string default_control_path() {
  return "/tmp/twk-" + std::to_string(geteuid()) + "/TWK";
}

std::string control_folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "TWK" gives ".", "/TWK" gives "/", and "/tmp/twk-1000/TWK" gives "/tmp/twk-1000".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int prepare_control_folder(const std::string& folder, std::string* reason) {
  FolderState state = check_folder(folder, reason);
  if (state == FolderState::missing) {
    // mkdir's mode is cut by the umask, which can only take permissions away.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      *reason = folder + ": " + strerror(errno);
      return -1;
    }
    // The folder is checked again because EEXIST means another process made it first, and its
    // owner and mode still have to pass.
    state = check_folder(folder, reason);
  }
  return state == FolderState::ours ? 0 : -1;
}

int control_listen(const std::string& path, bool own_folder, std::string* reason,
                   unsigned long long* inode) {
  sockaddr_un address;
  if (!fill_address(path, &address, reason)) return control_failed;
  if (own_folder && prepare_control_folder(control_folder_of(path), reason) != 0) {
    return control_failed;
  }
  // A file already there is a live server's socket when it accepts a connection;
  // otherwise it is left over from a server that ended without removing it.
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      *reason = path + " exists and is not a socket";
      return control_failed;
    }
    // Non-blocking, so a live server with a full queue answers EAGAIN instead of a wait.
    int probe = new_socket(SOCK_NONBLOCK);
    // If the probe socket cannot be created, the existing file is treated as left over and
    // removed.
    if (probe >= 0) {
      // A completed connect, or EAGAIN from a full queue, means someone listens; ECONNREFUSED and
      // other errors mean the file is stale.
      bool live = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
                  errno == EAGAIN;
      close(probe);
      if (live) {
        *reason = "another server is listening on " + path;
        return control_held;
      }
    }
    unlink(path.c_str());
  }
  int s = new_socket(SOCK_NONBLOCK);
  if (s < 0) {
    *reason = std::string("socket: ") + strerror(errno);
    return control_failed;
  }
  // The socket file takes its mode from the umask at bind: only the owner may connect.
  mode_t old_mask = umask(077);
  int bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // errno is saved before umask runs, so the message reports bind's error.
  int bind_errno = errno;
  umask(old_mask);
  if (bound != 0 || listen(s, 16) != 0) {
    *reason = path + ": " + strerror(bound != 0 ? bind_errno : errno);
    close(s);
    // Only a successful bind created a socket file, so only then is it removed.
    if (bound == 0) unlink(path.c_str());
    return control_failed;
  }
  struct stat made;
  *inode = lstat(path.c_str(), &made) == 0 ? static_cast<unsigned long long>(made.st_ino) : 0;
  return s;
}

void control_remove_socket_file(const std::string& path, unsigned long long inode) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return;
  // A different inode means another server has since replaced the file, so it is left in place.
  if (static_cast<unsigned long long>(info.st_ino) == inode) unlink(path.c_str());
}

bool control_peer_is_own_user(int socket) {
  struct ucred peer;
  socklen_t length = sizeof peer;
  // If the peer's credentials cannot be read, the peer is treated as another user.
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == geteuid();
}

int control_connect(const std::string& path, bool own_folder, std::string* reason) {
  sockaddr_un address;
  if (!fill_address(path, &address, reason)) return control_error;
  if (own_folder) {
    FolderState state = check_folder(control_folder_of(path), reason);
    if (state == FolderState::missing) return control_no_server;
    if (state == FolderState::not_ours) return control_not_ours;
    if (state == FolderState::failed) return control_error;
  }
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    *reason = path + ": " + strerror(errno);
    return errno == ENOENT ? control_no_server : control_error;
  }
  if (!S_ISSOCK(info.st_mode)) {
    *reason = path + " is not a socket";
    return control_error;
  }
  if (info.st_uid != geteuid()) {
    *reason = path + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    return control_not_ours;
  }
  int s = new_socket(0);
  if (s < 0) {
    *reason = std::string("socket: ") + strerror(errno);
    return control_error;
  }
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    close(s);
    *reason = path + ": " + strerror(error);
    // ECONNREFUSED is a file nobody listens on, and ENOENT a file removed between the lstat and
    // the connect.
    if (error == ECONNREFUSED || error == ENOENT) return control_no_server;
    // A permission refusal means the socket or its path belongs to someone else.
    if (error == EACCES || error == EPERM) return control_not_ours;
    return control_error;
  }
  return s;
}

}  // namespace platform
