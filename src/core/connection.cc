#include "core/connection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/close.h"
#include "core/reader.h"
#include "core/temp_files.h"
#include "core/transmit.h"
#include "log/screen_log.h"
#include "platform/clock.h"

ConnectionTable connection_table = {nullptr, 0, 0, 0};

namespace {

bool allocate_buffers(Connection* c) {
  c->remote_host = static_cast<char*>(malloc(header_text_size));
  c->file_buffer = static_cast<char*>(malloc(file_buffer_size));
  c->expand_buffer = static_cast<char*>(malloc(expand_buffer_size));
  c->line_buffer = static_cast<char*>(malloc(line_buffer_size));
  c->input_buffer = static_cast<char*>(malloc(input_buffer_size));
  c->request_line = static_cast<char*>(malloc(request_line_size));
  c->status_note = static_cast<char*>(malloc(status_note_size));
  c->user_agent = static_cast<char*>(malloc(header_text_size));
  c->referer = static_cast<char*>(malloc(header_text_size));
  c->media_type = static_cast<char*>(malloc(header_text_size));
  c->path = static_cast<char*>(malloc(path_size));
  return c->remote_host && c->file_buffer && c->expand_buffer && c->line_buffer &&
         c->input_buffer && c->request_line && c->status_note && c->user_agent && c->referer &&
         c->media_type && c->path;
}

Connection* slot_holding(int socket) {
  int index = find_slot(socket);
  return index < 0 ? nullptr : &connection_table.slots[index];
}

}  // namespace

int create_table() {
  ConnectionTable& table = connection_table;
  if (table.slots != nullptr) return table.usable_slots;
  table.created = platform::now();
  table.usable_slots = 0;
  table.cursor = 0;
  table.slots = static_cast<Connection*>(calloc(table_size, sizeof(Connection)));
  if (table.slots == nullptr) {
    screen_log_append("\r\n*** Error - Unable to allocate space for connections!\r\n");
    screen_log_append("Unable to allocate memory for connections\r\n");
    return 0;
  }
  for (int i = 0; i < table_size; ++i) {
    Connection* c = &table.slots[i];
    c->state = state_idle;
    c->slot_number = i;
    c->file_handle = no_file;
    c->cgi_output_handle = -1;
    c->cgi_input_handle = -1;
    c->socket = -1;
    c->variables.head = nullptr;
    if (allocate_buffers(c)) {
      c->usable = 1;
      c->remote_host[0] = c->request_line[0] = c->status_note[0] = 0;
      c->user_agent[0] = c->referer[0] = c->media_type[0] = c->path[0] = 0;
      c->line_buffer[0] = c->input_buffer[0] = c->file_buffer[0] = c->expand_buffer[0] = 0;
      ++table.usable_slots;
    } else {
      screen_log_append("Error. Unable to allocate memory for connections!\r\n");
      c->usable = 0;
    }
  }
  return table.usable_slots;
}

int allocate_slot(int socket) {
  for (int i = 0; i < table_size; ++i) {
    Connection* c = &connection_table.slots[i];
    if (c->state != state_idle || !c->usable) continue;
    remove_slot_files(c);
    c->state = state_read;
    c->ever_used = 1;
    c->socket = socket;
    c->connect_time = platform::now();
    c->input_length = c->chunk_length = c->pending = 0;
    c->file_handle = no_file;
    c->consecutive_errors = c->error_count = c->max_consecutive_errors = 0;
    c->method = method_none;
    c->is_http = c->content_length = c->body_received = c->headers_done = 0;
    c->bytes_sent = 0;
    c->status_code = 0;
    c->cgi_output_handle = c->cgi_input_handle = -1;
    c->alias = nullptr;
    c->query_string = c->path_info = c->path_translated = nullptr;
    c->cgi_process = 0;
    c->current_line = nullptr;
    c->file_buffer[0] = c->expand_buffer[0] = 0;
    c->content_type[0] = c->remote_address[0] = 0;
    c->remote_host[0] = c->request_line[0] = c->status_note[0] = 0;
    c->user_agent[0] = c->referer[0] = c->media_type[0] = 0;
    c->auth_user[0] = c->auth_password[0] = 0;
    return i;
  }
  return -1;
}

int find_slot(int socket) {
  if (connection_table.slots == nullptr) return -1;
  for (int i = 0; i < table_size; ++i) {
    const Connection& c = connection_table.slots[i];
    if (c.state != state_idle && c.socket == socket) return i;
  }
  return -1;
}

int close_by_socket(int socket) {
  int index = find_slot(socket);
  if (index >= 0) close_connection(&connection_table.slots[index]);
  return index;
}

int count_in_use() {
  if (connection_table.slots == nullptr) return 0;
  int count = 0;
  for (int i = 0; i < table_size; ++i) {
    if (connection_table.slots[i].state != state_idle) ++count;
  }
  return count;
}

int send_if_sending(int socket) {
  Connection* c = slot_holding(socket);
  if (c != nullptr && c->state == state_send) send_turn(c);
  return 0;
}

int service_all() {
  ConnectionTable& table = connection_table;
  for (int i = 0; i < table_size; ++i) {
    Connection* c = &table.slots[i];
    if (c->state == state_read) read_input(c, c->socket, 0);
  }
  for (int n = 0; n < table_size; ++n) {
    table.cursor = (table.cursor + 1) % table_size;
    Connection* c = &table.slots[table.cursor];
    if (c->state == state_send && send_turn(c) > 0) return 1;
  }
  return 0;
}

void set_status_note(Connection* c, const char* text) {
  if (text == nullptr) return;
  snprintf(c->status_note, 255, "%s", text);
}

void set_request_line(Connection* c, const char* text) {
  if (text == nullptr) return;
  snprintf(c->request_line, request_line_size, "%s", text);
}
