// The clipboard and the control-word guards where the operators cannot see: the 16-bit text put on
// the clipboard, Delete_TeXSafe (the page view's deletion) and the scanners on odd text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "editor/editor.h"
#include "editor/psedit.h"
#include "editor/texedit.h"
#include "editor/wordscan.h"
#include "pskernel/psdict.h"

namespace {

PSEditBuffer* Make(const char* name, const std::string& text) {
  PSEditBuffer* b = Buffer_New(name);
  int32_t el, ec;
  EXPECT_EQ(Buffer_InsertBytes(b, 0, 0, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &el, &ec), 0);
  return b;
}
std::string LineOf(PSEditBuffer* b, int i) {
  const LineBody* body = LineAt(b, i);
  return std::string(reinterpret_cast<const char*>(LineText(body)), body->length);
}
void SetMode(uint16_t* mapping, int mode) {
  mapping[256] = static_cast<uint16_t>(mode);
  mapping[257] = 0;
}

TEST(Clipboard, CopiesLineEndsSoftBreaksAndUTF8AsUnits) {
  Edit_UseMemoryClipboard();
  Edit_MemoryClipboardLocked = false;
  PSEditBuffer* b = Make("*copy", "abc\ndef\nghi");
  ASSERT_TRUE(Set_LineCont(b, 1, 1));
  SetMode(PSEdit_CopyMapping, 0);
  // Three lines, the middle one continued: a hard end is CR LF, a soft break one blank.
  EXPECT_TRUE(Copy_ToClipboard(b, 2, 3, 0, 0));
  EXPECT_EQ(Edit_MemoryClipboardText, u"abc\r\ndef ghi");
  EXPECT_EQ(PSEdit_CopyMapping[256], 3) << "mode 0 becomes 3";
  // An empty region copies nothing and says so.
  Edit_MemoryClipboardText = u"kept";
  EXPECT_FALSE(Copy_ToClipboard(b, 1, 1, 1, 1));
  EXPECT_EQ(Edit_MemoryClipboardText, u"kept");
  // UTF-8: a character above U+FFFF takes two units; a stray byte stands for itself.
  PSEditBuffer* u = Make("*copy8", "a\xF0\x9F\x98\x80\xC3\xA9\xFF");
  SetMode(PSEdit_CopyMapping, 2);
  EXPECT_TRUE(Copy_ToClipboard(u, 0, 0, 0, 99));
  EXPECT_EQ(Edit_MemoryClipboardText, std::u16string(u"a\xD83D\xDE00\u00E9\u00FF"));
  // A locked clipboard: false, contents untouched.
  Edit_MemoryClipboardLocked = true;
  EXPECT_FALSE(Copy_ToClipboard(b, 0, 0, 0, 2));
  Edit_MemoryClipboardLocked = false;
  EXPECT_EQ(Edit_MemoryClipboardText, std::u16string(u"a\xD83D\xDE00\u00E9\u00FF"));
  SetMode(PSEdit_CopyMapping, 0);
  Kill_Buffer(b);
  Kill_Buffer(u);
}

TEST(Clipboard, PastesSurrogatesAndUnmappedUnits) {
  PSEditBuffer* b = Buffer_New("*paste");
  int32_t el = -1, ec = -1;
  SetMode(PSEdit_PasteMapping, 2);
  const char16_t pair[] = u"x\xD83D\xDE00y\xD800z";
  ASSERT_EQ(Insert_ClipboardText(b, 0, 0, pair, 6, &el, &ec), 0);
  EXPECT_EQ(LineOf(b, 0), "x\xF0\x9F\x98\x80y\xEF\xBF\xBDz") << "one 4-byte sequence; a lone surrogate is U+FFFD";
  // Mode 3: the reverse of the paste table, "?" for what no entry gives; a zero unit ends the text.
  PSEditBuffer* c = Buffer_New("*paste3");
  SetMode(PSEdit_PasteMapping, 3);
  PSEdit_PasteMapping[0xE9] = 0x0119;  // byte E9 stands for U+0119
  const char16_t text[] = u"a\u0119\u00E9\u4E00b\0zz";
  ASSERT_EQ(Insert_ClipboardText(c, 0, 0, text, 8, &el, &ec), 0);
  EXPECT_EQ(LineOf(c, 0), "a\xE9??b");
  EXPECT_EQ(ec, 5);
  PSEdit_PasteMapping[0xE9] = 0xE9;
  SetMode(PSEdit_PasteMapping, 0);
  Kill_Buffer(b);
  Kill_Buffer(c);
}

TEST(Guards, DeleteTeXSafeKeepsControlWordsApart) {
  struct {
    const char* text;
    int l1, c1, l2, c2;
    const char* after;
    int result;
  } cases[] = {
      {"\\foo bar", 0, 4, 0, 5, "\\foo bar", 0},            // the one blank that separates them stays
      {"\\foo xyz bar", 0, 4, 0, 9, "\\foo bar", 0},        // a longer region: one blank comes back
      {"\\foo{x} bar", 0, 4, 0, 7, "\\foo bar", 0},         // balanced, no letter after: no blank added
      {"ab{cd}ef", 0, 2, 0, 4, "ab{cd}ef", 0},              // unbalanced: nothing deleted
      {"plain words", 0, 0, 0, 6, "words", 0},              // no control word before
  };
  for (auto& t : cases) {
    PSEditBuffer* b = Make("*safe", t.text);
    EXPECT_EQ(Delete_TeXSafe(b, t.l1, t.c1, t.l2, t.c2), t.result) << t.text;
    EXPECT_EQ(LineOf(b, 0), t.after) << t.text;
    Kill_Buffer(b);
  }
  PSEditBuffer* b = Make("*safe", "x");
  EXPECT_EQ(Delete_TeXSafe(b, 0, 0, 5, 0), 0) << "a line outside the buffer deletes nothing";
  EXPECT_EQ(LineOf(b, 0), "x");
  Kill_Buffer(b);
}

}  // namespace

