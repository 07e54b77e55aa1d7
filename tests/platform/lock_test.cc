#include "platform/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/file_watch.h"
#include "platform/ini.h"
#include "support/temp_dir.h"

namespace {

// Points TMPDIR at a fresh directory for the test and puts everything back afterwards.
class NamedLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TMPDIR");
    had_tmpdir = old != nullptr;
    if (had_tmpdir) old_tmpdir = old;
    setenv("TMPDIR", dir_.path.c_str(), 1);
  }

  void TearDown() override {
    if (had_tmpdir) {
      setenv("TMPDIR", old_tmpdir.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    platform::forget_profiles();
  }

  // Whether a separate open of the lock file could take it right now.
  bool free_for_another_opener() {
    char path[4096];
    EXPECT_TRUE(platform::named_lock_path("/MUTEX/TWK1/TWK_LOG_MUTEX", path, sizeof path));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    bool taken = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return taken;
  }

  bool had_tmpdir = false;
  std::string old_tmpdir;
  test_support::TempDir dir_;
};

TEST_F(NamedLockTest, PathIsDerivedFromTheName) {
  struct {
    const char* name;
    const char* file;
  } const cases[] = {
      {"/MUTEX/TWK1/TWK_LOG_MUTEX", "twk-lock-_MUTEX_TWK1_TWK_LOG_MUTEX"},
      {"a b.c-9", "twk-lock-a_b_c_9"},
      {"", "twk-lock-"},
  };
  for (const auto& c : cases) {
    char path[4096];
    ASSERT_TRUE(platform::named_lock_path(c.name, path, sizeof path));
    EXPECT_EQ(dir_.path + "/" + c.file, path) << c.name;
  }
  char small[16];
  EXPECT_FALSE(platform::named_lock_path("/MUTEX/TWK1/TWK_LOG_MUTEX", small, sizeof small));
}

TEST_F(NamedLockTest, AcquireExcludesOtherOpenersUntilRelease) {
  int lock = platform::named_lock_open("/MUTEX/TWK1/TWK_LOG_MUTEX");
  ASSERT_GE(lock, 0);
  EXPECT_TRUE(free_for_another_opener());

  platform::named_lock_acquire(lock);
  EXPECT_FALSE(free_for_another_opener());
  platform::named_lock_release(lock);
  EXPECT_TRUE(free_for_another_opener());

  // A second handle on the same name is another holder, as in another process.
  int other = platform::named_lock_open("/MUTEX/TWK1/TWK_LOG_MUTEX");
  ASSERT_GE(other, 0);
  platform::named_lock_acquire(other);
  EXPECT_NE(0, flock(lock, LOCK_EX | LOCK_NB));
  platform::named_lock_release(other);
  EXPECT_EQ(0, flock(lock, LOCK_EX | LOCK_NB));
  platform::named_lock_close(other);
  platform::named_lock_close(lock);
}

// Profile files are trusted for the rest of a round once compared with the disk; taking
// the lock compares them again, since another holder may have written them meanwhile.
TEST_F(NamedLockTest, AcquiringComparesProfilesAgain) {
  std::string file = dir_.path + "/counts.twk";
  std::ofstream(file, std::ios::binary) << "[Totals]\r\nConnects=5\r\n";
  platform::begin_profile_round();
  ASSERT_EQ(platform::profile_int("Totals", "Connects", 0, file.c_str()), 5);

  int lock = platform::named_lock_open("/MUTEX/TWK1/TWK_LOG_MUTEX");
  ASSERT_GE(lock, 0);
  std::ofstream(file, std::ios::binary) << "[Totals]\r\nConnects=600\r\n";
  platform::named_lock_acquire(lock);
  EXPECT_EQ(platform::profile_int("Totals", "Connects", 0, file.c_str()), 600);
  platform::named_lock_release(lock);
  platform::named_lock_close(lock);
}

// While the server serves, its log lock stays held from one close to the next as long as
// no other process has opened the lock file since it did; it is given up when the server
// rests, and for good at the first sign of another opener.
TEST_F(NamedLockTest, KeptBetweenHoldsUntilRestOrAnotherOpener) {
  platform::stop_watching();
  char path[4096];
  ASSERT_TRUE(platform::named_lock_path("/MUTEX/TWK1/TWK_LOG_MUTEX", path, sizeof path));
  // Opened before the server's lock: it can try the lock without being seen as an opener.
  int probe = open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(probe, 0);
  auto free_now = [&] {
    bool taken = flock(probe, LOCK_EX | LOCK_NB) == 0;
    if (taken) flock(probe, LOCK_UN);
    return taken;
  };
  int lock = platform::named_lock_open("/MUTEX/TWK1/TWK_LOG_MUTEX");
  ASSERT_GE(lock, 0);
  platform::named_lock_keep_while_busy(lock);

  platform::named_lock_acquire(lock);
  platform::named_lock_release(lock);
  EXPECT_FALSE(free_now()) << "kept between holds";
  platform::named_lock_rest(lock);
  EXPECT_TRUE(free_now()) << "given up at rest";
  platform::named_lock_acquire(lock);
  platform::named_lock_release(lock);
  EXPECT_FALSE(free_now()) << "kept again";

  int other = open(path, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  platform::read_file_changes();
  EXPECT_TRUE(free_now()) << "given up when another opens the lock file";
  platform::named_lock_acquire(lock);
  EXPECT_FALSE(free_now()) << "held in a hold";
  platform::named_lock_release(lock);
  EXPECT_TRUE(free_now()) << "no longer kept";
  close(other);
  close(probe);
  platform::named_lock_close(lock);
}

// Without its lock file a server cannot tell whether another one writes the shared files,
// so it trusts none of them.
TEST_F(NamedLockTest, NoLockFileMeansNothingIsWatched) {
  platform::stop_watching();
  setenv("TMPDIR", (dir_.path + "/missing").c_str(), 1);
  EXPECT_EQ(platform::named_lock_open("/MUTEX/TWK1/TWK_LOG_MUTEX"), -1);
  platform::FileWatch watch;
  EXPECT_FALSE(platform::watch_file(dir_.file("counts.twk"), &watch));
}

}  // namespace
