// Gopher requests: the root menu, selectors and the "About" item. The handlers
// (serve_gopher_root, serve_gopher_selector, send_gopher_about) are declared with the
// other request handlers in request/dispatch_targets.h; menus come from the directory
// listings (output/listing.h) and files from the send queue, which ends every Gopher
// transfer with the terminator line.
#pragma once

// The longest selector path served; a longer one is refused like a ".." path.
constexpr int gopher_path_limit = 255;

// The one refusal of a selector, whatever the mapping's reason.
constexpr const char* gopher_refusal_text =
    "3\r\n\r\nDouble periods in filename!\r\n\r\nDouble periods (..) in file names are not "
    "allowed by this server \r\n(Tarnwick for MSWindows)!\r\n\r\n.\r\n";
