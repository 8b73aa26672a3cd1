// cfftype1 on CFF programs built here byte by byte: the number encoding and value warnings, the
// emitters' operators, flex, hint replacement, the standard subroutines, the ciphers, the font
// program's text, and hostile charstrings that must still give a font program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfftype1/cfftype1.h"

namespace {

std::vector<std::string> g_said;
int Capture(const char* prefix, const char* text) {
  g_said.push_back(std::string(prefix) + text);
  return 1;
}
int Count(const std::string& text) {
  int n = 0;
  for (const std::string& l : g_said) n += l.find(text) != std::string::npos;
  return n;
}

std::string g_out;
void Sink(void*, const uint8_t* bytes, size_t n) { g_out.append(reinterpret_cast<const char*>(bytes), n); }

std::string Big(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; i--) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string Index(const std::vector<std::string>& items) {
  if (items.empty()) return std::string(2, '\0');
  std::string out = Big(static_cast<uint32_t>(items.size()), 2) + '\4';
  uint32_t off = 1;
  out += Big(off, 4);
  for (const std::string& it : items) out += Big(off += static_cast<uint32_t>(it.size()), 4);
  for (const std::string& it : items) out += it;
  return out;
}
std::string Int(int32_t v) { return "\x1d" + Big(static_cast<uint32_t>(v), 4); }
std::string Op(int op) {
  return op >= 100 ? std::string("\x0c") + static_cast<char>(op - 100) : std::string(1, static_cast<char>(op));
}
// A Type 2 number: small ones in one byte, others as shortint, fractions as 16.16.
std::string N(double v) {
  if (v == static_cast<int>(v) && v >= -107 && v <= 107) return std::string(1, static_cast<char>(static_cast<int>(v) + 139));
  if (v == static_cast<int>(v) && v >= -32768 && v <= 32767) return "\x1c" + Big(static_cast<uint16_t>(static_cast<int>(v)), 2);
  return "\xff" + Big(static_cast<uint32_t>(static_cast<int32_t>(v * 65536)), 4);
}
std::string Ns(std::initializer_list<double> vs) {
  std::string s;
  for (double v : vs) s += N(v);
  return s;
}

// A one-font CFF program: glyph charstrings (glyph 0 first), custom strings for the charset
// (glyph g > 0 is named strings[g - 1] when given, else by ISOAdobe SID g), local and global Subrs.
struct Program {
  std::string fontName = "Test";
  std::vector<std::string> glyphs = {Op(14)};
  std::vector<std::string> names;  // charset strings for glyphs 1 and up
  std::vector<std::string> subrs, gsubrs;
  std::string topExtra, privExtra;
  std::string encoding;  // a custom Encoding table, placed at the end
  std::string Build() const {
    std::string header("\x01\x00\x04\x04", 4);
    std::string strings = Index(names);
    std::string cs = Index(glyphs);
    std::string charset;
    if (!names.empty()) {
      charset = std::string(1, '\0');
      for (size_t g = 1; g < glyphs.size(); g++)
        charset += Big(static_cast<uint32_t>(g - 1 < names.size() ? 391 + g - 1 : g), 2);
    }
    std::string priv = privExtra + Int(0) + Op(20) + Int(0) + Op(21);
    if (!subrs.empty()) priv += Int(static_cast<int32_t>(priv.size() + 6)) + Op(19);
    int32_t encodingOff = 0;
    auto top = [&](int32_t csOff, int32_t charsetOff, int32_t privOff) {
      return topExtra + (encoding.empty() ? "" : Int(encodingOff) + Op(16)) + Int(charsetOff) + Op(15) + Int(csOff) +
             Op(17) + Int(static_cast<int32_t>(priv.size())) + Int(privOff) + Op(18);
    };
    size_t topSize = Index({top(0, 0, 0)}).size();
    size_t csOff = header.size() + Index({fontName}).size() + topSize + strings.size() + Index(gsubrs).size();
    size_t charsetOff = csOff + cs.size();
    size_t privOff = charsetOff + charset.size();
    encodingOff = static_cast<int32_t>(privOff + priv.size() + (subrs.empty() ? 0 : Index(subrs).size()));
    return header + Index({fontName}) +
           Index({top(static_cast<int32_t>(csOff), charset.empty() ? 0 : static_cast<int32_t>(charsetOff),
                      static_cast<int32_t>(privOff))}) +
           strings + Index(gsubrs) + cs + charset + priv + (subrs.empty() ? "" : Index(subrs)) + encoding;
  }
};

class CffType1 : public ::testing::Test {
 protected:
  void SetUp() override {
    g_said.clear();
    g_out.clear();
    CFF_SetMessageHook(Capture);
    CFF_SetOutput(Sink, nullptr);
  }
  void TearDown() override {
    CFF_SetMessageHook(nullptr);
    CFF_SetOutput(nullptr, nullptr);
    if (scanned) {
      CFF_Free_Hints(&font);
      CFF_Free(&font);
    }
  }
  // Converts the program's glyphs; returns glyph g's Type 1 charstring (after the placeholder).
  std::string Glyph(const Program& p, int g) {
    if (scanned) CFF_Free_Hints(&font);  // a scan empties the lists without releasing them
    bytes = p.Build();
    CFF_Scan(&font, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    scanned = true;
    CFF_to_T1_Charstrings(&font, 0);
    for (CFFCharStringNode* n = font.conv.charStrings; n; n = n->next)
      if (n->glyph == g) return std::string(reinterpret_cast<const char*>(n->bytes) + 4, static_cast<size_t>(n->length - 4));
    return "(none)";
  }
  std::string Subr(int number) {
    for (CFFSubrNode* n = font.conv.subrs; n; n = n->next)
      if (n->number == number) return std::string(reinterpret_cast<const char*>(n->bytes) + 4, static_cast<size_t>(n->length - 4));
    return "(none)";
  }
  int SubrCount() {
    int n = 0;
    for (CFFSubrNode* s = font.conv.subrs; s; s = s->next) n++;
    return n;
  }
  std::string bytes;
  CFFFont font{};
  bool scanned = false;
};

// Type 1 bytes for tests: numbers in their Type 1 encoding, operators as given.
std::string T1(std::initializer_list<int> numbers) {
  std::string s;
  for (int v : numbers) {
    T1_CS_Rewind(0);
    T1_CS_Num(v);
    s.append(reinterpret_cast<const char*>(T1_CS_Data()), static_cast<size_t>(T1_CS_Length()));
  }
  T1_CS_Rewind(0);
  return s;
}
std::string B(std::initializer_list<int> raw) {
  std::string s;
  for (int b : raw) s += static_cast<char>(b);
  return s;
}
const std::string kHsbw0 = T1({0, 0}) + B({13});

TEST_F(CffType1, NumberEncoding) {
  struct Case {
    int v;
    std::vector<int> bytes;
  } cases[] = {{107, {246}},        {108, {247, 0}},      {1131, {250, 255}},
               {-108, {251, 0}},    {-1131, {254, 255}},  {1132, {255, 0, 0, 4, 108}},
               {-1132, {255, 255, 255, 251, 148}}, {0, {139}}, {-107, {32}}};
  for (const Case& c : cases) {
    T1_CS_Rewind(0);
    T1_CS_Num(c.v);
    std::vector<int> got(T1_CS_Data(), T1_CS_Data() + T1_CS_Length());
    EXPECT_EQ(got, c.bytes) << c.v;
  }
  T1_CS_Rewind(0);
  T1_CS_Op(1000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(T1_CS_Data()), 2), B({12, 0}));
}

TEST_F(CffType1, ValueWarnings) {
  T1_CS_Rewind(0);
  T1_CS_Value(2.5e6f, "move");
  std::string got(reinterpret_cast<const char*>(T1_CS_Data()), static_cast<size_t>(T1_CS_Length()));
  EXPECT_EQ(got, T1({2000000}));
  EXPECT_EQ(Count("Truncated value (move): 2.5e+06 -> 2e+06"), 1);
  EXPECT_EQ(Count("Rounded value"), 0);
  T1_CS_Rewind(0);
  g_said.clear();
  T1_CS_Value(-3.75f, "stem width");
  EXPECT_EQ(Count("Rounded value"), 0);
  T1_CS_Value(-3.75f, "curve");
  got.assign(reinterpret_cast<const char*>(T1_CS_Data()), static_cast<size_t>(T1_CS_Length()));
  EXPECT_EQ(got, T1({-3, -3}));
  EXPECT_EQ(Count("CFF_WARNING: Rounded value (curve): -3.75 -> -3"), 1);
}

TEST_F(CffType1, MovesLinesCurvesAndClosepath) {
  Program p;
  // width 100 (nominal 0), two subpaths; a curve whose dx are all 0; an hvcurveto shape
  p.glyphs = {Op(14), Ns({100, 10, 20}) + Op(21) + Ns({0, 5, 0, 7, 0, 9}) + Op(8) + Ns({30}) + Op(22) +
                          Ns({5, 0, 6, 7, 0, 8}) + Op(8) + Op(14)};
  std::string got = Glyph(p, 1);
  std::string want = T1({0, 100}) + B({13}) + T1({10, 20}) + B({21}) + T1({21}) + B({7}) + B({9}) + T1({30}) +
                     B({22}) + T1({5, 6, 7, 8}) + B({31}) + B({9}) + B({14});
  EXPECT_EQ(got, want);
  // glyph 0: endchar alone, the default width
  EXPECT_EQ(Glyph(p, 0), kHsbw0 + B({14}));
}

TEST_F(CffType1, FractionalPointsDoNotDrift) {
  Program p;
  // ten lines of 0.4 each: written at the rounded positions 0 1 1 2 2 2 3 3 4 4
  std::string lines;
  for (int i = 0; i < 10; i++) lines += Ns({0.5, 0});
  p.glyphs = {Op(14), Ns({0, 0}) + Op(21) + lines + Op(5) + Op(14)};
  std::string got = Glyph(p, 1);
  int32_t x, y;
  T1_Written_Point(&x, &y);
  EXPECT_EQ(x, 5);  // the exact end, not 0 (each delta cut) nor drifted
  EXPECT_EQ(Count("Rounded value"), 1);  // once per glyph
}

TEST_F(CffType1, Flex) {
  struct Case {
    double jy;
    bool flex;
  } cases[] = {{20, true}, {20.5, false}, {-50, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jy);
    g_said.clear();
    Program p;
    // joint at (30, jy), end at (60, 0)
    p.glyphs = {Op(14), Ns({0, 0}) + Op(21) + Ns({10, c.jy / 2, 10, c.jy / 2, 10, 0, 10, 0, 10, -c.jy / 2, 10, -c.jy / 2, 50}) +
                            Op(135) + Op(14)};
    std::string got = Glyph(p, 1);
    EXPECT_EQ(got.find(T1({1}) + B({10})) != std::string::npos, c.flex);
    EXPECT_EQ(Count("will be curve"), c.flex ? 0 : 1);
    EXPECT_EQ(font.conv.flexCount, c.flex ? 1 : 0);
  }
  // hflex with dy2 = 10: ends at the starting height, a Type 1 flex of depth 50 ending at 60 0
  Program p;
  p.glyphs = {Op(14), Ns({0, 0}) + Op(21) + Ns({10, 10, 10, 10, 10, 10, 10}) + Op(134) + Op(14)};
  std::string got = Glyph(p, 1);
  EXPECT_NE(got.find(T1({50, 60, 0, 0}) + B({10})), std::string::npos);
  // flex1 wider than tall: ends at the starting height
  p.glyphs = {Op(14), Ns({0, 0}) + Op(21) + Ns({10, 2, 10, 2, 10, 0, 10, -2, 10, -1, 10}) + Op(137) + Op(14)};
  got = Glyph(p, 1);
  EXPECT_NE(got.find(T1({50, 60, 0, 0}) + B({10})), std::string::npos);
}

TEST_F(CffType1, HintMasksShareSubroutines) {
  Program p;
  // hstemhm (two stems), then two hint masks selecting stem 0 only, then one selecting both
  p.glyphs = {Op(14), Ns({10, 20, 50, 20}) + Op(18) + Op(19) + B({0x80}) + Ns({0, 0}) + Op(21) + Op(19) +
                          B({0x80}) + Ns({5, 5}) + Op(5) + Op(19) + B({0xC0}) + Op(14)};
  std::string got = Glyph(p, 1);
  EXPECT_EQ(SubrCount(), 7);  // the five standard ones and two hint sets
  EXPECT_EQ(Subr(5), T1({10, 20}) + B({1, 11}));
  EXPECT_EQ(Subr(6), T1({10, 20}) + B({1}) + T1({80, 20}) + B({1, 11}));
  EXPECT_EQ(font.conv.hintReplacementCount, 3);
  EXPECT_NE(got.find(T1({5, 4}) + B({10})), std::string::npos);
  EXPECT_NE(got.find(T1({6, 4}) + B({10})), std::string::npos);
  // the standard subroutines
  EXPECT_EQ(Subr(0), T1({3, 0}) + B({12, 16, 12, 17, 12, 17, 12, 33, 11}));
  EXPECT_EQ(Subr(1), T1({0, 1}) + B({12, 16, 11}));
  EXPECT_EQ(Subr(3), B({11}));
  EXPECT_EQ(Subr(4), T1({1, 3}) + B({12, 16, 12, 17, 10, 11}));
}

TEST_F(CffType1, SeacDotsectionAndArithmetic) {
  Program p;
  // ISOAdobe names: glyph 34 is "A" (code 65), glyph 125 "acute" (code 194); glyph 129 the seac
  p.glyphs.assign(130, Op(14));
  p.glyphs[129] = Ns({0, 0}) + Op(21) + Op(100) + Ns({100, 200, 65, 194}) + Op(14);
  std::string got = Glyph(p, 129);
  EXPECT_NE(got.find(T1({0, 100, 200, 65, 194}) + B({12, 6})), std::string::npos);
  EXPECT_NE(got.find(B({12, 0})), std::string::npos);  // dotsection
  // a seac of codes that name no glyph of the font: a plain endchar
  p.glyphs[129] = Ns({100, 200, 66, 300}) + Op(14);
  got = Glyph(p, 129);
  EXPECT_EQ(got.find(B({12, 6})), std::string::npos);
  EXPECT_EQ(Count("names no glyph"), 1);
  // sqrt 16 = 4 as the width; random lies in (0, 0.032768]
  p.glyphs[129] = Ns({16}) + Op(126) + Ns({0, 0}) + Op(21) + Op(123) + Ns({10000}) + Op(124) + Ns({0}) + Op(21) + Op(14);
  got = Glyph(p, 129);
  EXPECT_EQ(got.substr(0, 3), T1({0, 4}) + B({13}));
}

TEST_F(CffType1, EexecAndCharstringCiphers) {
  Eexec_Begin();
  Eexec_End();
  EXPECT_EQ(g_out.substr(0, 2), "D9");
  size_t zeros = 0;
  for (char ch : g_out.substr(9)) zeros += ch == '0';
  EXPECT_EQ(zeros, 512u);
  EXPECT_EQ(g_out.substr(g_out.size() - 12), "cleartomark\n");
  Charstring_Begin();
  EXPECT_EQ(Charstring_Length(), 4);
}

// The eexec section's text, decrypted.
std::string Decrypt(const std::string& program) {
  size_t at = program.find("currentfile eexec\n");
  size_t end = program.find("\n0000000000", at);
  std::string hex;
  for (size_t i = at + 18; i < end; i++)
    if (isxdigit(static_cast<unsigned char>(program[i]))) hex += program[i];
  std::string out;
  uint16_t r = 55665;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    uint8_t c = static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16));
    out += static_cast<char>(c ^ (r >> 8));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  return out.substr(4);
}

