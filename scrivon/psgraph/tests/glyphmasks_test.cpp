// The glyph masks of outline glyphs on raster pages: the cache by itself (keys, the spread of the
// table over keys on the 1/64 pixel grid, the budget), and through the screen driver (a glyph met
// again at another size or sub-pixel phase is a new mask; met again at the same phase it is found
// and paints the same pixels as a mask made afresh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "glyphcache.h"
#include "glyphmasks.h"
#include "platform/drawctx.h"
#include "psgraph/psgraph.h"
#include "psgraph/pswin32.h"
#include "pskernel/pskernel.h"
#include "win32/win32.h"

namespace {

// A closed square of side s at (x, y), coordinates on the 1/64 grid.
std::vector<PathElem> Square(double x, double y, double s) {
  auto q = [](double v) { return static_cast<float>(std::round(v * 64) / 64); };
  return {{PATH_MOVETO, q(x), q(y)},         {PATH_LINETO, q(x + s), q(y)}, {PATH_LINETO, q(x + s), q(y + s)},
          {PATH_LINETO, q(x), q(y + s)},     {PATH_CLOSE, q(x), q(y)}};
}

GlyphMaskCache::Mask MaskOf(int w, int h) { return {cairo_image_surface_create(CAIRO_FORMAT_A8, w, h), 0, 0}; }

const GlyphMaskCache::Mask* Find(GlyphMaskCache& c, const std::vector<PathElem>& k) {
  return c.Find(k.data(), k.size(), GlyphMaskCache::Hash(k.data(), k.size()));
}
const GlyphMaskCache::Mask* Put(GlyphMaskCache& c, const std::vector<PathElem>& k, GlyphMaskCache::Mask m) {
  return c.Put(k.data(), k.size(), GlyphMaskCache::Hash(k.data(), k.size()), m);
}

TEST(GlyphMaskCache, KeysDifferingInOneElementAreOtherMasks) {
  GlyphMaskCache c(1 << 20);
  const std::vector<PathElem> base = Square(0.25, 0.5, 10);
  const GlyphMaskCache::Mask* kept = Put(c, base, MaskOf(12, 12));
  std::vector<PathElem> other = base;
  struct Case {
    const char* what;
    void (*change)(std::vector<PathElem>&);
  } cases[] = {
      {"a phase of 1/64", [](std::vector<PathElem>& k) { k[2].x += 1.0f / 64; }},
      {"another size", [](std::vector<PathElem>& k) { k = Square(0.25, 0.5, 10.5); }},
      {"another kind", [](std::vector<PathElem>& k) { k[4].kind = PATH_LINETO; }},
      {"one element more", [](std::vector<PathElem>& k) { k.push_back(k.back()); }},
      {"one element less", [](std::vector<PathElem>& k) { k.pop_back(); }},
      {"the sign of zero", [](std::vector<PathElem>& k) { k = Square(0, 0, 10), k[0].x = -0.0f; }},
  };
  for (const Case& cs : cases) {
    other = base;
    cs.change(other);
    EXPECT_EQ(Find(c, other), nullptr) << cs.what;
  }
  EXPECT_EQ(Find(c, base), kept);
  EXPECT_EQ(c.stats().hits, 1u);
  EXPECT_EQ(c.stats().misses, std::size(cases));
}

// Tens of thousands of glyphs whose coordinates differ only by 1/64 steps: each lookup compares
// about one key, however many are kept (a table whose index saw only low bits compared hundreds).
TEST(GlyphMaskCache, LookupsStayFlatOverManyKeysOnTheGrid) {
  GlyphMaskCache c(size_t{1} << 30);
  std::vector<std::vector<PathElem>> keys;
  for (int size = 0; size < 40; size++)
    for (int phase = 0; phase < 64; phase++)
      for (int glyph = 0; glyph < 12; glyph++) {
        std::vector<PathElem> k = Square(phase / 64.0, glyph / 64.0, 4 + size / 4.0);
        keys.push_back(k);
      }
  for (const auto& k : keys) {
    ASSERT_EQ(Find(c, k), nullptr);
    Put(c, k, {nullptr, 0, 0});
  }
  const uint64_t before = c.stats().compares;
  for (const auto& k : keys) ASSERT_NE(Find(c, k), nullptr);
  EXPECT_EQ(c.stats().hits, keys.size());
  EXPECT_LT(c.stats().compares - before, keys.size() + keys.size() / 100);
}

// Beyond the budget the least recently used masks go; a mask found is used again.
TEST(GlyphMaskCache, TheBudgetEvictsTheLeastRecentlyUsed) {
  const std::vector<PathElem> a = Square(0, 0, 1), b = Square(0, 0, 2), d = Square(0, 0, 3), e = Square(0, 0, 4);
  GlyphMaskCache c(3 * (64 * 64 + 512) + 64 * 64 / 2);
  Put(c, a, MaskOf(64, 64));
  Put(c, b, MaskOf(64, 64));
  Put(c, d, MaskOf(64, 64));
  EXPECT_EQ(c.stats().evicted, 0u);
  ASSERT_NE(Find(c, a), nullptr);  // a is now the most recent: b goes first
  Put(c, e, MaskOf(64, 64));
  EXPECT_EQ(c.stats().evicted, 1u);
  EXPECT_EQ(Find(c, b), nullptr);
  EXPECT_NE(Find(c, a), nullptr);
  EXPECT_NE(Find(c, d), nullptr);
  EXPECT_NE(Find(c, e), nullptr);
  EXPECT_LE(c.stats().bytes, 3 * (64 * 64 + 512) + 64 * 64 / 2);
  // A mask larger than the whole budget is still kept while it is the newest (it is being drawn).
  const GlyphMaskCache::Mask* big = Put(c, Square(0, 0, 5), MaskOf(256, 256));
  ASSERT_NE(big, nullptr);
  EXPECT_NE(big->surface, nullptr);
  EXPECT_EQ(c.stats().entries, 1u);
  c.Clear();
  EXPECT_EQ(c.stats().entries, 0u);
  EXPECT_EQ(c.stats().bytes, 0u);
}

// The rendered glyphs by themselves: the budget evicts the least recently used, a restore drops the
// glyphs of the levels it frees, a key differing in one member is another glyph.
TEST(GlyphCache, BudgetLevelsAndKeys) {
  auto key = [](uint64_t glyph) {
    GlyphKey k;
    k.font = 7, k.glyph = glyph, k.kind = 1;
    return k;
  };
  auto render = [](int side) {
    GlyphRender g;
    g.surface = cairo_image_surface_create(CAIRO_FORMAT_A8, side, side);
    return g;
  };
  const size_t one = 64 * 64 + sizeof(GlyphKey) + 512;  // a 64 x 64 mask and its bookkeeping, about
  GlyphCache c(4 * one);
  for (uint64_t g = 1; g <= 4; g++) ASSERT_NE(c.Put(key(g), render(64), 0), nullptr);
  EXPECT_EQ(c.stats().entries, 4u);
  ASSERT_NE(c.Find(key(1)), nullptr);  // 1 is now the most recently used: 2 goes first
  c.Put(key(5), render(64), 0);
  EXPECT_LE(c.stats().bytes, 4 * one);
  EXPECT_GE(c.stats().evicted, 1u);
  EXPECT_EQ(c.Find(key(2)), nullptr);
  EXPECT_NE(c.Find(key(1)), nullptr);
  EXPECT_NE(c.Find(key(5)), nullptr);
  // One member off is another glyph: each of the key's parts counts.
  GlyphKey other = key(5);
  other.phase[1] = 1;
  EXPECT_EQ(c.Find(other), nullptr);
  other = key(5), other.ctm[3] = -0.0f;
  EXPECT_EQ(c.Find(other), nullptr) << "the sign of zero is another matrix";
  other = key(5), other.state = 1;
  EXPECT_EQ(c.Find(other), nullptr);
  // A glyph larger than the budget is kept alone.
  c.Put(key(9), render(200), 0);
  EXPECT_EQ(c.stats().entries, 1u);
  // Levels: glyphs of records made inside saves go with their restore.
  c.Clear();
  c.SetBudget(size_t{1} << 30);
  c.Put(key(1), render(8), 0);
  c.Put(key(2), render(8), 2);
  c.Put(key(3), render(8), 3);
  c.DropAbove(2);
  EXPECT_EQ(c.stats().entries, 2u);
  EXPECT_EQ(c.Find(key(3)), nullptr);
  c.DropAbove(0);
  EXPECT_EQ(c.stats().entries, 1u);
  EXPECT_NE(c.Find(key(1)), nullptr);
  EXPECT_EQ(c.stats().dropped, 2u);
  // Off: nothing found, nothing kept (the caller keeps what it made).
  c.enabled = false;
  EXPECT_EQ(c.Find(key(1)), nullptr);
  EXPECT_EQ(c.Put(key(4), GlyphRender{}, 0), nullptr);
  c.enabled = true;
  EXPECT_EQ(c.stats().entries, 1u);
}

// Thousands of glyphs put, found, evicted and dropped in turn: every glyph kept is found as itself,
// none that went is found, and the count of entries is what a search of every key finds.
TEST(GlyphCache, ManyGlyphsComeAndGoAndEveryKeptOneIsFound) {
  auto key = [](uint64_t glyph) {
    GlyphKey k;
    k.font = 3, k.glyph = glyph % 97, k.kind = 1;
    k.phase[0] = static_cast<int32_t>(glyph / 97 % 4) * 16, k.pixelScale[0] = static_cast<float>(glyph / 388);
    return k;
  };
  GlyphCache c(size_t{400} * 256);
  uint32_t seed = 99;
  auto next = [&seed](uint32_t n) { return ((seed = seed * 1103515245u + 12345u) >> 16 & 0x7FFF) % n; };
  auto check = [&](uint64_t upTo) {
    size_t found = 0;
    for (uint64_t g = 0; g < upTo; g++)
      if (const GlyphRender* r = c.Find(key(g))) {
        found++;
        EXPECT_EQ(r->advance[0], static_cast<float>(g)) << g;
      }
    EXPECT_EQ(found, c.stats().entries);
    return found;
  };
  for (uint64_t g = 0; g < 6000; g++) {
    GlyphRender r;
    r.advance[0] = static_cast<float>(g);
    ASSERT_NE(c.Put(key(g), r, static_cast<int>(g % 5)), nullptr);
    if (g % 7 == 0) c.Find(key(g - next(50) % (g + 1)));
    if (g % 1500 == 1499) {
      EXPECT_GT(check(g + 1), 100u);
      c.DropAbove(2);
      check(g + 1);
      for (uint64_t k = 3; k <= g; k += 5) EXPECT_EQ(c.Find(key(k)), nullptr) << k;
      for (uint64_t k = 4; k <= g; k += 5) EXPECT_EQ(c.Find(key(k)), nullptr) << k;
    }
  }
  EXPECT_GT(c.stats().evicted, 1000u);
  c.Clear();
  EXPECT_EQ(check(6000), 0u);
}

// The glyph masks' filler against the true coverage (cairo's fill at 16 x 16 times the size,
// averaged back): curves, a hole wound the other way, overlapping parts wound alike, a sub-path
// left open, a self-crossing bow tie (both lobes filled, nonzero) and slivers thinner than a pixel.
TEST(GlyphMaskFill, CoverageIsTheShapesArea) {
  auto at = [](int kind, double x, double y) { return PathElem{kind, static_cast<float>(x), static_cast<float>(y)}; };
  auto square = [&](std::vector<PathElem>& p, double x0, double y0, double x1, double y1) {
    for (PathElem e : {at(PATH_MOVETO, x0, y0), at(PATH_LINETO, x1, y0), at(PATH_LINETO, x1, y1), at(PATH_LINETO, x0, y1),
                       at(PATH_CLOSE, x0, y0)})
      p.push_back(e);
  };
  std::vector<PathElem> ring, overlap, open, bowtie, slivers;
  // A ring: a circle of four curves with a square hole wound the other way.
  const double k = 0.5523 * 8;
  for (PathElem e : {at(PATH_MOVETO, 18.3, 10.2), at(PATH_CONTROL, 18.3, 10.2 + k), at(PATH_CONTROL, 10.3 + k, 18.2),
                     at(PATH_CURVEEND, 10.3, 18.2), at(PATH_CONTROL, 10.3 - k, 18.2), at(PATH_CONTROL, 2.3, 10.2 + k),
                     at(PATH_CURVEEND, 2.3, 10.2), at(PATH_CONTROL, 2.3, 10.2 - k), at(PATH_CONTROL, 10.3 - k, 2.2),
                     at(PATH_CURVEEND, 10.3, 2.2), at(PATH_CONTROL, 10.3 + k, 2.2), at(PATH_CONTROL, 18.3, 10.2 - k),
                     at(PATH_CURVEEND, 18.3, 10.2), at(PATH_CLOSE, 18.3, 10.2)})
    ring.push_back(e);
  square(ring, 7.6, 12.9, 13.1, 7.4);  // reversed
  square(overlap, 2.25, 3.5, 12.5, 9.75);
  square(overlap, 6.6, 6.1, 17.3, 16.9);
  for (PathElem e : {at(PATH_MOVETO, 3.3, 2.7), at(PATH_LINETO, 16.8, 5.1), at(PATH_LINETO, 9.4, 17.6)}) open.push_back(e);
  for (PathElem e : {at(PATH_MOVETO, 2.5, 2.5), at(PATH_LINETO, 17.5, 17.1), at(PATH_LINETO, 17.5, 2.5), at(PATH_LINETO, 2.5, 17.1),
                     at(PATH_CLOSE, 2.5, 2.5)})
    bowtie.push_back(e);
  square(slivers, 3.2, 2.1, 3.5, 17.8);
  square(slivers, 5.1, 9.4, 17.7, 9.55);
  for (PathElem e : {at(PATH_MOVETO, 8.0, 3.0), at(PATH_LINETO, 16.0, 4.0), at(PATH_LINETO, 8.0, 3.2), at(PATH_CLOSE, 8.0, 3.0)})
    slivers.push_back(e);
  const struct {
    const char* name;
    std::vector<PathElem>* shape;
  } cases[] = {{"ring", &ring}, {"overlap", &overlap}, {"open", &open}, {"bow tie", &bowtie}, {"slivers", &slivers}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr int kSize = 21, kFine = 16;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, kSize, kSize);
    // The shape moved by (dx, dy) = (-0.25, 0.5) into the mask, as a mask's corner moves it.
    ASSERT_TRUE(Win32_FillMask(c.shape->data(), c.shape->size(), -0.25, 0.5, mask));
    cairo_surface_t* fine = cairo_image_surface_create(CAIRO_FORMAT_A8, kSize * kFine, kSize * kFine);
    cairo_t* cr = cairo_create(fine);
    cairo_scale(cr, kFine, kFine);
    cairo_translate(cr, -0.25, 0.5);
    const std::vector<PathElem>& p = *c.shape;
    for (size_t i = 0; i < p.size(); i++) {
      if (p[i].kind == PATH_MOVETO) cairo_move_to(cr, p[i].x, p[i].y);
      else if (p[i].kind == PATH_LINETO) cairo_line_to(cr, p[i].x, p[i].y);
      else if (p[i].kind == PATH_CONTROL) {
        cairo_curve_to(cr, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, p[i + 2].x, p[i + 2].y);
        i += 2;
      } else if (p[i].kind == PATH_CLOSE) cairo_close_path(cr);
    }
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(fine);
    cairo_surface_flush(mask);
    int worst = 0;
    long sum = 0, ink = 0;
    for (int y = 0; y < kSize; y++)
      for (int x = 0; x < kSize; x++) {
        long area = 0;
        for (int j = 0; j < kFine; j++)
          for (int i = 0; i < kFine; i++)
            area += cairo_image_surface_get_data(fine)[(y * kFine + j) * cairo_image_surface_get_stride(fine) + x * kFine + i];
        const int truth = static_cast<int>((area + kFine * kFine / 2) / (kFine * kFine));
        const int ours = cairo_image_surface_get_data(mask)[y * cairo_image_surface_get_stride(mask) + x];
        worst = std::max(worst, std::abs(ours - truth));
        sum += std::abs(ours - truth);
        ink += ours;
      }
    EXPECT_GT(ink, 255 * 5) << "the shape has ink";
    // Fifteen sample rows a pixel (an edge along a row off by at most half a row's share, 9 of
    // 255) and curves flattened within a tenth of a pixel (cairo's tolerance: 26 of 255 at most).
    EXPECT_LE(worst, 24);
    EXPECT_LE(sum, kSize * kSize * 2);
    cairo_surface_destroy(fine);
    cairo_surface_destroy(mask);
  }
  // Not an A8 image: nothing done.
  cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4);
  EXPECT_FALSE(Win32_FillMask(ring.data(), ring.size(), 0, 0, rgb));
  cairo_surface_destroy(rgb);
}

