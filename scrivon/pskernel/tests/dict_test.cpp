// Arrays, dictionaries, keys and the dictionary stack.
#include <string>
#include <vector>

#include "Parvex.h"
#include "kernel_test.h"

namespace {

using kt::Kernel;
using kt::MessageCapture;

// Returns the keys in stored order, so a comparison with an expected list checks the sorting as
// well as the contents. Entries from count on are not read.
std::vector<uint32_t> Keys(const PSDict* d) {
  std::vector<uint32_t> keys;
  for (int i = 0; i < d->count; i++) keys.push_back(d->entries[i].key);
  return keys;
}

TEST_F(Kernel, KeysSortIntegersBeforeNames) {
  PSDict* d = PS_dict(10);
  PSObject v = PS_makeint(0);
  uint32_t pooled = kt::Name("a-pool-name");
  // The keys are given out of order, so PS_def has to find the right place for them; plain
  // appending would fail the comparison below.
  uint32_t keys[] = {pooled, PS_name("zz", 0), PS_intkey(5), PS_name("A", 0), PS_intkey(-1), PS_intkey(-100),
                     PS_intkey(0)};
  for (uint32_t k : keys) ASSERT_EQ(PS_def(d, k, &v), 1);
  // Key ids compare as signed integers: with bit 31 set, integer keys come before every name, the
  // ones of non-negative integers first.
  std::vector<uint32_t> expected = {PS_intkey(0), PS_intkey(5), PS_intkey(-100), PS_intkey(-1), PS_name("A", 0),
                                    PS_name("zz", 0), pooled};
  EXPECT_EQ(Keys(d), expected);
  EXPECT_EQ(PS_keyint(d->entries[0].key), 0);
  EXPECT_EQ(PS_keyint(d->entries[1].key), 5);
  EXPECT_EQ(PS_keyint(d->entries[2].key), -100);
  EXPECT_EQ(PS_keyint(d->entries[3].key), -1);
  EXPECT_EQ(PS_known(d, PS_intkey(5)), 1);
  // Absent keys give the complement of their place.
  EXPECT_EQ(~PS_known(d, PS_intkey(3)), 1);
  // -1000 sorts after 0 and 5 and before -100, hence place 2, although it is the smallest number
  // here.
  EXPECT_EQ(~PS_known(d, PS_intkey(-1000)), 2);
  // The largest signed 32-bit value sorts after the seven keys present, so its place is the end,
  // 7.
  EXPECT_EQ(~PS_known(d, 0x7FFFFFFFu), 7);
  EXPECT_STREQ(PS_keytext(PS_intkey(-100)), "-100");
  EXPECT_STREQ(PS_keytext(pooled), "a-pool-name");
}

// PS_known over integer keys that run without gaps, with gaps, below zero and beside names: a
// present key gives its place, an absent one the complement of the place it would take, as a
// scan of the sorted keys tells.
TEST_F(Kernel, IntegerKeysAreFoundWithAndWithoutGaps) {
  const struct {
    const char* what;
    // Where no key is to be left out, missing has to lie outside the run: -1 does for the runs
    // from 0 or 7, but the run from -5 to 2 contains -1 and so uses -100.
    int first, count, missing;  // keys first .. first + count - 1 but missing
    std::vector<int> more;
    bool names;
  } cases[] = {
      {"0 to 299", 0, 300, -1, {}, false},
      {"7 to 306", 7, 300, -1, {}, false},
      {"0 to 299 but 150", 0, 300, 150, {}, false},
      {"0 to 9 and 1000", 0, 10, -1, {1000}, false},
      {"-5 to 2", -5, 8, -100, {}, false},
      {"0 to 3 and names", 0, 4, -1, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Room for 400 entries holds the longest case, 300 keys, without growing, so the lookups are
    // tested apart from growth.
    PSDict* d = PS_dict(400);
    ASSERT_TRUE(d);
    PSObject v = PS_makeint(1);
    for (int k = c.first; k < c.first + c.count; k++) {
      if (k == c.missing) continue;
      ASSERT_EQ(PS_def(d, PS_intkey(k), &v), 1);
    }
    for (int k : c.more) ASSERT_EQ(PS_def(d, PS_intkey(k), &v), 1);
    if (c.names) {
      ASSERT_EQ(PS_def(d, PS_name("A", 0), &v), 1);
      ASSERT_EQ(PS_def(d, kt::Name("an-integer-neighbour"), &v), 1);
    }
    // The range reaches below the lowest key, -5, and past the highest, 1000, so both ends and the
    // gaps are looked up.
    for (int k = -8; k <= 1010; k++) {
      const uint32_t key = PS_intkey(k);
      // A plain scan serves as the reference. Its comparison is signed, like the order in the
      // dictionary; an unsigned one would walk on past the names, whose ids have bit 31 clear,
      // when it looks for an absent integer.
      int place = 0;
      while (place < d->count && static_cast<int32_t>(d->entries[place].key) < static_cast<int32_t>(key)) place++;
      const bool present = place < d->count && d->entries[place].key == key;
      // With 0 to 299 but 150, key 150 gives ~150 = -151 and key 151 gives 150. In the run from -5
      // to 2 the stored order is 0, 1, 2, then -5 to -1, so the absent -8 gives ~3 = -4.
      EXPECT_EQ(PS_known(d, key), present ? place : ~place) << "key " << k;
    }
  }
}

// A full local dictionary is extended and the definition succeeds; a full global one keeps its
// size, and PS_def returns 0 with a message. A global dictionary therefore needs its final size
// when it is made.
TEST_F(Kernel, LocalDictionariesGrowAndGlobalOnesRefuse) {
  MessageCapture capture;
  PSDict* local = PS_dict(2);
  PSObject v = PS_makeint(1);
  PS_def(local, kt::Name("g1"), &v);
  PS_def(local, kt::Name("g2"), &v);
  ASSERT_EQ(PS_def(local, kt::Name("g3"), &v), 1);
  // The third key finds both places taken, and growth adds 64: 2 + 64 = 66.
  EXPECT_EQ(local->maximum, 66);
  EXPECT_EQ(local->count, 3);
  EXPECT_TRUE(capture.Has("INFO: dictionary is extended for: g3"));

  // The mode matters while PS_dict runs. The dictionary keeps its global flag after the mode is
  // back at 0, and the refusal below follows from that flag.
  PS_GlobalMode = 1;
  PSDict* global = PS_dict(1);
  PS_GlobalMode = 0;
  ASSERT_EQ(global->flags, PS_DICT_GLOBAL);
  EXPECT_EQ(PS_def(global, kt::Name("h1"), &v), 1);
  EXPECT_EQ(PS_def(global, kt::Name("h1"), &v), 1);  // replacing needs no room
  EXPECT_EQ(PS_def(global, kt::Name("h2"), &v), 0);
  EXPECT_TRUE(capture.Has("ERROR: Dictionary overflow when define: h2"));

  // Beyond 256 entries a dictionary grows by a quarter of its size.
  struct {
    // The maximum before and after one extension. The step is 64 or a quarter of the size,
    // whichever is larger, with a cap at 65535: 64 + 64 = 128, 256 + 64 = 320, 300 + 75 = 375, and
    // 60000 + 15000 is cut to 65535.
    int size, grown;
  } steps[] = {{64, 128}, {256, 320}, {300, 375}, {1000, 1250}, {60000, 65535}};
  for (const auto& step : steps) {
    PSDict* full = PS_dict(step.size);
    // The loop makes size + 1 definitions, so the last one forces a single extension.
    for (int i = 0; i <= step.size; i++) ASSERT_EQ(PS_def(full, PS_intkey(i), &v), 1);
    EXPECT_EQ(full->maximum, step.grown) << step.size;
  }

  // A dynamical dictionary carries the global flag too and refuses to grow in the same way; its
  // message shows an integer key as a number.
  PSDict* dynamical = PS_dynadict(1, 0);
  EXPECT_EQ(dynamical->flags, PS_DICT_GLOBAL | PS_DICT_DYNAMICAL);
  EXPECT_EQ(PS_def(dynamical, kt::Name("h1"), &v), 1);
  EXPECT_EQ(PS_def(dynamical, PS_intkey(7), &v), 0);
  EXPECT_TRUE(capture.Has("ERROR: Dictionary overflow when define: 7"));
  PS_freedict(dynamical);
}

TEST_F(Kernel, DictionarySizesAre16Bit) {
  PSDict* d = nullptr;
  EXPECT_EQ(PS_newdict(65536, &d), static_cast<int>(PS_Errors.limitcheck));
  // A refused request leaves d untouched.
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(PS_newdict(-1, &d), static_cast<int>(PS_Errors.limitcheck));
  // The extra size counts towards the limit: 65530 + 10 = 65540 is refused, while 5 + 10 = 15 is
  // granted. The variable is global, so it goes back to 0 before the sizes below are tested.
  PS_DictExtraSize = 10;
  EXPECT_EQ(PS_newdict(65530, &d), static_cast<int>(PS_Errors.limitcheck));
  EXPECT_EQ(PS_newdict(5, &d), 0);
  EXPECT_EQ(d->maximum, 15);
  PS_DictExtraSize = 0;
  {
    MessageCapture capture;
    // PS_dict returns a pointer and no error code, so a refused size shows as null and a message.
    EXPECT_EQ(PS_dict(70000), nullptr);
    EXPECT_TRUE(capture.Has("ERROR: dictionary size out of range: 70000"));
  }
  EXPECT_EQ(PS_dynadict(65536, 0), nullptr);

  // Growth stops at 65535 entries: never a wrapped maximum.  From one entry all the way up the
  // local VM holds out, since a big dictionary grows by a quarter at a time.
  ASSERT_EQ(PS_newdict(1, &d), 0);
  PSObject v = PS_makeint(0);
  MessageCapture capture;
  // Usage is taken once the dictionary exists, so the bound covers the whole climb from a maximum
  // of 1 to 65535 and not just the last extension.
  int used = VM_used(&PS_LocalVM);
  for (int i = 0; i < 65535; i++) ASSERT_EQ(PS_def(d, PS_intkey(i), &v), 1) << i;
  EXPECT_LT(VM_used(&PS_LocalVM) - used, 8 * 1024 * 1024);
  EXPECT_EQ(d->maximum, 65535);
  EXPECT_EQ(d->count, 65535);
  // Keys 0 to 65534 fill the table, so this one would be entry number 65536.
  EXPECT_EQ(PS_def(d, PS_intkey(65535), &v), 0);
  EXPECT_TRUE(capture.Has("ERROR: Dictionary overflow when define: 65535"));
  EXPECT_EQ(PS_def(d, PS_intkey(100), &v), 1);  // replacing still works
}

TEST_F(Kernel, UndefAndLookups) {
  PSDict* d = PS_dict(4);
  uint32_t key = kt::Name("lookup-key");
  PSObject v = PS_makeint(11);
  PS_def(d, key, &v);
  EXPECT_EQ(PS_undef(d, kt::Name("absent-key")), static_cast<int>(PS_Errors.undefined));
  // PS_findvalue searches by value and gives the position, here 0 for the single entry, or -1 when
  // no entry matches.
  EXPECT_EQ(PS_findvalue(d, &v), 0);
  PSObject other = PS_makeint(12);
  EXPECT_EQ(PS_findvalue(d, &other), -1);
  EXPECT_EQ(PS_undef(d, key), 0);
  EXPECT_EQ(d->count, 0);

  MessageCapture capture;
  // -1 is ~0, the same answer an empty dictionary gives for an absent key, so a caller that tests
  // the sign sees a null dictionary as holding nothing.
  EXPECT_EQ(PS_known(nullptr, key), -1);
  EXPECT_TRUE(capture.Has("PS_known: NULL dictionary address"));
  EXPECT_EQ(PS_def(nullptr, key, &v), 0);
}

// PS_ShowRedefined is global, and defining the key is enough to raise it: d is not on the
// dictionary stack. The flag is cleared first so that the change can be seen, and again at the end
// so that it does not leak into later tests.
TEST_F(Kernel, DefiningShowSetsTheFlag) {
  PS_ShowRedefined = 0;
  PSDict* d = PS_dict(1);
  PSObject v = PS_makeint(1);
  PS_def(d, kt::Name("not-show"), &v);
  EXPECT_EQ(PS_ShowRedefined, 0);
  PS_def(d, PS_name("show", -1), &v);
  EXPECT_EQ(PS_ShowRedefined, 1);
  PS_ShowRedefined = 0;
}

TEST_F(Kernel, DictionaryStackAndLoad) {
  PSDict* top = PS_dict(4);
  uint32_t key = kt::Name("stacked-key");
  PSObject lower = PS_makeint(1), upper = PS_makeint(2);
  PS_def(PS_UserDict, key, &lower);
  ASSERT_EQ(PS_begin(top), 0);
  // top is searched first but does not hold the key yet, so the search goes on down to
  // PS_UserDict.
  EXPECT_EQ(PS_where(key), PS_UserDict);
  PS_def(top, key, &upper);
  EXPECT_EQ(PS_where(key), top);

  PSObject name = PS_makename(key, 1);
  // PS_load replaces its operand with the value found and returns the key, or 0 when nothing is
  // found.
  EXPECT_EQ(PS_load(&name), key);
  EXPECT_EQ(name.value.i, 2);
  PSObject integerKey = PS_makeint(77), boolKey = PS_makebool(1);
  PS_def(top, PS_intkey(77), &lower);
  PS_def(top, PS_booleankey(1), &upper);
  EXPECT_EQ(PS_load(&integerKey), PS_intkey(77));
  EXPECT_EQ(integerKey.value.i, 1);
  EXPECT_NE(PS_load(&boolKey), 0u);
  EXPECT_EQ(boolKey.value.i, 2);
  // A string finds the entry that was made under the name with the same text.
  PSObject text = kt::String("stacked-key");
  EXPECT_EQ(PS_load(&text), key);
  PSObject unknown = kt::String("no-such-text-anywhere");
  EXPECT_EQ(PS_load(&unknown), 0u);
  MessageCapture capture;
  // A real is no valid operand here. The result is 0, as for an unknown key, and the message tells
  // the two apart.
  PSObject real = PS_makereal(1.5f);
  EXPECT_EQ(PS_load(&real), 0u);
  EXPECT_TRUE(capture.Has("INTERNAL ERROR PS_load has Inavlid operand type"));
  PS_end();
  PS_undef(PS_UserDict, key);

  // 32 dictionaries at most; a refused begin changes nothing.
  PSDict* d = PS_dict(0);
  while (PS_DictStack.depth < PS_DICTSTACK_SIZE) ASSERT_EQ(PS_begin(d), 0);
  EXPECT_EQ(PS_begin(top), static_cast<int>(PS_Errors.dictstackoverflow));
  EXPECT_EQ(PS_DictStack.depth, PS_DICTSTACK_SIZE);
  // The stack was filled up with d and not with top, so a begin that stored its dictionary before
  // checking the depth would show in the last place.
  EXPECT_EQ(PS_DictStack.dicts[PS_DICTSTACK_SIZE - 1], d);
  // The depth is set by hand to reach an empty stack. PS_resetstacks then rebuilds the three
  // standing dictionaries, so the stack is usable again afterwards.
  PS_DictStack.depth = 0;
  EXPECT_EQ(PS_end(), static_cast<int>(PS_Errors.dictstackunderflow));
  PS_resetstacks();
  EXPECT_EQ(PS_DictStack.depth, 3);
  EXPECT_EQ(PS_DictStack.dicts[1], PS_GlobalDict);
}

TEST_F(Kernel, StringKeysOfAnyLengthStayApart) {
  // Both texts have 128 characters and differ in the last one, so keys made from a shortened text
  // would merge the two entries.
  std::string one = std::string(127, 'q') + "1", two = std::string(127, 'q') + "2";
  PSObject k1 = kt::String(one.c_str()), k2 = kt::String(two.c_str());
  PSDict* d = PS_dict(4);
  PSObject v1 = PS_makeint(1), v2 = PS_makeint(2);
  // With 0 as its second argument PS_keyof makes a key where there is none; with 1 it just looks,
  // and returns 0 for a text that has no key.
  PS_def(d, PS_keyof(&k1, 0), &v1);
  PS_def(d, PS_keyof(&k2, 0), &v2);
  EXPECT_EQ(d->count, 2);
  EXPECT_EQ(kt::Get(d, PS_keyof(&k1, 1)).value.i, 1);
  EXPECT_EQ(kt::Get(d, PS_keyof(&k2, 1)).value.i, 2);
  std::string three = std::string(127, 'q') + "3";
  PSObject k3 = kt::String(three.c_str());
  EXPECT_EQ(PS_keyof(&k3, 1), 0u);  // looked up only: absent
}

// PS_gcheck answers 1 when an object may go into a global container. Numbers, names and other
// simple values pass; strings and procedures need the global tag, and a dictionary is judged by
// the flag in its own header.
TEST(Kernel_GlobalCheck, WhatMayGoIntoGlobalContainers) {
  PSDict localDict{}, globalDict{};
  globalDict.flags = PS_DICT_GLOBAL;
  struct Case {
    PSObject object;
    int result;
  };
  // Builds an object from a bare tag. Without ptr the value stays zero, so those cases have to be
  // decided without following a pointer.
  auto with = [](uint8_t tag, uint16_t length = 0, void* ptr = nullptr) {
    PSObject o{};
    o.tag = tag;
    o.length = length;
    if (ptr) o.value.ptr = ptr;
    return o;
  };
  Case cases[] = {
      {with(PS_NULL), 1},
      {PS_makebool(1), 1},
      {PS_makemark(), 1},
      {PS_makeint(3), 1},
      {PS_makereal(1.0f), 1},
      {PS_makename(5, 0), 1},
      {with(PS_SAVE), 1},
      {PS_makeoperator(12), 1},
      {with(PS_TAG_EXECOPERATOR, 2), 0},  // a procedure operator with a local body
      {with(PS_OPERATOR | PS_GLOBAL | PS_EXEC, 2), 1},
      {with(PS_STRING), 0},
      {with(PS_TAG_GLOBALSTRING), 1},
      {with(PS_TAG_PROC), 0},
      {with(PS_TAG_GLOBALPROC), 1},
      {with(PS_TAG_GLOBALPACKEDPROC), 1},
      {with(PS_UNICODESTRING), 0},
      {with(PS_DICT, 0, &localDict), 0},
      {with(PS_DICT, 0, &globalDict), 1},
      {with(PS_EXTENDED, 0, &globalDict), 1},
      {with(PS_DELETE), 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
    EXPECT_EQ(PS_gcheck(&cases[i].object), cases[i].result) << i;

  // The two file objects below differ in the slot number alone, so the different answers come from
  // the slots, made with 0 and 1.
  kt::MemoryWriter atZero(0), atOne(1);
  PSObject file{};
  file.tag = PS_FILE;
  file.value.u = static_cast<uint32_t>(atZero.slot);
  EXPECT_EQ(PS_gcheck(&file), 1);
  file.value.u = static_cast<uint32_t>(atOne.slot);
  EXPECT_EQ(PS_gcheck(&file), 0);
}

TEST_F(Kernel, ArraysAndStores) {
  PSObject a;
  EXPECT_EQ(PS_newarray(&a, -1), static_cast<int>(PS_Errors.rangecheck));
  // A negative length and one beyond 16 bits give different errors, and neither leaves a body
  // behind.
  EXPECT_EQ(PS_newarray(&a, 65536), static_cast<int>(PS_Errors.limitcheck));
  EXPECT_EQ(a.value.ptr, nullptr);
  PSObject e1, e2;
  PS_array(&e1, 0);
  PS_array(&e2, 0);
  EXPECT_EQ(e1.value.ptr, e2.value.ptr);  // one shared empty body
  EXPECT_EQ(e1.length, 0);

  // The save raises the level to 1, which the array and its elements then record.
  int level = PS_save();
  PS_array(&a, 4);
  EXPECT_EQ(a.tag, PS_ARRAY);
  EXPECT_EQ(a.length, 4);
  EXPECT_EQ(a.savelevel, 1);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(PS_type(&a.value.elements[i]), PS_NULL);
    EXPECT_EQ(a.value.elements[i].savelevel, 1);
    EXPECT_EQ(a.value.elements[i].storelevel, 1);
  }
  PSObject v = PS_makeint(9);
  // Index 4 is one past the last element.
  EXPECT_EQ(PS_put(&a, 4, &v), static_cast<int>(PS_Errors.rangecheck));
  EXPECT_EQ(PS_put(&a, -1, &v), static_cast<int>(PS_Errors.rangecheck));
  PSObject notArray = PS_makeint(1);
  EXPECT_EQ(PS_put(&notArray, 0, &v), static_cast<int>(PS_Errors.typecheck));
  EXPECT_EQ(PS_put(&a, 3, &v), 0);
  EXPECT_EQ(a.value.elements[3].value.i, 9);
  // The array is newer than the save, so the restore releases it and its elements must not be read
  // from here on.
  PS_restore(level, 0);
}

TEST_F(Kernel, CustomIntegersOfTheScripts) {
  // Fetches the newest message, so a check has to follow its call directly, before another message
  // arrives.
  auto newest = []() {
    char* text = nullptr;
    TNSGetMessages(&text, 1);
    return std::string(text ? text : "");
  };
  PSObject v = PS_makeint(1234);
  PS_def(PS_UserDict, kt::Name("LaTeXBarID"), &v);
  EXPECT_EQ(Get_CustomInt("LaTeXBarID"), 1234);
  // 0 stands for a missing key and for a value of the wrong type, and could also be a stored
  // value; the message tells them apart.
  EXPECT_EQ(Get_CustomInt("NoSuchBarID"), 0);
  EXPECT_EQ(newest(), "ERROR: No customdict key: NoSuchBarID");
  PSObject r = PS_makereal(1.0f);
  PS_def(PS_UserDict, kt::Name("RealBarID"), &r);
  EXPECT_EQ(Get_CustomInt("RealBarID"), 0);
  EXPECT_EQ(newest(), "ERROR: Non Integer type of customdict.RealBarID");
  PS_undef(PS_UserDict, PS_name("LaTeXBarID", -1));
  PS_undef(PS_UserDict, PS_name("RealBarID", -1));

  // customdict answers when the stack does not hold the key.
  PSDict* custom = PS_dict(4);
  // PS_CustomDict is global, so the old pointer is kept and put back. PS_resetstacks has to
  // follow, because PS_resetcustomstacks leaves custom at place 1 of the stack, where
  // PS_resetstacks puts the global dictionary.
  PSDict* saved = PS_CustomDict;
  PS_CustomDict = custom;
  PSObject m = PS_makeint(77);
  PS_def(custom, kt::Name("MathBarID"), &m);
  EXPECT_EQ(Get_CustomInt("MathBarID"), 77);
  PS_resetcustomstacks();
  EXPECT_EQ(PS_DictStack.dicts[1], custom);
  PS_CustomDict = saved;
  PS_resetstacks();
}

TEST(Kernel_Dynamical, BlocksAndEnding) {
  int blocks = XMem_LiveBlocks();
  PSDict* d = PS_dynadict(10, 16);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->maximum, 10);
  EXPECT_EQ(d->savelevel, 0);
  EXPECT_EQ(d->kind, PS_typename(PS_DICT));
  // Header and entries are two separate blocks. PS_freedict releases the entries alone, which is
  // why the count stays at blocks + 1 below.
  EXPECT_EQ(XMem_LiveBlocks(), blocks + 2);
  PSObject v = PS_makeint(4);
  ASSERT_EQ(PS_def(d, kt::Name("k"), &v), 1);
  EXPECT_FALSE(PS_dictdead(d));

  // Ended: the entries go, the header stays behind as a dead dictionary that holds nothing and
  // takes nothing, for whatever still points at it.
  EXPECT_EQ(PS_freedict(d), 0);
  EXPECT_EQ(XMem_LiveBlocks(), blocks + 1);
  EXPECT_TRUE(PS_dictdead(d));
  EXPECT_EQ(d->count, 0);
  EXPECT_EQ(d->maximum, 0);
  EXPECT_EQ(d->flags & (PS_DICT_NOREAD | PS_DICT_NOWRITE), PS_DICT_NOREAD | PS_DICT_NOWRITE);
  EXPECT_LT(PS_known(d, kt::Name("k")), 0);
  EXPECT_EQ(PS_def(d, kt::Name("k"), &v), 0);
  EXPECT_EQ(PS_undef(d, kt::Name("k")), static_cast<int>(PS_Errors.undefined));
  // v still equals the value that was defined, so a match here would mean that the released
  // entries were read.
  EXPECT_EQ(PS_findvalue(d, &v), -1);
  EXPECT_EQ(PS_freedict(d), 0);  // once is enough
  EXPECT_EQ(XMem_LiveBlocks(), blocks + 1);
  EXPECT_EQ(PS_freedict(nullptr), 0);

  // An ordinary dictionary is no dynamical one: left as it is.
  PSDict* plain = PS_dict(2);
  ASSERT_EQ(PS_def(plain, kt::Name("k"), &v), 1);
  EXPECT_EQ(PS_freedict(plain), 0);
  EXPECT_FALSE(PS_dictdead(plain));
  EXPECT_GE(PS_known(plain, kt::Name("k")), 0);
}

}  // namespace
