// The access log and the counts and referrer files.
#pragma once
#include <cstddef>
#include <ctime>

struct Connection;

// Writes the access-log line, hit and referrer counts and running totals under the log
// lock. A non-null `status` first replaces the status note. Control bytes of the client's
// texts (request, user, host) are written to the line as "\xhh".
void log_access(Connection* c, const char* status);

// The zone of the logs' date texts: the offset of local time from UTC at `when` as
// "+hhmm" or "-hhmm" (whole minutes). `out` holds 6 bytes.
void zone_text(time_t when, char* out);

// The request text as logged and counted: at most 255 characters of `request_line`, each
// run from a "?" up to the next blank left out unless `keep_query`, "GopherRoot" when
// nothing is left. `out` holds 256 bytes.
void build_request_text(const char* request_line, int keep_query, char* out);
