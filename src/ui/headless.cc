// The headless stand-in for the main window: the screen log streams to standard output.
#include <cstdio>
#include <unistd.h>

#include "ui/ui.h"

namespace ui {

int startup_progress = 0;

namespace {
// A CR is held back until the next byte shows whether it ends a line.
bool pending_cr = false;

void put_escaped(FILE* out, unsigned char c) { fprintf(out, "\\x%02x", c); }
}  // namespace

void show_log_text(const char* text, size_t length) {
  FILE* out = stdout;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (pending_cr) {
      pending_cr = false;
      if (c == '\n') {
        fputc('\n', out);
        continue;
      }
      put_escaped(out, '\r');
    }
    if (c == '\r') {
      pending_cr = true;
    } else if (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7f)) {
      fputc(c, out);
    } else {
      put_escaped(out, c);
    }
  }
  fflush(out);
}

void message_box(const char* text, const char* caption) {
  fprintf(stderr, "%s: %s\n", caption, text);
  fflush(stderr);
}

void beep() {
  if (isatty(STDOUT_FILENO)) {
    fputc('\a', stdout);
    fflush(stdout);
  }
}

void refresh_status() {}

}  // namespace ui
