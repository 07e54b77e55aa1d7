// twkctl: steers a running tarnwick of the same user through its control socket. With
// commands it opens one conversation, sends one EXECUTE per command, waits for each
// acknowledgement and ends the conversation; without commands, on a terminal, it is the
// small "Server Control" menu that keeps one conversation open until Quit.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/server.h"
#include "platform/control.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;  // no server, not ours, no answer
constexpr int exit_usage = 2;

constexpr int answer_wait_ms = 5000;
constexpr int terminate_wait_ms = 2000;

void print_usage(FILE* out) {
  fprintf(out,
          "Usage: twkctl [--control PATH] COMMAND...\n"
          "       twkctl [--control PATH]            (on a terminal: the Server Control menu)\n"
          "\n"
          "Sends each COMMAND to the running tarnwick of this user and waits until the\n"
          "server has acknowledged it. Commands:\n"
          "  pause         refuse new connections     resume        accept them again\n"
          "  reloadini     re-read tarnwick.ini       cyclelogs     cycle the log files\n"
          "  rodudoruri    head animation on          tarnsheadoff  head animation off\n"
          "Any other text is acknowledged and shown to the operator.\n"
          "\n"
          "  --control PATH  the server's control socket (default: /tmp/twk-<uid>/TWK)\n"
          "  --help          show this text\n"
          "  --version       show the version\n"
          "\n"
          "Exit status: 0 every command acknowledged, 1 no server (or not this user's),\n"
          "2 bad usage.\n");
}

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One conversation with the server: lines out, lines in.
struct Conversation {
  int socket = -1;
  std::string input;  // received bytes not yet taken as lines
  bool closed = false;

  bool send_line(const std::string& line) {
    std::string text = line + "\n";
    size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // A whole line from the input already received, without its LF (and CR).
  bool take_line(std::string* line) {
    size_t end = input.find('\n');
    if (end == std::string::npos) return false;
    *line = input.substr(0, end);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    input.erase(0, end + 1);
    return true;
  }

  // Reads what waits on the socket (after poll said so). False once the server closed.
  bool receive() {
    char buffer[4096];
    ssize_t n = recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed = true;
      return false;
    }
    input.append(buffer, static_cast<size_t>(n));
    return true;
  }

  // The next line, waiting at most `timeout_ms`. False on time-out or the server's close.
  bool read_line(std::string* line, int timeout_ms) {
    long long deadline = now_ms() + timeout_ms;
    while (!take_line(line)) {
      long long left = deadline - now_ms();
      if (closed || left <= 0) return false;
      pollfd p{socket, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) > 0 && !receive()) return false;
    }
    return true;
  }
};

// Why the last exchange failed, for the message on standard error.
std::string failure;

// The server is ending the conversation (it is shutting down): it waits for our answer.
void answer_terminate(Conversation* c) {
  c->send_line("TERMINATE");
  failure = "the server is shutting down";
}

// Waits for an answer that starts with `expected`. ACK lines are compared by their
// status: a positive acknowledgement has bit 0x8000.
bool wait_for(Conversation* c, const std::string& expected, int timeout_ms) {
  std::string line;
  if (!c->read_line(&line, timeout_ms)) {
    failure = c->closed ? "the server closed the conversation" : "the server did not answer";
    return false;
  }
  if (line == "TERMINATE" && expected != "TERMINATE") {
    answer_terminate(c);
    return false;
  }
  if (expected == "ACK 8000") {
    if (line.compare(0, 4, "ACK ") == 0 && (strtoul(line.c_str() + 4, nullptr, 16) & 0x8000)) {
      return true;
    }
  } else if (line == expected) {
    return true;
  }
  failure = "unexpected answer '" + line + "'";
  return false;
}

// Connects and initiates. Returns the exit status to end with, or -1 when open.
int open_conversation(Conversation* c, const std::string& path, bool default_path) {
  std::string reason;
  int s = platform::control_connect(path, default_path, &reason);
  if (s == platform::control_no_server) {
    fprintf(stderr, "twkctl: no server is listening: %s\n", reason.c_str());
    return exit_failed;
  }
  if (s == platform::control_not_ours) {
    fprintf(stderr, "twkctl: not this user's server: %s\n", reason.c_str());
    return exit_failed;
  }
  if (s < 0) {
    fprintf(stderr, "twkctl: cannot reach the server: %s\n", reason.c_str());
    return exit_failed;
  }
  c->socket = s;
  if (!c->send_line("INITIATE TWK test") || !wait_for(c, "ACK TWK test", answer_wait_ms)) {
    if (failure == "the server did not answer") {
      failure += " (it keeps at most 10 conversations open at once)";
    }
    fprintf(stderr, "twkctl: %s: %s\n", path.c_str(), failure.c_str());
    return exit_failed;
  }
  return -1;
}

bool execute(Conversation* c, const std::string& command) {
  return c->send_line("EXECUTE " + command) && wait_for(c, "ACK 8000", answer_wait_ms);
}

