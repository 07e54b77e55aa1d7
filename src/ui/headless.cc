// The headless stand-in for the main window: the screen log streams to standard output,
// buffered by stdio until the loop is about to wait (flush_display), message boxes to
// standard error at once.
#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/server.h"
#include "ui/commands.h"
#include "ui/headless.h"
#include "ui/ui.h"

namespace ui {

int startup_progress = 0;

namespace headless {

namespace {
// A CR is held back until the next byte shows whether it ends a line.
bool pending_cr = false;

void put_escaped(FILE* out, unsigned char c) { fprintf(out, "\\x%02x", c); }

bool shown_as_is(unsigned char c) { return c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7f); }
}  // namespace

void show_log_text(const char* text, size_t length) {
  FILE* out = stdout;
  size_t i = 0;
  while (i < length) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (pending_cr) {
      pending_cr = false;
      if (c == '\n') {
        fputc('\n', out);
        ++i;
        continue;
      }
      put_escaped(out, '\r');
    }
    size_t run = i;
    while (run < length && shown_as_is(static_cast<unsigned char>(text[run]))) ++run;
    if (run > i) {
      fwrite(text + i, 1, run - i, out);
      i = run;
      continue;
    }
    if (c == '\r') {
      pending_cr = true;
    } else {
      put_escaped(out, c);
    }
    ++i;
  }
}

void flush_display() { fflush(stdout); }

void message_box(const char* text, const char* caption) {
  // The log text before the box comes first where both streams go to one place.
  fflush(stdout);
  fprintf(stderr, "%s: %s\n", caption, text);
  fflush(stderr);
}

void note(const char* text) {
  fflush(stdout);
  fprintf(stderr, "tarnwick: %s\n", text);
  fflush(stderr);
}

void beep() {
  if (isatty(STDOUT_FILENO)) {
    fputc('\a', stdout);
    fflush(stdout);
  }
}

void show_help_contents() {
  std::string path = help_file_path();
  if (path.empty()) {
    note("the operator's guide (twk.hlp) was not found");
  } else {
    std::string text = "the operator's guide is " + path;
    note(text.c_str());
  }
}

// Headless the about box is its text on standard error, written once each time it is
// asked for; no box stays open (about_box_open is false without a window).
void open_about_box() {
  fflush(stdout);
  fprintf(stderr, "Tarnwick/%s\nA World Wide Web and Gopher Server\n", server_version);
  fflush(stderr);
}

}  // namespace headless
}  // namespace ui
