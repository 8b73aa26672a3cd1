// The TrueType loader, the cmap, the names and outlira, on small fonts that fontTools makes at
// test time (make_ttf_fixtures.py), hostile variants of them, and outlira's command line.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fontinfo/glyphlist.h"
#include "fontinfo/ttf.h"
#include "testsupport.h"

using namespace fontinfo;

namespace {

std::string g_dir;  // the fixtures

class TTFTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!g_dir.empty()) return;
    g_dir = testsupport::MakeTempDir("ttf-fixtures");
    std::string output;
    int status = testsupport::Run({VARNEL_PYTHON3, testsupport::SourceTree() + "/scrivon/fontinfo/tests/make_ttf_fixtures.py", g_dir},
                                  {}, &output);
    ASSERT_EQ(status, 0) << output;
  }

  static std::string Path(const std::string& name) { return g_dir + "/" + name; }

  static std::vector<uint8_t> Bytes(const std::string& name) {
    std::string s = testsupport::ReadFile(Path(name));
    return std::vector<uint8_t>(s.begin(), s.end());
  }

  // Loads a fixture; the messages go to log_.
  std::unique_ptr<TTFFont> Load(const std::string& path) {
    log_.clear();
    error_.clear();
    auto font = ttf_init(path, &error_, &log_);
    if (font) font->log = &log_;
    return font;
  }

  std::string log_, error_;
};

struct OutliraRun {
  int status;
  std::string out, err;
};

OutliraRun Outlira(const std::string& args) {
  std::string dir = g_dir;
  std::string cmd = testsupport::InstallationTree() + "/bin/outlira " + args + " >" + dir + "/out.txt 2>" + dir + "/err.txt";
  std::string ignored;
  int status = testsupport::Run({"/bin/sh", "-c", cmd}, {}, &ignored);
  return {status, testsupport::ReadFile(dir + "/out.txt"), testsupport::ReadFile(dir + "/err.txt")};
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
void Put16(std::vector<uint8_t>& b, size_t at, unsigned v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Put16(b, at, v >> 16);
  Put16(b, at + 2, v & 0xffff);
}
// The directory entry (its byte position) of a table of a plain font.
size_t Entry(const std::vector<uint8_t>& b, const char* tag) {
  unsigned n = static_cast<unsigned>(b[4] << 8 | b[5]);
  for (unsigned i = 0; i < n; ++i)
    if (std::string(reinterpret_cast<const char*>(&b[12 + 16 * i]), 4) == tag) return 12 + 16 * i;
  return 0;
}

}  // namespace

TEST_F(TTFTest, CollectionIndexAndSuffix) {
  const struct {
    std::string path;
    const char* family;
  } cases[] = {
      {"two.ttc;1", "Second"}, {"two.ttc;0", "First"}, {"two.ttc", "First"}, {"two.ttc;9", "First"},
      {"two.ttc;2147483648", "First"}, {"two.ttc;99999999999999999999999", "First"}, {"plain.ttf;3", "Fixture"},
      {"two.ttc;", "First"},
  };
  for (const auto& c : cases) {
    auto font = Load(Path(c.path));
    ASSERT_TRUE(font) << c.path << ": " << error_;
    EXPECT_EQ(ttf_name_string(*font, 1), c.family) << c.path;
    EXPECT_EQ(font->numGlyphs(), 9) << c.path;
  }
  // A suffix that is not a number belongs to the file name.
  EXPECT_FALSE(Load(Path("plain.ttf;x")));
  EXPECT_EQ(error_, "Invalid file name: " + Path("plain.ttf;x"));
}

