/*
 * Names, creates and removes each connection slot's temporary files in tempdir. The slot_files
 * table gives every SlotFile kind its prefix and suffix, and is indexed directly by the enum
 * value. Creating or noting a file sets that kind's bit in temp_files_made. remove_slot_files
 * later deletes only the files whose bits are set, plus the field files counted by
 * field_files_made. At start-up, remove_stale_slot_files finds leftover files by matching their
 * names against the same table instead of these marks.
 */
#include "core/temp_files.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/connection.h"
#include "log/cycle.h"
#include "platform/files.h"

namespace {

// How one kind of slot file is named: tempdir, prefix, slot number, suffix.
struct SlotFileForm {
  SlotFile kind;
  const char* prefix;
  const char* suffix;
};

// In the order of SlotFile.
constexpr SlotFileForm slot_files[] = {
    {SlotFile::listing_cache, "cash", ".twk"}, {SlotFile::request_body, "CGI-co", ".twk"},
    {SlotFile::cgi_profile, "CGI-in", ".twk"}, {SlotFile::cgi_output, "CGI-ou", ".twk"},
    {SlotFile::cgi_batch, "twkcgi", ".bat"},
};

// Must equal the cgi_profile prefix, the only form that also accepts a ".<k>" counter suffix.
constexpr const char* field_file_prefix = "CGI-in";

// form_of indexes slot_files by the enum value, so any reordering would pick the wrong name; this
// check fails the build instead.
constexpr bool forms_in_order() {
  for (int i = 0; i < static_cast<int>(std::size(slot_files)); ++i) {
    if (static_cast<int>(slot_files[i].kind) != i) return false;
  }
  return true;
}
static_assert(forms_in_order(), "slot_files must be in the order of SlotFile");

const SlotFileForm& form_of(SlotFile kind) { return slot_files[static_cast<int>(kind)]; }

// The slot number that `text` begins with ("0" to "31", no leading zero) and the length
// of its digits; -1 when it holds none.
int slot_number_at(const char* text, size_t* length) {
  size_t digits = strspn(text, "0123456789");
  // For example, "7.twk" gives slot 7 with length 1, while "07", "123" and "" give -1.
  if (digits == 0 || digits > 2 || (digits == 2 && text[0] == '0')) return -1;
  int slot = text[0] - '0';
  if (digits == 2) slot = slot * 10 + text[1] - '0';
  *length = digits;
  return slot < table_size ? slot : -1;
}

bool is_slot_file(const std::string& name) {
  for (const SlotFileForm& kind : slot_files) {
    size_t prefix = strlen(kind.prefix);
    if (name.compare(0, prefix, kind.prefix) != 0) continue;
    size_t digits = 0;
    if (slot_number_at(name.c_str() + prefix, &digits) < 0) continue;
    const char* rest = name.c_str() + prefix + digits;
    // On a mismatch the loop tries the next form, so "CGI-co3.twk" fails the cash form but matches
    // request_body.
    if (strcmp(rest, kind.suffix) == 0) return true;
    // An external field file: "CGI-in<n>.<k>".
    bool counter = rest[0] == '.' && rest[1] != 0 && strspn(rest + 1, "0123456789") == strlen(rest + 1);
    if (counter && strcmp(kind.prefix, field_file_prefix) == 0) return true;
  }
  return false;
}

}  // namespace

void slot_file_name(const Connection* c, SlotFile kind, char* out, size_t size) {
  const SlotFileForm& form = form_of(kind);
  snprintf(out, size, "%s%s%d%s", settings.tempdir, form.prefix, c->slot_number, form.suffix);
}

void note_slot_file(Connection* c, SlotFile kind) {
  c->temp_files_made |= 1 << static_cast<int>(kind);
}

void note_cgi_slot_files(Connection* c) {
  for (const SlotFileForm& form : slot_files) {
    if (form.kind != SlotFile::listing_cache) note_slot_file(c, form.kind);
  }
}

int create_slot_file(Connection* c, SlotFile kind) {
  char name[slot_file_name_size];
  slot_file_name(c, kind, name, sizeof name);
  // The mark comes before the create, so a file left by a failed create is still removed later.
  note_slot_file(c, kind);
  return create_file(name, nullptr);
}

void field_file_name(const Connection* c, int counter, char* out, size_t size) {
  snprintf(out, size, "%s%s%d.%d", settings.tempdir, field_file_prefix, c->slot_number, counter);
}

void remove_slot_files(Connection* c) {
  char name[slot_file_name_size];
  for (const SlotFileForm& form : slot_files) {
    if (!(c->temp_files_made & (1 << static_cast<int>(form.kind)))) continue;
    slot_file_name(c, form.kind, name, sizeof name);
    platform::delete_file(name);
  }
  // Field files are numbered from 0 up to field_files_made - 1.
  for (int k = 0; k < c->field_files_made; ++k) {
    field_file_name(c, k, name, sizeof name);
    platform::delete_file(name);
  }
  c->temp_files_made = 0;
  c->field_files_made = 0;
}

int remove_stale_slot_files() {
  std::vector<platform::DirectoryEntry> entries;
  if (platform::list_directory(settings.tempdir, &entries) != 0) return 0;
  int removed = 0;
  for (const platform::DirectoryEntry& entry : entries) {
    if (entry.is_directory || !is_slot_file(entry.name)) continue;
    // tempdir and the name are joined with no separator, just as slot_file_name joins them.
    std::string name = std::string(settings.tempdir) + entry.name;
    // Only deletions that succeed are counted.
    if (platform::delete_file(name.c_str()) == 0) ++removed;
  }
  return removed;
}
