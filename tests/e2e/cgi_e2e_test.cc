// CGI runs end to end with real programs: shell scripts served as ".exe" (run bit and
// "#!/bin/sh") and as ".bat" (carried out through the batch file), and Perl scripts as
// ".pl". Most cases run the server in the test process, so the test can read the screen
// log, see the child's pid and move the clock; curl posts a form to the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cgi/cgi_run.h"
#include "core/connection.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "support/in_process.h"
#include "support/server_process.h"

namespace {

using test_support::exchange;
using test_support::InProcessServer;

// Writes the program's environment, arguments and directory as a text/plain answer.
constexpr const char* env_exe =
    "#!/bin/sh\n"
    "{ printf 'Content-type: text/plain\\r\\n\\r\\n'; printf 'arg:%s\\n' \"$@\"; echo \"cwd:$(pwd)\"; env | sort; }"
    " > \"$3\"\n";
// The same for the batch file's CALL, which hands on the batch arguments.
constexpr const char* env_bat =
    "{ printf 'HTTP/1.0 200 OK\\r\\n\\r\\n'; printf 'arg:%s\\n' \"$@\"; echo \"cwd:$(pwd)\"; env | sort; }"
    " > \"$3\"\n";
// The Perl twin of env_exe: it opens the file named by the Output_File variable instead of taking
// the third argument, so the Perl case also shows that this variable reaches a Perl program.
constexpr const char* env_pl =
    "use Cwd;\n"
    "open(my $out, '>', $ENV{Output_File}) or die;\n"
    "print $out \"Content-type: text/plain\\r\\n\\r\\n\";\n"
    "print $out \"arg:$_\\n\" for @ARGV;\n"
    "print $out 'cwd:', getcwd(), \"\\n\";\n"
    "print $out \"$_=$ENV{$_}\\n\" for sort keys %ENV;\n";
// A program written for any server, with CGI.pm: every parameter, and an upload's name,
// size and bytes.
constexpr const char* cgi_pm_form =
    "use CGI;\n"
    "my $q = CGI->new;\n"
    "print $q->header(-type => 'text/plain', -charset => '');\n"
    "for my $name (sort $q->multi_param) {\n"
    "  next if $name eq 'file';\n"
    "  print \"$name=\", join(',', $q->multi_param($name)), \"\\n\";\n"
    "}\n"
    "if (my $fh = $q->upload('file')) {\n"
    "  local $/;\n"
    "  my $data = <$fh>;\n"
    "  print 'upload=', scalar $q->param('file'), ':', length($data), \":$data\\n\";\n"
    "}\n";
// Copies the canned answer named by the query into the output file.
constexpr const char* relay_exe = "#!/bin/sh\ncat \"$(dirname \"$0\")/canned/$4\" > \"$3\"\n";

// Every test gets a fresh fixture, so a fresh in-process server and site. /cgi/ and /cgistd/ map
// the same directory, and only the alias decides the mode. /private/ and /docs/ are owned by ann,
// which the refusal cases rely on.
class CgiRun : public ::testing::Test {
 protected:
  // Only files that are to run on their own get the run bit through script(). env.bat, env.pl and
  // form.pl are written plain because the batch file or perl carries them out. plain.exe stays
  // plain on purpose for the "not executable" case.
  void SetUp() override {
    const std::string& site = server_.site.path;
    script("cgi/env.exe", env_exe);
    server_.site.write("cgi/env.bat", env_bat);
    server_.site.write("cgi/env.pl", env_pl);
    script("cgi/relay.exe", relay_exe);
    script("cgi/cat.exe", "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\n'; cat\n");
    script("cgi/vars.cgi", "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\n'; env | sort\n");
    server_.site.write("cgi/form.pl", cgi_pm_form);
    server_.site.write("cgi/plain.exe", "#!/bin/sh\necho never\n");  // no run bit
    server_.site.write("html/static.txt", "static file");
    // Perl_Dir points at the cgi directory, so Perl programs start there (the Perl case expects
    // "cwd:" + site + "/cgi"). The Basic credentials used in the tests authenticate as the one
    // user listed here; the expected REMOTE_USER=ann shows this.
    std::string ini =
        "pollevery=20\n"
        "[CGI]\nPerl_Compiler=perl\nPerl_Dir=" + site + "/cgi/\n"
        "[Aliases]\n"
        "Alias1=/cgi/ " + site + "/cgi/ Anybody Anywhere C\n"
        "Alias2=/cgistd/ " + site + "/cgi/ Anybody Anywhere C\n"
        "Alias3=/private/ " + site + "/cgi/ ann Anywhere C\n"
        "Alias4=/docs/ " + site + "/html/ ann Anywhere\n"
        "[Users]\nUser1=ann secret\n";
    // An ASSERT in SetUp stops the test before any request is sent and prints the server's screen
    // log.
    ASSERT_EQ(server_.start(ini), 0) << server_.log;
  }

