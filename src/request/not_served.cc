// Handlers whose answers are not built yet: the connection is closed with a screen-log
// line, so a client is never left waiting.
#include "core/close.h"
#include "core/connection.h"
#include "log/screen_log.h"
#include "request/dispatch_targets.h"

namespace {
void not_served_yet(Connection* c) {
  screen_log_append("Not served yet\r\n");
  close_connection(c);
}
}  // namespace

void dispatch_post(Connection* c) { not_served_yet(c); }
void serve_gopher_root(Connection* c) { not_served_yet(c); }
void serve_gopher_selector(Connection* c) { not_served_yet(c); }
void send_gopher_about(Connection* c) { not_served_yet(c); }
void dopostcgi(Connection* c) { not_served_yet(c); }
void send_directory_listing(Connection* c, const char*, int) { not_served_yet(c); }
