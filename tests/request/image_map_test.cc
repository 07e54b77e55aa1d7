// Image maps: the polygon test, the map-file search on small map files, and the replies
// of an image-map request read from a real socket pair.
#include "request/image_map.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "config/tables.h"
#include "core/connection.h"
#include "core/server.h"
#include "log/screen_log.h"
#include "support/slot_fixture.h"
#include "support/temp_dir.h"

namespace {

// Logged once for each piece of a map line cut at the length limit; LongLinesAreExaminedInPieces
// counts these.
constexpr const char* too_long_message = "\r\n* * Error, map-file line too long (>1020) \r\n";

void write_file(const std::string& path, const std::string& content) {
  FILE* file = fopen(path.c_str(), "wb");
  // ASSERT_NE returns from this helper only; the caller goes on, with the test already marked
  // failed.
  ASSERT_NE(file, nullptr);
  fwrite(content.data(), 1, content.size(), file);
  fclose(file);
}

struct PolygonCase {
  const char* label;
  std::vector<double> xs;
  std::vector<double> ys;
  int x;
  int y;
  int expected;
};

TEST(PointInPolygon, EvenOddRuleWithLeftAndBottomEdgesInside) {
  const std::vector<double> square_x = {0, 10, 10, 0};
  const std::vector<double> square_y = {0, 0, 10, 10};
  // A "U": the notch between x 3 and 7 above y 3 is outside.
  const std::vector<double> u_x = {0, 10, 10, 7, 7, 3, 3, 0};
  const std::vector<double> u_y = {0, 0, 10, 10, 3, 3, 10, 10};
  // For the square, points on x 0 or y 0 are inside and points on x 10 or y 10 outside; a single
  // vertex or none contains no point.
  const PolygonCase cases[] = {
      {"inside", square_x, square_y, 5, 5, 1},
      {"left edge", square_x, square_y, 0, 5, 1},
      {"bottom edge", square_x, square_y, 5, 0, 1},
      {"right edge", square_x, square_y, 10, 5, 0},
      {"top edge", square_x, square_y, 5, 10, 0},
      {"left of it", square_x, square_y, -1, 5, 0},
      {"negative click below", square_x, square_y, -5, -5, 0},
      {"concave arm", u_x, u_y, 1, 8, 1},
      {"concave notch", u_x, u_y, 5, 8, 0},
      {"concave base", u_x, u_y, 5, 1, 1},
      {"one vertex", {5}, {5}, 5, 5, 0},
      {"no vertices", {}, {}, 0, 0, 0},
  };
  for (const PolygonCase& test : cases) {
    SCOPED_TRACE(test.label);
    EXPECT_EQ(point_in_polygon(static_cast<int>(test.xs.size()), test.xs.data(),
                               test.ys.data(), test.x, test.y),
              test.expected);
  }
}

TEST(PointInPolygon, TenThousandVertices) {
  constexpr int count = 10000;
  // Exactly sized, so a read past the last vertex is caught.
  std::vector<double> xs(count), ys(count);
  for (int i = 0; i < count; ++i) {
    // 10000 vertices evenly spaced on a circle of radius 1000 centred on the origin, starting at
    // (1000, 0).
    double angle = 2 * M_PI * i / count;
    xs[i] = 1000 * cos(angle);
    ys[i] = 1000 * sin(angle);
  }
  EXPECT_EQ(point_in_polygon(count, xs.data(), ys.data(), 0, 0), 1);
  // (700,700) lies about 989.9 from the centre, inside the radius; (720,720) lies about 1018.2
  // away, outside it.
  EXPECT_EQ(point_in_polygon(count, xs.data(), ys.data(), 700, 700), 1);
  EXPECT_EQ(point_in_polygon(count, xs.data(), ys.data(), 720, 720), 0);
  EXPECT_EQ(point_in_polygon(count, xs.data(), ys.data(), -1001, 0), 0);
}

struct MapCase {
  const char* label;
  std::string map;
  const char* query;
  int result;
  const char* out;
};

// Each click rewrites the same bar.map, so every case sees only its own map lines.
class MapImageClickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    map_file_ = dir_.file("bar.map");
    screen_log_set_capture(&log_);
  }
  void TearDown() override { screen_log_set_capture(nullptr); }

  int click(const std::string& map, const char* query) {
    write_file(map_file_, map);
    // Cleared so a call that writes nothing shows an empty string rather than the previous case's
    // result.
    out_[0] = 0;
    return map_image_click(map_file_.c_str(), query, out_, sizeof out_);
  }

  test_support::TempDir dir_;
  std::string map_file_;
  std::string log_;
  char out_[map_out_size];
};

