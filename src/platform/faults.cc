#include "platform/faults.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

constexpr const char* call_names[fault_call_kinds] = {"open", "write",  "pwrite", "rename", "recv",
                                                      "send", "accept", "spawn",  "flock"};

// What a real failure of each kind most often is: a full disk for writes, a peer that
// went away for the socket calls, no processes left for a start.
constexpr int call_errors[fault_call_kinds] = {EACCES,     ENOSPC,       ENOSPC, EACCES, ECONNRESET,
                                               ECONNRESET, ECONNABORTED, EAGAIN, ENOLCK};

struct FaultPlan {
  bool read = false;
  bool armed = false;
  int call = -1;
  long target = 0;
  long counts[fault_call_kinds] = {};
  int trace_fd = -1;
};

FaultPlan plan;

void read_plan() {
  plan.read = true;
  if (const char* trace = getenv("TWK_FAULT_TRACE"); trace != nullptr && *trace != 0) {
    plan.trace_fd = open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  const char* wanted = getenv("TWK_FAULT");
  if (wanted == nullptr) return;
  const char* colon = strchr(wanted, ':');
  if (colon == nullptr) return;
  for (int i = 0; i < fault_call_kinds; ++i) {
    if (strlen(call_names[i]) == static_cast<size_t>(colon - wanted) &&
        strncmp(wanted, call_names[i], static_cast<size_t>(colon - wanted)) == 0) {
      plan.call = i;
    }
  }
  plan.target = strtol(colon + 1, nullptr, 10);
  plan.armed = plan.call >= 0 && plan.target > 0;
}

std::string site_of(const CallSite& where) {
  const char* file = where.file;
  // From "src/" on, so traces read the same from any build directory.
  if (const char* src = strstr(file, "src/")) file = src;
  return std::string(file) + ":" + std::to_string(where.line);
}

void trace(const char* prefix, int call, const std::string& site) {
  char line[512];
  int length = snprintf(line, sizeof line, "%s%s %ld %s\n", prefix, call_names[call], plan.counts[call],
                        site.c_str());
  if (length > 0 && write(plan.trace_fd, line, static_cast<size_t>(length)) < 0) {
    // A trace that cannot be written only loses a line.
  }
}

}  // namespace

const char* fault_call_name(FaultCall call) { return call_names[static_cast<int>(call)]; }

bool fault_strikes(FaultCall call, const CallSite& where) {
  if (!plan.read) read_plan();
  if (!plan.armed && plan.trace_fd < 0) return false;
  int kind = static_cast<int>(call);
  ++plan.counts[kind];
  bool strikes = plan.armed && kind == plan.call && plan.counts[kind] == plan.target;
  if (plan.trace_fd >= 0) trace(strikes ? "struck " : "", kind, site_of(where));
  if (!strikes) return false;
  errno = call_errors[kind];
  return true;
}

}  // namespace platform
