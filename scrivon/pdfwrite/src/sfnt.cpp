// TrueType and OpenType font files read for embedding by glyph identifier, and their subsets.
// All numbers of an sfnt are big-endian; every read goes through Bytes, which refuses a range
// outside the data.
#include "pdfwrite/sfnt.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// Reads an sfnt file into an SfntFont and cuts its glyph program down to the glyphs in use.
// Sfnt_Read checks the table directory once and fills in metrics, name and one character per
// glyph; the subset functions look their tables up again in the bytes the font owns and lean on
// those checks, so they need a font that Sfnt_Read accepted. A TrueType subset is a new sfnt, a
// CFF subset a bare CFF table, and in both a kept glyph keeps its identifier. Field reads outside
// the data give 0, so code that must tell a missing field from a zero asks Has first. An empty
// vector means that no subset could be made.
struct Bytes {
  const uint8_t* p = nullptr;
  size_t n = 0;
  // Compares by subtraction because at + count could wrap around. With n = 10, a read of 3 bytes
  // at 8 fails, since 3 > 10 - 8.
  bool Has(size_t at, size_t count) const { return at <= n && count <= n - at; }
  uint8_t U8(size_t at) const { return Has(at, 1) ? p[at] : 0; }
  uint16_t U16(size_t at) const { return Has(at, 2) ? static_cast<uint16_t>(p[at] << 8 | p[at + 1]) : 0; }
  int16_t I16(size_t at) const { return static_cast<int16_t>(U16(at)); }
  uint32_t U32(size_t at) const {
    return Has(at, 4) ? static_cast<uint32_t>(p[at]) << 24 | static_cast<uint32_t>(p[at + 1]) << 16 |
                            static_cast<uint32_t>(p[at + 2]) << 8 | p[at + 3]
                      : 0;
  }
};

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}
// Overwrites four bytes that must already exist; at is not checked.
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The sfnt checksum: the sum of the big-endian words, the last one padded with zeros.
uint32_t CheckSum(const uint8_t* p, size_t n) {
  // The sum wraps modulo 2^32, as the format defines it.
  uint32_t sum = 0;
  for (size_t i = 0; i < n; i += 4) {
    uint32_t w = 0;
    // The bytes 01 02 03 04 05 give 0x01020304 + 0x05000000 = 0x06020304.
    for (size_t k = 0; k < 4; k++) w = w << 8 | (i + k < n ? p[i + k] : 0);
    sum += w;
  }
  return sum;
}

// An absent table gives a null p with n = 0. The view points into font.bytes, so it lasts only as
// long as that buffer stays unchanged.
Bytes TableBytes(const SfntFont& font, uint32_t tag) {
  uint32_t length = 0;
  const uint8_t* p = Sfnt_TableData(font, tag, &length);
  return {p, p ? length : 0};
}

// Characters of the cmap's best Unicode subtable, each given to its glyph when the glyph has none
// yet (the lowest character wins). The work is bounded whatever the groups claim.
void ReadUnicode(const SfntFont& font, std::vector<uint32_t>& unicode) {
  const Bytes c = TableBytes(font, Sfnt_Tag("cmap"));
  if (!c.p) return;
  const uint16_t count = c.U16(2);
  // An offset from the start of the cmap, meaningful only once bestRank is above 0.
  size_t best = 0;
  int bestRank = 0;
  for (uint16_t i = 0; i < count && c.Has(4 + 8u * i, 8); i++) {
    const uint16_t platform = c.U16(4 + 8u * i), encoding = c.U16(6 + 8u * i);
    const uint32_t offset = c.U32(8 + 8u * i);
    const uint16_t format = c.U16(offset);
    int rank = 0;
    // Format 12 reaches characters beyond 0xFFFF and format 4 does not, so it ranks higher. The
    // strict comparison below keeps the first of equally ranked subtables.
    if (format == 12 && ((platform == 3 && encoding == 10) || platform == 0)) rank = 3;
    else if (format == 4 && ((platform == 3 && encoding == 1) || platform == 0)) rank = 2;
    if (rank > bestRank) bestRank = rank, best = offset;
  }
  if (!bestRank) return;
  // One unit is spent per character visited, over all ranges together. 2^21 is 2097152, more than
  // the 1114112 code points, so a subtable that lists each character once is read in full.
  size_t budget = 1u << 21;
  // A 0 in unicode means no character yet, so the first character visited keeps the glyph. Glyph
  // 0, the missing glyph, is never given one.
  auto give = [&](uint32_t ch, uint32_t gid) {
    if (gid < unicode.size() && gid != 0 && unicode[gid] == 0) unicode[gid] = ch;
  };
  if (c.U16(best) == 12) {
    const uint32_t groups = c.U32(best + 12);
    for (uint32_t g = 0; g < groups && c.Has(best + 16 + 12ull * g, 12) && budget; g++) {
      const size_t at = best + 16 + 12ull * g;
      // Clamping last to the end of Unicode also keeps ch <= last from holding forever at the
      // largest 32-bit value.
      const uint32_t first = c.U32(at), last = std::min<uint32_t>(c.U32(at + 4), 0x10FFFF), glyph = c.U32(at + 8);
      for (uint32_t ch = first; ch <= last && budget; ch++, budget--) give(ch, glyph + (ch - first));
    }
    return;
  }
  // The subtable stores twice the number of segments.
  const uint16_t segments = c.U16(best + 6) / 2;
  // Four parallel arrays follow the header, with two bytes of padding after the first. For 3
  // segments they start at best + 14, + 22, + 28 and + 34.
  const size_t ends = best + 14, starts = ends + 2u * segments + 2, deltas = starts + 2u * segments,
               ranges = deltas + 2u * segments;
  // The last array lying inside the table proves that the three before it do too.
  if (!c.Has(ranges, 2u * segments)) return;
  for (uint16_t s = 0; s < segments; s++) {
    const uint16_t end = c.U16(ends + 2u * s), start = c.U16(starts + 2u * s), delta = c.U16(deltas + 2u * s),
                   range = c.U16(ranges + 2u * s);
    // 0xFFFF belongs to the segment that closes the list and stands for no character.
    for (uint32_t ch = start; ch <= end && ch != 0xFFFF && budget; ch++, budget--) {
      uint32_t gid;
      if (range == 0) {
        // The delta is added modulo 65536, which lets it act as a negative number: 0x41 + 0xFFC3 =
        // 0x10004, so the glyph is 4.
        gid = (ch + delta) & 0xFFFF;
      } else {
        // The range value is a byte distance from its own place in the array, not from the start
        // of the subtable. For segment 1 with range 4, the third character of the segment is read
        // at ranges + 2 + 4 + 4.
        const size_t at = ranges + 2u * s + range + 2u * (ch - start);
        gid = c.U16(at);
        // A 0 here means a missing glyph and must stay 0, so the delta is added only to other
        // values.
        if (gid) gid = (gid + delta) & 0xFFFF;
      }
      give(ch, gid);
    }
  }
}

