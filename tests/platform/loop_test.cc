#include "platform/loop.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"

namespace {

using platform::Message;
using platform::MessageKind;

constexpr int connection_events =
    platform::fd_read | platform::fd_write | platform::fd_oob | platform::fd_close;

std::string describe(const Message& m) {
  char text[96];
  snprintf(text, sizeof text, "kind %d socket %d event %d error %d code %d",
           static_cast<int>(m.kind), m.socket, platform::event_of(m), platform::error_of(m),
           m.code);
  return text;
}

// The descriptors an epoll instance of this process watches, read from its fdinfo ("tfd:"
// lines); the loop's epoll is the only one in a test.
std::set<int> watched_by_epoll() {
  std::set<int> watched;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return watched;
  while (dirent* entry = readdir(fds)) {
    std::string fd = entry->d_name;
    char target[64] = {};
    if (readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1) < 0) continue;
    if (std::string(target) != "anon_inode:[eventpoll]") continue;
    std::ifstream info("/proc/self/fdinfo/" + fd);
    for (std::string line; std::getline(info, line);) {
      std::istringstream words(line);
      std::string key;
      int number = -1;
      if (words >> key >> number && key == "tfd:") watched.insert(number);
    }
  }
  closedir(fds);
  return watched;
}

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::loop_open()); }

  void TearDown() override {
    for (int s : loop_sockets) platform::close_socket(s);
    for (int c : clients) close(c);
    platform::set_idle_hook(nullptr);
    platform::set_wait_hook(nullptr);
    platform::set_tick_gate(nullptr);
    platform::kill_timer();
    platform::loop_close();
  }

  // A listener on 127.0.0.1 under notification, registered before listen as the server
  // does it.
  int open_listener() {
    int s = platform::create_stream_socket();
    EXPECT_GE(s, 0);
    loop_sockets.push_back(s);
    EXPECT_EQ(0, platform::bind_socket(s, htonl(INADDR_LOOPBACK), 0));
    EXPECT_EQ(0, platform::async_select(s, platform::listener_events));
    EXPECT_EQ(0, platform::listen_socket(s, 5));
    sockaddr_in address;
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return s;
  }

  // A plain blocking client, outside the loop. A small receive buffer lets a test fill
  // the path quickly.
  int connect_client(int receive_buffer = 0) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(c, 0);
    if (receive_buffer > 0) {
      setsockopt(c, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(0, connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address));
    clients.push_back(c);
    return c;
  }

  // Accepts a client and registers the server side with `mask`, taking the FD_ACCEPT
  // and the FD_WRITE that registration brings.
  void open_pair(int mask, int* server, int* client, int receive_buffer = 0) {
    int listener = open_listener();
    *client = connect_client(receive_buffer);
    expect_socket(listener, platform::fd_accept, 0);
    *server = platform::accept_socket(listener, nullptr);
    ASSERT_GE(*server, 0);
    loop_sockets.push_back(*server);
    ASSERT_EQ(0, platform::async_select(*server, mask));
    if (mask & platform::fd_write) expect_socket(*server, platform::fd_write, 0);
  }

  void forget_client(int c) {
    for (int& k : clients) {
      if (k == c) k = -1;
    }
    close(c);
  }

  static void wait_for_bytes(int s, unsigned long count) {
    for (int i = 0; i < 100; ++i) {
      unsigned long waiting = 0;
      if (platform::bytes_waiting(s, &waiting) == 0 && waiting >= count) return;
      poll(nullptr, 0, 10);
    }
    ADD_FAILURE() << "bytes did not arrive";
  }

  static void fill_until_would_block(int server) {
    int small = 4096;
    setsockopt(server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    static char chunk[16384];
    for (int i = 0; i < 10000; ++i) {
      if (platform::send_socket(server, chunk, sizeof chunk) == platform::socket_error) {
        EXPECT_EQ(platform::wsa_ewouldblock, platform::last_socket_error());
        return;
      }
    }
    ADD_FAILURE() << "the send never blocked";
  }

  // Reads on the client until the server side reports FD_WRITE.
  static void drain_until_write(int client) {
    static char chunk[16384];
    Message m;
    for (int i = 0; i < 200; ++i) {
      while (recv(client, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
      }
      if (platform::peek_message(&m, 10)) {
        EXPECT_EQ(platform::fd_write, platform::event_of(m)) << describe(m);
        return;
      }
    }
    ADD_FAILURE() << "no FD_WRITE after the client read";
  }

  static void expect_socket(int s, int event, int error) {
    Message m;
    ASSERT_TRUE(platform::peek_message(&m, 1000)) << "no message, wanted event " << event;
    EXPECT_EQ(MessageKind::socket, m.kind) << describe(m);
    EXPECT_EQ(s, m.socket) << describe(m);
    EXPECT_EQ(event, platform::event_of(m)) << describe(m);
    EXPECT_EQ(error, platform::error_of(m)) << describe(m);
  }

  static void expect_quiet() {
    Message m;
    EXPECT_FALSE(platform::peek_message(&m, 100)) << describe(m);
  }

  std::vector<int> loop_sockets;
  std::vector<int> clients;
  int port = 0;
};

TEST_F(LoopTest, AcceptIsPostedOnceUntilAccepted) {
  int listener = open_listener();
  connect_client();
  expect_socket(listener, platform::fd_accept, 0);
  connect_client();
  expect_quiet();

  uint32_t peer = 0;
  int first = platform::accept_socket(listener, &peer);
  ASSERT_GE(first, 0);
  loop_sockets.push_back(first);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), peer);
  expect_socket(listener, platform::fd_accept, 0);

  int second = platform::accept_socket(listener, nullptr);
  ASSERT_GE(second, 0);
  loop_sockets.push_back(second);
  expect_quiet();
  EXPECT_EQ(platform::invalid_socket, platform::accept_socket(listener, nullptr));
  EXPECT_EQ(platform::wsa_ewouldblock, platform::last_socket_error());
}

