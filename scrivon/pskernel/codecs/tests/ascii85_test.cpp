#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "codec_support.h"

using namespace codectest;
using namespace std::string_literals;

namespace {

const Factory kDecoder = Make<PSC_ASCII85Decode>([](auto* c) { return PSC_ASCII85Decode_Init(c); });

Factory Encoder(int lineLength) {
  return Make<PSC_ASCII85Encode>([=](auto* c) { return PSC_ASCII85Encode_Init(c, lineLength); });
}

struct Case {
  const char* what;
  Bytes in;
  Bytes out;
  int status;
  size_t taken;  // SIZE_MAX: all of the input
  const char* messages;
};

TEST(ASCII85Decode, Cases) {
  const Case cases[] = {
      {"whole groups", "9jqo^BlbD-BleB1DJ+*+F(f,q~>", "Man is distinguished", PSC_END, SIZE_MAX, ""},
      {"bytes below 33 anywhere", "9jq\no^\tBl\rbD- \x01~>", "Man is d", PSC_END, SIZE_MAX, ""},
      {"final groups of two to four digits", "87cURDZ~>", "Hello", PSC_END, SIZE_MAX, ""},
      {"a final group of two digits gives one byte", "@/~>", "a", PSC_END, SIZE_MAX, ""},
      {"three digits, two bytes", "@:B~>", "ab", PSC_END, SIZE_MAX, ""},
      {"the largest final group", "s8W*~>", "\xff\xff\xff", PSC_END, SIZE_MAX, ""},
      {"a lone final digit gives nothing", "@:E_W@~>", "abcd", PSC_END, SIZE_MAX, ""},
      {"z at a group boundary", "z@:E_Wz~>", "\0\0\0\0abcd\0\0\0\0"s, PSC_END, SIZE_MAX, ""},
      {"the end mark leaves the rest in the source", "@/~>more", "a", PSC_END, 4, ""},
      {"the end of the input ends the data like ~>", "@:E_W@:B", "abcdab", PSC_END, SIZE_MAX, ""},
      {"empty", "~>", "", PSC_END, SIZE_MAX, ""},
      {"z inside a group", "@:E_W@:z", "abcd", PSC_ERROR_DATA, 8, "ASCII85Decode ERROR: Invalid data in input streem: z\n"},
      {"a byte above u", "@:E_Wv", "abcd", PSC_ERROR_DATA, 6, "ASCII85Decode ERROR: Invalid data in input streem: v\n"},
      {"a byte above 127 is shown escaped", "\xe9", "", PSC_ERROR_DATA, 1,
       "ASCII85Decode ERROR: Invalid data in input streem: \\351\n"},
      {"~ without >: the byte after it stays in the source", "@:E_W~x", "abcd", PSC_ERROR_DATA, 6,
       "ASCII85Decode ERROR: Invalid end of data\n"},
      {"~ at the end of the input", "@:E_W~", "abcd", PSC_ERROR_DATA, 6, "ASCII85Decode ERROR: Invalid end of data\n"},
      {"a group above 2^32 - 1", "s8W-\"", "", PSC_ERROR_DATA, 5, "ASCII85Decode ERROR: Invalid data in input streem: \"\n"},
      {"a final group above 2^32 - 1", "uu~>", "", PSC_ERROR_DATA, 4, "ASCII85Decode ERROR: Invalid data in input streem: >\n"},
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

// Decodes with an output room of exactly the data's size, as a refill of that size does.
PSCodecIO DecodeInto(PSC_ASCII85Decode* codec, const Bytes& in, uint8_t* out, size_t room, int* status) {
  PSC_ASCII85Decode_Init(codec);
  PSCodecIO io{reinterpret_cast<const uint8_t*>(in.data()), in.size(), 0, out, room, 0, 0};
  *status = PSCodec_Process(&codec->head, &io);
  return io;
}

// Groups that the decoder's bulk path takes (whole groups, groups broken by blanks, z) give
// what the same input fed a byte at a time gives, whatever byte lands at any place among them.
TEST(ASCII85Decode, BulkGroupsMatchByteAtATime) {
  Bytes groups;
  for (int k = 0; k < 24; k++) {
    // A first digit up to 'r' keeps every group within 32 bits.
    groups += static_cast<char>('!' + (k * 7) % 82);
    for (int j = 1; j < 5; j++) groups += static_cast<char>('!' + (k * 11 + j * 13) % 85);
  }
  const Bytes disturbances[] = {" ", "\n", "  \r\n", "z", "~", "~>", "v", std::string(1, '\0'), "\x80", "u", "\nv", " \x80"};
  for (const Bytes& d : disturbances) {
    for (size_t at = 0; at <= 60; at++) {
      SCOPED_TRACE("bytes " + Hex(d) + " at " + std::to_string(at));
      Bytes in = groups;
      in.insert(at, d);
      RunAllWays(kDecoder, in + "~>");
    }
  }
}

// Groups that take the input to its very end (the last one with a line's end inside) read no byte
// after it: the input lies in a block of exactly its size, as a filter's window can.
TEST(ASCII85Decode, GroupsEndingTheInputReadNothingAfterIt) {
  for (const Bytes& text : {Bytes("@:E_\nW"), Bytes("@:E_W@:E_\nW"), Bytes("@:E\n_W@:E_\nW"), Bytes("@:E_W@:E_W")}) {
    SCOPED_TRACE(Hex(text));
    auto block = std::make_unique<uint8_t[]>(text.size());
    memcpy(block.get(), text.data(), text.size());
    PSC_ASCII85Decode codec;
    PSC_ASCII85Decode_Init(&codec);
    uint8_t out[64];
    PSCodecIO io{block.get(), text.size(), 0, out, sizeof out, 0, 0};
    EXPECT_EQ(PSCodec_Process(&codec.head, &io), PSC_OK);
    EXPECT_EQ(io.inUsed, text.size());
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), io.outUsed), text.size() > 6 ? "abcdabcd" : "abcd");
    PSCodec_Release(&codec.head);
  }
}