namespace {

// The scanners over real LaTeX sources: every line through the group searches, the balanced
// selection, the command scanner and the word scanner, with answers that stay inside the buffer.
TEST(Scanners, RealLaTeXSourcesEndInsideTheText) {
  const char* files[] = {"/usr/share/texlive/texmf-dist/tex/latex/base/latex.ltx",
                         "/usr/share/texlive/texmf-dist/tex/latex/base/article.cls"};
  PSEdit_CatCodes['{'] = 1;
  PSEdit_CatCodes['}'] = 2;
  for (const char* f : files) {
    PSEditBuffer* b = Load_Buffer(f);
    ASSERT_NE(b, nullptr) << f;
    ASSERT_GT(b->lineCount, 100) << f;
    auto inside = [&](int64_t l, int64_t c) { return l >= 0 && l < b->lineCount && c >= 0 && c <= LineLength(b, l); };
    int commands = 0, found = 0;
    for (int32_t i = 0; i < b->lineCount; i += 5) {
      int len = LineLength(b, i);
      int64_t a = i, ac = len / 2, z = i, zc = len / 2;
      if (Search_TeXGroup(b, &a, &ac, &z, &zc)) {
        EXPECT_TRUE(inside(a, ac) && inside(z, zc)) << f << ":" << i;
        found++;
      }
      a = i, ac = 0, z = i, zc = len;
      Adjust_Selection(b, &a, &ac, &z, &zc);
      EXPECT_TRUE(inside(a, ac) && inside(z, zc)) << f << ":" << i;
      int32_t ol = i, oc = 0;
      std::string name;
      while (ol == i && Scan_TeXCommand(b, ol, oc, i, len, &ol, &oc, &name)) commands++;
      int result;
      const LineBody* body = LineAt(b, i);
      EXPECT_NE(Scan_TeXLine(LineText(body), body->length, 0, -1, &result), nullptr);
    }
    EXPECT_GT(commands, 100) << f;
    EXPECT_GT(found, 10) << f;
    Kill_Buffer(b);
  }
}

}  // namespace

