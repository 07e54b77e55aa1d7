// The one way tests make a scratch directory: a fresh directory under /tmp, removed with
// everything in it when the object goes.
#pragma once
#include <string>

namespace test_support {

struct TempDir {
  std::string path;  // absolute, without a trailing slash

  // Makes the directory; a test cannot go on without it, so a failure aborts.
  TempDir();
  ~TempDir();
  // A moved-from directory is empty and removes nothing.
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return path + "/" + name; }
  // `name` as the server's settings write paths: "c:" and backslashes.
  std::string dos_file(const std::string& name) const;
  // Writes a file (creating its parent directories) with the given bytes; a failure fails
  // the test.
  void write(const std::string& name, const std::string& bytes) const;
  // The file's bytes; empty when it cannot be read.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Makes a directory and its missing parents.
  void make_directory(const std::string& name) const;
};

}  // namespace test_support