// Takes the first record with name identifier 6 that still has characters after filtering; gives
// an empty string when there is none.
std::string ReadPostScriptName(const SfntFont& font) {
  const Bytes t = TableBytes(font, Sfnt_Tag("name"));
  if (!t.p) return std::string();
  const uint16_t count = t.U16(2), strings = t.U16(4);
  for (uint16_t i = 0; i < count && t.Has(6 + 12u * i, 12); i++) {
    const size_t r = 6 + 12u * i;
    const uint16_t platform = t.U16(r), id = t.U16(r + 6), length = t.U16(r + 8), offset = t.U16(r + 10);
    if (id != 6 || !t.Has(static_cast<size_t>(strings) + offset, length)) continue;
    const uint8_t* s = t.p + strings + offset;
    std::string name;
    // These platforms store two bytes per character, high byte first; the others are read as
    // single bytes.
    if (platform == 3 || platform == 0) {
      // Only printable ASCII without the space is kept, so 00 41 00 20 00 42 becomes AB. An odd
      // last byte is ignored.
      for (uint16_t k = 0; k + 1 < length; k += 2)
        if (s[k] == 0 && s[k + 1] > 32 && s[k + 1] < 127) name += static_cast<char>(s[k + 1]);
    } else {
      for (uint16_t k = 0; k < length; k++)
        if (s[k] > 32 && s[k] < 127) name += static_cast<char>(s[k]);
    }
    // A PostScript name holds none of the PDF name delimiters.
    name.erase(std::remove_if(name.begin(), name.end(), [](char ch) { return strchr("()<>[]{}/%#", ch) != nullptr; }),
               name.end());
    if (!name.empty()) return name;
  }
  return std::string();
}

// ---- CFF -------------------------------------------------------------------------------------

struct CffIndex {
  size_t start = 0, end = 0;  // the INDEX's bytes
  std::vector<uint32_t> offsets;  // count + 1, absolute positions of the elements' bounds
};

// On success x->end is the position just after the INDEX, where a following structure can be read.
// An empty INDEX leaves offsets empty instead of holding one bound, so callers must test for that
// before taking size() - 1.
bool ReadIndex(const Bytes& d, size_t at, CffIndex* x) {
  x->start = at;
  x->offsets.clear();
  if (!d.Has(at, 2)) return false;
  const uint16_t count = d.U16(at);
  if (count == 0) {
    // An empty INDEX is its two count bytes alone, with no offset size or offsets.
    x->end = at + 2;
    return true;
  }
  const uint8_t size = d.U8(at + 2);
  if (size < 1 || size > 4 || !d.Has(at + 3, static_cast<size_t>(count + 1) * size)) return false;
  // Stored offsets start at 1, so they count from the byte before the data. With at = 0, count = 2
  // and size = 1 the offsets fill bytes 3 to 5, data is 5 and the first element starts at 6.
  const size_t data = at + 3 + static_cast<size_t>(count + 1) * size - 1;
  uint32_t previous = 1;
  for (uint32_t i = 0; i <= count; i++) {
    uint32_t v = 0;
    for (uint8_t k = 0; k < size; k++) v = v << 8 | d.U8(at + 3 + static_cast<size_t>(i) * size + k);
    // Starting previous at 1 refuses an offset of 0, and the order test means that no element has
    // a negative length.
    if (v < previous || !d.Has(data, v)) return false;
    previous = v;
    x->offsets.push_back(static_cast<uint32_t>(data + v));
  }
  x->end = x->offsets.back();
  return true;
}

