// The model's views and names where the operators cannot reach: shown lines, backup names.
#include <gtest/gtest.h>

#include "editor/editor.h"

namespace {

TEST(Views, AlignCursorKeepsTheMargins) {
  PSEditBuffer* b = Buffer_New("*align");
  ASSERT_EQ(Insert_Lines(b, 0, 300), 300);
  Viewport* v = Create_View(b, 0);
  ASSERT_NE(v, nullptr);
  v->rows = 10;
  v->cols = 80;
  v->top = 100;
  struct {
    int32_t cursor, expected, bits;
  } cases[] = {{50, 102, 1}, {200, 107, 1}, {105, 105, 0}, {102, 102, 0}, {107, 107, 0}};
  for (auto c : cases) {
    v->cursor = EditPos{c.cursor, 0};
    EXPECT_EQ(Align_Cursor(v), c.bits) << c.cursor;
    EXPECT_EQ(v->cursor.line, c.expected) << c.cursor;
  }
  // Fewer shown lines than twice the margin and one: no line margin.
  v->rows = 4;
  // Four rows cannot hold two margins of two and a line between them, so 99 moves only to the top
  // line, 100, not to 102.
  v->cursor = EditPos{99, 0};
  Align_Cursor(v);
  EXPECT_EQ(v->cursor.line, 100);
  Kill_Buffer(b);
}

TEST(Views, ColumnsSaturateAndPositionsUse64Bits) {
  EXPECT_EQ(SatCol(100000), 32767);
  EXPECT_EQ(SatCol(-100000), -32768);
  EXPECT_EQ(SatLine(int64_t{1} << 40), INT32_MAX);
  PSEditBuffer* b = Buffer_New("*wide");
  int32_t el, ec;
  ASSERT_EQ(Buffer_InsertBytes(b, 0, 0, reinterpret_cast<const uint8_t*>("ab\ncd"), 5, &el, &ec), 0);
  ShiftResult r = Pos_Shift(b, 0, 0, INT64_C(5000000000));
  EXPECT_EQ(r.line, 2);
  EXPECT_EQ(r.col, 0);
  EXPECT_EQ(r.rest, INT64_C(5000000000) - 6);
  r = Pos_Shift(b, 1, 1, -INT64_C(5000000000));
  EXPECT_EQ(r.line, 0);
  EXPECT_EQ(r.rest, -INT64_C(5000000000) + 4);
  Kill_Buffer(b);
}

TEST(Names, BackupsNeverTakeAnExistingName) {
  PSEditBuffer* b = Buffer_New("/d/a.tex");
  // The setting is global, so it is put back below for the tests that follow.
  int saved = Edit_BackupCopies;
  Edit_BackupCopies = 1000;
  std::string first = Backup_Name(b, 0);
  EXPECT_EQ(first.rfind("/d/a.tex.Backup-", 0), 0u) << first;
  // Number 0 adds nothing, 1 to 25 add the letters B to Z, and from 26 on a count follows the Z:
  // 30 gives Z5, as 30 - 25 = 5.
  EXPECT_EQ(Backup_Name(b, 1), first + "B");
  EXPECT_EQ(Backup_Name(b, 25), first + "Z");
  EXPECT_EQ(Backup_Name(b, 26), first + "Z1");
  EXPECT_EQ(Backup_Name(b, 30), first + "Z5");
  Edit_BackupCopies = 0;
  EXPECT_EQ(Backup_Name(b, 0).rfind("/d/a.tex.Backup-", 0), 0u);
  Edit_BackupCopies = saved;
  // Only the last extension of the file name is replaced, and it becomes the key. A dot in a
  // directory name does not count, and a name without an extension gets the key ".".
  struct {
    const char* file;
    const char* ddf;
    const char* key;
  } places[] = {{"paper.tex", "paper.ddf", "tex"},
                {"/x/paper.sty", "/x/paper.ddf", "sty"},
                {"/x.d/README", "/x.d/README.ddf", "."},
                {"/x.d/a.b.c", "/x.d/a.b.ddf", "c"}};
  for (auto p : places) {
    std::string ddf, key;
    LineMarks_Place(p.file, &ddf, &key);
    EXPECT_EQ(ddf, p.ddf);
    EXPECT_EQ(key, p.key);
  }
  Kill_Buffer(b);
}

TEST(Buffers, DuplicateCopiesTextAndWrapButNoMarkers) {
  PSEditBuffer* from = Buffer_New("*from");
  PSEditBuffer* to = Buffer_New("*to");
  int32_t el, ec;
  ASSERT_EQ(Buffer_InsertBytes(from, 0, 0, reinterpret_cast<const uint8_t*>("one\n\nthree"), 10, &el, &ec), 0);
  ASSERT_TRUE(Set_LineMarker(from, 0, 5));
  ASSERT_TRUE(Set_LineCont(from, 1, 1));
  ASSERT_EQ(Buffer_InsertBytes(to, 0, 0, reinterpret_cast<const uint8_t*>("old\nold"), 7, &el, &ec), 0);
  // These flags are set beforehand so that the check below proves the copy clears them.
  to->flags |= BUF_TEXSOURCE | BUF_UNDO | BUF_MODIFIED;
  ASSERT_EQ(buf_dup(from, to), 1);
  ASSERT_EQ(to->lineCount, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(LineText(LineAt(to, 2))), LineAt(to, 2)->length), "three");
  EXPECT_EQ(LineAt(to, 0)->marker, 0);
  // An empty continuation line is the one shared body, so the addresses are compared, not the
  // contents.
  EXPECT_EQ(LineAt(to, 1), &Edit_EmptyContBody);
  EXPECT_EQ(to->flags & (BUF_TEXSOURCE | BUF_UNDO | BUF_MODIFIED), 0u);
  EXPECT_TRUE(to->flags & BUF_NOTBACKED);
  EXPECT_TRUE(Edit_CheckBuffer(to, nullptr));
  Kill_Buffer(from);
  Kill_Buffer(to);
}

}  // namespace
