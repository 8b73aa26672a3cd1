// The model tests attach this process to a throw-away installation and start the kernel's core,
// so that the editor's dictionaries and messages work as in a program.
#include <gtest/gtest.h>

#include "attach.h"
#include "editor/psedit.h"
#include "pskernel/pskernel.h"

namespace {

class AttachedEditor : public ::testing::Environment {
 public:
  void SetUp() override {
    inst_ = testsupport::AttachToInstallation("editor", "editor.test");
    ASSERT_FALSE(inst_.root.empty());
    ASSERT_EQ(PS_initcore(), 1);
    PS_setmessagehook([](const char*, const char*) { return 1; });
    PSEdit_Init();
  }
  void TearDown() override { testsupport::DetachInstallation(inst_); }

 private:
  testsupport::Installation inst_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new AttachedEditor);
  return RUN_ALL_TESTS();
}