TEST_F(LoopTest, ReadIsPostedOnceUntilReceived) {
  int server, client;
  open_pair(connection_events, &server, &client);
  ASSERT_EQ(2, send(client, "ab", 2, 0));
  expect_socket(server, platform::fd_read, 0);
  ASSERT_EQ(2, send(client, "cd", 2, 0));
  wait_for_bytes(server, 4);
  expect_quiet();

  char buffer[8];
  // A peek re-enables FD_READ too.
  EXPECT_EQ(1, platform::recv_socket(server, buffer, 1, platform::recv_peek));
  expect_socket(server, platform::fd_read, 0);
  EXPECT_EQ(2, platform::recv_socket(server, buffer, 2, 0));
  expect_socket(server, platform::fd_read, 0);
  EXPECT_EQ(2, platform::recv_socket(server, buffer, sizeof buffer, 0));
  EXPECT_EQ(0, memcmp(buffer, "cd", 2));
  expect_quiet();

  ASSERT_EQ(1, send(client, "e", 1, 0));
  expect_socket(server, platform::fd_read, 0);
}

TEST_F(LoopTest, WriteIsPostedAfterRegistrationAndAfterWouldBlock) {
  int server, client;
  open_pair(connection_events, &server, &client, 4096);
  expect_quiet();
  fill_until_would_block(server);
  expect_quiet();
  drain_until_write(client);
  expect_quiet();
}

// A client that half-closes once its request is sent still takes the whole answer.
TEST_F(LoopTest, WriteIsStillPostedAfterThePeerHalfCloses) {
  int server, client;
  open_pair(connection_events, &server, &client, 4096);
  ASSERT_EQ(0, shutdown(client, SHUT_WR));
  expect_socket(server, platform::fd_close, 0);
  fill_until_would_block(server);
  drain_until_write(client);
}

enum class ReadBeforeClose { nothing_sent, leave_unread, take_without_rearm };

struct CloseCase {
  const char* label;
  int mask;
  ReadBeforeClose read;
  bool reset;
  int error;
};

