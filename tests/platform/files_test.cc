/*
 * Checks the platform file helpers against a real scratch directory: pack_dos_time's conversion of
 * local times to DOS date and time words, the status and openability queries on a file, a
 * directory, a FIFO, a symlink, a socket and missing paths, and list_directory's ordering and
 * per-entry fields. Paths are handed over in DOS form, a drive prefix with backslashes, built from
 * the temporary directory each fixture owns. Expected stamps come from local_time, so they hold in
 * whatever time zone the test runs.
 */
#include "platform/files.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Builds a time_t from local wall-clock fields through mktime; a tm_isdst of -1 lets mktime decide
// whether daylight saving applies, so the result is the local time the DOS words are expected to
// carry.
time_t local_time(int year, int month, int day, int hour, int minute, int second) {
  struct tm local = {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return mktime(&local);
}

TEST(PackDosTime, Cases) {
  struct Case {
    const char* label;
    time_t when;
    // Packed as day | month << 5 | (year - 1980) << 9; the time word holds seconds / 2 | minutes
    // << 5 | hours << 11.
    uint16_t date;
    uint16_t time;
  };
  // For 1996-12-06 10:17:58 the date is 6 | 12 << 5 | 16 << 9, 16 being 1996 - 1980, and the time
  // is 29 | 17 << 5 | 10 << 11, 29 being 58 / 2. The seven year bits span 1980 to 2107, so times
  // outside clamp to 1980-01-01 00:00:00 or 2107-12-31 23:59:58.
  const Case cases[] = {
      // Bit 9 of the time word belongs to the minutes: 17 minutes, not 1.
      {"minutes above 15", local_time(1996, 12, 6, 10, 17, 58), 6 | 12 << 5 | 16 << 9,
       29 | 17 << 5 | 10 << 11},
      {"odd seconds round down", local_time(2024, 2, 29, 23, 59, 59), 29 | 2 << 5 | 44 << 9,
       29 | 59 << 5 | 23 << 11},
      {"first representable day", local_time(1980, 1, 1, 0, 0, 0), 1 | 1 << 5, 0},
      {"before 1980 is held at its start", local_time(1970, 6, 15, 12, 0, 0), 1 | 1 << 5, 0},
      {"after 2107 is held at its end", local_time(2150, 3, 1, 1, 2, 3),
       31 | 12 << 5 | 127 << 9, 29 | 59 << 5 | 23 << 11},
  };
  for (const Case& c : cases) {
    // Zeroed first, so a word the call left untouched shows as a plain mismatch.
    uint16_t date = 0, time = 0;
    platform::pack_dos_time(c.when, &date, &time);
    EXPECT_EQ(date, c.date) << c.label;
    EXPECT_EQ(time, c.time) << c.label;
  }
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
  }

  // Binary mode keeps the bytes as given; the unnamed stream closes at the end of the statement,
  // so the file is complete before the next line runs.
  void make_file(const std::string& name, const std::string& content) {
    std::ofstream(dir_.path + "/" + name, std::ios::binary) << content;
  }

  // The directory in the server's DOS form, "c:\tmp\files_test.X\".
  std::string dos_dir() const {
    // A directory "/tmp/t" becomes "c:\tmp\t\"; the trailing separator lets callers append a bare
    // entry name.
    std::string path = "c:" + dir_.path + "/";
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }

  test_support::TempDir dir_;
};

