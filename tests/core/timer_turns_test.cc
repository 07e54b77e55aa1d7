// What the timer tick is needed for, observed through the message loop and the test clock:
// the first send turn of a queued file (greedy or not), and an idle server's sleep.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/connection.h"
#include "core/dispatch.h"
#include "platform/clock.h"
#include "platform/loop.h"
#include "support/in_process.h"

using test_support::InProcessServer;

namespace {

const Connection* only_connection() {
  for (int i = 0; i < table_size; ++i) {
    const Connection* c = &connection_table.slots[i];
    if (c->state != state_idle) return c;
  }
  return nullptr;
}

// Handles every message until none has come for a while (bounded), counting the ticks.
void drain(InProcessServer* server) {
  for (int i = 0; i < 1000; ++i) {
    platform::Message message;
    if (!platform::peek_message(&message, 50)) return;
    if (message.kind == platform::MessageKind::timer) ++server->timer_messages;
    notify_procedure(message);
  }
}

// The connection's one write notice after registration is taken before the request
// arrives, as it usually is; what happens to the queued file then depends on greedy.
TEST(FirstSendTurn, GreedyPostsItAtOnceOtherwiseTheTimerGivesIt) {
  for (int greedy : {1, 0}) {
    SCOPED_TRACE(greedy);
    InProcessServer server;
    server.site.write("html/a.txt", "first turn\r\n");
    ASSERT_EQ(server.start("pollevery=60000\ngreedy=" + std::to_string(greedy) + "\n"), 0)
        << server.log;
    int client = test_support::connect_to(server.http_port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(server.pump_until([] { return count_in_use() == 1; }));
    drain(&server);
    const char request[] = "GET /a.txt HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(client, request, sizeof request - 1, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof request - 1));

    if (greedy) {
      EXPECT_TRUE(server.pump_until([] { return count_in_use() == 0; }));
      EXPECT_EQ(server.timer_messages, 0);
    } else {
      ASSERT_TRUE(server.pump_until([] {
        const Connection* c = only_connection();
        return c != nullptr && c->state == state_send;
      }));
      drain(&server);
      const Connection* c = only_connection();
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->state, state_send);
      EXPECT_EQ(c->bytes_sent, 0);
      platform::advance_clock(61);
      EXPECT_TRUE(server.pump_until([] { return count_in_use() == 0; }));
      EXPECT_EQ(server.timer_messages, 1);
    }
    std::string reply = test_support::read_all(client);
    EXPECT_EQ(reply.substr(0, 17), "HTTP/1.0 200 OK\r\n") << reply;
    EXPECT_TRUE(reply.ends_with("Content-Length: 12\r\n\r\nfirst turn\r\n")) << reply;
    close(client);
  }
}

// After the window's start-up ticks and 50 ms of ticks with nothing to do, an idle
// server's tick could do nothing, so the timer may sleep; a connection in a slot needs
// the tick again (its time-out, its turns), and 50 ms of ticks follow its close.
TEST(IdleTicks, TheTickIsNeededOnlyByStartUpAndByConnections) {
  InProcessServer server;
  ASSERT_EQ(server.start("pollevery=5\n"), 0) << server.log;
  EXPECT_TRUE(tick_can_act());
  for (int i = 0; i < 12 + 9; ++i) {
    ASSERT_TRUE(tick_can_act()) << i;
    ASSERT_TRUE(server.pump_tick());
  }
  EXPECT_FALSE(tick_can_act());
  int client = test_support::connect_to(server.http_port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(server.pump_until([] { return count_in_use() == 1; }));
  EXPECT_TRUE(tick_can_act());
  close(client);
  ASSERT_TRUE(server.pump_until([] { return count_in_use() == 0; }));
  int quiet_ticks = 0;
  while (tick_can_act() && quiet_ticks <= 10) {
    ASSERT_TRUE(server.pump_tick());
    ++quiet_ticks;
  }
  EXPECT_GE(quiet_ticks, 8);
  EXPECT_LE(quiet_ticks, 10);
}

}  // namespace
