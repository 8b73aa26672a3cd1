// scrivon_typing_bench [-n KEYS] [-r PEER_RUNS]: the word processor's turnaround while one types.
// clsguide.tex (texlive-latex-base-doc, 35 pages) is opened at page 15 ("#page=14") on the
// harness's virtual X server; after a click on a word of that page, KEYS (30) characters are
// typed into the page view through XTEST, one every 150 ms.  For each key the time runs from the
// key event to the moment the page view's pixels on the screen change (the paint that shows the
// character has ended); the caret does not blink (gtk-cursor-blink=false), so nothing else
// changes them.  The peer: `latex` of the file and `dvipng -D 144` of page 15 (the rerun and
// redraw a typed character costs there), median of PEER_RUNS (3).  Prints the median, the slowest
// key and the ratio; the target is a ratio of at most 0.3.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/uiaction.h>
#include <wx/wx.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

#include "gui.h"
#include "proctiming.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using benchproc::Median;
using benchproc::Now;

const char kGuide[] = "/usr/share/texlive/texmf-dist/doc/latex/base/clsguide.tex.gz";

// One dump asked for with SIGUSR1, up to the page view's last line.
std::string Dump(testsupport::Child& child) {
  kill(child.pid, SIGUSR1);
  std::string lines;
  for (std::string line; testsupport::ReadLine(child, line);) {
    lines += line + "\n";
    if (line.rfind("pageview screen ", 0) == 0) break;
  }
  return lines;
}

// The pixels of a screen rectangle, read from the X server.
class ScreenReader {
 public:
  explicit ScreenReader(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~ScreenReader() {
    if (display_) XCloseDisplay(display_);
  }
  bool Ok() const { return display_ != nullptr; }
  std::vector<char> Grab(const wxRect& r) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), r.x, r.y, static_cast<unsigned>(r.width),
                              static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<char> pixels(image->data, image->data + static_cast<size_t>(image->bytes_per_line) * image->height);
    XDestroyImage(image);
    return pixels;
  }

 private:
  Display* display_;
};

