// TrueType font programs as Type 42 and CIDFontType 2 fonts: the table directory, maxp, head and
// cmap read with every offset checked against the data, glyph names from the cmap and the prolog's
// Encoding resources, the font file as hex strings cut at table and glyph boundaries.
#include "vectrix/truetype.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "fonts/number_text.h"
#include "pskernel/pskernel.h"
#include "vectrix/vectrix.h"

namespace {

// The Type 42 format asks for sfnts strings below 65535 bytes of even length.
constexpr size_t kMaxSfntsString = 65534;
// Segments of a format 4 subtable beyond this are ignored (reported).
constexpr int kMaxSegments = 4096;
// The CIDMap's strings: 8192 CIDs of 2 bytes each.
constexpr int kCIDsPerString = 8192;
// Output lines of the Encoding and CharStrings.
constexpr int kLineWidth = 72;

// A bounded big-endian reader over the font bytes: a read past the end yields 0 and records the
// first failure, which the conversion reports instead of writing the font.
struct TTFStream {
  // The bytes are borrowed and must outlive the reader.
  TTFStream(const uint8_t* bytes, size_t n) : data(bytes), size(n) {}
  const uint8_t* data;
  size_t size;
  // May run past size, since callers skip fields by adding to it without a check. The next read
  // then fails in Has.
  size_t pos = 0;
  std::string error;

  void Fail(const std::string& why) {
    // Only the first failure is kept, because later ones usually follow from it.
    if (error.empty()) error = why;
  }
  bool Seek(size_t position, const char* what) {
    // A position equal to size is accepted; a read from there fails by itself.
    if (position > size) {
      Fail(std::string(what) + " lies outside the data");
      pos = size;
      return false;
    }
    pos = position;
    return true;
  }
  // Testing pos first and then subtracting cannot wrap, whereas pos + n could for a huge n.
  bool Has(size_t n) const { return pos <= size && size - pos >= n; }
};

uint32_t TTF_Read_U16(TTFStream& s) {
  if (!s.Has(2)) {
    s.Fail("Unexpected EOF");
    // Moving to the end makes later reads fail too, so a parser may read several fields in a row
    // and check error once afterwards.
    s.pos = s.size;
    return 0;
  }
  uint32_t v = static_cast<uint32_t>(s.data[s.pos]) << 8 | s.data[s.pos + 1];
  s.pos += 2;
  return v;
}

uint32_t TTF_Read_U32(TTFStream& s) {
  // A statement of its own fixes the order of the two reads; within one expression the halves
  // could be read in either order.
  uint32_t high = TTF_Read_U16(s);
  return high << 16 | TTF_Read_U16(s);
}

int16_t TTF_Read_S16(TTFStream& s) { return static_cast<int16_t>(TTF_Read_U16(s)); }

struct TTFTableRecord {
  uint32_t checksum = 0, offset = 0, length = 0;
  bool present = false;
};

struct TTFFont {
  TTFTableRecord maxp, head, cmap, loca, glyf;
  uint32_t numGlyphs = 0;
  uint32_t unitsPerEm = 0;
  int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  int16_t indexToLocFormat = 0;
};

// Reads the directory; the tables the converter reads must lie inside the data.
bool TTF_Read_Dir(TTFStream& s, TTFFont& f) {
  // Clears what an earlier directory left, so a table missing from this one shows as not present.
  f = TTFFont{};
  s.pos = 0;
  uint32_t version = TTF_Read_U32(s);
  uint32_t tables = TTF_Read_U16(s);
  if (!s.error.empty()) return false;
  // Only these two signatures are turned away. Any other version word passes, and the checks on
  // the directory and tables decide.
  if (version == 0x4F54544F || version == 0x74746366) {  // 'OTTO', 'ttcf'
    s.Fail(version == 0x4F54544F ? "CFF outlines are no TrueType font" : "a font collection is no TrueType font");
    return false;
  }
  // A record takes 16 bytes. The whole directory is checked here, so the loop may look at each tag
  // directly in the data.
  if (!s.Seek(12, "the table directory") || !s.Has(static_cast<size_t>(tables) * 16)) {
    s.Fail("the table directory lies outside the data");
    return false;
  }
  for (uint32_t i = 0; i < tables; i++) {
    const uint8_t* tag = s.data + s.pos;
    s.pos += 4;
    TTFTableRecord r;
    r.checksum = TTF_Read_U32(s);
    r.offset = TTF_Read_U32(s);
    r.length = TTF_Read_U32(s);
    // Offset 0 is where the file header lies, so no table can start there and 0 serves as absent.
    r.present = r.offset != 0;
    // A later entry of the same tag wins.
    if (!memcmp(tag, "maxp", 4)) f.maxp = r;
    else if (!memcmp(tag, "head", 4)) f.head = r;
    else if (!memcmp(tag, "cmap", 4)) f.cmap = r;
    else if (!memcmp(tag, "loca", 4)) f.loca = r;
    else if (!memcmp(tag, "glyf", 4)) f.glyf = r;
  }
  struct Named {
    TTFTableRecord* record;
    const char* name;
  };
  for (Named t : {Named{&f.maxp, "maxp"}, Named{&f.head, "head"}, Named{&f.cmap, "cmap"}}) {
    // The offset is compared first, so the subtraction cannot wrap and a huge length cannot slip
    // through as a sum would let it. Later code relies on this when it sets pos straight to a
    // table's offset.
    if (t.record->present && (t.record->offset > s.size || s.size - t.record->offset < t.record->length)) {
      s.Fail(std::string("the ") + t.name + " table lies outside the data");
      return false;
    }
  }
  // loca and glyf only guide where sfnts strings end: unusable ones are forgotten.
  for (TTFTableRecord* r : {&f.loca, &f.glyf})
    if (r->present && (r->offset > s.size || s.size - r->offset < r->length)) *r = TTFTableRecord{};
  return true;
}

void Parse_MAXP_Table(TTFStream& s, TTFFont& f) {
  // Another version only gives a warning, and the glyph count is read from the same place.
  if (TTF_Read_U32(s) != 0x10000) PS_message("WARNING: wrong version of maxp table", nullptr);
  // The bound for glyph indices: Conversion::Valid turns those at or above it into 0.
  f.numGlyphs = TTF_Read_U16(s);
}

void Parse_HEAD_Table(TTFStream& s, TTFFont& f) {
  if (TTF_Read_U32(s) != 0x10000) PS_message("WARNING: wrong version of head table", nullptr);
  // The skips follow the fixed layout of the table: unitsPerEm lies at byte 18, xMin at 36 and
  // indexToLocFormat at 50. Changing one skip shifts the fields after it.
  s.pos += 12 + 2;  // fontRevision, checkSumAdjustment, magicNumber, flags
  f.unitsPerEm = TTF_Read_U16(s);
  s.pos += 16;  // created, modified
  f.xMin = TTF_Read_S16(s);
  f.yMin = TTF_Read_S16(s);
  f.xMax = TTF_Read_S16(s);
  f.yMax = TTF_Read_S16(s);
  s.pos += 6;  // macStyle, lowestRecPPEM, fontDirectionHint
  f.indexToLocFormat = TTF_Read_S16(s);
}

// ---- Names ---------------------------------------------------------------------------------

uint32_t Name(const char* text) { return PS_name(text, 1); }
uint32_t NameF(const char* format, unsigned v) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, format, v);
  return PS_name(buffer, 1);
}

