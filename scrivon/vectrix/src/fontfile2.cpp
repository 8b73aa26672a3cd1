// The FontFile2 branch of font embedding: the TrueType program read through its filters, and the
// CID-keyed form for CIDFontType2 descendants with their CIDToGIDMap.
#include <string>
#include <vector>

#include "names.h"
#include "vectrix/truetype.h"
#include "vectrix/vectrix.h"

namespace {

// Font programs and glyph maps beyond these sizes are refused: no real font comes near them, and a
// filter bomb must not fill the memory.
constexpr size_t kMaxFontBytes = size_t{1} << 28;
constexpr size_t kMaxGlyphMapBytes = 2 * 65536;

// The decoded data of a stream, at most limit bytes (false when it is longer or cannot be opened).
bool ReadStream(PSDict* stream, size_t limit, std::vector<uint8_t>& out) {
  PSObject* at = V_Lookup(stream, PDFRead_Names.stream);
  if (!at || !V_IsInt(*at)) return false;
  V_FileMark mark;
  std::vector<int> filters;
  PSFile* f = Open_PDF_Stream(stream, filters);
  if (!f) return false;
  uint8_t chunk[16384];
  bool fits = true;
  for (int n; (n = PS_read(f, chunk, sizeof chunk)) > 0;) {
    if (out.size() + static_cast<size_t>(n) > limit) {
      fits = false;
      break;
    }
    out.insert(out.end(), chunk, chunk + n);
  }
  PDFRead_CloseFilters(filters);
  return fits;
}

}  // namespace

int Embed_FontFile2(PSDict* font, PSDict* file, const char* name) {
  PS_message("Embed TTF", nullptr);
  std::vector<uint8_t> bytes;
  if (!ReadStream(file, kMaxFontBytes, bytes)) {
    PS_message("TTF-Load-ERROR: ", "the FontFile2 stream cannot be read or is too long");
    return 0;
  }
  PSObject subtype = V_Get(font, VN.Subtype);
  PSObject cid{};
  std::vector<uint16_t> map;
  if (V_IsName(subtype)) {
    PS_message("Loading font SubType=", PS_namestring(subtype.value.u));
    if (subtype.value.u == PS_name("CIDFontType2", 1)) {
      cid = PS_makename(PS_name("Identity", 1), 0);
      PSObject given = V_Get(font, PS_name("CIDToGIDMap", 1));
      if (V_IsDict(given)) {
        std::vector<uint8_t> data;
        if (ReadStream(given.value.dict, kMaxGlyphMapBytes, data)) {
          for (size_t i = 0; i + 1 < data.size(); i += 2) map.push_back(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
        } else {
          PS_message("WARNING: CIDToGIDMap cannot be read, the identity stands: ", name);
        }
      }
    }
  }
  return TTF_to_T42(bytes.data(), bytes.size(), name, &cid, map.empty() ? nullptr : &map);
}
