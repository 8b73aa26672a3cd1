// The download server against a fresh setup: one request over the setup channel for an
// installed package, answered by a setup that stays with its table loaded, against a new
// `setup -w0 -d INDEX+pkg` run for the same package (start-up, index, marks, the same install
// step).  Medians of 10 (-r); the target is at most 0.2.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/setupchannel.h"
#include "proctiming.h"

namespace fs = std::filesystem;

namespace {

void Put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One request as the library sends it; true when the server completed it.
bool Request(const char* item) {
  platform::SetupConnection c;
  std::string error;
  bool done = platform::SetupRequest_Connect(c, error) == 1 && platform::SetupRequest_WaitReady(c, 30000) == 1 &&
              platform::SetupRequest_Send(c, 0, item);
  if (done) {
    struct pollfd p = {c.fd, POLLIN, 0};
    done = poll(&p, 1, 60000) == 1 && platform::SetupRequest_Finish(c) == 1;
  }
  platform::SetupRequest_Close(c);
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options = benchproc::ParseOptionsRuns(
      argc, argv, "server_bench: a request to the download server against a fresh setup -d run", 10);
  std::string inst = VARNEL_INST_DIR, source = VARNEL_SOURCE_DIR;
  char pattern[] = "/tmp/server-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path dir = pattern, ours = dir / "inst", dist = dir / "dist";
  // One package of 20 files from a distribution folder (no network on either side).
  std::string layout = "{\"indexes\":[\"" + (ours / "Update" / "ls-R.net").string() + "\"],\"dist\":\"" + dist.string() +
                       "\",\"packages\":[{\"name\":\"pkg\",\"folder\":\"tex\",\"rev\":1,\"in\":[\"dist\"],\"entries\":[";
  for (int f = 0; f < 20; f++)
    layout += std::string(f ? "," : "") + "[\"texmf\\\\tex\\\\latex\\\\pkg\\\\file" + std::to_string(f) + ".sty\",\"" +
              std::string(2000, static_cast<char>('a' + f)) + "\",null]";
  layout += "]}]}";
  Put(dir / "layout.json", layout);
  if (!benchproc::RunOnce({{"/usr/bin/python3", source + "/setup/tests/distmake.py", (dir / "layout.json").string()}, {}}).ok) {
    fprintf(stderr, "server_bench: the package could not be made\n");
    return 1;
  }
  fs::create_directories(ours / "bin");
  fs::copy_file(inst + "/bin/setup", ours / "bin" / "setup");
  Put(ours / "SETUP.INI", "[Required]\n");
  fs::create_directories(dir / "cache");
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  const std::string item = (ours / "Update" / "ls-R.net").string() + "+pkg";
  benchproc::Command fresh{{(ours / "bin" / "setup").string(), "-S" + dist.string(), "-w0", "-d", item}, {}};
  if (!benchproc::RunOnce(fresh).ok || !fs::exists(ours / "texmf" / "tex" / "latex" / "pkg" / "file19.sty")) {
    fprintf(stderr, "server_bench: setup -d failed (see %s)\n", (ours / "SETUP.LOG").c_str());
    return 1;
  }

  std::vector<double> a, b;
  for (int run = 0; run <= options.runs; run++) {
    benchproc::Sample s = benchproc::RunOnce(fresh);
    if (!s.ok) return 1;
    if (run) b.push_back(s.wallMs);
  }

  // The server: a -d run that finds the completion event stays and serves.
  platform::NamedEvent done;
  std::string error;
  if (!platform::NamedEvent_Create(done, platform::kSetupCompletionEvent, error)) {
    fprintf(stderr, "server_bench: %s\n", error.c_str());
    return 1;
  }
  pid_t server = fork();
  if (server == 0) {
    execv(fresh.argv[0].c_str(), const_cast<char**>(std::vector<const char*>{fresh.argv[0].c_str(), fresh.argv[1].c_str(),
                                                                               "-w0", "-d", item.c_str(), nullptr}
                                                         .data()));
    _exit(127);
  }
  if (!platform::NamedEvent_Wait(done, 60000)) {
    fprintf(stderr, "server_bench: the server did not start\n");
    kill(server, SIGKILL);
    return 1;
  }
  for (int run = 0; run <= options.runs; run++) {
    auto start = std::chrono::steady_clock::now();
    if (!Request("pkg")) {
      fprintf(stderr, "server_bench: a request failed\n");
      kill(server, SIGKILL);
      return 1;
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (run) a.push_back(ms);
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  platform::NamedEvent_Close(done);

  double mine = benchproc::Median(a), peer = benchproc::Median(b);
  printf("%-44s %10s %10s %7s\n", "row", "channel", "setup -d", "ratio");
  printf("%-44s %8.2f ms %8.1f ms %7.3f   (target at most 0.2; medians of %d)\n", "an installed package of 20 files", mine,
         peer, mine / peer, options.runs);
  if (!getenv("SETUP_BENCH_KEEP")) fs::remove_all(dir);
  else fprintf(stderr, "kept %s\n", dir.c_str());
  return 0;
}
