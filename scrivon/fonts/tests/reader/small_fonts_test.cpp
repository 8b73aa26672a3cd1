// The reader on small fonts made by fontTools: post versions, CFF charsets, cmap choice and walk,
// collections, the information dictionary.
#include <utility>

#include "reader.h"

namespace ft {
namespace {

using Entries = std::vector<std::pair<std::string, int>>;

// The glyph dictionary as (key text, integer value) in dictionary order; empty for null.
Entries Glyphs(const std::string& path, bool metrics, const PSObject* encoding = nullptr, bool* ok = nullptr) {
  PSDict* d = ttf_loadMetricsOrGlyphs(path.c_str(), encoding, metrics ? 1 : 0);
  if (ok) *ok = d != nullptr;
  Entries out;
  if (!d) return out;
  for (int i = 0; i < d->count; i++) out.push_back({KeyText(d->entries[i].key), d->entries[i].value.value.i});
  return out;
}

int Lookup(const Entries& e, const std::string& key) {
  for (const auto& p : e)
    if (p.first == key) return p.second;
  return -1;
}

using SmallFonts = Reader;

TEST_F(SmallFonts, PostVersionsName) {
  NEED_FONTTOOLS();
  struct Case {
    const char* font;
    std::vector<std::pair<std::string, int>> indices;  // name -> glyph index that must be there
    int count;
  } cases[] = {
      {"post2.ttf", {{".notdef", 0}, {".null", 1}, {"space", 2}, {"A", 3}, {"eacute", 4}, {"foo.alt", 5}, {"B", 6}}, 7},
      // post 1.0: the first 7 standard names, with the older spelling of row 2.
      {"post1.ttf", {{".notdef", 0}, {".null", 1}, {"CR", 2}, {"space", 3}, {"exclam", 4}}, 7},
      // post 2.5: glyph index plus the offset byte.
      {"post25.ttf", {{".notdef", 0}, {".null", 1}, {"CR", 2}, {"space", 3}, {"A", 4}, {"quotesingle", 5}, {"B", 6}}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    Entries e = Glyphs(Font(c.font), false);
    EXPECT_EQ(static_cast<int>(e.size()), c.count);
    for (const auto& [name, index] : c.indices) EXPECT_EQ(Lookup(e, name), index) << name;
  }
  // Keys are sorted as signed integers: the dictionary's binary search finds every one.
  PSDict* d = ttf_loadMetricsOrGlyphs(Font("post2.ttf").c_str(), nullptr, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Get(d, "eacute").value.i, 440);
  EXPECT_EQ(Get(d, "B").value.i, 460);
}

TEST_F(SmallFonts, PostCountMismatchWarnsAndUsesItsOwn) {
  NEED_FONTTOOLS();
  Messages m;
  Entries e = Glyphs(Font("post2short.ttf"), true);
  EXPECT_TRUE(m.Has("WARNING: post table includes wrong number of glyphs"));
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(Lookup(e, "extra.a"), 440);  // glyph 4's width
  EXPECT_EQ(Lookup(e, "space"), 420);
}

TEST_F(SmallFonts, CffCharsetNamesAPost3Font) {
  NEED_FONTTOOLS();
  Messages m;
  Entries e = Glyphs(Font("cff.otf"), false);
  EXPECT_TRUE(m.Has("WARNING: Loading post info from CFF table ... "));
  EXPECT_FALSE(m.Has("CMAP"));
  Entries want = {{".notdef", 0}, {"A", 1}, {"B", 2}, {"foo.alt", 3}, {"uni20AC", 4}};
  for (const auto& [name, index] : want) EXPECT_EQ(Lookup(e, name), index) << name;
  EXPECT_EQ(e.size(), 5u);
  // Widths through the same names.
  Entries w = Glyphs(Font("cff.otf"), true);
  EXPECT_EQ(Lookup(w, "foo.alt"), 603);
}

TEST_F(SmallFonts, CidKeyedCffFallsBackToTheCmap) {
  NEED_FONTTOOLS();
  Messages m;
  // A two-level Unicode encoding whose page 0 names only A: B (0x42) is named uni0042.
  ASSERT_EQ(RunPS("/enc 256 array def enc 0 256 array dup 0 1 255 { /.notdef put dup } for pop dup 65 /Aname put put"),
            0);
  PSObject enc = Defined("enc");
  Entries e = Glyphs(Font("cid.otf"), false, &enc);
  EXPECT_TRUE(m.Has("There is CID font"));
  EXPECT_EQ(Lookup(e, "Aname"), 1);
  EXPECT_EQ(Lookup(e, "uni0042"), 2);
  EXPECT_EQ(Lookup(e, ".notdef"), 0);
}

TEST_F(SmallFonts, CmapNamesWithoutEncodingAreCodeKeys) {
  NEED_FONTTOOLS();
  Messages m;
  Entries e = Glyphs(Font("post3.ttf"), false);
  // space 0x20 -> 2, A 0x41 -> 3, eacute 0xE9 -> 4, B 0x42 -> 6; foo.alt (5) has no code.
  Entries want = {{"#32", 2}, {"#65", 3}, {"#66", 6}, {"#233", 4}, {".notdef", 0}, {".null", 1}};
  EXPECT_EQ(e, want);  // code keys first, in code order, then the names
  EXPECT_TRUE(m.Has("WARNING: ttf_loadmetrics(...post3.ttf) unmapped 1 glyphs."));
}

TEST_F(SmallFonts, CmapSubtableChoice) {
  NEED_FONTTOOLS();
  // (0,3), (3,0), (3,1): the (3,1) subtable, where A is eacute's glyph.
  Entries all = Glyphs(Font("cmap_all.ttf"), false);
  EXPECT_EQ(Lookup(all, "#65"), 4);
  EXPECT_EQ(Lookup(all, "#66"), 6);
  EXPECT_EQ(Lookup(all, "#61505"), -1);
  // (0,3) and (3,0): the symbol subtable.
  Entries sym = Glyphs(Font("cmap_symbol.ttf"), false);
  EXPECT_EQ(Lookup(sym, "#61505"), 6);
  EXPECT_EQ(Lookup(sym, "#65"), -1);
  // A flat encoding names codes F000..F0FF by their low byte.
  ASSERT_EQ(RunPS("/flat 256 array def 0 1 255 { flat exch /.notdef put } for flat 65 /Bsym put flat 32 /spc put"), 0);
  PSObject flat = Defined("flat");
  Entries named = Glyphs(Font("cmap_symbol.ttf"), false, &flat);
  EXPECT_EQ(Lookup(named, "Bsym"), 6);
  EXPECT_EQ(Lookup(named, "spc"), 2);
}

TEST_F(SmallFonts, CollectionMembers) {
  NEED_FONTTOOLS();
  std::string ttc = Font("three.ttc");
  struct Case {
    std::string suffix;
    const char* family;
  } cases[] = {{"", "Zero"}, {";0", "Zero"}, {";1", "One"}, {";2", "Two"}, {";7", "Zero"}, {";-1", "Zero"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    PSDict* info = ttf_info((ttc + c.suffix).c_str());
    ASSERT_NE(info, nullptr);
    PSObject family = Get(info, "Family");
    std::string utf16 = StringOf(family);
    std::string ascii;
    for (size_t i = 1; i < utf16.size(); i += 2) ascii += utf16[i];
    EXPECT_EQ(ascii, c.family);
    // The suffix works for the glyph dictionary and for whole-font loading as well.
    EXPECT_NE(ttf_loadMetricsOrGlyphs((ttc + c.suffix).c_str(), nullptr, 1), nullptr);
    TTFFont* font = ttf_load((ttc + c.suffix).c_str());
    ASSERT_NE(font, nullptr);
    TTFTable* name = ttf_find_table(font, TTF_Tag("name"));
    ASSERT_NE(name, nullptr);
    uint8_t buffer[64];
    int n = read_name_record(name->body, name->length, 1, buffer, sizeof buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), c.family);  // the Macintosh record first
    ttf_free(font);
  }
}

TEST_F(SmallFonts, InformationDictionary) {
  NEED_FONTTOOLS();
  PSDict* info = ttf_info(Font("post2.ttf").c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Get(info, "numGlyphs").value.i, 7);
  EXPECT_EQ(Get(info, "unitsPerEm").value.i, 1000);
  EXPECT_EQ(Get(info, "WeightClass").value.i, 400);
  PSObject cmap = Get(info, "CMap");
  ASSERT_EQ(PS_type(&cmap), PS_ARRAY);
  ASSERT_EQ(cmap.length, 256);
  PSObject page0 = cmap.value.elements[0];
  ASSERT_EQ(PS_type(&page0), PS_UNICODESTRING);
  EXPECT_EQ(page0.value.units[0x41], 3);
  EXPECT_EQ(page0.value.units[0xE9], 4);
  EXPECT_EQ(page0.value.units[0x43], 0);
  EXPECT_EQ(PS_type(&cmap.value.elements[1]), PS_NULL);
  PSObject post = Get(info, "Post");
  ASSERT_EQ(PS_type(&post), PS_ARRAY);
  ASSERT_EQ(post.length, 7);
  EXPECT_STREQ(PS_namestring(post.value.elements[5].value.u), "foo.alt");
  EXPECT_EQ(StringOf(Get(info, "Panose")).size(), 10u);
  EXPECT_EQ(StringOf(Get(info, "UnicodeRange")).size(), 16u);
  EXPECT_EQ(StringOf(Get(info, "CodePageRange")).size(), 8u);
  // Weight class 0 with a bold macStyle reads as 700.
  PSDict* bold = ttf_info(Font("weight0bold.ttf").c_str());
  ASSERT_NE(bold, nullptr);
  EXPECT_EQ(Get(bold, "WeightClass").value.i, 700);
  EXPECT_EQ(Get(bold, "macStyle").value.i, 1);
  // A CFF font's Post comes from its charset.
  PSDict* cff = ttf_info(Font("cff.otf").c_str());
  ASSERT_NE(cff, nullptr);
  PSObject names = Get(cff, "Post");
  ASSERT_EQ(PS_type(&names), PS_ARRAY);
  ASSERT_EQ(names.length, 5);
  EXPECT_STREQ(PS_namestring(names.value.elements[3].value.u), "foo.alt");
}

TEST_F(SmallFonts, HeadVersion2Fails) {
  NEED_FONTTOOLS();
  Messages m;
  EXPECT_EQ(ttf_loadMetricsOrGlyphs(Font("head2.ttf").c_str(), nullptr, 1), nullptr);
  EXPECT_EQ(ttf_loadMetricsOrGlyphs(Font("head2.ttf").c_str(), nullptr, 0), nullptr);
  EXPECT_EQ(ttf_info(Font("head2.ttf").c_str()), nullptr);
  EXPECT_TRUE(m.Has("WARNING: wrong version of head table"));
}

}  // namespace
}  // namespace ft
