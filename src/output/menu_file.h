// The files a listing reads from the listed directory: menu.gop, the header files and the
// titles of HTML files, each read as a DOS text-mode stream reads it.
#pragma once
#include <cstdio>

constexpr int max_menu_entries = 100;
constexpr int menu_name_size = 82;  // 81 characters
constexpr int menu_path_size = 256;
constexpr int menu_host_size = 96;
constexpr int menu_port_size = 8;
// The title look-up reads only this many bytes of an HTML file.
constexpr int title_search_limit = 1024;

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
