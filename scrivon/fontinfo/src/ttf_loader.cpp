// The TrueType and OpenType loader: the directory, the tables outlira needs, the cmap choice and
// lookup, and the glyph widths (see ttf.h for the bounds every read keeps).
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fontinfo/ttf.h"
#include "fonts/font_tables.h"

namespace fontinfo {

namespace {

// Turns the bytes of a TrueType or OpenType file into a TTFFont and answers glyph and width
// queries on it. ttf_init and ttf_init_bytes hand the bytes to Load, which runs LoadFont: the
// directory first, then the tables in the order their dependencies ask for, each through a
// TTFReader bounded to its own table. A read past those bounds throws TTFError by way of
// TTF_Error, and Load turns that into a null font and an error text. Afterwards Select_Cmap sets
// the subtable that cmap_lookup and cmap_lookup_row work on, and glyph_width takes the glyph index
// they yield.
constexpr uint32_t Tag(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint8_t>(s[3]);
}

// 1.0 as a 16.16 fixed-point number, the version that head and hhea must carry and one of the two
// that maxp may.
constexpr uint32_t kVersion1 = 0x00010000;

// Spells a tag for a message, highest byte first. Bytes outside printable ASCII become '?', so a
// damaged directory cannot put control characters into the log. Where char is signed, bytes from
// 128 on are negative and fail the first comparison.
std::string TagText(uint32_t tag) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>(tag >> shift & 0xff);
    s += c >= 32 && c < 127 ? c : '?';
  }
  return s;
}

// Formats in two passes: the first only measures, the second writes into a string of that size.
// The measuring pass uses up its va_list, hence the copy. The size passed is one more than the
// string's, for the terminating zero that std::string keeps room for. A formatting failure (n
// below 0) gives an empty string.
std::string Format(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, format, args);
  return s;
}

// The table entries the loader reads, found once: the first entry of each tag.
struct Directory {
  // Returns the first entry with this tag, or null. Entries outside the file were not put into the
  // list, so a bad first entry does not hide a good second one of the same tag.
  const TTFTableEntry* Find(uint32_t tag) const {
    for (const TTFTableEntry* e : present)
      if (e->tag == tag) return e;
    return nullptr;
  }
  std::vector<const TTFTableEntry*> present;  // entries inside the file, directory order
};

// Makes a reader limited to one table. The entry must have passed LoadFont's check against the
// file size, because nothing is checked here; entries taken from Directory have.
TTFReader TableReader(const TTFFont& font, const TTFTableEntry& e) {
  TTFReader r;
  r.data = font.data.data();
  r.begin = r.pos = e.offset;
  r.end = static_cast<size_t>(e.offset) + e.length;
  return r;
}

// Reads head by position: the Seek offsets count from the table's start and step over the fields
// not kept. Bytes 8 to 15 are skipped by Seek(16), bytes 20 to 35 by Seek(36).
void load_head(TTFFont& font, TTFReader r) {
  if (ttf_read_ulong(r) != kVersion1) TTF_Error("Invalid TTF version");
  auto& h = font.head;
  h.fontRevision = ttf_read_ulong(r);
  r.Seek(16);  // checkSumAdjustment, magicNumber
  h.flags = ttf_read_ushort(r);
  h.unitsPerEm = ttf_read_ushort(r);
  r.Seek(36);  // created, modified
  h.xMin = ttf_read_short(r);
  h.yMin = ttf_read_short(r);
  h.xMax = ttf_read_short(r);
  h.yMax = ttf_read_short(r);
  h.macStyle = ttf_read_ushort(r);
  h.lowestRecPPEM = ttf_read_ushort(r);
  h.fontDirectionHint = ttf_read_short(r);
  h.indexToLocFormat = ttf_read_short(r);
  h.glyphDataFormat = ttf_read_short(r);
  // Refused at load, so that code scaling by unitsPerEm need not guard against a division by 0.
  if (h.unitsPerEm == 0) TTF_Error("Invalid TTF head table: unitsPerEm is 0");
}

void load_maxp(TTFFont& font, TTFReader r) {
  uint32_t version = ttf_read_ulong(r);
  if (version != kVersion1 && version != 0x00005000) TTF_Error("Invalid TTF version");
  // The short table of fonts with CFF outlines holds numGlyphs alone; the other values stay 0.
  int fields = version == kVersion1 ? 14 : 1;
  // Glyph count first, then the limits, in file order. load_hmtx and load_loca size their arrays
  // by numGlyphs(), so this has to run before them.
  for (int i = 0; i < fields; ++i) font.maxp[i] = ttf_read_ushort(r);
}

