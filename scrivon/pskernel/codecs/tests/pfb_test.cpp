/*
 * Tests the decoder that turns PFB font files into PFA text, and PSC_PFB_Parse, which lists a
 * file's segments without converting them. Segment and kEnd build small files by hand, while cmr10
 * and other fonts found through kpsewhich supply real ones, with t1ascii as the reference
 * converter. The two readers differ in strictness: the decoder ends quietly on a file cut short,
 * where the parser reports an error.
 */
#include <gtest/gtest.h>

#include "codec_support.h"

using namespace codectest;
using namespace std::string_literals;

namespace {

Factory Decoder(int detect) {
  return Make<PSC_PFBDecode>([=](auto* c) { return PSC_PFBDecode_Init(c, detect); });
}

// A segment is the mark 128, a type byte, the length in four bytes with the lowest first, then the
// data. Three bytes of text give 80 01 03 00 00 00 and the text, so data begin at offset 6.
Bytes Segment(int type, const Bytes& data) {
  Bytes s = "\x80"s + static_cast<char>(type);
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; i++) s += static_cast<char>(n >> (8 * i));
  return s + data;
}

// The end segment is only a mark and a type; it has no length.
const Bytes kEnd = "\x80\x03"s;

TEST(PFBDecode, Cases) {
  // Each CR becomes an LF by itself, so CR LF gives two. For the unknown type the mark and the
  // type byte are taken and only "zz" stays behind. The segment cut to 8 bytes holds its 6-byte
  // header and two of three data bytes, hence "0102".
  const struct {
    const char* what;
    int detect;
    Bytes in;
    Bytes out;
    size_t untaken;  // bytes left in the source
    const char* messages;
    // Rows that leave the status out expect a normal end.
    int status = PSC_END;
  } cases[] = {
      {"a text segment ending in CR LF gives LF LF", 1, Segment(1, "eexec\r\n") + kEnd, "eexec\n\n", 0, ""},
      {"binary bytes become upper-case digit pairs", 1, Segment(2, "\x0a\xff\x00"s) + kEnd, "0AFF00", 0, ""},
      {"a whole font", 1, Segment(1, "/a\r") + Segment(2, "\x12\x34") + Segment(1, "0000\rcleartomark\r") + kEnd + "junk",
       "/a\n12340000\ncleartomark\n", 4, ""},
      {"empty segments", 1, Segment(1, "") + Segment(2, "") + Segment(1, "x") + kEnd, "x", 0, ""},
      {"plain text passes when the first byte is not 128", 1, "%!PS-AdobeFont\r\n", "%!PS-AdobeFont\r\n", 0, ""},
      {"a source that already delivered data passes", 0, Segment(1, "a") + kEnd, Segment(1, "a") + kEnd, 0, ""},
      {"a segment start without 128 passes the rest", 1, Segment(1, "ab") + "XY\x80\x01", "abXY\x80\x01", 0,
       "Strange PFb record ...\n"},
      {"an unknown segment type is bad data", 1, Segment(1, "ab") + "\x80\x05" "zz", "ab", 2,
       "Strange PFB/PFA record type 5\n", PSC_ERROR_DATA},
      {"a segment cut short by the end of the file", 1, Segment(2, "\x01\x02\x03").substr(0, 8), "0102", 0, ""},
      {"the end of the file inside a length", 1, Segment(1, "abc").substr(0, 4), "", 0, ""},
      {"nothing", 1, "", "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome got = RunAllWays(Decoder(c.detect), c.in);
    EXPECT_EQ(Hex(got.out), Hex(c.out));
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.taken, c.in.size() - c.untaken);
    EXPECT_EQ(got.messages, c.messages);
  }
}