// The close comes once, after every unread byte has been received, except on a reset,
// which is posted at once whether or not FD_READ is enabled.
TEST_F(LoopTest, CloseIsPostedOnceWhenNothingIsLeftToRead) {
  const CloseCase cases[] = {
      {"graceful", connection_events, ReadBeforeClose::nothing_sent, false, 0},
      {"graceful after unread bytes", connection_events, ReadBeforeClose::leave_unread, false,
       0},
      {"graceful with FD_READ disarmed", connection_events,
       ReadBeforeClose::take_without_rearm, false, 0},
      {"graceful without FD_READ asked", platform::fd_write | platform::fd_close,
       ReadBeforeClose::nothing_sent, false, 0},
      {"reset", connection_events, ReadBeforeClose::nothing_sent, true, platform::wsa_econnreset},
      {"reset with bytes unread", connection_events, ReadBeforeClose::leave_unread, true,
       platform::wsa_econnreset},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.label);
    int server, client;
    open_pair(c.mask, &server, &client);
    if (c.read != ReadBeforeClose::nothing_sent) {
      ASSERT_EQ(3, send(client, "xyz", 3, 0));
      expect_socket(server, platform::fd_read, 0);
    }
    char buffer[8];
    if (c.read == ReadBeforeClose::take_without_rearm) {
      ASSERT_EQ(3, recv(server, buffer, sizeof buffer, 0));
    }
    if (c.reset) {
      linger abort_at_close = {1, 0};
      setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_at_close, sizeof abort_at_close);
    }
    forget_client(client);
    if (c.read == ReadBeforeClose::leave_unread && !c.reset) {
      expect_quiet();
      EXPECT_EQ(3, platform::recv_socket(server, buffer, sizeof buffer, 0));
    }
    expect_socket(server, platform::fd_close, c.error);
    expect_quiet();
  }
}

// The connection is gone before the server accepts it: no peer name, only the error.
TEST_F(LoopTest, ResetBeforeAcceptIsPostedAtRegistration) {
  int listener = open_listener();
  int client = connect_client();
  expect_socket(listener, platform::fd_accept, 0);
  linger abort_at_close = {1, 0};
  setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_at_close, sizeof abort_at_close);
  forget_client(client);
  poll(nullptr, 0, 50);
  int server = platform::accept_socket(listener, nullptr);
  ASSERT_GE(server, 0);
  loop_sockets.push_back(server);
  ASSERT_EQ(0, platform::async_select(server, connection_events));
  expect_socket(server, platform::fd_close, platform::wsa_econnreset);
  expect_quiet();
}

TEST_F(LoopTest, EndingNotificationDropsQueuedMessages) {
  int server, client;
  open_pair(connection_events, &server, &client);
  ASSERT_EQ(1, send(client, "a", 1, 0));
  wait_for_bytes(server, 1);
  ASSERT_TRUE(platform::post_message(7, 0));
  Message m;
  ASSERT_TRUE(platform::peek_message(&m, 1000));
  EXPECT_EQ(7, m.code) << describe(m);
  // The FD_READ is queued now, ahead of the next message.
  ASSERT_TRUE(platform::post_message(8, 0));
  EXPECT_EQ(0, platform::async_select(server, 0));
  ASSERT_TRUE(platform::peek_message(&m, 1000));
  EXPECT_EQ(MessageKind::user, m.kind) << describe(m);
  EXPECT_EQ(8, m.code);
  expect_quiet();
}

TEST_F(LoopTest, UrgentDataIsPostedUntilReceivedOutOfBand) {
  int server, client;
  open_pair(connection_events, &server, &client);
  for (char urgent : {'!', '?'}) {
    ASSERT_EQ(1, send(client, &urgent, 1, MSG_OOB));
    expect_socket(server, platform::fd_oob, 0);
    char byte = 0;
    EXPECT_EQ(1, platform::recv_socket(server, &byte, 1, platform::recv_oob));
    EXPECT_EQ(urgent, byte);
  }
}

