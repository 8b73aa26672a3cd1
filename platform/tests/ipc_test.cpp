// The meeting folder of an installation's programs, its socket paths and the instance lock across
// processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ipc.h"
#include "testsupport.h"

namespace {

// The key holds only letters and digits, so it appears unchanged in the folder name, and the tests
// below build their expected paths from "ipc-" and this text.
constexpr const char* kKey = "K3Y0TEST00000000000000AB";

// Points XDG_RUNTIME_DIR at a fresh folder for each test, so the sockets and locks made here land
// below run_ and do not meet those of programs in real use.
class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("ipc");
    run_ = dir_ + "/run";
    // Mode 0700 matters: the runtime folder has to be closed to other users, or it is passed over
    // in favour of one under /tmp and the expected paths no longer match.
    mkdir(run_.c_str(), 0700);
    const char* old = getenv("XDG_RUNTIME_DIR");
    hadOld_ = old != nullptr;
    // The text is copied because the pointer from getenv may no longer hold after setenv. hadOld_
    // keeps a variable that was unset apart from one that was set but empty.
    if (old) old_ = old;
    setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    testsupport::RemoveTree(dir_);
  }

  // What a child process (forked, so with this environment) makes of a service name.
  static std::string PathInChild(const std::string& service) {
    // The child works out the path and sends it through a pipe; the parent reads to the end and
    // then reaps the child. A failure comes back as "pipe" or "error", which equals no real path,
    // so the caller's comparison fails.
    int fds[2];
    if (pipe(fds) != 0) return "pipe";
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::string path, error;
      if (!platform::Ipc_ServicePath(kKey, service, path, error)) path = "error";
      ssize_t w = write(fds[1], path.data(), path.size());
      // _exit leaves at once, so the forked copy neither goes on with the remaining tests nor
      // flushes output buffers it shares with the parent.
      _exit(w == static_cast<ssize_t>(path.size()) ? 0 : 1);
    }
    // The parent has to drop its own write end first: while it stays open, the read loop below
    // sees no end of file and hangs.
    close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
  }

  std::string dir_, run_, old_;
  bool hadOld_ = false;
};

TEST_F(IpcTest, ServicePathsAreThoseOfTheInstallationAndFitASocket) {
  std::string path, error;
  ASSERT_TRUE(platform::Ipc_ServicePath(kKey, "Varnel.DDE.Console", path, error)) << error;
  const std::string folder = run_ + "/ipc-" + kKey;
  EXPECT_EQ(path, folder + "/Varnel.DDE.Console");
  struct stat st {};
  // lstat looks at the name itself, so a link to a folder would not pass as the folder.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());

  // Names that cannot stand as a path component, or that would not fit a socket address, are
  // hashed; every process hashes them alike.
  const std::string longName(200, 'n');
  const std::string slashed = "Varnel/DDE/../x";
  // The last name is built with an explicit length of 3, so the zero byte stays inside it instead
  // of ending the string at "a".
  for (const std::string& name : {longName, slashed, std::string(".."), std::string("a\0b", 3)}) {
    ASSERT_TRUE(platform::Ipc_ServicePath(kKey, name, path, error)) << error;
    const std::string file = path.substr(folder.size() + 1);
    // 34 characters are "h-" and the 32 hex digits of an MD5 sum, whatever the length of the name
    // that went in.
    EXPECT_EQ(file.size(), 34u) << file;
    EXPECT_EQ(file.substr(0, 2), "h-");
    EXPECT_EQ(file.find_first_not_of("0123456789abcdef", 2), std::string::npos) << file;
    EXPECT_LE(path.size(), platform::kIpcMaxSocketPath);
    EXPECT_EQ(PathInChild(name), path) << "the same in another process";
  }
  std::string longPath, other;
  ASSERT_TRUE(platform::Ipc_ServicePath(kKey, longName, longPath, error));
  // The two names share their first 200 characters, so a name that was merely cut to fit would
  // come out the same for both.
  ASSERT_TRUE(platform::Ipc_ServicePath(kKey, longName + "x", other, error));
  EXPECT_NE(other, longPath) << "other names, other hashes";
  EXPECT_EQ(platform::Ipc_HashedName(""), "h-d41d8cd98f00b204e9800998ecf8427e") << "MD5 of nothing";

  // Another installation meets in another folder.
  ASSERT_TRUE(platform::Ipc_ServicePath("OTHERKEY", "Varnel.DDE.Console", other, error));
  EXPECT_EQ(other, run_ + "/ipc-OTHERKEY/Varnel.DDE.Console");

  // Keys and names that are no keys and names.
  for (const std::string& key : {std::string(""), std::string(".."), std::string("a/b"), std::string("x y")})
    EXPECT_FALSE(platform::Ipc_ServicePath(key, "s", path, error)) << key;
  // An empty service name is refused here, although Ipc_HashedName itself gives a hash for the
  // empty text.
  EXPECT_FALSE(platform::Ipc_ServicePath(kKey, "", path, error));
}