TEST_F(CffType1, FontProgramText) {
  Program p;
  p.names = {"a b", "x)y"};
  p.glyphs = {Op(14), Ns({0, 0}) + Op(21) + Op(14), Op(14)};
  // 14 StemSnapH values, no Weight, no FamilyBlues
  std::string snap;
  for (int i = 0; i < 14; i++) snap += N(i ? 1 : 10);
  p.privExtra = snap + Op(112);
  std::string data = p.Build();
  CFF_to_T1_Font(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()), "My Font");
  EXPECT_NE(g_out.find("/Weight (Regular) readonly def\n"), std::string::npos);
  EXPECT_NE(g_out.find("/FontName (My Font) cvn def\n"), std::string::npos);
  std::string text = Decrypt(g_out);
  EXPECT_EQ(text.rfind("dup /Private 20 dict dup begin\n", 0), 0u);
  EXPECT_NE(text.find("/StemSnapH [ 10 11 12 13 14 15 16 17 18 19 20 21 ] def\n"), std::string::npos);
  EXPECT_EQ(text.find("FamilyBlues"), std::string::npos);
  EXPECT_NE(text.find("/BlueValues [ ] def\n"), std::string::npos);
  EXPECT_EQ(text.find("OtherSubrs"), std::string::npos);  // neither flex nor hint masks
  EXPECT_NE(text.find("/Subrs 5 array\n"), std::string::npos);
  // glyph order: the highest index first; irregular names as strings
  size_t xy = text.find("(x\\)y) cvn "), ab = text.find("(a b) cvn "), notdef = text.find("/.notdef ");
  ASSERT_NE(xy, std::string::npos);
  ASSERT_NE(ab, std::string::npos);
  EXPECT_LT(xy, ab);
  EXPECT_LT(ab, notdef);
  // a charstring decrypts to 0 w hsbw first
  size_t rd = text.find(" RD ", notdef);
  std::string cs = text.substr(rd + 4, 8);
  uint16_t r = 4330;
  std::string plain;
  for (char ch : cs) {
    uint8_t c = static_cast<uint8_t>(ch);
    plain += static_cast<char>(c ^ (r >> 8));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  EXPECT_EQ(plain.substr(4, 3), kHsbw0);
}

