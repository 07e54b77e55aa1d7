// The decoders of client texts: url_decode in place (never longer than its input),
// Base64 into the room its contract asks for, and the form-field cutter (every field lies
// inside the body, holds no "&", and the fields are found in order).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cgi/forms.h"
#include "fuzz/fuzz_support.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  uint8_t which = in.byte();
  std::string text(in.rest());

  if (which % 3 == 0) {
    std::string decoded = text;
    size_t length = strlen(decoded.c_str());
    url_decode(decoded.data());
    if (strlen(decoded.c_str()) > length) abort();
  } else if (which % 3 == 1) {
    size_t length = strlen(text.c_str());
    size_t room = length / 4 * 3 + 3 + 1;
    std::vector<char> out(room + 8, 'X');
    int decoded = base64_decode(text.c_str(), out.data(), room);
    if (decoded < 0 || static_cast<size_t>(decoded) >= room || out[decoded] != 0) abort();
    for (size_t i = room; i < out.size(); ++i) {
      if (out[i] != 'X') abort();
    }
  } else {
    std::vector<char> body(text.begin(), text.end());
    body.push_back(0);
    char* end = body.data() + text.size();
    char* cursor = body.data();
    const char* previous = body.data() - 1;
    while (char* field = next_form_field(&cursor, end)) {
      if (field <= previous || field > end || cursor < field || cursor > end + 1) abort();
      if (*field == 0 && field != end) {
        // An empty field is never returned, unless a NUL byte stands where it starts.
        if (text[static_cast<size_t>(field - body.data())] != 0) abort();
      }
      if (strchr(field, '&') != nullptr) abort();
      previous = field;
    }
  }
  return 0;
}
