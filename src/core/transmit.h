// Immediate texts and the per-connection file transmission.
#pragma once
#include <cstdint>

struct Connection;

// Sends the whole text with one send call, at once, whatever the connection's state.
// Returns the bytes accepted, 0 for a null text, or -1 when the send failed; bytes the
// socket does not take are lost. Never closes the connection; a failure other than
// would-block makes the connection's next send turn close it.
int send_text(Connection* c, const char* text);

// send_text for a reply's header that a queued file or the close follows at once: the
// socket may hold the header back to leave in one segment with the first bytes after it.
int send_header_text(Connection* c, const char* text);

// Starts transmitting the file from byte `offset`: the connection moves to state Send and
// the first chunk goes out on its next turn. Closes the connection when the file cannot
// be opened.
void queue_file(Connection* c, const char* file_name, int64_t offset);

// One send turn of a sending connection: at most the chunk limit (throttle, doubled when
// greedy) plus one sends. Closes the connection at the end of the file, after too many
// failed sends in a row, or on a send error other than would-block (also one of a text
// sent before, so a file never follows a header that failed). Returns the bytes sent
// during the turn.
int send_turn(Connection* c);