void load_hhea(TTFFont& font, TTFReader r) {
  if (ttf_read_ulong(r) != kVersion1) TTF_Error("Invalid TTF version");
  auto& h = font.hhea;
  h.ascender = ttf_read_short(r);
  h.descender = ttf_read_short(r);
  h.lineGap = ttf_read_short(r);
  h.advanceWidthMax = ttf_read_ushort(r);
  h.minLeftSideBearing = ttf_read_short(r);
  h.minRightSideBearing = ttf_read_short(r);
  h.xMaxExtent = ttf_read_short(r);
  h.caretSlopeRise = ttf_read_short(r);
  h.caretSlopeRun = ttf_read_short(r);
  // Six values follow caretSlopeRun and only the last is wanted: each pass overwrites the one
  // before, which leaves metricDataFormat in place and the reader at numberOfHMetrics.
  for (int i = 0; i < 6; ++i) h.metricDataFormat = ttf_read_short(r);
  h.numberOfHMetrics = ttf_read_ushort(r);
}

// Takes the entry itself, not a reader, because a font without hmtx still loads: hMetrics then
// stays empty and glyph_width answers 0. Needs maxp and hhea to be loaded already.
void load_hmtx(TTFFont& font, const TTFTableEntry* e) {
  unsigned glyphs = font.numGlyphs();
  unsigned metrics = font.hhea.numberOfHMetrics;
  if (metrics > glyphs) {
    TTF_Message(font, "outlira: numberOfHMetrics %u is above numGlyphs %u, cut to it\n", metrics, glyphs);
    // The cut also keeps glyphs - metrics below from wrapping around, as both are unsigned.
    metrics = glyphs;
  }
  if (!e) {
    if (glyphs > 0) TTF_Message(font, "outlira: no hmtx table, every width is 0\n");
    return;
  }
  if (metrics == 0) {
    if (glyphs > 0) TTF_Message(font, "outlira: numberOfHMetrics is 0, every width is 0\n");
    return;
  }
  TTFReader r = TableReader(font, *e);
  // A table shorter than the metrics promised is an error and fails the load, unlike the side
  // bearings after them, which are cut to what is there.
  font.hMetrics.resize(metrics);
  for (TTFLongMetric& m : font.hMetrics) {
    m.advanceWidth = ttf_read_ushort(r);
    m.lsb = ttf_read_short(r);
  }
  // The further side bearings are not used: as many as the table holds.
  size_t rest = std::min<size_t>(glyphs - metrics, r.Left() / 2);
  font.leftSideBearings.resize(rest);
  for (int16_t& b : font.leftSideBearings) b = ttf_read_short(r);
}

// Reads one offset more than there are glyphs, so that glyph g spans loca[g] to loca[g + 1], the
// last glyph included. The format comes from head, which must be loaded first.
void load_loca(TTFFont& font, TTFReader r) {
  size_t n = static_cast<size_t>(font.numGlyphs()) + 1;
  bool longOffsets = font.head.indexToLocFormat != 0;
  if (r.Left() < n * (longOffsets ? 4 : 2)) TTF_Error("Unexpected end of font data");
  font.loca.resize(n);
  // Short offsets are stored halved: a stored 50 means byte 100 of glyf.
  for (uint32_t& o : font.loca) o = longOffsets ? ttf_read_ulong(r) : 2u * ttf_read_ushort(r);
  font.hasLoca = true;
}

// Works in two passes, since the strings lie apart from the records: first all the 12-byte
// records, then the bytes each one points to. One string outside the table fails the whole font.
void load_name(TTFFont& font, TTFReader r) {
  ttf_read_ushort(r);  // format
  unsigned count = ttf_read_ushort(r);
  unsigned storage = ttf_read_ushort(r);
  if (r.Left() < count * 12u) TTF_Error("Unexpected end of font data");
  font.names.resize(count);
  for (TTFNameRecord& n : font.names) {
    n.platformID = ttf_read_ushort(r);
    n.encodingID = ttf_read_ushort(r);
    n.languageID = ttf_read_ushort(r);
    n.nameID = ttf_read_ushort(r);
    n.length = ttf_read_ushort(r);
    n.offset = ttf_read_ushort(r);
  }
  for (TTFNameRecord& n : font.names) {
    // Both parts count from the start of the table: storage 30 and offset 12 put the string at
    // byte 42. The sum is made in size_t, so two 16-bit values cannot wrap.
    size_t at = static_cast<size_t>(storage) + n.offset;
    if (at + n.length > r.end - r.begin) TTF_Error("Unexpected end of font data");
    n.bytes.assign(reinterpret_cast<const char*>(r.data + r.begin + at), n.length);
  }
}

