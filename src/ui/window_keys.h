// The keys of the terminal window, read from the bytes the terminal sends. The window
// reads its input itself (never through a blocking read), so the escape sequences of the
// common terminals are told apart here: a lone ESC is the Esc key when nothing follows it
// in the same read, and ESC with a letter is Alt with that letter.
#pragma once
#include <cstddef>

namespace ui {

enum class KeyKind {
  character, enter, escape, alt, up, down, left, right, page_up, page_down, home, end,
  shift_up, shift_down, f10, other
};

struct Key {
  KeyKind kind;
  char letter;  // character and alt: the byte
};

// Splits `length` bytes into keys; returns how many were stored (at most `capacity`).
// Sequences the window has no use for come back as KeyKind::other.
int parse_keys(const char* bytes, size_t length, Key* keys, int capacity);

}  // namespace ui
