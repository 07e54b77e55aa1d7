// Taking bytes off a reading connection and cutting them into lines for the parser.
#pragma once

struct Connection;

// Reads what waits on `socket` (event 1 FD_READ, 4 FD_OOB, 0 timer poll), hands every
// complete line and then any body run to the handle_line handler. May close the connection.
void read_input(Connection* c, int socket, int event);
