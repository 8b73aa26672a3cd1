// Byte-exact cases of the charstring encoder, the Type 1 rewriting, the Type 2 conversion, the
// CFF writer and the Type 1 text writer, on small fonts built in memory.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fonts/cff_strings.h"
#include "fonts/cff_write.h"
#include "fonts/charstring.h"
#include "fonts/dump_font.h"
#include "fonts/number_text.h"
#include "pskernel/pskernel.h"
#include "testsupport.h"

#include "charstring_fixtures.h"

namespace {

using namespace cstest;


// Embeds one glyph and gives its rebuilt charstring as text, in the Type 2 form or the Type 1
// form. A caller that passes out keeps the context and can look at new_charstrings or new_subrs
// afterwards; otherwise the context ends with the call. The setup is checked with EXPECT_TRUE
// because the ASSERT macros need a function returning void.
std::string Convert(PSDict* font, const char* name, bool type2, CharStringContext* out = nullptr) {
  CharStringContext local;
  CharStringContext& cx = out ? *out : local;
  EXPECT_TRUE(CS_SetupFont(cx, font));
  CS_EmbedGlyph(cx, PS_known(cx.charstrings, PS_name(name, 1)), true, type2);
  return Rebuilt(cx, name, type2);
}

// Two upper-case digits per byte with single spaces between; h holds the digits, the space and the
// NUL. An empty input gives an empty string, which is why the last space is removed only when
// there is one.
std::string Hex(const Bytes& b) {
  std::string s;
  for (uint8_t c : b) {
    char h[4];
    snprintf(h, sizeof h, "%02X ", c);
    s += h;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// ---- The encoder -----------------------------------------------------------------------------

TEST(Encoder, NumbersInBothForms) {
  // The values sit on the borders of the encodings. One byte holds v + 139, so 107 is F6 and -107
  // is 20. Two bytes reach 1131: FA FF is (250 - 247) * 256 + 255 + 108. From 1132 on the forms
  // part: Type 1 writes FF and 32 bits, Type 2 writes 1C and 16 bits.
  struct Case {
    int32_t v;
    bool type2;
    const char* bytes;
  } cases[] = {
      {0, false, "8B"},          {107, false, "F6"},  {-107, false, "20"},         {108, false, "F7 00"},
      {1131, false, "FA FF"},    {-1131, false, "FE FF"}, {1132, false, "FF 00 00 04 6C"},
      {1132, true, "1C 04 6C"},  {-32768, true, "1C 80 00"}, {40000, false, "FF 00 00 9C 40"},
  };
  for (const Case& c : cases) {
    CharStringContext cx;
    cx.type2 = c.type2;
    CS_PutNumber(cx, c.v);
    EXPECT_EQ(Hex(cx.out), c.bytes) << c.v;
  }
  // 40000 does not fit the 16 bits of the Type 2 form. It is reported and 8B, a zero, is written
  // in its place, so the operator that follows still finds its number of operands.
  Messages m;
  CharStringContext cx;
  cx.type2 = true;
  CS_PutNumber(cx, 40000);
  EXPECT_EQ(Hex(cx.out), "8B");
  EXPECT_TRUE(m.Has("CFF-ERROR: Can't pack too large integer 40000"));
}

// Halves round away from zero on both sides. NaN becomes 0, and values outside int32_t stop at its
// ends, where a plain cast from float would be undefined.
TEST(Encoder, RoundingSaturates) {
  EXPECT_EQ(CS_Round(2.5f), 3);
  EXPECT_EQ(CS_Round(-2.5f), -3);
  EXPECT_EQ(CS_Round(2.4999f), 2);
  EXPECT_EQ(CS_Round(std::nanf("")), 0);
  EXPECT_EQ(CS_Round(1e20f), INT32_MAX);
  EXPECT_EQ(CS_Round(-1e20f), INT32_MIN);
}

// 1000 takes two bytes, so two numbers fill the four-byte limit and the other eight are dropped.
// The message must come once, not once for each dropped number.
TEST(Encoder, FullBufferTruncatesOnceReported) {
  Messages m;
  CharStringContext cx;
  cx.options.out_size = 4;
  for (int i = 0; i < 10; i++) CS_PutNumber(cx, 1000);
  EXPECT_EQ(cx.out.size(), 4u);
  EXPECT_EQ(m.Count("CharString is too long"), 1);
}

// The filler text has ten characters; a request for twelve starts it again and ends in "Lg". A
// negative count adds nothing.
TEST(Encoder, FillerRepeatsBeyondTenBytes) {
  Bytes b;
  CS_PutFiller(b, 12);
  EXPECT_EQ(std::string(b.begin(), b.end()), "Lgsigq HbVLg");
  b.clear();
  CS_PutFiller(b, -1);
  EXPECT_TRUE(b.empty());
}

// ---- Type 1 rewriting ------------------------------------------------------------------------

TEST(Type1Rewrite, Cases) {
  // In the first case the divisions are worked out and rounded before writing: 100 / 3 becomes 33,
  // and 5 / 2 and -5 / 2 become 3 and -3. In the last case the single operand 7 is taken as the
  // top one, dy, and the missing dx below it becomes 0.
  struct Case {
    const char* glyph;
    const char* rewritten;
  } cases[] = {
      {"0 500 hsbw 0 0 rmoveto 100 3 div 0 rlineto 5 2 div -5 2 div rlineto endchar",
       "0 500 hsbw 0 0 rmoveto 33 0 rlineto 3 -3 rlineto endchar"},
      // Flex: the start and the points on Subrs 1 and 2, the end on Subr 0.
      {"0 500 hsbw 0 0 rmoveto 1 callsubr 10 0 rmoveto 2 callsubr 50 250 0 0 callsubr endchar",
       "0 500 hsbw 0 0 rmoveto 1 callsubr 10 0 rmoveto 2 callsubr 50 250 0 0 callsubr endchar"},
      {"0 500 hsbw 0 0 rmoveto 0 1 callothersubr 50 250 0 3 0 callothersubr pop pop setcurrentpoint endchar",
       "0 500 hsbw 0 0 rmoveto 1 callsubr 50 250 0 0 callsubr endchar"},
      // Subroutines inlined; a call out of range skipped.
      {"0 500 hsbw 5 callsubr 99 callsubr -1 callsubr endchar", "0 500 hsbw 0 0 rmoveto 10 0 rlineto endchar"},
      // Missing operands are written as 0.
      {"0 500 hsbw 7 rlineto endchar", "0 500 hsbw 0 7 rlineto endchar"},
  };
  PSDict* font = nullptr;
  for (const Case& c : cases) {
    // The extra subroutine given here gets number 5, which is why "5 callsubr" in a case reaches
    // it while 99 and -1 are out of range.
    font = MakeFont({{".notdef", "0 0 hsbw endchar"}, {"g", c.glyph}}, {"0 0 rmoveto 10 0 rlineto return"});
    EXPECT_EQ(Convert(font, "g", false), c.rewritten) << c.glyph;
  }
}

// Hints declared ahead of the first move need no replacement, so they stay in the glyph.
TEST(Type1Rewrite, HintsBeforeTheFirstDrawingStayAndMakeNoSubrs) {
  PSDict* font = MakeFont({{"g", "0 500 hsbw 0 20 hstem 10 30 vstem 0 0 rmoveto 10 0 rlineto endchar"}});
  CharStringContext cx;
  EXPECT_EQ(Convert(font, "g", false, &cx), "0 500 hsbw 0 20 hstem 10 30 vstem 0 0 rmoveto 10 0 rlineto endchar");
  // Still null: the subroutine array is not made for a glyph without hint replacement.
  EXPECT_EQ(PS_type(&cx.new_subrs), PS_NULL);
}

// Each distinct set of replacement hints gets one new subroutine, numbered from 5 in order of
// first use. Groups {5}, {6}, {7}, {8, 9}, {5, 9}, {6, 7} and {7, 8} become Subrs 5 to 11, and the
// second use of {5}, in glyph h, gets number 5 again.
TEST(Type1Rewrite, EqualHintGroupsShareOneSubroutineAndTheArrayGrows) {
  // Subrs 5 to 9 each declare one hint; groups of them replace the hints.  Seven distinct
  // groups outgrow the font's ten Subrs.
  std::vector<std::string> subrs = {"0 20 hstem return", "0 21 hstem return", "0 22 hstem return",
                                    "0 23 hstem return", "0 24 hstem return"};
  // Writes one hint replacement per number: OtherSubr 3 takes the subroutine number as its
  // argument, pop brings it back and callsubr runs it. Several in a row, with no drawing between
  // them, count as one group.
  auto group = [](std::vector<int> s) {
    std::string text;
    for (int n : s) text += std::to_string(n) + " 1 3 callothersubr pop callsubr ";
    return text;
  };
  auto glyph = [&](std::vector<int> a, std::vector<int> b) {
    return "0 500 hsbw 0 10 hstem 0 0 rmoveto " + group(a) + "10 0 rlineto " + group(b) + "0 10 rlineto endchar";
  };
  PSDict* font = MakeFont({{"g", glyph({5}, {6})}, {"h", glyph({5}, {7})}, {"k", glyph({8, 9}, {5, 9})},
                           {"m", glyph({6, 7}, {7, 8})}},
                          subrs);
  CharStringContext cx;
  ASSERT_TRUE(CS_SetupFont(cx, font));
  // All four glyphs go through the same context, since sharing between glyphs depends on the
  // groups it has already recorded.
  for (const char* g : {"g", "h", "k", "m"}) CS_EmbedGlyph(cx, PS_known(cx.charstrings, PS_name(g, 1)), true, false);
  const char* expected[][2] = {{"g", "5 4 callsubr 10 0 rlineto 6 4"}, {"h", "5 4 callsubr 10 0 rlineto 7 4"},
                               {"k", "8 4 callsubr 10 0 rlineto 9 4"}, {"m", "10 4 callsubr 10 0 rlineto 11 4"}};
  for (auto& e : expected)
    EXPECT_EQ(Rebuilt(cx, e[0], false),
              std::string("0 500 hsbw 0 10 hstem 0 0 rmoveto ") + e[1] + " callsubr 0 10 rlineto endchar");
  // Subrs 0 to 4 and the seven groups. The array itself may be longer than the count, so its
  // length is only checked as a lower bound.
  EXPECT_EQ(cx.new_subr_count, 12);
  ASSERT_GE(cx.new_subrs.length, 12);
  // Number 8 is the group {8, 9} of glyph k. Its body joins the hints of the font's old Subrs 8
  // and 9, so the old numbers no longer matter.
  const PSObject& s = cx.new_subrs.value.elements[8];
  EXPECT_TRUE(CS_Marked(&s));
  EXPECT_EQ(Disasm(CS_DecipherBytes(s.value.bytes, s.length, 4), false), "0 23 hstem 0 24 hstem return");
  // Subr 4 holds the steps common to every replacement: 1 3 callothersubr pop callsubr return.
  // Glyphs therefore need only push the group number and call 4.
  const PSObject& four = cx.new_subrs.value.elements[4];
  EXPECT_EQ(Hex(CS_DecipherBytes(four.value.bytes, four.length, 4)), "8C 8E 0C 10 0C 11 0A 0B");
}

// In Standard encoding 65 is A and 194 is acute. Embedding Aacute alone must also store both
// parts, because the seac in the result still refers to them.
TEST(Type1Rewrite, SeacFollowsItsPartsAndReportsMissingOnes) {
  Messages m;
  PSDict* font = MakeFont({{"A", "0 600 hsbw 0 0 rmoveto 10 10 rlineto endchar"},
                           {"acute", "0 300 hsbw 0 500 rmoveto 10 10 rlineto endchar"},
                           {"Aacute", "0 600 hsbw 0 100 50 65 194 seac"},
                           {"Abad", "0 600 hsbw 0 100 50 65 300 seac"}});
  CharStringContext cx;
  ASSERT_TRUE(CS_SetupFont(cx, font));
  CS_EmbedGlyph(cx, PS_known(cx.charstrings, PS_name("Aacute", 1)), true, false);
  EXPECT_EQ(Rebuilt(cx, "Aacute", false), "0 600 hsbw 0 100 50 65 194 seac");
  EXPECT_EQ(Rebuilt(cx, "acute", false), "0 300 hsbw 0 500 rmoveto 10 10 rlineto endchar");
  EXPECT_EQ(Rebuilt(cx, "A", false), "0 600 hsbw 0 0 rmoveto 10 10 rlineto endchar");
  // Code 300 names no character, so the seac is dropped. What remains is the width and endchar, a
  // valid glyph without an outline.
  CS_EmbedGlyph(cx, PS_known(cx.charstrings, PS_name("Abad", 1)), true, false);
  EXPECT_EQ(Rebuilt(cx, "Abad", false), "0 600 hsbw endchar");
  EXPECT_TRUE(m.Has("Warning: incomplete seac: No character 300 in Standard encoding"));
}

TEST(Type1Rewrite, LenIVVariants) {
  // 0 enciphers without lead bytes, -1 leaves the charstring unenciphered, and 12 asks for more
  // lead bytes than the filler text has.
  for (int len_iv : {0, -1, 12}) {
    PSDict* font = MakeFont({{"g", "0 500 hsbw 0 0 rmoveto 10 0 rlineto endchar"}}, {}, len_iv);
    CharStringContext cx;
    EXPECT_EQ(Convert(font, "g", false, &cx), "0 500 hsbw 0 0 rmoveto 10 0 rlineto endchar") << len_iv;
    const PSObject& s = cx.new_charstrings->entries[0].value;
    Bytes plain(s.value.bytes, s.value.bytes + s.length);
    // The stored bytes are disassembled directly here; no deciphering step comes in between.
    if (len_iv == -1) {
      EXPECT_EQ(Disasm(plain, false), "0 500 hsbw 0 0 rmoveto 10 0 rlineto endchar");
    }
    if (len_iv == 12) {
      // A skip of 0 keeps the lead bytes in the deciphered result, so they can be compared with
      // the filler text.
      Bytes all = CS_DecipherBytes(s.value.bytes, s.length, 0);
      EXPECT_EQ(std::string(all.begin(), all.begin() + 12), "Lgsigq HbVLg");
    }
  }
  // A lenIV beyond the charstring leaves it empty.
  PSDict* font = MakeFont({{"g", "0 500 hsbw endchar"}}, {}, 4);
  // The font is built with lenIV 4 and changed afterwards. The charstring is far shorter than 200
  // bytes, so nothing is left once the lead bytes are skipped.
  PSObject lenIV = PS_makeint(200);
  PSObject priv;
  // This copies the object, but its dict pointer still leads to the font's own Private dictionary,
  // so the Def below changes the font.
  priv = font->entries[PS_known(font, PS_name("Private", 1))].value;
  Def(priv.value.dict, "lenIV", lenIV);
  EXPECT_EQ(Convert(font, "g", false), "");
}

// The interpreter works on the shared PS_VStack, so a glyph must neither leave values there nor
// take any that were there before. The first glyph passes five arguments to OtherSubrs and pops
// only once; the rest must be cleared away in both output forms.
TEST(Type1Rewrite, GlyphsLeaveTheOperandStackAsTheyFoundIt) {
  Messages m;
  PSDict* font = MakeFont({{"g", "0 500 hsbw 1 2 3 3 3 callothersubr 4 5 2 3 callothersubr pop endchar"}});
  // The caller's own value, a marker that has to survive all the conversions below.
  PS_pushint(41);
  int depth = PS_VStackCount;
  Convert(font, "g", false);
  Convert(font, "g", true);
  EXPECT_EQ(PS_VStackCount, depth);
  // A pop finds nothing of the caller's below the glyph's own values.
  PSDict* popper = MakeFont({{"g", "0 500 hsbw pop pop pop 0 0 rmoveto endchar"}});
  EXPECT_EQ(Convert(popper, "g", false), "0 500 hsbw 0 0 rmoveto endchar");
  EXPECT_EQ(PS_VStackCount, depth);
  EXPECT_EQ(PS_VStack[PS_VStackCount - 1].value.i, 41);
  EXPECT_TRUE(m.Has("Empty stack after OtherSubr"));
  // Takes the marker off again, so that the tests which follow see the stack as it was.
  PS_VStackCount--;
}

// ---- Type 2 conversion -----------------------------------------------------------------------

TEST(Type2Conversion, Cases) {
  // The width comes first, ahead of the first operator's operands. Stem positions become distances
  // from the previous stem's end: 300 - (100 + 20) = 180. Type 2 has no side bearing, so it is
  // added to the first stem and the first move: with bearing 50, vstem 10 becomes 60 and 5 hmoveto
  // becomes 55 0 rmoveto. In the seac case the accent's x is 20 + 300 - 10 = 310, and endchar
  // takes the four operands.
  struct Case {
    const char* glyph;
    const char* converted;
  } cases[] = {
      {"0 500 hsbw 100 20 hstem 300 30 hstem 0 0 rmoveto 10 0 rlineto endchar",
       "500 100 20 180 30 hstem 0 0 rmoveto 10 0 rlineto endchar"},
      {"50 500 hsbw 0 0 rmoveto 10 0 rlineto closepath endchar", "500 50 0 rmoveto 10 0 rlineto endchar"},
      {"50 500 hsbw 10 20 vstem 5 hmoveto 7 vmoveto 10 vlineto endchar", "500 60 20 vstem 55 0 rmoveto 0 7 rmoveto 10 vlineto endchar"},
      // Seven flex points: one flex operator with 13 operands.
      {"0 500 hsbw 0 0 rmoveto 0 1 callothersubr 10 0 rmoveto 0 2 callothersubr 10 5 rmoveto 0 2 callothersubr "
       "10 5 rmoveto 0 2 callothersubr 10 0 rmoveto 0 2 callothersubr 10 -5 rmoveto 0 2 callothersubr "
       "10 -5 rmoveto 0 2 callothersubr 10 0 rmoveto 0 2 callothersubr 50 60 0 3 0 callothersubr pop pop "
       "setcurrentpoint endchar",
       "500 0 0 rmoveto 20 5 10 5 10 0 10 -5 10 -5 10 0 50 flex endchar"},
      // Six: a straight line.
      {"0 500 hsbw 0 0 rmoveto 0 1 callothersubr 10 0 rmoveto 0 2 callothersubr 10 5 rmoveto 0 2 callothersubr "
       "10 5 rmoveto 0 2 callothersubr 10 0 rmoveto 0 2 callothersubr 10 -5 rmoveto 0 2 callothersubr "
       "10 -5 rmoveto 0 2 callothersubr 50 50 0 3 0 callothersubr pop pop setcurrentpoint endchar",
       "500 0 0 rmoveto 60 0 rlineto endchar"},
      // Hint replacement: the union declared with hstemhm, a mask before the first drawing and
      // after each replacement.
      {"0 500 hsbw 0 20 hstem 0 0 rmoveto 5 1 3 callothersubr pop callsubr 10 0 rlineto endchar",
       "500 0 20 80 20 hstemhm hintmask <80> 0 0 rmoveto hintmask <40> 10 0 rlineto endchar"},
      {"20 600 hsbw 10 300 200 65 97 seac", "600 310 200 65 97 endchar"},
      // A path that does not begin with a move begins at the side bearing.
      {"30 500 hsbw 10 0 rlineto endchar", "500 30 0 rmoveto 10 0 rlineto endchar"},
  };
  for (const Case& c : cases) {
    // The extra hstem is Subr 5 of the hint replacement case. The union of 0 20 and 100 20 is
    // written as 0 20 80 20, and in the masks 80 selects the first stem and 40 the second. A and a
    // are there for the seac case, whose codes 65 and 97 name them.
    PSDict* font = MakeFont({{"A", "0 600 hsbw endchar"}, {"a", "0 500 hsbw endchar"}, {"g", c.glyph}},
                            {"100 20 hstem return"});
    // For the seven-point flex, the move to the reference point is added to the next one: 10 0 and
    // 10 5 give 20 5. Six pairs and the depth 50 then make the 13 operands. The six-point case
    // simply sums its moves to 60 0.
    EXPECT_EQ(Convert(font, "g", true), c.converted) << c.glyph;
  }
}

// Each bad glyph must still end as a complete Type 2 charstring. A division by 0 gives 0, and a
// seac with an unusable part leaves only the width and endchar. The seac on code 103 is refused
// because 103 is g, the glyph being converted. The last case claims 1000 arguments where three
// exist, and must neither fail nor reach below the glyph's values.
TEST(Type2Conversion, HostileCharstringsAreReportedAndStayWellFormed) {
  struct Case {
    const char* glyph;
    const char* converted;
    const char* message;
  } cases[] = {
      {"0 500 hsbw 5 callsubr 0 0 rmoveto endchar", "500 0 0 rmoveto endchar", "nest deeper than 10"},
      {"0 500 hsbw 0 0 rmoveto 10 0 div 0 rlineto endchar", "500 0 0 rmoveto 0 0 rlineto endchar", "division by 0"},
      {"0 500 hsbw 0 0 0 65 300 seac", "500 endchar", "No character 300"},
      {"0 500 hsbw 0 0 0 66 -5 seac", "500 endchar", "No character -5"},
      {"0 500 hsbw 0 0 0 103 65 seac", "500 endchar", "the glyph itself is left out: g"},
      {"0 500 hsbw 0 0 rmoveto 1 2 3 1000 3 callothersubr endchar", "500 0 0 rmoveto endchar", nullptr},
  };
  for (const Case& c : cases) {
    Messages m;
    // Subr 5 calls itself, so only the nesting limit ends the first case.
    PSDict* font = MakeFont({{"A", "0 600 hsbw endchar"}, {"g", c.glyph}}, {"5 callsubr return"});
    int depth = PS_VStackCount;
    EXPECT_EQ(Convert(font, "g", true), c.converted) << c.glyph;
    EXPECT_EQ(PS_VStackCount, depth);
    if (c.message) {
      // Exactly one message, even where the same condition could be met repeatedly.
      EXPECT_EQ(m.Count(c.message), 1) << c.glyph;
    }
  }
}

// 200 numbers overfill the operand stack. The surplus is refused with a single message and rmoveto
// still finds its two operands. All the numbers are 1, so the result does not show which two were
// used.
TEST(Type2Conversion, TheStackRefusesThe129thNumber) {
  Messages m;
  std::string many;
  for (int i = 0; i < 200; i++) many += "1 ";
  PSDict* font = MakeFont({{"g", "0 500 hsbw " + many + "rmoveto endchar"}});
  EXPECT_EQ(Convert(font, "g", true), "500 1 1 rmoveto endchar");
  EXPECT_EQ(m.Count("operand stack full"), 1);
}

// ---- CFF -------------------------------------------------------------------------------------

TEST(CFF, DictNumbers) {
  // Up to 1131 the bytes match those of charstrings. The difference is the 1D prefix with 32 bits,
  // which lets a DICT hold the 40000 that a Type 2 charstring cannot.
  struct Int {
    int32_t v;
    const char* bytes;
  } ints[] = {{0, "8B"}, {-107, "20"}, {108, "F7 00"}, {1131, "FA FF"}, {-1131, "FE FF"},
              {1132, "1C 04 6C"}, {-32768, "1C 80 00"}, {40000, "1D 00 00 9C 40"}};
  for (const Int& c : ints) {
    Bytes b;
    CFF_AddI(b, c.v);
    EXPECT_EQ(Hex(b), c.bytes) << c.v;
  }
  // After 1E each half byte is a digit or a sign: A is the point, B a positive exponent, C a
  // negative one, E the minus, F the end. So -2.5 is E 2 A 5 F, and a second F fills the last
  // byte. 1000000 comes out as 1, B, 0, 0, 6, F; the leading zeros of the exponent do not change
  // its value.
  struct Real {
    double v;
    const char* bytes;
  } reals[] = {{0.039625, "1E 0A 03 96 25 FF"}, {1e-05, "1E 1C 05 FF"}, {1000000, "1E 1B 00 6F"},
               {-2.5, "1E E2 A5 FF"}, {0.001, "1E 0A 00 1F"}};
  for (const Real& c : reals) {
    Bytes b;
    CFF_AddF(b, c.v);
    EXPECT_EQ(Hex(b), c.bytes) << c.v;
  }
}

// Ids 0 to 390 belong to the standard strings, so a font's own strings start at 391. Asking again
// for a known string returns its first id and adds nothing.
TEST(CFF, StringIds) {
  EXPECT_STREQ(CFF_StandardString(0), ".notdef");
  EXPECT_STREQ(CFF_StandardString(390), "Semibold");
  EXPECT_EQ(CFF_StandardString(391), nullptr);
  CFFStrings s;
  EXPECT_EQ(s.SID("A"), 34);
  EXPECT_EQ(s.SID("Acircumflexsmall"), 349);
  EXPECT_EQ(s.SID("uni0041"), 391);
  EXPECT_EQ(s.SID("other"), 392);
  EXPECT_EQ(s.SID("uni0041"), 391);
  EXPECT_EQ(s.added.size(), 2u);
  Messages m;
  CFFStrings full;
  // Fills the table with 4096 strings of the font's own. The next new one gets id 0, that of
  // .notdef, along with a message.
  for (int i = 0; i < 4096; i++) full.SID("g" + std::to_string(i));
  EXPECT_EQ(full.SID("one too many"), 0);
  EXPECT_TRUE(m.Has("CFF_SID ERROR: Overflow when come string one too many"));
}

// Offsets in an INDEX start at 1, so the largest is the data size plus 1: 254 bytes give 255,
// which fits one byte, while 255 bytes give 256 and need two. The limit is the largest offset
// still written in two bytes; with 64000, a total of 63999 just fits and 64000 does not.
TEST(CFF, IndexOffsetSizes) {
  struct Case {
    size_t total;
    long limit;
    int off_size;
  } cases[] = {{254, 65535, 1}, {255, 65535, 2}, {63999, 64000, 2}, {64000, 64000, 3}, {70000, 65535, 3}};
  for (const Case& c : cases) {
    Bytes index = CFF_Index({Bytes(c.total, 'x')}, c.limit);
    // Byte 2 is the offset size, after the two-byte count. An empty INDEX, checked below, consists
    // of the count alone.
    EXPECT_EQ(index[2], c.off_size) << c.total;
  }
  EXPECT_EQ(Hex(CFF_Index({})), "00 00");
}

TEST(CFF, PrivateDict) {
  PS_exec_String("/P << /BlueValues [-15 0 700 715] /BlueScale 0.039625 /StdVW [88] /ForceBold true >> def "
                 "/Q << /StdVW 88 /StemSnapH [1.5 3] /OtherBlues 5 >> def");
  PSObject p = PS_makename(PS_name("P", 1), 1), q = PS_makename(PS_name("Q", 1), 1);
  ASSERT_TRUE(PS_load(&p) && PS_load(&q));
  // Arrays are written as differences: -15 0 700 715 becomes -15 15 700 15, the bytes 7C, 9A, F9
  // 50, 9A before operator 06. The real BlueScale follows with 0C 09, StdVW as E3 0B, and
  // ForceBold true as the number 1 with 0C 0E.
  EXPECT_EQ(Hex(CFF_Private(p.value.dict, false, nullptr)),
            "7C 9A F9 50 9A 06 1E 0A 03 96 25 FF 0C 09 E3 0B 8C 0C 0E");
  Messages m;
  // StdVW is accepted as a bare number as well as an array, but a number for OtherBlues is
  // reported and left out. The true argument adds the Subrs entry 97 13, offset 12. That is the
  // length of this whole DICT, its own two bytes included, so the offset points just past it.
  EXPECT_EQ(Hex(CFF_Private(q.value.dict, true, nullptr)), "1E 1A 5F 1E 1A 5F 0C 0C E3 0B 97 13");
  EXPECT_TRUE(m.Has("CFF_Private ERROR: Bad Type of: OtherBlues"));
}

// Writes the font's marked glyphs as CFF into a temporary file and gives its bytes.
Bytes WriteCFF(CharStringContext& cx, PSDict* font, int* result) {
  std::string path = testsupport::MakeTempDir("fonts-cff") + "/out.cff";
  int slot;
  EXPECT_EQ(PS_file(path.c_str(), "wb", &slot), 0);
  *result = CFF_Write(cx, font, PS_fileslot(slot), nullptr);
  // The file must be closed before it is read back, so that buffered bytes have reached it.
  PS_closefile(slot);
  std::string data = testsupport::ReadFile(path);
  testsupport::RemoveTree(path.substr(0, path.rfind('/')));
  return Bytes(data.begin(), data.end());
}

// Checks the file by position, since every later offset depends on the lengths before it.
TEST(CFF, SmallFontsByteForByte) {
  PSDict* font = MakeFont({{".notdef", "0 500 hsbw endchar"}, {"A", "0 600 hsbw 0 0 rmoveto 10 0 rlineto endchar"}});
  CharStringContext cx;
  ASSERT_TRUE(CS_SetupFont(cx, font));
  for (int i = 0; i < cx.charstrings->count; i++) CS_EmbedGlyph(cx, i, true, true);
  // The writer takes its glyphs from cx.charstrings, so the converted ones are put there, and only
  // after the loop, which still reads the originals. The converted glyphs have their subroutine
  // calls inlined, hence no Subrs.
  cx.charstrings = cx.new_charstrings;
  cx.subr_count = 0;
  int result;
  Bytes b = WriteCFF(cx, font, &result);
  EXPECT_EQ(result, 1);
  // Header, Name INDEX "Test", Top DICT INDEX, empty String and Global Subr INDEXes, charset.
  ASSERT_GT(b.size(), 30u);
  // Four header bytes, then the Name INDEX: count 1, offset size 1, offsets 1 and 5, and the four
  // letters, 13 bytes in all.
  EXPECT_EQ(Hex(Bytes(b.begin(), b.begin() + 13)), "01 00 04 03 00 01 01 01 05 54 65 73 74");
  // The Top DICT INDEX starts at 13 with five bytes of count, offset size and two offsets. The
  // second offset, at 17, is one more than the length of the data, which begins at 18.
  int top = b[17] - 1;
  long charset = 13 + 5 + top + 2 + 2;
  // Format 0, then id 34 for A. Glyph 0 is not listed in a charset.
  EXPECT_EQ(Hex(Bytes(b.begin() + charset, b.begin() + charset + 3)), "00 00 22");
  EXPECT_EQ(Hex(Bytes(b.begin() + charset + 3, b.begin() + charset + 5)), "00 02");  // two charstrings
  EXPECT_EQ(std::string(b.end() - 3, b.end()), "END");
  // The default FontMatrix is not written.
  std::string topdict(b.begin() + 18, b.begin() + 18 + top);
  // 0C 07 is the operator of FontMatrix in the Top DICT.
  EXPECT_EQ(topdict.find("\x0c\x07"), std::string::npos);

  // Without .notdef glyph 0 is an empty one; without FontName nothing is written.
  PSDict* bare = MakeFont({{"A", "0 600 hsbw endchar"}}, {}, 4, nullptr);
  CharStringContext c2;
  ASSERT_TRUE(CS_SetupFont(c2, bare));
  Messages m;
  b = WriteCFF(c2, bare, &result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(b.empty());
  EXPECT_TRUE(m.Has("WARNING: Inconsistent font: No FontName"));
  // Gives the same font a name, so that the second attempt succeeds. The length is chosen for the
  // offset size: the end offset is 301, beyond one byte.
  Def(bare, "FontName", PS_makename(PS_name(std::string(300, 'N').c_str(), 1), 0));
  CS_EmbedGlyph(c2, 0, true, true);
  c2.charstrings = c2.new_charstrings;
  c2.subr_count = 0;
  b = WriteCFF(c2, bare, &result);
  EXPECT_EQ(result, 1);
  // Bytes 4 and 5 are the count of the Name INDEX and byte 6 its offset size.
  EXPECT_EQ(b[6], 2);  // the 300-byte name needs two-byte offsets
}

// ---- Numbers in text -------------------------------------------------------------------------

TEST(NumberText, CompactRealsWhateverTheLocale) {
  // Very small values and those that are not finite become "0". 123456 is written without a point,
  // while 1234567 gets six decimals instead of an exponent.
  struct Case {
    float v;
    const char* text;
  } cases[] = {{0.00005f, "0"}, {0.5f, "0.5"}, {-0.001f, "-0.001"}, {123456.0f, "123456"},
               {1234567.0f, "1234567.000000"}, {std::nanf(""), "0"}, {-HUGE_VALF, "0"}};
  // A locale whose decimal point is a comma, made at test time (only its LC_NUMERIC, over the
  // ASCII character map, so that it takes a moment).
  std::string dir = testsupport::MakeTempDir("fonts-locale");
  testsupport::WriteFile(dir + "/comma.src",
                         "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
  std::string command = "localedef -c -f ANSI_X3.4-1968 -i " + dir + "/comma.src " + dir + "/xx_XX >/dev/null 2>&1";
  [[maybe_unused]] int made = system(command.c_str());  // -c: a status of 1 for the missing categories
  // LOCPATH makes the C library look for xx_XX in the temporary directory.
  setenv("LOCPATH", dir.c_str(), 1);
  bool comma = setlocale(LC_NUMERIC, "xx_XX") != nullptr;
  EXPECT_TRUE(comma) << "localedef (libc-bin, locales) made no locale";
  if (comma) {
    char probe[16];
    // Shows that the comma is really in force; otherwise the loop below would pass without testing
    // anything about the locale.
    snprintf(probe, sizeof probe, "%g", 0.5);
    EXPECT_TRUE(!comma || std::string(probe) == "0,5") << probe;
  }
  for (const Case& c : cases) EXPECT_EQ(PDF_RealText(c.v), c.text) << c.v << (comma ? " (comma locale)" : "");
  Bytes b;
  // The DICT writer has to find the decimal point under the comma locale too: 0, A for the point,
  // 5, F.
  CFF_AddF(b, 0.5);
  EXPECT_EQ(Hex(b), "1E 0A 5F");
  // The locale belongs to the whole process, so it is put back before other tests format numbers.
  setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  testsupport::RemoveTree(dir);
}

// ---- Type 1 text -----------------------------------------------------------------------------

std::string DumpText(uint32_t key, const PSObject& obj, DumpFontContext& cx) {
  // The key is the name under which the object would stand in a dictionary, and it can change the
  // form of the output; 0 means no name. As in WriteCFF, the file is closed before it is read.
  std::string path = testsupport::MakeTempDir("fonts-dump") + "/out.txt";
  int slot;
  EXPECT_EQ(PS_file(path.c_str(), "wb", &slot), 0);
  Dump_Object(cx, key, &obj, PS_fileslot(slot));
  PS_closefile(slot);
  std::string text = testsupport::ReadFile(path);
  testsupport::RemoveTree(path.substr(0, path.rfind('/')));
  return text;
}

TEST(Type1Text, Objects) {
  Messages m;
  DumpFontContext cx;
  const char raw[] = "a\nb\rc(d)e\\";
  EXPECT_EQ(DumpText(0, MakeString(Bytes(raw, raw + sizeof raw - 1)), cx), "(a\\nb\\rc\\(d\\)e\\\\) ");
  // Under the key CharStrings a string is written as a binary charstring, its length and RD before
  // the data, instead of in parentheses.
  EXPECT_EQ(DumpText(PS_name("CharStrings", 0), MakeString({}), cx), " 0 RD  ");
  // Loop is stored into its own last element, so writing it out without a check would never end.
  PS_exec_String("/Enc 256 array def 0 1 255 { Enc exch /.notdef put } for "
                 "/Box [0 -10 700 710] cvx def /Loop [1 2 0] def Loop 2 Loop put");
  PSObject enc = PS_makename(PS_name("Enc", 1), 1), box = PS_makename(PS_name("Box", 1), 1),
           loop = PS_makename(PS_name("Loop", 1), 1);
  ASSERT_TRUE(PS_load(&enc) && PS_load(&box) && PS_load(&loop));
  uint32_t encoding = PS_name("Encoding", 0);
  // No element is marked yet, and the encoding is written by name alone.
  EXPECT_EQ(DumpText(encoding, enc, cx), "StandardEncoding");
  // One marked element is enough for the full form: a loop sets all 256 entries to .notdef, then
  // each marked one gets its own put.
  enc.value.elements[65] = PS_makename(PS_name("A", 1), 0);
  CS_Mark(&enc.value.elements[65]);
  EXPECT_EQ(DumpText(encoding, enc, cx),
            "256 array\r0 1 255 {1 index exch /.notdef put} for\rdup 65 /A put\rreadonly");
  EXPECT_EQ(DumpText(0, box, cx), "{0 -10 700 710}");
  // The inner reference to the array is written as null and reported, so the output stays finite.
  EXPECT_EQ(DumpText(0, loop, cx), "[1 2 null]");
  EXPECT_TRUE(m.Has("holds itself"));
}

TEST(Type1Text, ClearTextAndEexecForms) {
  PSDict* font = MakeFont({{".notdef", "0 500 hsbw endchar"}, {"A", "0 600 hsbw endchar"}, {"B", "0 600 hsbw endchar"}});
  PSObject cs = font->entries[PS_known(font, PS_name("CharStrings", 1))].value;
  // Only A is marked, so it is the one glyph expected in the output. Entries are copies of objects
  // in a shared dictionary, and the mark is set on the dictionary's own element.
  CS_Mark(&cs.value.dict->entries[PS_known(cs.value.dict, PS_name("A", 1))].value);
  PSObject f = DictObject(font);
  for (bool pdf : {false, true}) {
    DumpFontContext cx;
    cx.subr_count = 5;
    Dump_ChooseProcedures(cx, &f);
    std::string path = testsupport::MakeTempDir("fonts-font") + "/out.pfa";
    int slot;
    ASSERT_EQ(PS_file(path.c_str(), "wb", &slot), 0);
    long length1 = Dump_Font(cx, &f, PS_fileslot(slot), pdf);
    PS_closefile(slot);
    std::string text = testsupport::ReadFile(path);
    testsupport::RemoveTree(path.substr(0, path.rfind('/')));
    EXPECT_EQ(text.rfind("%!FontType1-1.0: (wzzzsa)\r", 0), 0u);
    if (pdf) {
      // length1 covers the clear text up to and including the line that starts encryption;
      // "currentfile eexec" with its newline is 18 characters.
      EXPECT_EQ(static_cast<size_t>(length1), text.find("currentfile eexec\n") + 18);
      EXPECT_EQ(text.find("closefile"), std::string::npos);  // enciphered
    } else {
      EXPECT_EQ(text.find("eexec"), std::string::npos);
      EXPECT_NE(text.find("/A "), std::string::npos);
      EXPECT_EQ(text.find("/A  "), std::string::npos);  // one space before the length
      EXPECT_EQ(text.find("/B "), std::string::npos);  // unmarked: left out
      // The size comes from the dictionary's entry count, not from the number of glyphs written,
      // so it is larger than needed.
      EXPECT_NE(text.find("3 dict dup begin\r"), std::string::npos);  // the count still holds B
      EXPECT_NE(text.find("/Subrs 5 array\r"), std::string::npos);
      EXPECT_NE(text.find("dup /FontName get exch definefont pop\r"), std::string::npos);
      EXPECT_EQ(text.find("mark currentfile closefile"), std::string::npos);
    }
  }
}

}  // namespace

namespace {

// ---- The font converter's variants -----------------------------------------------------------

TEST(ConverterVariants, BoxFlexSeacAndTopDict) {
  // A starts at (10, 0) because of its side bearing. The line goes to (310, 700), and the curve's
  // points are (330, -10), (350, -10) and (350, 0). The lowest value, -10, comes from control
  // points alone, so a box made only from end points would miss it.
  PSDict* font = MakeFont({{".notdef", "0 500 hsbw endchar"},
                           {"A", "10 600 hsbw 0 0 rmoveto 300 700 rlineto 20 -710 20 0 0 10 rrcurveto endchar"},
                           {"acute", "0 300 hsbw 0 500 rmoveto 50 100 rlineto endchar"},
                           {"Aacute", "10 600 hsbw 0 100 50 65 194 seac"}});
  CharStringContext cx;
  ASSERT_TRUE(CS_SetupFont(cx, font));
  cx.options.extend_bbox = true;
  cx.options.converter_seac = true;
  cx.options.converter_othersubr = true;
  cx.options.follow_seac = false;
  cx.options.flex_points = CS_CONVERTER_FLEX_POINTS;
  cx.options.out_size = CS_CONVERTER_OUT_SIZE;
  // The box follows every point, control points included.
  CS_EmbedGlyph(cx, PS_known(cx.charstrings, PS_name("A", 1)), true, true);
  EXPECT_FALSE(cx.bbox_empty);
  EXPECT_EQ(std::vector<int32_t>(cx.bbox, cx.bbox + 4), (std::vector<int32_t>{10, -10, 350, 700}));
  // Without following seac, only the composite is stored; its parts run in the first pass,
  // marked or not, the accent from (asb + adx, ady).
  int before = cx.new_charstrings->count;
  // The box carries on from A. The accent is moved by (100, 50) and rises to 50 + 500 + 100 = 650,
  // so the top stays at 700.
  CS_EmbedGlyph(cx, PS_known(cx.charstrings, PS_name("Aacute", 1)), true, true);
  EXPECT_EQ(cx.new_charstrings->count, before + 1);
  EXPECT_EQ(cx.bbox[3], 700);
  EXPECT_EQ(cx.bbox[2], 350);

  // As in the plain CFF test, the converted glyphs replace the originals before writing.
  cx.charstrings = cx.new_charstrings;
  cx.subr_count = 0;
  CFFWriteOptions o;
  o.converter = true;
  o.version = "001.000";
  o.full_name = "Test Font";
  o.family_name = "Test";
  o.weight_class = 700;
  o.bbox = cx.bbox;
  std::vector<uint32_t> order;
  o.glyph_order = &order;
  std::string path = testsupport::MakeTempDir("fonts-conv") + "/out.cff";
  int slot;
  ASSERT_EQ(PS_file(path.c_str(), "wb", &slot), 0);
  EXPECT_EQ(CFF_Write(cx, font, PS_fileslot(slot), &o), 1);
  PS_closefile(slot);
  std::string data = testsupport::ReadFile(path);
  testsupport::RemoveTree(path.substr(0, path.rfind('/')));
  // The header's offset size is 2 here where the plain writer has 3, and the trailing "END" is
  // absent too.
  EXPECT_EQ(data[3], 2);
  EXPECT_NE(data.substr(data.size() - 3), "END");
  // The writer reports the glyph order it used. An empty .notdef is put first although none was
  // embedded, and acute is missing because follow_seac is off.
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], PS_name(".notdef", 0));
  EXPECT_STREQ(PS_namestring(order[1]), "A");
  EXPECT_STREQ(PS_namestring(order[2]), "Aacute");
  // The Top DICT begins with version (the standard string 379, "001.000") and Notice (the first
  // added string, 391: "Removed"); the Weight "Bold" is standard too.
  EXPECT_EQ(Hex(Bytes(data.begin() + 18, data.begin() + 24)), "F8 0F 00 F8 1B 01");
  for (const char* s : {"Removed", "Test Font", "Test"}) EXPECT_NE(data.find(s), std::string::npos) << s;
  // A standard string is referred to by its id, so its letters do not appear in the file.
  EXPECT_EQ(data.find("Bold"), std::string::npos);
}

// Seven points still make a single flex with the converter's setting. The first two moves add up
// to 20 0, five pairs of 10 0 follow, and the depth 50 comes last.
TEST(ConverterVariants, SixteenFlexPoints) {
  std::string flex = "0 500 hsbw 0 0 rmoveto 0 1 callothersubr ";
  for (int i = 0; i < 7; i++) flex += "10 0 rmoveto 0 2 callothersubr ";
  flex += "50 70 0 3 0 callothersubr pop pop setcurrentpoint endchar";
  PSDict* font = MakeFont({{"g", flex}});
  CharStringContext cx;
  ASSERT_TRUE(CS_SetupFont(cx, font));
  cx.options.flex_points = CS_CONVERTER_FLEX_POINTS;
  CS_EmbedGlyph(cx, 0, true, true);
  EXPECT_EQ(Rebuilt(cx, "g", true), "500 0 0 rmoveto 20 0 10 0 10 0 10 0 10 0 10 0 50 flex endchar");
}

}  // namespace

namespace {

// ---- The operators' errors -------------------------------------------------------------------

TEST(FontProgramsSet, OperatorErrors) {
  // The cases cover a missing operand, wrong operand types, fonts without the needed dictionaries,
  // and a file that is closed before the operator runs.
  struct Case {
    const char* code;
    const char* error;
  } cases[] = {
      {"null (/dev/null) (w) file .cffwrite", "stackunderflow"},
      {"1 null (/dev/null) (w) file .cffwrite", "typecheck"},
      {"1 dict 5 (/dev/null) (w) file .cffwrite", "typecheck"},
      {"1 dict null (/dev/null) (w) file 1 true .type1write", "typecheck"},
      {"1 dict null (/dev/null) (w) file .cffwrite", "invalidfont"},
      {"<< /CharStrings 1 dict >> null (/dev/null) (w) file true true .type1write", "invalidfont"},
      {"<< /CharStrings 1 dict /Private 1 dict /FontName /X >> null (/dev/null) (w) file dup closefile .cffwrite",
       "ioerror"},
      {"<< /CharStrings 1 dict /Private 1 dict /FontName /X >> [1] (/dev/null) (w) file .cffwrite", "typecheck"},
  };
  for (const Case& c : cases) {
    // A failed operator can leave operands behind, and these would hide the underflow case or
    // shift the result.
    PS_VStackCount = 0;
    // stopped catches the error inside the program, so PS_exec_String itself returns 0 and the
    // error's name is left on top. Code that runs without an error gives "none" and so fails the
    // comparison.
    std::string text = std::string("{ ") + c.code + " } stopped { $error /errorname get } { /none } ifelse";
    ASSERT_EQ(PS_exec_String(text.c_str()), 0) << c.code;
    ASSERT_GE(PS_VStackCount, 1);
    EXPECT_STREQ(PS_namestring(PS_VStack[PS_VStackCount - 1].value.u), c.error) << c.code;
  }
  PS_VStackCount = 0;
  // A font without glyphs but with its dictionaries writes an empty .notdef.
  ASSERT_EQ(PS_exec_String("<< /CharStrings 1 dict /Private 1 dict /FontName /X >> null (/dev/null) (w) file .cffwrite"), 0);
  ASSERT_EQ(PS_VStackCount, 1);
  EXPECT_EQ(PS_VStack[0].value.i, 1);
  // Leaves an empty operand stack for whatever runs next in the same process.
  PS_VStackCount = 0;
}

}  // namespace