// The rest of a subtable as 16-bit entries: the count its length leaves (none when the length
// leaves nothing), cut to what the table holds.
void ReadGlyphArray(TTFReader& r, long bytes, std::vector<uint16_t>& out) {
  size_t n = bytes > 0 ? static_cast<size_t>(bytes) / 2 : 0;
  n = std::min(n, r.Left() / 2);
  out.resize(n);
  for (uint16_t& g : out) g = ttf_read_ushort(r);
}

// Reads all the encoding records before any subtable, because following an offset moves the reader
// away from the record list. Offsets count from the start of cmap and may come in any order;
// records that share one get a copy each.
void load_cmap(TTFFont& font, TTFReader r) {
  ttf_read_ushort(r);  // version
  unsigned count = ttf_read_ushort(r);
  if (r.Left() < count * 8u) TTF_Error("Unexpected end of font data");
  std::vector<uint32_t> offsets(count);
  font.cmaps.resize(count);
  for (unsigned i = 0; i < count; ++i) {
    font.cmaps[i].platformID = ttf_read_ushort(r);
    font.cmaps[i].encodingID = ttf_read_ushort(r);
    offsets[i] = ttf_read_ulong(r);
  }
  for (unsigned i = 0; i < count; ++i) {
    TTFCmapSubtable& c = font.cmaps[i];
    r.Seek(offsets[i]);
    c.format = ttf_read_ushort(r);
    switch (c.format) {
      case 0:
        // The length field is not consulted: this format has exactly 256 one-byte entries, and the
        // reader's bounds catch a short table.
        r.Seek(offsets[i] + 6);  // length, language
        c.glyphs.resize(256);
        for (uint8_t& g : c.glyphs) g = ttf_read_byte(r);
        break;
      case 2: {
        long length = ttf_read_ushort(r);
        ttf_read_ushort(r);  // language
        c.subHeaderKeys.resize(256);
        unsigned highest = 0;
        for (uint16_t& k : c.subHeaderKeys) {
          // Keys are stored as byte offsets into the subheaders, 8 bytes each: a stored 24 is
          // subheader 3. The highest key tells how many subheaders there are, as the table does
          // not say it.
          k = ttf_read_ushort(r) / 8;
          highest = std::max<unsigned>(highest, k);
        }
        c.subHeaders.resize(highest + 1);
        for (unsigned k = 0; k <= highest; ++k) {
          TTFCmapSubHeader& s = c.subHeaders[k];
          // For subheader k the array begins 8 * (highest - k) + 2 bytes after the offset field,
          // and that distance is taken off. With highest 1 and k 0, a stored 10 becomes 0, the
          // array's first entry. The result can be negative, which SubHeaderLookup rejects.
          s.firstCode = ttf_read_ushort(r);
          s.entryCount = ttf_read_ushort(r);
          s.idDelta = ttf_read_short(r);
          // The stored offset counts from the field itself; kept from the glyph index array.
          s.rangeOffset = static_cast<int32_t>(ttf_read_ushort(r)) + 8 * static_cast<int32_t>(k) -
                          8 * static_cast<int32_t>(highest) - 2;
        }
        // 518 is the 6-byte header and the 512 bytes of keys. The length is the file's own claim,
        // so the difference is kept signed and may fall below 0.
        ReadGlyphArray(r, length - 518 - 8L * (highest + 1), c.glyphIndexArray);
        break;
      }
      case 4: {
        long length = ttf_read_ushort(r);
        ttf_read_ushort(r);  // language
        // The file stores twice the segment count.
        unsigned segments = ttf_read_ushort(r) / 2;
        r.Seek(offsets[i] + 14);  // searchRange, entrySelector, rangeShift
        // The four arrays run in parallel, one value per segment. Checking the room before resize
        // gives them all the same size, which lets the lookups index each of them with a segment
        // found in endCodes.
        auto readArray = [&](std::vector<uint16_t>& a) {
          if (r.Left() < segments * 2u) TTF_Error("Unexpected end of font data");
          a.resize(segments);
          for (uint16_t& v : a) v = ttf_read_ushort(r);
        };
        readArray(c.endCodes);
        ttf_read_ushort(r);  // reservedPad
        readArray(c.startCodes);
        readArray(c.idDeltas);
        readArray(c.idRangeOffsets);
        // Decides how lookups search: binary search needs ascending end codes, and a font that
        // breaks the order is scanned from the front instead.
        c.endCodesSorted = std::is_sorted(c.endCodes.begin(), c.endCodes.end());
        ReadGlyphArray(r, length - 16 - 8L * segments, c.glyphIndexArray);
        break;
      }
      case 6: {
        long length = ttf_read_ushort(r);
        ttf_read_ushort(r);  // language
        c.firstCode = ttf_read_ushort(r);
        unsigned entries = ttf_read_ushort(r);
        // The smaller of the two claims wins: 10 entries in a subtable of length 20 leave 10 bytes
        // after the 10-byte header, so 5 entries are read.
        ReadGlyphArray(r, std::min<long>(2L * entries, length - 10), c.glyphIndexArray);
        break;
      }
      default:
        TTF_Message(font, "outlira: Unsupported CMAP format %d, skipped.\n", c.format);
        // The record stays in the list, so the indices still follow the file, but it gives up its
        // own platform ID and Select_Cmap no longer matches it under that one.
        c.platformID = kTTFPlatformUnsupported;
        break;
    }
  }
}

