// The output primitives byte for byte: numbers, names, literals, text strings, line ends, SVG
// character data, colour operators, transparency states and the object index.
#include <cmath>
#include <cstring>
#include <limits>

#include "pdftest.h"
#include "pdfwrite/pdfwriter.h"
#include "psgraph/psgstate.h"

namespace {

using pdftest::OutFile;
using namespace std::string_literals;

// Runs body with the writer pointing its streams at a fresh file of the given kind; the text.
template <typename Body>
std::string Written(PDFKind kind, Body body, bool crlf = false) {
  OutFile out;
  PDFWriter saved_kind;
  PDFW.kind = kind;
  PDFW.crlf = crlf;
  // Both streams lead to one file, so whichever of them a call writes to, the text comes back in
  // the order written. PDFWrite_Literal and PDFWrite_SetColor take no stream and depend on this.
  PDFW.main_stream = PDFW.cur_stream = out.stream();
  body(out.stream());
  // The pointers are dropped before Text() closes the slot behind them. next_object and
  // PDFW.written are not reset here, so a later Written in the same test goes on from them.
  PDFW.main_stream = PDFW.cur_stream = nullptr;
  PDFW.kind = PDF_KIND_NONE;
  PDFW.crlf = true;
  return out.Text();
}

// Magnitudes under 0.0001 count as zero before any rounding: -0.00009 would round to -0.0001 at
// four places, yet gives 0. Other fractions lose their trailing zeros, and 3.14159265 is rounded
// to 3.1416.
TEST(Primitives, RealNumbers) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.00005, "0"},       {-0.00009, "0"},          {0.5, "0.5"},    {-0.001, "-0.001"},
      {0.0001, "0.0001"},   {123456, "123456"},       {12345, "12345"}, {1234567, "1234567.000000"},
      {3.14159265, "3.1416"}, {-2.5, "-2.5"},         {100, "100"},    {0.072 * 1000, "72"},
      {std::numeric_limits<double>::quiet_NaN(), "0"}, {std::numeric_limits<double>::infinity(), "0"},
      {-std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& c : cases) {
    char buffer[48];
    PDFWrite_FormatReal(buffer, c.value);
    EXPECT_STREQ(buffer, c.text) << c.value;
  }
  // The warning sought below must come from PDFWrite_Real, not from the NaN row of the loop or an
  // earlier test.
  pdftest::ClearMessages();
  EXPECT_EQ(Written(PDF_KIND_PDF, [](PSFile* s) { PDFWrite_Real(s, NAN); }), "0");
  EXPECT_TRUE(pdftest::Logged("There is invalid floating shipped to PDF"));
  // A magnitude whose plain form would not fit is no number at all for a PDF reader.
  char buffer[48];
  // Written out, 1e300 has 301 digits before its point, over six times the 48 bytes of the buffer.
  EXPECT_EQ(PDFWrite_FormatReal(buffer, 1e300), 1);
  EXPECT_EQ(Written(PDF_KIND_PDF, [](PSFile* s) { PDFWrite_RealBlank(s, 2.25); }), "2.25 ");
}

TEST(Primitives, NamesAndHex) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {{"A B#", "/A#20B#23"}, {"", "/"}, {"Im1", "/Im1"}, {"a(b)<c>[d]/e%f", "/a#28b#29#3Cc#3E#5Bd#5D#2Fe#25f"},
               {"\xE9t\x7F", "/#E9t#7F"}, {"{x}", "/#7Bx#7D"}};
  // A blank, a delimiter, the # itself and bytes outside printable ASCII become # and two
  // upper-case hex digits: the blank in "A B#" is 0x20 and gives #20. An empty name is still a
  // name, the slash alone.
  for (const auto& c : cases)
    EXPECT_EQ(Written(PDF_KIND_PDF, [&](PSFile* s) { PDFWrite_Name(s, c.name); }), c.text) << c.name;
  // Executable names: raw only as one plain token that is no keyword of the file's structure.
  const struct {
    const char* name;
    const char* text;
  } executable[] = {{"true", "true"},         {"null", "null"},           {"12", "12"},
                    {"endobj", "/endobj"},    {"R", "/R"},                {"stream", "/stream"},
                    {"trailer", "/trailer"},  {"startxref", "/startxref"}, {"a b", "/a#20b"},
                    {">>", "/#3E#3E"},        {"x{y", "/x#7By"},          {"", "/"},
                    {"Rx", "Rx"},             {"\xE9", "/#E9"}};
  // Keywords are matched as whole tokens: R alone would read as the end of a reference such as 5 0
  // R, while Rx stays raw.
  for (const auto& c : executable)
    EXPECT_EQ(Written(PDF_KIND_PDF, [&](PSFile* s) { PDFWrite_ExecutableName(s, c.name); }), c.text) << c.name;
  EXPECT_EQ(Written(PDF_KIND_PDF, [](PSFile* s) { PDFWrite_HexByte(s, 0xAB), PDFWrite_HexByte(s, 7); }), "AB07");
  // No separator is added, so the two numbers run together and callers must write their own blank.
  // The second value is beyond 32 bits and must not be cut.
  EXPECT_EQ(Written(PDF_KIND_PDF, [](PSFile* s) { PDFWrite_Int(s, -42), PDFWrite_Int(s, 10000000000LL); }),
            "-4210000000000");
}

