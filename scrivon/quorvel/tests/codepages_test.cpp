// The 51 code pages against glibc's iconv and Python's codecs: every difference is one the
// editor's own table of changes lists; the three pages without a codec as given; conversions.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "quorvel/codepages.h"
#include "quorvel_tests.h"
#include "testsupport.h"

using namespace quorvel;

namespace {

// Both ends are included: Range(0xD9, 0xDF) holds seven bytes. With a above b the set is empty.
std::set<int> Range(int a, int b) {
  std::set<int> s;
  for (int i = a; i <= b; ++i) s.insert(i);
  return s;
}
// The union lets a row of the table below mix single bytes and ranges; a byte named twice counts
// once.
std::set<int> Join(std::initializer_list<std::set<int>> parts) {
  std::set<int> s;
  for (const auto& p : parts) s.insert(p.begin(), p.end());
  return s;
}

// Bytes whose character the editor sets to another one than the published table (a private-use
// code point, or a change of the table); bytes the table leaves undefined must be C1 controls.
const std::map<std::string, std::set<int>>& Changed() {
  // A page without a row here, such as CP1252, must agree with its oracle at each byte the oracle
  // defines. The keys are matched exactly as spelled.
  static const std::map<std::string, std::set<int>> changed = {
      {"CP1253", {0xAA, 0xD2, 0xFF}},
      {"CP1255", Join({{0xCA, 0xFB, 0xFC, 0xFF}, Range(0xD9, 0xDF)})},
      {"CP1257", {0xA1, 0xA5}},
      {"CP857", {0xD5, 0xE7, 0xF2}},
      {"CP864", {0x25, 0xA6, 0xA7, 0xFF}},
      {"CP28596", Join({Range(0xA1, 0xA3), Range(0xA5, 0xAB), Range(0xAE, 0xBA), Range(0xBC, 0xBE), {0xC0},
                        Range(0xDB, 0xDF), Range(0xF3, 0xFF)})},
      {"CP28597", {0xA1, 0xA2, 0xA4, 0xA5, 0xAA, 0xAE, 0xD2, 0xFF}},
      {"CP28598", Join({{0xA1, 0xAF, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF}, Range(0xBF, 0xDE)})},
      {"CP38598", Join({{0xA1, 0xAF, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF}, Range(0xBF, 0xDE)})},
      {"CP10000", {0xBD}},
      {"CP10004", Join({Range(0xA0, 0xA4), Range(0xA6, 0xAB), Range(0xAD, 0xAF), {0xBA}, Range(0xBC, 0xBE),
                        Range(0xDB, 0xDF), Range(0xFB, 0xFD), {0xC0}})},
      {"CP10006", {0x9C, 0xAF, 0xFF}},
      {"CP10007", {0xA2, 0xB6, 0xFF}},
      {"CP10010", {0xAF, 0xBF, 0xDE, 0xDF, 0xBD, 0xDB}},
      {"CP10017", {0xFF}},
      {"CP10079", {0xBD, 0xDB}},
      {"CP10081", {0xBD}},
      {"CP10082", {0xBD, 0xDB}},
      {"CP21866", {0xAE, 0xBE}},
  };
  return changed;
}

// -1 for a byte the oracle leaves undefined.
using Oracle = std::vector<long>;

// Decodes the 256 bytes one at a time. A charset that iconv does not know gives an empty result,
// which Compare reports as a missing oracle.
Oracle FromIconv(const char* charset) {
  Oracle out(256, -1);
  // With the byte order named, iconv writes no byte order mark, so four bytes of output mean
  // exactly one character.
  iconv_t cd = iconv_open("UTF-32LE", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    unsigned char buffer[16];
    char* ip = &in;
    char* op = reinterpret_cast<char*>(buffer);
    size_t il = 1, ol = sizeof buffer;
    // Puts the converter back in its initial state, so a byte that failed or was held back cannot
    // affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // CP1255 and CP1258 hold a base letter back for a combining mark that may follow: flush it.
    if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && iconv(cd, nullptr, nullptr, &op, &ol) == 0 &&
        sizeof buffer - ol == 4)
      out[b] = buffer[0] | buffer[1] << 8 | buffer[2] << 16 | static_cast<long>(buffer[3]) << 24;
  }
  iconv_close(cd);
  return out;
}

Oracle FromPython(const char* codec) {
  // The script prints one number for each byte, and -1 where the byte does not decode to a single
  // character. The codec name is pasted between single quotes, so it may not contain one.
  std::string script = std::string("import sys\nfor b in range(256):\n  try:\n    s = bytes([b]).decode('") + codec +
                       "')\n    print(ord(s) if len(s) == 1 else -1)\n  except UnicodeDecodeError:\n    print(-1)\n";
  std::string out;
  // A missing interpreter or a failing script ends in an empty oracle, so the page fails in
  // Compare and is not skipped.
  if (testsupport::Run({"/usr/bin/python3", "-c", script}, {}, &out) != 0) return {};
  Oracle map;
  std::istringstream in(out);
  long v;
  while (in >> v) map.push_back(v);
  return map;
}

