// The Win32 driver on cairo, probed by its pixels: PostScript fragments drawn on "Display" into a
// small image target whose pixels are points (a 100 x 100 point page at 100 x 100 pixels, user
// space with its origin at the lower left, as pagerender sets it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drawctx.h"
#include "psgraph/psgraph.h"
#include "psgraph/pswin32.h"
#include "pskernel/pskernel.h"
#include "testsupport.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000;

class Win32Page : public ::testing::Test {
 protected:
  void SetUp() override { memcpy(savedDefault_, GC_DefaultMatrix, sizeof savedDefault_); }
  void TearDown() override {
    Close();
    memcpy(GC_DefaultMatrix, savedDefault_, sizeof savedDefault_);
    setdevparam("Display", "Clip", 1);
    setdevparam("Display", "BackingScale", 65536);
    Win32_SetPageAntialias(true);
    GC_Reset(&Recording_Driver, 0, 0xFFFFFF);
    GC_ClearDevice();
  }

  // A page of w x h points on w * scale x h * scale pixels.
  void Open(int w = 100, int h = 100, double scale = 1) {
    Close();
    PageSize[0] = static_cast<float>(w), PageSize[1] = static_cast<float>(h);
    const float s = 1000.0f / 72.0f;
    float m[6] = {s, 0, 0, s, 0, -PageSize[1] * s};
    memcpy(GC_DefaultMatrix, m, sizeof m);
    width_ = static_cast<int>(w * scale), height_ = static_cast<int>(h * scale);
    target_ = platform::Draw_NewImage(width_, height_, kWhite);
    ASSERT_NE(target_, nullptr);
    Win32_Driver.device = "Display";
    Win32_Driver.Attach(target_);
    GC_Reset(&Win32_Driver, 0, 0xFFFFFF);
    int extent[2] = {width_, height_};
    ASSERT_EQ(Win32_Driver.BeginPage(1, 1.0f, nullptr, extent), 1);
  }
  void Close() {
    if (!target_) return;
    Win32_Driver.EndPage();
    Win32_Driver.Attach(nullptr);
    platform::Draw_Free(target_);
    target_ = nullptr;
  }
  void Run(const std::string& ps) { ASSERT_EQ(PS_exec_String(ps.c_str()), 0) << ps; }

  // The pixel at (x, y) from the top left, packed R | G << 8 | B << 16.
  uint32_t Pixel(int x, int y) {
    cairo_surface_t* s = platform::Draw_Surface(target_);
    cairo_surface_flush(s);
    const unsigned char* bits = cairo_image_surface_get_data(s);
    uint32_t p = reinterpret_cast<const uint32_t*>(bits + y * cairo_image_surface_get_stride(s))[x];
    return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
  }
  // The pixel under the point (x, y) of user space (points from the lower left).
  uint32_t At(double x, double y) { return Pixel(static_cast<int>(x), height_ - 1 - static_cast<int>(y)); }
  int Red(uint32_t p) { return static_cast<int>(p & 0xFF); }
  // Mostly ink, mostly paper: edges are antialiased, and the page's 100 points map onto 100
  // pixels through a window of trunc(100 x 1000 / 72) units, a few hundredths of a pixel off.
  static bool Dark(uint32_t p) { return (p & 0xFF) < 64 && ((p >> 8) & 0xFF) < 64 && (p >> 16) < 64; }
  static bool Light(uint32_t p) { return (p & 0xFF) > 192 && ((p >> 8) & 0xFF) > 192 && (p >> 16) > 192; }
  // How many pixels of a row (from the top) carry ink.
  int Inked(int row) {
    int n = 0;
    for (int x = 0; x < width_; x++) n += !Light(Pixel(x, row));
    return n;
  }
  int InkedColumn(int column) {
    int n = 0;
    for (int y = 0; y < height_; y++) n += !Light(Pixel(column, y));
    return n;
  }

