// A write fault without privileges: while a FileSizeLimit lives, no file of the process may
// grow past `limit` bytes. A write across the limit lands in part and the next one fails
// with EFBIG, as a write runs into a full disk. SIGXFSZ is ignored meanwhile.
#pragma once
#include <signal.h>
#include <sys/resource.h>

namespace test_support {

struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit lowered = saved;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
    old_handler = signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  struct rlimit saved;
  sighandler_t old_handler;
};

}  // namespace test_support
