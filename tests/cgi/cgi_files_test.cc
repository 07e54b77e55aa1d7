// The CGI exchange files of a connection: the profile with its form sections and external
// field files, the environment, the batch file, and how the server carries a batch file
// out.
#include "cgi/cgi_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/close.h"
#include "core/connection.h"
#include "core/server.h"
#include "log/screen_log.h"
#include "platform/ini.h"
#include "support/server_process.h"

namespace {

using test_support::TempDir;

// Replaces "{T}" with `temp` (tempdir without its final "/"), "{D}" with `dir` and "{S}"
// with the slot number.
std::string expand(std::string text, const std::string& temp, const std::string& dir, int slot) {
  // Each mark is three characters long, which is why the replacement length is 3. After a
  // replacement the search resumes past the inserted value, so a value is never scanned again for
  // marks. For example, "{T}/CGI-co{S}.twk" with temp "/d/temp" and slot 3 becomes
  // "/d/temp/CGI-co3.twk".
  const std::pair<const char*, std::string> marks[] = {{"{T}", temp}, {"{D}", dir}, {"{S}", std::to_string(slot)}};
  for (const auto& [mark, value] : marks) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, 3, value);
    }
  }
  return text;
}

// Each test gets the same fixed configuration: a temp directory under a fresh test directory, a
// full connection table, and one slot bound to one end of a socket pair. The screen log is
// captured into log_. Because settings and server_name are process-wide, SetUp saves them and
// TearDown restores them, so no test leaks configuration into the next.
class CgiFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_settings_ = settings;
    snprintf(saved_server_name_, sizeof saved_server_name_, "%s", server_name);
    settings = Settings{};
    snprintf(server_name, sizeof server_name, "%s", "testhost");
    settings.httpport = 8080;
    snprintf(settings.email, sizeof settings.email, "%s", "admin@testhost");
    snprintf(settings.security_realm, sizeof settings.security_realm, "%s", "Staff");
    snprintf(settings.GMT_Offset, sizeof settings.GMT_Offset, "%s", "No");
    snprintf(settings.Debug_Mode, sizeof settings.Debug_Mode, "%s", "No");
    use_tempdir("temp");
    snprintf(settings.webdir, sizeof settings.webdir, "%s/html/", dir_.path.c_str());
    snprintf(settings.logdir, sizeof settings.logdir, "%s/", dir_.path.c_str());
    dir_.write("twk.log", "");
    // allocate_slot below needs the table, and the assertion requires every slot to be created,
    // not just some.
    ASSERT_EQ(create_table(), table_size);

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // fds[1] plays the client; fds[0] belongs to the slot, so closing the connection closes that
    // end, while peer_ stays open until TearDown.
    peer_ = fds[1];
    int index = allocate_slot(fds[0]);
    ASSERT_GE(index, 0);
    c_ = &connection_table.slots[index];
    c_->method = method_get;
    snprintf(c_->path, path_size, "%s", "/cgi/a.exe");
    snprintf(c_->remote_address, sizeof c_->remote_address, "%s", "127.0.0.1");
    snprintf(c_->user_agent, header_text_size, "%s", "TestAgent/1.0");
    // A writable empty string rather than null: the default request then has an empty physical
    // path, which the profile shows as "Physical Path=".
    c_->path_translated = empty_;
    // writecgifile reads this body file; the UnreadableBody test shows that without it the
    // connection is closed.
    write_body("");
    screen_log_set_capture(&log_);
  }

  void TearDown() override {
    // Some tests leave the slot idle themselves, for example after an unreadable body, so it is
    // closed only when still in use.
    if (c_->state != state_idle) close_connection(c_);
    screen_log_set_capture(nullptr);
    close(peer_);
    platform::forget_profiles();
    settings = saved_settings_;
    snprintf(server_name, sizeof server_name, "%s", saved_server_name_);
  }

  // Sets tempdir to a fresh directory `name` under the test's directory.
  void use_tempdir(const std::string& name) {
    // Writing a placeholder file is what makes the directory exist before tempdir points at it.
    dir_.write(name + "/.keep", "");
    tempdir_ = dir_.file(name);
    // settings.tempdir keeps a trailing "/", while tempdir_ has none, so "{T}/name" expands to a
    // single-slash path.
    snprintf(settings.tempdir, sizeof settings.tempdir, "%s/", tempdir_.c_str());
  }

  void write_body(const std::string& body) {
    dir_.write(x("temp/CGI-co{S}.twk"), body);
    // Content Length in the profile must match the body file, so both are set together.
    c_->content_length = static_cast<int32_t>(body.size());
  }

  std::string x(const std::string& text) { return expand(text, tempdir_, dir_.path, c_->slot_number); }

  // A new connection on the same slot, as the next client would get it.
  void reopen() {
    if (c_->state != state_idle) close_connection(c_);
    close(peer_);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer_ = fds[1];
    // The expected file names depend on {S}, so the new socket must land on the same slot; the
    // assertion checks that allocate_slot reuses it.
    ASSERT_EQ(allocate_slot(fds[0]), c_->slot_number);
    c_->path_translated = empty_;
  }

  std::string temp_file(const std::string& name) {
    // dir_.read takes names relative to the test directory, so dir_.path and its "/" are cut from
    // tempdir_. For example, "/d/temp" with slot 3 reads "temp/CGI-in3.twk".
    return dir_.read(tempdir_.substr(dir_.path.size() + 1) + "/" + x(name));
  }

  TempDir dir_;
  std::string tempdir_;
  Connection* c_ = nullptr;
  int peer_ = -1;
  std::string log_;
  // A char array, not a literal, so it can be stored in the char* path_translated.
  char empty_[1] = "";
  Settings saved_settings_;
  char saved_server_name_[101];
};

