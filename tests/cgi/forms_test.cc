// Decoding the request body file into form fields, on a connection slot of the real table
// whose temp directory is a fresh directory.
#include "cgi/forms.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/connection.h"
#include "support/slot_fixture.h"
#include "util/variables.h"

namespace {

class FormsTest : public test_support::SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    if (HasFatalFailure()) return;
    open_slot();
    if (HasFatalFailure()) return;
    c_->method = method_post;
  }

  void write_body(const std::string& bytes) {
    write_file("CGI-co" + std::to_string(c_->slot_number) + ".twk", bytes);
  }

  // The list as "name=value#flag", in list order (newest first).
  std::vector<std::string> fields() const {
    std::vector<std::string> out;
    for (const Variable* v = c_->variables.head; v != nullptr; v = v->next) {
      out.push_back(std::string(v->name) + "=" + v->value + "#" + std::to_string(v->number));
    }
    return out;
  }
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
    ASSERT_NO_FATAL_FAILURE(next_case());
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
    ASSERT_NO_FATAL_FAILURE(next_case());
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
