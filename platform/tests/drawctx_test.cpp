// Drawing contexts: the page's two saved states, clips as parts and the way back to the page's
// clip, antialiasing across it, pixel copies, PNG and PDF files.
#include "platform/drawctx.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../src/pngpack.h"
#include "testsupport.h"

using namespace platform;

namespace {

uint32_t Pixel(DrawTarget* t, int x, int y) {
  cairo_surface_flush(Draw_Surface(t));
  const unsigned char* bits = cairo_image_surface_get_data(Draw_Surface(t));
  const int stride = cairo_image_surface_get_stride(Draw_Surface(t));
  return reinterpret_cast<const uint32_t*>(bits + y * stride)[x] & 0xFFFFFF;
}

void Paint(cairo_t* cr, double r, double g, double b) {
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
}

TEST(DrawCtx, ImageStartsInItsBackgroundAndRefusesBadSizes) {
  DrawTarget* t = Draw_NewImage(4, 3, 0x0000FF);  // red, packed R | G << 8 | B << 16
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Draw_Width(t), 4);
  EXPECT_EQ(Draw_Height(t), 3);
  EXPECT_EQ(Pixel(t, 3, 2), 0xFF0000u) << "red: 0x00RRGGBB on the surface";
  Draw_Free(t);
  t = Draw_NewImage(4, 3, 0xFF0000);
  EXPECT_EQ(Pixel(t, 0, 0), 0x0000FFu) << "blue";
  Draw_Free(t);
  EXPECT_EQ(Draw_NewImage(0, 3, 0), nullptr);
  EXPECT_EQ(Draw_NewImage(40000, 3, 0), nullptr);
  Draw_Free(nullptr);
}

TEST(DrawCtx, PageMappingAndClipPartsComeBackToThePagesClip) {
  DrawTarget* t = Draw_NewImage(10, 10, 0xFFFFFF);
  cairo_t* cr = Draw_Cairo(t);
  // The caller's own clip before the page (a window's update area): the left half.
  cairo_rectangle(cr, 0, 0, 5, 10);
  cairo_clip(cr);
  EXPECT_FALSE(Draw_BeginPage(t, DrawMapping{0, 1, 0, 0})) << "a singular mapping is refused";
  ASSERT_TRUE(Draw_BeginPage(t, DrawMapping{0.01, -0.01, 0, 0}));  // 100 units a pixel, y upwards
  EXPECT_FALSE(Draw_BeginPage(t, DrawMapping{})) << "one page at a time";
  // Two parts: x in [100, 800) and y in [-600, -200): pixels 1..7 by 2..5.
  cairo_rectangle(cr, 100, 0, 700, -1000);
  Draw_ClipPart(t, DrawRule::Winding);
  cairo_rectangle(cr, 0, -200, 1000, -400);
  Draw_ClipPart(t, DrawRule::EvenOdd);
  Paint(cr, 0, 0, 0);
  EXPECT_EQ(Pixel(t, 2, 3), 0u);
  EXPECT_EQ(Pixel(t, 0, 3), 0xFFFFFFu);
  EXPECT_EQ(Pixel(t, 2, 7), 0xFFFFFFu);
  EXPECT_EQ(Pixel(t, 6, 3), 0xFFFFFFu) << "the caller's clip still holds";
  Draw_ClipToPage(t);
  Paint(cr, 0, 0, 1);
  EXPECT_EQ(Pixel(t, 0, 9), 0x0000FFu) << "back to the page's clip";
  EXPECT_EQ(Pixel(t, 9, 9), 0xFFFFFFu) << "which is the caller's, never a reset";
  Draw_EndPage(t);
  EXPECT_FALSE(Draw_PageOpen(t));
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  EXPECT_EQ(m.xx, 1);
  Draw_Free(t);
}

TEST(DrawCtx, AntialiasingHoldsAcrossTheWayBackToThePagesClip) {
  DrawTarget* t = Draw_NewImage(10, 10, 0xFFFFFF);
  ASSERT_TRUE(Draw_BeginPage(t, DrawMapping{}));
  EXPECT_TRUE(Draw_Antialias(t));
  Draw_SetAntialias(t, false);
  Draw_ClipToPage(t);
  EXPECT_EQ(cairo_get_antialias(Draw_Cairo(t)), CAIRO_ANTIALIAS_NONE);
  cairo_rectangle(Draw_Cairo(t), 0.5, 0.5, 3, 3);
  cairo_set_source_rgb(Draw_Cairo(t), 0, 0, 0);
  cairo_fill(Draw_Cairo(t));
  for (int x = 0; x < 5; x++) {
    uint32_t p = Pixel(t, x, 2);
    EXPECT_TRUE(p == 0 || p == 0xFFFFFF) << x << ": no grey without antialiasing";
  }
  Draw_EndPage(t);
  ASSERT_TRUE(Draw_BeginPage(t, DrawMapping{}));
  EXPECT_TRUE(Draw_Antialias(t)) << "every page starts antialiased";
  Draw_EndPage(t);
  Draw_Free(t);
}

