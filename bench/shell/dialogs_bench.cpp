// dialogs_bench [-r RUNS]: (1) the template readers over a resource file of 500 dialogs of 40
// items each, compiled by Debian's windres, against `windres -i FILE.res -O rc -o /dev/null`
// decoding the same file (target: at most 0.5 times); (2) a template dialog of 200 controls built
// and shown on the harness's virtual X server (target: under 200 ms).  Medians of RUNS (5).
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
#include "shell/dlgtemplate.h"
#include "shell/psdialog.h"
#include "shell/shell.h"
#include "proctiming.h"

namespace {

using benchproc::Median;
using benchproc::Now;

// The VM, Logo and Icon paths lie under texmf, so main has to copy that tree into the installation
// before it calls Shell_Start.
const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "Icon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n"
    "[memory]\n";

const char kWindres[] = "/usr/bin/x86_64-w64-mingw32-windres";

// One dialog of n items of the usual classes, in rows of four.
std::string Dialog(int name, int n, bool extended, int onlyKind = -1) {
  // The kind picks the format, and one snprintf call fills whichever is picked, so each row must
  // take exactly two integers: the item's number, then its id.
  static const char* const rows[] = {"\"Button %d\", %d, \"Button\", 0x50010000",
                                     "\"Check %d\", %d, \"Button\", 0x50010003",
                                     "\"Label %d\", %d, \"Static\", 0x50000000",
                                     "\"Text %d\", %d, \"Edit\", 0x50810080",
                                     "\"List %d\", %d, \"ListBox\", 0x50010002",
                                     "\"Combo %d\", %d, \"ComboBox\", 0x50010002",
                                     "\"Radio %d\", %d, \"Button\", 0x50010009",
                                     "\"Tip %d\", %d, \"Static\", 0x50000000"};
  // The division drops the remainder before the product: n = 39 gives a height of 20 + 9 * 16 =
  // 164.
  std::string rc = std::to_string(name) + (extended ? " DIALOGEX" : " DIALOG") + " 10, 10, 400, " +
                   std::to_string(20 + n / 4 * 16) + "\nSTYLE 0x80C800C0\nCAPTION \"Dialog " + std::to_string(name) +
                   "\"\nFONT 9, \"DejaVu Sans\"\nBEGIN\n";
  for (int i = 0; i < n; i++) {
    char item[160], text[96];
    // A tip (kind 7) takes the id of the item before it plus 1000: item 7 gets 1000 + 100 + 7 - 1
    // = 1106, while item 6 has 106.
    int kind = onlyKind >= 0 ? onlyKind : i % 8, id = kind == 7 ? 1000 + 100 + i - 1 : 100 + i;
    snprintf(text, sizeof text, rows[kind], i, id);
    // Columns are 98 units apart and rows 16, so items of 90 by 12 leave gaps of 8 and 4. Item 6
    // stands in column 2 of row 1, at 201, 21.
    snprintf(item, sizeof item, "  CONTROL %s, %d, %d, 90, 12\n", text, 5 + (i % 4) * 98, 5 + (i / 4) * 16);
    rc += item;
  }
  // OK comes on top of the n items, so callers pass one less than the total they want: 39 for 40
  // items, 199 for 200. Its id 1 stays clear of the others, which start at 100.
  return rc + "  CONTROL \"OK\", 1, \"Button\", 0x50010001, 5, " + std::to_string(5 + n / 4 * 16) + ", 50, 12\nEND\n";
}

// True when windres exits with 0. With cat as the preprocessor the script passes through
// unchanged, which is enough because Dialog writes no directives. The captured output is dropped.
bool Compile(const std::string& rc, const std::string& res) {
  std::string out;
  return testsupport::Run({kWindres, "--preprocessor=cat", "-O", "res", rc, res}, {}, &out) == 0;
}

}  // namespace

