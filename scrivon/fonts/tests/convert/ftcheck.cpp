// Loads every glyph of a font with FreeType, hinted and pedantic, and renders it; with a source
// font, renders each glyph of both without hinting at 100 pixels per em and compares the
// bitmaps of glyphs of the same name.
//
//   fonts_ftcheck FONT [SOURCE]
// Prints "glyphs N worst D NAME" (D: differing pixels over inked pixels of the worst glyph) and
// exits 1 on the first FreeType error.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Bitmap {
  int left = 0, top = 0, width = 0, rows = 0;
  std::vector<unsigned char> pixels;
  int at(int x, int y) const {  // x, y in a shared frame: x from the origin, y up
    int cx = x - left, cy = top - y;
    if (cx < 0 || cy < 0 || cx >= width || cy >= rows) return 0;
    return pixels[static_cast<size_t>(cy) * width + cx];
  }
};

bool Render(FT_Face face, FT_UInt glyph, FT_Int32 flags, Bitmap* out, const char* what) {
  FT_Error e = FT_Load_Glyph(face, glyph, flags);
  if (!e) e = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
  if (e) {
    printf("%s: glyph %u: FreeType error %d\n", what, glyph, e);
    return false;
  }
  if (out) {
    const FT_Bitmap& b = face->glyph->bitmap;
    out->left = face->glyph->bitmap_left;
    out->top = face->glyph->bitmap_top;
    out->width = static_cast<int>(b.width);
    out->rows = static_cast<int>(b.rows);
    out->pixels.assign(static_cast<size_t>(b.width) * b.rows, 0);
    for (unsigned y = 0; y < b.rows; y++) memcpy(&out->pixels[y * b.width], b.buffer + y * b.pitch, b.width);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !strcmp(argv[1], "-h")) {
    printf("usage: fonts_ftcheck FONT [SOURCE]\n");
    return argc < 2 ? 2 : 0;
  }
  FT_Library lib;
  FT_Init_FreeType(&lib);
  // Done_FreeType releases every face with the library.
  struct Done {
    FT_Library lib;
    ~Done() { FT_Done_FreeType(lib); }
  } done{lib};
  FT_Face face, source = nullptr;
  if (FT_New_Face(lib, argv[1], 0, &face)) {
    printf("%s: FreeType cannot open it\n", argv[1]);
    return 1;
  }
  if (argc > 2 && FT_New_Face(lib, argv[2], 0, &source)) {
    printf("%s: FreeType cannot open it\n", argv[2]);
    return 1;
  }
  // Hinted, pedantic, at a few sizes.
  for (int ppem : {12, 25, 50}) {
    FT_Set_Pixel_Sizes(face, 0, ppem);
    for (FT_Long g = 0; g < face->num_glyphs; g++)
      if (!Render(face, static_cast<FT_UInt>(g), FT_LOAD_DEFAULT | FT_LOAD_PEDANTIC, nullptr, argv[1])) return 1;
  }
  double worst = 0;
  std::string worst_name = "-";
  if (source) {
    FT_Set_Pixel_Sizes(face, 0, 100);
    FT_Set_Pixel_Sizes(source, 0, 100);
    for (FT_Long g = 1; g < face->num_glyphs; g++) {
      char name[128] = "";
      if (FT_Get_Glyph_Name(face, static_cast<FT_UInt>(g), name, sizeof name) || !*name) continue;
      FT_UInt s = FT_Get_Name_Index(source, name);
      if (!s) continue;
      Bitmap a, b;
      if (!Render(face, static_cast<FT_UInt>(g), FT_LOAD_NO_HINTING, &a, argv[1])) return 1;
      if (!Render(source, s, FT_LOAD_NO_HINTING, &b, argv[2])) return 1;
      int x0 = std::min(a.left, b.left), x1 = std::max(a.left + a.width, b.left + b.width);
      int y0 = std::min(a.top - a.rows, b.top - b.rows), y1 = std::max(a.top, b.top);
      long ink = 0, diff = 0;
      for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
          int p = a.at(x, y), q = b.at(x, y);
          if (p > 127 || q > 127) ink++;
          if ((p > 127) != (q > 127) && std::abs(p - q) > 64) diff++;
        }
      double d = ink ? static_cast<double>(diff) / ink : 0;
      if (getenv("FTCHECK_VERBOSE")) printf("%s ink %ld diff %ld\n", name, ink, diff);
      if (d > worst) {
        worst = d;
        worst_name = name;
      }
    }
  }
  printf("glyphs %ld worst %.4f %s\n", face->num_glyphs, worst, worst_name.c_str());
  return 0;
}
