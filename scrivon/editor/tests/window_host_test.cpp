// The source window through shellhost on the harness's virtual X server: a prolog loads a buffer,
// attaches a view of kind 20 and edits through "KeyDown" and "UniChar"; keys and clicks are real
// XTEST input from this process (wxUIActionSimulator), the window's numbers come from
// --dump-windows.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <wx/uiaction.h>
#include <wx/wx.h>

#include "gui.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "Icon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n"
    "[Scrivon]\n"
    "MenuDocking=1\n"
    "[memory]\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The script: every event is printed as "NAME a b c"; a letter without Control is left to come
// back as "UniChar" (UndefinedKey), which inserts it at the cursor; a left click puts the cursor
// at the cell; Return saves the buffer.
std::string Prolog(const std::string& file) {
  return "/CommandLine { pop } def\n"
         "/pr { 20 string cvs print } def\n"
         "/DefaultCommandLine { (" + file + ") loadbuffer pop 0 0 400 300 20 16 attachview 1 showview (ready\\n) print } def\n"
         "/KeyDown { /m exch def /k exch def (KeyDown ) print k pr ( ) print m pr (\\n) print\n"
         "  k 65 ge k 90 le and m 1 and 0 eq and { /UndefinedKey k setoptparam } if\n"
         "  k 172 eq { /UndefinedKey 1196 setoptparam } if\n"
         "  k 13 eq { savebuffer (saved\\n) print } if } def\n"
         "/UniChar { /k exch def (UniChar ) print k pr (\\n) print\n"
         "  getcursor 2 copy ( ) dup 0 k put insert setcursor pop pop } def\n"
         "/UndefinedKey { (UndefinedKey ) print exch pr ( ) print pr (\\n) print } def\n"
         "/LBUTTONDOWN { /c exch def /r exch def pop (LBUTTONDOWN ) print r pr ( ) print c pr (\\n) print\n"
         "  c 0 ge { r c setcursor } if } def\n"
         "/LBUTTONUP { /c exch def /r exch def pop (LBUTTONUP ) print r pr ( ) print c pr (\\n) print } def\n"
         "/MOUSEMOVE { /c exch def /r exch def pop (MOUSEMOVE ) print r pr ( ) print c pr (\\n) print } def\n";
}

struct TeXEditLine {
  int cellW = 0, cellH = 0, margin = 0, top = -1, left = -1, rows = 0, cols = 0, cx = 0, cy = 0;
};

class SourceWindowHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::StartGuiInProcess()) << "the GUI library does not start on the virtual display";
    inst = testsupport::MakeInstallation("texedit-host", {"shellhost", "tnsmsg"}, kIni);
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  }
  void TearDown() override { testsupport::RemoveTree(inst.root); }

  // Reads the child's lines until one holds `part` (all lines read go to *seen).
  bool WaitFor(const std::string& part, std::string* seen) {
    std::string line;
    while (testsupport::ReadLine(host, line)) {
      *seen += line + "\n";
      if (Has(line, part)) return true;
    }
    return false;
  }
  TeXEditLine Dump(std::string* seen) {
    kill(host.pid, SIGUSR1);
    TeXEditLine t;
    std::string line;
    while (testsupport::ReadLine(host, line)) {
      *seen += line + "\n";
      std::smatch m;
      std::regex re("^texedit (\\d+) (\\d+) (\\d+) (\\d+) (\\d+) (\\d+) (\\d+) (-?\\d+) (-?\\d+)$");
      if (std::regex_match(line, m, re)) {
        int* f[] = {&t.cellW, &t.cellH, &t.margin, &t.top, &t.left, &t.rows, &t.cols, &t.cx, &t.cy};
        for (int i = 0; i < 9; i++) *f[i] = std::stoi(m[i + 1]);
      }
      if (line.rfind("status ", 0) == 0 || line.rfind("pane ", 0) == 0) {
        if (t.cellW) return t;
      }
    }
    return t;
  }
  // The events the script printed since the last call (the run's output is read as it comes).
  void Settle() { testsupport::PumpEvents(300); }

  testsupport::Installation inst;
  testsupport::Child host;
};