TEST_F(IpcTest, AFolderThatIsNotOursIsRefusedAndLeftAlone) {
  std::string folder, error;
  // Open to others.
  const std::string loose = run_ + "/ipc-LOOSE";
  ASSERT_EQ(mkdir(loose.c_str(), 0755), 0);
  // The mode given to mkdir is reduced by the umask: with 077 the folder would come out as 0700
  // and be accepted. chmod sets 0755 whatever the umask is.
  chmod(loose.c_str(), 0755);
  EXPECT_FALSE(platform::Ipc_Folder("LOOSE", folder, error));
  EXPECT_NE(error.find("not a private folder"), std::string::npos) << error;
  struct stat st {};
  ASSERT_EQ(stat(loose.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "left as it was";
  // A link to a private folder is not followed.
  const std::string target = dir_ + "/elsewhere";
  // The target is itself private and ours, so the refusal below can only come from the link.
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(symlink(target.c_str(), (run_ + "/ipc-LINKED").c_str()), 0);
  EXPECT_FALSE(platform::Ipc_Folder("LINKED", folder, error));
  std::string path;
  EXPECT_FALSE(platform::Ipc_ServicePath("LINKED", "s", path, error));
  // A file in the folder's place.
  testsupport::WriteFile(run_ + "/ipc-FILE", "x");
  EXPECT_FALSE(platform::Ipc_Folder("FILE", folder, error));
  EXPECT_EQ(testsupport::ReadFile(run_ + "/ipc-FILE"), "x");
}

TEST_F(IpcTest, TheInstanceLockAcrossProcesses) {
  const std::string name = "Varnel-Console-tester";
  EXPECT_FALSE(platform::InstanceLock_Held(kKey, name)) << "no lock file yet";
  // The pipe is the signal between the two processes: the child writes one byte after its attempt
  // at the lock, and the parent goes on only once it has read it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    platform::InstanceLock lock;
    std::string error;
    char c = lock.Take(kKey, name, error) == platform::InstanceLock::State::First ? '1' : '0';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    // The child keeps its lock object alive until it is killed. The loop is there because pause
    // returns after a handled signal.
    for (;;) pause();
  }
  // With the parent's write end closed, a child that dies early makes the read below return 0 and
  // fail the test instead of blocking it.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, '1');

  std::string error;
  platform::InstanceLock second;
  EXPECT_EQ(second.Take(kKey, name, error), platform::InstanceLock::State::Running);
  EXPECT_FALSE(second.Held());
  EXPECT_TRUE(platform::InstanceLock_Held(kKey, name));
  std::string path;
  ASSERT_TRUE(platform::Ipc_LockPath(kKey, name, path, error));
  EXPECT_EQ(path, run_ + "/ipc-" + kKey + "/" + name + ".lock");
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The holder killed: the kernel lets go of its lock; the file stays and is taken again.
  kill(holder, SIGKILL);
  int status = 0;
  // Once waitpid has returned, the child's descriptors are closed, so the lock is gone before it
  // is asked about.
  waitpid(holder, &status, 0);
  EXPECT_FALSE(platform::InstanceLock_Held(kKey, name));
  EXPECT_EQ(second.Take(kKey, name, error), platform::InstanceLock::State::First) << error;
  EXPECT_TRUE(platform::InstanceLock_Held(kKey, name)) << "held by this process now";
  platform::InstanceLock third;
  // The lock belongs to the object, not to the process: a second object in the same process is
  // shut out until Release is called on the first.
  EXPECT_EQ(third.Take(kKey, name, error), platform::InstanceLock::State::Running);
  second.Release();
  EXPECT_EQ(third.Take(kKey, name, error), platform::InstanceLock::State::First);
}

TEST_F(IpcTest, ALockPathThatIsNoFileOfOursIsNotUsed) {
  std::string path, error;
  // Besides giving the path, this call makes the folder; without that the symlink below would have
  // no place to stand.
  ASSERT_TRUE(platform::Ipc_LockPath(kKey, "Varnel-Messages-x", path, error));
  // The target does not exist, so an open that followed the link and created the file would leave
  // a trace there, which the lstat below looks for.
  const std::string target = dir_ + "/not-to-be-made";
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  platform::InstanceLock lock;
  EXPECT_EQ(lock.Take(kKey, "Varnel-Messages-x", error), platform::InstanceLock::State::Unknown);
  EXPECT_FALSE(lock.Held());
  EXPECT_FALSE(platform::InstanceLock_Held(kKey, "Varnel-Messages-x"));
  struct stat st {};
  EXPECT_NE(lstat(target.c_str(), &st), 0) << "the link is not followed";
  unlink(path.c_str());
  // A folder at the lock's path gives Unknown as well: no lock can be taken, yet nothing says that
  // another instance runs.
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(lock.Take(kKey, "Varnel-Messages-x", error), platform::InstanceLock::State::Unknown);
}

}  // namespace
