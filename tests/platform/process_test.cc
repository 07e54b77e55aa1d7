// Child processes: started without a shell from their argument pieces, with their own
// environment, directory and standard streams, polled without waiting and reaped.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/server_process.h"

namespace {

using test_support::TempDir;

// Each test gets a fresh TempDir. The helpers write scripts into it and start a child, then poll
// until it ends.
class ProcessTest : public ::testing::Test {
 protected:
  // Writes an executable shell script.
  std::string script(const std::string& name, const std::string& body) {
    // The /bin/sh line is put before the body, so the file can be executed directly.
    dir_.write(name, "#!/bin/sh\n" + body);
    std::string path = dir_.file(name);
    // Mode 0755 gives the run bit. Without it, starting fails with EACCES, as the "plain" case in
    // FailuresToStart shows.
    chmod(path.c_str(), 0755);
    return path;
  }

  // Starts the request and waits (polling, at most 5 s) for the child to end.
  int run(platform::SpawnRequest& request) {
    pid_t pid = 0;
    int error = 0;
    // A start failure returns the error number negated. Otherwise the result is 0 if the child
    // ended in time and -1 if it was still running.
    if (platform::spawn_process(request, &pid, &error) != 0) return -error;
    return wait_for_end(pid) ? 0 : -1;
  }

