/*
 * Turns a run of terminal input bytes into Key values. parse_keys walks the bytes and emits plain
 * characters, Enter, Esc and Alt itself. It hands each complete CSI or SS3 sequence to
 * key_of_sequence, which maps the parameter text and final byte onto a KeyKind. A sequence cut off
 * at the end of the read yields no key, and the count stored so far is returned.
 */
#include "ui/window_keys.h"

#include <cstring>

namespace ui {
namespace {

// A CSI or SS3 sequence: the parameter text and its final byte.
Key key_of_sequence(const char* parameters, size_t length, char final_byte) {
  auto is = [&](const char* text) {
    return strlen(text) == length && memcmp(parameters, text, length) == 0;
  };
  // Only the exact parameter text "1;2" counts as shifted, so ESC [1;2A gives shift_up while ESC
  // [1;5A gives plain up.
  bool shifted = is("1;2");
  switch (final_byte) {
    case 'A': return {shifted ? KeyKind::shift_up : KeyKind::up, 0};
    case 'B': return {shifted ? KeyKind::shift_down : KeyKind::down, 0};
    case 'C': return {KeyKind::right, 0};
    case 'D': return {KeyKind::left, 0};
    case 'H': return {KeyKind::home, 0};
    case 'F': return {KeyKind::end, 0};
    case 'a': return {KeyKind::shift_up, 0};  // rxvt
    case 'b': return {KeyKind::shift_down, 0};
    case '~':
      if (is("1") || is("7")) return {KeyKind::home, 0};
      if (is("4") || is("8")) return {KeyKind::end, 0};
      if (is("5")) return {KeyKind::page_up, 0};
      if (is("6")) return {KeyKind::page_down, 0};
      if (is("21")) return {KeyKind::f10, 0};
      return {KeyKind::other, 0};
    default:
      return {KeyKind::other, 0};
  }
}

}  // namespace

int parse_keys(const char* bytes, size_t length, Key* keys, int capacity) {
  int count = 0;
  size_t i = 0;
  while (i < length && count < capacity) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c != 0x1b) {
      if (c == '\r' || c == '\n') {
        keys[count++] = {KeyKind::enter, 0};
      } else {
        keys[count++] = {KeyKind::character, static_cast<char>(c)};
      }
      ++i;
      continue;
    }
    // An ESC that is last in the read, or followed by another ESC, is the Esc key on its own; the
    // second ESC is then examined afresh as the start of whatever follows it.
    if (i + 1 == length || bytes[i + 1] == 0x1b) {
      keys[count++] = {KeyKind::escape, 0};
      ++i;
      continue;
    }
    char introducer = bytes[i + 1];
    if (introducer != '[' && introducer != 'O') {
      keys[count++] = {KeyKind::alt, introducer};
      i += 2;
      continue;
    }
    // Parameters and intermediates run up to the final byte (0x40 to 0x7e).
    size_t start = i + 2;
    size_t end = start;
    while (end < length && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
    // The final byte has not arrived in this read, so no key is produced for these bytes.
    if (end == length) break;  // cut short: dropped
    keys[count++] = key_of_sequence(bytes + start, end - start, bytes[end]);
    i = end + 1;
  }
  return count;
}

}  // namespace ui
