// shell_bench [-n EVENTS] [-r RUNS]: EVENTS "KeyDown" events (default 10,000) through ScrEvent and
// Update in this process, to a procedure that pops its two operands, against pshost running the
// same procedure EVENTS times by name (one -c run each, the scanner and the stacks as the bridge
// has them); pshost's start-up, measured with no runs, is taken off.  Medians of RUNS (5).
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ParvexTools.h"
#include "platform/process.h"
#include "shell/events.h"
#include "shell/shell.h"
#include "proctiming.h"

namespace {

using benchproc::Median;
using benchproc::Now;


double RunHost(int events) {
  std::vector<std::string> argv = {PSHOST_PATH, "-q", "-c", "/KeyDown { pop pop } def"};
  for (int i = 0; i < events; i++) {
    argv.push_back("-c");
    argv.push_back("65 0 KeyDown");
  }
  platform::SpawnOptions options;
  options.nullStreams = true;
  platform::ChildProcess child;
  std::string error;
  double start = Now();
  if (!platform::Spawn(argv, options, child, error)) {
    fprintf(stderr, "shell_bench: pshost does not start: %s\n", error.c_str());
    exit(1);
  }
  platform::Process_Wait(child, -1);
  double t = Now() - start;
  platform::Process_Close(child);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int events = 10000, runs = 5;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-n") && i + 1 < argc) {
      events = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "-r") && i + 1 < argc) {
      runs = atoi(argv[++i]);
    } else {
      fputs("Usage: shell_bench [-n EVENTS] [-r RUNS]\n", stdout);
      return strcmp(argv[i], "-h") ? 2 : 0;
    }
  }
  std::string inst = VARNEL_INST_DIR;
  if (TNSToolAttach((inst + "/bin/libParvex.so").c_str(), (inst + "/bin/shell_bench").c_str()) != 1) return 1;
  setenv("VARNEL_STARTUP_PATH", (inst + "/texmf/startup").c_str(), 1);
  std::string prolog = "/tmp/shell_bench_prolog.ps";
  FILE* f = fopen(prolog.c_str(), "w");
  if (!f) return 1;
  fputs("/KeyDown { pop pop } def\n", f);
  fclose(f);
  if (!Init_PostScript("", prolog)) {
    fputs("shell_bench: the interpreter does not start\n", stderr);
    return 1;
  }
  if (ScrEvent(nullptr, "KeyDown", 2, 65, 0) != 0) {
    fputs("shell_bench: the event does not reach its procedure\n", stderr);
    return 1;
  }
  std::vector<double> ours, host, hostStart;
  for (int r = 0; r < runs; r++) {
    double start = Now();
    for (int i = 0; i < events; i++) ScrEvent(nullptr, "KeyDown", 2, 65, 0);
    ours.push_back(Now() - start);
    hostStart.push_back(RunHost(0));
    host.push_back(RunHost(events));
  }
  double a = Median(ours), b = Median(host) - Median(hostStart);
  printf("| events | ScrEvent + Update (s) | pshost by name, net (s) | pshost start-up (s) | ratio |\n");
  printf("|---|---|---|---|---|\n");
  printf("| %d | %.4f | %.4f | %.4f | %.2f |\n", events, a, b, Median(hostStart), a / b);
  TNSToolDetach();
  return 0;
}