// Everything after the [CGI] request lines is the same for these requests.
constexpr const char* profile_tail =
    "Server Software=Tarnwick/Personal-1.50-32bit\r\nServer Name=testhost\r\nServer Port=8080\r\n"
    "Server Admin=admin@testhost\r\nCGI Version=CGI/1.1 (WIN)\r\nRemote Address=127.0.0.1\r\n"
    "Authentication Method=Basic\r\nAuthentication Realm=Staff\r\n";

TEST_F(CgiFilesTest, ProfileLinesFollowTheRequest) {
  struct Case {
    const char* label;
    int method;
    const char* path;
    const char* path_info;        // null: none
    const char* path_translated;  // null: none
    const char* query;            // null: none
    const char* referer;
    const char* user;
    const char* gmt;
    const char* head;  // from "Request Protocol" to "Content File"
    const char* auth;  // from "Authenticated Username" to "[System]"
    const char* system;  // the [System] lines before "Output File"
  } cases[] = {
      {"GET without query or extra path", method_get, "/cgi/a.exe", nullptr, "", nullptr, "", "", "No",
       "Request Protocol=HTTP/1.0\r\nRequest Method=GET\r\nExecutable Path=/cgi/a.exe\r\n"
       "Physical Path=\r\nReferer=\r\nContent Type=\r\nContent Length=0\r\n",
       "Authenticated Username=\r\n", "Debug Mode=No\r\n"},
      {"GET with query and extra path", method_get, "/cgi/a.exe", "/docs/a.txt",
       "c:\\site\\html\\docs\\a.txt", "x=1&y=%3D", "http://elsewhere/page", "ann", "-0500",
       "Request Protocol=HTTP/1.0\r\nRequest Method=GET\r\nExecutable Path=/cgi/a.exe\r\n"
       "Logical Path=/docs/a.txt\r\nPhysical Path=/site/html/docs/a.txt\r\nQuery String=x=1&y=%3D\r\n"
       "Referer=http://elsewhere/page\r\nContent Type=\r\nContent Length=0\r\n",
       "Authenticated Username=ann\r\n", "GMT Offset=-0500\r\nDebug Mode=No\r\n"},
      {"HEAD has no method line", method_head, "/cgi/a.exe", nullptr, "", nullptr, "", "", "No",
       "Request Protocol=HTTP/1.0\r\nExecutable Path=/cgi/a.exe\r\n"
       "Physical Path=\r\nReferer=\r\nContent Type=\r\nContent Length=0\r\n",
       "Authenticated Username=\r\n", "Debug Mode=No\r\n"},
      {"a $ in the path shows the password", method_get, "/cgi/pay$.exe", nullptr, "", nullptr, "", "ann",
       "No",
       "Request Protocol=HTTP/1.0\r\nRequest Method=GET\r\nExecutable Path=/cgi/pay$.exe\r\n"
       "Physical Path=\r\nReferer=\r\nContent Type=\r\nContent Length=0\r\n",
       "Authenticated Username=ann\r\nAuthenticated Password=secret\r\n", "Debug Mode=No\r\n"},
  };
  // Every field that differs between cases is set again each time, so nothing carries over from
  // the case before.
  for (const Case& k : cases) {
    c_->method = k.method;
    snprintf(c_->path, path_size, "%s", k.path);
    c_->path_info = const_cast<char*>(k.path_info);
    c_->path_translated = const_cast<char*>(k.path_translated);
    c_->query_string = const_cast<char*>(k.query);
    snprintf(c_->referer, header_text_size, "%s", k.referer);
    snprintf(c_->auth_user, sizeof c_->auth_user, "%s", k.user);
    // The password is always set, but only the case whose path holds a "$" expects it in the
    // profile.
    snprintf(c_->auth_password, sizeof c_->auth_password, "%s", "secret");
    snprintf(settings.GMT_Offset, sizeof settings.GMT_Offset, "%s", k.gmt);
    // A stale output file is planted before each run; the check below shows that writecgifile
    // empties it.
    dir_.write(x("temp/CGI-ou{S}.twk"), "old output");
    ASSERT_EQ(writecgifile(c_), 0) << k.label;
    // "Content File" appears twice: without spaces in [CGI] and with spaces around "=" in
    // [System].
    std::string expected = std::string("[CGI]\r\n") + k.head + "Content File={T}/CGI-co{S}.twk\r\n" + profile_tail +
                           k.auth + "\r\n[System]\r\n" + k.system +
                           "Output File = {T}/CGI-ou{S}.twk\r\nContent File = {T}/CGI-co{S}.twk\r\n"
                           "\r\n[Extra Headers]\r\nUser-Agent=TestAgent/1.0\r\n";
    EXPECT_EQ(temp_file("CGI-in{S}.twk"), x(expected)) << k.label;
    EXPECT_EQ(temp_file("CGI-ou{S}.twk"), "") << k.label;
  }
}

