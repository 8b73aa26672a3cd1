// The sfnt builder: growing table bodies, the fixed-layout tables and the font file writer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Parvex.h"
#include "fonts/ttf_build.h"
#include "pskernel/pskernel.h"

TTFMaxp TTF_Maxp;
// Selects the flavour of the whole font: the OTTO version tag, the short maxp, post without names
// and the longer OS/2. Set it before new_font and leave it alone until the tables are built, or
// they disagree.
bool TTF_OpenTypeMode = false;
// Bits: 2 traces tables being added and grown, 4 the steps of write_font, 8 the subroutine calls
// of the charstring interpreter.
int TTF_TraceFlags = 0;
TTFHMetrics TTF_HMetrics;

namespace {

// Shared by both clamp functions, so the first eight warnings since TTF_ResetBuilder are printed
// whichever of the two raises them. Clamping itself goes on silently after that.
int g_clamp_reports = 0;
enum { kClampReports = 8, kNameRecords = 16, kMaxTables = TTF_MAX_TABLES - 1 };

// Writes into the caller's buffer and returns it, so it can sit inside a message call. Bytes
// outside printable ASCII become '?'.
const char* TagText(uint32_t tag, char out[5]) {
  for (int i = 0; i < 4; i++) {
    int c = static_cast<int>((tag >> (24 - 8 * i)) & 0xFF);
    out[i] = static_cast<char>(c >= 32 && c < 127 ? c : '?');
  }
  out[4] = 0;
  return out;
}

void Trace(int bit, const char* text) {
  if (TTF_TraceFlags & bit) PS_message("MakeTTF: ", text);
}

// The direct reference of a tag.
TTFTable** Slot(TTFFont* font, uint32_t tag) {
  // Gives the address of the font's own pointer to a table, which ttf_add_table fills beside the
  // tables array. The pointer stays right when write_font sorts the array. A tag without one, such
  // as gasp, yields null and is reached through the array.
  switch (tag) {
    case TTF_Tag("head"): return &font->head;
    case TTF_Tag("maxp"): return &font->maxp;
    case TTF_Tag("cmap"): return &font->cmap;
    case TTF_Tag("hhea"): return &font->hhea;
    case TTF_Tag("hmtx"): return &font->hmtx;
    case TTF_Tag("loca"): return &font->loca;
    case TTF_Tag("name"): return &font->name;
    case TTF_Tag("cvt "): return &font->cvt;
    case TTF_Tag("glyf"): return &font->glyf;
    case TTF_Tag("CFF "): return &font->extra;
    case TTF_Tag("post"): return &font->post;
    case TTF_Tag("prep"): return &font->prep;
    case TTF_Tag("OS/2"): return &font->os2;
    default: return nullptr;
  }
}

const char* Config(const char* key) { return TNSValue("ZID2ODU", key); }

}  // namespace

// The values stand in the order of the maxp table, because put_maxp writes the struct out as a
// plain array.
void TTF_ResetMaxp(void) {
  TTF_Maxp = TTFMaxp{0, 0, 0, 0, 0, 1, 0, 101, 102, 3, 104, 3, 1, 1};
}

// Call before the glyphs of a new font are built: the bounding box and the horizontal metrics are
// globals that would otherwise carry over from the font before.
void TTF_ResetBuilder(void) {
  g_clamp_reports = 0;
  TTF_HMetrics = TTFHMetrics{0, 32767, 32767, -32768, false};
  // The box starts inverted, minimum above maximum, so that taking minima and maxima over points
  // within 32000 units replaces all four values.
  TTF_State.xMin = 32000;
  TTF_State.yMin = 32000;
  TTF_State.xMax = -32000;
  TTF_State.yMax = -32000;
}

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would give -25536 and
// throw the point to the other side of the glyph.
int16_t TTF_ClampI16(int64_t v, const char* what) {
  if (v >= -32768 && v <= 32767) return static_cast<int16_t>(v);
  int16_t c = v < 0 ? -32768 : 32767;
  if (g_clamp_reports++ < kClampReports) {
    char text[160];
    snprintf(text, sizeof text, "%s %lld does not fit in 16 bits, %d written", what, static_cast<long long>(v), c);
    PS_message("MakeTTF WARNING: ", text);
  }
  return c;
}

