// The connection table: a slot taken again starts from a fresh record, whatever the
// connection before it left behind, and keeps only what the slot owns.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/close.h"
#include "core/connection.h"
#include "core/reader.h"
#include "support/slot_fixture.h"

namespace {

class ConnectionTest : public test_support::SlotTest {};

TEST_F(ConnectionTest, ReusedSlotStartsFresh) {
  open_slot();
  ASSERT_NE(c_, nullptr);
  int slot = c_->slot_number;
  char* path_buffer = c_->path;
  // A whole request of the previous connection: its headers, a body and a transfer.
  std::string request =
      "POST /a/b.exe?x=1 HTTP/1.0\r\nUser-Agent: U\r\nReferer: R\r\n"
      "Content-type: text/plain\r\nAuthorization: Basic dTpw\r\nContent-length: 3\r\n\r\nabc";
  ASSERT_EQ(send(peer_, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  read_input(c_, c_->socket, 1);
  c_->zero_copy = ZeroCopy::on;
  c_->file_position = c_->file_size = 99;
  c_->pending = c_->error_count = c_->status_code = 7;
  if (c_->state != state_idle) close_connection(c_);
  close(peer_);
  peer_ = -1;
  c_ = nullptr;

  open_slot();
  ASSERT_EQ(c_->slot_number, slot) << "the lowest free slot is taken again";
  EXPECT_EQ(c_->state, state_read);
  EXPECT_EQ(c_->method, method_none);
  EXPECT_EQ(c_->is_http, 0);
  EXPECT_EQ(c_->headers_done, 0);
  EXPECT_EQ(c_->content_length, 0);
  EXPECT_EQ(c_->body_received, 0);
  EXPECT_EQ(c_->query_string, nullptr);
  EXPECT_EQ(c_->path_info, nullptr);
  EXPECT_EQ(c_->alias, nullptr);
  EXPECT_EQ(c_->file_handle, no_file);
  EXPECT_EQ(c_->cgi_output_handle, -1);
  EXPECT_EQ(c_->cgi_input_handle, -1);
  EXPECT_EQ(c_->zero_copy, ZeroCopy::undecided);
  EXPECT_EQ(c_->file_position, 0);
  EXPECT_EQ(c_->file_size, 0);
  EXPECT_EQ(c_->pending, 0);
  EXPECT_EQ(c_->error_count, 0);
  EXPECT_EQ(c_->status_code, 0);
  EXPECT_EQ(c_->bytes_sent, 0);
  for (const char* text : {c_->request_line, c_->user_agent, c_->referer, c_->media_type,
                           c_->content_type, c_->auth_user, c_->auth_password, c_->path,
                           c_->status_note, c_->remote_host}) {
    EXPECT_STREQ(text, "");
  }
  // The buffers belong to the slot and are not allocated again.
  EXPECT_EQ(c_->path, path_buffer);
}

}  // namespace