  void script(const std::string& name, const std::string& text) {
    server_.site.write(name, text);
    // The mode 0755 lets the server run the file directly through its "#!/bin/sh" line.
    chmod(server_.site.file(name).c_str(), 0755);
  }

  // Raw request text, so callers choose the method, headers and body. The result is every byte the
  // server wrote, with the status line and headers included.
  std::string request(const std::string& text) {
    std::string reply;
    server_.run_client([&] { reply = exchange(server_.http_port, text); });
    return reply;
  }

  std::string get(const std::string& target) { return request("GET " + target + " HTTP/1.0\r\n\r\n"); }

  // The slot waiting for its program, or null.
  static Connection* waiting_slot() {
    // Scans the whole global table and returns the first slot in state_cgi_wait. The time-out test
    // runs one program at a time, so the first slot found is its slot.
    for (int i = 0; i < table_size; ++i) {
      if (connection_table.slots[i].state == state_cgi_wait) return &connection_table.slots[i];
    }
    return nullptr;
  }

  // Names are relative to the site directory, unlike a bare access() call, which resolves against
  // the test process's directory.
  bool exists(const std::string& name) { return access(server_.site.file(name).c_str(), F_OK) == 0; }

  InProcessServer server_;
};

// The header the server builds from a program's Content-type line. The blank line is a bare "\n",
// not CR LF, so exact comparisons must keep it.
constexpr const char* text_header = "HTTP/1.0 200 OK\r\nMIME-version: 1.0\r\nContent-type: text/plain\r\n\n";

TEST_F(CgiRun, ProgramsSeeTheirRequest) {
  const std::string& site = server_.site.path;
  std::string temp = site + "/temp/CGI-";
  // Programs under /cgi/ are expected to start in the test process's own directory, unlike Perl
  // programs, which start in Perl_Dir.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    const char* label;
    std::string target;
    std::string head;                  // what the reply begins with
    std::vector<std::string> present;  // lines of the body
    bool path_info;                    // whether PATH_INFO is set
  } cases[] = {
      {"EXE with extra path and query", "/cgi/env.exe/sub/a.txt?x=1", text_header,
       {"arg:" + temp + "in0.twk", "arg:" + temp + "co0.twk", "arg:" + temp + "ou0.twk", "arg:x=1",
        "cwd:" + std::string(cwd), "Request_Method=GET", "SCRIPT_NAME=/cgi/env.exe",
        "PATH_INFO=/sub/a.txt", "Logical_Path=/sub/a.txt",
        "QUERY_STRING=x=1", "Output_File=" + temp + "ou0.twk", "Content_FIle=" + temp + "co0.twk",
        "Server_Name=testhost", "Server_Software=Tarnwick/Personal-1.50-32bit",
        "REQUEST_METHOD=GET", "GATEWAY_INTERFACE=CGI/1.1"},
       true},
      {"BAT through the batch file", "/cgi/env.bat?a=1&b=2", "HTTP/1.0 200 OK\r\n\r\n",
       {"arg:" + temp + "in0.twk", "arg:" + temp + "co0.twk", "arg:" + temp + "ou0.twk", "arg:a=1&b=2",
        "QUERY_STRING=a%3D1&b%3D2", "Request_Method=GET", "PATH_TRANSLATED=", "Physical_Path=",
        "REQUEST_METHOD=GET", "GATEWAY_INTERFACE=CGI/1.1",
        "Output_File=" + temp + "ou0.twk"},
       false},
      {"Perl in Perl_Dir", "/cgi/env.pl?x=1", text_header,
       {"arg:" + temp + "in0.twk", "arg:x=1", "cwd:" + site + "/cgi",
        "Content_File=" + temp + "co0.twk", "PATH_TRANSLATED="},
       false},
  };
  // Each expected line is searched as "\n" + line + "\n", so only a whole line matches. For
  // example, "PATH_TRANSLATED=" matches only an empty value, not "PATH_TRANSLATED=/x". The head is
  // an ASSERT, so a failed start stops the case list there.
  for (const Case& k : cases) {
    std::string reply = get(k.target);
    ASSERT_EQ(reply.substr(0, k.head.size()), k.head) << k.label << "\n" << reply << server_.log;
    for (const std::string& line : k.present) {
      EXPECT_NE(reply.find("\n" + line + "\n"), std::string::npos) << k.label << ": " << line << "\n" << reply;
    }
    // Without extra path the variable must be absent, not merely empty.
    EXPECT_EQ(reply.find("\nPATH_INFO=") != std::string::npos, k.path_info) << k.label;
    if (k.path_info) {
      // The extra path mapped under webdir, whose separator the settings may double.
      bool translated = reply.find("\nPATH_TRANSLATED=" + site + "/html/sub/a.txt\n") != std::string::npos ||
                        reply.find("\nPATH_TRANSLATED=" + site + "/html//sub/a.txt\n") != std::string::npos;
      EXPECT_TRUE(translated) << reply;
    }
  }
  // The screen log shows the command lines in the server's own path form.
  std::string dos_site = site;
  // The command line in the log uses the backslashed site path, while temp keeps its forward
  // slashes. For example, site /t/s becomes \t\s\cgi\env.pl.
  for (char& c : dos_site) c = c == '/' ? '\\' : c;
  EXPECT_NE(server_.log.find("CGI command 'perl " + dos_site + "\\cgi\\env.pl " + temp + "in0.twk x=1'\r\n"),
            std::string::npos)
      << server_.log;
  // Dropping the four characters "CGI-" from temp and appending "twkcgi0.bat" gives the batch file
  // in the temp directory, e.g. /t/s/temp/twkcgi0.bat. The three log lines must appear in this
  // order with nothing between them.
  EXPECT_NE(server_.log.find("aname = '" + temp.substr(0, temp.size() - 4) + "twkcgi0.bat'\r\n"
                             "CreateProccess return was 1\r\nCGI wait was ok\r\n"),
            std::string::npos)
      << server_.log;
}

