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
#include "log/screen_log.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "report/access_log.h"
#include "site/virtual_path.h"
#include "util/text.h"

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
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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

void write_cgi_section(FILE* out, const Connection* c, const CgiFileNames& names) {
  fputs("[CGI]\r\n", out);
  fputs("Request Protocol=HTTP/1.0\r\n", out);
  if (c->method == method_get) fputs("Request Method=GET\r\n", out);
  if (c->method == method_post) fputs("Request Method=POST\r\n", out);
  fprintf(out, "Executable Path=%s\r\n", c->path);
  if (c->path_info != nullptr) fprintf(out, "Logical Path=%s\r\n", c->path_info);
  if (c->path_translated != nullptr) {
    fprintf(out, "Physical Path=%s\r\n", platform::path_for_child(c->path_translated).c_str());
  }
  if (c->query_string != nullptr) fprintf(out, "Query String=%s\r\n", c->query_string);
  if (c->referer != nullptr) fprintf(out, "Referer=%s\r\n", c->referer);
  fprintf(out, "Content Type=%s\r\n", c->content_type);
  fprintf(out, "Content Length=%d\r\n", c->content_length);
  fprintf(out, "Content File=%s\r\n", platform::path_for_child(names.body).c_str());
  fprintf(out, "Server Software=Tarnwick/%s\r\n", server_version);
  fprintf(out, "Server Name=%s\r\n", server_name);
  fprintf(out, "Server Port=%d\r\n", settings.httpport);
  fprintf(out, "Server Admin=%s\r\n", settings.email);
  fputs("CGI Version=CGI/1.1 (WIN)\r\n", out);
  fprintf(out, "Remote Address=%s\r\n", c->remote_address);
  fputs("Authentication Method=Basic\r\n", out);
  fprintf(out, "Authentication Realm=%s\r\n", settings.security_realm);
  fprintf(out, "Authenticated Username=%s\r\n", c->auth_user);
  if (strchr(c->path, '$') != nullptr) fprintf(out, "Authenticated Password=%s\r\n", c->auth_password);
}

void write_system_sections(FILE* out, const Connection* c, const CgiFileNames& names) {
  fputs("\r\n[System]\r\n", out);
  if (settings.GMT_Offset[0] != 'N') fprintf(out, "GMT Offset=%s\r\n", settings.GMT_Offset);
  fprintf(out, "Debug Mode=%s\r\n", settings.Debug_Mode);
  fprintf(out, "Output File = %s\r\n", platform::path_for_child(names.output).c_str());
  fprintf(out, "Content File = %s\r\n", platform::path_for_child(names.body).c_str());
  fputs("\r\n[Extra Headers]\r\n", out);
  fprintf(out, "User-Agent=%s\r\n", or_empty(c->user_agent));
}

// The form fields, in list order (newest first), as the profile calls would write them.
// The external field files are named "<tempdir>CGI-in<slot>.<counter>" directly, so a dot
// in tempdir does not move the counter into the directory name.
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
    snprintf(field_file, sizeof field_file, "%sCGI-in%d.%d", settings.tempdir, c->slot_number, counter++);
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
  snprintf(names->profile, sizeof names->profile, "%sCGI-in%d.twk", settings.tempdir, c->slot_number);
  snprintf(names->output, sizeof names->output, "%sCGI-ou%d.twk", settings.tempdir, c->slot_number);
  snprintf(names->body, sizeof names->body, "%sCGI-co%d.twk", settings.tempdir, c->slot_number);
  snprintf(names->batch, sizeof names->batch, "%stwkcgi%d.bat", settings.tempdir, c->slot_number);
}

int writecgifile(Connection* c) {
  CgiFileNames names;
  cgi_file_names(c, &names);
  int stage = 0;
  c->temp_files_made = 1;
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
  write_cgi_section(profile.file, c, names);
  write_system_sections(profile.file, c, names);
  fclose(profile.file);
  profile.file = nullptr;

  if (read_form_fields(c) == form_fields_closed) return cgi_file_connection_closed;
  if (!variables_empty(&c->variables)) write_form_fields(c, names);
  // Nothing reads the fields after the profile: the memory goes back at once.
  release_form_fields(c);
  return 0;
}

