// Directory listings: a directory answers with its index file, an HTML page that lists it
// or a Gopher menu of it. The operator's menu.gop entries (menu_file.h) open both kinds of
// listing; the lines are built by listing_lines.h, and HTML listings show the titles of
// HTML files.
#pragma once

namespace platform {
struct DirectoryEntry;
}
struct Connection;

// The fixed header of the status pages and generated listings.
constexpr const char* status_page_header =
    "HTTP/1.0 200 OK\r\nMIME-version: 1.0\r\nContent-Type: text/html\r\n\r\n";

// A directory: its index file, a listing or a refusal; `html` 1 for an HTML listing.
void send_directory_listing(Connection* c, const char* path, int html);