// A binary segment's bytes passed over without their digits: the decoder goes on after them as it
// would after the digits; none are offered mid-byte, outside a binary segment or after the end.
TEST(PFBDecode, BinaryBytesPassedOver) {
  const Bytes in = Segment(1, "a\r") + Segment(2, "\x12\x34\x56") + Segment(1, "z") + kEnd;
  PSC_PFBDecode codec;
  ASSERT_EQ(PSC_PFBDecode_Init(&codec, 1), PSC_OK);
  uint8_t out[16];
  PSCodecIO io{};
  io.in = reinterpret_cast<const uint8_t*>(in.data());
  // The text segment takes 8 bytes and the next header 6, so the binary bytes are at 14, 15 and 16
  // and the last text segment starts at 17.
  io.inLen = 14;  // the text segment and the binary segment's header
  io.out = out;
  io.outLen = sizeof out;
  EXPECT_EQ(PSC_PFBDecode_BinaryLeft(&codec), 0u);
  ASSERT_EQ(PSCodec_Process(&codec.head, &io), PSC_OK);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), io.outUsed), "a\n");
  EXPECT_EQ(PSC_PFBDecode_BinaryLeft(&codec), 3u);
  // This tells only the codec that a byte was passed over. The caller has to move io.inUsed past
  // the same byte itself, as is done below with 15 and later with 17; otherwise the decoder would
  // read it again.
  PSC_PFBDecode_PassBinary(&codec, 1);
  EXPECT_EQ(PSC_PFBDecode_BinaryLeft(&codec), 2u);
  // The next byte's digits with room for one of them: the second waits, and nothing is offered.
  io.inUsed = 15;
  io.inLen = 16;
  io.outUsed = 0;
  io.outLen = 1;
  ASSERT_EQ(PSCodec_Process(&codec.head, &io), PSC_OK);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), io.outUsed), "3");
  EXPECT_EQ(PSC_PFBDecode_BinaryLeft(&codec), 0u);
  // No new input is given here: the "4" comes from the byte 0x34 already taken. Once it is out,
  // the decoder is between bytes again and offers the one that remains.
  io.outUsed = 0;
  ASSERT_EQ(PSCodec_Process(&codec.head, &io), PSC_OK);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), io.outUsed), "4");
  EXPECT_EQ(PSC_PFBDecode_BinaryLeft(&codec), 1u);
  PSC_PFBDecode_PassBinary(&codec, 1);
  EXPECT_EQ(PSC_PFBDecode_BinaryLeft(&codec), 0u);  // the segment is over
  io.inUsed = 17;
  io.inLen = in.size();
  io.outUsed = 0;
  io.outLen = sizeof out;
  io.last = 1;
  EXPECT_EQ(PSCodec_Process(&codec.head, &io), PSC_END);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), io.outUsed), "z");
  EXPECT_EQ(PSC_PFBDecode_BinaryLeft(&codec), 0u);
}