int set_cgi_environment(Connection* c, platform::ChildEnvironment* env) {
  using platform::environment_remove;
  using platform::environment_set;
  CgiFileNames names;
  cgi_file_names(c, &names);
  std::string body = platform::path_for_child(names.body);
  char number[32];
  platform::environment_from_process(env);
  environment_set(env, "Request_Protocol", "HTTP/1.0");
  const char* method = c->method == method_get ? "GET" : c->method == method_post ? "POST" : "HTTP/1.0";
  environment_set(env, "Request_Method", method);
  environment_set(env, "Executable_Path", c->path);
  environment_set(env, "SCRIPT_NAME", c->path);
  for (const char* name : {"Logical_Path", "PATH_INFO"}) {
    if (c->path_info != nullptr) {
      environment_set(env, name, c->path_info);
    } else {
      environment_remove(env, name);
    }
  }
  std::string translated = platform::path_for_child(c->path_translated);
  for (const char* name : {"Physical_Path", "PATH_TRANSLATED"}) {
    if (c->path_translated != nullptr) {
      environment_set(env, name, translated.c_str());
    } else {
      environment_remove(env, name);
    }
  }
  if (c->query_string != nullptr) {
    environment_set(env, "QUERY_STRING", c->query_string);
  } else {
    environment_remove(env, "QUERY_STRING");
  }
  environment_set(env, "Content_Type", c->content_type);
  snprintf(number, sizeof number, "%d", c->content_length);
  environment_set(env, "Content_Length", number);
  environment_set(env, "Content_File", body.c_str());
  char software[64];
  snprintf(software, sizeof software, "Tarnwick/%s", server_version);
  environment_set(env, "Server_Software", software);
  environment_set(env, "Server_Name", server_name);
  snprintf(number, sizeof number, "%d", settings.httpport);
  environment_set(env, "Server_Port", number);
  environment_set(env, "Server_Admin", settings.email);
  environment_set(env, "CGI_Version", "CGI/1.1 (WIN)");
  environment_set(env, "Remote_Address", c->remote_address);
  environment_set(env, "Output_File", platform::path_for_child(names.output).c_str());
  environment_set(env, "Content_FIle", body.c_str());
  environment_set(env, "USER_AGENT", or_empty(c->user_agent));
  return 0;
}

void add_standard_cgi_variables(const Connection* c, platform::ChildEnvironment* env) {
  using platform::environment_remove;
  using platform::environment_set;
  auto set_or_remove = [env](const char* name, const char* value) {
    if (value != nullptr && value[0] != 0) {
      environment_set(env, name, value);
    } else {
      environment_remove(env, name);
    }
  };
  const char* method = c->method == method_post   ? "POST"
                       : c->method == method_head ? "HEAD"
                                                  : "GET";
  environment_set(env, "GATEWAY_INTERFACE", "CGI/1.1");
  environment_set(env, "REQUEST_METHOD", method);
  environment_set(env, "SERVER_PROTOCOL", "HTTP/1.0");
  char text[64];
  snprintf(text, sizeof text, "Tarnwick/%s", server_version);
  environment_set(env, "SERVER_SOFTWARE", text);
  environment_set(env, "SERVER_NAME", server_name);
  snprintf(text, sizeof text, "%d", settings.httpport);
  environment_set(env, "SERVER_PORT", text);
  environment_set(env, "REMOTE_ADDR", c->remote_address);
  set_or_remove("REMOTE_HOST", c->remote_host != nullptr && c->remote_host[0] != 0
                                   ? c->remote_host
                                   : c->remote_address);
  // A body goes with a POST only; then its length is given even when it is 0.
  snprintf(text, sizeof text, "%d", c->content_length);
  set_or_remove("CONTENT_LENGTH", c->method == method_post ? text : nullptr);
  set_or_remove("CONTENT_TYPE", c->media_type);
  bool authenticated = c->auth_user[0] != 0;
  set_or_remove("AUTH_TYPE", authenticated ? "Basic" : nullptr);
  set_or_remove("REMOTE_USER", authenticated ? c->auth_user : nullptr);
  // The specified header texts keep the blank after the colon; these do not.
  set_or_remove("HTTP_USER_AGENT", c->user_agent + strspn(c->user_agent, " \t"));
  set_or_remove("HTTP_REFERER", c->referer + strspn(c->referer, " \t"));
}

