// Dialog templates without a display: the readers over templates that Debian's resource compiler
// made from tests/dialogs/templates.rc, truncated and hostile templates, narrowing, dialog units,
// the class table, placement, and with an interpreter in the test process dialogresourceforall,
// the tooltip requests and the dictionary stack of dialog*.
//
// The dialogs of templates.rc: 100 every class and style row; 101 an extended template with the
// built-in class ordinals 0x80 to 0x86; 102 a notebook with pages; 103 a popup panel without
// OK and Cancel; 104 only OK, no title; 105 only Cancel; 106 far outside the screen; 107 a combo
// box with id 2, a tree and an Apply button; 108 a point size of 2000.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "Parvex.h"
#include "attach.h"
#include "pskernel/pskernel.h"
#include "shell/dialogcore.h"
#include "shell/dlgtemplate.h"
#include "shell/guiset.h"
#include "shell/shell.h"

namespace {

// The RT_DIALOG resources of templates.rc by name, compiled once.
const std::map<int, std::vector<uint8_t>>& Templates() {
  // An empty map means that nothing has been compiled yet, so a run that yields no dialogs is
  // repeated on the next call. Callers get a reference into this static map and may keep it, since
  // nothing changes the map once it is filled.
  static std::map<int, std::vector<uint8_t>> dialogs;
  if (!dialogs.empty()) return dialogs;
  std::string dir = testsupport::MakeTempDir("dialog-rc");
  std::string res = dir + "/templates.res", out;
  int rc = testsupport::Run({"/usr/bin/x86_64-w64-mingw32-windres", "--preprocessor=cat", "-O", "res",
                             testsupport::SourceTree() + "/scrivon/shell/tests/dialogs/templates.rc", res},
                            {}, &out);
  // EXPECT and not ASSERT: the ASSERT macros leave with a plain return, which does not compile in
  // a function that returns a value. A failure is recorded here and the reading goes on with
  // whatever the file holds.
  EXPECT_EQ(rc, 0) << out;
  std::string bytes = testsupport::ReadFile(res);
  for (ResDialog& d : Res_ReadDialogs(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
    dialogs[d.name] = std::move(d.data);
  testsupport::RemoveTree(dir);
  return dialogs;
}

// Returns a reference, so begin() and end() of two calls with the same name belong to the same
// vector. An unknown name gives an empty vector, which the callers' parse assertions then report.
// Tests that alter bytes must copy the result first.
const std::vector<uint8_t>& Template(int name) {
  static const std::vector<uint8_t> none;
  auto it = Templates().find(name);
  return it == Templates().end() ? none : it->second;
}

// For comparing ASCII text: a unit of 128 or above becomes one '?', so a surrogate pair gives two.
std::string Utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

TEST(DialogTemplate, HeadersAsTheResourceCompilerWroteThem) {
  ASSERT_EQ(Templates().size(), 9u);
  DlgTemplate t;
  DlgLog log;
  const auto& plain = Template(100);
  ASSERT_TRUE(Parse_DlgTemplate(plain.data(), plain.size(), &t, &log));
  EXPECT_FALSE(t.header.extended);
  EXPECT_EQ(t.header.style, 0x80C800C0u);
  EXPECT_EQ(t.header.x, 10);
  EXPECT_EQ(t.header.y, 20);
  EXPECT_EQ(t.header.cx, 300);
  EXPECT_EQ(t.header.cy, 200);
  EXPECT_TRUE(t.header.defaultClass);
  EXPECT_EQ(Utf8(t.header.title.Text()), "All rows");
  EXPECT_EQ(t.header.pointSize, 9);
  EXPECT_EQ(Utf8(t.header.typeface.Text()), "DejaVu Sans");
  // The header's count is what the template claims, the vector is what was read; equal sizes mean
  // that no item was lost on the way.
  EXPECT_EQ(static_cast<int>(t.items.size()), t.header.itemCount);
  EXPECT_EQ(t.items.size(), 36u);

  const auto& ex = Template(101);
  // Reuses t and log from the plain template. The eight items expected below hold only if a parse
  // replaces the earlier items, and the count of unknown classes further down covers both parses.
  ASSERT_TRUE(Parse_DlgTemplate(ex.data(), ex.size(), &t, &log));
  EXPECT_TRUE(t.header.extended);
  EXPECT_EQ(t.header.weight, 700);
  EXPECT_EQ(t.header.italic, 1);
  EXPECT_EQ(Utf8(t.header.typeface.Text()), "DejaVu Sans");
  EXPECT_EQ(t.header.x, 5);
  EXPECT_EQ(t.header.y, 6);
  ASSERT_EQ(t.items.size(), 8u);
  // The ordinals 0x80 to 0x85 are the built-in classes; 0x86 is logged once.
  const char* classes[] = {"Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox", nullptr};
  for (int i = 0; i < 7; i++) {
    if (classes[i]) {
      EXPECT_STREQ(t.items[i].builtinClass, classes[i]);
    } else {
      EXPECT_EQ(t.items[i].builtinClass, nullptr);
      // A class known only by its number is named '#' and the ordinal in decimal: 0x86 is 134.
      EXPECT_EQ(Dlg_ClassName(t.items[i]), "#134");
    }
  }
  int unknown = 0;
  // Adds 1 for a line that matches in text, prefix and level together; a line with the right text
  // at another level does not count.
  for (const DlgLogLine& l : log) unknown += l.text == "Unknown built-in class" && l.prefix == "ERROR: " && l.level == 1;
  EXPECT_EQ(unknown, 1);
  EXPECT_EQ(t.items[0].helpId, 11u);
  EXPECT_EQ(t.items[0].exStyle, 0x200u);
  EXPECT_EQ(t.items[7].id, 2);
  EXPECT_EQ(t.items[7].x, -10);
  // Help ids are stored unsigned, so a -3 in the resource is compared as 0xFFFFFFFD. The
  // interpreter test below gets the same value back as -3.
  EXPECT_EQ(t.items[7].helpId, static_cast<uint32_t>(-3));
}

// The peer: windres decompiling the same resource file.  Every item with a class name comes out
// as a CONTROL line; ours, written the same way, must be the same lines in the same order.
TEST(DialogTemplate, ItemsAsWindresDecompilesThem) {
  // Runs the compiler again because Templates() deletes its .res file after reading it, and the
  // second windres call needs that file as input.
  std::string dir = testsupport::MakeTempDir("dialog-peer");
  std::string res = dir + "/t.res", out;
  ASSERT_EQ(testsupport::Run({"/usr/bin/x86_64-w64-mingw32-windres", "--preprocessor=cat", "-O", "res",
                              testsupport::SourceTree() + "/scrivon/shell/tests/dialogs/templates.rc", res},
                             {}, &out),
            0);
  ASSERT_EQ(testsupport::Run({"/usr/bin/x86_64-w64-mingw32-windres", "-i", res, "-O", "rc", "-o", dir + "/t.rc"}, {},
                             &out),
            0);
  std::string rc = testsupport::ReadFile(dir + "/t.rc");
  testsupport::RemoveTree(dir);
  std::vector<std::string> theirs, ours;
  size_t at = 0;
  // The match begins at the newline before a CONTROL line. Adding 3 skips that newline and two
  // blanks, so the stored text starts with the keyword. With at = 10 and end = 50 it is the 37
  // characters from 13 to 49. Continuing at end, not behind it, keeps the newline that the next
  // match needs; otherwise the second of two adjacent lines would be missed.
  while ((at = rc.find("\n  CONTROL ", at)) != std::string::npos) {
    size_t end = rc.find('\n', at + 1);
    theirs.push_back(rc.substr(at + 3, end - at - 3));
    at = end;
  }
  auto escaped = [](const std::string& s) {
    std::string e;
    for (char c : s) e += c == '\n' ? std::string("\\n") : std::string(1, c);
    return e;
  };
  for (const auto& [name, bytes] : Templates()) {
    DlgTemplate t;
    DlgLog log;
    ASSERT_TRUE(Parse_DlgTemplate(bytes.data(), bytes.size(), &t, &log));
    for (const DlgItem& item : t.items) {
      // The ordinals 0x80 to 0x85 are left out because windres writes those classes with keywords
      // of their own. 0x86 has no keyword and appears as a CONTROL line with the bare number 134
      // in place of a quoted name.
      if (!item.cls.IsString() && item.cls.ordinal != 0x86) continue;
      char line[512];
      std::string cls = item.cls.IsString() ? "\"" + Wide2Bytes(item.cls) + "\"" : std::to_string(item.cls.ordinal);
      // windres writes the ids of extended items signed, the others as unsigned 16-bit words.
      long long id = item.id < 0 && !t.header.extended ? 0xFFFF : item.id;
      // Positions and sizes are printed as unsigned 16-bit words to match windres: an x of -10
      // comes out as 65526, a y of -20 as 65516.
      snprintf(line, sizeof line, "CONTROL \"%s\", %lld, %s, 0x%x, %u, %u, %u, %u", escaped(Wide2Bytes(item.title)).c_str(),
               id, cls.c_str(), item.style, static_cast<uint16_t>(item.x), static_cast<uint16_t>(item.y),
               static_cast<uint16_t>(item.cx), static_cast<uint16_t>(item.cy));
      std::string l = line;
      // The extended style and the help id are written as a pair: if either is set both appear, if
      // both are 0 neither does. A help id of -3 prints as 4294967293.
      if (t.header.extended && (item.exStyle || item.helpId)) {
        snprintf(line, sizeof line, ", 0x%x, %u", item.exStyle, item.helpId);
        l += line;
      }
      ours.push_back(l);
    }
  }
  // Must stop the test on a mismatch, since the loop below indexes both lists with the size of
  // one.
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < ours.size(); i++) EXPECT_EQ(ours[i], theirs[i]) << i;
}

// What each item of dialog 100 becomes, in order.
TEST(DialogTemplate, TheClassTable) {
  DlgTemplate t;
  DlgLog log;
  const auto& bytes = Template(100);
  ASSERT_TRUE(Parse_DlgTemplate(bytes.data(), bytes.size(), &t, &log));
  std::vector<std::string> kinds;
  // The kind depends on four inputs, not on the class alone: class name, style bits, id and title.
  // Expected names are in template order, so inserting an item in dialog 100 shifts the names
  // after it.
  for (const DlgItem& item : t.items)
    kinds.push_back(Dlg_ControlName(Dlg_ControlOf(Dlg_ClassName(item), item.style, item.id, Wide2Bytes(item.title))));
  EXPECT_EQ(kinds, (std::vector<std::string>{
                       "button",     "button",     "statictext", "statictext", "statictext", "statictext",
                       "nothing",    "nothing",    "statictip",  "statictip",  "icon",       "icon",
                       "readonly",   "editlabel",  "text",       "nothing",    "checkbox",   "checkbox3",
                       "radio",      "radio",      "radio",      "groupbox",   "ownerdrawn", "iconbitmap",
                       "iconbutton", "iconbitmap", "choice",     "combobox",   "listbox",    "tree",
                       "vrlbutton",  "vrlbutton",  "hyperlink",  "console",    "unsupported", "tabcontrol"}));
  // Not in the file: the rows that need odd values.
  struct Case {
    // The first rows show what decides for a static: with id 70000 it becomes nothing when the
    // title is empty and a statictext when there is one. They also spell the class in different
    // cases, which must make no difference.
    const char* cls;
    uint32_t style;
    int id;
    const char* title;
    DlgControl kind;
  } cases[] = {
      {"static", 0, 70000, "", DLGC_NOTHING},      {"STATIC", 0, 70000, "t", DLGC_STATICTEXT},
      {"Static", 0, 1000, "t", DLGC_STATICTEXT},   {"Static", 0, 2001, "t", DLGC_STATICTEXT},
      {"Edit", 0x0804, 5, "", DLGC_TEXT},          {"Button", 0xC, 5, "x", DLGC_NOTHING},
      {"Button", 10, 5, "x", DLGC_NOTHING},        {"ScrollBar", 0, 5, "", DLGC_UNSUPPORTED},
      {"wx:notebook", 0, 5, "", DLGC_NOTEBOOK},    {"ComboBox", 0x103, 5, "", DLGC_CHOICE},
  };
  for (const Case& c : cases) EXPECT_EQ(Dlg_ControlOf(c.cls, c.style, c.id, c.title), c.kind) << c.cls << " " << c.style;
}

// Every cut of every template ends with a log line and the items read so far; nothing reads
// past the cut (the sanitizer watches a copy of exactly that length).
TEST(DialogTemplate, TruncatedTemplatesEndWithALogLine) {
  for (const auto& [name, full] : Templates()) {
    DlgTemplate whole;
    DlgLog log;
    ASSERT_TRUE(Parse_DlgTemplate(full.data(), full.size(), &whole, &log));
    // Items read at the cut one byte shorter. A longer prefix must never yield fewer items, so the
    // count may only stay or grow as the cut moves right.
    size_t previous = 0;
    for (size_t cut = 0; cut < full.size(); cut++) {
      std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<long>(cut));
      DlgTemplate t;
      // Emptied for each cut, so that the line checked below comes from this parse and not from a
      // shorter one.
      log.clear();
      bool ok = Parse_DlgTemplate(part.data(), part.size(), &t, &log);
      EXPECT_LE(t.items.size(), whole.items.size());
      EXPECT_GE(t.items.size(), previous) << name << " cut " << cut;
      previous = t.items.size();
      // A log line is demanded where the parse failed or items are missing. A cut that removes
      // nothing but bytes behind the last item may still give all items, and then silence is
      // accepted.
      if (!ok || t.items.size() < whole.items.size()) {
        ASSERT_FALSE(log.empty()) << name << " cut " << cut;
        EXPECT_EQ(log.back().prefix, "ERROR: Dialog template: ");
      }
    }
  }
}

TEST(DialogTemplate, HostileTemplates) {
  // An item count of 65535 over one item: cut to the one item, logged.
  std::vector<uint8_t> t = Template(104);
  // Bytes 8 and 9 of a plain template hold the item count, low byte first, behind two 32-bit style
  // words. t is a copy, so the shared template 104 stays as compiled.
  t[8] = 0xFF;
  t[9] = 0xFF;
  DlgTemplate parsed;
  DlgLog log;
  // A count that is too high is not a failure: the parse succeeds with the items that are really
  // there and reports the difference in the log.
  ASSERT_TRUE(Parse_DlgTemplate(t.data(), t.size(), &parsed, &log));
  EXPECT_EQ(parsed.items.size(), 1u);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().text, "1 of 65535 items in the template");
  // A title without its terminator.
  std::vector<uint8_t> open = {0, 0, 0, 0x80, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 10, 0, 10, 0, 0, 0, 0, 0, 'A', 0, 'B', 0};
  // The first 18 bytes are a complete fixed header with a count of 1, the next two zero words mean
  // no menu and the default class. The title A, B then runs into the end of the 26 bytes without a
  // zero unit.
  EXPECT_FALSE(Parse_DlgTemplate(open.data(), open.size(), &parsed, &log));
  // An ordinal cut after its 0xFFFF; extra data longer than the rest.
  std::vector<uint8_t> menu = {0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 10, 0, 0xFF, 0xFF};
  EXPECT_FALSE(Parse_DlgTemplate(menu.data(), menu.size(), &parsed, &log));
  std::vector<uint8_t> extra = Template(104);
  // The header parser returns the offset of the first item, and 0 for failure; the item parser
  // likewise returns 0 when it fails. That is why both results are tested against 0.
  size_t first = Parse_DlgHeader(extra.data(), extra.size(), &parsed.header, &log);
  ASSERT_GT(first, 0u);
  DlgItem item;
  ASSERT_GT(Parse_DlgItem(extra.data(), extra.size(), first, &item, false, &log), 0u);
  // Bytes a class or title field takes in the template: a string has its units and a zero unit,
  // two bytes each; an ordinal has the 0xFFFF mark and its value; an absent field is a single zero
  // word.
  auto fieldSize = [](const DlgText& t) -> size_t { return t.IsString() ? (t.count + 1) * 2 : t.ordinal >= 0 ? 4 : 2; };
  // Finds the word that gives the length of the item's extra data. 18 is the fixed part of a plain
  // item: two 32-bit styles, four 16-bit coordinates and a 16-bit id. With a class ordinal and a
  // title of two letters the word lies 18 + 4 + 6 = 28 bytes into the item.
  size_t countAt = first + 18 + fieldSize(item.cls) + fieldSize(item.title);
  ASSERT_LT(countAt + 1, extra.size());
  // Low byte first this makes 0x7FFF, a claim of 32767 bytes of extra data, far more than remains
  // in the template. The parser has to refuse the item instead of stepping past the end.
  extra[countAt] = 0xFF;
  extra[countAt + 1] = 0x7F;
  log.clear();
  EXPECT_EQ(Parse_DlgItem(extra.data(), extra.size(), first, &item, false, &log), 0u);
  EXPECT_FALSE(log.empty());
  // Nothing at all.
  EXPECT_FALSE(Parse_DlgTemplate(nullptr, 0, &parsed, &log));
}