// The same call escapes by PDFW.kind. PDF uses three octal digits, so a digit that follows cannot
// join the escape: LF is 10, written \012, and 0xFF is \377. SVG uses character references and
// entities instead. The length is passed along, so a zero byte inside the string is data and not
// its end.
TEST(Primitives, Literals) {
  const struct {
    PDFKind kind;
    std::string bytes;
    const char* text;
  } cases[] = {
      {PDF_KIND_PDF, "a(b)\n", "(a\\(b\\)\\012)"},
      {PDF_KIND_PDF, std::string("\0\\\xFF", 3), "(\\000\\\\\\377)"},
      {PDF_KIND_PDF, "", "()"},
      {PDF_KIND_PS, "x)", "(x\\))"},
      {PDF_KIND_SVG, "\x01", "&#xe0001;"},
      {PDF_KIND_SVG, "\xE9", "&#xe9;"},
      {PDF_KIND_SVG, "a&<b>", "a&amp;&lt;b&gt;"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Written(c.kind, [&](PSFile*) { PDFWrite_Literal(c.bytes.data(), c.bytes.size()); }), c.text);
}

// UTF-16 text, known by its byte order mark, becomes a literal when each character has a one-byte
// code: U+00E9 is byte 233, octal 351. One character without such a code, here U+4E2D, turns the
// string into hex with the mark kept. The s suffix keeps the zero bytes, at which a plain literal
// would end.
TEST(Primitives, TextStrings) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"\xFE\xFF\x00\x41\x00\xE9"s, "(A\\351)"},
      {"\xFE\xFF\x4E\x2D", "<FEFF4E2D>"},
      {"\xFF\xFE\x41\x00\x22\x20"s, "(A\\200)"},  // little-endian; U+2022 is byte 0x80
      {"plain (x)", "(plain \\(x\\))"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Written(PDF_KIND_PDF, [&](PSFile* s) { PDFWrite_TextString(s, c.bytes.data(), c.bytes.size()); }), c.text);
  // Any length: a title of 600 characters stays whole.
  std::string title = "\xFE\xFF";
  // The escape is \0 followed by the letter x: two bytes, one big-endian UTF-16 unit. The input is
  // 2 + 1200 bytes and the output 600 letters in parentheses.
  for (int i = 0; i < 600; i++) title += std::string("\0x", 2);
  std::string written = Written(PDF_KIND_PDF, [&](PSFile* s) { PDFWrite_TextString(s, title.data(), title.size()); });
  EXPECT_EQ(written, "(" + std::string(600, 'x') + ")");
  EXPECT_EQ(PDFDoc_ByteOf(0x2215), 0x87);
  EXPECT_EQ(PDFDoc_ByteOf(0x20AC), -1);
  EXPECT_EQ(PDFDoc_Unicode(0xB7), 0x2219);
}

