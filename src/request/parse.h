// Parsing request lines and headers and dispatching complete requests.
#pragma once

struct Connection;

// Takes the line (or the run of body bytes) at c->current_line, `count` bytes long.
void handle_line(Connection* c, int count);
