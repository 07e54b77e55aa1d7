// Directory listings: a directory answers with its index file, an HTML page that lists it
// or a Gopher menu of it. The operator's menu.gop entries open both kinds of listing; HTML
// listings show the titles of HTML files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {
struct DirectoryEntry;
}
struct Connection;

// The fixed header of the status pages and generated listings.
constexpr const char* status_page_header =
    "HTTP/1.0 200 OK\r\nMIME-version: 1.0\r\nContent-Type: text/html\r\n\r\n";

// A directory: its index file, a listing or a refusal; `html` 1 for an HTML listing.
void send_directory_listing(Connection* c, const char* path, int html);

constexpr int max_menu_entries = 100;
constexpr int menu_name_size = 82;  // 81 characters
constexpr int menu_path_size = 256;
constexpr int menu_host_size = 96;
constexpr int menu_port_size = 8;
// The title look-up reads only this many bytes of an HTML file.
constexpr int title_search_limit = 1024;
constexpr int listing_title_length = 40;

// One entry of menu.gop: a link to another host, or the description of a file of the
// listed directory (a path beginning with "./").
struct MenuEntry {
  char name[menu_name_size];
  char type;  // Gopher item type; NUL for none
  char path[menu_path_size];
  char host[menu_host_size];  // the server name until a "host" line
  char port[menu_port_size];  // "70" until a "port" line
  int local;                  // 1 until the entry has a "host" line
};

// Shared by all connections; rebuilt at the start of each listing, which completes
// within one call.
extern MenuEntry menu_table[max_menu_entries];
extern int menu_count;

// Fills the menu table from a menu.gop file (a DOS path). Entries past the hundredth are
// ignored. Returns 0, or -1 when the file cannot be opened (the table is then left as the
// caller set it).
int load_menu_file(const char* path);

// Looks for the title of the HTML file `path` in its first 1024 bytes: the text after the
// first "<title>", "<h1>", "<h2>" or "<h3>" up to the next "<", CR or LF, cut to
// `max_length` characters (`out_text` holds max_length + 1 bytes). Returns 1 with the
// title, or 0 when there is none or the file cannot be opened.
int findHTMLtitle(const char* path, char* out_text, int max_length);

// Appends the whole file `path` to `out` as a text-mode read gives it (each CR LF pair
// becomes LF, a Ctrl-Z byte ends it). Returns 0, or -1 when it cannot be opened.
int copy_text_file(FILE* out, const char* path);

// What every line of one listing shares.
struct ListingPlace {
  const char* directory;  // the DOS directory, ending in "\"
  const char* path_text;  // the request's path, or the selector path of a Gopher menu
  const char* url_path_text;  // path_text as a URL path (append_url_path)
  int html;               // 1 for an HTML listing, 0 for a Gopher menu
  int has_icons_folder;   // whether thumbnails are looked for in "icons\"
};

// A menu entry's path without its first two characters (the "./" of a file of the listed
// directory); never past the end of a shorter path.
const char* menu_relative_path(const char* path);

// Appends the line of a menu entry; nothing for a Gopher entry whose type is NUL.
void append_menu_line(const MenuEntry& entry, const ListingPlace& place, std::string* out);

// Appends the line of a directory entry.
void append_entry_line(const platform::DirectoryEntry& entry, const ListingPlace& place,
                       std::string* out);

// The size column of an HTML listing: "%4ld B ", "%4ld kB" or "%4ld MB" (units of
// 1,024,000 bytes), cut to `out_size`.
void listing_size_text(int64_t size, char* out, size_t out_size);

// The name column of an HTML listing: right-aligned in 22 columns, and a longer name cut
// to 21 characters and "]". `out` holds 23 bytes.
void listing_name_column(const char* name, char* out);

// Appends a Gopher selector (the type, `path_text`, "/" and `name`). A selector holding a
// TAB, CR or LF, which a menu line cannot carry, is written with those bytes and "%" as
// "%09", "%0D", "%0A" and "%25"; gopher_selector_decode turns it back.
void append_gopher_selector(char type, const char* path_text, const char* name,
                            std::string* out);

// Decodes "%09", "%0D", "%0A" and "%25" (either case) in place; other text is left alone.
// Returns 1 when something was decoded.
int gopher_selector_decode(char* selector);
