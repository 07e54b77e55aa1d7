// The transmission engine against a real socket pair: the slot's end is non-blocking like
// an accepted client socket, and the test reads what the client would receive.
#include "core/transmit.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/close.h"
#include "core/connection.h"
#include "core/server.h"
#include "log/screen_log.h"
#include "report/statistics.h"
#include "support/slot_fixture.h"
#include "util/variables.h"

namespace {

constexpr const char* gopher_terminator = "\r\n.\r\n";

// Bytes that show a chunk sent twice, skipped or out of order.
std::string pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return text;
}

class TransmitTest : public test_support::SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    if (HasFatalFailure()) return;
    debug_detail[debug_sockets] = 0;
    open_slot(true);
    if (HasFatalFailure()) return;
    c_->method = method_get;
  }

  void TearDown() override {
    SlotTest::TearDown();
    debug_detail[debug_sockets] = 0;
  }

  // Writes the file and returns its path.
  std::string write_test_file(const std::string& name, const std::string& content) {
    write_file(name, content);
    return file(name);
  }

  void make_directory(const std::string& name) { ASSERT_EQ(mkdir(file(name).c_str(), 0700), 0); }

  std::string queue(const std::string& name, const std::string& content, int64_t offset = 0) {
    std::string path = write_test_file(name, content);
    queue_file(c_, path.c_str(), offset);
    return path;
  }

  // Everything the client can read right now.
  std::string drain() {
    std::string received;
    char buffer[65536];
    ssize_t count;
    while ((count = read(peer_, buffer, sizeof buffer)) > 0) received.append(buffer, count);
    return received;
  }

  // Writes into the slot's socket until it would block; returns the bytes written.
  size_t fill_socket() {
    static const char block[4096] = {};
    size_t written = 0;
    for (size_t size : {sizeof block, size_t{1}}) {
      ssize_t count;
      while ((count = write(c_->socket, block, size)) > 0) written += count;
    }
    return written;
  }

  // Turns with the client reading after each, until the connection closes.
  std::string finish_transfer() {
    std::string received = drain();
    for (int turn = 0; turn < 10000 && c_->state == state_send; ++turn) {
      send_turn(c_);
      received += drain();
    }
    EXPECT_EQ(c_->state, state_idle);
    return received;
  }

};

struct TurnCase {
  const char* label;
  int throttle;
  int greedy;
  int method;
  size_t file_size;
  std::vector<int> turn_bytes;  // the result of each turn; the last one ends the transfer
};

TEST_F(TransmitTest, PlainFileGoesOutInChunksUpToTheTurnLimit) {
  const TurnCase cases[] = {
      {"throttle 4 allows five chunks a turn", 4, 0, method_get, 1200, {500, 500, 200}},
      {"greedy doubles the limit", 4, 1, method_get, 1200, {900, 300}},
      {"throttle 0 allows one chunk a turn", 0, 0, method_get, 250, {100, 100, 50, 0}},
      {"a file of exactly one chunk needs one more read", 4, 0, method_get, 100, {100}},
      {"an empty file ends on the first turn", 4, 0, method_get, 0, {0}},
      {"a gopher file ends with the terminator", 4, 0, method_gopher, 150, {150}},
      {"an empty gopher file sends only the terminator", 4, 0, method_gopher, 0, {0}},
  };
  for (const TurnCase& row : cases) {
    SCOPED_TRACE(row.label);
    ASSERT_NO_FATAL_FAILURE(next_case());
    settings.buffsize = 100;
    settings.throttle = row.throttle;
    settings.greedy = row.greedy;
    c_->method = row.method;
    std::string content = pattern(row.file_size);
    queue("plain.txt", content);
    ASSERT_EQ(c_->state, state_send);

    std::vector<int> turns;
    std::string received;
    while (c_->state == state_send && turns.size() < 20) {
      turns.push_back(send_turn(c_));
      received += drain();
    }
    EXPECT_EQ(turns, row.turn_bytes);
    EXPECT_EQ(c_->state, state_idle);
    EXPECT_STREQ(c_->status_note, "File sent ok");
    EXPECT_EQ(c_->file_handle, no_file);
    EXPECT_EQ(c_->bytes_sent, static_cast<int>(row.file_size));
    EXPECT_EQ(received, content + (row.method == method_gopher ? gopher_terminator : ""));
    // Without the debug switch a transfer writes nothing per chunk.
    EXPECT_EQ(log_, "");
  }
}

