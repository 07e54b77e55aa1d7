/*
 * Runs the server binary as a child process on loopback for end-to-end tests, and lets a test read
 * its combined standard output and error, signal it and collect its exit status. start() fills in
 * free ports, writes the ini into the site directory through make_ini, then forks. The child sends
 * both streams into a pipe, enters the site, sets TZ and TMPDIR as configured, optionally switches
 * to run_as, and execs the binary. The parent keeps the pipe's read end in output_fd, and
 * read_output_until appends what it reads to output, which wait_for_output and wait_for_next
 * search. wait_exit reaps the child and drains the pipe; the destructor kills and reaps a child
 * still running.
 */
#include "support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef TWK_BINARY
#define TWK_BINARY "tarnwick"
#endif

namespace test_support {

namespace {

// Steady-clock milliseconds, so the deadlines below are not moved by changes to the wall clock.
long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Binding to port 0 lets the kernel choose an unused port, which getsockname reads back; the
// socket is closed before returning, so the port is known free only at that moment.
int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  int port = ntohs(a.sin_port);
  close(s);
  return port;
}

// Lines of extra that belong to [Options] go right after the new [Options] header, ahead of the
// defaults. This includes lines before any header, because in_options starts true. Lines of other
// sections are collected in rest and appended after the defaults. For example, extra
// "httpport=1\n[CGI]\nTimeout=5" gives "[Options]", "httpport=1", the default httpport and the
// other defaults, then "[CGI]" and "Timeout=5", every line ending in CRLF.
std::string make_ini(const std::string& extra, int http_port, int gopher_port,
                     const std::string& prefix, const std::string& separator) {
  std::string ini = "[Options]\r\n";
  std::string rest;
  std::istringstream lines(extra);
  std::string line;
  bool in_options = true;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] == '[') in_options = line == "[Options]";
    // Any "[Options]" header in extra is dropped, since ini already opens with one; a later one
    // switches back, so its lines also join the single [Options] block.
    if (line == "[Options]") continue;
    (in_options ? ini : rest) += line + "\r\n";
  }
  ini += "httpport=" + std::to_string(http_port) + "\r\n";
  ini += "gopherport=" + std::to_string(gopher_port) + "\r\n";
  ini += "ip=127.0.0.1\r\nhostname=testhost\r\n";
  // With the arguments start passes, each directory is relative to the site with a trailing
  // backslash, e.g. tempdir=temp\.
  ini += "tempdir=" + prefix + "temp" + separator + "\r\n";
  ini += "logdir=" + prefix + "logs" + separator + "\r\n";
  ini += "webdir=" + prefix + "html" + separator + "\r\n";
  ini += "gopherdir=" + prefix + "gopher" + separator + "\r\n";
  return ini + rest;
}

bool ServerProcess::start(const std::string& extra, bool wait_listening) {
  // Ports the test set beforehand are kept; only zero ones get a free port. The four directories
  // are created before the ini names them.
  if (http_port == 0) http_port = free_port();
  if (gopher_port == 0) gopher_port = free_port();
  for (const char* dir : {"html", "gopher", "logs", "temp"}) {
    std::filesystem::create_directories(site.file(dir));
  }
  std::string ini = make_ini(extra, http_port, gopher_port, "", "\\");
  site.write("tarnwick.ini", ini);

  // Filled in only when empty, so a second start keeps the same socket; "-" is left as it is and
  // means no --control option below.
  if (control_path.empty()) control_path = site.file("TWK");
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  pid = fork();
  // Child: standard output and error both go to the pipe's write end, then both original pipe
  // descriptors are closed, so only fds 1 and 2 keep the write end open here.
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    // Separate exit codes tell the child's failures apart: 126 when the site cannot be entered,
    // 125 when the identity change fails, 127 when execv returns.
    if (chdir(site.path.c_str()) != 0) _exit(126);
    if (!time_zone.empty()) setenv("TZ", time_zone.c_str(), 1);
    // TMPDIR is set when lock_dir is given, or when run_as is unset, in which case it points at
    // the site. With run_as set and no lock_dir, the inherited TMPDIR stays.
    if (!lock_dir.empty() || run_as < 0) {
      setenv("TMPDIR", lock_dir.empty() ? site.path.c_str() : lock_dir.c_str(), 1);
    }
    // The argv pointers refer into control_path and arguments, which live on in the child until
    // execv replaces its image.
    std::vector<const char*> argv = {TWK_BINARY, "--ini", "tarnwick.ini", "--headless"};
    if (control_path != "-") {
      argv.push_back("--control");
      argv.push_back(control_path.c_str());
    }
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    // Supplementary groups are cleared and the group id is set before the user id, because after
    // setuid to an unprivileged id the group calls would no longer be permitted.
    if (run_as >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(run_as)) != 0 ||
                        setuid(static_cast<uid_t>(run_as)) != 0)) {
      _exit(125);
    }
    // execv does not search PATH, and the working directory is already the site, so a relative
    // TWK_BINARY is resolved from there.
    execv(TWK_BINARY, const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  // Parent: closing its own copy of the write end is what lets a read see end of file once every
  // process holding the write end has exited.
  close(pipe_fds[1]);
  output_fd = pipe_fds[0];
  // Non-blocking, so a read after a spurious poll wake-up returns at once instead of hanging past
  // the deadline.
  fcntl(output_fd, F_SETFL, O_NONBLOCK);
  // With wait_listening false this returns true without waiting; otherwise success means
  // "Listening...\n" appeared within wait_for_output's default of 5000 ms.
  return !wait_listening || wait_for_output("Listening...\n");
}

