/*
 * Loads the configuration file into the global settings through two tables of section, key,
 * default and destination, so every setting is read by one call in a loop. read_settings walks the
 * number table, then the text table, then makes sure the two served directories end in a
 * backslash, and finally reads the alias, user, group and extension tables. reload_settings does
 * the same read but puts back the values the running listeners were started with. read_totals and
 * write_option use the same profile calls on the counts file and on the configuration file.
 */
#include "config/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/tables.h"
#include "log/screen_log.h"
#include "platform/ini.h"

Settings settings;
Totals totals;
char ini_file_name[4096] = "tarnwick.ini";

namespace {

// One integer key: default_value is passed to profile_int as the fallback, and value receives the
// result.
struct NumberSetting {
  const char* section;
  const char* key;
  int default_value;
  int* value;
};

// One text key read into a fixed buffer of the settings; size is the buffer length handed to the
// read.
struct TextSetting {
  const char* section;
  const char* key;
  const char* default_value;
  char* value;
  int size;  // the read is cut to size - 1 characters
};

// The scramble keys of [Options] are read with the user table, which needs them.
const NumberSetting number_settings[] = {
    {"Options", "gopherport", 70, &settings.gopherport},
    {"Options", "httpport", 80, &settings.httpport},
    {"Options", "buffsize", 1024, &settings.buffsize},
    {"Options", "maxretry", 1000, &settings.maxretry},
    {"Options", "pollevery", 200, &settings.pollevery},
    {"Options", "throttle", 4, &settings.throttle},
    {"Options", "sound", 0, &settings.sound},
    {"Options", "greedy", 0, &settings.greedy},
    {"Options", "minimize", 0, &settings.minimize},
    {"Options", "view_connects", 0, &settings.view_connects},
    {"Options", "view_commands", 1, &settings.view_commands},
    {"Options", "view_files", 0, &settings.view_files},
    {"Options", "view_closing", 0, &settings.view_closing},
    {"Options", "DNS_mode", 0, &settings.DNS_mode},
    {"Options", "socketver", 0, &settings.socketver},
    {"Options", "gopher_about_hide", 0, &settings.gopher_about_hide},
    {"Options", "webdirbrowsing", 0, &settings.webdirbrowsing},
    {"Options", "logany", 1, &settings.logany},
    {"Options", "logsearchstring", 0, &settings.logsearchstring},
    {"Options", "countfilehits", 1, &settings.countfilehits},
    {"Options", "countreferer", 1, &settings.countreferer},
    {"Options", "followlinks", 1, &settings.followlinks},
    {"Options", "logstatus", 0, &settings.logstatus},
    {"Options", "maxbody", 65536, &settings.maxbody},
    {"CGI", "Timeout", 180, &settings.Timeout},
};

// gopherdir and webdir are read to 253 characters; their buffers keep room for the
// backslash appended afterwards.
const TextSetting text_settings[] = {
    {"Options", "hostname", "", settings.hostname, sizeof settings.hostname},
    {"Options", "ip", "", settings.ip, sizeof settings.ip},
    {"Options", "tempdir", "c:\\twk\\temp\\", settings.tempdir, sizeof settings.tempdir},
    {"Options", "logdir", "c:\\twk\\logs\\", settings.logdir, sizeof settings.logdir},
    {"Options", "gopherdir", "c:\\twk\\gopher\\", settings.gopherdir, 254},
    {"Options", "webdir", "c:\\twk\\html\\", settings.webdir, 254},
    {"Options", "althomepage", "", settings.althomepage, sizeof settings.althomepage},
    {"Options", "reject_ip_filename", "", settings.reject_ip_filename,
     sizeof settings.reject_ip_filename},
    {"Options", "gopher_about_filename", "", settings.gopher_about_filename,
     sizeof settings.gopher_about_filename},
    {"Options", "security_realm", "", settings.security_realm, sizeof settings.security_realm},
    {"CGI", "GMT_Offset", "No", settings.GMT_Offset, sizeof settings.GMT_Offset},
    {"CGI", "Debug_Mode", "No", settings.Debug_Mode, sizeof settings.Debug_Mode},
    {"CGI", "Perl_Compiler", "perl386", settings.Perl_Compiler, sizeof settings.Perl_Compiler},
    {"CGI", "Perl_Dir", "c:\\twk\\", settings.Perl_Dir, sizeof settings.Perl_Dir},
    {"Registration", "name", "", settings.name, sizeof settings.name},
    {"Registration", "organization", "", settings.organization, sizeof settings.organization},
    {"Registration", "email", "", settings.email, sizeof settings.email},
    {"Registration", "logo", "", settings.logo, sizeof settings.logo},
};

// If either buffer were only 254 bytes, a 253-character directory would fail the length + 1 >=
// size test in end_with_backslash and silently stay without its backslash.
static_assert(sizeof settings.gopherdir >= 255 && sizeof settings.webdir >= 255,
              "a directory of 253 characters needs room for its backslash");

// An empty directory stays empty: a lone backslash would make the file system's root
// the served tree.
void end_with_backslash(char* directory, size_t size) {
  size_t length = strlen(directory);
  // Example: with size 256 and a 253-character path, 254 < 256, so the backslash goes at index 253
  // and the terminator at 254; a path that already ends in a backslash, or that has no room to
  // grow, is left as read.
  if (length == 0 || directory[length - 1] == '\\' || length + 1 >= size) return;
  directory[length] = '\\';
  directory[length + 1] = '\0';
}

}  // namespace

