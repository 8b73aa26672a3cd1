// A TFM file: refused, or widths for codes 0..255 only, and design size and checksum read.
#include <cstdint>

#include "dvi/dvifont.h"
#include "harness.h"
#include "installation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dvifuzz::Start();
  std::string path = dvifuzz::Write("input.tfm", data, size);
  AppFont* font = AppFont_Lookup("input");
  int ok = Load_TFM(font, path.c_str());
  fuzzing::Check(ok == 0 || ok == 1);
  fuzzing::Check(ok == 1 ? font->widths != nullptr : font->widths == nullptr);
  fuzzing::Check(!font->vf_fonts && !font->vf_packets);
  return 0;
}
