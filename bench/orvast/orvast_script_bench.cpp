// orvast_script_bench [-r RUNS]: 256 script labels, each one glyph of the Symbol font at 24 pixels
// ("S1 24 f N s", N = 0..255, the font table's entry "Symbol"), drawn into button bitmaps of
// 28 x 28 by the program's Draw_Script through the shell's VRLButton renderer in the process (on
// the harness's virtual X server), against Ghostscript drawing the same 256 glyphs of /Symbol at
// 24 points and 72 dpi into one png16m image of 16 x 16 cells (its start included: one run of the
// program).  Target: at most Ghostscript's time.  Medians of RUNS (5), the two interleaved; the
// first pass of the labels (the font caches cold) is reported apart.  Then the pictures against
// Ghostscript's: the whole page in 8 x 8 blocks and each cell in 4 x 4 blocks (a block differs by
// more than 32 levels of mean grey), with the codes whose cells differ.  BENCH_KEEP=1 keeps the folder with
// both pages (glyphs.png, ours.png).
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
#include "orvast/drawscript.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Icon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n"
    "[memory]\n";

constexpr int kGlyphs = 256, kCell = 28, kSize = 24;

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
      puts("orvast_script_bench [-r RUNS]: 256 Symbol glyphs as script labels against Ghostscript");
      return 0;
    }
    if (!strcmp(argv[i], "-r") && i + 1 < argc) runs = std::max(1, atoi(argv[++i]));
  }
  namespace fs = std::filesystem;
  std::string dir = testsupport::MakeTempDir("orvast-script-bench");
  std::string ps = "%!PS\n<< /PageSize [" + std::to_string(16 * kCell) + " " + std::to_string(16 * kCell) +
                   "] >> setpagedevice /Symbol findfont " + std::to_string(kSize) + " scalefont setfont\n";
  for (int i = 0; i < kGlyphs; i++) {
    char line[96];
    snprintf(line, sizeof line, "%d %d moveto <%02x> show\n", (i % 16) * kCell + 2, (15 - i / 16) * kCell + 6, i);
    ps += line;
  }
  ps += "showpage\n";
  testsupport::WriteFile(dir + "/glyphs.ps", ps);

  testsupport::Installation inst = testsupport::AttachGuiInstallation("orvast-script-bench", kIni);
  if (inst.root.empty()) return 1;
  fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  if (!testsupport::StartGuiInProcess()) {
    fprintf(stderr, "orvast_script_bench: the GUI library does not start\n");
    return 1;
  }
  ShellRunOptions options;
  options.prolog = inst.root + "/prolog.ps";
  testsupport::WriteFile(options.prolog, "/CommandLine { pop } def /DefaultCommandLine { } def\n");
  if (!Shell_Start(Scrivon_Description, options)) return 1;
  testsupport::PumpEvents(200);
  orvast::Install_DrawScript();
  ButtonFontList fonts = {{1, "Symbol"}};
  std::vector<wxString> labels;
  for (int i = 0; i < kGlyphs; i++) labels.push_back(wxString::Format("S2 22 m 1 %d f %d s", kSize, i));

  // The pictures must hold the glyph: alpha (a) has ink.
  {
    wxImage check = Render_ButtonBitmap(nullptr, labels['a'], kCell, kCell, &fonts).ConvertToImage();
    int ink = 0;
    for (int y = 0; y < kCell; y++)
      for (int x = 0; x < kCell; x++) ink += check.GetRed(x, y) < 80;
    if (ink < 20) {
      fprintf(stderr, "orvast_script_bench: the glyph is not drawn (%d ink pixels)\n", ink);
      return 1;
    }
  }
  std::vector<double> ours, theirs;
  double first = 0;
  long pixels = 0;
  for (int r = 0; r <= runs; r++) {
    double t0 = Now();
    for (const wxString& label : labels) {
      wxBitmap b = Render_ButtonBitmap(nullptr, label, kCell, kCell, &fonts);
      pixels += b.GetWidth() * b.GetHeight();
    }
    if (r == 0) {
      first = Now() - t0;
      continue;
    }
    ours.push_back(Now() - t0);
    std::string out;
    t0 = Now();
    int rc = testsupport::Run({"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", "-r72",
                               "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-sOutputFile=" + dir + "/glyphs.png",
                               dir + "/glyphs.ps"},
                              {}, &out);
    theirs.push_back(Now() - t0);
    if (rc != 0) {
      fprintf(stderr, "orvast_script_bench: gs failed: %s\n", out.c_str());
      return 1;
    }
  }
  printf("%d Symbol glyphs at %d pixels: Draw_Script into %d x %d button bitmaps %.1f ms (first pass %.1f ms), "
         "Ghostscript png16m %.1f ms, ratio %.3f (target at most 1.0)\n",
         kGlyphs, kSize, kCell, kCell, Median(ours) * 1e3, first * 1e3, Median(theirs) * 1e3, Median(ours) / Median(theirs));
  if (pixels == 0) return 1;
  wxImage page(wxString::FromUTF8((dir + "/glyphs.png").c_str()));
  if (page.IsOk() && page.GetWidth() == 16 * kCell) {
    int blocks = 0, differing = 0;
    std::string codes;
    wxImage composed(16 * kCell, 16 * kCell);
    for (int i = 0; i < kGlyphs; i++) {
      wxImage im = Render_ButtonBitmap(nullptr, labels[i], kCell, kCell, &fonts).ConvertToImage();
      int ox = (i % 16) * kCell, oy = (i / 16) * kCell, cell = 0;
      for (int by = 0; by < kCell; by += 4)
        for (int bx = 0; bx < kCell; bx += 4) {
          int a = 0, b = 0;
          for (int y = by; y < by + 4; y++)
            for (int x = bx; x < bx + 4; x++) {
              bool masked = im.HasMask() && im.GetRed(x, y) == im.GetMaskRed() && im.GetGreen(x, y) == im.GetMaskGreen() &&
                            im.GetBlue(x, y) == im.GetMaskBlue();
              a += masked ? 255 : im.GetRed(x, y);
              int v = masked ? 255 : im.GetRed(x, y);
              composed.SetRGB(ox + x, oy + y, v, v, v);
              b += page.GetRed(ox + x, oy + y);
            }
          blocks++;
          if (std::abs(a - b) / 16 > 32) differing++, cell++;
        }
      if (cell) codes += " " + std::to_string(i);
    }
    // The whole page in 8 x 8 blocks, as the glyph tests compare.
    int pageBlocks = 0, pageDiffering = 0;
    for (int by = 0; by + 8 <= 16 * kCell; by += 8)
      for (int bx = 0; bx + 8 <= 16 * kCell; bx += 8) {
        int a = 0, b = 0;
        for (int y = by; y < by + 8; y++)
          for (int x = bx; x < bx + 8; x++) a += composed.GetRed(x, y), b += page.GetRed(x, y);
        pageBlocks++;
        pageDiffering += std::abs(a - b) / 64 > 32;
      }
    printf("the page of the 256 pictures against Ghostscript's: %d of %d blocks of 8 x 8 differ (%.2f %%)\n",
           pageDiffering, pageBlocks, 100.0 * pageDiffering / pageBlocks);
    if (getenv("BENCH_KEEP")) composed.SaveFile(wxString::FromUTF8((dir + "/ours.png").c_str()), wxBITMAP_TYPE_PNG);
    printf("against Ghostscript's cells: %d of %d blocks of 4 x 4 differ (%.2f %%); codes whose cells differ:%s\n",
           differing, blocks, 100.0 * differing / blocks, codes.empty() ? " none" : codes.c_str());
  }
  Shell_Quit();
  testsupport::PumpEvents(100);
  testsupport::DetachInstallation(inst);
  if (getenv("BENCH_KEEP")) {
    printf("kept %s\n", dir.c_str());
  } else {
    testsupport::RemoveTree(dir);
  }
  return 0;
}