// A font's own Encoding (format 0 with a supplement) becomes the Type 1 Encoding array, so that a
// PDF font without an Encoding shows its built-in codes; glyphs named by CID keep StandardEncoding.
TEST_F(CffType1, BuiltinEncoding) {
  Program p;
  p.names = {"fi", "x y"};
  p.glyphs = {Op(14), Op(14), Op(14)};
  p.encoding = B({0x80, 2, 12, 40, 1, 65}) + Big(391, 2);  // 12 fi, 40 "x y"; supplement 65 fi
  std::string data = p.Build();
  CFF_to_T1_Font(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()), "E");
  std::string clear = g_out.substr(0, g_out.find("currentfile eexec"));
  EXPECT_NE(clear.find("/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
                       "dup 12 /fi put\ndup 40 (x y) cvn put\ndup 65 /fi put\nreadonly def\n"),
            std::string::npos)
      << clear;
  g_out.clear();
  CFF_to_T1_Font(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()), "E",
                 CFF_T1_CID_NAMES);
  EXPECT_NE(g_out.find("/Encoding StandardEncoding def\n"), std::string::npos);
}

TEST_F(CffType1, OtherSubrsBlocks) {
  Program p;
  p.glyphs = {Op(14), Ns({10, 20}) + Op(18) + Op(19) + B({0x80}) + Ns({0, 0}) + Op(21) + Op(14)};
  std::string data = p.Build();
  CFF_to_T1_Font(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()), "H");
  std::string text = Decrypt(g_out);
  EXPECT_NE(text.find("/OtherSubrs\n[ {} {} {}\n{systemdict /internaldict known not"), std::string::npos);
  g_out.clear();
  p.glyphs[1] = Ns({0, 0}) + Op(21) + Ns({10, 0, 10, 0, 10, 0, 10, 0, 10, 0, 10, 0, 50}) + Op(135) + Op(14);
  data = p.Build();
  CFF_to_T1_Font(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()), "F");
  text = Decrypt(g_out);
  EXPECT_NE(text.find("/OtherSubrs \n[ systemdict /internaldict known"), std::string::npos);
  EXPECT_NE(text.find("/FlxProc"), std::string::npos);
  EXPECT_NE(text.find("] ND\n/Subrs"), std::string::npos);
}

