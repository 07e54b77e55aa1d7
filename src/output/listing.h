// Directory listings: a directory answers with its index file, an HTML page that lists it
// or a Gopher menu of it. The operator's menu.gop entries (menu_file.h) open both kinds of
// listing; the lines are built by listing_lines.h, and HTML listings show the titles of
// HTML files. The request handlers reach send_directory_listing through
// request/dispatch_targets.h.
#pragma once

struct Connection;

// A directory: its index file, a listing or a refusal; `html` 1 for an HTML listing.
void send_directory_listing(Connection* c, const char* path, int html);
