// A whole DVI or XDV file: the scan refuses it or gives a directory inside the file, and every
// page (at most 32) is then interpreted.
#include <cstdint>

#include "../dvi-fonts/harness.h"
#include "dvi/dvidoc.h"
#include "installation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dvifuzz::Start();
  std::string path = dvifuzz::Write("input.dvi", data, size);
  DVI_Document* doc = dvifuzz::Open(path);
  if (!doc) return 0;
  fuzzing::Check(doc->pages >= 0 && doc->offsets);
  for (int i = 0; i < doc->pages; i++)
    fuzzing::Check(doc->offsets[i] > 0 && doc->offsets[i] < static_cast<int64_t>(size));
  dvifuzz::DrawAll(doc);
  return 0;
}
