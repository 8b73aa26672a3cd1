// The package manager's tree filled with 10,240 packages (the table's bound) on a virtual X
// server of its own: the time of a filter change from "All" to "Installed" (half of them) and
// back, each a whole refill.  Medians of 5 (-r); the target is at most 0.5 s.  No peer draws
// this tree.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/treectrl.h>

#include "vrp/index.h"
#include "wxforms.h"

namespace {

// Starts a private X server, fills the package table in memory, opens the real dialog and drives
// its filter with hand-made events. The display must be set before the GUI library starts, and the
// table filled before the dialog is made. The process id kept here lets main stop the server at
// the end.
pid_t g_xvfb = -1;

// Xvfb -displayfd: the display's number, or empty.
std::string Start_Xvfb() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // Has the kernel kill the X server when its parent dies, so that early returns from main leave
    // none behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1040x24", "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  // With the parent's write end closed, read reports end of file if Xvfb exits early, instead of
  // waiting out the poll.
  close(fds[1]);
  g_xvfb = pid;
  std::string number;
  struct pollfd p = {fds[0], POLLIN, 0};
  // Reads byte by byte up to the newline, waiting at most 10 seconds for a byte; "99" and a
  // newline give ":99".
  while (poll(&p, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  return number.empty() ? std::string() : ":" + number;
}

// Several passes, because handling one event can queue others.
void Pump() {
  for (int i = 0; i < 5; i++) wxTheApp->Yield(true);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; i++)
    if (!strcmp(argv[i], "-r")) runs = std::max(1, atoi(argv[i + 1]));
  std::string display = Start_Xvfb();
  if (display.empty()) {
    fprintf(stderr, "tree_bench: no virtual X server\n");
    return 1;
  }
  setenv("DISPLAY", display.c_str(), 1);
  setenv("GTK_THEME", "Adwaita", 1);
  if (!setupui::Start_Windows()) {
    fprintf(stderr, "tree_bench: the GUI library does not start\n");
    return 1;
  }
  auto& packages = vrp::Index().packages;
  for (int i = 0; i < vrp::kMaxPackages; i++) {
    vrp::Package_Record r;
    char name[32];
    // 7919 shares no factor with the 10,240 entries, so no name occurs twice: i = 1 gives 07919
    // and i = 2 gives 15838 - 10240 = 05598.
    snprintf(name, sizeof name, "package%05d.vrp", (i * 7919) % vrp::kMaxPackages);  // not in name order
    r.name = name;
    r.revision = 5;
    r.installed = i % 2 ? 5 : 0;
    r.mark = r.installed > 0;
    packages.push_back(r);
  }
  wxDialog* dialog = setupui::New_PM_Frame(nullptr, false);
  dialog->Show();
  Pump();
  auto* filter = static_cast<wxChoice*>(dialog->FindWindow(setupui::kIdFilter));
  auto* tree = static_cast<wxTreeCtrl*>(dialog->FindWindow(setupui::kIdTree));
  auto change = [&](int n) {
    auto start = std::chrono::steady_clock::now();
    // SetSelection sends no event in wxWidgets, so the choice event is built and processed by hand
    // below.
    filter->SetSelection(n);
    wxCommandEvent e(wxEVT_CHOICE, setupui::kIdFilter);
    e.SetEventObject(filter);
    filter->GetEventHandler()->ProcessEvent(e);
    // Repaints at once, so that drawing falls within the measured time.
    tree->Update();
    Pump();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> toInstalled, toAll;
  for (int r = 0; r < runs; r++) {
    toInstalled.push_back(change(1));
    toAll.push_back(change(0));
  }
  size_t shown = tree->GetChildrenCount(tree->GetRootItem(), false);
  std::sort(toInstalled.begin(), toInstalled.end());
  std::sort(toAll.begin(), toAll.end());
  // Index runs / 2 of the sorted times is the median, 2 for 5 runs. The slower direction decides
  // whether the target is met.
  double worst = std::max(toInstalled[runs / 2], toAll[runs / 2]);
  printf("tree of %zu packages: All -> Installed %.3f s, Installed -> All %.3f s (medians of %d); target 0.5 s: %s\n",
         shown, toInstalled[runs / 2], toAll[runs / 2], runs, worst <= 0.5 ? "met" : "missed");
  // The dialog goes while its display still exists; the X server is stopped after that.
  dialog->Destroy();
  Pump();
  kill(g_xvfb, SIGTERM);
  waitpid(g_xvfb, nullptr, 0);
  return 0;
}
