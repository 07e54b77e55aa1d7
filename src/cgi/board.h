// Message boards: a posted form appended as an entry to an HTML page on disk.
#pragma once
#include <cstddef>
#include <string>

struct Connection;

// Only this many bytes of a posted body count; a field cut there keeps its first part.
constexpr int board_body_limit = 1023;
// At most this many fields of a body are looked at.
constexpr int board_field_limit = 5;

constexpr const char* board_empty_apology =
    "<h1>Sorry, an error occured while trying to send your message</h1>Please try to post your "
    "message again in a few minutes.";
constexpr const char* board_busy_apology =
    "<h1>Sorry, unable to send your message now.</h1>Somebody else may be looking at it.  "
    "Please try to post your message again in a few seconds.";

// The values an entry is made of; null when the body did not give one.
struct BoardFields {
  const char* name = nullptr;
  const char* email = nullptr;
  const char* subject = nullptr;
  const char* text = nullptr;
  const char* link = nullptr;
};

// Picks the fields name, email, subject, text and link (exact names) out of the first
// board_field_limit fields of a form body of `length` bytes, URL-decoding each; a later
// field of the same name replaces the earlier value and an empty value counts as none.
// The values point into `body`, which is cut up in place; body[length] must be a NUL.
BoardFields parse_board_fields(char* body, size_t length);

// The entry appended to a board page for `fields` posted from `host` at `when` (a ctime
// text): a header line naming the author ("somebody" without a name) with a mailto link
// when an email was given, then the subject, the text and the link, and "\r\n". Every
// value is HTML-escaped, and the link is an anchor only for a known scheme.
std::string format_board_entry(const BoardFields& fields, const char* host, const char* when);

// Appends the entry made from the request body file's fields name, email, subject, text
// and link (exact names; values HTML-escaped) to `board_file`, the disk path of a page
// that dispatch_post found, then serves the page as a GET (c->path names
// it). Ends instead with "ERROR DOING POST" in the screen log and a silent close when the
// body file cannot be opened, with board_empty_apology when the body is empty, and with
// board_busy_apology (nothing appended) when the page cannot be appended to; each of
// these closes the connection.
void post_to_board(Connection* c, const char* board_file);