// Fills post.names where the format supplies names. A slot left empty, or a list shorter than the
// glyphs, makes ttf_glyph_name fall back to names of its own.
void load_post(TTFFont& font, TTFReader r) {
  auto& p = font.post;
  p.present = true;
  p.format = ttf_read_ulong(r);
  p.italicAngle = ttf_read_ulong(r);
  p.underlinePosition = ttf_read_short(r);
  p.underlineThickness = ttf_read_short(r);
  p.isFixedPitch = ttf_read_ulong(r);
  p.minMemType42 = ttf_read_ulong(r);
  p.maxMemType42 = ttf_read_ulong(r);
  p.minMemType1 = ttf_read_ulong(r);
  p.maxMemType1 = ttf_read_ulong(r);
  switch (p.format) {
    case 0x00010000:
      p.names.assign(TTF_MacGlyphNames, TTF_MacGlyphNames + TTF_MAC_GLYPHS);
      break;
    case 0x00020000: {
      unsigned n = ttf_read_ushort(r);
      if (r.Left() < n * 2u) TTF_Error("Unexpected end of font data");
      std::vector<uint16_t> index(n);
      unsigned highest = 0;
      for (uint16_t& i : index) {
        i = ttf_read_ushort(r);
        highest = std::max<unsigned>(highest, i);
      }
      // The string area: length-prefixed strings, up to the highest index used or its end.
      std::vector<std::string> strings;
      // The first test must come first, since the subtraction is unsigned. A highest index of
      // TTF_MAC_GLYPHS + 4 reads five strings, the last being strings[4].
      while (highest >= TTF_MAC_GLYPHS && strings.size() <= highest - TTF_MAC_GLYPHS && r.Left() > 0) {
        unsigned len = ttf_read_byte(r);
        // A string cut off by the table's end is dropped and ends the list; glyphs that point to
        // it or beyond get a generated name below.
        if (len > r.Left()) break;
        strings.emplace_back(reinterpret_cast<const char*>(r.data + r.pos), len);
        r.pos += len;
      }
      p.names.resize(n);
      for (unsigned g = 0; g < n; ++g) {
        unsigned i = index[g];
        // Indices below TTF_MAC_GLYPHS pick a standard name, the others count on into the string
        // area.
        if (i < TTF_MAC_GLYPHS) {
          p.names[g] = TTF_MacGlyphNames[i];
        } else if (i - TTF_MAC_GLYPHS < strings.size()) {
          p.names[g] = strings[i - TTF_MAC_GLYPHS];
        } else {
          char generated[16];
          std::snprintf(generated, sizeof generated, "_%u", i);
          p.names[g] = generated;
          TTF_Message(font, "**** Glyph No. %u has no postscript name, becomes %s ****\n", g, p.names[g]->c_str());
        }
      }
      break;
    }
    case 0x00025000: {
      unsigned n = ttf_read_ushort(r);
      p.names.resize(n);
      for (unsigned g = 0; g < n; ++g) {
        // The byte is a signed distance from the glyph's own index: glyph 5 with byte 0xFE (-2)
        // takes standard name 3. A sum outside the standard names leaves the slot empty.
        long i = static_cast<long>(g) + static_cast<int8_t>(ttf_read_byte(r));
        if (i >= 0 && i < TTF_MAC_GLYPHS) p.names[g] = TTF_MacGlyphNames[i];
      }
      break;
    }
    case 0x00030000:
      TTF_Message(font, "No postscript table, using default\n");
      break;
    default:
      TTF_Message(font, "**** Postscript table in wrong format %x ****\n", p.format);
      break;
  }
}

