#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tns.h"

namespace {

std::vector<std::string> Names(int32_t head) {
  std::vector<std::string> names;
  for (int32_t e = tns::ListFirst(head); e; e = tns::Next(e)) names.push_back(tns::EntryName(e));
  return names;
}

TEST(Containers, MoveToFrontList) {
  tns::CacheLock lock;
  int32_t head = tns::NewList("[root]");
  tns::ListInsert(head, "c", 3);
  tns::ListInsert(head, "b", 2);
  tns::ListInsert(head, "a", 1);
  EXPECT_EQ(Names(head), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(tns::EntryValue(head), 3);

  // Finding the third makes it first; the others keep their order.
  EXPECT_EQ(tns::ListLookup(head, "C"), 3);
  EXPECT_EQ(Names(head), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(tns::ListLookup(head, "missing"), 0);

  // Insert compares with the first element only: "b" (not first) gets a second, newer entry.
  tns::ListInsert(head, "b", 20);
  EXPECT_EQ(Names(head), (std::vector<std::string>{"b", "c", "a", "b"}));
  EXPECT_EQ(tns::ListLookup(head, "b"), 20);
  // Inserting the first element's name only sets its value.
  tns::ListInsert(head, "B", 21);
  EXPECT_EQ(Names(head).size(), 4u);
  EXPECT_EQ(tns::ListLookup(head, "b"), 21);
}

TEST(Containers, AppendList) {
  tns::CacheLock lock;
  int32_t list = tns::ListAppend(0, "x", 1);
  EXPECT_EQ(tns::ListAppend(list, "y", 2), list);
  tns::ListAppend(list, "z", 3);
  std::vector<std::string> names;
  for (int32_t e = list; e; e = tns::Next(e)) names.push_back(tns::EntryName(e));
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "z"}));
}

TEST(Containers, HashIgnoresAsciiCaseOnly) {
  EXPECT_EQ(tns::Hash("ab", 97), tns::Hash("AB", 97));
  EXPECT_NE(tns::Hash("\xE9", 15991), tns::Hash("\xC9", 15991));
  // h = (u(c) + 2h) mod n, with bytes of 128 or more taken as negative numbers.
  EXPECT_EQ(tns::Hash("AB", 1009), (66u + 2 * 65u) % 1009);
  EXPECT_EQ(tns::Hash("\xFF", 31), static_cast<uint32_t>(-1) % 31);
  // Long names (the sum outgrows 64 bits many times over), non-ASCII bytes after ASCII ones, and
  // the bucket counts of the cache's tables, against the formula taken one byte at a time.
  auto byBytes = [](const std::string& name, uint32_t n) {
    uint32_t h = 0;
    for (unsigned char b : name) {
      int c = static_cast<signed char>(b);
      if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
      h = (static_cast<uint32_t>(c) + 2 * h) % n;
    }
    return h;
  };
  std::string longName(300, 'z');
  for (size_t i = 0; i < longName.size(); i++) longName[i] = static_cast<char>('!' + i * 7 % 90);
  const std::string mixed = "lowercase-and-UPPER-sixteen\xE9 after them";
  for (uint32_t n : {31u, 97u, 711u, 1009u, 15991u, 0x7FFFFF00u, 0xFFFFFFFFu})
    for (const std::string& name : {longName, std::string("cmr10.tfm"), std::string("caf\xE9-\xFF.sty"), longName + "\x80", mixed}) {
      EXPECT_EQ(tns::Hash(name.c_str(), n), byBytes(name, n)) << n << " " << name;
      // The first bytes of a line, without a terminating zero: every length across the blocks of
      // eight and the remainders taken along the way.
      for (size_t k = 0; k <= std::min<size_t>(name.size(), 70); k++)
        EXPECT_EQ(tns::HashBytes(name.data(), k, n), byBytes(name.substr(0, k), n)) << n << " " << k << " " << name;
    }
}

TEST(Containers, TableAddKeepsFirstPushLetsNewestWin) {
  tns::CacheLock lock;
  int32_t table = tns::NewTable(97);
  tns::TableAdd(table, "key", 1);
  tns::TableAdd(table, "KEY", 2);
  EXPECT_EQ(tns::TableGet(table, "Key"), 1);
  tns::TablePush(table, "key", 3);
  EXPECT_EQ(tns::TableGet(table, "key"), 3);
  EXPECT_EQ(tns::TableGet(table, "other"), 0);
  // A single bucket keeps every name in one chain.
  int32_t one = tns::NewTable(1);
  for (int i = 0; i < 50; i++) tns::TableAdd(one, ("n" + std::to_string(i)).c_str(), i + 100);
  EXPECT_EQ(tns::TableGet(one, "n49"), 149);
}

TEST(Containers, CorruptOffsetsAreRefused) {
  tns::CacheLock lock;
  EXPECT_EQ(tns::At(-5), nullptr);
  EXPECT_EQ(tns::At(static_cast<int32_t>(tns::kCacheSize)), nullptr);
  EXPECT_EQ(tns::StringAt(0), nullptr);
  EXPECT_EQ(tns::TableGet(0x7FFFFFF0, "x"), 0);
  // A table whose bucket count runs past the mapping is no table.
  int32_t table = tns::NewTable(5);
  tns::Set32(table, 0x7FFFFFFF);
  EXPECT_EQ(tns::TableGet(table, "x"), 0);
  tns::TableAdd(table, "x", 1);
  // A chain that loops back on itself ends.
  int32_t list = tns::ListAppend(0, "a", 1);
  tns::Set32(list + tns::kEntryNext, list);
  EXPECT_EQ(tns::ListLookup(tns::NewList("h"), "a"), 0);
}

TEST(Arena, ExactLimit) {
  tns::CacheLock lock;
  int32_t savedPool = tns::GetSlot(tns::kSlotPoolTop);
  int32_t top = tns::GetSlot(tns::kSlotArenaTop);
  // Move the pool down so that exactly 100 bytes are left below it.
  tns::SetSlot(tns::kSlotPoolTop, top + 100);
  EXPECT_EQ(tns::Alloc(100), tns::kAllocFailed);  // would reach the pool top
  EXPECT_EQ(tns::GetSlot(tns::kSlotArenaTop), top);
  EXPECT_EQ(tns::Alloc(99), top);  // one byte less succeeds
  EXPECT_EQ(tns::AllocString("x"), tns::kAllocFailed);
  EXPECT_EQ(tns::Alloc(-1), tns::kAllocFailed);
  tns::SetSlot(tns::kSlotArenaTop, top);
  tns::SetSlot(tns::kSlotPoolTop, savedPool);
}

}  // namespace