TEST(DrawCtx, PixelCopiesRoundTripAndClipToTheSurface) {
  DrawTarget* t = Draw_NewImage(8, 8, 0xFFFFFF);
  cairo_t* cr = Draw_Cairo(t);
  cairo_rectangle(cr, 2, 2, 2, 2);
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_fill(cr);
  DrawPixels* p = Draw_CopyOut(t, 1, 1, 4, 4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width, 4);
  EXPECT_EQ(p->data[1 * 4 + 1] & 0xFFFFFF, 0x00FF00u);
  Draw_Clear(t, 0x000000);
  EXPECT_TRUE(Draw_CopyIn(t, p, 5, 5));  // partly outside: clipped
  EXPECT_EQ(Pixel(t, 6, 6), 0x00FF00u);
  EXPECT_EQ(Pixel(t, 5, 5), 0xFFFFFFu);
  EXPECT_EQ(Pixel(t, 4, 4), 0u);
  Draw_FreePixels(p);
  DrawPixels* edge = Draw_CopyOut(t, 6, 6, 4, 4);
  ASSERT_NE(edge, nullptr);
  EXPECT_EQ(edge->data[3 * 4 + 3] & 0xFFFFFF, 0xFFFFFFu) << "outside the surface: white";
  Draw_FreePixels(edge);
  EXPECT_EQ(Draw_CopyOut(t, 0, 0, 0, 4), nullptr);
  Draw_Free(t);
}

TEST(DrawCtx, DeviceScaleScalesCopies) {
  DrawTarget* t = Draw_NewImage(8, 8, 0xFFFFFF);
  Draw_SetDeviceScale(t, 2);
  EXPECT_EQ(Draw_DeviceScale(t), 2);
  cairo_rectangle(Draw_Cairo(t), 0, 0, 1, 1);  // one unit: 2 x 2 surface pixels
  cairo_set_source_rgb(Draw_Cairo(t), 0, 0, 0);
  cairo_fill(Draw_Cairo(t));
  EXPECT_EQ(Pixel(t, 1, 1), 0u);
  EXPECT_EQ(Pixel(t, 2, 2), 0xFFFFFFu);
  DrawPixels* p = Draw_CopyOut(t, 0, 0, 2, 2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width, 4);
  Draw_FreePixels(p);
  Draw_SetDeviceScale(t, -1);  // refused
  EXPECT_EQ(Draw_DeviceScale(t), 2);
  Draw_Free(t);
}

TEST(DrawCtx, PngAndPdfFiles) {
  std::string dir = testsupport::MakeTempDir("drawctx");
  DrawTarget* t = Draw_NewImage(5, 4, 0x00FF00);
  std::string error;
  ASSERT_TRUE(Draw_WritePNG(t, (dir + "/a.png").c_str(), &error)) << error;
  EXPECT_FALSE(Draw_WritePNG(t, (dir + "/no/such/a.png").c_str(), &error));
  EXPECT_FALSE(error.empty());
  Draw_Free(t);
  cairo_surface_t* back = Draw_ReadPNG((dir + "/a.png").c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(back), 5);
  cairo_surface_destroy(back);
  EXPECT_EQ(Draw_ReadPNG((dir + "/none.png").c_str()), nullptr);

  DrawTarget* pdf = Draw_NewPdf((dir + "/a.pdf").c_str(), 100, 200);
  ASSERT_NE(pdf, nullptr);
  EXPECT_EQ(Draw_Kind(pdf), DrawKind::Pdf);
  EXPECT_EQ(Draw_CopyOut(pdf, 0, 0, 1, 1), nullptr) << "no pixels of a PDF";
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(Draw_PdfPageSize(pdf, 100 + i, 200));
    ASSERT_TRUE(Draw_BeginPage(pdf, DrawMapping{}));
    EXPECT_FALSE(Draw_PdfShowPage(pdf)) << "not while the page is open";
    Paint(Draw_Cairo(pdf), 1, 0, 0);
    Draw_EndPage(pdf);
    ASSERT_TRUE(Draw_PdfShowPage(pdf));
  }
  Draw_Free(pdf);
  std::string head = testsupport::ReadFile(dir + "/a.pdf").substr(0, 5);
  EXPECT_EQ(head, "%PDF-");
  std::string temp;
  DrawTarget* tp = Draw_NewPdfTemporary(10, 10, &temp);
  ASSERT_NE(tp, nullptr);
  Draw_Free(tp);
  EXPECT_TRUE(Draw_RemoveFile(temp));
  EXPECT_FALSE(Draw_RemoveFile(temp));
  testsupport::RemoveTree(dir);
}

