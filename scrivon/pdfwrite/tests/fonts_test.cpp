// Fonts and text of the writer: font and encoding entries, /Differences, ToUnicode lines, glyph
// texts of SVG pages, subset tags, the font name mapping, TJ arrays with kerning, SVG text under
// odd matrices, width tables, and embedding that leaves the loaded font alone.
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>

#include "pdftest.h"
#include "pdfwrite/pdffonts.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "platform/ini.h"
#include "psgraph/psfont.h"
#include "psgraph/psgstate.h"
#include "pskernel/psdict.h"
#include "pskernel/psstack.h"
#include "pskernel/psutil.h"
#include "testsupport.h"

namespace {

using pdftest::OutFile;

// While one lives, the tests' stand-ins of the prolog procedures (in userdict) run in place of
// the prolog's own.
struct StandIns {
  StandIns() { PDFWrite_PrologStandIns = true; }
  ~StandIns() { PDFWrite_PrologStandIns = false; }
};

// A document of the kind open on two output files: the main stream and the page's stream.
class Doc {
 public:
  explicit Doc(PDFKind kind, const char* name = "fonts.out") : out_(name), page_(std::string(name) + ".page") {
    PDFW.kind = kind;
    PDFW.crlf = false;
    PDFW.next_object = 1;
    PDFW.text_open = PDFW.tj_open = false;
    PDFW.svg_text_open = PDFW.svg_tspan_open = false;
    PDFW.svg_link.clear();
    PDFW.svg_link_open = false;
    PDFW.main_stream = out_.stream();
    PDFW.cur_stream = page_.stream();
    PDFW.last_lf = 0;
    PageSize[0] = PageSize[1] = 595;
    PDFW.written = WrittenState{};
    PDFFonts_StartDoc();
    pdftest::ClearMessages();
  }
  ~Doc() { Close(); }
  // The main stream's text followed by the page stream's.
  std::string Text() {
    Close();
    return out_.Text() + page_.Text();
  }