// A failed ASSERT leaves this function but not the calling test, so the loops there go on to the
// next page.
void Compare(const std::string& name, const Oracle& oracle) {
  const CodePage* page = Find_Code_Page(name.c_str());
  ASSERT_NE(page, nullptr) << name;
  ASSERT_EQ(oracle.size(), 256u) << name << ": no oracle";
  auto it = Changed().find(name);
  // This empty set has to be a named variable: the reference below binds to it and must stay valid
  // through the loop.
  const std::set<int> none;
  const std::set<int>& changed = it == Changed().end() ? none : it->second;
  for (int b = 0; b < 256; ++b) {
    // The list is asked first, so a listed byte may also be one the oracle leaves undefined; -1
    // then differs from any character. A listed byte that agrees with the oracle fails, which
    // keeps the list from going stale.
    if (changed.count(b)) {
      EXPECT_NE(static_cast<long>(page->Map[b]), oracle[b]) << name << " byte " << b << " is listed as changed";
    } else if (oracle[b] < 0) {
      // For example 0x81 in CP1252 must give U+0081.
      EXPECT_EQ(page->Map[b], static_cast<uint32_t>(b)) << name << " undefined byte " << b << " is not its C1 control";
    } else {
      EXPECT_EQ(static_cast<long>(page->Map[b]), oracle[b]) << name << " byte " << b;
    }
  }
}

}  // namespace

// The table ends with a row whose name is null, and loops over the pages stop there. That row must
// have no description and a map of zeros.
TEST(QuorvelCodePages, TableShape) {
  const CodePage* table = Code_Page_Table();
  int n = 0;
  while (table[n].Name) ++n;
  EXPECT_EQ(n, kCodePageCount);
  EXPECT_EQ(table[n].Description, nullptr);
  for (uint32_t v : table[n].Map) EXPECT_EQ(v, 0u);
  for (int i = 0; i < n; ++i)
    for (int b = 0; b < 128; ++b) {
      uint32_t expect = b;
      // The one exception to plain ASCII in the lower half: this page maps 0x7F to 0.
      if (std::string(table[i].Name) == "CP10021" && b == 0x7F) expect = 0;
      // This is the same value as the default. It marks the byte that Changed() lists for CP864,
      // where iconv gives another character.
      if (std::string(table[i].Name) == "CP864" && b == 0x25) expect = 0x25;
      EXPECT_EQ(table[i].Map[b], expect) << table[i].Name << " " << b;
    }
}

// The page numbers are paired with the charset names iconv uses. CP28598 and CP38598 share one
// charset and have the same list of changes.
TEST(QuorvelCodePages, AgainstIconv) {
  const std::pair<const char*, const char*> pages[] = {
      {"CP1250", "CP1250"}, {"CP1251", "CP1251"}, {"CP1252", "CP1252"}, {"CP1253", "CP1253"},
      {"CP1254", "CP1254"}, {"CP1255", "CP1255"}, {"CP1256", "CP1256"}, {"CP1257", "CP1257"},
      {"CP1258", "CP1258"}, {"CP437", "CP437"}, {"CP737", "CP737"}, {"CP775", "CP775"},
      {"CP850", "CP850"}, {"CP852", "CP852"}, {"CP855", "CP855"}, {"CP857", "CP857"},
      {"CP860", "CP860"}, {"CP861", "CP861"}, {"CP862", "CP862"}, {"CP863", "CP863"},
      {"CP864", "CP864"}, {"CP865", "CP865"}, {"CP866", "CP866"}, {"CP869", "CP869"},
      {"CP28591", "ISO-8859-1"}, {"CP28592", "ISO-8859-2"}, {"CP28594", "ISO-8859-4"},
      {"CP28595", "ISO-8859-5"}, {"CP28596", "ISO-8859-6"}, {"CP28597", "ISO-8859-7"},
      {"CP28598", "ISO-8859-8"}, {"CP28599", "ISO-8859-9"}, {"CP28605", "ISO-8859-15"},
      {"CP38598", "ISO-8859-8"}, {"CP20866", "KOI8-R"}, {"CP21866", "KOI8-U"},
      {"CP10029", "MAC-CENTRALEUROPE"},
  };
  for (const auto& [name, charset] : pages) Compare(name, FromIconv(charset));
}

// CP10007 and CP10017 are both held against mac_cyrillic, but their lists differ: 0xA2 and 0xB6
// are changed in the first alone.
TEST(QuorvelCodePages, AgainstPythonCodecs) {
  const std::pair<const char*, const char*> pages[] = {
      {"CP720", "cp720"},          {"CP10000", "mac_roman"},   {"CP10004", "mac_arabic"},
      {"CP10006", "mac_greek"},    {"CP10007", "mac_cyrillic"}, {"CP10010", "mac_romanian"},
      {"CP10017", "mac_cyrillic"}, {"CP10079", "mac_iceland"}, {"CP10081", "mac_turkish"},
      {"CP10082", "mac_croatian"},
  };
  for (const auto& [name, codec] : pages) Compare(name, FromPython(codec));
}

