// A connection slot of the real table on one end of a socket pair, so a test reads exactly
// what a client would receive. The server's globals are saved and restored around each test
// and the temp and log directories and the ini file point into a fresh directory.
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/connection.h"
#include "core/server.h"

namespace test_support {

class SlotTest : public ::testing::Test {
 protected:
  // Starts from default settings, a fresh table and an empty access log, with the screen
  // log captured into `log_`. Derived set-ups call this first, then open_slot() when
  // their own files are in place.
  void SetUp() override;
  // Closes the connection if it is still in use and puts the globals back.
  void TearDown() override;

  // Allocates `c_` on one end of a socket pair; `peer_` is the other end, non-blocking.
  void open_slot();

  std::string file(const std::string& name) const { return directory_ + "/" + name; }
  // Writes a file in the fixture directory (the directory it goes in must exist).
  void write_file(const std::string& name, const std::string& bytes);
  // The file's bytes, or "<missing>".
  std::string read_file(const std::string& name) const;
  // What the client received; the connection must be closed, so the read ends at the end
  // of the stream, not at "would block".
  std::string read_peer();

  std::string directory_;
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