TEST_F(TransmitTest, BuffsizeIsClampedAndWrittenBack) {
  const struct {
    const char* label;
    int buffsize;
    int chunk;
  } cases[] = {
      {"zero becomes 8", 0, 8},
      {"2 becomes 8", 2, 8},
      {"100000 becomes 8192", 100000, 8192},
      {"1024 stays", 1024, 1024},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    ASSERT_NO_FATAL_FAILURE(next_case());
    settings.throttle = 0;
    settings.buffsize = row.buffsize;
    std::string content = pattern(20000);
    queue("big.bin", content);
    EXPECT_EQ(send_turn(c_), row.chunk);
    EXPECT_EQ(settings.buffsize, row.chunk);
    EXPECT_EQ(drain(), content.substr(0, row.chunk));
  }
}

TEST_F(TransmitTest, DebugTraceFollowsTheTurn) {
  debug_detail[debug_sockets] = 1;
  settings.buffsize = 100;
  settings.throttle = 1;
  std::string path = queue("trace.txt", pattern(250));
  std::string slot = "S" + std::to_string(c_->slot_number) + ") ";
  std::string sending = slot + "SENDING '" + path + "'\r\n";

  log_.clear();
  EXPECT_EQ(send_turn(c_), 200);
  EXPECT_EQ(log_, sending + "--Throttle\r\n");

  log_.clear();
  EXPECT_EQ(send_turn(c_), 50);
  EXPECT_EQ(log_, sending + "-" + slot + "End of send gopherqueue\r\n");
}