TEST(Primitives, SVGText) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"\xFE\xFF\x00\x41\x00\xE9\x00&"s, "A&#xe9;&amp;"},
      {"a<b", "a&lt;b"},
      {"\xFE\xFF\x4E\x2D", "&#x4e2d;"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Written(PDF_KIND_SVG, [&](PSFile* s) { SVGWrite_Text(s, c.bytes.data(), c.bytes.size()); }), c.text);
  // The double quote is escaped too, since it would end the attribute's value.
  EXPECT_EQ(SVG_EscapeAttribute("http://example.org/?a=1&b=\"2\"<>"),
            "http://example.org/?a=1&amp;b=&quot;2&quot;&lt;&gt;");
  // Bytes from 128 up: well-formed UTF-8 is kept, any other byte is its Latin-1 reference.
  const struct {
    std::string bytes;
    const char* text;
  } high[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},           {"caf\xE9", "caf&#xe9;"},
      {"\xC3", "&#xc3;"},                      {"\xC0\xAF", "&#xc0;&#xaf;"},  // overlong '/'
      {"\xED\xA0\x80", "&#xed;&#xa0;&#x80;"},  // a surrogate
      {"\xEF\xBF\xBE", "&#xef;&#xbf;&#xbe;"},  // U+FFFE
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, {"\xF4\x90\x80\x80", "&#xf4;&#x90;&#x80;&#x80;"},
  };
  // A refused sequence is given up byte by byte, not replaced as a whole. F4 90 80 80 would be
  // U+110000, one past the last Unicode character, and so yields four references. Text and
  // attributes must agree on this.
  for (const auto& c : high) {
    EXPECT_EQ(SVG_EscapeAttribute(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(Written(PDF_KIND_SVG, [&](PSFile* s) { SVGWrite_Text(s, c.bytes.data(), c.bytes.size()); }), c.text);
  }
  for (const char* name : {"rect", "xlink:href", "_a-1.b", "caf\xC3\xA9", "\xE4\xB8\xAD"}) EXPECT_TRUE(SVG_IsXMLName(name)) << name;
  // A digit, hyphen or dot may follow but not start a name. A blank, quote or > would end the name
  // inside a tag, a lone E9 is not UTF-8, and C3 97 is U+00D7, which XML keeps out of names.
  for (const char* name : {"", "1rect", "-a", "a b", "a\"", "a>", "rect onload", "caf\xE9", "\xC3\x97x", ".a"})
    EXPECT_FALSE(SVG_IsXMLName(name)) << name;
}

TEST(Primitives, LineEnds) {
  EXPECT_EQ(Written(PDF_KIND_PDF, [](PSFile* s) { PDFWrite_String(s, "a\nb"); }, true), "a\r\nb");
  EXPECT_EQ(Written(PDF_KIND_PDF, [](PSFile* s) { PDFWrite_String(s, "a\nb"); }, false), "a\nb");
  // The bare LF before endstream never gets its CR; last_lf is where the LF went.
  EXPECT_EQ(Written(PDF_KIND_PDF, [](PSFile* s) {
              PDFWrite_String(s, "xy\n");
              // With CR LF the bytes are x at 0, y at 1, CR at 2 and LF at 3.
              EXPECT_EQ(PDFW.last_lf, 3);
              PDFWrite_LF(s);
            }, true),
            "xy\r\n\n");
}

// Opens a document as far as colours need one: next_object is 10, so the first object a test
// causes is number 10. Parameters and alpha are global and go back afterwards, or later tests
// would write other operators.
class Colours : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = PDFWrite_Params;
    PDFPrimitives_StartDoc();
    PDFW.next_object = 10;
  }
  void TearDown() override {
    PDFWrite_Params = saved_;
    PDFW.next_object = 0;
    GC.FillAlpha = GC.StrokeAlpha = 1;
  }
  static void SetRGB(float r, float g, float b) {
    GC.RGB[0] = r, GC.RGB[1] = g, GC.RGB[2] = b;
    auto byte = [](float v) { return static_cast<uint32_t>(std::lround(v * 255)); };
    // Red sits in the lowest byte: 1, 0.5, 0 gives 255, 128 (127.5 rounded up) and 0, packed as
    // 0x0080FF.
    GC.DevColor = byte(r) | byte(g) << 8 | byte(b) << 16;
    GC.ColorSpace.Family[0] = CS_DEVICERGB;
  }
  PDFWriteParams saved_;
};

