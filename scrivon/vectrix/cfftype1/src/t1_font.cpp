// The Type 1 font program writer: the cleartext font dictionary and FontInfo, then through eexec
// the Private dictionary, the OtherSubrs, the Subrs and the CharStrings.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "othersubrs.h"
#include "state.h"

using namespace cfft1;

namespace {

// The process's one record: every conversion scans into it again.
CFFFont g_record{};

// PostScript's delimiters and white space end a name; a name of other bytes is "regular".
bool RegularName(const char* text) {
  // An empty or null name has no /name form, so false sends it to the string form in NameToken.
  if (!text || !*text) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    if (*p <= 32 || *p >= 127 || strchr("()<>[]{}/%", *p)) return false;
  }
  return true;
}

// The inside of a PostScript string: ( ) \ escaped, bytes outside printable ASCII as \ooo.
std::string Escaped(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    if (*p == '(' || *p == ')' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p < 32 || *p > 126) {
      // Five chars hold the backslash, three octal digits and the terminator: byte 233 becomes
      // \351. All three digits are written because a shorter code followed by a digit character
      // would read as a different byte.
      char octal[5];
      snprintf(octal, sizeof octal, "\\%03o", *p);
      out += octal;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out;
}

// A name as a PostScript token: /name, or (text) cvn.
std::string NameToken(const char* text) {
  std::string out(RegularName(text) ? "/" : "(");
  // The one-character prefix doubles as the record of the choice: Times-Roman gives /Times-Roman,
  // while My Font gives (My Font) cvn. RegularName is false for null, so a null text never reaches
  // this append.
  if (out == "/") {
    out += text;
    return out;
  }
  out += Escaped(text ? text : "");
  out += ") cvn";
  return out;
}

// Text of open length, such as notices, names and the encoding array, goes this way, because
// Printf cuts what it formats at 511 bytes.
void Write(const std::string& text) { Eexec_Write(text.c_str()); }

void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Printf(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Eexec_Write(text);
}

void SidText(const CFFFont* font, const char* key, int32_t sid) {
  // SID 0 counts as an absent entry, so the key is left out of FontInfo.
  if (sid == 0) return;
  Write(std::string("/") + key + " (" + Escaped(CFF_String(font, sid)) + ") readonly def\n");
}

// A delta array: its values up to the end marker, at most max of them.
void DeltaArray(const char* key, const float* values, int max) {
  std::string text = std::string("/") + key + " [ ";
  char number[32];
  // The values -15 0 700 715 and then the marker give [ -15 0 700 715 ]; a marker in first place
  // gives an empty array.
  for (int i = 0; i < max && values[i] != CFF_DELTA_END; i++) {
    snprintf(number, sizeof number, "%g ", static_cast<double>(values[i]));
    text += number;
  }
  Write(text + "] def\n");
}

void T1_Put_Charstring(void) {
  // RD reads as many bytes as this number announces, so count and bytes must come from the same
  // finished charstring. The single space after RD ends the token; a second one would be read as
  // data.
  Printf("%d RD ", Charstring_Length());
  Eexec_WriteBytes(Charstring_Data(), static_cast<size_t>(Charstring_Length()));
}

// One stored node: its bytes after the placeholder, encrypted, as a charstring entry.
void PutStored(const uint8_t* bytes, int32_t length) {
  Charstring_Begin();
  // The first four bytes are the mark that CFF_to_T1_Charstrings puts ahead of the code, so a node
  // of length 20 yields 16 bytes.
  for (int32_t i = 4; i < length; i++) Charstring_Put(bytes[i]);
  T1_Put_Charstring();
}

void WriteOtherSubrs(const CFFFont* font) {
  const CFFConvFields& c = font->conv;
  // The counts are complete only after the glyphs have been converted; a font with neither flex
  // nor hint replacement gets no procedures.
  if (c.flexCount == 0 && c.hintReplacementCount == 0) return;
  Write("/Erode{\n10.5  dup 3 -1 roll 0.1 mul exch 0.5 sub mul cvi sub dup mul\n"
        "85  0 dtransform dup mul exch dup mul add\nle{pop pop 1.0 1.0}{pop pop 0.0 1.5}ifelse}def\n");
  if (c.flexCount > 0) {
    Write("/OtherSubrs \n");
    Write(kFlexOtherSubrs);
    Write("] ND\n");
  } else {
    // Three empty procedures fill indices 0 to 2, so that hint replacement lands at index 3, the
    // number that standard subroutine 4 passes to callothersubr.
    Write("/OtherSubrs\n[ {} {} {}\n");
    Write(kHintReplacementProc);
    Write("\n] ND\n");
  }
}

uint32_t GlyphCount(const CFFFont* font) { return font->fontCount ? font->fonts[0].charStrings.count : 0; }

// The font's own encoding (a custom CFF Encoding: formats 0 and 1 with supplements) as the Type 1
// Encoding array, so that a PDF font without an Encoding of its own shows its built-in codes.
// Empty when the font uses the standard (or expert) encoding, is CID-keyed, or names glyphs by
// CID; a table that runs past the data keeps the codes read.
std::string BuiltinEncoding(const CFFFont* font, int flags) {
  // With CID names the CharStrings keys have the form cid00007, and the charset names used here
  // would match none of them.
  if (font->fontCount == 0 || (flags & CFF_T1_CID_NAMES)) return "";
  const CFFFontDict& d = font->fonts[0];
  // Offsets 0 and 1 select the predefined encodings and are not positions in the data. The test
  // for 1 or less also removes negative values before the cast to unsigned.
  if (d.isCID || d.EncodingOffset <= 1 || static_cast<uint32_t>(d.EncodingOffset) >= font->dataLength) return "";
  const uint8_t* p = font->data + d.EncodingOffset;
  const uint8_t* end = font->data + font->dataLength;
  std::string names[256];
  auto name_of = [&](uint32_t glyph) -> std::string {
    return glyph < d.charStrings.count ? CFF_T1_Glyph_Name(font, 0, static_cast<int>(glyph), 0) : "";
  };
  int format = *p++;
  if ((format & 0x7f) == 0) {
    int n = p < end ? *p++ : 0;
    // Format 0 lists one code per glyph, starting at glyph 1 because .notdef has no code: the
    // bytes 2 65 66 give code 65 to glyph 1 and 66 to glyph 2.
    for (int i = 0; i < n && p < end; i++) names[*p++] = name_of(static_cast<uint32_t>(i + 1));
  } else if ((format & 0x7f) == 1) {
    int ranges = p < end ? *p++ : 0;
    uint32_t glyph = 1;
    // Format 1 stores a first code and the number of codes that follow it: the pair 65 2 gives
    // codes 65, 66 and 67 to the next three glyphs. The test against 256 keeps the index inside
    // names.
    for (int r = 0; r < ranges && end - p >= 2; r++, p += 2)
      for (int code = p[0]; code <= p[0] + p[1] && code < 256; code++) names[code] = name_of(glyph++);
  } else {
    Say("CFF_Scan_Error: Unknown Encoding format %d; StandardEncoding used", format & 0x7f);
    return "";
  }
  if ((format & 0x80) && p < end) {
    int sups = *p++;
    for (int i = 0; i < sups && end - p >= 3; i++, p += 3) {
      int32_t sid = p[1] << 8 | p[2];
      // A supplement gives a further code to a glyph found by its SID. The first match wins and
      // replaces a name already set for that code; without a match the table stays as it is.
      for (uint32_t g = 1; g < d.charsetCount; g++)
        if (d.charset[g] == sid) {
          names[p[0]] = name_of(g);
          break;
        }
    }
  }
  // The PostScript loop fills all 256 slots with .notdef, so that just the codes with a name need
  // a put line.
  std::string text = "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n";
  for (int code = 0; code < 256; code++) {
    if (names[code].empty() || names[code] == ".notdef") continue;
    text += "dup " + std::to_string(code) + " " + NameToken(names[code].c_str()) + " put\n";
  }
  return text + "readonly def\n";
}

}  // namespace

