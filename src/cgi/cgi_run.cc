#include "cgi/cgi_run.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cgi/cgi_files.h"
#include "config/settings.h"
#include "config/tables.h"
#include "core/close.h"
#include "core/connection.h"
#include "core/transmit.h"
#include "log/screen_log.h"
#include "core/temp_files.h"
#include "core/transmit.h"
#include "output/replies.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "site/virtual_path.h"
#include "util/text.h"
#include "platform/system_calls.h"

namespace {

// The slot keeps the disk mapping of the extra path in a text of path_size bytes.
static_assert(disk_path_size <= path_size);

// How far from the start of the script's extension the extra path is looked for.
constexpr int extra_path_search_limit = 255;
// The first line of the output is read as at most 254 characters.
constexpr int first_line_limit = 254;

enum class ScriptKind { exe, batch, perl };

void refuse_unmappable(Connection* c, const char* page) {
  send_text(c, page);
  screen_log_append("CGI ERROR 1 dopostcgi()\r\n");
  set_status_note(c, "CGI ERROR 1 dopostcgi()");
  close_connection(c);
}

void refuse_unauthorized(Connection* c) {
  send_text(c, cgi_unauthorized_reply);
  close_connection(c);
}

// A control byte (a decoded %0D%0A, say) in the extra path would let the client end a
// line of the batch file and add lines of its own, so such a path is not mappable.
bool has_control_byte(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p < 0x20 || *p == 0x7f) return true;
  }
  return false;
}

// Cuts the extra path off c->path into the slot's text for it (path_info, or none).
void split_extra_path(Connection* c) {
  c->path_info = nullptr;
  char* extension = file_extension(c->path);
  for (int i = 0; i < extra_path_search_limit && extension[i] != 0; ++i) {
    if (extension[i] != '/' && extension[i] != '\\') continue;
    snprintf(c->path_info_text, path_size, "%s", extension + i);
    c->path_info = c->path_info_text;
    extension[i] = 0;
    return;
  }
}

ScriptKind script_kind(const char* path) {
  const char* extension = file_extension(path);
  if (strcasecmp(extension, "BAT") == 0) return ScriptKind::batch;
  if (strcasecmp(extension, "PL") == 0) return ScriptKind::perl;
  return ScriptKind::exe;
}

bool standard_io_mode(const Connection* c) {
  return c->alias != nullptr && c->alias->virtual_path != nullptr &&
         strstr(c->alias->virtual_path, "std") != nullptr;
}

// What is started: the command line in the server's form for the screen log, and the
// pieces a child gets.
struct Launch {
  std::string program;       // server's form, as logged
  std::string command_line;  // server's form, as logged
  std::vector<std::string> arguments;
  std::string directory;  // the child's, empty for the server's
};

void add_piece(Launch* launch, const char* logged, const std::string& piece) {
  if (!launch->command_line.empty()) launch->command_line += ' ';
  launch->command_line += logged;
  launch->arguments.push_back(piece);
}

void prepare_launch(const Connection* c, ScriptKind kind, const CgiFileNames& names,
                    const char* script, Launch* launch) {
  using platform::path_for_child;
  if (kind == ScriptKind::batch) {
    // The batch file is carried out by the server: its arguments are the batch arguments.
    launch->program = names.batch;
    launch->command_line = names.batch;
    add_piece(launch, names.profile, path_for_child(names.profile));
    add_piece(launch, names.body, path_for_child(names.body));
    add_piece(launch, names.output, path_for_child(names.output));
  } else if (kind == ScriptKind::perl) {
    launch->program = settings.Perl_Compiler;
    add_piece(launch, settings.Perl_Compiler, platform::posix_path(settings.Perl_Compiler));
    add_piece(launch, script, path_for_child(script));
    add_piece(launch, names.profile, path_for_child(names.profile));
    // Perl_Dir is the child's directory only; one that does not exist leaves the child in
    // the server's, as a failed change of directory did.
    if (is_directory(settings.Perl_Dir)) launch->directory = path_for_child(settings.Perl_Dir);
  } else {
    launch->program = script;
    add_piece(launch, script, path_for_child(script));
    add_piece(launch, names.profile, path_for_child(names.profile));
    add_piece(launch, names.body, path_for_child(names.body));
    add_piece(launch, names.output, path_for_child(names.output));
  }
  if (c->query_string != nullptr) add_piece(launch, c->query_string, c->query_string);
}

