// The source window in the test process on the harness's virtual X server: the wheel (a delta of
// 0 ignored, small notches summed, Control as "ZOOM", Shift across), the scroll codes with the
// cursor kept inside the margins, the caret on the grid (after a tab, an unclamped cursor held to
// the window) and the focus-less caret box in pixels.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include <wx/aui/aui.h>
#include <wx/fontdlg.h>
#include <wx/settings.h>
#include <wx/testing.h>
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
 public:
  // One installation and one start of the shell for every suite of this program; detached at the
  // end of the run.
  static inline testsupport::Installation inst;

 protected:
  static void SetUpTestSuite() {
    if (!inst.root.empty()) return;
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
                           "/ZOOM { (ZOOM ) print 3 -1 roll pr ( ) print exch pr ( ) print pr (\\n) print } def\n"
                           "/numbers { /ShowLineNumbers exch setoptparam } def /texlines { /StatusBar-TeXLine exch setoptparam } def\n"
                           "/marks { setlinebreakmarks } def /regiontype { setregiontype } def\n"
                           "/paintview { (" + inst.root + "/paint.tex) loadbuffer pop 0 0 400 300 21 16 attachview 0 showview } def\n"
                           "/docview { (" + inst.root + "/doc.tex) loadbuffer pop 0 0 400 300 20 16 attachview 0 showview } def\n"
                           "/show { showview } def /redraw { redrawwindow } def /upd { updateview } def\n"
                           "/setpos { 1 2 3 4 5 setwindowposition } def\n"
                           "/showpos { getwindowposition { 5 { pr ( ) print } repeat (true) } { (false) } ifelse print (\\n) print } def\n"
                           "/choosefont { choosedisplayfont { (chosen) } { (kept) } ifelse print (\\n) print } def\n"
                           "/track { 0 ne setsyscolortracking } def\n"
                           "/pfont { (DejaVu Sans) exch 0 400 false 0 setdisplayfont } def\n");
    testsupport::WriteFile(inst.root + "/paint.tex", "\\emph{one} mmmm\nxxxx xxxx\nmmmm nnnn\nzzzz\naaaa\nssss\n");
    ASSERT_TRUE(Shell_Start(Scrivon_Description, options));
    testsupport::PumpEvents(300);
    view = PSEdit_CurrentView;
  }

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
  static inline Viewport* view = nullptr;
};

struct DetachAtEnd : ::testing::Environment {
  void TearDown() override {
    if (!SourceWindowGui::inst.root.empty()) testsupport::DetachInstallation(SourceWindowGui::inst);
  }
};
::testing::Environment* const g_detach = ::testing::AddGlobalTestEnvironment(new DetachAtEnd);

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


// ---- painting, probed at the cells the font's metrics give ------------------------------------

wxColour PixelAt(const wxImage& im, int x, int y) {
  if (x < 0 || y < 0 || x >= im.GetWidth() || y >= im.GetHeight()) return wxColour(1, 2, 3);
  return wxColour(im.GetRed(x, y), im.GetGreen(x, y), im.GetBlue(x, y));
}
int Distance(const wxColour& a, const wxColour& b) {
  return std::max({std::abs(a.Red() - b.Red()), std::abs(a.Green() - b.Green()), std::abs(a.Blue() - b.Blue())});
}
// Pixels of the rectangle within `tolerance` of the colour.
int CountNear(const wxImage& im, const wxRect& r, const wxColour& c, int tolerance) {
  int n = 0;
  for (int y = r.y; y < r.y + r.height; y++)
    for (int x = r.x; x < r.x + r.width; x++) n += Distance(PixelAt(im, x, y), c) <= tolerance;
  return n;
}
// Pixels of the rectangle further than 60 from the colour: ink on that background.
int CountInk(const wxImage& im, const wxRect& r, const wxColour& back) {
  return r.width * r.height - CountNear(im, r, back, 60);
}

