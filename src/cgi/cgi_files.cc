#include "cgi/cgi_files.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cgi/forms.h"
#include "config/settings.h"
#include "core/connection.h"
#include "core/server.h"
#include "log/cycle.h"
#include "log/screen_log.h"
#include "core/temp_files.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "report/access_log.h"
#include "site/virtual_path.h"
#include "util/text.h"
#include "platform/system_calls.h"

namespace {

// Values of 255 characters or more go to an external field file, as do encoded ones.
constexpr size_t literal_value_limit = 255;

struct FileCloser {
  FILE* file;
  ~FileCloser() {
    if (file != nullptr) fclose(file);
  }
};

const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

// Creates `name` afresh for writing in binary. The old file is removed first, so a program
// of an earlier run that still holds it open writes into the old file, not the new one.
// Returns the stream, or null with `*stage` 1 (cannot create) or 2 (no stream on it).
FILE* create_fresh(const char* name, int* stage) {
  std::string path = platform::posix_path(name);
  unlink(path.c_str());
  int fd = platform::sys_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *stage = 1;
    return nullptr;
  }
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    close(fd);
    *stage = 2;
  }
  return file;
}

// What the getters of the variable table read: the connection and the texts made for it
// once per writer.
struct CgiRequest {
  const Connection* c;
  CgiFileNames names;
  char content_length[16];
  char port[16];
  char software[64];
};

void describe_request(const Connection* c, CgiRequest* request) {
  request->c = c;
  cgi_file_names(c, &request->names);
  snprintf(request->content_length, sizeof request->content_length, "%d", c->content_length);
  snprintf(request->port, sizeof request->port, "%d", settings.httpport);
  snprintf(request->software, sizeof request->software, "Tarnwick/%s", server_version);
}

// The writers a row feeds, a bit each.
constexpr unsigned to_profile = 1;      // the profile file, as "key=value"
constexpr unsigned to_batch = 2;        // the batch file, as "SET name=value"
constexpr unsigned to_environment = 4;  // set_cgi_environment
constexpr unsigned to_standard = 8;     // add_standard_cgi_variables
constexpr unsigned to_all_three = to_profile | to_batch | to_environment;
constexpr unsigned to_batch_and_environment = to_batch | to_environment;

// How a row is written.
constexpr unsigned section_header = 1;         // "[key]" ("REM [key]" in the batch file)
constexpr unsigned posix_path = 2;             // a disk path: goes over in POSIX form
constexpr unsigned empty_is_absent = 4;        // an empty value counts as absent
constexpr unsigned blanks_around_equals = 8;   // the profile writes "key = value"
constexpr unsigned batch_escapes_equals = 16;  // the batch file writes each "=" as "%%3D"

// A row's value, or null when the request lacks the item: then the profile and the batch
// file leave the row out and the environment removes the variable, so that no value of
// an earlier run is handed on.
using CgiValue = const char* (*)(const CgiRequest& request);

struct CgiVariable {
  const char* profile_key;  // a header row: the section's name
  const char* name;         // in the batch file and the environment
  unsigned writers;
  unsigned flags;
  CgiValue value;  // null on a header row
  // What the environment gets instead of removing the variable when the item is absent.
  const char* absent_in_environment = nullptr;
};

bool authenticated(const CgiRequest& r) { return r.c->auth_user[0] != 0; }