const char* CFF_T1_Glyph_Name(const CFFFont* font, int fontIndex, int glyph, int flags) {
  // The cid names are built in this one buffer, so a later call may overwrite an earlier result;
  // copy the name before asking for another.
  static char text[32];
  if (fontIndex < 0 || static_cast<uint32_t>(fontIndex) >= font->fontCount) return "Unknown";
  const CFFFontDict& d = font->fonts[fontIndex];
  if (glyph < 0 || static_cast<uint32_t>(glyph) >= d.charStrings.count) return "Unknown";
  // This comes before the cid forms because a Type 1 font must have a glyph called .notdef, under
  // CID naming too.
  if (glyph == 0) return ".notdef";
  int32_t sid = static_cast<uint32_t>(glyph) < d.charsetCount ? d.charset[glyph] : -1;
  if (flags & CFF_T1_CID_NAMES) {
    snprintf(text, sizeof text, "cid%05d", d.isCID ? (sid < 0 ? 0 : sid) : glyph);
    return text;
  }
  if (d.isCID) {  // a CID-keyed font's charset holds CIDs, not strings
    snprintf(text, sizeof text, "cid%05d", sid < 0 ? 0 : sid);
    return text;
  }
  return CFF_String(font, sid);
}

int CFF_to_T1_Font(const uint8_t* data, uint32_t length, const char* name, int flags) {
  CFFFont* font = &g_record;
  CFF_Scan(font, data, length);
  if (font->fontCount == 0) {
    // Nothing to convert: an empty font keeps the EPS reader's font lookup going by name.
    Say("CFF_Scan_Error: the CFF data holds no font; an empty font is written");
  }
  // Conversion comes before any output, because the OtherSubrs, Subrs and CharStrings sections
  // below are written from the counts and lists it leaves in font->conv.
  if (font->fontCount > 0) CFF_to_T1_Charstrings(font, 0, flags);

  // Font dictionary 0 (an empty record when the set holds none).
  static const CFFFontDict kNone = [] {
    // Zeroed delta arrays would print as rows of zeros, so each one starts with the end marker.
    // The numbers are the defaults CFF gives for absent operators.
    CFFFontDict d{};
    const float matrix[6] = {0.001f, 0, 0, 0.001f, 0, 0};
    memcpy(d.FontMatrix, matrix, sizeof matrix);
    for (float* a : {d.BlueValues, d.OtherBlues, d.FamilyBlues, d.FamilyOtherBlues, d.StemSnapH, d.StemSnapV})
      a[0] = CFF_DELTA_END;
    d.BlueScale = 0.039625f;
    d.BlueShift = 7;
    d.BlueFuzz = 1;
    d.UnderlinePosition = -100;
    d.UnderlineThickness = 50;
    return d;
  }();
  const CFFFontDict& top = font->fontCount ? font->fonts[0] : kNone;
  // A CID-keyed font's hints come from its first FD.
  const CFFFontDict& priv = top.isCID && top.fdCount ? top.fdArray[0] : top;

  // Nine is the number of FontInfo entries written when every optional one is present; a new entry
  // needs a larger dictionary for interpreters that do not grow them.
  Write("12 dict begin\n/FontInfo 9 dict dup begin\n");
  SidText(font, "version", top.version);
  SidText(font, "Notice", top.Notice);
  SidText(font, "FullName", top.FullName);
  SidText(font, "FamilyName", top.FamilyName);
  if (top.Weight != 0)
    SidText(font, "Weight", top.Weight);
  else
    Write("/Weight (Regular) readonly def\n");
  Printf("/ItalicAngle %g def\n", static_cast<double>(top.ItalicAngle));
  Printf("/isFixedPitch %s def\n", top.isFixedPitch ? "true" : "false");
  Printf("/UnderlinePosition %g def\n", static_cast<double>(top.UnderlinePosition));
  Printf("/UnderlineThickness %g def\nend readonly def\n", static_cast<double>(top.UnderlineThickness));
  Write("/FontName " + NameToken(name) + " def\n");
  Write("/PaintType 0 def\n/StrokeWidth 0 def\n/FontType 1 def\n");
  Printf("/FontMatrix [%g %g %g %g %g %g] def\n", static_cast<double>(top.FontMatrix[0]),
         static_cast<double>(top.FontMatrix[1]), static_cast<double>(top.FontMatrix[2]),
         static_cast<double>(top.FontMatrix[3]), static_cast<double>(top.FontMatrix[4]),
         static_cast<double>(top.FontMatrix[5]));
  Printf("/FontBBox {%g %g %g %g} readonly def\n", static_cast<double>(top.FontBBox[0]),
         static_cast<double>(top.FontBBox[1]), static_cast<double>(top.FontBBox[2]),
         static_cast<double>(top.FontBBox[3]));
  std::string encoding = BuiltinEncoding(font, flags);
  Write(encoding.empty() ? "/Encoding StandardEncoding def\n" : encoding);
  Write("currentdict end\ncurrentfile eexec\n");

  // What was written before this call is cleartext; what follows, up to Eexec_End, is the part
  // that the eexec operator just written will decrypt.
  Eexec_Begin();
  // Twenty slots are just enough when all the optional entries written below are present, Erode,
  // OtherSubrs and Subrs included.
  Write("dup /Private 20 dict dup begin\n");
  Write("/RD{string currentfile exch readstring pop}executeonly def\n");
  Write("/ND{noaccess def}executeonly def\n");
  Write("/NP{noaccess put}executeonly def\n");
  if (priv.ForceBold) Write("/ForceBold true def\n");
  DeltaArray("BlueValues", priv.BlueValues, CFF_MAX_DELTA);
  DeltaArray("OtherBlues", priv.OtherBlues, CFF_MAX_DELTA);
  // The family arrays are left out when empty, while BlueValues and OtherBlues are written even as
  // empty arrays.
  if (priv.FamilyBlues[0] != CFF_DELTA_END) DeltaArray("FamilyBlues", priv.FamilyBlues, CFF_MAX_DELTA);
  if (priv.FamilyOtherBlues[0] != CFF_DELTA_END) DeltaArray("FamilyOtherBlues", priv.FamilyOtherBlues, CFF_MAX_DELTA);
  Printf("/BlueScale %g def\n", static_cast<double>(priv.BlueScale));
  Printf("/BlueShift %g def\n", static_cast<double>(priv.BlueShift));
  Printf("/BlueFuzz %g def\n", static_cast<double>(priv.BlueFuzz));
  if (priv.StdHW > 0) Printf("/StdHW [%g] def\n", static_cast<double>(priv.StdHW));
  if (priv.StdVW > 0) Printf("/StdVW [%g] def\n", static_cast<double>(priv.StdVW));
  DeltaArray("StemSnapH", priv.StemSnapH, 12);
  DeltaArray("StemSnapV", priv.StemSnapV, 12);
  Write("/MinFeature {16 16} def\n/password 5839 def\n");
  WriteOtherSubrs(font);

  int subrCount = 0;
  // The list ascends by number, so the last node decides the array size: a last number of 4 gives
  // 5, and an empty list gives 0.
  for (const CFFSubrNode* n = font->conv.subrs; n; n = n->next) subrCount = n->number + 1;
  Printf("/Subrs %d array\n", subrCount);
  for (const CFFSubrNode* n = font->conv.subrs; n; n = n->next) {
    Printf("dup %d ", n->number);
    PutStored(n->bytes, n->length);
    Write(" NP\n");
  }
  Write("ND\n");

  // The operand stack holds the font, the font again, /Private and the Private dictionary, so 2
  // index fetches the font for the later put.
  Printf("2 index /CharStrings %u dict dup begin\n", GlyphCount(font));
  // This list runs from the last glyph to the first, which does no harm in a dictionary keyed by
  // name.
  for (const CFFCharStringNode* n = font->conv.charStrings; n; n = n->next) {
    Write(NameToken(CFF_T1_Glyph_Name(font, 0, n->glyph, flags)) + " ");
    PutStored(n->bytes, n->length);
    Write(" ND\n");
  }
  // The two ends close CharStrings and Private; the first put then stores CharStrings in the font
  // and the second stores Private. This order must mirror the way the operands were pushed above.
  Write("end\nend\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\nmark currentfile closefile\n");
  Eexec_End();

  CFF_Free_Hints(font);
  CFF_Free(font);
  return 0;
}

