// The step taken when a connection closes: one access-log line, the hit and referrer
// counts and the running totals, all under the named log lock.
#include "report/access_log.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config/settings.h"
#include "core/connection.h"
#include "core/server.h"
#include "log/cycle.h"
#include "log/screen_log.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/lock.h"
#include "util/dates.h"
#include "util/html.h"
#include "util/text.h"

namespace {

constexpr int log_line_size = 1024;
constexpr int request_text_limit = 255;
// logdir holds at most 253 characters; the longest name appended is "referer.twk".
constexpr int log_file_name_size = 272;
// A count entry is read with room for 1021 characters.
constexpr int count_entry_size = 1022;

// Kept for the life of the process once allocated; a failed allocation is retried by the
// next connection.
char* log_line = nullptr;

// The escaped client texts are capped so that the longest possible line always fits the
// line buffer with its "\r\n": 255 + 63 + 639 for them, 39 for the date and 27 for the
// status, the byte count and the punctuation make 1023.
constexpr int escaped_host_size = 256;
constexpr int escaped_user_size = 64;
constexpr int escaped_request_size = 640;
constexpr int date_text_size = 40;

// Each field of the calendar text has at most four characters (the year).
struct CalendarFields {
  char month[5];
  char day[5];
  char hour[5];
  char minute[5];
  char second[5];
  char year[5];
};

// Splits "Wed Jun 02 21:49:08 1993" at blanks and colons. Missing fields stay empty.
void split_calendar_text(const char* text, CalendarFields* fields) {
  char weekday[5];
  char* slots[7] = {weekday,        fields->month,  fields->day, fields->hour,
                    fields->minute, fields->second, fields->year};
  for (char* slot : slots) slot[0] = '\0';
  const char* p = text;
  for (char* slot : slots) {
    while (*p == ' ' || *p == ':') ++p;
    size_t length = 0;
    while (p[length] != '\0' && p[length] != ' ' && p[length] != ':') ++length;
    if (length == 0) break;
    size_t kept = length < 4 ? length : 4;
    memcpy(slot, p, kept);
    slot[kept] = '\0';
    p += length;
  }
}

// Appends to a line of known capacity; what does not fit is left out.
struct LineText : TextBuilder {
  // The text with control bytes as "\xhh", cut to fit a buffer of `limit` bytes (at most
  // escaped_request_size), never inside an escape.
  void add_escaped(const char* text, size_t limit) {
    char escaped[escaped_request_size];
    if (limit > sizeof escaped) limit = sizeof escaped;
    add(escape_control_bytes(text, escaped, limit));
  }
};

// The path of a file in the log directory; `out` holds log_file_name_size bytes.
void log_file_name(const char* file, char* out) {
  LineText name{out, log_file_name_size};
  name.add(settings.logdir);
  name.add(file);
  name.finish();
}

// The date text of the log line and the counts, "02/Jun/1993:21:49:08 -0700": the same
// for every connection accepted in the same second, so it is worked out once per second.
const char* date_text_of(time_t when) {
  static time_t cached_when = 0;
  static const char* cached_zone = nullptr;
  static long cached_offset = 0;
  static bool cached = false;
  static char cached_text[date_text_size];
  // A zone set anew (tzset) gives new names, so a text of the old zone is not reused.
  if (cached && when == cached_when && cached_zone == tzname[0] &&
      cached_offset == timezone) {
    return cached_text;
  }
  CalendarFields fields;
  split_calendar_text(ctime_text(when), &fields);
  // The zone is the one in force when the connection was accepted, like the fields.
  char zone[6];
  zone_text(when, zone);
  LineText date{cached_text, sizeof cached_text};
  const char* parts[] = {fields.day,   "/", fields.month,  "/", fields.year,   ":", fields.hour,
                         ":",          fields.minute, ":", fields.second, " ", zone};
  for (const char* part : parts) date.add(part);
  date.finish();
  cached_when = when;
  cached_zone = tzname[0];
  cached_offset = timezone;
  cached = true;
  return cached_text;
}

}  // namespace

void zone_text(time_t when, char* out) {
  long minutes = platform::utc_offset(when) / 60;
  char sign = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  // A zone's offset is below a day; the cap only keeps the text at five characters.
  minutes %= 100 * 60;
  snprintf(out, 6, "%c%02ld%02ld", sign, minutes / 60, minutes % 60);
}

void build_request_text(const char* request_line, int keep_query, char* out) {
  size_t length = 0;
  bool in_query = false;
  for (const char* p = request_line; *p != '\0' && length < request_text_limit; ++p) {
    if (!keep_query) {
      if (*p == '?') in_query = true;
      if (*p == ' ') in_query = false;
      if (in_query) continue;
    }
    out[length++] = *p;
  }
  out[length] = '\0';
  if (length == 0) snprintf(out, request_text_limit + 1, "%s", "GopherRoot");
}

