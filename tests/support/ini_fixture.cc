/*
 * Points the global ini_file_name at a per-test file and captures the screen log in SetUp.
 * TearDown frees the tables read, drops cached profiles and restores the previous name.
 */
#include "support/ini_fixture.h"

#include <cstdio>

#include "config/tables.h"
#include "log/screen_log.h"
#include "platform/ini.h"

namespace test_support {

void IniFileTest::SetUp() {
  snprintf(saved_ini_, sizeof saved_ini_, "%s", ini_file_name);
  snprintf(ini_file_name, sizeof ini_file_name, "%s", dir_.file("tarnwick.ini").c_str());
  screen_log_set_capture(&log_);
}

void IniFileTest::TearDown() {
  free_tables();
  screen_log_set_capture(nullptr);
  platform::forget_profiles();
  snprintf(ini_file_name, sizeof ini_file_name, "%s", saved_ini_);
}

// Dropping the cache makes the next profile read see the new content.
void IniFileTest::write_ini(const std::string& content) {
  dir_.write("tarnwick.ini", content);
  platform::forget_profiles();
}

}  // namespace test_support
