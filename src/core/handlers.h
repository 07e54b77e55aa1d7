// What the connection core calls above itself. The core accepts, reads, sends, times out
// and closes connections; what a line of a request means, what is logged when a
// connection ends and how the end of a CGI program is noticed belong to the layers above
// it, which the core reaches only through this table, as an event loop reaches its
// callbacks. The program's top layer defines the table with its entries (ui/handlers.cc),
// so nothing below it names what sits above; a test may swap an entry for its own.
#pragma once
#include <ctime>

struct Connection;

struct ConnectionHandlers {
  // Takes the line (or the run of body bytes) at c->current_line, `count` bytes long. May
  // answer and close the connection: the reader checks the state after every call.
  void (*handle_line)(Connection* c, int count);
  // First step of close_connection, while the connection still holds everything: the
  // access-log line and counts. `status`, when not null, replaces the status note first.
  void (*log_access)(Connection* c, const char* status);
  // Once per tick for each connection waiting for its CGI program, with the tick's time.
  void (*check_cgi_completion)(Connection* c, time_t now);
  // After each tick's sweep: reaps the ended children no connection waits for any more.
  // Returns the number reaped.
  int (*reap_cgi_orphans)();
  // Serves c->path as a GET or HEAD (`is_http` 1 for a request with a version). The way
  // back to the request handlers for the answers below them: a message board shows its
  // page after a post.
  void (*serve_http_request)(Connection* c, int is_http);
};

extern ConnectionHandlers connection_handlers;