TEST(ASCII85Decode, SeesTheEndWhenTheOutputIsFull) {
  PSC_ASCII85Decode codec;
  uint8_t out[8];
  int status;
  PSCodecIO io = DecodeInto(&codec, "@:E_W\n~>rest", out, 4, &status);
  EXPECT_EQ(status, PSC_END);
  EXPECT_EQ(io.inUsed, 8u);
  // A final partial group after a full room is decoded with the end mark and comes next.
  io = DecodeInto(&codec, "@:E_W@:B~>rest", out, 4, &status);
  EXPECT_EQ(status, PSC_OK);
  EXPECT_EQ(io.inUsed, 10u);
  // A bad end after a full room is found at once too.
  io = DecodeInto(&codec, "@:E_W~x", out, 4, &status);
  EXPECT_EQ(status, PSC_ERROR_DATA);
  EXPECT_STREQ(codec.head.messageText, "Invalid end of data");
  EXPECT_EQ(io.inUsed, 6u);
}

TEST(ASCII85Encode, Form) {
  EXPECT_EQ(RunAllWays(Encoder(0), "Man is distinguished").out, "9jqo^BlbD-BleB1DJ+*+F(f,q~>");
  EXPECT_EQ(RunAllWays(Encoder(0), "Hello").out, "87cURDZ~>");
  EXPECT_EQ(RunAllWays(Encoder(0), "\0\0\0\0\0"s).out, "z!!~>");
  EXPECT_EQ(RunAllWays(Encoder(0), "").out, "~>");
  EXPECT_EQ(RunAllWays(Encoder(5), "Man is distinguished").out, "9jqo^\nBlbD-\nBleB1\nDJ+*+\nF(f,q\n~>");
  EXPECT_EQ(RunAllWays(Encoder(6), "Hello").out, "87cURD\nZ~>");
  Bytes wide = RunAllWays(Encoder(-1), RandomBytes(200, 2)).out;
  EXPECT_EQ(wide.find('\n'), 64u);
}

TEST(ASCII85, AgainstPythonAndGhostscript) {
  const char* encode = "import base64,sys; open(sys.argv[2],'wb').write(base64.a85encode(open(sys.argv[1],'rb').read(), adobe=True, wrapcol=70)[2:])";
  const char* decode = "import base64,sys; open(sys.argv[2],'wb').write(base64.a85decode(b'<~'+open(sys.argv[1],'rb').read(), adobe=True))";
  for (size_t n : {0, 1, 2, 3, 4, 5, 1001, 66000}) {
    SCOPED_TRACE(n);
    Bytes data = RandomBytes(n, static_cast<uint32_t>(n) + 7);
    if (n == 1001) data.replace(100, 12, 12, '\0');  // room for z groups
    Bytes mine = RunAllWays(Encoder(-1), data).out;
    EXPECT_TRUE(RunAllWays(kDecoder, mine).out == data);
    if (n == 1 || n == 3 || n == 1001) {
      EXPECT_TRUE(RunAllWays(kDecoder, Python(encode, data)).out == data);
      EXPECT_TRUE(Python(decode, mine) == data);
      EXPECT_TRUE(GsDecode(mine, "/ASCII85Decode filter") == data);
      EXPECT_TRUE(RunAllWays(kDecoder, GsEncode(data, "/ASCII85Encode filter")).out == data);
    }
  }
}

}  // namespace