TEST_F(TTFTest, CmapChoiceAndLookups) {
  const struct {
    const char* font;
    int format;
    const char* message;  // the choice's message
    std::vector<std::pair<unsigned, int>> lookups;
  } cases[] = {
      {"cmap_31_10.ttf", 4, "", {{0x41, 3}, {0x2206, 6}, {0xE000, 7}, {0x42, -1}, {0xFFFF, 0}}},
      {"cmap_10_03.ttf", 4, "There is no CMAP PlatID=3, EncID=1, use unicode(0)\n", {{0x41, 3}, {0xA0, 8}}},
      // Format 0 maps one-byte codes alone.
      {"cmap_10.ttf", 0, "There is no CMAP PlatID=3, EncID=1, use first(0) in list.\n",
       {{0x41, 3}, {0x56, 4}, {0x57, 0}, {0x4141, -1}, {0x0141, -1}}},
      {"cmap_2.ttf", 2, "", {{0x41, 3}, {0x8141, 4}, {0x8142, 5}, {0x8143, -1}, {0x4141, -1}, {0x81, -1}}},
      {"cmap_6.ttf", 6, "", {{0x41, 3}, {0x42, 4}, {0x43, 0}, {0x44, 5}, {0x45, -1}, {0x40, -1}}},
      // Segments 0x41-0x43 by delta, 0x50-0x51 through the array (W, then an entry 0), gaps.
      {"cmap_4.ttf", 4, "", {{0x41, 3}, {0x43, 5}, {0x44, -1}, {0x50, 5}, {0x51, -1}, {0x52, -1}, {0x40, -1}}},
      {"cmap_12.ttf", 12, "There is no CMAP PlatID=3, EncID=1, use first(0) in list.\n", {{0x41, -1}}},
  };
  for (const auto& c : cases) {
    auto font = Load(Path(c.font));
    ASSERT_TRUE(font) << c.font << ": " << error_;
    log_.clear();
    Select_Cmap(*font, 3, 1);
    ASSERT_GE(font->selectedCmap, 0);
    EXPECT_EQ(font->cmaps[static_cast<size_t>(font->selectedCmap)].format, c.format) << c.font;
    EXPECT_EQ(log_, c.message) << c.font;
    for (auto [code, glyph] : c.lookups)
      EXPECT_EQ(cmap_lookup(*font, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)), glyph)
          << c.font << " code " << std::hex << code;
    // The row lookup answers as the single one for every code.
    int row[256];
    for (int high = 0; high < 256; ++high) {
      cmap_lookup_row(*font, static_cast<uint8_t>(high), row);
      for (int low = 0; low < 256; ++low)
        ASSERT_EQ(row[low], cmap_lookup(*font, static_cast<uint8_t>(high), static_cast<uint8_t>(low)))
            << c.font << " code " << std::hex << (high << 8 | low);
    }
  }
  auto font = Load(Path("cmap_12.ttf"));
  EXPECT_EQ(log_, "outlira: Unsupported CMAP format 12, skipped.\n");
}

