/*
 * Owns one mkdtemp directory under /tmp for the object's lifetime, and removes the whole tree in
 * the destructor, ignoring errors. Move construction takes the path and leaves the source empty,
 * which its destructor skips. Move assignment swaps the paths, so the target's old directory is
 * removed when the source goes. The file helpers all build paths with file(), so names may contain
 * subdirectories.
 */
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

namespace test_support {

TempDir::TempDir() {
  char pattern[] = "/tmp/twk-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

TempDir::TempDir(TempDir&& other) noexcept : path(std::exchange(other.path, "")) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  std::swap(path, other.path);
  return *this;
}

// E.g. /tmp/twk-test-abc123/a/b becomes c:\tmp\twk-test-abc123\a\b.
std::string TempDir::dos_file(const std::string& name) const {
  std::string dos = "c:" + file(name);
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos;
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  std::filesystem::path full = file(name);
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  // Checked after close so that a failed flush also fails the test.
  if (!out) ADD_FAILURE() << "cannot write " << full;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool TempDir::exists(const std::string& name) const {
  std::error_code ignored;
  return std::filesystem::exists(file(name), ignored);
}

void TempDir::make_directory(const std::string& name) const {
  std::filesystem::create_directories(file(name));
}

}  // namespace test_support