// An accepted connection enters epoll only when the loop next asks it for events, so one
// answered and closed before then costs no epoll_ctl; what the loop posts is the same.
TEST_F(LoopTest, ConnectionsEnterEpollWhenEventsAreNextCollected) {
  enum class BeforeCollection { nothing, close_and_reuse_number, end_notification, refuse_watch };
  struct Case {
    const char* label;
    BeforeCollection action;
    int first_event, first_error;  // 0: nothing is posted
    bool watched;                  // the number is in epoll afterwards
  };
  const Case cases[] = {
      {"waits for its events", BeforeCollection::nothing, platform::fd_write, 0, true},
      {"closed, number taken by another socket", BeforeCollection::close_and_reuse_number, 0, 0,
       false},
      {"notification ended", BeforeCollection::end_notification, 0, 0, false},
      {"refused by epoll", BeforeCollection::refuse_watch, platform::fd_close, 10055, false},
  };
  int listener = open_listener();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int client = connect_client();
    expect_socket(listener, platform::fd_accept, 0);
    int server = platform::accept_socket(listener, nullptr);
    ASSERT_GE(server, 0);
    loop_sockets.push_back(server);
    ASSERT_EQ(0, platform::async_select(server, connection_events));
    EXPECT_EQ(0u, watched_by_epoll().count(server));

    int reused[2] = {-1, -1};
    if (c.action == BeforeCollection::close_and_reuse_number) {
      ASSERT_EQ(0, platform::close_socket(server));
      // The lowest free number is the one just closed; bytes wait on its new socket.
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, reused));
      ASSERT_EQ(server, reused[0]);
      ASSERT_EQ(1, write(reused[1], "z", 1));
    } else if (c.action == BeforeCollection::end_notification) {
      ASSERT_EQ(0, platform::async_select(server, 0));
    } else if (c.action == BeforeCollection::refuse_watch) {
      // A descriptor epoll cannot watch now holds the number: adding it fails.
      int file = memfd_create("refused", MFD_CLOEXEC);
      ASSERT_GE(file, 0);
      ASSERT_EQ(server, dup2(file, server));
      close(file);
    }
    if (c.first_event != 0) expect_socket(server, c.first_event, c.first_error);
    expect_quiet();
    // Bytes that come later are posted to a connection that waits, and only to it.
    send(client, "ab", 2, MSG_NOSIGNAL);
    if (c.watched) {
      expect_socket(server, platform::fd_read, 0);
    } else {
      expect_quiet();
    }
    EXPECT_EQ(c.watched ? 1u : 0u, watched_by_epoll().count(server));

    // The server's number, whatever holds it now, is closed with the others at the end.
    if (reused[1] >= 0) close(reused[1]);
    forget_client(client);
  }
}

// More connections registered in one turn than are kept waiting to enter epoll: every one
// still gets its FD_WRITE and stays watched.
TEST_F(LoopTest, ManyConnectionsRegisteredInOneTurnAreAllWatched) {
  constexpr int count = 300;
  std::set<int> registered;
  for (int i = 0; i < count; ++i) {
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair));
    loop_sockets.push_back(pair[0]);
    clients.push_back(pair[1]);
    ASSERT_EQ(0, platform::async_select(pair[0], connection_events));
    registered.insert(pair[0]);
  }
  std::set<int> written;
  Message m;
  for (int i = 0; i < 2 * count && written.size() < registered.size(); ++i) {
    ASSERT_TRUE(platform::peek_message(&m, 1000));
    ASSERT_EQ(platform::fd_write, platform::event_of(m)) << describe(m);
    EXPECT_TRUE(written.insert(m.socket).second) << describe(m);
  }
  EXPECT_EQ(registered, written);
  expect_quiet();
  std::set<int> watched = watched_by_epoll();
  for (int s : registered) EXPECT_EQ(1u, watched.count(s)) << s;
}

int idle_calls = 0;
void count_idle() { ++idle_calls; }

TEST_F(LoopTest, MessagesComeInOrderAndQuitAfterThem) {
  idle_calls = 0;
  platform::set_idle_hook(count_idle);
  ASSERT_TRUE(platform::post_message(1, 10));
  ASSERT_TRUE(platform::post_message(2, 20));
  platform::post_quit(3);
  Message m;
  for (int code : {1, 2}) {
    ASSERT_TRUE(platform::get_message(&m));
    EXPECT_EQ(MessageKind::user, m.kind);
    EXPECT_EQ(code, m.code);
    EXPECT_EQ(code * 10, m.data);
  }
  EXPECT_FALSE(platform::get_message(&m));
  EXPECT_EQ(MessageKind::quit, m.kind);
  EXPECT_EQ(3, m.code);
  EXPECT_EQ(3, idle_calls);
}

