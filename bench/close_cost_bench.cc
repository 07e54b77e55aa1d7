// What one close costs in the log step: log_access on a served request, with counts.twk
// holding 1 counted path and with it holding 10,000. The counted path is the last one of
// the [Commands] section, so a look-up that walked the section would show here. The
// 10,000-path case should cost at most twice the 1-path case. A second pair counts a new
// path on every close, the case that changes the length of the files.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/settings.h"
#include "core/connection.h"
#include "platform/ini.h"
#include "report/access_log.h"

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

bool write_text(const std::string& name, const std::string& text) {
  FILE* f = fopen(name.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

// A log directory as a server leaves it after counting `paths` paths "/p0000"..: an empty
// twk.log, a counts.twk of [Totals] then [Commands], and a referer.twk of one section per
// path. Returns the directory ("" on failure); settings.logdir points at it.
std::string make_log_directory(int paths) {
  char pattern[] = "/tmp/twk-close-bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return "";
  std::string dir = pattern;
  std::string counts =
      "[Totals]\r\nConnects=5\r\nFilesSentOK=5\r\nBytesSent=5120\r\n[Commands]\r\n";
  std::string referers;
  char line[64];
  for (int i = 0; i < paths; ++i) {
    snprintf(line, sizeof line, "/p%04d=5 01/Jan/2026:00:00:00 -0700\r\n", i);
    counts += line;
    snprintf(line, sizeof line, "[/p%04d]\r\nDirect=5 01/Jan/2026:00:00:00 -0700\r\n", i);
    referers += line;
  }
  if (!write_text(dir + "/twk.log", "") || !write_text(dir + "/counts.twk", counts) ||
      !write_text(dir + "/referer.twk", referers)) {
    return "";
  }
  snprintf(settings.logdir, sizeof settings.logdir, "%s/", dir.c_str());
  return dir;
}

// Sets up the table, the settings and a log directory of `paths` counted paths. Returns
// the record to log, or null after marking the run skipped.
Connection* set_up(benchmark::State& state, int paths, std::string* dir) {
  if (create_table() == 0) {
    state.SkipWithError("no connection table");
    return nullptr;
  }
  *dir = make_log_directory(paths);
  if (dir->empty()) {
    state.SkipWithError("cannot make the log directory");
    return nullptr;
  }
  // The server reads both files once and then keeps them; loading them is not a close.
  platform::forget_profiles();
  char value[64];
  platform::profile_string("Totals", "Connects", "", value, sizeof value,
                           (*dir + "/counts.twk").c_str());
  platform::profile_string("/p0000", "Direct", "", value, sizeof value,
                           (*dir + "/referer.twk").c_str());
  settings.logany = 1;
  settings.countfilehits = 1;
  settings.countreferer = 1;
  int slot = allocate_slot(100);
  if (slot < 0) {
    state.SkipWithError("no free slot");
    return nullptr;
  }
  return &connection_table.slots[slot];
}

// One close as the close step sees it after a served file.
void log_request(Connection* c, const char* request) {
  c->state = state_read;
  c->bytes_sent = 1024;
  set_request_line(c, request);
  snprintf(c->remote_host, header_text_size, "%s", "127.0.0.1");
  // The server starts a round of the profile cache before every message.
  platform::begin_profile_round();
  log_access(c, "File sent ok");
}

void tear_down(Connection* c, const std::string& dir) {
  c->state = state_idle;
  c->socket = -1;
  platform::forget_profiles();
  nftw(dir.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

// The usual close: a path counted before, whose count changes in place.
void BM_log_access(benchmark::State& state) {
  int paths = static_cast<int>(state.range(0));
  std::string dir;
  Connection* c = set_up(state, paths, &dir);
  if (c == nullptr) return;
  char path[16];
  char request[64];
  snprintf(path, sizeof path, "/p%04d", paths - 1);
  snprintf(request, sizeof request, "GET %s HTTP/1.0", path);
  for (auto _ : state) log_request(c, request);

  // The path must have been counted once per call, or the figure is void.
  char entry[64];
  platform::forget_profiles();
  platform::profile_string("Commands", path, "0", entry, sizeof entry,
                           (dir + "/counts.twk").c_str());
  long counted = strtol(entry, nullptr, 10) - 5;
  if (counted != static_cast<long>(state.iterations())) {
    state.SkipWithError("the counted path was not counted once per call");
  }
  state.SetLabel(std::to_string(paths) + " counted paths");
  tear_down(c, dir);
}

// A first visit: every close counts a path never seen before, which adds a key to
// counts.twk and a section to referer.twk. The files grow by one entry per call, so the
// run is held to a fixed count of calls. Each run checks that the last new path was
// counted in both files.
void BM_log_access_new_path(benchmark::State& state) {
  int paths = static_cast<int>(state.range(0));
  std::string dir;
  Connection* c = set_up(state, paths, &dir);
  if (c == nullptr) return;
  char request[64];
  long n = 0;
  for (auto _ : state) {
    snprintf(request, sizeof request, "GET /new%07ld HTTP/1.0", n++);
    log_request(c, request);
  }
  char path[32];
  snprintf(path, sizeof path, "/new%07ld", n - 1);
  char counted[64];
  char referred[64];
  platform::forget_profiles();
  platform::profile_string("Commands", path, "0", counted, sizeof counted,
                           (dir + "/counts.twk").c_str());
  platform::profile_string(path, "Direct", "0", referred, sizeof referred,
                           (dir + "/referer.twk").c_str());
  if (counted[0] != '1' || referred[0] != '1') {
    state.SkipWithError("the new path was not counted");
  }
  state.SetLabel(std::to_string(paths) + " counted paths before");
  tear_down(c, dir);
}

}  // namespace

BENCHMARK(BM_log_access)->Arg(1)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_log_access_new_path)->Arg(1)->Arg(10000)->Iterations(500)->Unit(benchmark::kMicrosecond);