int CFF_Find_Sfnt_CFF(const uint8_t* data, uint32_t length, uint32_t* offset, uint32_t* tableLength) {
  if (!data || length < 12) return 0;
  auto u16 = [&](uint32_t at) { return static_cast<uint32_t>(data[at] << 8 | data[at + 1]); };
  auto u32 = [&](uint32_t at) {
    return static_cast<uint32_t>(data[at]) << 24 | static_cast<uint32_t>(data[at + 1]) << 16 |
           static_cast<uint32_t>(data[at + 2]) << 8 | data[at + 3];
  };
  uint32_t tables = u16(4);
  // The whole table directory must fit before a record is read, since u16 and u32 do not check
  // bounds: 10 tables need 12 + 160 = 172 bytes.
  if (12 + static_cast<uint64_t>(tables) * 16 > length) return 0;
  for (uint32_t i = 0; i < tables; i++) {
    uint32_t at = 12 + 16 * i;
    if (memcmp(data + at, "CFF ", 4) != 0) continue;
    uint32_t off = u32(at + 8), len = u32(at + 12);
    // Subtracting avoids an overflow that off + len could have: with length 1000, off 900 and len
    // 200, 200 exceeds the remaining 100 and the table is refused. The outputs are set on success
    // alone.
    if (off > length || len > length - off) return 0;
    *offset = off;
    *tableLength = len;
    return 1;
  }
  return 0;
}
