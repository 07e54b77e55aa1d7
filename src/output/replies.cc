/*
 * Builds each refusal or redirect as one whole text: snprintf fills a stack buffer sized from
 * reply_text_limit, request_line_size or header_text_size, send_text sends it and close_connection
 * ends the connection, always in that order. Client text is cut to reply_text_limit by
 * copy_bounded, HTML-escaped wherever it appears in a body and percent-encoded in a Location
 * header. In the log lines of send_not_found its control bytes are escaped. send_not_found alone
 * also writes to error.log, which prepare_error_log makes ready first.
 */
#include "output/replies.h"

#include <sys/stat.h>

#include <cstdio>

#include "config/settings.h"
#include "core/close.h"
#include "core/connection.h"
#include "core/server.h"
#include "core/transmit.h"
#include "log/cycle.h"
#include "log/screen_log.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "site/virtual_path.h"
#include "util/html.h"

namespace {

// Room for a quoted text once every character has become the longest entity ("&quot;")
// or a "%hh" escape.
constexpr int escaped_size = reply_text_limit * 6 + 1;
// Each byte can grow to a three-byte "%hh" escape, so 1023 characters need 3069 bytes plus the
// NUL.
constexpr int encoded_size = reply_text_limit * 3 + 1;

// Copies at most reply_text_limit characters of `text` (null counts as empty).
void copy_bounded(const char* text, char* out) {
  // The size limit of reply_text_limit + 1 leaves room for 1023 characters and the NUL, so a
  // 2000-character path comes out as its first 1023.
  snprintf(out, reply_text_limit + 1, "%s", text != nullptr ? text : "");
}

// error.log must exist before append_to_file, which never creates a file; an empty one
// is created afresh as well.
void prepare_error_log(const char* name) {
  // A failed stat (the file is missing) and a zero size both lead to create_file.
  struct stat info;
  if (stat(platform::posix_path(name).c_str(), &info) != 0 || info.st_size == 0) {
    create_file(name, nullptr);
  }
}

}  // namespace

void send_redirect(Connection* c, const char* location) {
  // The location is cut first, so both escaped copies below fit their fixed buffers.
  char target[reply_text_limit + 1];
  copy_bounded(location, target);
  // The screen log gets the cut location unescaped.
  screen_log_printf("S%d) Redirecting to [%s]\r\n", c->slot_number, target);
  // A location built from a request path may hold decoded CR or LF; percent-encoding
  // them keeps the client from adding header lines of its own.
  char header_value[encoded_size];
  percent_encode_controls(target, header_value, sizeof header_value);
  char quoted[escaped_size];
  html_escape(target, quoted, sizeof quoted);
  // Room for the encoded header value, the escaped location twice and about 256 bytes of fixed
  // text, so snprintf never cuts the reply.
  char text[sizeof header_value + 2 * sizeof quoted + 256];
  snprintf(text, sizeof text,
           "HTTP/1.0 302 Found\r\nServer: Tarnwick/%s\r\n"
           "MIME-version: 1.0\r\nLocation: %s\r\nContent-type: text/html\r\n\r\n"
           "\r\nThis document is located at <A HREF=\"%s\">%s</A>\r\n",
           server_version, header_value, quoted, quoted);
  send_text(c, text);
  // Closing follows the send, as in every reply here.
  close_connection(c);
}

void send_redirect_to_target(Connection* c, const char* target) {
  // A null target is treated as empty and passed on unchanged.
  if (target == nullptr) target = "";
  if (target[0] != '/' && target[0] != '\\') {
    send_redirect(c, target);
    return;
  }
  char location[sizeof server_address + reply_text_limit + 8];
  snprintf(location, sizeof location, "http://%s%.1023s", server_address, target);
  send_redirect(c, location);
}

void send_unknown_method(Connection* c) {
  // The raw request line goes only to the screen log; the reply body carries the HTML-escaped
  // copy.
  screen_log_append("400 Bad Request\r\n");
  screen_log_append(c->request_line);
  screen_log_append("'\r\n");
  // Six bytes per character of the request line covers the longest entity, "&quot;".
  char quoted[request_line_size * 6];
  html_escape(c->request_line, quoted, sizeof quoted);
  char text[sizeof quoted + 512];
  snprintf(text, sizeof text,
           "HTTP/1.0 400 Bad Request\r\nServer: Tarnwick/%s\r\n"
           "MIME-version: 1.0\r\nContent-type: text/html\r\n\r\n"
           "\r\n<h1>Error 400 Bad Request</h1>\r\n<p>You said [%s], and either that is an "
           "error, or this server doesn't understand it.",
           server_version, quoted);
  send_text(c, text);
  close_connection(c);
}

