// Answering HTTP GET and HEAD, and request lines without a version.
#pragma once

struct Connection;

// The fixed header of the status pages and generated listings.
constexpr const char* status_page_header =
    "HTTP/1.0 200 OK\r\nMIME-version: 1.0\r\nContent-Type: text/html\r\n\r\n";

// Ends the hold of a "/~debug" connection: `data` carries the slot and the socket.
void finish_debug_hold(long data);
