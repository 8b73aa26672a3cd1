// The messages window's pieces without a display: texts copied out of their slots, the export
// text, colours, the row layout, scroll steps, the frame's geometry and the toolbar size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messages/severity.h"
#include "messages/store.h"

namespace {

using namespace messages;

// A slot as the store lays it out: colour bytes, kind, then 100 characters and a NUL.
struct Slot {
  unsigned char bytes[kSlotHead + kSlotTextMax + 1];
  char* Text() { return reinterpret_cast<char*>(bytes + kSlotHead); }
};

Slot MakeSlot(const std::string& text, unsigned char kind, unsigned char r = 0, unsigned char g = 0, unsigned char b = 0) {
  Slot s;
  memset(s.bytes, 'x', sizeof s.bytes);
  s.bytes[0] = r;
  s.bytes[1] = g;
  s.bytes[2] = b;
  s.bytes[3] = kind;
  memcpy(s.Text(), text.c_str(), text.size() + 1);
  return s;
}

TEST(MessagesCore, TextsAreCopiedWithinTheirSlotsAndExportedOldestFirst) {
  std::vector<Slot> slots = {MakeSlot("newest", 5), MakeSlot("middle", 255, 1, 2, 3), MakeSlot("oldest", 0)};
  // A slot rewritten without its NUL (another process in the middle of a store): the copy stops
  // at the slot's end, 100 characters.
  Slot torn;
  memset(torn.bytes, 'y', sizeof torn.bytes);
  torn.bytes[3] = 2;
  slots.insert(slots.begin(), torn);
  std::vector<char*> texts;
  for (Slot& s : slots) texts.push_back(s.Text());
  texts.push_back(nullptr);
  std::vector<TDSMessage> m = Copy_Messages(texts.data(), static_cast<int>(texts.size()));
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].text, std::string(100, 'y'));
  EXPECT_EQ(m[1].text, "newest");
  EXPECT_EQ(m[1].kind, 5);
  EXPECT_EQ(m[2].kind, 255);
  EXPECT_EQ(m[2].red, 1);
  EXPECT_EQ(m[2].green, 2);
  EXPECT_EQ(m[2].blue, 3);
  EXPECT_EQ(m[4].text, "");
  EXPECT_EQ(Export_Text(m), "\noldest\nmiddle\nnewest\n" + std::string(100, 'y') + "\n");
  EXPECT_EQ(Export_Text({}), "");
}

TEST(MessagesCore, ColoursByKind) {
  ColourTable table;
  Init_Colors(table);
  table.colours[1] = 0x111111;
  table.colours[7] = 0x777777;  // never configurable: kinds 6 to 254 stay black in the view
  ColourTable fresh;
  Init_Colors(fresh);
  struct Case {
    unsigned char kind, r, g, b;
    Rgb expected;
  } cases[] = {
      {0, 0, 0, 0, 0x111111}, {1, 0, 0, 0, 0x111111}, {2, 0, 0, 0, 0x0000FF}, {3, 0, 0, 0, 0x804040},
      {4, 0, 0, 0, 0x00FF00}, {5, 0, 0, 0, 0xFF0000}, {255, 0x12, 0x34, 0x56, 0x123456},
  };
  for (const Case& c : cases) {
    TDSMessage m;
    m.kind = c.kind;
    m.red = c.r, m.green = c.g, m.blue = c.b;
    EXPECT_EQ(Message_Colour(m, table), c.expected) << int(c.kind);
  }
  for (int kind = 6; kind <= 254; kind++) {
    TDSMessage m;
    m.kind = static_cast<unsigned char>(kind);
    EXPECT_EQ(Message_Colour(m, fresh), 0u) << kind;
  }
  EXPECT_STREQ(Colour_Label(0), "Window background color");
  EXPECT_STREQ(Colour_Label(5), "Error messages highlighting color");
  EXPECT_EQ(Colour_Label(6), nullptr);
  EXPECT_EQ(fresh.colours[0], 0xFFFFFFu);
}

TEST(MessagesCore, RowsFillFromTheTopUntilTheMessagesFillTheWindow) {
  // 3 messages, 5 rows of 10 pixels: the vertical bar holds position 0 (n - rows clamped),
  // thumb 5, range 3.
  std::vector<TDSRow> rows = Layout_Rows(3, 50, 10, 3, 5, 0);
  ASSERT_EQ(rows.size(), 5u);
  std::vector<int> index;
  for (const TDSRow& r : rows) index.push_back(r.index);
  EXPECT_EQ(index, (std::vector<int>{2, 1, 0, -1, -2}));  // oldest on top, newest below it
  EXPECT_TRUE(rows[2].filled);
  EXPECT_FALSE(rows[3].filled);
  EXPECT_EQ(rows[0].y, 0);
  EXPECT_EQ(rows[4].y, 40);
  // 20 messages: the newest on the bottom row; scrolled back by 4 the bottom shows index 4.
  rows = Layout_Rows(20, 50, 10, 20, 5, 15);
  EXPECT_EQ(rows.back().index, 0);
  rows = Layout_Rows(20, 50, 10, 20, 5, 11);
  EXPECT_EQ(rows.back().index, 4);
  // A height that is not a whole number of lines: a partial row on top.
  rows = Layout_Rows(20, 55, 10, 20, 5, 15);
  EXPECT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows.front().y, -5);
  EXPECT_TRUE(Layout_Rows(0, 0, 10, 0, 0, 0).empty());
}

