// cff2type1: a CFF font program, or the "CFF " table of an OpenType font, as a Type 1 font
// program (hex eexec form), for checking the conversion against other tools.
//
//   cff2type1 [-c] [-n NAME] FONT [OUT]      the font program (standard output without OUT)
//   cff2type1 -b FONT                        every glyph's box (bounds mode), one line each
//   cff2type1 -t GLYPH FONT                  one glyph's outline as text (trace mode)
//
// -c names the glyphs by CID.  Messages go to standard error.  Status 0 done, 1 the font cannot
// be read or written, 2 wrong use.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cfftype1/cfftype1.h"

namespace {

void Usage(FILE* to) {
  fprintf(to,
          "usage: cff2type1 [-c] [-n NAME] FONT [OUT]   the Type 1 font program\n"
          "       cff2type1 -b FONT                     every glyph's box\n"
          "       cff2type1 -t GLYPH FONT               one glyph's outline as text\n"
          "FONT is a CFF program or an OpenType font with a CFF table; -c names glyphs by CID.\n");
}

void ToFile(void* context, const uint8_t* bytes, size_t n) { fwrite(bytes, 1, n, static_cast<FILE*>(context)); }

bool ReadAll(const char* path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  uint8_t chunk[65536];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) out->insert(out->end(), chunk, chunk + n);
  bool ok = !ferror(f);
  fclose(f);
  return ok && out->size() <= 0xFFFFFFFFu;
}

}  // namespace

int main(int argc, char** argv) {
  int flags = 0;
  bool boxes = false;
  long traceGlyph = -1;
  std::string name;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
    const char* a = argv[i];
    if (!strcmp(a, "-h") || !strcmp(a, "--help")) {
      Usage(stdout);
      return 0;
    } else if (!strcmp(a, "-c")) {
      flags |= CFF_T1_CID_NAMES;
    } else if (!strcmp(a, "-b")) {
      boxes = true;
    } else if (!strcmp(a, "-n") && i + 1 < argc) {
      name = argv[++i];
    } else if (!strcmp(a, "-t") && i + 1 < argc) {
      char* end = nullptr;
      traceGlyph = strtol(argv[++i], &end, 10);
      if (!end || *end || traceGlyph < 0) {
        Usage(stderr);
        return 2;
      }
    } else {
      Usage(stderr);
      return 2;
    }
  }
  if (i >= argc || argc - i > 2) {
    Usage(stderr);
    return 2;
  }
  std::vector<uint8_t> data;
  if (!ReadAll(argv[i], &data)) {
    fprintf(stderr, "cff2type1: cannot read %s\n", argv[i]);
    return 1;
  }
  const uint8_t* cff = data.data();
  uint32_t length = static_cast<uint32_t>(data.size());
  uint32_t offset = 0, tableLength = 0;
  if (length >= 4 && (!memcmp(cff, "OTTO", 4) || !memcmp(cff, "\0\1\0\0", 4) || !memcmp(cff, "true", 4))) {
    if (!CFF_Find_Sfnt_CFF(cff, length, &offset, &tableLength)) {
      fprintf(stderr, "cff2type1: %s has no CFF table\n", argv[i]);
      return 1;
    }
    cff += offset;
    length = tableLength;
  }
  if (boxes || traceGlyph >= 0) {
    CFFFont font{};
    CFF_Scan(&font, cff, length);
    uint32_t glyphs = font.fontCount ? font.fonts[0].charStrings.count : 0;
    if (traceGlyph >= 0) {
      if (static_cast<uint32_t>(traceGlyph) >= glyphs) {
        fprintf(stderr, "cff2type1: the font has %u glyphs\n", glyphs);
        CFF_Free(&font);
        return 1;
      }
      CFF_Trace_Glyph(&font, 0, static_cast<int>(traceGlyph));
    } else {
      for (uint32_t g = 0; g < glyphs; g++) {
        CFF_Scan_BBox(&font, 0, static_cast<int>(g));
        printf("%u %s %g %g %g %g %g\n", g, CFF_T1_Glyph_Name(&font, 0, static_cast<int>(g), flags),
               static_cast<double>(font.conv.width), static_cast<double>(font.glyphBox[0]),
               static_cast<double>(font.glyphBox[1]), static_cast<double>(font.glyphBox[2]),
               static_cast<double>(font.glyphBox[3]));
      }
    }
    CFF_Free(&font);
    return 0;
  }
  FILE* out = argc - i == 2 ? fopen(argv[i + 1], "wb") : stdout;
  if (!out) {
    fprintf(stderr, "cff2type1: cannot write %s\n", argv[i + 1]);
    return 1;
  }
  if (name.empty()) {
    CFFFont font{};
    CFF_Scan(&font, cff, length);
    name = font.fontCount && font.fonts[0].name ? font.fonts[0].name : "Untitled";
    CFF_Free(&font);
  }
  CFF_SetOutput(ToFile, out);
  CFF_to_T1_Font(cff, length, name.c_str(), flags);
  CFF_SetOutput(nullptr, nullptr);
  bool failed = ferror(out) != 0;
  if (out != stdout) failed = fclose(out) != 0 || failed;
  else failed = fflush(out) != 0 || failed;
  if (failed) {
    fprintf(stderr, "cff2type1: writing failed\n");
    return 1;
  }
  return 0;
}
