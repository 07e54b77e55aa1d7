// Bringing the network side of the server up and down.
#pragma once

constexpr const char* server_version = "Personal-1.50-32bit";

// Host name, server name ("%s" of the host name) and server address (the server name, with
// ":%d" and httpport when it is not 80).
extern char host_name_text[101];
extern char server_name[101];
extern char server_address[128];
extern int gopher_listener;
extern int http_listener;
extern int log_mutex;

// Counters since start-up, shown by the status report.
extern int connections_accepted;
extern int dirs_sent;
extern int files_sent;
extern int posts_received;

// Reads the settings, creates the table, starts the timer and the listeners.
// Returns 0 on success, -1 on failure.
int start_server();

// Stops the timer and closes both listeners.
void stop_server();

// Writes the ports and directories to the screen log.
void show_banner();
