/*
 * Runs the server in the test process for InProcessServer. start writes a site and configuration
 * and starts the server, and the pump functions drive its message loop from the test thread. The
 * destructor closes open connections before stopping the server and dropping cached profiles.
 */
#include "support/in_process.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "config/settings.h"
#include "core/close.h"
#include "core/connection.h"
#include "core/dispatch.h"
#include "core/server.h"
#include "log/screen_log.h"
#include "platform/ini.h"
#include "platform/loop.h"

namespace test_support {

int InProcessServer::start(const std::string& extra) {
  http_port = free_port();
  gopher_port = free_port();
  for (const char* dir : {"html", "gopher", "logs", "temp"}) {
    std::filesystem::create_directories(site.file(dir));
  }
  // The ini names the site root with a trailing slash and the two fresh ports; ini_file_name then
  // points at the file.
  std::string ini = make_ini(extra, http_port, gopher_port, site.path + "/", "/");
  site.write("tarnwick.ini", ini);
  snprintf(ini_file_name, sizeof ini_file_name, "%s", site.file("tarnwick.ini").c_str());
  // Cached profiles are dropped so the server reads the file just written, not one cached by an
  // earlier test.
  platform::forget_profiles();
  screen_log_set_capture(&log);
  return start_server();
}

bool InProcessServer::pump_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::Message message;
    // Waits up to 10 ms for a message; when none arrives, done and the deadline are checked again.
    if (!platform::peek_message(&message, 10)) continue;
    // Counted before dispatch, but done is checked only after notify_procedure returns, so
    // pump_tick ends after the tick has been handled.
    if (message.kind == platform::MessageKind::timer) ++timer_messages;
    notify_procedure(message);
  }
  return true;
}

bool InProcessServer::pump_tick(int timeout_ms) {
  int handled = timer_messages;
  return pump_until([&] { return timer_messages > handled; }, timeout_ms);
}

void InProcessServer::run_client(const std::function<void()>& client, int timeout_ms) {
  std::atomic<bool> finished{false};
  std::thread thread([&] {
    client();
    finished = true;
  });
  // The thread is joined even if pumping timed out, so this then blocks until the client returns.
  pump_until([&] { return finished.load(); }, timeout_ms);
  thread.join();
}

InProcessServer::~InProcessServer() {
  // slots is null when the server never started; each connection that is not idle is closed before
  // stop_server.
  if (connection_table.slots != nullptr) {
    for (int i = 0; i < table_size; ++i) {
      Connection* c = &connection_table.slots[i];
      if (c->state != state_idle) close_connection(c);
    }
  }
  stop_server();
  platform::loop_close();
  platform::forget_profiles();
  screen_log_set_capture(nullptr);
}

}  // namespace test_support
