// The GPOS pair kerning: the pair-adjustment lookups (type 2, also inside Extension lookups) read
// into the font's pair list.
//
// The table is untrusted.  Every offset is checked against the table before it is followed (one
// outside is passed over with a message), every read is bounded by the table (a subtable whose
// data runs past it ends there, with a message, keeping what was read), glyphs at or above
// numGlyphs are dropped, and the work and the pairs of one table are bounded, so that a small
// hostile table can neither hang the program nor fill its memory.
#include <algorithm>

#include "fontinfo/ttf.h"

namespace fontinfo {

namespace {

constexpr uint16_t kPairAdjustment = 2, kExtension = 9;
constexpr uint32_t kNoGlyph = 0xffffffff;
// The pairs of one table (a real font's class kerning, spread to glyph pairs, stays well below
// this) and the steps taken to read it (entries of coverages and class definitions, value
// records, glyphs looked at).
constexpr size_t kMaxPairs = size_t{1} << 22;
constexpr uint64_t kMaxWork = uint64_t{1} << 27;

struct ValueRecord {
  int16_t xPlacement = 0, yPlacement = 0, xAdvance = 0, yAdvance = 0;
};

struct GposReader {
  TTFFont& font;
  TTFReader r;          // over the table: Seek takes offsets from the table start
  uint32_t length = 0;  // of the table
  uint16_t glyphs = 0;  // numGlyphs
  std::vector<GPOSPairSet> nodes;  // in the order they were made
  size_t pairs = 0;
  uint64_t work = 0;
  bool full = false;  // a bound was reached: nothing more is read

  // Counts `steps` of work; false (once with a message) when a bound is passed.
  bool Spend(uint64_t steps) {
    if (full) return false;
    work += steps;
    if (work <= kMaxWork && pairs <= kMaxPairs) return true;
    full = true;
    TTF_Message(font, "GPOS: the table holds more than outlira reads (%zu pairs), the rest is passed over\n", pairs);
    return false;
  }

  // True when `offset` (from the table start) leaves `need` bytes inside the table.
  bool Inside(uint64_t offset, uint64_t need, const char* what) {
    if (offset <= length && length - offset >= need) return true;
    TTF_Message(font, "GPOS: %s at offset %llu lies outside the table, passed over\n", what,
                static_cast<unsigned long long>(offset));
    return false;
  }