TEST_F(MapImageClickTest, FindsRegionDefaultOrNothing) {
  const std::string rect = "rect /a.htm 10,10 20,20\n";
  const std::string circ = "circ /b.htm 50,50 50,60\n";
  const std::string poly = "poly /c.htm 0,0 10,0 10,10 0,10\n";
  const std::string with_default = "default /home.htm\nrect /a.htm 10,10 20,20\n";
  const std::string fifty_commas(50, ',');
  // Rect corners are inclusive in either order; circ is centred on the first point with its radius
  // reaching the second, so 57,57 (about 9.9 away) hits and 58,58 (about 11.3) misses; 9,1 lies
  // inside the decimal triangle under its edge y = x.
  const MapCase cases[] = {
      {"rect low corner", rect, "10,10", 1, "/a.htm"},
      {"rect high corner", rect, "20,20", 1, "/a.htm"},
      {"rect inside", rect, "15,12", 1, "/a.htm"},
      {"rect miss", rect, "21,15", 0, "Nothing was found at location [21,15]."},
      {"rect corners reversed", "rect /a.htm 20,20 10,10\n", "15,12", 1, "/a.htm"},
      {"circ on the circle", circ, "50,60", 1, "/b.htm"},
      {"circ inside", circ, "57,57", 1, "/b.htm"},
      {"circ outside", circ, "58,58", 0, "Nothing was found at location [58,58]."},
      {"poly inside", poly, "5,5", 1, "/c.htm"},
      {"poly left edge", poly, "0,5", 1, "/c.htm"},
      {"poly right edge", poly, "10,5", 0, "Nothing was found at location [10,5]."},
      {"poly with decimals", "poly /d.htm 0.5,0.5 9.5,0.5 9.5,9.5\n", "9,1", 1, "/d.htm"},
      {"region after default wins", with_default, "15,15", 1, "/a.htm"},
      {"default when nothing is hit", with_default, "3,4", 1, "/home.htm"},
      {"last default", "default /one.htm\ndefault /two.htm\n", "3,4", 1, "/two.htm"},
      {"first region in file order", "rect /first.htm 0,0 9,9\nrect /second.htm 0,0 9,9\n",
       "5,5", 1, "/first.htm"},
      {"nothing without default", rect, "3,4", 0, "Nothing was found at location [3,4]."},
      {"keywords as prefixes, any case",
       "RECT /r.htm 0,0 1,1\nCircle /c.htm 10,10 10,11\npolygon /p.htm 20,20 30,20 30,30\n",
       "29,21", 1, "/p.htm"},
      {"Circle keyword", "Circle /c.htm 10,10 10,11\n", "10,11", 1, "/c.htm"},
      {"comment and one-word lines ignored", "# rect /no.htm 0,0 9,9\nrect\ndefault\n", "5,5",
       0, "Nothing was found at location [5,5]."},
      {"complete URL as written", "rect gopher://g.example/1 0,0 5,5\n", "1,1", 1,
       "gopher://g.example/1"},
      {"CRLF lines", "rect /a.htm 0,0 5,5\r\ndefault /d.htm\r\n", "9,9", 1, "/d.htm"},
      {"negative click", "rect /neg.htm -10,-10 0,0\n", "-5,-5", 1, "/neg.htm"},
      {"query of one part, map not read", "default /home.htm\nrect /zero.htm 0,0 5,5\n", "x",
       0, "Nothing was found at location [0,0]."},
      {"empty query", "default /home.htm\n", "", 0, "Nothing was found at location [0,0]."},
      {"fifty commas only", "default /home.htm\n", fifty_commas.c_str(), 0,
       "Nothing was found at location [0,0]."},
      {"extra parts ignored", rect, "15,15,99,99,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,",
       1, "/a.htm"},
      {"rect with one point skipped", "rect /short.htm 10,10\ndefault /d.htm\n", "10,10", 1,
       "/d.htm"},
      {"circ with one point skipped", "circ /short.htm 10,10\ndefault /d.htm\n", "10,10", 1,
       "/d.htm"},
      {"poly short of its commas skipped", "poly /short.htm 0,0 10,0 10,10 0,\ndefault /d.htm\n",
       "5,5", 1, "/d.htm"},
      {"poly without commas never hits", "poly /p.htm 0 0 10 0 10 10 0 10\n", "5,5", 0,
       "Nothing was found at location [5,5]."},
      {"huge numbers saturate", "rect /big.htm -99999999999,0 99999999999,10\n",
       "2147483647,5", 1, "/big.htm"},
  };
  for (const MapCase& test : cases) {
    SCOPED_TRACE(test.label);
    EXPECT_EQ(click(test.map, test.query), test.result);
    EXPECT_STREQ(out_, test.out);
  }
  // None of these cases is expected to write to the screen log.
  EXPECT_EQ(log_, "");
}