double cpu_seconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A message taken but not answered (no accept, no receive) leaves its socket ready; the
// loop must still sleep instead of being woken again and again.
TEST_F(LoopTest, TakenButUnansweredEventsLetTheLoopSleep) {
  struct Case {
    const char* label;
    bool accept;  // false: FD_ACCEPT is left unanswered; true: accepted, FD_READ left so
  };
  for (const Case& c : {Case{"accept not called", false}, Case{"receive not called", true}}) {
    SCOPED_TRACE(c.label);
    int listener = open_listener();
    int client = connect_client();
    expect_socket(listener, platform::fd_accept, 0);
    if (c.accept) {
      int server = platform::accept_socket(listener, nullptr);
      ASSERT_GE(server, 0);
      loop_sockets.push_back(server);
      ASSERT_EQ(0, platform::async_select(server, connection_events));
      expect_socket(server, platform::fd_write, 0);
      ASSERT_EQ(1, send(client, "x", 1, 0));
      expect_socket(server, platform::fd_read, 0);
    }
    double before = cpu_seconds();
    expect_quiet();
    expect_quiet();
    EXPECT_LT(cpu_seconds() - before, 0.05);
  }
}

// The registration table is cleared on reopening up to the highest number used, however
// high: a stale entry would make the new registration fail.
TEST_F(LoopTest, ReopenedLoopForgetsHighNumberedSockets) {
  int server, client;
  open_pair(connection_events, &server, &client);
  int high = fcntl(server, F_DUPFD_CLOEXEC, 700);
  ASSERT_GE(high, 700);
  ASSERT_EQ(0, platform::async_select(high, connection_events));
  expect_socket(high, platform::fd_write, 0);

  platform::loop_close();
  ASSERT_TRUE(platform::loop_open());
  ASSERT_EQ(0, platform::async_select(high, connection_events));
  expect_socket(high, platform::fd_write, 0);
  ASSERT_EQ(1, send(client, "y", 1, 0));
  expect_socket(high, platform::fd_read, 0);
  EXPECT_EQ(0, platform::async_select(high, 0));
  close(high);
}

TEST_F(LoopTest, TimerFiresWhenDueWithNeverTwoWaiting) {
  Message m;
  ASSERT_TRUE(platform::set_timer(5000));
  EXPECT_FALSE(platform::peek_message(&m, 0));

  platform::advance_clock(6);
  ASSERT_TRUE(platform::post_message(1, 0));
  ASSERT_TRUE(platform::peek_message(&m, 0));
  EXPECT_EQ(1, m.code);
  // A timer message is waiting; falling due again must not add another.
  platform::advance_clock(6);
  ASSERT_TRUE(platform::peek_message(&m, 0));
  EXPECT_EQ(MessageKind::timer, m.kind);
  EXPECT_FALSE(platform::peek_message(&m, 0)) << describe(m);

  platform::advance_clock(6);
  ASSERT_TRUE(platform::peek_message(&m, 0));
  EXPECT_EQ(MessageKind::timer, m.kind);

  platform::kill_timer();
  platform::advance_clock(6);
  EXPECT_FALSE(platform::peek_message(&m, 0)) << describe(m);
}

int longest_wait = 0;
bool ticks_can_act = false;

// While the gate says a tick could do nothing, the loop sleeps until the next message that
// is due instead of waking for the timer; a tick that fell due meanwhile comes with it.
TEST_F(LoopTest, TimerSleepsWhileTheGateSaysATickCannotAct) {
  platform::set_wait_hook([](int wait_ms) { longest_wait = wait_ms; });
  platform::set_tick_gate([] { return ticks_can_act; });
  ASSERT_TRUE(platform::set_timer(1));
  for (bool can_act : {false, true}) {
    SCOPED_TRACE(can_act);
    ticks_can_act = can_act;
    longest_wait = -2;
    ASSERT_TRUE(platform::post_delayed_message(9, 0, 300));
    Message m;
    ASSERT_TRUE(platform::get_message(&m));
    if (can_act) {
      // -2: the tick was due already, so the loop did not wait at all.
      EXPECT_LE(longest_wait, 1);
      EXPECT_EQ(MessageKind::timer, m.kind) << describe(m);
    } else {
      EXPECT_GT(longest_wait, 200);
      EXPECT_EQ(MessageKind::timer, m.kind) << describe(m);
      ASSERT_TRUE(platform::get_message(&m));
      EXPECT_EQ(9, m.code) << describe(m);
    }
  }
}

