// The program's wiring of the connection core to the layers above it. The entries are
// fixed when the program is loaded, before any connection exists, so the core never meets
// an empty one.
#include "core/handlers.h"

#include "cgi/cgi_run.h"
#include "report/access_log.h"
#include "request/http_serve.h"
#include "request/parse.h"

ConnectionHandlers connection_handlers = {
    .handle_line = handle_line,
    .log_access = log_access,
    .check_cgi_completion = check_cgi_completion,
    .reap_cgi_orphans = reap_cgi_orphans,
    .serve_http_request = serve_http_request,
};