  platform::DrawTarget* target_ = nullptr;
  int width_ = 0, height_ = 0;
  float savedDefault_[6];
};

TEST_F(Win32Page, FillRulesAndColour) {
  Open();
  // Two squares of the same direction: fill keeps the inner one, eofill cuts it out.
  const char* squares = "10 10 moveto 40 10 lineto 40 40 lineto 10 40 lineto closepath "
                        "20 20 moveto 30 20 lineto 30 30 lineto 20 30 lineto closepath ";
  Run(std::string("1 0 0 setrgbcolor ") + squares + "fill");
  Run(std::string("gsave 50 0 translate 0 0 1 setrgbcolor ") + squares + "eofill grestore");
  EXPECT_EQ(At(25, 25), 0x0000FFu);
  EXPECT_EQ(At(15, 15), 0x0000FFu);
  EXPECT_EQ(At(75, 25), kWhite) << "even-odd: the hole";
  EXPECT_EQ(At(65, 15), 0xFF0000u);
  EXPECT_EQ(At(45, 45), kWhite);
}

TEST_F(Win32Page, PathWithMarkersFillsTailUnionIntersectionOfParts) {
  Open();
  const float s = 1000.0f / 72.0f;
  auto P = [&](int kind, float x, float y) { return PathElem{kind, x * s, (y - 100) * s}; };
  // Parts: x 10..50 and y 10..50 as two rectangles, intersected: 10..50 x 10..50 of ... and a tail
  // 70..90 x 70..90.
  std::vector<PathElem> path = {
      P(0, 10, 0),  P(1, 50, 0),  P(1, 50, 100), P(1, 10, 100), P(4, 10, 0), {PATH_CLIP_NONZERO, 0, 0},
      P(0, 0, 10),  P(1, 100, 10), P(1, 100, 50), P(1, 0, 50),  P(4, 0, 10), {PATH_CLIP_EVENODD, 0, 0},
      P(0, 70, 70), P(1, 90, 70), P(1, 90, 90),  P(1, 70, 90), P(4, 70, 70)};
  Win32_Driver.SetColor(0x000000);
  Win32_Driver.Fill(path.data(), static_cast<int>(path.size()), PATH_CLIP_NONZERO);
  EXPECT_EQ(At(30, 30), kBlack) << "in both parts";
  EXPECT_EQ(At(30, 70), kWhite) << "in the first part only";
  EXPECT_EQ(At(70, 30), kWhite) << "in the second part only";
  EXPECT_EQ(At(80, 80), kBlack) << "the tail";
}

TEST_F(Win32Page, NestedClipsAndGrestoreBringsTheClipBack) {
  Open();
  Run("gsave 10 10 60 60 rectclip gsave 40 40 50 50 rectclip 0 0 100 100 rectfill grestore "
      "1 0 0 setrgbcolor 0 0 30 30 rectfill grestore 0 0 1 setrgbcolor 90 0 10 10 rectfill");
  EXPECT_EQ(At(50, 50), kBlack) << "inside both";
  EXPECT_EQ(At(80, 80), kWhite) << "inside the inner only";
  EXPECT_EQ(At(20, 50), kWhite) << "inside the outer only, before grestore";
  EXPECT_EQ(At(20, 20), 0x0000FFu) << "the outer clip is back";
  EXPECT_EQ(At(5, 5), kWhite);
  EXPECT_EQ(At(95, 5), 0xFF0000u) << "no clip after the last grestore";
  Run("initclip 0 1 0 setrgbcolor 10 10 20 20 rectclip 0 0 100 100 rectfill initclip 0 setgray 90 90 10 10 rectfill");
  EXPECT_EQ(At(95, 95), kBlack) << "initclip";
}

TEST_F(Win32Page, ClipParameterZeroSelectsNoClip) {
  Open();
  ASSERT_EQ(setdevparam("Display", "Clip", 0), 1);
  Run("10 10 20 20 rectclip 0 0 100 100 rectfill");
  EXPECT_EQ(At(90, 90), kBlack);
}

