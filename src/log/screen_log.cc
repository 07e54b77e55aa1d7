/*
 * Sends screen log text to a capture string while screen_log_set_capture has set one, otherwise to
 * the display through ui::show_log_text. The printf form formats into a 4096-byte buffer first,
 * and system_error_text reuses one static buffer, so each call overwrites the last text.
 */
#include "log/screen_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ui/ui.h"

int debug_detail[4] = {0, 0, 0, 0};

namespace {
std::string* capture_sink = nullptr;
char error_text[256];
}  // namespace

void screen_log_append(const char* text) {
  if (text == nullptr) return;
  if (capture_sink != nullptr) {
    capture_sink->append(text);
    return;
  }
  ui::show_log_text(text, strlen(text));
}

void screen_log_printf(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  // Longer output is cut off at 4095 characters plus the terminator.
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  screen_log_append(buffer);
}

const char* system_error_text(const int* code) {
  int error = code != nullptr ? *code : errno;
  snprintf(error_text, sizeof error_text, "%s", strerror(error));
  return error_text;
}

void screen_log_set_capture(std::string* sink) { capture_sink = sink; }
