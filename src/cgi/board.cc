#include "cgi/board.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "cgi/forms.h"
#include "core/close.h"
#include "core/connection.h"
#include "core/handlers.h"
#include "core/temp_files.h"
#include "core/transmit.h"
#include "log/cycle.h"
#include "log/screen_log.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "report/access_log.h"
#include "util/dates.h"
#include "util/html.h"
#include "util/text.h"
#include "platform/system_calls.h"

namespace {

struct FileCloser {
  FILE* file;
  ~FileCloser() {
    if (file != nullptr) fclose(file);
  }
};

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

// Cuts all fields out first and only then decodes each, so decoding cannot make a field
// out of an encoded "&".
BoardFields parse_board_fields(char* body, size_t length) {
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

// Every posted value is escaped, so no visitor can plant markup or script in a page that
// every later visitor receives.
std::string format_board_entry(const BoardFields& fields, const char* host, const char* when) {
  std::string entry = "<HR>Message from ";
  std::string from = "<B>'";
  append_html_escaped(fields.name != nullptr ? fields.name : "somebody", &from);
  from += "' at [";
  append_html_escaped(host, &from);
  from += "]</B>";
  if (fields.email != nullptr) {
    entry += "<a href=\"mailto:";
    append_html_escaped(fields.email, &entry);
    entry += "\">" + from + "</a>";
  } else {
    entry += from;
  }
  entry += " ";
  entry += when;
  entry += "!<BR>";
  if (fields.subject != nullptr) {
    entry += "<h3><i>";
    append_html_escaped(fields.subject, &entry);
    entry += "</i></h3>";
  }
  if (fields.text != nullptr) append_html_escaped(fields.text, &entry);
  if (fields.link != nullptr) {
    std::string link;
    append_html_escaped(fields.link, &link);
    entry += " - ";
    entry += is_safe_link(fields.link) ? "<a href=\"" + link + "\">" + link + "</a>" : link;
  }
  return entry + "\r\n";
}

void post_to_board(Connection* c, const char* board_file) {
  char body_name[slot_file_name_size];
  slot_file_name(c, SlotFile::request_body, body_name, sizeof body_name);
  FileCloser body{platform::sys_fopen(platform::posix_path(body_name).c_str(), "rb")};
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
  BoardFields fields = parse_board_fields(text, got);

  // The entry goes in with one append, so a page that cannot take it is left as it was.
  std::string entry = format_board_entry(fields, c->remote_host, ctime_text(platform::now()));
  if (append_to_file(board_file, entry.c_str()) < 0) {
    send_text(c, board_busy_apology);
    close_connection(c);
    return;
  }
  connection_handlers.serve_http_request(c, 1);
}
