// Script labels drawn by this program's Draw_Script, in pixels, on the harness's virtual X server:
// VRLButtons of a dictionary dialog (the rectangle and the scale read back from it, the blue key
// letter at the bottom right, colours, the centred show, t with its log lines, wrong letters and
// missing fonts), then glyphs drawn on a larger context whose rectangle sits below the baseline:
// URW Nimbus Sans against fontTools' bounds of the font file and against Ghostscript drawing the
// same glyph at the same pixel size, and the Symbol font's alpha against Ghostscript's
// /Symbol findfont.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <wx/dcmemory.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "attach.h"
#include "gui.h"
#include "pskernel/pskernel.h"
#include "shell/app.h"
#include "shell/psdialog.h"
#include "shell/shell.h"
#include "shell/vrlbutton.h"
#include "orvast/drawscript.h"

namespace {

namespace fs = std::filesystem;

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Icon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n"
    "[memory]\n";

const char kNimbus[] = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

int Count(const std::string& part) {
  static char* texts[8192];
  int n = TNSGetMessages(texts, 8192);
  int found = 0;
  for (int i = 0; i < n; i++) found += strstr(texts[i], part.c_str()) != nullptr;
  return found;
}

// A pixel as 0xRRGGBB; -1 under the picture's mask.
int Pixel(const wxImage& im, int x, int y) {
  if (im.HasMask() && im.GetRed(x, y) == im.GetMaskRed() && im.GetGreen(x, y) == im.GetMaskGreen() &&
      im.GetBlue(x, y) == im.GetMaskBlue())
    return -1;
  return (im.GetRed(x, y) << 16) | (im.GetGreen(x, y) << 8) | im.GetBlue(x, y);
}

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool Empty() const { return right < 0; }
};
// The box of the pixels that pass the test.
template <typename Test>
Box InkBox(const wxImage& im, Test test) {
  Box b;
  for (int y = 0; y < im.GetHeight(); y++)
    for (int x = 0; x < im.GetWidth(); x++) {
      if (!test(x, y)) continue;
      b.left = std::min(b.left, x), b.right = std::max(b.right, x);
      b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
    }
  return b;
}

// A picture of W x H, white, the script drawn with the rectangle (0, 0, rw, rh) placed at
// (ox, oy) of the picture; grey levels.
wxImage Drawn(const std::string& script, const ButtonFontList& fonts, int W, int H, int ox, int oy) {
  wxBitmap bitmap(W, H, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetDeviceOrigin(ox, oy);
    orvast::Draw_Script(nullptr, dc, wxRect(0, 0, 60, 60), script, *wxWHITE, &fonts);
  }
  return bitmap.ConvertToImage();
}

// Ghostscript's picture of W x H at 72 dpi (one pixel a point): a glyph of a font at the size,
// its origin at (ox, oy) counted from the top.
wxImage Ghostscript(const std::string& font, const std::string& glyph, int size, int W, int H, int ox, int oy) {
  std::string dir = testsupport::MakeTempDir("orvast-gs");
  std::string ps = dir + "/g.ps", png = dir + "/g.png", out;
  testsupport::WriteFile(ps, "/" + font + " findfont " + std::to_string(size) + " scalefont setfont " + std::to_string(ox) +
                                 " " + std::to_string(H - oy) + " moveto (" + glyph + ") show showpage\n");
  int rc = testsupport::Run({"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pnggray", "-r72",
                             "-dTextAlphaBits=4", "-g" + std::to_string(W) + "x" + std::to_string(H), "-sOutputFile=" + png, ps},
                            {}, &out);
  EXPECT_EQ(rc, 0) << out;
  wxImage im(wxString::FromUTF8(png.c_str()));
  testsupport::RemoveTree(dir);
  return im;
}

