// The source window in the test process on the harness's virtual X server: the wheel (a delta of
// 0 ignored, small notches summed, Control as "ZOOM", Shift across), the scroll codes with the
// cursor kept inside the margins, the caret on the grid (after a tab, an unclamped cursor held to
// the window) and the focus-less caret box in pixels.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <wx/uiaction.h>
#include <wx/wx.h>

#include "attach.h"
#include "editor/editor.h"
#include "editor/psedit.h"
#include "editor/sourcewindow.h"
#include "editor/texedit.h"
#include "gui.h"
#include "shell/app.h"
#include "shell/events.h"
#include "shell/shell.h"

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

std::string g_console;
void Console(const char* text) { g_console += text, g_console += "\n"; }

class SourceWindowGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst = testsupport::AttachGuiInstallation("texedit-gui", kIni);
    ASSERT_FALSE(inst.root.empty());
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
    ASSERT_TRUE(testsupport::StartGuiInProcess()) << "the GUI library does not start on the virtual display";
    std::string text = "a\tb\n";
    for (int i = 2; i <= 300; i++) text += "line " + std::to_string(i) + "\n";
    testsupport::WriteFile(inst.root + "/doc.tex", text);
    SourceWindows_Install();
    ShellRunOptions options;
    options.batch = true;
    options.consoleSink = Console;
    options.prolog = inst.root + "/prolog.ps";
    testsupport::WriteFile(options.prolog,
                           "/CommandLine { pop } def\n"
                           "/DefaultCommandLine { (" + inst.root + "/doc.tex) loadbuffer pop 0 0 400 300 20 16 attachview "
                           "1 showview } def\n"
                           "/pr { 20 string cvs print } def /LBUTTONDOWN { pop pop pop } def /LBUTTONUP { pop pop pop } def\n"
                           "/cache { /iCacheEnabled exch setoptparam } def /extend { /Cell-Extend exch setoptparam } def\n"
                           "/caretwidth { /CaretWidth exch setoptparam } def\n"
                           "/colour { setsrccolor } def /white17 { (255,255,255) 17 setsrccolor* } def\n"
                           "/showcolour { currentsrccolor 3 { pr ( ) print } repeat (\\n) print } def\n"
                           "/font { (DejaVu Sans Mono) exch 0 400 false 0 setdisplayfont } def\n"
                           "/showfont { pop pop /w exch def pop /h exch def pop h pr ( ) print w pr (\\n) print } def\n"
                           "/getfont { getdisplayfont showfont } def\n"
                           "/ZOOM { (ZOOM ) print 3 -1 roll pr ( ) print exch pr ( ) print pr (\\n) print } def\n");
    ASSERT_TRUE(Shell_Start(Scrivon_Description, options));
    testsupport::PumpEvents(300);
    view = PSEdit_CurrentView;
  }
  static void TearDownTestSuite() { testsupport::DetachInstallation(inst); }

  static Viewport* View() { return view; }
  static wxWindow* Window() { return View() ? static_cast<wxWindow*>(View()->window) : nullptr; }
  static void Wheel(int rotation, int delta, bool horizontal = false, bool control = false, bool shift = false) {
    wxMouseEvent e(wxEVT_MOUSEWHEEL);
    e.m_wheelRotation = rotation;
    e.m_wheelDelta = delta;
    e.m_linesPerAction = 3;
    e.m_wheelAxis = horizontal ? wxMOUSE_WHEEL_HORIZONTAL : wxMOUSE_WHEEL_VERTICAL;
    e.SetRawControlDown(control);
    e.SetControlDown(control);
    e.SetShiftDown(shift);
    e.SetEventObject(Window());
    Window()->GetEventHandler()->ProcessEvent(e);
  }
  static inline testsupport::Installation inst;
  static inline Viewport* view = nullptr;
};