// The template readers are timed first, since they need neither the GUI nor the interpreter. The
// second part depends on its order: installation attached, texmf copied, GUI library started,
// shell started, and only then a PSDialog.
int main(int argc, char** argv) {
  int runs = 5;
  // The bound keeps argv[++i] in range, so a trailing -r is ignored. Text that is no number counts
  // as 0 and is raised to 1, which leaves Median at least one sample.
  for (int i = 1; i + 1 < argc; i++)
    if (!strcmp(argv[i], "-r")) runs = std::max(1, atoi(argv[++i]));
  namespace fs = std::filesystem;
  std::string dir = testsupport::MakeTempDir("dialogs-bench");
  std::string text;
  // Odd d gives DIALOGEX and even d DIALOG, so both template forms make up half of the file each,
  // under the names 100 to 599.
  for (int d = 0; d < 500; d++) text += Dialog(100 + d, 39, d % 2 == 1);
  testsupport::WriteFile(dir + "/many.rc", text);
  if (!Compile(dir + "/many.rc", dir + "/many.res")) {
    fprintf(stderr, "dialogs_bench: windres failed\n");
    return 1;
  }
  // Loaded once, outside the clock. The time of windres, by contrast, includes starting the
  // process and reading the file.
  std::string res = testsupport::ReadFile(dir + "/many.res");
  std::vector<double> ours, peer;
  size_t items = 0;
  for (int r = 0; r < runs; r++) {
    double t0 = Now();
    // Reset in each run, so that the printed count is that of one pass and not the sum over the
    // runs.
    items = 0;
    for (const ResDialog& d : Res_ReadDialogs(reinterpret_cast<const uint8_t*>(res.data()), res.size())) {
      DlgTemplate t;
      DlgLog log;
      Parse_DlgTemplate(d.data.data(), d.data.size(), &t, &log);
      // Converting the titles puts the text work inside the measured time, and the count gives its
      // result a use.
      for (const DlgItem& item : t.items) items += Wide2Bytes(item.title).size() > 0;
    }
    ours.push_back(Now() - t0);
    t0 = Now();
    std::string out;
    testsupport::Run({kWindres, "-i", dir + "/many.res", "-O", "rc", "-o", "/dev/null"}, {}, &out);
    peer.push_back(Now() - t0);
  }
  printf("templates: 500 dialogs of 40 items (%zu bytes, %zu titled items): ours %.2f ms, windres -O rc %.2f ms, "
         "ratio %.4f (target at most 0.5)\n",
         res.size(), items, Median(ours) * 1e3, Median(peer) * 1e3, Median(ours) / Median(peer));

  // (2) 200 controls built and shown.
  testsupport::Installation inst = testsupport::AttachGuiInstallation("dialogs-bench", kIni);
  if (inst.root.empty()) return 1;
  fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  if (!testsupport::StartGuiInProcess()) {
    fprintf(stderr, "dialogs_bench: the GUI library does not start\n");
    return 1;
  }
  ShellRunOptions options;
  options.prolog = inst.root + "/prolog.ps";
  testsupport::WriteFile(options.prolog, "/CommandLine { pop } def /DefaultCommandLine { } def\n");
  if (!Shell_Start(Scrivon_Description, options)) return 1;
  testsupport::PumpEvents(200);
  testsupport::WriteFile(dir + "/big.rc", Dialog(1, 199, false));
  if (!Compile(dir + "/big.rc", dir + "/big.res")) return 1;
  std::string big = testsupport::ReadFile(dir + "/big.res");
  std::vector<ResDialog> dialogs = Res_ReadDialogs(reinterpret_cast<const uint8_t*>(big.data()), big.size());
  if (dialogs.empty()) return 1;
  std::vector<double> shown, built;
  PSObject none = PS_makenull();
  for (int r = 0; r < runs; r++) {
    double t0 = Now();
    auto* d = new PSDialog(nullptr, dialogs[0].data.data(), static_cast<int>(dialogs[0].data.size()), none, none);
    // Both figures start from the same t0, so the built time is a part of the shown time and not
    // an addition to it.
    built.push_back(Now() - t0);
    // Show alone may leave painting pending. Update and wxYield get it done before the clock is
    // read.
    d->Show();
    d->Update();
    wxYield();
    shown.push_back(Now() - t0);
    // wxWidgets puts off the deletion of a destroyed top-level window, so the events are pumped
    // here, outside the clock, and the next run does not pay for it.
    d->Destroy();
    testsupport::PumpEvents(100);
  }
  printf("dialog of 200 controls built and shown: %.1f ms, of which built %.1f ms (target under 200 ms)\n",
         Median(shown) * 1e3, Median(built) * 1e3);
  // Where the time goes: 200 controls of one kind each (the static tips make no control).
  static const char* const kinds[] = {"buttons", "check boxes", "static texts", "text fields", "list boxes",
                                      "combo boxes", "radio buttons"};
  // Stops before kind 7, the tips. Each figure covers 199 items of the kind and the OK button.
  for (int k = 0; k < 7; k++) {
    testsupport::WriteFile(dir + "/kind.rc", Dialog(2, 199, false, k));
    if (!Compile(dir + "/kind.rc", dir + "/kind.res")) return 1;
    std::string one = testsupport::ReadFile(dir + "/kind.res");
    std::vector<ResDialog> d1 = Res_ReadDialogs(reinterpret_cast<const uint8_t*>(one.data()), one.size());
    std::vector<double> t1;
    for (int r = 0; r < runs; r++) {
      double t0 = Now();
      auto* d = new PSDialog(nullptr, d1[0].data.data(), static_cast<int>(d1[0].data.size()), none, none);
      d->Show();
      d->Update();
      wxYield();
      t1.push_back(Now() - t0);
      d->Destroy();
      testsupport::PumpEvents(50);
    }
    printf("  200 %s: %.1f ms\n", kinds[k], Median(t1) * 1e3);
  }
  // The frame goes while its installation is still attached, and the pumped events let its
  // deletion finish before the detach.
  if (wxFrame* f = Shell_Frame()) f->Destroy();
  testsupport::PumpEvents(100);
  testsupport::DetachInstallation(inst);
  testsupport::RemoveTree(dir);
  return 0;
}