TEST_F(Win32Page, ConstantAlphaClampedAndZeroDrawsNothing) {
  Open();
  Run("mark /ca 0.5 /CA 0.5 /SetTransparency .devicemark 0 0 0 setrgbcolor 0 0 20 20 rectfill "
      "5 setlinewidth 0 50 moveto 100 50 lineto stroke");
  EXPECT_NEAR(Red(At(10, 10)), 128, 1) << "alpha 0.5 is 127 or 128 over white";
  EXPECT_NEAR(Red(At(10, 50)), 128, 1);
  Run("mark /ca 0 /CA 0 /SetTransparency .devicemark 40 0 20 20 rectfill 0 70 moveto 100 70 lineto stroke");
  EXPECT_EQ(At(50, 10), kWhite);
  EXPECT_EQ(At(50, 70), kWhite);
  Run("mark /ca 7 /CA -3 /SetTransparency .devicemark 70 0 20 20 rectfill 0 90 moveto 100 90 lineto stroke");
  EXPECT_EQ(At(80, 10), kBlack) << "above 1: opaque";
  EXPECT_EQ(At(50, 90), kWhite) << "below 0: nothing";
}

TEST_F(Win32Page, HatchesAreDevicePatterns) {
  Open();
  Run("0 sethatchtype 0 0 100 40 rectfill 1 sethatchtype 0 60 100 40 rectfill -1 sethatchtype");
  // Horizontal hatch: whole rows every 8 pixels; vertical: whole columns.
  int fullRows = 0;
  for (int y = 61; y < 99; y++) fullRows += Inked(y) == 100;
  EXPECT_GE(fullRows, 4);
  EXPECT_LE(fullRows, 6);
  int inkedTop = 0;
  for (int x = 0; x < 100; x++) inkedTop += Pixel(x, 20) != kWhite;
  EXPECT_GE(inkedTop, 12);
  EXPECT_LE(inkedTop, 14) << "one column in 8";
}

TEST_F(Win32Page, CapsJoinsAndMiters) {
  Open();
  // Butt, round and square caps on a 10 point line from x 30 to 70.
  Run("10 setlinewidth 0 setlinecap 30 80 moveto 70 80 lineto stroke "
      "1 setlinecap 30 50 moveto 70 50 lineto stroke 2 setlinecap 30 20 moveto 70 20 lineto stroke");
  EXPECT_TRUE(Light(At(27, 80))) << "butt";
  EXPECT_TRUE(Dark(At(27, 50))) << "round";
  EXPECT_TRUE(Light(At(26, 54))) << "round, not square";
  EXPECT_TRUE(Dark(At(26, 24))) << "square";
  Close();
  Open();
  // A sharp corner: miter beyond a low miter limit becomes a bevel.
  Run("10 setlinewidth 0 setlinejoin 10 setmiterlimit 20 20 moveto 50 80 lineto 80 20 lineto stroke");
  EXPECT_TRUE(Dark(At(50, 88))) << "miter tip";
  Run("erasepage 1.5 setmiterlimit 20 20 moveto 50 80 lineto 80 20 lineto stroke");
  EXPECT_TRUE(Light(At(50, 88))) << "bevelled under the miter limit";
  Run("erasepage 1 setlinejoin 20 20 moveto 50 80 lineto 80 20 lineto stroke");
  EXPECT_TRUE(Dark(At(50, 84))) << "round join";
  EXPECT_TRUE(Light(At(50, 88)));
}