TEST_F(SourceWindowGui, WheelAndScrollCodes) {
  ASSERT_NE(Window(), nullptr);
  Viewport* v = View();
  ASSERT_GT(v->rows, 5);
  v->top = 0, v->left = 0;
  // A delta of 0 is a broken event: ignored, no division.
  Wheel(-120, 0);
  EXPECT_EQ(v->top, 0);
  // Three small notches of 40 with a delta of 120 make one step of three lines.
  for (int i = 0; i < 2; i++) Wheel(-40, 120);
  EXPECT_EQ(v->top, 0);
  Wheel(-40, 120);
  EXPECT_EQ(v->top, 3);
  Wheel(120, 120);
  EXPECT_EQ(v->top, 0);
  // Shift scrolls across, a horizontal wheel the other way round.
  Wheel(-120, 120, false, false, true);
  EXPECT_EQ(v->left, 3);
  Wheel(-120, 120, true);
  EXPECT_EQ(v->left, 0);
  // Control: "ZOOM" with the axis, the rotation and the delta.
  g_console.clear();
  Wheel(-120, 120, false, true);
  testsupport::PumpEvents(50);
  EXPECT_NE(g_console.find("ZOOM 0 -120 120"), std::string::npos) << g_console;
  EXPECT_EQ(v->top, 0);

  // Code 3 goes to the largest position, -3 to 0; the cursor stays inside the shown lines.
  int64_t max = v->buffer->lineCount - v->rows;
  Source_Scroll(v, false, 3, 0);
  EXPECT_EQ(v->top, max);
  EXPECT_GE(v->cursor.line, v->top);
  EXPECT_LT(v->cursor.line, static_cast<int64_t>(v->top) + v->rows);
  Source_Scroll(v, false, -3, 0);
  EXPECT_EQ(v->top, 0);
  EXPECT_LT(v->cursor.line, v->rows);
  Source_Scroll(v, false, 1, 0);
  EXPECT_EQ(v->top, 1);
  Source_Scroll(v, false, 0, 1000000);  // clamped
  EXPECT_EQ(v->top, max);
  Source_Scroll(v, false, -4, 1LL << 40);
  EXPECT_EQ(v->top, 0);
}

TEST_F(SourceWindowGui, CaretOnTheGridAndItsBox) {
  ASSERT_NE(Window(), nullptr);
  Viewport* v = View();
  const SourceCells& c = Source_Cells();
  v->top = 0, v->left = 0;
  struct {
    int32_t line;
    int16_t col;
    int64_t cell;
  } cases[] = {{0, 0, 0}, {0, 1, 1}, {0, 2, 8}, {0, 3, 9}, {1, 4, 4}};
  for (auto& k : cases) {
    v->cursor = {k.line, k.col};
    CaretPlace p = Source_CaretPlace(v);
    EXPECT_EQ(p.col, k.cell) << k.line << "," << k.col;
    EXPECT_EQ(p.x, c.margin + k.cell * c.width);
    EXPECT_EQ(p.y, k.line * c.height);
  }
  // An unclamped cursor far outside: the arithmetic in 64 bits, the box held to the window.
  v->cursor = {INT32_MAX, INT16_MAX};
  CaretPlace far = Source_CaretPlace(v);
  EXPECT_EQ(far.row, INT32_MAX);
  EXPECT_LE(far.x, v->winWidth + 1);
  EXPECT_LE(far.y, v->winHeight + 1);
  v->cursor = {-5, -5};
  CaretPlace before = Source_CaretPlace(v);
  EXPECT_GE(before.y, -c.height);
  EXPECT_GE(before.x, c.margin - 1);

  // Without the focus the caret is a box one pixel larger, in the inverse of colour 24.
  v->cursor = {1, 2};
  wxWindow* w = Window();
  wxWindow* other = Shell_Frame();
  other->SetFocus();
  wxFocusEvent kill(wxEVT_KILL_FOCUS, w->GetId());
  kill.SetEventObject(w);
  w->GetEventHandler()->ProcessEvent(kill);
  w->Refresh();
  testsupport::PumpEvents(300);
  wxImage unfocused;
  ASSERT_TRUE(testsupport::WindowPicture(w, unfocused));
  CaretPlace p = Source_CaretPlace(v);
  wxColour box(255, 55, 255);
  int bx = p.x - 1, by = p.y + p.h / 2;
  EXPECT_EQ(wxColour(unfocused.GetRed(bx, by), unfocused.GetGreen(bx, by), unfocused.GetBlue(bx, by)), box);
}

