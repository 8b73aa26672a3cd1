/*
 * Exercises basic system services against the real kernel: the choice of the runtime folder,
 * telling processes apart, copying files, named locks and the text of the last error. The lock
 * tests fork a second process, since a lock that nests in its owner can only be seen to exclude
 * from outside. Tests that make folders or lock files take them away again, and the one that
 * changes XDG_RUNTIME_DIR restores it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/errtext.h"
#include "platform/shm.h"
#include "platform/system.h"
#include "testsupport.h"

namespace {

TEST(RuntimeDir, UntrustedXdgFolderIsNotUsed) {
  std::string open = testsupport::MakeTempDir("rt");
  // Readable by others is enough to disqualify the folder; chmod sets the mode exactly, whatever
  // the umask is.
  chmod(open.c_str(), 0755);
  const char* saved = getenv("XDG_RUNTIME_DIR");
  std::string keep = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
  std::string dir, error;
  ASSERT_TRUE(platform::RuntimeDir(dir, error)) << error;
  // The fallback carries the user id, so each user has a folder of their own under /tmp.
  EXPECT_EQ(dir, "/tmp/Varnel-" + std::to_string(getuid()));
  // The same folder with mode 0700 is accepted, so it was the mode that ruled it out before.
  chmod(open.c_str(), 0700);
  ASSERT_TRUE(platform::RuntimeDir(dir, error));
  EXPECT_EQ(dir, open);
  if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  testsupport::RemoveTree(open);
}

TEST(Processes, StartTimeTellsAReusedIdApart) {
  int self = platform::CurrentProcessId();
  uint64_t start = platform::ProcessStartTime(self);
  EXPECT_NE(start, 0u);
  EXPECT_TRUE(platform::ProcessAlive(self, start));
  // The id is right but the start time is off by one, as it would be for a later process that was
  // given the same id.
  EXPECT_FALSE(platform::ProcessAlive(self, start + 1));
  pid_t child = fork();
  if (child == 0) _exit(0);
  // The child has to be reaped first: until then it remains as a zombie and its id is still taken.
  waitpid(child, nullptr, 0);
  // A start time of 0 means that there is no such process, which is why a live one must give
  // something else.
  EXPECT_EQ(platform::ProcessStartTime(child), 0u);
  EXPECT_FALSE(platform::ProcessAlive(child, start));
  EXPECT_FALSE(platform::ProcessAlive(0, 0));
}

TEST(Files, CopyResults) {
  std::string dir = testsupport::MakeTempDir("copy");
  // The length counts 5 letters, the zero byte and 8 more characters: 14. A copy that treated the
  // content as a C string would stop after 5.
  testsupport::WriteFile(dir + "/a", std::string("bytes\0and more", 14));
  EXPECT_EQ(platform::CopyFile(dir + "/a", dir + "/b"), platform::CopyResult::Ok);
  EXPECT_EQ(testsupport::ReadFile(dir + "/b"), std::string("bytes\0and more", 14));
  EXPECT_EQ(platform::CopyFile(dir + "/missing", dir + "/c"), platform::CopyResult::NoSource);
  EXPECT_EQ(platform::CopyFile(dir + "/a", dir + "/no/such/folder/c"), platform::CopyResult::CannotWrite);
  EXPECT_TRUE(platform::MakeDirectories(dir + "/x/y/z"));
  EXPECT_TRUE(platform::DirectoryExists(dir + "/x/y/z"));
  EXPECT_FALSE(platform::FileExists(dir + "/x"));
  testsupport::RemoveTree(dir);
}

TEST(Locks, NamedMutexNestsAndExcludesOtherProcesses) {
  std::string error;
  platform::NamedMutex mutex;
  // The process id in the name keeps test runs going on at the same time from sharing a lock.
  std::string name = "varnel-test-mutex-" + std::to_string(getpid());
  ASSERT_TRUE(platform::NamedMutex_Open(mutex, name, error)) << error;
  platform::NamedMutex_Lock(mutex);
  // The second lock by the owner returns at once and only raises the depth. After the one unlock
  // below, the depth is 1 and the lock is still held.
  platform::NamedMutex_Lock(mutex);
  platform::NamedMutex_Unlock(mutex);
  // Still held once: another process cannot take it.
  pid_t child = fork();
  if (child == 0) {
    platform::NamedMutex other;
    std::string e;
    platform::NamedMutex_Open(other, name, e);
    // The child needs its own open of the file, since flock belongs to the open file and the
    // inherited descriptor would share the parent's lock. LOCK_NB makes it fail instead of
    // waiting; exit code 0 means that the lock was refused.
    _exit(flock(other.fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0);
  }
  int status;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  platform::NamedMutex_Unlock(mutex);
  platform::NamedMutex_Close(mutex);
  std::string dir;
  platform::RuntimeDir(dir, error);
  unlink((dir + "/" + name).c_str());
}

// The timed attempt: it fails while another process holds the mutex (after about the time
// given), nests in its owner, and succeeds once the holder has gone.
TEST(Locks, NamedMutexTimedAttempt) {
  std::string error;
  std::string name = "varnel-test-timed-" + std::to_string(getpid());
  // The holder writes its byte only after it has the lock, so the timed attempt cannot start too
  // early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    platform::NamedMutex held;
    std::string e;
    platform::NamedMutex_Open(held, name, e);
    platform::NamedMutex_Lock(held);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  platform::NamedMutex mutex;
  ASSERT_TRUE(platform::NamedMutex_Open(mutex, name, error)) << error;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::NamedMutex_TryLockFor(mutex, 100));
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // 90 and not 100 leaves some room for rounding and the timer's grain.
  EXPECT_GE(waited, 90);
  // An attempt that timed out must not count as a lock; otherwise the later unlocks would not
  // balance.
  EXPECT_EQ(mutex.depth, 0);
  kill(holder, SIGKILL);  // an abandoned mutex is free
  int status;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(platform::NamedMutex_TryLockFor(mutex, 100));
  // In the owner even a limit of 0 succeeds, because nesting does not wait. The depth is then 2
  // and takes two unlocks.
  EXPECT_TRUE(platform::NamedMutex_TryLockFor(mutex, 0));
  EXPECT_EQ(mutex.depth, 2);
  platform::NamedMutex_Unlock(mutex);
  platform::NamedMutex_Unlock(mutex);
  platform::NamedMutex_Close(mutex);
  close(ready[0]);
  close(ready[1]);
  std::string dir;
  platform::RuntimeDir(dir, error);
  unlink((dir + "/" + name).c_str());
}

TEST(ErrorText, SameBufferLaterText) {
  errno = ENOENT;
  const char* first = Last_Error_Text();
  // The text is copied before the next call, which writes over the buffer that first points to.
  std::string firstText = first;
  errno = EACCES;
  const char* second = Last_Error_Text();
  // This compares the pointers, not the texts: both calls hand out the same buffer, so a caller
  // who wants to keep a text has to copy it.
  EXPECT_EQ(first, second);
  EXPECT_NE(firstText, second);
  EXPECT_STREQ(second, "Permission denied");
}

}  // namespace
