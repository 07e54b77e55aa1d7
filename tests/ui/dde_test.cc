// The conversation table, without a socket.
#include "ui/dde.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

// Walks the table from the front: -1 asks for the first entry, each later call passes the previous
// socket, and a negative return ends the walk.
std::vector<int> table() {
  std::vector<int> sockets;
  for (int s = ui::dde_next_conversation(-1); s >= 0; s = ui::dde_next_conversation(s)) {
    sockets.push_back(s);
  }
  return sockets;
}

// The table holds ten: once 103 leaves, a duplicate 105 is still refused, and 110 goes to the end
// rather than into 103's old place.
TEST(ConversationTable, KeepsTenInOrderOfCreation) {
  for (int s = 100; s < 110; ++s) EXPECT_EQ(ui::dde_add_conversation(s), 1) << s;
  EXPECT_EQ(ui::dde_add_conversation(110), 0) << "an eleventh";
  ui::dde_remove_conversation(103);
  EXPECT_EQ(ui::dde_add_conversation(105), 0) << "already in the table";
  EXPECT_EQ(ui::dde_add_conversation(110), 1);
  EXPECT_EQ(table(), (std::vector<int>{100, 101, 102, 104, 105, 106, 107, 108, 109, 110}));
  ui::dde_mark_terminating(104);
  ui::dde_remove_conversation(100);
  EXPECT_TRUE(ui::dde_is_terminating(104)) << "the mark moves down with its entry";
  EXPECT_FALSE(ui::dde_is_terminating(105));
  EXPECT_EQ(ui::dde_next_conversation(100), -1) << "not in the table";
  // table() is read whole first, because next_conversation on a removed socket returns -1 and
  // would end a live walk after one removal.
  for (int s : table()) ui::dde_remove_conversation(s);
  EXPECT_FALSE(ui::dde_any_open());
}

}  // namespace
