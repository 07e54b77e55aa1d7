// Accepting clients and the three admission gates: reject file, pause, free slots.
#pragma once

// Accepts a waiting client on `listener` and admits it or turns it away.
void accept_connection(int listener);

// 0 when the address may connect, else the first non-zero RejectIPs value.
int is_rejected(const unsigned char address[4]);

// The reverse-lookup name (DNS_mode on) or the dotted address, written into `out`.
char* host_name_of(const unsigned char address[4], char* out, int size);

// The operator's pause switch as the acceptor reads it: while on, every client is refused
// with the maintenance answer. The operator's command (ui::set_paused) sets it.
void set_refusing_connections(bool refusing);
bool refusing_connections();
