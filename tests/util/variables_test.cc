/*
 * Tests the variable list used for text substitution. add_variable puts each new node at the head
 * and renames a repeated name with a numbered suffix. find_variable picks the longest name that
 * starts the given text, and substitute_variables copies text into a bounded buffer, replacing
 * each $name with its value. ListFixture owns one list, clears it after every test and checks that
 * it is then empty.
 */
#include "util/variables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A list that is always cleared, so ASan's leak check sees every node and owned name.
struct ListFixture : ::testing::Test {
  void TearDown() override {
    clear_variables(&list);
    EXPECT_TRUE(variables_empty(&list));
  }

  // Returns what substitute_variables wrote and checks that the NUL sits at the returned length,
  // which also requires length to stay below out_size.
  std::string substitute(const std::string& text, size_t out_size = 4096) {
    // Exactly out_size bytes, so ASan reports any write past the end.
    std::vector<char> out(out_size, 'X');
    size_t length = substitute_variables(&list, text.data(), text.size(), out.data(), out.size());
    EXPECT_EQ(out[length], '\0');
    return std::string(out.data(), length);
  }

  VariableList list;
};

// Names match without case, so "NAME" counts as the second "name" and becomes NAME_1 with its own
// letters kept. The first node keeps the caller's pointer and counts duplicates, while the renamed
// newest node owns its generated name.
TEST_F(ListFixture, RepeatedNamesAreNumbered) {
  EXPECT_TRUE(variables_empty(&list));
  ASSERT_EQ(add_variable(&list, "name", "a", 0, 0), 1);
  ASSERT_EQ(add_variable(&list, "NAME", "b", 0, 0), 1);
  ASSERT_EQ(add_variable(&list, "name", "c", 7, 0), 1);
  EXPECT_FALSE(variables_empty(&list));

  const Variable* newest = list.head;
  EXPECT_STREQ(newest->name, "name_2");
  EXPECT_STREQ(newest->value, "c");
  EXPECT_EQ(newest->number, 7);
  EXPECT_TRUE(newest->owns_name);
  EXPECT_STREQ(newest->next->name, "NAME_1");
  const Variable* original = newest->next->next;
  EXPECT_STREQ(original->name, "name");
  EXPECT_EQ(original->duplicates, 2);
  EXPECT_FALSE(original->owns_name);
}

// Short lists are walked, long ones (form posts) are indexed; both number alike, and a
// generated name counts as a name of its own.
TEST_F(ListFixture, NumberingIsTheSameInLongLists) {
  // Filler 0 keeps the list short and 200 makes it long, so both lookup paths run. The hand-added
  // "x_1" collides with the generated X_1 and becomes "x_1_1", and the fourth "x" gets "x_2".
  for (int filler : {0, 200}) {
    clear_variables(&list);
    std::vector<std::string> names;
    for (int i = 0; i < filler; ++i) names.push_back("f" + std::to_string(i));
    for (const std::string& name : names) add_variable(&list, name.c_str(), "", 0, 1);
    for (const char* name : {"x", "X", "x_1", "x"}) add_variable(&list, name, "", 0, 1);
    std::vector<std::string> newest_first;
    // The four newest nodes are at the head, so the walk stops before reaching any filler.
    for (const Variable* node = list.head; newest_first.size() < 4; node = node->next) {
      newest_first.push_back(node->name);
    }
    EXPECT_EQ(newest_first, (std::vector<std::string>{"x_2", "x_1_1", "X_1", "x"})) << filler;
  }
}

// "server_admin" is only a prefix of the second name, and only a full match counts, so the first
// node's duplicates stays 0.
TEST_F(ListFixture, PrefixIsNoDuplicate) {
  add_variable(&list, "server_admin", "root", 0, 0);
  add_variable(&list, "server_admin_name", "Root User", 0, 0);
  EXPECT_STREQ(list.head->name, "server_admin_name");
  EXPECT_EQ(list.head->next->duplicates, 0);
}

// With copy flag 0 the node stores the caller's pointer; with 1 it holds its own copy, so a later
// change to the array leaves the name as "beta".
TEST_F(ListFixture, NamesAreBorrowedUnlessCopied) {
  char borrowed[] = "alpha";
  char copied[] = "beta";
  add_variable(&list, borrowed, "1", 0, 0);
  add_variable(&list, copied, "2", 0, 1);
  EXPECT_EQ(list.head->next->name, borrowed);
  EXPECT_NE(list.head->name, copied);
  EXPECT_TRUE(list.head->owns_name);
  copied[0] = 'X';
  EXPECT_STREQ(list.head->name, "beta");
}