TEST_F(CffType1, EmptyFontHasTheStandardSubrsOnly) {
  Program p;
  p.glyphs = {};
  Glyph(p, 0);
  EXPECT_EQ(SubrCount(), 5);
  EXPECT_EQ(font.conv.charStrings, nullptr);
}

// Hostile charstrings: every one gives a charstring for every glyph, and the problem is said.
TEST_F(CffType1, HostileCharstrings) {
  std::string many;
  for (int i = 0; i < 200; i++) many += N(1);
  std::string huge;
  while (huge.size() < 70000) huge += Ns({1, 1}) + Op(5);
  std::string stems;  // six hstemhm of 50 stems each
  for (int k = 0; k < 6; k++) {
    for (int i = 0; i < 50; i++) stems += Ns({1, 1});
    stems += Op(18);
  }
  struct Case {
    const char* what;
    std::string glyph;
    std::vector<std::string> subrs;
    const char* said;
  } cases[] = {
      {"200 operands", many + Op(5) + Op(14), {}, "more than 128 operands"},
      {"put at 1000", Ns({5, 1000}) + Op(120) + Ns({1000}) + Op(121) + Op(14), {}, "outside the transient array"},
      {"huge roll", Ns({1, 2, 3, 3, 30000}) + Op(130) + Op(14), {}, "CFF_Scan_Warning: mismatched number"},
      {"roll past the stack", Ns({1, 9, 2}) + Op(130) + Op(14), {}, "stack underflow in 9 2 roll"},
      {"self-calling subroutine", N(-107) + Op(10) + Op(14), {N(-107) + Op(10)}, "nest deeper than 10"},
      {"subroutines fanning out", N(-107) + Op(10) + Op(14),
       {std::string() + N(-106) + Op(10) + N(-106) + Op(10) + N(-106) + Op(10) + N(-106) + Op(10) + N(-106) + Op(10) +
            N(-106) + Op(10) + N(-106) + Op(10) + N(-106) + Op(10) + Op(11),
        std::string() + N(-107) + Op(10) + N(-107) + Op(10) + N(-107) + Op(10) + N(-107) + Op(10) + N(-107) + Op(10) +
            N(-107) + Op(10) + N(-107) + Op(10) + N(-107) + Op(10) + Op(11)},
       "steps of work"},
      {"subroutine out of range", N(500) + Op(10) + Op(14), {Op(11)}, "Call Subr(607) out of range"},
      {"70,000-byte charstring", Ns({0, 0}) + Op(21) + huge + Op(14), {}, "written empty"},
      {"300 stems", stems + Op(19) + std::string(38, '\xff') + Ns({0, 0}) + Op(21) + Op(14), {}, "more than 128 stems"},
      {"operators without operands", Op(21) + Op(8) + Op(110) + Op(14), {}, "cleared"},
      {"cut inside a number", std::string("\xff\x01", 2), {}, "ends inside a number"},
      {"fractional flex", Ns({0, 0}) + Op(21) + Ns({0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 50.5}) + Op(135) + Op(14), {}, ""},
      {"unknown operator", Ns({1, 2}) + Op(2) + Op(14), {}, "<2> % UNKNOWN CODE."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_said.clear();
    Program p;
    p.glyphs = {Op(14), c.glyph, Op(14)};
    p.subrs = c.subrs;
    std::string got = Glyph(p, 1);
    ASSERT_NE(got, "(none)");
    EXPECT_EQ(got.back(), '\x0e');  // every charstring ends with endchar
    EXPECT_EQ(Glyph(p, 2), kHsbw0 + B({14}));
    if (*c.said) {
      EXPECT_GE(Count(c.said), 1) << (g_said.empty() ? "" : g_said[0]);
    }
    for (const std::string& kind : {std::string("operands"), std::string("nest deeper")})
      EXPECT_LE(Count(kind), 2);  // said once per glyph
  }
  // the whole font program of a hostile font is written
  Program p;
  p.glyphs = {Op(14), N(-107) + Op(10) + Op(14)};
  p.subrs = {N(-107) + Op(10) + N(-107) + Op(10)};
  std::string data = p.Build();
  CFF_to_T1_Font(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()), "H");
  EXPECT_NE(g_out.find("cleartomark\n"), std::string::npos);
}