class SourcePainting : public SourceWindowGui {
 protected:
  void SetUp() override {
    ASSERT_NE(SourceWindowGui::View(), nullptr);
    // The pointer away from the notebook's tabs, whose tooltips would lie over the pictures.
    wxUIActionSimulator().MouseMove(1910, 1030);
    if (!paint) {
      ScrEvent(nullptr, "paintview", 0);
      testsupport::PumpEvents(300);
      paint = PSEdit_CurrentView;
    }
    ASSERT_NE(paint, nullptr);
    ASSERT_NE(paint->window, nullptr);
    ScrEvent(paint, "show", 1, 0);
    testsupport::PumpEvents(100);
    v = paint;
    w = static_cast<wxWindow*>(v->window);
    b = v->buffer;
    v->top = 0, v->left = 0, v->cursor = {5, 0};
    v->regStart = v->regEnd = {0, 0};
    v->xStart = v->xEnd = {0, 0};
    v->regionType = 0;
    for (int i = 0; i < b->lineCount; i++) LineAt(b, i)->marker = 0, LineAt(b, i)->cont = 0;
    LineAt(b, 2)->cont = 1;
    b->flags &= ~BUF_WRAP;
    Call("numbers", 0);
    Call("texlines", 0);
    ASSERT_GT(v->rows, 7);
  }
  void Call(const char* proc, int n, intptr_t a = 0, intptr_t b2 = 0, intptr_t c = 0) {
    ScrEvent(v, proc, n, a, b2, c);
    testsupport::PumpEvents(20);
  }
  // The window painted by its own paint code into a picture (the screen's pixels lag behind
  // repaints on the virtual server).
  wxImage Picture() {
    wxImage im;
    EXPECT_TRUE(Source_PaintInto(w, im));
    return im;
  }
  // The rectangle of a text cell, and of the gutter of a row.
  static wxRect CellRect(int64_t row, int64_t cell) {
    const SourceCells& c = Source_Cells();
    return wxRect(static_cast<int>(c.margin + cell * c.width), static_cast<int>(row * c.height), c.width, c.height);
  }
  static wxRect GutterRect(int64_t row) {
    const SourceCells& c = Source_Cells();
    return wxRect(0, static_cast<int>(row * c.height), c.margin - c.half, c.height);
  }
  // A cell's background, from its top left corner (the probed lines hold letters without ascenders).
  static wxColour CellBack(const wxImage& im, int64_t row, int64_t cell) {
    wxRect r = CellRect(row, cell);
    return PixelAt(im, r.x + 1, r.y + 1);
  }
  static wxColour Colour(int index) {
    int r = 0, g = 0, bl = 0;
    PSEdit_DisplayHooks.GetColour(index, &r, &g, &bl);
    return wxColour(r, g, bl);
  }
  static inline Viewport* paint = nullptr;
  Viewport* v = nullptr;
  wxWindow* w = nullptr;
  PSEditBuffer* b = nullptr;
};

