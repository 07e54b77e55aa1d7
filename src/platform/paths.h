// Conversion of the server's DOS-form paths into the paths the system calls take.
#pragma once
#include <string>

namespace platform {

// Every "\" becomes "/" and a leading drive "X:" is dropped, so "c:\twk\html\a.htm" opens
// "/twk/html/a.htm"; a relative path stays relative to the current directory. A null
// path gives the empty text.
std::string posix_path(const char* dos_path);

}  // namespace platform