TEST_F(TTFTest, PostFormatsAndGeneratedNames) {
  const struct {
    const char* font;
    const char* message;
    std::vector<const char*> names;  // glyphs 0 to 8, after the Encoding asked for codes
  } cases[] = {
      {"plain.ttf", "", {".notdef", ".null", "space", "A", "V", "W", "delta", "pua", "nbsp"}},
      {"post1.ttf", "", {".notdef", ".null", "CR", "space", "exclam", "quotedbl", "numbersign", "dollar", "percent"}},
      {"post25.ttf", "", {".notdef", ".null", "space", "A", "V", "W", "dollar", "space", "nbspace"}},
      {"post2_missing.ttf", "**** Glyph No. 5 has no postscript name, becomes _270 ****\n",
       {".notdef", ".null", "space", "s0", "s1", "_270", "s2", "CR", "nbspace"}},
      {"post3.ttf", "No postscript table, using default\n",
       {".notdef", ".null", "space", "A", "V", "W", "Delta", "uniE000", "nbspace"}},
  };
  for (const auto& c : cases) {
    auto font = Load(Path(c.font));
    ASSERT_TRUE(font) << c.font << ": " << error_;
    EXPECT_EQ(log_, c.message) << c.font;
    Select_Cmap(*font, 3, 1);
    for (unsigned code = 0; code < 0xFFFF; ++code) {
      uint8_t bytes[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
      int g = cmap_lookup(*font, bytes[0], bytes[1]);
      if (g > 0 && g < font->numGlyphs()) ttf_glyph_name(*font, g, bytes);
    }
    for (size_t g = 0; g < c.names.size(); ++g) EXPECT_EQ(ttf_glyph_name(*font, static_cast<int>(g)), c.names[g]) << c.font << " glyph " << g;
  }
  // A post 1.0 table names 258 glyphs; past the font's 9 none is named.
  auto font = Load(Path("post1.ttf"));
  EXPECT_EQ(ttf_glyph_name(*font, 9), ".notdef");
  EXPECT_EQ(ttf_glyph_name(*font, -1), ".notdef");
  // Without the Encoding (metrics mode), glyphs without post names are numbered.
  font = Load(Path("post3.ttf"));
  EXPECT_EQ(ttf_glyph_name(*font, 1), ".null");
  EXPECT_EQ(ttf_glyph_name(*font, 3), "Glyph3");
}

TEST_F(TTFTest, GlyphList) {
  const struct {
    uint32_t unicode;
    const char* name;
  } cases[] = {{0x20, "space"}, {0x2206, "Delta"}, {0x0394, "Delta"}, {0x2126, "Ohm"}, {0x03A9, "Omega"},
               {0x00AD, "hyphen"}, {0x015E, "Scedilla"}, {0x1E9E, "Scedilla"}, {0xF6C1, "Scedilla"},
               {0xF6C9, "Acute"}, {0xF7E6, "AEsmall"}, {0xF001, "fi"}, {0xFB01, "fi"}, {0xF002, "fl"},
               {0xE000, nullptr}, {0x110000, nullptr}};
  for (const auto& c : cases) {
    const char* got = Glyph_List_Name(c.unicode);
    if (!c.name)
      EXPECT_EQ(got, nullptr) << std::hex << c.unicode;
    else
      EXPECT_STREQ(got, c.name) << std::hex << c.unicode;
  }
  const size_t n = Glyph_List_Size();
  ASSERT_GT(n, 4000u);
  for (size_t i = 1; i < n; ++i) ASSERT_LE(std::string(Glyph_List_Row(i - 1).name), std::string(Glyph_List_Row(i).name));
  bool scommaaccent = false;
  for (size_t i = 0; i < n; ++i)
    scommaaccent |= Glyph_List_Row(i).unicode == 0x015E && std::string(Glyph_List_Row(i).name) == "Scommaaccent";
  EXPECT_TRUE(scommaaccent);
}

TEST_F(TTFTest, KernWidthsAndNames) {
  auto font = Load(Path("kern.ttf"));
  ASSERT_TRUE(font) << error_;
  ASSERT_EQ(font->kern.size(), 2u);  // the format-2 subtable is passed over by its length
  EXPECT_EQ(font->kern[0].pairs.size(), 2u);
  EXPECT_EQ(font->kern[1].coverage, 5);
  EXPECT_EQ(font->kern[1].pairs.size(), 2u);

  font = Load(Path("kern40.ttf"));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->kern.size(), 32u);
  EXPECT_NE(log_.find("the first 32 are read"), std::string::npos);

  font = Load(Path("hmtx_short.ttf"));
  ASSERT_TRUE(font);
  EXPECT_LT(font->hMetrics.size(), 9u);
  EXPECT_EQ(glyph_width(*font, 2), 520);
  EXPECT_EQ(glyph_width(*font, 8), 600);
  EXPECT_EQ(glyph_width(*font, 9), -1);

  const struct {
    const char* font;
    uint16_t id;
    std::string text;
  } names[] = {
      {"name_mac.ttf", 0, "Mac notice"}, {"name_mac.ttf", 1, "MacFamily"}, {"name_mac.ttf", 2, "Unknown"},
      {"name_win.ttf", 1, "Caf\xe9"},  // Windows before Macintosh; zero bytes left out
      {"name_win.ttf", 4, "Unknown"},  // language 0x40C: its low byte is neither 9 nor 0
      {"noname.ttf", 1, "Unknown"},
  };
  for (const auto& n : names) {
    font = Load(Path(n.font));
    ASSERT_TRUE(font) << n.font;
    EXPECT_EQ(ttf_name_string(*font, n.id), n.text) << n.font << " " << n.id;
  }

  const struct {
    std::string in, out;
  } escapes[] = {{"plain", "plain"}, {"a (word) here", "a \\(word\\) here"}, {"back\\", "back\\\\"},
                 {"line\r\nend", "line\\015\\012end"}, {"caf\xe9", "caf\xe9"}, {"", ""}};
  for (const auto& e : escapes) EXPECT_EQ(escape_ps_string(e.in), e.out);
}

