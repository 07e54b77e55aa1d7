// The status report of the counters since start-up, and the operator's listings of sockets.
#pragma once
#include <string>

// The status report served by "Status" and "/~status".
std::string build_status_report();

// Writes the list of connections in use to the screen log.
void show_active_sockets();

// Writes the socket library information and the listeners' options to the screen log.
void show_socket_info();