TEST_F(LoopTest, DelayedMessageFiresOnceAfterItsDelay) {
  Message m;
  ASSERT_TRUE(platform::post_delayed_message(5, 42, 3000));
  EXPECT_FALSE(platform::peek_message(&m, 0));
  platform::advance_clock(4);
  ASSERT_TRUE(platform::peek_message(&m, 0));
  EXPECT_EQ(MessageKind::user, m.kind);
  EXPECT_EQ(5, m.code);
  EXPECT_EQ(42, m.data);
  EXPECT_FALSE(platform::peek_message(&m, 0));
}

TEST_F(LoopTest, SignalsWakeTheLoopAndSetTheirFlag) {
  struct SignalCase {
    int signal_number;
    bool reload, cycle_logs, quit, resize;
  };
  const SignalCase cases[] = {
      {SIGHUP, true, false, false, false},
      {SIGUSR1, false, true, false, false},
      {SIGTERM, false, false, true, false},
      {SIGINT, false, false, true, false},
      {SIGWINCH, false, false, false, true},
  };
  // The handlers stay for the rest of the test program unless put back.
  const int touched[] = {SIGHUP, SIGUSR1, SIGTERM, SIGINT, SIGPIPE, SIGWINCH};
  struct sigaction saved[6];
  for (int i = 0; i < 6; ++i) sigaction(touched[i], nullptr, &saved[i]);
  platform::install_signal_handlers();
  platform::watch_resize();
  platform::take_signal_flags();
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.signal_number);
    raise(c.signal_number);
    Message m;
    EXPECT_TRUE(platform::peek_message(&m, 1000));
    EXPECT_EQ(MessageKind::none, m.kind);
    platform::SignalFlags flags = platform::take_signal_flags();
    EXPECT_EQ(c.reload, flags.reload);
    EXPECT_EQ(c.cycle_logs, flags.cycle_logs);
    EXPECT_EQ(c.quit, flags.quit);
    EXPECT_EQ(c.resize, flags.resize);
    flags = platform::take_signal_flags();
    EXPECT_FALSE(flags.reload || flags.cycle_logs || flags.quit || flags.resize);
  }
  for (int i = 0; i < 6; ++i) sigaction(touched[i], &saved[i], nullptr);
}

// The terminal's descriptor: one input message per readiness, none while the bytes wait
// unread in a queued message, one when the other end hangs up, none once unwatched.
TEST_F(LoopTest, InputIsPostedOnceUntilTaken) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  ASSERT_TRUE(platform::watch_input(fds[0]));
  Message m;
  EXPECT_FALSE(platform::peek_message(&m, 0));

  ASSERT_EQ(1, write(fds[1], "a", 1));
  ASSERT_TRUE(platform::post_message(7, 0));
  ASSERT_TRUE(platform::peek_message(&m, 0));
  EXPECT_EQ(7, m.code);
  ASSERT_TRUE(platform::peek_message(&m, 0));
  EXPECT_EQ(MessageKind::input, m.kind) << describe(m);
  EXPECT_EQ(fds[0], m.socket);
  char byte;
  ASSERT_EQ(1, read(fds[0], &byte, 1));
  EXPECT_FALSE(platform::peek_message(&m, 0)) << describe(m);

  close(fds[1]);
  ASSERT_TRUE(platform::peek_message(&m, 0));
  EXPECT_EQ(MessageKind::input, m.kind) << describe(m);
  platform::unwatch_input();
  EXPECT_FALSE(platform::peek_message(&m, 0)) << describe(m);
  close(fds[0]);
}

TEST_F(LoopTest, WakeAfterWakesOnceWithNoMessage) {
  Message m;
  platform::wake_after(3000);
  platform::wake_after(5000);  // a later one does not put the first off
  EXPECT_FALSE(platform::peek_message(&m, 0));
  platform::advance_clock(3001);
  ASSERT_TRUE(platform::peek_message(&m, 0));
  EXPECT_EQ(MessageKind::none, m.kind);
  platform::advance_clock(3000);
  EXPECT_FALSE(platform::peek_message(&m, 0)) << describe(m);
}

// Everything the client reads until `count` bytes have come or a second has passed.
std::string receive_on(int client, size_t count) {
  std::string received;
  char buffer[16384];
  for (int i = 0; i < 100 && received.size() < count; ++i) {
    ssize_t n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      received.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    poll(nullptr, 0, 10);
  }
  return received;
}

