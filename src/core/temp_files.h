// The files a connection slot's request leaves in tempdir: the listing cache
// "cash<n>.twk", the request body "CGI-co<n>.twk", the CGI profile "CGI-in<n>.twk" and
// its external field files "CGI-in<n>.<k>", the CGI output "CGI-ou<n>.twk" and the batch
// file "twkcgi<n>.bat", n being the slot number. They stay after the request, so that
// they can be looked at, until the slot takes its next connection.
#pragma once
#include <cstddef>

struct Connection;

// The kinds of slot file, each named "<tempdir><prefix><n><suffix>".
enum class SlotFile {
  listing_cache,  // "cash<n>.twk"
  request_body,   // "CGI-co<n>.twk"
  cgi_profile,    // "CGI-in<n>.twk"
  cgi_output,     // "CGI-ou<n>.twk"
  cgi_batch,      // "twkcgi<n>.bat"
};

// Room for a slot file's name: tempdir (253 characters at most) and the rest.
constexpr int slot_file_name_size = 300;

// Writes the name of the connection's slot file of `kind` into `out` (cut to `size`).
void slot_file_name(const Connection* c, SlotFile kind, char* out, size_t size);

// Marks the slot as having (or about to have) its file of `kind`, so the next request of
// the slot removes it first.
void note_slot_file(Connection* c, SlotFile kind);
// The same for every file a CGI program's run may leave: its fields, input, output and
// batch files.
void note_cgi_slot_files(Connection* c);

// Creates the connection's slot file of `kind` empty (emptying an old one) and marks the
// slot as having files. Returns 0, or a negative value on failure.
int create_slot_file(Connection* c, SlotFile kind);

// Writes the name of the connection's external field file number `counter`,
// "<tempdir>CGI-in<n>.<counter>": named directly, so a dot in tempdir does not move the
// counter into the directory name.
void field_file_name(const Connection* c, int counter, char* out, size_t size);

// Removes the files of the slot's last request that the record says it made
// (temp_files_made, a bit for each kind, and field_files_made), and clears both marks.
void remove_slot_files(Connection* c);

// Removes every slot file in tempdir, of any slot number in the table, left by an
// earlier run; other files stay. Returns the number removed.
int remove_stale_slot_files();
