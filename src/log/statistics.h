// Counters since start-up and the status report.
#pragma once
#include <string>

extern int connections_accepted;
extern int dirs_sent;
extern int files_sent;
extern int posts_received;

// The status report served by "Status" and "/~status".
std::string build_status_report();

// Writes the list of connections in use to the screen log.
void show_active_sockets();

// Writes the socket library information and the listeners' options to the screen log.
void show_socket_info();