// A CID-keyed font: two FDs with their own Subrs and widths, FDSelect format 3 (and a hostile
// variant naming an FD past the array); glyphs are named by the CIDs of the charset.
std::string CidProgram(int secondFd) {
  std::string header("\x01\x00\x04\x04", 4);
  std::string name = Index({"CidTest"});
  std::string strings = Index({"Adobe", "Identity"});
  std::string charstrings = Index({Op(14), N(-107) + Op(10) + Op(14), N(-107) + Op(10) + Op(14)});
  std::string charset = B({0}) + Big(5, 2) + Big(300, 2);
  std::string fdselect = B({3}) + Big(2, 2) + Big(0, 2) + B({0}) + Big(2, 2) + B({secondFd}) + Big(3, 2);
  auto priv = [](int width) { return Int(width) + Op(20) + Int(0) + Op(21) + Int(18) + Op(19); };  // Subrs right after (18 bytes)
  std::string subrs0 = Index({N(10) + Op(22) + Op(11)}), subrs1 = Index({N(20) + Op(22) + Op(11)});
  auto fd = [](int32_t size, int32_t off) { return Int(size) + Int(off) + Op(18); };
  auto top = [&](int32_t charsetOff, int32_t csOff, int32_t fdArrayOff, int32_t fdSelectOff) {
    return Int(391) + Int(392) + Int(0) + Op(130) + Int(charsetOff) + Op(15) + Int(csOff) + Op(17) +
           Int(fdArrayOff) + Op(136) + Int(fdSelectOff) + Op(137);
  };
  size_t topSize = Index({top(0, 0, 0, 0)}).size();
  size_t at = header.size() + name.size() + topSize + strings.size() + 2;
  size_t csOff = at, charsetOff = csOff + charstrings.size(), fdSelectOff = charsetOff + charset.size();
  size_t fdArrayOff = fdSelectOff + fdselect.size();
  size_t fdArraySize = Index({fd(0, 0), fd(0, 0)}).size();
  size_t priv0 = fdArrayOff + fdArraySize, priv1 = priv0 + priv(0).size() + subrs0.size();
  std::string fdArray = Index({fd(static_cast<int32_t>(priv(0).size()), static_cast<int32_t>(priv0)),
                               fd(static_cast<int32_t>(priv(0).size()), static_cast<int32_t>(priv1))});
  return header + name +
         Index({top(static_cast<int32_t>(charsetOff), static_cast<int32_t>(csOff), static_cast<int32_t>(fdArrayOff),
                    static_cast<int32_t>(fdSelectOff))}) +
         strings + Index({}) + charstrings + charset + fdselect + fdArray + priv(100) + subrs0 + priv(200) + subrs1;
}