void end_conversation(Conversation* c) {
  if (c->send_line("TERMINATE")) wait_for(c, "TERMINATE", terminate_wait_ms);
  close(c->socket);
  c->socket = -1;
}

int run_commands(const std::string& path, bool default_path,
                 const std::vector<std::string>& commands) {
  Conversation c;
  int status = open_conversation(&c, path, default_path);
  if (status >= 0) return status;
  for (const std::string& command : commands) {
    if (!execute(&c, command)) {
      fprintf(stderr, "twkctl: %s: %s\n", command.c_str(), failure.c_str());
      close(c.socket);
      return exit_failed;
    }
  }
  end_conversation(&c);
  return exit_ok;
}

struct MenuEntry {
  const char* key;
  const char* text;
  const char* command;  // null: Quit
};

constexpr MenuEntry menu[] = {
    {"1", "Pause", "pause"},
    {"2", "Resume", "resume"},
    {"3", "Reload ini", "reloadini"},
    {"4", "Cycle logs", "cyclelogs"},
    {"5", "Head animation on", "rodudoruri"},
    {"6", "Head animation off", "tarnsheadoff"},
    {"q", "Quit", nullptr},
};

void show_menu(const std::string& path) {
  printf("Server Control (%s)\n", path.c_str());
  for (const MenuEntry& e : menu) printf("  %s  %s\n", e.key, e.text);
}

void prompt() {
  printf("Choice: ");
  fflush(stdout);
}

// The interactive menu: standard input and the conversation are watched together, so a
// server that ends the conversation (shutting down) is answered at once.
int run_menu(const std::string& path, bool default_path) {
  Conversation c;
  int status = open_conversation(&c, path, default_path);
  if (status >= 0) return status;
  show_menu(path);
  prompt();
  std::string typed;
  for (;;) {
    pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {c.socket, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents != 0) {
      std::string line;
      if (!c.receive() && c.input.find('\n') == std::string::npos) {
        printf("\nThe server closed the conversation.\n");
        return exit_failed;
      }
      while (c.take_line(&line)) {
        if (line == "TERMINATE") {
          answer_terminate(&c);
          printf("\nThe server ended the conversation (it is shutting down).\n");
          close(c.socket);
          return exit_ok;
        }
      }
    }
    if (p[0].revents == 0) continue;
    char buffer[256];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      printf("\n");
      end_conversation(&c);
      return exit_ok;
    }
    typed.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = typed.find('\n')) != std::string::npos) {
      std::string choice = typed.substr(0, end);
      typed.erase(0, end + 1);
      while (!choice.empty() && (choice.back() == ' ' || choice.back() == '\r')) choice.pop_back();
      while (!choice.empty() && choice.front() == ' ') choice.erase(0, 1);
      const MenuEntry* chosen = nullptr;
      for (const MenuEntry& e : menu) {
        if (choice == e.key || (choice.size() == 1 && e.key[0] == 'q' && choice == "Q")) {
          chosen = &e;
        }
      }
      if (chosen == nullptr) {
        if (!choice.empty()) {
          printf("No such choice: %s\n", choice.c_str());
          show_menu(path);
        }
      } else if (chosen->command == nullptr) {
        end_conversation(&c);
        return exit_ok;
      } else if (execute(&c, chosen->command)) {
        printf("%s: done\n", chosen->text);
      } else {
        printf("%s: %s\n", chosen->text, failure.c_str());
        close(c.socket);
        return exit_failed;
      }
      prompt();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  bool default_path = true;
  std::vector<std::string> commands;
  int i = 1;
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      print_usage(stdout);
      return exit_ok;
    }
    if (strcmp(arg, "--version") == 0) {
      printf("twkctl %s\n", server_version);
      return exit_ok;
    }
    if (strcmp(arg, "--control") == 0) {
      if (i + 1 >= argc || argv[i + 1][0] == 0) {
        fprintf(stderr, "twkctl: --control needs a socket path\n");
        return exit_usage;
      }
      path = argv[++i];
      default_path = false;
      continue;
    }
    if (strcmp(arg, "--") == 0) {
      ++i;
      break;
    }
    if (arg[0] == '-' && arg[1] != 0) {
      fprintf(stderr, "twkctl: unknown option '%s'\n", arg);
      print_usage(stderr);
      return exit_usage;
    }
    break;
  }
  for (; i < argc; ++i) {
    if (strpbrk(argv[i], "\r\n") != nullptr) {
      fprintf(stderr, "twkctl: a command cannot hold a line break\n");
      return exit_usage;
    }
    commands.emplace_back(argv[i]);
  }
  if (default_path) path = platform::default_control_path();
  if (!commands.empty()) return run_commands(path, default_path, commands);
  if (!isatty(STDIN_FILENO)) {
    fprintf(stderr, "twkctl: no command given (the menu needs a terminal)\n");
    print_usage(stderr);
    return exit_usage;
  }
  return run_menu(path, default_path);
}