// The share of 8 x 8 blocks whose mean grey differs by more than 32 levels, in percent.
double DifferingBlocks(const wxImage& a, const wxImage& b, int* differing, int* blocks) {
  *differing = *blocks = 0;
  for (int by = 0; by + 8 <= a.GetHeight(); by += 8)
    for (int bx = 0; bx + 8 <= a.GetWidth(); bx += 8) {
      int sa = 0, sb = 0;
      for (int y = by; y < by + 8; y++)
        for (int x = bx; x < bx + 8; x++) sa += a.GetRed(x, y), sb += b.GetRed(x, y);
      ++*blocks;
      *differing += std::abs(sa - sb) / 64 > 32;
    }
  return *blocks ? 100.0 * *differing / *blocks : 100;
}

class OrvastDrawGui : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  void SetUp() override {
    inst = testsupport::AttachGuiInstallation("orvast-draw", kIni);
    ASSERT_FALSE(inst.root.empty());
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
    ASSERT_TRUE(testsupport::StartGuiInProcess());
    ShellRunOptions options;
    options.prolog = inst.root + "/prolog.ps";
    testsupport::WriteFile(options.prolog,
                           "/CommandLine { pop } def /DefaultCommandLine { } def\n"
                           // string text -> : the text as 16-bit units into the string, a zero unit after it.
                           "/U16 { /t exch def /s exch def 0 1 t length 1 sub { /i exch def s i 2 mul t i get put"
                           " s i 2 mul 1 add 0 put } for s t length 2 mul 0 put s t length 2 mul 1 add 0 put } def\n"
                           "/F1 64 string def /F2 64 string def\n");
    ASSERT_TRUE(Shell_Start(Scrivon_Description, options));
    testsupport::PumpEvents(100);
    orvast::Install_DrawScript();
  }
  void TearDown() override {
    Set_DrawScriptFunction(nullptr);
    Shell_Quit();
    testsupport::PumpEvents(100);
    testsupport::DetachInstallation(inst);
  }
};

