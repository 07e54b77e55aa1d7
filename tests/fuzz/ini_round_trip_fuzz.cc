// The profile layer on any file and any client-made names: the file is read, some keys are
// written (names of any bytes, values of any bytes), the file is written to disk and read
// again. Every written key must read back as written (values as a value is read: CR and LF
// as blanks, blanks around it and wrapping quotes gone), every other key keeps the value it
// had, and what the cache answered before the write is what the disk answers after it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/ini.h"

namespace {

struct Key {
  std::string section;
  std::string key;
  std::string value;
  bool remove = false;
};

constexpr int value_room = 1 << 16;

std::string read_value(const Key& k, const std::string& file) {
  static char out[value_room];
  platform::profile_string(k.section.c_str(), k.key.c_str(), "\x01missing", out, sizeof out,
                           file.c_str());
  return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The value a write of `value` reads back as.
std::string as_read(std::string value) {
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  size_t first = 0;
  while (first < value.size() && blank(value[first])) ++first;
  size_t last = value.size();
  while (last > first && blank(value[last - 1])) --last;
  value = value.substr(first, last - first);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool same_name(const Key& a, const Key& b) {
  return lower(a.section) == lower(b.section) && lower(a.key) == lower(b.key);
}

std::string without_nul(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c == 0) c = '0';
  }
  return result;
}

void fail(const char* what, const Key& k, const std::string& got, const std::string& wanted) {
  fprintf(stderr, "%s: [%s] %s: got '%s', wanted '%s'\n", what, k.section.c_str(), k.key.c_str(),
          got.c_str(), wanted.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  static const std::string file = fuzz::scratch_file("fuzz.ini");
  fuzz::write_file(file, in.until(0xff));
  platform::forget_profiles();

  // Keys to write, then keys only read (to see that they keep their values).
  std::vector<Key> written;
  std::vector<Key> probes;
  while (!in.empty()) {
    uint8_t kind = in.byte();
    Key k;
    k.section = without_nul(in.until(0xfe));
    k.key = without_nul(in.until(0xfe));
    if (kind % 3 == 2) {
      probes.push_back(k);
      continue;
    }
    k.remove = kind % 7 == 6;
    k.value = without_nul(in.until(0xff));
    written.push_back(k);
  }
  std::vector<std::string> before;
  for (const Key& k : probes) before.push_back(read_value(k, file));

  for (const Key& k : written) {
    if (!platform::write_profile_string(k.section.c_str(), k.key.c_str(),
                                        k.remove ? nullptr : k.value.c_str(), file.c_str())) {
      abort();
    }
  }
  std::vector<std::string> cached;
  for (const Key& k : written) cached.push_back(read_value(k, file));
  if (!platform::flush_profile(file.c_str())) abort();
  platform::forget_profiles();

  for (size_t i = 0; i < written.size(); ++i) {
    const Key& k = written[i];
    // The last write of a name decides its value.
    const Key* last = &k;
    for (const Key& later : written) {
      if (same_name(later, k)) last = &later;
    }
    std::string got = read_value(k, file);
    if (got != cached[i] && last == &k) fail("cache and disk differ", k, got, cached[i]);
    // A removal takes the first line of a name away; a later duplicate line in the file
    // may then show.
    if (last->remove) continue;
    std::string wanted = as_read(last->value);
    if (got != wanted) fail("written key", k, got, wanted);
  }
  for (size_t i = 0; i < probes.size(); ++i) {
    bool touched = false;
    for (const Key& w : written) touched = touched || same_name(w, probes[i]);
    if (touched) continue;
    std::string got = read_value(probes[i], file);
    if (got != before[i]) fail("other key", probes[i], got, before[i]);
  }
  return 0;
}