// Through the screen driver, on a page of 200 x 100 points at one pixel a point.
class GlyphMaskPage : public ::testing::Test {
 protected:
  void SetUp() override {
    memcpy(savedDefault_, GC_DefaultMatrix, sizeof savedDefault_);
    Win32_GlyphMasks().Clear();
  }
  void TearDown() override {
    Close();
    memcpy(GC_DefaultMatrix, savedDefault_, sizeof savedDefault_);
    GC_Reset(&Recording_Driver, 0, 0xFFFFFF);
    GC_ClearDevice();
  }
  void Open() {
    Close();
    PageSize[0] = 200, PageSize[1] = 100;
    const float s = 1000.0f / 72.0f;
    float m[6] = {s, 0, 0, s, 0, -PageSize[1] * s};
    memcpy(GC_DefaultMatrix, m, sizeof m);
    target_ = platform::Draw_NewImage(200, 100, 0xFFFFFF);
    ASSERT_NE(target_, nullptr);
    Win32_Driver.device = "Display";
    Win32_Driver.Attach(target_);
    GC_Reset(&Win32_Driver, 0, 0xFFFFFF);
    int extent[2] = {200, 100};
    ASSERT_EQ(Win32_Driver.BeginPage(1, 1.0f, nullptr, extent), 1);
    Win32_SetPageAntialias(true);
  }
  void Close() {
    if (!target_) return;
    Win32_Driver.EndPage();
    Win32_Driver.Attach(nullptr);
    platform::Draw_Free(target_);
    target_ = nullptr;
  }
  // Draws the page and returns its pixels.
  std::vector<uint32_t> Page(const std::string& ps) {
    Open();
    EXPECT_EQ(PS_exec_String(ps.c_str()), 0) << ps;
    cairo_surface_t* s = platform::Draw_Surface(target_);
    cairo_surface_flush(s);
    std::vector<uint32_t> pixels;
    const unsigned char* bits = cairo_image_surface_get_data(s);
    for (int y = 0; y < 100; y++)
      for (int x = 0; x < 200; x++)
        pixels.push_back(reinterpret_cast<const uint32_t*>(bits + y * cairo_image_surface_get_stride(s))[x] & 0xFFFFFF);
    Close();
    return pixels;
  }
  static long Ink(const std::vector<uint32_t>& p) {
    long ink = 0;
    for (uint32_t v : p) ink += 255 - static_cast<long>(v & 0xFF);
    return ink;
  }