// Opens the two standard-I/O files into the connection. Returns false after logging.
bool open_standard_files(Connection* c, const CgiFileNames& names) {
  c->cgi_output_handle = platform::sys_open(platform::posix_path(names.output).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (c->cgi_output_handle < 0) {
    screen_log_append("Error opening standard cgi file 1\r\n");
    return false;
  }
  c->cgi_input_handle = platform::sys_open(platform::posix_path(names.body).c_str(), O_RDONLY | O_CLOEXEC);
  if (c->cgi_input_handle < 0) {
    screen_log_append("Error opening standard cgi file 2\r\n");
    return false;
  }
  return true;
}

// Starts the child. Returns 0 with `*pid`, or -1 with the errno value in `*error`.
int start_program(Connection* c, ScriptKind kind, const CgiFileNames& names, const Launch& launch,
                  pid_t* pid, int* error) {
  platform::ChildEnvironment env;
  platform::SpawnRequest request;
  std::string program;
  if (kind == ScriptKind::batch) {
    if (read_cgi_batch(names.batch, launch.arguments, &env, &request, error) != 0) return -1;
    add_standard_cgi_variables(c, &env);
  } else {
    set_cgi_environment(c, &env);
    add_standard_cgi_variables(c, &env);
    program = launch.arguments[0];
    request.program = program.c_str();
    request.arguments = launch.arguments;
    request.environment = &env;
    if (!launch.directory.empty()) request.directory = launch.directory.c_str();
  }
  request.input_fd = c->cgi_input_handle;
  request.output_fd = c->cgi_output_handle;
  return platform::spawn_process(request, pid, error);
}

int polled_by_connection(pid_t pid) {
  if (connection_table.slots == nullptr) return 0;
  for (int i = 0; i < table_size; ++i) {
    const Connection& c = connection_table.slots[i];
    if (c.state == state_cgi_wait && c.cgi_process == pid) return 1;
  }
  return 0;
}

void answer_and_close(Connection* c, const char* page, const char* log_line, const char* note) {
  send_text(c, page);
  screen_log_append(log_line);
  set_status_note(c, note);
  close_connection(c);
}

// The first line of the output as a text-mode read gives it (CR LF read as one LF, at
// most 254 characters), and where the body after it starts for a Content-type line.
struct FirstLine {
  char text[first_line_limit + 1];
  long body_offset;
};

void read_first_line(FILE* in, FirstLine* line) {
  int length = 0;
  long raw = 0;
  bool crlf = false;
  bool ended = false;
  int ch;
  while (length < first_line_limit && (ch = fgetc(in)) != EOF) {
    ++raw;
    if (ch == '\r') {
      int next = fgetc(in);
      if (next == '\n') {
        ++raw;
        crlf = true;
        ch = '\n';
      } else if (next != EOF) {
        ungetc(next, in);
      }
    }
    line->text[length++] = static_cast<char>(ch);
    if (ch == '\n') {
      ended = true;
      break;
    }
  }
  line->text[length] = 0;
  // From the LF of the empty line that ends the program's header: n + 2 for a line read
  // from CR LF. A program here ends its lines in LF alone, whose empty line starts right
  // after the first line.
  if (ended && !crlf) {
    line->body_offset = raw;
  } else {
    line->body_offset = length + 2;
  }
}

// Splits the first line: the key is the first run of characters that are neither blank
// nor ":"; the value is the rest after the character that ended the key, up to CR or LF,
// with one leading blank removed.
void split_first_line(char* text, const char** key, const char** value) {
  char* start = text + strspn(text, " :");
  char* end = start + strcspn(start, " :");
  *key = start;
  if (*end == 0) {
    *value = end;
    return;
  }
  *end = 0;
  char* rest = end + 1;
  rest[strcspn(rest, "\r\n")] = 0;
  if (*rest == ' ') ++rest;
  *value = rest;
}

}  // namespace