 private:
  void Close() {
    PDFW.main_stream = PDFW.cur_stream = nullptr;
    PDFW.next_object = 0;
    PDFW.kind = PDF_KIND_NONE;
    PDFW.crlf = true;
  }
  OutFile out_, page_;
};

// A procedure font of the given name and encoding (PostScript text of an array, or none), made
// current at size 10 with an identity CTM.
void SelectTestFont(const char* name, const char* encoding = "StandardEncoding", float size = 10) {
  std::string text = "/" + std::string(name) +
                     " << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] /FontName /" +
                     name + (encoding ? std::string(" /Encoding ") + encoding : std::string()) +
                     " /BuildChar { pop pop 500 0 setcharwidth } >> definefont pop";
  ASSERT_EQ(pdftest::Run(text.c_str()), 0);
  if (!encoding) {
    // makefontID wants an Encoding: take it away after definefont.
    std::string drop = "/" + std::string(name) + " findfont /Encoding undef";
    pdftest::Run(drop.c_str());
  }
  std::string select = "/" + std::string(name) + " findfont " + std::to_string(size) + " scalefont setfont";
  ASSERT_EQ(pdftest::Run(select.c_str()), 0);
  // User space in points.
  const float points[6] = {1000.0f / 72, 0, 0, 1000.0f / 72, 0, 0};
  memcpy(GC.CTM, points, sizeof points);
}

// Shows text at a device point with the advance in user space.
void Show(const char* text, float x, float y, float advance) {
  GC.CurrentPoint[0] = x, GC.CurrentPoint[1] = y;
  PDFWrite_ShowString(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(strlen(text)), advance, 0);
}

// Device x of a text-space x at size 10: PDF x = 0.072 device x = 10 text x.
float DeviceX(double textX) { return static_cast<float>(textX * 10 / 0.072); }

TEST(FontsUnicode, GlyphUniValue) {
  const struct {
    const char* name;
    uint32_t value;
  } cases[] = {{"uni00E9", 0xE9}, {"uni00e9", 0}, {"uni0000", 0}, {"uni20AC", 0x20AC}, {"uni20AC.sc", 0},
               {"uniFFFF", 0xFFFF}, {"u00E9", 0}, {"uni0G00", 0}, {"", 0}, {"A", 0}};
  for (const auto& c : cases) EXPECT_EQ(Glyph_UniValue(c.name), c.value) << c.name;
}

TEST(FontsEncodings, DifferencesRunsAndSharing) {
  Doc doc(PDF_KIND_PDF);
  pdftest::Run("/TestEnc 256 array def 0 1 255 { TestEnc exch /.notdef put } for "
               "TestEnc 65 /A put TestEnc 66 /B put TestEnc 67 /C put TestEnc 97 /a put TestEnc 200 (a b) cvn put");
  PSObject enc{};
  PSDict* where = PS_where(PS_name("TestEnc", 0));
  ASSERT_NE(where, nullptr);
  enc = where->entries[PS_known(where, PS_name("TestEnc", 0))].value;
  PDFEncodingEntry* e = PDFWrite_RegisterEncoding(&enc);
  EXPECT_EQ(PDFWrite_RegisterEncoding(&enc), e);  // the same 256 names: one entry
  EXPECT_EQ(e->object, 1u);
  // Written at the end with the codes that its fonts showed, each font's shown codes counting.
  SelectTestFont("DiffFont1", "TestEnc");
  PDFWrite_StartText();
  Show("AB", 0, 0, 10);
  SelectTestFont("DiffFont2", "TestEnc");
  PDFWrite_StartText();
  Show("a\xC8", 0, 0, 10);
  PDFFonts_WriteEncodings();
  PDFFonts_WriteEncodings();  // once
  PDFWrite_EndText();
  std::string text = doc.Text();
  EXPECT_NE(text.find("1 0 obj\n<< /Type /Encoding\n/Differences [ 65/A/B 97/a 200/a#20b] >>\nendobj\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("1 0 obj"), text.rfind("1 0 obj"));
}

TEST(FontsEncodings, PostScriptArray) {
  Doc doc(PDF_KIND_PS);
  pdftest::Run("/TestEnc2 256 array def 0 1 255 { TestEnc2 exch /.notdef put } for TestEnc2 65 /A put");
  PSDict* where = PS_where(PS_name("TestEnc2", 0));
  PSObject enc = where->entries[PS_known(where, PS_name("TestEnc2", 0))].value;
  PDFWrite_RegisterEncoding(&enc);
  std::string text = doc.Text();
  EXPECT_EQ(text.rfind("/Enc1 [/.notdef", 0), 0u) << text;
  EXPECT_NE(text.find("/A/.notdef"), std::string::npos);
  EXPECT_NE(text.find("] def\n"), std::string::npos);
  for (size_t at = 0, next; (next = text.find('\n', at)) != std::string::npos; at = next + 1)
    EXPECT_LE(next - at, 80u);
}

TEST(FontsEntries, SameNameOtherEncodingIsAnotherEntry) {
  Doc doc(PDF_KIND_PDF);
  SelectTestFont("EntryFont");
  PDFFontEntry* a = PDFWrite_RegisterFont(static_cast<FontIdRecord*>(GC.FontRec));
  PDFFontEntry* again = PDFWrite_RegisterFont(static_cast<FontIdRecord*>(GC.FontRec));
  EXPECT_EQ(a, again);
  pdftest::Run("/EntryFont findfont dup length dict copy dup /FID undef dup /Encoding ISOLatin1Encoding put "
               "/EntryFont2 exch definefont 10 scalefont setfont");
  PDFFontEntry* b = PDFWrite_RegisterFont(static_cast<FontIdRecord*>(GC.FontRec));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->name, b->name);
  EXPECT_NE(a->number, b->number);
  EXPECT_NE(a->encoding, b->encoding);
  EXPECT_EQ(PDFFonts_First(), b);
  EXPECT_TRUE(pdftest::Logged("PDFWrite: Register font: EntryFont"));
}

// The Unicode dictionaries of these tests, made by a stand-in of the prolog's procedure.
void LoadTestMaps() {
  StandIns standins;
  ASSERT_EQ(pdftest::Run("/PDF.LoadToUnicodeMap { 8 dict dup /bullet 16#2022 put dup /ampersand 38 put "
                         "dup /bell 7 put dup /ffi <006600660069> put dup /odd 1.5 put dup /less 60 put "
                         "4 dict dup /A true put dup /B true put } def"),
            0);
  ASSERT_EQ(PDFWrite_LoadToUnicodeMap(), 1);
}

TEST(FontsUnicode, LoadCheckedAndStackKept) {
  StandIns standins;
  int depth = PS_VStackCount;
  pdftest::ClearMessages();
  pdftest::Run("/PDF.LoadToUnicodeMap { 1 dict } def");
  EXPECT_EQ(PDFWrite_LoadToUnicodeMap(), 0);
  EXPECT_TRUE(pdftest::Logged("returns wrong number of arguments - Can't generate ToUnicode CMAP."));
  pdftest::Run("/PDF.LoadToUnicodeMap { 1 dict 5 } def");
  EXPECT_EQ(PDFWrite_LoadToUnicodeMap(), 0);
  EXPECT_TRUE(pdftest::Logged("returns wrong argument type"));
  EXPECT_EQ(PS_VStackCount, depth);
  // Nothing of a failed load is kept.
  EXPECT_EQ(SVGWrite_GlyphText(PS_name("bullet", 0), nullptr), "");
}

TEST(FontsUnicode, ToUnicodeLines) {
  LoadTestMaps();
  PDFEncodingEntry e;
  const uint32_t notdef = PS_name(".notdef", 0);
  for (uint32_t& g : e.glyphs) g = notdef;
  e.object = 42;
  e.glyphs[183] = PS_name("bullet", 0);
  e.glyphs[233] = PS_name("uni00E9", 0);
  e.glyphs[65] = PS_name("A", 0);
  e.glyphs[14] = PS_name("ffi", 0);
  e.glyphs[66] = PS_name("nosuchglyph", 0);
  pdftest::ClearMessages();
  std::string text = PDFFonts_CMapText(&e);
  EXPECT_NE(text.find("/CMapName /CMap42 def\n"), std::string::npos);
  EXPECT_NE(text.find("3 beginbfchar\n<0e> <006600660069>\n<b7> <2022>\n<e9> <00e9>\nendbfchar\n"), std::string::npos)
      << text;
  EXPECT_TRUE(pdftest::Logged("ToUnicode CMAP: not mapped glyph: nosuchglyph"));
  // Only the codes shown: the ligature and the letter; the bullet alone; of standard names alone, a
  // map without entries (a reader takes those from their names).
  bool shown[256] = {};
  shown[14] = shown[233] = shown[65] = true;
  EXPECT_NE(PDFFonts_CMapText(&e, shown).find("2 beginbfchar\n<0e> <006600660069>\n<e9> <00e9>\nendbfchar\n"),
            std::string::npos);
  shown[14] = shown[233] = false, shown[183] = true;
  EXPECT_NE(PDFFonts_CMapText(&e, shown).find("1 beginbfchar\n<b7> <2022>\nendbfchar\n"), std::string::npos);
  shown[183] = false;
  text = PDFFonts_CMapText(&e, shown);
  EXPECT_NE(text.find("endcodespacerange\nendcmap\n"), std::string::npos) << text;
  // Only standard names: no map at all.
  for (uint32_t& g : e.glyphs) g = notdef;
  e.glyphs[65] = PS_name("A", 0);
  e.glyphs[66] = PS_name("B", 0);
  EXPECT_EQ(PDFFonts_CMapText(&e), "");
  PDFFonts_ForgetUnicodeMaps();
}

TEST(FontsUnicode, SvgGlyphTexts) {
  LoadTestMaps();
  PDFFontEntry entry;
  PDFEncodingEntry enc;
  const uint32_t notdef = PS_name(".notdef", 0);
  for (uint32_t& g : enc.glyphs) g = notdef;
  enc.glyphs[65] = PS_name("unmapped", 0);
  entry.encoding = &enc;
  pdftest::ClearMessages();
  const struct {
    const char* glyph;
    const PDFFontEntry* entry;
    const char* text;
  } cases[] = {{"ampersand", nullptr, "&amp;"}, {"less", nullptr, "&lt;"}, {"bell", nullptr, "&#xe007;"},
               {"bullet", nullptr, "&#x2022;"}, {"ffi", nullptr, "ffi"},   {"uni00E9", nullptr, "&#xe9;"},
               {"unmapped", &entry, "&#xE041;"}, {"uni00e9", nullptr, ""}, {".notdef", &entry, ""},
               {"odd", nullptr, ""}};
  for (const auto& c : cases) EXPECT_EQ(SVGWrite_GlyphText(PS_name(c.glyph, 0), c.entry), c.text) << c.glyph;
  EXPECT_TRUE(pdftest::Logged("SVG-WARNING: Not mappable glyph: unmapped -> &#xE041;"));
  EXPECT_TRUE(pdftest::Logged("SVG-ERROR: Not mappable glyph name: uni00e9"));
  EXPECT_TRUE(pdftest::Logged("WARNING: Unsupported type in Map dictionary"));
  // A long Map string is given whole.
  StandIns standins;
  std::string units;
  for (int i = 0; i < 100; i++) units += "0041";
  pdftest::Run(("/PDF.LoadToUnicodeMap { 2 dict dup /long <" + units + "> put 1 dict } def").c_str());
  ASSERT_EQ(PDFWrite_LoadToUnicodeMap(), 1);
  EXPECT_EQ(SVGWrite_GlyphText(PS_name("long", 0), nullptr), std::string(100, 'A'));
  PDFFonts_ForgetUnicodeMaps();
}

TEST(FontsEmbedding, SubsetTags) {
  EXPECT_EQ(PDFFonts_SubsetTag(1), "BAAAAA+");
  EXPECT_EQ(PDFFonts_SubsetTag(26), "ABAAAA+");
  EXPECT_EQ(PDFFonts_SubsetTag(0xFFFFFFFFu), "VXLRMX+");
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>("A"), 1);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(".notdef"), 7);
  EXPECT_EQ(PDFFonts_SubsetTag(static_cast<uint32_t>(crc)).size(), 7u);
}