// relay.exe copies canned/<query> to its output file, so each case rewrites canned/answer before
// asking. The cases cover a Content-type line in any letter case, with or without CR, rewritten
// into the server's header; output starting with a status line, passed on whole even for HEAD;
// Location turned into a 302 with the body dropped; and empty output.
TEST_F(CgiRun, OutputIsRelayedByItsFirstLine) {
  struct Case {
    const char* label;
    const char* method;
    const char* canned;  // the program's output
    std::string reply;   // empty: only the prefix below is checked
    const char* prefix;
  } cases[] = {
      {"Content-type with CR LF", "GET", "Content-type: text/html\r\n\r\n<p>hi</p>",
       "HTTP/1.0 200 OK\r\nMIME-version: 1.0\r\nContent-type: text/html\r\n\n<p>hi</p>", ""},
      {"Content-type with LF", "GET", "content-TYPE:text/html\n\n<p>hi</p>",
       "HTTP/1.0 200 OK\r\nMIME-version: 1.0\r\nContent-type: text/html\r\n\n<p>hi</p>", ""},
      {"a whole response", "GET", "HTTP/1.0 200 OK\r\nX-Mine: 1\r\n\r\nbody", "HTTP/1.0 200 OK\r\nX-Mine: 1\r\n\r\nbody",
       ""},
      {"HEAD relays the whole output", "HEAD", "HTTP/1.0 200 OK\r\n\r\nbody", "HTTP/1.0 200 OK\r\n\r\nbody", ""},
      {"Location", "GET", "Location: http://elsewhere/x\r\n\r\nignored", "",
       "HTTP/1.0 302 Found\r\n"},
      {"no output", "GET", "", "<h1>CGI no output</h1>", ""},
  };
  for (const Case& k : cases) {
    server_.site.write("cgi/canned/answer", k.canned);
    std::string reply = request(std::string(k.method) + " /cgi/relay.exe?answer HTTP/1.0\r\n\r\n");
    // Only the Location case has an empty reply, so the two checks below apply only to it.
    if (!k.reply.empty()) {
      EXPECT_EQ(reply, k.reply) << k.label;
    } else {
      EXPECT_EQ(reply.rfind(k.prefix, 0), 0u) << k.label << "\n" << reply;
      EXPECT_NE(reply.find("Location: http://elsewhere/x\r\n"), std::string::npos) << reply;
      EXPECT_EQ(reply.find("ignored"), std::string::npos) << reply;
    }
  }
  EXPECT_NE(server_.log.find("CGI no output\r\n"), std::string::npos);
}