TEST(DialogTemplate, Wide2BytesNarrowing) {
  // A unit below 256 becomes one byte. A larger one becomes two, the high byte first: U+0410 gives
  // 04 10. For 0x4100 the high byte 0x41 is 'A' and the low one is 0, so with the x behind it the
  // result is "Ax".
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"abc", "abc"},
      {u"\u00e9", "\xe9"},
      {u"\u0410", std::string("\x04\x10", 2)},
      {u"\u4100x", "Ax"},  // a low byte of 0 is dropped
      {u"", ""},
  };
  for (const Case& c : cases) {
    // The units are laid out low byte first, as a template stores them, whatever the byte order of
    // the machine running the test.
    std::vector<uint8_t> le;
    for (char16_t u : c.in) {
      le.push_back(static_cast<uint8_t>(u & 0xFF));
      le.push_back(static_cast<uint8_t>(u >> 8));
    }
    char buffer[16];
    size_t n = Wide2Bytes(buffer, sizeof buffer, le.data(), c.in.size());
    EXPECT_EQ(std::string(buffer, n), c.out);
    // The returned length leaves out the terminating zero, which must follow right behind the
    // counted bytes.
    EXPECT_EQ(buffer[n], 0);
  }
  // The destination bounds the narrowing, its zero byte included; a unit is never split oddly.
  const uint8_t units[] = {'a', 0, 0x10, 0x04, 'b', 0};
  char small[3];
  // Three bytes leave room for two and the zero. 'a' takes the first, U+0410 would need two more
  // but gets in only its high byte 04, and 'b' is not reached.
  EXPECT_EQ(Wide2Bytes(small, sizeof small, units, 3), 2u);
  EXPECT_EQ(std::string(small), std::string("a\x04", 2));
  // With a size of 0 there is no room even for the terminator, and the result is 0.
  EXPECT_EQ(Wide2Bytes(small, 0, units, 3), 0u);
}