TEST_F(Win32Page, ZeroDashesWithRoundCapsDrawDotsAndDashesRestartPerSubpath) {
  Open();
  Run("4 setlinewidth 1 setlinecap [0 10] 0 setdash 5 50 moveto 99 50 lineto stroke");
  int dots = 0;
  bool in = false;
  for (int x = 0; x < 100; x++) {
    bool ink = !Light(Pixel(x, 49));
    if (ink && !in) dots++;
    in = ink;
  }
  EXPECT_EQ(dots, 10) << "one dot every 10 points from x 5 to 95";
  Close();
  Open();
  // [20 20] with phase 0: each sub-path starts with ink, even the second one at x 50.
  Run("2 setlinewidth [20 20] 0 setdash 0 30 moveto 30 30 lineto 50 30 moveto 100 30 lineto stroke");
  EXPECT_TRUE(Dark(At(5, 30)));
  EXPECT_TRUE(Light(At(25, 30)));
  EXPECT_TRUE(Dark(At(55, 30))) << "the pattern restarts at the second sub-path";
  EXPECT_TRUE(Light(At(75, 30)));
  Run("erasepage [20 20] 10 setdash 0 70 moveto 100 70 lineto stroke");
  EXPECT_TRUE(Dark(At(5, 70)));
  EXPECT_TRUE(Light(At(15, 70))) << "phase 10";
}

TEST_F(Win32Page, PenFollowsTheCtmAndThinPensDrawOnePixelWithoutAntialiasing) {
  Open();
  // 2 1 scale: a 4-unit pen is 8 points wide across x and 4 along y.
  Run("gsave 2 1 scale 4 setlinewidth 10 10 moveto 10 90 lineto 20 50 moveto 40 50 lineto stroke grestore");
  int across = 0;
  for (int x = 0; x < 40; x++) across += !Light(Pixel(x, 20));
  EXPECT_NEAR(across, 8, 1) << "vertical line: 8 wide";
  EXPECT_NEAR(InkedColumn(60), 4, 1) << "horizontal line: 4 high";
  Close();
  Win32_SetPageAntialias(false);
  Open();
  Run("0 setlinewidth 0 50.5 moveto 100 50.5 lineto stroke -3 setlinewidth 0 20 moveto 100 20 lineto stroke");
  EXPECT_GE(InkedColumn(50), 4) << "a zero width draws, a negative width strokes as its magnitude";
  EXPECT_EQ(Inked(49), 100) << "the thinnest line covers one pixel row";
  EXPECT_EQ(Inked(48) + Inked(50), 0);
  EXPECT_LE(InkedColumn(50), 6);
  Close();
  Win32_SetPageAntialias(true);
  Open();
  // A singular CTM still strokes, one pixel wide, and leaves the context usable.
  Run("gsave [1 0 0 0 0 0] concat 5 setlinewidth 10 50 moveto 90 50 lineto stroke grestore "
      "gsave 0 1 0 setrgbcolor 10 10 moveto 90 10 lineto 5 setlinewidth stroke grestore");
  EXPECT_GT(Inked(height_ - 1), 0) << "stroked on the line y 0 of device space";
  EXPECT_EQ(At(50, 10), 0x00FF00u) << "the context still draws";
}

// Under antialiasing a pen thinner than a pixel inks in proportion to its width, a quarter pixel
// more than the pen (as Ghostscript's sampling draws it), and a zero width is the thinnest line.
TEST_F(Win32Page, ThinPensInkInProportionToTheirWidthUnderAntialiasing) {
  struct Case {
    const char* width;
    int ink;  // the ink of one column across the line, in 255ths of a pixel
  };
  const Case cases[] = {{"0", 64}, {"0.25", 128}, {"0.5", 191}, {"1", 255}};
  for (const Case& c : cases) {
    Open();
    Run(std::string(c.width) + " setlinewidth 10 50.5 moveto 90 50.5 lineto stroke");
    int ink = 0;
    for (int y = 40; y < 60; y++) ink += 255 - Red(Pixel(50, y));
    EXPECT_NEAR(ink, c.ink, 28) << c.width;
    Close();
  }
}

