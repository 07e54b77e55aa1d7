#include "request/parse.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "cgi/post.h"
#include "config/settings.h"
#include "core/close.h"
#include "core/connection.h"
#include "core/temp_files.h"
#include "core/transmit.h"
#include "log/cycle.h"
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

bool is_http_method(int32_t method) {
  return method == method_get || method == method_post || method == method_head;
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

void parse_credentials(char** cursor, HeaderField* field) {
  char* scheme = next_word(cursor, " ");
  char* credentials = next_word(cursor, " ");
  if (scheme == nullptr || credentials == nullptr) return;
  if (!starts_with_nocase(scheme, "Basic")) return;
  char decoded[768];
  base64_decode(credentials, decoded, sizeof decoded);
  char* rest = decoded;
  char* user = next_word(&rest, ":");
  char* password = next_word(&rest, ":");
  if (user != nullptr) copy_cut(field->user, sizeof field->user, user);
  if (password != nullptr) copy_cut(field->password, sizeof field->password, password);
}

// The first blank-separated word of `text` into `out` when it has at most `limit`
// characters; `text` itself is left whole.
void first_word(const char* text, char* out, size_t limit) {
  text += strspn(text, " ");
  size_t length = strcspn(text, " ");
  if (length == 0 || length > limit) return;
  memcpy(out, text, length);
  out[length] = 0;
}

// Sets the connection's fields from one header line. A Content-length over maxbody is
// answered and closes the connection.
void take_header(Connection* c, char* line) {
  HeaderField field;
  switch (parse_header_line(line, &field)) {
    case HeaderName::user_agent:
      if (field.text != nullptr) copy_cut(c->user_agent, header_text_size, field.text);
      break;
    case HeaderName::referer:
      if (field.text != nullptr) copy_cut(c->referer, header_text_size, field.text);
      break;
    case HeaderName::content_length:
      if (field.has_length) c->content_length = field.length;
      c->body_announced = 1;
      if (settings.maxbody > 0 && static_cast<long long>(c->content_length) > settings.maxbody * 1024LL) {
        send_body_too_large(c);
      }
      break;
    case HeaderName::content_type:
      copy_cut(c->media_type, header_text_size, field.text);
      if (field.content_type[0] != 0) copy_cut(c->content_type, sizeof c->content_type, field.content_type);
      break;
    case HeaderName::authorization:
      if (field.user[0] != 0) copy_cut(c->auth_user, sizeof c->auth_user, field.user);
      if (field.password[0] != 0) copy_cut(c->auth_password, sizeof c->auth_password, field.password);
      break;
    case HeaderName::other:
      break;
  }
}

// The request body file is made when the header block ends, so that a refused length
// leaves nothing stored; a body is appended byte for byte (a NUL in it does not end it).
void header_phase(Connection* c, int count) {
  if (!c->headers_done) {
    // An empty text ends the header block, also a line whose first byte is a NUL.
    if (count != 0 && c->current_line[0] != '\0') {
      take_header(c, c->current_line);
      return;
    }
    c->headers_done = 1;
    if (c->body_announced) create_slot_file(c, SlotFile::request_body);
  }
  if (count >= 1) {
    screen_log_append("::");
    screen_log_append("\r\n");
    char file[slot_file_name_size];
    slot_file_name(c, SlotFile::request_body, file, sizeof file);
    append_bytes_to_file(file, c->current_line, static_cast<size_t>(count));
    c->body_received += count;
  }
  if (c->body_received < c->content_length) return;
  start_request(c);
}

void log_request_line(const Connection* c) {
  if (!settings.view_commands) return;
  // "%02d) [%15s] \"%s\" " (the host left out when connects are shown), put together
  // without printf: this line is written for every request.
  std::string line;
  line.reserve(32 + strlen(c->request_line));
  int slot = c->slot_number;
  if (slot >= 0 && slot < 100) {
    line += static_cast<char>('0' + slot / 10);
    line += static_cast<char>('0' + slot % 10);
  } else {
    line += std::to_string(slot);
  }
  line += ") ";
  if (!settings.view_connects) {
    size_t host_length = strlen(c->remote_host);
    line += '[';
    if (host_length < 15) line.append(15 - host_length, ' ');
    line += c->remote_host;
    line += "] ";
  }
  line += '"';
  line += c->request_line;
  line += "\" ";
  if (!settings.view_files) line += "\r\n";
  screen_log_append(line.c_str());
}

// A request line: the words Quit, Status and About are answered here; any other line sets
// the method and starts the request at once, unless it is an HTTP request with a version,
// whose headers follow.
void take_request_line(Connection* c) {
  char* line = c->current_line;
  set_request_line(c, line);
  set_status_note(c, "Connected");
  log_request_line(c);
  RequestLine parsed;
  RequestLineKind kind = parse_request_line(line, &parsed);
  for (int i = 0; i < parsed.tabs; ++i) screen_log_append("Gopher+ info request!\r\n");
  switch (kind) {
    case RequestLineKind::quit:
      screen_log_append("** QUIT message attempted!\r\n");
      screen_log_append("** Someone may be running SATAN on you.\r\n");
      close_connection(c);
      return;
    case RequestLineKind::status: {
      std::string report = build_status_report();
      send_text(c, report.c_str());
      close_connection(c);
      return;
    }
    case RequestLineKind::about:
      send_gopher_about(c);
      return;
    case RequestLineKind::other:
      break;
  }
  // A line of no known method keeps the method of an earlier line of the connection.
  if (parsed.method != method_none) c->method = parsed.method;
  if (parsed.method == method_post && settings.sound) ui::beep();
  if (is_http_method(c->method)) {
    HttpRequestWords words;
    parse_http_words(line, &words);
    c->is_http = words.is_http;
    parse_request_target(words.target, c->path, path_size, &c->query_string);
    if (c->is_http) return;
  }
  start_request(c);
}

}  // namespace

