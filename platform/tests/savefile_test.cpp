// Saving through a temporary file: the link stays a link, the mode stays, backups never replace a
// file, and a save given up leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/savefile.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

int Entries(const std::string& dir) {
  int n = 0;
  for (auto& e : fs::directory_iterator(dir)) n += !e.path().empty();
  return n;
}

TEST(SaveFile, ReplacesTheLinksTargetKeepingItsModeAndMakesTheBackupFirst) {
  std::string dir = testsupport::MakeTempDir("savefile");
  std::string real = dir + "/real.tex", link = dir + "/link.tex", backup = dir + "/real.tex.bak";
  testsupport::WriteFile(real, "old text\n");
  chmod(real.c_str(), 0604);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  platform::SaveFile save;
  ASSERT_TRUE(save.Begin(link)) << save.Error();
  EXPECT_EQ(save.Target(), fs::canonical(real).string());
  ASSERT_TRUE(save.Write("new text\n", 9));
  ASSERT_TRUE(save.Commit(backup)) << save.Error();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testsupport::ReadFile(real), "new text\n");
  EXPECT_EQ(testsupport::ReadFile(backup), "old text\n");
  struct stat st;
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  // A backup name that is taken refuses the save: the file stays as it was.
  ASSERT_TRUE(save.Begin(real));
  save.Write("third\n", 6);
  EXPECT_FALSE(save.Commit(backup));
  EXPECT_EQ(testsupport::ReadFile(real), "new text\n");
  EXPECT_EQ(testsupport::ReadFile(backup), "old text\n");
  // Given up: nothing left behind.
  ASSERT_TRUE(save.Begin(real));
  save.Write("fourth\n", 7);
  save.Abort();
  EXPECT_EQ(Entries(dir), 3);
  testsupport::RemoveTree(dir);
}

TEST(SaveFile, ANewFileInAFolderThatCannotBeWrittenFails) {
  platform::SaveFile save;
  EXPECT_FALSE(save.Begin("/proc/no-such-folder/file.tex"));
  EXPECT_FALSE(save.Error().empty());
  EXPECT_FALSE(save.Commit(""));
}

}  // namespace