  platform::DrawTarget* target_ = nullptr;
  float savedDefault_[6];
};

// Loads the URW font (fonts-urw-base35) by itself: this process has no font search.
void LoadSans() {
  ASSERT_EQ(PS_exec_String("/NimbusSans-Regular FontDirectory exch known not "
                           "{ (/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1) run } if "
                           "/NimbusSans-Regular findfont /FontType get 1 ne { stop } if"),
            0);
}

// A copy of the URW font under another name whose H is drawn with another glyph's charstring.
std::string CopyWithH(const std::string& name, const char* glyph) {
  return "/NimbusSans-Regular findfont dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall "
         "/CharStrings CharStrings dup length dict copy def CharStrings /H CharStrings /" +
         std::string(glyph) + " get put currentdict end /" + name + " exch definefont pop ";
}

TEST_F(GlyphMaskPage, SizesAndPhasesMissOnceThenHitWithTheSamePixels) {
  const std::string font = "/NimbusSans-Regular findfont ";
  LoadSans();
  // Three sizes, each at three horizontal phases (0, 1/3 and 1/2 pixel) and one vertical.
  std::string text;
  int line = 0;
  for (const char* size : {"9", "14", "14.5"})
    for (const char* x : {"10", "10.3333", "10.5", "100.25"}) {
      text += font + size + " scalefont setfont " + x + " " + std::to_string(88 - line * 7) + (line == 3 ? ".5" : "") +
              " moveto (Hag Hag) show\n";
      line++;
    }
  GlyphCache& glyphs = GlyphCache_Get();
  glyphs.Clear();
  const std::vector<uint32_t> first = Page(text);
  ASSERT_GT(Ink(first), 255L * 400) << "the page has ink";
  const uint64_t misses = glyphs.stats().misses, hits = glyphs.stats().hits;
  // 12 strings of distinct size or phase; within a string each word starts at another phase.
  EXPECT_GE(misses, 12u * 3);
  EXPECT_EQ(glyphs.stats().entries, misses);
  // The same page again: every glyph found (its charstring not run), and the same pixels.
  const uint64_t masks = Win32_MasksFilled();
  const std::vector<uint32_t> again = Page(text);
  EXPECT_EQ(glyphs.stats().misses, misses);
  EXPECT_EQ(glyphs.stats().hits, hits + misses + hits);
  EXPECT_EQ(Win32_MasksFilled(), masks) << "no outline was made";
  EXPECT_EQ(again, first);
  // A phase not met before is a new glyph (the lines stand on whole pixels and one on a half), and
  // so is a size; an origin a fiftieth of a pixel off falls on the same phase.
  Page(font + "14 scalefont setfont 10 50.25 moveto (H) show");
  EXPECT_EQ(glyphs.stats().misses, misses + 1);
  Page(font + "14.25 scalefont setfont 10 50 moveto (H) show");
  EXPECT_EQ(glyphs.stats().misses, misses + 2);
  Page(font + "14.25 scalefont setfont 10.02 50.02 moveto (H) show");
  EXPECT_EQ(glyphs.stats().misses, misses + 2);
  // Made afresh (empty caches), and made for every show (the cache off), the page is the same.
  glyphs.Clear();
  Win32_GlyphMasks().Clear();
  EXPECT_EQ(Page(text), first);
  glyphs.enabled = false;
  EXPECT_EQ(Page(text), first);
  glyphs.enabled = true;
  EXPECT_EQ(glyphs.stats().entries, misses);
}

