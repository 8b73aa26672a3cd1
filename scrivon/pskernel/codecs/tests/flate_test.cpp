/*
 * Checks the Flate encoder and decoder against Python's zlib and gzip modules and against
 * Ghostscript, so that a mistake shared by both codecs does not pass unseen in a round trip.
 * Decoder and Encoder build factories for one format and level; RunAllWays takes such a factory
 * with the input and returns the output, the final status, the number of input bytes taken and the
 * messages. The tests share one piece of state, the level set by PSC_SetFlateLevel, so the test
 * that changes it also has to set it back.
 */
#include <gtest/gtest.h>

#include "codec_support.h"

using namespace codectest;

namespace {

Factory Decoder(int format) {
  return Make<PSC_FlateDecode>([=](auto* c) { return PSC_FlateDecode_Init(c, format); });
}

Factory Encoder(int format, int level) {
  return Make<PSC_FlateEncode>([=](auto* c) { return PSC_FlateEncode_Init(c, format, level); });
}

// The level travels as the first byte of the input file: the script reads one digit and compresses
// what follows it, so "abc" at level 9 arrives as "9abc".
const char kCompress[] =
    "import sys,zlib; level=int(open(sys.argv[1],'rb').read(1)); "
    "open(sys.argv[2],'wb').write(zlib.compress(open(sys.argv[1],'rb').read()[1:], level))";
const char kDecompress[] =
    "import sys,zlib; open(sys.argv[2],'wb').write(zlib.decompress(open(sys.argv[1],'rb').read()))";

// The level must be a single digit. With 10 the script would read level 1 and compress the "0" as
// data; with -1 it would fail to parse the "-".
Bytes PythonCompress(const Bytes& data, int level) { return Python(kCompress, std::to_string(level) + data); }

TEST(FlateDecode, StreamsMadeByPython) {
  for (size_t n : {0, 1, 300, 70000, 400000}) {
    for (int level : {0, 1, 9}) {
      SCOPED_TRACE(std::to_string(n) + " at level " + std::to_string(level));
      // Size 70000 uses random bytes in place of text: data that deflate can hardly shrink, and
      // more than the 65535 bytes that one stored block can hold.
      Bytes data = n == 70000 ? RandomBytes(n, 11) : RandomText(n, static_cast<uint32_t>(n));
      Bytes stream = PythonCompress(data, level);
      Outcome got = RunAllWays(Decoder(PSC_FLATE_ZLIB), stream + "endstream");
      EXPECT_TRUE(got.out == data);
      EXPECT_EQ(got.status, PSC_END);
      EXPECT_EQ(got.taken, stream.size());  // what follows the stream stays in the source
      EXPECT_TRUE(RunAllWays(Decoder(PSC_FLATE_AUTO), stream).out == data);
    }
  }
}

// The check value's sums at their largest: long runs of 0xFF, at lengths about the points where
// the sums are reduced.
TEST(FlateDecode, CheckOfHighBytes) {
  // Adler-32 keeps two sums modulo 65521, and 5552 is the largest count of 0xFF bytes that can be
  // added before the second sum may overflow 32 bits. The lengths lie just below, at and above
  // that count, at twice the count (11104), and 33 bytes past that.
  for (size_t n : {5551, 5552, 5553, 11104, 11137, 100000}) {
    SCOPED_TRACE(n);
    Bytes data(n, '\xff');
    Bytes stream = PythonCompress(data, 1);
    Outcome got = RunAllWays(Decoder(PSC_FLATE_ZLIB), stream);
    EXPECT_TRUE(got.out == data);
    EXPECT_EQ(got.status, PSC_END);
    EXPECT_EQ(got.messages, "");
  }
}

TEST(FlateDecode, Failures) {
  Bytes data = RandomText(5000, 12);
  Bytes stream = PythonCompress(data, 6);
  Bytes damaged = stream;
  // A zlib stream ends in the four bytes of its Adler-32, so the second byte from the end belongs
  // to it. The XOR with a nonzero value is sure to change the byte, while the deflate data stay
  // intact.
  damaged[damaged.size() - 2] = static_cast<char>(damaged[damaged.size() - 2] ^ 0x55);  // the check value
  // With zdict, the header has its dictionary flag set and is followed by a four-byte dictionary
  // id.
  Bytes withDictionary = Python(
      "import sys,zlib; c=zlib.compressobj(zdict=b'filter stream bytes'); "
      "open(sys.argv[2],'wb').write(c.compress(open(sys.argv[1],'rb').read())+c.flush())",
      data);
  // Wrong bytes are an error, missing bytes are a quiet end. Both replaced headers are multiples
  // of 31 (0x7785 = 987 * 31, 0x8898 = 1128 * 31), so they pass the header's own check and must be
  // refused for the method 7 and for the window size. The dictionary case keeps four bytes, the
  // header and half of the id, and so ends before the request for a dictionary can arise.
  const struct {
    const char* what;
    Bytes in;
    int status;
    const char* messages;
  } cases[] = {
      {"not a zlib stream", "hello, world", PSC_ERROR_DATA, "ERROR: FlateDecode_Read input data corrupted\n"},
      {"a wrong check value", damaged, PSC_ERROR_DATA, "ERROR: FlateDecode_Read input data corrupted\n"},
      {"a preset dictionary", withDictionary, PSC_ERROR_DATA, "ERROR: FlateDecode_Read dict request is unsupported\n"},
      {"nothing at all", "", PSC_END, ""},
      {"one byte of a header", Bytes("\x78", 1), PSC_END, ""},
      {"a header of another method", Bytes("\x77\x85", 2) + stream.substr(2), PSC_ERROR_DATA,
       "ERROR: FlateDecode_Read input data corrupted\n"},
      {"a header of a window too wide", Bytes("\x88\x98", 2) + stream.substr(2), PSC_ERROR_DATA,
       "ERROR: FlateDecode_Read input data corrupted\n"},
      {"a dictionary's id cut short", withDictionary.substr(0, 4), PSC_END, ""},
      {"a check value cut short", stream.substr(0, stream.size() - 2), PSC_END, ""},
      {"a wrong check value cut short", damaged.substr(0, damaged.size() - 1), PSC_END, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome got = RunAllWays(Decoder(PSC_FLATE_ZLIB), c.in);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.messages, c.messages);
  }
  // Every byte is decoded before the check value is read.
  EXPECT_TRUE(RunAllWays(Decoder(PSC_FLATE_ZLIB), damaged).out == data);
  EXPECT_TRUE(RunAllWays(Decoder(PSC_FLATE_ZLIB), stream.substr(0, stream.size() - 2)).out == data);
  // A stream cut short ends quietly with the bytes decoded so far.
  Outcome cut = RunAllWays(Decoder(PSC_FLATE_ZLIB), stream.substr(0, stream.size() / 2));
  EXPECT_EQ(cut.status, PSC_END);
  // The output must be a nonempty prefix of the data. Its exact length depends on where the cut
  // falls, so none is demanded.
  EXPECT_GT(cut.out.size(), 0u);
  EXPECT_TRUE(data.compare(0, cut.out.size(), cut.out) == 0);

  // Release is called after a failed Init too, so Init has to leave the head in a state that
  // Release can handle.
  PSC_FlateDecode codec;
  EXPECT_EQ(PSC_FlateDecode_Init(&codec, 9), PSC_ERROR_RANGE);
  PSCodec_Release(&codec.head);
}

TEST(FlateEncode, SharedLevel) {
  // The level is 1 until someone sets it; out-of-range values do not break the encoder.
  ASSERT_EQ(PSC_FlateLevel(), 1);
  Bytes data = RandomText(20000, 13);
  // Level -1 selects the shared level: the same call must match Python at level 1 here, and at 6
  // and 9 further down. The coded bytes themselves are compared, so both sides have to make the
  // same deflate choices.
  EXPECT_TRUE(RunAllWays(Encoder(PSC_FLATE_ZLIB, -1), data).out == PythonCompress(data, 1));
  // The setter returns the level now in force, after limiting it to 1 through 9: 0 and -3 give 1,
  // 0xFF gives 9.
  EXPECT_EQ(PSC_SetFlateLevel(0), 1);
  EXPECT_EQ(PSC_SetFlateLevel(-3), 1);
  EXPECT_EQ(PSC_SetFlateLevel(6), 6);
  EXPECT_TRUE(RunAllWays(Encoder(PSC_FLATE_ZLIB, -1), data).out == PythonCompress(data, 6));
  EXPECT_EQ(PSC_SetFlateLevel(0xFF), 9);
  EXPECT_TRUE(RunAllWays(Encoder(PSC_FLATE_ZLIB, -1), data).out == PythonCompress(data, 9));
  EXPECT_TRUE(RunAllWays(Encoder(PSC_FLATE_ZLIB, 42), data).out == PythonCompress(data, 9));
  // Puts the starting level back; the assertion at the top would fail if the test ran again in the
  // same process.
  EXPECT_EQ(PSC_SetFlateLevel(1), 1);
}

TEST(FlateEncode, NothingWrittenWritesNothing) {
  Outcome got = RunAllWays(Encoder(PSC_FLATE_ZLIB, 6), "");
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.status, PSC_END);
  EXPECT_EQ(got.messages, "WARNING: Closing null filled FlateEncode filter\n");
  // A gzip stream is a file of its own: an empty one is still well formed.
  Bytes gz = RunAllWays(Encoder(PSC_FLATE_GZIP, 6), "").out;
  EXPECT_EQ(Python("import sys,gzip; open(sys.argv[2],'wb').write(gzip.decompress(open(sys.argv[1],'rb').read()))", gz), "");
}

