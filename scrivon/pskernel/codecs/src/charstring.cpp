/*
 * Sets up a charstring reader, then hands out its tokens one call at a time.
 */
#include "pscodecs/charstring.h"

#include "pscodecs/eexec.h"

void PSC_CharstringBegin(PSC_CharstringReader* reader, const uint8_t* bytes, size_t length, int lenIV) {
  reader->bytes = bytes;
  reader->length = bytes ? length : 0;
  reader->at = 0;
  reader->key = PSC_CHARSTRING_KEY;
  reader->encrypted = lenIV >= 0;
  // Drops lenIV lead bytes: none when negative, fewer when input runs short.
  for (int i = 0; i < lenIV && PSC_CharstringByte(reader) >= 0; i++) {
  }
}

int PSC_CharstringNext(PSC_CharstringReader* reader, PSC_CharstringToken* token) {
  return PSC_CharstringNextInline(reader, token);
}