uint16_t TTF_ClampU16(int64_t v, const char* what) {
  if (v >= 0 && v <= 65535) return static_cast<uint16_t>(v);
  uint16_t c = v < 0 ? 0 : 65535;
  if (g_clamp_reports++ < kClampReports) {
    char text[160];
    snprintf(text, sizeof text, "%s %lld does not fit in 16 bits, %u written", what, static_cast<long long>(v), c);
    PS_message("MakeTTF WARNING: ", text);
  }
  return c;
}

// ---- Tables ----------------------------------------------------------------------------------

TTFFont* new_font(void) {
  TTFFont* font = static_cast<TTFFont*>(xmalloc(sizeof(TTFFont), "TTFFont"));
  if (!font) {
    PS_message("MakeTTF INTERNAL-ERROR: Can't allocate TTF header.", nullptr);
    return nullptr;
  }
  // Only the version is set here, so the table count and the table pointers rely on xmalloc
  // returning zeroed memory.
  font->version = TTF_OpenTypeMode ? TTF_Tag("OTTO") : 0x00010000u;
  return font;
}

// Pads a short tag with spaces, so "cvt" and "cvt " name the same table.
TTFTable* new_table(const char* tag) {
  char padded[5] = "    ";
  for (int i = 0; i < 4 && tag[i]; i++) padded[i] = tag[i];
  TTFTable* t = static_cast<TTFTable*>(xmalloc(sizeof(TTFTable), "TTFTable"));
  if (!t) {
    PS_message("MakeTTF ERROR: Can't allocate header for table ", padded);
    return nullptr;
  }
  t->tag = TTF_Tag(padded);
  // A failed body allocation still returns the table, with a null body and no capacity. The put
  // functions then try again through Grow, and write_font treats a body that is still missing as
  // empty.
  t->body = static_cast<uint8_t*>(xmalloc(1024, "TTFTable body"));
  if (!t->body) {
    char text[96];
    snprintf(text, sizeof text, "Can't allocate body %d for `%s' table\n", 1024, padded);
    PS_message("ERROR MakeTTF: ", text);
  } else {
    t->capacity = 1024;
  }
  return t;
}

// Finds or creates. A tag already present returns the existing table, so running a put function
// twice appends to the same body. Null comes back for a null font, a full table array or a failed
// allocation, and put_byte and put_bytes ignore a null table.
TTFTable* ttf_add_table(TTFFont* font, const char* tag) {
  if (!font) return nullptr;
  char padded[5] = "    ";
  for (int i = 0; i < 4 && tag[i]; i++) padded[i] = tag[i];
  uint32_t t = TTF_Tag(padded);
  if (TTFTable* found = ttf_find_table(font, t)) return found;
  Trace(2, (std::string("Adding table ") + padded).c_str());
  TTFTable* table = font->numTables < kMaxTables ? new_table(padded) : nullptr;
  if (!table) {
    PS_message("MakeTTF INTERNAL-ERROR: Can't create table ", padded);
    return nullptr;
  }
  font->tables[font->numTables++] = table;
  if (TTFTable** slot = Slot(font, t)) *slot = table;
  return table;
}

namespace {

// Enlarges the body step by step until it holds need bytes. On failure the body reached so far
// stays valid with its contents. Success may move the body, so keep offsets across a put, not
// pointers into it.
bool Grow(TTFTable* t, uint64_t need) {
  while (t->capacity < need) {
    // Small tables grow by 4096 bytes, those of 32768 or more by 32768. A need of 10000 takes 1024
    // through 5120 and 9216 to 13312.
    uint64_t grown = t->capacity + (t->capacity < 32768 ? 4096u : 32768u);
    if (TTF_TraceFlags & 2) {
      char tag[5], text[96];
      snprintf(text, sizeof text, "Reallocate table `%s' to %u", TagText(t->tag, tag), t->capacity);
      PS_message("MakeTTF: ", text);
    }
    // The cap keeps every table length within a signed int, which write_font relies on when it
    // casts the length for PS_write.
    uint8_t* body = grown <= 0x7FFFFFFFu ? static_cast<uint8_t*>(xmalloc(grown, "TTFTable body")) : nullptr;
    if (!body) {
      char text[96];
      snprintf(text, sizeof text, "Can't reallocate table body %llu", static_cast<unsigned long long>(grown));
      PS_message("ERROR MakeTTF: ", text);
      return false;
    }
    if (t->body) {
      memcpy(body, t->body, t->length);
      xfree(t->body, "TTFTable body");
    }
    t->body = body;
    t->capacity = static_cast<uint32_t>(grown);
  }
  return true;
}

}  // namespace

