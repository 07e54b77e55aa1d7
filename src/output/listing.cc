// Answers a request for a directory: its index.htm, a refusal, or a listing written in
// full to the slot's listing cache file and then queued like any other file.
#include "output/listing.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/tables.h"
#include "core/close.h"
#include "core/connection.h"
#include "core/server.h"
#include "core/transmit.h"
#include "log/screen_log.h"
#include "core/temp_files.h"
#include "core/transmit.h"
#include "output/listing_lines.h"
#include "output/menu_file.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "site/virtual_path.h"
#include "util/dates.h"
#include "util/html.h"
#include "util/text.h"
#include "platform/system_calls.h"

namespace {

// The DOS directory with its backslash, and a file name inside it.
constexpr int directory_size = disk_path_size + 2;
constexpr int member_path_size = directory_size + 256;

constexpr const char* refusal_text = "\r\n\r\n3Directory browsing is not allowed in this folder.\r\n";

// In this part a file counts only when it holds something.
bool present(const char* path) { return find_file(path, nullptr, nullptr) > 0; }

void member_path(const char* directory, const char* name, char* out) {
  snprintf(out, member_path_size, "%s%s", directory, name);
}

void refuse_browsing(Connection* c, int html) {
  screen_log_append(refusal_text);
  if (html) {
    char header[128];
    snprintf(header, sizeof header, "HTTP/1.0 403 Forbidden\r\nServer: Tarnwick/%s\r\n\r\n",
             server_version);
    send_text(c, header);
    send_text(c, "\r\n\r\n<h2>Directory browsing is not allowed in this folder.</h2>\r\n");
  } else {
    send_text(c, refusal_text);
  }
  close_connection(c);
}

void send_index_file(Connection* c, const char* index_path, uint16_t date, uint16_t time) {
  if (debug_detail[debug_sockets]) screen_log_append("Sending index.htm\r\n");
  char modified[64];
  http_date(date, time, modified, 1);
  char header[256];
  snprintf(header, sizeof header,
           "HTTP/1.0 200 OK\r\nServer: Tarnwick/%s\r\nMIME-version: 1.0\r\nLast-Modified: "
           "%s\r\nContent-Type: text/html\r\n\r\n",
           server_version, modified);
  send_header_text(c, header);
  if (c->method == method_head) {
    close_connection(c);
  } else {
    queue_file(c, index_path, 0);
  }
}

bool browsing_allowed(const Connection* c, const char* directory) {
  bool allowed;
  if (c->alias != nullptr) {
    allowed = c->alias->allow_browsing != 0;
  } else {
    allowed = c->method == method_gopher || settings.webdirbrowsing != 0;
  }
  if (allowed) return true;
  char header[member_path_size];
  member_path(directory, "twheader.htm", header);
  if (present(header)) return true;
  member_path(directory, "twheader.txt", header);
  return present(header);
}

void write_page_head(FILE* out, const char* directory, const char* path_text) {
  char header[member_path_size];
  member_path(directory, "twheader.htm", header);
  if (present(header)) {
    copy_text_file(out, header);
  } else {
    std::string head = "<H1>Directory Contents</H1><H2>For \"";
    append_html_escaped(path_text, &head);
    head += "\"</H2>\r\n";
    fputs(head.c_str(), out);
  }
  member_path(directory, "twheader.txt", header);
  if (present(header)) {
    fputs("<pre>", out);
    copy_text_file(out, header);
    fputs("</pre>", out);
  }
  fputs("<HR><PRE>\r\n", out);
}

bool equals_nocase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The skip rules of a listing. Names are compared without regard to case: the rules were
// made for upper-case 8.3 names, which this platform does not have.
bool skipped(const std::string& link_name) {
  const char* name = link_name.c_str();
  if (equals_nocase(name, "TWHEADER.HTM") || equals_nocase(name, "TWHEADER.TXT")) return true;
  if (equals_nocase(file_extension(name), "GOP")) return true;
  for (int i = 0; i < menu_count; ++i) {
    const char* path = menu_table[i].path;
    if (path[0] == '.' && equals_nocase(menu_relative_path(path), name)) return true;
  }
  return false;
}

// Writes the listing into the open cache file.
void write_listing(FILE* out, const ListingPlace& place) {
  if (place.html) write_page_head(out, place.directory, place.path_text);
  std::string line;
  for (int i = 0; i < menu_count; ++i) {
    line.clear();
    append_menu_line(menu_table[i], place, &line);
    fwrite(line.data(), 1, line.size(), out);
  }
  std::vector<platform::DirectoryEntry> entries;
  if (platform::list_directory(place.directory, &entries) != 0) {
    fputs(place.html ? "<H1>No files were found at this location!</H1>"
                     : "3No files were found at this location!",
          out);
  } else {
    for (const platform::DirectoryEntry& entry : entries) {
      if (skipped(entry.name)) continue;
      line.clear();
      append_entry_line(entry, place, &line);
      fwrite(line.data(), 1, line.size(), out);
    }
  }
  fputs(place.html ? "</PRE>\r\n" : ".\r\n", out);
}

// The listing is put together in memory and written to the cache file in one piece. The
// slot's old listing is overwritten in place and cut to the new length (only when it was
// longer): the same file as one deleted and made anew, without freeing and allocating its
// blocks again when the same directory is listed over and over. The file stays open for
// queue_file to take.
bool write_cache_file(Connection* c, const char* cache_name, const char* text, size_t length) {
  int fd = platform::sys_open(platform::posix_path(cache_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < length) {
    ssize_t written = platform::sys_pwrite(fd, text + done, length - done, static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  long long& old_length = c->listing_cache_length;
  bool longer_before = old_length < 0 || old_length > static_cast<long long>(length);
  if (done < length || (longer_before && ftruncate(fd, static_cast<off_t>(length)) != 0)) {
    old_length = -1;
    close(fd);
    return false;
  }
  old_length = static_cast<long long>(length);
  platform::hold_open_file(cache_name, fd);
  return true;
}

void report_cache_failure(Connection* c) {
  screen_log_append("UNABLE TO CREATE TEMP FILE!  [");
  screen_log_append(settings.tempdir);
  screen_log_append("]\r\n");
  screen_log_append("  Check your TempDir config. Check your disk space.\r\n");
  close_connection(c);
}

}  // namespace

void send_directory_listing(Connection* c, const char* path, int html) {
  ++dirs_sent;
  if (settings.view_files) screen_log_append(" DIR ");
  char cache_name[slot_file_name_size];
  slot_file_name(c, SlotFile::listing_cache, cache_name, sizeof cache_name);
  note_slot_file(c, SlotFile::listing_cache);

  char directory[directory_size];
  int result = aliasToDosDir(path, directory, disk_path_size, c->method, c->remote_address,
                             &c->alias, c->auth_user, c->auth_password);
  if (result < 0) {
    screen_log_printf("Error sending dir.  aresult = %d\r\n", result);
    close_connection(c);
    return;
  }
  strcat(directory, "\\");
  if (debug_detail[debug_sockets]) screen_log_printf("prename [%s]\r\n", directory);

  if (html) {
    // index.html, the long-name form of the same page, stands in when index.htm is absent.
    for (const char* index_name : {"index.htm", "index.html"}) {
      char index_path[member_path_size];
      member_path(directory, index_name, index_path);
      uint16_t date = 0;
      uint16_t time = 0;
      if (find_file(index_path, &date, &time) > 0 &&
          !disk_path_leaves_tree(path, c->method, index_path)) {
        send_index_file(c, index_path, date, time);
        return;
      }
    }
  }
  if (!browsing_allowed(c, directory)) {
    refuse_browsing(c, html);
    return;
  }

  menu_count = 0;
  char menu_path[member_path_size];
  member_path(directory, "menu.gop", menu_path);
  load_menu_file(menu_path);

  char* text = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&text, &length);
  if (out == nullptr) {
    report_cache_failure(c);
    return;
  }
  // Thumbnails live in "icons\" and only HTML shows them; without that folder no entry
  // has one, and the look-up per entry is saved.
  char icons[member_path_size];
  member_path(directory, "icons", icons);
  std::string url_path;
  append_url_path(path, &url_path);
  ListingPlace place{directory, path, url_path.c_str(), html, html && is_directory(icons)};
  write_listing(out, place);
  bool written = fclose(out) == 0 && write_cache_file(c, cache_name, text, length);
  free(text);
  if (!written) {
    report_cache_failure(c);
    return;
  }

  if (html) {
    send_header_text(c, status_page_header);
    if (c->method == method_head) {
      close_connection(c);
      return;
    }
  }
  queue_file(c, cache_name, 0);
}
