// The object makers and attribute helpers that other components use instead of writing tags.
#include <cstdint>

#include "kernel_test.h"

namespace {

// The strings made from this have length 3, so the closing 0 lies outside them: the length is what
// the maker is told, not found by a search for a terminator.
uint8_t g_bytes[4] = {'a', 'b', 'c', 0};
// Length counts 16-bit units: these two give length 2, not 4 bytes.
uint16_t g_units[2] = {0x41, 0x42};
// Only the address and the count matter here; the elements stay zeroed and no test reads them.
PSObject g_elements[3];

struct MakerCase {
  const char* what;
  PSObject object;
  uint8_t tag;
  uint16_t length;
  const void* body;  // value.ptr, where the maker sets one
};

TEST(ObjectMakers, TagLengthAndBodyOfEachMaker) {
  // Built once for two rows: as it stands it must carry the executable tag, and PS_makeliteral
  // must then take off that bit alone, leaving PS_GLOBAL, length 3 and the same body.
  const PSObject proc = PS_makeexecutable(PS_makestaticarray(g_elements, 3));
  const MakerCase cases[] = {
      {"staticstring", PS_makestaticstring(g_bytes, 3), PS_STRING | PS_GLOBAL, 3, g_bytes},
      {"staticunicode", PS_makestaticunicode(g_units, 2), PS_UNICODESTRING | PS_GLOBAL, 2, g_units},
      {"localstring", PS_makelocalstring(g_bytes, 3), PS_STRING, 3, g_bytes},
      {"empty localstring", PS_makelocalstring(nullptr, 0), PS_STRING, 0, nullptr},
      {"staticarray", PS_makestaticarray(g_elements, 3), PS_ARRAY | PS_GLOBAL, 3, g_elements},
      {"readonly localstring", PS_makereadonly(PS_makelocalstring(g_bytes, 3)), PS_STRING | PS_NOWRITE, 3, g_bytes},
      {"executable array", proc, PS_TAG_GLOBALPROC, 3, g_elements},
      {"literal of a procedure", PS_makeliteral(proc), PS_ARRAY | PS_GLOBAL, 3, g_elements},
      {"literal of a literal", PS_makeliteral(PS_makeint(7)), PS_INTEGER, 0, nullptr},
      {"oftype dict", PS_makeoftype(PS_DICT), PS_DICT, 0, nullptr},
      {"oftype 15", PS_makeoftype(15), 15, 0, nullptr},
      {"oftype keeps only the type", PS_makeoftype(PS_TAG_EXECNAME), PS_NAME, 0, nullptr},
      {"mark", PS_makemark(), PS_MARK, 0, nullptr},
  };
  for (const MakerCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.object.tag, c.tag);
    EXPECT_EQ(c.object.length, c.length);
    EXPECT_EQ(c.object.savelevel, 0);
    EXPECT_EQ(c.object.storelevel, 0);
    // A null body means no pointer check, so the rows for the empty string and for the integer 7
    // test only tag, length and levels.
    if (c.body) {
      EXPECT_EQ(c.object.value.ptr, c.body);
    }
  }
}

TEST(ObjectMakers, AttributesSetAndClearedInPlaceKeepTheType) {
  struct Case {
    // Each row leaves set or clear at 0, so a wrong result points to one helper.
    uint8_t before, set, clear, after;
  } cases[] = {
      {PS_STRING, PS_NOWRITE | PS_GLOBAL, 0, PS_STRING | PS_NOWRITE | PS_GLOBAL},
      {PS_ARRAY | PS_GLOBAL, 0, PS_GLOBAL, PS_ARRAY},
      {PS_TAG_PROC, 0, PS_EXEC, PS_ARRAY},
      // Type bits in the argument touch nothing: the type stays what it was.
      {PS_INTEGER, PS_TYPEMASK | PS_EXEC, 0, PS_INTEGER | PS_EXEC},
      {PS_PACKEDARRAY | PS_EXEC, 0, PS_TYPEMASK, PS_PACKEDARRAY | PS_EXEC},
      // Clearing one bit leaves the others.
      {PS_STRING | PS_GLOBAL | PS_NOWRITE | PS_NOREAD, 0, PS_NOREAD, PS_STRING | PS_GLOBAL | PS_NOWRITE},
  };
  for (const Case& c : cases) {
    PSObject o{};
    o.tag = c.before;
    // Nonzero length and value show up a helper that resets more than the tag.
    o.length = 5;
    o.value.i = 42;
    PS_setattributes(&o, c.set);
    PS_clearattributes(&o, c.clear);
    // The cast prints the tag as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(o.tag, c.after) << int{c.before};
    EXPECT_EQ(o.length, 5);
    EXPECT_EQ(o.value.i, 42);
  }
}

}  // namespace
