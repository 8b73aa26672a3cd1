// The composite mapping over the input: the first bytes choose the FMapType, the escape and shift
// bytes and a SubsVector, the rest is the string.  PS_CompositeFontMap must move forward and stay
// within the string; then the string is shown with a composite font of that mapping over
// procedure fonts and a nested composite, into the null driver.
#include "common.h"

using namespace fontfuzz;

namespace {

const char kSetup[] =
    "/E 256 array def 0 1 255 { E exch /.notdef put } for "
    "/P << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /Encoding E "
    "/BuildChar { pop pop 500 0 setcharwidth 0 0 100 100 rectfill } >> /P exch definefont pop "
    "/Q << /FontType 0 /FontMatrix [1 0 0 1 0 0] /FMapType 4 /Encoding [0 0] /FDepVector [ /P findfont ] >> "
    "/Q exch definefont pop "
    "/Make { % fmap esc shiftin shiftout subs -> font\n"
    "  /sv exch def /so exch def /si exch def /es exch def /fm exch def "
    "  << /FontType 0 /FontMatrix [1 0 0 1 0 0] /FMapType fm /EscChar es /ShiftIn si /ShiftOut so /SubsVector sv "
    "     /Encoding [ 0 1 299 { 3 mod } for ] /FDepVector [ /P findfont /Q findfont 5 ] >> /C exch definefont "
    "} bind def";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start(kSetup);
  Check(started);
  if (size < 8 || size > 512) return 0;
  int level = PS_save();
  Check(level >= 0);
  const int fmap = 2 + data[0] % 8;
  const size_t subs = 1 + data[4] % 4;
  PSObject sv = String(data + 4, subs);
  PS_pushint(fmap);
  PS_pushint(data[1]);
  PS_pushint(data[2]);
  PS_pushint(data[3]);
  PS_push(&sv);
  PSObject make = PS_makename(PS_name("Make", 0), 1);
  Check(PS_exec(&make, 1, nullptr) == 0);
  PSObject font = PS_VStack[PS_VStackCount - 1];
  Check(PS_type(&font) == PS_DICT);
  const PSObject* fid = Get(font.value.dict, "FID");
  FontIdRecord* rec = Font_FromObject(fid);
  Check(rec != nullptr);
  const uint8_t* s = data + 4 + subs;
  const int32_t n = static_cast<int32_t>(size - 4 - subs);
  uint32_t f = 0, code = 0;
  for (int32_t pos = 0; pos < n;) {
    int32_t next = PS_CompositeFontMap(rec, s, n, pos, &f, &code);
    Check(next > pos && next <= n);
    pos = next;
  }
  const int operands = PS_VStackCount, dicts = PS_DictStack.depth;
  Check(PS_setfont(font.value.dict) == 0);
  PS_newpath();
  PS_moveto(0, 0, 0);
  PS_show(s, static_cast<uint32_t>(n), 1, nullptr, nullptr, 0);
  float dx = 0, dy = 0;
  PS_show(s, static_cast<uint32_t>(n), 0, &dx, &dy, 0);
  CheckWhole(operands, dicts);
  PS_VStackCount = 0;
  PS_newpath();
  PS_restore(level, 1);
  return 0;
}
