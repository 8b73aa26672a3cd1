// The text mappings between script strings and control texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/guimap.h"
#include "testsupport.h"

namespace {

std::u16string In(const std::string& bytes, int mode) {
  GuiInputMapping.units[GUIMAP_MODE] = static_cast<uint16_t>(mode);
  return Make_ControlString(bytes.data(), bytes.size(), 0);
}

struct Out {
  int n;
  std::string bytes;
};
Out Put(const std::u16string& text, size_t capacity, int mode) {
  GuiOutputMapping.units[GUIMAP_MODE] = static_cast<uint16_t>(mode);
  std::string buffer(capacity + 4, '#');
  int n = Put_ControlString(text, buffer.data(), capacity, 0);
  return {n, buffer};
}

class ShellMappings : public ::testing::Test {
 protected:
  void SetUp() override { Reset_GuiMappings(); }
  void TearDown() override { Reset_GuiMappings(); }
};

TEST_F(ShellMappings, InputByMode) {
  std::string high;
  for (int b = 128; b < 256; b++) high += static_cast<char>(b);
  std::u16string latin1;
  for (int b = 128; b < 256; b++) latin1 += static_cast<char16_t>(b);
  struct Case {
    std::string bytes;
    int mode;
    std::u16string text;
  } cases[] = {
      {high, 3, latin1},                                  // the initial table is Latin-1
      {std::string("\xFF\xFE" "A\0", 4), 0, u"A"},         // a mark: UTF-16 little-endian
      {std::string("\xFF\xFE" "A\0B", 5), 0, u"A"},        // the odd last byte is dropped
      {std::string("\xFE\xFF\0A", 4), 1, u"A"},            // big-endian, whatever the mode
      {"\xFF\xFE", 0, u""},                                 // the marks alone
      {std::string("\xFF\xFE" "A\0", 4), 2, std::u16string(u"\uFFFD\uFFFDA\0", 4)},  // UTF-8 mode reads no marks
      {"gr\xC3\xBC\xC3\x9F", 0, u"gr\u00FC\u00DF"},         // the local code page is UTF-8 ...
      {"caf\xE9", 0, u"caf\u00E9"},                         // ... and a stray byte stays a character
      {"caf\xE9", 2, u"caf\uFFFD"},
      {"\xF0\x9F\x98\x80", 2, u"\U0001F600"},
      {"abc", 9, u""},                                      // a mode without a meaning
  };
  for (const Case& c : cases) EXPECT_EQ(In(c.bytes, c.mode), c.text) << c.bytes << " mode " << c.mode;
  // Mode 1 maps bytes first and reads the result in the local code page.
  GuiInputMapping.units['a'] = 'z';
  EXPECT_EQ(In("abc", 1), u"zbc");
  // 16-bit strings pass unmapped.
  const char16_t wide[] = {0x41, 0x410};
  EXPECT_EQ(Make_ControlString(wide, 2, 1), u"A\u0410");
}

TEST_F(ShellMappings, OutputByMode) {
  // Mode 3: the smallest byte whose output entry holds the code, else '*'.
  GuiOutputMapping.units[200] = 0x410;
  GuiOutputMapping.units[201] = 0x410;
  Out o = Put(u"A\u0410\u0411", 10, 3);
  EXPECT_EQ(o.n, 3);
  EXPECT_EQ(o.bytes.substr(0, 4), std::string("A\xC8*\0", 4));
  // Only the zero fits into a string of length 1; nothing into one of length 0.
  o = Put(u"abc", 1, 0);
  EXPECT_EQ(o.n, 0);
  EXPECT_EQ(o.bytes[0], '\0');
  EXPECT_EQ(o.bytes[1], '#');
  o = Put(u"abc", 0, 0);
  EXPECT_EQ(o.n, 0);
  EXPECT_EQ(o.bytes[0], '#');
  // Mode 1 maps the written bytes through the input table.
  GuiInputMapping.units['b'] = 'B';
  o = Put(u"abc", 10, 1);
  EXPECT_EQ(o.bytes.substr(0, 3), "aBc");
  EXPECT_EQ(Put(u"abc", 10, 7).n, 0);
}

TEST_F(ShellMappings, OutputCutsAtACharacterBoundary) {
  // "aü€😀": 1 + 2 + 3 + 4 bytes.  Every capacity gives whole characters only.
  std::u16string text = u"a\u00FC\u20AC\U0001F600";
  struct {
    size_t capacity;
    int n;
  } cases[] = {{2, 1}, {3, 1}, {4, 3}, {6, 3}, {7, 6}, {10, 6}, {11, 10}, {40, 10}};
  for (int mode : {0, 2}) {
    for (auto c : cases) {
      Out o = Put(text, c.capacity, mode);
      EXPECT_EQ(o.n, c.n) << "capacity " << c.capacity << " mode " << mode;
      EXPECT_EQ(o.bytes[o.n], '\0');
    }
  }
  // A 16-bit buffer keeps a surrogate pair whole.
  char16_t buffer[4];
  EXPECT_EQ(Put_ControlString(u"ab\U0001F600", buffer, 4, 1), 2);
  EXPECT_EQ(Put_ControlString(u"ab\U0001F600", buffer, 5 > 4 ? 4 : 4, 1), 2);
  char16_t five[5];
  EXPECT_EQ(Put_ControlString(u"ab\U0001F600", five, 5, 1), 4);
}

TEST_F(ShellMappings, RoundTrip) {
  std::string text = "Gr\xC3\xBC\xC3\x9F" "e";
  std::u16string control = In(text, 0);
  Out o = Put(control, 64, 0);
  EXPECT_EQ(o.bytes.substr(0, o.n), text);
}

}  // namespace

