// What a CGI program learns about its request: the CGI profile file (with the decoded form
// fields), its environment, and for a BAT script the batch file that the server carries
// out itself. Disk paths go to the program in POSIX form (platform::path_for_child); URL
// paths, the query string and every other value go over unchanged. The profile, the batch
// file and both sets of environment variables are written from one table of variables, so
// a variable added or renamed there reaches every form that carries it.
#pragma once
#include <string>
#include <vector>

#include "platform/process.h"

struct Connection;

// The per-slot exchange files, all in tempdir, in the server's (DOS) form.
struct CgiFileNames {
  char profile[300];  // "%sCGI-in%d.twk"
  char output[300];   // "%sCGI-ou%d.twk"
  char body[300];     // "%sCGI-co%d.twk", the request body file
  char batch[300];    // "%stwkcgi%d.bat"
};

void cgi_file_names(const Connection* c, CgiFileNames* names);

// Results of writecgifile.
constexpr int cgi_file_failed = -1;
// Reading the form fields failed and closed the connection: the caller must stop.
constexpr int cgi_file_connection_closed = -2;

// Creates the output file empty and writes the profile: [CGI], [System] and
// [Extra Headers], then the form fields of the request body through the profile layer into
// [Form Literal] and [Form External] (values with a "%" in their raw text or of 255
// characters or more go to external field files "<tempdir>CGI-in<slot>.<counter>").
// Returns 0, cgi_file_failed when a file cannot be created, or
// cgi_file_connection_closed.
int writecgifile(Connection* c);

// Fills `env` with the server's environment plus the request's CGI variables; a
// conditional variable whose item the request lacks is removed.
void set_cgi_environment(Connection* c, platform::ChildEnvironment* env);

// Adds the standard CGI/1.1 meta-variables (REQUEST_METHOD, CONTENT_LENGTH, SERVER_NAME,
// REMOTE_ADDR, HTTP_USER_AGENT, ...) beside the server's own, so programs written for any
// server run unchanged; one the request lacks is removed, never inherited.
void add_standard_cgi_variables(const Connection* c, platform::ChildEnvironment* env);

// Writes the batch file: REM and SET lines and the CALL of the script with the batch
// file's first four arguments. Returns 0, or -1 when the file cannot be created.
int write_cgi_batch(Connection* c);

// Carries out a batch file the way the batch language would, for the lines
// write_cgi_batch writes: lines end in CR LF; REM lines are skipped; in every other line
// "%%" becomes "%" and "%1" to "%9" the batch arguments `arguments` (missing ones empty);
// SET lines go into `env` (which starts as the server's environment); the last CALL line
// names the script and its arguments (split at blanks before the arguments are put in, so
// an argument stays one piece; pieces that come out empty are dropped), and `request`
// becomes "/bin/sh" with the script and those arguments. Other lines are ignored.
// Returns 0, or -1 with the errno value in `*error` when the file cannot be read or holds
// no CALL line (ENOEXEC).
int read_cgi_batch(const char* batch_file, const std::vector<std::string>& arguments,
                   platform::ChildEnvironment* env, platform::SpawnRequest* request, int* error);