// One table for the profile, the batch file and both environments, in the order each
// writes its rows. Programs already read the odd spellings (Content_FIle, USER_AGENT) and
// the second names of one value (Logical_Path and PATH_INFO), so each stays a row.
constexpr CgiVariable cgi_variables[] = {
    {"CGI", nullptr, to_profile | to_batch, section_header, nullptr},
    {"Request Protocol", "Request_Protocol", to_all_three, 0,
     [](const CgiRequest&) -> const char* { return "HTTP/1.0"; }},
    {"Request Method", "Request_Method", to_all_three, 0,
     [](const CgiRequest& r) -> const char* {
       return r.c->method == method_get ? "GET" : r.c->method == method_post ? "POST" : nullptr;
     },
     "HTTP/1.0"},
    {"Executable Path", "Executable_Path", to_all_three, 0,
     [](const CgiRequest& r) -> const char* { return r.c->path; }},
    {nullptr, "SCRIPT_NAME", to_batch_and_environment, 0,
     [](const CgiRequest& r) -> const char* { return r.c->path; }},
    {"Logical Path", "Logical_Path", to_all_three, 0,
     [](const CgiRequest& r) -> const char* { return r.c->path_info; }},
    {nullptr, "PATH_INFO", to_batch_and_environment, 0,
     [](const CgiRequest& r) -> const char* { return r.c->path_info; }},
    {"Physical Path", "Physical_Path", to_all_three, posix_path,
     [](const CgiRequest& r) -> const char* { return r.c->path_translated; }},
    {nullptr, "PATH_TRANSLATED", to_batch_and_environment, posix_path,
     [](const CgiRequest& r) -> const char* { return r.c->path_translated; }},
    {"Query String", "QUERY_STRING", to_all_three, batch_escapes_equals,
     [](const CgiRequest& r) -> const char* { return r.c->query_string; }},
    {"Referer", nullptr, to_profile, 0,
     [](const CgiRequest& r) -> const char* { return r.c->referer; }},
    {"Content Type", "Content_Type", to_all_three, 0,
     [](const CgiRequest& r) -> const char* { return r.c->content_type; }},
    {"Content Length", "Content_Length", to_all_three, 0,
     [](const CgiRequest& r) -> const char* { return r.content_length; }},
    {"Content File", "Content_File", to_all_three, posix_path,
     [](const CgiRequest& r) -> const char* { return r.names.body; }},
    {"Server Software", "Server_Software", to_all_three, 0,
     [](const CgiRequest& r) -> const char* { return r.software; }},
    {"Server Name", "Server_Name", to_all_three, 0,
     [](const CgiRequest&) -> const char* { return server_name; }},
    {"Server Port", "Server_Port", to_all_three, 0,
     [](const CgiRequest& r) -> const char* { return r.port; }},
    {"Server Admin", "Server_Admin", to_all_three, 0,
     [](const CgiRequest&) -> const char* { return settings.email; }},
    {"CGI Version", "CGI_Version", to_all_three, 0,
     [](const CgiRequest&) -> const char* { return "CGI/1.1 (WIN)"; }},
    {"Remote Address", "Remote_Address", to_all_three, 0,
     [](const CgiRequest& r) -> const char* { return r.c->remote_address; }},
    {"Authentication Method", nullptr, to_profile, 0,
     [](const CgiRequest&) -> const char* { return "Basic"; }},
    {"Authentication Realm", nullptr, to_profile, 0,
     [](const CgiRequest&) -> const char* { return settings.security_realm; }},
    {"Authenticated Username", nullptr, to_profile, 0,
     [](const CgiRequest& r) -> const char* { return r.c->auth_user; }},
    {"Authenticated Password", nullptr, to_profile, 0,
     [](const CgiRequest& r) -> const char* {
       return strchr(r.c->path, '$') != nullptr ? r.c->auth_password : nullptr;
     }},
    {"System", nullptr, to_profile | to_batch, section_header, nullptr},
    {"GMT Offset", nullptr, to_profile, 0,
     [](const CgiRequest&) -> const char* {
       return settings.GMT_Offset[0] != 'N' ? settings.GMT_Offset : nullptr;
     }},
    {"Debug Mode", nullptr, to_profile, 0,
     [](const CgiRequest&) -> const char* { return settings.Debug_Mode; }},
    {"Output File", "Output_File", to_all_three, posix_path | blanks_around_equals,
     [](const CgiRequest& r) -> const char* { return r.names.output; }},
    {"Content File", "Content_FIle", to_all_three, posix_path | blanks_around_equals,
     [](const CgiRequest& r) -> const char* { return r.names.body; }},
    {"Extra Headers", nullptr, to_profile, section_header, nullptr},
    {"User-Agent", "USER_AGENT", to_all_three, 0,
     [](const CgiRequest& r) -> const char* { return or_empty(r.c->user_agent); }},

    // The standard CGI/1.1 meta-variables, beside the server's own.
    {nullptr, "GATEWAY_INTERFACE", to_standard, 0,
     [](const CgiRequest&) -> const char* { return "CGI/1.1"; }},
    {nullptr, "REQUEST_METHOD", to_standard, 0,
     [](const CgiRequest& r) -> const char* {
       return r.c->method == method_post ? "POST" : r.c->method == method_head ? "HEAD" : "GET";
     }},
    {nullptr, "SERVER_PROTOCOL", to_standard, 0,
     [](const CgiRequest&) -> const char* { return "HTTP/1.0"; }},
    {nullptr, "SERVER_SOFTWARE", to_standard, 0,
     [](const CgiRequest& r) -> const char* { return r.software; }},
    {nullptr, "SERVER_NAME", to_standard, 0,
     [](const CgiRequest&) -> const char* { return server_name; }},
    {nullptr, "SERVER_PORT", to_standard, 0,
     [](const CgiRequest& r) -> const char* { return r.port; }},
    {nullptr, "REMOTE_ADDR", to_standard, 0,
     [](const CgiRequest& r) -> const char* { return r.c->remote_address; }},
    {nullptr, "REMOTE_HOST", to_standard, empty_is_absent,
     [](const CgiRequest& r) -> const char* {
       bool named = r.c->remote_host != nullptr && r.c->remote_host[0] != 0;
       return named ? r.c->remote_host : r.c->remote_address;
     }},
    // A body goes with a POST only; then its length is given even when it is 0.
    {nullptr, "CONTENT_LENGTH", to_standard, 0,
     [](const CgiRequest& r) -> const char* {
       return r.c->method == method_post ? r.content_length : nullptr;
     }},
    {nullptr, "CONTENT_TYPE", to_standard, empty_is_absent,
     [](const CgiRequest& r) -> const char* { return r.c->media_type; }},
    {nullptr, "AUTH_TYPE", to_standard, 0,
     [](const CgiRequest& r) -> const char* { return authenticated(r) ? "Basic" : nullptr; }},
    {nullptr, "REMOTE_USER", to_standard, 0,
     [](const CgiRequest& r) -> const char* { return authenticated(r) ? r.c->auth_user : nullptr; }},
    // The stored header texts keep the blank after the colon (USER_AGENT, the profile's
    // Referer); the CGI/1.1 values start at the first character that is not a blank.
    {nullptr, "HTTP_USER_AGENT", to_standard, empty_is_absent,
     [](const CgiRequest& r) -> const char* { return r.c->user_agent + strspn(r.c->user_agent, " \t"); }},
    {nullptr, "HTTP_REFERER", to_standard, empty_is_absent,
     [](const CgiRequest& r) -> const char* { return r.c->referer + strspn(r.c->referer, " \t"); }},
};