// The text may run on past the name, so "HIT_COUNT2" still matches. Of several fitting names the
// longest wins, and a shorter one is used when the longer does not fit. The "$" node is found
// without ever being added, with value "$".
TEST_F(ListFixture, FindVariable) {
  add_variable(&list, "server_admin", "root", 0, 0);
  add_variable(&list, "server_admin_name", "Root User", 0, 0);
  add_variable(&list, "hit_count", "42", 0, 0);

  struct Case {
    const char* label;
    const char* text;
    const char* expected_name;  // null: no match
  };
  const Case cases[] = {
      {"longest name wins", "server_admin_name!", "server_admin_name"},
      {"shorter when the longer does not fit", "server_admin_nam", "server_admin"},
      {"letters fold", "HIT_COUNT2", "hit_count"},
      {"fixed dollar node", "$rest", "$"},
      {"no match", "other", nullptr},
      {"empty text", "", nullptr},
  };
  for (const Case& c : cases) {
    const Variable* found = find_variable(&list, c.text);
    if (c.expected_name == nullptr) {
      EXPECT_EQ(found, nullptr) << c.label;
    } else {
      ASSERT_NE(found, nullptr) << c.label;
      EXPECT_STREQ(found->name, c.expected_name) << c.label;
    }
  }
  EXPECT_STREQ(find_variable(&list, "$")->value, "$");
}

// Each $ followed by a known name is replaced, the longest name winning, and "$$" gives one "$". A
// $ with no match, or at the end, is copied as it is. A null value writes nothing, and NUL bytes
// are copied as data because the length is given.
TEST_F(ListFixture, Substitute) {
  add_variable(&list, "server_admin", "root", 0, 0);
  add_variable(&list, "server_admin_name", "Root User", 0, 0);
  add_variable(&list, "hit_count", "42", 0, 0);
  add_variable(&list, "blank", nullptr, 0, 0);

  struct Case {
    const char* label;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"double dollar", "a$$b", "a$b"},
      {"name then digit", "$hit_count2", "422"},
      {"longest name", "$server_admin_name and $server_admin.", "Root User and root."},
      {"letters fold", "<$HIT_COUNT>", "<42>"},
      {"unknown stays", "cost $5", "cost $5"},
      {"dollar at the end", "end$", "end$"},
      {"absent value writes nothing", "[$blank]", "[]"},
      {"no dollar", "plain text", "plain text"},
      {"empty", "", ""},
      {"NUL bytes are copied", std::string("a\0$hit_count\0b", 14), std::string("a\0" "42\0b", 6)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(substitute(c.text), c.expected) << c.label;
  }
}

// Only length bytes are read, so "$hit_coun" matches no name and is copied unchanged.
TEST_F(ListFixture, SubstituteReadsOnlyLengthBytes) {
  add_variable(&list, "hit_count", "42", 0, 0);
  // The chunk ends inside a name: the bytes after it must not complete the match.
  std::vector<char> chunk = {'$', 'h', 'i', 't', '_', 'c', 'o', 'u', 'n'};
  char out[32];
  size_t length = substitute_variables(&list, chunk.data(), chunk.size(), out, sizeof out);
  EXPECT_EQ(std::string(out, length), "$hit_coun");
}

// out_size includes the NUL: size 5 keeps four characters, "abc" and the first byte of "42". With
// size 0 nothing is written and 0 is returned.
TEST_F(ListFixture, SubstituteCutsToTheBuffer) {
  add_variable(&list, "hit_count", "42", 0, 0);
  struct Case {
    const char* label;
    size_t out_size;
    std::string expected;
  };
  const Case cases[] = {
      {"room for the NUL only", 1, ""},
      {"cut in plain text", 3, "ab"},
      {"cut inside a value", 5, "abc4"},
      {"cut after a value", 6, "abc42"},
      {"whole", 64, "abc42xyz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(substitute("abc$hit_countxyz", c.out_size), c.expected) << c.label;
  }
  char untouched = 'X';
  EXPECT_EQ(substitute_variables(&list, "abc", 3, &untouched, 0), 0u);
  EXPECT_EQ(untouched, 'X');
}

}  // namespace
