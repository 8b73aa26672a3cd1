// The unit tests attach this process once, by hand, to a throw-away installation.
#include <gtest/gtest.h>

#include "attach.h"

namespace {

class AttachedInstallation : public ::testing::Environment {
 public:
  void SetUp() override {
    inst_ = testsupport::AttachToInstallation("unit", "unit.test");
    ASSERT_FALSE(inst_.root.empty());
  }
  void TearDown() override {
    testsupport::DetachInstallation(inst_);
  }

 private:
  testsupport::Installation inst_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new AttachedInstallation);
  return RUN_ALL_TESTS();
}