TEST(DrawCtx, CallersContextIsReferencedNotOwned) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4);
  cairo_t* cr = cairo_create(s);
  DrawTarget* t = Draw_Wrap(cr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Draw_Kind(t), DrawKind::Caller);
  EXPECT_EQ(Draw_Surface(t), s);
  Draw_Free(t);
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS) << "still the caller's";
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  EXPECT_EQ(Draw_Wrap(nullptr), nullptr);
}

// What a page image holds, drawn into a fresh image of w x h.
// StrokesOverColour, StrokesOverColourNoise: gray strokes, then colour (a box, noise) in the lower
// half only: gray rows come first.
enum class Picture {
  Blank,
  GrayStrokes,
  ColourBoxes,
  GrayNoise,
  ColourNoise,
  OnePixelRed,
  GrayNoiseBand,
  StrokesOverColour,
  StrokesOverColourNoise
};

void DrawPicture(DrawTarget* t, Picture picture, int w, int h) {
  cairo_t* cr = Draw_Cairo(t);
  cairo_surface_t* s = Draw_Surface(t);
  switch (picture) {
    case Picture::Blank:
      break;
    case Picture::GrayStrokes:
      // Antialiased curves and rules: runs, repeated rows and every level of gray between.
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      for (int k = 0; k < 12; k++) {
        cairo_arc(cr, (k * 37) % w, (k * 53) % h, 3 + k, 0, 6.28);
        cairo_stroke(cr);
      }
      cairo_rectangle(cr, 2, h / 2.0, w - 4, 1.5);
      cairo_fill(cr);
      break;
    case Picture::ColourBoxes:
      cairo_set_source_rgb(cr, 0.9, 0.2, 0.1);
      cairo_rectangle(cr, w / 4.0, h / 4.0, w / 2.0, h / 2.0);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0.1, 0.3, 0.8);
      cairo_arc(cr, w / 2.0, h / 2.0, h / 5.0 + 1, 0, 6.28);
      cairo_fill(cr);
      break;
    case Picture::GrayNoise:
    case Picture::ColourNoise:
    case Picture::GrayNoiseBand: {
      cairo_surface_flush(s);
      unsigned char* bits = cairo_image_surface_get_data(s);
      const int stride = cairo_image_surface_get_stride(s);
      uint32_t seed = 12345;
      // The band: noise in the top eighth of the rows (more literal bytes in one stretch than
      // one step of the packer holds), the page colour below.
      const int rows = picture == Picture::GrayNoiseBand ? h / 8 : h;
      for (int y = 0; y < rows; y++)
        for (int x = 0; x < w; x++) {
          seed = seed * 1103515245u + 12345u;
          const uint32_t v = seed >> 8;
          reinterpret_cast<uint32_t*>(bits + y * stride)[x] =
              picture == Picture::ColourNoise ? v & 0xFFFFFF : (v & 0xFF) * 0x010101u;
        }
      cairo_surface_mark_dirty(s);
      break;
    }
    case Picture::OnePixelRed:
      Paint(cr, 1, 0, 0);
      break;
    case Picture::StrokesOverColour:
      DrawPicture(t, Picture::GrayStrokes, w, h);
      cairo_set_source_rgb(cr, 0.9, 0.2, 0.1);
      cairo_rectangle(cr, w / 4.0, h / 2.0 + 2, w / 2.0, h / 4.0);
      cairo_fill(cr);
      break;
    case Picture::StrokesOverColourNoise: {
      DrawPicture(t, Picture::GrayStrokes, w, h);
      cairo_surface_flush(s);
      unsigned char* bits = cairo_image_surface_get_data(s);
      const int stride = cairo_image_surface_get_stride(s);
      uint32_t seed = 777;
      for (int y = h / 2 + 2; y < h; y++)
        for (int x = 0; x < w; x++) {
          seed = seed * 1103515245u + 12345u;
          reinterpret_cast<uint32_t*>(bits + y * stride)[x] = (seed >> 8) & 0xFFFFFF;
        }
      cairo_surface_mark_dirty(s);
      break;
    }
  }
}

