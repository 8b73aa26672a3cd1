// Start-up: the dictionaries and their sizes, statusdict, operator codes and sets.
#include "interp.h"

namespace {

using it::Interp;
using it::RunPS;
using it::Seen;

PSObject Get(const PSDict* d, const char* key) { return kt::Get(d, PS_name(key, 1)); }
int TypeOf(const PSDict* d, const char* key) {
  PSObject o = Get(d, key);
  return PS_type(&o);
}

TEST_F(Interp, DictionarySizesComeFromMemory) {
  EXPECT_EQ(PS_GlobalDict->maximum, 1024);  // 100 is raised to 1024
  EXPECT_EQ(PS_UserDict->maximum, 300);
  EXPECT_EQ(PS_ErrorDict->maximum, 80);
  EXPECT_EQ(PS_StatusDict->maximum, 32);   // no dict_extrasize for the start's own dictionaries
  EXPECT_EQ(PS_ErrorInfoDict->maximum, 17);  // dict_extrasize + 7
  EXPECT_EQ(PS_DictExtraSize, 10);
  PSDict* d = PS_dict(5);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->maximum, 15);
  // A separate customdict was asked for: global, as large as userdict.
  EXPECT_NE(PS_CustomDict, PS_GlobalDict);
  EXPECT_EQ(PS_CustomDict->maximum, 300);
  EXPECT_TRUE(PS_CustomDict->flags & PS_DICT_GLOBAL);
  EXPECT_TRUE(PS_GlobalDict->flags & PS_DICT_GLOBAL);
  EXPECT_FALSE(PS_UserDict->flags & PS_DICT_GLOBAL);
}

TEST_F(Interp, SystemdictHoldsTheNamedDictionariesAndOperators) {
  EXPECT_EQ(TypeOf(PS_SystemDict, "$error"), PS_DICT);
  EXPECT_EQ(Get(PS_SystemDict, "statusdict").value.dict, PS_StatusDict);
  EXPECT_EQ(Get(PS_SystemDict, "internaldict").value.u, PSOP_internaldict);
  PSObject add = Get(PS_SystemDict, "add");
  EXPECT_EQ(add.tag, PS_TAG_EXECOPERATOR);
  EXPECT_EQ(add.length, 0);
  EXPECT_EQ(add.value.u, PSOP_add);
  // The kernel's filter is in filterdict, not in systemdict.
  EXPECT_EQ(TypeOf(PS_SystemDict, "StringDecode"), PS_DELETE);
  EXPECT_EQ(Get(PS_FilterDict, "StringDecode").value.u, PSOP_StringDecode);
  // systemdict got room for every operator and its extra size.
  EXPECT_GE(PS_SystemDict->maximum, 512 + PSKERNEL_OPERATORS);
}

TEST_F(Interp, StatusdictEntries) {
  PSObject product = Get(PS_StatusDict, "product");
  ASSERT_EQ(PS_type(&product), PS_STRING);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(product.value.bytes), product.length), "pskernel.test");
  EXPECT_TRUE(product.tag & PS_GLOBAL);
  PSObject env = Get(PS_StatusDict, "Environment");
  ASSERT_EQ(PS_type(&env), PS_NAME);
  EXPECT_STREQ(PS_namestring(env.value.u), "Win32");
  EXPECT_EQ(TypeOf(PS_StatusDict, "revision"), PS_INTEGER);
  EXPECT_EQ(TypeOf(PS_StatusDict, "progname"), PS_STRING);
  EXPECT_EQ(TypeOf(PS_StatusDict, "shortprogname"), PS_STRING);
  PSObject dir = Get(PS_StatusDict, "StartUpDirectory");
  ASSERT_EQ(PS_type(&dir), PS_STRING);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dir.value.bytes), dir.length), it::StartupDir() + "/");
}

TEST_F(Interp, OperatorCodesAreSetTimes256PlusIndex) {
  PSObject five = Get(PS_SystemDict, "third.five");
  EXPECT_EQ(five.value.u, 773u);
  EXPECT_STREQ(PS_operatorname(773), "third.five");
  ASSERT_EQ(RunPS("third.five"), 0);
  ASSERT_EQ(PS_VStackCount, 1);
  EXPECT_EQ(PS_VStack[0].value.i, 5);  // the dispatcher got the index
  EXPECT_EQ(Seen().calls.back(), "dispatch:3:5:773");
  // A filter entry of another set is defined in filterdict only.
  EXPECT_EQ(Get(PS_FilterDict, "TestDecode").value.u, 2u * 256 + 1);
  EXPECT_EQ(TypeOf(PS_SystemDict, "TestDecode"), PS_DELETE);
  EXPECT_EQ(TypeOf(PS_SystemDict, "/TestDecode"), PS_DELETE);
}

