// Hostile font files made here: empty, cut, tables past the end, lying counts, cmaps, name and
// OS/2 records, too many tables, huge collections.  Each gives a clear message or a sound result,
// never a read outside (the sanitizers watch), a crash or a hang.
#include <array>
#include <map>

#include "reader.h"
#include "testsupport.h"

namespace ft {
namespace {

// Builds a small valid font in memory, spoils one thing in it, writes it to the scratch folder and
// gives the file to the readers. Sfnt keeps the tables as big-endian strings; a test replaces a
// body or overrides a directory entry, and Build then lays out the directory and the bodies. Write
// saves the bytes, and ReadAll passes the path to the entry points. A Messages object has to exist
// before the reading call, because it records only while it lives. The tests check the logged text
// and the results that come back, then release the loaded font.
std::string Big(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; i--) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string U16(uint32_t v) { return Big(v, 2); }
std::string U32(uint32_t v) { return Big(v, 4); }

// The tables of a small good font: 4 glyphs named by post 2.0, a (3,1) cmap, name and OS/2.
struct Sfnt {
  // The map's order is the directory's order: "OS/2" comes before "cmap" because capitals sort
  // first. With these eight tables the directory takes 12 + 8 * 16 = 140 bytes, hmtx lands at 372
  // and the whole file is 464 bytes long.
  std::map<std::string, std::string> tables;
  int extraTables = 0;                 // junk tables added to the directory
  // These change only what the directory says. The body is still written in full at its real
  // place, so the other tables keep their true offsets.
  std::map<std::string, uint32_t> lengthOverride, offsetOverride;

  // The tables must agree with each other: maxp, post and cmap all speak of 4 glyphs, and hhea's
  // last field gives the 2 metrics of hmtx. A test that changes one of them creates exactly one
  // contradiction.
  Sfnt() {
    // The U16(1) after the four bounds is macStyle with its bold bit set; the OS/2 case of
    // TablesPastTheEnd needs it to get weight 700.
    tables["head"] = U32(0x00010000) + U32(0) + U32(0) + U32(0x5F0F3CF5) + U16(0) + U16(2048) + std::string(16, '\0') +
                     U16(static_cast<uint16_t>(-10)) + U16(static_cast<uint16_t>(-200)) + U16(900) + U16(800) + U16(1) +
                     std::string(10, '\0');
    tables["maxp"] = U32(0x00005000) + U16(4);
    tables["hhea"] = U32(0x00010000) + std::string(30, '\0') + U16(2);
    // Two full metrics serve four glyphs. The last width repeats, so glyph 0 is 500 wide and
    // glyphs 1 to 3 are 600.
    tables["hmtx"] = U16(500) + U16(0) + U16(600) + U16(0);
    // Indices below 258 pick standard names (0 is .notdef, 3 is space); from 258 on they pick the
    // strings that follow, so glyph 2 is "one" and glyph 3 is "two".
    tables["post"] = U32(0x00020000) + std::string(28, '\0') + U16(4) + U16(0) + U16(3) + U16(258) + U16(259) +
                     "\x03one" + "\x03two";
    // cmap (3,1) format 4: 0x41..0x43 -> glyphs 1..3, then the 0xFFFF segment.
    std::string sub = U16(4) + U16(0) + U16(0) + U16(4) + U16(0) + U16(0) + U16(0) + U16(0x43) + U16(0xFFFF) + U16(0) +
                      U16(0x41) + U16(0xFFFF) + U16(static_cast<uint16_t>(1 - 0x41)) + U16(1) + U16(0) + U16(0);
    // The length field is filled in once the size is known, here 32 bytes. The delta works modulo
    // 65536: 0x41 + (1 - 0x41) gives glyph 1.
    sub.replace(2, 2, U16(static_cast<uint32_t>(sub.size())));
    tables["cmap"] = U16(0) + U16(1) + U16(3) + U16(1) + U32(12) + sub;
    // The explicit length is needed because the UTF-16 text starts with a zero byte, where a plain
    // literal would end.
    std::string family = std::string("\0F\0a\0m", 6);
    tables["name"] = U16(0) + U16(1) + U16(18) + U16(3) + U16(1) + U16(0x409) + U16(1) + U16(6) + U16(0) + family;
    tables["OS/2"] = U16(3) + U16(0) + U16(700) + U16(5) + U16(0) + std::string(22, '\0') + std::string(10, '\x07') +
                     std::string(16, '\x01') + "TEST" + U16(0x20) + std::string(14, '\0') + std::string(8, '\x02') +
                     std::string(10, '\0');
  }