TEST_F(TTFTest, OutliraOutput) {
  OutliraRun r = Outlira(Path("kern.ttf"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Selected CMAP has format 4\nGPOS not found\nTTF Version 1,0\n");
  const char* head =
      "<<\n/Copyright (\\(c\\) Someone \\(2024\\)\\\\)\n/Family    (Fixture)\n/Style     (Regular)\n"
      "/FullName  (Unknown)\n/Version   (Unknown)\n/FontName  (Unknown)\n/Trademark (Unknown)\n"
      "/isBold    false\n/isItalic  false\n/Weight  400\n/FontUnits 1000\n/FontBBox [10 0 490 700]\n"
      "/Encoding 256 array \n0 1 255 {1 index exch /.notdef put} for\ndup 0 [\n";
  ASSERT_EQ(r.out.substr(0, std::string(head).size()), head);
  EXPECT_NE(r.out.find("\n/space    /.notdef  /.notdef  /.notdef  /.notdef  /.notdef  /.notdef  /.notdef \n"),
            std::string::npos);
  EXPECT_NE(r.out.find("dup 34 [\n"), std::string::npos);
  EXPECT_NE(r.out.find("readonly\n/FontMatrix [0.001 0 0 0.001 0 0]\n/Metrics 9 dict\n"), std::string::npos);
  EXPECT_NE(r.out.find("dup /space <<\n   /Width 520\n   /BBox [0 0 0 0]\n>> put\n"), std::string::npos);
  // Both subtables' pairs, in table order.
  EXPECT_NE(r.out.find("dup /A <<\n   /Width 530\n   /BBox [10 0 490 700]\n   /Kerns <</V -80 /W -40 /V -70 >>\n>> put\n"),
            std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 3), ">>\n");

  r = Outlira("-m " + Path("post3.ttf"));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "/FontMatrix [0.001 0 0 0.001 0 0] def\n/Metrics 9 dict\ndup /.notdef 500 put\ndup /.null 510 put\n"
            "dup /Glyph2 520 put\ndup /Glyph3 530 put\ndup /Glyph4 540 put\ndup /Glyph5 550 put\n"
            "dup /Glyph6 560 put\ndup /Glyph7 570 put\ndup /Glyph8 580 put\ndef\n");
  r = Outlira("-eStd -m " + Path("plain.ttf"));
  EXPECT_EQ(r.out, "/Std 256 array \n0 1 255 {1 index exch /.notdef put} for\nreadonly def\n");
  r = Outlira("-m -eSt\\(d " + Path("plain.ttf"));
  EXPECT_EQ(r.out, "(St\\(d) cvn 256 array \n0 1 255 {1 index exch /.notdef put} for\nreadonly def\n");
  r = Outlira("-eStd " + Path("plain.ttf"));
  EXPECT_EQ(r.out.substr(0, 63), "/Std 256 array \n0 1 255 {1 index exch /.notdef put} for\ndup 0 [");
  EXPECT_EQ(r.out.substr(r.out.size() - 19), "] put\nreadonly def\n");

  r = Outlira(Path("boldit.ttf"));
  EXPECT_NE(r.out.find("/isBold    true\n/isItalic  true\n/FontUnits"), std::string::npos);  // weight 0: no line
  // A collection's OS/2 table is the selected font's.
  r = Outlira("'" + Path("two.ttc") + ";1'");
  EXPECT_NE(r.out.find("/Family    (Second)\n"), std::string::npos);
  EXPECT_NE(r.out.find("/Weight  700\n"), std::string::npos);
  r = Outlira(Path("noos2.ttf"));
  EXPECT_NE(r.out.find("/isItalic  false\n/FontUnits"), std::string::npos);
  r = Outlira(Path("name_big.ttf"));
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("/Copyright (\\(\\\\\\)\\(\\\\\\)"), std::string::npos);
}

