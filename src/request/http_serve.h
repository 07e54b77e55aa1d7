// Answering HTTP GET and HEAD, and request lines without a version.
#pragma once

struct Connection;

// The fixed header of the status pages and generated listings.
constexpr const char* status_page_header =
    "HTTP/1.0 200 OK\r\nMIME-version: 1.0\r\nContent-Type: text/html\r\n\r\n";

// GET and HEAD, and every request line without an HTTP version (`is_http` 0).
void serve_http_request(Connection* c, int is_http);
