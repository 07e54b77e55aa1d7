#include "support/slot_fixture.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/close.h"
#include "log/screen_log.h"
#include "platform/ini.h"

namespace test_support {

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

void SlotTest::SetUp() {
  saved_settings_ = settings;
  settings = Settings{};
  snprintf(saved_address_, sizeof saved_address_, "%s", server_address);
  snprintf(saved_name_, sizeof saved_name_, "%s", server_name);
  snprintf(saved_ini_, sizeof saved_ini_, "%s", ini_file_name);
  ASSERT_EQ(create_table(), table_size);
  char directory[] = "/tmp/slot_test_XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  directory_ = directory;
  snprintf(settings.tempdir, sizeof settings.tempdir, "%s/", directory);
  snprintf(settings.logdir, sizeof settings.logdir, "%s/", directory);
  snprintf(ini_file_name, sizeof ini_file_name, "%s/tarnwick.ini", directory);
  // The access log is only ever appended to, so the close needs it to exist.
  write_file("twk.log", "");
  log_.clear();
  screen_log_set_capture(&log_);
}

void SlotTest::TearDown() {
  if (c_ != nullptr && c_->state != state_idle) close_connection(c_);
  screen_log_set_capture(nullptr);
  if (peer_ >= 0) close(peer_);
  c_ = nullptr;
  peer_ = -1;
  platform::forget_profiles();
  if (!directory_.empty()) nftw(directory_.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
  settings = saved_settings_;
  snprintf(server_address, sizeof server_address, "%s", saved_address_);
  snprintf(server_name, sizeof server_name, "%s", saved_name_);
  snprintf(ini_file_name, sizeof ini_file_name, "%s", saved_ini_);
}

void SlotTest::open_slot() {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  peer_ = fds[1];
  int index = allocate_slot(fds[0]);
  ASSERT_GE(index, 0);
  c_ = &connection_table.slots[index];
}

void SlotTest::write_file(const std::string& name, const std::string& bytes) {
  FILE* out = fopen(file(name).c_str(), "wb");
  ASSERT_NE(out, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), out);
  fclose(out);
}

std::string SlotTest::read_file(const std::string& name) const {
  FILE* in = fopen(file(name).c_str(), "rb");
  if (in == nullptr) return "<missing>";
  std::string content;
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, in)) > 0) content.append(buffer, count);
  fclose(in);
  return content;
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
