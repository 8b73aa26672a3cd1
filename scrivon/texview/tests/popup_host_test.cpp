// The cancel popup through shellhost on the harness's virtual X server: a document that never
// ends a page keeps the GUI thread inside the engine; after a second the popup shows at the
// bottom right of the frame's client area, painted (so the GUI thread paints meanwhile), and a
// click on it (XTEST, from this process) ends the run and hides it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <wx/dcscreen.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include "gui.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "Icon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n"
    "[memory]\n";

struct Geometry {
  bool found = false;
  std::string id;
  int w = 0, h = 0, x = 0, y = 0;
};

// A window of that name on the virtual display (xwininfo's tree).
Geometry FindWindow(const std::string& name) {
  std::string out;
  testsupport::Run({"/usr/bin/xwininfo", "-root", "-tree"}, testsupport::GuiEnvironment(), &out);
  std::regex re("(0x[0-9a-f]+) \"" + name + "\": \\([^)]*\\)  (\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)");
  std::smatch m;
  Geometry g;
  if (std::regex_search(out, m, re)) {
    g = {true, m[1], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
  }
  return g;
}

bool Viewable(const std::string& id) {
  std::string out;
  testsupport::Run({"/usr/bin/xwininfo", "-id", id}, testsupport::GuiEnvironment(), &out);
  return out.find("IsViewable") != std::string::npos;
}

// Pixels of the popup's text colours on the screen: red and cyan.
void CountColours(const Geometry& g, int* red, int* cyan) {
  wxScreenDC screen;
  wxBitmap bitmap(g.w, g.h);
  wxMemoryDC dc(bitmap);
  dc.Blit(0, 0, g.w, g.h, &screen, g.x, g.y);
  dc.SelectObject(wxNullBitmap);
  wxImage image = bitmap.ConvertToImage();
  *red = *cyan = 0;
  for (int y = 0; y < g.h; y++)
    for (int x = 0; x < g.w; x++) {
      int r = image.GetRed(x, y), gr = image.GetGreen(x, y), b = image.GetBlue(x, y);
      if (r > 200 && gr < 80 && b < 80) ++*red;
      if (r < 80 && gr > 200 && b > 200) ++*cyan;
    }
}

TEST(CancelPopupHost, AHangingRunShowsThePopupAndAClickEndsIt) {
  ASSERT_TRUE(testsupport::StartGuiInProcess()) << "the GUI library does not start on the virtual display";
  testsupport::Installation inst = testsupport::MakeInstallation("texrun-popup", {"shellhost"}, kIni);
  fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  for (const char* f : {"libquelt.so", "libqueltserve.so"})
    fs::copy_file(testsupport::InstallationTree() + "/bin/" + f, inst.bin + "/" + f);
  std::string doc = inst.root + "/loop.tex";
  testsupport::WriteFile(doc, "\\loop\\iftrue\\repeat\n\\bye\n");
  std::string prolog = inst.root + "/prolog.ps";
  testsupport::WriteFile(prolog, "/CommandLine { pop } def\n"
                                 "/DefaultCommandLine { (* Console *) loadbuffer pop (" + doc + ") loadbuffer pop\n"
                                 "  (libquelt.so) tex.processor (tex start\\n) print\n"
                                 "  (" + doc + ") () (tex) tex.start (returned ) print == (\\n) print } def\n");
  testsupport::Child host = testsupport::Start({inst.bin + "/shellhost", "--batch", "--quit-after-startup", prolog},
                                               testsupport::GuiEnvironment(&inst));
  std::string line, seen;
  while (testsupport::ReadLine(host, line) && line != "tex start") seen += line + "\n";
  ASSERT_EQ(line, "tex start") << seen;
  Clock::time_point start = Clock::now();
  Geometry popup;
  while (Clock::now() - start < std::chrono::seconds(15)) {
    popup = FindWindow("TeX is hanging. Click here to resume it.");
    if (popup.found && Viewable(popup.id)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  double shownAfter = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(popup.found && Viewable(popup.id)) << "no popup";
  // The second of counted time is the cancel clock's own test; here the line may be read late.
  EXPECT_LT(shownAfter, 6.0);
  EXPECT_EQ(popup.w, 400);
  EXPECT_EQ(popup.h, 30);
  Geometry frame = FindWindow("Varnel Scrivon - prototype");
  ASSERT_TRUE(frame.found);
  EXPECT_EQ(popup.x + popup.w, frame.x + frame.w) << "the client area's right edge";
  EXPECT_LE(popup.y + popup.h, frame.y + frame.h);
  EXPECT_GT(popup.y + popup.h, frame.y + frame.h - 100) << "above the status bar";

  // Its text is painted, in one of its two colours, while the GUI thread is inside the engine.
  // (The blink itself is the cancel clock's, tested on its own; this process's reads of the
  // screen do not follow the popup's later repaints.)
  int r = 0, c = 0;
  CountColours(popup, &r, &c);
  EXPECT_GT(r + c, 40) << "the popup's text is not on the screen";

  wxUIActionSimulator sim;
  sim.MouseMove(popup.x + popup.w / 2, popup.y + popup.h / 2);
  testsupport::PumpEvents(50);
  sim.MouseClick();
  testsupport::PumpEvents(50);
  while (testsupport::ReadLine(host, line) && line.rfind("returned", 0) != 0) seen += line + "\n";
  EXPECT_EQ(line, "returned true") << seen;
  bool hidden = false;
  for (int i = 0; i < 40 && !hidden; i++) {
    Geometry after = FindWindow("TeX is hanging. Click here to resume it.");
    hidden = !(after.found && Viewable(after.id));
    if (!hidden) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(hidden) << "the popup hides when the call returns";
  EXPECT_EQ(testsupport::Finish(host, &seen), 0) << seen;
  testsupport::RemoveTree(inst.root);
}

}  // namespace
