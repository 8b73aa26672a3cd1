// Virtual memory: chunks and their limits, save levels, undo records and restore.
#include <cstring>
#include <string>
#include <vector>

#include "kernel_test.h"

namespace {

using kt::Kernel;
using kt::MessageCapture;

class PrivateVM : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(VM_init(&vm_), nullptr); }
  void TearDown() override { VM_free(&vm_); }
  VMTYPE vm_{};
};

TEST_F(PrivateVM, BlocksAreAlignedZeroedAndSizedWithOneByteMore) {
  uint8_t* a = static_cast<uint8_t*>(VM_alloc(&vm_, 10, 1));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  EXPECT_EQ(VM_used(&vm_), 16);  // 10 + 1, rounded to 8
  uint8_t* b = static_cast<uint8_t*>(VM_alloc(&vm_, 3, 5));
  EXPECT_EQ(b, a + 16);
  uint8_t* empty = static_cast<uint8_t*>(VM_alloc(&vm_, 0, 100));
  EXPECT_EQ(empty, b + 16);  // no block is empty
  // Memory given back by a restore comes out zeroed again.
  int level = VM_save(&vm_);
  uint8_t* dirty = static_cast<uint8_t*>(VM_alloc(&vm_, 64, 1));
  memset(dirty, 0xAB, 64);
  ASSERT_EQ(VM_restore(&vm_, level), 1);
  uint8_t* again = static_cast<uint8_t*>(VM_alloc(&vm_, 64, 1));
  for (int i = 0; i < 64; i++) ASSERT_EQ(again[i], 0);
}

TEST_F(PrivateVM, ChunkBoundaries) {
  VM_alloc(&vm_, 100, 1);
  ASSERT_EQ(vm_.chunkcount, 1);
  // Exactly one chunk: a fresh normal chunk, filled whole.
  VM_alloc(&vm_, VM_CHUNKSIZE, 1);
  EXPECT_EQ(vm_.chunkcount, 2);
  EXPECT_EQ(vm_.index[1].used, static_cast<uint32_t>(VM_CHUNKSIZE));
  // One byte less takes a whole chunk too (with its extra byte).
  VM_alloc(&vm_, VM_CHUNKSIZE - 1, 1);
  EXPECT_EQ(vm_.chunkcount, 3);
  EXPECT_EQ(vm_.index[2].used, static_cast<uint32_t>(VM_CHUNKSIZE));
  // One byte more: a dedicated block, marked full.
  void* big = VM_alloc(&vm_, VM_CHUNKSIZE + 1, 1);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(vm_.chunkcount, 4);
  EXPECT_EQ(vm_.index[3].chunk, big);
  EXPECT_EQ(vm_.index[3].used, static_cast<uint32_t>(VM_CHUNKSIZE));
  // Small requests still find the first chunk's room.
  uint8_t* small = static_cast<uint8_t*>(VM_alloc(&vm_, 8, 1));
  EXPECT_EQ(small, vm_.index[0].chunk + 104);
}