TEST_F(OrvastDrawGui, ScriptLabelsOnTheButtonsOfADictionaryDialog) {
  ASSERT_EQ(PS_exec_String("<< /Label (Scripts) /VRLButton [1001 F1 1002 F2] /Sizer 0 /Childs ["
                           " << /Type /VRLButton /ID 11 /Label (S) /Size [48 48] >>"
                           " << /Type /VRLButton /ID 12 /Label (S&k) /Size [48 48] >>"
                           " << /Type /VRLButton /ID 13 /Label (S) /Size [48 48] >>"
                           " << /Type /VRLButton /ID 14 /Label (S) /Size [48 48] >>"
                           " << /Type /VRLButton /ID 15 /Label (S) /Size [48 48] >> ] >>"),
            0);
  ASSERT_EQ(PS_VStackCount, 1);
  PSObject none = PS_makenull();
  auto* d = new PSDialog(nullptr, PS_VStack[0].value.dict, none);
  PS_VStackCount = 0;
  ASSERT_TRUE(d->made);
  // The table's texts, filled after the dialog took the strings.
  ASSERT_EQ(PS_exec_String("F1 (Nimbus Sans,400,0,0) U16 F2 (Symbol) U16"), 0);
  auto button = [&](int id) {
    auto* b = dynamic_cast<VRLButton*>(d->FindWindow(id));
    EXPECT_TRUE(b) << id;
    return b;
  };
  auto picture = [&](int id, const char* label) {
    VRLButton* b = button(id);
    b->Set_Text(wxString::FromUTF8(label));
    return b->GetBitmapLabel().ConvertToImage();
  };
  VRLButton* first = button(11);
  ASSERT_TRUE(first);
  const int W = first->BitmapWidth(), H = first->BitmapHeight();
  ASSERT_GE(W, 40);

  // 0..100 fills the height; the rectangle of 20 x 5 units at (10, 60), black on the masked grey.
  wxImage rect = picture(11, "S0 100 h 10 60 m 20 5 r");
  double s = H / 100.0;
  int x = static_cast<int>(10 * s + W * 0.5), y = static_cast<int>(60 * s);
  int rw = static_cast<int>(20 * s + x) - x, rh = static_cast<int>(5 * s + y) - y;
  Box black = InkBox(rect, [&](int px, int py) { return Pixel(rect, px, py) == 0; });
  EXPECT_EQ(black.left, x);
  EXPECT_EQ(black.top, y);
  EXPECT_EQ(black.right - black.left + 1, rw);
  EXPECT_EQ(black.bottom - black.top + 1, rh);
  EXPECT_NEAR((black.right - black.left + 1) / 20.0, s, 1.0 / 20) << "the scale read back";
  int masked = 0;
  for (int py = 0; py < H; py++)
    for (int px = 0; px < W; px++) masked += Pixel(rect, px, py) == -1;
  EXPECT_EQ(masked, W * H - rw * rh);

  // The key letter, upper-cased, blue at the bottom right; nothing else drawn.
  wxImage key = picture(12, "S&k");
  Box blue = InkBox(key, [&](int px, int py) {
    int p = Pixel(key, px, py);
    return p >= 0 && (p & 0xFF) > 128 && (p >> 16) < 100;
  });
  ASSERT_FALSE(blue.Empty());
  EXPECT_GE(blue.left, W / 2);
  EXPECT_GE(blue.top, H / 2);
  EXPECT_GE(blue.right, W - 4);
  EXPECT_EQ(InkBox(key, [&](int px, int py) { int p = Pixel(key, px, py); return p >= 0 && (p & 0xFF) < 100; }).Empty(), true);

  // A colour: the rectangle in it, and the text after it too.
  wxImage red = picture(13, "S255 0 0 c 4 4 m 10 10 r 1001 20 F 20 40 m 73 s");
  EXPECT_EQ(Pixel(red, 8, 8), 0xFF0000);
  Box redText = InkBox(red, [&](int px, int py) {
    int p = Pixel(red, px, py);
    return py >= 20 && p >= 0 && (p >> 16) > 200 && ((p >> 8) & 0xFF) < 100;
  });
  EXPECT_FALSE(redText.Empty()) << "the I in red";
  EXPECT_LE(redText.bottom, 40) << "its baseline at y 40";

  // a 6 centres the text: the H's ink in the middle.
  wxImage centred = picture(14, "S6 a 1001 24 F 72 s");
  Box h = InkBox(centred, [&](int px, int py) { int p = Pixel(centred, px, py); return p >= 0 && (p & 0xFF) < 128; });
  ASSERT_FALSE(h.Empty());
  EXPECT_NEAR((h.left + h.right) / 2.0, W / 2.0, 2.0);
  EXPECT_NEAR((h.top + h.bottom) / 2.0, H / 2.0, 3.0);

  // t: the rest of the script centred with the button's font, and its two log lines.
  int before = Count("INFO: Draw_Script align: Code=");
  wxImage text = picture(15, "StAB");
  EXPECT_EQ(Count("INFO: Draw_Script align: Code="), before + 1);
  EXPECT_GE(Count("INFO: Draw_Script align: bottom=" + std::to_string(H) + ", top=0, h="), 1);
  EXPECT_FALSE(InkBox(text, [&](int px, int py) { int p = Pixel(text, px, py); return p >= 0 && (p & 0xFF) < 128; }).Empty());

  // Wrong letters and missing fonts: logged, the rest drawn.
  wxImage wrong = picture(11, "S0 100 h q 10 60 m 20 5 r");
  EXPECT_EQ(Count("WARNING: Wrong Script command: q 10 60 m 20 5 r"), 1);
  EXPECT_EQ(Count("WARNING: In the script: 0 100 h q 10 60 m 20 5 r"), 1);
  EXPECT_EQ(Pixel(wrong, x, y), 0) << "the rectangle all the same";
  picture(11, "S1009 12 F 65 s");
  EXPECT_EQ(Count("ERROR: Unspecified Font(1): 1009"), 1);
  EXPECT_EQ(Count("ERROR: In the script: 1009 12 F 65 s"), 1);
  picture(11, "S1001 0 F");
  EXPECT_EQ(Count("ERROR: Can't set font info: 0;0;0;0;0;400;0;0;0;0;0;0;2;0;Nimbus Sans"), 1);
  EXPECT_GE(Count("INFO: VRLButton Font(0): Nimbus Sans,400,0,0"), 1);
  EXPECT_GE(Count("INFO: Setting font: 0;-24;0;0;0;400;0;0;0;0;0;0;2;0;Nimbus Sans"), 1);
  // A button without a dialog has no font list.
  auto* lone = new VRLButton(Shell_Frame(), 990, "S1 12 F 65 s", wxDefaultPosition, wxSize(28, 28));
  EXPECT_GE(Count("WARNING: VRLButton has no (grand)parent PSDialog"), 1);
  EXPECT_GE(Count("WARNING: Draw_Script - There is no FontList "), 1);
  lone->Destroy();
  d->Destroy();
  testsupport::PumpEvents(50);
}

