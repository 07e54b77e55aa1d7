// Handlers whose answers are not built yet: the connection is closed with a screen-log
// line, so a client is never left waiting.
#include "core/close.h"
#include "core/connection.h"
#include "log/screen_log.h"
#include "request/dispatch_targets.h"

namespace {
[[maybe_unused]] void not_served_yet(Connection* c) {
  screen_log_append("Not served yet\r\n");
  close_connection(c);
}
}  // namespace

