#include "cgi/board.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cgi/forms.h"
#include "core/close.h"
#include "core/connection.h"
#include "core/handlers.h"
#include "core/transmit.h"
#include "log/screen_log.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "report/access_log.h"
#include "util/html.h"
#include "util/text.h"

namespace {

// Every byte of a value may become "&quot;", so an escaped value never has to be cut.
constexpr size_t escaped_size = 6 * board_body_limit + 1;
constexpr size_t escaped_host_size = 6 * header_text_size + 1;

struct FileCloser {
  FILE* file;
  ~FileCloser() {
    if (file != nullptr) fclose(file);
  }
};

// The values the entry is made of; null when the body did not give one.
struct BoardFields {
  const char* name = nullptr;
  const char* email = nullptr;
  const char* subject = nullptr;
  const char* text = nullptr;
  const char* link = nullptr;
};

// Cuts all fields out first and only then decodes each, so decoding cannot make a field
// out of an encoded "&". A later field of the same name replaces the earlier value.
BoardFields parse_fields(char* body, size_t length) {
  char* fields[board_field_limit];
  int count = 0;
  char* cursor = body;
  char* end = body + length;
  while (count < board_field_limit) {
    char* field = next_form_field(&cursor, end);
    if (field == nullptr) break;
    fields[count++] = field;
  }
  BoardFields found;
  for (int i = 0; i < count; ++i) {
    url_decode(fields[i]);
    char* value = strchr(fields[i], '=');
    if (value != nullptr) *value++ = '\0';
    if (value != nullptr && *value == '\0') value = nullptr;
    const char* name = fields[i];
    if (strcmp(name, "name") == 0) {
      found.name = value;
    } else if (strcmp(name, "link") == 0) {
      found.link = value;
    } else if (strcmp(name, "text") == 0) {
      found.text = value;
    } else if (strcmp(name, "email") == 0) {
      found.email = value;
    } else if (strcmp(name, "subject") == 0) {
      found.subject = value;
    }
  }
  return found;
}

// Only these schemes make a link; anything else (javascript:, data:, a relative path)
// is written as text, so a posted link can never run script in a reader's browser.
bool is_safe_link(const char* link) {
  static const char* const schemes[] = {"http:", "https:", "gopher:", "ftp:", "mailto:"};
  for (const char* scheme : schemes) {
    if (strncasecmp(link, scheme, strlen(scheme)) == 0) return true;
  }
  return false;
}

}  // namespace

void post_to_board(Connection* c, const char* board_file) {
  char body_name[body_file_name_size];
  request_body_file_name(c, body_name, sizeof body_name);
  FileCloser body{fopen(platform::posix_path(body_name).c_str(), "rb")};
  if (body.file == nullptr) {
    screen_log_append("ERROR DOING POST\r\n");
    close_connection(c);
    return;
  }
  char text[board_body_limit + 1];
  size_t got = fread(text, 1, board_body_limit, body.file);
  if (got == 0) {
    send_text(c, board_empty_apology);
    close_connection(c);
    return;
  }
  text[got] = '\0';
  BoardFields fields = parse_fields(text, got);

  // Every posted value is escaped, so no visitor can plant markup or script in a page
  // that every later visitor receives.
  char author[escaped_size];
  char email[escaped_size];
  char host[escaped_host_size];
  html_escape(fields.name != nullptr ? fields.name : "somebody", author, sizeof author);
  html_escape(c->remote_host, host, sizeof host);
  const char* when = ctime_text(platform::now());
  char line[2 * escaped_size + escaped_host_size + 128];
  if (fields.email != nullptr) {
    html_escape(fields.email, email, sizeof email);
    snprintf(line, sizeof line,
             "<HR>Message from <a href=\"mailto:%s\"><B>'%s' at [%s]</B></a> %s!<BR>", email,
             author, host, when);
  } else {
    snprintf(line, sizeof line, "<HR>Message from <B>'%s' at [%s]</B> %s!<BR>", author, host,
             when);
  }
  if (append_to_file(board_file, line) < 0) {
    send_text(c, board_busy_apology);
    close_connection(c);
    return;
  }

  char value[escaped_size];
  if (fields.subject != nullptr) {
    snprintf(line, sizeof line, "<h3><i>%s</i></h3>",
             html_escape(fields.subject, value, sizeof value));
    append_to_file(board_file, line);
  }
  if (fields.text != nullptr) {
    append_to_file(board_file, html_escape(fields.text, value, sizeof value));
  }
  if (fields.link != nullptr) {
    html_escape(fields.link, value, sizeof value);
    if (is_safe_link(fields.link)) {
      snprintf(line, sizeof line, " - <a href=\"%s\">%s</a>", value, value);
    } else {
      snprintf(line, sizeof line, " - %s", value);
    }
    append_to_file(board_file, line);
  }
  append_to_file(board_file, "\r\n");
  connection_handlers.serve_http_request(c, 1);
}