TEST(DialogTemplate, UnitsFontsAndIds) {
  struct Case {
    // Horizontal units are v * base / 4, vertical ones v * base / 8, both cut toward zero: 3 * 7
    // gives 5 and 2, and -3 * 7 gives -5 and -2, where rounding down would give -6 and -3. Results
    // are held within -32767 and 32767, so the lower limit is not -32768.
    int v, base, x, y;
  } cases[] = {{10, 8, 20, 10}, {-10, 8, -20, -10}, {3, 7, 5, 2}, {-3, 7, -5, -2}, {32767, 100, 32767, 32767},
               {-32768, 100, -32767, -32767}, {0, 6, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Dlg_UnitsX(c.v, c.base), c.x) << c.v << " " << c.base;
    EXPECT_EQ(Dlg_UnitsY(c.v, c.base), c.y) << c.v << " " << c.base;
  }
  int xb, yb;
  bool fallback;
  // The first argument is divided by 52 and the remainder dropped: 415 / 52 gives 7, although one
  // more would make 8. 40 / 52 gives 0, which is no usable width, so the second call falls back to
  // 8 by 16 and the height of 17 is discarded as well.
  Dlg_BaseUnits(52 * 7 + 51, 17, &xb, &yb, &fallback);
  EXPECT_EQ(xb, 7);
  EXPECT_EQ(yb, 17);
  EXPECT_FALSE(fallback);
  Dlg_BaseUnits(40, 17, &xb, &yb, &fallback);
  EXPECT_TRUE(fallback);
  EXPECT_EQ(xb, 8);
  EXPECT_EQ(yb, 16);

  DlgHeader h;
  bool face;
  h.style = DLG_DS_SETFONT;
  // One unit, low byte first, and its zero unit. The header merely points at this array, so the
  // array has to live as long as h is used; the count leaves out the zero.
  const uint8_t name[] = {'S', 0, 0, 0};
  h.typeface.units = name;
  h.typeface.count = 1;
  struct Font {
    int points, expected;
    bool face;
  } fonts[] = {{9, 9, true}, {0x7FFF, 10, false}, {0, 10, true}, {1001, 10, true}, {1000, 1000, true}};
  // Sizes from 1 to 1000 are kept; 0 and 1001 become 10 but leave the typeface in use. 0x7FFF is
  // the special case: it also gives 10 and turns the typeface off.
  for (const Font& f : fonts) {
    h.pointSize = f.points;
    EXPECT_EQ(Dlg_PointSize(h, &face), f.expected) << f.points;
    EXPECT_EQ(face, f.face) << f.points;
  }
  // Without DLG_DS_SETFONT the font fields are ignored: h still carries 1000 points and a typeface
  // from the last round, yet the result is 10 and no face.
  h.style = 0;
  EXPECT_EQ(Dlg_PointSize(h, &face), 10);
  EXPECT_FALSE(face);
  DlgTemplate big;
  DlgLog log;
  ASSERT_TRUE(Parse_DlgTemplate(Template(108).data(), Template(108).size(), &big, &log));
  EXPECT_EQ(Dlg_PointSize(big.header, &face), 10);

  // The ids 1 and 2 are moved to 5100 and 5101 while 3 stays as it is; Dlg_UnmapId goes the other
  // way.
  EXPECT_EQ(Dlg_MapId(1), 5100);
  EXPECT_EQ(Dlg_MapId(2), 5101);
  EXPECT_EQ(Dlg_MapId(3), 3);
  EXPECT_EQ(Dlg_UnmapId(5101), 2);
  // The popup rule: WS_POPUP without the whole caption and without DS_CENTER.
  EXPECT_TRUE(Dlg_IsPopup(0x80000000u));
  // The caption style consists of two bits, 0x00C00000. This value has just one of them and still
  // counts as a popup; the next one has both and does not.
  EXPECT_TRUE(Dlg_IsPopup(0x80800000u));
  EXPECT_FALSE(Dlg_IsPopup(0x80C00000u));
  EXPECT_FALSE(Dlg_IsPopup(0x80000800u));
  EXPECT_FALSE(Dlg_IsPopup(0x40000000u));
}

