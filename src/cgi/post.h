// Dispatching a POST whose body has arrived: to a CGI program, to a message board, or to
// a refusal.
#pragma once

struct Connection;

// The refusal texts, sent as they stand (no status line, no headers) before the
// connection is closed.
constexpr const char* post_cgi_not_allowed =
    "<h2>Sorry, posting or running CGI scripts is not allowed in this directory!</h2>";
constexpr const char* post_unknown_command = "<h2>Sorry, unknown post command!</h2>";
constexpr const char* post_boards_not_allowed =
    "<h2>Sorry, posting to message boards is not allowed in this directory!</h2>";
constexpr const char* post_board_not_found = "<h2>Sorry, message board not found!</h2>";
constexpr const char* post_missing_extension =
    "<h2>Sorry, unknown post command!  Missing extention or scriptname.</h2>";

// Maps c->path (setting c->alias) and ends in exactly one of: dopostcgi for a script
// ("exe", "bat", "pl" or "cgi" extension) under an alias with the CGI flag; post_to_board for a
// path under "/messages/" whose board page exists (c->path then names the page); or one
// of the texts above followed by close_connection.
void dispatch_post(Connection* c);
