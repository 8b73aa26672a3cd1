// FontFile3 programs (CFF, CID-keyed CFF and OpenType with CFF outlines) converted to Type 1
// font programs by cfftype1, written between SaveStacks and RestoreStacks.
#include <string>
#include <vector>

#include "cfftype1/cfftype1.h"
#include "names.h"
#include "pskernel/psmessage.h"
#include "vectrix/truetype.h"
#include "vectrix/vectrix.h"

namespace {

// A FontFile3 stream is read whole; beyond this it is not a font any reader draws.
constexpr size_t kMaxFontProgram = 64u << 20;

void ToVectrix(void*, const uint8_t* bytes, size_t n) { Vectrix_WriteBytes(bytes, n); }

int ToMessages(const char* prefix, const char* text) { return PS_message(prefix, text); }

bool ReadStream(PSDict* file, std::vector<uint8_t>* data) {
  PSObject* at = V_Lookup(file, PDFRead_Names.stream);
  static const uint32_t kLength = PS_name("Length", 0);
  PSObject length = V_Get(file, kLength);
  if (!at || !V_IsInt(*at) || !V_IsInt(length)) return false;
  V_FileMark mark;
  std::vector<int> filters;
  PSFile* f = Open_PDF_Stream(file, filters);
  if (!f) return false;
  uint8_t chunk[16384];
  for (int n; (n = PS_read(f, chunk, sizeof chunk)) > 0;) {
    if (data->size() + static_cast<size_t>(n) > kMaxFontProgram) {
      PS_message("WARNING: Font program larger than 64 MB, not embedded", nullptr);
      PDFRead_CloseFilters(filters);
      return false;
    }
    data->insert(data->end(), chunk, chunk + n);
  }
  PDFRead_CloseFilters(filters);
  return true;
}

}  // namespace

int Vectrix_EmbedCFF(PSDict* font, PSDict* file, const char* name) {
  static const uint32_t kOpenType = PS_name("OpenType", 0);
  static const uint32_t kCIDFontType0 = PS_name("CIDFontType0", 0);
  std::vector<uint8_t> data;
  if (!ReadStream(file, &data)) return 0;
  const uint8_t* cff = data.data();
  uint32_t length = static_cast<uint32_t>(data.size());
  PSObject subtype = V_Get(file, VN.Subtype);
  if (V_IsName(subtype) && subtype.value.u == kOpenType) {
    uint32_t offset = 0, tableLength = 0;
    if (!CFF_Find_Sfnt_CFF(data.data(), length, &offset, &tableLength)) {
      // TrueType outlines in an OpenType program: the Type 42 writer's (a descendant by CID).
      static const uint32_t kCIDFontType2 = PS_name("CIDFontType2", 0);
      PSObject fontType = V_Get(font, VN.Subtype);
      bool descendant = V_IsName(fontType) && (fontType.value.u == kCIDFontType0 || fontType.value.u == kCIDFontType2);
      PSObject identity = PS_makename(PS_name("Identity", 1), 0);
      if (TTF_to_T42(data.data(), data.size(), name, descendant ? &identity : nullptr)) return 1;
      PS_message("WARNING: OpenType font program without a usable CFF or TrueType font, not embedded: ", name);
      return 0;
    }
    cff += offset;
    length = tableLength;
  }
  // The descendant of a Type 0 font is shown by CID: its glyphs are named by CID.
  PSObject fontType = V_Get(font, VN.Subtype);
  int flags = V_IsName(fontType) && fontType.value.u == kCIDFontType0 ? CFF_T1_CID_NAMES : 0;
  CFFMessageHook previous = CFF_GetMessageHook();
  CFF_SetMessageHook(ToMessages);
  CFF_SetOutput(ToVectrix, nullptr);
  Vectrix_Write("SaveStacks\n");
  CFF_to_T1_Font(cff, length, name, flags);
  Vectrix_Write("RestoreStacks\n");
  CFF_SetOutput(nullptr, nullptr);
  CFF_SetMessageHook(previous);
  return 1;
}
