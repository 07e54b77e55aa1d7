/*
 * Starts child programs with posix_spawn and keeps a list of the pids it started, which are the
 * only ones it ever waits for. spawn_process finds the program through the child's directory and
 * PATH and gives it either an environment built with the environment_ calls or the server's own.
 * It then records the pid, and process_running and reap_unpolled_children wait without blocking
 * and drop each pid once it is done with. The remaining functions turn DOS-form paths and
 * companion program names into absolute paths.
 */
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/system_calls.h"

extern char** environ;

namespace platform {

namespace {

// Children started and not yet reaped. Only these pids are ever waited for, so a child
// that some other part of the process started (or a test's server) is never reaped here.
std::vector<pid_t> children;

void forget_child(pid_t pid) {
  children.erase(std::remove(children.begin(), children.end(), pid), children.end());
}

// Matches only "name=": "PATH=/bin" matches PATH, but "PATHS=x" and a bare "PATH" do not.
bool name_matches(const std::string& entry, const char* name) {
  size_t length = strlen(name);
  return entry.size() > length && entry.compare(0, length, name) == 0 && entry[length] == '=';
}

std::string current_directory() {
  char buffer[4096];
  // Any getcwd failure, such as a path longer than the buffer, counts as the root.
  if (getcwd(buffer, sizeof buffer) == nullptr) return "/";
  return buffer;
}

// "/usr" and "/usr/" both give "/usr/a" for "a"; an empty directory gives the name alone.
std::string joined(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

bool is_executable_file(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The executable `name` on the server's PATH (an empty entry means `directory`), or the
// empty text.
std::string find_on_path(const std::string& name, const std::string& directory) {
  const char* search = getenv("PATH");
  std::string path_list = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The "<=" keeps the text after a final colon: "/bin:" yields "/bin", then an empty entry
  // meaning directory.
  while (start <= path_list.size()) {
    size_t end = path_list.find(':', start);
    if (end == std::string::npos) end = path_list.size();
    std::string entry = path_list.substr(start, end - start);
    std::string candidate = joined(entry.empty() ? directory : entry, name);
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::string();
}

// The absolute path of the program to start, or the empty text when a bare name is found
// neither in the child's directory nor on PATH.
std::string resolve_program(const char* program, const std::string& directory) {
  std::string name = program;
  // A name with a slash is never searched: "bin/run" is taken against the child's directory.
  if (name.find('/') != std::string::npos) return name[0] == '/' ? name : joined(directory, name);
  std::string in_directory = joined(directory, name);
  if (is_executable_file(in_directory)) return in_directory;
  return find_on_path(name, directory);
}

// Signals the server ignores stay ignored across exec; a child starts with the defaults.
void reset_signals(posix_spawnattr_t* attributes) {
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal_number : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, signal_number);
  }
  sigset_t none;
  sigemptyset(&none);
  // The child starts with default actions for these signals and an empty signal mask.
  posix_spawnattr_setsigdefault(attributes, &defaults);
  posix_spawnattr_setsigmask(attributes, &none);
  posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

void standard_stream(posix_spawn_file_actions_t* actions, int fd, int target, int flags) {
  if (fd >= 0) {
    posix_spawn_file_actions_adddup2(actions, fd, target);
  } else {
    posix_spawn_file_actions_addopen(actions, target, "/dev/null", flags, 0);
  }
}

}  // namespace

void environment_from_process(ChildEnvironment* env) {
  env->entries.clear();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // The server's own TZ setting is a lookup shortcut, not part of its environment.
    if (time_zone_settled_here() && strncmp(*entry, "TZ=", 3) == 0) continue;
    env->entries.emplace_back(*entry);
  }
}

// Replaces the first entry for name or appends one; a null value gives "NAME=".
void environment_set(ChildEnvironment* env, const char* name, const char* value) {
  std::string entry = std::string(name) + "=" + (value != nullptr ? value : "");
  for (std::string& existing : env->entries) {
    if (name_matches(existing, name)) {
      existing = std::move(entry);
      return;
    }
  }
  env->entries.push_back(std::move(entry));
}

// Removes every entry for name, duplicates included.
void environment_remove(ChildEnvironment* env, const char* name) {
  auto& entries = env->entries;
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [name](const std::string& e) { return name_matches(e, name); }),
                entries.end());
}