// An INDEX of the elements, with the smallest offset size that holds them.
void WriteIndex(std::vector<uint8_t>& out, const std::vector<std::vector<uint8_t>>& items) {
  // The count field has 16 bits, so items may number at most 65535.
  Put16(out, static_cast<uint32_t>(items.size()));
  if (items.empty()) return;
  // The largest offset is one more than the sum of the sizes: 255 bytes of data reach offset 256
  // and already need two-byte offsets.
  size_t total = 1;
  for (const auto& item : items) total += item.size();
  const uint8_t size = total < 0x100 ? 1 : total < 0x10000 ? 2 : total < 0x1000000 ? 3 : 4;
  out.push_back(size);
  uint32_t offset = 1;
  auto put = [&](uint32_t v) {
    for (int k = size - 1; k >= 0; k--) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  put(offset);
  for (const auto& item : items) put(offset += static_cast<uint32_t>(item.size()));
  for (const auto& item : items) out.insert(out.end(), item.begin(), item.end());
}

// One DICT entry: its operands' bytes and integer values, and its operator (12 x as 1200 + x).
struct DictEntry {
  // The encoded bytes, which are what WriteDict writes. An operand left alone comes back byte for
  // byte, and a changed number must be changed here, not in values.
  std::vector<std::vector<uint8_t>> operands;
  std::vector<int64_t> values;
  // False for a real number, whose entry in values is then 0.
  std::vector<bool> integer;
  int op = 0;
};

// Appends the entries between at and end. It fails on a reserved byte, on an entry cut off by the
// end, and on operands left over with no operator after them.
bool ParseDict(const Bytes& d, size_t at, size_t end, std::vector<DictEntry>* entries) {
  DictEntry e;
  while (at < end) {
    const uint8_t b = d.U8(at);
    size_t size;
    int64_t value = 0;
    bool integer = true;
    if (b <= 21) {
      e.op = b == 12 ? 1200 + d.U8(at + 1) : b;
      at += b == 12 ? 2 : 1;
      // The second byte of a two-byte operator may lie beyond the end of the DICT.
      if (at > end) return false;
      entries->push_back(e);
      e = DictEntry{};
      continue;
    }
    if (b == 28) size = 3, value = d.I16(at + 1);
    else if (b == 29) size = 5, value = static_cast<int32_t>(d.U32(at + 1));
    else if (b == 30) {
      // A real number is a run of half-bytes closed by 0xF. The bytes 30, 0x0A, 0x5F spell 0.5,
      // and size ends at 3.
      size = 1;
      integer = false;
      for (;;) {
        if (at + size >= end) return false;
        const uint8_t nibbles = d.U8(at + size++);
        if ((nibbles & 0x0F) == 0x0F || (nibbles >> 4) == 0x0F) break;
      }
    } else if (b >= 32 && b <= 246) size = 1, value = b - 139;
    else if (b >= 247 && b <= 250) size = 2, value = (b - 247) * 256 + d.U8(at + 1) + 108;
    else if (b >= 251 && b <= 254) size = 2, value = -(b - 251) * 256 - d.U8(at + 1) - 108;
    else return false;
    if (at + size > end) return false;
    e.operands.emplace_back(d.p + at, d.p + at + size);
    e.values.push_back(value);
    e.integer.push_back(integer);
    at += size;
  }
  return e.operands.empty();
}

// The five-byte form is used whatever the value, so an offset can be filled in later without
// changing the size of its DICT. 1000 becomes 29 0 0 3 232.
std::vector<uint8_t> Int32Operand(int64_t v) {
  const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(v));
  return {29, static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
          static_cast<uint8_t>(u)};
}

std::vector<uint8_t> WriteDict(const std::vector<DictEntry>& entries) {
  std::vector<uint8_t> out;
  for (const DictEntry& e : entries) {
    for (const auto& o : e.operands) out.insert(out.end(), o.begin(), o.end());
    if (e.op >= 1200) {
      out.push_back(12);
      out.push_back(static_cast<uint8_t>(e.op - 1200));
    } else {
      out.push_back(static_cast<uint8_t>(e.op));
    }
  }
  return out;
}

}  // namespace

// When a tag occurs twice the first directory entry wins. The offset is not checked here:
// Sfnt_Read has refused tables outside the file. The pointer belongs to the font's buffer.
const uint8_t* Sfnt_TableData(const SfntFont& font, uint32_t tag, uint32_t* length) {
  for (const SfntTable& t : font.tables)
    if (t.tag == tag) {
      *length = t.length;
      return font.bytes.data() + t.offset;
    }
  *length = 0;
  return nullptr;
}

// On failure the font is left empty and error holds the reason; on success error is not touched.
bool Sfnt_Read(std::vector<uint8_t> bytes, int index, SfntFont* font, std::string* error) {
  *font = SfntFont{};
  // The move comes before d is made, so that d and the later table lookups view the buffer the
  // font keeps.
  font->bytes = std::move(bytes);
  const Bytes d{font->bytes.data(), font->bytes.size()};
  // Clearing the font releases the buffer that d views, so nothing may be read through d after
  // this.
  auto fail = [&](const char* why) {
    *error = why;
    *font = SfntFont{};
    return false;
  };
  size_t base = 0;
  if (d.U32(0) == Sfnt_Tag("ttcf")) {
    // A collection lists its members' directory offsets from byte 12; the one for index 2 is at
    // byte 20.
    const uint32_t members = d.U32(8);
    if (index < 0 || static_cast<uint32_t>(index) >= members || !d.Has(12 + 4u * static_cast<size_t>(index), 4))
      return fail("no such member of the font collection");
    base = d.U32(12 + 4u * static_cast<size_t>(index));
  } else if (index != 0) {
    return fail("no such member: the file holds one font");
  }
  const uint32_t version = d.U32(base);
  if (version != 0x00010000 && version != Sfnt_Tag("OTTO") && version != Sfnt_Tag("true"))
    return fail("not a TrueType or OpenType font");
  const uint16_t count = d.U16(base + 4);
  if (!d.Has(base + 12, 16u * count)) return fail("the table directory lies outside the file");
  for (uint16_t i = 0; i < count; i++) {
    const size_t r = base + 12 + 16u * i;
    // Table offsets count from the start of the file even inside a collection, so base is not
    // added. The checksum at r + 4 is not read.
    SfntTable t{d.U32(r), d.U32(r + 8), d.U32(r + 12)};
    if (!d.Has(t.offset, t.length)) return fail("a table lies outside the file");
    font->tables.push_back(t);
  }
  const Bytes head = TableBytes(*font, Sfnt_Tag("head")), hhea = TableBytes(*font, Sfnt_Tag("hhea")),
              maxp = TableBytes(*font, Sfnt_Tag("maxp")), hmtx = TableBytes(*font, Sfnt_Tag("hmtx"));
  // These lengths cover the fixed fields read below. Sfnt_SubsetTrueType also relies on them when
  // it patches bytes of maxp and hhea without a check of its own.
  if (head.n < 54 || hhea.n < 36 || maxp.n < 6 || !hmtx.p) return fail("head, hhea, maxp or hmtx is missing or short");
  font->units_per_em = head.U16(18);
  if (font->units_per_em < 16 || font->units_per_em > 16384) return fail("unitsPerEm out of range");
  for (int i = 0; i < 4; i++) font->bbox[i] = head.I16(36 + 2u * static_cast<size_t>(i));
  font->long_loca = head.I16(50) != 0;
  font->ascent = hhea.I16(4);
  font->descent = hhea.I16(6);
  font->glyph_count = maxp.U16(4);
  const uint16_t metrics = hhea.U16(34);
  // At least one full record is needed, since the advance lookup below uses metrics - 1.
  if (metrics == 0 || !hmtx.Has(0, 4u * metrics)) return fail("hmtx is shorter than hhea says");
  font->advances.resize(font->glyph_count);
  // Glyphs beyond the full records share the last advance: with metrics = 3, glyph 7 reads the
  // record at byte 8.
  for (uint32_t g = 0; g < font->glyph_count; g++) font->advances[g] = hmtx.U16(4u * std::min<uint32_t>(g, metrics - 1u));
  uint32_t n = 0;
  // The tables present decide the kind of outlines, not the version number at the start.
  font->cff = Sfnt_TableData(*font, Sfnt_Tag("CFF "), &n) != nullptr;
  if (!font->cff && (!Sfnt_TableData(*font, Sfnt_Tag("glyf"), &n) || !Sfnt_TableData(*font, Sfnt_Tag("loca"), &n)))
    return fail("no glyph outlines (neither glyf and loca nor CFF)");
  const Bytes os2 = TableBytes(*font, Sfnt_Tag("OS/2"));
  // The capital height exists from version 2 of the table on; otherwise the ascent takes its
  // place.
  font->cap_height = os2.U16(0) >= 2 && os2.n >= 90 ? os2.I16(88) : font->ascent;
  const Bytes post = TableBytes(*font, Sfnt_Tag("post"));
  // A 16.16 number cut towards zero, so -12.5 gives -12.
  if (post.n >= 8) font->italic_angle = static_cast<int16_t>(static_cast<int32_t>(post.U32(4)) / 65536);
  font->postscript_name = ReadPostScriptName(*font);
  // Must be sized first: ReadUnicode takes the glyph count from this vector and treats 0 as a free
  // place.
  font->unicode.assign(font->glyph_count, 0);
  ReadUnicode(*font, font->unicode);
  return true;
}