// Page images go through the page packer (flat pages) or zlib (noise): every pixel read back by
// libpng as it was drawn, gray pages as gray files, across the upper-row distance's limit.
TEST(DrawCtx, PngPagesReadBackExactly) {
  struct Case {
    Picture picture;
    int w, h;
    bool gray;
  };
  const Case cases[] = {
      {Picture::Blank, 300, 200, true},        {Picture::GrayStrokes, 301, 157, true},
      {Picture::ColourBoxes, 240, 90, false},  {Picture::GrayNoise, 64, 64, true},
      {Picture::ColourNoise, 50, 40, false},   {Picture::OnePixelRed, 1, 1, false},
      {Picture::GrayStrokes, 1, 300, true},    {Picture::GrayStrokes, 32767, 3, true},
      {Picture::ColourBoxes, 12000, 4, false}, {Picture::ColourBoxes, 10923, 5, false},
      {Picture::GrayNoiseBand, 1000, 800, true},
  };
  std::string dir = testsupport::MakeTempDir("drawctx-png");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.picture) << " " << c.w << "x" << c.h);
    DrawTarget* t = Draw_NewImage(c.w, c.h, 0xFFFFFF);
    ASSERT_NE(t, nullptr);
    DrawPicture(t, c.picture, c.w, c.h);
    const std::string path = dir + "/page.png";
    std::string error;
    ASSERT_TRUE(Draw_WritePNG(t, path.c_str(), &error)) << error;
    const std::string file = testsupport::ReadFile(path);
    ASSERT_GT(file.size(), 26u);
    EXPECT_EQ(file[25], c.gray ? 0 : 2) << "colour type";
    cairo_surface_t* back = Draw_ReadPNG(path.c_str());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(cairo_image_surface_get_width(back), c.w);
    ASSERT_EQ(cairo_image_surface_get_height(back), c.h);
    const unsigned char* bits = cairo_image_surface_get_data(back);
    const int stride = cairo_image_surface_get_stride(back);
    int wrong = 0;
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++)
        wrong += (reinterpret_cast<const uint32_t*>(bits + y * stride)[x] & 0xFFFFFF) != Pixel(t, x, y);
    EXPECT_EQ(wrong, 0);
    cairo_surface_destroy(back);
    Draw_Free(t);
  }
  testsupport::RemoveTree(dir);
}

// The packer's check of its data is zlib's: over lengths around its steps and blocks, for bytes
// all 255 (the largest sums), all 0 and mixed, from the start and continued.
TEST(DrawCtx, PngCheckIsZlibsAdler32) {
  std::vector<uint8_t> bytes(70000);
  uint32_t seed = 7;
  for (uint8_t& v : bytes) v = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  for (int fill : {-1, 0, 255}) {
    std::vector<uint8_t> data = bytes;
    if (fill >= 0) std::fill(data.begin(), data.end(), static_cast<uint8_t>(fill));
    for (size_t size : {0, 1, 15, 16, 17, 5535, 5536, 5537, 5552, 11072, 65536, 70000}) {
      SCOPED_TRACE(testing::Message() << fill << " " << size);
      EXPECT_EQ(PNG_Adler32(1, data.data(), size), adler32_z(1, data.data(), size));
      const uint32_t start = static_cast<uint32_t>(adler32_z(1, data.data(), 3));
      EXPECT_EQ(PNG_Adler32(start, data.data() + 3, size - (size > 3 ? 3 : size)),
                adler32_z(start, data.data() + 3, size - (size > 3 ? 3 : size)));
    }
  }
}

// An image freed is filled again for the next of its size, but never while another holder
// still references its surface.
TEST(DrawCtx, FreedImagesAreReusedOnlyWhenNobodyHoldsThem) {
  DrawTarget* t = Draw_NewImage(20, 10, 0xFFFFFF);
  Paint(Draw_Cairo(t), 0, 0, 1);
  Draw_SetDeviceScale(t, 2);
  Draw_Free(t);
  t = Draw_NewImage(20, 10, 0x00FF00);
  EXPECT_EQ(Pixel(t, 19, 9), 0x00FF00u);
  EXPECT_EQ(Draw_DeviceScale(t), 1);
  cairo_surface_t* held = cairo_surface_reference(Draw_Surface(t));
  Draw_Free(t);
  t = Draw_NewImage(20, 10, 0x0000FF);
  EXPECT_NE(Draw_Surface(t), held);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(held))[0] & 0xFFFFFF, 0x00FF00u);
  cairo_surface_destroy(held);
  Draw_Free(t);
}