// In op, bit 2 stands for fill with lower-case operators and bit 1 for stroke with upper-case
// ones; 3 writes both, fill first. Equal components shorten to gray. With CMYK output red becomes
// 0 1 1 0, each ink being one minus its component.
TEST_F(Colours, OperatorsAndChanges) {
  const struct {
    int cmyk, negative;
    float r, g, b;
    int op;
    const char* text;
  } cases[] = {
      {0, 0, 1, 0, 0, 2, "1 0 0  rg\n"},
      {0, 0, 0.5f, 0.5f, 0.5f, 2, "0.5 g\n"},
      {0, 0, 0, 0, 1, 1, "0 0 1  RG\n"},
      {0, 0, 0, 1, 0, 3, "0 1 0  rg\n0 1 0  RG\n"},
      {1, 0, 0, 0, 0, 2, "0 0 0 1  k\n"},
      {1, 0, 1, 0, 0, 1, "0 1 1 0  K\n"},
      {0, 1, 1, 1, 1, 2, "0 g\n"},  // white written negative
  };
  for (const auto& c : cases) {
    PDFWrite_Params.PDF_CMYKOutput = c.cmyk;
    PDFWrite_Params.PDF_NegativeImage = c.negative;
    PDFPrimitives_BeginPage();
    // A colour equal to the one last written gives no operator, so the state must differ from each
    // row's colour.
    PDFW.written.fill_color = PDFW.written.stroke_color = 0x123456;  // something else
    SetRGB(c.r, c.g, c.b);
    EXPECT_EQ(Written(PDF_KIND_PDF, [&](PSFile*) { PDFWrite_SetColor(c.op); }), c.text) << c.r << c.g << c.b;
  }
  // Gray and CMYK keep their space and components; two CMYK blacks that look alike stay apart.
  const struct {
    uint32_t family;
    float components[4];
    int cmykOutput;
    const char* text;
  } spaces[] = {
      {CS_DEVICEGRAY, {0.25f}, 0, "0.25 g\n"},
      {CS_DEVICECMYK, {0.2f, 0.4f, 0.6f, 0.1f}, 0, "0.2 0.4 0.6 0.1  k\n"},
      {CS_DEVICECMYK, {0, 0, 0, 1}, 0, "0 0 0 1  k\n"},
      {CS_DEVICECMYK, {0.6f, 0.5f, 0.4f, 1}, 0, "0.6 0.5 0.4 1  k\n"},
      {CS_DEVICECMYK, {0.2f, 0.4f, 0.6f, 0.1f}, 1, "0.2 0.4 0.6 0.1  k\n"},
  };
  PDFWrite_Params.PDF_NegativeImage = 0;
  PDFPrimitives_BeginPage();
  for (const auto& c : spaces) {
    PDFWrite_Params.PDF_CMYKOutput = c.cmykOutput;
    // Each row has the same black DevColor, and the written state is not reset between rows. An
    // operator is still expected each time, so the comparison has to look at the family and
    // components, not at DevColor alone.
    SetRGB(0, 0, 0);
    GC.ColorSpace.Family[0] = c.family;
    memcpy(GC.ColorSpace.Color, c.components, sizeof c.components);
    EXPECT_EQ(Written(PDF_KIND_PDF, [&](PSFile*) { PDFWrite_SetColor(2); }), c.text) << c.text;
  }
  // Two fills in one colour write it once; a change of alpha alone writes the state, no colour.
  PDFWrite_Params.PDF_CMYKOutput = PDFWrite_Params.PDF_NegativeImage = 0;
  PDFPrimitives_BeginPage();
  SetRGB(1, 0, 0);
  std::string text = Written(PDF_KIND_PDF, [&](PSFile*) {
    PDFWrite_SetColor(2);
    PDFWrite_SetColor(2);
    GC.FillAlpha = 0.5f;
    PDFWrite_SetColor(2);
    PDFWrite_SetColor(2);
  });
  EXPECT_EQ(text, "1 0 0  rg\n/Gs10 gs\n");
  // An alpha pair already met gives back its object, 10, while a new pair takes the next number,
  // 11.
  EXPECT_EQ(PDFWrite_ExtGState(0.5f, 1), 10);
  EXPECT_EQ(PDFWrite_ExtGState(0.25f, 1), 11);
  // An open TJ array is closed before a colour change.
  PDFW.tj_open = true;
  SetRGB(0, 0, 0);
  EXPECT_EQ(Written(PDF_KIND_PDF, [&](PSFile*) { PDFWrite_SetColor(2); }), "]TJ\n0 g\n");
  EXPECT_FALSE(PDFW.tj_open);
  SetRGB(1, 0.5f, 0);
  EXPECT_EQ(Written(PDF_KIND_SVG, [](PSFile* s) { SVGWrite_Color(s); }), "#FF8000");
}