// An Encoding resource's element as a name id, 0 when it is none.
uint32_t ElementName(const PSObject& array, unsigned index) {
  // The index is tested against the array's length before the element is touched. Callers take 0
  // as no name and choose a substitute.
  if ((PS_type(&array) != PS_ARRAY && PS_type(&array) != PS_PACKEDARRAY) || index >= array.length) return 0;
  const PSObject& e = array.value.elements[index];
  return PS_type(&e) == PS_NAME ? e.value.u : 0;
}

// The CharStrings of the font: names to glyph indices, kept in the order of name ids as an
// interpreter dictionary keeps them (a later definition of a name replaces the earlier one).
struct CharStrings {
  std::vector<std::pair<uint32_t, uint32_t>> entries;  // (name id, glyph), in definition order
  void Clear() { entries.clear(); }
  void Def(uint32_t name, uint32_t glyph) { entries.emplace_back(name, glyph); }
  // Sorted by name id, the last definition of each name kept.
  std::vector<std::pair<uint32_t, uint32_t>> Final() const {
    std::vector<std::pair<uint32_t, uint32_t>> out(entries);
    // The sort has to be stable: within one name the definitions keep their order, so the last of
    // a run is the latest. Definitions (7,3), (5,1), (7,9) give (5,1), (7,9).
    std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<std::pair<uint32_t, uint32_t>> unique;
    for (size_t i = 0; i < out.size(); i++)
      if (i + 1 == out.size() || out[i + 1].first != out[i].first) unique.push_back(out[i]);
    return unique;
  }
};

// ---- cmap ----------------------------------------------------------------------------------

struct Segment {
  // Both ends belong to the segment. The delta is signed and is added modulo 65536.
  uint32_t start, end;
  int32_t delta;
  uint32_t range_offset;
  size_t range_position;  // where this segment's idRangeOffset value lies
};