// The program reads the posted body on standard input, and its standard output becomes the answer.
// The length 14 counts "name=a" (6), "&" (1) and "b=c%20d" (7).
TEST_F(CgiRun, StandardIoModeEchoesTheBody) {
  std::string reply = request("POST /cgistd/cat.exe HTTP/1.0\r\nContent-length: 14\r\n\r\nname=a&b=c%20d");
  EXPECT_EQ(reply, std::string(text_header) + "name=a&b=c%20d") << server_.log;
}

// Programs written for any server find the standard CGI/1.1 variables; a ".cgi" file under
// a CGI alias is such a program (run, not sent as text). A variable the request lacks is
// absent, not empty.
TEST_F(CgiRun, StandardVariablesForAnyProgram) {
  // The port differs on each run, so SERVER_PORT is built at run time.
  const std::string port = std::to_string(server_.http_port);
  const std::string common[] = {"GATEWAY_INTERFACE=CGI/1.1", "SERVER_NAME=testhost",
                                "SERVER_PORT=" + port, "SERVER_PROTOCOL=HTTP/1.0",
                                "SERVER_SOFTWARE=Tarnwick/Personal-1.50-32bit",
                                "REMOTE_ADDR=127.0.0.1"};
  struct Case {
    const char* label;
    std::string request;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"GET with headers",
       "GET /cgistd/vars.cgi?q=1 HTTP/1.0\r\nUser-Agent: probe/1\r\nReferer: http://r/\r\n\r\n",
       {"REQUEST_METHOD=GET", "QUERY_STRING=q=1", "SCRIPT_NAME=/cgistd/vars.cgi",
        "HTTP_USER_AGENT=probe/1", "HTTP_REFERER=http://r/"},
       {"CONTENT_LENGTH=", "CONTENT_TYPE=", "AUTH_TYPE=", "REMOTE_USER="}},
      {"POST keeps the whole content type",
       "POST /cgistd/vars.cgi HTTP/1.0\r\nContent-type: application/x-www-form-urlencoded; "
       "charset=UTF-8\r\nContent-length: 3\r\n\r\na=1",
       {"REQUEST_METHOD=POST", "CONTENT_LENGTH=3",
        "CONTENT_TYPE=application/x-www-form-urlencoded; charset=UTF-8"},
       {"HTTP_USER_AGENT=", "HTTP_REFERER="}},
      {"an authenticated user",
       "GET /private/env.exe HTTP/1.0\r\nAuthorization: Basic YW5uOnNlY3JldA==\r\n\r\n",
       {"REQUEST_METHOD=GET", "AUTH_TYPE=Basic", "REMOTE_USER=ann"},
       {"CONTENT_LENGTH="}},
  };
  for (const Case& k : cases) {
    std::string reply = request(k.request);
    ASSERT_EQ(reply.rfind(text_header, 0), 0u) << k.label << "\n" << reply << server_.log;
    for (const std::string& line : k.present) {
      EXPECT_NE(reply.find("\n" + line + "\n"), std::string::npos) << k.label << ": " << line;
    }
    for (const std::string& line : common) {
      EXPECT_NE(reply.find("\n" + line + "\n"), std::string::npos) << k.label << ": " << line;
    }
    // Each absent entry is a prefix matched at a line start, so the variable fails the check with
    // any value, even an empty one.
    for (const std::string& start : k.absent) {
      EXPECT_EQ(reply.find("\n" + start), std::string::npos) << k.label << ": " << start;
    }
  }
}

