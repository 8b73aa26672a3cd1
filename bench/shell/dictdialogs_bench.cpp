// dictdialogs_bench [-r RUNS]: (1) a description dictionary of 200 controls in a flexible grid
// read into the layout model 1,000 times (target: under 1 s); (2) that dictionary dialog built and
// shown on the harness's virtual X server against a template dialog of the same 200 controls
// (compiled by Debian's windres), built and shown the same way (target: at most 1.5 times).
// Medians of RUNS (5).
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
#include "shell/dictdialog.h"
#include "shell/dlgtemplate.h"
#include "shell/psdialog.h"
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
    "Icon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n"
    "[memory]\n";

// This total includes OK, so both builders loop to kControls - 1 and add the button themselves.
constexpr int kControls = 200;

// The seven kinds, as template rows and as description types.
const char* const kRows[] = {"\"Button %d\", %d, \"Button\", 0x50010000", "\"Check %d\", %d, \"Button\", 0x50010003",
                             "\"Label %d\", %d, \"Static\", 0x50000000",  "\"Text %d\", %d, \"Edit\", 0x50810080",
                             "\"List %d\", %d, \"ListBox\", 0x50010002",  "\"Combo %d\", %d, \"ComboBox\", 0x50010002",
                             "\"Radio %d\", %d, \"Button\", 0x50010009"};
// kRows, kTypes and kLabels run in parallel: index k must mean the same kind in all three. Item 9
// takes index 9 % 7 = 2 and becomes a static text "Label 9" with id 109 in both dialogs. A kind
// added or moved in one table must follow in the others, and in the two % 7 loops.
const char* const kTypes[] = {"Button", "CheckBox", "StaticText", "TextCtrl", "ListBox", "ComboBox", "RadioButton"};
const char* const kLabels[] = {"Button", "Check", "Label", "Text", "List", "Combo", "Radio"};

// 199 controls and OK, in rows of four.
std::string Template() {
  // 200 controls give a height of 20 + 50 * 16 = 820. The last numbered item, 198, stands in row
  // 49 at y = 789, and OK in a row of its own at y = 805.
  std::string rc = "1 DIALOG 10, 10, 400, " + std::to_string(20 + kControls / 4 * 16) +
                   "\nSTYLE 0x80C800C0\nCAPTION \"Template\"\nFONT 9, \"DejaVu Sans\"\nBEGIN\n";
  for (int i = 0; i < kControls - 1; i++) {
    char item[160], text[96];
    snprintf(text, sizeof text, kRows[i % 7], i, 100 + i);
    snprintf(item, sizeof item, "  CONTROL %s, %d, %d, 90, 12\n", text, 5 + (i % 4) * 98, 5 + (i / 4) * 16);
    rc += item;
  }
  return rc + "  CONTROL \"OK\", 1, \"Button\", 0x50010001, 5, " + std::to_string(5 + kControls / 4 * 16) +
         ", 50, 12\nEND\n";
}

// The same controls in a flexible grid of four columns.
std::string Description() {
  // Builds PostScript source, which defines Big once it is executed. 16#20F0 is a PostScript radix
  // number, 8432 in decimal. The labels hold no parentheses or backslashes, so they can stand in (
  // ) without escapes.
  std::string ps = "/Big << /Label (Dictionary) /Font << /Size 9 /Name (DejaVu Sans) >> /Sizer 204 /Pos 1 /ChildProp 1"
                   " /ChildBorder 2 /ChildFlags 16#20F0 /Childs [\n";
  for (int i = 0; i < kControls - 1; i++) {
    char item[160];
    // Only size, id and label are given for a child. The place comes from the grid, unlike in
    // Template, which computes x and y for each item.
    snprintf(item, sizeof item, " << /Type /%s /ID %d /Label (%s %d) /Size [90 12] >>\n", kTypes[i % 7], 100 + i,
             kLabels[i % 7], i);
    ps += item;
  }
  return ps + " << /Type /Button /ID 1 /Label (OK) /Size [50 12] >> ] >> def\n";
}