TEST_F(FilesTest, StatusAndOpening) {
  make_file("a.txt", "abc");
  ASSERT_EQ(mkdir((dir_.path + "/d").c_str(), 0755), 0);
  // Opening a FIFO without a writer must not block the server.
  ASSERT_EQ(mkfifo((dir_.path + "/pipe").c_str(), 0644), 0);
  ASSERT_EQ(symlink("a.txt", (dir_.path + "/link").c_str()), 0);
  // A socket's permissions allow reading, but it cannot be opened.
  int unix_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(unix_socket, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string socket_path = dir_.path + "/sock";
  // sun_path must hold the path plus the terminating zero the memcpy copies, so a longer temporary
  // path stops the test instead of being cut.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(bind(unix_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // status_result is what file_status returns, 0 or -1; openable also sets the expected result of
  // readable_file_status, and is_directory is both the status flag and the expected answer of
  // directory_exists.
  struct Case {
    const char* label;
    const char* name;
    int status_result;
    int64_t size;
    int is_directory;
    int openable;
  };
  // "through a file" uses the regular file a.txt as if it were a directory, which must fail rather
  // than resolve.
  const Case cases[] = {
      {"file", "a.txt", 0, 3, 0, 1},
      {"directory", "d", 0, 0, 1, 0},
      {"fifo", "pipe", 0, 0, 0, 1},
      {"link to a file", "link", 0, 3, 0, 1},
      {"socket", "sock", 0, 0, 0, 0},
      {"missing", "b.txt", -1, 0, 0, 0},
      {"through a file", "a.txt\\x", -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::string path = dos_dir() + c.name;
    platform::FileStatus status = {};
    EXPECT_EQ(platform::file_status(path.c_str(), &status), c.status_result) << c.label;
    if (c.status_result == 0) {
      // A directory's size is not compared; only the files' sizes are pinned down.
      if (!c.is_directory) {
        EXPECT_EQ(status.size, c.size) << c.label;
      }
      EXPECT_EQ(status.is_directory, c.is_directory) << c.label;
    }
    EXPECT_EQ(platform::file_can_be_opened(path.c_str()), c.openable) << c.label;
    EXPECT_EQ(platform::directory_exists(path.c_str()), c.is_directory) << c.label;
    // readable_file_status must succeed exactly where file_can_be_opened does, and then report the
    // same size and DOS stamp as file_status.
    platform::FileStatus readable = {};
    EXPECT_EQ(platform::readable_file_status(path.c_str(), &readable), c.openable ? 0 : -1)
        << c.label;
    if (c.openable) {
      EXPECT_EQ(readable.size, status.size) << c.label;
      EXPECT_EQ(readable.date, status.date) << c.label;
      EXPECT_EQ(readable.time, status.time) << c.label;
    }
  }
  close(unix_socket);
  // Empty and null paths must fail without the null output pointer being used.
  EXPECT_EQ(platform::file_status("", nullptr), -1);
  EXPECT_EQ(platform::file_can_be_opened(nullptr), 0);
  EXPECT_EQ(platform::readable_file_status("", nullptr), -1);
}

TEST_F(FilesTest, ListingIsSortedLikeNtfs) {
  // Upper-case folding puts "_" after the letters; lower-case folding would put it first.
  make_file("b", "12");
  make_file("A", "1");
  make_file("a", "");
  make_file("_c", "");
  make_file("C.txt", "1234");
  ASSERT_EQ(mkdir((dir_.path + "/Sub").c_str(), 0755), 0);
  // The dangling link is left out of the listing: seven entries exist, six names are expected.
  ASSERT_EQ(symlink("nowhere", (dir_.path + "/dangling").c_str()), 0);
  time_t when = local_time(2001, 9, 8, 7, 6, 4);
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_.path + "/b").c_str(), times, 0), 0);

  std::vector<platform::DirectoryEntry> entries;
  ASSERT_EQ(platform::list_directory(dos_dir().c_str(), &entries), 0);
  std::vector<std::string> names;
  for (const platform::DirectoryEntry& entry : entries) names.push_back(entry.name);
  // "A" and "a" fold to the same name and are expected in this order; the directory "Sub" sorts
  // among the files, not ahead of them.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b", "C.txt", "Sub", "_c"}));
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[2].size, 2);
  EXPECT_EQ(entries[2].is_directory, 0);
  // "b" carries the utimensat stamp 2001-09-08 07:06:04: 21 is 2001 - 1980, and the time word
  // holds 4 / 2 = 2 for the seconds.
  EXPECT_EQ(entries[2].date, 8 | 9 << 5 | 21 << 9);
  EXPECT_EQ(entries[2].time, 2 | 6 << 5 | 7 << 11);
  EXPECT_EQ(entries[3].size, 4);
  EXPECT_EQ(entries[4].is_directory, 1);

  // Without the trailing separator the same directory is listed.
  std::string bare = dos_dir();
  bare.pop_back();
  // The same vector is passed again; a count of six, not twelve, shows list_directory replaces its
  // contents.
  ASSERT_EQ(platform::list_directory(bare.c_str(), &entries), 0);
  EXPECT_EQ(entries.size(), 6u);
}

// Names alike in their first eight bytes are ordered by the rest; bytes above 0x7f sort
// after the letters; each entry keeps its own time even next to one stamped alike.
TEST_F(FilesTest, LongNamesSortPastTheirFirstEightBytes) {
  const char* names[] = {"report-2026-b.txt", "REPORT-2026-a.txt", "report-2026",
                         "report-2026-B.txt", "report\xc3\xa9.txt", "reportZ"};
  for (const char* name : names) make_file(name, "");
  time_t first = local_time(2001, 9, 8, 7, 6, 4);
  time_t second = local_time(2003, 1, 2, 3, 4, 6);
  struct timespec old_times[2] = {{first, 0}, {first, 0}};
  struct timespec new_times[2] = {{second, 0}, {second, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_.path + "/report-2026").c_str(), old_times, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_.path + "/reportZ").c_str(), old_times, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_.path + "/REPORT-2026-a.txt").c_str(), new_times, 0), 0);

  std::vector<platform::DirectoryEntry> entries;
  ASSERT_EQ(platform::list_directory(dos_dir().c_str(), &entries), 0);
  std::vector<std::string> listed;
  for (const platform::DirectoryEntry& entry : entries) listed.push_back(entry.name);
  EXPECT_EQ(listed, (std::vector<std::string>{"report-2026", "REPORT-2026-a.txt",
                                              "report-2026-B.txt", "report-2026-b.txt",
                                              "reportZ", "report\xc3\xa9.txt"}));
  ASSERT_EQ(entries.size(), 6u);
  // REPORT-2026-a.txt holds 2003-01-02 03:04:06: year bits 23 and seconds 6 / 2 = 3, while its
  // neighbours at 0 and 4 keep the 2001 stamp.
  EXPECT_EQ(entries[0].date, 8 | 9 << 5 | 21 << 9);
  EXPECT_EQ(entries[1].date, 2 | 1 << 5 | 23 << 9);
  EXPECT_EQ(entries[1].time, 3 | 4 << 5 | 3 << 11);
  EXPECT_EQ(entries[4].date, 8 | 9 << 5 | 21 << 9);
}

TEST_F(FilesTest, ListingOfAMissingDirectoryFails) {
  // Starts with one entry so the failing call can be seen to clear the vector.
  std::vector<platform::DirectoryEntry> entries(1);
  EXPECT_EQ(platform::list_directory((dos_dir() + "none").c_str(), &entries), -1);
  EXPECT_TRUE(entries.empty());
  make_file("f", "x");
  // A regular file given as the directory fails as well.
  EXPECT_EQ(platform::list_directory((dos_dir() + "f").c_str(), &entries), -1);
}

}  // namespace