// Fills that share an edge leave no light seam, and a bar of strips thinner than a pixel is solid,
// as Ghostscript draws plots' colour boxes; without antialiasing too.
TEST_F(Win32Page, AbuttingFillsLeaveNoSeam) {
  for (bool aa : {true, false}) {
    Win32_SetPageAntialias(aa);
    Open();
    Run("0 setgray 10.5 60 10 20 rectfill 20.5 60 10 20 rectfill 30.25 60 0.5 20 rectfill 30.75 60 9 20 rectfill "
        "0 1 199 { 0.1 mul 50 add 10 0.1 20 rectfill } for");
    for (int x = 12; x < 38; x++) EXPECT_LT(Red(At(x, 70)), 40) << "column " << x << (aa ? "" : " without antialiasing");
    for (int x = 51; x < 69; x++) EXPECT_LT(Red(At(x, 20)), 40) << "strip bar column " << x << (aa ? "" : " without antialiasing");
    Close();
  }
  Win32_SetPageAntialias(true);
}

TEST_F(Win32Page, BackingScaleDrawsThePageOnMorePixels) {
  Open();
  Close();
  // The page is mapped onto 100 x 100 units of the context, 2 x 2 pixels each.
  target_ = platform::Draw_NewImage(200, 200, kWhite);
  width_ = height_ = 200;
  Win32_Driver.Attach(target_);
  ASSERT_EQ(setdevparam("Display", "BackingScale", 2 * 65536), 1);
  GC_Reset(&Win32_Driver, 0, 0xFFFFFF);
  int extent[2] = {100, 100};
  ASSERT_EQ(Win32_Driver.BeginPage(1, 1.0f, nullptr, extent), 1);
  Run("50 50 50 50 rectfill");
  EXPECT_EQ(Pixel(199, 0), kBlack) << "the page covers all 200 pixels";
  EXPECT_EQ(Pixel(99, 101), kWhite);
  int v = 0;
  ASSERT_EQ(setdevparam("Display", "BackingScale", 0), 1);
  ASSERT_EQ(getdevparam("Display", "BackingScale", &v), 1);
  EXPECT_EQ(v, 2 * 65536) << "0 reads the surface's scale";
  int p[2] = {1000, -1000};  // one inch right and down: 72 points
  Win32_Driver.ToDevice(p, 1);
  EXPECT_EQ(p[0], 72);
  EXPECT_EQ(p[1], 72);
  Close();
  platform::DrawTarget* plain = platform::Draw_NewImage(10, 10, kWhite);
  Win32_Driver.Attach(plain);
  ASSERT_EQ(setdevparam("Display", "BackingScale", 0), 1);
  ASSERT_EQ(getdevparam("Display", "BackingScale", &v), 1);
  EXPECT_EQ(v, 65536);
  Win32_Driver.Attach(nullptr);
  platform::Draw_Free(plain);
}

TEST_F(Win32Page, BeginPageRefusesEmptyExtentsAndPages) {
  PageSize[0] = PageSize[1] = 100;
  platform::DrawTarget* t = platform::Draw_NewImage(10, 10, kWhite);
  Win32_Driver.device = "Display";
  Win32_Driver.Attach(t);
  GC_Reset(&Win32_Driver, 0, 0xFFFFFF);
  int empty[2] = {0, 10};
  EXPECT_EQ(Win32_Driver.BeginPage(1, 1.0f, nullptr, empty), 0);
  EXPECT_EQ(Win32_Driver.BeginPage(1, 1.0f, nullptr, nullptr), 0);
  PageSize[0] = 0;
  int extent[2] = {10, 10};
  EXPECT_EQ(Win32_Driver.BeginPage(1, 1.0f, nullptr, extent), 0);
  EXPECT_EQ(PS_exec_String("0 0 moveto 10 0 lineto 10 10 lineto fill"), 0) << "draws nothing, no crash";
  Win32_Driver.Attach(nullptr);
  EXPECT_EQ(Win32_Driver.BeginPage(1, 1.0f, nullptr, extent), 0) << "nothing attached";
  platform::Draw_Free(t);
}

