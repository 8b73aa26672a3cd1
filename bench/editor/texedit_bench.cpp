// texedit_bench [-n KEYS] [-r RUNS] [-h]: the source window on the harness's virtual X server.
// (1) KEYS characters (default 1,000) typed into a window of at least 60 rows, 60 to a line, each
// a character event through the window's handler (the script's "UniChar" inserts it, a space
// comes as "KeyDown"; Update follows) and a paint of the whole window; the median time per
// keystroke.  (2) Repaints of the whole unchanged
// window with the line cache and without it (iCacheEnabled 0), medians of RUNS (default 21) each,
// and their ratio (target: with the cache at most a fifth of without).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/wx.h>

#include "attach.h"
#include "editor/editor.h"
#include "editor/psedit.h"
#include "editor/sourcewindow.h"
#include "gui.h"
#include "shell/app.h"
#include "shell/events.h"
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
    "[Scrivon]\n"
    "MenuDocking=1\n"
    "[memory]\n";

// A TeX source of about 2,000 lines: LaTeX's own sources where TeX Live is installed.
std::string Source() {
  std::string text;
  for (const char* path : {"/usr/share/texlive/texmf-dist/source/latex/base/ltsect.dtx",
                           "/usr/share/texlive/texmf-dist/tex/latex/base/latex.ltx"}) {
    text = testsupport::ReadFile(path);
    if (!text.empty()) break;
  }
  if (text.empty())
    for (int i = 0; i < 2000; i++) text += "\\section{Part " + std::to_string(i) + "} Some text with $x^2$ % and a comment\n";
  size_t lines = 0, at = 0;
  while (lines < 2000 && (at = text.find('\n', at)) != std::string::npos) at++, lines++;
  return text.substr(0, at == std::string::npos ? text.size() : at);
}

}  // namespace

int main(int argc, char** argv) {
  int keys = 1000, runs = 21;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-n") && i + 1 < argc) {
      keys = std::max(1, atoi(argv[++i]));
    } else if (!strcmp(argv[i], "-r") && i + 1 < argc) {
      runs = std::max(1, atoi(argv[++i]));
    } else {
      fputs("Usage: texedit_bench [-n KEYS] [-r RUNS]\n", stdout);
      return strcmp(argv[i], "-h") ? 2 : 0;
    }
  }
  namespace fs = std::filesystem;
  testsupport::Installation inst = testsupport::AttachGuiInstallation("texedit-bench", kIni);
  if (inst.root.empty()) return 1;
  fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  if (!testsupport::StartGuiInProcess()) {
    fprintf(stderr, "texedit_bench: the GUI library does not start\n");
    return 1;
  }
  testsupport::WriteFile(inst.root + "/doc.tex", Source());
  SourceWindows_Install();
  ShellRunOptions options;
  options.batch = true;
  options.prolog = inst.root + "/prolog.ps";
  testsupport::WriteFile(options.prolog,
                         "/CommandLine { pop } def\n"
                         "/DefaultCommandLine { (" + inst.root + "/doc.tex) loadbuffer pop 0 0 400 300 20 16 attachview "
                         "1 showview (DejaVu Sans Mono) 12 0 400 false 0 setdisplayfont } def\n"
                         "/UniChar { /k exch def getcursor 2 copy ( ) dup 0 k put insert setcursor pop pop } def\n"
                         "/KeyDown { pop 32 eq { getcursor 2 copy ( ) insert setcursor pop pop } if } def\n"
                         "/cache { /iCacheEnabled exch setoptparam } def\n");
  if (!Shell_Start(Scrivon_Description, options)) return 1;
  Shell_Frame()->SetSize(1500, 1030);
  testsupport::PumpEvents(500);
  Viewport* v = PSEdit_CurrentView;
  if (!v || !v->window) {
    fprintf(stderr, "texedit_bench: no source window\n");
    return 1;
  }
  auto* w = static_cast<wxWindow*>(v->window);
  if (v->rows < 60) {
    wxSize cs = w->GetClientSize(), fs = Shell_Frame()->GetClientSize();
    fprintf(stderr, "texedit_bench: the window shows %d rows, not 60 (window %dx%d, frame %dx%d)\n", v->rows, cs.x, cs.y,
            fs.x, fs.y);
    return 1;
  }
  // Every paint is the window's own paint of its whole client area into an off-screen bitmap of
  // its size (on the virtual server the screen's paints are not synchronous with the caller).
  wxSize size = w->GetClientSize();
  wxBitmap bitmap(size.x, size.y, 24);
  wxMemoryDC paintDC(bitmap);
  // (1) Typing from line 20 of the window on.
  v->cursor = {v->top + 20, 0};
  std::vector<double> strokes;
  const char* letters = "the quick brown fox jumps over the lazy dog ";
  for (int i = 0; i < keys; i++) {
    wxKeyEvent e(wxEVT_CHAR);
    e.m_uniChar = static_cast<wxChar>(letters[i % strlen(letters)]);
    e.m_keyCode = e.m_uniChar;
    e.SetEventObject(w);
    double t0 = Now();
    w->GetEventHandler()->ProcessEvent(e);
    Source_PaintWindow(w, paintDC);
    strokes.push_back(Now() - t0);
    if (i % 50 == 49) testsupport::PumpEvents(1);
    // A line of 60 characters, then the next line, as a writer would go on.
    if (i % 60 == 59) v->cursor = {v->cursor.line + 1, 0};
  }
  // (2) Whole repaints of the unchanged window.
  auto repaints = [&](int cache) {
    ScrEvent(nullptr, "cache", 1, cache);
    Source_PaintWindow(w, paintDC);
    std::vector<double> t;
    for (int r = 0; r < runs; r++) {
      double t0 = Now();
      Source_PaintWindow(w, paintDC);
      t.push_back(Now() - t0);
    }
    return Median(t);
  };
  Source_LineCacheCounts = {};
  double cached = repaints(1);
  LineCacheCounts counts = Source_LineCacheCounts;
  double direct = repaints(0);
  printf("source window of %d rows x %d columns, DejaVu Sans Mono 12 px, a buffer of %d lines from line %d\n", v->rows,
         v->cols + 1, v->buffer->lineCount, v->top);
  printf("keystroke (event, insert, Update, paint): median %.3f ms over %d keys\n", Median(strokes) * 1000, keys);
  printf("repaint of the unchanged window: %.3f ms with the line cache, %.3f ms without: ratio %.3f (target <= 0.2)\n",
         cached * 1000, direct * 1000, cached / direct);
  printf("line cache over the cached repaints: %llu copies, %llu draws\n", static_cast<unsigned long long>(counts.copies),
         static_cast<unsigned long long>(counts.draws));
  Shell_Frame()->Destroy();
  testsupport::PumpEvents(100);
  testsupport::DetachInstallation(inst);
  return 0;
}
