// Form fields of a POST: the request body file of a connection and its decoding into
// name/value pairs.
#pragma once
#include <cstddef>

struct Connection;

// Cuts the next field out of the form text between `*cursor` and `end`: fields are
// separated by "&", runs of "&" count as one (no empty fields). The field is ended with a
// NUL in place of its "&" (a field that reaches `end` needs the NUL byte at `end`) and
// `*cursor` moves past it. Returns the field, or null when no field is left. A NUL byte
// inside the text ends only the field it stands in.
char* next_form_field(char** cursor, char* end);

// Decodes the request body file into c->variables (name/value pairs, duplicate names as
// name_1, name_2, newest first). Returns 0, or form_fields_closed when it failed and closed
// the connection (the caller must stop and not touch the connection again).
constexpr int form_fields_closed = -1;
// Fields beyond this many (in body order) are left out, with a line on the screen log.
constexpr int max_form_fields = 10000;
int read_form_fields(Connection* c);
// Each node's number is its encoded flag: 1 when the field's raw text held a "%". A name
// decoded from "%3D" splits the field there, since decoding comes before the split at the
// first "=". An empty body file gives no fields and no message. The names and values live
// in a buffer kept per slot until the slot's next call, so they stay valid until
// close_connection clears the list; for that reason the list is emptied first, and holds
// the form fields of this request only.

// Empties c->variables and frees the decoded body they point into, when it is larger than
// the buffer kept per slot, handing the memory back to the system.
void release_form_fields(Connection* c);