// True when no byte has reached the client.
bool nothing_arrived(int client) {
  char byte;
  return recv(client, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
}

// A small text sent with send_more is held back and leaves with whatever comes next on
// its socket, ahead of it; the caller of that next call sees only its own bytes counted.
TEST_F(LoopTest, HeldTextLeavesAheadOfWhatFollowsIt) {
  enum class Then { send, send_more, send_file, close_only, loop_turn };
  struct Case {
    const char* label;
    Then then;
    int returned;  // by the call that follows the held text
    const char* stream;
  };
  const Case cases[] = {
      {"the next send", Then::send, 4, "HEAD body"},
      {"a next send that promises more", Then::send_more, 4, "HEAD body"},
      {"a file part", Then::send_file, 9, "HEAD file body"},
      {"the close", Then::close_only, 0, "HEAD "},
      {"the loop's next wait", Then::loop_turn, 0, "HEAD "},
  };
  char file_name[] = "/tmp/twk-hold-XXXXXX";
  int file = mkstemp(file_name);
  ASSERT_GE(file, 0);
  unlink(file_name);
  ASSERT_EQ(9, write(file, "file body", 9));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int server, client;
    open_pair(connection_events, &server, &client);
    ASSERT_EQ(5, platform::send_socket(server, "HEAD ", 5, platform::send_more));
    EXPECT_TRUE(nothing_arrived(client));
    int returned = 0;
    Message m;
    switch (c.then) {
      case Then::send:
        returned = platform::send_socket(server, "body", 4);
        break;
      case Then::send_more:
        returned = platform::send_socket(server, "body", 4, platform::send_more);
        break;
      case Then::send_file:
        returned = platform::send_file_part(server, file, 0, 9);
        break;
      case Then::close_only:
        break;
      case Then::loop_turn:
        EXPECT_FALSE(platform::peek_message(&m, 0)) << describe(m);
        EXPECT_EQ(c.stream, receive_on(client, strlen(c.stream)));
        break;
    }
    EXPECT_EQ(c.returned, returned);
    platform::close_socket(server);
    loop_sockets.pop_back();
    if (c.then != Then::loop_turn) {
      EXPECT_EQ(c.stream, receive_on(client, strlen(c.stream) + 1));
    }
    EXPECT_EQ("", receive_on(client, 1));
  }
  close(file);
}

// A socket that has sent before may be full: a text counted as taken there could be lost,
// so it goes out as it comes and a full socket refuses it.
TEST_F(LoopTest, OnlyTheFirstSendOfASocketIsHeld) {
  int server, client;
  open_pair(connection_events, &server, &client, 4096);
  fill_until_would_block(server);
  EXPECT_EQ(platform::socket_error, platform::send_socket(server, "tail", 4, platform::send_more));
  EXPECT_EQ(platform::wsa_ewouldblock, platform::last_socket_error());
}

// The messages already queued are handed out first: the reply's next part is usually
// sent from one of them, and the held text goes with it.
TEST_F(LoopTest, HeldTextWaitsOutTheQueuedMessagesOnly) {
  int server, client;
  open_pair(connection_events, &server, &client);
  ASSERT_EQ(5, platform::send_socket(server, "HEAD ", 5, platform::send_more));
  ASSERT_TRUE(platform::post_message(7, 0));
  Message m;
  ASSERT_TRUE(platform::peek_message(&m, 0));
  EXPECT_EQ(7, m.code) << describe(m);
  EXPECT_TRUE(nothing_arrived(client));
  EXPECT_FALSE(platform::peek_message(&m, 0)) << describe(m);
  EXPECT_EQ("HEAD ", receive_on(client, 5));
}

