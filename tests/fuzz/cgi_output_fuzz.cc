// A CGI program's output file of any bytes, relayed by the per-tick check once the
// program has ended: a "Location" first line becomes a redirect, a "Content-type" line the
// 200 header, anything else goes out unchanged. Whatever the file holds, a redirect ends
// its header and its Location never carries a control byte.
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cgi/cgi_files.h"
#include "cgi/cgi_run.h"
#include "core/close.h"
#include "core/connection.h"
#include "fuzz/fuzz_support.h"
#include "platform/paths.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_site_server("greedy=1\r\npollevery=1\r\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int peer = -1;
  Connection* c = fuzz::open_pair_slot(&peer);
  int socket = c->socket;
  c->method = method_get;
  c->is_http = 1;
  CgiFileNames names;
  cgi_file_names(c, &names);
  std::string output(reinterpret_cast<const char*>(data), size);
  fuzz::write_file(platform::posix_path(names.output), output);
  c->state = state_cgi_wait;
  c->cgi_process = 0;  // already ended: nothing to wait for
  check_cgi_completion(c, c->connect_time);
  std::string received;
  for (int turn = 0; turn < 200 && c->state != state_idle && c->socket == socket; ++turn) {
    fuzz::pump(1);
    char buffer[65536];
    ssize_t n;
    while ((n = read(peer, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
  }
  if (c->state != state_idle && c->socket == socket) close_connection(c);
  char buffer[65536];
  ssize_t n;
  while ((n = read(peer, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
  close(peer);

  // A redirect the server writes is one header, ended by the empty line, whose Location
  // carries no control byte (a program's header lines are its own, as is its output).
  if (strncasecmp(output.c_str(), "Location", 8) == 0) {
    size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos) abort();
    size_t at = received.find("\r\nLocation: ");
    if (at != std::string::npos && at < end) {
      std::string location = received.substr(at + 2, received.find("\r\n", at + 2) - at - 2);
      for (unsigned char b : location) {
        if (b < 0x20 || b == 0x7f) {
          fprintf(stderr, "control byte %02x in the Location header\n", b);
          abort();
        }
      }
    }
  }
  return 0;
}