TEST_F(CgiFilesTest, FormFieldsGoToLiteralAndExternalSections) {
  std::string long_value(300, 'v');
  c_->method = method_post;
  snprintf(c_->content_type, sizeof c_->content_type, "%s", "application/x-www-form-urlencoded");
  // The body has five fields. a is plain and short, c is 300 bytes long, b and z come from
  // %-escapes, and e is empty.
  write_body("a=hello&b=x%2Fy&c=" + long_value + "&e=&first+name=A+B");
  ASSERT_EQ(writecgifile(c_), 0);
  std::string profile = temp_file("CGI-in{S}.twk");
  // Newest field first: "first name" and "a" are literal, "e" is empty and left out.
  std::string forms = x(
      "\r\n[Extra Headers]\r\nUser-Agent=TestAgent/1.0\r\n"
      "[Form Literal]\r\nfirst name=A B\r\na=hello\r\n"
      "[Form External]\r\nc={T}/CGI-in{S}.0 300\r\nb={T}/CGI-in{S}.1 3\r\n");
  // The form sections come last in the profile, so only its tail is compared.
  ASSERT_GE(profile.size(), forms.size());
  EXPECT_EQ(profile.substr(profile.size() - forms.size()), forms) << profile;
  EXPECT_NE(profile.find("Request Method=POST\r\n"), std::string::npos);
  EXPECT_NE(profile.find("Content Type=application/x-www-form-urlencoded\r\nContent Length=" +
                         std::to_string(c_->content_length) + "\r\n"),
            std::string::npos);
  // The external files are numbered in the order they are listed, newest field first: c gets .0
  // and b gets .1.
  EXPECT_EQ(temp_file("CGI-in{S}.0"), long_value);
  EXPECT_EQ(temp_file("CGI-in{S}.1"), "x/y");

  // The slot's next connection removes the files of the run before (all of them, the
  // profile, output and body file too); a second run then writes only its own.
  reopen();
  // After reopen, none of the previous run's files may remain, including the body file, so the
  // second run starts clean.
  for (const char* name : {"CGI-in{S}.twk", "CGI-ou{S}.twk", "CGI-co{S}.twk", "CGI-in{S}.0", "CGI-in{S}.1"}) {
    EXPECT_NE(access((tempdir_ + "/" + x(name)).c_str(), F_OK), 0) << name;
  }
  c_->method = method_post;
  write_body("z=%41");
  ASSERT_EQ(writecgifile(c_), 0);
  profile = temp_file("CGI-in{S}.twk");
  // When no field is literal, the [Form Literal] section is left out entirely rather than written
  // empty.
  EXPECT_EQ(profile.find("[Form Literal]"), std::string::npos) << profile;
  EXPECT_NE(profile.find(x("[Form External]\r\nz={T}/CGI-in{S}.0 1\r\n")), std::string::npos);
  EXPECT_EQ(temp_file("CGI-in{S}.0"), "A");
  // Only .0 may exist; a leftover .1 from the first run would mean the cleanup missed it.
  EXPECT_NE(access((tempdir_ + "/" + x("CGI-in{S}.1")).c_str(), F_OK), 0);
}

