#include "pscodecs/charstring.h"

#include "pscodecs/eexec.h"

namespace {

// The next plain byte, or -1 at the end.
int Next(PSC_CharstringReader* r) {
  if (r->at >= r->length) return -1;
  uint8_t b = r->bytes[r->at++];
  return r->encrypted ? PSC_DecryptByte(&r->key, b) : b;
}

}  // namespace

void PSC_CharstringBegin(PSC_CharstringReader* reader, const uint8_t* bytes, size_t length, int lenIV) {
  reader->bytes = bytes;
  reader->length = bytes ? length : 0;
  reader->at = 0;
  reader->key = PSC_CHARSTRING_KEY;
  reader->encrypted = lenIV >= 0;
  for (int i = 0; i < lenIV && Next(reader) >= 0; i++) {
  }
}

int PSC_CharstringNext(PSC_CharstringReader* reader, PSC_CharstringToken* token) {
  int b = Next(reader);
  if (b < 0) return PSC_CS_END;
  if (b >= 32) {
    if (b <= 246) {
      token->number = b - 139;
    } else if (b <= 254) {
      int w = Next(reader);
      if (w < 0) return PSC_CS_TRUNCATED;
      token->number = b <= 250 ? (b - 247) * 256 + w + 108 : -(b - 251) * 256 - w - 108;
    } else {
      uint32_t u = 0;
      for (int i = 0; i < 4; i++) {
        int w = Next(reader);
        if (w < 0) return PSC_CS_TRUNCATED;
        u = u << 8 | static_cast<uint32_t>(w);
      }
      token->number = static_cast<int32_t>(u);
    }
    return PSC_CS_NUMBER;
  }
  token->op = b;
  token->escape = 0;
  if (b == 12) {
    int e = Next(reader);
    if (e < 0) return PSC_CS_TRUNCATED;
    token->escape = e;
  }
  return PSC_CS_OPERATOR;
}