TEST(FontsEmbedding, NameMapping) {
  const std::string path = platform::Ini_ResolvePath(Private_INI());
  testsupport::WriteFile(path, "[PDF Font Name Mapping]\nCM*=Latin\nSFRM1000=EC-Roman\nLM*=;\n");
  PDFFonts_ResetNameMapping();
  pdftest::ClearMessages();
  PDFFonts_SubsetSeed = 0;
  EXPECT_EQ(PDFWrite_MapFontName("CMR10"), "LatinR10");
  EXPECT_TRUE(pdftest::Logged("Store font CMR10 as LatinR10"));
  EXPECT_EQ(PDFWrite_MapFontName("SFRM1000"), "EC-Roman");
  EXPECT_EQ(PDFWrite_MapFontName("LMRoman10"), "LMRoman10");
  EXPECT_TRUE(pdftest::Logged("WARNING: Font is loaded into PDF without name mapping: LMRoman10"));
  PDFFonts_SubsetSeed = 1;
  EXPECT_EQ(PDFWrite_MapFontName("CMR10"), "BAAAAA+LatinR10");
  PDFFonts_SubsetSeed = 2;
  EXPECT_EQ(PDFWrite_MapFontName("CMR10"), "CAAAAA+LatinR10");  // the last lookup, another tag
  PDFFonts_SubsetSeed = 0;
  // An empty section switches mapping off, with one warning.
  testsupport::WriteFile(path, "[PDF Font Name Mapping]\n");
  PDFFonts_ResetNameMapping();
  pdftest::ClearMessages();
  EXPECT_EQ(PDFWrite_MapFontName("CMR10"), "CMR10");
  EXPECT_EQ(PDFWrite_MapFontName("CMBX10"), "CMBX10");
  int warnings = 0;
  for (const std::string& m : pdftest::Messages())
    warnings += m.find("Name Mapping for fonts embedded into PDF is switched off") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  std::remove(path.c_str());
  PDFFonts_ResetNameMapping();
}

