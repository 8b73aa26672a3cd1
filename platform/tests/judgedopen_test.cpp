/*
 * Checks that opening, removing, making and renaming are decided by the real place a path leads
 * to, not by how the path is spelled. The fixture builds an allowed folder and a secret one side
 * by side, and each judged call gets the function Below with a folder as its context. The tests
 * then place symbolic and hard links between the two, and read the files back with plain streams
 * to see that nothing outside was touched. The last one repeats the opens while a second process
 * keeps changing a link on the path.
 */
#include "platform/judgedopen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace platform;

// Reads by plain stream, apart from the functions under test. A missing file gives an empty text,
// so the comparisons with "secret\n" also show that the file still exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole content. The stream is a temporary, so the text is written out and the file
// closed by the end of the statement.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Reads from the descriptor's present position to the end or to an error, and leaves closing to
// the caller.
std::string FdText(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Allows what lies below the folder given as context.
bool Below(const std::string& real, bool, void* context) {
  // The context has to point to a std::string, as &allowed_ does in the tests, and that string
  // must live until the judged call returns.
  const std::string& folder = *static_cast<const std::string*>(context);
  // The slash is part of the comparison: with "/t/allowed" as the folder, "/t/allowed/a" passes,
  // while "/t/allowed2/a" and "/t/allowed" itself do not.
  return real.compare(0, folder.size() + 1, folder + "/") == 0;
}

class JudgedOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a constant, since mkdtemp writes the chosen name over the X characters.
    char pattern[] = "/tmp/judgedopenXXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    // Below compares real paths. If /tmp were itself a link, a base left unresolved would match
    // none of them and everything would be refused.
    base_ = fs::canonical(pattern).string();
    allowed_ = base_ + "/allowed";
    fs::create_directories(allowed_ + "/sub");
    fs::create_directories(base_ + "/secret");
    // Both folders hold a file with the same name, so a link to one folder or the other reaches a
    // file either way, and the content tells which.
    Write(base_ + "/secret/s.txt", "secret\n");
    Write(allowed_ + "/sub/s.txt", "inside\n");
  }
  void TearDown() override { fs::remove_all(base_); }
  std::string base_, allowed_;
};

TEST_F(JudgedOpen, ReadsAreJudgedByWhatIsOpen) {
  JudgedResult r;
  int fd = Open_Judged(allowed_ + "/sub/s.txt", JudgedAccess::Read, Below, &allowed_, r);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(FdText(fd), "inside\n");
  close(fd);
  // A link inside to a file outside: what is open lies outside.
  fs::create_symlink(base_ + "/secret/s.txt", allowed_ + "/link");
  // The link's own name lies below allowed_, so a judgement by the name alone would let this
  // through.
  EXPECT_EQ(Open_Judged(allowed_ + "/link", JudgedAccess::Read, Below, &allowed_, r), -1);
  EXPECT_EQ(r, JudgedResult::Refused);
  // A link inside to a file inside is fine (the TeX trees hold many).
  fs::create_symlink(allowed_ + "/sub/s.txt", allowed_ + "/good");
  fd = Open_Judged(allowed_ + "/good", JudgedAccess::Read, Below, &allowed_, r);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  // A name with nothing behind it is reported as Missing, which callers can tell from Refused.
  EXPECT_EQ(Open_Judged(allowed_ + "/none", JudgedAccess::Read, Below, &allowed_, r), -1);
  EXPECT_EQ(r, JudgedResult::Missing);
}

TEST_F(JudgedOpen, WritesNeverFollowTheLastNameNorTouchOtherNames) {
  JudgedResult r;
  fs::create_symlink(base_ + "/secret/s.txt", allowed_ + "/link");
  // The link points to a file that does not exist: a creating open that followed it would make
  // new.txt in the secret folder.
  fs::create_symlink(base_ + "/secret/new.txt", allowed_ + "/dangling");
  // A hard link has nothing to follow and its path lies inside, yet it shares its content with the
  // secret file. Writing through it has to be refused on other grounds than the path.
  fs::create_hard_link(base_ + "/secret/s.txt", allowed_ + "/hard");
  for (const char* name : {"/link", "/dangling", "/hard"}) {
    for (JudgedAccess a : {JudgedAccess::Write, JudgedAccess::Append}) {
      EXPECT_EQ(Open_Judged(allowed_ + name, a, Below, &allowed_, r), -1) << name;
      EXPECT_EQ(r, JudgedResult::Refused) << name;
    }
  }
  EXPECT_EQ(ReadAll(base_ + "/secret/s.txt"), "secret\n");
  EXPECT_FALSE(fs::exists(base_ + "/secret/new.txt"));
  // A folder link before the last name is judged by where it leads.
  fs::create_directory_symlink(base_ + "/secret", allowed_ + "/up");
  EXPECT_EQ(Open_Judged(allowed_ + "/up/s.txt", JudgedAccess::Write, Below, &allowed_, r), -1);
  EXPECT_EQ(r, JudgedResult::Refused);
  EXPECT_EQ(ReadAll(base_ + "/secret/s.txt"), "secret\n");
  // New and existing plain files.
  int fd = Open_Judged(allowed_ + "/sub/new.txt", JudgedAccess::Write, Below, &allowed_, r);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "a", 1), 1);
  close(fd);
  // Append must keep what the first open wrote: "a" and then "b" give "ab", where an emptied file
  // would hold "b" alone.
  fd = Open_Judged(allowed_ + "/sub/new.txt", JudgedAccess::Append, Below, &allowed_, r);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "b", 1), 1);
  close(fd);
  EXPECT_EQ(ReadAll(allowed_ + "/sub/new.txt"), "ab");
  // Emptied only after the judgement: a refused write leaves the file whole.
  std::string nothing = base_ + "/nowhere";
  // The context is a folder that holds none of the paths, so Below turns down a file that was
  // writable a moment ago.
  EXPECT_EQ(Open_Judged(allowed_ + "/sub/new.txt", JudgedAccess::Write, Below, &nothing, r), -1);
  EXPECT_EQ(ReadAll(allowed_ + "/sub/new.txt"), "ab");
}

