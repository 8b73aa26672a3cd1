// A Type 42 font over the input: its bytes are the sfnts data (cut into two strings), or, when the
// first byte says so, a GlyphDirectory of glyph descriptions cut from it beside a header-only
// sfnt.  Glyphs 0 to 9 are drawn with charpath into the null driver: the header, loca, glyf,
// simple and composite glyphs are read within their tables and data, and the state stays whole.
#include "common.h"

using namespace fontfuzz;

namespace {

const char kSetup[] =
    "/E 256 array def 0 1 255 { E exch /.notdef put } for "
    "0 1 9 { dup 65 add exch 48 add 1 string dup 0 4 -1 roll put cvn E 3 1 roll put } for "
    "/G 12 dict def 0 1 9 { dup 48 add 1 string dup 0 4 -1 roll put cvn G 3 1 roll put } for "
    "/F << /FontType 42 /FontMatrix [1 0 0 1 0 0] /Encoding E /PaintType 0 /CharStrings G /sfnts [ () ] >> def";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start(kSetup);
  Check(started);
  if (size < 1 || size > 65535) return 0;
  int level = PS_save();
  Check(level >= 0);
  PSDict* font = Dict("F");
  const uint8_t* body = data + 1;
  size_t n = size - 1;
  PSObject sfnts{};
  Check(PS_newarray(&sfnts, 2) == 0);
  PSObject first = String(body, n / 2), second = String(body + n / 2, n - n / 2);
  PS_put(&sfnts, 0, &first);
  PS_put(&sfnts, 1, &second);
  PS_def(font, PS_name("sfnts", 0), &sfnts);
  uint32_t gd = PS_name("GlyphDirectory", 0);
  if (data[0] & 1) {
    PSObject dir{};
    Check(PS_newarray(&dir, 8) == 0);
    for (int i = 0; i < 8; i++) {
      PSObject g = String(body + n * i / 8, n / 8);
      PS_put(&dir, i, &g);
    }
    PS_def(font, gd, &dir);
  } else if (PS_known(font, gd) >= 0) {
    PS_undef(font, gd);
  }
  const int operands = PS_VStackCount, dicts = PS_DictStack.depth;
  PS_newpath();
  PS_moveto(0, 0, 0);
  const uint8_t codes[] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'};
  Font_GlyphPath(font, nullptr, codes, sizeof codes);
  CheckWhole(operands, dicts);
  PS_newpath();
  PS_restore(level, 1);
  return 0;
}
