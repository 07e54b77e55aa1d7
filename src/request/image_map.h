// Server-side image maps: a click "x,y" on an image is looked up in a map file of
// regions ("rect", "circ", "poly", "default") and answered with a redirect.
#pragma once
#include <cstddef>

struct Connection;

// Results of map_image_click.
constexpr int map_region_found = 1;   // `out` holds the URL of the region or the default
constexpr int map_nothing_found = 0;  // `out` holds "Nothing was found at location [x,y]."
constexpr int map_open_failed = -1;   // the map file cannot be opened
constexpr int map_no_memory = -2;     // no memory for a polygon's vertices

// Map-file lines longer than this are examined in pieces of this length.
constexpr int map_line_limit = 1020;
// Room for any text map_image_click puts into `out`.
constexpr size_t map_out_size = map_line_limit + 1;

// 1 when the request path's extension begins with "map" (any case) and a query is present.
int is_image_map_request(const char* path, const char* query);

// Looks the click in `query` up in the map file (a DOS-form path). A query without two
// comma-separated parts answers "Nothing was found at location [0,0]." without reading
// the file. A shape line with fewer coordinates than it needs is skipped. The first region
// hit wins; otherwise the last "default" line. `out` is cut to `out_size`.
int map_image_click(const char* map_file, const char* query, char* out, size_t out_size);

// Even-odd test of the point against the closed polygon of `count` vertices: 1 inside,
// 0 outside (also for a count below 1).
int point_in_polygon(int count, const double* xs, const double* ys, int x, int y);

// Answers an image-map request for c->path with c->query_string: a redirect to the URL
// found, the bare "Nothing was found" text, or the error texts; always closes.
void serve_image_map(Connection* c);
