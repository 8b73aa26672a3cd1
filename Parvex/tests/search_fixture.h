// A test of the file search: the configuration test's throw-away INI files and folders, the
// search fixtures copied into the test's folder, and the process's search words put back
// afterwards.
#pragma once

#include <filesystem>
#include <string>

#include "config_fixture.h"

class SearchTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    autoMake_[0] = tns::g_process.autoMake[0];
    autoMake_[1] = tns::g_process.autoMake[1];
    download_[0] = tns::GetAutoDownload(tns::kModeSearch);
    download_[1] = tns::GetAutoDownload(tns::kModeFind);
    waitPass_ = tns::GetWaitPassMSG();
    console_ = tns::g_process.hasStderr;
    // No generator runs in a unit test unless the test asks for one.
    tns::g_process.autoMake[0] = tns::g_process.autoMake[1] = 1;
  }
  void TearDown() override {
    tns::g_process.autoMake[0] = autoMake_[0];
    tns::g_process.autoMake[1] = autoMake_[1];
    tns::SetAutoDownload(tns::kModeSearch, download_[0]);
    tns::SetAutoDownload(tns::kModeFind, download_[1]);
    tns::SetWaitPassMSG(waitPass_);
    tns::g_process.hasStderr = console_;
    {
      tns::CacheLock lock;
      tns::SetSlot(tns::kSlotTrace, 0);
    }
    ConfigTest::TearDown();
  }

  static std::string SearchFixtures() {
    return testsupport::SourceTree() + "/Parvex/tests/fixtures/search";
  }
  // The fixture tree with its ls-R (made by mktexlsr) copied into this test's folder.
  std::string CopySearchTree(const std::string& as = "tree") {
    std::string to = Tree() + "/" + as;
    std::filesystem::copy(SearchFixtures() + "/tree", to, std::filesystem::copy_options::recursive);
    return to;
  }

  static std::string Found(const char* format, const std::string& name) {
    const char* found = TNSearch(format, name.c_str());
    return found ? found : "(null)";
  }

 private:
  int autoMake_[2] = {0, 0};
  int download_[2] = {0, 0};
  int waitPass_ = 0;
  bool console_ = false;
};