// Keeps the subtables whose coverage has a zero high byte, which hold plain pairs, and steps over
// the others by their length.
void load_kern(TTFFont& font, TTFReader r) {
  ttf_read_ushort(r);  // version
  unsigned count = ttf_read_ushort(r);
  for (unsigned i = 0; i < count; ++i) {
    size_t start = r.pos;
    uint16_t version = ttf_read_ushort(r);
    uint16_t length = ttf_read_ushort(r);
    uint16_t coverage = ttf_read_ushort(r);
    if (coverage >> 8 != 0) {
      // The length must at least cover the 6 header bytes just read, otherwise the Seek would go
      // backwards or stand still. Without a usable length the next subtable cannot be found, so
      // reading stops, but the pairs read so far are kept.
      if (length < 6 || start + length > r.end) {
        TTF_Message(font, "outlira: kern subtable %u has length %u, the rest of the table is passed over\n", i, length);
        break;
      }
      r.Seek(start + length - r.begin);
      continue;
    }
    if (font.kern.size() == kTTFMaxKernSubtables) {
      TTF_Message(font, "outlira: the kern table has more than %d subtables of pairs, the first %d are read\n",
                  kTTFMaxKernSubtables, kTTFMaxKernSubtables);
      break;
    }
    TTFKernSubtable& k = font.kern.emplace_back();
    k.version = version;
    k.coverage = coverage;
    unsigned pairs = ttf_read_ushort(r);
    r.Seek(r.pos + 6 - r.begin);  // searchRange, entrySelector, rangeShift
    // A subtable of many pairs outgrows its 16-bit length: the pairs end it, as the count says.
    if (r.Left() < pairs * 6u) TTF_Error("Unexpected end of font data");
    k.pairs.resize(pairs);
    for (TTFKernPair& p : k.pairs) {
      p.left = ttf_read_ushort(r);
      p.right = ttf_read_ushort(r);
      p.value = ttf_read_short(r);
    }
  }
}

std::vector<uint8_t> RawTable(TTFReader r) {
  return std::vector<uint8_t>(r.data + r.begin, r.data + r.end);
}

// Fills the font from font.data. A missing maxp, head or hhea is an error; other tables may be
// absent. An error thrown anywhere in here leaves the font half filled, and Load then discards it.
void LoadFont(TTFFont& font, uint64_t fontIndex) {
  TTFReader file;
  file.data = font.data.data();
  file.end = font.data.size();
  font.tag = ttf_read_ulong(file);
  size_t entries = 12;
  if (font.tag == Tag("ttcf") || font.tag == Tag("fctt")) {
    ttf_read_ushort(file);
    ttf_read_ushort(file);
    uint32_t fonts = ttf_read_ulong(file);
    // In a collection the 4-byte font offsets start at byte 12, so index 2 is read at byte 20. An
    // index past the last font falls back to the first one.
    file.Seek(fontIndex < fonts ? 12 + 4 * fontIndex : 12);
    font.fontOffset = ttf_read_ulong(file);
    file.Seek(font.fontOffset);
    ttf_read_ulong(file);  // sfnt version
    // The entries follow a 12-byte header at the chosen font; their table offsets still count from
    // the start of the file.
    entries = static_cast<size_t>(font.fontOffset) + 12;
  }
  unsigned count = ttf_read_ushort(file);
  file.Seek(entries);
  // Each entry takes 16 bytes. Dividing what is left checks the count before memory is set aside
  // for it.
  if (file.Left() / 16 < count) TTF_Error("Unexpected end of font data");
  // Sized once, before the loop: the directory keeps pointers into this vector, and growing it
  // later would leave them dangling.
  font.tables.resize(count);
  Directory dir;
  for (TTFTableEntry& e : font.tables) {
    e.tag = ttf_read_ulong(file);
    e.checksum = ttf_read_ulong(file);
    e.offset = ttf_read_ulong(file);
    e.length = ttf_read_ulong(file);
    // Added in 64 bits, as two 32-bit values near their top would wrap and seem to fit. An entry
    // that fails is only reported; if it was the sole maxp, head or hhea, the load ends below as
    // if the table were absent.
    if (static_cast<uint64_t>(e.offset) + e.length > font.data.size())
      TTF_Message(font, "outlira: table %s lies outside the file\n", TagText(e.tag).c_str());
    else
      dir.present.push_back(&e);
  }

  // Dependencies first: hmtx needs hhea and maxp, loca head and maxp.
  const TTFTableEntry* maxp = dir.Find(Tag("maxp"));
  const TTFTableEntry* head = dir.Find(Tag("head"));
  const TTFTableEntry* hhea = dir.Find(Tag("hhea"));
  if (!maxp) TTF_Error("No TTF maxp table");
  if (!head) TTF_Error("No TTF head table");
  if (!hhea) TTF_Error("No TTF hhea table");
  load_maxp(font, TableReader(font, *maxp));
  load_head(font, TableReader(font, *head));
  load_hhea(font, TableReader(font, *hhea));
  load_hmtx(font, dir.Find(Tag("hmtx")));
  if (const TTFTableEntry* loca = dir.Find(Tag("loca"))) load_loca(font, TableReader(font, *loca));

  // The rest in directory order (their messages come in that order), each tag once.
  for (const TTFTableEntry* e : dir.present) {
    if (dir.Find(e->tag) != e) continue;
    TTFReader r = TableReader(font, *e);
    switch (e->tag) {
      case Tag("cmap"): load_cmap(font, r); break;
      case Tag("glyf"):
        font.hasGlyf = true;
        font.glyfOffset = e->offset;
        font.glyfLength = e->length;
        break;
      case Tag("name"): load_name(font, r); break;
      case Tag("post"): load_post(font, r); break;
      case Tag("fpgm"): font.fpgm = RawTable(r); break;
      case Tag("kern"): load_kern(font, r); break;
      case Tag("prep"): font.prep = RawTable(r); break;
      default:
        // Only the first three letters are compared, so the fourth byte of the tag may be
        // something other than a space. An odd last byte of the table is left unread.
        if ((e->tag >> 8) == (Tag("cvt ") >> 8)) {
          font.cvt.resize(e->length / 2);
          for (int16_t& v : font.cvt) v = ttf_read_short(r);
        }
        break;
    }
  }
}