// Anchors, modes and frame edges: a frame at (0, 0) of 1000 x 700, a panel of 200 x 100.
TEST(DialogPlacement, AdjustPanel) {
  struct Case {
    const char* what;
    // The anchor rectangle and the mouse go in, x and y are the expected corner. A panel that
    // would leave the frame aligns with the anchor's other edge: below an anchor at 900, 900 + 200
    // passes 1000, so x is 930 - 200 = 730; right of an anchor at 650, 650 + 100 passes 700, so y
    // is 680 - 100 = 580. In mode 0 the mouse gives the corner, except that over the anchor y
    // moves down to its bottom.
    int mode, left, top, right, bottom, mouseX, mouseY, x, y;
  } cases[] = {
      {"below, left edges aligned", 1, 100, 50, 130, 80, 500, 500, 100, 80},
      {"below, right edges aligned at the frame's right", 1, 900, 50, 930, 80, 0, 0, 730, 80},
      {"above", 2, 100, 300, 130, 330, 0, 0, 100, 200},
      {"above at the right edge", 2, 850, 300, 880, 330, 0, 0, 680, 200},
      {"right of", 3, 100, 50, 130, 80, 0, 0, 130, 50},
      {"right of, bottom edges aligned", 3, 100, 650, 130, 680, 0, 0, 130, 580},
      {"left of", 4, 400, 50, 430, 80, 0, 0, 200, 50},
      {"left of, bottom edges aligned", 4, 400, 620, 430, 690, 0, 0, 200, 590},
      {"none, the mouse inside the anchor's range above its bottom", 0, 100, 50, 300, 80, 150, 60, 150, 80},
      {"none, the mouse below the anchor", 0, 100, 50, 300, 80, 150, 90, 150, 90},
      {"none, the mouse beside the anchor", 0, 100, 50, 300, 80, 350, 60, 350, 60},
      {"none, the mouse above the anchor", 0, 100, 50, 300, 80, 150, 40, 150, 40},
      {"an unknown mode is none", 7, 100, 50, 300, 80, 150, 60, 150, 80},
  };
  for (const Case& c : cases) {
    int x, y;
    Dlg_AdjustPanel(c.mode, c.left, c.top, c.right, c.bottom, c.mouseX, c.mouseY, {0, 0, 1000, 700}, 200, 100, &x, &y);
    EXPECT_EQ(x, c.x) << c.what;
    EXPECT_EQ(y, c.y) << c.what;
  }
}