// A CGI.pm program runs unchanged in standard-I/O mode: query parameters, posted fields
// and a multipart upload reach it as they would under any server.
TEST_F(CgiRun, CgiPmProgramGetsParametersFieldsAndUploads) {
  // The expected upload length 17 is "line one" (8), "\n" (1) and "line two" (8). The CR LF before
  // the closing boundary belongs to the delimiter, not the file. The Content-length is taken from
  // the built string, so it is always exact.
  const std::string boundary = "----------------------------2f7c1e0a9b3d4c5e6f708192";
  const std::string multipart =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"who\"\r\n\r\nAnn\r\n"
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"n.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nline one\nline two\r\n--" + boundary + "--\r\n";
  struct Case {
    const char* label;
    std::string request;
    std::string body;
  } cases[] = {
      {"query parameters", "GET /cgistd/form.pl?a=1&b=x+y&a=2 HTTP/1.0\r\n\r\n", "a=1,2\nb=x y\n"},
      {"posted fields",
       "POST /cgistd/form.pl HTTP/1.0\r\nContent-type: application/x-www-form-urlencoded\r\n"
       "Content-length: 16\r\n\r\nname=Ann&t=a%26b",
       "name=Ann\nt=a&b\n"},
      {"a multipart upload",
       "POST /cgistd/form.pl HTTP/1.0\r\nContent-type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-length: " + std::to_string(multipart.size()) + "\r\n\r\n" + multipart,
       "who=Ann\nupload=n.txt:17:line one\nline two\n"},
  };
  // Names come out sorted, and repeated values join in order: a=1&a=2 gives a=1,2, and the "+" in
  // x+y becomes a space. The posted length 16 counts "name=Ann" (8), "&" (1) and "t=a%26b" (7).
  for (const Case& k : cases) {
    EXPECT_EQ(request(k.request), text_header + k.body) << k.label << "\n" << server_.log;
  }
}

TEST_F(CgiRun, RefusalsAndErrorPages) {
  // Together with "/cgi/env.exe/", 254 characters make an extra path long enough to be refused
  // with the PATH error.
  std::string long_extra(254, 'a');
  struct Case {
    const char* label;
    std::string target;
    std::string reply;
    const char* log;
  } cases[] = {
      {"owner refuses the script, also for GET", "/private/env.exe", cgi_unauthorized_reply, ""},
      {"owner refuses the extra path", "/cgi/env.exe/docs/a.txt", cgi_unauthorized_reply, ""},
      {"extra path climbs", "/cgi/env.exe/../x", "<h1>Tarnwick - CGI Error</h1>Could not access the cgi PATH file.",
       "CGI ERROR 1 dopostcgi()\r\n"},
      {"extra path too long", "/cgi/env.exe/" + long_extra,
       "<h1>Tarnwick - CGI Error</h1>Could not access the cgi PATH file.", "CGI ERROR 1 dopostcgi()\r\n"},
      {"line end in the extra path", "/cgi/env.bat/a%0D%0ACALL%20x",
       "<h1>Tarnwick - CGI Error</h1>Could not access the cgi PATH file.", "CGI ERROR 1 dopostcgi()\r\n"},
      {"script path too long", "/cgi/" + std::string(250, 'd') + "/env.exe",
       "<h1>Tarnwick - CGI Error</h1>Could not access the cgi SCRIPT file.", "CGI ERROR 1 dopostcgi()\r\n"},
      {"missing script", "/cgi/none.exe", "", "Error finding cgi file.  FS was -1.\r\n"},
      {"not executable", "/cgi/plain.exe",
       "<h1>Tarnwick - CGI Error</h1>An error occurred when trying to run that program.<p>  The result "
       "'Permission denied'\r\n",
       "CreateProccess return was 0\r\nLast error was Permission denied\r\n"},
  };
  for (const Case& k : cases) {
    // The log is cleared before each case, so its checks see only that request. An absent "CGI
    // wait was ok" shows that no program was started and waited for. The "missing script" case
    // expects an empty reply.
    server_.log.clear();
    EXPECT_EQ(get(k.target), k.reply) << k.label;
    EXPECT_NE(server_.log.find(k.log), std::string::npos) << k.label << "\n" << server_.log;
    EXPECT_EQ(server_.log.find("CGI wait was ok"), std::string::npos) << k.label;
  }
  // With the owner's credentials the script runs.
  std::string reply = request("GET /private/env.exe HTTP/1.0\r\nAuthorization: Basic YW5uOnNlY3JldA==\r\n\r\n");
  EXPECT_EQ(reply.rfind(text_header, 0), 0u) << reply;
}

