// menus_bench [-r RUNS]: (1) a menu bar of 20 menus with 100 items each built by setmenuitem from a
// prolog on the GUI library's menus, on the harness's virtual X server (target: under 300 ms);
// (2) 10,000 lookups on the in-memory menu model of the same shape, by path (each path given
// again, so that the walk finds and replaces its item) and by id (target: under 50 ms).  Medians
// of RUNS (5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/wx.h>

#include "Parvex.h"
#include "attach.h"
#include "gui.h"
#include "pskernel/pskernel.h"
#include "shell/app.h"
#include "shell/menus.h"
#include "shell/shell.h"
#include "proctiming.h"

namespace {

using benchproc::Median;
using benchproc::Now;

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "[memory]\n";

const char kBuild[] =
    "/s 40 string def "
    "0 1 19 { /m exch def 0 1 99 { /i exch def s 0 (Menu) putinterval m 2 string cvs dup length /n exch def "
    "s exch 4 exch putinterval s 4 n add (>Item ) putinterval i 3 string cvs dup length /k exch def "
    "s exch 10 n add exch putinterval s 0 10 n add k add getinterval m 100 mul i add 3 add setmenuitem } for } for";

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; i++)
    if (!strcmp(argv[i], "-r")) runs = std::max(1, atoi(argv[++i]));
  namespace fs = std::filesystem;
  testsupport::Installation inst = testsupport::AttachGuiInstallation("menus-bench", kIni);
  if (inst.root.empty()) return 1;
  fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  if (!testsupport::StartGuiInProcess()) {
    fprintf(stderr, "menus_bench: the GUI library does not start\n");
    return 1;
  }
  ShellRunOptions options;
  options.prolog = inst.root + "/prolog.ps";
  testsupport::WriteFile(options.prolog, "/CommandLine { pop } def /DefaultCommandLine { } def\n");
  if (!Shell_Start(Scrivon_Description, options)) return 1;

  std::vector<double> gui, model;
  for (int r = 0; r < runs; r++) {
    // Each run on an empty menu bar.
    wxMenuBar* bar = Shell_Frame()->GetMenuBar();
    while (bar->GetMenuCount() > 0) delete bar->Remove(0);
    double t0 = Now();
    if (PS_exec_String(kBuild) != 0) return 1;
    gui.push_back(Now() - t0);
    if (bar->GetMenuCount() != 20 || bar->GetMenu(19)->GetMenuItemCount() != 100) return 1;

    MenuModel m;
    Menu_SetBackend(&m);
    std::vector<std::u16string> paths;
    for (int a = 0; a < 20; a++)
      for (int b = 0; b < 100; b++) {
        std::string p = "Menu" + std::to_string(a) + ">Item " + std::to_string(b);
        paths.emplace_back(p.begin(), p.end());
        Add_MenuItem(paths.back(), a * 100 + b + 3, 10, u'>');
      }
    double t1 = Now();
    int found = 0;
    for (int k = 0; k < 5000; k++) {
      Add_MenuItem(paths[(k * 7919) % paths.size()], (k * 7919) % 2000 + 3, 10, u'>');
      found += Find_AnyItem((k * 104729) % 2000 + 3) ? 1 : 0;
    }
    model.push_back(Now() - t1);
    Menu_InstallFrame(Shell_Frame());
    if (found != 5000) return 1;
  }
  printf("setmenuitem, 20 x 100 items on the GUI library's menu bar: %.1f ms (median of %d; target < 300 ms)\n",
         Median(gui) * 1000, runs);
  printf("10,000 lookups on the menu model (5,000 by path, 5,000 by id): %.1f ms (target < 50 ms)\n",
         Median(model) * 1000);
  Shell_Frame()->Destroy();
  testsupport::PumpEvents(100);
  testsupport::DetachInstallation(inst);
  return 0;
}
