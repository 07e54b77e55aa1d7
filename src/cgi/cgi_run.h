// Running CGI programs: the start of a script's program, the per-tick check for its end or
// its time-out, and the relay of its output file. The server never waits for a program and
// never ends one; every child is reaped once it has ended.
#pragma once
#include <sys/types.h>

#include <ctime>

struct Connection;

// The fixed realm of the 401 answer to a script (or extra path) that needs credentials.
constexpr const char* cgi_unauthorized_reply =
    "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"INO-qiwv-jcjipa\"\r\n\r\n";

// Starts the program for a GET, HEAD or POST of a script under a CGI alias: makes the
// body file empty when the request has no body, splits off the
// extra path, maps the extra path and the script (401 when the governing owner refuses
// the user, an error page when either cannot be mapped), writes the exchange files and
// starts the EXE, BAT or Perl program without a shell. Returns with the connection in
// state 8 (CGIw), or answered and closed, or (standard-I/O files not openable) left
// reading for the read time-out.
void dopostcgi(Connection* c);

// Whether the child still runs, asked without waiting: 1 while it does, 0 when it has
// ended or cannot be asked (an ended child is reaped).
int cgi_still_running(pid_t process);

// For a connection in state 8, once per tick with the tick's time: after the program has
// ended, relays its output (a Location line as a redirect, a Content-type line as the 200
// header, anything else unchanged) or answers "no output"; past `Timeout` seconds since
// the connection was accepted, answers the time-out and leaves the program running.
void check_cgi_completion(Connection* c, time_t now);

// Reaps, without waiting, the ended children that no waiting connection polls any more
// (their connection timed out or was closed). Returns the number reaped.
int reap_cgi_orphans();
