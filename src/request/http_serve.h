// Answering HTTP GET and HEAD, and request lines without a version.
#pragma once

struct Connection;

// GET and HEAD, and every request line without an HTTP version (`is_http` 0).
void serve_http_request(Connection* c, int is_http);
