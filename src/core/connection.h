// The connection table: 32 fixed slots, each carrying one client connection from
// acceptance to close, with every buffer allocated once at start-up.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <ctime>

#include "util/variables.h"

struct AliasEntry;

constexpr int table_size = 32;
constexpr int input_buffer_size = 4096;  // BUFFINSIZEMAX
constexpr int file_buffer_size = 8192;
constexpr int expand_buffer_size = 16384;
constexpr int line_buffer_size = 2048;
constexpr int request_line_size = 1024;
constexpr int status_note_size = 256;
constexpr int header_text_size = 256;
constexpr int path_size = 1024;

enum ConnectionState : int32_t {
  state_idle = 0,
  state_read = 1,
  state_send = 2,
  state_cgi_wait = 8,
  // Holding a finished answer open for a while ("/~debug"); nothing reads or sends.
  state_hold = 3,
};

enum RequestMethod : int32_t {
  method_none = 0,
  method_gopher = 1,
  method_get = 2,
  method_post = 3,
  method_head = 4,
};

constexpr int no_file = -1;

struct Connection {
  int socket;
  int32_t state;
  int32_t ever_used;
  char* input_buffer;   // input_buffer_size
  char* file_buffer;    // file_buffer_size; also scratch text for messages
  char* expand_buffer;  // expand_buffer_size
  char* line_buffer;    // line_buffer_size
  int32_t input_length;
  int32_t chunk_length;
  int file_handle;  // no_file when none
  int32_t file_at_end;  // the last read of the queued file came short: nothing follows
  // A plain file past its first chunk goes from the file to the socket without being read
  // into file_buffer: its chunks are then the bytes before file_position. 0 while
  // undecided, -1 when off, otherwise on (from the next chunk).
  int32_t zero_copy;
  int64_t file_position;  // offset of the byte after the current chunk
  int64_t file_size;      // with zero_copy: the size when the transfer began
  int32_t send_buffer_widened;
  int32_t pending;
  int32_t consecutive_errors;
  int32_t error_count;
  int32_t max_consecutive_errors;
  int32_t slot_number;
  int cgi_output_handle;  // -1 when none
  int cgi_input_handle;   // -1 when none
  VariableList variables;
  const AliasEntry* alias;
  int32_t usable;
  int32_t content_length;
  char content_type[64];
  int32_t body_received;
  int32_t headers_done;
  time_t connect_time;
  char* request_line;  // request_line_size
  char* status_note;   // status_note_size
  char* user_agent;    // header_text_size
  char* referer;       // header_text_size
  // The whole Content-type value (a multipart boundary included), for CGI/1.1 programs;
  // content_type keeps only its first word. header_text_size.
  char* media_type;
  char remote_address[32];
  char* remote_host;  // header_text_size
  int32_t method;
  char* current_line;
  char* path;  // path_size
  int32_t is_http;
  char auth_user[16];
  char auth_password[16];
  pid_t cgi_process;  // 0 when none
  char* query_string;
  char* path_info;
  char* path_translated;
  int64_t bytes_sent;
  int32_t status_code;  // of the status line that went out first; 0 while none did
  // The slot's per-request files in tempdir: set when a request made any, and the number
  // of external field files; kept by allocate_slot, which removes the files first.
  int32_t temp_files_made;
  int32_t field_files_made;
};

struct ConnectionTable {
  Connection* slots;
  time_t created;
  int usable_slots;
  int cursor;
};

extern ConnectionTable connection_table;

// Allocates the 32 records and their buffers (once). Returns the number of usable slots.
int create_table();

// Takes the lowest free slot for `socket` and resets it; -1 when every slot is in use.
int allocate_slot(int socket);

// Index of the slot in use holding `socket`, or -1.
int find_slot(int socket);

int count_in_use();

// Gives the connection holding `socket` one send turn when it is sending. Returns 0.
int send_if_sending(int socket);

// Reads every reading slot, then gives one round-robin send turn that sends something.
// Returns 1 when a turn sent bytes, else 0.
int service_all();

// Copies at most 254 / 1023 characters; a null text changes nothing.
void set_status_note(Connection* c, const char* text);
void set_request_line(Connection* c, const char* text);