TEST_F(CffType1, CidKeyedFontsUseEachFDsSubroutines) {
  bytes = CidProgram(1);
  ASSERT_EQ(CFF_Scan(&font, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())), 1)
      << (g_said.empty() ? "" : g_said[0]);
  scanned = true;
  ASSERT_EQ(font.fonts[0].fdCount, 2u);
  EXPECT_EQ(CFF_GlyphDict(&font, 0, 1), &font.fonts[0].fdArray[0]);
  EXPECT_EQ(CFF_GlyphDict(&font, 0, 2), &font.fonts[0].fdArray[1]);
  CFF_to_T1_Charstrings(&font, 0, CFF_T1_CID_NAMES);
  std::string glyph[3];
  for (CFFCharStringNode* n = font.conv.charStrings; n; n = n->next)
    glyph[n->glyph].assign(reinterpret_cast<const char*>(n->bytes) + 4, static_cast<size_t>(n->length - 4));
  EXPECT_EQ(glyph[1], T1({0, 100}) + B({13}) + T1({10}) + B({22, 9, 14}));
  EXPECT_EQ(glyph[2], T1({0, 200}) + B({13}) + T1({20}) + B({22, 9, 14}));
  EXPECT_STREQ(CFF_T1_Glyph_Name(&font, 0, 2, CFF_T1_CID_NAMES), "cid00300");
  EXPECT_STREQ(CFF_T1_Glyph_Name(&font, 0, 0, CFF_T1_CID_NAMES), ".notdef");
  CFF_Scan_BBox(&font, 0, 2);
  EXPECT_FLOAT_EQ(font.glyphBox[2], 20);
  // An FDSelect naming FD 7 of 2: reported, FD 0 used.
  CFF_Free_Hints(&font);
  g_said.clear();
  bytes = CidProgram(7);
  EXPECT_EQ(CFF_Scan(&font, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())), 0);
  EXPECT_EQ(Count("names a dictionary past its 2, FD 0 used"), 1);
  EXPECT_EQ(CFF_GlyphDict(&font, 0, 2), &font.fonts[0].fdArray[0]);
}

