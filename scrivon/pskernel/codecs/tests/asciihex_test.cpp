#include <gtest/gtest.h>

#include "codec_support.h"

using namespace codectest;
using namespace std::string_literals;

namespace {

const Factory kDecoder = Make<PSC_ASCIIHexDecode>([](auto* c) { return PSC_ASCIIHexDecode_Init(c); });

Factory Encoder(int lineLength) {
  return Make<PSC_ASCIIHexEncode>([=](auto* c) { return PSC_ASCIIHexEncode_Init(c, lineLength); });
}

struct Case {
  const char* what;
  Bytes in;
  Bytes out;
  int status;
  size_t taken;  // SIZE_MAX: all of the input
  const char* messages;
};

TEST(ASCIIHexDecode, Cases) {
  const Case cases[] = {
      {"pairs of either case", "616263 4a4B", "abcJK", PSC_END, SIZE_MAX, ""},
      {"three digits and the end: the single digit counts as its high half", "616>", "\x61\x60", PSC_END,
       SIZE_MAX, ""},
      {"the end of the input completes a single digit too", "7", "\x70", PSC_END, SIZE_MAX, ""},
      {"nothing", "", "", PSC_END, 0, ""},
      {"'>' ends the data; what follows stays in the source", "41>42", "A", PSC_END, 3, ""},
      {"white space between the digits of a pair", "4 \t\n\r\f"s + '\0' + "1", "A", PSC_END, SIZE_MAX, ""},
      {"any control byte before the first digit", "\x01\x1f 41\x02", "A", PSC_END, SIZE_MAX, ""},
      {"a control byte other than white space between two digits", "4\x01"
                                                                    "1",
       "", PSC_ERROR_DATA, 1, "ASCIIHeXDecode Warning: ioerror\n"},
      {"a byte that is no digit: the bytes before it stay decoded", "4142g43", "AB", PSC_ERROR_DATA, 4,
       "ASCIIHeXDecode Warning: ioerror\n"},
      {"a byte above 127", "41\xc3", "A", PSC_ERROR_DATA, 2, "ASCIIHeXDecode Warning: ioerror\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome got = RunAllWays(kDecoder, c.in);
    EXPECT_EQ(Hex(got.out), Hex(c.out));
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.taken, c.taken == SIZE_MAX ? c.in.size() : c.taken);
    EXPECT_EQ(got.messages, c.messages);
  }
}

// Long runs of digits go through the decoder's bulk path: a blank, a control byte, a wrong byte,
// an end or a high byte at any place of a long run gives what the same input fed a byte at a
// time gives (RunAllWays compares the two).
TEST(ASCIIHexDecode, BulkRunsMatchByteAtATime) {
  const Bytes digits = "0123456789abcdefABCDEF0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff";
  const Bytes disturbances[] = {" ", "\n", "\x01", "g", ">", "\xc3", std::string(1, '\0'), "7"};
  for (const Bytes& d : disturbances) {
    for (size_t at = 0; at <= 72; at++) {
      SCOPED_TRACE("byte " + Hex(d) + " at " + std::to_string(at));
      Bytes in = digits + digits;
      in.insert(at, d);
      RunAllWays(kDecoder, in + ">");
    }
  }
}

TEST(ASCIIHexDecode, SeesTheEndWhenTheOutputIsFull) {
  // The kernel refills 256 bytes at a time: a '>' right after them must be taken at once, so
  // that a file read by the scanner goes on right behind it.
  PSC_ASCIIHexDecode codec;
  PSC_ASCIIHexDecode_Init(&codec);
  const Bytes in = "4142 \n>%rest";
  uint8_t out[2];
  PSCodecIO io{reinterpret_cast<const uint8_t*>(in.data()), in.size(), 0, out, 2, 0, 0};
  EXPECT_EQ(PSCodec_Process(&codec.head, &io), PSC_END);
  EXPECT_EQ(io.outUsed, 2u);
  EXPECT_EQ(io.inUsed, 7u);
}

TEST(ASCIIHexEncode, LinesAndEnd) {
  EXPECT_EQ(RunAllWays(Encoder(0), "Hello").out, "48656C6C6F>");
  EXPECT_EQ(RunAllWays(Encoder(0), "").out, ">");
  EXPECT_EQ(RunAllWays(Encoder(4), "Hello").out, "4865\n6C6C\n6F>");
  EXPECT_EQ(RunAllWays(Encoder(3), "Hello").out, "4865\n6C6C\n6F>");  // odd lengths go up to even
  Bytes wide = RunAllWays(Encoder(-1), RandomBytes(100, 1)).out;
  EXPECT_EQ(wide.find('\n'), 64u);
}

TEST(ASCIIHex, RoundTripsAndGhostscript) {
  for (size_t n : {0, 1, 2, 31, 32, 33, 1000, 70000}) {
    SCOPED_TRACE(n);
    Bytes data = RandomBytes(n, static_cast<uint32_t>(n));
    Bytes mine = RunAllWays(Encoder(-1), data).out;
    EXPECT_TRUE(RunAllWays(kDecoder, mine).out == data);
    if (n == 1000 || n == 33) {
      const char* hexlify = "import binascii,sys; open(sys.argv[2],'wb').write(binascii.hexlify(open(sys.argv[1],'rb').read()))";
      const char* unhexlify = "import binascii,sys; open(sys.argv[2],'wb').write(binascii.unhexlify(open(sys.argv[1],'rb').read().replace(b'\\n',b'').rstrip(b'>')))";
      EXPECT_TRUE(RunAllWays(kDecoder, Python(hexlify, data)).out == data);
      EXPECT_TRUE(Python(unhexlify, mine) == data);
      EXPECT_TRUE(GsDecode(mine, "/ASCIIHexDecode filter") == data);
      EXPECT_TRUE(RunAllWays(kDecoder, GsEncode(data, "/ASCIIHexEncode filter")).out == data);
    }
  }
}

}  // namespace
