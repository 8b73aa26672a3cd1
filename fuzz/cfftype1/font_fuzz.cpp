// Any bytes as a CFF program: CFF_to_T1_Font writes a whole Type 1 font program (7-bit text that
// ends with the eexec trailer), and every glyph's box and trace come out, whatever the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cfftype1/cfftype1.h"

namespace {

std::string g_out;
void Sink(void*, const uint8_t* bytes, size_t n) { g_out.append(reinterpret_cast<const char*>(bytes), n); }
int Quiet(const char*, const char*) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  CFF_SetMessageHook(Quiet);
  g_out.clear();
  CFF_SetOutput(Sink, nullptr);
  CFF_to_T1_Font(data, static_cast<uint32_t>(size), "Fuzz Font", size > 0 && (data[size - 1] & 1) ? CFF_T1_CID_NAMES : 0);
  const std::string trailer = "cleartomark\n";
  if (g_out.size() < trailer.size() || g_out.compare(g_out.size() - trailer.size(), trailer.size(), trailer) != 0)
    std::abort();
  for (char c : g_out)
    if (static_cast<unsigned char>(c) > 126) std::abort();
  // The other two modes over the first glyphs.
  CFFFont font{};
  CFF_Scan(&font, data, static_cast<uint32_t>(size));
  uint32_t glyphs = font.fontCount ? font.fonts[0].charStrings.count : 0;
  for (uint32_t g = 0; g < glyphs && g < 64; g++) {
    CFF_Scan_BBox(&font, 0, static_cast<int>(g));
    if (!(font.glyphBox[0] <= font.glyphBox[2]) || !(font.glyphBox[1] <= font.glyphBox[3])) std::abort();
    CFF_Trace_Glyph(&font, 0, static_cast<int>(g));
  }
  CFF_Free(&font);
  CFF_SetOutput(nullptr, nullptr);
  return 0;
}
