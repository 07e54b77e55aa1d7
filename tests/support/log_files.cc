/*
 * Reads profile text and access logs as plain lines, to judge whether the files are whole and to
 * read values back. lines_of splits on LF and strips one CR. trim removes spaces, tabs and CRs.
 * for_each_key walks profile text section by section with lowered section and key names, and the
 * numeric lookups build on it.
 */
#include "support/log_files.h"

#include <cstdlib>
#include <regex>
#include <sstream>

namespace test_support {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// A last line without a line end is still returned, while a trailing newline adds no empty line,
// because std::getline stops at end of input.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Calls `each(section, key, value)` for every key line, in order.
template <typename Each>
void for_each_key(const std::string& text, Each each) {
  std::string section;
  for (const std::string& raw : lines_of(text)) {
    std::string line = trim(raw);
    // Blank lines, ";" comments and lines starting with NUL are skipped, like the lines profile
    // readers skip.
    if (line.empty() || line[0] == ';' || line[0] == '\0') continue;
    if (line[0] == '[' && line.find(']') != std::string::npos) {
      // The section name is the text between "[" and the last "]", trimmed and lowered; anything
      // after that "]" is ignored.
      section = lower(trim(line.substr(1, line.rfind(']') - 1)));
      continue;
    }
    size_t equals = line.find('=');
    // Lines without "=" are skipped here; bad_profile_lines is what reports them.
    if (equals == std::string::npos) continue;
    each(section, lower(trim(line.substr(0, equals))), trim(line.substr(equals + 1)));
  }
}

}  // namespace

std::vector<std::string> bad_profile_lines(const std::string& text) {
  std::vector<std::string> bad;
  if (!text.empty() && text.back() != '\n') bad.push_back("<no line end at the end>");
  std::vector<std::string> lines = lines_of(text);
  // Lines at the end that begin with a NUL byte are an append that has not been made
  // valid yet (readers skip them); a NUL byte anywhere else is damage.
  size_t valid = lines.size();
  while (valid > 0 && !lines[valid - 1].empty() && lines[valid - 1][0] == '\0') --valid;
  // Only lines before the trailing NUL-led run are checked; lines "a=1", "\0x", "\0y" leave just
  // "a=1".
  lines.resize(valid);
  for (const std::string& raw : lines) {
    if (raw.find('\0') != std::string::npos) bad.push_back("<a NUL byte>");
    std::string line = trim(raw);
    // A header counts only with a "]" after the "["; any line holding "=" counts, even a lone "=".
    bool whole = line.empty() || line[0] == ';' || (line[0] == '[' && line.find(']') != std::string::npos) ||
                 line.find('=') != std::string::npos;
    if (!whole) bad.push_back("'" + raw + "'");
  }
  return bad;
}

std::vector<std::string> bad_access_log_lines(const std::string& text) {
  // The bracket holds dd/Mon/yyyy:hh:mm:ss and a signed four-digit zone; status may be any
  // non-blank token but the byte count must be digits.
  static const std::regex whole(R"(\S+ - \S+ \[\d\d/\w{3}/\d{4}:\d\d:\d\d:\d\d [-+]\d{4}\] ".*" \S+ \d+)");
  std::vector<std::string> bad;
  // A one-character text cannot end in CR LF, so it is reported.
  if (!text.empty() && (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)) {
    bad.push_back("<no CR LF at the end>");
  }
  for (const std::string& line : lines_of(text)) {
    if (!line.empty() && !std::regex_match(line, whole)) bad.push_back("'" + line + "'");
  }
  return bad;
}

long access_log_line_count(const std::string& text) {
  long count = 0;
  for (const std::string& line : lines_of(text)) count += line.empty() ? 0 : 1;
  return count;
}

long profile_number(const std::string& text, const std::string& section, const std::string& key) {
  long found = -1;
  bool done = false;
  for_each_key(text, [&](const std::string& s, const std::string& k, const std::string& value) {
    // done keeps the first matching key, so a later duplicate cannot replace it; strtol gives 0
    // for a value with no leading digits.
    if (!done && s == lower(section) && k == lower(key)) {
      found = strtol(value.c_str(), nullptr, 10);
      done = true;
    }
  });
  return found;
}

long profile_section_sum(const std::string& text, const std::string& section) {
  long sum = -1;
  for_each_key(text, [&](const std::string& s, const std::string&, const std::string& value) {
    // sum stays -1 until a matching key is seen, so a missing section and one without keys both
    // give -1, while keys with non-numeric values give 0.
    if (section.empty() || s == lower(section)) sum = (sum < 0 ? 0 : sum) + strtol(value.c_str(), nullptr, 10);
  });
  return sum;
}

}  // namespace test_support