// Searches the whole output from its start, so text written before this call also counts.
bool ServerProcess::wait_for_output(const std::string& text, int timeout_ms) {
  return read_output_until(text, 0, timeout_ms) != std::string::npos;
}

bool ServerProcess::wait_for_next(const std::string& text, int timeout_ms) {
  size_t at = read_output_until(text, next_from, timeout_ms);
  if (at == std::string::npos) return false;
  // The next search starts just past this match; e.g. "ok" found at 10 moves next_from to 12, so
  // the same text must be written again to match next time.
  next_from = at + text.size();
  return true;
}

// The output gathered so far is searched first, and more is read only while text is absent. Each
// pass polls for at most the time left and appends up to 4096 bytes, then searches again from
// from. Because the search covers the whole buffer, a match split across two reads is still found.
size_t ServerProcess::read_output_until(const std::string& text, size_t from, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  size_t at;
  while ((at = output.find(text, from)) == std::string::npos) {
    long long left = deadline - now_ms();
    if (left <= 0 || output_fd < 0) return std::string::npos;
    pollfd p{output_fd, POLLIN, 0};
    // A poll time-out or error, or a read of -1, just loops back to the deadline check.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    ssize_t got = read(output_fd, buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      close(output_fd);
      output_fd = -1;
    }
  }
  return at;
}

void ServerProcess::signal(int number) const {
  // Does nothing when there is no child: pid is -1 before start and after wait_exit has reaped it.
  if (pid > 0) kill(pid, number);
}

// Polls with WNOHANG every 10 ms so the deadline can end the wait. On time-out the child keeps
// running and pid is unchanged, so the destructor will still kill it. With no child it returns -1
// at once.
int ServerProcess::wait_exit(int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  while (pid > 0) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      pid = -1;
      // The rest of the output, up to the end of the pipe (a child the server left running
      // may hold it open; then the time-out ends the wait).
      read_output_until("\x01never", 0, 200);
      // A normal exit gives its exit code; death by a signal gives 128 plus the signal number,
      // e.g. SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (now_ms() > deadline) return -1;
    usleep(10000);
  }
  return -1;
}

// A child still running is killed with SIGKILL and reaped, so it does not outlive the test; the
// pipe is closed only if end of file was not already reached.
ServerProcess::~ServerProcess() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (output_fd >= 0) close(output_fd);
}

int connect_to(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // On a failed connect the socket is closed and -1 is returned.
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Each poll waits at most the time left. A recv of 0 (the peer closed) or an error ends the loop,
// and so does the deadline, so after a time-out the result may be partial.
std::string read_all(int socket, int timeout_ms) {
  std::string received;
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    long long left = deadline - now_ms();
    if (left <= 0) break;
    pollfd p{socket, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[65536];
    ssize_t got = recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    received.append(buffer, static_cast<size_t>(got));
  }
  return received;
}

// MSG_DONTWAIT drains whatever is queued and returns once recv would block or fails. A recv of 0
// appends "<closed>" after the bytes already read.
std::string read_available(int socket) {
  std::string received;
  char buffer[65536];
  for (;;) {
    ssize_t got = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      received.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got == 0) received += "<closed>";
    return received;
  }
}

std::string exchange(int port, const std::string& request, int timeout_ms) {
  int s = connect_to(port);
  // A connect failure comes back in the reply text rather than as a code.
  if (s < 0) return "<connect failed>";
  // An empty request sends nothing, so the reply is whatever the server sends on its own.
  // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test.
  if (!request.empty()) send(s, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply = read_all(s, timeout_ms);
  close(s);
  return reply;
}

// Reads the command's standard output to its end. The exit status from pclose is discarded, and a
// failed popen gives an empty string.
std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

}  // namespace test_support
