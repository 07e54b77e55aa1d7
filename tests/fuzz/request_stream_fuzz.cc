// The request reader and parser fed a byte stream through a socket, as a client sends it:
// the input is a list of steps, each sending a piece of bytes, half-closing the client's
// side, or resetting the connection. Between steps the loop handles what came, as it would.
// Whatever the bytes, the slot must end idle and the table must be left whole.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/close.h"
#include "core/connection.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_site_server("greedy=1\r\npollevery=1\r\nmaxbody=4\r\n");
  return 0;
}

namespace {

bool still_ours(const Connection* c, int socket) { return c->state != state_idle && c->socket == socket; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  int peer = -1;
  Connection* c = fuzz::open_pair_slot(&peer);
  int socket = c->socket;
  bool peer_open = true;
  while (!in.empty() && peer_open) {
    uint8_t step = in.byte();
    switch (step % 8) {
      case 6:  // the client is done sending
        shutdown(peer, SHUT_WR);
        break;
      case 7:  // the client goes away, unread answer bytes and all (a reset when any wait)
        close(peer);
        peer_open = false;
        break;
      default: {
        std::string_view piece = in.take(step / 8 + 1 + (step % 8) * 32);
        // A send the server refuses (it closed the connection) ends the steps; the socket
        // is still closed below.
        if (send(peer, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) in.at = in.size;
        break;
      }
    }
    fuzz::pump(0);
    if (peer_open && fuzz::drain(peer) < 0) break;
  }
  // Let an answer that is under way finish, as the timer's turns would.
  for (int turn = 0; turn < 200 && still_ours(c, socket) && c->state != state_read; ++turn) {
    fuzz::pump(1);
    if (peer_open) fuzz::drain(peer);
  }
  if (still_ours(c, socket)) close_connection(c);
  fuzz::pump(0);
  if (peer_open) close(peer);
  if (count_in_use() != 0) {
    fprintf(stderr, "a slot was left in use\n");
    abort();
  }
  return 0;
}
