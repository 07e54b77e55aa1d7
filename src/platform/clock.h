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

}  // namespace platform
