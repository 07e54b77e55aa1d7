// The lines of a listing: menu entries and directory entries, as HTML or as Gopher menu
// lines. Lines are assembled in growing strings, so a long path and two long names are
// never cut.
#include "output/listing_lines.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "config/tables.h"
#include "core/server.h"
#include "platform/files.h"
#include "site/virtual_path.h"
#include "util/dates.h"
#include "util/html.h"
#include "util/text.h"

namespace {

// Width of the HTML name column; listing_name_column and its 23-byte output buffers depend on it.
constexpr int name_columns = 22;

bool holds_line_breaker(const char* text) { return strpbrk(text, "\t\r\n") != nullptr; }

// '%' is escaped as well, so gopher_selector_decode can tell an escape from a literal percent sign
// and restore the exact bytes.
void append_selector_bytes(const char* text, std::string* out) {
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '\t': out->append("%09"); break;
      case '\r': out->append("%0D"); break;
      case '\n': out->append("%0A"); break;
      case '%': out->append("%25"); break;
      default: out->push_back(*p); break;
    }
  }
}

// A display text in a Gopher menu ends at a TAB and its line at CR or LF, so those bytes
// are shown as "?". HTML listings keep a TAB as it is and show CR and LF as "?", one entry
// per line. Returns the name itself when nothing is replaced, else the copy in `scratch`.
const char* display_text(const std::string& name, bool html, std::string* scratch) {
  // HTML listings keep TAB because it does not break an HTML line; a Gopher display text ends at a
  // TAB.
  const char* breakers = html ? "\r\n" : "\t\r\n";
  if (strpbrk(name.c_str(), breakers) == nullptr) return name.c_str();
  *scratch = name;
  for (char& c : *scratch) {
    // The NUL test is needed because strchr finds the terminator when asked for '\0', so without
    // it an embedded NUL byte in the name would become '?'.
    if (c != '\0' && strchr(breakers, c) != nullptr) c = '?';
  }
  return scratch->c_str();
}

// Writes `value` right-aligned in `width` columns, as "%*lld" does; returns the length.
int format_number(int64_t value, int width, char* out) {
  char digits[24];
  int count = 0;
  // The magnitude is taken in unsigned arithmetic, so INT64_MIN negates without overflow. Nineteen
  // digits and a sign fit the 24-byte buffer.
  uint64_t magnitude = value < 0 ? 0ULL - static_cast<uint64_t>(value)
                                 : static_cast<uint64_t>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[count++] = '-';
  int length = 0;
  // Padding fills the columns in front of the number, for example -42 at width 5 gives "  -42".
  // Width 0 adds no padding, and a number wider than `width` is never cut.
  for (int i = count; i < width; ++i) out[length++] = ' ';
  while (count > 0) out[length++] = digits[--count];
  out[length] = '\0';
  return length;
}

void append_number(int64_t value, int width, std::string* out) {
  // Every width used in this file stays far below 32 bytes.
  char text[32];
  out->append(text, static_cast<size_t>(format_number(value, width, text)));
}

// Entries of one directory mostly share a handful of dates.
const char* date_text(uint16_t date_word) {
  // The cache is static and shared by all callers. The pointer returned is overwritten by the next
  // call with a different date word, so each result must be copied before that call.
  static uint16_t cached_word = 0;
  static char cached_text[32] = "";
  // The empty-text test forces a fill on the first call, even when date_word is 0 and equals the
  // initial cached word.
  if (cached_text[0] == '\0' || cached_word != date_word) {
    snprintf(cached_text, sizeof cached_text, "%s", listing_date(date_word));
    cached_word = date_word;
  }
  return cached_text;
}

void append_port_line_end(std::string* out) {
  out->push_back('\t');
  out->append(server_name);
  out->push_back('\t');
  // Width 0 writes the port with no padding.
  append_number(settings.gopherport, 0, out);
  out->append("\r\n");
}

void append_gopher_entry(const platform::DirectoryEntry& entry, const ListingPlace& place,
                         std::string* out) {
  std::string scratch;
  const char* display = display_text(entry.name, false, &scratch);
  if (entry.is_directory) {
    out->append("1Dir : ");
    out->append(display);
    out->push_back('\t');
    // The selector uses the raw name, not the display text, so the link still reaches the file;
    // append_gopher_selector escapes TAB, CR and LF for it.
    append_gopher_selector('1', place.path_text, entry.name.c_str(), out);
  } else {
    char type = gopher_type_for(entry.name.c_str());
    out->push_back(type);
    out->append("File: ");
    size_t length = strlen(display);
    // Names shorter than 12 characters are padded in front, so a name like "a.txt" sits
    // right-aligned in 12 columns; longer names are neither padded nor cut.
    if (length < 12) out->append(12 - length, ' ');
    out->append(display);
    out->append(" is ");
    append_number(entry.size, 8, out);
    out->append(" bytes ");
    out->append(date_text(entry.date));
    out->push_back('\t');
    append_gopher_selector(type, place.path_text, entry.name.c_str(), out);
  }
  append_port_line_end(out);
}