// Reads a format 4 subtable after its format word: the kept segments.
bool ReadFormat4(TTFStream& s, std::vector<Segment>& segments) {
  TTF_Read_U16(s);  // length
  TTF_Read_U16(s);  // language
  // The table stores twice the number of segments.
  int count = static_cast<int>(TTF_Read_U16(s) / 2);
  s.pos += 6;  // searchRange, entrySelector, rangeShift
  if (!s.error.empty()) return false;
  // Four arrays of 2 bytes per segment plus one padding word between the ends and the starts. This
  // one check covers them all, so u16 below reads without testing.
  if (!s.Has(static_cast<size_t>(count) * 8 + 2)) {
    s.Fail("the format 4 subtable's segments lie outside the data");
    return false;
  }
  if (count >= kMaxSegments) {
    char text[48];
    snprintf(text, sizeof text, " %d > %d", count, kMaxSegments);
    PS_message("WARNING: There are too many segments in CMAP: ", text);
    PS_message("NOTE:    ", "Extra segments will be just ignored.");
  }
  // Only the number of segments kept is limited. The places of the arrays still follow from the
  // full count, since that is how the file lays them out.
  const int kept = std::min(count, kMaxSegments);
  segments.assign(static_cast<size_t>(kept), Segment{});
  const size_t base = s.pos;
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(s.data[at]) << 8 | s.data[at + 1]; };
  for (int i = 0; i < kept; i++) {
    // With 3 segments n is 6: the ends lie at base, the starts at base + 8, the deltas at base +
    // 14 and the range offsets at base + 20, and the arrays finish at base + 26.
    const size_t k = static_cast<size_t>(i) * 2, n = static_cast<size_t>(count) * 2;
    Segment& g = segments[static_cast<size_t>(i)];
    g.end = u16(base + k);
    g.start = u16(base + n + 2 + k);
    g.delta = static_cast<int16_t>(u16(base + 2 * n + 2 + k));
    // Kept because a range offset counts from the place of its own value, not from the start of
    // the table.
    g.range_position = base + 3 * n + 2 + k;
    g.range_offset = u16(g.range_position);
  }
  s.pos = base + static_cast<size_t>(count) * 8 + 2;
  return true;
}

// The glyph of code c in segment g (start <= c <= end), 0 for none; a read outside the data fails.
uint32_t SegmentGlyph(TTFStream& s, const Segment& g, uint32_t c) {
  // Without a range offset the glyph is code plus delta modulo 65536: code 65 with delta -29 gives
  // glyph 36. The cast lets a negative delta wrap, and the mask cuts the sum back to 16 bits.
  if (g.range_offset == 0) return (c + static_cast<uint32_t>(g.delta)) & 0xFFFF;
  // Each code takes 2 bytes from where the range offset points: position 100, offset 8 and the
  // third code of the segment give byte 112.
  size_t at = g.range_position + g.range_offset + 2 * static_cast<size_t>(c - g.start);
  if (at > s.size || s.size - at < 2) {
    s.Fail("an idRangeOffset points outside the data");
    return 0;
  }
  uint32_t v = static_cast<uint32_t>(s.data[at]) << 8 | s.data[at + 1];
  // A stored 0 means no glyph and must stay 0; adding the delta would turn it into some other
  // glyph.
  return v == 0 ? 0 : (v + static_cast<uint32_t>(g.delta)) & 0xFFFF;
}

uint32_t LookupCode(TTFStream& s, const std::vector<Segment>& segments, uint32_t c) {
  // The first segment that holds the code decides, even when it yields glyph 0.
  for (const Segment& g : segments)
    if (c >= g.start && c <= g.end) return SegmentGlyph(s, g, c);
  return 0;
}

// One code and glyph of a Mac subtable (format 0 or 6), read from after its format word.
bool ReadMacCodes(TTFStream& s, uint32_t format, std::vector<std::pair<uint32_t, uint32_t>>& codes) {
  codes.clear();
  uint32_t length = TTF_Read_U16(s);
  TTF_Read_U16(s);  // language
  if (format == 6) {
    // Format 6 covers count codes in a row from first on. They can go beyond 255, so the callers
    // skip codes that do not fit the 256 places of the encoding.
    uint32_t first = TTF_Read_U16(s), count = TTF_Read_U16(s);
    if (!s.error.empty()) return false;
    if (!s.Has(static_cast<size_t>(count) * 2)) {
      s.Fail("the Mac subtable lies outside the data");
      return false;
    }
    for (uint32_t i = 0; i < count; i++) codes.emplace_back(first + i, TTF_Read_U16(s));
  } else {
    // The length counts the 6 bytes of format, length and language: 262 leaves 256 codes of one
    // byte each. A length below 6 would wrap, and counts as no codes.
    uint32_t count = length >= 6 ? length - 6 : 0;
    if (!s.error.empty()) return false;
    if (!s.Has(count)) {
      s.Fail("the Mac subtable lies outside the data");
      return false;
    }
    for (uint32_t c = 0; c < count; c++) codes.emplace_back(c, s.data[s.pos + c]);
    s.pos += count;
  }
  return true;
}