TEST_F(SourceWindowGui, TheLineCache) {
  ASSERT_NE(Window(), nullptr);
  Viewport* v = View();
  wxWindow* w = Window();
  v->top = 0, v->left = 0;
  auto repaint = [&] {
    Source_LineCacheCounts = {};
    w->Refresh();
    w->Update();
    testsupport::PumpEvents(100);
    return Source_LineCacheCounts;
  };
  auto setting = [&](const char* proc, int value) {
    ScrEvent(nullptr, proc, 1, value);
    testsupport::PumpEvents(50);
  };
  repaint();
  // Unchanged lines are copies of the cache's rows.
  LineCacheCounts again = repaint();
  EXPECT_EQ(again.draws, 0u);
  EXPECT_GE(again.copies, static_cast<uint64_t>(v->rows) - 1);
  wxImage cached;
  ASSERT_TRUE(testsupport::WindowPicture(w, cached));
  // Without the cache (iCacheEnabled 0, or Cell-Extend 0) lines are drawn directly, to the same
  // picture.
  for (const char* proc : {"cache", "extend"}) {
    setting(proc, 0);
    LineCacheCounts off = repaint();
    EXPECT_EQ(off.draws + off.copies, 0u) << proc;
    wxImage direct;
    ASSERT_TRUE(testsupport::WindowPicture(w, direct));
    int differ = 0;
    for (int y = 0; y < direct.GetHeight(); y++)
      for (int x = 0; x < direct.GetWidth(); x++)
        differ += direct.GetRed(x, y) != cached.GetRed(x, y) || direct.GetBlue(x, y) != cached.GetBlue(x, y);
    EXPECT_EQ(differ, 0) << proc;
    setting(proc, 1);
  }
  // A scroll by one line: the lines already painted are copies, one line is new.
  repaint();
  Source_LineCacheCounts = {};
  Source_Scroll(v, false, 1, 0);
  w->Update();
  testsupport::PumpEvents(100);
  EXPECT_LE(Source_LineCacheCounts.draws, 2u);
  Source_Scroll(v, false, -3, 0);
}

// The colour and font rows: a colour change rebuilds the line cache and shows in the pixels;
// "r,g,b" texts; a pixel size outside 1..1000 keeps the font.
TEST_F(SourceWindowGui, ColoursAndFonts) {
  ASSERT_NE(Window(), nullptr);
  Viewport* v = View();
  wxWindow* w = Window();
  v->top = 0, v->left = 0, v->cursor = {0, 0};
  auto repaint = [&] {
    Source_LineCacheCounts = {};
    w->Refresh();
    w->Update();
    testsupport::PumpEvents(100);
    return Source_LineCacheCounts;
  };
  repaint();
  EXPECT_EQ(repaint().draws, 0u);
  // setsrccolor r g b index: the background blue, then back.
  ScrEvent(nullptr, "colour", 4, 0, 0, 255, 17);
  LineCacheCounts after = repaint();
  EXPECT_GT(after.draws, 0u) << "a colour change rebuilds the cache";
  const SourceCells& c = Source_Cells();
  g_console.clear();
  ScrEvent(nullptr, "showcolour", 1, 17);
  testsupport::PumpEvents(50);
  EXPECT_EQ(g_console, "255 0 0 \n") << "currentsrccolor gives r g b (printed from the top: b g r)";
  // "r,g,b" text: colour 17 back to white.
  ScrEvent(nullptr, "white17", 0);
  g_console.clear();
  ScrEvent(nullptr, "showcolour", 1, 17);
  testsupport::PumpEvents(50);
  EXPECT_EQ(g_console, "255 255 255 \n");

  // Pixel sizes: 1000 and 1 are taken, 0 and 1001 keep the font.
  int cell10 = c.height;
  ScrEvent(nullptr, "font", 1, 20);
  testsupport::PumpEvents(50);
  int cell20 = c.height;
  EXPECT_GT(cell20, cell10);
  for (int bad : {0, 1001, -5000}) {
    ScrEvent(nullptr, "font", 1, bad);
    testsupport::PumpEvents(20);
    EXPECT_EQ(c.height, cell20) << bad;
  }
  g_console.clear();
  ScrEvent(nullptr, "getfont", 0);
  testsupport::PumpEvents(50);
  EXPECT_EQ(g_console, "20 400\n");
  ScrEvent(nullptr, "font", 1, 13);
  testsupport::PumpEvents(100);

  // Cell-Extend above 16 counts as 16; CaretWidth is held to 1..64 (the cache's bitmap and the
  // caret stay bounded).
  int one = c.width;
  struct {
    int extend, cells;
  } extends[] = {{2, 2}, {16, 16}, {40, 16}, {1, 1}};
  for (auto& e : extends) {
    ScrEvent(nullptr, "extend", 1, e.extend);
    ScrEvent(nullptr, "font", 1, 13);
    testsupport::PumpEvents(20);
    EXPECT_EQ(c.width, e.cells * one) << e.extend;
  }
  struct {
    int set, width;
  } carets[] = {{0, 1}, {-7, 1}, {3, 3}, {64, 64}, {100000, 64}, {2, 2}};
  for (auto& k : carets) {
    ScrEvent(nullptr, "caretwidth", 1, k.set);
    EXPECT_EQ(Source_CaretPlace(v).w, k.width) << k.set;
  }
}

