// A virtual font (which may name itself as "self"): loaded or refused, then every code of every
// plane played through the glyph-run player and shown.
#include <cstdint>

#include "dvi/dvifont.h"
#include "dvi/dvipage.h"
#include "harness.h"
#include "installation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dvifuzz::Start();
  dvifuzz::Write("self.vf", data, size);
  AppFont* font = APP_RegisterFont("self", 0, 0, 0);
  fuzzing::Check(font && font->widths);
  if (!font->vf_fonts) {
    fuzzing::Check(!font->vf_packets && !font->vf_super);
    return 0;
  }
  DVI_HConv = DVI_VConv = 4736;
  DVI_HConvF = DVI_VConvF = 4736.0f;
  DVI_ResetRuns();
  for (uint32_t plane = 0; plane < 256; plane++) {
    if (plane && (!font->vf_super || !font->vf_super[plane])) continue;
    for (int c = 0; c < 256; c++) {
      uint8_t code = static_cast<uint8_t>(c);
      Play_Glyph_Stream(font, 655360, &code, 1, static_cast<uint8_t>(plane), 0, 0, c % 2 ? -1 : 0, 0);
    }
  }
  Flush_DVI_String();
  return 0;
}
