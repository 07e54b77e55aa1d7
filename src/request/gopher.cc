// Answers Gopher request lines: the empty line (root menu), "About", and selectors whose
// first character is the item type.
#include "request/gopher.h"

#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "core/close.h"
#include "core/connection.h"
#include "core/server.h"
#include "core/transmit.h"
#include "log/screen_log.h"
#include "core/transmit.h"
#include "output/listing.h"
#include "output/listing_lines.h"
#include "site/virtual_path.h"

namespace {

void refuse_selector(Connection* c) {
  send_text(c, gopher_refusal_text);
  screen_log_append("Double periods in filename!\r\n");
  close_connection(c);
}

// Whether `path` maps onto an existing directory (`directory` set) or a readable file.
bool names_something(Connection* c, const char* path, bool directory) {
  char disk_path[disk_path_size];
  const AliasEntry* alias = nullptr;
  if (aliasToDosDir(path, disk_path, sizeof disk_path, method_gopher, c->remote_address, &alias,
                    c->auth_user, c->auth_password) < 0) {
    return false;
  }
  return directory ? is_directory(disk_path) != 0 : find_file(disk_path, nullptr, nullptr) >= 0;
}

// Menus write a selector holding a TAB, CR or LF with "%09", "%0D", "%0A" and "%25". Such
// a selector comes back encoded and is decoded here, but only when the selector as sent
// names nothing, so a file whose name really holds "%09" is still served as it is.
// Returns `path` or the decoded copy in `buffer` (path_size bytes).
const char* selector_path(Connection* c, const char* path, bool directory, char* buffer) {
  if (strchr(path, '%') == nullptr || names_something(c, path, directory)) return path;
  char decoded[path_size];
  snprintf(decoded, sizeof decoded, "%s", path);
  if (!gopher_selector_decode(decoded)) return path;
  canonical_request_path(decoded, buffer, path_size);
  if (!names_something(c, buffer, directory)) return path;
  return buffer;
}

}  // namespace

void serve_gopher_root(Connection* c) {
  if (settings.gopher_about_hide != 1) {
    char item[256];
    snprintf(item, sizeof item, "0About this gopher server\tAbout\t%s\t%d\r\n", server_name,
             settings.gopherport);
    // The menu, or a refusal and the close, follows at once.
    send_header_text(c, item);
  }
  send_directory_listing(c, "", 0);
}

void serve_gopher_selector(Connection* c) {
  const char* line = c->current_line;
  char type = line[0];
  // The selector is looked up in its one canonical spelling, as an HTTP path is, so menus
  // and aliases see "/docs/a.txt" for "//docs/./a.txt" or "\docs\a.txt".
  char path[path_size];
  size_t length = canonical_request_path(type != '\0' ? line + 1 : line, path, sizeof path);
  char decoded[path_size];
  if (length >= sizeof path) {
    refuse_selector(c);
    return;
  }
  if (type == '1') {
    send_directory_listing(c, selector_path(c, path, true, decoded), 0);
    return;
  }
  if (strlen(path) > static_cast<size_t>(gopher_path_limit)) {
    refuse_selector(c);
    return;
  }
  const char* selector = selector_path(c, path, false, decoded);
  char disk_path[disk_path_size];
  int result = aliasToDosDir(selector, disk_path, sizeof disk_path, method_gopher, c->remote_address,
                             &c->alias, c->auth_user, c->auth_password);
  if (result < 0) {
    refuse_selector(c);
    return;
  }
  queue_file(c, disk_path, 0);
}

void send_gopher_about(Connection* c) {
  if (settings.gopher_about_filename[0] != '\0') {
    queue_file(c, settings.gopher_about_filename, 0);
    return;
  }
  char text[512];
  snprintf(text, sizeof text,
           "\r\nThis server is running Tarnwick/%s\r\n the web & gopher server for "
           "ms-windows.\r\nMore information about Tarnwick is in README.md, in its source "
           "distribution.\r\n\r\n\n.\n",
           server_version);
  send_text(c, text);
  close_connection(c);
}