// Markers 1 to 15 (a box in the table's colour), 16 (low bits 0: the line number instead), the
// continuation dash, buffer and logical line numbers.
TEST_F(SourcePainting, GutterMarkersDashesAndNumbers) {
  struct {
    int marker;
    wxColour box;
  } boxes[] = {{1, {255, 0, 0}}, {2, {0, 255, 0}}, {3, {0, 0, 255}}, {4, {255, 255, 0}}, {5, {0, 255, 255}},
               {6, {255, 0, 255}}, {7, {128, 0, 0}}, {8, {0, 128, 0}}, {9, {0, 0, 128}}, {10, {128, 128, 0}},
               {11, {0, 128, 128}}, {12, {128, 0, 128}}, {13, {128, 255, 0}}, {14, {255, 255, 0}}, {15, {255, 255, 0}}};
  const SourceCells& c = Source_Cells();
  for (auto& k : boxes) {
    LineAt(b, 0)->marker = static_cast<uint8_t>(k.marker);
    wxImage im = Picture();
    // The box from x = 1 over the gutter's face part less 2 pixels, one cell high, its corners
    // rounded: most of it in the box's colour; the label centred in the inverse colour (14 and 15
    // in red and green on yellow).
    int face = c.margin - c.half;
    wxRect box(1, 0, face - 2, c.height);
    EXPECT_GE(CountNear(im, box, k.box, 0), box.width * box.height / 3) << k.marker;
    wxColour label = k.marker == 14 ? wxColour(255, 0, 0) : k.marker == 15 ? wxColour(0, 255, 0)
                     : wxColour(255 - k.box.Red(), 255 - k.box.Green(), 255 - k.box.Blue());
    EXPECT_GT(CountNear(im, box, label, 110), 0) << k.marker;
  }
  // 16: no box; the line number when line numbers are shown.
  LineAt(b, 0)->marker = 16;
  wxImage none = Picture();
  EXPECT_EQ(Distance(PixelAt(none, 2, c.height / 2), wxSystemSettings::GetColour(wxSYS_COLOUR_3DFACE)), 0);
  EXPECT_EQ(CountNear(none, GutterRect(0), Colour(22), 60), 0);
  Call("numbers", 1, 1);
  wxImage numbered = Picture();
  EXPECT_GT(CountNear(numbered, GutterRect(0), Colour(22), 60), 0) << "16 shows the line number";
  EXPECT_GT(CountNear(numbered, GutterRect(5), Colour(22), 60), 0);
  // Line 3 continues line 2: a dash three pixels high at mid-row from x = 3, in colour 22.
  int mid = 3 * c.height + c.height / 2;
  for (int x : {4, c.margin - c.half - 5}) EXPECT_EQ(Distance(PixelAt(numbered, x, mid), Colour(22)), 0) << x;
  EXPECT_NE(Distance(PixelAt(numbered, 4, mid - 3), Colour(22)), 0);
  EXPECT_NE(Distance(PixelAt(numbered, 2, mid), Colour(22)), 0);

  // Logical numbers: line 4 is the fourth logical line, numbered as line 3 is in buffer numbers
  // once line 2 no longer continues.
  auto gutter = [&](const wxImage& im, int row) { return im.GetSubImage(GutterRect(row)); };
  LineAt(b, 2)->cont = 0;
  wxImage plain = Picture();
  wxImage four = gutter(plain, 3);
  LineAt(b, 2)->cont = 1;
  Call("texlines", 1, 1);
  wxImage logical = gutter(Picture(), 4);
  int differ = 0;
  for (int y = 0; y < four.GetHeight(); y++)
    for (int x = 0; x < four.GetWidth(); x++) differ += Distance(PixelAt(four, x, y), PixelAt(logical, x, y)) > 8;
  EXPECT_EQ(differ, 0) << "the logical number 4 on line 5";
  EXPECT_GT(Distance(PixelAt(gutter(plain, 4), 0, 0), wxColour(1, 2, 3)), 0);
}

// A selection with region type 0 (highlighted text on the highlight) and 1 (the blended colour),
// the X region (the characters, the rest of its lines and the gutter where a line begins inside).
TEST_F(SourcePainting, SelectionAndXRegion) {
  v->regStart = {1, 1}, v->regEnd = {1, 3};
  wxImage type0 = Picture();
  for (int cell : {1, 2}) EXPECT_EQ(Distance(CellBack(type0, 1, cell), Colour(19)), 0) << cell;
  for (int cell : {0, 3}) EXPECT_EQ(Distance(CellBack(type0, 1, cell), Colour(17)), 0) << cell;
  EXPECT_GT(CountNear(type0, CellRect(1, 1), Colour(18), 40), 0) << "the text in colour 18";
  Call("regiontype", 1, 1);
  wxImage type1 = Picture();
  for (int cell : {1, 2}) EXPECT_EQ(Distance(CellBack(type1, 1, cell), Colour(21)), 0) << cell;
  EXPECT_EQ(Distance(CellBack(type1, 1, 3), Colour(17)), 0);
  v->regStart = v->regEnd = {0, 0};
  v->regionType = 0;

  // The X region from line 2 column 0 to line 4 column 0.
  v->xStart = {2, 0}, v->xEnd = {4, 0};
  wxImage x = Picture();
  const SourceCells& c = Source_Cells();
  for (int row : {2, 3}) {
    EXPECT_EQ(Distance(CellBack(x, row, 0), Colour(21)), 0) << row;
    EXPECT_EQ(Distance(CellBack(x, row, 20), Colour(21)), 0) << "right of the text " << row;
    EXPECT_EQ(Distance(PixelAt(x, 1, row * c.height + 1), Colour(21)), 0) << "the gutter " << row;
  }
  EXPECT_EQ(Distance(CellBack(x, 4, 0), Colour(17)), 0);
  EXPECT_EQ(Distance(CellBack(x, 4, 20), Colour(17)), 0);
  EXPECT_EQ(Distance(PixelAt(x, 1, 4 * c.height + 1), wxSystemSettings::GetColour(wxSYS_COLOUR_3DFACE)), 0);
  // Starting inside line 1: its gutter stays the face colour, its characters from column 5 on.
  v->xStart = {1, 5};
  wxImage inside = Picture();
  EXPECT_EQ(Distance(PixelAt(inside, 1, c.height + 1), wxSystemSettings::GetColour(wxSYS_COLOUR_3DFACE)), 0);
  EXPECT_EQ(Distance(CellBack(inside, 1, 4), Colour(17)), 0);
  EXPECT_EQ(Distance(CellBack(inside, 1, 6), Colour(21)), 0);
  v->xStart = v->xEnd = {0, 0};
}

