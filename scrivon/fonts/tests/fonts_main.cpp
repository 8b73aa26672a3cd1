// The font program tests run inside a started interpreter: this process attaches by hand to a
// throw-away installation and starts the kernel with the FontPrograms set and their start-up
// files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fonts/fontprograms.h"
#include "pskernel/pskernel.h"
#include "testsupport.h"
#include "ParvexTools.h"

namespace {

PSOperatorSet g_sets[] = {{}, FontPrograms_Set, {}};

class Started : public ::testing::Environment {
 public:
  void SetUp() override {
    inst_ = testsupport::MakeInstallation("fonts", {}, "[memory]\n");
    setenv("APPDATA", inst_.profile.c_str(), 1);
    setenv("VARNEL_SYSCONFDIR", inst_.system.c_str(), 1);
    std::string startup = inst_.root + "/startup";
    std::filesystem::create_directories(startup);
    for (const char* f : {"PSKernel.ps", "FontPrograms.ps"})
      std::filesystem::copy_file(testsupport::InstallationTree() + "/texmf/startup/" + f, startup + "/" + f);
    setenv("VARNEL_STARTUP_PATH", startup.c_str(), 1);
    std::string library = inst_.bin + "/libParvex.so";
    std::string program = inst_.bin + "/fonts.test";
    ASSERT_EQ(TNSToolAttach(library.c_str(), program.c_str()), 1);
    ASSERT_EQ(PS_init("fonts.test", g_sets, 0), 1);
  }
  void TearDown() override {
    TNSToolDetach();
    testsupport::RemoveTree(inst_.root);
  }

 private:
  testsupport::Installation inst_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Started);
  return RUN_ALL_TESTS();
}
