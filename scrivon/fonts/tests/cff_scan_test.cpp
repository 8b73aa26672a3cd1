// The CFF scanner on programs built here byte by byte: INDEXes, DICT numbers, reals, delta
// arrays, charsets, strings, CID-keyed fonts, and broken programs of every kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/cff_scan.h"
#include "fonts/font_tables.h"

namespace {

std::vector<std::string> g_lines;
int Capture(const char* prefix, const char* text) {
  g_lines.push_back(std::string(prefix) + text);
  return 1;
}
bool Said(const std::string& text) {
  for (const std::string& l : g_lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

std::string Big(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; i--) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string Index(const std::vector<std::string>& items, int offSize = 1) {
  if (items.empty()) return std::string(2, '\0');
  std::string out = Big(static_cast<uint32_t>(items.size()), 2) + static_cast<char>(offSize);
  uint32_t off = 1;
  out += Big(off, offSize);
  for (const std::string& it : items) out += Big(off += static_cast<uint32_t>(it.size()), offSize);
  for (const std::string& it : items) out += it;
  return out;
}

// A DICT integer of fixed width (so that offsets can be filled in after the layout).
std::string Int(int32_t v) { return "\x1d" + Big(static_cast<uint32_t>(v), 4); }
std::string Op(int op) { return op >= 100 ? std::string("\x0c") + static_cast<char>(op - 100) : std::string(1, static_cast<char>(op)); }

struct Program {
  std::vector<std::string> names = {"TestFont"};
  std::string top;            // further Top DICT operators
  std::vector<std::string> strings;
  int glyphs = 3;
  int charsetId = 0;          // used when charset is empty
  std::string charset;        // a custom charset (format byte and data)
  std::string priv;           // the Private DICT (Subrs added when subrs is not empty)
  std::vector<std::string> subrs;

  // The layout: header, Name, Top DICT, String, Global Subr, CharStrings, charset, Private, Subrs.
  std::string Build() const {
    std::string header("\x01\x00\x04\x01", 4);
    std::string name = Index(names);
    std::vector<std::string> charstrings(static_cast<size_t>(glyphs), std::string("\x0e"));
    std::string cs = Index(charstrings);
    std::string privFull = priv + (subrs.empty() ? "" : Int(static_cast<int32_t>(priv.size() + 6)) + Op(19));
    auto topDict = [&](int32_t csOff, int32_t charsetOff, int32_t privOff) {
      return top + Int(charsetOff) + Op(15) + Int(csOff) + Op(17) + Int(static_cast<int32_t>(privFull.size())) +
             Int(privOff) + Op(18);
    };
    size_t topSize = Index({topDict(0, 0, 0)}).size();
    size_t csOff = header.size() + name.size() + topSize + Index(strings).size() + 2;
    size_t charsetOff = csOff + cs.size();
    size_t privOff = charsetOff + charset.size();
    std::string topIndex =
        Index({topDict(static_cast<int32_t>(csOff), charset.empty() ? charsetId : static_cast<int32_t>(charsetOff),
                       static_cast<int32_t>(privOff))});
    return header + name + topIndex + Index(strings) + Index({}) + cs + charset + privFull + (subrs.empty() ? "" : Index(subrs));
  }
};

struct Scanned {
  std::string bytes;
  CFFFont font{};
  int result = -1;
  explicit Scanned(std::string b) : bytes(std::move(b)) {
    result = CFF_Scan(&font, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  }
  ~Scanned() { CFF_Free(&font); }
  const CFFFontDict& d() const { return font.fonts[0]; }
};

class CffScan : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    CFF_SetMessageHook(Capture);
  }
  void TearDown() override { CFF_SetMessageHook(nullptr); }
};

TEST_F(CffScan, EmptyIndexesAndStandardNames) {
  Program p;
  p.charset = std::string("\x00", 1) + Big(34, 2) + Big(35, 2);  // A, B
  Scanned s(p.Build());
  ASSERT_EQ(s.result, 1);
  ASSERT_EQ(s.font.fontCount, 1u);
  EXPECT_STREQ(s.d().name, "TestFont");
  EXPECT_EQ(s.font.strings.count, 0u);
  EXPECT_EQ(s.font.globalSubrs.count, 0u);
  // Both empty INDEXes take two bytes: sequential reading ends right before the CharStrings.
  EXPECT_EQ(static_cast<int32_t>(s.d().CharStringsOffset), s.font.cursor);
  ASSERT_EQ(s.d().charsetCount, 3u);
  EXPECT_STREQ(CFF_String(&s.font, s.d().charset[0]), ".notdef");
  EXPECT_STREQ(CFF_String(&s.font, s.d().charset[1]), "A");
  EXPECT_STREQ(CFF_String(&s.font, s.d().charset[2]), "B");
  EXPECT_EQ(s.d().charStrings.count, 3u);
  // Defaults where the DICTs say nothing.
  EXPECT_FLOAT_EQ(s.d().UnderlinePosition, -100);
  EXPECT_FLOAT_EQ(s.d().FontMatrix[0], 0.001f);
  EXPECT_EQ(s.d().CharstringType, 2);
  EXPECT_FLOAT_EQ(s.d().BlueScale, 0.039625f);
  EXPECT_EQ(s.d().lenIV, -1);
  EXPECT_FLOAT_EQ(s.d().ExpansionFactor, 0.06f);
  EXPECT_EQ(s.d().BlueValues[0], CFF_DELTA_END);
  EXPECT_EQ(s.d().localSubrs.count, 0u);
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(CffScan, StringsSidsAndOverflow) {
  Program p;
  p.strings = {"foo.alt", "bar"};
  p.charset = std::string("\x00", 1) + Big(391, 2) + Big(392, 2);
  p.top = Int(392) + Op(2);  // FullName
  Scanned s(p.Build());
  ASSERT_EQ(s.result, 1);
  EXPECT_STREQ(CFF_String(&s.font, s.d().charset[1]), "foo.alt");
  EXPECT_STREQ(CFF_String(&s.font, s.d().FullName), "bar");
  EXPECT_STREQ(CFF_String(&s.font, 390), "Semibold");
  EXPECT_STREQ(CFF_String(&s.font, 391 + 2), "Unknown");
  EXPECT_TRUE(Said("CFF_String(...,393); overflow: 2 >= 2 "));
}

TEST_F(CffScan, Reals) {
  struct Case {
    std::string nibbles;
    float value;
  } cases[] = {
      {"\xe2\xa2\x5f", -2.25f},        // e 2 a 2 5 f
      {"\x1a\x5c\x3f", 0.0015f},       // 1 a 5 c 3 f: 1.5E-3
      {"\x1a\x5b\x3f", 1500.0f},       // 1.5E3
      {"\xa5\xff", 0.5f},              // .5
      {"\x1d\x2f", 12.0f},             // d is ignored
      {"\x12", 12.0f},                 // the DICT ends the number
      {"\xf0", 0.0f},                  // nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    float v = -99;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(c.nibbles.data());
    CFF_ParseReal(p, p + c.nibbles.size(), &v);
    EXPECT_FLOAT_EQ(v, c.value);
  }
  // Through a DICT: ItalicAngle -2.25 (the integer value is the truncation).
  Program p;
  p.top = std::string("\x1e\xe2\xa2\x5f", 4) + Op(102);
  Scanned s(p.Build());
  EXPECT_FLOAT_EQ(s.d().ItalicAngle, -2.25f);
  // An overlong text is cut with a warning; the bytes after it are still read as the DICT.
  std::string longReal(40, '\x11');
  longReal += '\xff';
  float v = 0;
  const uint8_t* q = reinterpret_cast<const uint8_t*>(longReal.data());
  EXPECT_EQ(CFF_ParseReal(q, q + longReal.size(), &v), q + longReal.size());
  EXPECT_TRUE(Said("CFF_WARNING: a real number longer than 63 characters is cut"));
  EXPECT_TRUE(std::isfinite(v));
}

TEST_F(CffScan, IntegerEncodingsAndDeltaArrays) {
  Program p;
  // 139 -> 0, 247 0 -> 108, 251 0 -> -108, 28 -> 16-bit, 29 -> 32-bit.
  p.top = std::string("\x8b", 1) + Op(13) + std::string("\xf7\x00", 2) + Op(101) + std::string("\xfb\x00", 2) + Op(105) +
          std::string("\x1c\x80\x00", 3) + Op(120) + Int(-100000) + Op(121);
  std::string blues = std::string("\x7c\x9a", 2) + std::string("\xf8\x6a", 2) + std::string("\x9a", 1);  // -15 15 470 15
  std::string many;
  for (int i = 0; i < 40; i++) many += static_cast<char>(139 + 1);  // forty 1s
  p.priv = blues + Op(6) + many + Op(112) + Op(7) + Int(50) + Op(20);
  Scanned s(p.Build());
  ASSERT_EQ(s.result, 1);
  EXPECT_EQ(s.d().UniqueID, 0);
  EXPECT_EQ(s.d().isFixedPitch, 108);
  EXPECT_EQ(s.d().PaintType, -108);
  EXPECT_EQ(s.d().SyntheticBase, -32768);
  EXPECT_EQ(s.d().PostScript, -100000);
  const float want[] = {-15, 0, 470, 485, CFF_DELTA_END};
  for (int i = 0; i < 5; i++) EXPECT_FLOAT_EQ(s.d().BlueValues[i], want[i]) << i;
  EXPECT_FLOAT_EQ(s.d().StemSnapH[30], 31);
  EXPECT_EQ(s.d().StemSnapH[31], CFF_DELTA_END);
  EXPECT_TRUE(Said("delta array of dict code 112 holds 40 values, only 31 are kept"));
  EXPECT_EQ(s.d().OtherBlues[0], CFF_DELTA_END);  // no operands: the marker alone
  EXPECT_FLOAT_EQ(s.d().defaultWidthX, 50);
}

TEST_F(CffScan, OperandsPast128AndUnknownOperators) {
  Program p;
  for (int i = 0; i < 200; i++) p.top += static_cast<char>(139 + (i % 100));
  p.top += Op(13) + Int(7) + Op(24) + Op(1);
  Scanned s(p.Build());
  EXPECT_EQ(s.result, 1);
  EXPECT_TRUE(Said("more than 128 operands"));
  EXPECT_EQ(s.d().UniqueID, 127 % 100);  // the 128th operand was the last one kept
  EXPECT_TRUE(Said("CFF_WARNING: unknown dict code: 24"));
  EXPECT_EQ(s.d().Notice, 0);  // the unknown operator took the 7
}

TEST_F(CffScan, Charsets) {
  {
    SCOPED_TRACE("format 1 overshoots");
    Program p;
    p.charset = std::string("\x01", 1) + Big(34, 2) + "\x04";
    Scanned s(p.Build());
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.d().charset[1], 34);
    EXPECT_EQ(s.d().charset[2], 35);
    EXPECT_TRUE(Said("WARNING: CharSet fill: 6/3"));
  }
  {
    SCOPED_TRACE("format 2, two ranges");
    g_lines.clear();
    Program p;
    p.glyphs = 5;
    p.charset = std::string("\x02", 1) + Big(100, 2) + Big(1, 2) + Big(300, 2) + Big(1, 2);
    Scanned s(p.Build());
    EXPECT_EQ(s.result, 1);
    const int32_t want[] = {0, 100, 101, 300, 301};
    for (int g = 0; g < 5; g++) EXPECT_EQ(s.d().charset[g], want[g]);
    EXPECT_FALSE(Said("CharSet fill"));
  }
  {
    SCOPED_TRACE("predefined");
    Program p;
    p.glyphs = 200;
    p.charsetId = 1;
    Scanned s(p.Build());
    EXPECT_EQ(s.d().charset[1], CFF_ExpertCharset[1]);
    EXPECT_STREQ(CFF_String(&s.font, s.d().charset[1]), "space");
    EXPECT_EQ(s.d().charset[165], CFF_ExpertCharset[165]);
    EXPECT_EQ(s.d().charset[166], -1);  // past the table: no SID
    EXPECT_STREQ(CFF_String(&s.font, s.d().charset[166]), "Unknown");
  }
  {
    SCOPED_TRACE("unknown format");
    Program p;
    p.charset = "\x07";
    Scanned s(p.Build());
    EXPECT_EQ(s.result, 0);
    EXPECT_TRUE(Said("CFF_Scan_Error: Unknown Charset format 7"));
    EXPECT_EQ(s.d().charset[2], 2);  // ISOAdobe
  }
}

TEST_F(CffScan, CidKeyedAndPrivateValues) {
  Program p;
  p.strings = {"Adobe", "Identity"};
  p.top = Int(391) + Int(392) + Int(0) + Op(130);
  p.priv = std::string("\x1e\x1a\x5c\x3f", 4) + Op(109) + Int(1) + Op(114);
  p.subrs = {"\x0b", "\x0b"};
  Scanned s(p.Build());
  // Without an FDArray the font's own Private DICT serves every glyph.
  EXPECT_EQ(s.result, 0);
  EXPECT_GT(s.font.cidFonts, 0);
  EXPECT_EQ(s.d().isCID, 1);
  EXPECT_EQ(s.d().ROS[0], 391);
  EXPECT_EQ(s.d().ROS[1], 392);
  EXPECT_TRUE(Said("CFF_Scan_Error: FDArray offset 0 of CID-keyed font 0 lies outside the data"));
  EXPECT_EQ(s.d().fdCount, 0u);
  EXPECT_EQ(CFF_GlyphDict(&s.font, 0, 1), &s.d());
  EXPECT_FLOAT_EQ(s.d().BlueScale, 0.0015f);
  EXPECT_EQ(s.d().ForceBold, 1);
  EXPECT_EQ(s.d().localSubrs.count, 2u);
  EXPECT_EQ(s.d().localSubrs.base[s.d().localSubrs.offsets[1]], 0x0b);
}

TEST_F(CffScan, ConverterListsAreEmptied) {
  CFFFont font{};
  int marker;
  font.conv.subrs = reinterpret_cast<CFFSubrNode*>(&marker);
  font.conv.charStrings = reinterpret_cast<CFFCharStringNode*>(&marker);
  std::string bytes = Program().Build();
  CFF_Scan(&font, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(font.conv.subrs, nullptr);
  EXPECT_EQ(font.conv.charStrings, nullptr);
  // A second scan of the same record releases the first one's tables.
  EXPECT_EQ(CFF_Scan(&font, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())), 1);
  CFF_Free(&font);
}

// Broken programs: a message naming what is wrong, that structure empty, never a read outside.
TEST_F(CffScan, BrokenPrograms) {
  std::string good = Program().Build();
  auto patched = [&](size_t at, const std::string& bytes) {
    std::string b = good;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  // Offsets within the program built above: header 4, Name INDEX at 4 (count 2, offSize 1,
  // offsets 1 and 9, "TestFont"), Top DICT INDEX at 17.
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"offSize 0", patched(6, std::string("\x00", 1)), "Name INDEX at 4 has offSize 0"},
      {"offSize 5", patched(6, "\x05"), "Name INDEX at 4 has offSize 5"},
      {"first offset 2", patched(7, "\x02"), "offset 0 (2) does not start at 1"},
      {"offset past the data", patched(8, "\xff"), "runs past the end of the data"},
      {"count past the data", patched(4, "\xff\xff"), "offsets run past the end of the data"},
      {"no font", std::string("\x01\x00\x04\x01\x00\x00\x00\x00\x00\x00\x00\x00", 12), "the set holds no font"},
      {"header only", std::string("\x01\x00", 2), "too few for a CFF header"},
      {"hdrSize past the end", std::string("\x01\x00\xf0\x01\x00\x00", 6), "Name INDEX at 240 lies outside the data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_lines.clear();
    Scanned s(c.bytes);
    EXPECT_EQ(s.result, 0);
    EXPECT_TRUE(Said(c.message)) << (g_lines.empty() ? "" : g_lines[0]);
  }
  // Offsets in the Top DICT and Private DICT that point outside.
  struct Dict {
    const char* what;
    Program p;
    const char* message;
  };
  std::vector<Dict> dicts;
  {
    Program p;
    p.charset = "";
    p.charsetId = 70000;
    dicts.push_back({"charset offset", p, "charset offset 70000 of font 0 lies outside the data"});
  }
  {
    Program p;
    p.charset = std::string("\x00", 1) + Big(34, 2);  // one SID for two glyphs
    dicts.push_back({"cut charset", p, "charset of font 0 (format 0) ends after 2 of 3 glyphs"});
  }
  {
    Program p;
    p.priv = Int(-500) + Op(19);
    dicts.push_back({"Subrs offset", p, "Subrs offset -500 of font 0 lies outside the data"});
  }
  for (Dict& c : dicts) {
    SCOPED_TRACE(c.what);
    g_lines.clear();
    Scanned s(c.p.Build());
    EXPECT_EQ(s.result, 0);
    EXPECT_TRUE(Said(c.message)) << (g_lines.empty() ? "" : g_lines[0]);
  }
  // A Private DICT past the end and CharStrings going backwards, by patching the Top DICT.
  {
    std::string b = Program().Build();
    size_t at = b.find(std::string("\x12", 1));  // the Private operator of the Top DICT
    ASSERT_NE(at, std::string::npos);
    b.replace(at - 5, 5, Int(1 << 20));
    g_lines.clear();
    Scanned s(b);
    EXPECT_EQ(s.result, 0);
    EXPECT_TRUE(Said("Private DICT of font 0 (offset 1048576, size 0) lies outside the data"));
  }
  {
    Program p;
    p.glyphs = 3;
    std::string b = p.Build();
    size_t cs = static_cast<size_t>(Scanned(b).d().CharStringsOffset);
    b[cs + 2 + 1 + 2] = 0;  // offsets 1, 2, 3, 4 -> 1, 2, 0, 4
    g_lines.clear();
    Scanned s(b);
    EXPECT_EQ(s.result, 0);
    EXPECT_TRUE(Said("CharStrings INDEX"));
    EXPECT_TRUE(Said("goes backwards"));
    EXPECT_EQ(s.d().charStrings.count, 0u);
  }
}

// Every cut of a good program is read without a read outside (the sanitizers watch) and the
// cuts that lose a structure say so.
TEST_F(CffScan, EveryTruncation) {
  Program p;
  p.strings = {"foo.alt"};
  p.charset = std::string("\x01", 1) + Big(391, 2) + "\x01";
  p.priv = Int(5) + Op(20);
  p.subrs = {"\x0b"};
  std::string good = p.Build();
  for (size_t n = 0; n < good.size(); n++) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));  // a buffer of exactly n bytes
    CFFFont font{};
    int r = CFF_Scan(&font, cut.data(), static_cast<uint32_t>(n));
    EXPECT_EQ(r, 0) << n;
    CFF_Free(&font);
  }
}

}  // namespace
