// The control channel's line protocol fed a byte stream through its socket, as a control
// program sends it: the input is a list of steps, each sending a piece of bytes,
// half-closing the client's side, or closing it. Between steps the loop hands the
// channel its messages, as the server's loop does. Whatever the lines, once the client
// has gone no conversation may be left open.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/dispatch.h"
#include "fuzz/fuzz_support.h"
#include "platform/loop.h"
#include "ui/dde.h"

namespace {

std::string control_path;

// Handles what the loop has ready, the control channel's messages first.
void pump(int wait_ms) {
  platform::Message message;
  int handled = 0;
  while (platform::peek_message(&message, handled == 0 ? wait_ms : 0)) {
    ++handled;
    if (message.kind == platform::MessageKind::timer) ui::dde_tick();
    if (!ui::dde_procedure(message)) notify_procedure(message);
  }
}

int connect_control() {
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", control_path.c_str());
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) abort();
  return s;
}

void drain(int s) {
  char buffer[4096];
  while (recv(s, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_site_server("pollevery=1\r\n");
  control_path = fuzz::scratch_file("control");
  if (!ui::dde_open(control_path)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  int client = connect_control();
  pump(0);
  bool open = true;
  while (!in.empty() && open) {
    uint8_t step = in.byte();
    switch (step % 8) {
      case 6:
        shutdown(client, SHUT_WR);
        break;
      case 7:
        close(client);
        open = false;
        break;
      default: {
        std::string_view piece = in.take(step / 8 + 1 + (step % 8) * 32);
        // A send the channel refuses (it ended the connection) ends the steps; the
        // socket is still closed below.
        if (send(client, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) in.at = in.size;
        break;
      }
    }
    pump(0);
    if (open) drain(client);
  }
  if (open) close(client);
  for (int turn = 0; turn < 100 && ui::dde_any_open(); ++turn) pump(1);
  if (ui::dde_any_open()) {
    fprintf(stderr, "a conversation was left open after its client had gone\n");
    abort();
  }
  return 0;
}