// The system clipboard against xclip on the same display: copied text read by xclip, text that
// xclip holds pasted, in UTF-8 (a character outside the 16-bit range included).
TEST_F(SourceWindowGui, TheClipboardAgainstXclip) {
  ASSERT_NE(Window(), nullptr);
  auto xclipOut = [] {
    testsupport::Child c = testsupport::Start({"/usr/bin/xclip", "-selection", "clipboard", "-o"}, testsupport::GuiEnvironment(), false);
    // We own the selection: answer xclip's requests until it has written and ended (10 s at most,
    // then it is ended).
    std::string out;
    for (int waited = 0; waited < 10000; waited += 20) {
      testsupport::PumpEvents(20);
      int status = 0;
      pollfd p{c.outFd, POLLIN, 0};
      if (poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP))) {
        char buf[4096];
        ssize_t n = read(c.outFd, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n));
        if (n == 0) break;
      }
      (void)status;
    }
    kill(c.pid, SIGTERM);
    std::string rest;
    testsupport::Finish(c, &rest);
    return out + rest;
  };
  ASSERT_TRUE(Copy_ToClipboard(View()->buffer, 1, 0, 1, 4));
  EXPECT_EQ(xclipOut(), "line");
  ASSERT_TRUE(Edit_Clipboard.Open());
  Edit_Clipboard.SetText(u"h\u00e9llo \U0001F600");
  Edit_Clipboard.Close();
  EXPECT_EQ(xclipOut(), "h\xc3\xa9llo \xf0\x9f\x98\x80");

  // xclip holds "grüß 𝄞" until it is taken (it stays in the foreground with -quiet).
  std::string file = inst.root + "/clip.txt";
  testsupport::WriteFile(file, "gr\xc3\xbc\xc3\x9f \xf0\x9d\x84\x9e");
  int in = open(file.c_str(), O_RDONLY);
  testsupport::Child holder =
      testsupport::Start({"/usr/bin/xclip", "-selection", "clipboard", "-i", "-quiet"}, testsupport::GuiEnvironment(), true, in);
  close(in);
  testsupport::PumpEvents(500);
  ASSERT_TRUE(Edit_Clipboard.Open());
  EXPECT_TRUE(Edit_Clipboard.HasText());
  EXPECT_EQ(Edit_Clipboard.GetText(), u"gr\u00fc\u00df \U0001D11E");
  Edit_Clipboard.Close();
  kill(holder.pid, SIGTERM);
  testsupport::Finish(holder, nullptr);
}

}  // namespace