int write_cgi_batch(Connection* c) {
  CgiFileNames names;
  cgi_file_names(c, &names);
  int stage = 0;
  c->temp_files_made = 1;
  FileCloser batch{create_fresh(names.batch, &stage)};
  if (batch.file == nullptr) {
    screen_log_append(stage == 1 ? "Unable to create CGI BAT file #1\r\n" : "Unable to create CGI BAT file #2\r\n");
    return -1;
  }
  FILE* out = batch.file;
  std::string body = platform::path_for_child(names.body);
  fputs("REM [CGI]\r\n", out);
  fputs("SET Request_Protocol=HTTP/1.0\r\n", out);
  if (c->method == method_get) fputs("SET Request_Method=GET\r\n", out);
  if (c->method == method_post) fputs("SET Request_Method=POST\r\n", out);
  fprintf(out, "SET Executable_Path=%s\r\n", c->path);
  fprintf(out, "SET SCRIPT_NAME=%s\r\n", c->path);
  if (c->path_info != nullptr) {
    fprintf(out, "SET Logical_Path=%s\r\n", c->path_info);
    fprintf(out, "SET PATH_INFO=%s\r\n", c->path_info);
  }
  if (c->path_translated != nullptr) {
    std::string translated = platform::path_for_child(c->path_translated);
    fprintf(out, "SET Physical_Path=%s\r\n", translated.c_str());
    fprintf(out, "SET PATH_TRANSLATED=%s\r\n", translated.c_str());
  }
  if (c->query_string != nullptr) {
    // The batch language turns "%%" into "%", so the variable receives "%3D" for "=".
    fputs("SET QUERY_STRING=", out);
    for (const char* p = c->query_string; *p != 0; ++p) {
      if (*p == '=') {
        fputs("%%3D", out);
      } else {
        fputc(*p, out);
      }
    }
    fputs("\r\n", out);
  }
  fprintf(out, "SET Content_Type=%s\r\n", c->content_type);
  fprintf(out, "SET Content_Length=%d\r\n", c->content_length);
  fprintf(out, "SET Content_File=%s\r\n", body.c_str());
  fprintf(out, "SET Server_Software=Tarnwick/%s\r\n", server_version);
  fprintf(out, "SET Server_Name=%s\r\n", server_name);
  fprintf(out, "SET Server_Port=%d\r\n", settings.httpport);
  fprintf(out, "SET Server_Admin=%s\r\n", settings.email);
  fputs("SET CGI_Version=CGI/1.1 (WIN)\r\n", out);
  fprintf(out, "SET Remote_Address=%s\r\n", c->remote_address);
  fputs("\r\nREM [System]\r\n", out);
  fprintf(out, "SET Output_File=%s\r\n", platform::path_for_child(names.output).c_str());
  fprintf(out, "SET Content_FIle=%s\r\n", body.c_str());
  fprintf(out, "SET USER_AGENT=%s\r\n", or_empty(c->user_agent));
  char script[disk_path_size];
  aliasToDosDir(c->path, script, sizeof script, c->method, c->remote_address, nullptr, c->auth_user,
                c->auth_password);
  fprintf(out, "CALL %s %%1 %%2 %%3 %%4\r\n", platform::path_for_child(script).c_str());
  return 0;
}

int read_cgi_batch(const char* batch_file, const std::vector<std::string>& arguments,
                   platform::ChildEnvironment* env, platform::SpawnRequest* request, int* error) {
  *error = 0;
  FILE* in = fopen(platform::posix_path(batch_file).c_str(), "rbe");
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
