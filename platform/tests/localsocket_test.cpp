// Service sockets of the runtime folder: their paths, what stands at a path, a peer's user.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/localsocket.h"
#include "testsupport.h"

namespace {

using platform::LocalSocketState;

// Gives each test a private runtime folder of its own through XDG_RUNTIME_DIR and puts the former
// value back afterwards, so no socket of a running program is probed or removed.
class LocalSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("lsock");
    run_ = dir_ + "/run";
    mkdir(run_.c_str(), 0700);
    const char* old = getenv("XDG_RUNTIME_DIR");
    hadOld_ = old != nullptr;
    // Copied, since the pointer from getenv may not outlive the setenv below.
    if (old) old_ = old;
    setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    testsupport::RemoveTree(dir_);
  }
  // A socket bound at the path, listening or not; the descriptor (closed by the caller).
  int Bound(const std::string& path, bool listening) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    // bind makes the socket file at the path. Closing the descriptor later does not remove that
    // file, and the stale case below rests on this.
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (listening) {
      EXPECT_EQ(listen(fd, 4), 0);
    }
    return fd;
  }
  std::string dir_, run_, old_;
  bool hadOld_ = false;
};

TEST_F(LocalSocketTest, ServicePathsStayInTheRuntimeFolder) {
  std::string path, error;
  ASSERT_TRUE(platform::LocalSocket_ServicePath("Varnel.DDE.SV42", path, error)) << error;
  EXPECT_EQ(path, run_ + "/Varnel.DDE.SV42");
  // Names that cannot stand as one path component or do not fit a socket address are refused here;
  // Ipc_ServicePath hashes such names instead, apart from the empty one.
  for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                 std::string("x\0y", 3), std::string(200, 'n')})
    EXPECT_FALSE(platform::LocalSocket_ServicePath(bad, path, error)) << bad;
}

TEST_F(LocalSocketTest, WhatStandsAtAPath) {
  const std::string path = run_ + "/svc";
  EXPECT_EQ(platform::LocalSocket_Probe(path), LocalSocketState::Absent);
  // With nothing at the path the answer is true: the result says that the path is free, not that
  // something was removed.
  EXPECT_TRUE(platform::LocalSocket_RemoveStale(path));
  testsupport::WriteFile(path, "a file\n");
  EXPECT_EQ(platform::LocalSocket_Probe(path), LocalSocketState::NotSocket);
  EXPECT_FALSE(platform::LocalSocket_RemoveStale(path));
  EXPECT_EQ(testsupport::ReadFile(path), "a file\n");
  unlink(path.c_str());
  ASSERT_EQ(symlink("/tmp", path.c_str()), 0);
  EXPECT_EQ(platform::LocalSocket_Probe(path), LocalSocketState::NotSocket) << "a link is never followed";
  unlink(path.c_str());
  // Nobody calls accept. The kernel completes connections into the backlog, so listening alone is
  // enough to count as answering.
  int live = Bound(path, true);
  EXPECT_EQ(platform::LocalSocket_Probe(path), LocalSocketState::Answering);
  EXPECT_FALSE(platform::LocalSocket_RemoveStale(path));
  // The file stays but no process listens behind it, so a connection is refused: that makes the
  // socket stale, and RemoveStale may take it away.
  close(live);
  EXPECT_EQ(platform::LocalSocket_Probe(path), LocalSocketState::Stale);
  EXPECT_TRUE(platform::LocalSocket_RemoveStale(path));
  EXPECT_EQ(platform::LocalSocket_Probe(path), LocalSocketState::Absent);
}

TEST_F(LocalSocketTest, PeerUser) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // A start value that differs from the usual user's id, so the comparison shows that the call
  // filled it in.
  uint32_t uid = 12345;
  EXPECT_TRUE(platform::LocalSocket_PeerUid(pair[0], uid));
  EXPECT_EQ(uid, platform::CurrentUserId());
  close(pair[0]);
  close(pair[1]);
  EXPECT_FALSE(platform::LocalSocket_PeerUid(-1, uid));
  // A pipe's descriptor is open and valid, but it is no socket and has no peer to ask about.
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  EXPECT_FALSE(platform::LocalSocket_PeerUid(pipes[0], uid));
  close(pipes[0]);
  close(pipes[1]);
}

}  // namespace