// Both line-break marks of a wrapped buffer, right after the text in colour 22; none when they
// are 0 or the buffer does not wrap.  "<EOF>" and, from left column 3, "F>".
TEST_F(SourcePainting, LineBreakMarksAndTheEndOfFile) {
  Call("marks", 2, 182, 0x2588);
  wxColour back = Colour(17);
  wxImage unwrapped = Picture();
  EXPECT_EQ(CountInk(unwrapped, CellRect(1, 9), back), 0);
  b->flags |= BUF_WRAP;
  wxImage wrapped = Picture();
  EXPECT_GT(CountNear(wrapped, CellRect(1, 9), Colour(22), 60), 0) << "the hard mark after line 1";
  EXPECT_GT(CountNear(wrapped, CellRect(2, 9), Colour(22), 60), 0) << "the soft mark after line 2";
  // The marks are different characters.
  int differ = 0;
  wxImage hard = wrapped.GetSubImage(CellRect(1, 9)), soft = wrapped.GetSubImage(CellRect(2, 9));
  for (int y = 0; y < hard.GetHeight(); y++)
    for (int x = 0; x < hard.GetWidth(); x++) differ += Distance(PixelAt(hard, x, y), PixelAt(soft, x, y)) > 60;
  EXPECT_GT(differ, 0);
  Call("marks", 2, 0, 0);
  wxImage off = Picture();
  EXPECT_EQ(CountInk(off, CellRect(1, 9), back), 0);
  EXPECT_EQ(CountInk(off, CellRect(2, 9), back), 0);
  Call("marks", 2, 182, 133);
  b->flags &= ~BUF_WRAP;

  // The row after the last line: "<EOF>" in colour 22; from left column 3 only "F>".
  int64_t row = b->lineCount;
  wxImage eof = Picture();
  for (int cell = 0; cell < 5; cell++) EXPECT_GT(CountNear(eof, CellRect(row, cell), Colour(22), 60), 0) << cell;
  EXPECT_EQ(CountInk(eof, CellRect(row, 5), back), 0);
  wxImage oCell = eof.GetSubImage(CellRect(row, 3));
  v->left = 3;
  wxImage shifted = Picture();
  for (int cell : {0, 1}) EXPECT_GT(CountNear(shifted, CellRect(row, cell), Colour(22), 60), 0) << cell;
  for (int cell : {2, 3, 4}) EXPECT_EQ(CountInk(shifted, CellRect(row, cell), back), 0) << cell;
  // The F is the F of "<EOF>", now in the first cell.
  wxImage first = shifted.GetSubImage(CellRect(row, 0));
  int same = 0;
  for (int y = 0; y < first.GetHeight(); y++)
    for (int x = 0; x < first.GetWidth(); x++) same += Distance(PixelAt(first, x, y), PixelAt(oCell, x, y)) <= 8;
  EXPECT_EQ(same, first.GetWidth() * first.GetHeight());
  // Lines scrolled beyond their end paint only background and gutter (the caret out of the way).
  v->left = 40;
  v->cursor = {10, 0};
  wxImage beyond = Picture();
  for (int r = 0; r < 6; r++) EXPECT_EQ(CountInk(beyond, wxRect(Source_Cells().margin, r * Source_Cells().height, 20 * Source_Cells().width, Source_Cells().height), back), 0) << r;
  v->left = 0;
}

