// The files a connection slot's request leaves in tempdir: the listing cache
// "cash<n>.twk", the request body "CGI-co<n>.twk", the CGI profile "CGI-in<n>.twk" and
// its external field files "CGI-in<n>.<k>", the CGI output "CGI-ou<n>.twk" and the batch
// file "twkcgi<n>.bat", n being the slot number. They stay after the request, so that
// they can be looked at, until the slot takes its next connection.
#pragma once

struct Connection;

// Removes the files of the slot's last request, as far as the record says it made any
// (temp_files_made, field_files_made), and clears both marks.
void remove_slot_files(Connection* c);

// Removes every slot file in tempdir, of any slot number in the table, left by an
// earlier run; other files stay. Returns the number removed.
int remove_stale_slot_files();