void dopostcgi(Connection* c) {
  // A request without a body still gives the program an (empty) body file.
  if (c->content_length == 0) create_slot_file(c, SlotFile::request_body);
  CgiFileNames names;
  cgi_file_names(c, &names);
  split_extra_path(c);
  c->path_translated = c->path_translated_text;
  c->path_translated[0] = 0;
  if (c->path_info != nullptr) {
    int result = has_control_byte(c->path_info)
                     ? path_climbs
                     : aliasToDosDir(c->path_info, c->path_translated, disk_path_size, c->method,
                                     c->remote_address, nullptr, c->auth_user, c->auth_password);
    if (result == path_refused) return refuse_unauthorized(c);
    if (result < 0) {
      return refuse_unmappable(c, "<h1>Tarnwick - CGI Error</h1>Could not access the cgi PATH file.");
    }
  }
  char script[disk_path_size];
  int result = aliasToDosDir(c->path, script, sizeof script, c->method, c->remote_address, &c->alias,
                             c->auth_user, c->auth_password);
  if (result == path_refused) return refuse_unauthorized(c);
  if (result < 0) {
    return refuse_unmappable(c, "<h1>Tarnwick - CGI Error</h1>Could not access the cgi SCRIPT file.");
  }

  int written = writecgifile(c);
  if (written == cgi_file_connection_closed) return;
  if (written != 0) {
    answer_and_close(c, "<h1>Tarnwick - CGI Error</h1>Could not create the cgi file.",
                     "CGI ERROR writecgifile()\r\n", "CGI ERROR writecgifile()");
    return;
  }

  ScriptKind kind = script_kind(c->path);
  // A batch file that could not be written must not run: an older one of the slot would.
  bool batch_failed = kind == ScriptKind::batch && write_cgi_batch(c) != 0;
  Launch launch;
  prepare_launch(c, kind, names, script, &launch);
  screen_log_append("CGI command '");
  screen_log_append(launch.command_line.c_str());
  screen_log_append("'\r\n");

  long size = find_file(script, nullptr, nullptr);
  if (size <= 0) {
    screen_log_printf("Error finding cgi file.  FS was %ld.\r\n", size);
    close_connection(c);
    return;
  }
  if (standard_io_mode(c) && !open_standard_files(c, names)) return;

  pid_t pid = 0;
  int error = 0;
  int started = batch_failed ? -1 : start_program(c, kind, names, launch, &pid, &error);
  if (batch_failed) error = ENOENT;
  screen_log_append("aname = '");
  screen_log_append(launch.program.c_str());
  screen_log_append("'\r\n");
  screen_log_printf("CreateProccess return was %d\r\n", started == 0 ? 1 : 0);
  if (started != 0) {
    const char* text = system_error_text(&error);
    screen_log_append("Last error was ");
    screen_log_append(text);
    screen_log_append("\r\n");
    char page[512];
    snprintf(page, sizeof page,
             "<h1>Tarnwick - CGI Error</h1>An error occurred when trying to run that program.<p>  "
             "The result '%s'\r\n",
             text);
    send_text(c, page);
    close_connection(c);
    return;
  }
  c->cgi_process = pid;
  c->state = state_cgi_wait;
  // There is no waiting for a POSIX program to become idle: it is ready at once.
  screen_log_append("CGI wait was ok\r\n");
}

int cgi_still_running(pid_t process) {
  int error = 0;
  int running = platform::process_running(process, &error);
  if (running == 1) {
    if (debug_detail[debug_sockets]) screen_log_append("CGI script is still_active.\r\n");
    return 1;
  }
  if (running < 0) {
    screen_log_append("Error doing WaitForSingleObject for CGI script.\r\n");
    screen_log_append(system_error_text(&error));
    screen_log_append("\r\n");
  }
  screen_log_append("CGI script is no longer running.\r\n");
  return 0;
}

void check_cgi_completion(Connection* c, time_t now) {
  bool timed_out = now - c->connect_time > settings.Timeout;
  if (!timed_out && cgi_still_running(c->cgi_process) == 1) return;
  close_cgi_files(c, "2");
  if (timed_out) {
    answer_and_close(c, "<h1>CGI timeout</h1>", "CGI timed out\r\n", "CGI timeout");
    return;
  }
  CgiFileNames names;
  cgi_file_names(c, &names);
  if (find_file(names.output, nullptr, nullptr) <= 0) {
    answer_and_close(c, "<h1>CGI no output</h1>", "CGI no output\r\n", "CGI no output");
    return;
  }
  FILE* in = platform::sys_fopen(platform::posix_path(names.output).c_str(), "rbe");
  if (in == nullptr) {
    queue_file(c, names.output, 0);
    return;
  }
  FirstLine line;
  read_first_line(in, &line);
  fclose(in);
  const char* key;
  const char* value;
  split_first_line(line.text, &key, &value);
  if (starts_with_nocase(key, "Location")) {
    send_redirect(c, value);
  } else if (starts_with_nocase(key, "Content-type")) {
    char header[400];
    snprintf(header, sizeof header, "HTTP/1.0 200 OK\r\nMIME-version: 1.0\r\nContent-type: %s\r\n", value);
    send_header_text(c, header);
    queue_file(c, names.output, line.body_offset);
  } else {
    queue_file(c, names.output, 0);
  }
}

int reap_cgi_orphans() { return platform::reap_unpolled_children(polled_by_connection); }
