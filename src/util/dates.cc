// The three date texts the server writes. They are formatted from fixed English name
// tables rather than with asctime() or strftime(), because the texts need a zero-padded
// two-digit day (glibc pads with a blank) and must not follow the process locale.
#include "util/dates.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr const char* kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Indexed 1 to 12; entry 0 is unused.
constexpr const char* kMonthNames[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* weekday_name(int wday) {
  return (wday >= 0 && wday <= 6) ? kWeekdayNames[wday] : "???";
}

const char* month_name(int month) {
  return (month >= 1 && month <= 12) ? kMonthNames[month] : "???";
}

}  // namespace

namespace {
void http_date_uncached(uint16_t date_word, uint16_t time_word, char* out, int gmt);
}  // namespace

const char* ctime_text(time_t when) {
  static char text[64];
  struct tm local;
  if (localtime_r(&when, &local) == nullptr) {
    text[0] = '\0';
    return text;
  }
  snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %d", weekday_name(local.tm_wday),
           month_name(local.tm_mon + 1), local.tm_mday, local.tm_hour, local.tm_min,
           local.tm_sec, local.tm_year + 1900);
  return text;
}

void http_date(uint16_t date_word, uint16_t time_word, char* out, int gmt) {
  // A file served again and again gives the same words: the text made last is kept, and
  // taken again while the zone (set anew by tzset) has not changed.
  static uint16_t last_date = 0, last_time = 0;
  static int last_gmt = -1;
  static const char* last_zone = nullptr;
  static long last_offset = 0;
  static char last_text[64];
  tzset();
  if (last_gmt == gmt && last_date == date_word && last_time == time_word &&
      last_zone == tzname[0] && last_offset == timezone) {
    memcpy(out, last_text, sizeof last_text);
    return;
  }
  http_date_uncached(date_word, time_word, out, gmt);
  memcpy(last_text, out, sizeof last_text);
  last_date = date_word;
  last_time = time_word;
  last_gmt = gmt;
  last_zone = tzname[0];
  last_offset = timezone;
}

namespace {

void http_date_uncached(uint16_t date_word, uint16_t time_word, char* out, int gmt) {
  struct tm packed = {};
  packed.tm_sec = 2 * (time_word & 0x1F);
  packed.tm_min = (time_word >> 5) & 0x3F;
  packed.tm_hour = (time_word >> 11) & 0x1F;
  packed.tm_mday = date_word & 0x1F;
  packed.tm_mon = ((date_word >> 5) & 0x0F) - 1;
  packed.tm_year = ((date_word >> 9) & 0x7F) + 80;
  packed.tm_isdst = -1;

  out[0] = '\0';
  time_t when = mktime(&packed);
  if (when == static_cast<time_t>(-1)) return;

  struct tm broken;
  if ((gmt ? gmtime_r(&when, &broken) : localtime_r(&when, &broken)) == nullptr) return;
  snprintf(out, 64, "%s, %02d %s %d %02d:%02d:%02d %s", weekday_name(broken.tm_wday),
           broken.tm_mday, month_name(broken.tm_mon + 1), broken.tm_year + 1900, broken.tm_hour,
           broken.tm_min, broken.tm_sec, gmt ? "GMT" : tzname[0]);
}

}  // namespace

const char* listing_date(uint16_t date_word) {
  static char text[32];
  int month = (date_word >> 5) & 0x0F;
  if (month < 1) month = 1;
  if (month > 12) month = 12;
  int day = date_word & 0x1F;
  int year = ((date_word >> 9) & 0x7F) + 1980;
  snprintf(text, sizeof text, "%s %2d, %4d", kMonthNames[month], day, year);
  return text;
}
