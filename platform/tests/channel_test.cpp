// Named events and the setup-request channel, both ends in this process.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/event.h"
#include "platform/process.h"
#include "platform/setupchannel.h"
#include "testsupport.h"

namespace {

// Every test gets a runtime folder of its own, so that parallel tests never meet.
class RuntimeFolderTest : public ::testing::Test {
 protected:
  // The variable holds for the whole process, so it is set before a test starts threads and put
  // back only after they have been joined.
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("chan");
    run_ = dir_ + "/run";
    mkdir(run_.c_str(), 0700);
    const char* old = getenv("XDG_RUNTIME_DIR");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
  }
  // hadOld_ keeps a variable that was set but empty apart from one that was not set at all.
  void TearDown() override {
    if (hadOld_) setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    testsupport::RemoveTree(dir_);
  }
  std::string dir_, run_, old_;
  bool hadOld_ = false;
};

using EventTest = RuntimeFolderTest;

// Both holders must see one state: set through a, taken by a wait on b, then set through b and
// reset through a. A timeout of 0 only polls.
TEST_F(EventTest, AutoResetAndSharedBetweenHolders) {
  platform::NamedEvent a, b;
  std::string error;
  ASSERT_TRUE(platform::NamedEvent_Create(a, "Test Event", error)) << error;
  ASSERT_TRUE(platform::NamedEvent_OpenExisting(b, "Test Event", error)) << error;
  EXPECT_FALSE(platform::NamedEvent_Wait(b, 0));
  platform::NamedEvent_Set(a);
  platform::NamedEvent_Set(a);  // setting a set event changes nothing
  EXPECT_TRUE(platform::NamedEvent_Wait(b, 1000));
  EXPECT_FALSE(platform::NamedEvent_Wait(a, 0)) << "one wait resets it";
  platform::NamedEvent_Set(b);
  platform::NamedEvent_Reset(a);
  EXPECT_FALSE(platform::NamedEvent_Wait(b, 0));
  platform::NamedEvent_Close(a);
  platform::NamedEvent_Close(b);
}

TEST_F(EventTest, GoneWithItsLastHolder) {
  platform::NamedEvent a;
  std::string error;
  EXPECT_FALSE(platform::NamedEvent_OpenExisting(a, "Test Event", error)) << "never made";
  ASSERT_TRUE(platform::NamedEvent_Create(a, "Test Event", error));
  platform::NamedEvent_Set(a);
  platform::NamedEvent_Close(a);
  // The file stays, the event does not: nobody holds it, and its state went with it.
  EXPECT_FALSE(platform::NamedEvent_OpenExisting(a, "Test Event", error));
  // The event was set when its last holder closed it. Made again over the file left behind, it has
  // to start unset.
  ASSERT_TRUE(platform::NamedEvent_Create(a, "Test Event", error));
  EXPECT_FALSE(platform::NamedEvent_Wait(a, 0));
  platform::NamedEvent_Close(a);
}

TEST_F(EventTest, RefusesWhatIsNoEvent) {
  testsupport::WriteFile(run_ + "/Plain File", "x");
  // The link's target exists, so the refusal cannot come from a dangling link.
  symlink("/tmp", (run_ + "/A Link").c_str());
  platform::NamedEvent e;
  std::string error;
  EXPECT_FALSE(platform::NamedEvent_Create(e, "Plain File", error));
  EXPECT_FALSE(platform::NamedEvent_Create(e, "A Link", error));
  EXPECT_FALSE(platform::NamedEvent_Create(e, "a/b", error));
}

using ChannelTest = RuntimeFolderTest;

// Serves `count` requests on its own thread, each after `delayMs`; the items are collected.
struct TestServer {
  platform::SetupServer server;
  std::thread thread;
  // Filled by the server thread without a lock, so tests read items and windows only after Finish
  // has joined it.
  std::vector<std::string> items;
  std::vector<int> windows;

  bool Open() {
    std::string error;
    return platform::SetupServer_Open(server, error);
  }
  // The thread uses this object through its captured pointer, so the object must stay alive and
  // Finish must run before it is destroyed; destroying a joinable std::thread ends the process.
  void Serve(int count, int delayMs, bool dieOnLast = false) {
    thread = std::thread([=, this] {
      for (int served = 0; served < count;) {
        platform::SetupConnection requester;
        TNSSetupRequest request;
        // Timeouts and connections that bring no request do not count towards served. The thread
        // ends only after count real requests, so a test that sends fewer would hang in Finish.
        if (platform::SetupServer_Next(server, requester, request, 5000) != 1) continue;
        // Both ends run in this process, so the server's pid in the request is our own.
        EXPECT_EQ(request.serverPid, getpid());
        items.push_back(request.item);
        windows.push_back(request.window);
        // Sleeping between taking a request and completing it is what makes the server busy for
        // the other requesters.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        served++;
        if (dieOnLast && served == count) {
          // As a killed server: the connection and the socket go without a word.
          platform::SetupRequest_Close(requester);
          close(server.fd);
          // Finish still calls SetupServer_Close, and the old descriptor number may belong to
          // something else by then.
          server.fd = -1;
          return;
        }
        platform::SetupServer_Complete(requester, request);
      }
    });
  }
  void Finish() {
    // Joined first, because the thread works on server until its last request is done.
    if (thread.joinable()) thread.join();
    platform::SetupServer_Close(server);
  }
};

