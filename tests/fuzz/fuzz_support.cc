/*
 * Gives the fuzz targets a shared harness. scratch() makes one temporary directory per process,
 * under /dev/shm when it is writable and /tmp otherwise, and the file helpers and
 * start_site_server write into it. start_site_server lays out a small site, writes an ini that
 * points at it with two loopback ports, aims ini_file_name at that ini and starts the server with
 * its screen log captured. open_pair_slot puts one end of a socket pair into a connection slot
 * under notification. pump then dispatches the loop's ready messages and drain empties the other
 * end. Input hands out the fuzzer's bytes front to back.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/settings.h"
#include "core/connection.h"
#include "core/dispatch.h"
#include "core/server.h"
#include "log/screen_log.h"
#include "platform/ini.h"
#include "platform/loop.h"

namespace fuzz {
namespace {

// Stays empty until scratch() first makes the directory, and remove_scratch reads empty as nothing
// to remove.
std::string scratch_path;

void remove_scratch() {
  std::error_code ignored;
  if (!scratch_path.empty()) std::filesystem::remove_all(scratch_path, ignored);
}

// Binds to port 0 on loopback so the kernel picks a free port, then reads the number back with
// getsockname. Returns 0 when bind or getsockname fails.
int loopback_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // Closing the socket lets the server bind the same port later from the ini.
  close(s);
  return port;
}

// The screen log is kept here and cut back now and then: targets never read it.
std::string screen_log;

}  // namespace

// mkdtemp rewrites the trailing XXXXXX in the string itself, hence name.data(). Later calls see a
// non-empty path, so the directory is made and the atexit cleanup registered only once.
const std::string& scratch() {
  if (scratch_path.empty()) {
    // Memory-backed when the system has it: the targets write a file per input.
    std::string name = access("/dev/shm", W_OK) == 0 ? "/dev/shm/twk-fuzz-XXXXXX" : "/tmp/twk-fuzz-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) abort();
    scratch_path = name;
    atexit(remove_scratch);
  }
  return scratch_path;
}

std::string scratch_file(const std::string& name) { return scratch() + "/" + name; }

// A first failed open is taken to mean missing parent folders. They are created and the open is
// retried once, so scratch_file("a/b.txt") works before "a" exists. A failed retry or a short
// write aborts.
void write_file(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
  close(fd);
}

// A file that cannot be opened gives an empty iterator range and so an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folders and pages come first, then the ini, and only then start_server. The screen log is
// captured before the start, so a failed start can print what the server wrote.
void start_site_server(const std::string& extra) {
  const std::string& root = scratch();
  for (const char* dir : {"html/sub", "gopher", "logs", "temp", "boards"}) {
    std::filesystem::create_directories(root + "/" + dir);
  }
  write_file(root + "/html/index.htm", "<html><title>Home</title>Hits: $hits, $date</html>\r\n");
  write_file(root + "/html/plain.txt", "plain text\r\n");
  write_file(root + "/html/sub/page.htm", "<h1>Sub</h1>\r\n");
  write_file(root + "/html/click.map",
             "rect /sub/page.htm 0,0 10,10\r\ncirc /plain.txt 50,50 5\r\n"
             "poly /index.htm 20,20 30,20 25,30\r\ndefault /index.htm\r\n");
  write_file(root + "/gopher/about.txt", "about\r\n");
  write_file(root + "/gopher/menu.gop", "name=About\r\ntype=0\r\npath=./about.txt\r\n");
  std::string ini = "[Options]\r\n" + extra;
  // Each call binds and releases its own socket, so the HTTP and Gopher listeners get separately
  // chosen ports.
  ini += "httpport=" + std::to_string(loopback_port()) + "\r\n";
  ini += "gopherport=" + std::to_string(loopback_port()) + "\r\n";
  ini += "ip=127.0.0.1\r\nhostname=fuzzhost\r\nwebdirbrowsing=1\r\nlogstatus=1\r\n";
  ini += "tempdir=" + root + "/temp/\r\nlogdir=" + root + "/logs/\r\n";
  ini += "webdir=" + root + "/html/\r\ngopherdir=" + root + "/gopher/\r\n";
  write_file(root + "/tarnwick.ini", ini);
  snprintf(ini_file_name, sizeof ini_file_name, "%s", (root + "/tarnwick.ini").c_str());
  // Drops any cached profile contents so the freshly written ini is what gets read.
  platform::forget_profiles();
  screen_log_set_capture(&screen_log);
  if (start_server() != 0) {
    fprintf(stderr, "fuzz: the server did not start:\n%s\n", screen_log.c_str());
    abort();
  }
}

// fds[0] goes into the slot and fds[1] is handed back as the peer; both are non-blocking. The slot
// end is registered for read, write, out-of-band and close events as an accepted socket would be.
// Any failure aborts.
Connection* open_pair_slot(int* peer) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) abort();
  int index = allocate_slot(fds[0]);
  if (index < 0) abort();
  platform::note_accepted(fds[0]);
  if (platform::async_select(fds[0], platform::fd_read | platform::fd_write | platform::fd_oob |
                                         platform::fd_close) != 0) {
    abort();
  }
  *peer = fds[1];
  return &connection_table.slots[index];
}

// The captured log is cleared once it passes 1 MiB (1 << 20 bytes). Only the first peek waits
// wait_ms; later peeks wait 0, so the call returns as soon as the queue is empty.
int pump(int wait_ms) {
  if (screen_log.size() > (1 << 20)) screen_log.clear();
  int handled = 0;
  platform::Message message;
  while (platform::peek_message(&message, handled == 0 ? wait_ms : 0)) {
    notify_procedure(message);
    ++handled;
  }
  return handled;
}

// Reads in 64 KiB pieces until read stops returning bytes. For example, 70000 waiting bytes
// followed by EAGAIN give 65536 + 4464 = 70000. A 0 from read means the other end closed, and -1
// is returned even if bytes were read first.
long drain(int socket) {
  char buffer[65536];
  long total = 0;
  for (;;) {
    ssize_t n = read(socket, buffer, sizeof buffer);
    if (n > 0) {
      total += n;
      continue;
    }
    if (n == 0) return -1;
    return total;
  }
}

// Example: on the bytes "ab", 0, "c" with separator 0, this returns "ab" and leaves at at 3. at
// steps over the separator only when one was found, so a call at the end returns an empty view.
std::string_view Input::until(uint8_t separator) {
  size_t start = at;
  while (at < size && data[at] != separator) ++at;
  std::string_view piece(reinterpret_cast<const char*>(data) + start, at - start);
  if (at < size) ++at;
  return piece;
}

// Clamps count to what is left. For example, size 10, at 7 and count 5 give 3 bytes. The at >=
// size check covers an at already moved to the end by a caller.
std::string_view Input::take(size_t count) {
  size_t length = count < size - at ? count : size - at;
  if (at >= size) length = 0;
  std::string_view piece(reinterpret_cast<const char*>(data) + at, length);
  at += length;
  return piece;
}

}  // namespace fuzz
