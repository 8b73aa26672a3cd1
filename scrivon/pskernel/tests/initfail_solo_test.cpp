// A set whose init fails stops the start (PS_init runs once per process, so this is a program of
// its own).
#include <filesystem>

#include "kernel_test.h"
#include "testsupport.h"

namespace {

int FailingInit() { return 1; }
int NoDispatch(int, PSExecFrame*, const PSObject*, uint32_t) { return 0; }

const PSOperatorName kNames[] = {{0, "failing.op"}, {0, nullptr}};
PSOperatorSet g_sets[] = {{}, {kNames, FailingInit, NoDispatch, nullptr, nullptr, nullptr}, {}};

TEST(InitFailure, SetInitThatFailsStopsTheStart) {
  std::string dir = testsupport::MakeTempDir("psinitfail");
  std::filesystem::copy_file(testsupport::InstallationTree() + "/texmf/startup/PSKernel.ps", dir + "/PSKernel.ps");
  setenv("VARNEL_STARTUP_PATH", dir.c_str(), 1);
  kt::MessageCapture capture;
  EXPECT_EQ(PS_init("initfail", g_sets, 0), 0);
  EXPECT_TRUE(capture.Has("PS CRASH: Can't allocate memory for some arrays"));
  // The kernel's prolog ran before the set's init.
  EXPECT_TRUE(capture.Has("Loading <VM> " + dir + "/PSKernel.ps"));
  testsupport::RemoveTree(dir);
}

}  // namespace
