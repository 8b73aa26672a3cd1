// The kernel tests attach this process once, by hand, to a throw-away installation, and start the
// kernel's core with the three base dictionaries, as the interpreter's start makes them.
#include <gtest/gtest.h>

#include "kernel_test.h"
#include "attach.h"

namespace {

class AttachedKernel : public ::testing::Environment {
 public:
  void SetUp() override {
    inst_ = testsupport::AttachToInstallation("pskernel", "pskernel.test");
    ASSERT_FALSE(inst_.root.empty());
    ASSERT_EQ(PS_initcore(), 1);
    PS_SystemDict = PS_dict(300);
    PS_UserDict = PS_dict(200);
    PS_GlobalMode = 1;
    PS_GlobalDict = PS_dict(1024);
    PS_GlobalMode = 0;
    PS_CustomDict = PS_GlobalDict;
    ASSERT_TRUE(PS_SystemDict && PS_UserDict && PS_GlobalDict);
    PS_resetstacks();
  }
  void TearDown() override {
    testsupport::DetachInstallation(inst_);
  }

 private:
  testsupport::Installation inst_;
};

}  // namespace

// An allocation that cannot be had must come back as null here, as it does without the sanitizer.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new AttachedKernel);
  return RUN_ALL_TESTS();
}
