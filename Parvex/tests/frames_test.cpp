#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "Parvex.h"
#include "tns.h"

namespace {

std::vector<std::string> ListFrames(unsigned size = 8192) {
  std::vector<char> buffer(size);
  int used = FrameList(buffer.data(), size);
  std::vector<std::string> names;
  for (int at = 0; at < used; at += static_cast<int>(strlen(buffer.data() + at)) + 1) names.push_back(buffer.data() + at);
  return names;
}

TEST(Frames, RegisterFindReplaceAndList) {
  EXPECT_EQ(FindFrame("Scrivon-0"), 0u);
  EXPECT_EQ(RegisterFrame("Scrivon-0", 1111), 1);
  EXPECT_EQ(FindFrame("scrivon-0"), 1111u);  // names compare without case
  EXPECT_EQ(RegisterFrame("Scrivon-0", 2222), 1);
  EXPECT_EQ(FindFrame("Scrivon-0"), 2222u);
  EXPECT_EQ(RegisterFrame("Console", 3333), 1);
  std::vector<std::string> names = ListFrames();
  EXPECT_EQ(names, (std::vector<std::string>{"Scrivon-0", "Console"}));
  // A buffer too small for the second name keeps the first and the end mark.
  EXPECT_EQ(ListFrames(12), (std::vector<std::string>{"Scrivon-0"}));
  EXPECT_EQ(FrameList(nullptr, 0), 0);
  // A null window hides the entry but keeps it.
  EXPECT_EQ(RegisterFrame("Console", 0), 1);
  EXPECT_EQ(FindFrame("Console"), 0u);
  EXPECT_EQ(ListFrames(), (std::vector<std::string>{"Scrivon-0"}));
  EXPECT_EQ(RegisterFrame(std::string(64, 'n').c_str(), 1), 0);  // longer than a name can be
}

TEST(Frames, FullRegistry) {
  int registered = 0;
  for (int i = 0; i < 200; i++) registered += RegisterFrame(("Frame-" + std::to_string(i)).c_str(), 100 + i);
  // 128 entries in all, two taken by the test above when it ran first.
  EXPECT_LE(registered, 128);
  EXPECT_GE(registered, 126);
  EXPECT_EQ(RegisterFrame("Frame-199", 5), 0);
  EXPECT_EQ(RegisterFrame("Frame-0", 7), 1);  // a registered name still replaces its entry
  EXPECT_EQ(FindFrame("Frame-0"), 7u);
}

TEST(Pools, StringPoolAndBlocks) {
  TNSClearPool();
  EXPECT_EQ(*TNSGetPool(), 0);
  EXPECT_EQ(TNSAddToPool("first"), 5);
  EXPECT_EQ(TNSAddToPool("second"), 6);
  std::vector<std::string> pool;
  for (char* s = TNSGetPool(); *s; s += strlen(s) + 1) pool.push_back(s);
  EXPECT_EQ(pool, (std::vector<std::string>{"second", "first"}));
  // An empty text returns 0 and puts an empty string on top, which ends the pool for readers.
  EXPECT_EQ(TNSAddToPool(""), 0);
  EXPECT_EQ(*TNSGetPool(), 0);
  TNSClearPool();

  void* block = nullptr;
  int size = 0;
  EXPECT_EQ(TNSImageCacheIndexPool(&block, &size), 1);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(size, 32768);
  EXPECT_NE(TNSGetConsoleTracking(), nullptr);
  EXPECT_EQ(TNSINIFile(2), nullptr);
  EXPECT_NE(std::string(TNSINIFile(0)).find("/TEXMF.INI"), std::string::npos);
  EXPECT_NE(std::string(TNSINIFile(1)).find("/Lgsigq HbV/TEXMF.INI"), std::string::npos);
}

TEST(Pools, FullArenaRefusesPoolText) {
  tns::CacheLock lock;
  int32_t saved = tns::GetSlot(tns::kSlotPoolTop);
  tns::SetSlot(tns::kSlotPoolTop, tns::GetSlot(tns::kSlotArenaTop) + 4);
  EXPECT_EQ(TNSAddToPool("abcd"), 0);
  EXPECT_EQ(TNSAddToPool("ab"), 2);
  tns::SetSlot(tns::kSlotPoolTop, saved);
}

TEST(Notifier, InstallAndRemove) {
  static std::vector<std::string> seen;
  auto notifier = +[](const char* text) { seen.push_back(text ? text : "(end)"); };
  EXPECT_EQ(TNSSetStateNotifier(notifier), notifier);
  EXPECT_EQ(tns::NotifyState("Download"), nullptr);
  tns::NotifyState(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"Download", "(end)"}));
  TNSSetStateNotifier(nullptr);
  tns::NotifyState("again");
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