// Covers the four pages that neither comparison names: CP708, CP10005, CP10021 and CP20127. It
// also pins values of changed bytes, since Compare shows just that those differ. In CP20127 the
// high byte 0xC1 reads as 0xC1 - 0x80 = 0x41.
TEST(QuorvelCodePages, GivenTablesAndAscii) {
  struct Spot {
    const char* page;
    int byte;
    uint32_t cp;
  } spots[] = {
      {"CP708", 0x80, 0x2502}, {"CP708", 0x9A, 0x009A}, {"CP708", 0xA0, 0xF8C1}, {"CP708", 0xC1, 0x0621},
      {"CP708", 0xF3, 0xF8C2}, {"CP708", 0xFF, 0x00A0}, {"CP10005", 0x80, 0x00C4}, {"CP10005", 0xA0, 0xF7FC},
      {"CP10005", 0xA6, 0x20AA}, {"CP10005", 0xDE, 0x05B8}, {"CP10005", 0xE0, 0x05D0}, {"CP10005", 0xFF, 0xF826},
      {"CP10021", 0x7F, 0x0000}, {"CP10021", 0x80, 0x00AB}, {"CP10021", 0x90, 0x0000}, {"CP10021", 0xA1, 0x0E01},
      {"CP10021", 0xDB, 0xFEFF}, {"CP10021", 0xEE, 0x2122}, {"CP10021", 0xFB, 0x00A9}, {"CP10021", 0xFF, 0x0000},
      {"CP20127", 0x80, 0x0000}, {"CP20127", 0xC1, 0x0041}, {"CP20127", 0xFF, 0x007F},
      {"CP1252", 0x81, 0x0081}, {"CP1255", 0xCA, 0x05BA}, {"CP1255", 0xD9, 0xF88D}, {"CP28596", 0xA1, 0xF7C8},
      {"CP28596", 0xFF, 0xF7F4}, {"CP10004", 0xA0, 0xF827}, {"CP10004", 0xFD, 0xF840}, {"CP10004", 0xC0, 0x066D},
  };
  for (const Spot& s : spots) EXPECT_EQ(Find_Code_Page(s.page)->Map[s.byte], s.cp) << s.page << " " << s.byte;
}

// The selected page is global state, so each group of checks depends on the Select_Encoding before
// it.
TEST(QuorvelCodePages, Conversions) {
  ASSERT_TRUE(Select_Encoding("CP1252"));
  EXPECT_EQ(To_CodePage(U"\u00e9"), "\xE9");
  EXPECT_EQ(From_CodePage("\xE9"), U"\u00e9");
  EXPECT_EQ(To_CodePage(U"\u20ac"), "\x80");
  // A character that the page lacks becomes the byte 0xFF.
  EXPECT_EQ(To_CodePage(U"\u4e00"), "\xFF");
  // A file byte 0xAB shows as the guillemet and comes back as the mark: no literal guillemet.
  EXPECT_EQ(From_CodePage("\xAB"), U"\u00ab");
  EXPECT_EQ(To_CodePage(From_CodePage("\xAB")), "\x02");
  // The explicit length keeps the zero byte in the string; the conversion stops there and drops
  // the "b".
  EXPECT_EQ(From_CodePage(std::string("a\0b", 3)), U"a");
  // Page names are found without regard to case.
  ASSERT_TRUE(Select_Encoding("cp437"));
  EXPECT_EQ(To_CodePage(U"\u00e9"), "\x82");
  EXPECT_EQ(To_CodePage(U"\u20ac"), "\xFF");
  ASSERT_TRUE(Select_Encoding("CP10021"));
  EXPECT_EQ(To_CodePage(U"\u0e48"), "\x83");
  // Other bytes of this page map to 0 as well, such as 0x7F and 0x90; the null character must
  // still come out as byte 0.
  EXPECT_EQ(To_CodePage(std::u32string(1, U'\0')), std::string(1, '\0'));

  for (const CodePage* page = Code_Page_Table(); page->Name; ++page) {
    ASSERT_TRUE(Select_Encoding(page->Name));
    // The guillemets stand for the macro marks 0x02 and 0x05 in every page, whether or not it has
    // these characters. A hex escape runs on over hex digits, so a sample word starting with a to
    // f would be read into the "\x02".
    EXPECT_EQ(To_CodePage(U"\u00abjan\u00bb"), "\x02jan\x05") << page->Name;
    EXPECT_EQ(From_CodePage("\x02jan\x05"), U"\u00abjan\u00bb") << page->Name;
  }

  ASSERT_TRUE(Select_Encoding("CP437"));
  // A refused name must leave the selection as it was, so the pointer is kept for comparison.
  const uint32_t* before = Current_Code_Page();
  LoggedLines().clear();
  EXPECT_FALSE(Select_Encoding("UTF-8"));
  EXPECT_TRUE(Logged("ERROR: Can't select unknown encoding: UTF-8"));
  EXPECT_EQ(Current_Code_Page(), before);
  // Takes sequences of one, two, three and four bytes there and back.
  EXPECT_EQ(Utf8_Encode(Utf8_Decode("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8_Decode("\xC3"), U"\ufffd");
}
