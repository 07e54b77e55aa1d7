// The checks that keep the control socket's folder the user's own.
#include "platform/control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

TEST(ControlFolder, OnlyTheUsersOwnClosedFolderIsTaken) {
  test_support::TempDir dir;
  dir.make_directory("open");
  chmod(dir.file("open").c_str(), 0755);
  dir.make_directory("closed");
  chmod(dir.file("closed").c_str(), 0700);
  ASSERT_EQ(symlink(dir.file("closed").c_str(), dir.file("link").c_str()), 0);
  dir.write("file", "");
  // Changing a folder's owner needs root, so the foreign-owned folder is made, and checked, only
  // when running as root.
  bool root = geteuid() == 0;
  if (root) {
    dir.make_directory("theirs");
    chmod(dir.file("theirs").c_str(), 0700);
    ASSERT_EQ(chown(dir.file("theirs").c_str(), 65534, 65534), 0);
  }
  // A reason is matched as a substring, so the empty reason of an accepted folder matches any text
  // and only the result is really checked.
  const struct {
    const char* name;
    int result;
    const char* reason;  // a part of it, for a refusal
  } cases[] = {
      {"missing", 0, ""},
      {"closed", 0, ""},
      {"open", -1, "has mode 0755"},
      {"link", -1, "is not a folder"},
      {"file", -1, "is not a folder"},
      {"theirs", -1, "belongs to another user (uid 65534)"},
      {"absent/below", -1, "No such file or directory"},
  };
  for (const auto& c : cases) {
    // Skipped without root because the folder was never created.
    if (!root && std::string(c.name) == "theirs") continue;
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_EQ(platform::prepare_control_folder(dir.file(c.name), &reason), c.result) << reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
  struct stat info;
  // The call creates the missing folder, and the check below requires it to have mode 0700.
  ASSERT_EQ(stat(dir.file("missing").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(ControlFolder, FolderOfAPath) {
  // The folder is everything before the last slash, or "/" for a name at the root and "." for a
  // name with no slash. The default path sits in a folder named after the effective uid.
  EXPECT_EQ(platform::control_folder_of("/tmp/twk-0/TWK"), "/tmp/twk-0");
  EXPECT_EQ(platform::control_folder_of("/TWK"), "/");
  EXPECT_EQ(platform::control_folder_of("TWK"), ".");
  EXPECT_EQ(platform::default_control_path(), "/tmp/twk-" + std::to_string(geteuid()) + "/TWK");
}

}  // namespace
