// The timer's side of files, which no operator reaches: auto-save of every modified buffer and the
// check for files changed on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "editor/editor.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

std::string Text(const PSEditBuffer* b) {
  std::string t;
  for (int32_t i = 0; i < b->lineCount; i++) {
    t.append(reinterpret_cast<const char*>(LineText(LineAt(b, i))), LineAt(b, i)->length);
    t += '\n';
  }
  return t;
}

TEST(Timer, AutoSaveAndTheFileCheck) {
  std::string dir = testsupport::MakeTempDir("editor-timer");
  std::string file = dir + "/t.tex";
  testsupport::WriteFile(file, "one\ntwo\n");
  int saved = Edit_BackupCopies;
  Edit_BackupCopies = -1;
  PSEditBuffer* b = Load_Buffer(file.c_str());
  ASSERT_NE(b, nullptr);
  PSEditBuffer* scratch = Load_Buffer("*scratch");
  int32_t el, ec;
  ASSERT_EQ(Buffer_InsertBytes(b, 0, 0, reinterpret_cast<const uint8_t*>("zero\n"), 5, &el, &ec), 0);
  ASSERT_EQ(Buffer_InsertBytes(scratch, 0, 0, reinterpret_cast<const uint8_t*>("x"), 1, &el, &ec), 0);
  // A copy left by an earlier run goes once the file holds the text; a buffer without a file is
  // not saved.
  testsupport::WriteFile(file + "-AutoSave", "old copy\n");
  EXPECT_EQ(AutoSave_All(true), 1);
  EXPECT_EQ(testsupport::ReadFile(file), "zero\none\ntwo\n");
  EXPECT_FALSE(fs::exists(file + "-AutoSave"));
  EXPECT_EQ(AutoSave_All(true), 0);
  // Unchanged on disk: nothing reloads.  Changed: the buffer follows and the reload is one undo
  // step.
  EXPECT_EQ(Check_Files_Changed(nullptr), 0);
  testsupport::WriteFile(file, "zero\none\nTWO and more\n");
  EXPECT_EQ(Check_Files_Changed(file.c_str()), 1);
  EXPECT_EQ(Text(b), "zero\none\nTWO and more\n");
  EXPECT_FALSE(b->flags & BUF_MODIFIED);
  ASSERT_TRUE(Undo_Buffer(b, &el, &ec));
  EXPECT_EQ(Text(b), "zero\none\ntwo\n");
  Kill_Buffer(b);
  Kill_Buffer(scratch);
  Edit_BackupCopies = saved;
  testsupport::RemoveTree(dir);
}

}  // namespace