TEST(DialogPlacement, IntoTheVirtualScreen) {
  struct Case {
    // The rectangles are x, y, width and height, not right and bottom edges. 1900 + 50 passes
    // 1920, so x becomes 1870. The window 3000 wide cannot fit, and there the left edge wins with
    // x = 0. The last screen starts at -1280, so the limits must be counted from its origin and
    // not from 0.
    DlgRect window, screen, expected;
  } cases[] = {
      {{100, 100, 50, 50}, {0, 0, 1920, 1040}, {100, 100, 50, 50}},
      {{1900, 1000, 50, 50}, {0, 0, 1920, 1040}, {1870, 990, 50, 50}},
      {{-20, -30, 50, 50}, {0, 0, 1920, 1040}, {0, 0, 50, 50}},
      {{100, 100, 3000, 50}, {0, 0, 1920, 1040}, {0, 100, 3000, 50}},
      // Two displays side by side, the second to the left of the first.
      {{-1500, 10, 50, 50}, {-1280, 0, 3200, 1040}, {-1280, 10, 50, 50}},
  };
  for (const Case& c : cases) {
    DlgRect r = Dlg_FitIntoScreen(c.window, c.screen);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
  }
}

TEST(DialogTips, TipTexts) {
  auto tip = [](const std::string& s) { return Dlg_TipText(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
  EXPECT_EQ(tip("E&xit"), "Exit");
  // Ampersands are dropped even when doubled; a pair does not stand for one literal ampersand.
  EXPECT_EQ(tip("&&"), "");
  EXPECT_EQ(tip(std::string(300, 'x')).size(), 255u);
  // A cut inside a UTF-8 character drops the character.
  std::string euro = std::string(254, 'x') + "\xe2\x82\xac";
  // 254 letters and a three-byte character make 257 bytes. The limit of 255 would keep the first
  // byte of the character alone, which is not valid UTF-8, so the text ends at 254.
  EXPECT_EQ(tip(euro), std::string(254, 'x'));
}

// ---- With an interpreter ---------------------------------------------------------------------

std::vector<std::string> Messages(const std::string& part) {
  // Returns copies of the messages that contain part, walking from the last entry to the first.
  // Tests use the number found to check that something was reported exactly once.
  static char* texts[4096];
  int n = TNSGetMessages(texts, 4096);
  std::vector<std::string> found;
  for (int i = n - 1; i >= 0; i--)
    if (strstr(texts[i], part.c_str())) found.emplace_back(texts[i]);
  return found;
}

// Writes the bytes as a PostScript hexadecimal string, so that a binary template can stand inside
// program text: 0x0A 0xFF becomes <0aff>.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s = "<";
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s + ">";
}

class DialogInterpreter : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  // Called by each test with its own prolog, which is why it is not SetUp. The order matters: the
  // installation must exist before the prolog is written into it, and the startup path,
  // description and options are set before Init_PostScript starts the interpreter.
  void Start(const std::string& text) {
    inst = testsupport::AttachToInstallation("dialog-core", "shelltest");
    ASSERT_FALSE(inst.root.empty());
    setenv("VARNEL_STARTUP_PATH", (testsupport::InstallationTree() + "/texmf/startup").c_str(), 1);
    Shell_SetDescription(&Scrivon_Description);
    std::string prolog = inst.root + "/prolog.ps";
    testsupport::WriteFile(prolog, text);
    Shell_RegisterOptions();
    ASSERT_EQ(Init_PostScript("", prolog), 1);
    // Connects the dialogresourceforall operator with the walker under test. TearDown takes the
    // pointer out again before the installation is detached.
    GUI_Workers.DialogResourceForAll = DialogResourceForAll;
  }
  void TearDown() override {
    GUI_Workers.DialogResourceForAll = nullptr;
    testsupport::DetachInstallation(inst);
  }
};

