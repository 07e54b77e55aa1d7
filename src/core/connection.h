// The connection table: 32 fixed slots, each carrying one client connection from
// acceptance to close, with every buffer allocated once at start-up.
#pragma once
#include <sys/types.h>

#include <cstddef>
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

// How a plain file past its first chunk goes out: a large one goes from the file to the
// socket without being read into file_buffer, its chunks then being the bytes before
// file_position.
enum class ZeroCopy : int32_t {
  undecided,  // before the first chunk is read
  off,
  on,
  next,  // on from the next chunk
};

constexpr int no_file = -1;

// Room for a client text of `size` - 1 characters in which every character became
// "&quot;", so a text is never cut by its escaping.
constexpr size_t escaped_text_size(size_t size) { return (size - 1) * 6 + 1; }

// The values of an HTML page's "$name" variables that are not texts of the connection or
// of the settings (set_up_variables). The variable list borrows them, and a transfer
// substitutes chunk after chunk with the same list, so they are kept with the slot and
// rewritten only when the slot sets up its next page, after close_connection has cleared
// the list that pointed into them.
struct PageValues {
  char raw_command[escaped_text_size(request_line_size)];
  char user_agent[escaped_text_size(header_text_size)];
  char referer[escaped_text_size(header_text_size)];
  char remote_host[escaped_text_size(header_text_size)];
  char date[32];
  char hit_count[255];       // a count entry is read with 254 characters
  char hit_start_date[255];
  char last_modified_gmt[64];  // what http_date may write
  char last_modified[64];
};

// Everything one connection sets, from its acceptance to its close. allocate_slot
// assigns a fresh value (ConnectionFields{}), so each field below starts from its
// initialiser and a new field is reset with the others.
struct ConnectionFields {
  int socket = -1;
  ConnectionState state = state_idle;
  int32_t input_length = 0;
  int32_t chunk_length = 0;
  int file_handle = no_file;  // closed only by close_queued_file
  int32_t file_at_end = 0;    // the last read of the queued file came short: nothing follows
  ZeroCopy zero_copy = ZeroCopy::undecided;
  int64_t file_position = 0;  // offset of the byte after the current chunk
  int64_t file_size = 0;      // with zero_copy: the size when the transfer began
  int32_t send_buffer_widened = 0;
  int32_t pending = 0;
  int32_t consecutive_errors = 0;
  int32_t error_count = 0;
  int32_t max_consecutive_errors = 0;
  // The program's standard files; -1 when none, closed only by close_cgi_files.
  int cgi_output_handle = -1;
  int cgi_input_handle = -1;
  const AliasEntry* alias = nullptr;
  int32_t content_length = 0;
  int32_t body_announced = 0;  // a Content-length header came: the body file is made
  char content_type[64] = {};
  int32_t body_received = 0;
  int32_t headers_done = 0;
  time_t connect_time = 0;
  char remote_address[32] = {};
  int32_t method = method_none;
  char* current_line = nullptr;
  int32_t is_http = 0;
  char auth_user[16] = {};
  char auth_password[16] = {};
  pid_t cgi_process = 0;  // 0 when none
  char* query_string = nullptr;  // inside path
  char* path_info = nullptr;     // path_info_text while set
  char* path_translated = nullptr;  // path_translated_text while set
  int64_t bytes_sent = 0;
  int32_t status_code = 0;  // of the status line that went out first; 0 while none did
  // The WinSock error of a text whose send failed other than by would-block (a header,
  // say); the next send turn ends the connection instead of sending what was to follow.
  int32_t text_send_error = 0;
};

// A slot of the table: the fields of its connection, and what the slot keeps for the
// life of the process: its number, the buffers allocated once at start-up, the storage
// the request's values borrow, and the marks of the files its last request left behind.
// The texts of the buffers start empty for each connection.
struct Connection : ConnectionFields {
  int32_t slot_number = 0;
  int32_t usable = 0;
  int32_t ever_used = 0;
  char* input_buffer = nullptr;   // input_buffer_size
  char* file_buffer = nullptr;    // file_buffer_size; also scratch text for messages
  char* expand_buffer = nullptr;  // expand_buffer_size
  char* line_buffer = nullptr;    // line_buffer_size
  char* request_line = nullptr;   // request_line_size
  char* status_note = nullptr;    // status_note_size
  char* user_agent = nullptr;     // header_text_size
  char* referer = nullptr;        // header_text_size
  // The whole Content-type value (a multipart boundary included), for CGI/1.1 programs;
  // content_type keeps only its first word. header_text_size.
  char* media_type = nullptr;
  char* remote_host = nullptr;      // header_text_size
  char* path = nullptr;             // path_size
  char* path_info_text = nullptr;   // path_size: a script's extra path
  char* path_translated_text = nullptr;  // path_size: the extra path mapped to the disk
  // The form fields and page variables of the request; close_connection empties it.
  VariableList variables;
  // The decoded request body the form fields point into (forms.cc), kept for the slot's
  // next post unless it grew large.
  char* form_text = nullptr;
  size_t form_capacity = 0;
  PageValues page_values = {};
  // The length of the slot's listing cache file as this process last wrote it; -1 while
  // unknown.
  long long listing_cache_length = -1;
  // The slot's per-request files in tempdir: a bit for each kind of SlotFile a request
  // made, and the number of external field files; kept by allocate_slot, which removes the
  // files first.
  int32_t temp_files_made = 0;
  int32_t field_files_made = 0;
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

// Takes the lowest free slot for `socket` and resets it: the files of its last request are
// removed, its connection fields start afresh and its texts empty. Returns the slot's
// index, or -1 when every slot is in use.
int allocate_slot(int socket);

// Index of the slot in use holding `socket`, or -1.
int find_slot(int socket);

int count_in_use();

// Gives the connection holding `socket` one send turn when it is sending.
void send_if_sending(int socket);

// Reads every reading slot, then gives one round-robin send turn that sends something.
// Returns 1 when a turn sent bytes, else 0.
int service_all();

// The one closing path of the queued file: closes file_handle, if open, and marks it
// closed.
void close_queued_file(Connection* c);

// The one closing path of a program's standard files: closes those open and marks them
// closed. A failing close is reported on the screen log with `place`, the point of the
// request's life it was closed at.
void close_cgi_files(Connection* c, const char* place);

// Copies at most 254 / 1023 characters; a null text changes nothing.
void set_status_note(Connection* c, const char* text);
void set_request_line(Connection* c, const char* text);
