/*
 * Holds the fixed table of table_size connection slots and the routines that hand them out, find
 * them and drive them. create_table allocates the slots once and gives each its text buffers,
 * which stay with the slot for the life of the process; a slot whose buffers could not all be
 * allocated is marked unusable and never handed out. allocate_slot resets only the
 * ConnectionFields part of an idle slot and empties its texts, so buffers are reused, not
 * reallocated. service_all lets every reading slot read, then gives sending slots one round-robin
 * turn.
 */
#include "core/connection.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/close.h"
#include "core/reader.h"
#include "core/temp_files.h"
#include "core/transmit.h"
#include "log/screen_log.h"
#include "platform/clock.h"

ConnectionTable connection_table = {nullptr, 0, 0, 0};

namespace {

// The buffers every slot gets once at start-up, with their sizes.
struct SlotBuffer {
  // A pointer to member, so one table drives both the allocation and the emptying of every slot's
  // buffers.
  char* Connection::*buffer;
  int size;
};

constexpr SlotBuffer slot_buffers[] = {
    {&Connection::remote_host, header_text_size},
    {&Connection::file_buffer, file_buffer_size},
    {&Connection::expand_buffer, expand_buffer_size},
    {&Connection::line_buffer, line_buffer_size},
    {&Connection::input_buffer, input_buffer_size},
    {&Connection::request_line, request_line_size},
    {&Connection::status_note, status_note_size},
    {&Connection::user_agent, header_text_size},
    {&Connection::referer, header_text_size},
    {&Connection::media_type, header_text_size},
    {&Connection::path, path_size},
    {&Connection::path_info_text, path_size},
    {&Connection::path_translated_text, path_size},
};

bool allocate_buffers(Connection* c) {
  bool allocated = true;
  for (const SlotBuffer& kind : slot_buffers) {
    // Every buffer is tried even after a failure; a failure only makes the result false.
    c->*kind.buffer = static_cast<char*>(malloc(static_cast<size_t>(kind.size)));
    if (c->*kind.buffer == nullptr) allocated = false;
  }
  return allocated;
}

void empty_texts(Connection* c) {
  // Zeroing the first byte is enough to make each buffer an empty string.
  for (const SlotBuffer& kind : slot_buffers) (c->*kind.buffer)[0] = 0;
}

Connection* slot_holding(int socket) {
  int index = find_slot(socket);
  return index < 0 ? nullptr : &connection_table.slots[index];
}

}  // namespace

int create_table() {
  ConnectionTable& table = connection_table;
  // A second call keeps the existing table and returns its usable count.
  if (table.slots != nullptr) return table.usable_slots;
  table.created = platform::now();
  table.usable_slots = 0;
  table.cursor = 0;
  table.slots = new (std::nothrow) Connection[table_size]();
  if (table.slots == nullptr) {
    screen_log_append("\r\n*** Error - Unable to allocate space for connections!\r\n");
    screen_log_append("Unable to allocate memory for connections\r\n");
    return 0;
  }
  for (int i = 0; i < table_size; ++i) {
    Connection* c = &table.slots[i];
    c->slot_number = i;
    if (allocate_buffers(c)) {
      c->usable = 1;
      empty_texts(c);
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
    // First fit from slot 0 upward, skipping busy and unusable slots; -1 means none is free.
    if (c->state != state_idle || !c->usable) continue;
    // Runs before the reset, while the slot's fields still belong to the previous connection.
    remove_slot_files(c);
    // Assigning through the base reference resets only the ConnectionFields part and leaves the
    // buffer pointers alone.
    static_cast<ConnectionFields&>(*c) = ConnectionFields{};
    empty_texts(c);
    c->state = state_read;
    c->ever_used = 1;
    c->socket = socket;
    c->connect_time = platform::now();
    return i;
  }
  return -1;
}

int find_slot(int socket) {
  if (connection_table.slots == nullptr) return -1;
  for (int i = 0; i < table_size; ++i) {
    const Connection& c = connection_table.slots[i];
    // Idle slots are skipped, so a socket number left in a freed slot never matches.
    if (c.state != state_idle && c.socket == socket) return i;
  }
  return -1;
}

int count_in_use() {
  if (connection_table.slots == nullptr) return 0;
  int count = 0;
  for (int i = 0; i < table_size; ++i) {
    if (connection_table.slots[i].state != state_idle) ++count;
  }
  return count;
}

void send_if_sending(int socket) {
  Connection* c = slot_holding(socket);
  if (c != nullptr && c->state == state_send) send_turn(c);
}

int service_all() {
  ConnectionTable& table = connection_table;
  for (int i = 0; i < table_size; ++i) {
    Connection* c = &table.slots[i];
    if (c->state == state_read) read_input(c, c->socket, 0);
  }
  for (int n = 0; n < table_size; ++n) {
    // The cursor moves before each try, so a scan starts after the slot served last and sending
    // slots take turns in rotation.
    table.cursor = (table.cursor + 1) % table_size;
    Connection* c = &table.slots[table.cursor];
    // Returns at the first turn that sent something, so at most one slot sends per call.
    if (c->state == state_send && send_turn(c) > 0) return 1;
  }
  return 0;
}

void close_queued_file(Connection* c) {
  // A second call does nothing, since the handle is reset to no_file.
  if (c->file_handle == no_file) return;
  close(c->file_handle);
  c->file_handle = no_file;
}

void close_cgi_files(Connection* c, const char* place) {
  if (c->cgi_output_handle >= 0 && close(c->cgi_output_handle) != 0) {
    screen_log_printf("\r\n**Error closing CGI Output file at %s\r\n", place);
  }
  if (c->cgi_input_handle >= 0 && close(c->cgi_input_handle) != 0) {
    screen_log_printf("\r\n**Error closing CGI Input file at %s\r\n", place);
  }
  // Both handles become -1 whether or not close failed, so a later call does not close them again;
  // place only labels the log line.
  c->cgi_output_handle = c->cgi_input_handle = -1;
}

namespace {

// What snprintf(out, size, "%s", text) gives, without the formatting machinery.
void copy_cut(char* out, size_t size, const char* text) {
  size_t length = strnlen(text, size - 1);
  // memmove, so text may overlap out.
  memmove(out, text, length);
  out[length] = '\0';
}

}  // namespace

void set_status_note(Connection* c, const char* text) {
  if (text == nullptr) return;
  // Longer text is cut, keeping room for the terminator.
  copy_cut(c->status_note, 255, text);
}

void set_request_line(Connection* c, const char* text) {
  if (text == nullptr) return;
  // Longer text is cut to request_line_size - 1 characters; null leaves the old request line in
  // place.
  copy_cut(c->request_line, request_line_size, text);
}
