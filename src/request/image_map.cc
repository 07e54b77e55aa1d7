#include "request/image_map.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/close.h"
#include "core/connection.h"
#include "core/transmit.h"
#include "log/screen_log.h"
#include "output/replies.h"
#include "platform/paths.h"
#include "site/virtual_path.h"
#include "util/text.h"
#include "platform/system_calls.h"

namespace {

constexpr const char* word_delimiters = " \t\r\n";
constexpr const char* coordinate_delimiters = " ,\t\r\n";

// A map file read one character at a time, with room to give back the two characters a
// line end ("\r" and what follows it) may take too many.
struct MapReader {
  FILE* file;
  int held[2];
  int held_count;
};

int next_char(MapReader* reader) {
  if (reader->held_count > 0) return reader->held[--reader->held_count];
  return getc(reader->file);
}

void give_back(MapReader* reader, int ch) {
  if (ch != EOF) reader->held[reader->held_count++] = ch;
}

// True when `ch` ends the line: "\n", or "\r" directly before "\n" (which is consumed).
bool ends_line(MapReader* reader, int ch) {
  if (ch == '\n') return true;
  if (ch != '\r') return false;
  int next = next_char(reader);
  if (next == '\n') return true;
  give_back(reader, next);
  return false;
}

// Reads the next line without its end into `out` (room for map_line_limit + 1). A line
// longer than the limit yields its first map_line_limit characters, and the rest comes
// as the next line. Returns false at the end of the file.
bool read_map_line(MapReader* reader, char* out, bool* too_long) {
  int length = 0;
  bool any = false;
  *too_long = false;
  for (;;) {
    int ch = next_char(reader);
    if (ch == EOF) break;
    any = true;
    if (ends_line(reader, ch)) break;
    if (length == map_line_limit) {
      give_back(reader, ch);
      *too_long = true;
      break;
    }
    out[length++] = static_cast<char>(ch);
  }
  out[length] = 0;
  return any;
}

// Words as a tokenizer finds them: runs of delimiters are skipped, and the delimiter that
// ends a word is consumed. `*cursor` moves past the word.
char* next_word(char** cursor, const char* delimiters) {
  char* p = *cursor + strspn(*cursor, delimiters);
  if (*p == 0) {
    *cursor = p;
    return nullptr;
  }
  char* end = p + strcspn(p, delimiters);
  *cursor = *end != 0 ? end + 1 : end;
  *end = 0;
  return p;
}

// Leading blanks, an optional sign and the leading decimal digits; 0 without digits.
// Saturates at the int range instead of overflowing.
int decimal_integer(const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT_MAX) {
      value = static_cast<long long>(INT_MAX) + 1;
      break;
    }
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

// The click: the first two comma-separated pieces of the query. False without two pieces.
bool read_click(const char* query, int* x, int* y) {
  const char* pieces[2];
  int found = 0;
  const char* p = query != nullptr ? query : "";
  while (found < 2) {
    while (*p == ',') ++p;
    if (*p == 0) break;
    pieces[found++] = p;
    while (*p != 0 && *p != ',') ++p;
  }
  if (found < 2) return false;
  *x = decimal_integer(pieces[0]);
  *y = decimal_integer(pieces[1]);
  return true;
}

// Reads `count` integers from the words of `rest`. False when the line has fewer.
bool read_integers(char* rest, int* values, int count) {
  for (int i = 0; i < count; ++i) {
    const char* word = next_word(&rest, coordinate_delimiters);
    if (word == nullptr) return false;
    values[i] = decimal_integer(word);
  }
  return true;
}

bool rect_hit(char* rest, int x, int y) {
  int v[4];
  if (!read_integers(rest, v, 4)) return false;
  int x1 = v[0], y1 = v[1], x2 = v[2], y2 = v[3];
  if (x2 < x1) {
    int swap = x1;
    x1 = x2;
    x2 = swap;
  }
  if (y2 < y1) {
    int swap = y1;
    y1 = y2;
    y2 = swap;
  }
  return x1 <= x && x <= x2 && y1 <= y && y <= y2;
}

bool circ_hit(char* rest, int x, int y) {
  int v[4];
  if (!read_integers(rest, v, 4)) return false;
  double cx = v[0], cy = v[1], ex = v[2], ey = v[3];
  double radius = sqrt((cx - ex) * (cx - ex) + (cy - ey) * (cy - ey));
  double distance = sqrt((cx - x) * (cx - x) + (cy - y) * (cy - y));
  return distance <= radius;
}

enum class PolyResult { miss, hit, no_memory };

// The comma count decides how many vertices the line has; a line holding fewer numbers
// than its commas promise is skipped.
PolyResult poly_hit(char* rest, int x, int y) {
  int count = 0;
  for (const char* p = rest; *p != 0; ++p) {
    if (*p == ',') ++count;
  }
  if (count == 0) return PolyResult::miss;
  double* xs = static_cast<double*>(malloc(sizeof(double) * count));
  double* ys = static_cast<double*>(malloc(sizeof(double) * count));
  if (xs == nullptr || ys == nullptr) {
    free(xs);
    free(ys);
    return PolyResult::no_memory;
  }
  bool complete = true;
  for (int i = 0; i < count && complete; ++i) {
    const char* first = next_word(&rest, coordinate_delimiters);
    const char* second = first != nullptr ? next_word(&rest, coordinate_delimiters) : nullptr;
    complete = second != nullptr;
    if (complete) {
      xs[i] = strtod(first, nullptr);
      ys[i] = strtod(second, nullptr);
    }
  }
  bool inside = complete && point_in_polygon(count, xs, ys, x, y) == 1;
  free(xs);
  free(ys);
  return inside ? PolyResult::hit : PolyResult::miss;
}

// A directory or device is not a map file; opening a FIFO would also stall the server.
FILE* open_map_file(const char* map_file) {
  std::string name = platform::posix_path(map_file);
  struct stat info;
  if (name.empty() || stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  return platform::sys_fopen(name.c_str(), "r");
}

}  // namespace

int is_image_map_request(const char* path, const char* query) {
  if (path == nullptr || query == nullptr) return 0;
  return starts_with_nocase(file_extension(path), "map");
}

int point_in_polygon(int count, const double* xs, const double* ys, int x, int y) {
  if (count < 1) return 0;
  const double px = x;
  const double py = y;
  bool inside = false;
  for (int i = 0, j = count - 1; i < count; j = i++) {
    if ((ys[i] <= py && py < ys[j]) || (ys[j] <= py && py < ys[i])) {
      double edge_x = xs[i] + (py - ys[i]) * (xs[j] - xs[i]) / (ys[j] - ys[i]);
      if (px < edge_x) inside = !inside;
    }
  }
  return inside ? 1 : 0;
}

int map_image_click(const char* map_file, const char* query, char* out, size_t out_size) {
  int x = 0;
  int y = 0;
  bool have_click = read_click(query, &x, &y);
  snprintf(out, out_size, "Nothing was found at location [%d,%d].", x, y);
  if (!have_click) return map_nothing_found;

  FILE* file = open_map_file(map_file);
  if (file == nullptr) return map_open_failed;
  MapReader reader = {file, {0, 0}, 0};
  char line[map_line_limit + 1];
  bool too_long = false;
  bool default_seen = false;
  while (read_map_line(&reader, line, &too_long)) {
    if (too_long) screen_log_append("\r\n* * Error, map-file line too long (>1020) \r\n");
    char* rest = line;
    const char* keyword = next_word(&rest, word_delimiters);
    const char* url = next_word(&rest, word_delimiters);
    if (keyword == nullptr || url == nullptr) continue;
    bool hit = false;
    if (starts_with_nocase(keyword, "rect")) {
      hit = rect_hit(rest, x, y);
    } else if (starts_with_nocase(keyword, "circ")) {
      hit = circ_hit(rest, x, y);
    } else if (starts_with_nocase(keyword, "poly")) {
      PolyResult result = poly_hit(rest, x, y);
      if (result == PolyResult::no_memory) {
        screen_log_append(
            "\r\n*** Error allocating Memory for searching polygons in map file!\r\n");
        fclose(file);
        return map_no_memory;
      }
      hit = result == PolyResult::hit;
    } else if (starts_with_nocase(keyword, "default")) {
      snprintf(out, out_size, "%s", url);
      default_seen = true;
    }
    if (hit) {
      snprintf(out, out_size, "%s", url);
      fclose(file);
      return map_region_found;
    }
  }
  fclose(file);
  return default_seen ? map_region_found : map_nothing_found;
}

void serve_image_map(Connection* c) {
  // A map file that climbs out of its tree ("..") or lies under an owner who refuses the
  // user is not read: either would reveal a file the user may not see.
  char disk_path[disk_path_size] = "";
  int mapping = aliasToDosDir(c->path, disk_path, sizeof disk_path, c->method,
                              c->remote_address, nullptr, c->auth_user, c->auth_password);
  const char* query = c->query_string != nullptr ? c->query_string : "";
  if (debug_detail[debug_parser]) screen_log_printf("Searching for [%s].", query);

  char out[map_out_size];
  int result = map_open_failed;
  if (mapping == path_allowed && disk_path[0] != 0) {
    result = map_image_click(disk_path, query, out, sizeof out);
  }
  if (result > 0) {
    send_redirect_to_target(c, out);
    return;
  }
  if (result == map_nothing_found) {
    send_text(c, out);
    close_connection(c);
    return;
  }
  const char* reason = "\r\n Reason for error: Beats me!\r\n";
  if (result == map_open_failed) reason = "\r\n Reason for error: Error opening map file\r\n";
  if (result == map_no_memory) {
    reason = "\r\n Reason for error: Server could not allocate memory for mapfile\r\n";
  }
  send_text(c, "\r\n*** Error searching map file!\r\n");
  screen_log_append("\r\n*** Error searching map file!\r\n");
  send_text(c, reason);
  screen_log_append(reason);
  close_connection(c);
}
