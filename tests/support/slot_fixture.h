// A connection slot of the real table on one end of a socket pair, so a test reads exactly
// what a client would receive. The server's globals are saved and restored around each test
// and the temp and log directories and the ini file point into a fresh directory.
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/connection.h"
#include "core/server.h"
#include "support/temp_dir.h"

namespace test_support {

class SlotTest : public ::testing::Test {
 protected:
  // Starts from default settings, a fresh table and an empty access log, with the screen
  // log captured into `log_`. Derived set-ups call this first, then open_slot() when
  // their own files are in place.
  void SetUp() override;
  // Closes the connection if it is still in use and puts the globals back.
  void TearDown() override;

  // Starts the next row of a table from where a new test starts: the fixture's own
  // TearDown, a fresh directory, then its SetUp. Call it as
  // ASSERT_NO_FATAL_FAILURE(next_case()) so a failed set-up ends the test.
  void next_case();

  // Allocates `c_` on one end of a socket pair; `peer_` is the other end, non-blocking.
  // With `non_blocking` the slot's end is non-blocking too, as an accepted socket is, so
  // the send engine meets "would block" where a client would not read.
  void open_slot(bool non_blocking = false);
  // Closes the connection if it is still in use, and the peer's end.
  void close_slot();

  std::string file(const std::string& name) const { return dir_.file(name); }
  // Writes a file in the fixture directory, creating the directories it goes in.
  void write_file(const std::string& name, const std::string& bytes) { dir_.write(name, bytes); }
  // The file's bytes, or "<missing>".
  std::string read_file(const std::string& name) const;
  // What the client received; the connection must be closed, so the read ends at the end
  // of the stream, not at "would block".
  std::string read_peer();

  TempDir dir_;
  std::string log_;
  Connection* c_ = nullptr;
  int peer_ = -1;

 private:
  Settings saved_settings_;
  char saved_address_[sizeof server_address];
  char saved_name_[sizeof server_name];
  char saved_ini_[sizeof ini_file_name];
};

}  // namespace test_support
