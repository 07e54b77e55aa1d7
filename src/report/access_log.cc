// The step taken when a connection closes: one access-log line, the hit and referrer
// counts and the running totals, all under the named log lock.
#include "report/access_log.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  snprintf(updated, sizeof updated, "%ld %s", count, first_visit);
  return platform::write_profile_string(section, key, updated, file);
}

bool write_totals(const char* counts_file) {
  char number[64];
  bool ok = true;
  snprintf(number, sizeof number, "%ld", totals.connects);
  ok = platform::write_profile_string("Totals", "Connects", number, counts_file) && ok;
  snprintf(number, sizeof number, "%ld", totals.files_sent);
  ok = platform::write_profile_string("Totals", "FilesSentOK", number, counts_file) && ok;
  snprintf(number, sizeof number, "%lld", static_cast<long long>(totals.bytes_sent));
  ok = platform::write_profile_string("Totals", "BytesSent", number, counts_file) && ok;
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
  snprintf(counts_file, sizeof counts_file, "%scounts.twk", settings.logdir);
  snprintf(referer_file, sizeof referer_file, "%sreferer.twk", settings.logdir);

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

  CalendarFields when;
  split_calendar_text(ctime_text(c->connect_time), &when);

  set_status_note(c, status);
  // "Fi" is the start of "File sent ok"; a file that could not be opened ("File Open
  // Error ...") shares the letters but sent nothing, so it is not a success.
  bool sent_ok = c->status_note[0] == 'F' && c->status_note[1] == 'i' &&
                 strncmp(c->status_note, "File Open Error", 15) != 0;
  const char* user = c->auth_user[0] != '\0' ? c->auth_user : "-";
  // With logstatus, the code of the status line that went out, so log analysers see 404,
  // 302 or 401 where the plain rule writes "-".
  char status_text[8] = "-";
  if (settings.logstatus && c->status_code != 0) {
    snprintf(status_text, sizeof status_text, "%d", c->status_code);
  } else if (sent_ok) {
    snprintf(status_text, sizeof status_text, "200");
  }

  char request[request_text_limit + 1];
  build_request_text(c->request_line, settings.logsearchstring, request);

  // The zone is the one in force when the connection was accepted, like the fields.
  char zone[6];
  zone_text(c->connect_time, zone);
  char date[date_text_size];
  snprintf(date, sizeof date, "%s/%s/%s:%s:%s:%s %s", when.day, when.month, when.year,
           when.hour, when.minute, when.second, zone);

  if (settings.logany) {
    char host_text[escaped_host_size];
    char user_text[escaped_user_size];
    char request_text[escaped_request_size];
    escape_control_bytes(c->remote_host, host_text, sizeof host_text);
    escape_control_bytes(user, user_text, sizeof user_text);
    escape_control_bytes(request, request_text, sizeof request_text);
    snprintf(log_line, log_line_size, "%s - %s [%s] \"%s\" %s %lld\r\n", host_text, user_text,
             date, request_text, status_text, static_cast<long long>(c->bytes_sent));
    char log_name[log_file_name_size];
    snprintf(log_name, sizeof log_name, "%stwk.log", settings.logdir);
    append_to_log(log_name, log_line);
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