// Keeps the low eight bits of v. When the table cannot grow the byte is dropped, and the only
// trace is Grow's message.
void put_byte(TTFTable* t, int v) {
  if (!t) return;
  if (t->length >= t->capacity && !Grow(t, static_cast<uint64_t>(t->length) + 1)) return;
  t->body[t->length++] = static_cast<uint8_t>(v);
}

// The source must not lie inside the table's own body, since growing frees that body before the
// copy.
void put_bytes(TTFTable* t, const void* bytes, size_t n) {
  if (!t || !n) return;
  if (static_cast<uint64_t>(t->length) + n > t->capacity && !Grow(t, static_cast<uint64_t>(t->length) + n)) {
    // Byte by byte, so that what fits still goes in.
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < n; i++) put_byte(t, p[i]);
    return;
  }
  memcpy(t->body + t->length, bytes, n);
  t->length += static_cast<uint32_t>(n);
}

void put_u16(TTFTable* t, uint32_t v) {
  put_byte(t, static_cast<int>((v >> 8) & 0xFF));
  put_byte(t, static_cast<int>(v & 0xFF));
}
// The cast keeps the two's complement form, so -25 is stored as 0xFFE7. Values outside 16 bits
// wrap here, which is why callers clamp first.
void put_i16(TTFTable* t, int32_t v) { put_u16(t, static_cast<uint16_t>(v)); }
void put_u32(TTFTable* t, uint32_t v) {
  put_u16(t, v >> 16);
  put_u16(t, v & 0xFFFF);
}

// Overwrites two bytes already written and never extends the table; a position that does not fit
// entirely inside the length is ignored.
void patch_u16(TTFTable* t, uint32_t at, uint32_t v) {
  if (!t || !t->body || static_cast<uint64_t>(at) + 2 > t->length) return;
  t->body[at] = static_cast<uint8_t>(v >> 8);
  t->body[at + 1] = static_cast<uint8_t>(v);
}

// Reads the bounding box from TTF_State, so all glyphs must have been built before this call.
void put_head(TTFFont* font, const TTFHead& h, uint32_t dateHigh) {
  TTFTable* t = ttf_add_table(font, "head");
  if (!t) return;
  put_u32(t, 0x00010000);
  put_u32(t, h.fontRevision);
  put_u32(t, 0);  // checkSumAdjustment
  put_u32(t, 0x5F0F3CF5);
  put_u16(t, h.flags);
  put_u16(t, h.unitsPerEm);
  // Creation and modification time get the same 64-bit value, its high word from the caller.
  for (int i = 0; i < 2; i++) {
    put_u32(t, dateHigh);
    put_u32(t, 0xBB636C66u);
  }
  put_i16(t, TTF_State.xMin);
  put_i16(t, TTF_State.yMin);
  put_i16(t, TTF_State.xMax);
  put_i16(t, TTF_State.yMax);
  put_u16(t, h.macStyle);
  int lowest = 3;
  // atoi turns a setting that is not a number into 0, which is written as it is; the default of 3
  // applies only when the key is absent.
  if (const char* v = Config("lowestRecPPEM")) lowest = atoi(v);
  put_u16(t, TTF_ClampU16(lowest, "lowestRecPPEM"));
  put_i16(t, 2);
  // indexToLocFormat: 1 announces 32-bit loca offsets for TrueType outlines.
  put_i16(t, TTF_OpenTypeMode ? 0 : 1);
  put_i16(t, 0);
}

void put_hhea(TTFFont* font, const TTFHhea& h) {
  TTFTable* t = ttf_add_table(font, "hhea");
  if (!t) return;
  put_u32(t, 0x00010000);
  put_i16(t, h.ascender);
  put_i16(t, h.descender);
  put_i16(t, h.lineGap);
  put_u16(t, h.advanceWidthMax);
  put_i16(t, h.minLeftSideBearing);
  put_i16(t, h.minRightSideBearing);
  put_i16(t, h.xMaxExtent);
  put_i16(t, h.caretSlopeRise);
  put_i16(t, h.caretSlopeRun);
  for (int i = 0; i < 6; i++) put_i16(t, 0);  // caretOffset, four reserved, metricDataFormat
  put_u16(t, h.numberOfHMetrics);
}