RequestLineKind parse_request_line(char* line, RequestLine* parsed) {
  *parsed = RequestLine{};
  char* tab = strchr(line, '\t');
  if (tab != nullptr) {
    // Later TABs are still counted, though the line already ends at the first.
    for (char* p = tab; p != nullptr; p = strchr(p + 1, '\t')) ++parsed->tabs;
    *tab = 0;
  }
  if (strcasecmp(line, "Quit") == 0) return RequestLineKind::quit;
  if (strcasecmp(line, "Status") == 0) return RequestLineKind::status;
  if (strcasecmp(line, "About") == 0) return RequestLineKind::about;
  if (line[0] == 0 || line[1] == '/' || line[1] == '\\') {
    parsed->method = method_gopher;
  } else if (starts_with_nocase(line, "GET")) {
    parsed->method = method_get;
  } else if (starts_with_nocase(line, "POST")) {
    parsed->method = method_post;
  } else if (starts_with_nocase(line, "HEAD")) {
    parsed->method = method_head;
  }
  return RequestLineKind::other;
}

void parse_http_words(char* line, HttpRequestWords* words) {
  char* cursor = line;
  next_word(&cursor, " \r\n");
  words->target = next_word(&cursor, " \r\n");
  const char* version = next_word(&cursor, " \r\n");
  words->is_http = version != nullptr && strncmp(version, "HTTP", 4) == 0;
}

void parse_request_target(const char* target, char* path, size_t size, char** query) {
  *query = nullptr;
  if (size == 0) return;
  path[0] = 0;
  if (target == nullptr) return;
  size_t length = 0;
  for (const char* p = target; *p != 0 && length < size - 1; ++p) {
    if (*p == '?' && *query == nullptr) {
      path[length++] = 0;
      *query = path + length;
      continue;
    }
    path[length++] = *p;
  }
  path[length] = 0;
  url_decode(path);
  // Every later decision (status pages, scripts and their extra path, image maps, the
  // alias) sees one spelling of the path. A target that is not a path stays as sent, to be
  // refused as a bad request.
  if (path[0] == '/' || path[0] == '\\') {
    char canonical[path_size];
    canonical_request_path(path, canonical, size < sizeof canonical ? size : sizeof canonical);
    memcpy(path, canonical, strlen(canonical) + 1);
  }
}

HeaderName parse_header_line(char* line, HeaderField* field) {
  *field = HeaderField{};
  char* cursor = line;
  char* name = next_word(&cursor, " :");
  if (name == nullptr) return HeaderName::other;
  // The value is everything after the one delimiter that ended the name, unchanged.
  if (starts_with_nocase(name, "User-Agent")) {
    if (*cursor != 0) field->text = cursor;
    return HeaderName::user_agent;
  }
  if (starts_with_nocase(name, "Referer")) {
    if (*cursor != 0) field->text = cursor;
    return HeaderName::referer;
  }
  if (starts_with_nocase(name, "Content-length")) {
    char* word = next_word(&cursor, " ");
    field->has_length = word != nullptr;
    if (word != nullptr) field->length = leading_number(word);
    return HeaderName::content_length;
  }
  if (starts_with_nocase(name, "Content-type")) {
    field->text = cursor + strspn(cursor, " \t");
    first_word(cursor, field->content_type, content_type_limit);
    return HeaderName::content_type;
  }
  if (starts_with_nocase(name, "Authorization")) {
    parse_credentials(&cursor, field);
    return HeaderName::authorization;
  }
  return HeaderName::other;
}

void handle_line(Connection* c, int count) {
  if (debug_detail[debug_parser]) {
    screen_log_printf("S%d) RAW  '", c->slot_number);
    screen_log_append(c->current_line);
    screen_log_append("'\r\n");
  }
  if (c->is_http) {
    header_phase(c, count);
  } else {
    take_request_line(c);
  }
}

void start_request(Connection* c) {
  if (!is_http_method(c->method)) {
    // A Gopher request is its line: empty for the root menu, else a selector.
    if (c->method != method_gopher) {
      send_unknown_method(c);
    } else if (c->current_line[0] == 0) {
      serve_gopher_root(c);
    } else {
      serve_gopher_selector(c);
    }
  } else if (!c->is_http || c->method != method_post) {
    // A request line without a version is answered as a GET, whatever its method.
    serve_http_request(c, c->is_http);
  } else {
    // A post without a body still has its (empty) body file.
    if (c->content_length == 0) create_slot_file(c, SlotFile::request_body);
    dispatch_post(c);
  }
}
