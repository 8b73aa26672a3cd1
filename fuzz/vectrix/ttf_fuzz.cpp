// TrueType font bytes through vectrix's converter, as a Type 42 font and as a CID-keyed font with
// the identity and with a glyph map, written to /dev/null.  The whole interpreter runs (the
// converter finds its Encoding resources with findresource); stand-in resources make the cmap
// branches run as they do under the program's prolog.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "installation.h"
#include "pskernel/pskernel.h"
#include "vectrix/truetype.h"
#include "vectrix/vectrix.h"

using fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    fuzzing::AttachInstallation();
    PS_setmessagehook([](const char*, const char*) { return 0; });
    setenv("VARNEL_STARTUP_PATH", VARNEL_STARTUP_DIR, 1);
    Check(PS_init("fuzz", nullptr, 0) != 0);
    Check(PS_exec_String("/UnicodeEncoding [ [ 65 { /.notdef } repeat /A /B /C 188 { /.notdef } repeat ] "
                         "255 { null } repeat ] /Encoding defineresource pop "
                         "/MacRomanEncoding [ 32 { /.notdef } repeat /space 223 { /a } repeat ] "
                         "/Encoding defineresource pop") == 0);
    return true;
  }();
  (void)ready;
  static FILE* sink = fopen("/dev/null", "wb");
  Check(sink != nullptr);
  Vectrix_SetOutput(sink);
  const int depth = PS_VStackCount;
  int level = PS_save();
  Check(level >= 0);
  PSObject none{};
  PSObject identity = PS_makename(PS_name("Identity", 1), 0);
  TTF_to_T42(data, size, "FuzzFont", &none);
  TTF_to_T42(data, size, "Fuzz+Font,Bold", &identity);
  std::vector<uint16_t> map;
  for (size_t i = 0; i + 1 < size && i < 64; i += 2) map.push_back(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
  TTF_to_T42(data, size, "FuzzCID", &identity, &map);
  auto strings = TTF_Sfnts_Strings(data, size);
  size_t covered = 0;
  for (auto& [start, end] : strings) {
    Check(start == covered && end >= start && end - start <= 65534);
    covered = end;
  }
  Check(covered == size);
  PS_restore(level, 1);
  Check(PS_VStackCount == depth);
  return 0;
}
