// The "$name" variables of HTML pages: what the request, the client, the administrator, the
// file and its hit count give a page to show.
#pragma once

struct Connection;

// Fills the connection's variable list, in this order: raw_command, user_agent, referer,
// request_method (HTTP only), server_name, server_admin, server_admin_name,
// server_admin_org, server_admin_logo, remote_address, remote_host, date, hit_count,
// hit_start_date, last_modified_gmt, last_modified. A POST also counts one posts_received.
// Values are the connection's own fields, the settings, or copies (escaped client texts,
// the count, the dates) kept per slot until that slot is set up again, so every value
// stays valid until close_connection clears the list. Returns 1, or 0 (nothing added)
// when the slot number is outside the table.
int set_up_variables(Connection* c);