  // base: where the font starts in its file (table offsets count from the file's start).
  std::string Build(uint32_t base = 0) const {
    int n = static_cast<int>(tables.size()) + extraTables;
    std::string dir = U32(0x00010000) + U16(static_cast<uint32_t>(n)) + U16(0) + U16(0) + U16(0);
    // Bodies start behind the 12-byte header and the 16-byte entries, junk entries included. A
    // font placed inside a collection adds its base here.
    uint32_t offset = base + 12 + 16 * static_cast<uint32_t>(n);
    std::string bodies;
    for (const auto& [tag, body] : tables) {
      uint32_t off = offsetOverride.count(tag) ? offsetOverride.at(tag) : offset + static_cast<uint32_t>(bodies.size());
      uint32_t len = lengthOverride.count(tag) ? lengthOverride.at(tag) : static_cast<uint32_t>(body.size());
      dir += tag + U32(0) + U32(off) + U32(len);
      bodies += body;
      while (bodies.size() % 4) bodies += '\0';
    }
    // Each junk entry has a distinct four-character tag, x100 onwards, which sorts after "post",
    // and a length of 0, so it points to the first body without claiming any bytes.
    for (int i = 0; i < extraTables; i++) dir += "x" + std::to_string(100 + i) + U32(0) + U32(offset) + U32(0);
    return dir + bodies;
  }
};

std::string Write(const std::string& name, const std::string& bytes) {
  std::string path = Scratch() + "/" + name;
  testsupport::WriteFile(path, bytes);
  return path;
}

// All three entry points; true when the glyph dictionary could be built.
struct Outcome {
  PSDict* glyphs = nullptr;
  PSDict* metrics = nullptr;
  PSDict* info = nullptr;
  TTFFont* font = nullptr;
};
// The dictionary reader runs twice, with 0 for glyph indices and 1 for widths. The caller owns
// font and must pass it to ttf_free, which the tests also call with null after a failed load.
Outcome ReadAll(const std::string& path) {
  Outcome o;
  o.glyphs = ttf_loadMetricsOrGlyphs(path.c_str(), nullptr, 0);
  o.metrics = ttf_loadMetricsOrGlyphs(path.c_str(), nullptr, 1);
  o.info = ttf_info(path.c_str());
  o.font = ttf_load(path.c_str());
  return o;
}

using Hostile = Reader;

// The baseline for the other tests: if the unspoiled font failed or logged an error, their
// failures would prove nothing about the damage. All three names give 600 because glyphs 1 to 3
// share the last metric.
TEST_F(Hostile, TheGoodFontReads) {
  Messages m;
  Outcome o = ReadAll(Write("good.ttf", Sfnt().Build()));
  ASSERT_NE(o.metrics, nullptr);
  EXPECT_EQ(Get(o.metrics, "one").value.i, 600);
  EXPECT_EQ(Get(o.metrics, "two").value.i, 600);
  EXPECT_EQ(Get(o.metrics, "space").value.i, 600);
  ASSERT_NE(o.info, nullptr);
  EXPECT_EQ(Get(o.info, "WeightClass").value.i, 700);
  EXPECT_EQ(StringOf(Get(o.info, "Family")), std::string("\0F\0a\0m", 6));
  EXPECT_EQ(StringOf(Get(o.info, "Panose")), std::string(10, '\x07'));
  ASSERT_NE(o.font, nullptr);
  EXPECT_EQ(o.font->numTables, 8u);
  ttf_free(o.font);
  for (const std::string& l : m.lines()) EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
}

TEST_F(Hostile, EmptyAndCutFiles) {
  std::string good = Sfnt().Build();
  Messages m;
  // Every length below 200 is tried, which covers the 140-byte directory and the start of the
  // first table; after that, steps of 13 keep the number of files low. Nothing is asserted about
  // the results, since a late cut may still leave a usable font.
  for (size_t n = 0; n < good.size(); n += (n < 200 ? 1 : 13)) {
    SCOPED_TRACE(n);
    Outcome o = ReadAll(Write("cut.ttf", good.substr(0, n)));
    ttf_free(o.font);
  }
  EXPECT_EQ(ttf_loadMetricsOrGlyphs(Write("empty.ttf", "").c_str(), nullptr, 1), nullptr);
  EXPECT_TRUE(m.Has("TTF-Load-ERROR: "));
}

TEST_F(Hostile, TablesPastTheEnd) {
  struct Case {
    const char* tag;
    uint32_t offset, length;  // 0 keeps the real one
    bool metricsStillRead;
  } cases[] = {
      {"hmtx", 0, 0xFFFFFFFF, false},  // length 0xFFFFFFFF
      {"post", 0xFFFFFF00, 0, true},   // post rejected: named from the cmap... not without post
      {"cmap", 0, 100000, true},
      {"name", 0x7FFFFFFF, 8, true},
      {"OS/2", 0, 0x10000000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Sfnt s;
    // Zero means no override, so a case can't ask for offset 0 or length 0. The hmtx case aims at
    // 32-bit wrap-around: 372 + 0xFFFFFFFF wraps to 371, which looks as if it were inside the
    // 464-byte file.
    if (c.offset) s.offsetOverride[c.tag] = c.offset;
    if (c.length) s.lengthOverride[c.tag] = c.length;
    Messages m;
    Outcome o = ReadAll(Write("past.ttf", s.Build()));
    EXPECT_TRUE(m.Has(std::string("TTF-Load-ERROR: '") + c.tag + "' table at"));
    if (std::string(c.tag) == "post") {
      EXPECT_EQ(o.metrics, nullptr);  // a font without post gives no dictionary
    } else {
      EXPECT_EQ(o.metrics != nullptr, c.metricsStillRead);
    }
    if (std::string(c.tag) == "OS/2") {
      ASSERT_NE(o.info, nullptr);
      EXPECT_EQ(Get(o.info, "WeightClass").value.i, 700);  // zeroed, and head's macStyle is bold
    }
    if (o.font) {
      // A font that still loads must leave the rejected table out, so that a lookup finds nothing
      // instead of a pointer past the data.
      EXPECT_EQ(ttf_find_table(o.font, TTF_Tag(c.tag)), nullptr);
      ttf_free(o.font);
    }
  }
}

TEST_F(Hostile, FortyOneTables) {
  Sfnt s;
  // Eight real tables and 33 junk ones make 41, over ttf_load's limit of 31.
  s.extraTables = 33;
  Messages m;
  Outcome o = ReadAll(Write("many.ttf", s.Build()));
  EXPECT_EQ(o.font, nullptr);
  EXPECT_TRUE(m.Has("has 41 tables, more than 31"));
  EXPECT_NE(o.metrics, nullptr);  // the other readers take any number
  EXPECT_NE(o.info, nullptr);
  // ttfnametable refuses it as a font that cannot be loaded.
  ASSERT_EQ(RunPS("{ 10 string 1 (" + Scratch() + "/many.ttf) ttfnametable } stopped { $error /errorname get } if"), 0);
  EXPECT_EQ(Stack().back(), "/undefinedfilename");
  // A directory that claims more tables than the file holds is read as far as it goes.
  std::string bytes = Sfnt().Build();
  // Bytes 4 and 5 hold the table count. 65535 entries would need 12 + 65535 * 16 = 1048572 bytes,
  // far more than the 464 there are.
  bytes.replace(4, 2, U16(0xFFFF));
  Messages m2;
  Outcome big = ReadAll(Write("dir.ttf", bytes));
  EXPECT_TRUE(m2.Has("the directory of 65535 tables passes the end of"));
  EXPECT_EQ(big.font, nullptr);
}

TEST_F(Hostile, LyingCounts) {
  struct Case {
    const char* what;
    const char* tag;
    // Replaces the whole table. Build still writes its true length, so the lie is only inside the
    // body. In the 2.5 case glyph 1 plus the signed byte 0x80 (-128) gives -127, hence the name
    // _-127; in the name case 18 + 400 bytes exceed a table of 20.
    std::string body;
    const char* message;  // must be logged ("" for none required)
  } cases[] = {
      {"65535 glyphs", "maxp", U32(0x00005000) + U16(0xFFFF), "post table includes wrong number of glyphs"},
      {"maxp cut", "maxp", U32(0x00005000), "'maxp' table (4 bytes) ends before its fields do"},
      {"65535 metrics", "hhea", U32(0x00010000) + std::string(30, '\0') + U16(0xFFFF), "hmtx holds 65535 metrics for 4 glyphs"},
      {"no metrics", "hhea", U32(0x00010000) + std::string(30, '\0') + U16(0), "numberOfHMetrics is 0"},
      {"post count 65535", "post", U32(0x00020000) + std::string(28, '\0') + U16(0xFFFF) + U16(1),
       "the post table names 65535 glyphs, only 4 fit"},
      {"post index past the strings", "post", U32(0x00020000) + std::string(28, '\0') + U16(4) + U16(0) + U16(300) +
                                                  U16(259) + U16(60000) + "\x03one",
       "WARNING: A glyph has no postscript name, use _300"},
      {"post string past the table", "post", U32(0x00020000) + std::string(28, '\0') + U16(4) + U16(0) + U16(1) +
                                                 U16(258) + U16(2) + "\xffzz",
       "passes the end of the table"},
      {"post 2.5 outside 0..257", "post", U32(0x00025000) + std::string(28, '\0') + U16(4) + std::string("\x00\x80\x7f\x01", 4),
       "WARNING: A glyph has no postscript name, use _-127"},
      {"post version", "post", U32(0x00070000) + std::string(28, '\0'), "ERROR: wrong format 70000 of post table in "},
      {"name count", "name", U16(0) + U16(5000) + U16(6), "the name table holds 5000 records"},
      {"name record outside", "name", U16(0) + U16(1) + U16(18) + U16(3) + U16(1) + U16(0x409) + U16(1) + U16(400) +
                                         U16(0) + "ab",
       "name record 0 (nameID 1) at 18, 400 bytes, lies outside the table"},
      {"OS/2 short", "OS/2", U16(1) + U16(0) + U16(900), "the OS/2 table of version 1 has 6 bytes"},
      {"OS/2 version 9", "OS/2", U16(9) + std::string(90, '\0'), "WARNING: wrong version of OS/2 table: 9/len=92"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sfnt s;
    s.tables[c.tag] = c.body;
    Messages m;
    Outcome o = ReadAll(Write("lying.ttf", s.Build()));
    if (*c.message) {
      EXPECT_TRUE(m.Has(c.message)) << (m.lines().empty() ? "" : m.lines().back());
    }
    if (o.metrics) {
      // Whatever was built must be usable: no empty keys, and no more entries than the four glyphs
      // that have real data, even when a count claims 65535.
      for (int i = 0; i < o.metrics->count; i++) EXPECT_NE(o.metrics->entries[i].key, 0u);
      EXPECT_LE(o.metrics->count, 4);
    }
    ttf_free(o.font);
  }
}

TEST_F(Hostile, LyingCmaps) {
  auto cmapWith = [](const std::string& sub, uint32_t offset = 12, uint32_t records = 1) {
    return U16(0) + U16(records) + U16(3) + U16(1) + U32(offset) + sub;
  };
  // Each segment is given as start, end, delta, idRangeOffset, but the format stores four parallel
  // arrays with the ends first and a zero word after them. The tail follows the last array
  // directly, so it serves as the glyph array.
  auto format4 = [](std::vector<std::array<uint32_t, 4>> segs, uint32_t segCountX2 = 0, const std::string& tail = "") {
    std::string ends, starts, deltas, ranges;
    for (auto& s : segs) {
      ends += U16(s[1]);
      starts += U16(s[0]);
      deltas += U16(s[2]);
      ranges += U16(s[3]);
    }
    // A nonzero segCountX2 replaces the true count: 60000 claims 30000 segments where one is
    // stored.
    uint32_t x2 = segCountX2 ? segCountX2 : static_cast<uint32_t>(segs.size() * 2);
    std::string body = U16(4) + U16(0) + U16(0) + U16(x2) + U16(0) + U16(0) + U16(0) + ends + U16(0) + starts + deltas +
                       ranges + tail;
    body.replace(2, 2, U16(static_cast<uint32_t>(body.size())));
    return body;
  };
  struct Case {
    const char* what;
    std::string cmap;
    const char* message;
    // An idRangeOffset counts from its own position. With two segments, 4 steps over both range
    // words to the tail, so 0x41 reads glyph 3 and 0x42 reads glyph 2.
    std::map<std::string, int> want;  // code keys that must map so
  } cases[] = {
      {"records past the table", U16(0) + U16(9000) + U16(3) + U16(1) + U32(12), "holds 9000 encoding records", {}},
      {"subtable outside", cmapWith("", 5000), "cmap subtable (3,1) at 5000 lies outside the table", {}},
      {"segment backwards", cmapWith(format4({{0x50, 0x40, 0, 0}, {0x41, 0x42, static_cast<uint16_t>(-0x40), 0}, {0xFFFF, 0xFFFF, 1, 0}})),
       "cmap segment 0 (80 to 64) is out of order", {{"#65", 1}, {"#66", 2}}},
      {"segments overlap", cmapWith(format4({{0x41, 0x42, static_cast<uint16_t>(-0x40), 0}, {0x42, 0x43, 0, 0},
                                             {0xFFFF, 0xFFFF, 1, 0}})),
       "cmap segment 1 (66 to 67) is out of order", {{"#65", 1}, {"#66", 2}}},
      {"segCount past the subtable", cmapWith(format4({{0x41, 0x41, static_cast<uint16_t>(-0x40), 0}}, 60000)),
       "holds 1 segments, not 30000", {}},
      {"idRangeOffset outside", cmapWith(format4({{0x41, 0x43, 0, 40000}, {0xFFFF, 0xFFFF, 1, 0}})), "", {}},
      {"idRangeOffset into the glyph array",
       cmapWith(format4({{0x41, 0x42, 0, 4}, {0xFFFF, 0xFFFF, 1, 0}}, 0, U16(3) + U16(2))), "", {{"#65", 3}, {"#66", 2}}},
      {"format 6", cmapWith(U16(6) + U16(10) + U16(0) + U16(0) + U16(0)), "ERROR: Unsupported(0) CMAP format 6 in ", {}},
      {"whole range", cmapWith(format4({{0, 0xFFFF, 1, 0}})), "", {{"#0", 1}, {"#1", 2}, {"#2", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sfnt s;
    // Post 3.0 carries no names, which forces the reader to take them from the cmap. With no
    // encoding passed, the keys are the character codes themselves.
    s.tables["post"] = U32(0x00030000) + std::string(28, '\0');
    s.tables["cmap"] = c.cmap;
    Messages m;
    PSDict* d = ttf_loadMetricsOrGlyphs(Write("cmap.ttf", s.Build()).c_str(), nullptr, 0);
    // Sends the same cmap through the other reader too. Its messages join those in m, so the
    // expected text may come from either call.
    ttf_info((Scratch() + "/cmap.ttf").c_str());
    if (*c.message) {
      EXPECT_TRUE(m.Has(c.message)) << (m.lines().empty() ? "" : m.lines().back());
    }
    for (const auto& [key, glyph] : c.want) {
      // Checked only when mappings are expected; in the other cases a null dictionary is
      // acceptable.
      ASSERT_NE(d, nullptr);
      int i = PS_known(d, PS_intkey(std::stoi(key.substr(1))));
      ASSERT_GE(i, 0) << key;
      EXPECT_EQ(d->entries[i].value.value.i, glyph) << key;
    }
  }
}

TEST_F(Hostile, Collections) {
  // The collection header is 16 bytes: tag, version, count and one offset. Table offsets count
  // from the file's start, so the member is built with base 16.
  std::string member = Sfnt().Build(16);
  // Only one offset is stored, whatever numFonts claims. The huge count puts member 200 in range,
  // so its slot at 12 + 4 * 200 = 812 must be checked against the 480-byte file. For member 2^31
  // the slot wraps to 12 in 32 bits, which is member 0's.
  auto collection = [&](uint32_t numFonts, uint32_t firstOffset) {
    std::string head = "ttcf" + U32(0x00010000) + U32(numFonts) + U32(firstOffset);
    return head + member;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string suffix;
    bool reads;
    const char* message;
  } cases[] = {
      {"2^32 - 1 fonts, member 0", collection(0xFFFFFFFF, 16), "", true, ""},
      {"2^32 - 1 fonts, member 200", collection(0xFFFFFFFF, 16), ";200", false,
       "the offset of collection member 200 lies past the end of"},
      {"2^32 - 1 fonts, member 2^31", collection(0xFFFFFFFF, 16), ";2147483648", false,
       "the offset of collection member 2147483648 lies past the end of"},
      {"no fonts", collection(0, 16), "", false, "holds no font"},
      {"member outside", collection(1, 0xFFFFFFF0), "", false, "collection member 0 at offset 4294967280 lies outside"},
      {"reversed tag", "fctt" + collection(1, 16).substr(4), "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Messages m;
    // The suffix picks the member and is no part of the file's name, so it's added after writing.
    std::string path = Write("c.ttc", c.bytes) + c.suffix;
    Outcome o = ReadAll(path);
    EXPECT_EQ(o.metrics != nullptr, c.reads);
    EXPECT_EQ(o.info != nullptr, c.reads);
    EXPECT_EQ(o.font != nullptr, c.reads);
    if (*c.message) {
      EXPECT_TRUE(m.Has(c.message)) << (m.lines().empty() ? "" : m.lines().back());
    }
    ttf_free(o.font);
  }
}

TEST_F(Hostile, HostileCffTable) {
  // An OpenType font whose CFF table is broken: the names come from the cmap instead.
  std::string badCff("\x01\x00\x04\x01\x00\x01\x05\x00\x00\x00\x01\x00", 12);  // offSize 5
  Sfnt s;
  // Without names in post, the reader turns to the CFF table first and to the cmap only when that
  // fails.
  s.tables["post"] = U32(0x00030000) + std::string(28, '\0');
  s.tables["CFF "] = badCff;
  Messages m;
  PSDict* d = ttf_loadMetricsOrGlyphs(Write("badcff.otf", s.Build()).c_str(), nullptr, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(m.Has("CFF_Scan_Error: Name INDEX at 4 has offSize 5"));
  // An integer key for 0x41 shows that the names did come from the cmap.
  EXPECT_GE(PS_known(d, PS_intkey(0x41)), 0);
  PSDict* info = ttf_info((Scratch() + "/badcff.otf").c_str());
  ASSERT_NE(info, nullptr);
  PSObject post = Get(info, "Post");
  EXPECT_EQ(PS_type(&post), PS_DELETE);  // no Post: the CFF could not name the glyphs
}

}  // namespace
}  // namespace ft
