// The three date texts the server writes, in English whatever the process locale.
#pragma once
#include <cstdint>
#include <ctime>

// ctime text without its newline (24 characters), in a static buffer.
const char* ctime_text(time_t when);

// "Fri, 06 Dec 1996 05:10:01 GMT" (gmt set) or the local form with the standard-time
// zone name, from packed DOS date and time words taken as local time. `out` must hold
// 64 bytes; it becomes empty when the conversion fails.
void http_date(uint16_t date_word, uint16_t time_word, char* out, int gmt);

// "%s %2d, %4d" with month name, day and year, in a static buffer.
const char* listing_date(uint16_t date_word);