// A font whose every glyph fans out through its subroutines stops at the font's work bound, in
// Type 1 mode and when its glyphs are measured one by one: a small font cannot hang its reader.
TEST_F(CffType1, FontWorkBound) {
  std::string fan0, fan1;
  for (int i = 0; i < 8; i++) {
    fan0 += N(-106) + Op(10);
    fan1 += N(-107) + Op(10);
  }
  Program p;
  p.glyphs.assign(3000, N(-107) + Op(10) + Op(14));
  p.glyphs[0] = Op(14);
  p.subrs = {fan0 + Op(11), fan1 + Op(11)};
  Glyph(p, 1);
  EXPECT_EQ(Count("the font takes more than"), 1);
  EXPECT_EQ(Count("and up are written empty"), 1);
  int glyphs = 0;
  for (CFFCharStringNode* n = font.conv.charStrings; n; n = n->next) glyphs++;
  EXPECT_EQ(glyphs, 3000);
  g_said.clear();
  for (int gi = 0; gi < 3000; gi++) CFF_Scan_BBox(&font, 0, gi);
  EXPECT_LE(Count("steps of work"), 70);  // the glyphs before the font's bound, then one line
}

TEST_F(CffType1, BoundsModeIncludesControlPoints) {
  Program p;
  p.glyphs = {Op(14), Ns({10, 10}) + Op(21) + Ns({0, 100, 50, 0, 0, -100}) + Op(8) + Op(14)};
  bytes = p.Build();
  CFF_Scan(&font, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  scanned = true;
  CFF_Scan_BBox(&font, 0, 1);
  EXPECT_FLOAT_EQ(font.glyphBox[0], 10);
  EXPECT_FLOAT_EQ(font.glyphBox[1], 10);
  EXPECT_FLOAT_EQ(font.glyphBox[2], 60);
  EXPECT_FLOAT_EQ(font.glyphBox[3], 110);
  CFF_Scan_BBox(&font, 0, 0);
  EXPECT_FLOAT_EQ(font.glyphBox[2], 0);  // no point: 0 0 0 0
}

}  // namespace