// The .0 file must sit next to the profile even when a directory in the temp path contains a dot.
TEST_F(CgiFilesTest, ExternalFieldFilesInATempDirectoryWithADot) {
  use_tempdir("www.site/tmp");
  dir_.write(x("www.site/tmp/CGI-co{S}.twk"), "b=%2F");
  // write_body writes under temp/, not the new tempdir, so the body and its length are set by hand
  // here.
  c_->content_length = 5;
  ASSERT_EQ(writecgifile(c_), 0);
  EXPECT_EQ(temp_file("CGI-in{S}.0"), "/");
  EXPECT_NE(temp_file("CGI-in{S}.twk").find(x("b={T}/CGI-in{S}.0 1\r\n")), std::string::npos);
}

TEST_F(CgiFilesTest, FailuresToWriteTheFiles) {
  // The output file cannot be made in a missing directory; the profile cannot replace a
  // directory of its name.
  mkdir(x("{T}/CGI-in{S}.twk").c_str(), 0755);
  EXPECT_EQ(writecgifile(c_), cgi_file_failed);
  EXPECT_EQ(log_, "Unable to create CGI file #1\r\n");
  log_.clear();
  mkdir(x("{T}/twkcgi{S}.bat").c_str(), 0755);
  EXPECT_EQ(write_cgi_batch(c_), -1);
  EXPECT_EQ(log_, "Unable to create CGI BAT file #1\r\n");
  log_.clear();
  snprintf(settings.tempdir, sizeof settings.tempdir, "%s/missing/", dir_.path.c_str());
  EXPECT_EQ(writecgifile(c_), cgi_file_failed);
  EXPECT_EQ(log_, "Unable to create CGI OUT file #0\r\n");
  // A write failure leaves the connection open in state_read; the caller decides what to do next,
  // unlike the unreadable-body case below.
  EXPECT_EQ(c_->state, state_read);
}

// A request body file that cannot be read closes the connection inside the form reader;
// the caller learns it and must stop.
TEST_F(CgiFilesTest, UnreadableBodyClosesTheConnection) {
  unlink(x("{T}/CGI-co{S}.twk").c_str());
  EXPECT_EQ(writecgifile(c_), cgi_file_connection_closed);
  EXPECT_EQ(c_->state, state_idle);
}

// Keeps only entries beginning with one of these names plus "=", in the environment's own order,
// so the expected vector also checks that order.
std::vector<std::string> cgi_entries(const platform::ChildEnvironment& env) {
  static const char* names[] = {"Request_Protocol", "Request_Method", "Executable_Path", "SCRIPT_NAME",
                                "Logical_Path", "PATH_INFO", "Physical_Path", "PATH_TRANSLATED",
                                "QUERY_STRING", "Content_Type", "Content_Length", "Content_File",
                                "Server_Software", "Server_Name", "Server_Port", "Server_Admin",
                                "CGI_Version", "Remote_Address", "Output_File", "Content_FIle",
                                "USER_AGENT"};
  std::vector<std::string> found;
  for (const std::string& entry : env.entries) {
    for (const char* name : names) {
      if (entry.rfind(std::string(name) + "=", 0) == 0) found.push_back(entry);
    }
  }
  return found;
}

