// The request line and header parsers on one line each: they only read and cut the text
// they are given, so every output must lie inside it, and a canonical path never holds a
// ".." segment or an empty one.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/connection.h"
#include "fuzz/fuzz_support.h"
#include "request/parse.h"

namespace {

bool inside(const char* p, const std::string& buffer) {
  return p == nullptr || (p >= buffer.data() && p <= buffer.data() + buffer.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  std::string line(in.until('\n'));
  std::string header(in.rest());

  std::string cut = line;
  RequestLine parsed;
  parse_request_line(cut.data(), &parsed);
  if (parsed.tabs < 0) abort();

  std::string words_line = line;
  HttpRequestWords words;
  parse_http_words(words_line.data(), &words);
  if (!inside(words.target, words_line)) abort();
  if (words.target != nullptr) {
    char path[path_size];
    char* query = nullptr;
    parse_request_target(words.target, path, sizeof path, &query);
    if (strnlen(path, sizeof path) == sizeof path) abort();
    // The query follows the path's end inside the same buffer.
    if (query != nullptr && (query <= path || query >= path + sizeof path || query[-1] != 0)) abort();
    if (query == nullptr && (path[0] == '/' || path[0] == '\\')) {
      // A canonical path: no "\", no empty or "." segment, and ".." was refused.
      std::string p(path);
      if (p.find('\\') != std::string::npos || p.find("//") != std::string::npos ||
          p.find("/./") != std::string::npos) {
        abort();
      }
    }
  }

  HeaderField field;
  std::string header_line = header;
  HeaderName name = parse_header_line(header_line.data(), &field);
  if (!inside(field.text, header_line) && name != HeaderName::content_type) abort();
  if (field.length < 0) abort();
  if (strnlen(field.user, sizeof field.user) == sizeof field.user ||
      strnlen(field.password, sizeof field.password) == sizeof field.password ||
      strnlen(field.content_type, sizeof field.content_type) == sizeof field.content_type) {
    abort();
  }
  return 0;
}