// The row's value as it goes over, into `*text`. Returns false when the item is absent.
bool row_value(const CgiVariable& row, const CgiRequest& request, std::string* text) {
  const char* value = row.value(request);
  if (value == nullptr || (value[0] == 0 && (row.flags & empty_is_absent) != 0)) return false;
  *text = (row.flags & posix_path) != 0 ? platform::path_for_child(value) : std::string(value);
  return true;
}

// Writes the rows of `writer` (to_profile or to_batch) as the lines of that file.
void write_rows(FILE* out, const CgiRequest& request, unsigned writer) {
  bool first_line = true;
  std::string value;
  for (const CgiVariable& row : cgi_variables) {
    if ((row.writers & writer) == 0) continue;
    if ((row.flags & section_header) != 0) {
      // A blank line parts a section from the one before it.
      const char* blank_line = first_line ? "" : "\r\n";
      fprintf(out, "%s%s[%s]\r\n", blank_line, writer == to_batch ? "REM " : "", row.profile_key);
    } else if (!row_value(row, request, &value)) {
      continue;
    } else if (writer == to_profile) {
      fprintf(out, "%s%s%s\r\n", row.profile_key, (row.flags & blanks_around_equals) != 0 ? " = " : "=",
              value.c_str());
    } else {
      fprintf(out, "SET %s=", row.name);
      for (char ch : value) {
        // The batch language turns "%%" into "%", so the variable receives "%3D" for "=".
        if (ch == '=' && (row.flags & batch_escapes_equals) != 0) {
          fputs("%%3D", out);
        } else {
          fputc(ch, out);
        }
      }
      fputs("\r\n", out);
    }
    first_line = false;
  }
}

