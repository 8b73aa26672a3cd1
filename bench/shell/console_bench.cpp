// console_bench [-r RUNS] [-n LINES]: a TeX run writing LINES (100,000) terminal lines with
// \message in a loop, through the console view (its pipe, reader thread, line store, 10 ms timer
// and painting, on the harness's virtual X server), against the same run with its output into
// /dev/null.  Target: at most 1.1 times.  Medians of RUNS (3).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/wx.h>

#include "gui.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "shell/runview.h"
#include "proctiming.h"

namespace {

using benchproc::Median;
using benchproc::Now;

// CPU seconds (user and system) of the ended children of this process.
double ChildCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "[memory]\n";

}  // namespace

int main(int argc, char** argv) {
  int runs = 3, count = 100000;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-h")) {
      puts("Usage: console_bench [-r RUNS] [-n LINES]\n"
           "A TeX run writing LINES terminal lines through the console view against the same run\n"
           "with its output into /dev/null (medians of RUNS).");
      return 0;
    }
    if (!strcmp(argv[i], "-r") && i + 1 < argc) runs = std::max(1, atoi(argv[++i]));
    if (!strcmp(argv[i], "-n") && i + 1 < argc) count = std::max(1, atoi(argv[++i]));
  }
  namespace fs = std::filesystem;
  testsupport::Installation inst = testsupport::AttachGuiInstallation("console-bench", kIni);
  if (inst.root.empty() || !testsupport::StartGuiInProcess()) {
    fprintf(stderr, "console_bench: the GUI library does not start\n");
    return 1;
  }
  std::string tex = platform::FindInPath("tex");
  if (tex.empty()) {
    fprintf(stderr, "console_bench: no tex in PATH\n");
    return 1;
  }
  std::string doc = inst.root + "/lines.tex";
  testsupport::WriteFile(doc, "\\newlinechar=`^^J \\count255=0\n"
                              "\\loop \\message{Line number \\the\\count255 ^^J}\\advance\\count255 by 1\n"
                              "\\ifnum\\count255<" + std::to_string(count) + " \\repeat\n\\end\n");
  std::vector<std::string> argv2 = {tex, "-interaction=scrollmode", "-output-directory=" + inst.root, doc};

  auto* frame = new wxFrame(nullptr, wxID_ANY, "console bench", wxPoint(10, 10), wxSize(800, 500));
  auto* view = new RUNView(frame, wxID_ANY);
  frame->Show();
  testsupport::PumpEvents(100);

  std::vector<double> direct, through, directCpu, throughCpu;
  for (int r = 0; r < runs; r++) {
    platform::SpawnOptions options;
    options.nullStreams = true;
    platform::ChildProcess child;
    std::string error;
    double c0 = ChildCpu();
    double t0 = Now();
    if (!platform::Spawn(argv2, options, child, error)) {
      fprintf(stderr, "console_bench: %s\n", error.c_str());
      return 1;
    }
    platform::Process_Wait(child, -1);
    direct.push_back(Now() - t0);
    platform::Process_Close(child);
    directCpu.push_back(ChildCpu() - c0);
    c0 = ChildCpu();

    t0 = Now();
    view->Execute(platform::JoinCommandLine(argv2));
    // Until the child has run and its completion was shown (the queue empty, nothing running).
    while (view->Process().Queued() > 0 || view->Process().Running()) {
      wxTheApp->Yield(true);
      wxMilliSleep(1);
    }
    through.push_back(Now() - t0);
    throughCpu.push_back(ChildCpu() - c0);
  }
  double d = Median(direct), t = Median(through);
  printf("console_bench: %d lines, %d runs (medians)\n", count, runs);
  printf("  tex into /dev/null      %.3f s\n", d);
  printf("  tex through the console %.3f s (%d lines held)\n", t, view->Lines().Shown());
  printf("  ratio %.2f (target at most 1.1)\n", t / d);
  printf("  tex's own CPU: %.3f s into /dev/null, %.3f s into the console\n", Median(directCpu), Median(throughCpu));
  frame->Destroy();
  testsupport::PumpEvents(50);
  return 0;
}
