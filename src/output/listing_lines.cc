// The lines of a listing: menu entries and directory entries, as HTML or as Gopher menu
// lines. Lines are assembled in growing strings, so a long path and two long names are
// never cut.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "config/tables.h"
#include "core/server.h"
#include "output/listing.h"
#include "platform/files.h"
#include "request/virtual_path.h"
#include "util/html.h"
#include "util/text.h"

namespace {

constexpr int name_columns = 22;

const char* after_dot_slash(const char* path) {
  return path[0] == '\0' ? path : path[1] == '\0' ? path + 1 : path + 2;
}

bool breaks_menu_line(char c) { return c == '\t' || c == '\r' || c == '\n'; }

void append_encoded_selector(const std::string& selector, std::string* out) {
  bool encode = false;
  for (char c : selector) encode = encode || breaks_menu_line(c);
  if (!encode) {
    out->append(selector);
    return;
  }
  for (char c : selector) {
    switch (c) {
      case '\t': out->append("%09"); break;
      case '\r': out->append("%0D"); break;
      case '\n': out->append("%0A"); break;
      case '%': out->append("%25"); break;
      default: out->push_back(c); break;
    }
  }
}

// A display text in a Gopher menu ends at a TAB and its line at CR or LF, so those bytes
// are shown as "?"; HTML listings show them the same way to keep one entry per line.
std::string display_text(const std::string& name) {
  std::string text = name;
  for (char& c : text) {
    if (breaks_menu_line(c)) c = '?';
  }
  return text;
}

void append_port_line_end(std::string* out) {
  char tail[32];
  snprintf(tail, sizeof tail, "\t%d\r\n", settings.gopherport);
  out->push_back('\t');
  out->append(server_name);
  out->append(tail);
}

// The size as a 32-bit directory entry carries it: the low 32 bits, signed.
long entry_size(const platform::DirectoryEntry& entry) {
  return static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(entry.size)));
}

void append_gopher_entry(const platform::DirectoryEntry& entry, const ListingPlace& place,
                         std::string* out) {
  std::string display = display_text(entry.name);
  if (entry.is_directory) {
    out->append("1Dir : ");
    out->append(display);
    out->push_back('\t');
    append_gopher_selector('1', place.path_text, entry.name.c_str(), out);
  } else {
    char type = gopher_type_for(entry.name.c_str());
    char middle[64];
    snprintf(middle, sizeof middle, " is %8ld bytes %s\t", entry_size(entry),
             listing_date(entry.date));
    out->push_back(type);
    out->append("File: ");
    if (display.size() < 12) out->append(12 - display.size(), ' ');
    out->append(display);
    out->append(middle);
    append_gopher_selector(type, place.path_text, entry.name.c_str(), out);
  }
  append_port_line_end(out);
}

std::string html_file_description(const platform::DirectoryEntry& entry,
                                  const ListingPlace& place) {
  std::string text;
  const char* link_name = entry.name.c_str();
  const char* icon = icon_for(link_name);
  if (icon != nullptr && icon[0] != '\0') {
    text = "<img border=0 src=";
    text += icon;
    text += "> ";
  } else {
    text = "File : ";
  }
  char column[name_columns + 1];
  listing_name_column(display_text(entry.name).c_str(), column);
  append_html_escaped(column, &text);
  char size[32];
  listing_size_text(entry_size(entry), size, sizeof size);
  text += "</A> ";
  text += size;
  text += ' ';
  text += listing_date(entry.date);
  text += ' ';
  char title[listing_title_length + 1];
  bool titled = false;
  if (starts_with_nocase(file_extension(link_name), "HTM")) {
    std::string path = place.directory;
    path += entry.name;
    titled = findHTMLtitle(path.c_str(), title, listing_title_length) != 0;
  }
  text += titled ? title : " ";
  return text;
}

void append_html_entry(const platform::DirectoryEntry& entry, const ListingPlace& place,
                       std::string* out) {
  std::string anchor = "<A HREF = \"http:";
  append_url_path(place.path_text, &anchor);
  append_url_path(entry.name.c_str(), &anchor);
  anchor += entry.is_directory ? "/\">" : "\">";

  std::string description;
  if (!entry.is_directory) {
    description = html_file_description(entry, place);
  } else if (folder_icon != nullptr && folder_icon[0] != '\0') {
    description = "<img border=0 src=";
    description += folder_icon;
    description += "> ";
    append_html_escaped(display_text(entry.name).c_str(), &description);
    description += "</a>";
  } else {
    description = "Dir : ";
    append_html_escaped(display_text(entry.name).c_str(), &description);
    description += "/</A>";
  }

  bool thumbnail = false;
  if (place.has_icons_folder) {
    std::string icon_path = place.directory;
    icon_path += "icons\\";
    icon_path += entry.name;
    thumbnail = find_file(icon_path.c_str(), nullptr, nullptr) > 0;
  }
  if (thumbnail) {
    out->append(anchor);
    out->append("<IMAGE ALIGN=MIDDLE SRC=");
    append_url_path(place.path_text, out);
    out->append("icons/");
    append_url_path(entry.name.c_str(), out);
    out->push_back('>');
  } else {
    out->append("<br>");
    out->append(anchor);
  }
  out->append(description);
  out->append("\r\n");
}

}  // namespace

void append_menu_line(const MenuEntry& entry, const ListingPlace& place, std::string* out) {
  const char* path = entry.path;
  if (place.html) {
    std::string target = entry.local ? "http://" : "gopher://";
    target += entry.host;
    target += ':';
    target += entry.port;
    // A NUL type adds nothing: the original text simply ended there.
    if (!entry.local) {
      target += '/';
      if (entry.type != '\0') target += entry.type;
    }
    if (path[0] != '\0') {
      if (!entry.local && entry.type != '\0') target += entry.type;
      if (path[0] == '.') {
        append_url_path(place.path_text, &target);
        target += after_dot_slash(path);
      } else {
        target += path;
      }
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
    append_gopher_selector(entry.type, place.path_text, after_dot_slash(path), out);
  } else {
    std::string selector(1, entry.type);
    selector += path;
    append_encoded_selector(selector, out);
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

void listing_size_text(long size, char* out, size_t out_size) {
  if (size < 1024) {
    snprintf(out, out_size, "%4ld B ", size);
  } else if (size < 1024000) {
    snprintf(out, out_size, "%4ld kB", size / 1024);
  } else {
    snprintf(out, out_size, "%4ld MB", size / 1024000);
  }
}

void listing_name_column(const char* name, char* out) {
  snprintf(out, name_columns + 1, "%22.22s", name);
  if (strlen(name) > static_cast<size_t>(name_columns)) out[name_columns - 1] = ']';
}

void append_gopher_selector(char type, const char* path_text, const char* name,
                            std::string* out) {
  std::string selector(1, type);
  selector += path_text;
  selector += '/';
  selector += name;
  append_encoded_selector(selector, out);
}

int gopher_selector_decode(char* selector) {
  int decoded = 0;
  char* out = selector;
  for (const char* in = selector; *in != '\0';) {
    char byte = 0;
    if (in[0] == '%' && in[1] != '\0' && in[2] != '\0') {
      char pair[3] = {in[1], in[2], '\0'};
      if (strcmp(pair, "09") == 0) byte = '\t';
      if (strcasecmp(pair, "0D") == 0) byte = '\r';
      if (strcasecmp(pair, "0A") == 0) byte = '\n';
      if (strcmp(pair, "25") == 0) byte = '%';
    }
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
