#include "platform/file_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/lock.h"
#include "support/temp_dir.h"

namespace {

class FileWatchTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::stop_watching(); }

  // The count a user of the watch sees at its next look (a new message).
  uint64_t next_count(const platform::FileWatch& watch) {
    platform::expect_changes();
    return platform::change_count(watch);
  }

  test_support::TempDir dir_;
  test_support::TempDir elsewhere_;
};

// Each case: what happens on disk after the file was looked at, and whether its users must
// look at the disk again.
TEST_F(FileWatchTest, WhatCountsAsAChange) {
  struct Case {
    const char* label;
    std::function<void(const test_support::TempDir&, const test_support::TempDir&)> act;
    bool changed;
  } cases[] = {
      {"nothing", [](auto&, auto&) {}, false},
      {"the file read", [](auto& d, auto&) { (void)d.read("f.twk"); }, false},
      {"the file written", [](auto& d, auto&) { d.write("f.twk", "other"); }, true},
      {"another file of the directory written", [](auto& d, auto&) { d.write("g", "x"); }, true},
      {"a file of another directory written", [](auto&, auto& e) { e.write("g", "x"); }, false},
      {"renamed over",
       [](auto& d, auto&) {
         d.write("f.new", "new");
         rename(d.file("f.new").c_str(), d.file("f.twk").c_str());
       },
       true},
      {"removed", [](auto& d, auto&) { unlink(d.file("f.twk").c_str()); }, true},
      {"permissions changed", [](auto& d, auto&) { chmod(d.file("f.twk").c_str(), 0600); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dir_.write("f.twk", "content");
    platform::FileWatch watch;
    ASSERT_TRUE(platform::watch_file(dir_.file("f.twk"), &watch));
    uint64_t seen = next_count(watch);
    c.act(dir_, elsewhere_);
    EXPECT_EQ(next_count(watch) != seen, c.changed);
    // Read once, an event is not reported again.
    seen = next_count(watch);
    EXPECT_EQ(next_count(watch), seen);
  }
}

// Events are read when a new look is expected, not at every call: within one message a
// file compared with the disk is trusted.
TEST_F(FileWatchTest, EventsAreReadOnlyWhenALookIsExpected) {
  platform::FileWatch watch;
  ASSERT_TRUE(platform::watch_file(dir_.file("f.twk"), &watch));
  uint64_t seen = next_count(watch);
  dir_.write("f.twk", "written");
  EXPECT_EQ(platform::change_count(watch), seen);
  EXPECT_NE(next_count(watch), seen);
}

// Writes through a descriptor opened before the look (the server's kept descriptors) are
// not events; a writer that closes the file after writing it is one.
TEST_F(FileWatchTest, WritesThroughAKeptDescriptorAreNotEvents) {
  dir_.write("f.twk", "content");
  int fd = open(dir_.file("f.twk").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  platform::FileWatch watch;
  ASSERT_TRUE(platform::watch_file(dir_.file("f.twk"), &watch));
  uint64_t seen = next_count(watch);
  ASSERT_EQ(pwrite(fd, "C", 1, 0), 1);
  ASSERT_EQ(write(fd, "more", 4), 4);
  EXPECT_EQ(next_count(watch), seen);
  close(fd);
  EXPECT_NE(next_count(watch), seen);
}

// Another server writes the shared files through descriptors it keeps, which the watch
// cannot see: once one may be around, no file counts as watched.
TEST_F(FileWatchTest, AnotherServerMeansNothingIsWatched) {
  for (bool already_running : {false, true}) {
    SCOPED_TRACE(already_running ? "another server holds the lock already"
                                 : "the lock file opened after ours");
    platform::stop_watching();
    std::string name = "/MUTEX/TEST/" + std::to_string(getpid()) + (already_running ? "a" : "b");
    char path[4096];
    ASSERT_TRUE(platform::named_lock_path(name.c_str(), path, sizeof path));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = -1;
    if (already_running) {
      // A process of its own, as another server is: it holds the lock open, as the lock's
      // opener does, and waits to be ended.
      child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int fd = open(path, O_RDONLY | O_CREAT, 0666);
        struct flock held {};
        held.l_type = F_RDLCK;
        held.l_len = 1;
        if (fd < 0 || fcntl(fd, F_OFD_SETLK, &held) != 0) _exit(1);
        if (write(ready[1], "r", 1) != 1) _exit(1);
        pause();
        _exit(0);
      }
      char byte;
      ASSERT_EQ(read(ready[0], &byte, 1), 1);
    }
    int lock = platform::named_lock_open(name.c_str());
    ASSERT_GE(lock, 0);
    platform::FileWatch watch;
    int late = -1;
    if (!already_running) {
      EXPECT_TRUE(platform::watch_file(dir_.file("f.twk"), &watch));
      late = open(path, O_RDONLY);
    }
    platform::read_file_changes();
    EXPECT_FALSE(platform::watch_file(dir_.file("f.twk"), &watch));
    if (late >= 0) close(late);
    if (child > 0) {
      kill(child, SIGTERM);
      waitpid(child, nullptr, 0);
    }
    close(ready[0]);
    close(ready[1]);
    platform::named_lock_close(lock);
    unlink(path);
  }
}

// A link's file is watched where it lives; paths whose meaning a link could change
// without an event in a watched directory are not watched at all.
TEST_F(FileWatchTest, LinksAndPathsThatCannotBeWatched) {
  elsewhere_.write("target.log", "");
  ASSERT_EQ(symlink(elsewhere_.file("target.log").c_str(), dir_.file("twk.log").c_str()), 0);
  platform::FileWatch watch;
  ASSERT_TRUE(platform::watch_file(dir_.file("twk.log"), &watch));
  uint64_t seen = next_count(watch);
  ASSERT_EQ(rename(elsewhere_.file("target.log").c_str(), elsewhere_.file("target.1").c_str()), 0);
  EXPECT_NE(next_count(watch), seen);

  ASSERT_EQ(symlink(elsewhere_.path.c_str(), dir_.file("linked").c_str()), 0);
  ASSERT_EQ(symlink(dir_.file("twk.log").c_str(), dir_.file("second.log").c_str()), 0);
  struct {
    const char* label;
    std::string path;
  } unwatchable[] = {
      {"through a linked directory", dir_.file("linked/target.1")},
      {"through ..", dir_.file("sub/../f.twk")},
      {"a link to a link", dir_.file("second.log")},
      {"in a missing directory", dir_.file("missing/f.twk")},
  };
  for (const auto& c : unwatchable) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(platform::watch_file(c.path, &watch));
  }
}

// A watched directory removed and made again: the removal counts, and a new watch of the
// same name sees the new directory's changes.
TEST_F(FileWatchTest, DirectoryRemovedAndMadeAgain) {
  dir_.make_directory("logs");
  platform::FileWatch watch;
  ASSERT_TRUE(platform::watch_file(dir_.file("logs/twk.log"), &watch));
  uint64_t seen = next_count(watch);
  ASSERT_EQ(rmdir(dir_.file("logs").c_str()), 0);
  EXPECT_NE(next_count(watch), seen);

  dir_.make_directory("logs");
  ASSERT_TRUE(platform::watch_file(dir_.file("logs/twk.log"), &watch));
  seen = next_count(watch);
  dir_.write("logs/twk.log", "x");
  EXPECT_NE(next_count(watch), seen);
}

}  // namespace