// Masks painted straight into the page's pixels (the page's own clip) and through cairo (a clip
// path in force, here one that covers the page) give the same pixels: black, gray and coloured
// glyphs, glyphs over glyphs, glyphs cut by the page's edges.
TEST_F(GlyphMaskPage, MasksPaintedStraightMatchCairo) {
  LoadSans();
  const std::string text =
      "/NimbusSans-Regular findfont 30 scalefont setfont -6 80 moveto (Wave) show "
      "0.5 setgray 4 70.3 moveto (Wave) show 0.2 0.4 0.6 setrgbcolor 150.5 -8 moveto (gq) show "
      "1 0 0 setrgbcolor 180.25 40 moveto (Ho) show 0 setgray 20 30 moveto (ag) show 0 0 1 setrgbcolor "
      "21.5 30.75 moveto (ag) show";
  const std::vector<uint32_t> straight = Page(text);
  ASSERT_GT(Ink(straight), 255L * 500) << "the page has ink";
  const std::vector<uint32_t> clipped = Page("-10 -10 moveto 220 -10 lineto 220 110 lineto -10 110 lineto closepath clip " + text);
  EXPECT_EQ(straight, clipped);
}

// A font defined anew under the same name, a font dictionary changed after definefont, and fonts
// that a restore frees (their records' serial numbers are given again): each shows its own glyphs.
TEST_F(GlyphMaskPage, RedefinedChangedAndRestoredFontsShowTheirOwnGlyphs) {
  LoadSans();
  GlyphCache& glyphs = GlyphCache_Get();
  const std::string show = "/Q1Font findfont 24 scalefont setfont 10 50 moveto (HH) show";
  auto uncached = [&](const std::string& ps) {
    glyphs.enabled = false;
    std::vector<uint32_t> p = Page(ps);
    glyphs.enabled = true;
    return p;
  };
  ASSERT_EQ(PS_exec_String(CopyWithH("Q1Font", "O").c_str()), 0);
  const std::vector<uint32_t> asO = Page(show);
  EXPECT_EQ(asO, uncached(show));
  // The same name, another font.
  ASSERT_EQ(PS_exec_String(CopyWithH("Q1Font", "I").c_str()), 0);
  const uint64_t misses = glyphs.stats().misses;
  const std::vector<uint32_t> asI = Page(show);
  EXPECT_GT(glyphs.stats().misses, misses);
  EXPECT_NE(asI, asO);
  EXPECT_EQ(asI, uncached(show));
  // The dictionary changed in place: CharStrings gets another H.
  ASSERT_EQ(PS_exec_String("/Q1Font findfont /CharStrings get dup /H exch /E get put"), 0);
  const std::vector<uint32_t> asE = Page(show);
  EXPECT_NE(asE, asI);
  EXPECT_EQ(asE, uncached(show));
  // Fonts made inside a save: the restore drops their glyphs; the next font made there (the same
  // serial number, likely the same memory) is not mistaken for the one before.
  ASSERT_EQ(PS_exec_String("/Q1Save save def"), 0);
  const size_t entries = glyphs.stats().entries;
  ASSERT_EQ(PS_exec_String(CopyWithH("Q1Local", "O").c_str()), 0);
  const std::string local = "/Q1Local findfont 24 scalefont setfont 10 50 moveto (HH) show";
  EXPECT_EQ(Page(local), asO);
  EXPECT_GT(glyphs.stats().entries, entries);
  ASSERT_EQ(PS_exec_String("Q1Save restore /Q1Save save def"), 0);
  EXPECT_EQ(glyphs.stats().entries, entries);
  EXPECT_GT(glyphs.stats().dropped, 0u);
  ASSERT_EQ(PS_exec_String(CopyWithH("Q1Local", "I").c_str()), 0);
  EXPECT_EQ(Page(local), asI);
  ASSERT_EQ(PS_exec_String("Q1Save restore"), 0);
  EXPECT_EQ(glyphs.stats().entries, entries);
}