TEST_F(TTFTest, OutliraCommandLine) {
  const struct {
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {"", 1, "? Usage: outlira [-e...|-m] <ttf-file>\n"},
      {"-m", 1, "? Usage: outlira [-e...|-m] <ttf-file>\n"},
      {"-x " + Path("plain.ttf"), 1, "? OUTLIRA: Invalid option '-x'\n"},
      {"-h", 1, "? OUTLIRA: Invalid option '-h'\n? Usage: outlira [-e...|-m] <ttf-file>\n"},
      {Path("missing.ttf"), 1, "outlira: Invalid file name: " + Path("missing.ttf") + "\n\n"},
      {Path("kern_claims.ttf"), 1, "outlira: Unexpected end of font data\n\n"},
  };
  for (const auto& c : cases) {
    OutliraRun r = Outlira(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
  }
  std::string ignored;
  EXPECT_EQ(testsupport::Run({"/bin/sh", "-c", testsupport::InstallationTree() + "/bin/outlira -m " + Path("plain.ttf") +
                                                   " >/dev/full 2>/dev/null"},
                             {}, &ignored),
            1);
}

// Hostile variants of a good font: a clear error, or a load that says what it left out; never a
// crash or invented values.
TEST_F(TTFTest, HostileFonts) {
  const std::vector<uint8_t> good = Bytes("kern.ttf");
  // Cut at 50 points: every cut is refused or loads with its missing tables reported.
  for (int i = 0; i < 50; ++i) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() * i / 50));
    std::string error, log;
    auto font = ttf_init_bytes(cut, 0, &error, &log);
    if (font) {
      EXPECT_NE(log.find("lies outside the file"), std::string::npos) << i;
      std::string out;
      font->log = &log;
      EXPECT_TRUE(Outlira_Describe(*font, OutliraMode{}, &out, &error)) << error;
    } else {
      EXPECT_TRUE(error == "Unexpected end of font data" || error.rfind("No TTF ", 0) == 0) << i << ": " << error;
    }
  }

  struct Case {
    const char* what;
    void (*edit)(std::vector<uint8_t>&);
    const char* error;  // null: loads
    const char* log;    // a message the load writes
  };
  const Case cases[] = {
      {"glyf past the end", [](std::vector<uint8_t>& b) { Put32(b, Entry(b, "glyf") + 8, 0x7fffff00); }, nullptr,
       "outlira: table glyf lies outside the file\n"},
      {"head past the end", [](std::vector<uint8_t>& b) { Put32(b, Entry(b, "head") + 12, 0x7fffff00); },
       "No TTF head table", "outlira: table head lies outside the file\n"},
      {"numberOfHMetrics above numGlyphs",
       [](std::vector<uint8_t>& b) { Put16(b, Get32(b, Entry(b, "hhea") + 8) + 34, 60000); }, nullptr,
       "numberOfHMetrics 60000 is above numGlyphs 9"},
      {"numberOfHMetrics 0", [](std::vector<uint8_t>& b) { Put16(b, Get32(b, Entry(b, "hhea") + 8) + 34, 0); },
       nullptr, "numberOfHMetrics is 0, every width is 0"},
      {"cmap subtable outside", [](std::vector<uint8_t>& b) { Put32(b, Get32(b, Entry(b, "cmap") + 8) + 8, 0xfffff); },
       "Unexpected end of font data", ""},
      {"numGlyphs above loca", [](std::vector<uint8_t>& b) { Put16(b, Get32(b, Entry(b, "maxp") + 8) + 4, 65535); },
       "Unexpected end of font data", ""},
      {"head version", [](std::vector<uint8_t>& b) { Put32(b, Get32(b, Entry(b, "head") + 8), 0x20000); },
       "Invalid TTF version", ""},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    if (c.edit) c.edit(b);
    std::string error, log;
    auto font = ttf_init_bytes(b, 0, &error, &log);
    if (c.error) {
      EXPECT_FALSE(font) << c.what;
      EXPECT_EQ(error, c.error) << c.what;
    } else {
      ASSERT_TRUE(font) << c.what << ": " << error;
      std::string out;
      font->log = &log;
      EXPECT_TRUE(Outlira_Describe(*font, OutliraMode{}, &out, &error)) << c.what << ": " << error;
    }
    EXPECT_NE(log.find(c.log), std::string::npos) << c.what << ": " << log;
  }

  // Loca entries pointing past glyf give empty boxes; widths stay the font's.
  std::vector<uint8_t> b = good;
  size_t loca = Get32(b, Entry(b, "loca") + 8);
  bool longLoca = b[Get32(b, Entry(b, "head") + 8) + 51] != 0;
  for (int g = 3; g <= 4; ++g) {
    if (longLoca)
      Put32(b, loca + 4 * g, 0x00ffff00u + static_cast<uint32_t>(g));
    else
      Put16(b, loca + 2 * g, 0xff00u + static_cast<unsigned>(g));
  }
  std::string error, log, out;
  auto font = ttf_init_bytes(b, 0, &error, &log);
  ASSERT_TRUE(font) << error;
  font->log = &log;
  ASSERT_TRUE(Outlira_Describe(*font, OutliraMode{}, &out, &error));
  EXPECT_NE(out.find("dup /A <<\n   /Width 530\n   /BBox [0 0 0 0]\n"), std::string::npos);

  // A collection claiming 2^32 - 1 fonts, asked for font 2^31: its offset lies past the end.
  std::vector<uint8_t> ttc = Bytes("two.ttc");
  Put32(ttc, 8, 0xffffffffu);
  EXPECT_FALSE(ttf_init_bytes(ttc, 1u << 31, &error, &log));
  EXPECT_EQ(error, "Unexpected end of font data");
}