namespace {

// Real UTF-8 texts of TeX Live (babel's locale descriptions: Cyrillic, Japanese, Greek, Hindi,
// Arabic, Coptic with characters beyond 16 bits) against Python's own codec as the judge.
TEST_F(ShellMappings, RealTextsAgainstPythonsCodec) {
  const std::string locale = "/usr/share/texlive/texmf-dist/tex/generic/babel/locale/";
  const char* languages[] = {"ru", "ja", "el", "hi", "ar", "cop"};
  for (const char* lang : languages) {
    std::string path = locale + lang + "/babel-" + lang + ".ini";
    std::string bytes = testsupport::ReadFile(path);
    ASSERT_FALSE(bytes.empty()) << path;
    std::string judged;
    ASSERT_EQ(testsupport::Run({"/usr/bin/python3", "-c",
                                "import sys; d = open(sys.argv[1], 'rb').read().decode('utf-8');"
                                " sys.stdout.buffer.write(d.encode('utf-16-le'))",
                                path},
                               {}, &judged),
              0);
    std::u16string expected(judged.size() / 2, u'\0');
    memcpy(expected.data(), judged.data(), expected.size() * 2);
    for (int mode : {0, 2}) {
      std::u16string text = In(bytes, mode);
      EXPECT_EQ(text, expected) << path << " mode " << mode;
      // Back into a script string of every size: whole characters, a prefix of the file.
      for (size_t capacity : {bytes.size() + 1, bytes.size() / 2, size_t{101}, size_t{7}, size_t{2}}) {
        Out o = Put(text, capacity, mode);
        EXPECT_EQ(o.bytes.substr(0, o.n), bytes.substr(0, o.n)) << path << " capacity " << capacity;
        EXPECT_LT(static_cast<size_t>(o.n), capacity);
        if (capacity == bytes.size() + 1) {
          EXPECT_EQ(static_cast<size_t>(o.n), bytes.size());
        }
        size_t next = o.n;
        // The next byte starts a character (the cut fell between two).
        if (next < bytes.size()) {
          EXPECT_NE(static_cast<unsigned char>(bytes[next]) & 0xC0, 0x80) << path;
        }
      }
    }
  }
}

}  // namespace
