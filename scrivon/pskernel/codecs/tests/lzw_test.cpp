/*
 * Tests the LZW codecs with code streams built by hand, with round trips and against Ghostscript.
 * Pack turns pairs of code and width into bytes for the decoder, Filling produces the pairs for a
 * full string table, and Unpack splits the plain encoder's output back into codes. The early
 * argument runs through all of it, because encoder and decoder must agree on when the code width
 * grows.
 */
#include <gtest/gtest.h>

#include "codec_support.h"

using namespace codectest;

namespace {

Factory Decoder(int early) {
  return Make<PSC_LZWDecode>([=](auto* c) { return PSC_LZWDecode_Init(c, early); });
}

Factory Encoder(int mode, int early) {
  return Make<PSC_LZWEncode>([=](auto* c) { return PSC_LZWEncode_Init(c, mode, early); });
}

// Codes packed most significant bit first, each in the width given.
Bytes Pack(const std::vector<std::pair<int, int>>& codes) {
  // At most 7 bits wait between codes, so with a 12-bit code 19 are in use and older bits may fall
  // off the top. {256, 9}, {'A', 9} is 100000000 001000001 and gives 80 10 40, the last byte
  // filled up with zero bits.
  Bytes bytes;
  uint32_t bits = 0;
  int count = 0;
  for (auto [code, width] : codes) {
    bits = bits << width | static_cast<uint32_t>(code);
    count += width;
    while (count >= 8) {
      count -= 8;
      bytes += static_cast<char>(bits >> count);
    }
  }
  if (count) bytes += static_cast<char>(bits << (8 - count));
  return bytes;
}

// Reads codes of a fixed width.
std::vector<int> Unpack(const Bytes& bytes, int width) {
  std::vector<int> codes;
  uint64_t bits = 0;
  int count = 0;
  for (unsigned char c : bytes) {
    bits = bits << 8 | c;
    count += 8;
    // One test per byte is enough as long as width is at least 8, since a byte then completes no
    // more than one code. Bits left at the end, fewer than a code, are dropped as padding.
    if (count >= width) {
      count -= width;
      codes.push_back(static_cast<int>(bits >> count) & ((1 << width) - 1));
    }
  }
  return codes;
}

// A Clear before every 252 bytes keeps the table small: the first code adds no entry and the other
// 251 bring the next free code to 509, below the point where the width would grow under either
// setting of early. That is why both decoders below must read the same stream.
TEST(LZWEncode, PlainCodesStayNineBitsWide) {
  Bytes data = RandomBytes(600, 3);
  Bytes coded = RunAllWays(Encoder(PSC_LZW_PLAIN, 1), data).out;
  // Clear, 252 bytes, Clear, 252 bytes, Clear, 96 bytes, end of data: 604 codes of 9 bits.
  EXPECT_EQ(coded.size(), (604 * 9 + 7) / 8);
  std::vector<int> codes = Unpack(coded, 9);
  EXPECT_EQ(std::count(codes.begin(), codes.begin() + 604, PSC_LZW_CLEAR), 3);
  EXPECT_EQ(codes[0], PSC_LZW_CLEAR);
  EXPECT_EQ(codes[253], PSC_LZW_CLEAR);
  EXPECT_EQ(codes[506], PSC_LZW_CLEAR);
  EXPECT_EQ(codes[603], PSC_LZW_EOD);
  EXPECT_TRUE(RunAllWays(Decoder(1), coded).out == data);
  EXPECT_TRUE(RunAllWays(Decoder(0), coded).out == data);
  EXPECT_TRUE(GsDecode(coded, "/LZWDecode filter") == data);
}

struct Case {
  const char* what;
  Bytes in;
  Bytes out;
  int status;
  const char* messages;
};

// A run of codes that fills the table: after Clear the first code adds nothing, every later one
// an entry, and the width grows as the decoder's next free code passes 511, 1023, 2047.
std::vector<std::pair<int, int>> Filling(int codes) {
  std::vector<std::pair<int, int>> out{{PSC_LZW_CLEAR, 9}};
  int next = PSC_LZW_FIRST;
  for (int i = 0; i < codes; i++) {
    // The +1 is the early change: the width becomes 10 when the next free code is 511, not 512.
    // These streams therefore suit only a decoder with early set to 1.
    int width = next + 1 >= 2048 ? 12 : next + 1 >= 1024 ? 11 : next + 1 >= 512 ? 10 : 9;
    out.push_back({'A', width});
    if (i > 0) next++;
  }
  return out;
}

TEST(LZWDecode, Cases) {
  // 3839 codes: the first adds nothing and the other 3838 fill entries 258 to 4095. The overfull
  // run has one code more, which must fail without output, so its expected length leaves out both
  // the Clear and that last code.
  std::vector<std::pair<int, int>> full = Filling(1 + 4096 - 258);
  std::vector<std::pair<int, int>> overfull = Filling(2 + 4096 - 258);
  // In the first case code 258 arrives while 258 is still the next free entry; it stands for the
  // previous string plus that string's first byte, "AA", which makes "AAA" in all. Code 260 is
  // refused because after 'a' and 'b' only 258 is defined and 259 is next.
  const Case cases[] = {
      {"a code defined by its own step", Pack({{256, 9}, {'A', 9}, {258, 9}, {257, 9}}), "AAA", PSC_END, ""},
      {"a stream that does not start with Clear", Pack({{'A', 9}, {'B', 9}, {258, 9}, {257, 9}}), "ABAB", PSC_END, ""},
      {"the end of the input counts as the end code", Pack({{256, 9}, {'x', 9}, {'y', 9}}), "xy", PSC_END, ""},
      {"Clear in the middle", Pack({{256, 9}, {'a', 9}, {256, 9}, {'b', 9}, {258, 9}, {257, 9}}), "abbb", PSC_END, ""},
      {"a first code that is not a byte", Pack({{256, 9}, {300, 9}}), "", PSC_ERROR_DATA,
       "LZWDecode ERROR:  Codes: Cur=300, Old=-1, Next=258\n"},
      {"a code beyond the next free one", Pack({{256, 9}, {'a', 9}, {'b', 9}, {260, 9}}), "ab", PSC_ERROR_DATA,
       "LZWDecode ERROR: Prefix code=260, out of table=259.\n"},
      {"a table filled to its last entry", Pack(full), Bytes(full.size() - 1, 'A'), PSC_END, ""},
      {"one entry more than the table holds", Pack(overfull), Bytes(overfull.size() - 2, 'A'), PSC_ERROR_DATA,
       "LZWDecode ERROR: string table overfull.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome got = RunAllWays(Decoder(1), c.in);
    EXPECT_EQ(got.out.size(), c.out.size());
    EXPECT_TRUE(got.out == c.out);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.messages, c.messages);
  }
  // The end code leaves the rest of the input in the source.
  Bytes tail = Pack({{256, 9}, {'q', 9}, {257, 9}});
  // Three 9-bit codes are 27 bits, so the decoder takes four bytes, padding included, and stops
  // before "rest".
  EXPECT_EQ(RunAllWays(Decoder(1), tail + "rest").taken, tail.size());

  PSC_LZWDecode decoder;
  EXPECT_EQ(PSC_LZWDecode_Init(&decoder, 2), PSC_ERROR_RANGE);
  PSC_LZWEncode encoder;
  EXPECT_EQ(PSC_LZWEncode_Init(&encoder, 2, 1), PSC_ERROR_RANGE);
}

TEST(LZW, AgainstGhostscript) {
  const Bytes inputs[] = {RandomText(300000, 5), RandomBytes(20000, 6), Bytes(100000, 'a'), RandomText(1000, 8)};
  for (const Bytes& data : inputs) {
    SCOPED_TRACE(data.size());
    for (int early : {1, 0}) {
      SCOPED_TRACE(early);
      // EarlyChange is 1 by default in Ghostscript's filters, so only 0 has to be written out.
      std::string params = early ? "" : "<< /EarlyChange 0 >> ";
      Bytes theirs = GsEncode(data, params + "/LZWEncode filter");
      EXPECT_TRUE(RunAllWays(Decoder(early), theirs).out == data);
      Bytes mine = RunAllWays(Encoder(PSC_LZW_COMPRESS, early), data).out;
      EXPECT_TRUE(GsDecode(mine, params + "/LZWDecode filter") == data);
      EXPECT_TRUE(RunAllWays(Decoder(early), mine).out == data);
      // Only the long text has to shrink by half; random bytes cannot be expected to.
      if (data.size() == 300000) {
        EXPECT_LT(mine.size(), data.size() / 2);
      }
    }
  }
}

TEST(LZW, RoundTrips) {
  // The sizes lie around the 252-byte run of the plain mode: one short of it, exact, one over, and
  // two full runs.
  for (size_t n : {0, 1, 2, 251, 252, 253, 504, 5000}) {
    SCOPED_TRACE(n);
    Bytes data = RandomText(n, static_cast<uint32_t>(n));
    for (int mode : {PSC_LZW_PLAIN, PSC_LZW_COMPRESS})
      for (int early : {0, 1}) EXPECT_TRUE(RunAllWays(Decoder(early), RunAllWays(Encoder(mode, early), data).out).out == data);
  }
}

}  // namespace
