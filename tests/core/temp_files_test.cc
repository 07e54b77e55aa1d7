#include "core/temp_files.h"

#include <gtest/gtest.h>

#include <string>

#include "support/slot_fixture.h"

namespace {

class SlotFilesTest : public test_support::SlotTest {};

std::string name_of(const Connection* c, SlotFile kind) {
  char name[slot_file_name_size];
  slot_file_name(c, kind, name, sizeof name);
  return name;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// What a request of a slot made is gone before the slot's next request; what it did not
// make is not looked for.
TEST_F(SlotFilesTest, TheNextRequestFindsNoFileOfTheLastOne) {
  const SlotFile all[] = {SlotFile::listing_cache, SlotFile::request_body, SlotFile::cgi_profile,
                          SlotFile::cgi_output, SlotFile::cgi_batch};
  struct Case {
    const char* label;
    void (*made)(Connection*);
  } cases[] = {
      {"a listing's cache", [](Connection* c) { note_slot_file(c, SlotFile::listing_cache); }},
      {"a posted body", [](Connection* c) { create_slot_file(c, SlotFile::request_body); }},
      {"a program's run", note_cgi_slot_files},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    ASSERT_NO_FATAL_FAILURE(next_case());
    ASSERT_NO_FATAL_FAILURE(open_slot());
    k.made(c_);
    // Whatever the request marked may exist now, written by the server or by a program.
    for (SlotFile kind : all) {
      if (c_->temp_files_made & (1 << static_cast<int>(kind))) {
        write_file(name_of(c_, kind).substr(dir_.path.size() + 1), "left");
      }
    }
    remove_slot_files(c_);
    for (SlotFile kind : all) EXPECT_FALSE(exists(name_of(c_, kind))) << name_of(c_, kind);
    EXPECT_EQ(c_->temp_files_made, 0);
  }
}

}  // namespace