TEST_F(MapImageClickTest, MapFileThatCannotBeOpened) {
  // A missing file and a directory both yield map_open_failed.
  EXPECT_EQ(map_image_click(dir_.file("missing.map").c_str(), "1,1", out_, sizeof out_),
            map_open_failed);
  ASSERT_EQ(mkdir(dir_.file("dir.map").c_str(), 0700), 0);
  EXPECT_EQ(map_image_click(dir_.file("dir.map").c_str(), "1,1", out_, sizeof out_),
            map_open_failed);
}

struct LongLineCase {
  const char* label;
  std::string map;
  int result;
  const char* out;
  int messages;  // pieces reported too long; the search stops at a hit
};

// `text` followed by copies of `piece`, cut to exactly `size` characters.
std::string fill_to(std::string text, const std::string& piece, size_t size) {
  while (text.size() < size) text += piece;
  text.resize(size);
  return text;
}

TEST_F(MapImageClickTest, LongLinesAreExaminedInPieces) {
  const std::string region = "rect /tail.htm 0,0 10,10";
  const std::string square = "poly /p.htm 0,0 100,0 100,100 0,100";
  const size_t limit = map_line_limit;
  // Lines of up to map_line_limit characters are read whole; a longer line is read as pieces of
  // that length, each reported too long, and the remainder is read as an ordinary line.
  const LongLineCase cases[] = {
      {"exactly at the limit", fill_to(region, " ", limit) + "\n", 1, "/tail.htm", 0},
      {"exactly at the limit with CRLF", fill_to(region, " ", limit) + "\r\n", 1, "/tail.htm",
       0},
      // The region starts exactly where the first piece ends.
      {"rest read as the next line", fill_to("#", " ", limit) + region + "\n", 1, "/tail.htm",
       1},
      {"first piece of a 5 KB line examined", fill_to(region, " ", 5000) + "\n", 1,
       "/tail.htm", 1},
      {"poly commas after the cut not counted",
       fill_to(fill_to(square, " ", limit), " 1,1", 5000) + "\n", 1, "/p.htm", 1},
      {"poly cut between x and y skipped",
       fill_to(fill_to(square, " ", limit - 2) + "7,7", " 8,8", 5000) + "\n", 0,
       "Nothing was found at location [5,5].", 4},
  };
  for (const LongLineCase& test : cases) {
    SCOPED_TRACE(test.label);
    log_.clear();
    EXPECT_EQ(click(test.map, "5,5"), test.result);
    EXPECT_STREQ(out_, test.out);
    std::string expected_log;
    for (int i = 0; i < test.messages; ++i) expected_log += too_long_message;
    EXPECT_EQ(log_, expected_log);
  }
}

