// The unit tests attach this process once, by hand, to a throw-away installation.
#include <gtest/gtest.h>

#include "testsupport.h"
#include "tns.h"

namespace {

class AttachedInstallation : public ::testing::Environment {
 public:
  void SetUp() override {
    inst_ = testsupport::MakeInstallation("unit", {});
    setenv("APPDATA", inst_.profile.c_str(), 1);
    setenv("VARNEL_SYSCONFDIR", inst_.system.c_str(), 1);
    std::string library = inst_.bin + "/libParvex.so";
    std::string program = inst_.bin + "/unit.test";
    ASSERT_EQ(tns::ProcessAttach(library.c_str(), program.c_str()), 1);
  }
  void TearDown() override {
    tns::ProcessDetach();
    testsupport::RemoveTree(inst_.root);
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