namespace {

// Adds one visit to a count entry "<count> <date of the first visit>"; a missing entry
// starts at 1 with `date`. Returns false when the file cannot be written.
bool count_visit(const char* section, const char* key, const char* date, const char* file) {
  char entry[count_entry_size];
  platform::profile_string(section, key, "0", entry, sizeof entry, file);
  long count = 0;
  const char* first_visit = date;
  if (entry[0] != '0') {
    count = strtol(entry, nullptr, 10);
    const char* rest = entry;
    while (*rest != '\0' && *rest != ' ') ++rest;
    while (*rest == ' ') ++rest;
    if (*rest != '\0') first_visit = rest;
  }
  if (count < LONG_MAX) ++count;
  char updated[count_entry_size + 32];
  LineText text{updated, sizeof updated};
  text.add_number(count);
  text.add(' ');
  text.add(first_visit);
  return platform::write_profile_string(section, key, text.finish(), file);
}

bool write_total(const char* key, long long value, const char* counts_file) {
  char number[24];
  LineText text{number, sizeof number};
  text.add_number(value);
  return platform::write_profile_string("Totals", key, text.finish(), counts_file);
}

bool write_totals(const char* counts_file) {
  bool ok = write_total("Connects", totals.connects, counts_file);
  ok = write_total("FilesSentOK", totals.files_sent, counts_file) && ok;
  ok = write_total("BytesSent", static_cast<long long>(totals.bytes_sent), counts_file) && ok;
  return ok;
}

// Keeps the reason of the first failed write of a file for its report.
void note_outcome(bool ok, int* error) {
  if (!ok && *error == 0) *error = errno != 0 ? errno : EIO;
}

// Flushes a profile file written by this close and reports the outcome; `error` is the
// reason a write to it failed already, or 0.
void flush_counted(const char* file, int error) {
  errno = 0;
  note_outcome(platform::flush_profile(file), &error);
  if (error == 0) {
    note_file_written(file);
  } else {
    report_log_write_failure(file, error);
  }
}

}  // namespace

void log_access(Connection* c, const char* status) {
  platform::named_lock_acquire(log_mutex);

  char counts_file[log_file_name_size];
  char referer_file[log_file_name_size];
  log_file_name("counts.twk", counts_file);
  log_file_name("referer.twk", referer_file);

  if (settings.logany && log_line == nullptr) {
    log_line = static_cast<char*>(malloc(log_line_size));
    if (log_line == nullptr) {
      screen_log_append("\r\n");
      screen_log_append("*****    Unable to create log buffer    *******\r\n");
      screen_log_append("***** The log files will not be updated *******\r\n");
      platform::named_lock_release(log_mutex);
      return;
    }
  }

  set_status_note(c, status);
  // "Fi" is the start of "File sent ok"; a file that could not be opened ("File Open
  // Error ...") shares the letters but sent nothing, so it is not a success.
  bool sent_ok = c->status_note[0] == 'F' && c->status_note[1] == 'i' &&
                 strncmp(c->status_note, "File Open Error", 15) != 0;
  const char* user = c->auth_user[0] != '\0' ? c->auth_user : "-";
  // With logstatus, the code of the status line that went out, so log analysers see 404,
  // 302 or 401 where the plain rule writes "-".
  char request[request_text_limit + 1];
  build_request_text(c->request_line, settings.logsearchstring, request);

  const char* date = date_text_of(c->connect_time);

  if (settings.logany) {
    // host - user [date] "request" status bytes
    LineText line{log_line, log_line_size};
    line.add_escaped(c->remote_host, escaped_host_size);
    line.add(" - ", 3);
    line.add_escaped(user, escaped_user_size);
    line.add(" [", 2);
    line.add(date);
    line.add("] \"", 3);
    line.add_escaped(request, escaped_request_size);
    line.add("\" ", 2);
    if (settings.logstatus && c->status_code != 0) {
      line.add_number(c->status_code);
    } else {
      line.add(sent_ok ? "200" : "-");
    }
    line.add(' ');
    line.add_number(static_cast<long long>(c->bytes_sent));
    line.add("\r\n", 2);
    char log_name[log_file_name_size];
    log_file_name("twk.log", log_name);
    append_to_log(log_name, line.finish());
  }

  char counted_path[request_text_limit + 1];
  counted_path_of(request, false, counted_path, sizeof counted_path);

  if (c->bytes_sent != 0) totals.bytes_sent += c->bytes_sent;
  if (sent_ok) ++totals.files_sent;
  ++totals.connects;

  // The totals go first: a counts file made now starts with [Totals], so [Commands] is its
  // last section and a path counted for the first time is appended to the file.
  int counts_error = 0;
  int referer_error = 0;
  errno = 0;
  note_outcome(write_totals(counts_file), &counts_error);
  if (settings.countfilehits) {
    note_outcome(count_visit("Commands", counted_path, date, counts_file), &counts_error);
  }
  if (settings.countreferer) {
    const char* referer = c->referer[0] != '\0' ? c->referer : "Direct";
    note_outcome(count_visit(counted_path, referer, date, referer_file), &referer_error);
  }
  // Both files reach the disk now, so the counts are current even if the process is killed.
  flush_counted(counts_file, counts_error);
  if (settings.countreferer) flush_counted(referer_file, referer_error);

  platform::named_lock_release(log_mutex);
}