void read_settings() {
  screen_log_append("Reading TARNWICK.INI file...\r\n");
  // Every number in the table is overwritten here, so the member initializers of Settings only
  // matter before the first read.
  for (const NumberSetting& s : number_settings) {
    *s.value = platform::profile_int(s.section, s.key, s.default_value, ini_file_name);
  }
  for (const TextSetting& s : text_settings) {
    platform::profile_string(s.section, s.key, s.default_value, s.value, s.size, ini_file_name);
  }
  // Done after the reads, which cut both directories to 253 characters and so leave the last bytes
  // free for this.
  end_with_backslash(settings.gopherdir, sizeof settings.gopherdir);
  end_with_backslash(settings.webdir, sizeof settings.webdir);
  // Last; read_tables empties any tables an earlier read left before filling them again.
  read_tables();
}

void reload_settings() {
  // The listeners, the timer and the server name were set up from these when the server
  // started; new values take effect at the next start, so until then the ones in use stay
  // (Gopher menus, redirects and CGI programs keep naming the ports that are listening).
  Settings started = settings;
  // free_tables logs and empties the tables, so the read_tables inside read_settings finds nothing
  // left to release.
  free_tables();
  read_settings();
  // Only these three values and the two texts below are put back; every other setting takes its
  // newly read value at once.
  settings.gopherport = started.gopherport;
  settings.httpport = started.httpport;
  settings.pollevery = started.pollevery;
  // Both arrays have the same size, so the whole old text is copied back with its terminator.
  memcpy(settings.hostname, started.hostname, sizeof settings.hostname);
  memcpy(settings.ip, started.ip, sizeof settings.ip);
}

void read_totals() {
  char counts_file[4096];
  // The file name is appended directly, so logdir is expected to end in a backslash, as its
  // default does; read_settings must have filled logdir first.
  snprintf(counts_file, sizeof counts_file, "%scounts.twk", settings.logdir);
  char value[64];
  platform::profile_string("Totals", "Connects", "0", value, sizeof value, counts_file);
  // The totals are read as text and parsed with strtol, so a missing key gives "0" and non-numeric
  // text gives 0; bytes_sent uses strtoll to keep a 64-bit count.
  totals.connects = strtol(value, nullptr, 10);
  platform::profile_string("Totals", "FilesSentOK", "0", value, sizeof value, counts_file);
  totals.files_sent = strtol(value, nullptr, 10);
  platform::profile_string("Totals", "BytesSent", "0", value, sizeof value, counts_file);
  totals.bytes_sent = strtoll(value, nullptr, 10);
}

void write_option(const char* key, int value) {
  char text[16];
  // 16 bytes hold any 32-bit int: at most 11 characters with the sign, plus the terminator.
  snprintf(text, sizeof text, "%d", value);
  platform::write_profile_string("Options", key, text, ini_file_name);
  // Flushed after every single write, so each call leaves the file itself updated.
  platform::flush_profile(ini_file_name);
}
