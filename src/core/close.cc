/*
 * Ends a connection in a fixed order: the access log is written first, while the request's fields
 * are still in place; then the CGI variables and files are released, the slot is marked idle and
 * the socket closed; the queued file is closed and the throughput reported last.
 */
#include "core/close.h"

#include "config/settings.h"
#include "core/connection.h"
#include "core/handlers.h"
#include "log/screen_log.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "ui/ui.h"

void close_connection(Connection* c) {
  connection_handlers.log_access(c, nullptr);
  clear_variables(&c->variables);
  close_cgi_files(c, "1");
  c->state = state_idle;
  ui::refresh_status();
  platform::close_socket(c->socket);
  // The child itself is never ended or waited for here; the process layer reaps it.
  c->cgi_process = 0;
  double elapsed = static_cast<double>(platform::now() - c->connect_time);
  // A zero elapsed time becomes 0.2 seconds so the rate never divides by zero.
  if (elapsed == 0) elapsed = 0.2;
  close_queued_file(c);
  if (settings.view_closing) {
    screen_log_printf("%02d)    Close (%lld bytes / %1.1f secs = %1.2f b/s)\r\n", c->slot_number,
                      static_cast<long long>(c->bytes_sent), elapsed,
                      static_cast<double>(c->bytes_sent) / elapsed);
  }
}
