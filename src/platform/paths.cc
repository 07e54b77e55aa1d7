/*
 * Rewrites a DOS-form path for the system calls by dropping a drive prefix and turning backslashes
 * into slashes.
 */
#include "platform/paths.h"

#include <cctype>

namespace platform {

std::string posix_path(const char* dos_path) {
  if (dos_path == nullptr) return std::string();
  const char* text = dos_path;
  if (isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') text += 2;
  std::string path(text);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

}  // namespace platform