// A page written and freed by Draw_WritePNGAndFree: the file is Draw_WritePNG's (its check too,
// found for rows of the background without reading them), and the next image of its size holds
// its background in every bit, as a fill leaves it, whether the pass that paints only the page's
// marks took it (gray pages, widths of no whole number of marks) or not (colour, another
// background next), and the rows it painted before a row of colour come out as they were drawn,
// through the packer or through zlib (noise).
TEST(DrawCtx, PagesWrittenAndFreedComeBackInTheirBackground) {
  struct Case {
    Picture picture;
    int w, h;
    uint32_t background, next;
  };
  const Case cases[] = {
      {Picture::GrayStrokes, 301, 157, 0xFFFFFF, 0xFFFFFF}, {Picture::GrayStrokes, 1, 40, 0xFFFFFF, 0xFFFFFF},
      {Picture::GrayStrokes, 64, 33, 0x000000, 0x000000},   {Picture::Blank, 300, 200, 0x336699, 0x336699},
      {Picture::GrayNoise, 64, 64, 0xFFFFFF, 0xFFFFFF},     {Picture::ColourBoxes, 240, 90, 0xFFFFFF, 0xFFFFFF},
      {Picture::GrayStrokes, 301, 157, 0xFFFFFF, 0x00FF00},  {Picture::StrokesOverColour, 301, 157, 0xFFFFFF, 0xFFFFFF},
      {Picture::StrokesOverColourNoise, 77, 60, 0xFFFFFF, 0xFFFFFF}, {Picture::GrayStrokes, 200, 50, 0x808080, 0x808080},
      {Picture::GrayStrokes, 32767, 3, 0xFFFFFF, 0xFFFFFF},
  };
  std::string dir = testsupport::MakeTempDir("drawctx-recycle");
  const std::string once = dir + "/once.png", twice = dir + "/twice.png";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.picture) << " " << c.w << "x" << c.h << " " << c.background);
    std::string error;
    DrawTarget* t = Draw_NewImage(c.w, c.h, c.background);
    ASSERT_NE(t, nullptr);
    DrawPicture(t, c.picture, c.w, c.h);
    ASSERT_TRUE(Draw_WritePNG(t, once.c_str(), &error)) << error;
    ASSERT_TRUE(Draw_WritePNGAndFree(t, twice.c_str(), c.background, &error)) << error;
    EXPECT_EQ(testsupport::ReadFile(once), testsupport::ReadFile(twice));
    uint32_t filled = 0;
    cairo_surface_t* one =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(&filled), CAIRO_FORMAT_RGB24, 1, 1, 4);
    cairo_t* cr = cairo_create(one);
    cairo_set_source_rgb(cr, (c.next & 0xFF) / 255.0, ((c.next >> 8) & 0xFF) / 255.0, ((c.next >> 16) & 0xFF) / 255.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(one);
    t = Draw_NewImage(c.w, c.h, c.next);
    ASSERT_NE(t, nullptr);
    cairo_surface_flush(Draw_Surface(t));
    const unsigned char* bits = cairo_image_surface_get_data(Draw_Surface(t));
    const int stride = cairo_image_surface_get_stride(Draw_Surface(t));
    int wrong = 0;
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++) wrong += reinterpret_cast<const uint32_t*>(bits + y * stride)[x] != filled;
    EXPECT_EQ(wrong, 0);
    Draw_Free(t);
  }
  std::string error;
  EXPECT_FALSE(Draw_WritePNGAndFree(nullptr, once.c_str(), 0xFFFFFF, &error));
  DrawTarget* t = Draw_NewImage(20, 10, 0xFFFFFF);
  EXPECT_FALSE(Draw_WritePNGAndFree(t, (dir + "/no/such/a.png").c_str(), 0xFFFFFF, &error));
  t = Draw_NewImage(20, 10, 0xFFFFFF);
  EXPECT_EQ(Pixel(t, 19, 9), 0xFFFFFFu);
  Draw_Free(t);
  testsupport::RemoveTree(dir);
}

}  // namespace