TEST_F(JudgedOpen, RemoveMakeAndRenameGoThroughTheOpenedParent) {
  fs::create_directory_symlink(base_ + "/secret", allowed_ + "/up");
  EXPECT_EQ(Remove_Judged(allowed_ + "/up/s.txt", Below, &allowed_), JudgedResult::Refused);
  EXPECT_EQ(MakeDir_Judged(allowed_ + "/up/d", Below, &allowed_), JudgedResult::Refused);
  // A rename is judged at both ends: here the target lies outside, in the next call the source
  // does.
  EXPECT_EQ(Rename_Judged(allowed_ + "/sub/s.txt", allowed_ + "/up/t.txt", Below, &allowed_), JudgedResult::Refused);
  EXPECT_EQ(Rename_Judged(allowed_ + "/up/s.txt", allowed_ + "/t.txt", Below, &allowed_), JudgedResult::Refused);
  EXPECT_TRUE(fs::exists(base_ + "/secret/s.txt"));
  EXPECT_FALSE(fs::exists(base_ + "/secret/d"));
  EXPECT_EQ(MakeDir_Judged(allowed_ + "/d", Below, &allowed_), JudgedResult::Ok);
  // This also shows that the refused renames above left s.txt in its place.
  EXPECT_EQ(Rename_Judged(allowed_ + "/sub/s.txt", allowed_ + "/d/t.txt", Below, &allowed_), JudgedResult::Ok);
  EXPECT_EQ(Remove_Judged(allowed_ + "/d/t.txt", Below, &allowed_), JudgedResult::Ok);
  EXPECT_EQ(Remove_Judged(allowed_ + "/d/t.txt", Below, &allowed_), JudgedResult::Missing);
  // ".." as the last name would lead to the parent of the allowed folder, and it is refused.
  EXPECT_EQ(Remove_Judged(allowed_ + "/..", Below, &allowed_), JudgedResult::Refused);
}

// A second process flips a link between a folder inside and one outside while this one opens
// through it, reading and writing: no open ever reaches the file outside.
TEST_F(JudgedOpen, ALinkFlippedDuringALoopOfOpensNeverLeadsOutside) {
  std::string link = allowed_ + "/flip";
  std::string inside = allowed_ + "/sub", outside = base_ + "/secret";
  fs::create_directory_symlink(inside, link);
  pid_t flipper = fork();
  ASSERT_GE(flipper, 0);
  if (flipper == 0) {
    std::string next = allowed_ + "/flip.next";
    // Even counts point the link outside and odd ones inside. The loop has no end of its own; the
    // parent kills the process.
    for (unsigned i = 0;; i++) {
      unlink(next.c_str());
      // symlink cannot replace an existing name, so the new link is made beside the old one and
      // renamed over it. The rename is atomic, so the parent finds one link or the other but no
      // gap.
      if (symlink(i % 2 ? inside.c_str() : outside.c_str(), next.c_str()) == 0) rename(next.c_str(), link.c_str());
    }
  }
  int reads = 0, writes = 0, leaked = 0;
  for (int i = 0; i < 4000; i++) {
    JudgedResult r;
    int fd = Open_Judged(link + "/s.txt", JudgedAccess::Read, Below, &allowed_, r);
    if (fd >= 0) {
      reads++;
      if (FdText(fd) != "inside\n") leaked++;
      close(fd);
    }
    // Both kinds of writing take turns: odd rounds use Write, even ones Append.
    fd = Open_Judged(link + "/s.txt", i % 2 ? JudgedAccess::Write : JudgedAccess::Append, Below, &allowed_, r);
    if (fd >= 0) {
      writes++;
      close(fd);
      // An open for Write empties the file. Without putting the text back, the next read would
      // find "" and be counted as a leak.
      Write(inside + "/s.txt", "inside\n");
    }
  }
  // The flipper has to be gone before TearDown, or it would go on making links in the folder being
  // removed.
  kill(flipper, SIGKILL);
  waitpid(flipper, nullptr, 0);
  EXPECT_EQ(leaked, 0);
  EXPECT_EQ(ReadAll(outside + "/s.txt"), "secret\n");
  // The loop did reach the file inside, so it was not refused wholesale.
  EXPECT_GT(reads + writes, 0);
}

}  // namespace
