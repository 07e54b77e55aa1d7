#include "cgi/forms.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/settings.h"
#include "core/close.h"
#include "core/connection.h"
#include "log/screen_log.h"
#include "core/temp_files.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "site/virtual_path.h"
#include "util/text.h"
#include "util/variables.h"
#include "platform/system_calls.h"

namespace {

// The decoded body that the slot's form fields point into is replaced only by the slot's
// next call, after close_connection has cleared the list of the request before. A large
// buffer is not kept beyond the next call, so one big post does not pin its memory for
// the life of the process.
constexpr size_t kept_capacity = 64 * 1024;

// Returns the slot's buffer of at least `needed` bytes, or null when none can be had.
char* form_buffer(Connection* c, size_t needed) {
  bool too_small = c->form_capacity < needed;
  bool oversized = c->form_capacity > kept_capacity && c->form_capacity > needed;
  if (c->form_text != nullptr && !too_small && !oversized) return c->form_text;
  free(c->form_text);
  size_t capacity = needed > kept_capacity ? needed : kept_capacity;
  c->form_text = static_cast<char*>(malloc(capacity));
  c->form_capacity = c->form_text != nullptr ? capacity : 0;
  return c->form_text;
}

struct FileCloser {
  FILE* file;
  ~FileCloser() {
    if (file != nullptr) fclose(file);
  }
};

// Adds one field: its encoded flag is taken from the raw text, then the whole field is
// decoded and split at its first "=".
void add_field(VariableList* list, char* field) {
  int encoded = strchr(field, '%') != nullptr ? 1 : 0;
  url_decode(field);
  char* value = strchr(field, '=');
  if (value != nullptr) {
    *value++ = '\0';
  } else {
    value = field + strlen(field);
  }
  add_variable(list, field, value, encoded, 0);
}

}  // namespace

char* next_form_field(char** cursor, char* end) {
  char* p = *cursor;
  while (p < end && *p == '&') ++p;
  if (p >= end) {
    *cursor = end;
    return nullptr;
  }
  char* field = p;
  char* separator = static_cast<char*>(memchr(p, '&', static_cast<size_t>(end - p)));
  if (separator != nullptr) {
    *separator = '\0';
    *cursor = separator + 1;
  } else {
    *end = '\0';
    *cursor = end;
  }
  return field;
}

int read_form_fields(Connection* c) {
  clear_variables(&c->variables);
  char file_name[slot_file_name_size];
  slot_file_name(c, SlotFile::request_body, file_name, sizeof file_name);
  long size = find_file(file_name, nullptr, nullptr);
  if (size == 0) return 0;
  // A missing file (-1) goes on to the open, which reports it.
  size_t length = size > 0 ? static_cast<size_t>(size) : 0;
  char* text = form_buffer(c, length + 2);
  if (text == nullptr) {
    screen_log_append(
        "ERROR DOING POST - Not enough memory right now.  Could not create content buffer.\r\n");
    close_connection(c);
    return form_fields_closed;
  }
  FileCloser body{platform::sys_fopen(platform::posix_path(file_name).c_str(), "rb")};
  if (body.file == nullptr) {
    screen_log_append("ERROR DOING POST - error opening content file\r\n");
    close_connection(c);
    return form_fields_closed;
  }
  size_t got = length > 0 ? fread(text, 1, length, body.file) : 0;
  text[got] = '\0';
  char* cursor = text;
  char* end = text + got;
  int decoded = 0;
  int left_out = 0;
  for (char* field = next_form_field(&cursor, end); field != nullptr;
       field = next_form_field(&cursor, end)) {
    if (decoded < max_form_fields) {
      add_field(&c->variables, field);
      ++decoded;
    } else {
      ++left_out;
    }
  }
  if (left_out > 0) {
    screen_log_printf("%02d) Form of %d fields: the last %d are left out of the CGI profile\r\n",
                      c->slot_number, decoded + left_out, left_out);
  }
  return 0;
}

void release_form_fields(Connection* c) {
  clear_variables(&c->variables);
  if (c->form_capacity <= kept_capacity) return;
  free(c->form_text);
  c->form_text = nullptr;
  c->form_capacity = 0;
  platform::give_back_memory();
}