namespace {

std::string Attributes(const char* line, int mode) {
  int result;
  const uint8_t* a = Scan_TeXLine(reinterpret_cast<const uint8_t*>(line), static_cast<int>(strlen(line)), 0, mode, &result);
  std::string out;
  for (size_t i = 0; a && i < strlen(line); i++) out += static_cast<char>('a' + a[i]);
  return out;
}

// The attribute bytes as painting sees them ('a' + the value): with no spelling object every
// checked word is misspelled (15).  SpellHighlighting is on, so a mode below 1 checks too; find
// mode stops at the first misspelled word, leaving what follows unreached (9).
TEST(Scanners, WordScannerAttributes) {
  PSEdit_CatCodes['{'] = 1;
  PSEdit_CatCodes['}'] = 2;
  PSDict* d = PS_dict(4);
  ASSERT_NE(d, nullptr);
  PSObject skip = PS_makename(PS_name("Skip_Braces", 0), 0);
  PS_def(d, PS_name("\\foo", 0), &skip);
  PSObject syntax{}, none{};
  syntax.tag = PS_DICT;
  syntax.value.dict = d;
  WordScan_SetDictionaries(&syntax, &none);
  struct {
    const char* line;
    int mode;
    const char* attributes;
  } cases[] = {
      {"ab %c", 0, "ppkoo"},            // a misspelled word, a blank, the comment
      {"ab %c", 1, "ppjjj"},            // find mode: the scan ends at the word
      {"\\foo{xy} ab", -1, "nnnnbggckpp"},  // the known command, its skipped argument
      {"\\bar x", -1, "aaaakl"},        // an unknown command: category 0
  };
  for (auto& c : cases) EXPECT_EQ(Attributes(c.line, c.mode), c.attributes) << c.line;
  WordScan_SetDictionaries(&none, &none);
}

}  // namespace

namespace {

TEST(Scanners, AdjustSelectionBalancesOrSaysWhy) {
  PSEdit_CatCodes['{'] = 1;
  PSEdit_CatCodes['}'] = 2;
  struct {
    const char* text;
    int64_t c1, c2;
    int level;
    int64_t e1, e2;
  } cases[] = {
      {"x \\textbf{abc} y", 11, 14, 0, 2, 14},  // from inside the argument: the command's backslash
      {"a {b} c", 0, 7, 0, 0, 7},              // balanced: unchanged
      {"a {b c} d", 0, 4, 0, 0, 7},            // an open group: the end moves past its closer
      {"a} b", 0, 4, -1, 0, 4},                // a closer without an opener
      {"{a {b", 3, 5, 1, 3, 5},                // never closed: the end of the buffer
  };
  for (auto& c : cases) {
    PSEditBuffer* b = Make("*adjust", c.text);
    int64_t l1 = 0, c1 = c.c1, l2 = 0, c2 = c.c2;
    EXPECT_EQ(Adjust_Selection(b, &l1, &c1, &l2, &c2), c.level) << c.text;
    EXPECT_EQ(c1, c.e1) << c.text;
    EXPECT_EQ(c2, c.e2) << c.text;
    Kill_Buffer(b);
  }
}

}  // namespace

namespace {

TEST(Scanners, DisplayText) {
  const uint8_t line[] = {'a', 0xC3, 0xA9, 'b'};
  // UTF-8: decoded; bytes: themselves; modes 1 and 3: through the display entries.
  Edit_DisplayTable[256] = 2;
  ASSERT_NE(Prepare_LineBuffer(line, 4), nullptr);
  EXPECT_EQ(WordScan_DisplayText(), std::u16string(u"a\u00E9b"));
  Edit_DisplayTable[256] = 0;
  Prepare_LineBuffer(line, 4);
  EXPECT_EQ(WordScan_DisplayText(), std::u16string(u"a\u00C3\u00A9b"));
  uint16_t saved[256];
  memcpy(saved, Edit_DisplayTable, sizeof saved);
  for (int i = 0; i < 256; i++) Edit_DisplayTable[i] = static_cast<uint16_t>(i);
  Edit_DisplayTable[0xC3] = 0x0410;
  Edit_DisplayTable[256] = 3;
  Prepare_LineBuffer(line, 4);
  EXPECT_EQ(WordScan_DisplayText(), std::u16string(u"a\u0410\u00A9b"));
  Edit_DisplayTable[256] = 1;
  Prepare_LineBuffer(line, 4);
  EXPECT_EQ(WordScan_DisplayText(), std::u16string(u"a\u0010\u00A9b"));
  memcpy(Edit_DisplayTable, saved, sizeof saved);
  Edit_DisplayTable[256] = 0;
}

}  // namespace
