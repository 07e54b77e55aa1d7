// What the fuzz targets share: a scratch site made once per process, the server started in
// it (listeners on loopback, the table, the timer), a slot on a socket pair, and a byte
// reader that cuts a fuzzer's input into the pieces a target needs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct Connection;

namespace fuzz {

// The scratch directory of this process (made on first use, removed at exit), without a
// trailing slash.
const std::string& scratch();
// scratch() + "/" + name.
std::string scratch_file(const std::string& name);
// Writes `bytes` to the file, replacing it; aborts when it cannot.
void write_file(const std::string& path, std::string_view bytes);
// The file's bytes; empty when it cannot be read.
std::string read_file(const std::string& path);

// Writes a site under the scratch directory (html, gopher, logs and temp folders, a few
// pages, a listing, an image map, a message board) and an ini for it, then starts the
// server there with its screen log thrown away. `extra` lines go into [Options] first.
// Aborts when the server cannot start. Call once, from LLVMFuzzerInitialize.
void start_site_server(const std::string& extra = "");

// Takes a free slot for one end of a new socket pair and puts it under notification as an
// accepted connection is; `*peer` receives the other end (non-blocking). Returns the slot.
Connection* open_pair_slot(int* peer);
// Handles every message the loop has ready, waiting at most `wait_ms` for the first.
// Returns the number handled.
int pump(int wait_ms);
// Reads whatever waits on `socket` and throws it away; returns the bytes read, -1 once
// the other end has closed.
long drain(int socket);

// Cuts a fuzzer's input into pieces, front to back, never failing: past the end every
// number is 0 and every text empty.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  bool empty() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  // A number in [0, limit).
  size_t number(size_t limit) { return limit == 0 ? 0 : (static_cast<size_t>(byte()) << 8 | byte()) % limit; }
  // The bytes up to the next `separator` (or the end), without it.
  std::string_view until(uint8_t separator);
  // At most `count` bytes.
  std::string_view take(size_t count);
  std::string_view rest() { return take(size); }
};

}  // namespace fuzz