TEST(Flate, RoundTripsThroughPython) {
  for (size_t n : {1, 1000, 300000}) {
    for (int level : {0, 1, 9}) {
      SCOPED_TRACE(std::to_string(n) + " at level " + std::to_string(level));
      Bytes data = RandomText(n, static_cast<uint32_t>(n) + 1);
      // Stored blocks (level 0) follow the room zlib is given, so only there the bytes may
      // differ with the piece sizes; each form must still decode.
      Bytes mine = level ? RunAllWays(Encoder(PSC_FLATE_ZLIB, level), data).out : Feed(Encoder(PSC_FLATE_ZLIB, 0), data).out;
      EXPECT_TRUE(Python(kDecompress, mine) == data);
      EXPECT_TRUE(RunAllWays(Decoder(PSC_FLATE_ZLIB), mine).out == data);
      if (level == 0) {
        EXPECT_TRUE(Feed(Decoder(PSC_FLATE_ZLIB), Feed(Encoder(PSC_FLATE_ZLIB, 0), data, 7, 3).out).out == data);
        EXPECT_TRUE(Feed(Decoder(PSC_FLATE_ZLIB), Feed(Encoder(PSC_FLATE_ZLIB, 0), data, 1, 1 << 16).out).out == data);
      }
    }
  }
}