TEST_F(PrivateVM, SizesDoNotWrapIn32Bits) {
  MessageCapture capture;
  // 65536 x 65536 is 2^32: in 32 bits it would be an empty request.
  EXPECT_EQ(VM_alloc(&vm_, 65536, 65536), nullptr);
  EXPECT_TRUE(capture.Has("PS-VM ERROR: Range check in allocation 65536 x 65536 = 4294967296"));
  EXPECT_EQ(VM_alloc(&vm_, 0xFFFFFFFFu, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(vm_.chunkcount, 0);
}

TEST_F(PrivateVM, ChunkLimit) {
  MessageCapture capture;
  for (int i = 0; i < VM_MAXCHUNKS; i++) ASSERT_NE(VM_alloc(&vm_, VM_CHUNKSIZE, 1), nullptr) << i;
  EXPECT_EQ(VM_alloc(&vm_, 1, 1), nullptr);
  EXPECT_TRUE(capture.Has("PS ERROR: VM Memory allocation out VM chunk limit"));
  EXPECT_EQ(VM_alloc(&vm_, VM_CHUNKSIZE + 8, 1), nullptr);
  EXPECT_TRUE(capture.Has("PS-VM ERROR: Range check in allocation "));
  EXPECT_EQ(VM_used(&vm_), VM_MAXCHUNKS * VM_CHUNKSIZE);
}

TEST_F(PrivateVM, SaveLevelsAndTheirLimit) {
  MessageCapture capture;
  VM_alloc(&vm_, 1000, 1);
  int used = VM_used(&vm_);
  for (int i = 0; i < VM_MAXLEVEL; i++) ASSERT_EQ(VM_save(&vm_), i);
  EXPECT_EQ(VM_save(&vm_), -1);
  EXPECT_TRUE(capture.Has("Too many saves"));
  EXPECT_EQ(vm_.level, VM_MAXLEVEL);
  for (int i = 0; i < 3; i++) VM_alloc(&vm_, 100000, 1);
  EXPECT_GT(vm_.chunkcount, 1);

  capture.Clear();
  EXPECT_EQ(VM_restore(&vm_, VM_MAXLEVEL), -1);  // the current level
  EXPECT_EQ(VM_restore(&vm_, -1), -1);
  EXPECT_EQ(capture.Count("Invalid restore: out of order..."), 2);
  EXPECT_EQ(VM_restore(&vm_, 0), 1);
  EXPECT_EQ(vm_.level, 0);
  EXPECT_EQ(vm_.chunkcount, 1);
  EXPECT_EQ(VM_used(&vm_), used);
}

TEST_F(PrivateVM, MadeByVMInitWhenGivenNull) {
  VMTYPE* own = VM_init(nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->level, 0);
  EXPECT_NE(VM_alloc(own, 5, 5), nullptr);
  VM_free(own);
  xfree(own, "VMTYPE");
}

// An operator set whose hooks write down their calls.
struct HookLog {
  static inline std::vector<std::string> calls;
  static void Save(int level) { calls.push_back("save" + std::to_string(level)); }
  static void Restore(int level) { calls.push_back("restore" + std::to_string(level)); }
  static void OtherRestore(int level) { calls.push_back("other" + std::to_string(level)); }
};

const PSOperatorName kTestNames[] = {{0, "testop"}, {0, nullptr}};

class SaveRestore : public Kernel {
 protected:
  void SetUp() override {
    Kernel::SetUp();
    HookLog::calls.clear();
    sets_[0] = {PSKernel_Names, nullptr, nullptr, nullptr, nullptr, "/PSKernel"};
    sets_[1] = {kTestNames, nullptr, nullptr, &HookLog::Save, &HookLog::Restore, nullptr};
    sets_[2] = {kTestNames, nullptr, nullptr, nullptr, nullptr, nullptr};  // no hooks: skipped
    sets_[3] = {kTestNames, nullptr, nullptr, nullptr, &HookLog::OtherRestore, nullptr};
    sets_[4] = {};
    PS_setoperatorsets(sets_);
  }
  void TearDown() override {
    Kernel::TearDown();
    PS_setoperatorsets(nullptr);
  }
  PSOperatorSet sets_[5];
};

TEST_F(SaveRestore, HooksAndTheLevelLimit) {
  EXPECT_EQ(PS_OperatorSetCount, 4);
  EXPECT_EQ(PS_save(), 0);
  EXPECT_EQ(HookLog::calls, (std::vector<std::string>{"save0"}));
  HookLog::calls.clear();
  ASSERT_EQ(PS_restore(0, 0), 0);
  EXPECT_EQ(HookLog::calls, (std::vector<std::string>{"other0", "restore0"}));  // reverse set order

  for (int i = 0; i < VM_MAXLEVEL; i++) ASSERT_EQ(PS_save(), i);
  HookLog::calls.clear();
  MessageCapture capture;
  EXPECT_EQ(PS_save(), -1);
  EXPECT_TRUE(capture.Has("Too many saves"));
  // The failed save undoes its hooks with the level it found.
  EXPECT_EQ(HookLog::calls, (std::vector<std::string>{"save31", "other31", "restore31"}));
  EXPECT_EQ(PS_currentlevel(), VM_MAXLEVEL);
  EXPECT_EQ(PS_restore(0, 0), 0);
  EXPECT_EQ(PS_currentlevel(), 0);
}

TEST_F(SaveRestore, ArrayElementsComeBack) {
  PSObject array;
  ASSERT_EQ(PS_newarray(&array, 3), 0);
  PSObject one = PS_makeint(1);
  PS_put(&array, 0, &one);
  int level = PS_save();
  PSObject two = PS_makeint(2), three = PS_makeint(3);
  PS_put(&array, 0, &two);
  PS_put(&array, 0, &three);  // only the first store at this level is recorded
  PS_put(&array, 2, &two);
  PSObject inner;
  PS_newarray(&inner, 1);     // made after the save: its stores need no record
  PS_put(&inner, 0, &two);
  ASSERT_EQ(PS_restore(level, 0), 0);
  EXPECT_EQ(array.value.elements[0].value.i, 1);
  EXPECT_EQ(PS_type(&array.value.elements[2]), PS_NULL);
  EXPECT_EQ(array.value.elements[0].storelevel, 0);
}

TEST_F(SaveRestore, EntriesComeBackAndNewKeysGo) {
  PSDict* d = PS_UserDict;
  uint32_t oldKey = kt::Name("restore-old-key"), newKey = kt::Name("restore-new-key"), gone = kt::Name("restore-undef");
  PSObject v1 = PS_makeint(1), v2 = PS_makeint(2);
  PS_def(d, oldKey, &v1);
  PS_def(d, gone, &v1);
  int level = PS_save();
  PS_def(d, newKey, &v2);
  PS_def(d, oldKey, &v2);
  EXPECT_EQ(PS_undef(d, gone), 0);
  EXPECT_EQ(PS_known(d, gone) < 0, true);
  ASSERT_EQ(PS_restore(level, 0), 0);
  EXPECT_LT(PS_known(d, newKey), 0);
  EXPECT_EQ(kt::Get(d, oldKey).value.i, 1);
  EXPECT_EQ(kt::Get(d, gone).value.i, 1);
  PS_undef(d, oldKey);
  PS_undef(d, gone);
}

TEST_F(SaveRestore, DictionaryGrownInsideASaveCanBeRestoredPast) {
  PSDict* d = PS_dict(2);
  ASSERT_NE(d, nullptr);
  PSObject v = PS_makeint(7);
  PS_def(d, kt::Name("grow-a"), &v);
  PS_def(d, kt::Name("grow-b"), &v);
  PSDictEntry* entries = d->entries;
  ASSERT_EQ(PS_begin(d), 0);  // on the dictionary stack
  PSObject object{};
  object.tag = PS_DICT;
  object.value.dict = d;
  PS_push(&object);           // and on the operand stack

  int level = PS_save();
  MessageCapture capture;
  PSObject w = PS_makeint(8);
  PS_def(d, kt::Name("grow-b"), &w);
  ASSERT_EQ(PS_def(d, kt::Name("grow-c"), &w), 1);
  EXPECT_TRUE(capture.Has("INFO: dictionary is extended for: grow-c"));
  EXPECT_EQ(d->maximum, 66);
  EXPECT_EQ(d->savelevel, 0);  // still the level it was made at
  PS_def(d, kt::Name("grow-d"), &w);

  EXPECT_EQ(PS_restore(level, 0), 0);
  EXPECT_EQ(d->maximum, 2);
  EXPECT_EQ(d->count, 2);
  EXPECT_EQ(d->entries, entries);
  EXPECT_EQ(kt::Get(d, kt::Name("grow-b")).value.i, 7);
  EXPECT_LT(PS_known(d, kt::Name("grow-c")), 0);
  PS_end();
  PS_VStackCount = 0;
}

TEST_F(SaveRestore, GrowthBetweenLevelsUndoesInOrder) {
  PSDict* d = PS_dict(1);
  uint32_t k1 = kt::Name("order-1"), k2 = kt::Name("order-2"), k3 = kt::Name("order-3");
  PSObject v = PS_makeint(1);
  PS_def(d, k1, &v);
  int outer = PS_save();
  PSObject v2 = PS_makeint(2);
  PS_def(d, k1, &v2);  // an entry record at the outer level
  int inner = PS_save();
  PS_def(d, k2, &v2);  // growth: a header record at the inner level
  PS_def(d, k3, &v2);
  PSObject v3 = PS_makeint(3);
  int innermost = PS_save();
  PS_def(d, k2, &v3);  // a store into the grown entries, a level further in
  ASSERT_EQ(PS_restore(innermost, 0), 0);
  EXPECT_EQ(kt::Get(d, k2).value.i, 2);
  ASSERT_EQ(PS_restore(inner, 0), 0);
  EXPECT_EQ(d->count, 1);
  EXPECT_EQ(d->maximum, 1);
  EXPECT_EQ(kt::Get(d, k1).value.i, 2);
  ASSERT_EQ(PS_restore(outer, 0), 0);
  EXPECT_EQ(kt::Get(d, k1).value.i, 1);
}

TEST_F(SaveRestore, NewerOperandsRefuseOrAreDiscarded) {
  PS_pushint(1);
  int level = PS_save();
  PS_pushint(2);
  PS_pushstring("made after the save", 1);
  PS_pushint(3);
  MessageCapture capture;
  EXPECT_EQ(PS_restore(level, 0), static_cast<int>(PS_Errors.invalidrestore));
  EXPECT_TRUE(capture.Has("ERROR: PS_restore: invalid operand [2]"));
  EXPECT_EQ(PS_currentlevel(), level + 1);  // nothing changed
  EXPECT_EQ(PS_VStackCount, 4);

  EXPECT_EQ(PS_restore(level, 1), 0);
  EXPECT_TRUE(capture.Has("ERROR: PS_restore: invalid operand [2], discard 2 items"));
  EXPECT_EQ(PS_VStackCount, 2);
  EXPECT_EQ(PS_currentlevel(), level);
  PS_VStackCount = 0;
}

TEST_F(SaveRestore, NewerDictionaryOnTheDictionaryStack) {
  int level = PS_save();
  PSDict* late = PS_dict(4);
  PS_begin(late);
  MessageCapture capture;
  EXPECT_EQ(PS_restore(level, 0), static_cast<int>(PS_Errors.invalidrestore));
  EXPECT_TRUE(capture.Has("ERROR: PS_restore: invalid dictionary [3]"));
  EXPECT_EQ(PS_DictStack.depth, 4);
  // A forced restore must not leave it there to point into released memory.
  EXPECT_EQ(PS_restore(level, 1), 0);
  EXPECT_EQ(PS_DictStack.depth, 3);
}

TEST_F(SaveRestore, FilesOpenedAfterTheSaveAreClosed) {
  kt::MemoryWriter before(0);
  int level = PS_save();
  kt::MemoryWriter after(PS_currentlevel());
  PS_write(after.file(), "pending", 7);
  int closes = kt::MemoryWriter::closes;
  ASSERT_EQ(PS_restore(level, 0), 0);
  EXPECT_EQ(kt::MemoryWriter::closes, closes + 1);
  EXPECT_LT(after.file()->savelevel, 0);
  EXPECT_EQ(after.text, "pending");  // flushed before it was closed
  EXPECT_GE(before.file()->savelevel, 0);
}

TEST_F(SaveRestore, StaleSaveObjectsAreRefused) {
  int first = PS_save();
  PSObject firstSave = PS_saveobject(first);
  ASSERT_EQ(PS_restoresave(&firstSave, 0), 0);
  int second = PS_save();
  ASSERT_EQ(second, first);  // the same level again
  PSObject secondSave = PS_saveobject(second);
  MessageCapture capture;
  EXPECT_EQ(PS_restoresave(&firstSave, 0), static_cast<int>(PS_Errors.invalidrestore));
  EXPECT_EQ(PS_currentlevel(), second + 1);
  EXPECT_EQ(PS_restoresave(&secondSave, 0), 0);
  // Used up: its level is no longer below the current one.
  EXPECT_EQ(PS_restoresave(&secondSave, 0), static_cast<int>(PS_Errors.invalidrestore));
  PSObject notSave = PS_makeint(0);
  EXPECT_EQ(PS_restoresave(&notSave, 0), static_cast<int>(PS_Errors.invalidrestore));
  EXPECT_EQ(PS_restore(0, 0), static_cast<int>(PS_Errors.invalidrestore));  // level 0 is current
}

TEST_F(SaveRestore, InterpreterFlagsComeBack) {
  PS_Packing = 0;
  int level = PS_save();
  PS_Packing = 1;
  PS_GlobalMode = 1;
  ASSERT_EQ(PS_restore(level, 0), 0);
  EXPECT_EQ(PS_Packing, 0);
  EXPECT_EQ(PS_GlobalMode, 0);
}

TEST_F(SaveRestore, RestoreManyLevelsAtOnce) {
  PSDict* d = PS_UserDict;
  uint32_t key = kt::Name("many-levels");
  PSObject v = PS_makeint(0);
  PS_def(d, key, &v);
  int used = VM_used(&PS_LocalVM);
  int level = PS_save();
  for (int i = 1; i <= 5; i++) {
    PSObject vi = PS_makeint(i);
    PS_def(d, key, &vi);
    PS_alloc(100000, 1);
    PS_save();
  }
  ASSERT_EQ(PS_restore(level, 0), 0);
  EXPECT_EQ(kt::Get(d, key).value.i, 0);
  EXPECT_EQ(VM_used(&PS_LocalVM), used);
  PS_undef(d, key);
}

TEST_F(SaveRestore, GlobalMemoryIsNotRolledBack) {
  int level = PS_save();
  PS_GlobalMode = 1;
  PSObject array;
  ASSERT_EQ(PS_newarray(&array, 2), 0);
  EXPECT_TRUE(array.tag & PS_GLOBAL);
  EXPECT_EQ(array.savelevel, 0);
  PSObject i = PS_makeint(5);
  PS_put(&array, 0, &i);
  PS_GlobalMode = 0;
  PS_push(&array);  // a global array may stay on the stack across the restore
  ASSERT_EQ(PS_restore(level, 0), 0);
  EXPECT_EQ(array.value.elements[0].value.i, 5);
  PS_VStackCount = 0;
}

TEST_F(SaveRestore, LocalValueInAGlobalArrayIsUndone) {
  PS_GlobalMode = 1;
  PSObject array;
  PS_newarray(&array, 1);
  PS_GlobalMode = 0;
  int level = PS_save();
  PSObject local;
  PS_newarray(&local, 1);  // may not stay in a global array past the restore
  PS_put(&array, 0, &local);
  ASSERT_EQ(PS_restore(level, 0), 0);
  EXPECT_EQ(PS_type(&array.value.elements[0]), PS_NULL);
}

TEST_F(Kernel, AllocationModes) {
  int local = VM_used(&PS_LocalVM), global = VM_used(&PS_GlobalVM);
  PS_alloc(100, 1);
  EXPECT_GT(VM_used(&PS_LocalVM), local);
  local = VM_used(&PS_LocalVM);
  PS_GlobalMode = 1;
  PS_alloc(100, 1);
  EXPECT_GT(VM_used(&PS_GlobalVM), global);
  EXPECT_EQ(VM_used(&PS_LocalVM), local);

  // Into a dynamical dictionary's own blocks, which outlive its end: objects made there may still
  // be referred to from anywhere.
  int blocks = XMem_LiveBlocks();
  PSDict* owner = PS_dynadict(4, 0);
  ASSERT_NE(owner, nullptr);
  PS_AllocDict = owner;
  uint8_t* b = static_cast<uint8_t*>(PS_alloc(10, 10));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
  PSDict* inner = PS_dict(3);  // header and entries in the owner's blocks
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->flags, PS_DICT_GLOBAL);
  EXPECT_NE(owner->blocks, nullptr);
  int withBlocks = XMem_LiveBlocks();
  PS_freedict(owner);
  EXPECT_EQ(PS_AllocDict, nullptr);
  EXPECT_EQ(XMem_LiveBlocks(), withBlocks - 1);  // its entries only
  EXPECT_GT(XMem_LiveBlocks(), blocks);
  memset(b, 7, 100);
  PSObject v = PS_makeint(1);
  EXPECT_EQ(PS_def(inner, PS_name("k", 1), &v), 1);

  // An allocation dictionary that was ended receives nothing more: global VM takes over.
  PS_AllocDict = owner;
  int global2 = VM_used(&PS_GlobalVM);
  EXPECT_NE(PS_alloc(10, 1), nullptr);
  EXPECT_GT(VM_used(&PS_GlobalVM), global2);
  PS_AllocDict = nullptr;
}

TEST_F(SaveRestore, RestoreLeavesAnEndedDictionaryAlone) {
  PSDict* owner = PS_dynadict(4, 0);
  ASSERT_NE(owner, nullptr);
  PS_GlobalMode = 1;
  PS_AllocDict = owner;
  int level = PS_save();
  PS_GlobalMode = 0;
  PS_AllocDict = nullptr;
  // A save object stored into a global dictionary leaves an undo record aimed at it.
  PSObject save = PS_saveobject(level);
  ASSERT_EQ(PS_def(owner, PS_name("s", 1), &save), 1);
  PS_freedict(owner);
  kt::MessageCapture capture;
  ASSERT_EQ(PS_restore(level, 0), 0);
  EXPECT_FALSE(capture.Has("Too smalldictionary"));
  EXPECT_EQ(owner->count, 0);
  EXPECT_EQ(PS_GlobalMode, 1);
  EXPECT_EQ(PS_AllocDict, nullptr);  // the record's allocation dictionary was ended since
  PS_GlobalMode = 0;
}

TEST(VMTokens, FreedOnce) {
  PS_VMTokenPool = static_cast<uint8_t*>(xmalloc(10, "VMString"));
  PS_VMTokens = static_cast<PSObject*>(xmalloc(sizeof(PSObject) * 3, "VMToken"));
  int blocks = XMem_LiveBlocks();
  Free_VMTokens();
  EXPECT_EQ(XMem_LiveBlocks(), blocks - 2);
  EXPECT_EQ(PS_VMTokenPool, nullptr);
  Free_VMTokens();
}

}  // namespace
