// A configuration file of its own for each test: ini_file_name points at "tarnwick.ini"
// in a fresh directory, the screen log is captured into `log_`, and afterwards the tables
// read are freed and the globals put back.
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "support/temp_dir.h"

namespace test_support {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the configuration file and drops the cached profiles, so the next read sees it.
  void write_ini(const std::string& content);

  TempDir dir_;
  std::string log_;

 private:
  char saved_ini_[sizeof ini_file_name];
};

}  // namespace test_support
