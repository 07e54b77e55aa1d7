#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/file_watch.h"
#include "platform/ini.h"
#include "platform/system_calls.h"

namespace platform {

bool named_lock_path(const char* name, char* out, int size) {
  if (size <= 0) return false;
  const char* directory = getenv("TMPDIR");
  if (directory == nullptr || directory[0] == 0) directory = "/tmp";
  int n = snprintf(out, static_cast<size_t>(size), "%s/twk-lock-", directory);
  if (n < 0 || n >= size) return false;
  for (const char* p = name; *p != 0; ++p) {
    if (n + 1 >= size) return false;
    char c = *p;
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out[n++] = alnum ? c : '_';
  }
  out[n] = 0;
  return true;
}

namespace {

// Every process that opens the lock holds a read lock of its own description (an OFD
// lock, apart from the flock of the mutex) for as long as it has the lock open, so a write
// lock asked for on the same bytes is refused exactly while another process has it open.
//
// The profile cache and the access log trust a file while nothing happened in its
// directory, which holds only while this is the one server writing the shared files:
// another one writes through descriptors it keeps, unseen by the directory watch. So a
// process that finds another holder, or sees the lock file opened after its own check,
// compares every file at every use. The race of two starting at once is closed by the
// later one opening the file again once it has found the earlier one: the earlier one
// watched the file before looking for holders.
void look_for_other_servers(int lock, const char* path) {
  bool watched = watch_openers(path);
  struct flock mine {};
  mine.l_type = F_RDLCK;
  mine.l_whence = SEEK_SET;
  mine.l_start = 0;
  mine.l_len = 1;
  struct flock other = mine;
  other.l_type = F_WRLCK;
  if (!watched || fcntl(lock, F_OFD_SETLK, &mine) != 0 || fcntl(lock, F_OFD_GETLK, &other) != 0 ||
      other.l_type != F_UNLCK) {
    note_other_writers();
    int again = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (again >= 0) close(again);
  }
}

}  // namespace

int named_lock_open(const char* name) {
  char path[4096];
  if (!named_lock_path(name, path, sizeof path)) return -1;
  // flock needs no write access, so a lock file created by another user still serves;
  // O_NOFOLLOW keeps a planted link in a shared temp directory from redirecting us.
  int lock = sys_open(path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (lock >= 0) {
    look_for_other_servers(lock, path);
  } else {
    // Without the lock nothing tells whether another server writes the files.
    note_other_writers();
  }
  return lock;
}

namespace {

// The lock that may stay held from one hold to the next (named_lock_keep_while_busy), and
// whether it is held now between holds, or inside one.
int kept_lock = -1;
bool kept_held = false;
bool in_hold = false;

void unlock(int lock) { sys_flock(lock, LOCK_UN); }

// Another server has come: the lock kept between holds is given up at once, unless a hold
// is under way (its release gives it up then).
void give_up_kept_lock() {
  if (!kept_held || in_hold) return;
  kept_held = false;
  unlock(kept_lock);
}

}  // namespace

void named_lock_acquire(int lock) {
  if (lock < 0) return;
  if (lock == kept_lock) in_hold = true;
  if (lock == kept_lock && kept_held) {
    // Held since the last hold, and no other opener of the lock came meanwhile: nobody
    // else can have written the shared files.
    recheck_profiles();
    return;
  }
  while (sys_flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Another process may have written the shared files while we waited.
  recheck_profiles();
}

void named_lock_release(int lock) {
  if (lock < 0) return;
  if (lock == kept_lock) {
    in_hold = false;
    kept_held = !other_writers_noticed();
    if (kept_held) return;
  }
  unlock(lock);
}

void named_lock_keep_while_busy(int lock) {
  if (lock < 0) return;
  kept_lock = lock;
  on_other_writers(give_up_kept_lock);
}

void named_lock_rest(int lock) {
  if (lock == kept_lock) give_up_kept_lock();
}

void named_lock_close(int lock) {
  if (lock < 0) return;
  if (lock == kept_lock) {
    kept_lock = -1;
    kept_held = false;
    in_hold = false;
  }
  close(lock);
}

}  // namespace platform
