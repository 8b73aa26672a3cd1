// The shell's services against their peers, in the process on the harness's virtual X server:
//   wxget: a 200 MB file from python3's http.server on 127.0.0.1 into a file, against
//          `curl -s -o` from the same server (target: at most 1.2 times curl's time);
//   DDE:   10,000 requests of one client (ddeclient -n) to the server (target: under 2 s).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <wx/evtloop.h>
#include <wx/ipc.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "attach.h"
#include "gui.h"
#include "shell/app.h"
#include "shell/dde.h"
#include "shell/download.h"
#include "shell/shell.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A child run to its end while the GUI's event loop serves it, as the program's main loop would
// (woken by the sockets, not polled).
int RunPumping(const std::vector<std::string>& argv) {
  testsupport::Child child = testsupport::Start(argv, {});
  int status = 0;
  wxGUIEventLoop loop;
  wxTimer check;
  check.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (waitpid(child.pid, &status, WNOHANG) == child.pid) loop.Exit();
  });
  check.Start(20);
  loop.Run();
  check.Stop();
  std::string out;
  char buffer[4096];
  while (read(child.outFd, buffer, sizeof buffer) > 0) {
  }
  close(child.outFd);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main() {
  testsupport::Installation inst = testsupport::AttachGuiInstallation("services-bench", "[memory]\n");
  if (inst.root.empty() || !testsupport::StartGuiInProcess()) {
    fprintf(stderr, "services_bench: no installation or no GUI\n");
    return 1;
  }
  fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  ShellRunOptions options;
  options.batch = true;
  options.prolog = inst.root + "/prolog.ps";
  testsupport::WriteFile(options.prolog, "/CommandLine { pop } def /DefaultCommandLine { } def /$MessagesState { pop } def\n");
  if (!Shell_Start(Scrivon_Description, options)) return 1;

  // ---- wxget against curl ----
  const std::string folder = inst.root + "/served";
  fs::create_directories(folder);
  const std::string big = folder + "/big.bin";
  {
    FILE* f = fopen(big.c_str(), "wb");
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>(i * 2654435761u >> 24);
    for (int i = 0; i < 200; i++) fwrite(block.data(), 1, block.size(), f);
    fclose(f);
  }
  testsupport::WriteFile(inst.root + "/server.py",
                         "import http.server, functools, sys\n"
                         "class Quiet(http.server.SimpleHTTPRequestHandler):\n"
                         "    def log_message(self, *a): pass\n"
                         "s = http.server.HTTPServer(('127.0.0.1', 0), functools.partial(Quiet, directory=sys.argv[1]))\n"
                         "print(s.server_address[1], flush=True)\n"
                         "s.serve_forever()\n");
  testsupport::Child server = testsupport::Start({"/usr/bin/python3", inst.root + "/server.py", folder}, {}, false);
  std::string line;
  testsupport::ReadLine(server, line);
  const std::string url = "http://127.0.0.1:" + line + "/big.bin";
  double ours = 1e9, curl = 1e9;
  for (int round = 0; round < 3; round++) {
    auto t = Clock::now();
    int got = wxGet(url.c_str(), (inst.root + "/ours.bin").c_str(), 0);
    ours = std::min(ours, Seconds(t));
    if (got != 200 << 20) fprintf(stderr, "services_bench: wxget answered %d\n", got);
    t = Clock::now();
    std::string out;
    testsupport::Run({"/usr/bin/curl", "-s", "-o", inst.root + "/curl.bin", url}, {}, &out);
    curl = std::min(curl, Seconds(t));
  }
  printf("wxget 200 MB from http.server: %.3f s, curl -o %.3f s, ratio %.2f (target <= 1.2)\n", ours, curl, ours / curl);
  kill(server.pid, SIGTERM);
  std::string rest;
  testsupport::Finish(server, &rest);

  // ---- DDE requests ----
  // The client meets the server in the installation's folder: it belongs to that installation.
  const std::string ddeclient = inst.bin + "/ddeclient";
  fs::copy_file(testsupport::InstallationTree() + "/bin/ddeclient", ddeclient, fs::copy_options::overwrite_existing);
  auto t = Clock::now();
  int status = RunPumping({ddeclient, "-n", "10000", Shell_ServiceName(), "CommandLine", "request", "bytes[3]"});
  double dde = Seconds(t);
  printf("DDE: 10,000 requests of one client: %.3f s, exit %d (target < 2 s)\n", dde, status);
  fflush(stdout);
  Shell_Quit();
  testsupport::PumpEvents(100);
  testsupport::DetachInstallation(inst);
  return 0;
}