int Fail(const std::string& why, const std::string& detail = "") {
  fprintf(stderr, "scrivon_typing_bench: %s\n%s", why.c_str(), detail.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int keys = 30, peerRuns = 3;
  for (int i = 1; i + 1 < argc; i++) {
    if (!strcmp(argv[i], "-n")) keys = std::max(1, atoi(argv[++i]));
    else if (!strcmp(argv[i], "-r")) peerRuns = std::max(1, atoi(argv[++i]));
  }
  if (!fs::exists(kGuide)) return Fail(std::string("no ") + kGuide + " (texlive-latex-base-doc)");
  std::string ini = testsupport::ReadFile(testsupport::SourceTree() + "/data/TEXMF.INI");
  testsupport::Installation inst = testsupport::MakeInstallation("scrivon-bench", {"scrivon", "tnsmsg"}, ini.c_str());
  fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  for (const char* f : {"libquelt.so", "libqueltserve.so"})
    fs::copy_file(testsupport::InstallationTree() + "/bin/" + f, inst.bin + "/" + f);
  const std::string dir = inst.root + "/doc";
  fs::create_directories(dir + "/config/gtk-3.0");
  testsupport::WriteFile(dir + "/config/gtk-3.0/settings.ini", "[Settings]\ngtk-cursor-blink=false\n");
  testsupport::Run({"/bin/sh", "-c", std::string("zcat ") + kGuide + " > '" + dir + "/clsguide.tex'"}, {}, nullptr);

  // The peer: the rerun and the page.
  std::vector<double> peer;
  for (int r = 0; r < peerRuns; r++) {
    const double t0 = Now();
    testsupport::Run({"/bin/sh", "-c",
                      "cd '" + dir + "' && latex -interaction=batchmode clsguide.tex >/dev/null 2>&1 && "
                      "dvipng -q -D 144 -p =15 -l =15 -o page.png clsguide.dvi >/dev/null 2>&1"},
                     {}, nullptr);
    peer.push_back((Now() - t0) * 1000);
  }
  for (const char* f : {"clsguide.dvi", "clsguide.aux", "clsguide.log", "page.png"}) fs::remove(dir + "/" + f);

  std::vector<std::string> env = testsupport::GuiEnvironment(&inst);
  env.push_back("XDG_CONFIG_HOME=" + dir + "/config");
  testsupport::Child child = testsupport::Start(
      {inst.bin + "/scrivon", "--batch", "--dump-pageview", dir + "/clsguide.tex#page=14"}, env, true);
  std::string seen;
  bool ready = false;
  for (std::string line; !ready && testsupport::ReadLine(child, line);) {
    seen += line + "\n";
    ready = line.rfind("INFO: Start-up done", 0) == 0;
  }
  if (!ready) return Fail("the program did not start", seen);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::string dump = Dump(child);
  // The lines "pageview client W H PAGE ...", "pageview screen X Y ..." and the stop points
  // "pageview stop X Y W LINE COLUMN" (window coordinates).
  int width = 0, height = 0, page = -1, sx = 0, sy = 0, cx = -1, cy = -1;
  bool client = false, screen = false;
  std::vector<int> stop;  // x y w line of each
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    int a, b, c, d, e;
    if (sscanf(line.c_str(), "pageview client %d %d %d", &a, &b, &c) == 3) client = true, width = a, height = b, page = c;
    if (sscanf(line.c_str(), "pageview screen %d %d", &a, &b) == 2) screen = true, sx = a, sy = b;
    if (sscanf(line.c_str(), "pageview stop %d %d %d %d %d", &a, &b, &c, &d, &e) == 5) stop.insert(stop.end(), {a, b, c, d});
  }
  if (!client || !screen || page != 14) return Fail("page 15 is not shown", dump);
  const wxRect view(sx, sy, width, height);
  // A character of the page in the view, its source line known.
  for (size_t i = 0; i + 3 < stop.size(); i += 4) {
    const int x = stop[i], y = stop[i + 1], w = stop[i + 2];
    if (y > 40 && y < height - 40 && x > 40 && x < width - 80 && stop[i + 3] > 0) {
      cx = x + w / 4, cy = y - 3;
      break;
    }
  }
  if (cx < 0) return Fail("no character of page 15 in view", dump);
  if (!testsupport::StartGuiInProcess()) return Fail("the GUI library does not start");
  ScreenReader screenPixels(testsupport::XDisplay());
  if (!screenPixels.Ok()) return Fail("the X server cannot be read");
  testsupport::ClickAt(view.x + cx, view.y + cy);
  testsupport::PumpEvents(1000);

  wxUIActionSimulator sim;
  std::vector<double> turnaround;
  int missed = 0;
  for (int k = 0; k < keys; k++) {
    const std::vector<char> before = screenPixels.Grab(view);
    const double t0 = Now();
    sim.Char('a' + k % 26);
    double shown = -1;
    while (Now() - t0 < 5.0) {
      wxYield();
      if (screenPixels.Grab(view) != before) {
        shown = (Now() - t0) * 1000;
        break;
      }
    }
    if (shown < 0) missed++;
    else turnaround.push_back(shown);
    // The next key 150 ms after this one (or at once after a slow one), the screen settled.
    const double next = t0 + 0.150;
    while (Now() < next) {
      wxYield();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  kill(child.pid, SIGTERM);
  std::string rest;
  testsupport::Finish(child, &rest);
  testsupport::RemoveTree(inst.root);
  if (turnaround.empty()) return Fail("no key showed on the screen");
  const double ours = Median(turnaround), theirs = Median(peer);
  printf("typed into page 15 of clsguide.tex: %zu keys shown, %d not within 5 s\n", turnaround.size(), missed);
  printf("key to the paint that shows it:  median %.1f ms, slowest %.1f ms\n", ours,
         *std::max_element(turnaround.begin(), turnaround.end()));
  printf("latex + dvipng -D 144 of page 15: median %.1f ms (%d runs)\n", theirs, peerRuns);
  printf("ratio: %.3f (target at most 0.3)\n", ours / theirs);
  return 0;
}
