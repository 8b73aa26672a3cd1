// The sfnt builder, the glyph writer and its instructions, the Type 1 outline interpreter and
// the conversion, on small fonts built in memory, in a started interpreter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../charstring_fixtures.h"
#include "Parvex.h"
#include "fonts/fontdict.h"
#include "fonts/ttf_build.h"
#include "pskernel/pskernel.h"
#include "testsupport.h"

namespace {

using namespace cstest;

// Big-endian, as sfnt files are. Each char goes through uint8_t first, because a signed char such
// as B1 would otherwise spread its sign over the higher bytes. The caller must make sure that four
// bytes are there.
uint32_t U32(const std::string& d, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 24 | static_cast<uint8_t>(d[at + 1]) << 16 |
         static_cast<uint8_t>(d[at + 2]) << 8 | static_cast<uint8_t>(d[at + 3]);
}
uint32_t U16(const std::string& d, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 8 | static_cast<uint8_t>(d[at + 1]);
}

// An sfnt file as its directory.
struct Sfnt {
  std::string data;
  struct Entry {
    uint32_t checkSum, offset, length;
  };
  std::map<std::string, Entry> tables;
  // The map sorts its tags itself, so the order in which the directory lists them is kept here for
  // the sorting checks.
  std::vector<std::string> order;
  uint32_t numTables = 0, searchRange = 0, entrySelector = 0, rangeShift = 0;
  explicit Sfnt(std::string d) : data(std::move(d)) {
    // An empty or very short file leaves numTables at 0 and no tables, which is how the output of
    // a refused conversion is read.
    if (data.size() < 12) return;
    numTables = U16(data, 4);
    searchRange = U16(data, 6);
    entrySelector = U16(data, 8);
    rangeShift = U16(data, 10);
    // The header takes 12 bytes and each directory record 16. A cut directory stops the loop,
    // while numTables keeps the number the file claims.
    for (uint32_t i = 0; i < numTables && 12 + 16 * i + 16 <= data.size(); i++) {
      size_t r = 12 + 16 * i;
      std::string tag = data.substr(r, 4);
      tables[tag] = {U32(data, r + 4), U32(data, r + 8), U32(data, r + 12)};
      order.push_back(tag);
    }
  }
  // A missing table and one of zero length both give an empty string; use tables or order to tell
  // them apart.
  std::string Table(const std::string& tag) const {
    auto it = tables.find(tag);
    return it == tables.end() ? std::string() : data.substr(it->second.offset, it->second.length);
  }
  // Adds the file up as 32-bit words modulo 2^32, padding a copy with zeros to a multiple of four.
  // The head table's checkSumAdjustment is chosen so that a finished font sums to B1B0AFBA, so
  // this one number checks the whole file.
  uint32_t WholeSum() const {
    uint32_t s = 0;
    std::string d = data;
    while (d.size() % 4) d.push_back(0);
    for (size_t i = 0; i < d.size(); i += 4) s += U32(d, i);
    return s;
  }
};

std::string Hex(const std::string& b) {
  std::string out;
  // Room for a space, two digits and the closing zero.
  char h[4];
  for (unsigned char c : b) {
    snprintf(h, sizeof h, out.empty() ? "%02X" : " %02X", c);
    out += h;
  }
  return out;
}

// Copies length bytes, not capacity, so the string holds only what was written and outlives
// ttf_free. A null table gives an empty string.
std::string TableBytes(const TTFTable* t) {
  return t ? std::string(reinterpret_cast<const char*>(t->body), t->length) : std::string();
}

// The folder and what was written in it go when the object leaves scope, so tests read their files
// back into strings.
class TempFolder {
 public:
  TempFolder() : path_(testsupport::MakeTempDir("fonts-convert")) {}
  ~TempFolder() { testsupport::RemoveTree(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a font to a file through a file slot and reads it back.
std::string WriteToFile(TTFFont* font, const std::string& path, int* result = nullptr) {
  int slot;
  EXPECT_EQ(PS_file(path.c_str(), "wb", &slot), 0);
  int r = write_font(font, PS_fileslot(slot));
  if (result) *result = r;
  // The slot is closed before the file is read, so that bytes the stream may still hold are in it.
  PS_closefile(slot);
  return testsupport::ReadFile(path);
}

// ---- The builder and the writer --------------------------------------------------------------

TEST(TTFBuilder, WriterPadsSumsAndSortsTables) {
  TempFolder dir;
  // The mode and the builder's state are globals shared with other tests; setting them here keeps
  // the result independent of the order the tests run in.
  TTF_OpenTypeMode = false;
  TTF_ResetBuilder();
  TTFFont* font = new_font();
  // Added before head on purpose: the directory must come out sorted by tag, not in the order of
  // creation.
  TTFTable* odd = ttf_add_table(font, "zzzz");
  put_bytes(odd, "ABCDE", 5);
  put_head(font, TTFHead{0x00010000, 3, 1000, 0}, 0);
  Sfnt f(WriteToFile(font, dir / "five.ttf"));
  ttf_free(font);
  ASSERT_EQ(f.numTables, 2u);
  EXPECT_EQ(f.order, (std::vector<std::string>{"head", "zzzz"}));
  // For two tables searchRange is 16 * 2 = 32, entrySelector is log2(2) = 1 and rangeShift is 2 *
  // 16 - 32 = 0.
  EXPECT_EQ((std::vector<uint32_t>{f.searchRange, f.entrySelector, f.rangeShift}), (std::vector<uint32_t>{32, 1, 0}));
  const Sfnt::Entry& e = f.tables["zzzz"];
  EXPECT_EQ(e.length, 5u);
  // Three zeros pad the data to a multiple of four while the directory still says 5. The checksum
  // counts the padding: 41424344 plus 45000000.
  EXPECT_EQ(f.data.substr(e.offset, 8), std::string("ABCDE\0\0\0", 8));
  EXPECT_EQ(e.checkSum, 0x41424344u + 0x45000000u);
  EXPECT_EQ(f.tables["head"].length, 54u);
  EXPECT_EQ(f.WholeSum(), 0xB1B0AFBAu);
}

TEST(TTFBuilder, BodylessHeadAndRefusedWrites) {
  TempFolder dir;
  TTFFont* font = new_font();
  TTFTable* head = ttf_add_table(font, "head");
  xfree(head->body, "TTFTable body");
  head->body = nullptr;
  // The sizes go to zero together with the body, so the table stays consistent and only the
  // missing body can stop the writer.
  head->capacity = head->length = 0;
  Messages m;
  int r = -1;
  std::string bytes = WriteToFile(font, dir / "bodyless.ttf", &r);
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(m.Has("Bodyless `head' table."));
  ttf_free(font);
  // A write stream that refuses bytes (closed under the writer) is a failure, not a success.
  font = new_font();
  put_head(font, TTFHead{0x00010000, 3, 1000, 0}, 0);
  int slot;
  // On Linux /dev/full opens for writing like a normal file but fails writes with "no space left",
  // so the error comes from the stream and not from opening it. Result 2 tells this case from the
  // 1 of a missing body.
  ASSERT_EQ(PS_file("/dev/full", "wb", &slot), 0);
  EXPECT_EQ(write_font(font, PS_fileslot(slot)), 2);
  PS_closefile(slot);
  ttf_free(font);
}

TEST(TTFBuilder, TableGrowthAndLimits) {
  TTFFont* font = new_font();
  TTFTable* t = ttf_add_table(font, "big ");
  for (int i = 0; i < 40000; i++) put_byte(t, i & 0xFF);
  EXPECT_EQ(t->length, 40000u);
  // From 1024, eight steps of 4096 reach 33792, which is past 32 KiB, so the next step is 32768
  // and the capacity 66560, enough for the 40000 bytes.
  EXPECT_EQ(t->capacity, 1024u + 8 * 4096u + 32768u);  // 4 KiB steps below 32 KiB, then 32 KiB
  EXPECT_EQ(t->body[39999], 39999 & 0xFF);
  // 31 tables: the 32nd is refused (the writer's directory takes the last slot).
  Messages m;
  char tag[5] = "t000";
  while (font->numTables < 31) {
    // The running count makes each tag different and, staying below 31, fits the three digits that
    // tag has room for.
    snprintf(tag, sizeof tag, "t%03u", font->numTables);
    ASSERT_NE(ttf_add_table(font, tag), nullptr);
  }
  EXPECT_EQ(ttf_add_table(font, "last"), nullptr);
  EXPECT_TRUE(m.Has("MakeTTF INTERNAL-ERROR: Can't create table last"));
  ttf_free(font);
  // Names: 16 records, then refused.
  font = new_font();
  for (int i = 0; i < 16; i++) EXPECT_EQ(add_name(font, 3, 1, 0x409, i, "Ab", 2), 0);
  // The refused record leaves the table as it was: the count read below is still 16.
  EXPECT_EQ(add_name(font, 1, 0, 0, 16, "x", 1), 1);
  std::string name = TableBytes(font->name);
  EXPECT_EQ(U16(name, 2), 16u);
  // The strings start after the 6-byte header and sixteen 12-byte records: 6 + 192 = 198. Each
  // "Ab" takes four bytes as UTF-16, so the last record's offset is 15 * 4 = 60.
  EXPECT_EQ(U16(name, 4), 198u);
  EXPECT_EQ(U16(name, 6 + 12 * 15 + 8), 4u);    // two 16-bit units
  EXPECT_EQ(U16(name, 6 + 12 * 15 + 10), 60u);  // the running offset
  EXPECT_EQ(name.substr(198, 4), std::string("\0A\0b", 4));
  ttf_free(font);
}

TEST(TTFBuilder, SixteenBitFieldsClampNeverWrap) {
  Messages m;
  TTF_ResetBuilder();
  // A plain cast would turn 40000 into -25536 and 70000 into 4464. The nearest bound is written
  // instead, with a message.
  EXPECT_EQ(TTF_ClampI16(40000, "x"), 32767);
  EXPECT_EQ(TTF_ClampI16(-40000, "x"), -32768);
  EXPECT_EQ(TTF_ClampU16(70000, "w"), 65535);
  EXPECT_EQ(TTF_ClampU16(-1, "w"), 0);
  EXPECT_EQ(TTF_ClampI16(-5, "x"), -5);
  EXPECT_TRUE(m.Has("MakeTTF WARNING: x 40000 does not fit in 16 bits, 32767 written"));
}

TEST(TTFBuilder, UnicodeCmapSegments) {
  TTFFont* font = new_font();
  UniMap map;
  uint32_t* p = map.Page(0, "test");
  // Codes 65, 66, 70 and 75 try both sides of the segment rule. The three unused codes between 66
  // and 70 are bridged with glyph 0, while the four between 70 and 75 start a new segment.
  p[65] = 1;
  p[66] = 2;
  p[70] = 3;
  p[75] = 4;
  ttf_cmap_Uni(font, map);
  std::string c = TableBytes(font->cmap);
  ttf_free(font);
  // The subtable follows the 4-byte cmap header and a single 8-byte encoding record.
  size_t s = 12;
  ASSERT_GE(c.size(), s + 14);
  EXPECT_EQ(U16(c, s), 4u);
  EXPECT_EQ(U16(c, s + 2), c.size() - s);
  EXPECT_EQ(U16(c, s + 6), 6u);  // three segments with the final one
  // With three segments the largest power of two is 2, so searchRange is 2 * 2 = 4, entrySelector
  // 1 and rangeShift 6 - 4 = 2.
  EXPECT_EQ((std::vector<uint32_t>{U16(c, s + 8), U16(c, s + 10), U16(c, s + 12)}), (std::vector<uint32_t>{4, 1, 2}));
  // Each format 4 array holds three 16-bit values, 6 bytes; the extra 2 after the end codes are
  // the reserved pad.
  size_t ends = s + 14, starts = ends + 6 + 2, deltas = starts + 6, ranges = deltas + 6, glyphs = ranges + 6;
  EXPECT_EQ((std::vector<uint32_t>{U16(c, ends), U16(c, ends + 2), U16(c, ends + 4)}),
            (std::vector<uint32_t>{70, 75, 0xFFFF}));
  EXPECT_EQ((std::vector<uint32_t>{U16(c, starts), U16(c, starts + 2), U16(c, starts + 4)}),
            (std::vector<uint32_t>{65, 75, 0xFFFF}));
  EXPECT_EQ(U16(c, ranges), glyphs - ranges);
  // A range offset counts from its own position. The first segment uses six glyph ids (12 bytes),
  // so the second entry, 2 bytes further on, holds 6 + 12 - 2 = 16.
  EXPECT_EQ(U16(c, ranges + 2), glyphs + 12 - (ranges + 2));
  std::vector<uint32_t> ids;
  for (int i = 0; i < 7; i++) ids.push_back(U16(c, glyphs + 2 * i));
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 0, 0, 0, 3, 4}));
}

TEST(TTFBuilder, GaspFromTheConfigurationOrNone) {
  TTFFont* font = new_font();
  TNSetValue("ZID2ODU", "gasp", "8,2,65535,3");
  EXPECT_EQ(put_gasp(font), 1);
  // Version 0 and two ranges, then the pairs from the setting: 8 with 2, and FFFF with 3.
  EXPECT_EQ(Hex(TableBytes(ttf_find_table(font, TTF_Tag("gasp")))), "00 00 00 02 00 08 00 02 FF FF 00 03");
  ttf_free(font);
  font = new_font();
  TNSetValue("ZID2ODU", "gasp", "");
  EXPECT_EQ(put_gasp(font), 0);
  EXPECT_EQ(ttf_find_table(font, TTF_Tag("gasp")), nullptr);
  ttf_free(font);
}

// ---- The glyph writer ------------------------------------------------------------------------

struct GlyphOut {
  // Copies of the three tables that put_glyph and put_loca_end fill, taken before the font is
  // freed.
  std::string glyf, loca, hmtx;
};

GlyphOut WriteGlyph(std::vector<TTPoint> points, std::vector<int32_t> ends, std::vector<HStem> h, std::vector<VStem> v,
                    int width = 500) {
  TTFFont* font = new_font();
  // Counters and limits left by an earlier glyph would change this one, so they are cleared and
  // the glyph is number 0.
  TTF_ResetMaxp();
  TTF_ResetBuilder();
  TTF_GlyphCount = 0;
  int contours = static_cast<int>(ends.size());
  // After the last contour's end comes the number of points, the same closing entry the
  // interpreter leaves in its ends. contours is taken first so that it does not count it.
  ends.push_back(static_cast<int32_t>(points.size()));
  put_glyph(font, contours, ends.data(), points.data(), width, h.data(), static_cast<int>(h.size()), v.data(),
            static_cast<int>(v.size()));
  put_loca_end(font);
  GlyphOut out{TableBytes(font->glyf), TableBytes(font->loca), TableBytes(font->hmtx)};
  ttf_free(font);
  return out;
}

// The instruction bytes of a glyph of one contour.
std::string Instructions(const GlyphOut& g) {
  // Ten bytes of glyph header and one 2-byte contour end come before the instruction length. A
  // glyph with more contours would need 2 more bytes for each.
  size_t at = 10 + 2;
  uint32_t n = U16(g.glyf, at);
  return g.glyf.substr(at + 2, n);
}

TEST(TTFGlyph, StemInstructions) {
  TTF_ProcessHints = true;
  TTF_ResetCVT();
  // Registered before the glyph is written, so that the stem can name the CVT entry of its zone.
  int z = TTEncode(0);
  // a, b on the two edges of a bottom-zone stem; c, d on the edges of a vertical stem.
  std::vector<TTPoint> p = {{1, 50, 0, 0, -1}, {2, 50, 20, 512, -1}, {2, 60, 10, -1, 0}, {2, 90, 10, -1, 512}};
  GlyphOut g = WriteGlyph(p, {3}, {{0, 20, z}}, {{60, 30}});
  // Encoding a value again gives back its index, so these are the entries the writer used for the
  // two widths.
  int w1 = TTEncode(20), w2 = TTEncode(30);
  char expected[128];
  // 00 and 01 choose the y and x axis. B0 pushes a byte, 3F (MIAP) moves a point to its CVT
  // height, 2F (MDAP) rounds a point where no zone applies, FD (MIRP) sets the other edge by the
  // stem width, and 30 31 (IUP) interpolate the untouched points.
  snprintf(expected, sizeof expected,
           "00 B0 00 B0 %02X 3F B0 01 B0 %02X FD 01 B0 02 2F B0 03 B0 %02X FD 30 31", z, w1, w2);
  EXPECT_EQ(Hex(Instructions(g)), expected);
  // Two points on one edge: ALIGNRP for the second; the same stem under another index counts.
  p = {{1, 0, 0, 0, -1}, {2, 10, 0, 1, -1}, {2, 10, 20, 512, -1}};
  // With -1 as CVT index the stem has no zone, so the first point is rounded in place (2F). The
  // second point names stem 1, which lies where stem 0 does, and so is only aligned with the first
  // (3C).
  g = WriteGlyph(p, {2}, {{0, 20, -1}, {0, 20, -1}}, {});
  EXPECT_EQ(Hex(Instructions(g)), "00 B0 00 2F B0 01 3C B0 02 B0 " + Hex(std::string(1, static_cast<char>(w1))) + " FD 30 31");
  // Point and CVT indices of 256 and more are pushed as words.
  std::vector<TTPoint> many(300, TTPoint{2, 0, 5, -1, -1});
  many[0].flag = 1;
  // Only this point is hinted, so the first push is its index 299, or 012B. The 300 values put in
  // the fresh CVT make the stem's index 299 too, and B8 pushes words.
  many[299].yHint = 0;
  TTF_ResetCVT();
  for (int i = 0; i < 300; i++) TTEncode(1000 + i);
  g = WriteGlyph(many, {299}, {{5, 40, 299}}, {});
  EXPECT_EQ(Hex(Instructions(g)).substr(0, 20), "00 B8 01 2B B8 01 2B");
}

TEST(TTFGlyph, HintsOffAndEmptyGlyphs) {
  TTF_ProcessHints = false;
  GlyphOut g = WriteGlyph({{1, 0, 0, 0, -1}, {2, 0, 20, 512, -1}}, {1}, {{0, 20, -1}}, {});
  // 7A is ROFF, which turns rounding off; it stands alone in place of the stem code.
  EXPECT_EQ(Hex(Instructions(g)), "7A");
  TTF_ProcessHints = true;
  // A space: loca's two entries are equal, hmtx has side bearing 0, no glyf bytes.
  g = WriteGlyph({}, {}, {}, {}, 333);
  EXPECT_EQ(g.glyf, "");
  EXPECT_EQ(Hex(g.loca), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(Hex(g.hmtx), "01 4D 00 00");
}

TEST(TTFGlyph, CvtRegistry) {
  TTF_ResetCVT();
  EXPECT_EQ(TTEncode(0), 0);
  EXPECT_EQ(TTEncode(0), 0);
  // With 0 already in, values 1 to TT_CVT_SIZE - 1 fill the table exactly. A new value then gets
  // index 1 and a message, while a known one is still found.
  for (int i = 1; i < TT_CVT_SIZE; i++) ASSERT_EQ(TTEncode(i), i);
  Messages m;
  EXPECT_EQ(TTEncode(99999), 1);
  EXPECT_TRUE(m.Has("TTEncode-ERROR CVT table overfull"));
  EXPECT_EQ(TTEncode(17), 17);
  // A full table left behind would spoil the indices of tests that follow.
  TTF_ResetCVT();
}

// ---- The outline interpreter -----------------------------------------------------------------

// Runs one glyph of a font made by MakeFont through the interpreter.
GlyphState& Interpret(PSDict* font, const char* glyph, double slant = 0, std::vector<BlueZone> blues = {}) {
  // Starts from empty references so that nothing of the previous test's font stays in TT_Font.
  TT_Font = FontRefs{};
  PSObject cs, priv, subrs;
  Font_Get(font, PS_name("CharStrings", 0), PS_DICT, &cs);
  Font_Get(font, PS_name("Private", 0), PS_DICT, &priv);
  Font_Get(priv.value.dict, PS_name("Subrs", 0), PS_ARRAY, &subrs);
  TT_Font.font = font;
  TT_Font.charstrings = cs.value.dict;
  TT_Font.subrs = subrs.value.elements;
  TT_Font.subr_count = subrs.length;
  TT_Font.slant = slant;
  TT_Font.blues = blues;
  PSObject enc = PS_makename(PS_name("StandardEncoding", 0), 1);
  // Needed for seac, which names its two parts by their StandardEncoding codes.
  if (PS_load(&enc)) TT_Font.standard_encoding = enc;
  // The registry is emptied before the run and not after it, so a test can call TTEncode
  // afterwards and get the index the interpreter stored.
  TTF_ResetCVT();
  TT_ResetGlyph();
  // PS_known gives the entry's index, or a negative number for a missing glyph; then nothing is
  // run and the test is marked failed.
  int e = PS_known(cs.value.dict, PS_name(glyph, 0));
  EXPECT_GE(e, 0) << glyph;
  if (e >= 0) {
    const PSObject& s = cs.value.dict->entries[e].value;
    run_charstring(s.value.bytes, s.length);
  }
  TT_EndGlyph();
  // The result is the one global glyph, so the next call overwrites it, also through references
  // obtained earlier. Check one glyph before interpreting another.
  return TT_Glyph;
}

std::string Points(const GlyphState& g) {
  std::string out;
  for (int i = 0; i < g.count; i++) {
    if (!out.empty()) out += ' ';
    // The flag comes first: 1 starts a contour, 2 is a point on the curve and 0 a control point
    // off it.
    out += std::to_string(g.points[i].flag) + ":" + std::to_string(g.points[i].x) + "," + std::to_string(g.points[i].y);
  }
  return out;
}


// Fonts use the text form of the fixtures' assembler (Asm): numbers and Type 1 operator names.
TEST(T1Outline, PointsCurvesAndContours) {
  PSDict* font = MakeFont({{"line", "50 500 hsbw 0 0 rmoveto 100 0 rlineto endchar"},
                           {"curve", "0 500 hsbw 0 0 rmoveto 0 100 100 0 0 -100 rrcurveto endchar"},
                           {"two", "0 500 hsbw 0 0 rmoveto 10 0 rlineto 0 50 rmoveto 10 0 rlineto closepath endchar"}});
  GlyphState& g = Interpret(font, "line");
  // The side bearing of 50 is the starting x, so a move by nothing lands at 50 and the line ends
  // at 150.
  EXPECT_EQ(Points(g), "1:50,0 2:150,0");
  EXPECT_EQ(g.contours, 1);
  EXPECT_EQ(g.ends[0], 1);
  EXPECT_EQ(g.ends[1], 2);
  EXPECT_EQ(std::lround(g.width), 500);
  // A half circle's cubic strays up to 9.6 units from any one quadratic: four pieces keep it
  // within a unit, their on-curve points implied at t = 1/4, 1/2 (the cubic's (50, 75)), 3/4.
  EXPECT_EQ(Points(Interpret(font, "curve")), "1:0,0 0:1,38 0:30,75 0:70,75 0:99,38 2:100,0");
  // The first path has no closepath; the second rmoveto alone ends it, giving points 0 to 1 and 2
  // to 3.
  GlyphState& two = Interpret(font, "two");
  EXPECT_EQ(two.contours, 2);
  EXPECT_EQ(two.ends[0], 1);
  EXPECT_EQ(two.ends[1], 3);
}

TEST(T1Outline, StemsAndBlueZones) {
  PSDict* font = MakeFont({{"bottom", "0 500 hsbw 0 20 hstem 0 0 rmoveto 0 20 rlineto endchar"},
                           {"top", "0 500 hsbw 700 -20 hstem 0 700 rmoveto endchar"},
                           {"v", "0 500 hsbw 50 30 vstem 50 0 rmoveto 30 0 rlineto endchar"}});
  // Each zone has its lower and upper edge and whether it is a top zone.
  std::vector<BlueZone> blues = {{-15, 0, false}, {700, 715, true}};
  GlyphState& g = Interpret(font, "bottom", 0, blues);
  ASSERT_EQ(g.hstem_count, 1);
  EXPECT_EQ(g.hstems[0].pos, 0);
  EXPECT_EQ(g.hstems[0].width, 20);
  // Encoding 0 returns the interpreter's own entry only if the stem was snapped to the flat edge
  // of the bottom zone.
  EXPECT_EQ(g.hstems[0].cvt, TTEncode(0));
  EXPECT_EQ(g.points[0].yHint, 0);
  // Adding 512 to a stem's number marks its far edge, here y = 20; the plain number marks the edge
  // at its position.
  EXPECT_EQ(g.points[1].yHint, 512);
  GlyphState& t = Interpret(font, "top", 0, blues);
  EXPECT_EQ(t.hstems[0].pos, 700);
  // The negative width is kept: position 700 is the top edge, the one that meets the zone, and the
  // stem runs down from it.
  EXPECT_EQ(t.hstems[0].width, -20);
  EXPECT_EQ(t.hstems[0].cvt, TTEncode(700));
  GlyphState& v = Interpret(font, "v");
  EXPECT_EQ(v.points[0].xHint, 0);
  EXPECT_EQ(v.points[1].xHint, 512);
  // A slanted font: no x hints, x includes the slant.
  GlyphState& s = Interpret(font, "top", 0.2);
  // 0.2 * 700 = 140 is added to x. A slanted vertical stem has no single x to align to, hence the
  // -1 below.
  EXPECT_EQ(s.points[0].x, 140);
  EXPECT_EQ(s.points[0].xHint, -1);
}

TEST(T1Outline, FlexSubroutinesAndSeac) {
  std::string flex = "0 500 hsbw 0 0 rmoveto 1 callsubr ";
  // A flex takes seven moves: the first leads to the reference point, the other six give the
  // points of two curves. At 10 units each the curves end at 40 and 70, and 10 itself is not drawn
  // to.
  for (int i = 0; i < 7; i++) flex += "10 0 rmoveto 2 callsubr ";
  flex += "50 70 0 0 callsubr endchar";
  std::string bump = "0 500 hsbw 0 0 rmoveto 1 callsubr 50 0 rmoveto 2 callsubr -40 0 rmoveto 2 callsubr "
                     "10 10 rmoveto 2 callsubr 30 0 rmoveto 2 callsubr 30 0 rmoveto 2 callsubr "
                     "10 -10 rmoveto 2 callsubr 10 0 rmoveto 2 callsubr 50 100 0 0 callsubr endchar";
  PSDict* font = MakeFont({{"flex", flex},
                           {"bump", bump},
                           {"bad", "0 500 hsbw 9999 callsubr 0 0 rmoveto 10 0 rlineto endchar"},
                           {"loop", "0 500 hsbw 5 callsubr endchar"},
                           {"A", "10 600 hsbw 0 0 rmoveto 300 700 rlineto endchar"},
                           {"acute", "0 300 hsbw 0 500 rmoveto 50 100 rlineto endchar"},
                           {"Aacute", "10 600 hsbw 10 100 50 65 194 seac"},
                           {"self", "10 600 hsbw 0 0 0 65 194 seac"},
                           {"far", "10 600 hsbw 0 0 0 300 -7 seac"}},
                          {"5 callsubr return"});
  GlyphState& f = Interpret(font, "flex");
  // Flex: two curves through the points after the reference point (here all on one line).
  EXPECT_EQ(Points(f), "1:0,0 0:15,0 0:33,0 2:40,0 0:55,0 2:70,0");
  // A flex bump: the curves (0,0) (10,0) (20,10) (50,10) and (50,10) (80,10) (90,0) (100,0).
  EXPECT_EQ(Points(Interpret(font, "bump")), "1:0,0 0:7,1 0:28,9 2:50,10 0:72,9 0:93,1 2:100,0");
  Messages m;
  GlyphState& b = Interpret(font, "bad");
  EXPECT_TRUE(m.Has("Illegal call of unexistant subroutine: 9999"));
  // The call is skipped and the charstring goes on, so the line after it is still drawn.
  EXPECT_EQ(Points(b), "1:0,0 2:10,0");
  // Subroutine 5, the first one after the standard five, calls itself, so only the depth limit
  // ends it.
  Interpret(font, "loop");
  EXPECT_TRUE(m.Has("subroutines nest deeper than 10 levels"));
  GlyphState& a = Interpret(font, "Aacute");
  // The accent from (adx - asb + the composite's side bearing, ady).
  EXPECT_EQ(Points(a), "1:10,0 2:310,700 1:100,550 2:150,650");
  EXPECT_EQ(a.contours, 2);
  EXPECT_EQ(std::lround(a.width), 600);
  // A seac whose part is itself a seac is not followed; codes outside 0..255 are .notdef.
  PSDict* self = MakeFont({{"A", "10 600 hsbw 0 0 0 65 65 seac"}});
  Interpret(self, "A");
  EXPECT_TRUE(m.Has("a seac part is itself a seac"));
  Interpret(font, "far");
  EXPECT_TRUE(m.Has("No character 300 in Standard encoding"));
  EXPECT_TRUE(m.Has("No character -7 in Standard encoding"));
}

TEST(T1Outline, OperandStackAndPointLimit) {
  // The first glyph leaves operands of OtherSubrs without popping them. The interpreter's stack
  // must be back at this depth afterwards, or they would pile up from glyph to glyph.
  int base = PS_VStackCount;
  PSDict* font = MakeFont({{"g", "0 500 hsbw 1 2 3 4 5 5 50 callothersubr 1 2 3 1 3 callothersubr 0 0 rmoveto endchar"},
                           {"many", "0 500 hsbw 0 0 rmoveto 1 callsubr"}},
                          {"10 0 rlineto 1 callsubr"});
  Messages m;
  Interpret(font, "g");
  EXPECT_TRUE(m.Has("Illegal call of unexistant othersubr: 50"));
  EXPECT_EQ(PS_VStackCount, base);
  // The subroutine chain stops at ten levels; the point limit at 2048 - 4.
  GlyphState& g = Interpret(font, "many");
  EXPECT_LE(g.count, TT_MAX_POINTS);
}

// ---- The conversion --------------------------------------------------------------------------

PSObject ArrayOf(const std::vector<PSObject>& items) {
  PSObject a;
  PS_array(&a, static_cast<int>(items.size()));
  // Elements are copied as objects; strings and arrays inside them are shared with the originals.
  for (size_t i = 0; i < items.size(); i++) a.value.elements[i] = items[i];
  return a;
}
PSObject Real(double v) {
  PSObject o = PS_makeint(0);
  o.tag = PS_REAL;
  // Reals are single precision, so 0.001 is stored as the nearest float.
  o.value.r = static_cast<float>(v);
  return o;
}
PSObject Str(const char* s) {
  return MakeString(Bytes(s, s + strlen(s)));
}
PSObject Name(const char* s) { return PS_makename(PS_name(s, 1), 0); }

PSDict* ConvertibleFont(const char* fullname = "Test Bold", double m0 = 0.001) {
  PSDict* font = MakeFont({{".notdef", "0 250 hsbw endchar"},
                           {"A", "10 600 hsbw 0 20 hstem 0 0 rmoveto 300 700 rlineto 300 -700 rlineto endchar"},
                           {"space", "0 250 hsbw endchar"}});
  // Only the first matrix entry varies: 0.001 means 1000 units per em, while the failure cases
  // pass 0, a tiny value or NaN.
  Def(font, "FontMatrix", ArrayOf({Real(m0), PS_makeint(0), PS_makeint(0), Real(0.001), PS_makeint(0), PS_makeint(0)}));
  PSDict* info = PS_dict(4);
  Def(info, "FullName", Str(fullname));
  Def(font, "FontInfo", DictObject(info));
  Def(font, "FontBBox", ArrayOf({PS_makeint(0), PS_makeint(0), PS_makeint(600), PS_makeint(700)}));
  PSObject priv;
  Font_Get(font, PS_name("Private", 0), PS_DICT, &priv);
  // One bottom zone from -15 to 0 and one top zone from 700 to 715, which the edges of A at 0 and
  // 700 touch.
  Def(priv.value.dict, "BlueValues", ArrayOf({PS_makeint(-15), PS_makeint(0), PS_makeint(700), PS_makeint(715)}));
  return font;
}

PSObject FlatEncoding() {
  std::vector<PSObject> names(256, Name(".notdef"));
  names[32] = Name("space");
  names[65] = Name("A");
  // A stands at two codes so that the tests can see whether it is written once or twice.
  names[97] = Name("A");
  return ArrayOf(names);
}

struct Converted {
  int result;
  Sfnt font;
};

Converted Convert(PSDict* font, const std::string& path, ConvertRequest r = {}) {
  if (r.family.empty()) r.family = "Test";
  // A request without an encoding holds a null object and gets the flat one; a test that sets its
  // own keeps it.
  if (PS_type(&r.encoding) == PS_NULL) r.encoding = FlatEncoding();
  int slot;
  EXPECT_EQ(PS_file(path.c_str(), "wb", &slot), 0);
  r.output = PS_fileslot(slot);
  // The name matters beyond messages: its extension decides between the OpenType and the TrueType
  // form.
  r.output_name = path;
  int result = Convert_to_TTF(font, r);
  PS_closefile(slot);
  return {result, Sfnt(testsupport::ReadFile(path))};
}

TEST(ConvertToTTF, TrueTypeAndOpenTypeTables) {
  TempFolder dir;
  // With the setting empty no gasp table is made, which the exact table list below depends on.
  TNSetValue("ZID2ODU", "gasp", "");
  Converted t = Convert(ConvertibleFont(), dir / "t.ttf");
  ASSERT_EQ(t.result, 0);
  // No empty tables: validators refuse a zero-length fpgm or cvt.
  EXPECT_EQ(t.font.order, (std::vector<std::string>{"OS/2", "cmap", "cvt ", "glyf", "head", "hhea", "hmtx", "init",
                                                     "loca", "maxp", "name", "post", "prep"}));
  // Thirteen tables: the largest power of two is 8, so searchRange is 128, entrySelector 3 and
  // rangeShift 13 * 16 - 128 = 80.
  EXPECT_EQ((std::vector<uint32_t>{t.font.searchRange, t.font.entrySelector, t.font.rangeShift}),
            (std::vector<uint32_t>{128, 3, 80}));
  EXPECT_FALSE(t.font.Table("cvt ").empty());
  EXPECT_EQ(t.font.WholeSum(), 0xB1B0AFBAu);
  EXPECT_EQ(Hex(t.font.Table("init")), "00 00 00 00");
  // .notdef, space (code 32 comes first), A once for codes 65 and 97.
  EXPECT_EQ(U16(t.font.Table("maxp"), 4), 3u);
  std::string cmap = t.font.Table("cmap");
  // The first subtable starts at 20, after the 4-byte header and two 8-byte records. It has format
  // 0: a 6-byte header, then one glyph number for each code.
  EXPECT_EQ(static_cast<uint8_t>(cmap[20 + 6 + 65]), static_cast<uint8_t>(cmap[20 + 6 + 97]));
  EXPECT_EQ(static_cast<uint8_t>(cmap[20 + 6 + 65]), 2);
  // hhea: the font box for the line, the glyphs for the extremes.
  std::string hhea = t.font.Table("hhea");
  EXPECT_EQ(static_cast<int16_t>(U16(hhea, 4)), 700);
  EXPECT_EQ(static_cast<int16_t>(U16(hhea, 6)), 0);
  EXPECT_EQ(U16(hhea, 8), 0u);
  EXPECT_EQ(U16(hhea, 10), 700u);   // advanceWidthMax (.notdef)
  // The rightmost point of A: side bearing 10 plus two steps of 300.
  EXPECT_EQ(U16(hhea, 16), 610u);   // xMaxExtent
  // The extension is in capitals to show that its case does not matter.
  Converted o = Convert(ConvertibleFont(), dir / "T.OTF");
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(o.font.order,
            (std::vector<std::string>{"CFF ", "OS/2", "cmap", "head", "hhea", "hmtx", "maxp", "name", "post"}));
  EXPECT_EQ((std::vector<uint32_t>{o.font.searchRange, o.font.entrySelector, o.font.rangeShift}),
            (std::vector<uint32_t>{128, 3, 16}));
  EXPECT_EQ(o.font.WholeSum(), 0xB1B0AFBAu);
  EXPECT_EQ(U32(o.font.data, 0), TTF_Tag("OTTO"));
  Converted plain = Convert(ConvertibleFont(), dir / "noextension");
  // Without an extension the thirteen TrueType tables are written.
  EXPECT_EQ(plain.font.numTables, 13u);
}

// The strings of the name table's Macintosh records, by nameID.
std::map<int, std::string> MacNames(const Sfnt& f) {
  std::string n = f.Table("name");
  std::map<int, std::string> out;
  uint32_t count = U16(n, 2), strings = U16(n, 4);
  for (uint32_t i = 0; i < count; i++) {
    size_t r = 6 + 12 * i;
    // Platform 1 is the Macintosh, with one byte for each character here, so its strings compare
    // directly; the 16-bit ones of other platforms are passed over.
    if (U16(n, r) != 1) continue;
    // String offsets count from the start of the string storage, not of the table.
    out[static_cast<int>(U16(n, r + 6))] = n.substr(strings + U16(n, r + 10), U16(n, r + 8));
  }
  return out;
}

TEST(ConvertToTTF, StyleFullAndUniqueNames) {
  TempFolder dir;
  // A FullName that starts with the family gives the style from what follows, or Regular when
  // nothing does. Otherwise weight and italic decide it, and the full name is built from family
  // and style with Regular left out.
  struct Case {
    const char* fullname;
    int weight, italic;
    const char* style;
    const char* full;
  } cases[] = {
      {"Test Bold", 400, 0, "Bold", "Test Bold"},
      {"Test", 400, 0, "Regular", "Test"},
      {"Other Name", 700, 1, "Bold Italic", "Test Bold Italic"},
      {"Other Name", 400, 0, "Regular", "Test"},
  };
  for (const Case& c : cases) {
    ConvertRequest r;
    r.weight = c.weight;
    r.italic = c.italic;
    Converted t = Convert(ConvertibleFont(c.fullname), dir / "n.ttf", r);
    ASSERT_EQ(t.result, 0);
    std::map<int, std::string> names = MacNames(t.font);
    EXPECT_EQ(names[2], c.style) << c.fullname;
    EXPECT_EQ(names[4], c.full) << c.fullname;
    EXPECT_EQ(names[3], "Varnel:Test");
    EXPECT_EQ(names[0], "Unknown");
    EXPECT_EQ(names[5], "0.00");
    EXPECT_EQ(names[7], "Unknown");
  }
}

TEST(ConvertToTTF, SymbolAndPagedEncodings) {
  TempFolder dir;
  ConvertRequest r;
  r.symbol = true;
  Converted t = Convert(ConvertibleFont(), dir / "s.ttf", r);
  ASSERT_EQ(t.result, 0);
  std::string cmap = t.font.Table("cmap");
  // The second subtable comes after the first at 20 and its 262 bytes of format 0: 20 + 262 = 282.
  EXPECT_EQ(U16(cmap, 282 + 6), 4u);  // two segments
  EXPECT_EQ(U16(cmap, 282 + 14), 0xF0FFu);
  // Two 2-byte end codes and the pad lie between 14 and the start codes at 20. The symbol codes 0
  // to 255 are moved up to F000 to F0FF.
  EXPECT_EQ(U16(cmap, 282 + 20), 0xF000u);
  // A paged encoding: the Unicode cmap of its pages.
  std::vector<PSObject> pages(256, PS_makeint(0));
  std::vector<PSObject> page4(256, Name(".notdef"));
  page4[0x10] = Name("A");
  pages[4] = ArrayOf(page4);
  r.encoding = ArrayOf(pages);
  Converted p = Convert(ConvertibleFont(), dir / "p.ttf", r);
  ASSERT_EQ(p.result, 0);
  cmap = p.font.Table("cmap");
  // The request still has symbol set, yet the paged encoding gives a single subtable, which
  // therefore starts at 12.
  EXPECT_EQ(U16(cmap, 2), 1u);
  EXPECT_EQ(U16(cmap, 12 + 14), 0x0410u);
}

TEST(ConvertToTTF, InconsistentFonts) {
  TempFolder dir;
  struct Case {
    const char* what;
    PSDict* font;
    const char* message;
  };
  PSDict* blues = ConvertibleFont();
  PSObject priv;
  Font_Get(blues, PS_name("Private", 0), PS_DICT, &priv);
  // Replaces the good zones, so the font differs from a convertible one in this value alone; the
  // other cases are built the same way.
  Def(priv.value.dict, "BlueValues", Name("oops"));
  PSDict* bluetype = ConvertibleFont();
  Font_Get(bluetype, PS_name("Private", 0), PS_DICT, &priv);
  Def(priv.value.dict, "OtherBlues", ArrayOf({Name("x"), PS_makeint(1)}));
  PSDict* noinfo = ConvertibleFont();
  PS_undef(noinfo, PS_name("FontInfo", 0));
  // A scale of 1e-9 means a thousand million units per em, far beyond the 16-bit field in head.
  PSDict* huge = ConvertibleFont("Test", 1e-9);
  PSDict* nan = ConvertibleFont("Test", std::nan(""));
  Case cases[] = {
      {"zero matrix", ConvertibleFont("Test", 0), "Invalid FontMatrix"},
      {"units per em", huge, "Invalid FontMatrix"},
      {"not finite", nan, "Invalid FontMatrix"},
      {"blue type", blues, "Invalid BlueValues type"},
      {"blue element", bluetype, "Invalid type in OtherBlues array"},
      {"info", noinfo, "No FontInfo"},
  };
  for (const Case& c : cases) {
    Messages m;
    Converted t = Convert(c.font, dir / "bad.ttf");
    EXPECT_EQ(t.result, static_cast<int>(PS_Errors.invalidfont)) << c.what;
    EXPECT_TRUE(m.Has(std::string("Convert to TTF ERROR: Inconsistent font: ") + c.message)) << c.what;
    // The refusal must come before the first byte is written, so that no half-made font is left in
    // the file.
    EXPECT_TRUE(t.font.data.empty()) << c.what;
  }
  // An odd BlueValues count drops the last element and converts.
  PSDict* odd = ConvertibleFont();
  Font_Get(odd, PS_name("Private", 0), PS_DICT, &priv);
  // The 700 has no partner and goes, leaving the bottom zone from -15 to 0.
  Def(priv.value.dict, "BlueValues", ArrayOf({PS_makeint(-15), PS_makeint(0), PS_makeint(700)}));
  EXPECT_EQ(Convert(odd, dir / "odd.ttf").result, 0);
}

}  // namespace
