/*
 * Checks the run-length decoder and encoder on short inputs with known packets, then on generated
 * data. Each test hands a codec factory and its input to RunAllWays and compares the outcome.
 * Generated data goes through both codecs in turn and, at one size, through Ghostscript, because a
 * mistake shared by the two would survive their own round trip.
 */
#include <gtest/gtest.h>

#include "codec_support.h"

using namespace codectest;
using namespace std::string_literals;

namespace {

const Factory kDecoder = Make<PSC_RunLengthDecode>([](auto* c) { return PSC_RunLengthDecode_Init(c); });

Factory Encoder(int recordSize) {
  return Make<PSC_RunLengthEncode>([=](auto* c) { return PSC_RunLengthEncode_Init(c, recordSize); });
}

struct Case {
  const char* what;
  Bytes in;
  Bytes out;
  size_t taken;  // SIZE_MAX: all of the input
};

TEST(RunLengthDecode, Cases) {
  // A length byte L below 128 copies the next L + 1 bytes; one above 128 repeats the next byte 257
  // - L times, so \xfe (254) gives 3. A literal with a zero byte inside needs the s suffix, or it
  // would end there.
  const Case cases[] = {
      {"a copy run", "\x02" "abc", "abc", SIZE_MAX},
      {"a repeat run", "\xfe" "a", "aaa", SIZE_MAX},
      {"the longest runs", "\x81" "x" "\x7f" + Bytes(128, 'y'), Bytes(128, 'x') + Bytes(128, 'y'), SIZE_MAX},
      {"128 ends the data; the rest stays in the source", "\x00" "a\x80\x00" "b"s, "a", 3},
      {"the end of the input between runs", "\xff" "q", "qq", SIZE_MAX},
      {"a copy run cut by the end of the input yields what came", "\x05" "ab", "ab", SIZE_MAX},
      {"a repeat run without its byte", "\xfd", "", SIZE_MAX},
      {"nothing", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome got = RunAllWays(kDecoder, c.in);
    EXPECT_EQ(Hex(got.out), Hex(c.out));
    // Input that breaks off inside a run still ends with PSC_END and no message.
    EXPECT_EQ(got.status, PSC_END);
    EXPECT_EQ(got.taken, c.taken == SIZE_MAX ? c.in.size() : c.taken);
    EXPECT_EQ(got.messages, "");
  }
}

TEST(RunLengthEncode, Packets) {
  // The pair in aab stays inside the copy run. 200 equal bytes become runs of 128 (\x81) and 72
  // (\xb9). A record size of 3 splits aaaaaa into two runs.
  const struct {
    Bytes in;
    int record;
    Bytes out;
  } cases[] = {
      {"", 0, "\x80"},
      {"abc", 0, "\x02" "abc\x80"},
      {"aaa", 0, "\xfe" "a\x80"},
      {"aab", 0, "\x02" "aab\x80"},
      {"abbbbc", 0, "\x00" "a\xfd" "b\x00" "c\x80"s},
      {Bytes(200, 'a'), 0, "\x81" "a\xb9" "a\x80"},
      {Bytes(130, 'a') + "b", 0, "\x81" "a\x02" "aab\x80"},
      {"aaaaaa", 3, "\xfe" "a\xfe" "a\x80"},
      {"abcdef", 4, "\x03" "abcd\x01" "ef\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Hex(RunAllWays(Encoder(c.record), c.in).out), Hex(c.out));
  }
  PSC_RunLengthEncode codec;
  EXPECT_EQ(PSC_RunLengthEncode_Init(&codec, -1), PSC_ERROR_RANGE);
}

// Bytes with runs of all lengths between literal stretches.
Bytes Runny(size_t n, uint32_t seed) {
  Bytes random = RandomBytes(n, seed), data;
  for (size_t i = 0; data.size() < n; i++) {
    // Lengths reach 139, past the 128 bytes one packet holds, so that the encoder has to split
    // runs.
    size_t run = static_cast<uint8_t>(random[i % n]) % 140;
    data += i % 2 ? Bytes(run, random[(i + 1) % n]) : random.substr(i % n, run % 20);
  }
  data.resize(n);
  return data;
}

TEST(RunLength, RoundTripsAndGhostscript) {
  for (size_t n : {1, 2, 127, 128, 129, 5000, 100000}) {
    SCOPED_TRACE(n);
    Bytes data = Runny(n, static_cast<uint32_t>(n));
    for (int record : {0, 1, 7, 128}) {
      Bytes mine = RunAllWays(Encoder(record), data).out;
      EXPECT_TRUE(RunAllWays(kDecoder, mine).out == data) << record;
      if (record == 0) {
        // At worst there is one length byte for each 128 bytes begun, plus the end marker: 129
        // bytes may grow to 129 + 1 + 2 = 132.
        EXPECT_LE(mine.size(), data.size() + data.size() / 128 + 2);
      }
      if (n == 5000 && (record == 0 || record == 7)) {
        EXPECT_TRUE(GsDecode(mine, "/RunLengthDecode filter") == data);
      }
    }
    if (n == 5000) {
      EXPECT_TRUE(RunAllWays(kDecoder, GsEncode(data, "0 /RunLengthEncode filter")).out == data);
      EXPECT_TRUE(RunAllWays(kDecoder, GsEncode(data, "100 /RunLengthEncode filter")).out == data);
    }
  }
}

}  // namespace