TEST(FontsText, TJKerningJumpsAndFontChange) {
  Doc doc(PDF_KIND_PDF);
  SelectTestFont("KernFont");
  PDFWrite_StartText();
  Show("Hello", DeviceX(10), 0, 25);            // 2.5 em at size 10
  Show("world", DeviceX(12.5 + 0.2504), 0, 25);  // 0.25 em after it
  Show("far", DeviceX(12.5 + 0.2504 + 2.5 + 40), 0, 15);  // a jump of 40 em
  Show("down", DeviceX(10), -DeviceX(1.5), 20);           // another line
  SelectTestFont("KernFont2");
  PDFWrite_StartText();
  Show("x", DeviceX(15.0004), -DeviceX(1.5), 5);  // 3 em after "down"
  PDFWrite_EndText();
  std::string text = doc.Text();
  const char* expected =
      "BT\n/F0 10 Tf\n100 595 Td\n[(Hello)-250(world)]TJ\n452.504 0 Td\n[(far)]TJ\n"
      "-452.504 -15 Td\n[(down)]TJ\n/F1 10 Tf\n[-3000(x)]TJ\nET\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST(FontsText, WidthsInTenthsAndLineStartsOnAGrid) {
  Doc doc(PDF_KIND_PDF);
  SelectTestFont("TenthsFont");
  PDFFontEntry* e = PDFWrite_RegisterFont(static_cast<FontIdRecord*>(GC.FontRec));
  ASSERT_NE(e, nullptr);
  e->own_widths.assign(256, 0);
  e->own_widths['a'] = 0x71C8;                                // 444.458 thousandths: 444.5
  e->own_widths['b'] = static_cast<uint32_t>(-0x20);          // -0.488: -0.5
  e->own_widths['c'] = 0x8000;                                // 500
  e->widths = e->own_widths.data();
  PDFWrite_StartText();
  // Ten a's and one more right after them: the reader's widths put it there (no kerning number
  // makes up for widths rounded to whole thousandths).
  const double a = 0x71C8 / 65536.0;
  Show("aaaaaaaaaa", DeviceX(7.20004), 0, 0);
  Show("a", DeviceX(7.20004 + 10 * a), 0, 0);
  // Lines starting at the same place move by 0 across, however the place falls between grid
  // points; one a little to the left moves by a thousandth-rounded step.
  Show("b", DeviceX(7.20004), -DeviceX(1.2), 0);
  Show("c", DeviceX(7.20004), -DeviceX(2.4), 0);
  Show("c", DeviceX(7.20004 - 0.02764), -DeviceX(3.6), 0);
  Show("c", DeviceX(7.20004), -DeviceX(4.8), 0);
  PDFWrite_WriteFonts(1);
  PDFWrite_EndText();
  std::string text = doc.Text();
  EXPECT_NE(text.find("72 595 Td\n[(aaaaaaaaaa)(a)]TJ\n0 -12 Td\n[(b)]TJ\n0 -12 Td\n[(c)]TJ\n"
                      "-.276 -12 Td\n[(c)]TJ\n.276 -12 Td\n[(c)]TJ\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("/FirstChar 97\n/LastChar 99\n/Widths [444.5 -0.5 500 ]\n"), std::string::npos) << text;
}

TEST(FontsText, SizeChangeWritesTfAndSizeZeroIsLeftOut) {
  Doc doc(PDF_KIND_PDF);
  SelectTestFont("SizeFont");
  PDFWrite_StartText();
  Show("a", DeviceX(1), 0, 5);
  SelectTestFont("SizeFont", "StandardEncoding", 20);
  PDFWrite_StartText();
  GC.CurrentPoint[0] = DeviceX(2), GC.CurrentPoint[1] = 0;
  PDFWrite_ShowString(reinterpret_cast<const uint8_t*>("b"), 1, 10, 0);
  SelectTestFont("SizeFont", "StandardEncoding", 0);
  PDFWrite_StartText();
  Show("qqq", DeviceX(3), 0, 0);
  PDFWrite_EndText();
  std::string text = doc.Text();
  // Upright text keeps the identity matrix: a size is a Tf, and the line goes on in the new size.
  EXPECT_NE(text.find("BT\n/F0 10 Tf\n10 595 Td\n[(a)]TJ\n/F0 20 Tf\n[-250(b)]TJ\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Tm"), std::string::npos) << text;
  EXPECT_EQ(text.find("qqq"), std::string::npos);
  EXPECT_EQ(text.find("inf"), std::string::npos);
  EXPECT_EQ(text.find("nan"), std::string::npos);
  EXPECT_TRUE(pdftest::Logged("text matrix can't be inverted"));
  EXPECT_TRUE(pdftest::Logged("WARNING: no string width: qqq"));
}

TEST(FontsText, SvgMirroredAndWithoutEncoding) {
  Doc doc(PDF_KIND_SVG);
  SelectTestFont("MirrorFont");
  GC.FontMatrix[0] = -GC.FontMatrix[0];  // mirrored in x
  GC.DevColor = 0x0000FF;
  Show("a&b", 1000, -1000, 10);
  PDFWrite_EndText();
  SelectTestFont("NoEncFont", nullptr);
  Show("A", 1000, -2000, 10);
  PDFWrite_EndText();
  std::string text = doc.Text();
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
  EXPECT_NE(text.find("font-size=\"10\""), std::string::npos) << text;
  EXPECT_NE(text.find("<tspan fill=\""), std::string::npos);
  EXPECT_NE(text.find("font-family=\"MirrorFont\" font-weight=\"400\" font-style=\"normal\""), std::string::npos);
  EXPECT_NE(text.find("<tspan x=\""), std::string::npos);
  EXPECT_NE(text.find("</tspan>"), std::string::npos);
  EXPECT_NE(text.find("<text"), std::string::npos);
}

TEST(FontsText, SvgCodesWithoutGlyphNames) {
  Doc doc(PDF_KIND_SVG);
  SelectTestFont("CodeFont", nullptr);
  GC.CurrentPoint[0] = 0, GC.CurrentPoint[1] = 0;
  PDFWrite_ShowString(reinterpret_cast<const uint8_t*>("A"), 1, 5, 0);
  PDFWrite_EndText();
  std::string text = doc.Text();
  EXPECT_NE(text.find("&#xE041;</tspan>"), std::string::npos) << text;
  ASSERT_NE(PDFFonts_Current(), nullptr);
  EXPECT_EQ(PDFFonts_Current()->encoding, nullptr);
  EXPECT_EQ(PDFFonts_Current()->used_glyphs['A'], 1);
  EXPECT_TRUE(pdftest::Logged("ERROR: There is no Encoding in font: CodeFont"));
}

TEST(FontsDictionaries, WidthsAndResidentFonts) {
  Doc doc(PDF_KIND_PDF);
  int embed = PDFWrite_Params.Embed_Fonts, standard = PDFWrite_Params.PDF_EmbedStdFonts;
  EXPECT_EQ(standard, 1) << "the standard fonts are embedded by default";
  PDFWrite_Params.Embed_Fonts = 0;
  PDFWrite_Params.PDF_EmbedStdFonts = 0;
  SelectTestFont("ZeroWidths");
  PDFFontEntry* e = PDFWrite_RegisterFont(static_cast<FontIdRecord*>(GC.FontRec));
  ASSERT_NE(e, nullptr);
  e->own_widths.assign(256, 0);
  e->widths = e->own_widths.data();
  pdftest::Run("/Times-Roman << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1 1] "
               "/FontName /Times-Roman /Encoding StandardEncoding /BuildChar { pop pop } >> definefont "
               "10 scalefont setfont");
  PDFFontEntry* t = PDFWrite_RegisterFont(static_cast<FontIdRecord*>(GC.FontRec));
  ASSERT_NE(t, nullptr);
  SelectTestFont("SomeWidths");
  PDFFontEntry* w = PDFWrite_RegisterFont(static_cast<FontIdRecord*>(GC.FontRec));
  w->own_widths.assign(256, 0);
  w->own_widths[65] = 0x8000;   // 500
  w->own_widths[66] = 0x8000;   // not shown: 0
  w->own_widths[67] = 0x10000;  // 1000
  w->own_widths[68] = 0x10000;  // not shown: outside the range
  w->widths = w->own_widths.data();
  w->used_glyphs[65] = w->used_glyphs[67] = 1;
  PDFWrite_WriteFonts(1);
  PDFWrite_Params.Embed_Fonts = embed;
  PDFWrite_Params.PDF_EmbedStdFonts = standard;
  std::string text = doc.Text();
  EXPECT_NE(text.find("/BaseFont /ZeroWidths\n/Encoding 1 0 R\n/FirstChar 0\n/LastChar 0\n/Widths [0 ]\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("/BaseFont /Times-Roman\n/Encoding 1 0 R\n>>\nendobj\n"), std::string::npos) << text;
  // The descriptor is an object of its own, written after the font's.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("/FirstChar 65\n/LastChar 67\n/Widths \\[500 0 1000 \\]\n"
                                                    "/FontDescriptor (\\d+) 0 R\n>>\nendobj\n")))
      << text;
  EXPECT_NE(text.find("\n" + m[1].str() + " 0 obj\n<<\n/Type /FontDescriptor\n", m.position(0)), std::string::npos)
      << text;
  EXPECT_TRUE(pdftest::Logged("Resident SM: Times-Roman"));
}

// A Type 1 font of TeX Live, loaded for drawing outside any save.
bool LoadCMR10() {
  const char* path = "/usr/share/texlive/texmf-dist/fonts/type1/public/amsfonts/cm/cmr10.pfb";
  if (FILE* f = fopen(path, "rb")) {
    fclose(f);
  } else {
    return false;
  }
  std::string text = std::string("FontDirectory /CMR10 known not { (") + path +
                     ") (r) file /PFBDecode filter cvx exec } if /CMR10 findfont 10 scalefont setfont";
  return pdftest::Run(text.c_str()) == 0;
}

std::string SubrsDigest() {
  pdftest::Run("/CMR10 findfont /Private get /Subrs get");
  PSObject* subrs = PS_pop("test");
  std::string all;
  for (int i = 0; subrs && i < subrs->length; i++) {
    const PSObject& s = subrs->value.elements[i];
    all += std::to_string(s.tag) + ":" + std::string(reinterpret_cast<const char*>(s.value.bytes), s.length);
  }
  return all;
}

TEST(FontsEmbedding, SubsetLeavesTheDrawingFontAlone) {
  if (!LoadCMR10()) GTEST_SKIP() << "cmr10.pfb of TeX Live is missing";
  StandIns standins;
  const std::string before = SubrsDigest();
  for (int compress : {0, 1}) {
    Doc doc(PDF_KIND_PDF, compress ? "cff.out" : "t1.out");
    int saved = PDFWrite_Params.PDF_CompressFonts;
    PDFWrite_Params.PDF_CompressFonts = compress;
    // The loading procedure answers the font the page was drawn with.
    pdftest::Run("/PDF.LoadFont { pop /CMR10 findfont } def");
    pdftest::Run("/CMR10 findfont 10 scalefont setfont");
    PDFWrite_StartText();
    Show("A", 0, 0, 7.5);
    PDFWrite_EndText();
    PDFWrite_WriteFonts(1);
    PDFWrite_Params.PDF_CompressFonts = saved;
    std::string text = doc.Text();
    EXPECT_NE(text.find(compress ? "/Subtype /Type1C" : "/Length1 "), std::string::npos);
    EXPECT_NE(text.find(compress ? "/FontFile3 " : "/FontFile "), std::string::npos);
    size_t at = text.find("/BaseFont /");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at + 17, 7), "+CMR10\n") << text.substr(at, 40);
    // A font without a width table takes the used codes' advances from its program (A: 750).
    EXPECT_NE(text.find("/FirstChar 65\n/LastChar 65\n/Widths [750 ]\n"), std::string::npos) << text.substr(at, 200);
    EXPECT_TRUE(pdftest::Logged("Unknown file name, assume: CMR10"));
  }
  EXPECT_EQ(SubrsDigest(), before);
  pdftest::Run("/CMR10 findfont /FontName get /CMR10 eq /PDF.TestOK exch def");
  PSObject ok = PS_makename(PS_name("PDF.TestOK", 0), 0);
  ASSERT_NE(PS_load(&ok), 0u);
  EXPECT_EQ(ok.value.i, 1);
  pdftest::Run("userdict /PDF.LoadFont undef");
}

}  // namespace