// Shell syntax in the query reaches the program as one argument; nothing interprets it.
TEST_F(CgiRun, HostileQueryIsOneArgument) {
  // The query holds command substitution, backticks, a pipe, a redirection, quotes and encoded CR
  // LF. It must come back verbatim as one "arg:" line from both the EXE and the BAT route.
  std::string query = "a;b|c$(touch${IFS}pwned)`touch${IFS}pwned2`>out%0A%0D\"'&x=%3D";
  for (const char* script : {"/cgi/env.exe", "/cgi/env.bat"}) {
    std::string reply = get(std::string(script) + "?" + query);
    EXPECT_NE(reply.find("\narg:" + query + "\n"), std::string::npos) << script << "\n" << reply;
  }
  // The files the shell syntax would create are looked for both in the site and, through the bare
  // access() call, in the test process's directory.
  for (const char* name : {"pwned", "pwned2", "out", "cgi/pwned", "cgi/out"}) {
    EXPECT_FALSE(exists(name)) << name;
    EXPECT_NE(access(name, F_OK), 0) << name;
  }
}

// The time-out counts from acceptance and answers without ending the program, which is
// reaped when it ends; meanwhile the server goes on serving others.
TEST_F(CgiRun, TimeOutLeavesTheProgramRunningAndReapsIt) {
  script("cgi/slow.exe", "#!/bin/sh\nsleep 1\necho done > \"$(dirname \"$0\")/finished\"\n");
  std::string reply;
  // The client runs in its own thread because this thread must keep pumping the in-process server.
  std::thread client([&] { reply = exchange(server_.http_port, "GET /cgi/slow.exe HTTP/1.0\r\n\r\n"); });
  ASSERT_TRUE(server_.pump_until([] { return waiting_slot() != nullptr; }));
  pid_t child = waiting_slot()->cgi_process;
  EXPECT_GT(child, 0);
  // A static file is served while the program is still waiting, and the slot is still waiting
  // afterwards.
  EXPECT_NE(request("GET /static.txt HTTP/1.0\r\n\r\n").find("static file"), std::string::npos);
  EXPECT_NE(waiting_slot(), nullptr);

  // Moves the test clock 181 seconds past acceptance while well under a second of real time has
  // passed. The time-out therefore fires while the one-second sleep is still running, and
  // "finished" is still missing afterwards.
  platform::advance_clock(181);
  ASSERT_TRUE(server_.pump_until([] { return waiting_slot() == nullptr; }));
  client.join();
  EXPECT_EQ(reply, "<h1>CGI timeout</h1>");
  EXPECT_NE(server_.log.find("CGI timed out\r\n"), std::string::npos);
  EXPECT_FALSE(exists("cgi/finished"));

  // The program then ends on its own, and the server's count of outstanding children drops to
  // zero. waitpid returning -1 shows the server already collected the exit, leaving no zombie.
  ASSERT_TRUE(server_.pump_until([&] { return exists("cgi/finished") && platform::children_outstanding() == 0; }));
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);  // reaped, not a zombie
}