// Make returns a new PSDialog, and it is called after the clock starts, so construction counts.
// The function takes the dialog over and destroys it after the clock has stopped; the caller must
// not keep the pointer.
template <typename Make>
double BuildAndShow(Make make) {
  double t0 = Now();
  PSDialog* d = make();
  d->Show();
  d->Update();
  // Handles the pending events, painting among them, before the time is taken.
  wxYield();
  double t = Now() - t0;
  d->Destroy();
  testsupport::PumpEvents(100);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  // Values below 1, and text that atoi reads as 0, become one run, so the medians have a sample to
  // work on.
  for (int i = 1; i + 1 < argc; i++)
    if (!strcmp(argv[i], "-r")) runs = std::max(1, atoi(argv[++i]));
  namespace fs = std::filesystem;
  std::string dir = testsupport::MakeTempDir("dictdialogs-bench");
  testsupport::WriteFile(dir + "/big.rc", Template());
  std::string out;
  // Compiled before any GUI work, so a missing or failing windres ends the run early, with its
  // output in the message.
  if (testsupport::Run({"/usr/bin/x86_64-w64-mingw32-windres", "--preprocessor=cat", "-O", "res", dir + "/big.rc",
                        dir + "/big.res"},
                       {}, &out) != 0) {
    fprintf(stderr, "dictdialogs_bench: windres failed: %s\n", out.c_str());
    return 1;
  }
  std::string res = testsupport::ReadFile(dir + "/big.res");
  std::vector<ResDialog> dialogs = Res_ReadDialogs(reinterpret_cast<const uint8_t*>(res.data()), res.size());
  if (dialogs.empty()) return 1;

  testsupport::Installation inst = testsupport::AttachGuiInstallation("dictdialogs-bench", kIni);
  if (inst.root.empty()) return 1;
  fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  if (!testsupport::StartGuiInProcess()) {
    fprintf(stderr, "dictdialogs_bench: the GUI library does not start\n");
    return 1;
  }
  ShellRunOptions options;
  options.prolog = inst.root + "/prolog.ps";
  // The description travels in the prolog, so the interpreter has defined Big by the time the
  // shell is up. The other two definitions are stubs: one drops its operand, the other does
  // nothing.
  testsupport::WriteFile(options.prolog, "/CommandLine { pop } def /DefaultCommandLine { } def\n" + Description());
  if (!Shell_Start(Scrivon_Description, options)) return 1;
  testsupport::PumpEvents(200);
  // Emptying the operand stack first makes the next check exact: executing the name Big must leave
  // one object, and that object must be a dictionary.
  PS_VStackCount = 0;
  if (PS_exec_String("Big") != 0 || PS_VStackCount != 1 || PS_type(&PS_VStack[0]) != PS_DICT) return 1;
  // The pointer is taken before the stack is cleared. The dictionary itself stays defined under
  // Big, and both parts below read it through this pointer.
  const PSDict* big = PS_VStack[0].value.dict;
  PS_VStackCount = 0;

  // (1) The model alone.
  std::vector<double> model;
  int nodes = 0;
  for (int r = 0; r < runs; r++) {
    double t0 = Now();
    for (int k = 0; k < 1000; k++) {
      // A fresh log and description for each reading keep results from piling up, and their
      // construction and destruction count in the time. So does counting the nodes. A run of 500
      // ms means 0.5 ms a reading.
      DlgLog log;
      DlgDescription d;
      Dlg_ReadDescription(big, 7, 16, 1.0, false, &d, &log);
      nodes = Dlg_CountNodes(d.layout);
    }
    model.push_back(Now() - t0);
  }
  printf("model: a description of %d controls (%d nodes) read 1,000 times: %.1f ms (target under 1000 ms)\n", kControls,
         nodes, Median(model) * 1e3);

  // (2) Built and shown, side by side.
  PSObject none = PS_makenull();
  std::vector<double> dict, templ;
  // Each round times one dialog of either sort, so a slow spell of the machine tends to touch both
  // medians and not just one side of the ratio.
  for (int r = 0; r < runs; r++) {
    templ.push_back(BuildAndShow([&] {
      return new PSDialog(nullptr, dialogs[0].data.data(), static_cast<int>(dialogs[0].data.size()), none, none);
    }));
    dict.push_back(BuildAndShow([&] { return new PSDialog(nullptr, big, none); }));
  }
  printf("dialog of %d controls built and shown: dictionary in a flexible grid %.1f ms, template %.1f ms, ratio %.2f "
         "(target at most 1.5)\n",
         kControls, Median(dict) * 1e3, Median(templ) * 1e3, Median(dict) / Median(templ));
  // Shell_Frame may give null, in which case there is nothing to destroy. The detach comes after
  // the pumping, once the frame's put-off deletion has had its turn.
  if (wxFrame* f = Shell_Frame()) f->Destroy();
  testsupport::PumpEvents(100);
  testsupport::DetachInstallation(inst);
  testsupport::RemoveTree(dir);
  return 0;
}