// What the three ways of mapping share. Each clears chars, fills encoding with .notdef before
// setting codes, and defines .notdef as glyph 0. A result of 0 gives the font up: if the stream
// holds an error TTF_to_T42 reports it, otherwise it returns without a further message. The
// members are initialised by position in TTF_Map_CMAP, so their order matters.
struct Conversion {
  TTFStream& s;
  const TTFFont& font;
  CharStrings& chars;
  std::vector<uint32_t>& encoding;  // 256 name ids
  uint32_t notdef;

  // A glyph index the font has; others stand for no glyph.
  uint32_t Valid(uint32_t glyph) const { return glyph < font.numGlyphs ? glyph : 0; }

  // The Unicode subtable gives the glyphs their names. The Mac subtable, if there is one, then
  // gives the codes, by looking up which name each code's glyph received.
  int UnicodeBranch(size_t subtable, size_t mac) {
    if (!s.Seek(subtable, "the Unicode subtable")) return 0;
    uint32_t format = TTF_Read_U16(s);
    if (!s.error.empty()) return 0;
    if (format != 4) {
      PS_message("ERROR: There is unsupported Unicode CMAP format ", std::to_string(format).c_str());
      return 0;
    }
    PSObject unicode{};
    if (!Find_Encoding_Resource("UnicodeEncoding", &unicode)) return 0;
    chars.Clear();
    std::vector<Segment> segments;
    if (!ReadFormat4(s, segments)) return 0;
    for (const Segment& g : segments) {
      // c is wider than 16 bits on purpose: in a segment that ends at 0xFFFF a 16-bit counter
      // would wrap to 0 and never leave the loop. The error test stops at the first glyph lookup
      // outside the data.
      for (uint32_t c = g.start; c <= g.end && s.error.empty(); c++) {
        uint32_t glyph = Valid(SegmentGlyph(s, g, c));
        if (glyph == 0 || c == 0xFFFF) continue;  // no glyph: the code shows .notdef anyway
        // UnicodeEncoding is an array of rows by high byte, each holding names by low byte: 0x20AC
        // is looked up in row 0x20 at element 0xAC. If no name is found there, the code's uni name
        // is used, here uni20AC.
        uint32_t name = ElementName(unicode.value.elements[c >> 8], c & 0xFF);
        if (!name || name == notdef) name = PS_NAME_UNI_FIRST + c;  // "uni%04X"
        chars.Def(name, glyph);
      }
    }
    if (!s.error.empty()) return 0;
    // Defined last so that it wins: Final keeps the latest definition of a name.
    chars.Def(notdef, 0);
    std::fill(encoding.begin(), encoding.end(), notdef);
    // The encoding is still all .notdef here, which TTF_to_T42 writes out as StandardEncoding.
    if (mac == 0) return 1;
    s.Seek(mac, "the Mac subtable");
    format = TTF_Read_U16(s);
    if (!s.error.empty()) return 0;
    if (format != 0 && format != 6) {
      PS_message("WARNING: There is unsupported Mac CMAP format ", std::to_string(format).c_str());
      // Not a failure: the glyph names already stand, and only the encoding stays unset.
      return 1;
    }
    std::vector<std::pair<uint32_t, uint32_t>> codes;
    if (!ReadMacCodes(s, format, codes)) return 0;
    // The first name (in the dictionary's order) of each glyph.
    std::vector<std::pair<uint32_t, uint32_t>> final = chars.Final();
    std::vector<uint32_t> first_name(font.numGlyphs + 1u, 0);
    for (auto& [name, glyph] : final)
      if (glyph < first_name.size() && !first_name[glyph]) first_name[glyph] = name;
    // If Mac code 65 shows glyph 36 and the Unicode subtable named glyph 36 A, then encoding[65]
    // becomes A.
    for (auto [c, glyph] : codes) {
      if (c >= 256 || glyph == 0) continue;
      uint32_t name = glyph < first_name.size() ? first_name[glyph] : 0;
      if (!name) {
        PS_message("WARNING: Assume Notdef instead of unmappable char: ", std::to_string(c).c_str());
        continue;
      }
      encoding[c] = name;
    }
    return 1;
  }