// Cuts ";N" off the path: the digits after the last semicolon (none: index 0); a suffix that is
// not all digits belongs to the file name.  Indices too large for 64 bits stay past every font.
void SplitPath(const std::string& path, std::string* file, uint64_t* index) {
  *file = path;
  *index = 0;
  // "a.ttc;2" gives "a.ttc" and 2, "a.ttc;" gives "a.ttc" and 0, and "a;b.ttf" stays whole with
  // index 0.
  size_t semi = path.rfind(';');
  if (semi == std::string::npos) return;
  uint64_t n = 0;
  for (size_t i = semi + 1; i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return;
    // Below the threshold n * 10 + 9 still fits in 64 bits. Once at UINT64_MAX the value stays
    // there, whatever digits follow.
    n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<unsigned>(path[i] - '0');
  }
  file->resize(semi);
  *index = n;
}

// The boundary where exceptions end: callers get either a complete font or null with *error set.
// The font is owned here, so a failed load frees it on return.
std::unique_ptr<TTFFont> Load(std::unique_ptr<TTFFont> font, uint64_t fontIndex, std::string* error) {
  try {
    LoadFont(*font, fontIndex);
    return font;
  } catch (const TTFError& e) {
    *error = e.message;
  } catch (const std::bad_alloc&) {
    *error = "Allocation error";
  }
  return nullptr;
}

}  // namespace

// Does not return, and the reading code counts on that: the statement after a failed check is
// never reached. The text is built and va_end called before the throw, which leaves the function
// at once.
void TTF_Error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TTFError e{Format(format, args)};
  va_end(args);
  throw e;
}

// Reports something the loader can live with: into the caller's log if the font has one, else to
// stderr.
void TTF_Message(const TTFFont& font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  if (font.log)
    *font.log += text;
  else
    std::fputs(text.c_str(), stderr);
}

// Does not return null: failure is thrown. Size 0 asks for one byte, because malloc(0) may return
// null without having failed.
void* TTF_Alloc(size_t size, const char* caller) {
  void* block = std::malloc(size ? size : 1);
  if (!block) {
    std::fprintf(stderr, "TTF: allocating %p, %zu bytes, function %s\n", block, size, caller);
    TTF_Error("Allocation error");
  }
  return block;
}

void TTF_Free(void* block, const char*) { std::free(block); }

// Moves to an offset from the table's start, not from the current position. The very end is
// allowed, and the next read then fails. Comparing with the length before adding avoids an
// overflow of begin + offset.
void TTFReader::Seek(size_t offset) {
  if (offset > end - begin) TTF_Error("Unexpected end of font data");
  pos = begin + offset;
}

uint8_t ttf_read_byte(TTFReader& r) {
  if (r.pos >= r.end) TTF_Error("Unexpected end of font data");
  return r.data[r.pos++];
}

// Big-endian: bytes 0x01 0xF4 give 500. The unsigned difference is right only while pos is not
// past end, a rule that any code moving pos by hand has to keep.
uint16_t ttf_read_ushort(TTFReader& r) {
  if (r.end - r.pos < 2) TTF_Error("Unexpected end of font data");
  uint16_t v = static_cast<uint16_t>(r.data[r.pos] << 8 | r.data[r.pos + 1]);
  r.pos += 2;
  return v;
}

int16_t ttf_read_short(TTFReader& r) { return static_cast<int16_t>(ttf_read_ushort(r)); }

