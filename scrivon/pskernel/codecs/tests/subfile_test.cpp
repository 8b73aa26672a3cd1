/*
 * Checks the subfile decoder on a table of counts and end strings, then on generated texts whose
 * expected output comes from Ghostscript, and checks that the null encoder changes nothing. The
 * table also pins how much of the source is left untaken, which the comparison with Ghostscript
 * does not look at.
 */
#include <gtest/gtest.h>

#include "codec_support.h"

using namespace codectest;

namespace {

Factory Decoder(int64_t count, const Bytes& eod) {
  return Make<PSC_SubFileDecode>([=](auto* c) {
    // The capture by value copies eod into the lambda, so the pointer refers to the lambda's own
    // bytes and not to the caller's argument, which may be a temporary.
    return PSC_SubFileDecode_Init(c, count, reinterpret_cast<const uint8_t*>(eod.data()), eod.size());
  });
}

TEST(SubFileDecode, Cases) {
  // With a string, a count of 0 ends the data before the first occurrence, while a count of n lets
  // n occurrences through and ends after the last. In aab against aaab the third a breaks the
  // match, but the last two a's can still start it, so only one a is released.
  const struct {
    const char* what;
    int64_t count;
    Bytes eod;
    Bytes in;
    Bytes out;
    size_t untaken;  // bytes left in the source
    int status;
  } cases[] = {
      {"no count, no string: everything", 0, "", "abc", "abc", 0, PSC_END},
      {"a count without string: exactly that many bytes", 2, "", "abcd", "ab", 2, PSC_END},
      {"a count beyond the data", 9, "", "abcd", "abcd", 0, PSC_END},
      {"up to the first occurrence, which is taken", 0, "%%EOF", "data\n%%EOF\nmore", "data\n", 5, PSC_END},
      {"a partial occurrence passes", 0, "%%EOF", "abc%%EOx rest\n%%EOF tail", "abc%%EOx rest\n", 5, PSC_END},
      {"a failed match keeps the part that starts the string again", 0, "aab", "aaab", "a", 0, PSC_END},
      {"the same with a longer border", 0, "abab", "abababx", "", 3, PSC_END},
      {"a failed match of a string with a border", 0, "abaab", "abababaabz", "abab", 1, PSC_END},
      {"the end of the input releases a held partial match", 0, "%%EOF", "abc%%E", "abc%%E", 0, PSC_END},
      {"the string at the very start", 0, "ab", "abc", "", 1, PSC_END},
      {"a count of occurrences: they pass, the data ends after the n-th", 2, "XX", "aXXbXXcXX", "aXXbXX", 3, PSC_END},
      {"occurrences do not overlap", 2, "aa", "aaab", "aaab", 0, PSC_END},
      {"occurrences after a failed partial match", 1, "aab", "aaab!", "aaab", 1, PSC_END},
      {"fewer occurrences than counted", 3, "XX", "aXXb", "aXXb", 0, PSC_END},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome got = RunAllWays(Decoder(c.count, c.eod), c.in);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.taken, c.in.size() - c.untaken);
    EXPECT_EQ(got.status, c.status);
  }
  PSC_SubFileDecode codec;
  EXPECT_EQ(PSC_SubFileDecode_Init(&codec, -1, nullptr, 0), PSC_ERROR_RANGE);
  // The codec is released even though its initialization was refused, so Release has to cope with
  // that state.
  PSCodec_Release(&codec.head);
}

// Ghostscript as the judge of matching over many small texts of two letters, where strings
// with borders fail and restart in every way.
TEST(SubFileDecode, AgainstGhostscript) {
  struct Job {
    int64_t count;
    Bytes eod, in;
  };
  std::vector<Job> jobs;
  Bytes random = RandomBytes(4000, 30);
  // The position runs on from job to job, so that each gets different letters. The 5 * 4 * 6 jobs
  // of 40 letters draw 4800 times from 4000 bytes, hence the remainder below.
  size_t r = 0;
  for (const char* eod : {"aab", "abab", "abaab", "aaaa", "ba"}) {
    for (int64_t count : {0, 1, 2, 3}) {
      for (int k = 0; k < 6; k++) {
        Bytes in;
        for (int i = 0; i < 40; i++) in += (random[r++ % random.size()] & 1) ? 'a' : 'b';
        // Ghostscript drops a partial match that the end of its source cuts (the held bytes are
        // lost); a final byte outside the strings keeps that case out of the comparison.
        jobs.push_back({count, eod, in + "c"});
      }
    }
  }
  std::vector<std::pair<Bytes, std::string>> gs;
  // The end strings consist of a and b alone, so they can stand between parentheses without
  // escapes.
  for (const Job& j : jobs) gs.push_back({j.in, std::to_string(j.count) + " (" + j.eod + ") /SubFileDecode filter"});
  std::vector<Bytes> theirs = GsDecodeMany(gs);
  for (size_t i = 0; i < jobs.size(); i++) {
    SCOPED_TRACE(jobs[i].eod + " " + std::to_string(jobs[i].count) + " " + jobs[i].in);
    // Results are matched by index, so theirs must hold one entry for each job in the same order.
    EXPECT_EQ(RunAllWays(Decoder(jobs[i].count, jobs[i].eod), jobs[i].in).out, theirs[i]);
  }
}

TEST(NullEncode, PassesEverything) {
  Bytes data = RandomBytes(5000, 31);
  Outcome got = RunAllWays(Make<PSC_NullEncode>([](auto* c) { return PSC_NullEncode_Init(c); }), data);
  // Comparing inside EXPECT_TRUE keeps a failure from printing both 5000-byte buffers.
  EXPECT_TRUE(got.out == data);
  EXPECT_EQ(got.status, PSC_END);
}

}  // namespace
