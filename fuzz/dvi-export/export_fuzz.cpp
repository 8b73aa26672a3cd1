// The export copier: the first byte picks the read size (1..64 bytes); the rest is the engine's
// buffer as it stands, then a DVI file served by the engine stand-in.  Every byte of a raw buffer
// is consumed; an exported file ends in a postamble.
#include <cstdint>
#include <cstdio>
#include <string>

#include "../dvi-fonts/harness.h"
#include "dvi/dvidoc.h"
#include "dvi/dviexport.h"
#include "dvi/dviview.h"
#include "installation.h"

namespace {
void CheckTrailer(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  fuzzing::Check(f != nullptr);
  if (!f) return;
  uint8_t tail[5] = {};
  fseek(f, -5, SEEK_END);
  fuzzing::Check(fread(tail, 1, 5, f) == 5);
  fclose(f);
  fuzzing::Check(tail[1] == 223 && tail[2] == 223 && tail[3] == 223 && tail[4] == 223);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  dvifuzz::Start();
  int chunk = 1 + data[0] % 64;
  data++;
  size--;
  std::string out = dvifuzz::Write("export.dvi", nullptr, 0);
  DVI_Document doc{};

  DVIEngine_LoadBytes(data, size, chunk);
  doc.dvibuf = DVI_EngineHeader();
  int64_t consumed = Export_DVI_File(&doc, out.c_str());
  fuzzing::Check(consumed == static_cast<int64_t>(size));
  if (consumed) CheckTrailer(out);

  std::string in = dvifuzz::Write("input.dvi", data, size);
  if (DVIEngine_Load(in.c_str(), chunk, 0)) {
    doc.dvibuf = DVI_EngineHeader();
    consumed = Export_DVI_File(&doc, out.c_str());
    fuzzing::Check(consumed >= 0 && consumed <= doc.dvibuf->total);
    if (consumed) CheckTrailer(out);
  }
  DVIEngine_Unload();
  return 0;
}