// The ten values of every item of dialog 101 as the .rc file has them.
TEST_F(DialogInterpreter, DialogResourceForAllGivesTheTenValues) {
  // row gathers the ten operands of one item into an array and stores it at index n. astore keeps
  // the order of pushing, so index 0 is the class, 1 the title and 2 to 9 the integers.
  Start("/rows 20 array def /n 0 def /row { 10 array astore rows exch n exch put /n n 1 add def } def\n");
  std::string templ = Hex(Template(101));
  // The 7 lies below everything as a guard: if each item hands over exactly ten values, it is the
  // one operand left. Checks written in PostScript report a failure by dividing by zero, which
  // makes PS_exec_String return something other than 0.
  ASSERT_EQ(PS_exec_String(("clear 7 { row } " + templ + " dialogresourceforall count 1 ne { 1 0 idiv } if").c_str()), 0);
  ASSERT_EQ(PS_exec_String("n 8 ne { 1 0 idiv } if"), 0);
  // Each row: class and title as 16-bit strings, then the eight integers.
  struct Row {
    const char* cls;
    const char* title;
    // In the order id, x, y, width, height, style, extended style, help id. The item with the
    // unknown ordinal 0x86 has an empty class string here, not the "#134" that Dlg_ClassName
    // gives.
    int values[8];
  } rows[] = {
      {"Button", "Push", {1, 10, 10, 50, 14, 0x50010000, 0x200, 11}},
      {"Edit", "edit", {41, 10, 30, 50, 12, 0x50810000, 0, 12}},
      {"Static", "static", {42, 10, 45, 50, 8, 0x50000000, 0, 0}},
      {"ListBox", "", {43, 70, 10, 50, 30, 0x50010000, 0, 0}},
      {"ScrollBar", "", {44, 130, 10, 10, 50, 0x50000000, 0, 0}},
      {"ComboBox", "", {45, 70, 45, 50, 40, 0x50010003, 0, 0}},
      {"", "odd", {46, 150, 10, 20, 20, 0x50000000, 0, 0}},
      {"BUTTON", "Cancel", {2, -10, -20, 50, 14, 0x50010000, 0, -3}},
  };
  for (int i = 0; i < 8; i++) {
    std::string check = "rows " + std::to_string(i) + " get";
    for (int k = 0; k < 8; k++) {
      // The integers begin behind class and title, hence k + 2.
      std::string code = check + " " + std::to_string(k + 2) + " get " + std::to_string(rows[i].values[k]) +
                         " ne { 1 0 idiv } if";
      EXPECT_EQ(PS_exec_String(code.c_str()), 0) << "item " << i << " value " << k;
    }
    for (int k = 0; k < 2; k++) {
      std::string want = k == 0 ? rows[i].cls : rows[i].title;
      // Clears the operand stack, which a failed check above may have left filled, so that the
      // string fetched next is the single operand at index 0.
      PS_restoredepth(0);
      ASSERT_EQ(PS_exec_String((check + " " + std::to_string(k) + " get").c_str()), 0);
      ASSERT_EQ(PS_VStackCount, 1);
      const PSObject& s = PS_VStack[0];
      ASSERT_EQ(PS_type(&s), PS_UNICODESTRING);
      std::u16string got(reinterpret_cast<const char16_t*>(s.value.units), s.length);
      EXPECT_EQ(Utf8(got), want) << "item " << i;
    }
  }
  // exit ends the walk without error; another error is the operator's.
  EXPECT_EQ(PS_exec_String(("clear /n 0 def { /n n 1 add def exit } " + templ + " dialogresourceforall n 1 ne { 1 0 idiv } if").c_str()), 0);
  EXPECT_NE(PS_exec_String(("clear { 1 0 idiv } " + templ + " dialogresourceforall").c_str()), 0);
  // A truncated template: the items before the cut, and the log line.
  DlgHeader header;
  DlgItem item;
  DlgLog log;
  // The inner call gives the offset of the first item, the outer one that of the second. The true
  // says that the items have the extended layout.
  size_t second = Parse_DlgItem(Template(101).data(), Template(101).size(),
                                Parse_DlgHeader(Template(101).data(), Template(101).size(), &header, &log), &item, true,
                                &log);
  ASSERT_GT(second, 0u);
  // Ends ten bytes into the second item, inside its fixed part, so one item is complete and the
  // next is not.
  std::vector<uint8_t> cut(Template(101).begin(), Template(101).begin() + static_cast<long>(second) + 10);
  // The walk runs the procedure once and returns without a PostScript error; the damage shows up
  // in the log alone.
  EXPECT_EQ(PS_exec_String(("clear /n 0 def { 10 { pop } repeat /n n 1 add def } " + Hex(cut) +
                            " dialogresourceforall n 1 ne { 1 0 idiv } if").c_str()),
            0);
  EXPECT_FALSE(Messages("ERROR: Dialog template: an item runs past the end of the template").empty());
}

