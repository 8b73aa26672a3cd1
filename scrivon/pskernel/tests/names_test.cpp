// Name ids: the arithmetic ranges, the pool, string and real names, and name order.
#include <string>

#include "kernel_test.h"

namespace {

TEST(NameIds, ArithmeticRangesAtEveryBoundary) {
  struct {
    const char* text;
    uint32_t id;
  } cases[] = {
      {"A", 1},       {"z", 58},        {"[", 27},         {"_", 31},          {"AA", 59},
      {"Az", 116},    {"BA", 117},      {"zz", 3422},      {"uni0000", 3423},  {"uni00E9", 3423 + 0xE9},
      {"uniFFFF", 68958},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PS_name(c.text, -1), c.id);  // arithmetic names exist without being interned
    EXPECT_EQ(PS_name(c.text, 0), c.id);
    EXPECT_STREQ(PS_namestring(c.id), c.text);
  }
  EXPECT_EQ(PS_name("", 1), 0u);
  EXPECT_STREQ(PS_namestring(0), "@");
}

TEST(NameIds, OtherTextsGoToThePool) {
  int before = PS_namepoolcount();
  const char* pooled[] = {"uni00e9", "uni12345", "uni123", "@", "{", "0", ".", "$", "a1", "AAA", "uniG000"};
  for (const char* text : pooled) {
    SCOPED_TRACE(text);
    uint32_t id = PS_name(text, 1);
    EXPECT_GE(id, PS_NAME_POOL_FIRST);
    EXPECT_EQ(PS_name(text, 0), id);  // the same text always gives the same id
    EXPECT_STREQ(PS_namestring(id), text);
  }
  EXPECT_GT(PS_namepoolcount(), before);
  // A lookup of an absent text answers the mode and adds nothing.
  int count = PS_namepoolcount();
  EXPECT_EQ(static_cast<int32_t>(PS_name("never-interned-text", -7)), -7);
  EXPECT_EQ(PS_namepoolcount(), count);
}

// Texts around the lengths the pool compares and hashes by words (4, 8, 16), each with a twin
// that differs only in its last byte.  PS_namen ends a text at its first NUL; the scanner's entry
// takes the length as given and agrees with it on texts without one.
TEST(NameIds, LengthsAroundWordSizesAndTheTwoLengthEntries) {
  for (size_t n = 3; n <= 19; n++) {
    std::string text(n, 'k');
    for (size_t i = 0; i < n; i++) text[i] = static_cast<char>('a' + (i * 7) % 26);
    std::string twin = text;
    twin[n - 1] = '#';
    SCOPED_TRACE(text);
    uint32_t id = PS_namen(text.data(), n, 1);
    uint32_t twinId = PS_nametoken(twin.data(), n);
    EXPECT_GE(id, PS_NAME_POOL_FIRST);
    EXPECT_NE(id, twinId);
    EXPECT_EQ(PS_nametoken(text.data(), n), id);
    EXPECT_EQ(PS_namen(twin.data(), n, 1), twinId);
    EXPECT_EQ(PS_name(text.c_str(), -1), id);
    EXPECT_STREQ(PS_namestring(twinId), twin.c_str());
    std::string cut = text + '\0' + "tail";
    EXPECT_EQ(PS_namen(cut.data(), cut.size(), 1), id);
  }
}

TEST(NameIds, PoolStaysSortedWithItsFirstByteIndex) {
  const char* texts[] = {"zebra", "apple", "\xff\xfe", "Mango", "apricot", "banana", "\x01x", "applesauce"};
  for (const char* t : texts) PS_name(t, 1);
  int n = PS_namepoolcount();
  std::string previous;
  for (int i = 0; i < n; i++) {
    uint32_t id = 0;
    std::string text = PS_namepoolentry(i, &id);
    EXPECT_STREQ(PS_namestring(id), text.c_str());
    if (i) {
      EXPECT_LT(previous, text);  // std::string compares as unsigned bytes here
    }
    previous = text;
  }
  // Names interned after a listing join the order at the next listing.
  PS_name("aardvark", 1);
  PS_name("\x01" "a", 1);
  EXPECT_EQ(PS_namepoolcount(), n + 2);
  std::string first = PS_namepoolentry(0, nullptr);
  EXPECT_EQ(first, "\x01" "a");
  bool found = false;
  for (int i = 1; i < n + 2; i++) {
    std::string text = PS_namepoolentry(i, nullptr);
    EXPECT_LT(first, text);
    found = found || text == "aardvark";
    first = text;
  }
  EXPECT_TRUE(found);
}

TEST(NameIds, UnknownIdsAreReported) {
  testing::internal::CaptureStderr();
  EXPECT_STREQ(PS_namestring(0x7FFFFFF0u), "*Unknown*");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\nERROR: Unknown ID=2147483632, at PSNamePoolSize="), std::string::npos);
}