  void Add(GPOSPairSet&& node) {
    pairs += node.pairs.size();
    nodes.push_back(std::move(node));
  }
};

int ValueRecordSize(uint16_t format) { return 2 * __builtin_popcount(format & 0xff); }

ValueRecord read_value_record(GposReader& g, uint16_t format) {
  ValueRecord v;
  if (format & 0x0001) v.xPlacement = ttf_read_short(g.r);
  if (format & 0x0002) v.yPlacement = ttf_read_short(g.r);
  if (format & 0x0004) v.xAdvance = ttf_read_short(g.r);
  if (format & 0x0008) v.yAdvance = ttf_read_short(g.r);
  for (uint16_t bit = 0x0010; bit <= 0x0080; bit <<= 1)
    if (format & bit) ttf_read_ushort(g.r);  // a device table, not used
  return v;
}

// The coverage at `offset`: position i holds the glyph of coverage index i, or kNoGlyph.  Indices
// and glyphs at or above numGlyphs are dropped; an unknown format gives an empty coverage.
std::vector<uint32_t> read_coverage(GposReader& g, uint64_t offset) {
  std::vector<uint32_t> coverage;
  if (!g.Inside(offset, 4, "a coverage")) return coverage;
  g.r.Seek(offset);
  uint16_t format = ttf_read_ushort(g.r), count = ttf_read_ushort(g.r);
  auto put = [&](uint32_t index, uint32_t glyph) {
    if (index >= g.glyphs) return;
    if (coverage.size() <= index) coverage.resize(index + 1, kNoGlyph);
    coverage[index] = glyph < g.glyphs ? glyph : kNoGlyph;
  };
  if (format == 1) {
    if (!g.Spend(count)) return coverage;
    for (uint32_t i = 0; i < count; ++i) put(i, ttf_read_ushort(g.r));
  } else if (format == 2) {
    // A sound coverage names each glyph once: more than 65536 positions in all is malformed.
    uint64_t filled = 0;
    for (unsigned i = 0; i < count; ++i) {
      uint32_t start = ttf_read_ushort(g.r), end = ttf_read_ushort(g.r), index = ttf_read_ushort(g.r);
      if (end < start) continue;
      uint32_t n = std::min(end - start + 1, index < g.glyphs ? g.glyphs - index : 0u);
      filled += end - start + 1;
      if (filled > 65536) {
        TTF_Message(g.font, "GPOS: the coverage at offset %llu names more than 65536 glyphs, the rest is dropped\n",
                    static_cast<unsigned long long>(offset));
        break;
      }
      if (!g.Spend(n + 1)) break;
      for (uint32_t k = 0; k < n; ++k) put(index + k, start + k);
    }
  }
  return coverage;
}

// The class definition at `offset`, one class per glyph below numGlyphs (0 for glyphs it does not
// list); an unknown format, or one outside the table, leaves every class 0.
std::vector<uint16_t> read_class_def(GposReader& g, uint64_t offset) {
  std::vector<uint16_t> classes(g.glyphs, 0);
  if (!g.Inside(offset, 4, "a class definition")) return classes;
  g.r.Seek(offset);
  uint16_t format = ttf_read_ushort(g.r);
  if (format == 1) {
    uint32_t start = ttf_read_ushort(g.r), count = ttf_read_ushort(g.r);
    if (!g.Spend(count)) return classes;
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t c = ttf_read_ushort(g.r);
      if (start + i < g.glyphs) classes[start + i] = c;
    }
  } else if (format == 2) {
    unsigned count = ttf_read_ushort(g.r);
    uint64_t filled = 0;
    for (unsigned i = 0; i < count; ++i) {
      uint32_t start = ttf_read_ushort(g.r), end = ttf_read_ushort(g.r);
      uint16_t c = ttf_read_ushort(g.r);
      if (end < start) continue;
      filled += end - start + 1;
      if (filled > 65536) {
        TTF_Message(g.font, "GPOS: the class definition at offset %llu names more than 65536 glyphs, the rest is dropped\n",
                    static_cast<unsigned long long>(offset));
        break;
      }
      uint32_t last = std::min<uint32_t>(end + 1, g.glyphs);
      if (!g.Spend(1 + (last > start ? last - start : 0))) break;
      for (uint32_t glyph = start; glyph < last; ++glyph) classes[glyph] = c;
    }
  } else {
    TTF_Message(g.font, "ERROR Inavlid ClassDef subtable format %d\n", format);
  }
  return classes;
}

// Format 1: a pair set per coverage glyph, every listed pair kept (also with value 0).
void read_pair_pos1(GposReader& g, uint64_t subtable) {
  g.r.Seek(subtable + 2);
  uint16_t coverageOffset = ttf_read_ushort(g.r), format1 = ttf_read_ushort(g.r), format2 = ttf_read_ushort(g.r);
  uint16_t setCount = ttf_read_ushort(g.r);
  size_t setsAt = g.r.pos - g.r.begin;
  std::vector<uint32_t> coverage = read_coverage(g, subtable + coverageOffset);
  const int recordSize = ValueRecordSize(format1) + ValueRecordSize(format2);
  for (unsigned i = 0; i < setCount && !g.full; ++i) {
    g.r.Seek(setsAt + 2 * i);
    uint16_t setOffset = ttf_read_ushort(g.r);
    if (i >= coverage.size() || coverage[i] == kNoGlyph) continue;  // no first glyph below numGlyphs
    if (!g.Inside(subtable + setOffset, 2, "a pair set")) continue;
    g.r.Seek(subtable + setOffset);
    uint16_t count = ttf_read_ushort(g.r);
    if (!g.Spend(count)) break;
    GPOSPairSet node;
    node.firstGlyph = coverage[i];
    node.pairs.reserve(std::min<size_t>(count, g.r.Left() / static_cast<size_t>(2 + recordSize)));
    try {
      for (unsigned k = 0; k < count; ++k) {
        uint16_t second = ttf_read_ushort(g.r);
        ValueRecord v = read_value_record(g, format1);
        read_value_record(g, format2);
        if (second < g.glyphs) node.pairs.push_back({second, v.xAdvance});
      }
    } catch (const TTFError&) {
      // The pairs read so far stay; the subtable ends here.
      TTF_Message(g.font, "GPOS: a pair set at offset %llu runs past the table\n",
                  static_cast<unsigned long long>(subtable + setOffset));
      g.Add(std::move(node));
      return;
    }
    g.Add(std::move(node));
  }
}

// Format 2: the coverage's glyphs (with their first class, 0 included) against every glyph of the
// font by its second class; pairs of value 0 are dropped, and so are classes at or above the
// class counts.  A node holds at most class 2 count pairs; a glyph with more has several.
void read_pair_pos2(GposReader& g, uint64_t subtable) {
  g.r.Seek(subtable + 2);
  uint16_t coverageOffset = ttf_read_ushort(g.r), format1 = ttf_read_ushort(g.r), format2 = ttf_read_ushort(g.r);
  uint16_t classDef1 = ttf_read_ushort(g.r), classDef2 = ttf_read_ushort(g.r);
  uint32_t count1 = ttf_read_ushort(g.r), count2 = ttf_read_ushort(g.r);
  size_t recordsAt = g.r.pos - g.r.begin;
  const uint64_t recordSize = static_cast<uint64_t>(ValueRecordSize(format1) + ValueRecordSize(format2));
  if (!g.Inside(recordsAt, uint64_t{count1} * count2 * recordSize, "the class value records")) return;
  if (count2 == 0 || recordSize == 0 || !g.Spend(uint64_t{count1} * count2)) return;  // no values
  std::vector<int16_t> values(static_cast<size_t>(count1) * count2);
  for (int16_t& value : values) {
    value = read_value_record(g, format1).xAdvance;
    read_value_record(g, format2);
  }
  std::vector<uint32_t> coverage = read_coverage(g, subtable + coverageOffset);
  std::vector<uint16_t> first = read_class_def(g, subtable + classDef1);
  std::vector<uint16_t> second = read_class_def(g, subtable + classDef2);
  if (!g.Spend(2 * uint64_t{g.glyphs} + coverage.size())) return;

  // The glyphs of each second class, in glyph order.
  std::vector<uint32_t> classStart(count2 + 1, 0), byClass(g.glyphs);
  for (uint32_t glyph = 0; glyph < g.glyphs; ++glyph)
    if (second[glyph] < count2) ++classStart[second[glyph] + 1];
  for (uint32_t c = 0; c < count2; ++c) classStart[c + 1] += classStart[c];
  {
    std::vector<uint32_t> next(classStart.begin(), classStart.end() - 1);
    for (uint32_t glyph = 0; glyph < g.glyphs; ++glyph)
      if (second[glyph] < count2) byClass[next[second[glyph]]++] = glyph;
  }

  // The first glyphs in glyph order, each once.
  std::vector<bool> covered(g.glyphs, false);
  for (uint32_t glyph : coverage)
    if (glyph != kNoGlyph) covered[glyph] = true;

  // One row of pairs per first class, made when a glyph of that class first needs it.
  std::vector<std::vector<GPOSPairSet::Pair>> rows(count1);
  std::vector<bool> made(count1, false);
  for (uint32_t glyph = 0; glyph < g.glyphs && !g.full; ++glyph) {
    if (!covered[glyph] || first[glyph] >= count1) continue;
    uint32_t c1 = first[glyph];
    std::vector<GPOSPairSet::Pair>& row = rows[c1];
    if (!made[c1]) {
      made[c1] = true;
      const int16_t* v = &values[static_cast<size_t>(c1) * count2];
      for (uint32_t c2 = 0; c2 < count2; ++c2)
        if (v[c2] != 0)
          for (uint32_t k = classStart[c2]; k < classStart[c2 + 1]; ++k) row.push_back({byClass[k], v[c2]});
      std::sort(row.begin(), row.end(),
                [](const GPOSPairSet::Pair& a, const GPOSPairSet::Pair& b) { return a.secondGlyph < b.secondGlyph; });
    }
    if (!g.Spend(row.size() + 1)) break;
    for (size_t at = 0; at < row.size(); at += count2) {
      GPOSPairSet node;
      node.firstGlyph = glyph;
      node.pairs.assign(row.begin() + static_cast<ptrdiff_t>(at),
                        row.begin() + static_cast<ptrdiff_t>(std::min<size_t>(row.size(), at + count2)));
      g.Add(std::move(node));
    }
  }
}

// One pair-adjustment subtable at `subtable` (from the table start).
void read_pair_subtable(GposReader& g, uint64_t subtable) {
  if (!g.Inside(subtable, 2, "a pair subtable")) return;
  g.r.Seek(subtable);
  uint16_t format = ttf_read_ushort(g.r);
  try {
    if (format == 1)
      read_pair_pos1(g, subtable);
    else if (format == 2)
      read_pair_pos2(g, subtable);
    else
      TTF_Message(g.font, "WARNING: Unsupported subtable type\n");
  } catch (const TTFError&) {
    TTF_Message(g.font, "GPOS: the pair subtable at offset %llu runs past the table, the rest of it is passed over\n",
                static_cast<unsigned long long>(subtable));
  }
}

// The lookup at `lookup`: its pair-adjustment subtables, directly (type 2) or through Extension
// subtables that lead to type-2 subtables.
void read_pair_lookup(GposReader& g, uint64_t lookup, uint16_t type) {
  g.r.Seek(lookup + 4);  // past the lookup type and flag
  uint16_t count = ttf_read_ushort(g.r);
  if (!g.Spend(count)) return;
  for (unsigned i = 0; i < count && !g.full; ++i) {
    g.r.Seek(lookup + 6 + 2 * i);
    uint64_t subtable = lookup + ttf_read_ushort(g.r);
    if (type == kExtension) {
      if (!g.Inside(subtable, 8, "an extension subtable")) continue;
      g.r.Seek(subtable);
      ttf_read_ushort(g.r);  // format
      uint16_t extensionType = ttf_read_ushort(g.r);
      uint32_t extensionOffset = ttf_read_ulong(g.r);
      if (extensionType == kExtension)
        TTF_Message(g.font, "GPOS: an extension subtable points to another extension, passed over\n");
      if (extensionType != kPairAdjustment) continue;
      subtable += extensionOffset;
    }
    read_pair_subtable(g, subtable);
  }
}

}  // namespace