// A program that exits at once while a child of its own keeps running is answered at
// once; nothing of the server is left with that child.
TEST_F(CgiRun, ProgramWhoseChildKeepsRunning) {
  // The background subshell outlives the script by two seconds. An answer within 1500 ms, with
  // "late" not yet written, shows the server waited only for the script itself.
  script("cgi/fork.exe",
         "#!/bin/sh\n(sleep 2; echo late > \"$(dirname \"$0\")/late\") 2>/dev/null &\n"
         "printf 'Content-type: text/plain\\r\\n\\r\\nquick' > \"$3\"\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/cgi/fork.exe"), std::string(text_header) + "quick");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_FALSE(exists("cgi/late"));
  // An exit status of 3 with nothing written still gives the plain "no output" page.
  script("cgi/quit.exe", "#!/bin/sh\nexit 3\n");
  EXPECT_EQ(get("/cgi/quit.exe"), "<h1>CGI no output</h1>");
  EXPECT_EQ(platform::children_outstanding(), 0);
}

// The real binary with the site's directories relative to its own, a Perl program in a
// Perl_Dir of its own, and curl posting a form.
TEST(CgiCurl, FormPostToPerlScript) {
  // The Perl program parses the file named by its first argument. It takes the output path from
  // "Output File = " and fields from [Form Literal] as key=value, or from [Form External] as a
  // name, a file path and a number, reading the value from that file.
  test_support::ServerProcess server;
  server.site.write("cgi/form.pl",
                    "my %f; my $out;\n"
                    "open(my $p, '<', $ARGV[0]) or die; my $section = '';\n"
                    "while (<$p>) { s/\\r?\\n$//;\n"
                    "  if (/^\\[(.*)\\]$/) { $section = $1; next; }\n"
                    "  $out = $1 if /^Output File = (.*)$/;\n"
                    "  if ($section eq 'Form Literal' && /^([^=]*)=(.*)$/) { $f{$1} = $2; }\n"
                    "  if ($section eq 'Form External' && /^([^=]*)=(\\S+) (\\d+)$/) {\n"
                    "    open(my $e, '<', $2) or die; local $/; $f{$1} = <$e>; }\n"
                    "}\n"
                    "open(my $o, '>', $out) or die;\n"
                    "print $o \"Content-type: text/html\\r\\n\\r\\n<html><body>\";\n"
                    "print $o \"<p>$_=$f{$_}</p>\" for sort keys %f;\n"
                    "print $o \"</body></html>\\n\";\n");
  // Perl_Dir and the alias path are relative and backslashed, so they resolve against the binary's
  // own directory.
  ASSERT_TRUE(server.start("[CGI]\nPerl_Compiler=perl\nPerl_Dir=cgi\\\n"
                           "[Aliases]\nAlias1=/cgi-bin/ cgi\\ Anybody Anywhere C\n"))
      << server.output;
  // --data-urlencode encodes "%", "&" and spaces, so the expected body proves the server decodes
  // them. "Ann+Lee" must arrive as "Ann Lee". --max-time 5 bounds the wait if the server never
  // answers.
  std::string command = "curl -s --max-time 5 -d 'name=Ann+Lee' --data-urlencode 'msg=50% off & more' "
                        "http://127.0.0.1:" + std::to_string(server.http_port) + "/cgi-bin/form.pl";
  FILE* curl = popen(command.c_str(), "r");
  ASSERT_NE(curl, nullptr);
  std::string body;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, curl)) > 0) body.append(buffer, got);
  EXPECT_EQ(pclose(curl), 0) << server.output;
  // The fields appear sorted by name, msg before name, as the Perl program prints them.
  EXPECT_EQ(body, "<html><body><p>msg=50% off & more</p><p>name=Ann Lee</p></body></html>\n") << server.output;
}

}  // namespace