namespace {

TEST(FontsEmbedding, TwoEncodingsShareOneProgram) {
  if (!LoadCMR10()) GTEST_SKIP() << "cmr10.pfb of TeX Live is missing";
  StandIns standins;
  Doc doc(PDF_KIND_PDF, "shared.out");
  pdftest::Run("/PDF.LoadFont { pop /CMR10 findfont } def");
  pdftest::Run("/CMR10 findfont 10 scalefont setfont");
  PDFWrite_StartText();
  Show("A", 0, 0, 7.5);
  // The same font with another encoding: code 65 shows B.
  pdftest::Run("/CMR10 findfont dup length dict copy dup /FID undef dup /Encoding 256 array "
               "0 1 255 { 1 index exch /.notdef put } for dup 65 /B put put /CMR10B exch definefont "
               "10 scalefont setfont");
  PDFWrite_StartText();
  Show("A", 1000, 0, 7.5);
  PDFWrite_EndText();
  PDFWrite_WriteFonts(1);
  std::string text = doc.Text();
  int programs = 0, dicts = 0;
  for (size_t at = 0; (at = text.find("/Length1 ", at)) != std::string::npos; at++) programs++;
  std::string ref;
  for (size_t at = 0; (at = text.find("/FontFile ", at)) != std::string::npos; at++) {
    std::string r = text.substr(at, text.find('\n', at) - at);
    if (ref.empty()) ref = r;
    EXPECT_EQ(r, ref);
    dicts++;
  }
  EXPECT_EQ(programs, 1) << text;
  EXPECT_EQ(dicts, 2);
  pdftest::Run("userdict /PDF.LoadFont undef");
}

}  // namespace

