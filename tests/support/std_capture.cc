/*
 * Runs body with standard output and error both redirected into one temporary file. stdio is
 * flushed before and after, so buffered text lands on the correct side of the switch. The original
 * descriptors are then restored, and the file's contents are returned after the file is deleted.
 */
#include "support/std_capture.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace test_support {

std::string captured_output(const std::function<void()>& body) {
  char name[] = "/tmp/std_capture.XXXXXX";
  int file = mkstemp(name);
  EXPECT_GE(file, 0);
  fflush(stdout);
  fflush(stderr);
  int saved_out = dup(STDOUT_FILENO);
  int saved_err = dup(STDERR_FILENO);
  dup2(file, STDOUT_FILENO);
  dup2(file, STDERR_FILENO);
  body();
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  close(file);
  std::ifstream in(name, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  unlink(name);
  return content.str();
}

}  // namespace test_support
