#include "request/parse.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cgi/post.h"
#include "config/settings.h"
#include "core/close.h"
#include "core/connection.h"
#include "core/transmit.h"
#include "log/screen_log.h"
#include "output/replies.h"
#include "report/access_log.h"
#include "report/statistics.h"
#include "request/gopher.h"
#include "request/http_serve.h"
#include "site/virtual_path.h"
#include "ui/ui.h"
#include "util/text.h"

namespace {

// The request body file of a connection: "<tempdir>CGI-co<slot>.twk".
void body_file_name(const Connection* c, char* out, size_t size) {
  snprintf(out, size, "%sCGI-co%d.twk", settings.tempdir, c->slot_number);
}

// Words as a tokenizer finds them: runs of delimiters are skipped, and the delimiter that
// ends a word is consumed. `*cursor` moves past the word.
char* next_word(char** cursor, const char* delimiters) {
  char* p = *cursor;
  if (p == nullptr) return nullptr;
  p += strspn(p, delimiters);
  if (*p == 0) {
    *cursor = p;
    return nullptr;
  }
  char* end = p + strcspn(p, delimiters);
  if (*end != 0) {
    *end = 0;
    *cursor = end + 1;
  } else {
    *cursor = end;
  }
  return p;
}

// Leading decimal digits, 0 when there are none; saturates instead of overflowing.
int leading_number(const char* text) {
  long long value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

void copy_cut(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text); }

void take_authorization(Connection* c, char** cursor) {
  char* scheme = next_word(cursor, " ");
  char* credentials = next_word(cursor, " ");
  if (scheme == nullptr || credentials == nullptr) return;
  if (!starts_with_nocase(scheme, "Basic")) return;
  char decoded[768];
  base64_decode(credentials, decoded, sizeof decoded);
  char* rest = decoded;
  char* user = next_word(&rest, ":");
  char* password = next_word(&rest, ":");
  if (user != nullptr) copy_cut(c->auth_user, sizeof c->auth_user, user);
  if (password != nullptr) copy_cut(c->auth_password, sizeof c->auth_password, password);
}

void take_header(Connection* c, char* line) {
  char* cursor = line;
  char* name = next_word(&cursor, " :");
  if (name == nullptr) return;
  // The value is everything after the one delimiter that ended the name, unchanged.
  bool has_value = *cursor != 0 || cursor > name + strlen(name);
  if (starts_with_nocase(name, "User-Agent")) {
    if (has_value && *cursor != 0) copy_cut(c->user_agent, header_text_size, cursor);
  } else if (starts_with_nocase(name, "Referer")) {
    if (has_value && *cursor != 0) copy_cut(c->referer, header_text_size, cursor);
  } else if (starts_with_nocase(name, "Content-length")) {
    char* word = next_word(&cursor, " ");
    if (word != nullptr) c->content_length = leading_number(word);
    if (settings.maxbody > 0 && static_cast<long long>(c->content_length) > settings.maxbody * 1024LL) {
      send_body_too_large(c);
      return;
    }
    char file[600];
    body_file_name(c, file, sizeof file);
    c->temp_files_made = 1;
    create_file(file, nullptr);
  } else if (starts_with_nocase(name, "Content-type")) {
    copy_cut(c->media_type, header_text_size, cursor + strspn(cursor, " \t"));
    char* word = next_word(&cursor, " ");
    if (word != nullptr && strlen(word) <= 62) copy_cut(c->content_type, sizeof c->content_type, word);
  } else if (starts_with_nocase(name, "Authorization")) {
    take_authorization(c, &cursor);
  }
}

void header_phase(Connection* c, int count) {
  // An empty text ends the header block, also a line whose first byte is a NUL.
  if (count == 0 || c->current_line[0] == '\0') c->headers_done = 1;
  if (!c->headers_done) {
    // A refused Content-length closes the connection.
    take_header(c, c->current_line);
    return;
  }
  char file[600];
  body_file_name(c, file, sizeof file);
  if (count >= 1) {
    screen_log_append("::");
    screen_log_append("\r\n");
    // The body is stored byte for byte: a NUL in it does not end it.
    append_bytes_to_file(file, c->current_line, static_cast<size_t>(count));
    c->body_received += count;
  }
  if (c->body_received < c->content_length) return;
  if (c->method == method_get || c->method == method_head) {
    serve_http_request(c, 1);
  } else if (c->method == method_post) {
    if (c->content_length == 0) {
      c->temp_files_made = 1;
      create_file(file, nullptr);
    }
    dispatch_post(c);
  }
}

void log_request_line(const Connection* c) {
  if (!settings.view_commands) return;
  if (settings.view_connects) {
    screen_log_printf("%02d) \"%s\" ", c->slot_number, c->request_line);
  } else {
    screen_log_printf("%02d) [%15s] \"%s\" ", c->slot_number, c->remote_host, c->request_line);
  }
  if (!settings.view_files) screen_log_append("\r\n");
}

// Splits the request target into path and query and decodes the path.
void take_target(Connection* c, const char* target) {
  c->query_string = nullptr;
  c->path[0] = 0;
  if (target == nullptr) return;
  size_t length = 0;
  for (const char* p = target; *p != 0 && length < path_size - 1; ++p) {
    if (*p == '?' && c->query_string == nullptr) {
      c->path[length++] = 0;
      c->query_string = c->path + length;
      continue;
    }
    c->path[length++] = *p;
  }
  c->path[length] = 0;
  url_decode(c->path);
  // Every later decision (status pages, scripts and their extra path, image maps, the
  // alias) sees one spelling of the path. A target that is not a path stays as sent, to be
  // refused as a bad request.
  if (c->path[0] == '/' || c->path[0] == '\\') {
    char canonical[path_size];
    canonical_request_path(c->path, canonical, sizeof canonical);
    memcpy(c->path, canonical, strlen(canonical) + 1);
  }
}

void first_line(Connection* c) {
  char* line = c->current_line;
  set_request_line(c, line);
  set_status_note(c, "Connected");
  log_request_line(c);
  for (char* tab = strchr(line, '\t'); tab != nullptr; tab = strchr(tab + 1, '\t')) {
    screen_log_append("Gopher+ info request!\r\n");
    *tab = 0;
    // Later TABs are still counted, though the line already ends at the first.
    char* rest = tab + 1;
    char* next = strchr(rest, '\t');
    while (next != nullptr) {
      screen_log_append("Gopher+ info request!\r\n");
      *next = 0;
      next = strchr(next + 1, '\t');
    }
    break;
  }
  if (strcasecmp(line, "Quit") == 0) {
    screen_log_append("** QUIT message attempted!\r\n");
    screen_log_append("** Someone may be running SATAN on you.\r\n");
    close_connection(c);
    return;
  }
  if (strcasecmp(line, "Status") == 0) {
    std::string report = build_status_report();
    send_text(c, report.c_str());
    close_connection(c);
    return;
  }
  if (strcasecmp(line, "About") == 0) {
    send_gopher_about(c);
    return;
  }
  if (line[0] == 0 || line[1] == '/' || line[1] == '\\') {
    c->method = method_gopher;
  } else if (starts_with_nocase(line, "GET")) {
    c->method = method_get;
  } else if (starts_with_nocase(line, "POST")) {
    c->method = method_post;
    if (settings.sound) ui::beep();
  } else if (starts_with_nocase(line, "HEAD")) {
    c->method = method_head;
  }
  if (c->method != method_get && c->method != method_post && c->method != method_head) {
    if (line[0] == 0) {
      serve_gopher_root(c);
    } else if (c->method == method_gopher) {
      serve_gopher_selector(c);
    } else {
      send_bad_request_a(c);
    }
    return;
  }
  char* cursor = line;
  next_word(&cursor, " \r\n");
  char* target = next_word(&cursor, " \r\n");
  char* version = next_word(&cursor, " \r\n");
  c->is_http = version != nullptr && strncmp(version, "HTTP", 4) == 0;
  take_target(c, target);
  if (!c->is_http) serve_http_request(c, 0);
}

}  // namespace

void handle_line(Connection* c, int count) {
  if (debug_detail[3]) {
    screen_log_printf("S%d) RAW  '", c->slot_number);
    screen_log_append(c->current_line);
    screen_log_append("'\r\n");
  }
  if (c->is_http) {
    header_phase(c, count);
  } else {
    first_line(c);
  }
}
