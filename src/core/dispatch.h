// The notify procedure: socket notifications, timer ticks and application messages are
// decoded here and handed to the operation that handles them.
#pragma once
#include <ctime>

#include "platform/loop.h"

// Handles one message taken from the loop.
void notify_procedure(const platform::Message& message);

// Runs the reader for the slot holding `socket`; "Unknown socket?|" with debug detail 1.
void dispatch_read(int socket, int event);

// The per-tick sweep: read time-outs and CGI completion.
void connection_tick();

// Application message codes posted through the loop.
enum UserMessage : int {
  message_debug_hold_over = 1,  // data: the slot and socket of a "/~debug" connection
};
