// The running interpreter's tests: this process attaches by hand to a throw-away installation
// whose [memory] section sets sizes, and starts the interpreter with four test operator sets
// besides the kernel's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "interp.h"
#include "testsupport.h"
#include "ParvexTools.h"

namespace it {

namespace {

using kops_unused = int;

// Shared by the callbacks of sets 1 to 3. The fixture clears only calls between tests, so
// initSawOwnOperator, written once during PS_init, is still there when a test reads it.
Record g_record;
std::string g_startup;

int Err(uint32_t id) { return static_cast<int>(id); }

// Set 1: hooks and operators that look at the loop's contract.
int TestDispatch(int index, PSExecFrame* frame, const PSObject* op, uint32_t code) {
  g_record.calls.push_back("dispatch:1:" + std::to_string(index) + ":" + std::to_string(code));
  // The depth on entry is kept because PS_popnumber lowers the count; setting it back on an error
  // gives the operand back to the caller.
  int entry = PS_VStackCount;
  switch (index) {
    case 0:  // testpoperrors: pops a number and reports the count it found at its start
      // Read before PS_popnumber, which can raise the count itself.
      g_record.popErrorsSeen = PS_PopErrors;
      PS_popnumber("testpoperrors");
      if (PS_PopErrors) {
        PS_VStackCount = entry;
        return PS_error(Err(PS_Errors.typecheck), frame, op);
      }
      return 0;
    case 1:  // testseterrors: leaves a non-zero pop-error count behind
      // If the loop did not clear this, the next testpoperrors would record 7 and fail with
      // typecheck even on a good number.
      PS_PopErrors = 7;
      return 0;
    case 2: {  // testcallback: runs the string on the stack as a nested entry point would
      char* text = PopString();
      if (!text) return PS_error(Err(PS_Errors.typecheck), frame, op);
      int r = PS_exec_String(text);
      xfree(text, "PopString");
      // Pushed after the nested run, so the 0 or 1 lies above whatever the string left on the
      // stack.
      PS_pushint(r ? 1 : 0);
      return 0;
    }
    default:
      // testunknown, index 3, has a name but no case and lands here.
      PS_VStackCount = entry;
      return PS_error(Err(PS_Errors.unregistered), frame, op);
  }
}

void TestSave(int level) { g_record.calls.push_back("save1:" + std::to_string(level)); }
void TestRestore(int level) { g_record.calls.push_back("restore1:" + std::to_string(level)); }
void ThirdSave(int level) { g_record.calls.push_back("save3:" + std::to_string(level)); }
void ThirdRestore(int level) { g_record.calls.push_back("restore3:" + std::to_string(level)); }

// third.five belongs to set 3, which comes after this set in g_sets, so finding it here shows that
// definition is complete before the first init. The result goes into a flag because the fixture's
// SetUp wipes the call log.
int TestInit() {
  // Every operator of every set is defined before any init runs.
  g_record.initSawOwnOperator = PS_known(PS_SystemDict, PS_name("third.five", -1)) >= 0;
  g_record.calls.push_back("init1");
  return 0;
}

int NoHooksDispatch(int index, PSExecFrame*, const PSObject*, uint32_t code) {
  g_record.calls.push_back("dispatch:2:" + std::to_string(index) + ":" + std::to_string(code));
  return 0;
}

// Pushes the index so that a script can see what was passed: code 773 is 3 * 256 + 5 and leaves 5.
int ThirdDispatch(int index, PSExecFrame*, const PSObject*, uint32_t code) {
  g_record.calls.push_back("dispatch:3:" + std::to_string(index) + ":" + std::to_string(code));
  PS_pushint(index);
  return 0;
}

const PSOperatorName kTestNames[] = {{0, "testpoperrors"}, {1, "testseterrors"}, {2, "testcallback"},
                                     {3, "testunknown"}, {0, nullptr}};
const PSOperatorName kNoHookNames[] = {{0, "nohooks.op"}, {1, "/TestDecode"}, {0, nullptr}};
const PSOperatorName kThirdNames[] = {{0, "third.zero"}, {1, "third.one"}, {2, "third.two"},
                                      {3, "third.three"}, {4, "third.four"}, {5, "third.five"},
                                      {0, nullptr}};

}  // namespace

// Set 4: a set made from rows (optable_test.cpp).
extern const PSOperatorName* const RowSet_NamesTable;
// Declared in it itself, since inside the unnamed namespace the name would have internal linkage
// and not reach the definition in the other test file.
int RowSet_Dispatcher(int index, PSExecFrame* frame, const PSObject* op, uint32_t code);

namespace {

// The position in this array is the set number inside every operator code, so moving an entry
// changes codes the tests write out, such as 773 and 513.
PSOperatorSet g_sets[] = {
    {},  // the kernel's
    {kTestNames, TestInit, TestDispatch, TestSave, TestRestore, "TestSet"},
    {kNoHookNames, nullptr, NoHooksDispatch, nullptr, nullptr, nullptr},
    {kThirdNames, nullptr, ThirdDispatch, ThirdSave, ThirdRestore, nullptr},
    {RowSet_NamesTable, nullptr, RowSet_Dispatcher, nullptr, nullptr, nullptr},
    {},
};

class Started : public ::testing::Environment {
 public:
  // The environment variables and start-up files must be in place before the attach and PS_init,
  // which runs the start-up files.
  void SetUp() override {
    const char* ini =
        "[memory]\n"
        "globaldict_size=100\n"
        "userdict_size=300\n"
        "errordict_size=80\n"
        "dict_extrasize=10\n";
    inst_ = testsupport::MakeInstallation("psinterp", {}, ini);
    setenv("APPDATA", inst_.profile.c_str(), 1);
    setenv("VARNEL_SYSCONFDIR", inst_.system.c_str(), 1);
    g_startup = inst_.root + "/startup";
    std::filesystem::create_directories(g_startup);
    std::filesystem::copy_file(testsupport::InstallationTree() + "/texmf/startup/PSKernel.ps",
                               g_startup + "/PSKernel.ps");
    // Named after set 1's "TestSet"; the definition lets a script prove that the file ran.
    testsupport::WriteFile(g_startup + "/TestSet.ps", "/testsetloaded true def\n");
    setenv("VARNEL_STARTUP_PATH", g_startup.c_str(), 1);
    std::string library = inst_.bin + "/libParvex.so";
    std::string program = inst_.bin + "/pskernel.test";
    // A failed assertion returns at once, so PS_init is not tried without an attached library.
    ASSERT_EQ(TNSToolAttach(library.c_str(), program.c_str()), 1);
    ASSERT_EQ(PS_init("pskernel.test", g_sets, 1), 1);
  }
  void TearDown() override {
    // Detached first, while the installation's files still exist.
    TNSToolDetach();
    testsupport::RemoveTree(inst_.root);
  }

 private:
  testsupport::Installation inst_;
};

}  // namespace

Record& Seen() { return g_record; }
const std::string& StartupDir() { return g_startup; }

int RunPS(const std::string& text) {
  PS_VStackCount = 0;
  return PS_exec_String(text.c_str());
}

std::vector<std::string> Stack() {
  std::vector<std::string> out;
  for (int i = 0; i < PS_VStackCount; i++) out.push_back(PS_objtext(&PS_VStack[i]));
  return out;
}

}  // namespace it

// AddressSanitizer calls this at start-up. With the option, an allocation too large to serve
// returns null instead of ending the process, so the caller's own failure path runs.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new it::Started);
  return RUN_ALL_TESTS();
}
