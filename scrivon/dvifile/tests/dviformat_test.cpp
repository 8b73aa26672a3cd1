// The DVI file format's tables, the trailer scan and the checked cursor.
#include "dvifile/dviformat.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DVIFormat, ParameterBytesOfEveryOpcode) {
  struct Range {
    int first, last, bytes, step;  // bytes of first; each next opcode step more
  };
  const Range kRanges[] = {
      {0, 127, 0, 0},      // set_char
      {128, 131, 1, 1},    // set1..4
      {132, 132, 8, 0},    // set_rule
      {133, 136, 1, 1},    // put1..4
      {137, 137, 8, 0},    // put_rule
      {138, 138, 0, 0},    // nop
      {139, 139, 44, 0},   // bop
      {140, 142, 0, 0},    // eop push pop
      {143, 146, 1, 1},    // right1..4
      {147, 151, 0, 1},    // w0..4
      {152, 156, 0, 1},    // x0..4
      {157, 160, 1, 1},    // down1..4
      {161, 165, 0, 1},    // y0..4
      {166, 170, 0, 1},    // z0..4
      {171, 234, 0, 0},    // fnt_num
      {235, 238, 1, 1},    // fnt1..4
      {239, 242, 1, 1},    // xxx1..4: the length's bytes
      {243, 246, 1, 1},    // fnt_def1..4: the number's bytes
      {247, 255, -1, 0},   // pre post post_post, undefined, XDV
  };
  int seen = 0;
  for (const Range& r : kRanges)
    for (int op = r.first; op <= r.last; op++, seen++)
      EXPECT_EQ(DVI_ParameterBytes(op), r.bytes + r.step * (op - r.first)) << "opcode " << op;
  EXPECT_EQ(seen, 256);
  EXPECT_EQ(DVI_ParameterBytes(-1), -1);
  EXPECT_EQ(DVI_ParameterBytes(256), -1);
}

TEST(DVIFormat, TrailerIsTheLastRunOfFourOrMore) {
  struct Case {
    std::vector<uint8_t> tail;
    int64_t at;
  };
  const Case kCases[] = {
      {{249, 0, 0, 0, 10, 2, 223, 223, 223, 223}, 6},
      {{2, 223, 223, 223, 223, 223, 223, 223}, 1},
      {{223, 223, 223, 223}, 0},                          // may reach back before the bytes
      {{2, 223, 223, 223}, -1},                           // three are no trailer
      {{2, 223, 223, 223, 223, 5, 223, 223, 223}, 1},     // a short run after a long one
      {{2, 223, 223, 223, 223, 9, 223, 223, 223, 223}, 6},
      {{}, -1},
      {{1, 2, 3}, -1},
  };
  for (const Case& c : kCases) EXPECT_EQ(DVI_FindTrailer(c.tail.data(), c.tail.size()), c.at);
}

TEST(DVIFormat, CursorFailsForGoodPastTheEnd) {
  const uint8_t bytes[] = {0xFF, 0xFE, 0x01, 0x02, 0x80};
  DVICursor c(bytes, sizeof bytes);
  EXPECT_EQ(c.Signed(2), -2);
  EXPECT_EQ(c.Unsigned(2), 0x0102u);
  EXPECT_EQ(c.Signed(1), -128);
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(c.left(), 0u);
  EXPECT_EQ(c.Byte(), 0);
  EXPECT_FALSE(c.ok());
  EXPECT_FALSE(c.Seek(0)) << "a failed cursor stays failed";

  DVICursor d(bytes, sizeof bytes);
  EXPECT_EQ(d.Take(6), nullptr) << "more than is left";
  EXPECT_FALSE(d.ok());
  DVICursor e(bytes, sizeof bytes);
  EXPECT_TRUE(e.Seek(5));
  EXPECT_FALSE(e.Seek(6));
  DVICursor f(bytes, sizeof bytes);
  EXPECT_EQ(f.Signed(4), static_cast<int32_t>(0xFFFE0102u));
  EXPECT_EQ(f.position(), 4u);
}

}  // namespace
