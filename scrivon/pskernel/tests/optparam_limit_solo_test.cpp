// The option parameter table's limit: this program fills it, so it runs alone.
#include <string>

#include "kernel_test.h"

namespace {

using kt::MessageCapture;

TEST(OptParams, TableLimit) {
  MessageCapture capture;
  static int var;
  static std::string names[PS_OPTPARAM_SIZE + 1];
  int start = PS_optparamcount();
  for (int i = start; i < PS_OPTPARAM_SIZE; i++) {
    names[i] = "Limit." + std::to_string(i);
    ASSERT_EQ(PS_intoptparam(names[i].c_str(), &var), i + 1);
  }
  EXPECT_EQ(PS_intoptparam("Limit.over", &var), 0);
  EXPECT_TRUE(capture.Has("ERROR: Too many optparams, can't register integer Limit.over"));
  static char buffer[4];
  EXPECT_EQ(PS_stringoptparam("Limit.string", buffer, 4), 0);
  EXPECT_TRUE(capture.Has("ERROR: Too many optparams, can't register string Limit.string"));
  // Every entry before a match gets its id on the way.
  uint32_t last = PS_name(names[PS_OPTPARAM_SIZE - 1].c_str(), 1);
  EXPECT_EQ(Find_OptParam(last), PS_OPTPARAM_SIZE - 1);
  for (int i = 0; i < PS_OPTPARAM_SIZE; i++) EXPECT_NE(PS_optparam(i)->id, 0u);
}

}  // namespace