namespace {

// A Type 42 font of two sfnts strings (no TrueType reader looks at them here).
PSDict* MakeType42() {
  pdftest::Run("/T42Test << /FontType 42 /FontName /T42Test /FontMatrix [1 0 0 1 0 0] /FontBBox [0 -0.25 1 0.75] "
               "/Encoding StandardEncoding /CharStrings << /.notdef 0 /A 36 >> /sfnts [ (abc) (de) ] >> def");
  PSObject o = PS_makename(PS_name("T42Test", 0), 0);
  PS_load(&o);
  return PS_type(&o) == PS_DICT ? o.value.dict : nullptr;
}

TEST(FontsEmbedding, TrueTypeDataByOutputKind) {
  PSDict* font = MakeType42();
  ASSERT_NE(font, nullptr);
  PDFFontEntry entry;
  entry.name = "T42Test";
  {
    Doc doc(PDF_KIND_PDF);
    DescriptorValues d;
    int saved = PDFWrite_Params.PDF_Compression;
    PDFWrite_Params.PDF_Compression = 0;
    int n = PDFWrite_TrueTypeFont(font, &entry, d);
    PDFWrite_Params.PDF_Compression = saved;
    EXPECT_GT(n, 0);
    EXPECT_EQ(d.file_key, "FontFile2");
    EXPECT_EQ(d.ascent, 750);
    std::string text = doc.Text();
    // The last byte of the odd string "abc" pads it: it is no part of the font's data.
    EXPECT_NE(text.find("<</Length1 4/Length 4>>\nstream\nabde\nendstream"), std::string::npos) << text;
  }
  {
    // PostScript output holds no PDF object: the font as a Type 42 definition.
    Doc doc(PDF_KIND_PS);
    DescriptorValues d;
    EXPECT_EQ(PDFWrite_TrueTypeFont(font, &entry, d), 1);
    EXPECT_EQ(d.file_key, "PSFont");
    std::string text = doc.Text();
    EXPECT_EQ(text.find(" obj"), std::string::npos);
    EXPECT_NE(text.find("/FontType 42 def"), std::string::npos);
    EXPECT_NE(text.find("<616263>\n<6465>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/A 36 def"), std::string::npos);
  }
  {
    Doc doc(PDF_KIND_SVG);
    DescriptorValues d;
    EXPECT_EQ(PDFWrite_TrueTypeFont(font, &entry, d), 0);
    EXPECT_EQ(doc.Text(), "");
    EXPECT_TRUE(pdftest::Logged("TrueType font is not embedded into SVG: T42Test"));
  }
}

}  // namespace
