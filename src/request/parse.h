// Parsing request lines and headers into values, and starting the request they make up.
// The parsing functions read only the text they are given: they answer nothing, touch no
// connection and make no file.
#pragma once
#include <cstddef>
#include <cstdint>

struct Connection;

// What parse_request_line finds; the method of every other line comes with `method`.
enum class RequestLineKind {
  quit,    // "Quit" (any case): answered by closing
  status,  // "Status": the status report
  about,   // "About": the Gopher about item
  other,   // a Gopher selector, an HTTP request or a bad request, by `method`
};

struct RequestLine {
  // The TABs of the line (each a Gopher+ info request); the line is cut at the first.
  int tabs = 0;
  // method_gopher for an empty line or one whose second character is "/" or "\";
  // otherwise method_get, method_post or method_head when the line starts with that word
  // (any case, as a prefix), and method_none when it starts with none.
  int32_t method = 0;
};

// Cuts `line` at its first TAB and classifies it.
RequestLineKind parse_request_line(char* line, RequestLine* parsed);

// The words of an HTTP request line: the target (null when the line has none) and whether
// a third word starting with "HTTP" follows. Words are separated by runs of blanks, CR and
// LF; the line is cut into them.
struct HttpRequestWords {
  const char* target = nullptr;
  int is_http = 0;
};
void parse_http_words(char* line, HttpRequestWords* words);

// Splits a request target into the path, written decoded to `path` (`size` bytes, cut to
// fit), and the query after the first "?", left encoded: `*query` points to it inside
// `path`, or is null when there is none. A path that starts with "/" or "\" is made
// canonical (canonical_request_path); any other text stays as sent.
void parse_request_target(const char* target, char* path, size_t size, char** query);

// The header fields a request line's connection keeps; every other header is ignored.
enum class HeaderName { other, user_agent, referer, content_length, content_type, authorization };

// Room for a user name or password: 15 characters.
constexpr int credential_size = 16;
// A Content-type word longer than this is not kept.
constexpr int content_type_limit = 62;

// One header line's field. Texts point into the line, except the credentials.
struct HeaderField {
  // User-Agent and Referer: the value after the one delimiter that ended the name, as
  // sent (a leading blank kept); null when it is empty. Content-type: the whole value
  // without leading blanks and TABs, never null.
  const char* text = nullptr;
  // Content-length: whether a word follows the name, and its leading decimal number
  // (0 when it has none; saturated at INT_MAX).
  bool has_length = false;
  int32_t length = 0;
  // Content-type: its first word; empty when there is none or it is longer than
  // content_type_limit.
  char content_type[content_type_limit + 1] = {};
  // Authorization with the Basic scheme: the decoded user and password, split at ":" and
  // cut to 15 characters; empty when absent.
  char user[credential_size] = {};
  char password[credential_size] = {};
};

// Parses one header line: the name is the first word ended by a blank or ":" and is
// matched by prefix, without case. The line is cut into its words. Returns the field's
// name (`field` filled for it), or HeaderName::other.
HeaderName parse_header_line(char* line, HeaderField* field);

// Takes the line (or the run of body bytes) at c->current_line, `count` bytes long: a
// request line starts the request or waits for its headers; header lines set the
// connection's fields until the empty line, after which the body is stored in the request
// body file and the request started once all of it came. A Content-length over maxbody is
// answered with 413 and closes the connection before anything is stored.
void handle_line(Connection* c, int count);

// Answers the request whose line (and headers and body) came, by its method: a Gopher
// root menu or selector, a bad request, GET and HEAD, or POST, whose body file is made
// empty when no body came. A request line without an HTTP version is answered as a GET
// at once. A script under a CGI alias is picked by the GET and POST handlers once they
// have mapped the path.
void start_request(Connection* c);