uint32_t ttf_read_ulong(TTFReader& r) {
  // The high half is read in its own statement: the operands of | have no fixed order of
  // evaluation, and two reads in one expression could swap the halves.
  uint32_t high = ttf_read_ushort(r);
  return high << 16 | ttf_read_ushort(r);
}

// Reads the whole file into memory and loads from there. *error is written on failure only. The
// font keeps the log pointer, and Select_Cmap writes through it too, so the string must live as
// long as such calls are made.
std::unique_ptr<TTFFont> ttf_init(const std::string& path, std::string* error, std::string* log) {
  std::string file;
  uint64_t index;
  SplitPath(path, &file, &index);
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) {
    *error = "Invalid file name: " + path;
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  size_t n;
  try {
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  } catch (const std::bad_alloc&) {
    std::fclose(f);
    *error = "Allocation error";
    return nullptr;
  }
  // Both are taken before fclose, which ends the stream and may change errno.
  bool failed = std::ferror(f) != 0;
  int err = errno;
  std::fclose(f);
  if (failed) {
    *error = "Read error: errno = " + std::to_string(err);
    return nullptr;
  }
  auto font = std::make_unique<TTFFont>();
  font->fileName = file;
  font->data = std::move(bytes);
  font->log = log;
  return Load(std::move(font), index, error);
}

std::unique_ptr<TTFFont> ttf_init_bytes(std::vector<uint8_t> bytes, uint64_t fontIndex, std::string* error,
                                        std::string* log) {
  auto font = std::make_unique<TTFFont>();
  font->data = std::move(bytes);
  font->log = log;
  return Load(std::move(font), fontIndex, error);
}

// An exact match wins at once, the first in the list. Otherwise encoding 0 of the same platform is
// preferred, then platform 0; of several such subtables the last is used. The last resort is the
// first one with a platform ID up to 3, or index 0. With no subtables the selection is left as it
// was.
void Select_Cmap(TTFFont& font, uint16_t platformID, uint16_t encodingID) {
  int samePlatform = -1, unicode = -1;
  const int n = static_cast<int>(font.cmaps.size());
  for (int i = 0; i < n; ++i) {
    const TTFCmapSubtable& c = font.cmaps[i];
    if (c.platformID == platformID && c.encodingID == encodingID) {
      font.selectedCmap = i;
      return;
    }
    if (c.platformID == platformID && c.encodingID == 0) samePlatform = i;
    if (c.platformID == 0) unicode = i;
  }
  if (n == 0) return;
  if (samePlatform >= 0) {
    font.selectedCmap = samePlatform;
  } else if (unicode >= 0) {
    font.selectedCmap = unicode;
    TTF_Message(font, "There is no CMAP PlatID=%d, EncID=%d, use unicode(%d)\n", platformID, encodingID, unicode);
  } else {
    int first = 0;
    for (int i = 0; i < n; ++i)
      if (font.cmaps[i].platformID <= 3) {
        first = i;
        break;
      }
    font.selectedCmap = first;
    TTF_Message(font, "There is no CMAP PlatID=%d, EncID=%d, use first(%d) in list.\n", platformID, encodingID, first);
  }
}

namespace {

// Array access that answers -1 outside the array, so an index computed from file data needs no
// check of its own.
int Entry(const std::vector<uint16_t>& a, long i) {
  return i >= 0 && static_cast<size_t>(i) < a.size() ? a[static_cast<size_t>(i)] : -1;
}

// A subheader's lookup of one byte: inside its range the array entry, moved by the delta (an
// entry of 0 is no glyph).
int SubHeaderLookup(const TTFCmapSubtable& c, const TTFCmapSubHeader& s, unsigned byte) {
  if (byte < s.firstCode || byte >= static_cast<unsigned>(s.firstCode) + s.entryCount) return -1;
  if (s.rangeOffset < 0 || s.rangeOffset % 2 != 0) return -1;
  int entry = Entry(c.glyphIndexArray, s.rangeOffset / 2 + static_cast<long>(byte - s.firstCode));
  if (entry <= 0) return entry;
  // The delta is added modulo 65536: entry 5 with delta -10 gives 65531.
  return (entry + s.idDelta) & 0xffff;
}

}  // namespace