// A held text that cannot go out fails the socket's next send as a send of its own would
// have, whether the send after it or the loop found the failure; the close is posted once.
TEST_F(LoopTest, HeldTextFailureIsReportedByTheNextSend) {
  for (bool loop_turn_between : {false, true}) {
    SCOPED_TRACE(loop_turn_between ? "the loop sent it" : "the next send took it along");
    int server, client;
    open_pair(connection_events, &server, &client);
    ASSERT_EQ(5, platform::send_socket(server, "HEAD ", 5, platform::send_more));
    linger abort_at_close = {1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_at_close, sizeof abort_at_close);
    forget_client(client);
    // The reset has reached the server's end before anything is sent.
    pollfd reset = {server, 0, 0};
    ASSERT_EQ(1, poll(&reset, 1, 1000));
    if (loop_turn_between) expect_socket(server, platform::fd_close, platform::wsa_econnreset);
    EXPECT_EQ(platform::socket_error, platform::send_socket(server, "body", 4));
    EXPECT_EQ(platform::wsa_econnreset, platform::last_socket_error());
    if (!loop_turn_between) expect_socket(server, platform::fd_close, platform::wsa_econnreset);
    expect_quiet();
  }
}

// The send after a held text may be taken only in part: it counts just its own bytes,
// and the client receives every byte once, in order.
TEST_F(LoopTest, SendAfterAHeldTextCountsOnlyItsOwnBytes) {
  int server, client;
  open_pair(connection_events, &server, &client, 4096);
  int small = 4096;
  setsockopt(server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string held(1000, 'h');
  for (size_t i = 0; i < held.size(); ++i) held[i] = static_cast<char>('A' + i % 26);
  ASSERT_EQ(1000, platform::send_socket(server, held.data(), 1000, platform::send_more));
  std::string data(200000, 'd');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  int first = platform::send_socket(server, data.data(), static_cast<int>(data.size()));
  ASSERT_GT(first, 0);
  ASSERT_LT(first, static_cast<int>(data.size())) << "the socket was not filled";
  std::string received;
  size_t sent = static_cast<size_t>(first);
  char buffer[16384];
  for (int i = 0; i < 100000 && sent < data.size(); ++i) {
    int taken = platform::send_socket(server, data.data() + sent, static_cast<int>(data.size() - sent));
    if (taken == platform::socket_error) {
      ASSERT_EQ(platform::wsa_ewouldblock, platform::last_socket_error());
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      ASSERT_GT(n, 0);
      received.append(buffer, static_cast<size_t>(n));
      continue;
    }
    sent += static_cast<size_t>(taken);
  }
  ASSERT_EQ(data.size(), sent);
  platform::close_socket(server);
  loop_sockets.pop_back();
  std::string expected = held + data;
  received += receive_on(client, expected.size() - received.size() + 1);
  EXPECT_EQ(expected.size(), received.size());
  EXPECT_TRUE(expected == received) << "the bytes came out of order";
}

// A socket number freed behind the layer's back and reused by the next connection gets
// nothing of what was held for the old one.
TEST_F(LoopTest, HeldTextNeverReachesASocketThatReusesItsNumber) {
  int server, client;
  open_pair(connection_events, &server, &client);
  int listener = loop_sockets[loop_sockets.size() - 2];
  int second_client = connect_client();
  expect_socket(listener, platform::fd_accept, 0);
  ASSERT_EQ(4, platform::send_socket(server, "OLD ", 4, platform::send_more));
  loop_sockets.pop_back();
  close(server);
  int second = platform::accept_socket(listener, nullptr);
  ASSERT_EQ(server, second) << "the number was not reused";
  loop_sockets.push_back(second);
  ASSERT_EQ(0, platform::async_select(second, connection_events));
  expect_socket(second, platform::fd_write, 0);
  EXPECT_TRUE(nothing_arrived(second_client));
  ASSERT_EQ(3, platform::send_socket(second, "new", 3));
  platform::close_socket(second);
  loop_sockets.pop_back();
  EXPECT_EQ("new", receive_on(second_client, 4));
  EXPECT_EQ("", receive_on(client, 1));
}

TEST(SocketErrorTest, ErrnoMapsToWinSockNumbers) {
  struct {
    int errno_value;
    int wsa_error;
  } const cases[] = {
      {EWOULDBLOCK, 10035}, {EAGAIN, 10035},      {ECONNRESET, 10054}, {EPIPE, 10054},
      {EADDRINUSE, 10048},  {EADDRNOTAVAIL, 10049}, {ENOTCONN, 10057},   {ECONNABORTED, 10053},
      {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061}, {EBADF, 10009},      {ENOENT, 10002},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.wsa_error, platform::wsa_error_from_errno(c.errno_value)) << c.errno_value;
  }
}

}  // namespace
