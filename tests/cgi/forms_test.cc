// Decoding the request body file into form fields, on a connection slot of the real table
// whose temp directory is a fresh directory.
#include "cgi/forms.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/close.h"
#include "core/connection.h"
#include "log/screen_log.h"
#include "platform/ini.h"
#include "util/variables.h"

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_settings_ = settings;
    settings = Settings{};
    snprintf(saved_ini_, sizeof saved_ini_, "%s", ini_file_name);
    ASSERT_EQ(create_table(), table_size);
    char directory[] = "/tmp/forms_XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    directory_ = directory;
    snprintf(settings.tempdir, sizeof settings.tempdir, "%s/", directory);
    snprintf(settings.logdir, sizeof settings.logdir, "%s/", directory);
    snprintf(ini_file_name, sizeof ini_file_name, "%s/tarnwick.ini", directory);
    // The access log is only ever appended to, so the close needs it to exist.
    write_file("twk.log", "");
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer_ = fds[1];
    int index = allocate_slot(fds[0]);
    ASSERT_GE(index, 0);
    c_ = &connection_table.slots[index];
    c_->method = method_post;
    screen_log_set_capture(&log_);
  }

  void TearDown() override {
    if (c_ != nullptr && c_->state != state_idle) close_connection(c_);
    screen_log_set_capture(nullptr);
    if (peer_ >= 0) close(peer_);
    platform::forget_profiles();
    nftw(directory_.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
    settings = saved_settings_;
    snprintf(ini_file_name, sizeof ini_file_name, "%s", saved_ini_);
  }

  void write_body(const std::string& bytes) {
    write_file("CGI-co" + std::to_string(c_->slot_number) + ".twk", bytes);
  }

  void write_file(const std::string& name, const std::string& bytes) {
    FILE* file = fopen((directory_ + "/" + name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
  }

  // The list as "name=value#flag", in list order (newest first).
  std::vector<std::string> fields() const {
    std::vector<std::string> out;
    for (const Variable* v = c_->variables.head; v != nullptr; v = v->next) {
      out.push_back(std::string(v->name) + "=" + v->value + "#" + std::to_string(v->number));
    }
    return out;
  }

  Settings saved_settings_;
  char saved_ini_[sizeof ini_file_name];
  std::string directory_;
  std::string log_;
  Connection* c_ = nullptr;
  int peer_ = -1;
};

struct FormCase {
  const char* label;
  std::string body;
  std::vector<std::string> expected;
};

TEST_F(FormsTest, DecodesBodyIntoFieldsNewestFirst) {
  const FormCase cases[] = {
      {"three fields, encoded flag from the raw text", "a=1&b=x%3Dy&c",
       {"c=#0", "b=x=y#1", "a=1#0"}},
      {"plus signs are blanks in names and values", "first+name=a+b", {"first name=a b#0"}},
      {"duplicates are numbered", "x=1&x=2&x=3", {"x_2=3#0", "x_1=2#0", "x=1#0"}},
      {"duplicate names are found without case", "Name=1&NAME=2", {"NAME_1=2#0", "Name=1#0"}},
      {"runs of & make no empty fields", "&&a=1&&&b=2&", {"b=2#0", "a=1#0"}},
      {"only separators", "&&&", {}},
      {"an encoded = in the name splits there", "a%3Db=c", {"a=b=c#1"}},
      {"an encoded & stays in its field", "a=x%26y", {"a=x&y#1"}},
      {"a further = stays in the value", "text=1=2", {"text=1=2#0"}},
      {"% at the end of a value", "a=b%&c=d", {"c=d#0", "a=b#1"}},
      {"%zz decodes to a NUL that ends the value", "a=x%zzy&b=2", {"b=2#0", "a=x#1"}},
      {"%00 ends the value", "a=x%00y", {"a=x#1"}},
      {"a raw NUL byte ends only its own field", std::string("a=1\0junk&b=2", 12),
       {"b=2#0", "a=1#0"}},
      {"a newline is an ordinary byte", "a=1\r\n", {"a=1\r\n#0"}},
  };
  for (const FormCase& test : cases) {
    SCOPED_TRACE(test.label);
    TearDown();
    SetUp();
    write_body(test.body);
    EXPECT_EQ(read_form_fields(c_), 0);
    EXPECT_EQ(fields(), test.expected);
    EXPECT_EQ(c_->state, state_read);
    EXPECT_EQ(log_, "");
  }
}

TEST_F(FormsTest, EmptyBodyFileGivesNoFieldsAndNoMessage) {
  write_body("");
  EXPECT_EQ(read_form_fields(c_), 0);
  EXPECT_TRUE(variables_empty(&c_->variables));
  EXPECT_EQ(log_, "");
  EXPECT_EQ(c_->state, state_read);
}

TEST_F(FormsTest, MissingBodyFileClosesTheConnection) {
  EXPECT_EQ(read_form_fields(c_), form_fields_closed);
  EXPECT_EQ(log_, "ERROR DOING POST - error opening content file\r\n");
  EXPECT_EQ(c_->state, state_idle);
  EXPECT_TRUE(variables_empty(&c_->variables));
}

// The slot's buffer is replaced when a body outgrows it and when a large one is no longer
// needed; fields of each request must come from its own body, and a second call in the
// same request must not leave nodes pointing into a freed buffer.
TEST_F(FormsTest, SlotBufferFollowsTheBodySize) {
  std::string big = "big=" + std::string(200000, 'b') + "&end=1";
  const std::string bodies[] = {"a=1", big, "c=3", big};
  for (const std::string& body : bodies) {
    TearDown();
    SetUp();
    write_body(body);
    ASSERT_EQ(read_form_fields(c_), 0);
    write_body("again=2");
    ASSERT_EQ(read_form_fields(c_), 0);
    EXPECT_EQ(fields(), std::vector<std::string>{"again=2#0"});
    write_body(body);
    ASSERT_EQ(read_form_fields(c_), 0);
    std::vector<std::string> got = fields();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), body.substr(0, body.find('&')) + "#0");
  }
}

}  // namespace
