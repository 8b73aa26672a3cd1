// The places of strandel's operators: scripts and stored images rely on their codes
// (set * 256 + index), so no set and no operator may move.
#include <gtest/gtest.h>

#include <string>

#include "strandel/strandel.h"

namespace {

TEST(OperatorSets, EveryOperatorKeepsItsCode) {
  const PSOperatorSet* sets = strandel::OperatorSets();
  struct Entry {
    int set, index;
    const char* name;
  } entries[] = {
      {1, 0, "readcmdline"}, {1, 1, "consolecodepage"}, {1, 2, "system"}, {1, 3, "RemoveFontResource"},
      {1, 4, "SendMessage"}, {1, 5, "PostMessage"},     {1, 6, "setexitcode"},
      {5, 0, ".runfile"},    {5, 1, ".runstring"},      {5, 2, ".stderr"}, {5, 3, ".tnsnewfile"}, {5, 4, ".quit"},
      {5, 5, ".executive"},
  };
  for (const Entry& e : entries) {
    const PSOperatorName& n = sets[e.set].names[e.index];
    ASSERT_NE(n.name, nullptr) << e.name;
    EXPECT_EQ(std::string(n.name), e.name);
    EXPECT_EQ(n.index, static_cast<uint64_t>(e.index)) << e.name;
  }
  EXPECT_EQ(sets[1].names[7].name, nullptr);
  EXPECT_EQ(sets[5].names[6].name, nullptr);
  // The font tools: FontManagement's twelve operators.
  const char* fonts[] = {"converttoTTF", "editTTF", "ttfnametable", "loadttfmetric", "loadttfglyphs", "outlira",
                         "checksysfont", "AddFontResource", "RemoveFontResource", "ResourcePool", "ClearResourcePool",
                         "TTFTrace"};
  for (int i = 0; i < 12; i++) {
    ASSERT_NE(sets[4].names[i].name, nullptr) << i;
    EXPECT_STREQ(sets[4].names[i].name, fonts[i]);
    EXPECT_EQ(sets[4].names[i].index, static_cast<uint64_t>(i));
  }
  EXPECT_EQ(sets[4].names[12].name, nullptr);
  // The DVI reader and the DVI writer.
  EXPECT_STREQ(sets[2].names[0].name, "dviopen");
  EXPECT_EQ(sets[2].names[1].name, nullptr);
  const char* writer[] = {"dviwriteinit", "dviwritepage", "dviwritepost",  "dviwritepush",
                          "dviwritepop",  "dviwritespecial", "dviwritefont", "dvicopypage"};
  for (int i = 0; i < 8; i++) {
    ASSERT_NE(sets[3].names[i].name, nullptr) << i;
    EXPECT_STREQ(sets[3].names[i].name, writer[i]);
    EXPECT_EQ(sets[3].names[i].index, static_cast<uint64_t>(i));
  }
  EXPECT_EQ(sets[3].names[8].name, nullptr);
  // The font program writers follow the run set.
  ASSERT_NE(sets[6].names, nullptr);
  EXPECT_EQ(std::string(sets[6].names[0].name), ".cffwrite");
  EXPECT_EQ(std::string(sets[6].names[1].name), ".type1write");
  EXPECT_EQ(sets[6].names[2].name, nullptr);
  // The PK font filter comes last.
  ASSERT_NE(sets[7].names, nullptr);
  EXPECT_STREQ(sets[7].names[0].name, "/TeXPKDecode");
  EXPECT_EQ(sets[7].names[1].name, nullptr);
  EXPECT_EQ(sets[8].names, nullptr);
  for (int s : {1, 2, 3, 7}) {
    ASSERT_NE(sets[s].init, nullptr);
    EXPECT_EQ(sets[s].init(), 0);
  }
}

}  // namespace