TEST_F(TransmitTest, HtmlFilesAreSubstitutedChunkByChunk) {
  const struct {
    const char* label;
    const char* directory;  // created first when not empty
    const char* name;
    std::string content;
    int buffsize;
    std::string expected;
  } cases[] = {
      {"htm", "", "page.htm", "a$$b", 1024, "a$b"},
      {"HTML", "", "PAGE.HTML", "x$$y", 1024, "x$y"},
      {"a variable of the list", "", "hello.htm", "Hello $NAME!", 1024, "Hello World!"},
      {"Htm is a plain file", "", "page.Htm", "a$$b", 1024, "a$$b"},
      {"a dot in a directory does not make a file HTML", "site.htm", "site.htm/notes.txt",
       "a$$b", 1024, "a$$b"},
      {"a dot in a directory does not hide an HTML file", "www.example",
       "www.example/index.htm", "a$$b", 1024, "a$b"},
      {"a reference cut by the chunk boundary stays", "", "cut.htm", "1234567$$abc", 8,
       "1234567$$abc"},
      {"a zero byte ends the chunk's text", "", "zero.htm", std::string("ab\0cd", 5), 1024, "ab"},
      {"a chunk whose text is empty does not end the file", "", "empty.htm",
       std::string(8, '\0') + "tail$$", 8, "tail$"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    ASSERT_NO_FATAL_FAILURE(next_case());
    if (row.directory[0] != '\0') make_directory(row.directory);
    ASSERT_EQ(add_variable(&c_->variables, "NAME", "World", 0, 1), 1);
    settings.buffsize = row.buffsize;
    queue(row.name, row.content);
    EXPECT_EQ(finish_transfer(), row.expected);
    EXPECT_STREQ(c_->status_note, "File sent ok");
    EXPECT_EQ(c_->bytes_sent, static_cast<int>(row.expected.size()));
  }
}

TEST_F(TransmitTest, WouldBlockKeepsTheChunkPendingForTheNextTurn) {
  std::string content;
  for (int i = 0; i < 100; ++i) content += "A$$B";
  std::string substituted;
  for (int i = 0; i < 100; ++i) substituted += "A$B";
  const struct {
    const char* label;
    const char* name;
    std::string expected;
    const char* trace;
  } cases[] = {
      {"plain", "block.txt", content, "-WSAWOULDBLOCK\r\n"},
      {"html", "block.htm", substituted, "-"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    ASSERT_NO_FATAL_FAILURE(next_case());
    debug_detail[debug_sockets] = 1;
    queue(row.name, content);
    size_t filler = fill_socket();

    log_.clear();
    EXPECT_EQ(send_turn(c_), 0);
    EXPECT_EQ(c_->state, state_send);
    EXPECT_EQ(c_->pending, static_cast<int>(row.expected.size()));
    EXPECT_EQ(c_->consecutive_errors, 1);
    EXPECT_EQ(log_.substr(log_.find('\n') + 1), row.trace);

    std::string received = finish_transfer();
    ASSERT_GE(received.size(), filler);
    EXPECT_EQ(received.substr(filler), row.expected);
    EXPECT_EQ(c_->consecutive_errors, 0);
    EXPECT_EQ(c_->error_count, 1);
    EXPECT_EQ(c_->max_consecutive_errors, 1);
  }
}

// A send that the socket takes only in part: socketver 0 resumes the rest on the next turn,
// any other value tries the rest at once (here into a full socket).
TEST_F(TransmitTest, PartialSendResumesWithTheUnsentRest) {
  const struct {
    const char* label;
    int socketver;
    const char* trace_start;
    int errors_after_first_turn;
  } cases[] = {
      {"socketver 0 ends the turn", 0, "-|", 0},
      {"socketver 1 carries on", 1, "-|-WSAWOULDBLOCK\r\n", 1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    ASSERT_NO_FATAL_FAILURE(next_case());
    int small = 4096;
    ASSERT_EQ(setsockopt(c_->socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    debug_detail[debug_sockets] = 1;
    settings.buffsize = 8192;
    settings.socketver = row.socketver;
    std::string content = pattern(3 * 8192);
    queue("partial.bin", content);

    log_.clear();
    int sent = send_turn(c_);
    ASSERT_GT(sent, 0);
    ASSERT_LT(sent, 8192) << "the socket took the whole chunk; no partial send to test";
    EXPECT_EQ(c_->pending, 8192 - sent);
    EXPECT_EQ(c_->error_count, row.errors_after_first_turn);
    EXPECT_EQ(log_.substr(log_.find('\n') + 1), row.trace_start);

    EXPECT_EQ(finish_transfer(), content);
  }
}

// Past its first chunk a plain file goes from the file to the socket: a file cut shorter
// meanwhile ends the transfer where it now ends, and one that grows is sent as it was
// when the transfer began (its Content-Length was taken then).
TEST_F(TransmitTest, FileChangedDuringTheTransferEndsCleanly) {
  const struct {
    const char* label;
    off_t size_after_first_turn;
    size_t expected_bytes;
  } cases[] = {
      {"cut inside the third chunk", 250, 250},
      {"cut to the end of the first turn", 200, 200},
      {"grown by 100 bytes", 700, 600},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    ASSERT_NO_FATAL_FAILURE(next_case());
    settings.buffsize = 100;
    settings.throttle = 1;  // two chunks a turn
    std::string content = pattern(600);
    std::string path = queue("changing.bin", content);
    ASSERT_EQ(send_turn(c_), 200);
    ASSERT_EQ(truncate(path.c_str(), row.size_after_first_turn), 0);

    std::string received = finish_transfer();
    EXPECT_EQ(received.size(), row.expected_bytes);
    EXPECT_EQ(received, content.substr(0, row.expected_bytes));
    EXPECT_STREQ(c_->status_note, "File sent ok");
    EXPECT_EQ(c_->bytes_sent, static_cast<int>(row.expected_bytes));
  }
}

// Offsets past 4 GiB: a sparse file queued from just before the 4 GiB mark sends the bytes
// on both sides of it, read and handed over from the file alike.
TEST_F(TransmitTest, OffsetsPastFourGibibytes) {
  const int64_t four_gib = int64_t{1} << 32;
  std::string path = write_test_file("sparse.bin", "");
  ASSERT_EQ(truncate(path.c_str(), four_gib), 0);
  FILE* file = fopen(path.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  fputs("0123456789", file);
  fclose(file);
  settings.buffsize = 8;  // the first chunk is read, the later ones go from the file
  queue_file(c_, path.c_str(), four_gib - 5);
  EXPECT_EQ(finish_transfer(), std::string(5, '\0') + "0123456789");
  EXPECT_EQ(c_->bytes_sent, 15);
  EXPECT_STREQ(c_->status_note, "File sent ok");
}

// Chunks after the first go from the file to the socket several in one call; a socket that
// takes such a call in part leaves exactly the untaken rest pending, chunk by chunk.
TEST_F(TransmitTest, JoinedChunksTakenInPartResumeExactly) {
  for (int socketver : {0, 1}) {
    SCOPED_TRACE(socketver);
    ASSERT_NO_FATAL_FAILURE(next_case());
    int small = 4096;
    ASSERT_EQ(setsockopt(c_->socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    settings.buffsize = 1000;
    settings.throttle = 1000;
    settings.socketver = socketver;
    std::string content = pattern(4 << 20);
    queue("joined.bin", content);

    int sent = send_turn(c_);
    ASSERT_GT(sent, 1000) << "the first turn did not reach a joined run";
    ASSERT_LT(sent, 4 << 20) << "the socket took everything; no partial run to test";
    EXPECT_EQ(c_->state, state_send);
    EXPECT_EQ(c_->bytes_sent, sent);
    // A partial send ends the turn (socketver 0) or the socket fills and would block.
    EXPECT_EQ(c_->error_count, socketver);
    EXPECT_GT(c_->pending, 0);
    EXPECT_LE(c_->pending, 1000);

    EXPECT_EQ(finish_transfer(), content);
    EXPECT_EQ(c_->bytes_sent, 4 << 20);
    EXPECT_STREQ(c_->status_note, "File sent ok");
  }
}

TEST_F(TransmitTest, TooManyFailedTurnsDropTheClient) {
  settings.maxretry = 2;
  queue("stuck.txt", "never read");
  fill_socket();
  for (int turn = 1; turn <= 2; ++turn) {
    EXPECT_EQ(send_turn(c_), 0);
    ASSERT_EQ(c_->state, state_send) << "turn " << turn;
  }
  log_.clear();
  EXPECT_EQ(send_turn(c_), 0);
  EXPECT_EQ(c_->state, state_idle);
  EXPECT_STREQ(c_->status_note, "Too many Errors");
  EXPECT_EQ(log_, "S" + std::to_string(c_->slot_number) + ") Too many Errors");
  EXPECT_EQ(c_->error_count, 3);
  EXPECT_EQ(c_->max_consecutive_errors, 3);
}

TEST_F(TransmitTest, ClientGoneEndsTheTransfer) {
  debug_detail[debug_sockets] = 1;
  queue("gone.txt", "nobody listens");
  close(peer_);
  peer_ = -1;
  log_.clear();
  EXPECT_EQ(send_turn(c_), 0);
  EXPECT_EQ(c_->state, state_idle);
  EXPECT_STREQ(c_->status_note, "Socket Error 10054");
  char cancelled[64];
  snprintf(cancelled, sizeof cancelled, "-%02d) Connection Cancelled\r\n", c_->slot_number);
  EXPECT_NE(log_.find(cancelled), std::string::npos) << log_;
}

TEST_F(TransmitTest, QueueFileStartsFromTheOffsetAndSendsNothingYet) {
  settings.view_files = 1;
  std::string path = write_test_file("digits.txt", "0123456789");
  int before = files_sent;
  // Handlers build the name in c->path itself.
  snprintf(c_->path, path_size, "%s", path.c_str());
  queue_file(c_, c_->path, 5);
  EXPECT_EQ(files_sent, before + 1);
  EXPECT_EQ(log_, " --> '" + path + "'\r\n");
  EXPECT_STREQ(c_->path, path.c_str());
  EXPECT_STREQ(c_->status_note, "Queued file");
  EXPECT_EQ(c_->state, state_send);
  EXPECT_EQ(c_->pending, 0);
  EXPECT_EQ(drain(), "");
  EXPECT_EQ(finish_transfer(), "56789");
}

// A transfer from an offset (a CGI answer past the line the server answered itself) goes
// on from the file past its first chunk just the same.
// A reload may change buffsize while a file is on its way; the chunks after the change are
// of the clamped new size, and every byte still goes out once.
TEST_F(TransmitTest, BuffsizeChangedDuringTheTransfer) {
  for (int changed : {100000, 2, 300}) {
    SCOPED_TRACE(changed);
    ASSERT_NO_FATAL_FAILURE(next_case());
    settings.buffsize = 100;
    settings.throttle = 2;
    std::string content = pattern(20000);
    queue("reloaded.bin", content);
    ASSERT_EQ(send_turn(c_), 300);
    settings.buffsize = changed;
    EXPECT_EQ(finish_transfer(), content);
    EXPECT_EQ(c_->bytes_sent, 20000);
  }
}

TEST_F(TransmitTest, LongFileFromAnOffset) {
  settings.buffsize = 100;
  settings.throttle = 3;
  std::string content = pattern(1000);
  queue("offset.bin", content, 250);
  EXPECT_EQ(finish_transfer(), content.substr(250));
  EXPECT_EQ(c_->bytes_sent, 750);
  EXPECT_STREQ(c_->status_note, "File sent ok");
}

TEST_F(TransmitTest, QueueFileOnAMissingFileClosesTheConnection) {
  int before = files_sent;
  queue_file(c_, file("missing.txt").c_str(), 0);
  EXPECT_EQ(files_sent, before + 1);
  EXPECT_EQ(c_->state, state_idle);
  EXPECT_EQ(c_->file_handle, no_file);
  EXPECT_STREQ(c_->status_note, "File Open Error queuegopherfile");
  EXPECT_EQ(log_, "File Open Error queuegopherfile ");
  char byte;
  EXPECT_EQ(read(peer_, &byte, 1), 0) << "the client's socket is closed";
}

TEST_F(TransmitTest, SendTextSendsAtOnceAndReportsFailuresOnlyWithDebug) {
  enum Peer { reading, full, gone };
  const struct {
    const char* label;
    Peer peer;
    int debug;
    const char* text;
    int result;
    const char* trace;
  } cases[] = {
      {"whole text", reading, 0, "HTTP/1.0 200 OK\r\n", 17, ""},
      {"null text", reading, 1, nullptr, 0, ""},
      {"reset, debug on", gone, 1, "Hello", -1, "\r\nSend cancelled\r\n"},
      {"reset, debug off", gone, 0, "Hello", -1, ""},
      {"would block, debug on", full, 1, "Hello",
       -1, "\r\nSend SOCKET ERROR 10035\r\nUnable to send 5 of 5\r\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    ASSERT_NO_FATAL_FAILURE(next_case());
    debug_detail[debug_sockets] = row.debug;
    if (row.peer == full) fill_socket();
    if (row.peer == gone) {
      close(peer_);
      peer_ = -1;
    }
    EXPECT_EQ(send_text(c_, row.text), row.result);
    EXPECT_EQ(log_, row.trace);
    EXPECT_EQ(c_->state, state_read) << "send_text never closes";
    if (row.peer == reading) {
      EXPECT_EQ(drain(), row.text == nullptr ? "" : row.text);
    }
  }
}

}  // namespace