void append_file_description(const platform::DirectoryEntry& entry, const ListingPlace& place,
                             const char* display, std::string* out) {
  const char* link_name = entry.name.c_str();
  // An icon found for the name is shown in place of the "File : " label.
  const char* icon = icon_for(link_name);
  if (icon != nullptr && icon[0] != '\0') {
    out->append("<img border=0 src=");
    out->append(icon);
    out->append("> ");
  } else {
    out->append("File : ");
  }
  char column[name_columns + 1];
  listing_name_column(display, column);
  append_html_escaped(column, out);
  char size[32];
  listing_size_text(entry.size, size, sizeof size);
  out->append("</A> ");
  out->append(size);
  out->push_back(' ');
  out->append(date_text(entry.date));
  out->push_back(' ');
  // Sized to the findHTMLtitle contract: max_length characters plus the NUL.
  char title[listing_title_length + 1];
  bool titled = false;
  // Only extensions beginning with "HTM" in any case, such as "htm" or "HTML", are opened to look
  // for a title.
  if (starts_with_nocase(file_extension(link_name), "HTM")) {
    std::string path = place.directory;
    // place.directory ends in "\", so appending the name gives the file's DOS path.
    path += entry.name;
    titled = findHTMLtitle(path.c_str(), title, listing_title_length) != 0;
  }
  // A single space stands in for the title when none is found or the file is not HTML.
  out->append(titled ? title : " ");
}

void append_html_entry(const platform::DirectoryEntry& entry, const ListingPlace& place,
                       std::string* out) {
  bool thumbnail = false;
  if (place.has_icons_folder) {
    std::string icon_path = place.directory;
    icon_path += "icons\\";
    icon_path += entry.name;
    // A positive find_file result for "icons\" plus the name counts as a thumbnail.
    thumbnail = find_file(icon_path.c_str(), nullptr, nullptr) > 0;
  }
  // A thumbnail entry gets no "<br>" in front of it.
  if (!thumbnail) out->append("<br>");
  out->append("<A HREF = \"http:");
  out->append(place.url_path_text);
  append_url_path(entry.name.c_str(), out);
  // Directory links end in "/" so a relative link on the next page resolves inside that directory.
  out->append(entry.is_directory ? "/\">" : "\">");
  if (thumbnail) {
    out->append("<IMAGE ALIGN=MIDDLE SRC=");
    out->append(place.url_path_text);
    out->append("icons/");
    append_url_path(entry.name.c_str(), out);
    out->push_back('>');
  }

  std::string scratch;
  // The HREF and thumbnail URLs use the raw name through append_url_path; only the visible text
  // uses the display copy.
  const char* display = display_text(entry.name, true, &scratch);
  if (!entry.is_directory) {
    append_file_description(entry, place, display, out);
  } else if (folder_icon != nullptr && folder_icon[0] != '\0') {
    out->append("<img border=0 src=");
    out->append(folder_icon);
    out->append("> ");
    append_html_escaped(display, out);
    out->append("</a>");
  } else {
    out->append("Dir : ");
    append_html_escaped(display, out);
    out->append("/</A>");
  }
  out->append("\r\n");
}

}  // namespace