// A Type 3 font of 8 x 8 bitmaps (as the DVI code makes of PK files): /cache declares the box
// with setcachedevice, /width only the width, /clip clips inside the procedure.
std::string BitmapFont(const std::string& name, const char* kind) {
  return "/" + name + " 9 dict dup begin /FontType 3 def /FontMatrix [0.1 0 0 0.1 0 0] def /FontBBox [0 0 8 8] def "
         "/Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for /Kind /" + kind + " def "
         "/BuildChar { exch begin Kind /width eq { 10 0 setcharwidth } { 10 0 0 0 8 8 setcachedevice } ifelse "
         "Kind /clip eq { 0 0 4 8 rectclip } if 8 8 true [1 0 0 1 0 0] 5 -1 roll 65 eq "
         "{ {<ff818181818181ff>} } { {<a55aa55aa55aa55a>} } ifelse imagemask end } def "
         "end definefont pop ";
}

TEST_F(GlyphMaskPage, ProcedureGlyphsAreKeptWhenTheyDeclareTheirBox) {
  GlyphCache& glyphs = GlyphCache_Get();
  glyphs.Clear();
  ASSERT_EQ(PS_exec_String((BitmapFont("Q1Cache", "cache") + BitmapFont("Q1Width", "width") +
                            BitmapFont("Q1Clip", "clip")).c_str()),
            0);
  auto text = [](const char* font) {
    std::string t;
    for (const char* size : {"24", "30"})
      for (const char* x : {"5", "5.25", "5.5"})
        t += std::string("/") + font + " findfont " + size + " scalefont setfont " + x + " " +
             (size[0] == '2' ? "60" : "20.3") + " moveto (ABBA) show 0.2 0.4 0.6 setrgbcolor (AB) show 0 setgray\n";
    return t;
  };
  const uint64_t before = glyphs.stats().misses;
  const std::vector<uint32_t> first = Page(text("Q1Cache"));
  ASSERT_GT(Ink(first), 255L * 300) << "the page has ink";
  const uint64_t misses = glyphs.stats().misses;
  // 2 glyphs x 2 sizes x 3 phases at least (the strings' later glyphs fall on other phases).
  EXPECT_GE(misses - before, 2u * 2 * 3);
  EXPECT_EQ(glyphs.stats().entries, misses - before);
  const std::vector<uint32_t> again = Page(text("Q1Cache"));
  EXPECT_EQ(glyphs.stats().misses, misses) << "every glyph found: no procedure ran";
  EXPECT_EQ(again, first);
  // The procedure run for every glyph (the cache off) paints the same pixels.
  glyphs.enabled = false;
  EXPECT_EQ(Page(text("Q1Cache")), first);
  glyphs.enabled = true;
  // Drawn straight onto the page (setcharwidth: not kept), the glyphs are the same within a step
  // of 1/255 in each channel.
  const size_t entries = glyphs.stats().entries;
  const std::vector<uint32_t> direct = Page(text("Q1Width"));
  EXPECT_EQ(glyphs.stats().entries, entries);
  ASSERT_EQ(direct.size(), first.size());
  int worst = 0;
  for (size_t i = 0; i < first.size(); i++)
    for (int shift : {0, 8, 16})
      worst = std::max(worst, std::abs(static_cast<int>((first[i] >> shift) & 0xFF) - static_cast<int>((direct[i] >> shift) & 0xFF)));
  EXPECT_LE(worst, 1);
  // A procedure that clips is drawn as it draws (half of each glyph) and not kept.
  const std::vector<uint32_t> clipped = Page(text("Q1Clip"));
  EXPECT_EQ(glyphs.stats().entries, entries);
  EXPECT_GT(Ink(clipped), Ink(first) / 4);
  EXPECT_LT(Ink(clipped), Ink(first) * 3 / 4);
}

