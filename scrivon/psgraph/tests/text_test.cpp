// The screen driver's text on cairo: system fonts of driver-kind records, shown with PS_ShowAt on
// "Display" into an image target; the glyph positions the driver drew, its advance modes and
// runs, stop points, code and glyph-id mapping, and the page against cairo and FreeType drawing
// the same face.
#include <gtest/gtest.h>

#include <cairo-ft.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drawctx.h"
#include "platform/fontface.h"
#include "psgraph/psgraph.h"
#include "psgraph/pswin32.h"
#include "pskernel/pskernel.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

class Text : public ::testing::Test {
 protected:
  void SetUp() override { memcpy(savedDefault_, GC_DefaultMatrix, sizeof savedDefault_); }
  void TearDown() override {
    Close();
    memcpy(GC_DefaultMatrix, savedDefault_, sizeof savedDefault_);
    setdevparam("Display", "TextOutMode", 0);
    GC_Reset(&Recording_Driver, 0, 0xFFFFFF);
    GC_ClearDevice();
  }

  // A page of w x h points on as many pixels; user space is the driver's logical space itself
  // (thousandths of an inch, y up, the page at negative y).
  void Open(int mode, int w = 200, int h = 100) {
    Close();
    setdevparam("Display", "TextOutMode", mode);
    PageSize[0] = static_cast<float>(w), PageSize[1] = static_cast<float>(h);
    float m[6] = {1, 0, 0, 1, 0, 0};
    memcpy(GC_DefaultMatrix, m, sizeof m);
    width_ = w, height_ = h;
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
  // A driver font of DejaVu Sans whose every code is width/1000 em wide, current at size em
  // logical units.
  FontIdRecord* Font(float em, double width, const char* face = "DejaVu Sans") {
    FontIdRecord* rec = Font_MakeDriverRecord(face, 400, 0, 0);
    uint32_t widths[256];
    for (uint32_t& v : widths) v = static_cast<uint32_t>(width / 1000.0 * 65536.0);
    Font_AttachWidths(rec, widths);
    const float m[6] = {em / 1000, 0, 0, em / 1000, 0, 0};
    PS_APPsetfont(rec, m);
    return rec;
  }
  std::vector<double> Xs() {
    double xy[2 * 512];
    int n = XXLastGlyphs(xy, nullptr, 512);
    std::vector<double> x;
    for (int i = 0; i < n && i < 512; i++) x.push_back(xy[2 * i]);
    return x;
  }
  static void Show(float x, float y, const char* s, uint32_t flags = 0, StopPoint* stops = nullptr, int32_t* index = nullptr) {
    ASSERT_EQ(PS_ShowAt(x, y, reinterpret_cast<const uint8_t*>(s), static_cast<uint32_t>(strlen(s)) | flags, 0, stops, index), 1);
  }
  uint32_t Pixel(int x, int y) {
    cairo_surface_t* s = platform::Draw_Surface(target_);
    cairo_surface_flush(s);
    const unsigned char* bits = cairo_image_surface_get_data(s);
    return reinterpret_cast<const uint32_t*>(bits + y * cairo_image_surface_get_stride(s))[x] & 0xFFFFFF;
  }

  platform::DrawTarget* target_ = nullptr;
  int width_ = 0, height_ = 0;
  float savedDefault_[6];
};

TEST_F(Text, ModeZeroDrawsEachStringAtOnce) {
  Open(0);
  Font(100, 104);
  Show(100, -700, "ab");
  ASSERT_EQ(Xs().size(), 2u) << "drawn without a flush";
  Show(400, -700, "cde");
  std::vector<double> x = Xs();
  ASSERT_EQ(x.size(), 3u);
  EXPECT_NEAR(x[0], 400, 1);
  EXPECT_GT(x[1], x[0]) << "the face's own advances";
}

TEST_F(Text, AccurateModeKeepsTheRunsLength) {
  std::string hundred(100, 'i');
  for (int mode : {1, 3}) {
    Open(mode, 400);
    Font(100, 104);  // 10.4 logical units a glyph
    Show(0, -700, hundred.c_str());
    XXFlush();
    std::vector<double> x = Xs();
    ASSERT_EQ(x.size(), 100u);
    // Rounding errors do not add up in mode 1: glyph 99 starts at 99 x 10.4; mode 3 rounds each.
    EXPECT_NEAR(x[99] - x[0], mode == 1 ? 1029.6 : 990, 1.01) << mode;
  }
}

TEST_F(Text, StringsOnOneBaselineJoinOneRun) {
  Open(1);
  Font(100, 104);
  Show(100, -700, "ab");
  Show(150, -700, "cd");  // a gap of 29.2 after b
  const size_t before = Xs().size();
  XXFlush();
  std::vector<double> x = Xs();
  ASSERT_EQ(x.size(), 4u) << before;
  EXPECT_NEAR(x[0], 100, 0.5);
  EXPECT_NEAR(x[1], 110, 0.5);
  EXPECT_NEAR(x[2], 150, 0.5) << "the gap widened b";
  EXPECT_NEAR(x[3], 160, 0.6);
}

TEST_F(Text, BackwardsOrAnotherLineFlushesFirst) {
  Open(1);
  Font(100, 104);
  Show(100, -700, "ab");
  Show(105, -700, "c");  // before the start of b
  EXPECT_EQ(Xs().size(), 2u) << "the first run was written";
  Show(120, -900, "d");  // another line
  EXPECT_EQ(Xs().size(), 1u);
  XXFlush();
  EXPECT_EQ(Xs().size(), 1u);
}

// The face's advance of a character at 100 units to the em.
double FaceAdvance(char c) {
  const platform::FontFace* face = platform::FontFace_Find("DejaVu Sans", 400, false, 0);
  if (!face) return 0;
  cairo_matrix_t fm, ctm;
  cairo_matrix_init_scale(&fm, 100, 100);
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_scaled_font_t* f = cairo_scaled_font_create(face->cairo, &fm, &ctm, o);
  cairo_glyph_t g = {platform::FontFace_GlyphIndex(face, static_cast<uint32_t>(c)), 0, 0};
  cairo_text_extents_t e;
  cairo_scaled_font_glyph_extents(f, &g, 1, &e);
  cairo_scaled_font_destroy(f);
  cairo_font_options_destroy(o);
  return std::trunc(e.x_advance + 0.5);
}

TEST_F(Text, DeviceWidthsPutTheDifferenceIntoWordSpaces) {
  Open(2, 400);
  Font(100, 900);  // 90 units a glyph, wider than the face's
  Show(0, -700, "ab");
  Show(300, -700, "cd");  // a word space of 120 after b
  XXFlush();
  std::vector<double> x = Xs();
  ASSERT_EQ(x.size(), 4u);
  EXPECT_NEAR(x[1] - x[0], FaceAdvance('a'), 1.01) << "the glyphs keep the face's widths";
  EXPECT_NEAR(x[3] - x[2], FaceAdvance('c'), 1.01);
  EXPECT_NEAR(x[3] + FaceAdvance('d') - x[0], 480, 2.01) << "the run keeps its length: the space absorbs it";
}

TEST_F(Text, GlyphIdsThroughGIDMap) {
  Open(0);
  FontIdRecord* rec = Font(100, 500);
  PSObject map{};
  map.tag = PS_UNICODESTRING;
  map.length = 300;
  map.value.units = static_cast<uint16_t*>(PS_alloc(301, sizeof(uint16_t)));
  for (int i = 0; i < 300; i++) map.value.units[i] = 'A';
  rec->GIDMap = map;
  const platform::FontFace* face = static_cast<const platform::FontFace*>(rec->NativeFont);
  const uint8_t id299[] = {0x01, 0x2B}, id300[] = {0x01, 0x2C};
  ASSERT_EQ(PS_ShowAt(100, -700, id299, 0x30002, 0, nullptr, nullptr), 1);
  uint32_t glyph = 0;
  double xy[2];
  ASSERT_EQ(XXLastGlyphs(xy, &glyph, 1), 1);
  face = static_cast<const platform::FontFace*>(rec->NativeFont);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(glyph, platform::FontFace_GlyphIndex(face, 'A'));
  ASSERT_EQ(PS_ShowAt(100, -700, id300, 0x30002, 0, nullptr, nullptr), 1);
  XXLastGlyphs(xy, &glyph, 1);
  EXPECT_EQ(glyph, 300u) << "past the map: the face's glyph 300";
  const uint8_t odd[] = {0x00, 0x24, 0x00};
  ASSERT_EQ(PS_ShowAt(100, -700, odd, 0x10003, 0, nullptr, nullptr), 1);
  EXPECT_EQ(XXLastGlyphs(xy, &glyph, 1), 1) << "odd length: the whole ids";
}

TEST_F(Text, CodesThroughTheCodeMapsAndCodePage) {
  Open(0);
  FontIdRecord* rec = Font(100, 500);
  const platform::FontFace* face = platform::FontFace_Find("DejaVu Sans", 400, false, 0);
  ASSERT_NE(face, nullptr);
  uint32_t glyph = 0;
  double xy[2];
  Show(100, -700, "\x80");  // the euro sign of code page 1252 (the record's map is Unicode)
  XXLastGlyphs(xy, &glyph, 1);
  EXPECT_EQ(glyph, platform::FontFace_GlyphIndex(face, 0x80));
  rec->CodeMap16 = nullptr;
  Show(100, -700, "\x80");
  XXLastGlyphs(xy, &glyph, 1);
  EXPECT_EQ(glyph, platform::FontFace_GlyphIndex(face, 0x20AC));
  EXPECT_EQ(platform::FontFace_CodeToUnicode(204, 0xC0), 0x410u) << "Cyrillic A";
  static uint8_t map8[256];
  for (int i = 0; i < 256; i++) map8[i] = static_cast<uint8_t>(i == 'a' ? 'b' : i);
  rec->CodeMap8 = map8;
  Show(100, -700, "a");
  XXLastGlyphs(xy, &glyph, 1);
  EXPECT_EQ(glyph, platform::FontFace_GlyphIndex(face, 'b'));
}

TEST_F(Text, StopPointsGetPositionsAndTheRightEdge) {
  Open(0);
  Font(1000, 500);  // 500 units a glyph: 36 pixels
  std::vector<StopPoint> stops(4);
  for (StopPoint& s : stops) s = StopPoint{};
  stops[2].code = 0xFFFF;
  int32_t index[2] = {0, 1};
  Show(1000, -700, "ab", 0, stops.data(), index);
  XXFlush();
  int32_t p[2] = {1000, -700};
  Win32_Driver.ToDevice(p, 1);
  EXPECT_EQ(stops[0].x, p[0]);
  EXPECT_EQ(stops[0].y, p[1]);
  EXPECT_GT(stops[0].width, 0);
  EXPECT_GT(stops[1].x, stops[0].x);
  EXPECT_GT(stops[2].x, stops[1].x) << "the end mark gets the right edge";
  // An index past the page view's array is not written.
  int32_t far[1] = {STOPPOINT_MAX + 5};
  Show(1000, -700, "a", 0, stops.data(), far);
  XXFlush();
}

// The driver kind against cairo and FreeType drawing the same face at the same place.
TEST_F(Text, SameInkAsCairoWithFreeType) {
  Open(0, 200, 100);
  Win32_SetPageAntialias(true);
  const float em = 40 * 1000.0f / 72;  // 40 points
  Font(em, 600);
  Show(20 * 1000.0f / 72, -60 * 1000.0f / 72, "Hag");
  Close();
  // The same text by hand: the face fontconfig gives, 40 pixels to the em, baseline at (20, 60).
  const platform::FontFace* face = platform::FontFace_Find("DejaVu Sans", 400, false, 0);
  ASSERT_NE(face, nullptr);
  cairo_surface_t* ref = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 100);
  cairo_t* cr = cairo_create(ref);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_font_face(cr, face->cairo);
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, o);
  cairo_font_options_destroy(o);
  cairo_set_font_size(cr, 40);
  cairo_move_to(cr, 20, 60);
  cairo_show_text(cr, "Hag");
  cairo_surface_flush(ref);
  // Open again only to read the page drawn before: draw it once more, then compare.
  Open(0, 200, 100);
  Font(em, 600);
  Show(20 * 1000.0f / 72, -60 * 1000.0f / 72, "Hag");
  long diff = 0, ink = 0;
  const unsigned char* bits = cairo_image_surface_get_data(ref);
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 200; x++) {
      uint32_t a = Pixel(x, y) & 0xFF;
      uint32_t b = reinterpret_cast<const uint32_t*>(bits + y * cairo_image_surface_get_stride(ref))[x] & 0xFF;
      diff += std::labs(static_cast<long>(a) - static_cast<long>(b));
      ink += 255 - static_cast<long>(b);
    }
  cairo_destroy(cr);
  cairo_surface_destroy(ref);
  ASSERT_GT(ink, 255 * 200) << "the reference has ink";
  EXPECT_LT(diff, ink / 20) << "within 5% of the ink";
}

}  // namespace
