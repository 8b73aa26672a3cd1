// Process groups as a spawn option, the direct children of a process from /proc, and signals
// through pidfds that never reach a process that took over an ended one's id.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/children.h"
#include "platform/process.h"

namespace {

TEST(Children, ANewProcessGroupAndTheChildrenOfAChild) {
  platform::SpawnOptions options;
  options.newProcessGroup = true;
  options.nullStreams = true;
  platform::ChildProcess child;
  std::string error;
  ASSERT_TRUE(platform::Spawn({"/bin/sh", "-c", "sleep 30 & sleep 30 & wait"}, options, child, error)) << error;
  EXPECT_EQ(getpgid(child.pid), child.pid) << "the child leads a group of its own";
  EXPECT_NE(getpgid(child.pid), getpgid(0));
  std::vector<platform::ChildRef> refs;
  for (int i = 0; i < 200; i++) {
    ASSERT_TRUE(platform::DirectChildren(child.pid, refs));
    if (refs.size() == 2) break;
    platform::CloseChildRefs(refs);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(refs.size(), 2u);
  for (const platform::ChildRef& r : refs) {
    EXPECT_EQ(r.name, "sleep");
    EXPECT_GE(r.pidfd, 0);
    EXPECT_TRUE(platform::Signal_Pidfd(r.pidfd, SIGKILL));
  }
  // Once they have ended their descriptors reach nobody, whoever has their ids by now.
  for (const platform::ChildRef& r : refs) {
    bool gone = false;
    for (int i = 0; i < 300 && !gone; i++) {
      gone = !platform::Signal_Pidfd(r.pidfd, 0);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
  }
  platform::CloseChildRefs(refs);
  EXPECT_EQ(platform::Process_Wait(child, 5000), 1);
  platform::Process_Close(child);
  EXPECT_FALSE(platform::Signal_Pidfd(-1, 0));
  EXPECT_EQ(platform::Pidfd_Open(-5), -1);
  // A process without children has none.
  ASSERT_TRUE(platform::DirectChildren(1 << 30, refs));
  EXPECT_TRUE(refs.empty());
}

}  // namespace