TEST_F(Interp, InitRanAfterEveryOperatorWasDefinedAndTheStartUpFileRan) {
  EXPECT_TRUE(Seen().initSawOwnOperator);
  EXPECT_EQ(RunPS("/testsetloaded load"), 0);
  ASSERT_EQ(PS_VStackCount, 1);
  EXPECT_EQ(PS_VStack[0].value.i, 1);
  // The kernel's prolog ran first: handleerror and the dictionary brackets exist.
  EXPECT_EQ(RunPS("/handleerror where { pop true } { false } ifelse (>>) cvn where { pop true } { false } ifelse"), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"true", "true"}));
}

TEST_F(Interp, SaveAndRestoreHooksInOrderAndSetsWithoutHooksSkipped) {
  ASSERT_EQ(RunPS("save restore"), 0);
  EXPECT_EQ(Seen().calls, (std::vector<std::string>{"save1:0", "save3:0", "restore3:0", "restore1:0"}));
}

TEST_F(Interp, UnknownIndexGivesUnregistered) {
  EXPECT_EQ(RunPS("{ testunknown } stopped $error /errorname get"), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"true", "/unregistered"}));
}

TEST_F(Interp, PopErrorCountIsClearedBeforeEveryOperator) {
  // The first operator leaves a count behind; the loop clears it before the dispatched one.
  ASSERT_EQ(RunPS("testseterrors 5 testpoperrors"), 0);
  EXPECT_EQ(Seen().popErrorsSeen, 0);
  ASSERT_EQ(RunPS("testseterrors 1 2 add 5 testpoperrors"), 0);
  EXPECT_EQ(Seen().popErrorsSeen, 0);
  // A leftover count on entry to the loop itself is cleared too.
  PS_PopErrors = 3;
  ASSERT_EQ(RunPS("5 testpoperrors"), 0);
  EXPECT_EQ(Seen().popErrorsSeen, 0);
  // A wrong operand still fails.
  EXPECT_EQ(RunPS("{ (x) testpoperrors } stopped"), 0);
  EXPECT_EQ(it::Stack().back(), "true");
}

TEST_F(Interp, KernelDispatcherAnswersUnregisteredForWhatIsNotBuilt) {
  for (const char* op : {"start", "FindVolume"}) {
    ASSERT_EQ(RunPS(std::string("{ ") + op + " } stopped $error /errorname get"), 0) << op;
    EXPECT_EQ(it::Stack(), (std::vector<std::string>{"true", "/unregistered"})) << op;
  }
  // store is the prolog's procedure; the kernel's operator of that code answers unregistered.
  PSObject store = PS_makeoperator(PSOP_store);
  PS_VStackCount = 0;
  PS_pushint(1);
  PS_pushint(2);
  EXPECT_EQ(PS_exec(&store, 1, nullptr), static_cast<int>(PS_Errors.unregistered));
  EXPECT_EQ(PS_VStackCount, 2);  // the operands came back
  EXPECT_EQ(RunPS("/store load type"), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"arraytype"}));
  // So is version: the prolog's string, over the kernel's operator that answers unregistered.
  PSObject version = PS_makeoperator(PSOP_version);
  PS_VStackCount = 0;
  EXPECT_EQ(PS_exec(&version, 1, nullptr), static_cast<int>(PS_Errors.unregistered));
  EXPECT_EQ(RunPS("version type languagelevel revision type"), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"stringtype", "2", "integertype"}));
}

TEST_F(Interp, InternaldictTakesThePassword) {
  ASSERT_EQ(RunPS("1183615869 internaldict"), 0);
  ASSERT_EQ(PS_VStackCount, 1);
  EXPECT_EQ(PS_VStack[0].value.dict, PS_InternalDict);
  PS_VStackCount = 0;
  EXPECT_NE(RunPS("1183615868 internaldict"), 0);
  EXPECT_NE(RunPS("(x) internaldict"), 0);
  PS_VStackCount = 0;
}

}  // namespace
