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

// Whether a timer tick could do anything now: while a slot is in use, a started program
// is not yet reaped, during the first ticks after start (the window counts those), and
// for 50 ms of ticks after the last of these. A server idle longer lets the timer sleep
// (platform::set_tick_gate).
bool tick_can_act();
// Counts the ticks from the start again (start_server).
void reset_tick_count();

// Application message codes posted through the loop.
enum UserMessage : int {
  message_debug_hold_over = 1,  // data: the slot and socket of a "/~debug" connection
};