void put_maxp(TTFFont* font, const TTFMaxp& m) {
  TTFTable* t = ttf_add_table(font, "maxp");
  if (!t) return;
  // Version 0.5 of the table, for CFF outlines, consists of the glyph count alone.
  if (TTF_OpenTypeMode) {
    put_u32(t, 0x00005000);
    put_u16(t, m.numGlyphs);
    return;
  }
  put_u32(t, 0x00010000);
  // Treats the struct as fourteen consecutive 16-bit values starting at numGlyphs. Adding,
  // removing or reordering a field of TTFMaxp changes the file.
  const uint16_t* f = &m.numGlyphs;
  for (int i = 0; i < 14; i++) put_u16(t, f[i]);
}

// Appends one name record and its string; returns 0 when stored and 1 when refused. Records stay
// in call order, so the caller must add them in the order the format sorts them. All names must go
// in before write_font, which reuses aux for another purpose.
int add_name(TTFFont* font, int platformID, int encodingID, int languageID, int nameID, const char* text, int length) {
  TTFTable* t = font->name;
  if (!t) {
    t = ttf_add_table(font, "name");
    if (!t) return 1;
    put_u16(t, 0);
    put_u16(t, 0);
    // Strings start at byte 198, after the 6-byte header and room for 16 records of 12 bytes.
    // Unused records stay zero, and reserving them all lets strings be appended without moving
    // anything. From here on aux counts the string bytes.
    put_u16(t, 6 + 12 * kNameRecords);
    for (int i = 0; i < 12 * kNameRecords; i++) put_byte(t, 0);
    t->aux = 0;
  }
  if (!t->body || t->length < 6 + 12 * kNameRecords) return 1;
  uint32_t count = t->body[2] << 8 | t->body[3];
  if (count >= kNameRecords) {
    PS_message("MakeTTF ERROR: ", "the name table holds 16 records: one more is refused");
    return 1;
  }
  if (length < 0) length = 0;
  // Windows Unicode strings are UTF-16 big-endian. Each input byte becomes one character with a
  // zero high byte, so "AB" is stored as 00 41 00 42 and the text is taken as Latin-1, not UTF-8.
  bool wide = platformID == 3 && encodingID == 1;
  uint64_t bytes = wide ? 2ull * length : static_cast<uint64_t>(length);
  // Both the length and the offset of a string are 16-bit fields of its record.
  if (bytes > 65535 || t->aux + bytes > 65535) {
    PS_message("MakeTTF ERROR: ", "name strings past 65535 bytes: the record is refused");
    return 1;
  }
  uint32_t r = 6 + 12 * count;
  patch_u16(t, r, platformID);
  patch_u16(t, r + 2, encodingID);
  patch_u16(t, r + 4, languageID);
  patch_u16(t, r + 6, nameID);
  patch_u16(t, r + 8, static_cast<uint32_t>(bytes));
  patch_u16(t, r + 10, t->aux);
  for (int i = 0; i < length; i++) {
    if (wide) put_byte(t, 0);
    put_byte(t, static_cast<uint8_t>(text[i]));
  }
  t->aux += static_cast<uint32_t>(bytes);
  patch_u16(t, 2, count + 1);
  return 0;
}