  // Up to 500 polls 10 ms apart, about 5 s. Only a 0 from process_running counts as ended; a
  // result of 1 or -1 keeps it polling.
  bool wait_for_end(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      int error = 0;
      if (platform::process_running(pid, &error) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TempDir dir_;
};

// The script writes each argument in brackets on its own line. "for a" loops over $1 onward, so
// argv[0] is not printed. The hostile argument holds a blank, ';', '|', a command substitution,
// backquotes, '>' and a newline. Any shell parsing it would create pwned or f.
TEST_F(ProcessTest, ArgumentsGoOverAsPiecesWithoutAShell) {
  std::string printer = script("args", "for a; do printf '[%s]\\n' \"$a\"; done > \"$OUT\"\n");
  platform::ChildEnvironment env;
  // Starts from a copy of the test's environment, so the child keeps PATH and the rest, and OUT is
  // added on top.
  platform::environment_from_process(&env);
  platform::environment_set(&env, "OUT", dir_.file("out").c_str());
  platform::SpawnRequest request;
  request.program = printer.c_str();
  const std::string hostile = "a b;c|d$(touch " + dir_.file("pwned") + ")`id`>" + dir_.file("f") + "\nx";
  request.arguments = {printer, "one two", hostile, ""};
  request.environment = &env;
  ASSERT_EQ(run(request), 0);
  EXPECT_EQ(dir_.read("out"), "[one two]\n[" + hostile + "]\n[]\n");
  EXPECT_FALSE(access(dir_.file("pwned").c_str(), F_OK) == 0);
  EXPECT_FALSE(access(dir_.file("f").c_str(), F_OK) == 0);
}

TEST_F(ProcessTest, EnvironmentDirectoryAndStandardStreams) {
  std::string child = script("child", "pwd; echo \"V=$V\"; echo \"GONE=${GONE-unset}\"; cat\n");
  dir_.write("work/.keep", "");
  dir_.write("input", "from stdin\n");
  // GONE is set only around the copy. It is still "inherited" after unsetenv, which shows the
  // environment holds its own copy taken when it was filled.
  setenv("GONE", "inherited", 1);
  platform::ChildEnvironment env;
  platform::environment_from_process(&env);
  unsetenv("GONE");
  ASSERT_STREQ(platform::environment_get(&env, "GONE"), "inherited");
  platform::environment_remove(&env, "GONE");
  platform::environment_set(&env, "V", "first");
  // Setting the same name twice leaves one entry with the later value, which the child prints as
  // V=second.
  platform::environment_set(&env, "V", "second");
  EXPECT_EQ(platform::environment_get(&env, "GONE"), nullptr);

  // Both are close-on-exec, so the child reads from input and writes to output only because spawn
  // puts them on descriptors 0 and 1.
  int input = open(dir_.file("input").c_str(), O_RDONLY | O_CLOEXEC);
  int output = open(dir_.file("output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::string work = dir_.file("work");
  platform::SpawnRequest request;
  request.program = child.c_str();
  request.arguments = {child};
  request.environment = &env;
  request.directory = work.c_str();
  request.input_fd = input;
  request.output_fd = output;
  ASSERT_EQ(run(request), 0);
  // Closed only after run, once the child has ended.
  close(input);
  close(output);
  EXPECT_EQ(dir_.read("output"), work + "\nV=second\nGONE=unset\nfrom stdin\n");
}

// Without standard-I/O files the child reads an empty input and its output goes nowhere;
// it gets no descriptor of the server beyond the standard three, and starts with the
// default action for signals the server ignores.
TEST_F(ProcessTest, ChildInheritsNothingOfTheServer) {
  // The child copies its input to a file, lists its own descriptors, records its ignored-signal
  // mask, and prints "lost" to an output that has no file.
  std::string child = script("child",
                             "cat > \"$1/stdin\"; ls /proc/self/fd > \"$1/fds\"; "
                             "grep SigIgn /proc/$$/status > \"$1/ignored\"; echo lost\n");
  int opened = open(dir_.file("child").c_str(), O_RDONLY);
  // A descriptor at 50 or above without close-on-exec. An fd list of just 0 to 3 shows spawn
  // closes it for the child.
  int leaked = fcntl(opened, F_DUPFD, 50);  // a descriptor without close-on-exec
  close(opened);
  // Ignored signals normally stay ignored across exec, so the SigIgn check below catches any that
  // spawn fails to reset.
  void (*old_handler)(int) = signal(SIGPIPE, SIG_IGN);
  platform::SpawnRequest request;
  request.program = child.c_str();
  // $1 tells the script where to write its files.
  request.arguments = {child, dir_.path};
  ASSERT_EQ(run(request), 0);
  signal(SIGPIPE, old_handler);
  close(leaked);
  EXPECT_EQ(dir_.read("stdin"), "");
  // Standard input, output and error, and the one "ls" lists the directory with.
  EXPECT_EQ(dir_.read("fds"), "0\n1\n2\n3\n");
  // "SigIgn:" is seven characters. stoull skips the whitespace after it and reads the mask as hex.
  // Signal n is bit n-1, so SIGPIPE (13) is bit 12.
  unsigned long long ignored = std::stoull(dir_.read("ignored").substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << dir_.read("ignored");
}

// The first run finds the bare name "tool" in the request's directory, bin. The second still runs
// in bin, where there is no sh, so sh must come from PATH.
TEST_F(ProcessTest, BareNamesAreFoundInTheDirectoryThenOnPath) {
  script("bin/tool", "echo local > \"$1\"\n");
  std::string bin = dir_.file("bin");
  platform::SpawnRequest request;
  request.program = "tool";
  request.arguments = {"tool", dir_.file("out")};
  request.directory = bin.c_str();
  ASSERT_EQ(run(request), 0);
  EXPECT_EQ(dir_.read("out"), "local\n");

  request.program = "sh";
  // With -c, "$0" is the first argument after the command text, here out2.
  request.arguments = {"sh", "-c", "echo path > \"$0\"", dir_.file("out2")};
  ASSERT_EQ(run(request), 0);
  EXPECT_EQ(dir_.read("out2"), "path\n");
}

TEST_F(ProcessTest, FailuresToStart) {
  dir_.write("plain", "#!/bin/sh\necho hi\n");  // no run bit
  std::string plain = dir_.file("plain");
  std::string missing = dir_.file("missing");
  std::string bad_directory = dir_.file("nowhere");
  // Every case expects spawn_process itself to return -1 with the errno given. Not one is seen as
  // a child that starts and then exits.
  struct Case {
    const char* label;
    const char* program;
    const char* directory;
    int error;
  } cases[] = {
      {"missing program", missing.c_str(), nullptr, ENOENT},
      {"name not on PATH", "no-such-tool-here", nullptr, ENOENT},
      {"not executable", plain.c_str(), nullptr, EACCES},
      {"bad directory", "/bin/sh", bad_directory.c_str(), ENOENT},
  };
  for (const Case& c : cases) {
    platform::SpawnRequest request;
    request.program = c.program;
    request.arguments = {c.program};
    request.directory = c.directory;
    pid_t pid = 0;
    int error = 0;
    // The error of entering the missing directory is ENOENT, even though /bin/sh exists.
    EXPECT_EQ(platform::spawn_process(request, &pid, &error), -1) << c.label;
    EXPECT_EQ(error, c.error) << c.label;
  }
}

TEST_F(ProcessTest, PollingAndReapingOrphans) {
  // Counts children started and not yet reaped. It is compared against its starting value rather
  // than zero.
  int before = platform::children_outstanding();
  platform::SpawnRequest request;
  request.program = "/bin/sleep";
  request.arguments = {"sleep", "0.3"};
  pid_t polled = 0;
  pid_t orphan = 0;
  int error = 0;
  ASSERT_EQ(platform::spawn_process(request, &polled, &error), 0);
  ASSERT_EQ(platform::spawn_process(request, &orphan, &error), 0);
  EXPECT_EQ(platform::process_running(polled, &error), 1);
  EXPECT_EQ(platform::children_outstanding(), before + 2);

  // A lambda with no captures can read only static storage, so the polled pid lives in a static.
  static pid_t claimed;
  claimed = polled;
  auto is_polled = [](pid_t pid) { return pid == claimed ? 1 : 0; };
  // Returns the number it reaped: 0 while both still run.
  EXPECT_EQ(platform::reap_unpolled_children(is_polled), 0);  // both still run
  // Both children end after their 0.3 s; the wait leaves them unreaped.
  for (pid_t child : {polled, orphan}) {
    siginfo_t ended{};
    for (int i = 0; i < 500 && ended.si_pid == 0; ++i) {
      // WNOWAIT observes the exit without reaping, so both stay zombies for
      // reap_unpolled_children. With WNOHANG, si_pid stays 0 while the child runs.
      ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT), 0);
      if (ended.si_pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(ended.si_pid, child);
  }
  // Only the orphan is reaped, giving 1. The predicate returns 1 for the polled pid, so that child
  // is left.
  EXPECT_EQ(platform::reap_unpolled_children(is_polled), 1);
  // The orphan is gone for good (no zombie left); the polled child waits for its poller.
  EXPECT_EQ(waitpid(orphan, nullptr, WNOHANG), -1);
  EXPECT_EQ(platform::children_outstanding(), before + 1);
  // The first poll of the ended child returns 0 and reaps it. The second poll finds no such child,
  // returns -1 with ECHILD, and the count is back at its start.
  EXPECT_EQ(platform::process_running(polled, &error), 0);
  EXPECT_EQ(platform::process_running(polled, &error), -1);
  EXPECT_EQ(error, ECHILD);
  EXPECT_EQ(platform::children_outstanding(), before);
}

// Going by the cases: a drive letter is dropped and backslashes become slashes. A relative path is
// put under the current directory, a POSIX path stays as it is, and "" stays "".
TEST(ProcessPaths, PathForChild) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    const char* dos;
    std::string expected;
  } cases[] = {
      {"c:\\twk\\temp\\CGI-in0.twk", "/twk/temp/CGI-in0.twk"},
      {"/srv/www.example.org/a.pl", "/srv/www.example.org/a.pl"},
      {"temp\\CGI-ou3.twk", std::string(cwd) + "/temp/CGI-ou3.twk"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::path_for_child(c.dos), c.expected) << c.dos;
}

}  // namespace
