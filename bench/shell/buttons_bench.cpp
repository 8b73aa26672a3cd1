// buttons_bench [-r RUNS]: 1,000 owner-drawn button pictures of 32 x 32 pixels with a drawing
// script (a colour, a rectangle, a glyph of a URW font) made by Render_ButtonBitmap in the
// process, against Ghostscript drawing the same 1,000 pictures as the pages of one PostScript
// file to png16m at that size (its start included: one run of the program).  Target: at most 0.5
// times.  Medians of RUNS (5), the two interleaved.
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
#include "shell/app.h"
#include "shell/shell.h"
#include "shell/vrlbutton.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "Icon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n"
    "type1=/usr/share/fonts/type1/urw-base35//+.t1.pfb\n"
    "[memory]\n";

constexpr int kPictures = 1000;
// The glyph changes from picture to picture (A to Z), as a palette's buttons do.
std::string Script(int i) {
  return "S0 96 160 c 4 28 m 24 24 r 0 c 1 20 F 8 24 m " + std::to_string(65 + i % 26) + " s";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; i++)
    if (!strcmp(argv[i], "-r")) runs = std::max(1, atoi(argv[++i]));
  namespace fs = std::filesystem;
  std::string dir = testsupport::MakeTempDir("buttons-bench");
  std::string ps = "%!PS\n/NimbusSans-Regular findfont 20 scalefont setfont\n";
  for (int i = 0; i < kPictures; i++) {
    ps += "<< /PageSize [32 32] >> setpagedevice 0.7529 setgray 0 0 32 32 rectfill 0 0.3765 0.6275 setrgbcolor"
          " 4 4 24 24 rectfill 0 setgray 8 8 moveto <" ;
    char hex[4];
    snprintf(hex, sizeof hex, "%02x", 65 + i % 26);
    ps += std::string(hex) + "> show showpage\n";
  }
  testsupport::WriteFile(dir + "/buttons.ps", ps);

  testsupport::Installation inst = testsupport::AttachGuiInstallation("buttons-bench", kIni);
  if (inst.root.empty()) return 1;
  fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  if (!testsupport::StartGuiInProcess()) {
    fprintf(stderr, "buttons_bench: the GUI library does not start\n");
    return 1;
  }
  ShellRunOptions options;
  options.prolog = inst.root + "/prolog.ps";
  testsupport::WriteFile(options.prolog, "/CommandLine { pop } def /DefaultCommandLine { } def\n");
  if (!Shell_Start(Scrivon_Description, options)) return 1;
  testsupport::PumpEvents(200);
  ButtonFontList fonts = {{1, "x\nNimbusSans-Regular"}};
  std::vector<wxString> labels;
  for (int i = 0; i < kPictures; i++) labels.push_back(Script(i));

  // The pictures must hold what the script draws: the rectangle's colour and the glyph's black.
  {
    wxImage check = Render_ButtonBitmap(nullptr, labels[0], 32, 32, &fonts).ConvertToImage();
    int filled = 0, ink = 0;
    for (int y = 0; y < 32; y++)
      for (int x = 0; x < 32; x++) {
        filled += check.GetBlue(x, y) == 160 && check.GetGreen(x, y) == 96;
        ink += check.GetRed(x, y) < 40 && check.GetGreen(x, y) < 40 && check.GetBlue(x, y) < 40;
      }
    if (filled < 100 || ink < 20) {
      fprintf(stderr, "buttons_bench: the picture is not drawn (%d filled, %d ink pixels)\n", filled, ink);
      return 1;
    }
  }
  std::vector<double> ours, theirs;
  long pixels = 0;
  for (int r = 0; r < runs; r++) {
    double t0 = Now();
    for (const wxString& label : labels) {
      wxBitmap b = Render_ButtonBitmap(nullptr, label, 32, 32, &fonts);
      pixels += b.GetWidth() * b.GetHeight();
    }
    ours.push_back(Now() - t0);
    std::string out;
    t0 = Now();
    int rc = testsupport::Run({"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", "-r72",
                               "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-sOutputFile=" + dir + "/p%04d.png",
                               dir + "/buttons.ps"},
                              {}, &out);
    theirs.push_back(Now() - t0);
    if (rc != 0) {
      fprintf(stderr, "buttons_bench: gs failed: %s\n", out.c_str());
      return 1;
    }
  }
  printf("%d button pictures of 32 x 32 (colour, rectangle, URW glyph): Render_ButtonBitmap %.1f ms, Ghostscript png16m "
         "%.1f ms, ratio %.3f (target at most 0.5)\n",
         kPictures, Median(ours) * 1e3, Median(theirs) * 1e3, Median(ours) / Median(theirs));
  if (pixels == 0) return 1;
  Shell_Quit();
  testsupport::PumpEvents(100);
  testsupport::DetachInstallation(inst);
  testsupport::RemoveTree(dir);
  return 0;
}
