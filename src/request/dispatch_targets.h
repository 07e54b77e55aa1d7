// The handlers a parsed request is dispatched to.
#pragma once

struct Connection;

// GET and HEAD, and every request line without an HTTP version.
void serve_http_request(Connection* c, int is_http);
// POST.
void dispatch_post(Connection* c);
// Gopher: the root menu (empty line), a selector, and the "About" item.
void serve_gopher_root(Connection* c);
void serve_gopher_selector(Connection* c);
void send_gopher_about(Connection* c);
// A script under an alias with the CGI flag.
void dopostcgi(Connection* c);
// A directory: its index file, a listing or a refusal; `html` 1 for an HTML listing.
void send_directory_listing(Connection* c, const char* path, int html);