// Sets the rows of `writer` (to_environment or to_standard) in `env`; an absent item's
// variable is removed unless the row names a value for that case.
void set_rows(platform::ChildEnvironment* env, const CgiRequest& request, unsigned writer) {
  std::string value;
  for (const CgiVariable& row : cgi_variables) {
    if ((row.writers & writer) == 0 || (row.flags & section_header) != 0) continue;
    if (row_value(row, request, &value)) {
      platform::environment_set(env, row.name, value.c_str());
    } else if (row.absent_in_environment != nullptr) {
      platform::environment_set(env, row.name, row.absent_in_environment);
    } else {
      platform::environment_remove(env, row.name);
    }
  }
}

// The form fields, in list order (newest first), as the profile calls would write them.
void write_form_fields(Connection* c, const CgiFileNames& names) {
  platform::ProfileAppend append;
  platform::begin_profile_append(&append, names.profile);
  int counter = 0;
  for (const Variable* v = c->variables.head; v != nullptr; v = v->next) {
    const char* value = or_empty(v->value);
    if (value[0] == 0) continue;
    size_t length = strlen(value);
    if (v->number == 0 && length < literal_value_limit) {
      platform::profile_append(&append, "Form Literal", v->name, value);
      continue;
    }
    char field_file[320];
    field_file_name(c, counter++, field_file, sizeof field_file);
    c->field_files_made = counter;
    create_file(field_file, value);
    char entry[400];
    snprintf(entry, sizeof entry, "%s %zu", platform::path_for_child(field_file).c_str(), length);
    platform::profile_append(&append, "Form External", v->name, entry);
  }
  platform::finish_profile_append(&append);
}

std::string expand_batch_text(const std::string& text, const std::vector<std::string>& arguments) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char next = i + 1 < text.size() ? text[i + 1] : 0;
    if (text[i] == '%' && next == '%') {
      out += '%';
      ++i;
    } else if (text[i] == '%' && next >= '1' && next <= '9') {
      size_t index = static_cast<size_t>(next - '1');
      if (index < arguments.size()) out += arguments[index];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The first word of a batch line, compared without case; `*rest` is the text after the
// blank that ends it.
bool batch_command(const std::string& line, const char* word, std::string* rest) {
  size_t length = strlen(word);
  if (line.size() < length || strncasecmp(line.c_str(), word, length) != 0) return false;
  if (line.size() > length && line[length] != ' ' && line[length] != '\t') return false;
  *rest = line.size() > length ? line.substr(length + 1) : std::string();
  return true;
}

}  // namespace

void cgi_file_names(const Connection* c, CgiFileNames* names) {
  slot_file_name(c, SlotFile::cgi_profile, names->profile, sizeof names->profile);
  slot_file_name(c, SlotFile::cgi_output, names->output, sizeof names->output);
  slot_file_name(c, SlotFile::request_body, names->body, sizeof names->body);
  slot_file_name(c, SlotFile::cgi_batch, names->batch, sizeof names->batch);
}