// Writes a two-subtable cmap from an array that must hold 256 entries; only the low 16 bits of an
// entry are the glyph index. The offsets and lengths are constants, so a change to one subtable's
// layout means recomputing them by hand.
void put_cmap_8bit(TTFFont* font, const uint32_t* glyphs, bool symbol) {
  TTFTable* t = ttf_add_table(font, "cmap");
  if (!t) return;
  put_u16(t, 0);
  put_u16(t, 2);
  put_u16(t, 1);
  put_u16(t, 0);
  put_u32(t, 20);
  put_u16(t, 3);
  put_u16(t, 1);
  // The second subtable follows the first: 20 bytes of header and records plus the 262 of format
  // 0.
  put_u32(t, 282);
  // Format 0 at 20.
  put_u16(t, 0);
  put_u16(t, 262);
  put_u16(t, 0);
  // Byte glyph indices: a glyph above 255 is not reachable here (0, never a wrapped index).
  for (int c = 0; c < 256; c++) put_byte(t, (glyphs[c] & 0xFFFF) <= 255 ? glyphs[c] & 0xFF : 0);
  // Format 4 at 282.
  put_u16(t, 4);
  if (symbol) {
    // Two segments: 32 bytes of header and segment arrays, then 256 glyph indices of 2 bytes, 544
    // in all. Codes 0xF000 to 0xF0FF map to entries 0 to 255, so 0xF041 gives glyphs[0x41].
    put_u16(t, 544);
    put_u16(t, 0);
    put_u16(t, 4);
    put_u16(t, 4);
    put_u16(t, 1);
    put_u16(t, 0);
    put_u16(t, 0xF0FF);
    put_u16(t, 0xFFFF);
    put_u16(t, 0);
    put_u16(t, 0xF000);
    put_u16(t, 0xFFFF);
    put_u16(t, 0);
    put_u16(t, 1);
    // idRangeOffset counts from its own position: 4 bytes on, past the two offsets of this array,
    // lies the first glyph index.
    put_u16(t, 4);
    put_u16(t, 0);
    for (int c = 0; c < 256; c++) put_u16(t, glyphs[c] & 0xFFFF);
    return;
  }
  // Three segments: 40 bytes of header and arrays, 512 for codes 0 to 255 and 2 for the single
  // code U+2219.
  put_u16(t, 554);
  put_u16(t, 0);
  put_u16(t, 6);
  put_u16(t, 4);
  put_u16(t, 1);
  put_u16(t, 2);
  put_u16(t, 0x00FF);
  put_u16(t, 0x2219);
  put_u16(t, 0xFFFF);
  put_u16(t, 0);
  put_u16(t, 0x0000);
  put_u16(t, 0x2219);
  put_u16(t, 0xFFFF);
  put_u16(t, 0);
  put_u16(t, 0);
  put_u16(t, 1);
  put_u16(t, 6);
  // Measured from the second offset field: 4 bytes to the end of the array and 512 over the 256
  // indices, landing on the extra entry written last.
  put_u16(t, 516);
  put_u16(t, 0);
  for (int c = 0; c < 256; c++) put_u16(t, glyphs[c] & 0xFFFF);
  // U+2219 shows the same glyph as code 183.
  put_u16(t, glyphs[183] & 0xFFFF);
}

// Creates the page for a high byte on first use, so U+2219 lives at index 0x19 of page 0x22.
// Returns null for a high byte out of range or when memory runs out. A fresh page counts as
// unmapped only because xmalloc zeroes it.
uint32_t* UniMap::Page(int high, const char* tag) {
  if (high < 0 || high > 255) return nullptr;
  if (!page[high]) page[high] = static_cast<uint32_t*>(xmalloc(256 * sizeof(uint32_t), tag));
  return page[high];
}

void UniMap::Clear() {
  for (auto& p : page) {
    if (p) xfree(p, "Convert_to_TTF UniMap[i]");
    p = nullptr;
  }
}

namespace {

struct Segment {
  int start, end;  // codes
};

// The segments of one page: runs of mapped codes, bridging up to three unmapped ones.
void PageSegments(const uint32_t* page, int high, std::vector<Segment>& out) {
  // Glyph 0 means unmapped. U+FFFF is kept out because the closing segment that ttf_cmap_Uni adds
  // already covers it.
  auto mapped = [&](int c) { return (page[c] & 0xFFFF) != 0 && !(high == 0xFF && c == 0xFF); };
  int c = 0;
  while (c < 256) {
    if (!mapped(c)) {
      c++;
      continue;
    }
    int start = c, last = c;
    int j = c + 1;
    while (j < 256) {
      if (mapped(j)) {
        last = j++;
        continue;
      }
      // Looks past the gap for the next mapped code. After 10, a mapped 14 is joined and a mapped
      // 15 starts a new segment. Joining costs 2 bytes for each bridged code, at most 6, while a
      // new segment costs 8.
      int k = j;
      while (k < 256 && k - last <= 4 && !mapped(k)) k++;
      if (k < 256 && k - last <= 4 && mapped(k)) {
        j = k;
        continue;
      }
      break;
    }
    // A segment never crosses a page, which lets ttf_cmap_Uni look up each code in a page known to
    // exist.
    out.push_back({high * 256 + start, high * 256 + last});
    c = last + 1;
  }
}

}  // namespace

