// Child processes for CGI programs: started without a shell, polled without waiting, and
// reaped once they end, also when nobody polls them any more. The server never ends a
// child.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// The environment a child starts with: "NAME=value" entries, names compared exactly.
struct ChildEnvironment {
  std::vector<std::string> entries;
};

// Replaces `env` with a copy of the server's own environment.
void environment_from_process(ChildEnvironment* env);
// Sets `name` to `value`, replacing an entry of that name.
void environment_set(ChildEnvironment* env, const char* name, const char* value);
// Removes the entry of that name, if any.
void environment_remove(ChildEnvironment* env, const char* name);
// The value of `name`, or null.
const char* environment_get(const ChildEnvironment* env, const char* name);

// What a child is started with. Every path is a POSIX path.
struct SpawnRequest {
  // A path (relative ones count from `directory`), or a name without "/" that is looked
  // up in `directory`, then on the server's PATH.
  const char* program = nullptr;
  // argv, from argv[0]; the pieces go over as they are, one argument each.
  std::vector<std::string> arguments;
  // Null: the server's environment.
  const ChildEnvironment* environment = nullptr;
  // The child's current directory; null or empty: the server's.
  const char* directory = nullptr;
  // Standard input and output; -1 means /dev/null. Standard error is the server's.
  int input_fd = -1;
  int output_fd = -1;
};

// Starts the program. Returns 0 with `*pid` set, or -1 with the errno value of the
// failure (a missing or non-executable program, a bad directory) in `*error`. The child
// inherits no descriptor beyond its standard three.
int spawn_process(const SpawnRequest& request, pid_t* pid, int* error);

// Asks without waiting whether a started child still runs: 1 while it does, 0 when it has
// ended (it is reaped now), -1 when it cannot be asked (not a child of ours, or already
// reaped), with the errno value in `*error`.
int process_running(pid_t pid, int* error);

// Reaps, without waiting, every started child that has ended and that `is_polled` does
// not claim (children whose connection has gone). Returns the number reaped.
int reap_unpolled_children(int (*is_polled)(pid_t pid));

// Started children not yet reaped (tests).
int children_outstanding();

// A disk path as a child gets it: the POSIX form (posix_path), made absolute against the
// server's current directory, since a child may run in another directory.
std::string path_for_child(const char* dos_path);

// The folder of the running program's binary, without a trailing "/"; the empty text when
// it cannot be told.
std::string program_directory();

// The program that belongs beside this one (the control program): the executable `name`
// in program_directory(), else on PATH. Returns its path, or the empty text when neither
// has it.
std::string find_companion_program(const char* name);

}  // namespace platform