TEST_F(SourceWindowHost, KeysCharactersClicksAndTheDump) {
  std::string file = inst.root + "/doc.tex";
  testsupport::WriteFile(file, "a\tb\nline two\n");
  std::string prolog = inst.root + "/prolog.ps";
  testsupport::WriteFile(prolog, Prolog(file));
  host = testsupport::Start({inst.bin + "/shellhost", "--batch", "--dump-windows", prolog},
                            testsupport::GuiEnvironment(&inst));
  std::string seen;
  ASSERT_TRUE(WaitFor("ready", &seen)) << seen;
  testsupport::PumpEvents(500);
  TeXEditLine t = Dump(&seen);
  ASSERT_GT(t.cellW, 0) << seen;
  // DejaVu Sans Mono at 10 points: a grid of equal cells, the margin from the cell width.
  EXPECT_EQ(t.margin, (t.cellW & ~1) + t.cellW + 2);
  EXPECT_GE(t.cellH, t.cellW);
  EXPECT_EQ(t.top, 0);
  EXPECT_EQ(t.left, 0);
  EXPECT_GT(t.rows, 2);
  EXPECT_GT(t.cols, 10);

  wxUIActionSimulator sim;
  auto click = [&](int64_t cell, int row) {
    sim.MouseMove(t.cx + t.margin + static_cast<int>(cell) * t.cellW + t.cellW / 2, t.cy + row * t.cellH + t.cellH / 2);
    testsupport::PumpEvents(50);
    sim.MouseClick();
    testsupport::PumpEvents(200);
  };
  // A click in the margin is column -1; on cell 5 of "a<TAB>b" the tab (column 1); on cell 8 the b.
  sim.MouseMove(t.cx + 2, t.cy + t.cellH / 2);
  testsupport::PumpEvents(50);
  sim.MouseClick();
  testsupport::PumpEvents(200);
  click(5, 0);
  click(8, 0);
  // Typing: each letter a "KeyDown" that the script leaves undefined, then its "UniChar".
  sim.Char('x');
  sim.Char('y');
  testsupport::PumpEvents(200);
  // Ctrl+S: "KeyDown" 83 with modifier 1, consumed: no "UniChar".
  sim.Char('s', wxMOD_CONTROL);
  testsupport::PumpEvents(200);
  // The space bar comes as "KeyDown" with the space's code.
  sim.Char(' ');
  testsupport::PumpEvents(200);
  // F5 (mapped to 172) marked undefined by the script: "UndefinedKey" at its release, with the
  // setting's low byte and the rest.
  sim.Char(WXK_F5);
  testsupport::PumpEvents(200);
  // Control and Alt together (AltGr): "KeyDown" with modifier 3, passed on, then "UniChar".
  sim.Char('2', wxMOD_CONTROL | wxMOD_ALT);
  testsupport::PumpEvents(200);
  // A double click sends the down event again; dragging sends "MOUSEMOVE" with the cells.
  sim.MouseMove(t.cx + t.margin + 3 * t.cellW + t.cellW / 2, t.cy + t.cellH + t.cellH / 2);
  testsupport::PumpEvents(50);
  sim.MouseDblClick();
  testsupport::PumpEvents(300);
  sim.MouseMove(t.cx + t.margin + t.cellW / 2, t.cy + t.cellH + t.cellH / 2);
  testsupport::PumpEvents(50);
  sim.MouseDown();
  testsupport::PumpEvents(50);
  for (int cell = 1; cell <= 5; cell++) {
    sim.MouseMove(t.cx + t.margin + cell * t.cellW + t.cellW / 2, t.cy + t.cellH + t.cellH / 2);
    testsupport::PumpEvents(30);
  }
  sim.MouseUp();
  testsupport::PumpEvents(200);
  // Control+Tab goes to the frame, not to the script.
  sim.Char(WXK_TAB, wxMOD_CONTROL);
  testsupport::PumpEvents(300);
  click(8, 1);
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(WaitFor("saved", &seen)) << seen;
  kill(host.pid, SIGTERM);
  std::string rest;
  testsupport::Finish(host, &rest);
  seen += rest;

  for (const char* part : {"LBUTTONDOWN 0 -1\n", "LBUTTONDOWN 0 1\n", "LBUTTONDOWN 0 2\n", "KeyDown 88 0\nUniChar 120\n",
                           "KeyDown 89 0\nUniChar 121\n", "KeyDown 83 1\nKeyDown 32 0\nKeyDown 172 0\nUndefinedKey 172 4\n",
                           "KeyDown 50 3\nUniChar 50\n",
                           "LBUTTONDOWN 1 3\nLBUTTONUP 1 3\nLBUTTONDOWN 1 3\nLBUTTONUP 1 3\n", "LBUTTONDOWN 1 0\n",
                           "MOUSEMOVE 1 2\n", "MOUSEMOVE 1 5\nLBUTTONUP 1 5\n", "LBUTTONDOWN 1 8\nLBUTTONUP 1 8\nKeyDown 13 0\n"})
    EXPECT_TRUE(Has(seen, part)) << part << "\n" << seen;
  EXPECT_FALSE(Has(seen, "KeyDown 9 ")) << "Control+Tab reached the script\n" << seen;
  // The log: Control+Tab posted to the frame, the stable focus after a button.
  std::string log;
  testsupport::Run({inst.bin + "/tnsmsg", "list"}, testsupport::GuiEnvironment(&inst), &log);
  EXPECT_TRUE(Has(log, "wxPostEvent(Ctrl+TAB) to frame")) << log;
  EXPECT_TRUE(Has(log, "Stable focus changed to TeXEdit")) << log;
  // A letter taken as "UniChar" leaves nothing for its release.
  EXPECT_FALSE(Has(seen, "UniChar 121\nUndefinedKey")) << seen;
  EXPECT_EQ(testsupport::ReadFile(file), "a\txy2b\nline two\n");
}

}  // namespace