void ttf_cmap_Uni(TTFFont* font, const UniMap& map) {
  PS_message("Convert_to_TTF:", "Make Unicode cmap");
  std::vector<Segment> segments;
  // Pages are walked upwards, which leaves the segments in ascending order, as the binary search
  // in format 4 requires.
  for (int h = 0; h < 256; h++)
    if (map.page[h]) PageSegments(map.page[h], h, segments);
  TTFTable* t = ttf_add_table(font, "cmap");
  if (!t) return;
  put_u16(t, 0);
  put_u16(t, 1);
  put_u16(t, 3);
  put_u16(t, 1);
  put_u32(t, 12);
  uint32_t sub = t->length;
  // One more for the closing segment at 0xFFFF that format 4 demands.
  int segCount = static_cast<int>(segments.size()) + 1;
  if (segCount > 8191) {
    PS_message("MakeTTF ERROR: ", "too many cmap segments: the map is cut");
    segments.resize(8190);
    segCount = 8191;
  }
  put_u16(t, 4);
  put_u16(t, 0);  // length, patched
  put_u16(t, 0);
  put_u16(t, 2 * segCount);
  int power = 1, exponent = 0;
  // Finds the largest power of two not above segCount for the search fields: 5 segments give a
  // power of 4, so searchRange 8, entrySelector 2 and rangeShift 2.
  while (power * 2 <= segCount) {
    power *= 2;
    exponent++;
  }
  put_u16(t, 2 * power);
  put_u16(t, exponent);
  put_u16(t, 2 * segCount - 2 * power);
  for (const Segment& s : segments) put_u16(t, s.end);
  put_u16(t, 0xFFFF);
  put_u16(t, 0);
  for (const Segment& s : segments) put_u16(t, s.start);
  put_u16(t, 0xFFFF);
  // idDelta: 0, and 1 for the final segment so that U+FFFF maps to glyph 0, not to a glyph
  // 65535 that does not exist.
  for (size_t i = 0; i < segments.size(); i++) put_u16(t, 0);
  put_u16(t, 1);
  uint32_t range_at = t->length;
  uint64_t glyph_at = range_at + 2ull * segCount;
  int written = 0;
  for (const Segment& s : segments) {
    uint32_t field = t->length;
    // The distance runs from this field to the segment's first glyph index. With three segments in
    // all the first offset is 6; if that segment has 10 codes, the second is 6 + 20 - 2 = 24.
    put_u16(t, TTF_ClampU16(static_cast<int64_t>(glyph_at - field), "cmap idRangeOffset"));
    glyph_at += 2ull * (s.end - s.start + 1);
    written++;
  }
  put_u16(t, 0);
  // The indices must follow in the order the offsets were computed. Bridged codes are written as
  // glyph 0.
  for (const Segment& s : segments)
    for (int c = s.start; c <= s.end; c++) put_u16(t, map.page[c >> 8][c & 0xFF] & 0xFFFF);
  if (written != static_cast<int>(segments.size()))
    PS_message("INTERNAL-ERROR: ", "ttf_cmap_Uni has missmatched number of segments");
  patch_u16(t, sub + 2, TTF_ClampU16(t->length - sub, "cmap subtable length"));
}

// Reads the setting as pairs of size limit and behaviour. Returns 0 when the key is absent or
// empty, and 1 otherwise, even if no table could be made.
int put_gasp(TTFFont* font) {
  const char* v = Config("gasp");
  if (!v || !*v) return 0;
  PS_message("Process gasp=", v);
  std::vector<long> values;
  const char* p = v;
  // Stops at 32 values or at the first text that is not a number. "8,2 16,1 65535" gives two
  // pairs, and the odd last value is left out of both the count and the loop below.
  while (*p && values.size() < 32) {
    char* end;
    long n = strtol(p, &end, 10);
    if (end == p) break;
    values.push_back(n);
    p = end;
    while (*p == ',' || *p == ' ') p++;
  }
  TTFTable* t = ttf_add_table(font, "gasp");
  if (!t) return 1;
  put_u16(t, 0);
  put_u16(t, static_cast<uint32_t>(values.size() / 2));
  for (size_t i = 0; i + 1 < values.size(); i += 2) {
    put_u16(t, TTF_ClampU16(values[i], "gasp rangeMaxPPEM"));
    put_u16(t, TTF_ClampU16(values[i + 1], "gasp rangeGaspBehavior"));
  }
  return 1;
}