// Spot colours keep their space in PDF: the space and its tint transform are written once per
// document, the page names it with cs and sets tints with scn; the page's resources list it.
TEST_F(Colours, SeparationAndDeviceN) {
  PDFWrite_Params.PDF_CMYKOutput = PDFWrite_Params.PDF_NegativeImage = 0;
  // Uncompressed, so the function's code can be compared as text.
  PDFWrite_Params.PDF_Compression = 0;
  PDFPrimitives_BeginPage();
  // For a tint t the procedure leaves 0, 0.91t, 0.76t and 0: each dup makes a copy to multiply and
  // each exch brings t back on top.
  ASSERT_EQ(pdftest::Run("[/Separation (PANTONE 185 C) /DeviceCMYK {dup 0 mul exch dup 0.91 mul exch dup 0.76 mul exch "
                         "0 mul}] setcolorspace 0.5 setcolor"),
            0);
  std::string text = Written(PDF_KIND_PDF, [](PSFile*) {
    PDFWrite_SetColor(2);
    PDFWrite_SetColor(2);  // unchanged: nothing
    PDFWrite_SetColor(1);
    EXPECT_EQ(pdftest::Run("0.25 setcolor"), 0);
    PDFWrite_SetColor(2);  // the same space: the tint alone
  });
  const std::string code = "{ dup 0 mul exch dup 0.91 mul exch dup 0.76 mul exch 0 mul }";
  // The function comes first because the space refers to it by number. Range has one 0 1 pair for
  // each of the four CMYK components. Fill and stroke each name the space once, as cs and CS keep
  // separate states in PDF.
  EXPECT_EQ(text, "10 0 obj\n<</FunctionType 4/Domain [0 1]/Range [0 1 0 1 0 1 0 1]/Length " +
                      std::to_string(code.size()) + ">>\nstream\n" + code +
                      "\nendstream\nendobj\n"
                      "11 0 obj\n[/Separation /PANTONE#20185#20C /DeviceCMYK 10 0 R]\nendobj\n"
                      "/CS11 cs 0.5 scn\n/CS11 CS 0.5 SCN\n0.25 scn\n");
  EXPECT_EQ(PDFWrite_PageColorSpaces(), "/ColorSpace <<\n/CS11 11 0 R\n>>\n");
  EXPECT_EQ(PDFWrite_PageColorSpaces(), "") << "marks cleared";

  // An equal space set again (another array, same text) is the same object; a gray fill between
  // makes the next spot fill name its space again.
  ASSERT_EQ(pdftest::Run("0 setgray"), 0);
  EXPECT_EQ(Written(PDF_KIND_PDF, [](PSFile*) { PDFWrite_SetColor(2); }), "0 g\n");
  ASSERT_EQ(pdftest::Run("[/Separation (PANTONE 185 C) /DeviceCMYK {dup 0 mul exch dup 0.91 mul exch dup 0.76 mul exch "
                         "0 mul}] setcolorspace 1 setcolor"),
            0);
  // No new object appears, and the number is still 11.
  EXPECT_EQ(Written(PDF_KIND_PDF, [](PSFile*) { PDFWrite_SetColor(2); }), "/CS11 cs 1 scn\n");

  // DeviceN, and a transform that calls a procedure of the document: sampled (type 0, 16 bits).
  ASSERT_EQ(pdftest::Run("/spothalf {0.5 mul} def [/DeviceN [/Gold /Silver] /DeviceGray {add spothalf}] setcolorspace "
                         "0.2 0.6 setcolor"),
            0);
  text = Written(PDF_KIND_PDF, [](PSFile*) { PDFWrite_SetColor(2); });
  // Two inputs at 64 steps each, one output of 2 bytes: 64 * 64 * 2 = 8192.
  const std::string head = "12 0 obj\n<</FunctionType 0/Domain [0 1 0 1]/Range [0 1]/Size [64 64]/BitsPerSample 16/Length 8192>>\nstream\n";
  ASSERT_EQ(text.substr(0, head.size()), head);
  const std::string samples = text.substr(head.size(), 8192);
  auto sample = [&](int i, int j) {
    // The first input varies fastest, and a sample is two bytes with the high one first.
    const size_t at = static_cast<size_t>(j * 64 + i) * 2;
    return static_cast<uint8_t>(samples[at]) << 8 | static_cast<uint8_t>(samples[at + 1]);
  };
  EXPECT_EQ(sample(0, 0), 0);
  // Half of 65535 is 32767.5, rounded up.
  EXPECT_EQ(sample(63, 0), 32768);   // (1 + 0) / 2
  EXPECT_EQ(sample(63, 63), 65535);  // (1 + 1) / 2
  EXPECT_NE(text.find("13 0 obj\n[/DeviceN [/Gold /Silver] /DeviceGray 12 0 R]\nendobj\n/CS13 cs 0.2 0.6 scn\n"),
            std::string::npos);

  // PostScript output and CMYK output keep writing the alternate's colour.
  ASSERT_EQ(pdftest::Run("[/Separation /Spot /DeviceCMYK {0 0 0 4 -1 roll}] setcolorspace 1 setcolor"), 0);
  PDFWrite_Params.PDF_CMYKOutput = 1;
  EXPECT_EQ(Written(PDF_KIND_PDF, [](PSFile*) { PDFWrite_SetColor(2); }), "0 0 0 1  k\n");
  PDFWrite_Params.PDF_CMYKOutput = 0;
  EXPECT_EQ(Written(PDF_KIND_PS, [](PSFile*) { PDFWrite_SetColor(1); }), "0 G\n");
}