TEST_F(OrvastDrawGui, GlyphsAgainstFontToolsAndGhostscript) {
  if (!fs::exists(kNimbus)) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  const int W = 128, H = 128, ox = 40, oy = 90, em = 40;
  // The rectangle's top edge at row 90: the glyph stands on it.
  wxImage ours = Drawn("1 40 F 65 s", {{1, "Nimbus Sans,400,0,0"}}, W, H, ox, oy);
  Box ink = InkBox(ours, [&](int x, int y) { return ours.GetRed(x, y) < 224; });
  ASSERT_FALSE(ink.Empty());
  // fontTools' bounds of the glyph A in the font file, scaled to the em.
  std::string out;
  ASSERT_EQ(testsupport::Run({"/usr/bin/python3", "-c",
                              "import sys\nfrom fontTools.ttLib import TTFont\nfrom fontTools.pens.boundsPen import BoundsPen\n"
                              "f = TTFont(sys.argv[1]); g = f.getGlyphSet(); p = BoundsPen(g); g['A'].draw(p)\n"
                              "print(f['head'].unitsPerEm, *p.bounds)\n",
                              kNimbus},
                             {}, &out),
            0)
      << out;
  std::istringstream in(out);
  double units = 0, xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  in >> units >> xMin >> yMin >> xMax >> yMax;
  ASSERT_GT(units, 0) << out;
  double k = em / units;
  EXPECT_NEAR(ink.left, std::floor(ox + xMin * k), 1) << out;
  EXPECT_NEAR(ink.right, std::ceil(ox + xMax * k) - 1, 1) << out;
  EXPECT_NEAR(ink.top, std::floor(oy - yMax * k), 1) << out;
  EXPECT_NEAR(ink.bottom, std::ceil(oy - yMin * k) - 1, 1) << "the baseline on the rectangle's top edge";
  if (!fs::exists("/usr/bin/gs")) GTEST_SKIP() << "Ghostscript is not installed";
  wxImage theirs = Ghostscript("NimbusSans-Regular", "A", em, W, H, ox, oy);
  ASSERT_TRUE(theirs.IsOk());
  int differing = 0, blocks = 0;
  EXPECT_LE(DifferingBlocks(ours, theirs, &differing, &blocks), 0.5) << differing << " of " << blocks;
  Box gsInk = InkBox(theirs, [&](int x, int y) { return theirs.GetRed(x, y) < 224; });
  EXPECT_NEAR(gsInk.left, ink.left, 1);
  EXPECT_NEAR(gsInk.bottom, ink.bottom, 1);

  // f with the face "Symbol": the byte a is alpha, as Ghostscript's Symbol font draws it.
  wxImage alpha = Drawn("1 40 f 97 s", {{1, "Symbol"}}, W, H, ox, oy);
  wxImage gsAlpha = Ghostscript("Symbol", "a", em, W, H, ox, oy);
  ASSERT_TRUE(gsAlpha.IsOk());
  EXPECT_LE(DifferingBlocks(alpha, gsAlpha, &differing, &blocks), 0.5) << differing << " of " << blocks;
  // (and not the Latin a of a text face)
  wxImage latin = Drawn("1 40 F 97 s", {{1, "Nimbus Sans"}}, W, H, ox, oy);
  EXPECT_GT(DifferingBlocks(latin, gsAlpha, &differing, &blocks), 0.5);
  EXPECT_FALSE(orvast::Face_HasPrivateUse("Symbol", 400, false));
}

}  // namespace
