// The FontManagement set from PostScript: its place in the names table, operand checks with the
// operands left in place, results of the four reading operators, the option.
#include <unistd.h>

#include "pskernel/psrestrict.h"
#include "reader.h"

namespace ft {
namespace {

using Operators = Reader;

TEST_F(Operators, NamesInOrder) {
  const char* names[] = {"converttoTTF", "editTTF", "ttfnametable", "loadttfmetric", "loadttfglyphs", "outlira",
                         "checksysfont", "AddFontResource", "RemoveFontResource", "ResourcePool", "ClearResourcePool",
                         "TTFTrace"};
  const PSOperatorName* table = FontManagement_Names();
  for (int i = 0; i < 12; i++) {
    EXPECT_STREQ(table[i].name, names[i]);
    EXPECT_EQ(table[i].index, static_cast<uint64_t>(i));
  }
  EXPECT_EQ(table[12].name, nullptr);
  // The option is registered with its default.
  ASSERT_EQ(RunPS("/FontManagement getoptparam"), 0);
  EXPECT_EQ(Stack(), std::vector<std::string>({"2"}));
  ASSERT_EQ(RunPS("/FontManagement 3 setoptparam /FontManagement getoptparam /FontManagement 2 setoptparam"), 0);
  EXPECT_EQ(Stack(), std::vector<std::string>({"3"}));
}

TEST_F(Operators, ErrorsLeaveTheOperands) {
  std::string longPath(300, 'a');
  struct Case {
    std::string text;
    const char* error;
    int depth;  // operands left
  } cases[] = {
      {"loadttfmetric", "stackunderflow", 0},
      {"5 loadttfmetric", "typecheck", 1},
      {"(x.ttf) 10 array loadttfglyphs", "rangecheck", 2},
      {"256 array loadttfglyphs", "stackunderflow", 1},
      {"5 256 array loadttfglyphs", "typecheck", 2},
      {"(" + longPath + ") loadttfmetric", "rangecheck", 1},
      {"(/no/such/font.ttf) loadttfmetric", "rangecheck", 1},
      {"(/no/such/font.ttf) outlira", "rangecheck", 1},
      {"outlira", "stackunderflow", 0},
      {"1 2 outlira", "typecheck", 2},
      {"10 string 4 ttfnametable", "stackunderflow", 2},
      {"10 string (4) (x.ttf) ttfnametable", "typecheck", 3},
      {"10 string 4 (/no/such/font.ttf) ttfnametable", "undefinedfilename", 3},
      {"(abc) readonly 4 (/no/such/font.ttf) ttfnametable", "invalidaccess", 3},
      {"1 2 3 converttoTTF", "stackunderflow", 3},
      {"editTTF", "stackunderflow", 0},
      {"(a) 400 0 (1) checksysfont", "typecheck", 4},
      {"5 AddFontResource", "typecheck", 1},
      {"(7) TTFTrace", "typecheck", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string program = "{ " + c.text + " } stopped { count /d exch def $error /errorname get } if";
    ASSERT_EQ(RunPS(program), 0);
    ASSERT_GE(PS_VStackCount, 1);
    EXPECT_EQ(Stack().back(), std::string("/") + c.error);
    PSObject d = Defined("d");
    EXPECT_EQ(d.value.i, c.depth);
  }
  // RemoveFontResource of what was never installed answers false; an install mode outside 0..3 is a rangecheck.
  ASSERT_EQ(RunPS("(x.ttf) RemoveFontResource (y.ttf) RemoveFontResource"), 0);
  EXPECT_EQ(Stack(), std::vector<std::string>({"false", "false"}));
  ASSERT_EQ(RunPS("/FontManagement 7 setoptparam { (x.ttf) RemoveFontResource } stopped "
                  "{ $error /errorname get } if /FontManagement 2 setoptparam"),
            0);
  EXPECT_EQ(Stack(), std::vector<std::string>({"(x.ttf)", "/rangecheck"}));
  // An index beyond the table.
  EXPECT_EQ(FontManagement_Dispatch(12, nullptr, nullptr, 0), static_cast<int>(PS_Errors.unregistered));
}

TEST_F(Operators, ReadingOperators) {
  NEED_FONTTOOLS();
  std::string f = Font("post2.ttf");
  ASSERT_EQ(RunPS("(" + f + ") loadttfmetric"), 0);
  std::vector<std::string> s = Stack();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[1], "1000");
  PSObject box = PS_VStack[2];
  ASSERT_EQ(PS_type(&box), PS_ARRAY);
  ASSERT_EQ(box.length, 4);
  EXPECT_EQ(box.value.elements[0].value.i, 50);
  EXPECT_EQ(box.value.elements[3].value.i, 700);
  PSObject dict = PS_VStack[0];
  ASSERT_EQ(PS_type(&dict), PS_DICT);
  EXPECT_EQ(Get(dict.value.dict, "A").value.i, 430);

  ASSERT_EQ(RunPS("(" + f + ") loadttfglyphs /eacute get"), 0);
  EXPECT_EQ(Stack(), std::vector<std::string>({"4"}));
  ASSERT_EQ(RunPS("(" + f + ") 256 array loadttfglyphs /B get"), 0);
  EXPECT_EQ(Stack(), std::vector<std::string>({"6"}));
  ASSERT_EQ(RunPS("(" + f + ") outlira /numGlyphs get"), 0);
  EXPECT_EQ(Stack(), std::vector<std::string>({"7"}));

  // ttfnametable: the first nameID 4 record (Macintosh, 8-bit), cut to the buffer.
  ASSERT_EQ(RunPS("10 string 4 (" + f + ") ttfnametable"), 0);
  EXPECT_EQ(Stack(), std::vector<std::string>({"(T Full Nam)"}));
  ASSERT_EQ(RunPS("100 string 4 (" + f + ") ttfnametable length"), 0);
  EXPECT_EQ(Stack(), std::vector<std::string>({"26"}));
  ASSERT_EQ(RunPS("100 string 99 (" + f + ") ttfnametable length"), 0);
  EXPECT_EQ(Stack(), std::vector<std::string>({"0"}));
  // The ";N" suffix for ttf_load, and a font without a name table.
  ASSERT_EQ(RunPS("10 string 1 (" + Font("three.ttc") + ";2) ttfnametable"), 0);
  EXPECT_EQ(Stack(), std::vector<std::string>({"(Two)"}));
  // Windows separators are made native.
  std::string backslashed = f;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  std::string escaped;
  for (char c : backslashed) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  ASSERT_EQ(RunPS("(" + escaped + ") loadttfglyphs length"), 0);
  EXPECT_EQ(Stack(), std::vector<std::string>({"7"}));
}

TEST_F(Operators, UntrustedCodeReadsOnlyAllowedFolders) {
  NEED_FONTTOOLS();
  const char* system = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (access(system, R_OK) != 0) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  // The system's fonts folder is none of the folders untrusted code may read; the temporary
  // folder, where the made fonts lie, is.
  PS_EnterUntrusted();
  int refused = RunPS(std::string("{ (") + system + ") loadttfglyphs } stopped { $error /errorname get } if");
  std::vector<std::string> first = Stack();
  int allowed = RunPS("(" + Font("post2.ttf") + ") loadttfglyphs length");
  std::vector<std::string> second = Stack();
  // Installing and removing fonts is not for untrusted code.
  int install = RunPS("{ (" + Font("post2.ttf") + ") AddFontResource } stopped { $error /errorname get } if");
  std::vector<std::string> third = Stack();
  PS_LeaveUntrusted();
  ASSERT_EQ(install, 0);
  EXPECT_EQ(third.back(), "/invalidaccess");
  ASSERT_EQ(refused, 0);
  EXPECT_EQ(first.back(), "/invalidfileaccess");
  ASSERT_EQ(allowed, 0);
  EXPECT_EQ(second, std::vector<std::string>({"7"}));
}

}  // namespace
}  // namespace ft
