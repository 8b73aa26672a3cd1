// Type 1 charstrings from the input: the glyph A, four subroutines cut from it, and the accent B
// of a seac, interpreted plain or encrypted (the first byte chooses), drawn with charpath into the
// null driver.  Every read stays inside its string, nesting is bounded, and the state is whole.
#include "common.h"

using namespace fontfuzz;

namespace {

const char kSetup[] =
    "/E 256 array def 0 1 255 { E exch /.notdef put } for E 65 /A put E 66 /B put "
    "/F << /FontType 1 /FontMatrix [0.001 0 0 0.001 0 0] /Encoding E /PaintType 0 "
    "/Private << /lenIV -1 /Subrs [ () () () () ] /OtherSubrs [ {} {} {} {} { pop } ] >> "
    "/CharStrings << /A () /B () /.notdef () >> >> def";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start(kSetup);
  Check(started);
  if (size < 1 || size > 4096) return 0;
  int level = PS_save();
  Check(level >= 0);
  PSDict* font = Dict("F");
  const PSObject* priv = Get(font, "Private");
  const PSObject* subrs = Get(priv->value.dict, "Subrs");
  const PSObject* chars = Get(font, "CharStrings");
  PSObject lenIV = PS_makeint(data[0] & 1 ? -1 : (data[0] >> 1) % 8);
  PS_def(priv->value.dict, PS_name("lenIV", 0), &lenIV);
  const uint8_t* body = data + 1;
  size_t n = size - 1;
  PSObject a = String(body, n);
  PS_def(chars->value.dict, PS_name("A", 0), &a);
  PSObject b = String(body + n / 2, n - n / 2);
  PS_def(chars->value.dict, PS_name("B", 0), &b);
  for (int i = 0; i < 4; i++) {
    PSObject s = String(body + n * i / 4, n - n * i / 4);
    PS_put(const_cast<PSObject*>(subrs), i, &s);
  }
  const int operands = PS_VStackCount, dicts = PS_DictStack.depth;
  PS_newpath();
  PS_moveto(0, 0, 0);
  const uint8_t codes[] = {'A', 'B'};
  Font_GlyphPath(font, nullptr, codes, 2);
  CheckWhole(operands, dicts);
  PS_VStackCount = operands;
  PS_newpath();
  PS_restore(level, 1);
  return 0;
}