// Keeps the used glyphs, glyph 0 and every component they reach, then writes a new sfnt around
// them. A used vector shorter than the glyph count leaves the remaining glyphs unused.
std::vector<uint8_t> Sfnt_SubsetTrueType(const SfntFont& font, const std::vector<bool>& used) {
  const Bytes glyf = TableBytes(font, Sfnt_Tag("glyf")), loca = TableBytes(font, Sfnt_Tag("loca"));
  const Bytes head = TableBytes(font, Sfnt_Tag("head"));
  const uint32_t glyphs = font.glyph_count;
  if (!glyf.p || !loca.p || head.n < 54 || glyphs == 0) return {};
  // loca holds one more entry than there are glyphs, since a glyph ends where the next begins.
  if (!loca.Has(0, (font.long_loca ? 4u : 2u) * (glyphs + 1u))) return {};
  // The short form stores half the offset: 50 means byte 100.
  auto bound = [&](uint32_t g) -> uint32_t {
    return font.long_loca ? loca.U32(4u * g) : 2u * static_cast<uint32_t>(loca.U16(2u * g));
  };
  // The glyph's bytes, empty when loca gives no sound range for it.
  auto range = [&](uint32_t g, uint32_t* start, uint32_t* size) {
    const uint32_t a = bound(g), b = bound(g + 1);
    *start = a;
    *size = b > a && glyf.Has(a, b - a) ? b - a : 0;
  };
  std::vector<bool> keep(glyphs, false);
  // A list of glyphs still to visit, which grows as composites name their components. The keep
  // test below ends the walk even when composites refer to each other in a circle.
  std::vector<uint32_t> work = {0};
  for (uint32_t g = 0; g < glyphs && g < used.size(); g++)
    if (used[g]) work.push_back(g);
  while (!work.empty()) {
    const uint32_t g = work.back();
    work.pop_back();
    if (g >= glyphs || keep[g]) continue;
    keep[g] = true;
    uint32_t start, size;
    range(g, &start, &size);
    // A glyph header takes 10 bytes, and a contour count of 0 or more marks a simple glyph with no
    // components.
    if (size < 10 || glyf.I16(start) >= 0) continue;
    // A composite: its components, each flags, glyph, arguments and transform.
    size_t at = start + 10;
    const size_t end = start + size;
    for (int guard = 0; guard < 4096 && at + 4 <= end; guard++) {
      const uint16_t flags = glyf.U16(at);
      // An identifier beyond the font may be pushed here; it is dropped when popped.
      work.push_back(glyf.U16(at + 2));
      // The record's length depends on its flags: four bytes, then arguments as words or bytes,
      // then one, two or four scale numbers of two bytes. Flags 0x2B give 4 + 4 + 2 = 10.
      at += 4 + ((flags & 0x1) ? 4 : 2) + ((flags & 0x8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0);
      // Without this flag the component was the last one.
      if (!(flags & 0x20)) break;
    }
  }
  // The font ends after its last kept glyph: identifiers keep their meaning, and the tables
  // of every glyph (loca, hmtx) get no longer than they need to be.
  uint32_t last = 0;
  for (uint32_t g = 0; g < glyphs; g++)
    if (keep[g]) last = g;
  // At least 1, because glyph 0 is in the work list from the start.
  const uint32_t kept = last + 1;
  std::vector<uint8_t> newGlyf, newLoca;
  for (uint32_t g = 0; g < kept; g++) {
    // Written for dropped glyphs too. Their offset equals the next one, which marks an empty glyph
    // and keeps the later identifiers in place.
    Put32(newLoca, static_cast<uint32_t>(newGlyf.size()));
    uint32_t start, size;
    range(g, &start, &size);
    if (!keep[g] || size == 0) continue;
    newGlyf.insert(newGlyf.end(), glyf.p + start, glyf.p + start + size);
    while (newGlyf.size() % 4) newGlyf.push_back(0);
  }
  // The closing entry, which ends the last glyph.
  Put32(newLoca, static_cast<uint32_t>(newGlyf.size()));
  std::vector<uint8_t> newHead(head.p, head.p + head.n);
  Set32(newHead, 8, 0);  // checkSumAdjustment, set below
  newHead[50] = 0, newHead[51] = 1;  // long loca offsets
  const Bytes maxp = TableBytes(font, Sfnt_Tag("maxp")), hhea = TableBytes(font, Sfnt_Tag("hhea")),
              hmtx = TableBytes(font, Sfnt_Tag("hmtx"));
  std::vector<uint8_t> newMaxp(maxp.p, maxp.p + maxp.n), newHhea(hhea.p, hhea.p + hhea.n), newHmtx;
  newMaxp[4] = static_cast<uint8_t>(kept >> 8), newMaxp[5] = static_cast<uint8_t>(kept);
  // There can be no more full records than glyphs.
  const uint32_t metrics = std::min<uint32_t>(hhea.U16(34), kept);
  newHhea[34] = static_cast<uint8_t>(metrics >> 8), newHhea[35] = static_cast<uint8_t>(metrics);
  for (uint32_t g = 0; g < kept; g++) {
    // If g reaches metrics, metrics equals the old record count, so the subtraction cannot go
    // below zero. With 3 old records, the side bearing of glyph 5 is at 12 + 2 * 2 = 16.
    const size_t at = g < metrics ? 4u * g : 4u * hhea.U16(34) + 2u * (g - hhea.U16(34));
    // U8 gives 0 past the end, so missing side bearings are written as zeros.
    for (size_t k = 0; k < (g < metrics ? 4u : 2u); k++) newHmtx.push_back(hmtx.U8(at + k));
  }

  struct Out {
    uint32_t tag;
    std::vector<uint8_t> data;
  };
  std::vector<Out> tables;
  // In the order of their tags, as the directory lists them.
  static const uint32_t kKept[] = {Sfnt_Tag("cvt "), Sfnt_Tag("fpgm"), Sfnt_Tag("glyf"), Sfnt_Tag("head"), Sfnt_Tag("hhea"),
                                   Sfnt_Tag("hmtx"), Sfnt_Tag("loca"), Sfnt_Tag("maxp"), Sfnt_Tag("prep")};
  // The tables rebuilt above go in under their own tags; the remaining three are copied if the
  // font has them, and other tables are left out.
  for (const uint32_t t : kKept) {
    if (t == Sfnt_Tag("glyf")) tables.push_back({t, newGlyf});
    else if (t == Sfnt_Tag("loca")) tables.push_back({t, newLoca});
    else if (t == Sfnt_Tag("head")) tables.push_back({t, newHead});
    else if (t == Sfnt_Tag("maxp")) tables.push_back({t, newMaxp});
    else if (t == Sfnt_Tag("hhea")) tables.push_back({t, newHhea});
    else if (t == Sfnt_Tag("hmtx")) tables.push_back({t, newHmtx});
    else if (const Bytes b = TableBytes(font, t); b.p) tables.push_back({t, std::vector<uint8_t>(b.p, b.p + b.n)});
  }
  std::vector<uint8_t> out;
  const uint16_t n = static_cast<uint16_t>(tables.size());
  // The largest power of two not above n, for the directory's binary search fields. Nine tables
  // give power 8 and log2 3, so the fields are 128, 3 and 16.
  uint16_t power = 1, log2 = 0;
  while (power * 2 <= n) power *= 2, log2++;
  Put32(out, 0x00010000);
  Put16(out, n);
  Put16(out, power * 16u);
  Put16(out, log2);
  Put16(out, n * 16u - power * 16u);
  size_t offset = 12 + 16u * n, headAt = 0;
  for (const Out& t : tables) {
    Put32(out, t.tag);
    // For head this is taken while its adjustment field is still zero, as the format requires.
    Put32(out, CheckSum(t.data.data(), t.data.size()));
    Put32(out, static_cast<uint32_t>(offset));
    Put32(out, static_cast<uint32_t>(t.data.size()));
    if (t.tag == Sfnt_Tag("head")) headAt = offset;
    // Must round up just as the padding in the next loop does, or the directory would point to the
    // wrong bytes. The length written above stays unpadded.
    offset += (t.data.size() + 3) & ~static_cast<size_t>(3);
  }
  for (const Out& t : tables) {
    out.insert(out.end(), t.data.begin(), t.data.end());
    while (out.size() % 4) out.push_back(0);
  }
  // Needs the complete file with the field still zero. The value makes the sum of the whole file
  // come to 0xB1B0AFBA.
  if (headAt) Set32(out, headAt + 8, 0xB1B0AFBAu - CheckSum(out.data(), out.size()));
  return out;
}

namespace {

// The INDEX's elements (the bytes after its header), count first.
bool IndexItems(const std::vector<uint8_t>& index, std::vector<std::vector<uint8_t>>* items) {
  Bytes b{index.data(), index.size()};
  CffIndex x;
  if (!ReadIndex(b, 0, &x)) return false;
  // The i + 1 form also holds for an empty INDEX, where size() - 1 would wrap around.
  for (size_t i = 0; i + 1 < x.offsets.size(); i++) items->emplace_back(index.data() + x.offsets[i], index.data() + x.offsets[i + 1]);
  return true;
}

// A name-keyed font as a CID-keyed one (Adobe-Identity-0) whose CIDs are its glyph identifiers,
// so that the glyph names and the strings go: the Top DICT's numbers kept (no strings, no
// Encoding), the charset the identity, one Font DICT with the Private DICT (its subroutines just
// after it) for every glyph, the glyphs after the last one kept cut off.  Empty when it cannot be
// made (the caller keeps the name-keyed program).
std::vector<uint8_t> CidKeyed(const Bytes& d, const CffIndex& names, const std::vector<DictEntry>& top, int64_t privateAt,
                              int64_t privateSize, bool hasLocals, const std::vector<uint8_t>& globals,
                              const std::vector<uint8_t>& charstringIndex, const std::vector<uint8_t>& locals,
                              const std::vector<bool>& used) {
  std::vector<std::vector<uint8_t>> glyphs;
  // Without a Private DICT there is nothing for the Font DICT to point to.
  if (privateAt < 0 || !IndexItems(charstringIndex, &glyphs) || glyphs.empty() || glyphs.size() > 65535) return {};
  size_t count = 1;  // .notdef always
  for (size_t g = 0; g < glyphs.size() && g < used.size(); g++)
    if (used[g]) count = g + 1;
  glyphs.resize(count);
  // The Private DICT with its subroutines' offset as a five-byte integer.
  std::vector<DictEntry> priv;
  if (!ParseDict(d, static_cast<size_t>(privateAt), static_cast<size_t>(privateAt + privateSize), &priv)) return {};
  bool subrsEntry = false;
  for (DictEntry& e : priv)
    if (e.op == 19) {
      // A subroutine entry is accepted only if the caller has read the subroutines it names.
      if (e.values.size() != 1 || !hasLocals) return {};
      // A placeholder of the final width, so that the DICT can be measured before its real offset
      // is known.
      e.operands[0] = Int32Operand(0);
      subrsEntry = true;
    }
  std::vector<uint8_t> privateDict = WriteDict(priv);
  // The offset counts from the start of the Private DICT, and the subroutines are written straight
  // after it, so it equals the DICT's own size. A DICT of 40 bytes gets offset 40.
  if (subrsEntry) {
    for (DictEntry& e : priv)
      if (e.op == 19) e.operands[0] = Int32Operand(static_cast<int64_t>(privateDict.size()));
    privateDict = WriteDict(priv);
  }
  // Operators of the Top DICT that name strings, or that the rebuilt layout replaces.
  auto dropped = [](int op) {
    // Operators 15 and 17, and 1234, 1236 and 1237 from the range below, return with new values in
    // topIndex; 18 moves into the Font DICT.
    static const int kOps[] = {0, 1, 2, 3, 4, 13, 14, 15, 16, 17, 18, 1200, 1220, 1221, 1222, 1238};
    for (int o : kOps)
      if (op == o) return true;
    return op >= 1230 && op <= 1237;
  };
  auto operand = [](int64_t v) { return Int32Operand(v); };
  auto entry = [&](int op, std::vector<int64_t> values) {
    DictEntry e;
    e.op = op;
    for (int64_t v : values) e.operands.push_back(operand(v)), e.values.push_back(v), e.integer.push_back(true);
    return e;
  };
  // charset (identity: CIDs 1 .. count - 1 in one range) and FDSelect (every glyph in Font DICT 0).
  std::vector<uint8_t> charset;
  // A format 2 range stores its first CID and how many follow it. For count = 5 it holds 1 and 3,
  // meaning CIDs 1 to 4. With .notdef alone, format 0 has no entries.
  if (count > 1) {
    charset.push_back(2);
    Put16(charset, 1);
    Put16(charset, static_cast<uint32_t>(count - 2));
  } else {
    charset.push_back(0);
  }
  // Format 3 with one range: it starts at glyph 0, selects Font DICT 0 and is closed by the glyph
  // count.
  std::vector<uint8_t> fdselect = {3};
  Put16(fdselect, 1);
  Put16(fdselect, 0);
  fdselect.push_back(0);
  Put16(fdselect, static_cast<uint32_t>(count));
  std::vector<uint8_t> strings;
  // CFF predefines strings 0 to 390, so these two get the numbers 391 and 392 used by the ROS
  // entry.
  WriteIndex(strings, {{'A', 'd', 'o', 'b', 'e'}, {'I', 'd', 'e', 'n', 't', 'i', 't', 'y'}});
  std::vector<uint8_t> charstrings;
  WriteIndex(charstrings, glyphs);
  std::vector<uint8_t> nameIndex(d.p + names.start, d.p + names.end);

  // Offsets as five-byte integers: the sizes are known before the offsets.
  auto topIndex = [&](int64_t charsetAt, int64_t fdselectAt, int64_t charstringsAt, int64_t fdarrayAt) {
    std::vector<DictEntry> t;
    // ROS has to be the first operator of a CID-keyed Top DICT.
    t.push_back(entry(1230, {391, 392, 0}));  // ROS: the two strings, supplement 0
    for (const DictEntry& e : top)
      if (!dropped(e.op)) t.push_back(e);
    t.push_back(entry(1234, {static_cast<int64_t>(count)}));
    t.push_back(entry(15, {charsetAt}));
    t.push_back(entry(17, {charstringsAt}));
    t.push_back(entry(1236, {fdarrayAt}));
    t.push_back(entry(1237, {fdselectAt}));
    std::vector<uint8_t> index;
    WriteIndex(index, {WriteDict(t)});
    return index;
  };
  auto fdArray = [&](int64_t at) {
    std::vector<uint8_t> index;
    WriteIndex(index, {WriteDict({entry(18, {static_cast<int64_t>(privateDict.size()), at})})});
    return index;
  };
  // Built once with zeros just for their sizes, which the real offsets cannot change.
  const size_t topSize = topIndex(0, 0, 0, 0).size(), fdarraySize = fdArray(0).size();
  // The 4 is the header. This chain of sums must follow the order in which the parts are appended
  // below.
  const int64_t charsetAt = static_cast<int64_t>(4 + nameIndex.size() + topSize + strings.size() + globals.size());
  const int64_t fdselectAt = charsetAt + static_cast<int64_t>(charset.size());
  const int64_t charstringsAt = fdselectAt + static_cast<int64_t>(fdselect.size());
  const int64_t fdarrayAt = charstringsAt + static_cast<int64_t>(charstrings.size());
  const int64_t privateNewAt = fdarrayAt + static_cast<int64_t>(fdarraySize);
  std::vector<uint8_t> out = {1, 0, 4, 4};
  out.insert(out.end(), nameIndex.begin(), nameIndex.end());
  const std::vector<uint8_t> topBytes = topIndex(charsetAt, fdselectAt, charstringsAt, fdarrayAt);
  if (topBytes.size() != topSize) return {};
  out.insert(out.end(), topBytes.begin(), topBytes.end());
  out.insert(out.end(), strings.begin(), strings.end());
  out.insert(out.end(), globals.begin(), globals.end());
  out.insert(out.end(), charset.begin(), charset.end());
  out.insert(out.end(), fdselect.begin(), fdselect.end());
  out.insert(out.end(), charstrings.begin(), charstrings.end());
  const std::vector<uint8_t> fd = fdArray(privateNewAt);
  out.insert(out.end(), fd.begin(), fd.end());
  out.insert(out.end(), privateDict.begin(), privateDict.end());
  if (subrsEntry) out.insert(out.end(), locals.begin(), locals.end());
  return out;
}

}  // namespace

// Tries the CID-keyed form first, then a rewrite in place that keeps the names. It returns the
// whole table where the font is left as it is, and an empty vector where its basic structures
// cannot be read.
std::vector<uint8_t> Sfnt_SubsetCFF(const SfntFont& font, const std::vector<bool>& used) {
  const Bytes d = TableBytes(font, Sfnt_Tag("CFF "));
  if (!d.p || d.n < 4) return {};
  const std::vector<uint8_t> whole(d.p, d.p + d.n);
  CffIndex names, tops, strings, globals, charstrings, locals;
  // The header's third byte gives its size; each of the four INDEXes then starts where the one
  // before it ends.
  if (!ReadIndex(d, d.U8(2), &names) || !ReadIndex(d, names.end, &tops) || !ReadIndex(d, tops.end, &strings) ||
      !ReadIndex(d, strings.end, &globals))
    return {};
  if (tops.offsets.size() != 2) return whole;  // not one font
  std::vector<DictEntry> top;
  if (!ParseDict(d, tops.offsets[0], tops.offsets[1], &top)) return whole;
  // -1 stands for an entry the DICT does not have.
  int64_t cs = -1, privateSize = 0, privateAt = -1, subrsAt = -1;
  for (const DictEntry& e : top) {
    if (e.op == 1230) return whole;  // ROS: CID-keyed
    if (e.op == 17 && e.values.size() == 1) cs = e.values[0];
    if (e.op == 18 && e.values.size() == 2) privateSize = e.values[0], privateAt = e.values[1];
  }
  if (cs < static_cast<int64_t>(globals.end) || !ReadIndex(d, static_cast<size_t>(cs), &charstrings) ||
      charstrings.offsets.size() < 2)
    return {};
  if (privateAt >= 0) {
    if (privateSize < 0 || !d.Has(static_cast<size_t>(privateAt), static_cast<size_t>(privateSize))) return {};
    std::vector<DictEntry> priv;
    if (!ParseDict(d, static_cast<size_t>(privateAt), static_cast<size_t>(privateAt + privateSize), &priv)) return whole;
    // This offset counts from the start of the Private DICT, not of the table.
    for (const DictEntry& e : priv)
      if (e.op == 19 && e.values.size() == 1) subrsAt = privateAt + e.values[0];
    if (subrsAt >= 0 && !ReadIndex(d, static_cast<size_t>(subrsAt), &locals)) return {};
  }

  // The subroutines the kept glyphs call, found by running their charstrings' operators.
  const size_t count = charstrings.offsets.size() - 1;
  std::vector<bool> keep(count, false), keepGlobal, keepLocal;
  keepGlobal.assign(globals.offsets.empty() ? 0 : globals.offsets.size() - 1, false);
  keepLocal.assign(locals.offsets.empty() ? 0 : locals.offsets.size() - 1, false);
  // Charstrings store subroutine numbers less this bias, so that small operands reach more of
  // them. With 200 subroutines, operand -107 calls number 0.
  auto bias = [](size_t n) { return n < 1240 ? 107 : n < 33900 ? 1131 : 32768; };
  // The argument stack is one for the glyph: subroutines leave numbers to their callers.
  struct Trace {
    std::vector<int64_t> stack;
    int stems = 0;
    int depth = 0;
    // Counted over the glyph and its nested calls together, which bounds calls that fan out as
    // well as long charstrings.
    int steps = 0;
    // Set by endchar, which ends the glyph even from inside a subroutine, so callers must stop as
    // well.
    bool done = false;
  };
  // One charstring's bytes; false when it cannot be followed (then every subroutine is kept).
  std::function<bool(size_t, size_t, Trace&)> run = [&](size_t at, size_t end, Trace& t) -> bool {
    std::vector<int64_t>& stack = t.stack;
    while (at < end && !t.done) {
      if (++t.steps > 1000000 || stack.size() > 96) return false;
      const uint8_t b = d.U8(at);
      if (b >= 32 || b == 28) {
        int64_t v;
        if (b == 28) v = d.I16(at + 1), at += 3;
        else if (b <= 246) v = b - 139, at += 1;
        else if (b <= 250) v = (b - 247) * 256 + d.U8(at + 1) + 108, at += 2;
        else if (b <= 254) v = -(b - 251) * 256 - d.U8(at + 1) - 108, at += 2;
        else v = static_cast<int32_t>(d.U32(at + 1)) >> 16, at += 5;  // 16.16: its integer part
        stack.push_back(v);
        continue;
      }
      at++;
      switch (b) {
        case 1: case 3: case 18: case 23:  // hstem vstem hstemhm vstemhm
          // Each stem takes two numbers. An odd one is the glyph's width, which the division
          // drops: 5 numbers give 2 stems.
          t.stems += static_cast<int>(stack.size() / 2);
          stack.clear();
          break;
        case 19: case 20:  // hintmask cntrmask: an implicit vstem first, then the mask bytes
          t.stems += static_cast<int>(stack.size() / 2);
          stack.clear();
          // One bit per stem, rounded up to bytes: 9 stems take 2. A wrong stem count would make
          // mask bytes read as operators.
          at += static_cast<size_t>((t.stems + 7) / 8);
          break;
        case 10: case 29: {  // callsubr callgsubr
          if (stack.empty()) return false;
          std::vector<bool>& marks = b == 10 ? keepLocal : keepGlobal;
          const CffIndex& x = b == 10 ? locals : globals;
          // marks has one entry per subroutine, so its size is the count that sets the bias.
          const int64_t i = stack.back() + bias(marks.size());
          stack.pop_back();
          if (i < 0 || static_cast<size_t>(i) >= marks.size() || t.depth >= 10) return false;
          marks[static_cast<size_t>(i)] = true;
          t.depth++;
          if (!run(x.offsets[static_cast<size_t>(i)], x.offsets[static_cast<size_t>(i) + 1], t)) return false;
          t.depth--;
          break;
        }
        case 11:  // return
          // The stack is left alone, because the caller may use the numbers on it.
          return true;
        case 14:  // endchar
          t.done = true;
          return true;
        case 12:
          // Two-byte operators are skipped, not computed. A subroutine call straight after one
          // finds the stack empty and makes run fail, which keeps all subroutines.
          at++;
          stack.clear();
          break;
        default:
          stack.clear();
          break;
      }
    }
    return true;
  };
  bool traced = true;
  for (size_t g = 0; g < count; g++) {
    if (g != 0 && !(g < used.size() && used[g])) continue;
    keep[g] = true;
    Trace t;
    // After the first failure further tracing is pointless, but the loop goes on to mark the
    // remaining glyphs.
    if (traced && !run(charstrings.offsets[g], charstrings.offsets[g + 1], t)) traced = false;
  }
  if (!traced) keepGlobal.assign(keepGlobal.size(), true), keepLocal.assign(keepLocal.size(), true);

  // The INDEXes rewritten: a dropped glyph becomes endchar, a dropped subroutine return.
  auto rebuilt = [&](const CffIndex& x, const std::vector<bool>& marks, uint8_t stand_in) {
    // The items keep their number and order, so glyph identifiers, subroutine numbers and the bias
    // stay valid.
    std::vector<std::vector<uint8_t>> items;
    for (size_t i = 0; i + 1 < x.offsets.size(); i++) {
      if (marks[i])
        items.emplace_back(d.p + x.offsets[i], d.p + x.offsets[i + 1]);
      else
        items.push_back({stand_in});
    }
    std::vector<uint8_t> out;
    WriteIndex(out, items);
    return out;
  };
  if (std::vector<uint8_t> cid = CidKeyed(d, names, top, privateAt, privateSize, subrsAt >= 0,
                                           rebuilt(globals, keepGlobal, 11), rebuilt(charstrings, keep, 14),
                                           subrsAt >= 0 ? rebuilt(locals, keepLocal, 11) : std::vector<uint8_t>(), used);
      !cid.empty())
    return cid;
  // A byte range of the old table, end excluded, and what replaces it.
  struct Region {
    size_t start, end;
    std::vector<uint8_t> bytes;
  };
  // The Top DICT's bytes stay empty for now, since its offsets depend on the sizes of the other
  // regions.
  std::vector<Region> regions = {{tops.start, tops.end, {}},
                                 {globals.start, globals.end, rebuilt(globals, keepGlobal, 11)},
                                 {charstrings.start, charstrings.end, rebuilt(charstrings, keep, 14)}};
  if (subrsAt >= 0) regions.push_back({locals.start, locals.end, rebuilt(locals, keepLocal, 11)});
  std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.start < b.start; });
  // Once sorted by start, comparing neighbours is enough to find an overlap.
  for (size_t i = 1; i < regions.size(); i++)
    if (regions[i].start < regions[i - 1].end) return whole;  // overlapping structures
  // Where an old offset lands: shifted by the growth of every region before it.
  auto map = [&](int64_t o) {
    // If bytes 100 to 200 shrink to 40, offset 250 becomes 190, offset 100 stays and 150 gives -1.
    int64_t shift = 0;
    for (const Region& r : regions) {
      if (static_cast<int64_t>(r.start) >= o) break;
      if (static_cast<int64_t>(r.end) > o) return int64_t{-1};  // inside a rewritten structure
      shift += static_cast<int64_t>(r.bytes.size()) - static_cast<int64_t>(r.end - r.start);
    }
    return o + shift;
  };
  // The Top DICT with its offsets as five-byte integers, so that its size is known before them.
  auto topIndex = [&]() -> std::vector<uint8_t> {
    std::vector<DictEntry> t = top;
    for (DictEntry& e : t) {
      // Small values of charset and Encoding name predefined sets and must not be shifted.
      const bool offset = ((e.op == 15 || e.op == 16) && e.values.size() == 1 && e.values[0] > 2) ||
                          (e.op == 17 && e.values.size() == 1);
      if (offset) e.operands[0] = Int32Operand(map(e.values[0]));
      if (e.op == 18 && e.values.size() == 2) e.operands[1] = Int32Operand(map(privateAt));
    }
    std::vector<uint8_t> index;
    WriteIndex(index, {WriteDict(t)});
    return index;
  };
  Region& topRegion = *std::find_if(regions.begin(), regions.end(), [&](const Region& r) { return r.start == tops.start; });
  // map counts this region's size too. The first pass runs while it is empty and fixes the size;
  // the second, with the size settled, yields the right offsets.
  topRegion.bytes = topIndex();  // its size, with offsets not yet right
  topRegion.bytes = topIndex();
  // The passes above would have written -1 for an offset inside a rewritten region, so such a font
  // is given back whole.
  for (const DictEntry& e : top)
    if ((((e.op == 15 || e.op == 16) && e.values.size() == 1 && e.values[0] > 2) || e.op == 17) && map(e.values[0]) < 0)
      return whole;
  // The Private DICT is copied unchanged, so the distance from it to its subroutines must survive.
  // It does not if a region between them changes size.
  if (privateAt >= 0 && (map(privateAt) < 0 || (subrsAt >= 0 && map(subrsAt) - map(privateAt) != subrsAt - privateAt)))
    return whole;  // the Private DICT's own offset to its subroutines would change
  std::vector<uint8_t> out;
  size_t at = 0;
  for (const Region& r : regions) {
    // Bytes between the regions are copied as they are, including the header, the strings and the
    // Private DICT.
    out.insert(out.end(), d.p + at, d.p + r.start);
    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    at = r.end;
  }
  out.insert(out.end(), d.p + at, d.p + d.n);
  return out;
}