TEST_F(DialogInterpreter, ControlBarTipsAndGenerators) {
  // Gives three kinds of answer, chosen by the id, which lies below the other operand: a string
  // with an ampersand for 5100, a string of 300 zero bytes for 7, and the integer 42 otherwise.
  // The last is no string and must come back as an empty tip.
  Start("/ControlBarTips { exch dup 5100 eq { pop pop (E&xit) } { dup 7 eq { pop pop 300 string } { pop pop 42 } ifelse } ifelse } def\n");
  EXPECT_EQ(Get_ControlBarTip(3, 5100), "Exit");
  // All 300 bytes are zero, so a size of 255 shows that the length comes from the string object
  // and not from a search for a terminator.
  EXPECT_EQ(Get_ControlBarTip(3, 7).size(), 255u);
  EXPECT_EQ(Get_ControlBarTip(3, 8), "");
  EXPECT_EQ(PS_VStackCount, 0);

  std::string text;
  // A generator has to consume its argument and leave one string. g1 does; g2 leaves two integers;
  // g3 has its string ready but then runs exit with no loop around it.
  PS_exec_String("/g1 { pop (tip) } def /g2 { pop 1 2 } def /g3 { pop (tip) exit } def");
  // Makes a name object and lets PS_load replace it by the procedure found under that name in the
  // dictionary stack.
  auto proc = [](const char* name) {
    PSObject o = PS_makename(PS_name(name, 0), 0);
    PS_load(&o);
    return o;
  };
  // A guard operand. The count of 1 at the end shows that good and failed generators alike leave
  // the caller's operands as they were.
  PS_pushint(99);
  EXPECT_TRUE(Run_TipGenerator(proc("g1"), 1, &text));
  EXPECT_EQ(text, "tip");
  EXPECT_FALSE(Run_TipGenerator(proc("g2"), 1, &text));
  EXPECT_EQ(Messages("ERROR: Invalid result of tooltip generator.").size(), 1u);
  EXPECT_FALSE(Run_TipGenerator(proc("g3"), 1, &text));
  EXPECT_EQ(Messages("ERROR: Dialog tooltip generator failed.").size(), 1u);
  EXPECT_FALSE(Run_TipGenerator(PS_makeint(3), 1, &text));
  EXPECT_EQ(PS_VStackCount, 1);
}

