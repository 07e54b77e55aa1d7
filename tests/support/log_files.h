// Reading the files the server keeps (profile files, the access log) the way an outside
// program would, to tell whether they are whole: what fault and crash tests check after
// each run.
#pragma once
#include <string>
#include <vector>

namespace test_support {

// The lines of a profile file that no profile reader could take: every line must be empty,
// a ";" comment, a "[section]" header or a "key=value" line, no line may hold a NUL byte
// (except lines at the end that begin with one: an append not yet made valid, which
// readers skip), and a file that is not empty must end with its line end (a write cut
// short would leave a last line without one). Returns the bad lines, quoted; empty when
// the file is whole.
std::vector<std::string> bad_profile_lines(const std::string& text);

// The lines of an access log that are not whole common-log-format lines
// ('host - user [date] "request" status bytes'), empty lines allowed; a text that is not
// empty must end with CR LF.
std::vector<std::string> bad_access_log_lines(const std::string& text);

// The number of common-log-format lines of an access log.
long access_log_line_count(const std::string& text);

// The leading number of `key`'s value in `section` (names without regard to case, the
// first of duplicates), or -1 when absent.
long profile_number(const std::string& text, const std::string& section, const std::string& key);

// The sum of the leading numbers of every key's value in `section` (-1 when the section is
// absent); with an empty `section`, of every key of every section.
long profile_section_sum(const std::string& text, const std::string& section);

}  // namespace test_support