TEST(Flate, GzipAndRaw) {
  Bytes data = RandomText(50000, 14);
  Bytes gz = Python("import sys,gzip; open(sys.argv[2],'wb').write(gzip.compress(open(sys.argv[1],'rb').read()))", data);
  EXPECT_TRUE(RunAllWays(Decoder(PSC_FLATE_GZIP), gz).out == data);
  EXPECT_TRUE(RunAllWays(Decoder(PSC_FLATE_AUTO), gz).out == data);
  Bytes mine = RunAllWays(Encoder(PSC_FLATE_GZIP, 6), data).out;
  EXPECT_TRUE(Python("import sys,gzip; open(sys.argv[2],'wb').write(gzip.decompress(open(sys.argv[1],'rb').read()))",
                     mine) == data);
  // Negative window bits make zlib write bare deflate data, without a header or check value, so
  // there is nothing to recognise the format by and the decoder is told PSC_FLATE_RAW.
  Bytes raw = Python(
      "import sys,zlib; c=zlib.compressobj(6, zlib.DEFLATED, -15); "
      "open(sys.argv[2],'wb').write(c.compress(open(sys.argv[1],'rb').read())+c.flush())",
      data);
  EXPECT_TRUE(RunAllWays(Decoder(PSC_FLATE_RAW), raw).out == data);
  EXPECT_TRUE(RunAllWays(Decoder(PSC_FLATE_RAW), RunAllWays(Encoder(PSC_FLATE_RAW, 6), data).out).out == data);
}

TEST(Flate, AgainstGhostscript) {
  Bytes data = RandomText(100000, 15);
  EXPECT_TRUE(RunAllWays(Decoder(PSC_FLATE_ZLIB), GsEncode(data, "/FlateEncode filter")).out == data);
  EXPECT_TRUE(GsDecode(RunAllWays(Encoder(PSC_FLATE_ZLIB, 9), data).out, "/FlateDecode filter") == data);
}

}  // namespace
