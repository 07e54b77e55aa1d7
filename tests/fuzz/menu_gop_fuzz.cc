// menu.gop files of any bytes: the table keeps at most its hundred entries, and every text
// of an entry fits its field.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "output/menu_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::scratch_file("menu.gop");
  fuzz::write_file(path, std::string_view(reinterpret_cast<const char*>(data), size));
  menu_count = 0;
  if (load_menu_file(path.c_str()) != 0) abort();
  if (menu_count < 0 || menu_count > max_menu_entries) abort();
  for (int i = 0; i < menu_count; ++i) {
    const MenuEntry& e = menu_table[i];
    if (strnlen(e.name, sizeof e.name) == sizeof e.name ||
        strnlen(e.path, sizeof e.path) == sizeof e.path ||
        strnlen(e.host, sizeof e.host) == sizeof e.host ||
        strnlen(e.port, sizeof e.port) == sizeof e.port) {
      abort();
    }
  }
  return 0;
}
