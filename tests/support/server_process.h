// Runs the real tarnwick binary on loopback for end-to-end tests: a fresh site directory
// per test, free ports, the screen log captured from standard output.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace test_support {

// A port that was free a moment ago on 127.0.0.1.
int free_port();

// A tarnwick.ini for a test site: loopback ports, host "testhost", and the four
// directories named "<prefix>temp<sep>", "<prefix>logs<sep>" and so on. Lines of `extra`
// ("[Section]" starts a section) go first in their sections, so they override the
// defaults (the first key wins).
std::string make_ini(const std::string& extra, int http_port, int gopher_port,
                     const std::string& prefix, const std::string& separator);

struct ServerProcess {
  TempDir site;
  int http_port = 0;
  int gopher_port = 0;
  pid_t pid = -1;
  std::string time_zone;  // TZ for the server when not empty; otherwise the test's own
  // The control socket (--control); empty: "TWK" in the site, so servers of parallel tests
  // never meet at the user's default socket; "-": no --control (the user's default).
  std::string control_path;
  // TMPDIR for the server, where its log lock's file goes; empty: the site, so servers of
  // parallel tests never share a lock (or, when run_as is set, the test's own TMPDIR).
  std::string lock_dir;
  std::vector<std::string> arguments;  // more options for the command line
  int run_as = -1;  // a user id (and the same group id) to run the server as, when >= 0
  int output_fd = -1;
  std::string output;  // what the server wrote to standard output so far

  // Writes tarnwick.ini (the [Options] given are added to ports, ip and directories
  // under the site) and starts the server in the site directory.
  // `extra` holds more lines; a line "[Section]" starts a section.
  bool start(const std::string& extra = "", bool wait_listening = true);
  // Reads output until `text` appears or `timeout_ms` passes. Returns whether it appeared.
  bool wait_for_output(const std::string& text, int timeout_ms = 5000);
  // Like wait_for_output, but only output after the previous match of wait_for_next
  // counts, so a line the server writes again is waited for anew.
  bool wait_for_next(const std::string& text, int timeout_ms = 5000);
  size_t next_from = 0;  // where wait_for_next looks from
  // Sends a signal to the server.
  void signal(int number) const;
  // Waits for the process to end; returns its exit status, or -1 on time-out.
  int wait_exit(int timeout_ms = 5000);
  ~ServerProcess();

 private:
  // Reads output until `text` appears at or after `from`; returns where, or npos on time-out
  // or at the end of the output.
  size_t read_output_until(const std::string& text, size_t from, int timeout_ms);
};

// Connects to 127.0.0.1:port, sends `request`, and reads until the server closes (or
// `timeout_ms` passes). Returns what was received.
std::string exchange(int port, const std::string& request, int timeout_ms = 5000);

// Runs `command` through the shell and returns what it wrote to standard output (empty
// when it could not be started).
std::string run_command(const std::string& command);

// Connects to 127.0.0.1:port; returns the socket or -1.
int connect_to(int port);
// Reads until the peer closes or the time-out; returns the bytes.
std::string read_all(int socket, int timeout_ms = 5000);
// What has arrived on the socket so far, without waiting; "<closed>" is appended when the
// peer has closed.
std::string read_available(int socket);

}  // namespace test_support
