// Runs the server inside the test process on loopback, so a test can flip switches
// (pause), move the clock and read the screen log directly. Clients run in threads while
// the test thread pumps the message loop.
#pragma once
#include <functional>
#include <string>

#include "support/server_process.h"

namespace test_support {

struct InProcessServer {
  TempDir site;
  int http_port = 0;
  int gopher_port = 0;
  std::string log;  // the screen log
  int timer_messages = 0;  // timer messages handled so far (each runs the tick's sweep)

  // Writes an ini with absolute directories under the site (lines of `extra` override
  // [Options] keys) and starts the server. Returns start_server's result.
  int start(const std::string& extra = "");
  // Pumps messages until `done` holds or `timeout_ms` passes; returns `done()`.
  bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000);
  // Pumps messages until one more timer message has been handled, so the tick's sweep
  // has run since the call. Returns false on time-out.
  bool pump_tick(int timeout_ms = 5000);
  // Runs `client` in a thread while pumping; returns when it has finished.
  void run_client(const std::function<void()>& client, int timeout_ms = 5000);
  ~InProcessServer();
};

}  // namespace test_support
