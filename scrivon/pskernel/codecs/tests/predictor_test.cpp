/*
 * Tests the predictor filters that work on rows of pixels before or after compression: TIFF
 * predictor 2 and the PNG predictors 10 to 15. One parameter set made by Params drives everything:
 * the codecs, the row size from PSC_PredictorCheck and the dictionary text given to Ghostscript.
 * Hand-worked rows fix the arithmetic, and round trips and Ghostscript cover the combinations.
 * Finally, real PNG and PDF files are inflated with the Flate decoder first and then passed
 * through the predictor, in the order a PDF reader uses.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "codec_support.h"

using namespace codectest;
using namespace std::string_literals;

namespace {

PSC_PredictorParams Params(int predictor, int colors, int bpc, int columns) {
  PSC_PredictorParams p;
  p.predictor = predictor;
  p.colors = colors;
  p.bitsPerComponent = bpc;
  p.columns = columns;
  return p;
}

// The parameters are captured by value, so the pointer given to Init refers to the factory's own
// copy and not to a variable of the caller that may be gone.
Factory Decoder(PSC_PredictorParams p) {
  return Make<PSC_PredictorDecode>([=](auto* c) { return PSC_PredictorDecode_Init(c, &p); });
}

Factory Encoder(PSC_PredictorParams p) {
  return Make<PSC_PredictorEncode>([=](auto* c) { return PSC_PredictorEncode_Init(c, &p); });
}

Bytes Decode(PSC_PredictorParams p, const Bytes& in) { return RunAllWays(Decoder(p), in).out; }

// The size covers the pixel data only; the type byte in front of each PNG row is not included.
size_t RowBytes(PSC_PredictorParams p) {
  size_t row = 0;
  EXPECT_EQ(PSC_PredictorCheck(&p, &row), PSC_OK);
  return row;
}

// The text serves both as the parameters for Ghostscript's filters and as the label of a failing
// case.
std::string Dictionary(PSC_PredictorParams p) {
  return "<< /Predictor " + std::to_string(p.predictor) + " /Colors " + std::to_string(p.colors) +
         " /BitsPerComponent " + std::to_string(p.bitsPerComponent) + " /Columns " + std::to_string(p.columns) + " >> ";
}

TEST(Predictor, Parameters) {
  // A row is colours * bits * columns, rounded up to whole bytes: 9 one-bit pixels need 2 bytes,
  // and 4 colours of 16 bits in 3 columns need 24. The last case would need 256 * 2 * 0x7FFFFFFF
  // bytes, about 2^40, which no 32-bit product can hold.
  const struct {
    PSC_PredictorParams p;
    int status;
    size_t row;
  } cases[] = {
      {Params(1, 1, 8, 1), PSC_OK, 1},
      {Params(1, 0, 3, 0), PSC_OK, 1},  // without a predictor the other keys do not count
      {Params(2, 3, 8, 10), PSC_OK, 30},
      {Params(10, 1, 1, 9), PSC_OK, 2},
      {Params(15, 4, 16, 3), PSC_OK, 24},
      {Params(12, 32, 8, 1), PSC_OK, 32},  // PDF allows more than four colours
      {Params(3, 1, 8, 1), PSC_ERROR_RANGE, 0},
      {Params(9, 1, 8, 1), PSC_ERROR_RANGE, 0},
      {Params(16, 1, 8, 1), PSC_ERROR_RANGE, 0},
      {Params(2, 0, 8, 1), PSC_ERROR_RANGE, 0},
      {Params(2, 257, 8, 1), PSC_ERROR_RANGE, 0},
      {Params(2, 1, 3, 1), PSC_ERROR_RANGE, 0},
      {Params(2, 1, 32, 1), PSC_ERROR_RANGE, 0},
      {Params(2, 1, 8, 0), PSC_ERROR_RANGE, 0},
      {Params(2, 256, 16, 0x7FFFFFFF), PSC_ERROR_RANGE, 0},  // a row no one could hold
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Dictionary(c.p));
    size_t row = 0;
    EXPECT_EQ(PSC_PredictorCheck(&c.p, &row), c.status);
    if (c.status == PSC_OK) {
      EXPECT_EQ(row, c.row);
    }
    PSC_PredictorDecode codec;
    // Init must judge the parameters just as PSC_PredictorCheck does.
    EXPECT_EQ(PSC_PredictorDecode_Init(&codec, &c.p), c.status);
    PSCodec_Release(&codec.head);
  }
  PSC_PredictorParams defaults = PSC_PredictorDefaults();
  EXPECT_EQ(Dictionary(defaults), Dictionary(Params(1, 1, 8, 1)));
  PSC_PredictorParams p = Params(12, 3, 8, 5);
  PSC_PredictorDecode codec;
  PSC_PredictorDecode_Init(&codec, &p);
  EXPECT_STREQ(codec.head.messagePrefix, "INFO: Filter ");
  EXPECT_STREQ(codec.head.messageText, "Predictor=12, Cols=5, Colors=3, BPC=8");
  PSCodec_Release(&codec.head);
}

TEST(Predictor, Rows) {
  // With the PNG predictors the row's type byte selects the filter, so Params(10, ...) decodes
  // Sub, Average and Paeth alike. In the Average case the second row gives 2 + (0 + 0x10) / 2 =
  // 0x0a, then 2 + (0x0a + 0x20) / 2 = 0x17. TIFF 2 adds whole components: in four bits F + 1
  // wraps to 0, and the next row starts again from 0.
  const struct {
    const char* what;
    PSC_PredictorParams p;
    Bytes in;
    Bytes out;
  } cases[] = {
      {"PNG Up adds the row above (none above the first)", Params(12, 1, 8, 3), "\x02" "abc" "\x02\x01\x01\x01"s,
       "abcbcd"},
      {"Sub adds the byte one pixel to the left", Params(10, 3, 8, 2), "\x01" "abc\x01\x01\x01"s, "abcbcd"},
      {"Sub on 16-bit components: the pixel is 2 x colours bytes", Params(10, 1, 16, 3), "\x01\x01\x02\x01\x01\x01\x01"s,
       "\x01\x02\x02\x03\x03\x04"s},
      {"Sub below 8 bits: the left neighbour is the byte before", Params(10, 1, 1, 16), "\x01\x0f\x01"s, "\x0f\x10"s},
      {"Average: floor of (left + up) / 2", Params(10, 1, 8, 2), "\x00\x10\x20\x03\x02\x02"s, "\x10\x20\x0a\x17"s},
      {"Paeth takes the neighbour nearest to left + up - upper left", Params(10, 1, 8, 2),
       "\x00\x10\x20\x04\x01\x01"s, "\x10\x20\x11\x21"s},
      {"an unknown row type passes the row", Params(10, 1, 8, 2), "\x07" "ab"s, "ab"},
      {"a last row cut short is decoded as far as it came", Params(12, 1, 8, 4), "\x00" "abcd\x02\x01\x01"s, "abcdbc"},
      {"TIFF 2 on bytes", Params(2, 2, 8, 3), "\x01\x02\x01\x01\x01\x01"s, "\x01\x02\x02\x03\x03\x04"s},
      {"TIFF 2 on 16-bit components carries into the high byte", Params(2, 1, 16, 2), "\x00\xff\x00\x01"s,
       "\x00\xff\x01\x00"s},
      {"TIFF 2 on 4-bit components, each row from 0", Params(2, 1, 4, 4), "\x11\x11\xf1\x11"s, "\x12\x34\xf0\x12"s},
      {"TIFF 2 on 2-bit components wraps around", Params(2, 1, 2, 4), "\xff\x00"s, "\xe4\x00"s},
      {"no predictor", Params(1, 1, 8, 1), "\x02\x01"s, "\x02\x01"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Hex(Decode(c.p, c.in)), Hex(c.out));
  }
}

TEST(Predictor, RoundTrips) {
  for (int predictor : {2, 10, 11, 12, 13, 14, 15}) {
    for (int bpc : {1, 2, 4, 8, 16}) {
      for (int colors : {1, 3, 4}) {
        PSC_PredictorParams p = Params(predictor, colors, bpc, 7);
        SCOPED_TRACE(Dictionary(p));
        // Three bytes beyond five rows make the data end within a row wherever rows are longer
        // than three bytes.
        Bytes data = RandomText(RowBytes(p) * 5 + 3, static_cast<uint32_t>(predictor * 100 + bpc * 10 + colors));
        Bytes coded = RunAllWays(Encoder(p), data).out;
        size_t rows = (data.size() + RowBytes(p) - 1) / RowBytes(p);  // the last one cut short
        // Each PNG row gains one type byte, a short last row included. Three 8-bit colours in 7
        // columns make rows of 21 bytes: 108 bytes of data are 6 rows and code to 114. TIFF 2 adds
        // nothing.
        EXPECT_EQ(coded.size(), data.size() + (predictor >= 10 ? rows : 0));
        EXPECT_EQ(Hex(Decode(p, coded)), Hex(data));
      }
    }
  }
}

// Ghostscript's predictor filters, both ways, on whole rows.
TEST(Predictor, AgainstGhostscript) {
  std::vector<PSC_PredictorParams> all;
  for (int predictor : {2, 10, 11, 12, 13, 14, 15})
    for (int bpc : {1, 2, 4, 8, 16})
      for (int colors : {1, 3, 4}) all.push_back(Params(predictor, colors, bpc, 5));
  std::vector<Bytes> data;
  // All jobs are collected first and handed over in one call each way; index i joins the
  // parameters, the data and both results, so the lists must grow together.
  std::vector<std::pair<Bytes, std::string>> encode, decode;
  for (const PSC_PredictorParams& p : all) {
    std::string filter = p.predictor == 2 ? "PixelDifference" : "PNGPredictor";
    data.push_back(RandomBytes(RowBytes(p) * 6, static_cast<uint32_t>(data.size())));
    encode.push_back({data.back(), Dictionary(p) + "/" + filter + "Encode filter"});
    decode.push_back({RunAllWays(Encoder(p), data.back()).out, Dictionary(p) + "/" + filter + "Decode filter"});
  }
  std::vector<Bytes> theirs = GsEncodeMany(encode);
  std::vector<Bytes> decoded = GsDecodeMany(decode);
  for (size_t i = 0; i < all.size(); i++) {
    SCOPED_TRACE(Dictionary(all[i]));
    // Each side decodes what the other encoded. The coded bytes are not compared, because two
    // encoders may choose different row types for the same data.
    EXPECT_EQ(Hex(Decode(all[i], theirs[i])), Hex(data[i]));
    EXPECT_EQ(Hex(decoded[i]), Hex(data[i]));
  }
}

Bytes Inflate(const Bytes& stream) {
  return RunAllWays(Make<PSC_FlateDecode>([](auto* c) { return PSC_FlateDecode_Init(c, PSC_FLATE_ZLIB); }), stream).out;
}

// The pixels of the picture as Ghostscript rendered it without a PNG writer in between.
Bytes Pixels(int colors, int bpc) {
  if (bpc == 16) return Fixture("rgb16.raw");
  if (bpc == 1) {
    // The picture is 64 by 48 pixels, so a one-bit row takes 8 bytes. Counting back from the end
    // of the file skips the header without parsing it.
    Bytes pbm = Fixture("mono.pbm"), bits = pbm.substr(pbm.size() - 8 * 48);
    for (char& c : bits) c = static_cast<char>(~c);  // PBM marks black with 1, PNG with 0
    return bits;
  }
  if (colors == 1) return Fixture("gray8.raw");
  Bytes ppm = Fixture("rgb8.ppm");
  return ppm.substr(ppm.size() - 64 * 48 * 3);
}

// PNG files whose rows libpng filtered (Sub, Up and Paeth appear), read as a PDF reader reads
// their data: FlateDecode with Predictor 15.
TEST(Predictor, PNGFilesFromLibpng) {
  const struct {
    const char* file;
    int colors, bpc;
  } files[] = {{"rgb8.png", 3, 8}, {"rgb16.png", 3, 16}, {"gray8.png", 1, 8}, {"mono.png", 1, 1}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    Bytes png = Fixture(f.file), idat;
    // After the 8-byte signature, each chunk is a length, a four-letter type, the data and a
    // checksum, 12 bytes beside the data. The zlib stream may be split over several IDAT chunks,
    // so their data must be joined before inflating.
    for (size_t at = 8; at + 12 <= png.size();) {
      size_t n = static_cast<uint8_t>(png[at]) << 24 | static_cast<uint8_t>(png[at + 1]) << 16 |
                 static_cast<uint8_t>(png[at + 2]) << 8 | static_cast<uint8_t>(png[at + 3]);
      if (png.compare(at + 4, 4, "IDAT") == 0) idat += png.substr(at + 8, n);
      at += 12 + n;
    }
    PSC_PredictorParams p = Params(15, f.colors, f.bpc, 64);
    EXPECT_TRUE(Decode(p, Inflate(idat)) == Pixels(f.colors, f.bpc));
  }
}

// Reads the number after the first occurrence of the key; strtol skips the space between them. A
// missing key gives -1.
long IntAfter(const Bytes& text, const std::string& key) {
  size_t at = text.find(key);
  return at == Bytes::npos ? -1 : strtol(text.c_str() + at + key.size(), nullptr, 10);
}

// A PDF file in which pdfTeX copied those PNG data as image streams with DecodeParms.
TEST(Predictor, PDFImageStreams) {
  Bytes pdf = Fixture("images.pdf");
  int found = 0;
  for (size_t at = pdf.find("/DecodeParms"); at != Bytes::npos; at = pdf.find("/DecodeParms", at + 1)) {
    // The object's dictionary lies between the " obj" before the match and the "stream" keyword
    // after it. The data start 7 bytes past that keyword, the length of "stream" and its line
    // feed.
    size_t start = pdf.rfind(" obj", at), body = pdf.find("stream\n", at);
    ASSERT_NE(start, Bytes::npos);
    ASSERT_NE(body, Bytes::npos);
    Bytes dictionary = pdf.substr(start, body - start);
    PSC_PredictorParams p = Params(static_cast<int>(IntAfter(dictionary, "/Predictor")),
                                   static_cast<int>(IntAfter(dictionary, "/Colors")),
                                   static_cast<int>(IntAfter(dictionary, "/BitsPerComponent")),
                                   static_cast<int>(IntAfter(dictionary, "/Columns")));
    SCOPED_TRACE(Dictionary(p));
    EXPECT_EQ(p.predictor, 10);
    Bytes stream = pdf.substr(body + 7, static_cast<size_t>(IntAfter(dictionary, "/Length")));
    EXPECT_TRUE(Decode(p, Inflate(stream)) == Pixels(p.colors, p.bitsPerComponent));
    found++;
  }
  // Guards against a loop that matched too little: without the count, a file with no match at all
  // would pass.
  EXPECT_EQ(found, 4);
}

}  // namespace