// Takes the vertical extents from TTF_State, so it has to run after the glyphs are built, like
// put_head.
void put_os2(TTFFont* font, int weight, int italic, bool symbol) {
  TTFTable* t = ttf_add_table(font, "OS/2");
  if (!t) return;
  bool otf = TTF_OpenTypeMode;
  bool bold = weight >= 500;
  put_u16(t, otf ? 2 : 1);
  put_i16(t, 500);
  put_u16(t, TTF_ClampU16(weight, "usWeightClass"));
  put_u16(t, 5);
  put_i16(t, 0);
  for (int i = 0; i < 8; i++) put_i16(t, 500);
  put_i16(t, 35);
  put_i16(t, 350);
  put_i16(t, 0);
  const uint8_t panose[10] = {2, 11, 5, 1, 1, 1, 1, 1, 1, 1};
  put_bytes(t, panose, 10);
  put_u32(t, 0);
  put_u32(t, 0x10000000);
  put_u32(t, 0);
  put_u32(t, 0);
  put_bytes(t, "VRL ", 4);
  uint16_t selection = 0;
  if (bold) selection |= 0x20;
  if (italic) selection |= 0x01;
  // The regular bit excludes the other two: weight 400 upright gives 0x40, weight 700 italic gives
  // 0x21.
  if (!selection) selection = 0x40;
  put_u16(t, selection);
  put_u16(t, symbol ? (otf ? 0xF000 : 0xF020) : 0);
  put_u16(t, symbol ? (otf ? 0xF0FF : 0xF11F) : 255);
  put_i16(t, TTF_State.yMax);
  put_i16(t, TTF_State.yMin);
  put_i16(t, 0);
  // The Windows ascent and descent are unsigned distances from the baseline: a yMin of -210 is
  // written as 210, and a box wholly above the baseline gives a descent of 0. The untouched box
  // from TTF_ResetBuilder gives 0 for both.
  put_u16(t, TTF_State.yMax > 0 ? TTF_State.yMax : 0);
  put_u16(t, TTF_State.yMin < 0 ? -TTF_State.yMin : 0);
  put_u32(t, symbol ? 0x80000000u : 1);
  put_u32(t, 0);
  // These five fields exist from version 2 of the table on; version 1 ends before them.
  if (otf) {
    put_i16(t, 500);
    put_i16(t, 700);
    put_u16(t, 0);
    put_u16(t, 0xF020);
    put_u16(t, 0);
  }
}

// names must be in glyph order, because entry i names glyph i. Version 3.0, used for OpenType,
// carries no names.
void put_post(TTFFont* font, int italic, const std::vector<std::string>& names) {
  TTFTable* t = ttf_add_table(font, "post");
  if (!t) return;
  bool otf = TTF_OpenTypeMode;
  put_u32(t, otf ? 0x00030000 : 0x00020000);
  // The angle is 16.16 fixed point, whole degrees in the high half: -12 becomes 0xFFF40000.
  put_u32(t, static_cast<uint32_t>(static_cast<int32_t>(italic) << 16));
  put_i16(t, -25);
  put_i16(t, 10);
  for (int i = 0; i < 5; i++) put_u32(t, 0);
  if (otf) return;
  size_t n = std::min<size_t>(names.size(), TT_MAX_GLYPHS);
  put_u16(t, static_cast<uint32_t>(n));
  // Indices 258 + i address the names below; they stop at 65535.
  for (size_t i = 0; i < n; i++) put_u16(t, static_cast<uint32_t>(std::min<size_t>(258 + i, 65535)));
  for (size_t i = 0; i < n; i++) {
    // Each name is stored behind a single length byte, so longer ones are cut to 255.
    size_t len = std::min<size_t>(names[i].size(), 255);
    put_byte(t, static_cast<int>(len));
    put_bytes(t, names[i].data(), len);
  }
}

void put_prep(TTFFont* font) {
  static const uint8_t prep[12] = {0xB8, 0x03, 0xFF, 0x85, 0xB8, 0x00, 0x04, 0x8D, 0xB0, 0x01, 0x16, 0x18};
  put_bytes(ttf_add_table(font, "prep"), prep, sizeof prep);
}

// No table when the registry is empty: validators refuse a zero-length `cvt ` table.
void put_cvt(TTFFont* font) {
  if (TTF_CVT().empty()) return;
  TTFTable* t = ttf_add_table(font, "cvt ");
  // A value out of range is clamped, not skipped, so every later value keeps its index.
  for (int32_t v : TTF_CVT()) put_i16(t, TTF_ClampI16(v, "cvt value"));
}

// ---- The writer ------------------------------------------------------------------------------

namespace {

// Adds big-endian 32-bit words modulo 2^32. Up to three trailing bytes are ignored, so write_font
// pads each table before calling it.
uint32_t Sum(const uint8_t* p, uint32_t n) {
  uint32_t s = 0;
  for (uint32_t i = 0; i + 3 < n; i += 4) s += static_cast<uint32_t>(p[i]) << 24 | p[i + 1] << 16 | p[i + 2] << 8 | p[i + 3];
  return s;
}

}  // namespace

