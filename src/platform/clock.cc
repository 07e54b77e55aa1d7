/*
 * A single offset in seconds is added to both the calendar clock and the monotonic tick, so
 * advance_clock moves both together; the zone functions read local time through TZ.
 */
#include "platform/clock.h"

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {
std::atomic<int64_t> offset_seconds{0};
bool zone_set_here = false;
}

time_t now() { return time(nullptr) + static_cast<time_t>(offset_seconds.load()); }

uint64_t tick_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The offset is added in whole seconds before scaling, so an offset of 5 turns tv_sec 100 into
  // 105000 ms plus the millisecond part of tv_nsec.
  return static_cast<uint64_t>(ts.tv_sec + offset_seconds.load()) * 1000u +
         static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

void advance_clock(int seconds) { offset_seconds += seconds; }

long utc_offset(time_t when) {
  tm local;
  if (localtime_r(&when, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

void settle_time_zone() {
  if (getenv("TZ") == nullptr) {
    setenv("TZ", ":/etc/localtime", 1);
    zone_set_here = true;
  }
  tzset();
}

bool time_zone_settled_here() { return zone_set_here; }

}  // namespace platform