TEST(NameIds, StringsAndRealsAsNames) {
  // A NUL byte reads as byte 255.
  const char withNul[] = {'a', 0, 'b'};
  PSObject s{};
  s.tag = PS_STRING;
  s.length = 3;
  s.value.bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(withNul));
  EXPECT_EQ(PS_cvn(&s, 0), PS_name("a\xff" "b", 1));

  // The whole text counts: two long strings that share 127 bytes are two names.
  std::string one = std::string(127, 'k') + "-first-and-longer", two = std::string(127, 'k') + "-second";
  PSObject a = kt::String(one.c_str()), b = kt::String(two.c_str());
  uint32_t ia = PS_cvn(&a, 0), ib = PS_cvn(&b, 0);
  EXPECT_NE(ia, ib);
  EXPECT_EQ(std::string(PS_namestring(ia)), one);
  std::string prefix(127, 'k');
  EXPECT_NE(ia, PS_name(prefix.c_str(), -1));

  // Only looked up with a negative mode.
  PSObject absent = kt::String("string-never-seen-before");
  EXPECT_EQ(static_cast<int32_t>(PS_cvn(&absent, -1)), -1);
  EXPECT_EQ(static_cast<int32_t>(PS_name("string-never-seen-before", -1)), -1);
  EXPECT_GE(PS_cvn(&absent, 0), PS_NAME_POOL_FIRST);

  PSObject r = PS_makereal(2.5f);
  uint32_t real = PS_cvn(&r, 0);
  EXPECT_EQ(real, PS_name("2.5", -1));
  PSObject big = PS_makereal(1e10f);
  EXPECT_STREQ(PS_namestring(PS_cvn(&big, 0)), "1e+10");
  PSObject i = PS_makeint(3);
  EXPECT_EQ(PS_cvn(&i, 0), 0u);
  PSObject empty = kt::String("");
  EXPECT_EQ(PS_cvn(&empty, 0), 0u);
}

TEST(NameIds, BooleanKeysAndFixedNames) {
  EXPECT_STREQ(PS_namestring(PS_booleankey(1)), "booleantype\ttrue");
  EXPECT_STREQ(PS_namestring(PS_booleankey(0)), "booleantype\tfalse");
  EXPECT_EQ(PS_booleankey(5), PS_booleankey(1));
  EXPECT_STREQ(PS_namestring(PS_typename(PS_DICT)), "dicttype");
  EXPECT_STREQ(PS_namestring(PS_typename(PS_DELETE)), "delete");
  EXPECT_STREQ(PS_namestring(PS_Errors.stopping), ".stopping.");
  EXPECT_STREQ(PS_namestring(PS_Errors.VMerror), "VMerror");
  EXPECT_STREQ(PS_namestring(PS_Errors.exitserver), "exitserver");
  EXPECT_STREQ(PS_namestring(PS_FontKeys.UniqueID), "UniqueID");
  EXPECT_STREQ(PS_namestring(PS_ShowName), "show");
  // The error names are the first pool names: their ids follow one another.
  EXPECT_EQ(PS_Errors.stopping, PS_NAME_POOL_FIRST);
  EXPECT_EQ(PS_Errors.exitserver, PS_NAME_POOL_FIRST + 33);
}

TEST(NameOrder, NamesCompareByText) {
  PSObject b = PS_makename(PS_name("b", 0), 0), ab = PS_makename(PS_name("ab", 0), 0);
  PSObject long1 = PS_makename(PS_name("abc-long", 1), 1);
  EXPECT_GT(PS_objcompare(&b, &ab), 0);  // two arithmetic names: by text, not by id
  EXPECT_LT(PS_objcompare(&ab, &b), 0);
  EXPECT_LT(PS_objcompare(&ab, &long1), 0);
  EXPECT_EQ(PS_objcompare(&b, &b), 0);

  PSObject s1 = kt::String("abc"), s2 = kt::String("abd"), s3 = kt::String("ab");
  EXPECT_LT(PS_objcompare(&s1, &s2), 0);
  EXPECT_GT(PS_objcompare(&s1, &s3), 0);
  PSObject hi = kt::String("\xf0");
  EXPECT_GT(PS_objcompare(&hi, &s1), 0);  // unsigned bytes

  // Any other pair compares the tag byte only.
  PSObject i1 = PS_makeint(1), i2 = PS_makeint(2), r = PS_makereal(0.5f);
  EXPECT_EQ(PS_objcompare(&i1, &i2), 0);
  EXPECT_LT(PS_objcompare(&i1, &r), 0);
}

TEST(CharacterTables, ScannerClasses) {
  PS_inittables();
  EXPECT_EQ(xlevel, 0);
  struct {
    unsigned char c;
    int cls, number, digit, hex;
  } cases[] = {
      {0, 1, 0, 255, 255},      {' ', 1, 0, 255, 255},   {'(', 2, 0, 255, 255},   {')', 3, 0, 255, 255},
      {'<', 4, 0, 255, 255},    {'>', 5, 0, 255, 255},   {'{', 6, 0, 255, 255},   {'}', 7, 0, 255, 255},
      {'[', 8, 0, 255, 255},    {']', 9, 0, 255, 255},   {'/', 10, 0, 255, 255},  {'%', 11, 0, 255, 255},
      {'0', 0, 1, 0, 0},        {'9', 0, 1, 9, 9},       {'+', 0, 1, 255, 255},   {'-', 0, 1, 255, 255},
      {'.', 0, 1, 254, 255},    {'A', 0, 0, 10, 10},     {'f', 0, 0, 15, 15},     {'g', 0, 0, 16, 255},
      {'Z', 0, 0, 35, 255},     {'z', 0, 0, 35, 255},    {127, 0, 0, 255, 255},   {200, 0, 0, 255, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    EXPECT_EQ(PS_CharClass[c.c], c.cls);
    EXPECT_EQ(PS_NumberChars[c.c], c.number);
    EXPECT_EQ(PS_DigitValue[c.c], c.digit);
    EXPECT_EQ(PS_HexValue[c.c], c.hex);
  }
}

}  // namespace
