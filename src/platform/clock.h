// Calendar time and the tick, read through one place so tests can move time forward.
#pragma once
#include <cstdint>
#include <ctime>

namespace platform {

// Calendar time in seconds, plus the test offset.
time_t now();
// Milliseconds of a monotonic clock, plus the test offset.
uint64_t tick_ms();
// Moves both clocks forward by `seconds` (tests only).
void advance_clock(int seconds);

// The offset of local time from UTC at `when`, in seconds, east positive: what the zone
// in TZ gives for that moment, daylight saving time included. 0 when `when` cannot be
// converted.
long utc_offset(time_t when);

// Names the system's zone in TZ when TZ is unset, so that local-time conversions read it
// once instead of looking at /etc/localtime on every call. The same zone either way.
void settle_time_zone();
// True when settle_time_zone set TZ itself (children do not inherit that setting).
bool time_zone_settled_here();

}  // namespace platform