TEST_F(DialogInterpreter, TheDictionaryStackOfDialogStar) {
  Start("");
  SavedDictStack saved{};
  // The stack of a fresh interpreter holds three dictionaries; the depths below build on it: 3 + 6
  // = 9, less four is 5, and 15 more make 20.
  ASSERT_EQ(PS_DictStack.depth, 3);
  // Nine dictionaries: too many to hand over.
  ASSERT_EQ(PS_exec_String("6 { 1 dict begin } repeat"), 0);
  EXPECT_EQ(PS_DictStack.depth, 9);
  EXPECT_FALSE(Dialog_SaveDictStack(&saved));
  EXPECT_EQ(Messages("ERROR: dialog* will not save too long dictionary stack.").size(), 1u);
  ASSERT_EQ(PS_exec_String("end end end end"), 0);
  // One made after a save.
  ASSERT_EQ(PS_exec_String("/s save def 1 dict begin"), 0);
  EXPECT_FALSE(Dialog_SaveDictStack(&saved));
  EXPECT_EQ(Messages("ERROR: dialog*: invalid dictionary [5]").size(), 1u);
  // end has to come before restore, which refuses to run while a dictionary newer than the save is
  // on the stack.
  ASSERT_EQ(PS_exec_String("end s restore"), 0);
  ASSERT_TRUE(Dialog_SaveDictStack(&saved));
  EXPECT_EQ(saved.depth, 5);

  // An event swaps in the saved stack and puts back the whole current one, 20 deep.
  Dialog_SavedDictStack = &saved;
  ASSERT_EQ(PS_exec_String("15 { 1 dict begin } repeat"), 0);
  // A copy by value, taken before the swap, to compare with afterwards.
  PSDictStack before = PS_DictStack;
  ASSERT_EQ(before.depth, 20);
  {
    // The constructor puts the saved stack in place and the destructor at the closing brace brings
    // the current one back, so the inner block marks the span of one event.
    DialogEventDictStack swap;
    EXPECT_EQ(PS_DictStack.depth, 5);
    EXPECT_EQ(PS_DictStack.dicts[4], saved.dicts[4]);
  }
  EXPECT_EQ(PS_DictStack.depth, 20);
  // Compares the whole array and not just the 20 entries in use, so the places above the depth
  // must come back unchanged too.
  EXPECT_EQ(memcmp(PS_DictStack.dicts, before.dicts, sizeof before.dicts), 0);
  // saved is a local of this test; the global pointer must not outlive it.
  Dialog_SavedDictStack = nullptr;
  EXPECT_FALSE(Messages("INFO: Saving dict stack ...").empty());
}

}  // namespace