// One whole request from the requester's side: 1 completed, -1 the server went away.
int Request(const char* item, int window, int* notReadySteps = nullptr) {
  platform::SetupConnection c;
  std::string error;
  // No connection gives 0, a third result besides completed and gone.
  if (platform::SetupRequest_Connect(c, error) != 1) return 0;
  int r;
  // Each pass that ends without an answer is one wait of up to 100 ms; the count lets a test see
  // that the requester was kept waiting.
  while ((r = platform::SetupRequest_WaitReady(c, 100)) == 0)
    if (notReadySteps) ++*notReadySteps;
  if (r < 0 || !platform::SetupRequest_Send(c, window, item)) {
    platform::SetupRequest_Close(c);
    return -1;
  }
  platform::WaitItem reply;
  reply.fd = c.fd;
  // Waits up to 10 s for the reply on the connection's descriptor. The outcome is not looked at
  // here, since SetupRequest_Finish supplies the result.
  platform::WaitForAny(&reply, 1, 0, 10000);
  int done = platform::SetupRequest_Finish(c);
  platform::SetupRequest_Close(c);
  return done;
}

TEST_F(ChannelTest, RequestIsServedAndCompleted) {
  EXPECT_FALSE(platform::SetupServer_Running());
  platform::SetupConnection c;
  std::string error;
  EXPECT_EQ(platform::SetupRequest_Connect(c, error), 0) << "no server yet";

  TestServer s;
  ASSERT_TRUE(s.Open());
  EXPECT_TRUE(platform::SetupServer_Running());
  TestServer second;
  EXPECT_FALSE(second.Open()) << "one server at a time";

  s.Serve(2, 0);
  EXPECT_EQ(Request("amsmath", 1234), 1);
  // Longer than the record can hold, so that the cut to 259 characters is reached.
  std::string longItem(400, 'x');
  EXPECT_EQ(Request(longItem.c_str(), 0), 1);
  s.Finish();
  ASSERT_EQ(s.items.size(), 2u);
  EXPECT_EQ(s.items[0], "amsmath");
  EXPECT_EQ(s.windows[0], 1234);
  EXPECT_EQ(s.items[1], std::string(259, 'x')) << "cut to the record";
  EXPECT_FALSE(platform::SetupServer_Running());
}

TEST_F(ChannelTest, BusyServerKeepsTheNextRequesterWaiting) {
  TestServer s;
  ASSERT_TRUE(s.Open());
  // The first request is held for 600 ms and the second starts about 150 ms in, leaving some 450
  // ms or four waiting steps. Asking for only two leaves room for a slow machine.
  s.Serve(2, 600);
  std::atomic<int> first{0};
  std::thread t([&] { first = Request("first", 1); });
  // The head start makes sure that "first" is taken first, which the order of items below relies
  // on.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  int steps = 0;
  EXPECT_EQ(Request("second", 2, &steps), 1);
  t.join();
  s.Finish();
  EXPECT_EQ(first, 1);
  EXPECT_GE(steps, 2) << "the second waited in 100 ms steps while the first was served";
  EXPECT_EQ(s.items, (std::vector<std::string>{"first", "second"}));
}

TEST_F(ChannelTest, ServerDyingMidRequestIsAFailureAndFreesTheChannel) {
  TestServer s;
  ASSERT_TRUE(s.Open());
  // The server takes the request, sleeps 100 ms and closes without completing it, so the requester
  // is already waiting for its reply when the connection drops.
  s.Serve(1, 100, true);
  EXPECT_EQ(Request("doomed", 1), -1);
  s.Finish();
  // The dead server's socket is still there; nobody answers on it ...
  struct stat st;
  EXPECT_EQ(lstat((run_ + "/" + platform::kSetupServerName).c_str(), &st), 0);
  EXPECT_FALSE(platform::SetupServer_Running());
  // ... and the next server takes it over.
  TestServer next;
  ASSERT_TRUE(next.Open());
  next.Serve(1, 0);
  EXPECT_EQ(Request("after", 1), 1);
  next.Finish();
}

TEST_F(ChannelTest, ProbesAndSilentRequestersDoNotHoldTheServer) {
  TestServer s;
  ASSERT_TRUE(s.Open());
  // One request is all the thread serves, so if a probe or the silent requester counted as one,
  // "real" would never be answered.
  s.Serve(1, 0);
  for (int i = 0; i < 3; i++) EXPECT_TRUE(platform::SetupServer_Running());
  // A requester that is told "ready" and leaves without a request.
  platform::SetupConnection c;
  std::string error;
  ASSERT_EQ(platform::SetupRequest_Connect(c, error), 1);
  // Also ends on a failure, not only on ready.
  while (platform::SetupRequest_WaitReady(c, 100) == 0) {
  }
  platform::SetupRequest_Close(c);
  EXPECT_EQ(Request("real", 7), 1);
  s.Finish();
  EXPECT_EQ(s.items, (std::vector<std::string>{"real"}));
}

TEST_F(ChannelTest, ARequesterThatLeavesAfterSendingDoesNotHurtTheServer) {
  TestServer s;
  ASSERT_TRUE(s.Open());
  // The abandoned request counts as one of the two. The 200 ms delay lets its requester close
  // first, so the server completes it on a connection whose other end is gone.
  s.Serve(2, 200);
  {
    platform::SetupConnection c;
    std::string error;
    ASSERT_EQ(platform::SetupRequest_Connect(c, error), 1);
    while (platform::SetupRequest_WaitReady(c, 100) == 0) {
    }
    ASSERT_TRUE(platform::SetupRequest_Send(c, 0, "fire and forget"));
    platform::SetupRequest_Close(c);
  }
  // Being served shows that the server thread outlived the completion nobody was there to read.
  EXPECT_EQ(Request("next", 0), 1);
  s.Finish();
  EXPECT_EQ(s.items, (std::vector<std::string>{"fire and forget", "next"}));
}

}  // namespace