int writecgifile(Connection* c) {
  CgiRequest request;
  describe_request(c, &request);
  const CgiFileNames& names = request.names;
  int stage = 0;
  note_cgi_slot_files(c);
  FILE* output = create_fresh(names.output, &stage);
  if (output == nullptr) {
    screen_log_append("Unable to create CGI OUT file #0\r\n");
    return cgi_file_failed;
  }
  fclose(output);
  FileCloser profile{create_fresh(names.profile, &stage)};
  if (profile.file == nullptr) {
    screen_log_append(stage == 1 ? "Unable to create CGI file #1\r\n" : "Unable to create CGI file #2\r\n");
    return cgi_file_failed;
  }
  write_rows(profile.file, request, to_profile);
  fclose(profile.file);
  profile.file = nullptr;

  if (read_form_fields(c) == form_fields_closed) return cgi_file_connection_closed;
  if (!variables_empty(&c->variables)) write_form_fields(c, names);
  // Nothing reads the fields after the profile: the memory goes back at once.
  release_form_fields(c);
  return 0;
}

void set_cgi_environment(Connection* c, platform::ChildEnvironment* env) {
  CgiRequest request;
  describe_request(c, &request);
  platform::environment_from_process(env);
  set_rows(env, request, to_environment);
}

void add_standard_cgi_variables(const Connection* c, platform::ChildEnvironment* env) {
  CgiRequest request;
  describe_request(c, &request);
  set_rows(env, request, to_standard);
}

int write_cgi_batch(Connection* c) {
  CgiRequest request;
  describe_request(c, &request);
  int stage = 0;
  note_cgi_slot_files(c);
  FileCloser batch{create_fresh(request.names.batch, &stage)};
  if (batch.file == nullptr) {
    screen_log_append(stage == 1 ? "Unable to create CGI BAT file #1\r\n" : "Unable to create CGI BAT file #2\r\n");
    return -1;
  }
  write_rows(batch.file, request, to_batch);
  char script[disk_path_size];
  aliasToDosDir(c->path, script, sizeof script, c->method, c->remote_address, nullptr, c->auth_user,
                c->auth_password);
  fprintf(batch.file, "CALL %s %%1 %%2 %%3 %%4\r\n", platform::path_for_child(script).c_str());
  return 0;
}

int read_cgi_batch(const char* batch_file, const std::vector<std::string>& arguments,
                   platform::ChildEnvironment* env, platform::SpawnRequest* request, int* error) {
  *error = 0;
  FILE* in = platform::sys_fopen(platform::posix_path(batch_file).c_str(), "rbe");
  if (in == nullptr) {
    *error = errno;
    return -1;
  }
  std::string content;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) content.append(buffer, got);
  fclose(in);

  platform::environment_from_process(env);
  std::string call;
  bool has_call = false;
  size_t start = 0;
  while (start < content.size()) {
    // Only CR LF ends a line, so a lone CR or LF inside a value cannot start a new one.
    size_t end = content.find("\r\n", start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 2;
    size_t first = line.find_first_not_of(" \t");
    line.erase(0, first == std::string::npos ? line.size() : first);
    std::string rest;
    if (line.empty() || batch_command(line, "REM", &rest)) continue;
    if (batch_command(line, "SET", &rest)) {
      std::string assignment = expand_batch_text(rest, arguments);
      size_t equals = assignment.find('=');
      if (equals == 0 || equals == std::string::npos) continue;
      platform::environment_set(env, assignment.substr(0, equals).c_str(), assignment.c_str() + equals + 1);
    } else if (batch_command(line, "CALL", &rest)) {
      call = rest;
      has_call = true;
    }
  }
  request->arguments.clear();
  if (has_call) {
    request->arguments.push_back("/bin/sh");
    size_t position = 0;
    while (position < call.size()) {
      size_t word_start = call.find_first_not_of(' ', position);
      if (word_start == std::string::npos) break;
      size_t word_end = call.find(' ', word_start);
      if (word_end == std::string::npos) word_end = call.size();
      std::string piece = expand_batch_text(call.substr(word_start, word_end - word_start), arguments);
      if (!piece.empty()) request->arguments.push_back(piece);
      position = word_end;
    }
  }
  if (request->arguments.size() < 2) {
    request->arguments.clear();
    *error = ENOEXEC;
    return -1;
  }
  request->program = "/bin/sh";
  request->environment = env;
  return 0;
}