TEST(ImageMapRequest, RecognisedByExtensionAndQuery) {
  struct {
    const char* path;
    const char* query;
    int expected;
  } cases[] = {
      {"/nav/bar.map", "1,2", 1}, {"/nav/bar.MAP", "1,2", 1}, {"/nav/bar.mapx", "", 1},
      {"/nav/bar.htm", "1,2", 0}, {"/nav/bar.map", nullptr, 0}, {"/nav/map", "1,2", 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    EXPECT_EQ(is_image_map_request(test.path, test.query), test.expected);
  }
}

class ServeImageMapTest : public test_support::SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    if (HasFatalFailure()) return;
    saved_alias_count_ = alias_count;
    // With no aliases, the request path maps straight under webdir.
    alias_count = 0;
    // The host name that Location URLs for local paths are built from.
    snprintf(server_address, sizeof server_address, "%s", "test.host");
    snprintf(settings.webdir, sizeof settings.webdir, "%s/", dir_.path.c_str());
    ASSERT_EQ(mkdir(file("nav").c_str(), 0700), 0);
    open_slot();
    if (HasFatalFailure()) return;
    c_->method = method_get;
    c_->is_http = 1;
  }

  void TearDown() override {
    SlotTest::TearDown();
    alias_count = saved_alias_count_;
    // Put back because one test raises the parser debug level.
    debug_detail[debug_parser] = 0;
  }

  // Serves `path` with `query` as the request parser leaves them: the query after the
  // path's NUL.
  std::string serve(const std::string& path, const char* query) {
    size_t length = path.size();
    // The path is copied with its NUL, the query follows it, and query_string points into the same
    // buffer, as the parser leaves them.
    memcpy(c_->path, path.c_str(), length + 1);
    snprintf(c_->path + length + 1, path_size - length - 1, "%s", query);
    c_->query_string = c_->path + length + 1;
    serve_image_map(c_);
    return read_peer();
  }

  int saved_alias_count_ = 0;
};

struct ServeCase {
  const char* label;
  const char* map;  // null: no map file
  std::string path;
  const char* query;
  std::string expected;
};

TEST_F(ServeImageMapTest, RepliesWithRedirectTextOrError) {
  const std::string open_error =
      "\r\n*** Error searching map file!\r\n\r\n Reason for error: Error opening map file\r\n";
  const ServeCase cases[] = {
      {"path on this server", "rect /a.htm 10,10 20,20\n", "/nav/bar.map", "15,15",
       "HTTP/1.0 302 Found\r\nServer: Tarnwick/Personal-1.50-32bit\r\nMIME-version: 1.0\r\n"
       "Location: http://test.host/a.htm\r\nContent-type: text/html\r\n\r\n"
       "\r\nThis document is located at <A HREF=\"http://test.host/a.htm\">"
       "http://test.host/a.htm</A>\r\n"},
      {"complete URL", "rect gopher://g.example/1 0,0 5,5\n", "/nav/bar.map", "1,1",
       "HTTP/1.0 302 Found\r\nServer: Tarnwick/Personal-1.50-32bit\r\nMIME-version: 1.0\r\n"
       "Location: gopher://g.example/1\r\nContent-type: text/html\r\n\r\n"
       "\r\nThis document is located at <A HREF=\"gopher://g.example/1\">"
       "gopher://g.example/1</A>\r\n"},
      {"nothing found is the bare text", "rect /a.htm 10,10 20,20\n", "/nav/bar.map", "3,4",
       "Nothing was found at location [3,4]."},
      {"query without two parts", "default /home.htm\n", "/nav/bar.map", "x",
       "Nothing was found at location [0,0]."},
      {"missing map file", nullptr, "/nav/none.map", "1,1", open_error},
      {"path too long to map", nullptr, "/" + std::string(300, 'a') + ".map", "1,1",
       open_error},
  };
  for (const ServeCase& test : cases) {
    SCOPED_TRACE(test.label);
    ASSERT_NO_FATAL_FAILURE(next_case());
    if (test.map != nullptr) write_file("nav/bar.map", test.map);
    EXPECT_EQ(serve(test.path, test.query), test.expected);
  }
}

TEST_F(ServeImageMapTest, ErrorsAndSearchGoToTheScreenLog) {
  // With parser debugging on, the searched location and the open error also go to the screen log.
  debug_detail[debug_parser] = 1;
  serve("/nav/none.map", "3,4");
  EXPECT_EQ(log_,
            "Searching for [3,4].\r\n*** Error searching map file!\r\n"
            "\r\n Reason for error: Error opening map file\r\n");
}

}  // namespace
