// The started interpreter of the writer's tests and their small tools.
#include "pdftest.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pdfwrite/pdfdoc.h"
#include "pdfwrite/pdfparts.h"
#include "psgraph/psgraph.h"
#include "pskernel/pskernel.h"
#include "testsupport.h"
#include "texview/labels.h"
#include "texview/outline.h"
#include "ParvexTools.h"

namespace pdftest {
namespace {

// Starts one interpreter for the whole test program and gives the tests its messages and scratch
// files. SetUp lays out a temporary installation, starts the interpreter and the writer and fills
// the page view's table; TearDown detaches and removes the tree. Keep gathers logged messages in
// g_messages, which ClearMessages empties and Logged searches. An OutFile builds its path from
// g_scratch, so it can be made only after SetUp.
std::vector<std::string> g_messages;
std::string g_scratch;

int Keep(const char* prefix, const char* text) {
  g_messages.push_back(std::string(prefix ? prefix : "") + (text ? text : ""));
  return 1;
}

PSOperatorSet g_sets[] = {{}, PSGraph_Set, Outline_Set, {}};

class Started : public ::testing::Environment {
 public:
  void SetUp() override {
    inst_ = testsupport::MakeInstallation("pdfwrite-test", {}, "[memory]\n");
    setenv("APPDATA", inst_.profile.c_str(), 1);
    setenv("VARNEL_SYSCONFDIR", inst_.system.c_str(), 1);
    std::string startup = inst_.root + "/startup";
    std::filesystem::create_directories(startup);
    for (const char* f : {"PSKernel.ps", "PSGraph.ps", "PDFWrite.ps"}) {
      std::string from = testsupport::InstallationTree() + "/texmf/startup/" + f;
      if (std::filesystem::exists(from)) std::filesystem::copy_file(from, startup + "/" + f);
    }
    setenv("VARNEL_STARTUP_PATH", startup.c_str(), 1);
    std::string library = inst_.bin + "/libParvex.so";
    std::string program = inst_.bin + "/pdfwrite.test";
    ASSERT_EQ(TNSToolAttach(library.c_str(), program.c_str()), 1);
    // The hook goes in before PS_init so that messages logged during start-up are kept as well.
    PS_setmessagehook(Keep);
    ASSERT_EQ(PS_init("pdfwrite.test", g_sets, 0), 1);
    PDFWrite_Install();
    PDFWrite_PageView.label_page = Find_Label_Page;
    PDFWrite_PageView.outline_root = Outline_Root;
    g_scratch = inst_.root + "/scratch";
    std::filesystem::create_directories(g_scratch);
  }
  void TearDown() override {
    TNSToolDetach();
    testsupport::RemoveTree(inst_.root);
  }

 private:
  testsupport::Installation inst_;
};

}  // namespace

std::vector<std::string>& Messages() { return g_messages; }
void ClearMessages() { g_messages.clear(); }
bool Logged(const std::string& part) {
  for (const std::string& m : g_messages)
    if (m.find(part) != std::string::npos) return true;
  return false;
}

std::string ScratchDir() { return g_scratch; }

int Run(const char* text) { return PS_exec_String(text); }

// stream_ stays null when the slot cannot be opened; Text() and the destructor then close nothing.
OutFile::OutFile(const std::string& name) : path_(g_scratch + "/" + name) {
  if (PS_file(path_.c_str(), "wb", &slot_) == 0) stream_ = PS_fileslot(slot_);
}

OutFile::~OutFile() {
  if (stream_) PS_closefile(slot_);
}

std::string OutFile::Text() {
  if (stream_) PS_closefile(slot_);
  // Without this the destructor would close the slot a second time; a repeated Text() just reads
  // the file again.
  stream_ = nullptr;
  return ReadFile(path_);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace pdftest

// googletest owns the environment once it is added and runs its SetUp inside RUN_ALL_TESTS, before
// the first test.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new pdftest::Started);
  return RUN_ALL_TESTS();
}
