/*
 * Forks a child that confines itself and then tries what should be denied and what should still
 * work. Each wrong outcome sets a bit, and the bits come back as the child's exit status, so 6
 * means that it both wrote and read outside. The parent makes the folders before the fork, stays
 * unconfined itself, and so can afterwards look at the disk and remove the tree.
 */
#include "platform/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// What a confined child could do, one bit each; the child ends with the bits as its status.
enum : int {
  kRanProgram = 1,
  kWroteOutside = 2,
  kReadOutside = 4,
  kMadeOutside = 8,
  kCouldNotReadInside = 16,
  kCouldNotWriteInside = 32,
  kNotApplied = 64,
};

bool CanOpen(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

TEST(Sandbox, AConfinedProcessRunsNoProgramAndTouchesNothingOutside) {
  if (platform::Sandbox_Version() == 0) GTEST_SKIP() << "this kernel has no Landlock: the sandbox cannot be tested here";
  char pattern[] = "/tmp/sandboxXXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  std::string base = pattern;
  for (const char* d : {"/read", "/write", "/outside"}) fs::create_directories(base + d);
  for (const char* f : {"/read/r.txt", "/outside/o.txt"}) std::ofstream(base + f) << "x\n";

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::SandboxFolders folders;
    // One folder in the list does not exist; the restriction must still report Applied.
    folders.read = {base + "/read", "/no/such/folder"};
    folders.write = {base + "/write"};
    std::string why;
    if (platform::Sandbox_Restrict(folders, why) != platform::SandboxResult::Applied) _exit(kNotApplied);
    int status = 0;
    pid_t p = fork();
    if (p == 0) {
      execl("/bin/true", "true", static_cast<char*>(nullptr));
      _exit(127);
    }
    int s = 0;
    // Status 0 can only come from the program itself, because a refused execl falls through to
    // _exit(127).
    if (p > 0 && waitpid(p, &s, 0) == p && WIFEXITED(s) && WEXITSTATUS(s) == 0) status |= kRanProgram;
    if (CanOpen(base + "/outside/o.txt", O_WRONLY | O_APPEND)) status |= kWroteOutside;
    if (CanOpen(base + "/outside/o.txt", O_RDONLY)) status |= kReadOutside;
    if (CanOpen(base + "/outside/new.txt", O_WRONLY | O_CREAT | O_EXCL)) status |= kMadeOutside;
    if (!CanOpen(base + "/read/r.txt", O_RDONLY)) status |= kCouldNotReadInside;
    if (!CanOpen(base + "/write/w.txt", O_WRONLY | O_CREAT | O_TRUNC)) status |= kCouldNotWriteInside;
    // _exit ends the forked copy at once, without running the exit handlers and test framework
    // state inherited from the parent.
    _exit(status);
  }
  int s = 0;
  ASSERT_EQ(waitpid(child, &s, 0), child);
  ASSERT_TRUE(WIFEXITED(s));
  EXPECT_EQ(WEXITSTATUS(s), 0) << "bits: 1 ran a program, 2 wrote outside, 4 read outside, 8 made a file outside, "
                                  "16 could not read inside, 32 could not write inside, 64 not applied";
  EXPECT_FALSE(fs::exists(base + "/outside/new.txt"));
  EXPECT_TRUE(fs::exists(base + "/write/w.txt"));
  fs::remove_all(base);
}

}  // namespace
