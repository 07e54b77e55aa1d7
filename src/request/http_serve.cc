#include "request/http_serve.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cgi/cgi_run.h"
#include "config/settings.h"
#include "config/tables.h"
#include "core/close.h"
#include "core/connection.h"
#include "core/dispatch.h"
#include "core/server.h"
#include "core/transmit.h"
#include "log/cycle.h"
#include "log/screen_log.h"
#include "output/listing.h"
#include "output/replies.h"
#include "platform/files.h"
#include "platform/loop.h"
#include "report/access_log.h"
#include "report/statistics.h"
#include "request/image_map.h"
#include "output/replies.h"
#include "site/virtual_path.h"
#include "util/dates.h"
#include "util/text.h"

namespace {

constexpr int debug_hold_ms = 10000;

void send_status_page(Connection* c, const char* heading) {
  send_text(c, status_page_header);
  send_text(c, heading);
  std::string report = build_status_report();
  send_text(c, report.c_str());
  send_text(c, "</pre>");
}

// The debug page holds its connection open for ten seconds; the rest of the server goes
// on meanwhile, and a delayed message ends the hold.
void start_debug_hold(Connection* c) {
  send_status_page(c, "<h2>Debug</h2><pre>");
  c->state = state_hold;
  long data = static_cast<long>(c->slot_number) | (static_cast<long>(c->socket) << 8);
  if (!platform::post_delayed_message(message_debug_hold_over, data, debug_hold_ms)) {
    close_connection(c);
  }
}

void redirect_to_root(Connection* c) {
  char location[256];
  if (settings.httpport == 80) {
    snprintf(location, sizeof location, "http://%s/", server_name);
  } else {
    snprintf(location, sizeof location, "http://%s:%d/", server_name, settings.httpport);
  }
  send_redirect(c, location);
}

// "index.htm..." named in the URL goes to the URL of its directory.
void redirect_to_directory_of(Connection* c) {
  char location[1400];
  const char* slash = strrchr(c->path, '/');
  int keep = slash != nullptr ? static_cast<int>(slash - c->path) + 1 : 0;
  snprintf(location, sizeof location, "http://%s%.*s", server_address, keep, c->path);
  send_redirect(c, location);
}

// Looks for the file and its alternative names (.html served from .htm and back); the
// disk path takes the name that was found. Returns the size, or 0 or less when none.
int64_t look_for_file(char* disk_path, uint16_t* date, uint16_t* time) {
  if (debug_detail[debug_raw_input]) {
    screen_log_append("Looking for ");
    screen_log_append(disk_path);
  }
  int64_t size = find_file_to_send(disk_path, date, time);
  if (size > 0) return size;
  char* extension = const_cast<char*>(file_name_extension(disk_path));
  if (strlen(extension) > 3) {
    char saved = extension[3];
    extension[3] = 0;
    size = find_file_to_send(disk_path, date, time);
    if (size > 0) return size;
    extension[3] = saved;
  } else if (strcasecmp(extension, "htm") == 0 && strlen(disk_path) + 1 < disk_path_size) {
    strcat(disk_path, "l");
    size = find_file_to_send(disk_path, date, time);
    if (size > 0) return size;
    disk_path[strlen(disk_path) - 1] = 0;
  }
  return size;
}

void send_file_header(Connection* c, const char* disk_path, int64_t size, uint16_t date,
                      uint16_t time) {
  char modified[64];
  http_date(date, time, modified, 1);
  const char* type = mime_type_for(disk_path);
  // Put together without printf: this header goes out with every file.
  char header[1024];
  TextBuilder text{header, sizeof header};
  text.add("HTTP/1.0 200 OK\r\nServer: Tarnwick/");
  text.add(server_version);
  text.add("\r\nMIME-version: 1.0\r\nLast-Modified: ");
  text.add(modified);
  if (type != nullptr) {
    text.add("\r\nContent-Type: ");
    text.add(type);
  }
  text.add("\r\nContent-Length: ");
  text.add_number(static_cast<long long>(size));
  text.add("\r\n\r\n");
  text.finish();
  // The file or the close follows at once.
  send_header_text(c, header);
  if (debug_detail[debug_raw_input]) screen_log_append(header);
}

void refuse(Connection* c, int result) {
  if (result == path_refused) {
    send_unauthorized(c);
  } else {
    send_not_found(c, result);
  }
}

}  // namespace

void serve_http_request(Connection* c, int is_http) {
  char* path = c->path;
  if (path[0] == 0) {
    redirect_to_root(c);
    return;
  }
  if (starts_with_nocase(path, "/~debug")) {
    start_debug_hold(c);
    return;
  }
  if (starts_with_nocase(path, "/~status")) {
    send_status_page(c, "<h2>Server Status</h2><pre>");
    close_connection(c);
    return;
  }
  if (starts_with_nocase(file_name_part(path), "index.htm")) {
    redirect_to_directory_of(c);
    return;
  }
  if (settings.althomepage[0] != 0 && (strcmp(path, "/") == 0 || strcmp(path, "\\") == 0)) {
    queue_file(c, settings.althomepage, 0);
    return;
  }
  if (path[0] != '/' && path[0] != '\\') {
    send_target_not_a_path(c);
    return;
  }
  if (c->query_string != nullptr && is_image_map_request(path, c->query_string)) {
    serve_image_map(c);
    return;
  }
  size_t path_length = strlen(path);
  bool ends_with_slash = path[path_length - 1] == '/';
  char disk_path[disk_path_size];
  disk_path[0] = 0;
  const AliasEntry* alias = nullptr;
  int result = aliasToDosDir(path, disk_path, sizeof disk_path, c->method, c->remote_address,
                             &alias, c->auth_user, c->auth_password);
  c->alias = alias;
  if (alias != nullptr && alias->allow_cgi && names_program(path)) {
    dopostcgi(c);
    return;
  }
  uint16_t date = 0;
  uint16_t time = 0;
  int64_t size = look_for_file(disk_path, &date, &time);
  // An alternative name was not the one the mapping placed; it must stay inside the tree
  // too. A folder whose links lead out of it is not found either, not redirected to.
  if (size > 0 && disk_path_leaves_tree(path, c->method, disk_path)) {
    platform::release_held_file();
    size = -1;
  }
  bool found = size > 0;
  if (!found && !ends_with_slash && result != path_outside_tree && is_directory(disk_path)) {
    char location[1400];
    snprintf(location, sizeof location, "http://%s%s/", server_address, path);
    send_redirect(c, location);
    return;
  }
  if (ends_with_slash && result >= 0) {
    send_directory_listing(c, path, 1);
    return;
  }
  if (found && result >= 0) {
    if (is_http) send_file_header(c, disk_path, size, date, time);
    if (c->method == method_head) {
      close_connection(c);
      return;
    }
    queue_file(c, disk_path, 0);
    return;
  }
  refuse(c, result);
}
