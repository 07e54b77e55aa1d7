// The lines of a listing: menu entries and directory entries, as HTML or as Gopher menu
// lines, appended to growing strings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "output/menu_file.h"

namespace platform {
struct DirectoryEntry;
}

// The title shown for an HTML file is cut to this many characters.
constexpr int listing_title_length = 40;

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