TEST_F(CgiFilesTest, EnvironmentCarriesTheRequestAndDropsStaleValues) {
  c_->path_info = const_cast<char*>("/docs/a.txt");
  c_->path_translated = const_cast<char*>("c:\\site\\docs\\a.txt");
  c_->query_string = const_cast<char*>("q=a b;c");
  platform::ChildEnvironment env;
  set_cgi_environment(c_, &env);
  std::vector<std::string> expected = {
      "Request_Protocol=HTTP/1.0", "Request_Method=GET", "Executable_Path=/cgi/a.exe",
      "SCRIPT_NAME=/cgi/a.exe", "Logical_Path=/docs/a.txt", "PATH_INFO=/docs/a.txt",
      "Physical_Path=/site/docs/a.txt", "PATH_TRANSLATED=/site/docs/a.txt", "QUERY_STRING=q=a b;c",
      "Content_Type=", "Content_Length=0", x("Content_File={T}/CGI-co{S}.twk"),
      "Server_Software=Tarnwick/Personal-1.50-32bit", "Server_Name=testhost", "Server_Port=8080",
      "Server_Admin=admin@testhost", "CGI_Version=CGI/1.1 (WIN)", "Remote_Address=127.0.0.1",
      x("Output_File={T}/CGI-ou{S}.twk"), x("Content_FIle={T}/CGI-co{S}.twk"),
      "USER_AGENT=TestAgent/1.0"};
  // The backslash path loses its drive and gains forward slashes in both Physical_Path and
  // PATH_TRANSLATED.
  EXPECT_EQ(cgi_entries(env), expected);

  // Values the server itself was started with never reach a request that lacks them.
  setenv("PATH_INFO", "/stale", 1);
  setenv("QUERY_STRING", "stale", 1);
  setenv("Logical_Path", "/stale", 1);
  c_->method = method_head;
  c_->path_info = nullptr;
  c_->path_translated = empty_;
  c_->query_string = nullptr;
  // env is reused from the first call, so this also shows that values the new request lacks are
  // removed, not kept from before.
  set_cgi_environment(c_, &env);
  unsetenv("PATH_INFO");
  unsetenv("QUERY_STRING");
  unsetenv("Logical_Path");
  std::vector<std::string> found = cgi_entries(env);
  // Without Logical_Path and PATH_INFO, the order is Request_Protocol [0], Request_Method [1],
  // Executable_Path [2], SCRIPT_NAME [3], Physical_Path [4] and PATH_TRANSLATED [5].
  ASSERT_GE(found.size(), 6u);
  EXPECT_EQ(found[1], "Request_Method=HTTP/1.0");
  EXPECT_EQ(found[4], "Physical_Path=");
  EXPECT_EQ(found[5], "PATH_TRANSLATED=");
  EXPECT_EQ(platform::environment_get(&env, "PATH_INFO"), nullptr);
  EXPECT_EQ(platform::environment_get(&env, "Logical_Path"), nullptr);
  EXPECT_EQ(platform::environment_get(&env, "QUERY_STRING"), nullptr);
}