void send_target_not_a_path(Connection* c) {
  char quoted[request_line_size * 6];
  html_escape(c->request_line, quoted, sizeof quoted);
  char text[sizeof quoted + 512];
  // No status or header lines are written; the client receives only this HTML fragment.
  snprintf(text, sizeof text,
           "<h1>Error 400 Bad Request</h1>\r\n<h3>Tarnwick/%s</h3>\r\nYou said [%s], and "
           "either that is an error, or this server doesn't understand it.",
           server_version, quoted);
  send_text(c, text);
  close_connection(c);
}

void send_body_too_large(Connection* c) {
  screen_log_printf("%02d) 413 Request Entity Too Large: Content-length %d, maxbody %d KiB\r\n",
                    c->slot_number, c->content_length, settings.maxbody);
  char text[512];
  snprintf(text, sizeof text,
           "HTTP/1.0 413 Request Entity Too Large\r\nServer: Tarnwick/%s\r\n"
           "MIME-version: 1.0\r\nContent-type: text/html\r\n\r\n"
           "\r\n<h1>Error 413 Request Entity Too Large</h1>\r\n<p>This server takes request "
           "bodies of at most %d KiB.</p>\r\n",
           server_version, settings.maxbody);
  // The status note is set before the reply is sent.
  set_status_note(c, "Request too large");
  send_text(c, text);
  close_connection(c);
}

void send_unauthorized(Connection* c) {
  // The realm's own size plus 128 bytes for the fixed status and header text.
  char text[sizeof settings.security_realm + 128];
  snprintf(text, sizeof text,
           "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"%s\"\r\n\r\n",
           settings.security_realm);
  send_text(c, text);
  close_connection(c);
}

void send_not_found(Connection* c, int result) {
  // Status, an empty header block and the heading go out as a first piece; the rest of the body
  // follows in further sends.
  send_text(c, "HTTP/1.0 404 NOT FOUND\r\n\r\n<H1>404 FILE NOT FOUND</H1>\r\n");
  char path[reply_text_limit + 1];
  copy_bounded(c->path, path);
  char quoted_path[escaped_size];
  html_escape(path, quoted_path, sizeof quoted_path);
  char text[2 * escaped_size + 256];
  snprintf(text, sizeof text, "<P>The file requested (%s) was not found.</P>", quoted_path);
  send_text(c, text);
  // The Referer paragraph is added only when the request carried a Referer.
  if (c->referer[0] != 0) {
    char quoted_referer[header_text_size * 6];
    html_escape(c->referer, quoted_referer, sizeof quoted_referer);
    snprintf(text, sizeof text,
             "<p>Please inform the owner of the page below to update the link.<br>Return to "
             "<a href=%s>%s</a>",
             quoted_referer, quoted_referer);
    send_text(c, text);
  }

  char log_name[sizeof settings.logdir + 16];
  snprintf(log_name, sizeof log_name, "%serror.log", settings.logdir);
  // Must run before append_to_file, which needs error.log to exist.
  prepare_error_log(log_name);
  char line[reply_text_limit * 4 + header_text_size * 4 + 64];
  // The path is decoded and the Referer is the client's: neither may add lines to the log.
  char logged_path[reply_text_limit * 4 + 1];
  char logged_referer[header_text_size * 4];
  // Escaping can turn each byte into up to four, which is why these buffers are four times the
  // text limits.
  escape_control_bytes(path, logged_path, sizeof logged_path);
  escape_control_bytes(c->referer, logged_referer, sizeof logged_referer);
  snprintf(line, sizeof line, "Not found (%s)  Referer (%s)\r\n", logged_path, logged_referer);
  screen_log_append(line);
  append_to_file(log_name, line);

  // The double-period paragraph is sent after the log line and only when the lookup reported the
  // path as climbing.
  if (result == path_climbs) {
    send_text(c,
              "<H2>Double periods in filename!</H2><P>Double periods (..) in file names are "
              "not allowed by this server (Tarnwick for MSWindows)!</P>");
    screen_log_append("Double periods in filename!\r\n");
  }
  close_connection(c);
}
