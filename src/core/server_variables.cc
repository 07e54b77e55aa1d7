// The variable list borrows every value, and an HTML transfer substitutes chunk after chunk
// with the same list, so each value must outlive the transfer. Values that are not already
// texts of the connection or of the settings are kept in a fixed record per slot, which is
// rewritten only when the same slot sets up its next page; by then close_connection has
// cleared the list that pointed into it.
#include "core/server_variables.h"

#include <cstdint>
#include <cstdio>

#include "config/settings.h"
#include "core/connection.h"
#include "core/server.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "util/dates.h"
#include "util/html.h"
#include "util/text.h"
#include "util/variables.h"

namespace {

constexpr size_t page_key_size = 256;       // the request line is keyed by 255 characters
constexpr size_t count_entry_size = 255;    // a count entry is read with 254 characters
constexpr size_t counts_file_size = 272;    // logdir (253) and "counts.twk"

const char* method_name(int32_t method) {
  switch (method) {
    case method_get: return "GET";
    case method_post: return "POST";
    case method_head: return "HEAD";
    default: return nullptr;
  }
}

// Copies the blank-separated word starting at or after `text` into `out` and returns the
// position after it.
const char* next_word(const char* text, char* out, size_t size) {
  while (*text == ' ') ++text;
  size_t length = 0;
  while (text[length] != '\0' && text[length] != ' ') ++length;
  snprintf(out, size, "%.*s", static_cast<int>(length), text);
  return text + length;
}

// The count stored for the page and the date of its first counted visit; "0" and an empty
// date when the page has no entry. An entry with nothing in it reads as "0" too, as the
// counting at close takes it for no visits.
void read_hit_count(const char* request_line, PageValues* values) {
  // The page's own count keeps the query, which the counting at close drops.
  char key[page_key_size];
  counted_path_of(request_line, true, key, sizeof key);
  char counts_file[counts_file_size];
  snprintf(counts_file, sizeof counts_file, "%scounts.twk", settings.logdir);
  char entry[count_entry_size];
  platform::profile_string("Commands", key, "0", entry, sizeof entry, counts_file);
  const char* rest = next_word(entry, values->hit_count, sizeof values->hit_count);
  if (values->hit_count[0] == '\0') snprintf(values->hit_count, sizeof values->hit_count, "0");
  next_word(rest, values->hit_start_date, sizeof values->hit_start_date);
}

// The file's last-write time, which the file layer gives as packed local words; a file
// that cannot be examined gives empty texts.
void read_last_modified(const char* path, PageValues* values) {
  values->last_modified_gmt[0] = '\0';
  values->last_modified[0] = '\0';
  platform::FileStatus status;
  if (platform::file_status(path, &status) != 0) return;
  http_date(status.date, status.time, values->last_modified_gmt, 1);
  http_date(status.date, status.time, values->last_modified, 0);
}

}  // namespace

int set_up_variables(Connection* c) {
  if (c->slot_number < 0 || c->slot_number >= table_size) return 0;
  PageValues* values = &c->page_values;
  VariableList* list = &c->variables;

  // Client texts are escaped so that a request cannot put markup into the page.
  html_escape(c->request_line, values->raw_command, sizeof values->raw_command);
  html_escape(c->user_agent, values->user_agent, sizeof values->user_agent);
  html_escape(c->referer, values->referer, sizeof values->referer);
  html_escape(c->remote_host, values->remote_host, sizeof values->remote_host);
  add_variable(list, "raw_command", values->raw_command, 0, 0);
  add_variable(list, "user_agent", values->user_agent, 0, 0);
  add_variable(list, "referer", values->referer, 0, 0);

  const char* method = method_name(c->method);
  if (method != nullptr) add_variable(list, "request_method", method, 0, 0);
  if (c->method == method_post) ++posts_received;

  snprintf(values->date, sizeof values->date, "%s", ctime_text(c->connect_time));
  add_variable(list, "server_name", server_name, 0, 0);
  add_variable(list, "server_admin", settings.email, 0, 0);
  add_variable(list, "server_admin_name", settings.name, 0, 0);
  add_variable(list, "server_admin_org", settings.organization, 0, 0);
  add_variable(list, "server_admin_logo", settings.logo, 0, 0);
  add_variable(list, "remote_address", c->remote_address, 0, 0);
  add_variable(list, "remote_host", values->remote_host, 0, 0);
  add_variable(list, "date", values->date, 0, 0);

  read_hit_count(c->request_line, values);
  read_last_modified(c->path, values);
  add_variable(list, "hit_count", values->hit_count, 0, 0);
  add_variable(list, "hit_start_date",
               values->hit_start_date[0] != '\0' ? values->hit_start_date : nullptr, 0, 0);
  add_variable(list, "last_modified_gmt", values->last_modified_gmt, 0, 0);
  add_variable(list, "last_modified", values->last_modified, 0, 0);
  return 1;
}
