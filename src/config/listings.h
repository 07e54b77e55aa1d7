// The operator's listings of the tables as they were loaded: each writes a heading line, a
// column line and one line per entry, numbered from 0, to the screen log.
#pragma once

void list_aliases();
void list_users();
void list_groups();
// An entry without a MIME type shows it as ''.
void list_extensions();
