// The control channel's socket: a Unix-domain stream socket per user through which
// another program of the same user steers the running server. The server listens on it
// (control_listen) and hands the socket to the loop like any other; the control program
// connects to it (control_connect). Nothing here registers with the loop or writes to the
// screen log: the callers decide what a failure means.
#pragma once
#include <string>

namespace platform {

// "/tmp/twk-<uid>/TWK": the socket of this user when none is named.
std::string default_control_path();
// The folder part of a socket path ("." when it has none).
std::string control_folder_of(const std::string& path);

// Makes sure `folder` is this user's own: created with mode 0700 when missing; an
// existing one must be a real folder (not a link), owned by this user, with no permission
// for group or others. Returns 0, or -1 with the reason in `reason`.
int prepare_control_folder(const std::string& folder, std::string* reason);

// Outcomes of control_listen besides a socket (0 or more).
constexpr int control_failed = -1;  // could not create, bind or listen; reason given
constexpr int control_held = -2;    // a live server already listens on the path

// Starts listening on `path`, a non-blocking socket the caller registers with the loop.
// With `own_folder` the folder is checked (and made) by prepare_control_folder first. A
// socket file nobody listens on any more is replaced. The socket file gets no permission
// for group or others, so only this user (and the superuser) can connect. Returns the
// listening socket (and the socket file's inode in `inode`), control_held, or
// control_failed; `reason` says why for either failure.
int control_listen(const std::string& path, bool own_folder, std::string* reason,
                   unsigned long long* inode);

// Removes the socket file at `path` if it is still the file control_listen made (`inode`):
// a server started after this one was given up on may have replaced it. The caller closes
// the listening socket itself, through the loop.
void control_remove_socket_file(const std::string& path, unsigned long long inode);

// Whether the peer of the connected control socket runs as this process's user.
bool control_peer_is_own_user(int socket);

// Outcomes of control_connect besides a socket (0 or more).
constexpr int control_no_server = -1;  // no socket file, or nobody listening on it
constexpr int control_not_ours = -2;   // the folder or the socket belongs to another user
constexpr int control_error = -3;      // any other failure

// Connects to the server at `path` (blocking connect; the socket is returned blocking,
// close-on-exec). With `own_folder` the folder must pass the checks of
// prepare_control_folder (without being made). The socket file must belong to this user.
// Returns the socket, or one of the outcomes above with `reason` filled.
int control_connect(const std::string& path, bool own_folder, std::string* reason);

}  // namespace platform