TEST_F(Win32Page, CacheSlotsRoundTripOnImagesOnly) {
  Open();
  Run("1 0 0 setrgbcolor 10 10 20 20 rectfill");
  void* saved = Win32_Driver.CacheSave(5, 65, 30, 30);  // pixels: top left (5, 65)
  ASSERT_NE(saved, nullptr);
  Run("erasepage");
  EXPECT_EQ(At(20, 20), kWhite);
  EXPECT_EQ(Win32_Driver.CacheRestore(saved, 55, 5, 30, 30), 1);
  EXPECT_EQ(At(70, 70), 0x0000FFu) << "the red square, 50 pixels right and 60 up";
  EXPECT_EQ(Win32_Driver.CacheFree(saved), 1);
  Close();
  std::string path = testing::TempDir() + "/cache.pdf";
  platform::DrawTarget* pdf = platform::Draw_NewPdf(path.c_str(), 100, 100);
  Win32_Driver.Attach(pdf);
  EXPECT_EQ(Win32_Driver.CacheSave(0, 0, 10, 10), nullptr) << "a miss on a PDF";
  Win32_Driver.Attach(nullptr);
  platform::Draw_Free(pdf);
  remove(path.c_str());
}

TEST_F(Win32Page, FillWithoutAntialiasingHasNoGreyAndAnOutline) {
  Win32_SetPageAntialias(false);
  Open();
  Run("10.3 10.3 20.4 20.4 rectfill 30 30 moveto 60 80 lineto 90 35 lineto fill");
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 100; x++) ASSERT_TRUE(Pixel(x, y) == kWhite || Pixel(x, y) == kBlack) << x << "," << y;
  EXPECT_EQ(At(10.5, 10.5), kBlack);
}

TEST_F(Win32Page, IconsAndEmphasize) {
  Open();
  IconRef none = {nullptr, "no-such-icon-anywhere"};
  EXPECT_EQ(Win32_Driver.SetIcon(1000, -1000, &none, 10, 21), 0);
  EXPECT_EQ(none.handle, nullptr);
  std::string path = testing::TempDir() + "/icon.png";
  platform::DrawTarget* icon = platform::Draw_NewImage(4, 4, 0x00FF00);
  std::string error;
  ASSERT_TRUE(platform::Draw_WritePNG(icon, path.c_str(), &error));
  platform::Draw_Free(icon);
  IconRef ref = {nullptr, nullptr};
  ref.name = path.c_str();
  EXPECT_NE(Win32_Driver.SetIcon(50 * 1000 / 72.0f, -50 * 1000 / 72.0f, &ref, 2, 2), 0);
  EXPECT_NE(ref.handle, nullptr);
  EXPECT_EQ(Pixel(50, 50), 0x0000FFu) << "the anchor in red";
  EXPECT_EQ(Pixel(49, 49), 0x00FF00u) << "the icon around it";
  EXPECT_EQ(Pixel(52, 52), kWhite);
  cairo_surface_destroy(static_cast<cairo_surface_t*>(ref.handle));
  remove(path.c_str());
  EXPECT_EQ(Win32_Driver.Emphasize(0x00FF00), 1);
  EXPECT_EQ(Win32_Driver.Emphasize(0), 1);
}

std::string g_pdfPath;
int g_dialogs = 0;

int ChooseFile(Win32PrintChoice* choice, int minPage, int maxPage) {
  g_dialogs++;
  EXPECT_EQ(minPage, 1);
  EXPECT_EQ(maxPage, 9);
  choice->outputFile = g_pdfPath.c_str();
  choice->from = 3, choice->to = 5;
  return 1;
}
int Cancel(Win32PrintChoice*, int, int) { return 0; }