// setsrccolor and setsrccolor* in the pixels; the syntax colours on and off (setsrccolor with a
// negative index and with 26).
TEST_F(SourcePainting, SourceColoursInThePixels) {
  wxColour old17 = Colour(17), old19 = Colour(19);
  ScrEvent(nullptr, "colour", 4, 0, 0, 255, 17);
  wxImage blue = Picture();
  EXPECT_EQ(Distance(CellBack(blue, 5, 20), wxColour(0, 0, 255)), 0);
  v->regStart = {1, 0}, v->regEnd = {1, 4};
  ScrEvent(nullptr, "colour", 4, 200, 10, 30, 19);
  wxImage selected = Picture();
  EXPECT_EQ(Distance(CellBack(selected, 1, 1), wxColour(200, 10, 30)), 0);
  v->regStart = v->regEnd = {0, 0};
  ScrEvent(nullptr, "colour", 4, old17.Red(), old17.Green(), old17.Blue(), 17);
  ScrEvent(nullptr, "colour", 4, old19.Red(), old19.Green(), old19.Blue(), 19);

  // Every scanner colour pure red: line 0 ("\emph{one} mmmm") in red with highlighting, in colour
  // 16 without.
  wxColour saved[16];
  for (int i = 0; i < 16; i++) saved[i] = Colour(i);
  for (int i = 0; i < 16; i++) ScrEvent(nullptr, "colour", 4, 255, 0, 0, i);
  wxRect line0(Source_Cells().margin, 0, 15 * Source_Cells().width, Source_Cells().height);
  wxImage on = Picture();
  EXPECT_GT(CountNear(on, line0, wxColour(255, 0, 0), 40), 10);
  ScrEvent(nullptr, "colour", 4, 0, 0, 0, -1);
  wxImage off = Picture();
  EXPECT_EQ(CountNear(off, line0, wxColour(255, 0, 0), 40), 0);
  EXPECT_GT(CountNear(off, line0, Colour(16), 40), 10);
  ScrEvent(nullptr, "colour", 4, 0, 0, 0, 26);
  for (int i = 0; i < 16; i++) ScrEvent(nullptr, "colour", 4, saved[i].Red(), saved[i].Green(), saved[i].Blue(), i);
}

// Proportional UTF-8 text (Cell-Extend 0, display mapping mode 2): the caret after the widths of
// the characters before it, the cell under the pointer by the same widths, painting off the cache.
TEST_F(SourcePainting, ProportionalUtf8Text) {
  uint16_t mode0 = Edit_DisplayTable[256], mode1 = Edit_DisplayTable[257];
  Edit_DisplayTable[256] = 2, Edit_DisplayTable[257] = 0;
  ScrEvent(nullptr, "extend", 1, 0);
  Call("pfont", 1, 14);
  // "é" is two bytes, "i" and "M" one each.
  int32_t el = 0, ec = 0;
  ASSERT_EQ(Buffer_InsertBytes(b, 5, 0, reinterpret_cast<const uint8_t*>("\xc3\xa9iM"), 4, &el, &ec), 0);
  const SourceCells& c = Source_Cells();
  int we = Source_CharWidth(L'\u00e9'), wi = Source_CharWidth(L'i'), wm = Source_CharWidth(L'M');
  EXPECT_LT(wi, wm) << "a proportional font";
  struct {
    int16_t byteCol;
    int x;
  } carets[] = {{0, 0}, {2, we}, {3, we + wi}, {4, we + wi + wm}};
  for (auto& k : carets) {
    v->cursor = {5, k.byteCol};
    EXPECT_EQ(Source_CaretPlace(v).x, c.margin + k.x) << k.byteCol;
  }
  // With left column 1 the first character is left out.
  v->left = 1;
  v->cursor = {5, 3};
  EXPECT_EQ(Source_CaretPlace(v).x, c.margin + wi);
  v->left = 0;
  // The cell under the pointer: characters passed until their widths reach x.
  int64_t row = 0, col = 0;
  struct {
    int x;
    int64_t col;
  } points[] = {{1, 0}, {we + 1, 1}, {we + wi + 1, 2}, {we + wi + wm + 1, 3}};
  for (auto& k : points) {
    Source_Point2Cell(v, c.margin + k.x, 5 * c.height + 1, &row, &col);
    EXPECT_EQ(row, 5);
    EXPECT_EQ(col, k.col) << k.x;
  }
  Source_LineCacheCounts = {};
  wxImage im = Picture();
  EXPECT_EQ(Source_LineCacheCounts.draws + Source_LineCacheCounts.copies, 0u);
  // The M's ink lies inside its measured place.
  wxRect m(c.margin + we + wi, 5 * c.height, wm, c.height);
  EXPECT_GT(CountInk(im, m, Colour(17)), 0);
  Buffer_Delete(b, 5, 0, 5, 4);
  Edit_DisplayTable[256] = mode0, Edit_DisplayTable[257] = mode1;
  ScrEvent(nullptr, "extend", 1, 1);
  ScrEvent(nullptr, "font", 1, 13);
  testsupport::PumpEvents(50);
}

