// The pool's limit: this program uses it up, so it runs alone.
#include <cstdio>
#include <string>

#include "kernel_test.h"

namespace {

TEST(NamePool, OverfullAt128000Names) {
  // Texts that sort in interning order.
  char text[32];
  int start = PS_namepoolcount();
  for (int i = start; i < static_cast<int>(PS_NAMEPOOL_SIZE); i++) {
    snprintf(text, sizeof text, "n%07d", i);
    ASSERT_NE(PS_name(text, 1), 0u) << i;
  }
  EXPECT_EQ(PS_namepoolcount(), static_cast<int>(PS_NAMEPOOL_SIZE));
  EXPECT_STREQ(PS_namestring(PS_NAME_POOL_FIRST + PS_NAMEPOOL_SIZE - 1), "n0127999");

  kt::MessageCapture capture;
  EXPECT_EQ(PS_name("one-too-many", 1), 0u);
  EXPECT_TRUE(capture.Has("ERROR: Name Pool overfull on: one-too-many"));
  // Known names and arithmetic names still answer.
  EXPECT_EQ(PS_name("n0100000", 1), PS_NAME_POOL_FIRST + 100000);
  EXPECT_EQ(PS_name("AB", 1), 60u);
  EXPECT_EQ(PS_name("uniABCD", 1), 3423u + 0xABCD);
}

// This program's name is longer than 29 characters: the message prefix keeps its first 29.
TEST(NamePool, LongProgramNameGivesA29CharacterPrefix) {
  std::string path = Program_Path();
  std::string name = path.substr(path.rfind('/') + 1);
  ASSERT_GT(name.size(), 29u);
  EXPECT_EQ(std::string(PS_programprefix()), name.substr(0, 29) + ": ");
}

}  // namespace
