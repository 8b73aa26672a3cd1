/* The FreeType side of the fonts-type1 benchmark: every font opened first, then every outline
 * of it decoded (FT_LOAD_NO_SCALE) PASSES times.  Prints one line per font: the path, the
 * processor milliseconds of one pass and the glyph count.  Usage: fonts_type1_freetype PASSES FONT... */
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Processor time: the machine may be busy with other work. */
static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s PASSES FONT...\n", argv[0]);
    return 2;
  }
  int passes = atoi(argv[1]);
  FT_Library library;
  if (FT_Init_FreeType(&library)) return 1;
  for (int f = 2; f < argc; f++) {
    FT_Face face;
    if (FT_New_Face(library, argv[f], 0, &face)) {
      printf("%s failed\n", argv[f]);
      continue;
    }
    long points = 0;
    double start = Now();
    for (int p = 0; p < passes; p++)
      for (long g = 0; g < face->num_glyphs; g++)
        if (!FT_Load_Glyph(face, (FT_UInt)g, FT_LOAD_NO_SCALE)) points += face->glyph->outline.n_points;
    double ms = (Now() - start) / passes;
    printf("%s %.3f %ld\n", argv[f], ms, face->num_glyphs);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return 0;
}
