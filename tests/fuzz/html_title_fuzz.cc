// The title finder on HTML files of any bytes and any length limit: a title found is at
// most that long and holds no "<", CR or LF.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "output/menu_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  int limit = static_cast<int>(in.byte() % 90);
  static const std::string path = fuzz::scratch_file("page.htm");
  fuzz::write_file(path, in.rest());
  std::vector<char> out(static_cast<size_t>(limit) + 1 + 8, 'X');
  int found = findHTMLtitle(path.c_str(), out.data(), limit);
  if (found != 0 && found != 1) abort();
  for (size_t i = static_cast<size_t>(limit) + 1; i < out.size(); ++i) {
    if (out[i] != 'X') abort();
  }
  if (found == 1) {
    size_t length = strnlen(out.data(), static_cast<size_t>(limit) + 1);
    if (length > static_cast<size_t>(limit)) abort();
    if (strpbrk(out.data(), "<\r\n") != nullptr) abort();
  }
  return 0;
}