const char* environment_get(const ChildEnvironment* env, const char* name) {
  for (const std::string& entry : env->entries) {
    // Points into the stored entry after "=", valid until the entries change.
    if (name_matches(entry, name)) return entry.c_str() + strlen(name) + 1;
  }
  return nullptr;
}

int spawn_process(const SpawnRequest& request, pid_t* pid, int* error) {
  *pid = 0;
  *error = 0;
  // Reported as ENOENT without starting anything.
  if (request.program == nullptr || request.program[0] == 0 || request.arguments.empty()) {
    *error = ENOENT;
    return -1;
  }
  bool own_directory = request.directory != nullptr && request.directory[0] != 0;
  // The directory is used to find the program even when the request gives none; a relative one is
  // taken from the server's current directory.
  std::string directory = own_directory ? std::string(request.directory) : current_directory();
  if (directory[0] != '/') directory = joined(current_directory(), directory);
  std::string program = resolve_program(request.program, directory);
  if (program.empty()) {
    *error = ENOENT;
    return -1;
  }

  std::vector<char*> argv;
  for (const std::string& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Without a ChildEnvironment the child gets the server's environment as it stands, TZ included.
  char** environment = environ;
  if (request.environment != nullptr) {
    for (const std::string& entry : request.environment->entries) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    environment = envp.data();
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  standard_stream(&actions, request.input_fd, STDIN_FILENO, O_RDONLY);
  standard_stream(&actions, request.output_fd, STDOUT_FILENO, O_WRONLY);
  // Sockets and files of the server must not live on in a child (a client would wait for
  // its socket to close as long as any grandchild holds it).
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // Descriptor 2 gets no action, so the child shares the server's standard error.
  if (own_directory) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  reset_signals(&attributes);

  pid_t child = 0;
  int result = sys_posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environment);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    *error = result;
    return -1;
  }
  // Only a started child is listed, so only it is ever waited for.
  children.push_back(child);
  *pid = child;
  return 0;
}

int process_running(pid_t pid, int* error) {
  *error = 0;
  // A pid of 0 or less would make waitpid wait for any child or a process group.
  if (pid <= 0) {
    *error = ECHILD;
    return -1;
  }
  int status = 0;
  pid_t done = waitpid(pid, &status, WNOHANG);
  // Returns 1 while running; 0 once ended, with the status discarded; -1 with errno otherwise.
  if (done == 0) return 1;
  // Any answer but still running takes the pid off the list.
  forget_child(pid);
  if (done == pid) return 0;
  *error = errno;
  return -1;
}

int reap_unpolled_children(int (*is_polled)(pid_t pid)) {
  int reaped = 0;
  // i advances only when the child stays listed, as erase moves the next one into slot i.
  for (size_t i = 0; i < children.size();) {
    pid_t pid = children[i];
    // Children the caller polls are left for process_running to see end.
    if (is_polled != nullptr && is_polled(pid)) {
      ++i;
      continue;
    }
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == 0) {
      ++i;
      continue;
    }
    // Ended now, or no longer ours to wait for (ECHILD): either way it is off the list.
    children.erase(children.begin() + static_cast<long>(i));
    if (done == pid) ++reaped;
  }
  return reaped;
}

int children_outstanding() { return static_cast<int>(children.size()); }

std::string path_for_child(const char* dos_path) {
  std::string path = posix_path(dos_path);
  if (path.empty() || path[0] == '/') return path;
  // A child may start elsewhere, so "html\a.htm" in /srv becomes "/srv/html/a.htm".
  return joined(current_directory(), path);
}

std::string program_directory() {
  char buffer[4096];
  // readlink adds no ending zero byte, hence one byte kept free for it.
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return std::string();
  buffer[length] = 0;
  char* slash = strrchr(buffer, '/');
  if (slash == nullptr) return std::string();
  *slash = 0;
  // For "/run" the text before the slash is empty, meaning "/".
  return buffer[0] != 0 ? std::string(buffer) : std::string("/");
}

std::string find_companion_program(const char* name) {
  std::string folder = program_directory();
  if (!folder.empty()) {
    std::string beside = joined(folder, name);
    if (is_executable_file(beside)) return beside;
  }
  // A name with a slash is looked for only beside the program.
  if (strchr(name, '/') != nullptr) return std::string();
  return find_on_path(name, current_directory());
}

}  // namespace platform