namespace {

// A GPOS node as (first glyph, "second:value second:value ...").
using Node = std::pair<uint32_t, std::string>;

std::vector<Node> Nodes(const TTFFont& font) {
  std::vector<Node> nodes;
  for (const GPOSPairSet& n : font.gposPairs) {
    std::string pairs;
    for (const GPOSPairSet::Pair& p : n.pairs)
      pairs += (pairs.empty() ? "" : " ") + std::to_string(p.secondGlyph) + ":" + std::to_string(p.value);
    nodes.push_back({n.firstGlyph, pairs});
  }
  return nodes;
}

// Table bytes, built big-endian.
struct Bytes16 {
  std::vector<uint8_t> b;
  Bytes16& U16(unsigned v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Bytes16& U32(uint32_t v) { return U16(v >> 16).U16(v & 0xffff); }
  Bytes16& Add(const std::vector<uint8_t>& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
  size_t size() const { return b.size(); }
};

// A GPOS table of lookups (each its type and subtables, bytes from the subtable start).
std::vector<uint8_t> Gpos(const std::vector<std::pair<unsigned, std::vector<std::vector<uint8_t>>>>& lookups) {
  Bytes16 t;
  t.U32(0x10000).U16(0).U16(0).U16(10);
  Bytes16 list, bodies;
  list.U16(static_cast<unsigned>(lookups.size()));
  size_t at = 2 + 2 * lookups.size();
  for (const auto& [type, subtables] : lookups) {
    list.U16(static_cast<unsigned>(at + bodies.size()));
    Bytes16 l, subs;
    l.U16(type).U16(0).U16(static_cast<unsigned>(subtables.size()));
    for (const auto& s : subtables) {
      l.U16(static_cast<unsigned>(6 + 2 * subtables.size() + subs.size()));
      subs.Add(s);
    }
    bodies.Add(l.b).Add(subs.b);
  }
  return t.Add(list.b).Add(bodies.b).b;
}

// Format 1 with value format 1 = XAdvance: first glyph `first` (coverage format 1) with the pairs.
std::vector<uint8_t> Pos1(unsigned first, const std::vector<std::pair<unsigned, int>>& pairs) {
  Bytes16 s;
  s.U16(1).U16(12).U16(4).U16(0).U16(1).U16(18);  // coverage at 12, one pair set at 18
  s.U16(1).U16(1).U16(first);                      // coverage
  s.U16(static_cast<unsigned>(pairs.size()));
  for (const auto& [second, value] : pairs) s.U16(second).U16(static_cast<unsigned>(value) & 0xffff);
  return s.b;
}

// Format 2, XAdvance only, one value per (class 1, class 2): the coverage and class definitions
// given as bytes.
std::vector<uint8_t> Pos2(const std::vector<uint8_t>& coverage, const std::vector<uint8_t>& class1,
                          const std::vector<uint8_t>& class2, unsigned count1, unsigned count2, const std::vector<int>& values) {
  Bytes16 s;
  size_t head = 16 + 2 * values.size();
  s.U16(2).U16(static_cast<unsigned>(head)).U16(4).U16(0);
  s.U16(static_cast<unsigned>(head + coverage.size())).U16(static_cast<unsigned>(head + coverage.size() + class1.size()));
  s.U16(count1).U16(count2);
  for (int v : values) s.U16(static_cast<unsigned>(v) & 0xffff);
  return s.Add(coverage).Add(class1).Add(class2).b;
}

std::vector<uint8_t> Coverage2(const std::vector<std::array<unsigned, 3>>& ranges) {
  Bytes16 c;
  c.U16(2).U16(static_cast<unsigned>(ranges.size()));
  for (const auto& r : ranges) c.U16(r[0]).U16(r[1]).U16(r[2]);
  return c.b;
}

std::vector<uint8_t> ClassDef1(unsigned start, const std::vector<unsigned>& classes) {
  Bytes16 c;
  c.U16(1).U16(start).U16(static_cast<unsigned>(classes.size()));
  for (unsigned k : classes) c.U16(k);
  return c.b;
}

// The GPOS table alone in a font record of `glyphs` glyphs.
std::vector<Node> LoadGpos(const std::vector<uint8_t>& table, uint16_t glyphs, std::string* log) {
  TTFFont font;
  font.data = table;
  font.maxp[0] = glyphs;
  font.log = log;
  load_gpos(font, 0, static_cast<uint32_t>(table.size()));
  return Nodes(font);
}

}  // namespace

// The pairs of fonts feaLib builds, node by node in list order (glyphs: A 3, V 4, W 5).
TEST_F(TTFTest, GposPairs) {
  const struct {
    const char* font;
    std::vector<Node> nodes;
  } cases[] = {
      {"gpos1.ttf", {{4, "3:0"}, {3, "4:-80 5:-40"}}},  // format 1 keeps a zero value
      // Format 2: A and W in class 1, V in class 0 (not in ClassDef1) and still a first glyph;
      // the zero value of (A, A) and (A, W) is dropped.
      {"gpos2.ttf", {{5, "4:-80"}, {4, "3:-30 5:-30"}, {3, "4:-80"}}},
      {"gpos_0005.ttf", {{3, "4:-80 5:-40"}}},          // XPlacement then XAdvance
      {"gpos_0001.ttf", {{3, "4:0"}}},                  // XPlacement alone: the pair is kept with 0
      {"gpos_device.ttf", {{3, "4:-80 5:-40"}}},        // device offsets read in step
      {"gpos_ext.ttf", {{4, "5:-20"}, {3, "4:-80"}}},   // through Extension lookups
      // First glyphs past 1023 in a font of 1100 glyphs, format 2 then a format-1 lookup.
      {"gpos_big.ttf", {{1070, "3:-70"}, {1099, "3:-50 1060:-50"}, {1050, "3:-50 1060:-50"}, {4, "3:-10 1060:-10"}}},
      {"gpos_far.ttf", {{3, "4:-80"}}},                 // the LookupList 40000 bytes in
      {"plain.ttf", {}},
  };
  for (const auto& c : cases) {
    auto font = Load(Path(c.font));
    ASSERT_TRUE(font) << c.font << ": " << error_;
    std::string out;
    ASSERT_TRUE(Outlira_Describe(*font, OutliraMode{}, &out, &error_)) << c.font;
    EXPECT_EQ(Nodes(*font), c.nodes) << c.font;
    EXPECT_EQ(log_.find("GPOS: "), std::string::npos) << c.font << ": " << log_;
  }
  // The kern pairs before the GPOS ones; in a collection the GPOS of the font asked for.
  OutliraRun r = Outlira(Path("gpos_kern.ttf"));
  EXPECT_NE(r.out.find("dup /A <<\n   /Width 530\n   /BBox [10 0 490 700]\n   /Kerns <</V -70 /V -80 /W -40 >>\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("Loading GPOS Table "), std::string::npos);
  r = Outlira(Path("two.ttc"));
  EXPECT_NE(r.err.find("GPOS not found\n"), std::string::npos);
}

TEST_F(TTFTest, GposHostile) {
  const std::vector<uint8_t> av = Pos1(3, {{4, -80}});
  struct Case {
    const char* what;
    std::vector<uint8_t> table;
    uint16_t glyphs;
    std::vector<Node> nodes;
    const char* log;
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> t = Gpos({{2, {av}}});
    Put16(t, 8, 0xfff0);
    cases.push_back({"LookupList outside", t, 10, {}, "GPOS: the LookupList at offset 65520 lies outside the table"});
    t = Gpos({{2, {av}}});
    Put16(t, 12, 0x7000);
    cases.push_back({"lookup outside", t, 10, {}, "GPOS: a lookup at offset 28682 lies outside the table"});
    t = Gpos({{2, {av}}});
    Put16(t, 20, 0x7000);
    cases.push_back({"subtable outside", t, 10, {}, "lies outside the table"});
    std::vector<uint8_t> s = av;
    Put16(s, 2, 0x7000);
    cases.push_back({"coverage outside", Gpos({{2, {s}}}), 10, {}, "GPOS: a coverage at offset"});
    s = av;
    Put16(s, 10, 0x7000);
    cases.push_back({"pair set outside", Gpos({{2, {s, av}}}), 10, {{3, "4:-80"}}, "GPOS: a pair set at offset"});
    s = Pos1(3, {{4, -80}, {5, -40}});
    Put16(s, 18, 65535);
    cases.push_back({"pair count past the table", Gpos({{2, {s}}}), 10, {{3, "4:-80 5:-40"}}, "runs past the table"});
    cases.push_back({"glyphs at or above numGlyphs", Gpos({{2, {Pos1(3, {{4, -80}, {9, -1}}), Pos1(12, {{4, -5}})}}}), 9,
                     {{3, "4:-80"}}, ""});
    // A coverage of three ranges of 30000 glyphs over the same indices: bounded.
    s = Pos1(3, {{4, -80}});
    std::vector<uint8_t> cov = Coverage2({{0, 29999, 0}, {0, 29999, 0}, {30000, 59999, 0}});
    std::vector<Node> covered;
    for (int first = 29999; first >= 0; --first) covered.push_back({static_cast<uint32_t>(first), "4:-7"});
    cases.push_back({"coverage of 90000 glyphs", Gpos({{2, {Pos2(cov, ClassDef1(0, {}), ClassDef1(4, {1}), 1, 2, {0, -7})}}}),
                     60000, covered, "names more than 65536 glyphs"});
    // Class 65535 in either class definition: dropped.
    cov = Coverage2({{3, 5, 0}});
    cases.push_back({"class 65535", Gpos({{2, {Pos2(cov, ClassDef1(3, {65535, 1, 0}), ClassDef1(3, {1, 65535, 1}), 2, 2,
                                                    {0, -3, 0, -9})}}}),
                     10, {{5, "3:-3 5:-3"}, {4, "3:-9 5:-9"}}, ""});
    // Records past the table.
    std::vector<uint8_t> p2 = Pos2(cov, ClassDef1(0, {}), ClassDef1(0, {}), 1, 1, {-4});
    Put16(p2, 14, 3000);
    cases.push_back({"records past the table", Gpos({{2, {p2}}}), 10, {}, "GPOS: the class value records at offset"});
    // An extension that points to another extension.
    Bytes16 ext;
    ext.U16(1).U16(9).U32(8).U16(1).U16(2).U32(8).Add(av);
    cases.push_back({"extension chain", Gpos({{9, {ext.b}}}), 10, {}, "points to another extension"});
    cases.push_back({"unknown formats", Gpos({{2, {Bytes16().U16(3).U16(0).b}}}), 10, {}, "WARNING: Unsupported subtable type"});
    p2 = Pos2(cov, Bytes16().U16(7).b, ClassDef1(0, {}), 1, 1, {-4});
    // Every class 0, and at most class 2 count (1) pairs a node: the later nodes come first.
    std::vector<Node> each;
    for (unsigned first = 5; first >= 3; --first)
      for (int second = 9; second >= 0; --second) each.push_back({first, std::to_string(second) + ":-4"});
    cases.push_back({"class definition format 7", Gpos({{2, {p2}}}), 10, each, "ERROR Inavlid ClassDef subtable format 7"});
  }
  for (const Case& c : cases) {
    std::string log;
    EXPECT_EQ(LoadGpos(c.table, c.glyphs, &log), c.nodes) << c.what;
    EXPECT_NE(log.find(c.log), std::string::npos) << c.what << ": " << log;
  }

  // 30000 lookups, all the same format-2 subtable pairing each glyph of 65535 with every other,
  // the LookupList claiming 65535: the pairs are bounded, and it ends quickly.
  std::vector<uint8_t> all = Pos2(Coverage2({{0, 65534, 0}}), ClassDef1(0, {}), ClassDef1(0, {}), 1, 1, {-1});
  Bytes16 t;
  t.U32(0x10000).U16(0).U16(0).U16(10).U16(65535);
  for (unsigned i = 0; i < 30000; ++i) t.U16(2 + 2 * 30000);
  t.U16(2).U16(0).U16(1).U16(8).Add(all);
  std::string log;
  TTFFont font;
  font.data = t.b;
  font.maxp[0] = 65535;
  font.log = &log;
  load_gpos(font, 0, static_cast<uint32_t>(t.size()));
  size_t pairs = 0;
  for (const GPOSPairSet& n : font.gposPairs) pairs += n.pairs.size();
  EXPECT_GT(pairs, 0u);
  EXPECT_LE(pairs, size_t{5} << 20);
  EXPECT_NE(log.find("GPOS: the table holds more than outlira reads"), std::string::npos) << log;
}

// CFF outlines: the glyphs are named from the CFF charset in every mode (the post table has no
// names), a CID-keyed font by its CIDs, with boxes from their charstrings; a CFF table outside
// the file counts as absent.
TEST_F(TTFTest, CffGlyphNames) {
  const struct {
    const char* font;
    const char* args;
    const char* text;
  } cases[] = {
      {"cff.otf", "-m", "dup /.notdef 500 put\ndup /space 510 put\ndup /A 520 put\ndup /Vee 530 put\ndup /W 540 put\n"},
      {"cff.otf", "", "dup 0 [\n/.notdef  /.notdef "},
      // boxes from the charstrings: an empty glyph 0 0 0 0
      {"cff.otf", "", "dup /Vee <<\n   /Width 530\n   /BBox [0 0 0 0]\n>> put\n"},
      {"cff.otf", "", "dup /A <<\n   /Width 520\n   /BBox [10 0 490 700]\n"},
      {"cff_cid.otf", "", "   /BBox [10 0 490 700]\n"},
      {"cff_cid.otf", "-m", "dup /.notdef 500 put\ndup /cid00007 510 put\ndup /cid00033 520 put\ndup /cid00120 530 put\n"},
  };
  for (const auto& c : cases) {
    OutliraRun r = Outlira(std::string(c.args) + " " + Path(c.font));
    EXPECT_EQ(r.status, 0) << c.font << ": " << r.err;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.font << " " << c.args << ":\n" << r.out;
  }
  OutliraRun r = Outlira(Path("cff.otf"));
  EXPECT_NE(r.out.find("/Vee      /W "), std::string::npos) << r.out;  // the Encoding row of 0x56, 0x57

  std::vector<uint8_t> b = Bytes("cff.otf");
  Put32(b, Entry(b, "CFF ") + 8, 0x7fffff00);
  std::string error, log, out;
  auto font = ttf_init_bytes(b, 0, &error, &log);
  ASSERT_TRUE(font) << error;
  font->log = &log;
  ASSERT_TRUE(Outlira_Describe(*font, OutliraMode{}, &out, &error)) << error;
  EXPECT_NE(log.find("OUTLIRA-ERROR: Missed both GLYF and CFF tables in font\n"), std::string::npos) << log;
  EXPECT_NE(out.find("dup /V <<\n   /Width 530\n>> put\n"), std::string::npos) << out;  // a generated name
}
