// The one way a connection ends.
#pragma once

struct Connection;

// Writes the access-log line and counts, releases what the connection holds, frees the
// slot and reports the throughput.
void close_connection(Connection* c);