// Pages printed through a bitmap: the bitmap starts as the page colour, and is copied mirrored or
// inverted.  pdftoppm reads the pages back.
TEST_F(Win32Page, PrinterPagesThroughABitmapMirroredAndInverted) {
  PageSize[0] = PageSize[1] = 100;
  const float s = 1000.0f / 72.0f;
  float m[6] = {s, 0, 0, s, 0, -100 * s};
  memcpy(GC_DefaultMatrix, m, sizeof m);
  std::string dir = testsupport::MakeTempDir("win32-print");
  g_pdfPath = dir + "/bitmap.pdf";
  Win32Hooks saved = Win32_Hooks;
  PageRange* range = Win32_Driver.pageRange;
  range->First = 1, range->Current = 2, range->Last = 9;
  Win32_Driver.device = "Printer";
  EXPECT_EQ(Win32_Driver.StartDoc("doc", 0), 0) << "headless, with no printer and no output file configured";
  Win32_Hooks.Printer_Dialog = Cancel;
  EXPECT_EQ(Win32_Driver.StartDoc("doc", 0), 0) << "cancelled";
  Win32_Hooks.Printer_Dialog = ChooseFile;
  ASSERT_EQ(Win32_Driver.StartDoc("doc", 0), 1);
  EXPECT_EQ(g_dialogs, 1);
  EXPECT_EQ(range->First, 3);
  EXPECT_EQ(range->Last, 5);
  int from = 0;
  ASSERT_EQ(getdevparam("Printer", "FromPage", &from), 1);
  EXPECT_EQ(from, 3);
  const char* modes[] = {"Print_Mirror", "Print_Negative"};
  for (const char* mode : modes) {
    ASSERT_EQ(setdevparam("Printer", mode, 1), 1);
    GC_Reset(&Win32_Driver, 0, 0xFFFFFF);
    ASSERT_EQ(Win32_Driver.BeginPage(1, 1.0f, nullptr, nullptr), 1);
    Run("0 0 50 50 rectfill");  // the lower left quarter
    ASSERT_EQ(Win32_Driver.EndPage(), 1);
    ASSERT_EQ(setdevparam("Printer", mode, 0), 1);
  }
  EXPECT_EQ(Win32_Driver.EndDoc(), 1);
  EXPECT_EQ(Win32_Driver.hDC, nullptr);
  Win32_Hooks = saved;
  Win32_Driver.device = "Display";
  GC_ClearDevice();
  for (int page = 1; page <= 2; page++) {
    std::string stem = dir + "/page" + std::to_string(page);
    ASSERT_EQ(testsupport::Run({"/usr/bin/pdftoppm", "-r", "36", "-f", std::to_string(page), "-l",
                                std::to_string(page), "-png", "-singlefile", g_pdfPath, stem},
                               {}, nullptr),
              0);
    cairo_surface_t* png = platform::Draw_ReadPNG((stem + ".png").c_str());
    ASSERT_NE(png, nullptr);
    cairo_surface_flush(png);
    auto dark = [&](int x, int y) {
      const unsigned char* bits = cairo_image_surface_get_data(png);
      uint32_t p = reinterpret_cast<const uint32_t*>(bits + y * cairo_image_surface_get_stride(png))[x];
      return (p & 0xFF) < 64;
    };
    // 50 x 50 pixels: quarters at (12, 37) lower left, (37, 37) lower right, (37, 12) upper right.
    if (page == 1) {
      EXPECT_FALSE(dark(12, 37)) << "mirrored";
      EXPECT_TRUE(dark(37, 37));
      EXPECT_FALSE(dark(37, 12));
    } else {
      EXPECT_FALSE(dark(12, 37)) << "inverted";
      EXPECT_TRUE(dark(37, 37));
      EXPECT_TRUE(dark(37, 12)) << "the page colour, cleared first, inverted";
    }
    cairo_surface_destroy(png);
  }
  testsupport::RemoveTree(dir);
}

}  // namespace
