// Injected failures of the system calls, for tests that prove every failure ends in an
// error text or a clean close and leaves no file torn. Compiled into every build and inert
// until armed: the environment variable TWK_FAULT, read at the first call, names
// "<call>:<n>" to make the n-th call of that kind (counted from 1 over the whole run) fail
// once, with the errno a real failure of that kind would give. TWK_FAULT_TRACE names a
// file to which every call is appended as "<call> <n> <site>" (the injected failure as
// "struck <call> <n> <site>"), so a test learns the sites a scenario reaches and the count
// at which each is first met.
//
// Every call of the kinds below goes through the wrappers of system_calls.h, which ask
// fault_strikes first.
#pragma once

namespace platform {

// The server never calls fsync: a file written is safe once the kernel has it (a crash of
// the process loses nothing), and power loss is not guarded against.
// Where a call is made: both compilers fill these in at the caller through the builtins
// as default arguments (std::source_location is not in every standard library yet).
struct CallSite {
  const char* file;
  int line;
  static constexpr CallSite here(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return {file, line};
  }
};

enum class FaultCall { open, write, pwrite, rename, recv, send, accept, spawn, flock };
constexpr int fault_call_kinds = 9;

// The name used in TWK_FAULT ("open", "write", ..., "spawn", "flock").
const char* fault_call_name(FaultCall call);

// Counts a call of `call` made at `where`; true (errno set to the failure's value) when it
// is the one armed to fail.
bool fault_strikes(FaultCall call, const CallSite& where);

}  // namespace platform