void load_gpos(TTFFont& font, uint32_t offset, uint32_t length) {
  TTF_Message(font, "Loading GPOS Table %d %d\n", static_cast<int>(offset), static_cast<int>(length));
  if (static_cast<uint64_t>(offset) + length > font.data.size()) return;  // the caller checks
  GposReader g{font, TTFReader{font.data.data(), offset, static_cast<size_t>(offset) + length, offset}, length,
               font.numGlyphs(), {}, 0, 0, false};
  try {
    uint32_t version = ttf_read_ulong(g.r);
    if (version != 0x00010000 && version != 0x00010001) TTF_Message(font, "Wrong GPOS Version\n");
    ttf_read_ushort(g.r);  // ScriptList
    ttf_read_ushort(g.r);  // FeatureList
    uint64_t list = ttf_read_ushort(g.r);
    if (g.Inside(list, 2, "the LookupList")) {
      g.r.Seek(list);
      uint16_t count = ttf_read_ushort(g.r);
      for (unsigned i = 0; i < count && g.Spend(1); ++i) {
        g.r.Seek(list + 2 + 2 * i);
        uint64_t lookup = list + ttf_read_ushort(g.r);
        if (!g.Inside(lookup, 6, "a lookup")) continue;
        g.r.Seek(lookup);
        uint16_t type = ttf_read_ushort(g.r);
        if (type != kPairAdjustment && type != kExtension) continue;
        try {
          read_pair_lookup(g, lookup, type);
        } catch (const TTFError&) {
          TTF_Message(font, "GPOS: the lookup at offset %llu runs past the table, the rest of it is passed over\n",
                      static_cast<unsigned long long>(lookup));
        }
      }
    }
  } catch (const TTFError&) {
    TTF_Message(font, "GPOS: the LookupList runs past the table, the rest of it is passed over\n");
  }
  // The list runs from the node made last to the first.
  std::reverse(g.nodes.begin(), g.nodes.end());
  font.gposPairs = std::move(g.nodes);
}

}  // namespace fontinfo
