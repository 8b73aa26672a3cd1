// One special's text through every parser of special texts that runs no PostScript: the picture
// keywords, the link attributes, the PDF drivers' specials and the "x:" transformations, a JPEG picture's header and a PNG picture, the source file of a source special,
// the colour-stack texts of the colour pass and of a page's start, and the special table's lookup.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../scrivon/dvi/src/pdfspecials.h"
#include "../../scrivon/dvi/src/specials.h"
#include "../dvi-fonts/harness.h"
#include "dvi/dvidraw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  dvifuzz::Start();
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // up to the first NUL, as a special's text is read
  std::vector<char> b(text.begin(), text.end());
  b.push_back(0);
  PSFileKeyword k;
  for (char* p = b.data(); (p = Next_PSFile_Keyword(p, &k));) {
  }
  std::vector<char> a(text.begin(), text.end());
  a.push_back(0);
  char *name = nullptr, *value = nullptr;
  for (char* p = a.data(); (p = Next_Special_Attr(p, &name, &value));) {
  }
  std::vector<char> s(text.begin(), text.end());
  s.push_back(0);
  Source_Special_File(s.data(), static_cast<int>(s.size()));
  char stack[256] = "Default";
  DVI_ColorTextApply(stack, sizeof stack, text.c_str());
  DVI_ColorTextApply(stack, sizeof stack, ("push " + text).c_str());
  DVI_ColorStackReset(text.c_str());
  char out[128];
  DVI_ColorStackText(out, sizeof out);
  Init_Special_Table();
  Lookup_Special(text.c_str());
  PdfSpecial pdf;
  DVI_ParsePdfSpecial(text.c_str(), &pdf);
  DVI_ParseXSpecial(text.c_str(), &pdf);
  JpegInfo jpeg;
  DVI_JpegInfo(data, size, &jpeg);  // the whole input, NULs and all, as a picture file
  PngImage png;
  DVI_ReadPng(data, size, &png);
  return 0;
}