TEST_F(CgiFilesTest, BatchFileBytes) {
  snprintf(c_->path, path_size, "%s", "/cgi/a.bat");
  c_->path_info = const_cast<char*>("/x");
  c_->path_translated = const_cast<char*>("c:\\site\\x");
  c_->query_string = const_cast<char*>("a=1&b=2");
  ASSERT_EQ(write_cgi_batch(c_), 0);
  // The query's "=" is written as "%3D" and each "%" is doubled, giving "a%%3D1" for "a=1".
  std::string expected = x(
      "REM [CGI]\r\nSET Request_Protocol=HTTP/1.0\r\nSET Request_Method=GET\r\n"
      "SET Executable_Path=/cgi/a.bat\r\nSET SCRIPT_NAME=/cgi/a.bat\r\n"
      "SET Logical_Path=/x\r\nSET PATH_INFO=/x\r\n"
      "SET Physical_Path=/site/x\r\nSET PATH_TRANSLATED=/site/x\r\n"
      "SET QUERY_STRING=a%%3D1&b%%3D2\r\n"
      "SET Content_Type=\r\nSET Content_Length=0\r\nSET Content_File={T}/CGI-co{S}.twk\r\n"
      "SET Server_Software=Tarnwick/Personal-1.50-32bit\r\nSET Server_Name=testhost\r\n"
      "SET Server_Port=8080\r\nSET Server_Admin=admin@testhost\r\nSET CGI_Version=CGI/1.1 (WIN)\r\n"
      "SET Remote_Address=127.0.0.1\r\n"
      "\r\nREM [System]\r\n"
      "SET Output_File={T}/CGI-ou{S}.twk\r\nSET Content_FIle={T}/CGI-co{S}.twk\r\n"
      "SET USER_AGENT=TestAgent/1.0\r\n"
      "CALL {D}/html/cgi/a.bat %1 %2 %3 %4\r\n");
  EXPECT_EQ(temp_file("twkcgi{S}.bat"), expected);

  // Carried out: the SET lines reach the environment with "%%" as "%", the CALL line
  // starts the script with the batch arguments, each one piece.
  std::vector<std::string> arguments = {"/p", "/b", "/o", "x y;$(id)"};
  platform::ChildEnvironment env;
  platform::SpawnRequest request;
  int error = 0;
  // read_cgi_batch turns the SET lines into env and the CALL line into a request run by /bin/sh
  // with the script path, followed by the given arguments.
  ASSERT_EQ(read_cgi_batch(x("{T}/twkcgi{S}.bat").c_str(), arguments, &env, &request, &error), 0);
  EXPECT_STREQ(request.program, "/bin/sh");
  std::vector<std::string> argv = {"/bin/sh", dir_.path + "/html/cgi/a.bat", "/p", "/b", "/o", "x y;$(id)"};
  EXPECT_EQ(request.arguments, argv);
  EXPECT_STREQ(platform::environment_get(&env, "QUERY_STRING"), "a%3D1&b%3D2");
  EXPECT_STREQ(platform::environment_get(&env, "PATH_INFO"), "/x");
}

TEST_F(CgiFilesTest, CarryingOutBatchLines) {
  struct Case {
    const char* label;
    const char* text;
    std::vector<std::string> argv;  // empty: the file is refused
    const char* name;
    const char* value;
  } cases[] = {
      {"REM and empty lines skipped, %% and a missing argument", "REM SET A=no\r\n  \r\nSET A=1%%2%9\r\nCALL s %1 %2\r\n",
       {"/bin/sh", "s", "one two"}, "A", "1%2"},
      {"commands in any case", "set A=b\r\ncall s\r\n", {"/bin/sh", "s"}, "A", "b"},
      {"only CR LF ends a line", "SET A=x\nCALL evil\rSET B=y\r\nCALL good %1\r\n",
       {"/bin/sh", "good", "one two"}, "A", "x\nCALL evil\rSET B=y"},
      {"the last CALL counts", "CALL first\r\nCALL second\r\n", {"/bin/sh", "second"}, "A", nullptr},
      {"no CALL line", "SET A=1\r\n", {}, "A", nullptr},
  };
  for (const Case& k : cases) {
    dir_.write("batch.bat", k.text);
    platform::ChildEnvironment env;
    platform::SpawnRequest request;
    int error = 0;
    int result = read_cgi_batch(dir_.file("batch.bat").c_str(), {"one two"}, &env, &request, &error);
    if (k.argv.empty()) {
      EXPECT_EQ(result, -1) << k.label;
      EXPECT_EQ(error, ENOEXEC) << k.label;
      continue;
    }
    ASSERT_EQ(result, 0) << k.label;
    EXPECT_EQ(request.arguments, k.argv) << k.label;
    const char* value = platform::environment_get(&env, k.name);
    if (k.value == nullptr) {
      EXPECT_EQ(value, nullptr) << k.label;
    } else {
      EXPECT_STREQ(value, k.value) << k.label;
    }
  }
  platform::ChildEnvironment env;
  platform::SpawnRequest request;
  int error = 0;
  // A missing batch file also fails, with the open error ENOENT passed back through error.
  EXPECT_EQ(read_cgi_batch(dir_.file("none.bat").c_str(), {}, &env, &request, &error), -1);
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
