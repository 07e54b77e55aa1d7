/*
 * A gtest fixture that puts one slot of the server's global connection table on a socketpair, and
 * keeps the server's globals apart between tests. SetUp saves settings, server_address,
 * server_name and ini_file_name, resets settings, rebuilds the table, and points tempdir, logdir
 * and the ini file into dir_. TearDown closes the slot, stops log capture, forgets loaded profiles
 * and restores the saved values. open_slot must follow SetUp, and read_peer needs the connection
 * already idle.
 */
#include "support/slot_fixture.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "core/close.h"
#include "log/screen_log.h"
#include "platform/ini.h"

namespace test_support {

void SlotTest::SetUp() {
  saved_settings_ = settings;
  // A default Settings replaces the global one, so no value from an earlier test or a real ini
  // carries over.
  settings = Settings{};
  snprintf(saved_address_, sizeof saved_address_, "%s", server_address);
  snprintf(saved_name_, sizeof saved_name_, "%s", server_name);
  snprintf(saved_ini_, sizeof saved_ini_, "%s", ini_file_name);
  ASSERT_EQ(create_table(), table_size);
  snprintf(settings.tempdir, sizeof settings.tempdir, "%s/", dir_.path.c_str());
  snprintf(settings.logdir, sizeof settings.logdir, "%s/", dir_.path.c_str());
  snprintf(ini_file_name, sizeof ini_file_name, "%s", file("tarnwick.ini").c_str());
  // The access log is only ever appended to, so the close needs it to exist.
  write_file("twk.log", "");
  log_.clear();
  screen_log_set_capture(&log_);
}

void SlotTest::TearDown() {
  close_slot();
  screen_log_set_capture(nullptr);
  platform::forget_profiles();
  settings = saved_settings_;
  snprintf(server_address, sizeof server_address, "%s", saved_address_);
  snprintf(server_name, sizeof server_name, "%s", saved_name_);
  snprintf(ini_file_name, sizeof ini_file_name, "%s", saved_ini_);
}

void SlotTest::next_case() {
  TearDown();
  // The move assignment swaps paths, so the old directory goes with the temporary at the end of
  // this statement, and SetUp then points into the new one.
  dir_ = TempDir();
  SetUp();
}

void SlotTest::open_slot(bool non_blocking) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  for (int fd : {fds[0], fds[1]}) {
    // The peer end is always non-blocking; the slot's end only when asked.
    if (fd == fds[1] || non_blocking) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  peer_ = fds[1];
  int index = allocate_slot(fds[0]);
  ASSERT_GE(index, 0);
  c_ = &connection_table.slots[index];
}

void SlotTest::close_slot() {
  if (c_ != nullptr && c_->state != state_idle) close_connection(c_);
  if (peer_ >= 0) close(peer_);
  // Resetting both fields means a second call, as TearDown makes after a test's own close_slot,
  // does nothing.
  c_ = nullptr;
  peer_ = -1;
}

std::string SlotTest::read_file(const std::string& name) const {
  return dir_.exists(name) ? dir_.read(name) : "<missing>";
}

std::string SlotTest::read_peer() {
  EXPECT_EQ(c_->state, state_idle);
  std::string text;
  char buffer[65536];
  ssize_t count;
  while ((count = read(peer_, buffer, sizeof buffer)) > 0) text.append(buffer, count);
  EXPECT_EQ(count, 0) << "the socket was not closed";
  return text;
}

}  // namespace test_support
