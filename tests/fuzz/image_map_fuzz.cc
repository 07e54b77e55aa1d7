// Map files and clicks: any map file, any query. The answer is a region's URL, the
// "Nothing was found" text or an error, and always fits the room given.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "request/image_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  std::string query(in.until(0));
  static const std::string map = fuzz::scratch_file("fuzz.map");
  fuzz::write_file(map, in.rest());
  char out[map_out_size + 16];
  memset(out, 'X', sizeof out);
  size_t room = 1 + in.size % map_out_size;
  int result = map_image_click(map.c_str(), query.c_str(), out, room);
  if (result != map_region_found && result != map_nothing_found && result != map_no_memory) abort();
  if (strnlen(out, room) == room) abort();
  for (size_t i = room; i < sizeof out; ++i) {
    if (out[i] != 'X') abort();
  }
  is_image_map_request(query.c_str(), "1,1");
  return 0;
}