// Returns the glyph for a code, or -1 when the selected subtable has none. Formats 2 and 6 can
// also return 0 for a stored entry of 0, while format 4 turns such an entry into -1.
int cmap_lookup(const TTFFont& font, uint8_t high, uint8_t low) {
  if (font.selectedCmap < 0) return -1;
  const TTFCmapSubtable& c = font.cmaps[static_cast<size_t>(font.selectedCmap)];
  const unsigned code = static_cast<unsigned>(high) << 8 | low;
  switch (c.format) {
    case 0:
      // One byte per code: codes from 256 on are not in the table.
      return high == 0 ? c.glyphs[low] : -1;
    case 2: {
      // A one-byte code is a low byte whose key is subheader 0; a high byte with key 0 starts no
      // two-byte code.
      if (high == 0 && c.subHeaderKeys[low] == 0) return SubHeaderLookup(c, c.subHeaders[0], low);
      unsigned k = c.subHeaderKeys[high];
      if (k == 0 || k >= c.subHeaders.size()) return -1;
      return SubHeaderLookup(c, c.subHeaders[k], low);
    }
    case 4: {
      const size_t segments = c.endCodes.size();
      size_t s = 0;
      if (c.endCodesSorted)
        s = static_cast<size_t>(std::lower_bound(c.endCodes.begin(), c.endCodes.end(), code) - c.endCodes.begin());
      else
        while (s < segments && c.endCodes[s] < code) ++s;
      // Both searches stop at the first segment whose end is not below the code. If the code lies
      // before that segment's start, it falls into a gap between segments.
      if (s == segments || code < c.startCodes[s]) return -1;
      // Deltas are unsigned here and wrap: code 0x41 with delta 0xFFE3 sums to 0x10024, which
      // gives glyph 0x24.
      if (c.idRangeOffsets[s] == 0) return (code + c.idDeltas[s]) & 0xffff;
      // The offset counts from its own place in idRangeOffsets, and segments - s entries lie
      // between there and the glyph array. With 3 segments, s = 1 and an offset of 4, the first
      // code gets 2 + 0 + 1 - 3 = 0.
      long i = c.idRangeOffsets[s] / 2 + static_cast<long>(code - c.startCodes[s]) + static_cast<long>(s) -
               static_cast<long>(segments);
      int entry = Entry(c.glyphIndexArray, i);
      if (entry <= 0) return -1;
      return (entry + c.idDeltas[s]) & 0xffff;
    }
    case 6:
      if (code < c.firstCode) return -1;
      return Entry(c.glyphIndexArray, static_cast<long>(code - c.firstCode));
    default:
      return -1;
  }
}

// Fills in what cmap_lookup would return for the 256 codes with this high byte. The segment
// arithmetic repeats that of cmap_lookup, so a change to one has to be made in the other.
void cmap_lookup_row(const TTFFont& font, uint8_t high, int glyphs[256]) {
  const TTFCmapSubtable* c =
      font.selectedCmap < 0 ? nullptr : &font.cmaps[static_cast<size_t>(font.selectedCmap)];
  if (!c || c->format != 4 || !c->endCodesSorted) {
    for (int low = 0; low < 256; ++low) glyphs[low] = cmap_lookup(font, high, static_cast<uint8_t>(low));
    return;
  }
  // Sorted segments: the segment of each next code is the same or a later one, so one search
  // finds the first and the rest walk on from there.
  const size_t segments = c->endCodes.size();
  const unsigned first = static_cast<unsigned>(high) << 8;
  size_t s = static_cast<size_t>(std::lower_bound(c->endCodes.begin(), c->endCodes.end(), first) - c->endCodes.begin());
  for (unsigned low = 0; low < 256; ++low) {
    const unsigned code = first | low;
    while (s < segments && c->endCodes[s] < code) ++s;
    if (s == segments) {
      // The code is past the last segment, and so are the larger ones after it.
      std::fill(glyphs + low, glyphs + 256, -1);
      return;
    }
    if (code < c->startCodes[s]) {
      glyphs[low] = -1;
      continue;
    }
    if (c->idRangeOffsets[s] == 0) {
      glyphs[low] = static_cast<int>((code + c->idDeltas[s]) & 0xffff);
      continue;
    }
    long i = c->idRangeOffsets[s] / 2 + static_cast<long>(code - c->startCodes[s]) + static_cast<long>(s) -
             static_cast<long>(segments);
    int entry = Entry(c->glyphIndexArray, i);
    glyphs[low] = entry <= 0 ? -1 : (entry + c->idDeltas[s]) & 0xffff;
  }
}

// Returns -1 for a glyph the font does not have and 0 when it has no metrics. Glyphs past the last
// metric share its width: with 3 metrics, glyph 7 uses metric 2.
int glyph_width(const TTFFont& font, int glyph) {
  if (glyph < 0 || glyph >= font.numGlyphs()) return -1;
  if (font.hMetrics.empty()) return 0;
  size_t g = std::min(static_cast<size_t>(glyph), font.hMetrics.size() - 1);
  return font.hMetrics[g].advanceWidth;
}

}  // namespace fontinfo
