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

int named_lock_open(const char* name) {
  char path[4096];
  if (!named_lock_path(name, path, sizeof path)) return -1;
  // flock needs no write access, so a lock file created by another user still serves;
  // O_NOFOLLOW keeps a planted link in a shared temp directory from redirecting us.
  return sys_open(path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
}

void named_lock_acquire(int lock) {
  if (lock < 0) return;
  while (sys_flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Another process may have written the shared files while we waited.
  recheck_profiles();
}

void named_lock_release(int lock) {
  if (lock < 0) return;
  // What the holder wrote to watched files is not a change another holder made.
  drop_own_changes();
  sys_flock(lock, LOCK_UN);
}

void named_lock_close(int lock) {
  if (lock >= 0) close(lock);
}

}  // namespace platform