// The window rows: showview selecting, focusing and splitting; getwindowposition;
// setwindowposition; redrawwindow; updateview; choosedisplayfont through the font dialog;
// setsyscolortracking.
TEST_F(SourcePainting, WindowOperators) {
  // A second view of doc.tex in the Sources notebook beside the first.
  ScrEvent(nullptr, "docview", 0);
  testsupport::PumpEvents(200);
  Viewport* second = PSEdit_CurrentView;
  Viewport* first = SourceWindowGui::View();
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second->window, nullptr);
  auto* nb = dynamic_cast<wxAuiNotebook*>(static_cast<wxWindow*>(second->window)->GetParent());
  ASSERT_NE(nb, nullptr);
  wxWindow* w1 = static_cast<wxWindow*>(first->window);
  wxWindow* w2 = static_cast<wxWindow*>(second->window);
  ASSERT_EQ(w1->GetParent(), nb);
  // 0 selects the page without the focus; 1 gives it the focus.
  ScrEvent(first, "show", 1, 0);
  testsupport::PumpEvents(100);
  EXPECT_EQ(nb->GetSelection(), nb->GetPageIndex(w1));
  ScrEvent(second, "show", 1, 0);
  testsupport::PumpEvents(100);
  EXPECT_EQ(nb->GetSelection(), nb->GetPageIndex(w2));
  ScrEvent(first, "show", 1, 1);
  testsupport::PumpEvents(200);
  EXPECT_EQ(nb->GetSelection(), nb->GetPageIndex(w1));
  EXPECT_EQ(wxWindow::FindFocus(), w1);
  // setwindowposition shows and focuses as showsourcewindow does.
  ScrEvent(second, "setpos", 0);
  testsupport::PumpEvents(200);
  EXPECT_EQ(nb->GetSelection(), nb->GetPageIndex(w2));
  EXPECT_EQ(wxWindow::FindFocus(), w2);
  // getwindowposition: fixed values for a view with a window.
  g_console.clear();
  ScrEvent(second, "showpos", 0);
  testsupport::PumpEvents(20);
  EXPECT_EQ(g_console, "2 100 100 0 0 true\n");
  // Flags 4 (with bit 0: the focus) split the notebook at the page: it is shown beside the page
  // selected in the rest of the notebook, two pages at once.
  auto shown = [&] {
    int n = 0;
    for (size_t i = 0; i < nb->GetPageCount(); i++) n += nb->GetPage(i)->IsShownOnScreen();
    return n;
  };
  EXPECT_EQ(shown(), 1);
  ScrEvent(first, "show", 1, 5);
  testsupport::PumpEvents(300);
  EXPECT_TRUE(w1->IsShownOnScreen());
  EXPECT_EQ(shown(), 2);
  EXPECT_EQ(wxWindow::FindFocus(), w1);

  // redrawwindow repaints the whole window (its lines copied from the cache); updateview paints
  // what is pending at once, before the event loop runs again.
  testsupport::PumpEvents(100);
  Source_LineCacheCounts = {};
  ScrEvent(first, "redraw", 0);
  testsupport::PumpEvents(100);
  EXPECT_GE(Source_LineCacheCounts.copies + Source_LineCacheCounts.draws, static_cast<uint64_t>(first->rows) - 1);
  Source_LineCacheCounts = {};
  w1->Refresh();
  ScrEvent(first, "upd", 0);
  EXPECT_GT(Source_LineCacheCounts.copies + Source_LineCacheCounts.draws, 0u);

  // The font dialog answered OK with DejaVu Sans Mono at 16 pixels: the cells follow it.
  struct ChooseFont : wxExpectModalBase<wxFontDialog> {
    ChooseFont() : wxExpectModalBase<wxFontDialog>() {}
    int OnInvoked(wxFontDialog* dialog) const override {
      dialog->GetFontData().SetChosenFont(wxFont(wxFontInfo(wxSize(0, 16)).FaceName("DejaVu Sans Mono")));
      return wxID_OK;
    }
  };
  int before = Source_Cells().height;
  g_console.clear();
  wxTEST_DIALOG(ScrEvent(nullptr, "choosefont", 0), ChooseFont());
  EXPECT_EQ(g_console, "chosen\n");
  EXPECT_NE(Source_Cells().height, before);
  g_console.clear();
  struct CancelFont : wxExpectModalBase<wxFontDialog> {
    int OnInvoked(wxFontDialog*) const override { return wxID_CANCEL; }
  };
  wxTEST_DIALOG(ScrEvent(nullptr, "choosefont", 0), CancelFont());
  EXPECT_EQ(g_console, "kept\n");
  ScrEvent(nullptr, "font", 1, 13);

  // setsyscolortracking true takes the system's colours at once.
  ScrEvent(nullptr, "colour", 4, 1, 2, 3, 17);
  EXPECT_EQ(Colour(17), wxColour(1, 2, 3));
  ScrEvent(nullptr, "track", 1, 1);
  EXPECT_EQ(Colour(17), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  EXPECT_EQ(Colour(16), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
  testsupport::PumpEvents(100);
}

// The focus-less caret box goes when the window has the focus, and comes back without it.
TEST_F(SourcePainting, CaretBoxFollowsTheFocus) {
  v->cursor = {1, 2};
  wxColour box(255, 55, 255);
  auto focus = [&](bool set) {
    wxFocusEvent e(set ? wxEVT_SET_FOCUS : wxEVT_KILL_FOCUS, w->GetId());
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
  };
  CaretPlace p = Source_CaretPlace(v);
  focus(true);
  wxImage focused = Picture();
  EXPECT_NE(PixelAt(focused, p.x - 1, p.y + p.h / 2), box);
  focus(false);
  wxImage unfocused = Picture();
  EXPECT_EQ(PixelAt(unfocused, p.x - 1, p.y + p.h / 2), box);
  EXPECT_EQ(PixelAt(unfocused, p.x + p.w, p.y + p.h / 2), box);
}

// The clipboard in mode-3 mappings against xclip: a byte copied as its table entry, a unit
// pasted as the byte whose entry it is.
TEST_F(SourcePainting, ClipboardMappingsAgainstXclip) {
  uint16_t copy[258], paste[258];
  memcpy(copy, PSEdit_CopyMapping, sizeof copy);
  memcpy(paste, PSEdit_PasteMapping, sizeof paste);
  PSEdit_CopyMapping['x'] = 0x03B1;
  PSEdit_CopyMapping[256] = 3, PSEdit_CopyMapping[257] = 0;
  ASSERT_TRUE(Copy_ToClipboard(b, 1, 0, 2, 2));
  testsupport::Child c = testsupport::Start({"/usr/bin/xclip", "-selection", "clipboard", "-o"}, testsupport::GuiEnvironment(), false);
  std::string out;
  for (int waited = 0; waited < 10000; waited += 20) {
    testsupport::PumpEvents(20);
    pollfd pf{c.outFd, POLLIN, 0};
    if (poll(&pf, 1, 0) > 0 && (pf.revents & (POLLIN | POLLHUP))) {
      char buf[4096];
      ssize_t n = read(c.outFd, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
      if (n <= 0) break;
    }
  }
  kill(c.pid, SIGTERM);
  testsupport::Finish(c, nullptr);
  EXPECT_EQ(out, "\xce\xb1\xce\xb1\xce\xb1\xce\xb1 \xce\xb1\xce\xb1\xce\xb1\xce\xb1\r\nmm");

  std::string file = inst.root + "/clip3.txt";
  testsupport::WriteFile(file, "\xce\xb1z");
  int in = open(file.c_str(), O_RDONLY);
  testsupport::Child holder =
      testsupport::Start({"/usr/bin/xclip", "-selection", "clipboard", "-i", "-quiet"}, testsupport::GuiEnvironment(), true, in);
  close(in);
  testsupport::PumpEvents(500);
  PSEdit_PasteMapping['q'] = 0x03B1;
  PSEdit_PasteMapping[256] = 3, PSEdit_PasteMapping[257] = 0;
  int32_t ol = 0, oc = 0;
  EXPECT_EQ(Insert_Clipboard(b, 3, 0, &ol, &oc), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(LineText(LineAt(b, 3))), 3), "qzz");
  EXPECT_EQ(ol, 3);
  EXPECT_EQ(oc, 2);
  kill(holder.pid, SIGTERM);
  testsupport::Finish(holder, nullptr);
  Buffer_Delete(b, 3, 0, 3, 2);
  memcpy(PSEdit_CopyMapping, copy, sizeof copy);
  memcpy(PSEdit_PasteMapping, paste, sizeof paste);
}

}  // namespace
