// Redirects and refusals sent as whole texts; each closes the connection. Texts from the
// client are HTML-escaped where they stand in a body, and a Location header never
// carries a control byte.
#pragma once

struct Connection;

// The longest location, request line or path quoted in a reply; longer texts are cut.
constexpr int reply_text_limit = 1023;

// 302 to `location` (a complete URL), with the location in the header and twice in the
// body; logs "S%d) Redirecting to [...]".
void send_redirect(Connection* c, const char* location);

// Redirects to `target` on this server ("http://" and the server address before it) when
// it begins with "/" or "\", else to `target` as it is.
void send_redirect_to_target(Connection* c, const char* target);

// 400 with status line for a first line whose method is neither GET, HEAD nor POST, and
// that is no Gopher selector either; logged on the screen log with the line.
void send_unknown_method(Connection* c);

// 400 body only, no status or header lines, for a GET or HEAD target that is not a path
// (it begins with neither "/" nor "\").
void send_target_not_a_path(Connection* c);

// 413 for a Content-length beyond maxbody, logged on the screen log; sent before any of
// the body is stored.
void send_body_too_large(Connection* c);

// 401 asking for Basic credentials of the security_realm; no body.
void send_unauthorized(Connection* c);

// 404 for c->path with the Referer, a line in error.log of logdir (created when missing
// or empty), and the double-period note when `result` is -10.
void send_not_found(Connection* c, int result);
