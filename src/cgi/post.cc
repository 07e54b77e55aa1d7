/*
 * Routes a POST whose body has arrived. dispatch_post maps c->path, which also sets c->alias, and
 * then decides by the path alone. A name with an extension goes to dopostcgi when names_program
 * accepts it and its alias allows CGI. A path without one under "/messages/" goes to
 * post_to_messages. Everything else gets a refusal text through refuse, and the connection is
 * closed.
 */
#include "cgi/post.h"

#include <cstdio>
#include <cstring>

#include "cgi/board.h"
#include "cgi/cgi_run.h"
#include "config/tables.h"
#include "core/close.h"
#include "core/connection.h"
#include "core/transmit.h"
#include "site/virtual_path.h"
#include "util/text.h"

namespace {

constexpr const char* board_prefix = "/messages/";
// For "/messages/guest" the second try maps "/guest.htm" in place of "/messages/guest.htm".
constexpr size_t board_prefix_cut = 9;  // "/messages", keeping the "/" after it

void refuse(Connection* c, const char* text) {
  send_text(c, text);
  close_connection(c);
}

bool allows_messages(const AliasEntry* alias) {
  return alias != nullptr && alias->allow_messages != 0;
}

// Maps the board page "<virtual>.htm" into `board` (virtual path) and `disk_path`, which
// sets c->alias. The page counts only when the mapping allows it (no "..", no refused
// owner) and the file exists with a size above 0.
bool find_board(Connection* c, const char* virtual_path, char* board, char* disk_path) {
  int written = snprintf(board, path_size, "%s.htm", virtual_path);
  const AliasEntry* alias = nullptr;
  int result = aliasToDosDir(board, disk_path, disk_path_size, c->method, c->remote_address,
                             &alias, c->auth_user, c->auth_password);
  c->alias = alias;
  // c->alias is set before this check, so a failed lookup still leaves the alias of the page it
  // tried; a name cut short by path_size also fails.
  if (written < 0 || written >= path_size || result < path_allowed) return false;
  return find_file(disk_path, nullptr, nullptr) > 0;
}

void post_to_messages(Connection* c) {
  if (!allows_messages(c->alias)) {
    refuse(c, post_boards_not_allowed);
    return;
  }
  char board[path_size];
  char disk_path[disk_path_size];
  if (!find_board(c, c->path, board, disk_path)) {
    bool found = find_board(c, c->path + board_prefix_cut, board, disk_path);
    // The alias checked here is the one the second lookup left, whether or not that page was
    // found.
    if (!allows_messages(c->alias)) {
      refuse(c, post_boards_not_allowed);
      return;
    }
    if (!found) {
      refuse(c, post_board_not_found);
      return;
    }
  }
  // From here c->path names the page, with ".htm", for post_to_board.
  snprintf(c->path, path_size, "%s", board);
  post_to_board(c, disk_path);
}

}  // namespace

void dispatch_post(Connection* c) {
  char disk_path[disk_path_size];
  const AliasEntry* alias = nullptr;
  aliasToDosDir(c->path, disk_path, sizeof disk_path, c->method, c->remote_address, &alias,
                c->auth_user, c->auth_password);
  c->alias = alias;
  const char* extension = file_extension(c->path);
  if (extension[0] != '\0') {
    if (names_program(c->path)) {
      if (alias != nullptr && alias->allow_cgi) {
        dopostcgi(c);
        return;
      }
      refuse(c, post_cgi_not_allowed);
      return;
    }
    refuse(c, post_unknown_command);
    return;
  }
  if (starts_with_nocase(c->path, board_prefix)) {
    post_to_messages(c);
    return;
  }
  refuse(c, post_missing_extension);
}
