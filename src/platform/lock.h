// The named mutex shared with other processes: an advisory lock (flock) on a lock file in
// the system temp directory ($TMPDIR, else /tmp) whose name is derived from the mutex name.
#pragma once

namespace platform {

// Writes the lock file's path for mutex `name` into `out`: "twk-lock-" followed by the
// name with every byte other than a letter or digit replaced by "_". Returns false when
// it does not fit in `size` bytes.
bool named_lock_path(const char* name, char* out, int size);

// Opens (creating when missing) the lock file of mutex `name`, not owned. Returns a
// handle, or -1 on failure.
int named_lock_open(const char* name);
// Waits without time limit until the lock is held. A handle of -1 is ignored.
void named_lock_acquire(int lock);
// Releases a held lock.
void named_lock_release(int lock);

// The server's log lock while it serves: as long as no other process has opened the lock
// file since this one did (no other server can be writing the shared files), a release
// keeps the lock, so a busy spell of closes takes it once, not twice per close.
// named_lock_rest gives it up (the loop is about to wait: an idle server holds nothing),
// and so does the first sign of another opener, at once.
void named_lock_keep_while_busy(int lock);
void named_lock_rest(int lock);
// Closes the handle (releasing the lock if held).
void named_lock_close(int lock);

}  // namespace platform
