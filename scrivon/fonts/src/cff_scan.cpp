// The CFF scanner: header, INDEXes, Top and Private DICTs, CharStrings, local Subrs and charsets,
// with every count, offset and size checked against the data.
#include "fonts/cff_scan.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fonts/font_tables.h"

namespace {

// Reads a CFF font set held in memory into a CFFFont, testing offsets and counts against the data
// length before following them. CFF_Scan drives the work: it walks the four INDEXes behind the
// header, parses a Top DICT per font, then follows the offsets found there to the Private DICT,
// local Subrs, CharStrings, charset and, for CID-keyed fonts, the FDArray and FDSelect. Damage is
// reported through one shared message hook and counted in font->errors, and reading goes on where
// it can. INDEXes point into the caller's bytes, so those bytes must outlive the font.
// CFF_GlyphDict and CFF_String are lookups for use after a scan.
int StderrHook(const char* prefix, const char* text) {
  fprintf(stderr, "%s%s\n", prefix ? prefix : "", text ? text : "");
  return 1;
}

// One hook serves the whole process, not one font. CFF_SetMessageHook puts StderrHook back when
// given null, so the hook can be called without a test.
CFFMessageHook g_hook = StderrHook;

// For warnings: the text goes to the hook, cut to 511 characters, but no error is counted, so a
// scan that only warns still returns 1.
void Say(const char* prefix, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Say(const char* prefix, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_hook(prefix, text);
}

// A structure that is not what it claims: reported and counted.
void Broken(CFFFont* font, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The font may be null. CFF_ReadIndex has no font at hand and passes null, so its callers must
// raise the error count themselves when it returns 0.
void Broken(CFFFont* font, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_hook("CFF_Scan_Error: ", text);
  if (font) font->errors++;
}

// Converting a float outside the int32_t range is undefined in C++, so such values are clamped
// first and NaN becomes 0. The upper bound 2147483520 is the largest float below 2^31; the next
// one up no longer fits.
int32_t Truncate(float f) {
  if (std::isnan(f)) return 0;
  if (f >= 2147483520.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(f);
}

// Big-endian, for n from 0 to 4. There is no bounds check here: the caller must have made sure
// that n bytes remain.
uint32_t ReadBig(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | p[i];
  return v;
}

// Delta arrays carry no count; the end marker is what stops a reader, so an empty array is one
// with the marker in slot 0.
void EmptyDelta(float* array) { array[0] = CFF_DELTA_END; }

// Sets the values that hold when a DICT leaves an operator out. The name, isCID and the owned
// pointers are not touched, so the struct must come from calloc.
void TopDefaults(CFFFontDict* d) {
  d->version = d->Notice = d->Copyright = d->FullName = d->FamilyName = d->Weight = 0;
  d->isFixedPitch = 0;
  d->ItalicAngle = 0;
  d->UnderlinePosition = -100;
  d->UnderlineThickness = 50;
  d->PaintType = 0;
  d->CharstringType = 2;
  const float matrix[6] = {0.001f, 0, 0, 0.001f, 0, 0};
  memcpy(d->FontMatrix, matrix, sizeof matrix);
  d->UniqueID = 0;
  for (float& v : d->FontBBox) v = 0;
  d->StrokeWidth = 0;
  for (int32_t& v : d->XUID) v = 0;
  d->charsetOffset = d->EncodingOffset = d->CharStringsOffset = 0;
  d->PrivateSize = d->PrivateOffset = 0;
  d->SyntheticBase = d->PostScript = d->BaseFontName = 0;
  EmptyDelta(d->BaseFontBlend);
  d->ROS[0] = d->ROS[1] = d->ROS[2] = 0;
  d->CIDCount = 8720;
  d->FDArrayOffset = d->FDSelectOffset = 0;
}

void PrivateDefaults(CFFFontDict* d) {
  EmptyDelta(d->BlueValues);
  EmptyDelta(d->OtherBlues);
  EmptyDelta(d->FamilyBlues);
  EmptyDelta(d->FamilyOtherBlues);
  d->BlueScale = 0.039625f;
  d->BlueShift = 7;
  d->BlueFuzz = 1;
  d->StdHW = d->StdVW = 0;
  EmptyDelta(d->StemSnapH);
  EmptyDelta(d->StemSnapV);
  d->ForceBold = 0;
  d->ForceBoldThreshold = 0;
  d->lenIV = -1;
  d->LanguageGroup = 0;
  d->ExpansionFactor = 0.06f;
  d->initialRandomSeed = 0;
  d->SubrsOffset = 0;
  d->defaultWidthX = d->nominalWidthX = 0;
}

// Running sums of the operands, at most CFF_MAX_DELTA of them, then the end marker.
void StoreDelta(float* array, const CFFNumber* ops, int n, int op) {
  // The marker is written at array[n], so every delta array needs CFF_MAX_DELTA + 1 slots and n
  // has to be capped before the loop.
  if (n > CFF_MAX_DELTA) {
    Say("CFF_WARNING: ", "delta array of dict code %d holds %d values, only %d are kept", op, n, CFF_MAX_DELTA);
    n = CFF_MAX_DELTA;
  }
  // The file stores differences and the struct absolute values: operands 10, 5, 20 become 10, 15,
  // 35.
  float sum = 0;
  for (int i = 0; i < n; i++) {
    sum += ops[i].f;
    array[i] = sum;
  }
  array[n] = CFF_DELTA_END;
}

enum DictKind { kTopDict, kPrivateDict };

// Stores one operator's operands; 0 normally.
void StoreOperator(CFFFont* font, CFFFontDict* d, int op, const CFFNumber* ops, int n) {
  // Single-valued operators take the last operand on the stack. With no operand the field keeps
  // its default, which is why each case tests have. Codes from 100 up are the two-byte operators,
  // 100 plus the byte after the 12.
  const CFFNumber none{0, 0};
  const CFFNumber& top = n > 0 ? ops[n - 1] : none;
  bool have = n > 0;
  switch (op) {
    case 0: if (have) d->version = top.i; break;
    case 1: if (have) d->Notice = top.i; break;
    case 100: if (have) d->Copyright = top.i; break;
    case 2: if (have) d->FullName = top.i; break;
    case 3: if (have) d->FamilyName = top.i; break;
    case 4: if (have) d->Weight = top.i; break;
    case 101: if (have) d->isFixedPitch = top.i; break;
    case 102: if (have) d->ItalicAngle = top.f; break;
    case 103: if (have) d->UnderlinePosition = top.f; break;
    case 104: if (have) d->UnderlineThickness = top.f; break;
    case 105: if (have) d->PaintType = top.i; break;
    case 106: if (have) d->CharstringType = top.i; break;
    case 107:
      // Fewer than six operands replace just the leading entries; the others keep the default
      // matrix values.
      for (int i = 0; i < n && i < 6; i++) d->FontMatrix[i] = ops[i].f;
      break;
    case 13: if (have) d->UniqueID = top.i; break;
    case 5:
      for (int i = 0; i < n && i < 4; i++) d->FontBBox[i] = ops[i].f;
      break;
    case 108: if (have) d->StrokeWidth = top.f; break;
    case 14:
      for (int i = 0; i < n && i < 4; i++) d->XUID[i] = ops[i].i;
      break;
    case 15: if (have) d->charsetOffset = top.i; break;
    case 16: if (have) d->EncodingOffset = top.i; break;
    case 17: if (have) d->CharStringsOffset = top.i; break;
    case 18:
      // The operands come as size, then offset. Both are needed, so a lone operand leaves the pair
      // unchanged.
      if (n >= 2) {
        d->PrivateSize = ops[n - 2].i;
        d->PrivateOffset = ops[n - 1].i;
      }
      break;
    case 120: if (have) d->SyntheticBase = top.i; break;
    case 121: if (have) d->PostScript = top.i; break;
    case 122: if (have) d->BaseFontName = top.i; break;
    case 123: StoreDelta(d->BaseFontBlend, ops, n, op); break;

    case 6: StoreDelta(d->BlueValues, ops, n, op); break;
    case 7: StoreDelta(d->OtherBlues, ops, n, op); break;
    case 8: StoreDelta(d->FamilyBlues, ops, n, op); break;
    case 9: StoreDelta(d->FamilyOtherBlues, ops, n, op); break;
    case 109: if (have) d->BlueScale = top.f; break;
    case 110: if (have) d->BlueShift = top.f; break;
    case 111: if (have) d->BlueFuzz = top.f; break;
    case 10: if (have) d->StdHW = top.f; break;
    case 11: if (have) d->StdVW = top.f; break;
    case 112: StoreDelta(d->StemSnapH, ops, n, op); break;
    case 113: StoreDelta(d->StemSnapV, ops, n, op); break;
    case 114: if (have) d->ForceBold = top.i; break;
    case 115: if (have) d->ForceBoldThreshold = top.f; break;
    case 116: if (have) d->lenIV = top.i; break;
    case 117: if (have) d->LanguageGroup = top.i; break;
    case 118: if (have) d->ExpansionFactor = top.f; break;
    case 119: if (have) d->initialRandomSeed = top.i; break;
    case 19: if (have) d->SubrsOffset = top.i; break;
    case 20: if (have) d->defaultWidthX = top.f; break;
    case 21: if (have) d->nominalWidthX = top.f; break;
    // CID-keyed fonts.  CIDFontVersion, CIDFontRevision, CIDFontType, UIDBase and an FD's
    // FontName carry nothing the converters use.
    case 130:
      // The ROS operator is what marks a font as CID-keyed. Testing isCID first keeps a repeated
      // operator in one DICT from counting the font twice.
      if (n >= 3) {
        for (int i = 0; i < 3; i++) d->ROS[i] = ops[n - 3 + i].i;
        if (!d->isCID) font->cidFonts++;
        d->isCID = 1;
      }
      break;
    case 134: if (have) d->CIDCount = top.i; break;
    case 136: if (have) d->FDArrayOffset = top.i; break;
    case 137: if (have) d->FDSelectOffset = top.i; break;
    case 131: case 132: case 133: case 135: case 138: break;
    default:
      Say("CFF_WARNING: ", "unknown dict code: %d", op);
  }
}

// Operands pile up in ops until an operator byte arrives, which StoreOperator handles and which
// empties the stack. The kind selects the defaults set at the start and nothing else; operators
// are stored by code alone. If the bytes end inside an operand or an escape, parsing stops and the
// operands still waiting are dropped.
void ParseDict(CFFFont* font, CFFFontDict* d, const uint8_t* p, const uint8_t* end, DictKind kind) {
  if (kind == kTopDict)
    TopDefaults(d);
  else
    PrivateDefaults(d);
  CFFNumber ops[CFF_MAX_OPERANDS];
  int n = 0;
  bool warned = false;
  while (p < end) {
    int b0 = *p++;
    bool number = true;
    CFFNumber v{0, 0};
    // The first byte gives the form. One byte covers -107 to 107. With a second byte, 247 to 250
    // cover 108 to 1131 and 251 to 254 cover -1131 to -108: the pair 250, 124 gives 3 * 256 + 124
    // + 108 = 1000.
    if (b0 >= 32 && b0 <= 246) {
      v.i = b0 - 139;
    } else if (b0 >= 247 && b0 <= 250) {
      if (p >= end) break;
      v.i = (b0 - 247) * 256 + *p++ + 108;
    } else if (b0 >= 251 && b0 <= 254) {
      if (p >= end) break;
      v.i = -(b0 - 251) * 256 - *p++ - 108;
    } else if (b0 == 28) {
      if (end - p < 2) break;
      // The cast to int16_t restores the sign: bytes F8 30 read as 63536 and become -2000.
      v.i = static_cast<int16_t>(ReadBig(p, 2));
      p += 2;
    } else if (b0 == 29 || b0 == 255) {
      if (end - p < 4) break;
      v.i = static_cast<int32_t>(ReadBig(p, 4));
      p += 4;
    } else if (b0 == 30) {
      p = CFF_ParseReal(p, end, &v.f);
      v.i = Truncate(v.f);
    } else {
      number = false;
    }
    if (number) {
      // Both members of a CFFNumber are filled, so StoreOperator can take whichever type the field
      // has. A real has had its integer part set by Truncate already.
      if (b0 != 30) v.f = static_cast<float>(v.i);
      // Operands past the limit are dropped, so the earliest ones stay. The warning is given once
      // per operator, since warned is reset together with n.
      if (n < CFF_MAX_OPERANDS) {
        ops[n++] = v;
      } else if (!warned) {
        Say("CFF_WARNING: ", "more than %d operands in a DICT, the rest are dropped", CFF_MAX_OPERANDS);
        warned = true;
      }
      continue;
    }
    int op = b0;
    if (b0 == 12) {
      if (p >= end) break;
      op = 100 + *p++;
    }
    StoreOperator(font, d, op, ops, n);
    n = 0;
    warned = false;
  }
}

// Takes 64-bit values so that negative offsets and sizes from a DICT can be seen as such. The size
// is compared with what remains after the offset, which avoids a sum that could overflow. A size
// of 0 at the very end passes.
bool InData(const CFFFont* font, int64_t offset, int64_t size) {
  return offset >= 0 && size >= 0 && offset <= font->dataLength && size <= font->dataLength - offset;
}

// Fills one id per glyph, so the CharStrings INDEX must have been read first. All entries start at
// -1, meaning no id, and glyph 0 is fixed at 0 because the charset data leaves it out. A charset
// that breaks off keeps the ids read so far.
void ReadCharset(CFFFont* font, CFFFontDict* d, int index) {
  uint32_t count = d->charStrings.count;
  if (count == 0) return;
  d->charset = static_cast<int32_t*>(malloc(sizeof(int32_t) * count));
  if (!d->charset) {
    Broken(font, "no memory for the charset of %u glyphs", count);
    return;
  }
  d->charsetCount = count;
  for (uint32_t g = 0; g < count; g++) d->charset[g] = -1;
  d->charset[0] = 0;
  int32_t id = d->charsetOffset;
  auto predefined = [&](int which) {
    for (uint32_t g = 1; g < count; g++) {
      if (which == 0)
        d->charset[g] = g < CFF_ISOADOBE_GLYPHS ? static_cast<int32_t>(g) : -1;
      else if (which == 1)
        d->charset[g] = g < CFF_EXPERT_GLYPHS ? CFF_ExpertCharset[g] : -1;
      else
        d->charset[g] = g < CFF_EXPERTSUBSET_GLYPHS ? CFF_ExpertSubsetCharset[g] : -1;
    }
  };
  // Offsets 0 to 2 are not positions but numbers of predefined charsets. Glyphs beyond the end of
  // such a table get -1.
  if (id >= 0 && id <= 2) {
    predefined(id);
    return;
  }
  if (!InData(font, id, 1)) {
    Broken(font, "charset offset %d of font %d lies outside the data (%u bytes)", id, index, font->dataLength);
    return;
  }
  const uint8_t* p = font->data + id;
  const uint8_t* end = font->data + font->dataLength;
  int format = *p++;
  // Counts the glyphs that have been given an id. It starts at 1 because glyph 0 is already set.
  uint64_t covered = 1;
  if (format == 0) {
    for (uint32_t g = 1; g < count; g++, covered++) {
      if (end - p < 2) {
        Broken(font, "charset of font %d (format 0) ends after %u of %u glyphs", index, g, count);
        return;
      }
      d->charset[g] = static_cast<int32_t>(ReadBig(p, 2));
      p += 2;
    }
  } else if (format == 1 || format == 2) {
    int nsize = format == 1 ? 1 : 2;
    while (covered < count) {
      if (end - p < 2 + nsize) {
        Broken(font, "charset of font %d (format %d) ends after %u of %u glyphs", index, format,
               static_cast<unsigned>(covered), count);
        return;
      }
      // A range covers left + 1 glyphs with rising ids. In format 1, bytes 00 22 05 at covered = 1
      // give glyphs 1 to 6 the ids 34 to 39.
      uint32_t first = ReadBig(p, 2);
      uint32_t left = ReadBig(p + 2, nsize);
      p += 2 + nsize;
      // The last range may reach past the final glyph. The surplus is counted but not stored, and
      // the warning at the end reports it.
      for (uint32_t k = 0; k <= left; k++, covered++)
        if (covered < count) d->charset[covered] = static_cast<int32_t>(first + k);
    }
  } else {
    Broken(font, "Unknown Charset format %d", format);
    predefined(0);
    return;
  }
  if (covered != count) Say("WARNING: ", "CharSet fill: %u/%u", static_cast<unsigned>(covered), count);
}

// The Private DICT a Top DICT (or an FD's dictionary) names, and its local Subrs.
void ReadPrivate(CFFFont* font, CFFFontDict* d, const char* what, uint32_t index) {
  const uint32_t length = font->dataLength;
  // Size and offset both 0 mean that the DICT named no Private DICT, which is no error here; the
  // fields then keep their defaults.
  if (d->PrivateSize != 0 || d->PrivateOffset != 0) {
    if (InData(font, d->PrivateOffset, d->PrivateSize)) {
      const uint8_t* p = font->data + d->PrivateOffset;
      ParseDict(font, d, p, p + d->PrivateSize, kPrivateDict);
    } else {
      Broken(font, "Private DICT of %s %u (offset %d, size %d) lies outside the data (%u bytes)", what, index,
             d->PrivateOffset, d->PrivateSize, length);
    }
  }
  if (d->SubrsOffset != 0) {
    // The Subrs offset counts from the start of the Private DICT, not of the data. The sum is made
    // in 64 bits because both parts are arbitrary 32-bit values from the file.
    int64_t at = static_cast<int64_t>(d->PrivateOffset) + d->SubrsOffset;
    if (at <= 0 || at >= length) {
      Broken(font, "Subrs offset %d of %s %u lies outside the data (%u bytes)", d->SubrsOffset, what, index, length);
    } else {
      uint32_t pos32 = static_cast<uint32_t>(at);
      if (!CFF_ReadIndex(font->data, length, &pos32, &d->localSubrs, "Subrs")) font->errors++;
    }
  }
}

// The FDArray of a CID-keyed font: each element a dictionary whose Private DICT is read.
void ReadFDArray(CFFFont* font, CFFFontDict* d, uint32_t index) {
  if (d->FDArrayOffset <= 0 || static_cast<uint32_t>(d->FDArrayOffset) >= font->dataLength) {
    Broken(font, "FDArray offset %d of CID-keyed font %u lies outside the data (%u bytes)", d->FDArrayOffset, index,
           font->dataLength);
    return;
  }
  uint32_t at = static_cast<uint32_t>(d->FDArrayOffset);
  // Zeroed because CFF_ReadIndex frees what the INDEX held before. It is needed just while the
  // dictionaries are parsed; every exit after a successful read must free its offsets.
  CFFIndex fds{};
  if (!CFF_ReadIndex(font->data, font->dataLength, &at, &fds, "FDArray")) {
    font->errors++;
    return;
  }
  uint32_t count = fds.count;
  if (count > CFF_MAX_FDS) {
    Broken(font, "FDArray of font %u holds %u dictionaries, only %d are read", index, count, CFF_MAX_FDS);
    count = CFF_MAX_FDS;
  }
  if (count == 0) {
    Broken(font, "FDArray of CID-keyed font %u is empty", index);
    CFF_FreeIndex(&fds);
    return;
  }
  d->fdArray = static_cast<CFFFontDict*>(calloc(count, sizeof(CFFFontDict)));
  if (!d->fdArray) {
    Broken(font, "no memory for %u font dictionaries", count);
    CFF_FreeIndex(&fds);
    return;
  }
  // Set before the loop so that ReleaseFonts will free whatever the dictionaries come to own.
  d->fdCount = count;
  for (uint32_t k = 0; k < count; k++) {
    CFFFontDict* fd = &d->fdArray[k];
    // ParseDict with kTopDict sets the Top defaults alone. The Private ones are set here so that
    // an FD without a readable Private DICT still has usable values.
    TopDefaults(fd);
    PrivateDefaults(fd);
    ParseDict(font, fd, fds.base + fds.offsets[k], fds.base + fds.offsets[k + 1], kTopDict);
    fd->isCID = 0;  // an FD is no CID-keyed font of its own, whatever its dictionary says
    ReadPrivate(font, fd, "FD", k);
  }
  CFF_FreeIndex(&fds);
}

// The FDSelect (formats 0 and 3) of a CID-keyed font with an FDArray.  Left null when broken.
void ReadFDSelect(CFFFont* font, CFFFontDict* d, uint32_t index) {
  uint32_t glyphs = d->charStrings.count;
  // Needs both the glyph count and the FD count, so it runs after CharStrings and FDArray. Without
  // either there is nothing to select, and fdSelect stays null.
  if (glyphs == 0 || d->fdCount == 0) return;
  if (d->FDSelectOffset <= 0 || !InData(font, d->FDSelectOffset, 1)) {
    Broken(font, "FDSelect offset %d of CID-keyed font %u lies outside the data (%u bytes)", d->FDSelectOffset,
           index, font->dataLength);
    return;
  }
  // Zeroed so that glyphs no range reaches, such as those past a format 3 sentinel, fall to FD 0.
  uint8_t* select = static_cast<uint8_t*>(calloc(glyphs, 1));
  if (!select) {
    Broken(font, "no memory for the FDSelect of %u glyphs", glyphs);
    return;
  }
  const uint8_t* p = font->data + d->FDSelectOffset;
  const uint8_t* end = font->data + font->dataLength;
  int format = *p++;
  bool bad = false;
  // Replaces an FD number that is out of range by 0 and notes it in bad. The fault is thus
  // reported once after the loop instead of once per glyph, and the table is still kept.
  auto fd_of = [&](uint32_t v) -> uint8_t {
    if (v < d->fdCount) return static_cast<uint8_t>(v);
    bad = true;
    return 0;
  };
  if (format == 0) {
    if (static_cast<uint64_t>(end - p) < glyphs) {
      Broken(font, "FDSelect of font %u (format 0) ends before its %u glyphs", index, glyphs);
      free(select);
      return;
    }
    for (uint32_t g = 0; g < glyphs; g++) select[g] = fd_of(p[g]);
  } else if (format == 3) {
    if (end - p < 2) {
      Broken(font, "FDSelect of font %u (format 3) ends in its header", index);
      free(select);
      return;
    }
    uint32_t ranges = ReadBig(p, 2);
    p += 2;
    // Each range takes 3 bytes, a first glyph and an FD, and a 2-byte sentinel follows the last.
    // Checking ranges * 3 + 2 here lets the loop read ahead freely.
    if (ranges == 0 || static_cast<uint64_t>(end - p) < static_cast<uint64_t>(ranges) * 3 + 2) {
      Broken(font, "FDSelect of font %u (format 3): %u ranges do not lie inside the data", index, ranges);
      free(select);
      return;
    }
    for (uint32_t r = 0; r < ranges; r++) {
      uint32_t first = ReadBig(p + 3 * r, 2);
      // With ranges (0, FD 1), (40, FD 0) and sentinel 100, glyphs 0 to 39 get FD 1 and 40 to 99
      // get FD 0.
      uint32_t next = ReadBig(p + 3 * r + 3, 2);  // the next range's first glyph, or the sentinel
      if ((r == 0 && first != 0) || next < first) {
        Broken(font, "FDSelect of font %u (format 3): range %u (%u to %u) is out of order", index, r, first, next);
        free(select);
        return;
      }
      uint8_t fd = fd_of(p[3 * r + 2]);
      for (uint32_t g = first; g < next && g < glyphs; g++) select[g] = fd;
    }
  } else {
    Broken(font, "Unknown FDSelect format %d", format);
    free(select);
    return;
  }
  if (bad) Broken(font, "FDSelect of font %u names a dictionary past its %u, FD 0 used", index, d->fdCount);
  d->fdSelect = select;
}

// Frees what a scan allocated; the font data belongs to the caller and is left alone. All pointers
// must be null or from an earlier scan, so a new CFFFont has to be zeroed before its first
// CFF_Scan.
void ReleaseFonts(CFFFont* font) {
  if (font->fonts) {
    for (uint32_t i = 0; i < font->fontCount; i++) {
      CFFFontDict* d = &font->fonts[i];
      free(d->name);
      CFF_FreeIndex(&d->charStrings);
      CFF_FreeIndex(&d->localSubrs);
      free(d->charset);
      // An FD owns at most a name and local Subrs here; CharStrings and charset are read for the
      // font itself.
      for (uint32_t k = 0; k < d->fdCount; k++) {
        free(d->fdArray[k].name);
        CFF_FreeIndex(&d->fdArray[k].localSubrs);
      }
      free(d->fdArray);
      free(d->fdSelect);
    }
    free(font->fonts);
  }
  CFF_FreeIndex(&font->names);
  CFF_FreeIndex(&font->topDicts);
  CFF_FreeIndex(&font->strings);
  CFF_FreeIndex(&font->globalSubrs);
  font->fonts = nullptr;
  font->fontCount = 0;
}

}  // namespace

void CFF_SetMessageHook(CFFMessageHook hook) { g_hook = hook ? hook : StderrHook; }
CFFMessageHook CFF_GetMessageHook(void) { return g_hook; }

// Only the offsets are owned. The base points into the font data and must not be freed. Freeing
// twice does no harm, since the pointer is nulled.
void CFF_FreeIndex(CFFIndex* index) {
  free(index->offsets);
  index->offsets = nullptr;
  index->base = nullptr;
  index->count = 0;
}

// Reads the INDEX at *position and moves *position behind it. Returns 1 on success, also for an
// empty INDEX, which is 2 bytes long and leaves offsets null. On failure *position becomes length,
// so a following INDEX is reported as outside the data rather than read from a guessed place. The
// INDEX passed in must be zeroed or filled earlier, because it is freed first.
int CFF_ReadIndex(const uint8_t* data, uint32_t length, uint32_t* position, CFFIndex* index, const char* what) {
  CFF_FreeIndex(index);
  uint64_t pos = *position;
  if (pos + 2 > length) {
    Broken(nullptr, "%s INDEX at %llu lies outside the data (%u bytes)", what, static_cast<unsigned long long>(pos),
           length);
    *position = length;
    return 0;
  }
  uint32_t count = ReadBig(data + pos, 2);
  if (count == 0) {
    *position = static_cast<uint32_t>(pos + 2);
    return 1;
  }
  // If the data ends before this byte, 0 stands in for it and the range test below rejects it.
  int offSize = pos + 3 <= length ? data[pos + 2] : 0;
  if (offSize < 1 || offSize > 4) {
    Broken(nullptr, "%s INDEX at %llu has offSize %d (1 to 4 allowed)", what, static_cast<unsigned long long>(pos),
           offSize);
    *position = length;
    return 0;
  }
  uint64_t table = pos + 3;
  uint64_t dataStart = table + static_cast<uint64_t>(count + 1) * offSize;
  if (dataStart > length) {
    Broken(nullptr, "%s INDEX at %llu: %u offsets run past the end of the data", what,
           static_cast<unsigned long long>(pos), count + 1);
    *position = length;
    return 0;
  }
  uint32_t* offsets = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * (count + 1)));
  if (!offsets) {
    Broken(nullptr, "no memory for the %s INDEX", what);
    *position = length;
    return 0;
  }
  // Offsets count from 1, so one that equals room lies just behind the last byte, as the closing
  // offset may. With dataStart 16 and length 21, room is 6.
  uint64_t room = length - dataStart + 1;  // the largest offset that stays inside the data
  for (uint32_t i = 0; i <= count; i++) {
    uint32_t off = ReadBig(data + table + static_cast<uint64_t>(i) * offSize, offSize);
    const char* wrong = nullptr;
    if (i == 0 && off != 1)
      wrong = "does not start at 1";
    else if (i > 0 && off < offsets[i - 1])
      wrong = "goes backwards";
    else if (off > room)
      wrong = "runs past the end of the data";
    if (wrong) {
      Broken(nullptr, "%s INDEX at %llu: offset %u (%u) %s", what, static_cast<unsigned long long>(pos), i, off, wrong);
      free(offsets);
      *position = length;
      return 0;
    }
    offsets[i] = off;
  }
  index->count = count;
  index->offsets = offsets;
  // Moving base back by one byte absorbs the counting from 1, so item i runs from base +
  // offsets[i] to base + offsets[i + 1]. An INDEX at 10 with offsets 1, 4, 6 has its data at 16,
  // base at 15, items at 16 to 18 and 19 to 20, and leaves *position at 21.
  index->base = data + dataStart - 1;
  *position = static_cast<uint32_t>(dataStart - 1 + offsets[count]);
  return 1;
}

// Turns packed nibbles into text and parses that. Bytes E2 A2 5F spell "-2.25" and the end nibble.
// Returns the position behind the last byte used, also when the end nibble is missing and the data
// runs out. Text that is no number, or out of float range, gives 0.
const uint8_t* CFF_ParseReal(const uint8_t* p, const uint8_t* end, float* value) {
  char text[64];
  size_t n = 0;
  bool cut = false;
  auto put = [&](const char* s) {
    for (; *s; s++) {
      if (n + 1 < sizeof text)
        text[n++] = *s;
      else
        cut = true;
    }
  };
  bool done = false;
  while (!done && p < end) {
    int byte = *p++;
    for (int nibble : {byte >> 4, byte & 15}) {
      if (nibble <= 9) {
        char digit[2] = {static_cast<char>('0' + nibble), 0};
        put(digit);
      } else if (nibble == 0xa) {
        put(".");
      } else if (nibble == 0xb) {
        put("E");
      } else if (nibble == 0xc) {
        put("E-");
      } else if (nibble == 0xe) {
        put("-");
      } else if (nibble == 0xf) {
        done = true;
        break;
      }
    }
  }
  text[n] = 0;
  if (cut) Say("CFF_WARNING: ", "a real number longer than %d characters is cut: %s", static_cast<int>(sizeof text) - 1, text);
  float v = 0;
  const char* first = text;
  // from_chars takes a dot as the decimal point whatever the locale, which strtof would not.
  auto result = std::from_chars(first, text + n, v, std::chars_format::general);
  if (result.ec != std::errc()) v = 0;
  *value = v;
  return p;
}

// The two conversion lists are not freed here. Their heads are carried across the memset, so they
// can still be reached afterwards.
void CFF_Free(CFFFont* font) {
  ReleaseFonts(font);
  CFFSubrNode* subrs = font->conv.subrs;
  CFFCharStringNode* charStrings = font->conv.charStrings;
  memset(font, 0, sizeof *font);
  font->conv.subrs = subrs;
  font->conv.charStrings = charStrings;
}

// Keeps the data pointer without copying. Returns 1 if no error was counted; on 0 the parts that
// could be read stay in the font, and CFF_Free is still needed to release them.
int CFF_Scan(CFFFont* font, const uint8_t* data, uint32_t length) {
  ReleaseFonts(font);
  font->conv.subrs = nullptr;
  font->conv.charStrings = nullptr;
  font->data = data;
  font->dataLength = length;
  font->cidFonts = 0;
  font->errors = 0;
  font->cursor = 0;
  if (!data || length < 4) {
    Broken(font, "%u bytes are too few for a CFF header", length);
    return 0;
  }
  font->major = data[0];
  font->minor = data[1];
  font->hdrSize = data[2];
  font->offSize = data[3];
  uint32_t pos = font->hdrSize;
  // Each INDEX starts where the one before ended, so the four calls share pos and must keep this
  // order.
  auto index = [&](CFFIndex* out, const char* what) {
    if (!CFF_ReadIndex(data, length, &pos, out, what)) font->errors++;
  };
  index(&font->names, "Name");
  index(&font->topDicts, "Top DICT");
  index(&font->strings, "String");
  index(&font->globalSubrs, "Global Subr");
  font->cursor = static_cast<int32_t>(pos);

  uint32_t count = font->names.count;
  if (count) {
    font->fonts = static_cast<CFFFontDict*>(calloc(count, sizeof(CFFFontDict)));
    if (!font->fonts) {
      Broken(font, "no memory for %u fonts", count);
      return 0;
    }
    font->fontCount = count;
  }
  if (count == 0 && font->errors == 0) Broken(font, "the set holds no font");
  // A mismatch is an error but does not stop the scan: fonts without a Top DICT keep the defaults
  // set below.
  if (font->topDicts.count != count)
    Broken(font, "%u fonts in the Name INDEX, %u in the Top DICT INDEX", count, font->topDicts.count);

  for (uint32_t i = 0; i < count; i++) {
    CFFFontDict* d = &font->fonts[i];
    const uint8_t* name = font->names.base + font->names.offsets[i];
    size_t size = font->names.offsets[i + 1] - font->names.offsets[i];
    // Names in the INDEX have no terminator, so one byte is added. If memory runs out the name
    // stays null and the scan goes on.
    d->name = static_cast<char*>(malloc(size + 1));
    if (d->name) {
      memcpy(d->name, name, size);
      d->name[size] = 0;
    }
    TopDefaults(d);
    PrivateDefaults(d);
    if (i < font->topDicts.count) {
      const uint8_t* p = font->topDicts.base + font->topDicts.offsets[i];
      ParseDict(font, d, p, font->topDicts.base + font->topDicts.offsets[i + 1], kTopDict);
    }
  }

  for (uint32_t i = 0; i < count; i++) {
    CFFFontDict* d = &font->fonts[i];
    ReadPrivate(font, d, "font", i);
    if (d->isCID) ReadFDArray(font, d, i);
    // An offset of 0 is the default for a missing operator and is reported too. The glyph count
    // then stays 0, which makes the charset and FDSelect readers return at once.
    if (d->CharStringsOffset <= 0 || static_cast<uint32_t>(d->CharStringsOffset) >= length) {
      Broken(font, "CharStrings offset %d of font %u lies outside the data (%u bytes)", d->CharStringsOffset, i,
             length);
    } else {
      uint32_t at = static_cast<uint32_t>(d->CharStringsOffset);
      if (!CFF_ReadIndex(data, length, &at, &d->charStrings, "CharStrings")) font->errors++;
    }
    ReadCharset(font, d, static_cast<int>(i));
    if (d->isCID) ReadFDSelect(font, d, i);
  }
  return font->errors ? 0 : 1;
}

// Gives the dictionary whose Private values apply to a glyph: the font's own, or the selected FD
// for a CID-keyed font. A missing FDSelect or a glyph past the end means FD 0. The font index is
// not checked and must be below fontCount.
const CFFFontDict* CFF_GlyphDict(const CFFFont* font, uint32_t fontIndex, uint32_t glyph) {
  const CFFFontDict* d = &font->fonts[fontIndex];
  if (!d->isCID || d->fdCount == 0) return d;
  uint32_t fd = d->fdSelect && glyph < d->charStrings.count ? d->fdSelect[glyph] : 0;
  return &d->fdArray[fd];
}

// Ids below CFF_STANDARD_STRINGS come from the fixed table, higher ones from the String INDEX,
// whose first item follows directly. Those are copied to a static buffer, so the next such call
// overwrites the result, and text beyond 1023 bytes is cut.
const char* CFF_String(const CFFFont* font, int32_t sid) {
  static char buffer[1024];
  if (sid < 0) return "Unknown";
  if (sid < CFF_STANDARD_STRINGS) return CFF_StandardStrings[sid];
  uint32_t i = static_cast<uint32_t>(sid - CFF_STANDARD_STRINGS);
  uint32_t count = font ? font->strings.count : 0;
  if (i >= count) {
    Say("", "CFF_String(...,%d); overflow: %u >= %u ", sid, i, count);
    return "Unknown";
  }
  size_t size = font->strings.offsets[i + 1] - font->strings.offsets[i];
  if (size > sizeof buffer - 1) size = sizeof buffer - 1;
  memcpy(buffer, font->strings.base + font->strings.offsets[i], size);
  buffer[size] = 0;
  return buffer;
}
