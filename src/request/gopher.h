// Gopher requests: the root menu, selectors and the "About" item. Menus come from the
// directory listings (output/listing.h) and files from the send queue, which ends every
// Gopher transfer with the terminator line.
#pragma once

struct Connection;

// The longest selector path served; a longer one is refused like a ".." path.
constexpr int gopher_path_limit = 255;

// The one refusal of a selector, whatever the mapping's reason.
constexpr const char* gopher_refusal_text =
    "3\r\n\r\nDouble periods in filename!\r\n\r\nDouble periods (..) in file names are not "
    "allowed by this server \r\n(Tarnwick for MSWindows)!\r\n\r\n.\r\n";

// The root menu (an empty line), a selector, and the "About" item.
void serve_gopher_root(Connection* c);
void serve_gopher_selector(Connection* c);
void send_gopher_about(Connection* c);