// Outline glyphs record the page view's stop points as driver fonts do: each glyph's origin in
// pixels with the glyph's height, and the right edge in the end mark, whether the glyph is drawn
// afresh or painted from its mask.
TEST_F(GlyphMaskPage, OutlineGlyphsRecordStopPoints) {
  LoadSans();
  for (int pass = 0; pass < 2; pass++) {
    Open();
    ASSERT_EQ(PS_exec_String("/NimbusSans-Regular findfont 20 scalefont setfont"), 0);
    std::vector<StopPoint> stops(4);
    for (StopPoint& sp : stops) sp = StopPoint{};
    stops[2].code = 0xFFFF;
    int32_t index[2] = {0, 1};
    const float x = 10, y = 50;  // user space: points, y up
    ASSERT_EQ(PS_ShowAt(x, y, reinterpret_cast<const uint8_t*>("HH"), 2, 0, stops.data(), index), 1);
    EXPECT_NEAR(stops[0].x, 10, 1) << "pass " << pass;
    EXPECT_NEAR(stops[0].y, 50, 1) << "pixels from the page's top";
    EXPECT_NEAR(stops[0].width, 14, 1) << "seven tenths of 20 pixels";
    EXPECT_NEAR(stops[1].x - stops[0].x, stops[2].x - stops[1].x, 1) << "the end mark one advance on";
    EXPECT_GT(stops[1].x, stops[0].x + 10);
    Close();
  }
}

}  // namespace