TEST(MessagesCore, ScrollSteps) {
  ScrollAxis v{10, 5, 30};  // last 25
  struct Case {
    int step, n, expected;
  } vertical[] = {{-3, 0, 0}, {-2, 0, 4}, {-1, 1, 9}, {-1, 50, 0}, {0, 17, 17}, {0, 99, 25},
                  {1, 1, 11}, {2, 0, 16}, {3, 0, 25}, {9, 0, 10}};
  for (const Case& c : vertical) EXPECT_EQ(Scroll_Target(v, false, c.step, c.n, 6), c.expected) << c.step;
  // Vertically nothing moves when last < 2.
  EXPECT_EQ(Scroll_Target(ScrollAxis{0, 5, 6}, false, 3, 0, 5), 0);
  // 100 columns in a window 40 columns wide: the last position is 60, a page is 40 columns.
  int columns = Horizontal_Page(400, 10);
  EXPECT_EQ(columns, 40);
  ScrollAxis h{0, columns, kHorizontalRange};
  EXPECT_EQ(Scroll_Target(h, true, 3, 0, columns), 60);
  EXPECT_EQ(Scroll_Target(h, true, 2, 0, columns), 40);
  EXPECT_EQ(Scroll_Target(ScrollAxis{40, columns, 100}, true, 2, 1, columns), 60);
  EXPECT_EQ(Scroll_Target(ScrollAxis{50, columns, 100}, true, -2, 0, columns), 10);
  EXPECT_EQ(Horizontal_Page(5, 10), 1);
  EXPECT_EQ(Horizontal_Page(0, 0), 1);
}

TEST(MessagesCore, FrameGeometry) {
  StoredGeometry none;
  struct Case {
    int W, H, VW, VH;
    StoredGeometry stored;
    Placement expected;
  } cases[] = {
      {1280, 1000, 1280, 1024, none, {10, 800, 1024, 200}},
      {1920, 1040, 1920, 1040, none, {10, 840, 1024, 200}},
      {800, 500, 800, 500, none, {0, 300, 800, 200}},  // H < 600: a third of it, raised to 200; pulled back
      {1920, 1040, 1920, 1040, {true, true, true, true, 100, 100, 300, 100}, {100, 100, 800, 200}},
      {1920, 1040, 1920, 1040, {true, true, true, true, -50, 10, 900, 300}, {0, 10, 900, 300}},
      {1920, 1040, 1920, 1040, {true, true, true, true, 1500, 1000, 900, 300}, {1020, 740, 900, 300}},
      {1920, 1040, 1920, 1040, {true, true, true, true, 0, 0, 5000, 5000}, {0, 0, 1920, 1040}},
  };
  for (const Case& c : cases) {
    Placement p = Messages_Geometry(c.W, c.H, c.VW, c.VH, c.stored);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
    EXPECT_EQ(p.w, c.expected.w);
    EXPECT_EQ(p.h, c.expected.h);
  }
}

TEST(MessagesCore, ToolbarSize) {
  EXPECT_EQ(Toolbar_Size("24"), 28);
  EXPECT_EQ(Toolbar_Size("17"), 21);
  EXPECT_EQ(Toolbar_Size("16"), 16);
  EXPECT_EQ(Toolbar_Size("-3"), 16);
  EXPECT_EQ(Toolbar_Size("big"), 16);
  EXPECT_EQ(Toolbar_Size(""), 16);
  EXPECT_EQ(Toolbar_Size(nullptr), 16);
}

// The one reading of a text that comes without a severity, by each program's rule.
TEST(Severity, MarkedTextsByRule) {
  const struct {
    const char* text;
    Severity report, shell, bibliography, engine;
  } cases[] = {
      {"Run bibtex", Severity::Info, Severity::Info, Severity::Info, Severity::Trace},
      {"Running ERROR", Severity::Info, Severity::Info, Severity::Info, Severity::Error},
      {"the word Run inside", Severity::Trace, Severity::Info, Severity::Trace, Severity::Trace},
      {"INFO: x", Severity::Trace, Severity::Info, Severity::Trace, Severity::Info},
      {"an INFO with ERROR", Severity::Error, Severity::Info, Severity::Error, Severity::Info},
      {"Open file", Severity::Trace, Severity::Trace, Severity::Info, Severity::Trace},
      {"Launch x ERROR", Severity::Error, Severity::Error, Severity::Info, Severity::Error},
      {"WARNING: x", Severity::Warning, Severity::Warning, Severity::Warning, Severity::Warning},
      {"WARNING and ERROR", Severity::Warning, Severity::Warning, Severity::Warning, Severity::Warning},
      {"PS ERROR: VM", Severity::Error, Severity::Error, Severity::Error, Severity::Error},
      {"INTERNAL-ERROR: x", Severity::Error, Severity::Error, Severity::Error, Severity::Error},
      {"an error in lower case", Severity::Trace, Severity::Trace, Severity::Trace, Severity::Trace},
      {"", Severity::Trace, Severity::Trace, Severity::Trace, Severity::Trace},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Marked_Severity(c.text, kReportMarks), c.report) << c.text;
    EXPECT_EQ(Marked_Severity(c.text, kShellMarks), c.shell) << c.text;
    EXPECT_EQ(Marked_Severity(c.text, kBibliographyMarks), c.bibliography) << c.text;
    EXPECT_EQ(Marked_Severity(c.text, kEngineMarks), c.engine) << c.text;
  }
  EXPECT_EQ(Store_Kind(Severity::Error), 5);
  EXPECT_EQ(Store_Kind(Severity::Warning), 4);
}

}  // namespace