// Returns 0 on success, 1 for a null font or a head without a body, and 2 when the file is null or
// a write or flush fails. The order matters: pad and sum the tables, build the directory, patch
// head, then write.
int write_font(TTFFont* font, PSFile* file) {
  if (!font) return 1;
  uint32_t n = std::min<uint32_t>(font->numTables, kMaxTables);
  Trace(4, "Sort table list.");
  // The directory must be in ascending tag order for readers to search it. Table data follows the
  // same order, since offsets and writes walk the same array.
  std::stable_sort(font->tables, font->tables + n, [](const TTFTable* a, const TTFTable* b) {
    return (a ? a->tag : 0) < (b ? b->tag : 0);
  });
  if (font->head && !font->head->body) {
    char tag[5];
    PS_message("ERROR MakeTTF: Bodyless table ", TagText(font->head->tag, tag));
    PS_message("MakeTTF: ", "Bodyless `head' table.");
    return 1;
  }
  // The checksum of head is defined with its adjustment field at zero, so a value left in it must
  // go before the sums are taken.
  if (font->head && font->head->length >= 12) memset(font->head->body + 8, 0, 4);
  Trace(4, "Align all tables on 4 bytes and calculate CheckSum's");
  for (uint32_t i = 0; i < n; i++) {
    TTFTable* t = font->tables[i];
    if (!t) continue;
    // From here aux holds the true length for the directory while length grows to a multiple of 4:
    // a head of 54 bytes is listed as 54 and occupies 56.
    t->aux = t->length;
    if (!t->body) t->length = t->aux = 0;
    while (t->length % 4) put_byte(t, 0);
    if (t->length % 4) t->length = t->aux = 0;  // padding failed: the table goes empty
    t->checkSum = t->body ? Sum(t->body, t->length) : 0;
  }
  Trace(4, "Create virtual table for directory");
  std::vector<uint8_t> dir;
  auto u16 = [&](uint32_t v) {
    dir.push_back(static_cast<uint8_t>(v >> 8));
    dir.push_back(static_cast<uint8_t>(v));
  };
  auto u32 = [&](uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  };
  u32(font->version);
  u16(n);
  uint32_t power = 1, exponent = 0;
  while (power * 2 <= n) {
    power *= 2;
    exponent++;
  }
  // With 10 tables the power is 8, giving 128, 3 and 32.
  u16(16 * power);
  u16(exponent);
  u16(16 * n - 16 * power);
  Trace(4, "Dump Table directory now, I will Sort it.");
  // Data starts behind the 12-byte header and the 16-byte entries, at 172 for 10 tables. This is a
  // multiple of 4, and adding padded lengths keeps every later offset one.
  uint32_t offset = 12 + 16 * n;
  for (uint32_t i = 0; i < n; i++) {
    TTFTable* t = font->tables[i];
    if (!t) continue;
    u32(t->tag);
    u32(t->checkSum);
    u32(offset);
    u32(t->aux);
    t->offset = offset;
    offset += t->length;
  }
  if (font->head) {
    Trace(4, "Calculate Accumulative CheckSum\n");
    uint32_t sum = Sum(dir.data(), static_cast<uint32_t>(dir.size()));
    for (uint32_t i = 0; i < n; i++)
      if (font->tables[i]) sum += font->tables[i]->checkSum;
    // Chosen so that all words of the finished file add up to the constant. It is stored after the
    // table sums are taken, and head's own directory checksum stays the one computed with the
    // field at zero.
    uint32_t adjust = 0xB1B0AFBAu - sum;
    if (font->head->length >= 12) {
      font->head->body[8] = static_cast<uint8_t>(adjust >> 24);
      font->head->body[9] = static_cast<uint8_t>(adjust >> 16);
      font->head->body[10] = static_cast<uint8_t>(adjust >> 8);
      font->head->body[11] = static_cast<uint8_t>(adjust);
    }
  } else {
    PS_message("TTF-WARNING: ", "There is no `head' table");
  }
  Trace(4, "Dump ALL Tables into file.");
  bool ok = file && PS_write(file, dir.data(), static_cast<int>(dir.size())) == 0;
  // Stops at the first failed write, which leaves a partial file behind for the caller to deal
  // with.
  for (uint32_t i = 0; ok && i < n; i++) {
    TTFTable* t = font->tables[i];
    if (t && t->length) ok = PS_write(file, t->body, static_cast<int>(t->length)) == 0;
  }
  if (ok) ok = PS_flushfile(file) == 0;
  Trace(4, "End of Dump.");
  return ok ? 0 : 2;
}
