// The send queue of a connection is its open file, the chunk in hand and the counters in
// the record. A turn sends chunks until the chunk limit, a partial send or a failure ends
// it; the hot loop is one read and one send per chunk and nothing else unless debug
// detail 1 asks for the trace.
#include "core/transmit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "core/close.h"
#include "core/connection.h"
#include "core/server.h"
#include "core/server_variables.h"
#include "log/screen_log.h"
#include "platform/files.h"
#include "platform/loop.h"
#include "platform/socket.h"
#include "ui/ui.h"
#include "util/text.h"
#include "util/variables.h"

namespace {

constexpr int smallest_chunk = 8;

// The most bytes one call hands from a file to a socket: what a widened send buffer holds.
constexpr long long largest_run = 2 << 20;

// The extension is taken from the file-name part, so a dot in a directory name does not
// make a file HTML; only the forms "HTM..." and "htm..." count.
bool is_html_file(const char* path) {
  const char* extension = file_name_extension(path);
  return strncmp(extension, "HTM", 3) == 0 || strncmp(extension, "htm", 3) == 0;
}

// The clamped value replaces the setting, so the operator sees the size actually used.
int clamp_buffsize() {
  if (settings.buffsize < smallest_chunk) settings.buffsize = smallest_chunk;
  if (settings.buffsize > file_buffer_size) settings.buffsize = file_buffer_size;
  return settings.buffsize;
}

// The bytes of the chunk that have not gone out yet end where the chunk ends, so the
// data to send is always the last `length` bytes of the chunk buffer.
const char* unsent_part(const Connection* c, bool html, int length) {
  const char* chunk = html ? c->expand_buffer : c->file_buffer;
  return chunk + c->chunk_length - length;
}

// Reads the next chunk into file_buffer. Returns its length; 0 when the file has ended
// or cannot be read, which ends the transfer either way.
//
// Queued files are regular files, where a read that comes short has met the end of the
// file: the read that would give 0 is not made.
int read_chunk(Connection* c) {
  int size = clamp_buffsize();
  if (c->file_at_end) {
    c->chunk_length = 0;
    return 0;
  }
  ssize_t count;
  do {
    count = read(c->file_handle, c->file_buffer, static_cast<size_t>(size));
  } while (count < 0 && errno == EINTR);
  c->chunk_length = count > 0 ? static_cast<int>(count) : 0;
  c->file_position += c->chunk_length;
  c->file_at_end = c->chunk_length < size;
  return c->chunk_length;
}

// A plain file that fills its first chunk is likely large: its further chunks are taken
// by their place in the file and handed to the socket from there.
void consider_zero_copy(Connection* c) {
  c->zero_copy = ZeroCopy::off;
  struct stat st;
  if (c->file_at_end || fstat(c->file_handle, &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_size <= c->file_position) return;
  // The chunk just read goes out from file_buffer; the next one is the first left in place.
  c->zero_copy = ZeroCopy::next;
  c->file_size = st.st_size;
}

// The next chunk of a zero-copy transfer: its bounds only; nothing is read.
int mark_chunk(Connection* c) {
  int size = clamp_buffsize();
  int64_t left = c->file_size - c->file_position;
  int length = left <= 0 ? 0 : left < size ? static_cast<int>(left) : size;
  c->chunk_length = length;
  c->file_position += length;
  c->file_at_end = length < size;
  return length;
}

int read_plain_chunk(Connection* c) {
  if (c->zero_copy == ZeroCopy::next) c->zero_copy = ZeroCopy::on;
  if (c->zero_copy == ZeroCopy::on) return mark_chunk(c);
  int length = read_chunk(c);
  if (c->zero_copy == ZeroCopy::undecided) consider_zero_copy(c);
  return length;
}

// The file refused to go to the socket directly: the unsent bytes of the chunk are read
// into file_buffer, where the chunk would have been, and the transfer goes on reading.
// Returns false when they cannot be read, which ends the transfer.
bool take_back_chunk(Connection* c, int length) {
  c->zero_copy = ZeroCopy::off;
  char* unsent = c->file_buffer + c->chunk_length - length;
  ssize_t count = pread(c->file_handle, unsent, static_cast<size_t>(length),
                        static_cast<off_t>(c->file_position - length));
  if (count != length) return false;
  return lseek(c->file_handle, static_cast<off_t>(c->file_position), SEEK_SET) >= 0;
}

// Sends the last `length` bytes of the chunk, from memory or from the file; from the
// file, `following` bytes of the chunks after it go in the same call. Returns what the
// socket took, socket_error, or 0 with `length` set to 0 when the file has ended.
int send_chunk_part(Connection* c, bool html, int* length, int following, int flags) {
  if (c->zero_copy == ZeroCopy::on && !html) {
    int taken = platform::send_file_part(c->socket, c->file_handle,
                                         c->file_position - *length, *length + following);
    if (taken > 0 || taken == platform::socket_error) return taken;
    // A file cut shorter since the transfer began ends where it now ends.
    if (taken == 0 || !take_back_chunk(c, *length)) {
      c->file_at_end = 1;
      *length = 0;
      return 0;
    }
  }
  return platform::send_socket(c->socket, unsent_part(c, html, *length), *length, flags);
}

// Reads and substitutes chunks until one gives text. A zero byte ends a chunk's text, and
// a chunk whose text comes out empty is passed over rather than taken for the end of the
// file. Returns the text's length in expand_buffer; 0 when the file has ended.
int read_html_chunk(Connection* c) {
  // The first turn of an HTML transfer finds the list empty and fills it.
  if (variables_empty(&c->variables)) set_up_variables(c);
  while (read_chunk(c) > 0) {
    size_t text_length = strnlen(c->file_buffer, static_cast<size_t>(c->chunk_length));
    size_t length = substitute_variables(&c->variables, c->file_buffer, text_length,
                                         c->expand_buffer, expand_buffer_size);
    if (length > 0) {
      c->chunk_length = static_cast<int>(length);
      return c->chunk_length;
    }
  }
  return 0;
}

int next_chunk(Connection* c, bool html) { return html ? read_html_chunk(c) : read_plain_chunk(c); }

// Bytes of the chunks after the current one that may go out with it: as many chunks as the
// turn still allows, never past the file's end or largest_run. Only zero-copy transfers
// join chunks, and not under the debug trace, which shows each send.
int following_bytes(const Connection* c, long long chunks_allowed) {
  if (c->zero_copy != ZeroCopy::on || debug_detail[debug_sockets] || chunks_allowed <= 0) return 0;
  // The size the next chunks will be marked with, even if a reload changed the setting.
  long long bytes = chunks_allowed * clamp_buffsize();
  long long left = c->file_size - c->file_position;
  if (bytes > left) bytes = left;
  if (bytes > largest_run) bytes = largest_run;
  return bytes > 0 ? static_cast<int>(bytes) : 0;
}

void end_of_transfer(Connection* c) {
  close_queued_file(c);
  // Gopher menus and text items end with a line holding only ".", every item alike. The
  // close follows at once, so the terminator may wait to leave with it.
  if (c->method == method_gopher) {
    platform::send_socket(c->socket, "\r\n.\r\n", 5, platform::send_more);
  }
  if (debug_detail[debug_sockets]) screen_log_printf("S%d) End of send gopherqueue\r\n", c->slot_number);
  set_status_note(c, "File sent ok");
  close_connection(c);
}

// A failed send: the chunk stays pending. Would-block is retried on the next turn, but it
// still counts towards maxretry, which is how a client that stops reading is dropped.
void send_failed(Connection* c, int error, bool html) {
  ++c->error_count;
  ++c->consecutive_errors;
  if (c->consecutive_errors > c->max_consecutive_errors) {
    c->max_consecutive_errors = c->consecutive_errors;
  }
  if (c->consecutive_errors > settings.maxretry) {
    set_status_note(c, "Too many Errors");
    screen_log_printf("S%d) Too many Errors", c->slot_number);
    close_connection(c);
    return;
  }
  if (error == platform::wsa_ewouldblock) {
    if (!html && debug_detail[debug_sockets]) screen_log_append("WSAWOULDBLOCK\r\n");
    // A large file that fills the socket: from now on each turn may hand over more.
    if (c->zero_copy == ZeroCopy::on && !c->send_buffer_widened) {
      platform::widen_send_buffer(c->socket);
      c->send_buffer_widened = 1;
    }
    return;
  }
  if (!html && error < 1000) screen_log_append(system_error_text(&error));
  char note[64];
  snprintf(note, sizeof note, "Socket Error %d", error);
  set_status_note(c, note);
  if (debug_detail[debug_sockets]) {
    if (error == platform::wsa_econnreset) {
      screen_log_printf("%02d) Connection Cancelled\r\n", c->slot_number);
    } else {
      screen_log_printf("%02d) Socket Error %d\r\n", c->slot_number, error);
    }
  }
  close_connection(c);
}

}  // namespace

namespace {

// Keeps the code of the first HTTP status line the connection sends, from a text of the
// server's or from a program's complete response, for the access log.
void note_status_line(Connection* c, const char* data, int length) {
  if (c->status_code != 0 || !c->is_http || length < 12) return;
  if (strncmp(data, "HTTP/1.", 7) != 0 || data[8] != ' ') return;
  int code = 0;
  for (int i = 9; i < 12; ++i) {
    if (data[i] < '0' || data[i] > '9') return;
    code = code * 10 + (data[i] - '0');
  }
  c->status_code = code;
}

int send_text_with(Connection* c, const char* text, int flags) {
  if (text == nullptr) return 0;
  int length = static_cast<int>(strlen(text));
  note_status_line(c, text, length);
  int accepted = platform::send_socket(c->socket, text, length, flags);
  if (accepted < 0) {
    int error = platform::last_socket_error();
    if (error != platform::wsa_ewouldblock) c->text_send_error = error;
    if (debug_detail[debug_sockets]) {
      if (error == platform::wsa_econnreset) {
        screen_log_append("\r\nSend cancelled\r\n");
      } else {
        screen_log_printf("\r\nSend SOCKET ERROR %d\r\nUnable to send %d of %d\r\n", error,
                          length, length);
      }
    }
  }
  return accepted;
}

}  // namespace

int send_text(Connection* c, const char* text) { return send_text_with(c, text, 0); }

int send_header_text(Connection* c, const char* text) {
  return send_text_with(c, text, platform::send_more);
}

void queue_file(Connection* c, const char* file_name, int64_t offset) {
  set_status_note(c, "Queued file");
  ++files_sent;
  if (file_name == nullptr) file_name = "";
  if (settings.view_files) screen_log_printf(" --> '%s'\r\n", file_name);

  // Callers may hand over c->path itself, hence the overlapping-safe copy. A name that
  // does not fit is refused: a cut name could open some other file.
  size_t name_length = strlen(file_name);
  bool fits = name_length < static_cast<size_t>(path_size);
  if (fits && file_name != c->path) {
    memmove(c->path, file_name, name_length);
    c->path[name_length] = '\0';
  }
  close_queued_file(c);
  if (fits) c->file_handle = platform::open_for_reading(file_name);
  if (c->file_handle < 0) {
    c->file_handle = no_file;
    set_status_note(c, "File Open Error queuegopherfile");
    screen_log_append("File Open Error queuegopherfile ");
    close_connection(c);
    return;
  }
  if (offset != 0) lseek(c->file_handle, static_cast<off_t>(offset), SEEK_SET);
  c->file_at_end = 0;
  c->zero_copy = ZeroCopy::undecided;
  c->send_buffer_widened = 0;
  c->file_position = offset;
  c->file_size = 0;
  c->state = state_send;
  ui::refresh_status();
  c->pending = 0;
  c->consecutive_errors = 0;
  // With greedy, the file's first turn comes from a write notice posted now rather than
  // from the timer: the one notice after registration has usually been taken already.
  if (settings.greedy) platform::post_write_ready(c->socket);
}

int send_turn(Connection* c) {
  if (debug_detail[debug_sockets]) screen_log_printf("S%d) SENDING '%s'\r\n", c->slot_number, c->path);
  const bool html = is_html_file(c->path);
  const long long limit = settings.greedy ? 2LL * settings.throttle : settings.throttle;
  long long sent = 0;
  long long counter = 0;

  // The file must not follow a header that never went out.
  if (c->text_send_error != 0) {
    send_failed(c, c->text_send_error, html);
    return 0;
  }
  if (c->pending > c->chunk_length) c->pending = c->chunk_length;
  int length = c->pending > 0 ? c->pending : next_chunk(c, html);
  bool turn_over = false;
  while (!turn_over) {
    if (length <= 0) {
      end_of_transfer(c);
      break;
    }
    // The last bytes of the file may wait in the socket for the close that follows them.
    int flags = c->file_at_end ? platform::send_more : 0;
    int following = following_bytes(c, limit - counter);
    // A program's complete response carries its own status line in the first chunk.
    if (c->bytes_sent == 0 && c->zero_copy != ZeroCopy::on) {
      note_status_line(c, unsent_part(c, html, length), length);
    }
    int accepted = send_chunk_part(c, html, &length, following, flags);
    if (length == 0) continue;
    // Taken before anything else can disturb the thread's last error.
    int error = accepted < 0 ? platform::last_socket_error() : 0;
    if (debug_detail[debug_sockets]) screen_log_append("-");
    if (accepted < 0) {
      c->pending = length;
      send_failed(c, error, html);
      break;
    }
    sent += accepted;
    c->bytes_sent += accepted;
    c->consecutive_errors = 0;
    // Each chunk the send reached is settled in order, as if it had been sent on its own.
    int rest = accepted;
    for (;;) {
      int taken = rest < length ? rest : length;
      rest -= taken;
      c->pending = length - taken;
      if (c->pending > 0) {
        if (!html && debug_detail[debug_sockets]) screen_log_append("|");
        // Substituted text is always resumed on a later turn; a plain file may go on at once.
        if (html || settings.socketver == 0) {
          ui::refresh_status();
          turn_over = true;
          break;
        }
        length = c->pending;
      } else {
        length = next_chunk(c, html);
      }
      if (++counter > limit) {
        c->pending = length;
        if (debug_detail[debug_sockets]) {
          screen_log_append(settings.greedy ? "Greedy Throttle\r\n" : "Throttle\r\n");
        }
        ui::refresh_status();
        turn_over = true;
        break;
      }
      if (rest == 0 || length <= 0) break;
    }
  }
  return sent > INT_MAX ? INT_MAX : static_cast<int>(sent);
}