  // Here one subtable gives both parts: the code picks the name from MacRomanEncoding, and the
  // glyph goes under that name.
  int MacBranch(size_t subtable) {
    if (!s.Seek(subtable, "the Mac subtable")) return 0;
    uint32_t format = TTF_Read_U16(s);
    if (!s.error.empty()) return 0;
    if (format != 0 && format != 6) {
      PS_message("ERROR: There is unsupported Mac CMAP format ", std::to_string(format).c_str());
      return 0;
    }
    std::vector<std::pair<uint32_t, uint32_t>> codes;
    if (!ReadMacCodes(s, format, codes)) return 0;
    PSObject mac{};
    if (!Find_Encoding_Resource("MacRomanEncoding", &mac)) return 0;
    chars.Clear();
    std::fill(encoding.begin(), encoding.end(), notdef);
    for (auto [c, g] : codes) {
      if (c >= 256) continue;
      uint32_t glyph = Valid(g);
      uint32_t name = ElementName(mac, c);
      if (!name) name = notdef;
      if (glyph != 0) {
        // A glyph must not be defined as .notdef, or it would be lost to the definition at the
        // end. Code 5 without a Mac name but with glyph 12 gives /cid5 12.
        if (name == notdef) name = NameF("cid%u", c);
        chars.Def(name, glyph);
      }
      // Also set when the code has no glyph; the Mac name then gets no entry in CharStrings from
      // this code.
      encoding[c] = name;
    }
    chars.Def(notdef, 0);
    return 1;
  }

  // No (3,1) or (1,0) subtable: a symbol font's (3,0) subtable maps code c through 0xF000 + c,
  // then c; without one code c stands for glyph c.
  int SubstituteBranch(size_t symbol) {
    std::vector<Segment> segments;
    bool use_symbol = false;
    if (symbol) {
      // A subtable of another format leaves use_symbol false and falls back to codes as glyph
      // numbers, but a failed read gives the font up.
      if (s.Seek(symbol, "the symbol subtable") && TTF_Read_U16(s) == 4) use_symbol = ReadFormat4(s, segments);
      if (!s.error.empty()) return 0;
    }
    if (!use_symbol)
      PS_message("WARNING: There is no acceptable CMAP Table, generate sybtetic one ...", nullptr);
    PSObject mac{};
    if (!Find_Encoding_Resource("MacRomanEncoding", &mac)) return 0;
    chars.Clear();
    std::fill(encoding.begin(), encoding.end(), notdef);
    const uint32_t n = std::min<uint32_t>(256, font.numGlyphs);
    // Without a symbol subtable the loop starts at 1, since glyph 0 belongs to .notdef, and stops
    // at the number of glyphs or at 256. With one, all 256 codes are tried.
    for (uint32_t i = use_symbol ? 0 : 1; i < (use_symbol ? 256u : n); i++) {
      uint32_t glyph = i;
      if (use_symbol) {
        glyph = Valid(LookupCode(s, segments, 0xF000 + i));
        if (!glyph) glyph = Valid(LookupCode(s, segments, i));
        if (!s.error.empty()) return 0;
        if (!glyph) continue;
      }
      uint32_t name = ElementName(mac, i);
      if (!name || name == notdef) name = NameF("cid%u", i);
      encoding[i] = name;
      chars.Def(name, glyph);
    }
    chars.Def(notdef, 0);
    return 1;
  }
};

int TTF_Map_CMAP(TTFStream& s, const TTFFont& font, CharStrings& chars, std::vector<uint32_t>& encoding) {
  // Offsets of subtables count from the start of cmap, so the caller must have set pos exactly
  // there.
  const size_t start = s.pos;
  uint32_t version = TTF_Read_U16(s), tables = TTF_Read_U16(s);
  if (!s.error.empty()) return 0;
  fprintf(stderr, "CMAP %x Encodings: %u\n", version, tables);
  size_t unicode = 0, mac = 0, symbol = 0;
  // Once both the Unicode and the Mac subtable are found the rest cannot change the result,
  // because the symbol subtable is used only when neither exists.
  for (uint32_t i = 0; i < tables && !(unicode && mac); i++) {
    uint32_t platform = TTF_Read_U16(s), specific = TTF_Read_U16(s);
    uint32_t offset = TTF_Read_U32(s);
    if (!s.error.empty()) return 0;
    fprintf(stderr, "CMAP %u: %u,%u\n", i, platform, specific);
    // The directory check has shown that start is within the data, so the subtraction cannot wrap.
    // Since offset 0 is refused, a found position is never 0 and 0 can mean not found below.
    if (offset == 0 || offset > s.size - start) {
      s.Fail("a cmap subtable lies outside the data");
      return 0;
    }
    if (platform == 3 && specific == 1 && !unicode) unicode = start + offset;
    if (platform == 1 && specific == 0 && !mac) mac = start + offset;
    if (platform == 3 && specific == 0 && !symbol) symbol = start + offset;
  }
  Conversion c{s, font, chars, encoding, Name(".notdef")};
  if (unicode) return c.UnicodeBranch(unicode, mac);
  if (mac) return c.MacBranch(mac);
  return c.SubstituteBranch(symbol);
}