void append_menu_line(const MenuEntry& entry, const ListingPlace& place, std::string* out) {
  const char* path = entry.path;
  if (place.html) {
    // Local entries link back over HTTP to the entry's host and port; others become gopher URLs.
    std::string target = entry.local ? "http://" : "gopher://";
    target += entry.host;
    target += ':';
    target += entry.port;
    // A NUL type adds nothing, as a NUL ends the text it is formatted into.
    if (!entry.local) {
      target += '/';
      if (entry.type != '\0') target += entry.type;
    }
    if (path[0] != '\0') {
      if (!entry.local && entry.type != '\0') target += entry.type;
      // A path beginning with '.' names a file of the listed directory, so it is joined to the
      // listing's URL path without its "./".
      if (path[0] == '.') {
        target += place.url_path_text;
        target += menu_relative_path(path);
      } else {
        target += path;
      }
      // Local directory links get a trailing "/"; a local entry with no path links to "/".
      if (entry.local && entry.type == '1') target += '/';
    } else if (entry.local) {
      target += '/';
    }
    out->append("<A HREF = \"");
    out->append(target);
    out->append("\">");
    out->append(entry.name);
    out->append("</A>\r\n");
    return;
  }
  // A Gopher line whose type is NUL ends before it begins.
  if (entry.type == '\0') return;
  out->push_back(entry.type);
  out->append(entry.name);
  out->push_back('\t');
  if (path[0] == '\0') {
    // No selector at all, not even the type.
  } else if (path[0] == '.') {
    // A relative entry gets the same selector form as a directory entry: the type, the listing's
    // path, "/" and the file name.
    append_gopher_selector(entry.type, place.path_text, menu_relative_path(path), out);
  } else {
    // menu.gop values never hold a TAB, CR or LF: those bytes end them.
    out->push_back(entry.type);
    out->append(path);
  }
  out->push_back('\t');
  out->append(entry.host);
  out->push_back('\t');
  out->append(entry.port);
  out->append("\r\n");
}

void append_entry_line(const platform::DirectoryEntry& entry, const ListingPlace& place,
                       std::string* out) {
  if (place.html) {
    append_html_entry(entry, place, out);
  } else {
    append_gopher_entry(entry, place, out);
  }
}

void listing_size_text(int64_t size, char* out, size_t out_size) {
  // With out_size 0 nothing is written; otherwise the text is cut to out_size - 1 characters plus
  // the NUL.
  if (out_size == 0) return;
  char text[32];
  const char* unit = " B ";
  int64_t shown = size;
  // Units are 1,024,000 bytes for MB and 1024 for kB. Sizes are rounded down: 2,500,000 gives "
  // 2 MB", 5000 gives "   4 kB" and 1023 gives "1023 B ". A negative size stays in bytes.
  if (size >= 1024000) {
    unit = " MB";
    shown = size / 1024000;
  } else if (size >= 1024) {
    unit = " kB";
    shown = size / 1024;
  }
  int length = format_number(shown, 4, text);
  // The four bytes copied are the three-character unit and its NUL.
  memcpy(text + length, unit, 4);
  size_t used = strnlen(text, out_size - 1);
  memcpy(out, text, used);
  out[used] = '\0';
}

void listing_name_column(const char* name, char* out) {
  size_t length = strlen(name);
  if (length >= static_cast<size_t>(name_columns)) {
    memcpy(out, name, name_columns);
    // A name of exactly 22 characters fills the column with no "]". A 25-character name keeps its
    // first 21 characters, followed by "]".
    if (length > static_cast<size_t>(name_columns)) out[name_columns - 1] = ']';
  } else {
    size_t pad = name_columns - length;
    memset(out, ' ', pad);
    memcpy(out + pad, name, length);
  }
  out[name_columns] = '\0';
}

void append_gopher_selector(char type, const char* path_text, const char* name,
                            std::string* out) {
  // When neither part holds TAB, CR or LF, both are written raw, and any '%' in them is left as it
  // is.
  bool encode = holds_line_breaker(path_text) || holds_line_breaker(name);
  out->push_back(type);
  if (!encode) {
    out->append(path_text);
    out->push_back('/');
    out->append(name);
    return;
  }
  append_selector_bytes(path_text, out);
  out->push_back('/');
  append_selector_bytes(name, out);
}

const char* menu_relative_path(const char* path) {
  // "./a" gives "a", "." gives "" and "" gives "".
  return path[0] == '\0' ? path : path[1] == '\0' ? path + 1 : path + 2;
}

int gopher_selector_decode(char* selector) {
  int decoded = 0;
  char* out = selector;
  for (const char* in = selector; *in != '\0';) {
    char byte = 0;
    // Both following bytes are checked before they are read, so a '%' near the end is copied
    // unchanged.
    if (in[0] == '%' && in[1] != '\0' && in[2] != '\0') {
      char pair[3] = {in[1], in[2], '\0'};
      if (strcmp(pair, "09") == 0) byte = '\t';
      if (strcasecmp(pair, "0D") == 0) byte = '\r';
      if (strcasecmp(pair, "0A") == 0) byte = '\n';
      if (strcmp(pair, "25") == 0) byte = '%';
    }
    // A byte of 0 means no known escape matched, so "%00" or "%41" stay as written. Output never
    // runs ahead of input, so decoding in place is possible: "a%0db" becomes "a\rb".
    if (byte != 0) {
      *out++ = byte;
      in += 3;
      decoded = 1;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return decoded;
}