TEST_F(Colours, ObjectIndexChunks) {
  pdftest::ClearMessages();
  std::string text = Written(PDF_KIND_PDF, [](PSFile*) {
    PDFWrite_BeginObject(5);
    PDFWrite_BeginObject(1023);
  });
  EXPECT_FALSE(pdftest::Logged("Create new chunk of PDF object index"));
  EXPECT_EQ(text, "5 0 obj\n1023 0 obj\n");
  // The first object starts the file, and its line "5 0 obj" with the LF is 8 bytes, where the
  // second begins.
  EXPECT_EQ(PDFW.object_index.Offset(5), 0);
  EXPECT_EQ(PDFW.object_index.Offset(1023), 8);
  // A chunk covers 1024 numbers: 1023 still fits the first, while 1024 and 2048 each open another,
  // which makes three. The warning does not stop the object from being begun.
  for (int n : {1024, 2048}) {
    pdftest::ClearMessages();
    Written(PDF_KIND_PDF, [&](PSFile*) { PDFWrite_BeginObject(n); });
    EXPECT_TRUE(pdftest::Logged("PDFWrite-WARNING: Create new chunk of PDF object index")) << n;
    EXPECT_EQ(PDFW.current_obj, n);
  }
  EXPECT_EQ(PDFW.object_index.chunks.size(), 3u);
  // Number 4000 lies past the three chunks, which end at 3071; asking for it answers 0 and must
  // not reach outside them.
  EXPECT_EQ(PDFW.object_index.Offset(4000), 0);
}

TEST_F(Colours, StreamObjects) {
  // Length is added after the caller's keys and counts the 3 data bytes only, not the LF before
  // endstream.
  std::string text = Written(PDF_KIND_PDF, [](PSFile*) { EXPECT_EQ(PDFWrite_StreamObject(7, "/Filter /X", "abc", 3), 1); });
  EXPECT_EQ(text, "7 0 obj\n<</Filter /X/Length 3>>\nstream\nabc\nendstream\nendobj\n");
}

TEST(Primitives, EndTextAndPendingLinks) {
  EXPECT_EQ(Written(PDF_KIND_PDF, [](PSFile*) {
              // The array must close before the text object that holds it. The second call writes
              // nothing, since the first cleared both flags.
              PDFW.text_open = PDFW.tj_open = true;
              PDFWrite_EndText();
              PDFWrite_EndText();
            }),
            "]TJ\nET\n");
  EXPECT_EQ(Written(PDF_KIND_SVG, [](PSFile*) {
              // The link is opened once although asked for twice. PDFWrite_EndText then closes
              // from the inside out: tspan, link, text. The link text is cleared by hand at the
              // end because PDFW outlives the test.
              PDFW.svg_link = "<a xlink:href=\"x.svg\">";
              SVGWrite_OpenPendingLink();
              SVGWrite_OpenPendingLink();
              PDFW.svg_text_open = PDFW.svg_tspan_open = true;
              PDFWrite_EndText();
              PDFW.svg_link.clear();
            }),
            " <a xlink:href=\"x.svg\">\n\n  </tspan>\n</a></text>\n");
}

}  // namespace