// ---- Output --------------------------------------------------------------------------------

const char kHexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& out, const uint8_t* bytes, size_t n) {
  // A line end before every byte whose index in the string is a positive multiple of 32.
  for (size_t i = 0; i < n; i++) {
    if (i && i % 32 == 0) out += '\n';
    out += kHexDigits[bytes[i] >> 4];
    out += kHexDigits[bytes[i] & 15];
  }
}

// Writes one 16-bit glyph index per CID, the CID being the place in the map: glyph 300 is written
// as 012C.
void AppendGlyphMap(std::string& out, const std::vector<uint16_t>& map) {
  out += "/CIDMap [<\n";
  for (size_t i = 0; i < map.size(); i++) {
    if (i) {
      // The map is split into strings of 16384 bytes, and into lines of 16 entries within them.
      // The test runs only when another entry follows, so no empty string is left at the end.
      if (i % kCIDsPerString == 0) out += ">\n<";
      else if (i % 16 == 0) out += '\n';
    }
    uint16_t v = map[i];
    out += kHexDigits[v >> 12];
    out += kHexDigits[(v >> 8) & 15];
    out += kHexDigits[(v >> 4) & 15];
    out += kHexDigits[v & 15];
  }
  out += ">] def\n";
}

}  // namespace

// The offsets where one sfnts string may end and the next begin: table starts and ends, and glyph
// starts within glyf. The directory is walked again here, so unlike TTFFont it covers all tables,
// not just the five the converter knows.
std::vector<size_t> TTF_Cut_Points(const uint8_t* data, size_t length) {
  std::vector<size_t> cuts;
  TTFStream s(data, length);
  if (length < 12) return cuts;
  s.pos = 4;
  uint32_t tables = TTF_Read_U16(s);
  s.pos = 12;
  TTFTableRecord loca, glyf;
  for (uint32_t i = 0; i < tables && s.Has(16); i++) {
    bool is_loca = !memcmp(data + s.pos, "loca", 4), is_glyf = !memcmp(data + s.pos, "glyf", 4);
    s.pos += 8;
    uint32_t offset = TTF_Read_U32(s), size = TTF_Read_U32(s);
    // A table outside the data is passed over rather than failing, since these are only places to
    // cut.
    if (offset > length) continue;
    cuts.push_back(offset);
    if (size <= length - offset) cuts.push_back(offset + size);
    if (is_loca) loca = {0, offset, size, size <= length - offset};
    if (is_glyf) glyf = {0, offset, size, size <= length - offset};
  }
  // Glyph starts inside glyf: loca's offsets, short (half values) or long as head says.
  TTFFont font;
  TTFStream d(data, length);
  // The format of loca is known only from head. If the directory is refused or head is missing,
  // the table boundaries alone serve as cuts.
  if (loca.present && glyf.present && TTF_Read_Dir(d, font) && font.head.present) {
    d.pos = font.head.offset;
    Parse_HEAD_Table(d, font);
    const bool long_offsets = font.indexToLocFormat != 0;
    const size_t step = long_offsets ? 4 : 2;
    // The loop stops before an entry that would not fit whole; loca itself was found to lie within
    // the data above.
    for (size_t at = loca.offset; at + step <= static_cast<size_t>(loca.offset) + loca.length; at += step) {
      // Short entries hold half the offset: a stored 0x0123 is 291 and means byte 582 of glyf.
      // Long entries hold the offset itself.
      size_t v = long_offsets ? (static_cast<size_t>(data[at]) << 24 | static_cast<size_t>(data[at + 1]) << 16 |
                                 static_cast<size_t>(data[at + 2]) << 8 | data[at + 3])
                              : 2 * (static_cast<size_t>(data[at]) << 8 | data[at + 1]);
      if (v <= glyf.length) cuts.push_back(glyf.offset + v);
    }
  }
  // Cuts at either end of the file would make empty strings, and odd cuts would give strings of
  // odd length, which the format does not allow.
  cuts.erase(std::remove_if(cuts.begin(), cuts.end(), [&](size_t c) { return c == 0 || c >= length || (c & 1); }),
             cuts.end());
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

// Returns pairs of begin and end, end not included, that follow each other without gaps and
// together cover the whole file.
std::vector<std::pair<size_t, size_t>> TTF_Sfnts_Strings(const uint8_t* data, size_t length) {
  std::vector<std::pair<size_t, size_t>> strings;
  std::vector<size_t> cuts = TTF_Cut_Points(data, length);
  size_t start = 0;
  // Without cut points 150000 bytes become 0 to 65534, 65534 to 131068 and 131068 to 150000. If
  // 60000 is the last cut within reach, the first string ends there instead.
  while (length - start > kMaxSfntsString) {
    // The last cut point in reach, else a cut where the string must end.
    auto past = std::upper_bound(cuts.begin(), cuts.end(), start + kMaxSfntsString);
    // The cut must lie beyond start, otherwise the string would be empty and the loop would not
    // advance. A forced cut stays even, since start and the limit both are.
    size_t end = past != cuts.begin() && *(past - 1) > start ? *(past - 1) : start + kMaxSfntsString;
    strings.emplace_back(start, end);
    start = end;
  }
  // The rest always makes a string, and it alone can have an odd length.
  strings.emplace_back(start, length);
  return strings;
}

int Find_Encoding_Resource(const char* name, PSObject* out) {
  // Failures below bring the operand stack back to this depth, so a failed lookup leaves nothing
  // of its own behind.
  const int depth = PS_VStackCount;
  PSObject key = PS_makename(PS_name(name, 1), 0);
  PSObject category = PS_makename(PS_name("Encoding", 1), 0);
  if (PS_push(&key) || PS_push(&category)) {
    PS_restoredepth(depth);
    return 0;
  }
  // An error stays inside: its report would go to the standard output, which may be the EPS.
  if (PS_exec_String("{ findresource } stopped { pop pop null } if")) {
    PS_restoredepth(std::min(PS_VStackCount, depth));
    return 0;
  }
  if (PS_VStackCount != depth + 1) {
    PS_message("ERROR: Improper resource engine work", nullptr);
    PS_restoredepth(std::min(PS_VStackCount, depth));
    return 0;
  }
  PSObject result = PS_taketop();
  // The length of 256 is a promise to the callers: UnicodeBranch indexes the elements by high byte
  // without a test of its own.
  if ((PS_type(&result) == PS_ARRAY || PS_type(&result) == PS_PACKEDARRAY) && result.length == 256) {
    *out = result;
    return 1;
  }
  PS_message("ERROR: Invalid Type of encoding ", name);
  return 0;
}

// Returns 1 once the font has been handed to the output. The text is gathered in one string and
// written at the very end, so a font given up on the way leaves no half definition behind. A cid
// that is given and not null adds the entries of a CIDFont; nothing but its type is looked at.
int TTF_to_T42(const uint8_t* data, size_t length, const char* name, const PSObject* cid,
               const std::vector<uint16_t>* cid_to_gid) {
  const uint32_t notdef = Name(".notdef");
  TTFStream s(data, length);
  TTFFont font;
  auto failed = [&]() {
    PS_message("TTF-Load-ERROR: ", s.error.c_str());
    return 0;
  };
  if (!TTF_Read_Dir(s, font)) return failed();
  if (!font.maxp.present) {
    fputs("TTF_to_T42: there is no MAXP table\n", stderr);
    return 0;
  }
  s.pos = font.maxp.offset;
  Parse_MAXP_Table(s, font);
  if (!font.head.present) {
    fputs("TTF_to_T42: there is no HEAD table\n", stderr);
    return 0;
  }
  s.pos = font.head.offset;
  Parse_HEAD_Table(s, font);
  // One test serves for both tables, because the first failure stays recorded.
  if (!s.error.empty()) return failed();
  // A font without units per em has no box to speak of.
  const float em = font.unitsPerEm ? static_cast<float>(font.unitsPerEm) : 0.0f;
  // The font matrix written below is the identity, so the box must be in units of one em: an xMin
  // of -200 at 2000 units per em becomes -0.1.
  const float box[4] = {em ? font.xMin / em : 0, em ? font.yMin / em : 0, em ? font.xMax / em : 0, em ? font.yMax / em : 0};

  CharStrings chars;
  std::vector<uint32_t> encoding(256, notdef);
  if (font.cmap.present) {
    s.pos = font.cmap.offset;
    // Without a stream error the reason lies elsewhere, such as a subtable format or an Encoding
    // resource, and the load error would have nothing to print.
    if (!TTF_Map_CMAP(s, font, chars, encoding)) return s.error.empty() ? 0 : failed();
  } else {
    // With no cmap at all the first 256 glyphs are reached by their numbers: code 5 shows glyph 5
    // under the name cid5.
    for (uint32_t g = 0; g < std::min<uint32_t>(font.numGlyphs, 256); g++) {
      uint32_t n = g == 0 ? notdef : NameF("cid%u", g);
      chars.Def(n, g);
      encoding[g] = n;
    }
  }

  std::string out;
  // Two hex digits per byte, generous room for the line ends, and some for the text around them.
  // It only saves copying, as the string can still grow.
  out.reserve(length * 2 + length / 16 + 4096);
  out += "SaveStacks\n15 dict begin \n/FontType 42 def\n/FontName " + Vectrix_NameForm(Name(name), true) + " def\n";
  out += "/FontMatrix [1 0 0 1 0 0] def\n/FontBBox [" + Number_G(box[0]) + " " + Number_G(box[1]) + " " +
         Number_G(box[2]) + " " + Number_G(box[3]) + "] def\n/PaintType 0 def\n";
  // An encoding that names no glyph is of no use, so StandardEncoding takes its place.
  if (std::any_of(encoding.begin(), encoding.end(), [&](uint32_t n) { return n != notdef; })) {
    out += "/Encoding [";
    // The width of "/Encoding [" already on the line.
    int column = 11;
    for (uint32_t n : encoding) {
      std::string text = Vectrix_NameForm(n, true);
      const int width = static_cast<int>(text.size()) + 1;
      column += width;
      if (column > kLineWidth) {
        out += '\n';
        column = width;
      }
      // No space is needed between names, since each begins with / or <, which ends the token
      // before it.
      out += text;
    }
    if (column + 6 > kLineWidth) out += '\n';
    out += "] def\n";
  } else {
    out += "/Encoding StandardEncoding def\n";
  }
  std::vector<std::pair<uint32_t, uint32_t>> entries = chars.Final();
  // This happens for a font with neither a cmap nor any glyphs; the cmap branches always define
  // .notdef.
  if (entries.empty()) {
    out += "/CharStrings 1 dict begin\n/.notdef 0 def";
  } else {
    out += "/CharStrings " + std::to_string(entries.size()) + " dict begin\n";
    int column = 0;
    for (auto& [n, glyph] : entries) {
      std::string entry = Vectrix_NameForm(n, true) + " " + std::to_string(glyph) + " def";
      // Lines are broken only between entries, so a name and its glyph stay together.
      if (column + static_cast<int>(entry.size()) > kLineWidth) {
        out += '\n';
        column = 0;
      }
      out += entry;
      column += static_cast<int>(entry.size());
    }
  }
  out += "\ncurrentdict end def\n";
  if (cid && PS_type(cid) != PS_NULL) {
    std::vector<uint16_t> identity;
    const std::vector<uint16_t>* map = cid_to_gid;
    // Without a map CID i stands for glyph i. The number of glyphs was read from 16 bits, so each
    // index fits the narrower type.
    if (!map || map->empty()) {
      identity.resize(font.numGlyphs);
      for (uint32_t i = 0; i < font.numGlyphs; i++) identity[i] = static_cast<uint16_t>(i);
      map = &identity;
    }
    out += "/CIDFontType 2 def\n/CIDSystemInfo<</Supplement 0/Ordering(Identity)/Registry(Adobe)>> def\n";
    out += "/CIDFontName " + Vectrix_NameForm(Name(name), true) + " def\n";
    out += "/CIDCount " + std::to_string(map->size()) + " def\n/GDBytes 2 def\n";
    AppendGlyphMap(out, *map);
  }
  out += "/sfnts [<\n";
  std::vector<std::pair<size_t, size_t>> strings = TTF_Sfnts_Strings(data, length);
  for (size_t i = 0; i < strings.size(); i++) {
    // Each pair becomes a hex string of its own; the strings must break where TTF_Sfnts_Strings
    // says, not at some handy line end.
    if (i) out += ">\n<";
    AppendHex(out, data + strings[i].first, strings[i].second - strings[i].first);
    // A string of odd length loses its last byte in the reader: the font's last byte is kept by
    // a zero after it.
    if ((strings[i].second - strings[i].first) & 1) out += "00";
  }
  // The name is read back from the finished dictionary for definefont, and the font that
  // definefont returns is popped, so the definition leaves nothing on the stack.
  out += ">] def\ncurrentdict end\n dup /FontName get exch definefont pop\nRestoreStacks\n";
  Vectrix_WriteBytes(out.data(), out.size());
  return 1;
}
