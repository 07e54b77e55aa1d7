// The scalar settings of the configuration file, the running totals and the reject file.
#pragma once
#include <cstdint>

struct Settings {
  // [Options]
  int gopherport = 70;
  int httpport = 80;
  int buffsize = 1024;
  int maxretry = 1000;
  int pollevery = 200;
  int throttle = 4;
  int sound = 0;
  int greedy = 0;
  int minimize = 0;
  int view_connects = 0;
  int view_commands = 1;
  int view_files = 0;
  int view_closing = 0;
  int DNS_mode = 0;
  int socketver = 0;
  char hostname[99] = "";
  char ip[99] = "";
  char tempdir[254] = "";
  char logdir[254] = "";
  char gopherdir[256] = "";  // 253 read, room for the appended backslash
  char webdir[256] = "";
  char althomepage[254] = "";
  char reject_ip_filename[254] = "";
  char gopher_about_filename[254] = "";
  int gopher_about_hide = 0;
  char security_realm[79] = "";
  int webdirbrowsing = 0;
  int logany = 1;
  int logsearchstring = 0;
  int countfilehits = 1;
  int countreferer = 1;
  int logstatus = 0;    // 1: the access log's status is the status line's code
  int followlinks = 1;  // 0: a path whose links lead out of its tree is not found
  int maxbody = 65536;  // ours: the longest request body accepted, in KiB; 0: no limit
  char scramble_passwords[8] = "";
  char scramble_version[8] = "";
  // [CGI]
  char GMT_Offset[15] = "";
  char Debug_Mode[15] = "";
  char Perl_Compiler[255] = "";
  char Perl_Dir[255] = "";
  int Timeout = 180;
  // [Registration]
  char name[79] = "";
  char organization[79] = "";
  char email[79] = "";
  char logo[255] = "";
};

struct Totals {
  long connects = 0;
  long files_sent = 0;
  int64_t bytes_sent = 0;
};

extern Settings settings;
extern Totals totals;

// Path of the configuration file ("tarnwick.ini" unless the command line names another).
extern char ini_file_name[4096];
// The configuration file's name as the screen log shows it.
constexpr const char* ini_display_name = "tarnwick.ini";

// Reads [Options], [CGI] and [Registration], then the tables.
void read_settings();

// free_tables, then read_settings.
void reload_settings();

// Reads [Totals] of "counts.twk" in logdir into the running totals.
void read_totals();

// Writes an [Options] key as a decimal integer into the configuration file and flushes
// the file at once.
void write_option(const char* key, int value);