// Strips the line end that the tool prints after the path, since the result is used as a file
// name.
std::string Kpsewhich(const std::string& name) {
  std::string out;
  EXPECT_EQ(RunTool({"/usr/bin/kpsewhich", name}, &out), 0) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Without white space and in one case: the form in which two PFA texts of a font must agree.
Bytes Squeezed(const Bytes& text) {
  Bytes out;
  // The bytes are read as unsigned char because isspace and toupper are undefined for negative
  // values other than EOF.
  for (unsigned char c : text)
    if (!isspace(c)) out += static_cast<char>(toupper(c));
  return out;
}

TEST(PFBDecode, AgreesWithT1ascii) {
  for (const char* name : {"cmr10.pfb", "cmsy10.pfb", "msam10.pfb"}) {
    SCOPED_TRACE(name);
    std::string path = Kpsewhich(name);
    std::string pfaPath = Scratch() + "/" + name + ".pfa";
    std::string text;
    ASSERT_EQ(RunTool({"/usr/bin/t1ascii", path, pfaPath}, &text), 0) << text;
    Bytes theirs = ReadAll(pfaPath);
    Bytes mine = RunAllWays(Decoder(1), ReadAll(path)).out;
    EXPECT_EQ(mine.find('\r'), Bytes::npos);
    // Up to and including "eexec" the texts must agree byte for byte. After it, line breaks and
    // the case of the hexadecimal digits may differ, so the whole is compared only in squeezed
    // form.
    size_t clear = mine.find("eexec") + 5;
    EXPECT_EQ(mine.substr(0, clear), theirs.substr(0, clear));
    EXPECT_EQ(Squeezed(mine), Squeezed(theirs));
  }
}

TEST(PFBParse, SegmentsOfARealFont) {
  Bytes pfb = ReadAll(Kpsewhich("cmr10.pfb"));
  PSC_PFBSegment segments[8];
  int count = 0;
  // Starts as a non-null text so that the check for nullptr proves that the parser cleared it.
  const char* problem = "unset";
  ASSERT_EQ(PSC_PFB_Parse(reinterpret_cast<const uint8_t*>(pfb.data()), pfb.size(), segments, 8, &count, &problem), PSC_OK);
  EXPECT_EQ(problem, nullptr);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(segments[0].type, PSC_PFB_TEXT);
  EXPECT_EQ(segments[1].type, PSC_PFB_BINARY);
  EXPECT_EQ(segments[2].type, PSC_PFB_TEXT);
  EXPECT_EQ(segments[0].offset, 6u);
  // The last segment must end just before the two bytes of the end segment, which is not counted
  // among the three.
  EXPECT_EQ(segments[2].offset + segments[2].length + 2, pfb.size());
  EXPECT_EQ(pfb.compare(segments[0].offset, 11, "%!PS-AdobeF"), 0);
}

TEST(PFBParse, BoundsAndForm) {
  Bytes good = Segment(1, "abc") + Segment(2, "\x01\x02") + kEnd;
  // The count is the number of segments accepted before the problem, so a bad second segment gives
  // 1. In the 4 GB case, adding the length 0xFFFFFFFF to the offset 6 in 32 bits would wrap to 5
  // and appear to fit in the file.
  const struct {
    const char* what;
    Bytes in;
    int capacity;
    int status;
    int count;
    const char* problem;
  } cases[] = {
      {"a well-formed file", good, 4, PSC_OK, 2, nullptr},
      {"a file that ends after its last segment without the end segment", Segment(1, "abc"), 4, PSC_OK, 1, nullptr},
      {"empty", "", 4, PSC_ERROR_DATA, 0, "not a PFB file"},
      {"text", "%!PS", 4, PSC_ERROR_DATA, 0, "not a PFB file"},
      {"a length beyond the end of the file", Segment(1, "abc").substr(0, 8), 4, PSC_ERROR_DATA, 0,
       "segment longer than the file"},
      {"a length of 4 GB", "\x80\x01\xff\xff\xff\xff" "abc"s, 4, PSC_ERROR_DATA, 0, "segment longer than the file"},
      {"a header cut short", Segment(1, "abc") + "\x80\x02\x01", 4, PSC_ERROR_DATA, 1, "segment header cut short"},
      {"a mark alone", Segment(1, "abc") + "\x80", 4, PSC_ERROR_DATA, 1, "segment header cut short"},
      {"a segment without mark", Segment(1, "abc") + "x", 4, PSC_ERROR_DATA, 1, "segment without mark"},
      {"an unknown type", Segment(1, "abc") + "\x80\x07", 4, PSC_ERROR_DATA, 1, "unknown segment type"},
      {"more segments than room", good, 1, PSC_ERROR_DATA, 1, "more segments than room"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PSC_PFBSegment segments[4];
    // A start of -1 shows that the count is written on failure too, where 0 is often the right
    // answer.
    int count = -1;
    const char* problem = "unset";
    EXPECT_EQ(PSC_PFB_Parse(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), segments, c.capacity, &count, &problem),
              c.status);
    EXPECT_EQ(count, c.count);
    if (c.problem)
      EXPECT_STREQ(problem, c.problem);
    else
      EXPECT_EQ(problem, nullptr);
  }
}

}  // namespace
