// The document lifecycle and the cos objects: object numbering, partial exports, the output
// kinds by extension, the parameters, failures of the output, the prolog's procedures and the
// cos store's values.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "pdftest.h"
#include "pdfwrite/cos.h"
#include "pdfwrite/pdfdoc.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "psgraph/psgstate.h"
#include "pskernel/pskernel.h"

namespace {

using pdftest::Logged;
using pdftest::ReadFile;

std::string Path(const std::string& name) { return pdftest::ScratchDir() + "/" + name; }

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The writer's parameters and page numbers as a test leaves them.
class Doc : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = PDFWrite_Params;
    savedSize_[0] = PageSize[0], savedSize_[1] = PageSize[1];
    savedRange_ = *PDFWrite_PageNumbers();
    // Uncompressed content lets the tests search the files as plain text.
    PDFWrite_Params.PDF_Compression = 0;
    // This size comes back in the expected MediaBox, viewBox and PageSize texts.
    PageSize[0] = 200, PageSize[1] = 300;
    *PDFWrite_PageNumbers() = {0, -1, -1, -1, 2};
    pdftest::ClearMessages();
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT leaves its document open. It is ended here, while the
    // parameters it was started with are still in force.
    if (PDFWrite_Open()) PDFWrite_EndDoc();
    PDFWrite_Params = saved_;
    PageSize[0] = savedSize_[0], PageSize[1] = savedSize_[1];
    *PDFWrite_PageNumbers() = savedRange_;
  }
  // A document of `pages` pages of which the indices in `export_` are written; the file's text.
  std::string Export(const std::string& name, int pages, std::initializer_list<int> exported) {
    // Runs a whole document: start, then begin, content and end for each listed index, then the
    // end. The pages are written in the order of the list, which need not be ascending.
    EXPECT_EQ(PDFWrite_StartDoc(Path(name).c_str(), pages), 1);
    for (int p : exported) {
      PDFWrite_PageNumbers()->CurrentOwn = p;
      EXPECT_EQ(PDFWrite_BeginPage(p, 1, nullptr, nullptr), 1);
      PDFWrite_String(PDFW.cur_stream, "0 0 m 10 10 l S\n");
      EXPECT_EQ(PDFWrite_EndPage(), 1);
    }
    EXPECT_EQ(PDFWrite_EndDoc(), 1);
    return ReadFile(Path(name));
  }
  // The dictionary text of object n.
  static std::string Object(const std::string& pdf, int n) {
    // The line break in front keeps a search for object 5 from stopping at 15 0 obj. An object
    // that is not found gives an empty text, so the caller's search in it fails as well.
    std::string head = "\r\n" + std::to_string(n) + " 0 obj\r\n";
    size_t at = pdf.find(head);
    if (at == std::string::npos) return "";
    size_t end = pdf.find("endobj", at);
    return pdf.substr(at + head.size(), end - at - head.size());
  }
  // The cross-reference entry of object n.
  static std::string XRef(const std::string& pdf, int n) {
    size_t at = pdf.find("xref\r\n");
    if (at == std::string::npos) return "";
    // Skips the subsection line behind xref. Entries are 20 bytes long, 18 of text and 2 of line
    // end, so object 5 starts 100 bytes into the table.
    at = pdf.find("\r\n", at + 6) + 2;
    return pdf.substr(at + static_cast<size_t>(n) * 20, 18);
  }
  PDFWriteParams saved_;
  float savedSize_[2];
  PageRange savedRange_;
};

// The first four objects are fixed here: procedure set, catalog, info and page tree. Pages follow
// from 5 by their index in the document, so a document of three pages reserves 5, 6 and 7 even
// when one is exported.
TEST_F(Doc, OnePageOfThreeIsNumberedAsTheDocument) {
  std::string pdf = Export("numbering.pdf", 3, {0});
  // rfind with position 0 tests for a prefix, without searching the rest of the file.
  EXPECT_EQ(pdf.rfind("%PDF-1.4\r\n%\xE2\xE3\xCF\xD3\r\n", 0), 0u);
  EXPECT_NE(Object(pdf, 1).find("[ /PDF /Text /ImageB /ImageC ]"), std::string::npos);
  EXPECT_NE(Object(pdf, 2).find("/Type /Catalog"), std::string::npos);
  EXPECT_NE(Object(pdf, 4).find("/Count 1"), std::string::npos);
  EXPECT_TRUE(std::regex_search(Object(pdf, 4), std::regex(R"(/Kids \[5 0 R *\])")));
  std::string page = Object(pdf, 5);
  EXPECT_NE(page.find("/Type /Page"), std::string::npos);
  EXPECT_NE(page.find("/Parent 4 0 R"), std::string::npos);
  EXPECT_NE(page.find("/MediaBox [0 0 200 300]"), std::string::npos);
  EXPECT_EQ(XRef(pdf, 0), "0000000000 65535 f");
  // Objects 6 and 7 belong to the two pages that were not exported, and their entries are marked
  // free.
  EXPECT_EQ(XRef(pdf, 6), "0000000000 65535 f");
  EXPECT_EQ(XRef(pdf, 7), "0000000000 65535 f");
  // The ten digits of the offset are left out of the comparison, since they depend on the size of
  // what comes before.
  EXPECT_EQ(XRef(pdf, 5).substr(10), " 00000 n");
  EXPECT_EQ(pdf.find("/ID"), std::string::npos) << "no file identifier without encryption";
  EXPECT_NE(pdf.find("/Root 2 0 R\r\n/Info 3 0 R\r\n"), std::string::npos);
  EXPECT_EQ(pdf.substr(pdf.size() - 7), "%%EOF\r\n");
}

// Pages that name the same resources share one resources and one font dictionary; a page whose
// marks asked for its resources object (a form) gets its own, with the same font dictionary.
TEST_F(Doc, EqualResourcesAreWrittenOnce) {
  *PDFWrite_PageNumbers() = {0, -1, -1, -1, 3};
  EXPECT_EQ(PDFWrite_StartDoc(Path("shared.pdf").c_str(), 3), 1);
  int asked = 0;
  for (int p = 0; p < 3; p++) {
    PDFWrite_PageNumbers()->CurrentOwn = p;
    EXPECT_EQ(PDFWrite_BeginPage(p, 1, nullptr, nullptr), 1);
    PDFWrite_String(PDFW.cur_stream, "0 0 m 10 10 l S\n");
    if (p == 2) {
      asked = PDFWrite_PageResourcesObject();
      // Asking twice on one page must give the same number, not a second object.
      EXPECT_EQ(PDFWrite_PageResourcesObject(), asked);
    }
    EXPECT_EQ(PDFWrite_EndPage(), 1);
  }
  EXPECT_EQ(PDFWrite_EndDoc(), 1);
  const std::string pdf = ReadFile(Path("shared.pdf"));
  std::smatch m;
  std::vector<std::string> refs;
  for (int p = 0; p < 3; p++) {
    // Page index p is object 5 + p, as in the numbering test.
    const std::string page = Object(pdf, 5 + p);
    ASSERT_TRUE(std::regex_search(page, m, std::regex(R"(/Resources (\d+) 0 R)"))) << page;
    refs.push_back(m[1]);
  }
  EXPECT_EQ(refs[0], refs[1]);
  // The page must use the very object whose number was handed out while its marks were being
  // written.
  EXPECT_EQ(refs[2], std::to_string(asked));
  EXPECT_NE(refs[0], refs[2]);
  const std::string shared = Object(pdf, std::stoi(refs[0])), own = Object(pdf, asked);
  ASSERT_TRUE(std::regex_search(shared, m, std::regex(R"(/Font (\d+) 0 R)"))) << shared;
  EXPECT_NE(own.find("/Font " + m[1].str() + " 0 R"), std::string::npos) << own;
}

TEST_F(Doc, PartialExportsFillTheirOwnPageDictionaries) {
  *PDFWrite_PageNumbers() = {1, -1, -1, -1, 2};
  std::string pdf = Export("partial.pdf", 3, {2, 1});
  EXPECT_NE(Object(pdf, 4).find("/Count 2"), std::string::npos);
  // Kids follows the order of writing: index 2 is object 7 and comes first, then index 1 as object
  // 6. Index 0, object 5, was not exported and is free.
  EXPECT_TRUE(std::regex_search(Object(pdf, 4), std::regex(R"(/Kids \[7 0 R +6 0 R *\])")));
  EXPECT_NE(Object(pdf, 7).find("/Type /Page"), std::string::npos);
  EXPECT_NE(Object(pdf, 6).find("/Type /Page"), std::string::npos);
  EXPECT_EQ(XRef(pdf, 5), "0000000000 65535 f");
  // Ending the document resets the numbering, so the next one starts from the beginning.
  EXPECT_EQ(PDFW.next_object, 0);
}

// A page count of 0 means unknown. The page objects then have to be made as the pages arrive, and
// still begin at 5.
TEST_F(Doc, PageTablesGrowWhenTheCountIsUnknown) {
  std::string pdf = Export("grow.pdf", 0, {0, 1});
  EXPECT_NE(Object(pdf, 4).find("/Count 2"), std::string::npos);
  EXPECT_NE(Object(pdf, 5).find("/Type /Page"), std::string::npos);
}

// Extensions are matched without regard to case. An unknown one such as eps still gives a PDF but
// logs a message, while a name without an extension gives a PDF with no message.
TEST_F(Doc, OutputKindByExtension) {
  const struct {
    const char* name;
    PDFKind kind;
    const char* device;
    bool nonstandard;
  } cases[] = {{"a.PDF", PDF_KIND_PDF, "PDF", false}, {"a.eps", PDF_KIND_PDF, "PDF", true},
               {"noext", PDF_KIND_PDF, "PDF", false}, {"a.Ps", PDF_KIND_PS, "PS", false},
               {"a.SVGZ", PDF_KIND_SVG, "SVG", false}, {"a.html", PDF_KIND_SVG, "SVG", false}};
  for (const auto& c : cases) {
    pdftest::ClearMessages();
    ASSERT_EQ(PDFWrite_StartDoc(Path(c.name).c_str(), 1), 1) << c.name;
    EXPECT_EQ(PDFW.kind, c.kind) << c.name;
    EXPECT_STREQ(PDFWrite_Driver.device, c.device) << c.name;
    EXPECT_EQ(Logged("PDFWrite: Non standard file extension: "), c.nonstandard) << c.name;
    // A document without pages must still end successfully, for every output kind listed.
    EXPECT_EQ(PDFWrite_EndDoc(), 1) << c.name;
  }
}

TEST_F(Doc, SVGPageFilesAreNamedByTheirIndex) {
  *PDFWrite_PageNumbers() = {0, -1, -1, -1, 2};
  ASSERT_EQ(PDFWrite_StartDoc(Path("x.htm").c_str(), 3), 1);
  for (int p = 0; p < 3; p++) {
    ASSERT_EQ(PDFWrite_BeginPage(p, 1, nullptr, nullptr), 1);
    ASSERT_EQ(PDFWrite_EndPage(), 1);
  }
  // The first page of the export takes the plain name and later ones add their index, so index 2
  // gives x_p2.svg.
  EXPECT_STREQ(SVGWrite_PageFile(2, 1), "x_p2.svg");
  EXPECT_EQ(PDFWrite_EndDoc(), 1);
  for (const char* f : {"x.svg", "x_p1.svg", "x_p2.svg"}) {
    std::string svg = ReadFile(Path(f));
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" standalone=\"no\"?>\r\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 20010904//EN\"", 0), 0u) << f;
    EXPECT_NE(svg.find("<svg width=\"100%\" height=\"100%\" viewBox=\"0 0 200 300\""), std::string::npos) << f;
    EXPECT_NE(svg.find("<defs>\r\n</defs>\r\n</svg>\r\n"), std::string::npos) << f;
  }
  // Compressed pages of an export from index 2.
  PDFWrite_Params.PDF_Compression = 9;
  *PDFWrite_PageNumbers() = {2, -1, -1, -1, 4};
  ASSERT_EQ(PDFWrite_StartDoc(Path("a.svg").c_str(), 5), 1);
  // The plain name goes to the first exported index, here 2, and not to index 0. Index 3 keeps its
  // own number, and compression turns the extension into svgz.
  EXPECT_STREQ(SVGWrite_PageFile(2, 1), "a.svgz");
  EXPECT_STREQ(SVGWrite_PageFile(3, 1), "a_p3.svgz");
  ASSERT_EQ(PDFWrite_BeginPage(2, 1, nullptr, nullptr), 1);
  ASSERT_EQ(PDFWrite_EndPage(), 1);
  EXPECT_EQ(PDFWrite_EndDoc(), 1);
  std::string gz = ReadFile(Path("a.svgz"));
  ASSERT_GE(gz.size(), 2u);
  // 1F 8B are the two bytes that begin a gzip file.
  EXPECT_EQ(static_cast<uint8_t>(gz[0]), 0x1F);
  EXPECT_EQ(static_cast<uint8_t>(gz[1]), 0x8B);
}

TEST_F(Doc, PostScriptFilesKeepTheirPagesFile) {
  *PDFWrite_PageNumbers() = {-1, -1, -1, -1, -1};
  ASSERT_EQ(PDFWrite_StartDoc(Path("name.ps").c_str(), 0), 1);
  ASSERT_EQ(PDFWrite_BeginPage(0, 1, nullptr, nullptr), 1);
  PDFWrite_String(PDFW.cur_stream, "0 0 m 10 10 l S\n");
  ASSERT_EQ(PDFWrite_EndPage(), 1);
  ASSERT_EQ(PDFWrite_EndDoc(), 1);
  // The pages are collected in a second file beside the output, and that file is still there after
  // the document has ended.
  EXPECT_TRUE(Exists(Path("name.ps_Pages")));
  std::string ps = ReadFile(Path("name.ps"));
  EXPECT_EQ(ps.rfind("%!PS-Adobe-2.0\r\n%%Creator: Varnel DVI Viewer - ", 0), 0u);
  EXPECT_NE(ps.find("%%Pages: (atend)"), std::string::npos);
  EXPECT_NE(ps.find("/PSWrite.Dict"), std::string::npos) << "the prolog";
  EXPECT_NE(ps.find("%%Page: 1 1\r\n%%PageBoundingBox: 0 0 200 300\r\n<< /PageSize [200 300] >> setpagedevice\r\n"
                    "PSWrite.Dict begin\r\n0 BeginPage\r\n0 0 m 10 10 l S\r\n\r\nEndPage\r\nend\r\n"),
            std::string::npos);
  // The header defers the page count with (atend), so the trailer has to give it.
  EXPECT_NE(ps.find("%%Trailer\r\n%%Pages: 1\r\n%%EOF"), std::string::npos);
}

TEST_F(Doc, AllFlags) {
  PDFWrite_Params = {0, 9, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(PDFWrite_Driver.SetParam("allflags", 0), 1);
  EXPECT_EQ(PDFWrite_Params.PDF_Compression, 9) << "storing 0 changes nothing";
  EXPECT_EQ(PDFWrite_Params.Embed_Fonts, 1);
  // 0x1FF00 has nine bits set above eight clear ones. The nine flags listed below all become 1,
  // and the compression level becomes 0.
  ASSERT_EQ(PDFWrite_Driver.SetParam("AllFlags", 0x1FF00), 1);
  EXPECT_EQ(PDFWrite_Params.PDF_Compression, 0);
  for (int* flag : {&PDFWrite_Params.Embed_Fonts, &PDFWrite_Params.PDF_CompressFonts,
                    &PDFWrite_Params.Always_RecomputeCS, &PDFWrite_Params.PDF_MirrorImage,
                    &PDFWrite_Params.PDF_NegativeImage, &PDFWrite_Params.NumberByPosition,
                    &PDFWrite_Params.Generate_Cmaps, &PDFWrite_Params.PDF_CMYKOutput,
                    &PDFWrite_Params.PDF_EmbedStdFonts})
    EXPECT_EQ(*flag, 1);
  int value = 0;
  EXPECT_EQ(PDFWrite_Driver.GetParam("AllFlags", &value), 1);
  // Reading the parameter puts the same number together again from the separate fields.
  EXPECT_EQ(value, 0x1FF00);
  EXPECT_EQ(PDFWrite_Driver.SetParam("NoSuchParameter", 1), 0);
  EXPECT_TRUE(Logged("ERROR: PDFWrite_SetParam - no parameter name - NoSuchParameter"));
}

TEST_F(Doc, FailedWritesFailTheDocument) {
  // A full disk: the pages and the end report it.
  ASSERT_EQ(PDFWrite_StartDoc("/dev/full", 1), 1);
  ASSERT_EQ(PDFWrite_BeginPage(0, 1, nullptr, nullptr), 1);
  // 200 lines of 16 bytes make 3200 bytes of content.
  for (int i = 0; i < 200; i++) PDFWrite_String(PDFW.cur_stream, "0 0 m 10 10 l S\n");
  PDFWrite_EndPage();
  EXPECT_EQ(PDFWrite_EndDoc(), 0);
  EXPECT_TRUE(Logged("PDFWrite ERROR: "));
  // A failed document must be closed and reset like a finished one.
  EXPECT_EQ(PDFW.next_object, 0);
  // A file that cannot be made.
  pdftest::ClearMessages();
  EXPECT_EQ(PDFWrite_StartDoc(Path("no/such/folder/x.pdf").c_str(), 1), 0);
  EXPECT_TRUE(Logged("WARNING: Can't create file: "));
  EXPECT_FALSE(PDFWrite_Open());
  // An offset beyond the cross-reference table's ten digits.
  pdftest::ClearMessages();
  ASSERT_EQ(PDFWrite_StartDoc(Path("big.pdf").c_str(), 1), 1);
  // The index entry is set by hand to 10000000000, which has eleven digits, so the test needs no
  // file of that size.
  const int far = PDFWrite_NewObject();
  *PDFW.object_index.Entry(static_cast<uint32_t>(far)) = 10000000000LL;
  EXPECT_EQ(PDFWrite_EndDoc(), 0);
  EXPECT_TRUE(Logged("PDFWrite ERROR: object " + std::to_string(far) + " lies beyond the 10 digits"));
}

// Starting again with a page still open closes the first file as far as it was written, logs its
// name and begins afresh. The single page object counted below belongs to the second document.
TEST_F(Doc, ASecondStartAbandonsTheFirstDocument) {
  ASSERT_EQ(PDFWrite_StartDoc(Path("first.pdf").c_str(), 1), 1);
  ASSERT_EQ(PDFWrite_BeginPage(0, 1, nullptr, nullptr), 1);
  ASSERT_EQ(PDFWrite_StartDoc(Path("second.pdf").c_str(), 1), 1);
  EXPECT_TRUE(Logged("unfinished document abandoned: " + Path("first.pdf")));
  EXPECT_EQ(ReadFile(Path("first.pdf")).rfind("%PDF-1.4", 0), 0u) << "closed as it stood";
  EXPECT_EQ(PDFW.page_objects.size(), 1u);
  EXPECT_EQ(PDFWrite_EndDoc(), 1);
  EXPECT_EQ(PDFWrite_EndDoc(), 0) << "no document open";
}

TEST_F(Doc, CompressedContentIsAFlateStream) {
  PDFWrite_Params.PDF_Compression = 6;
  std::string pdf = Export("flate.pdf", 1, {0});
  const size_t at = pdf.find("/Contents ");
  ASSERT_NE(at, std::string::npos) << pdf;
  // The 10 skips the text "/Contents ", and atoi then reads the object number up to the blank.
  std::string contents = Object(pdf, atoi(pdf.c_str() + at + 10));
  EXPECT_NE(contents.find("/Filter /FlateDecode"), std::string::npos);
  // The data follows the stream keyword's line end directly, and x is the usual first byte of zlib
  // data.
  EXPECT_NE(contents.find("stream\r\nx"), std::string::npos) << "a zlib stream";
}

// ---- The prolog's procedures ------------------------------------------------------------------

TEST(Prolog, NamedProceduresLeaveTheStackAsItWas) {
  ASSERT_EQ(PDFWrite_LoadProlog(), 1);
  // The 77 lies below the arguments as a marker. The depth and this value show whether a run
  // disturbed what the caller had on the stack.
  PS_pushint(77);
  const int depth = PS_VStackCount;
  PSObject args[5] = {PS_makereal(10), PS_makereal(20.5f), PS_makereal(30), PS_makeint(40), {}};
  ASSERT_EQ(PS_pushstring("http://x.org/a(b)\\c", 1), 0);
  args[4] = PS_taketop();
  std::vector<PSObject> out;
  // A document's own definition of the name is not the one that runs.
  ASSERT_EQ(pdftest::Run("userdict /PDF.HyperShell { pop pop pop pop pop (theirs) true } put"), 0);
  // The results come back in stack order, the lowest first: the string in out[0] and the boolean
  // in out[1].
  ASSERT_EQ(PDFWrite_RunNamed("PDF.HyperShell", args, 5, &out), 0);
  ASSERT_EQ(pdftest::Run("userdict /PDF.HyperShell undef"), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(PS_type(&out[1]), PS_BOOLEAN);
  ASSERT_EQ(PS_type(&out[0]), PS_STRING);
  // Whole reals are written without a fraction, 10 and not 10.0. The brackets and the backslash of
  // the address are escaped so that they cannot end the PDF string early.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out[0].value.bytes), out[0].length),
            "/Rect [10 20.5 30 40] /Border [0 0 0] /A << /S /URI /URI (http://x.org/a\\(b\\)\\\\c) >>");
  EXPECT_EQ(PS_VStackCount, depth);

  PSObject dest[6] = {PS_makereal(0), PS_makereal(670), PS_makereal(612), PS_makereal(700), PS_makeint(5), args[4]};
  ASSERT_EQ(PDFWrite_RunNamed("PDF.Destination", dest, 6, &out), 0);
  ASSERT_EQ(out.size(), 1u);
  // The page object 5 becomes 5 0 R, followed by the left edge 0 and the second y value, 700. The
  // 670, the 612 and the name do not appear in the result.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out[0].value.bytes), out[0].length), "5 0 R /XYZ 0 700 null");
  EXPECT_EQ(PS_VStackCount, depth);

  // A procedure that takes more than it was given, or fails, leaves the caller's operands alone.
  ASSERT_EQ(pdftest::Run("/.w1.greedy { pop pop } def /.w1.failing { pop pop 0 0 idiv } def"), 0);
  // The procedure pops two operands but was given one, so the second pop reaches the 77. The call
  // still returns 0 with no results, and the marker is back afterwards.
  EXPECT_EQ(PDFWrite_RunNamed(".w1.greedy", args, 1, &out), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(PS_VStackCount, depth);
  EXPECT_EQ(PS_VStack[depth - 1].value.i, 77);
  // Here the error comes from the division by zero, after the two pops have already taken the
  // argument and the marker. Both the depth and the value must be restored all the same.
  EXPECT_NE(PDFWrite_RunNamed(".w1.failing", args, 1, &out), 0);
  EXPECT_EQ(PS_VStackCount, depth);
  EXPECT_EQ(PS_VStack[depth - 1].value.i, 77);
  // A name without a procedure gives the undefined error, not a silent success.
  EXPECT_EQ(PDFWrite_RunNamed(".w1.nosuchprocedure", nullptr, 0, &out), static_cast<int>(PS_Errors.undefined));
  PS_drop(1);
}

TEST_F(Doc, EndDocProcedureMayNotChangeTheStack) {
  ASSERT_EQ(PDFWrite_LoadProlog(), 1);  // before the procedure is replaced here
  ASSERT_EQ(pdftest::Run("1183615869 internaldict /PDFWrite_EndDoc { 1 2 3 } put"), 0);
  // The three numbers left by the procedure are removed with a warning, and the export itself
  // still succeeds, as Export checks.
  Export("garbage.pdf", 1, {0});
  EXPECT_TRUE(Logged("WARNING: PDFWrite_EndDoc - Garbage on stack was removed"));
  ASSERT_EQ(pdftest::Run("1183615869 internaldict /PDFWrite_EndDoc { pop pop } put"), 0);
  // These two operands are there for the procedure to pop. Afterwards the depth and the top value
  // 2 must be as before, so the lost operands are put back.
  PS_pushint(1);
  PS_pushint(2);
  int depth = PS_VStackCount;
  Export("underfull.pdf", 1, {0});
  EXPECT_TRUE(Logged("ERROR: PDFWrite_EndDoc - Operand Stack underfull"));
  EXPECT_EQ(PS_VStackCount, depth);
  EXPECT_EQ(PS_VStack[depth - 1].value.i, 2);
  PS_drop(2);
  // Leaves a procedure that does nothing, so that documents ended by later tests are not affected.
  ASSERT_EQ(pdftest::Run("1183615869 internaldict /PDFWrite_EndDoc { } put"), 0);
}

// ---- Cos objects ------------------------------------------------------------------------------

class Cos : public Doc {
 protected:
  // Each test of this class starts with a document of two pages open. The inherited TearDown ends
  // it if the test has not.
  void SetUp() override {
    Doc::SetUp();
    ASSERT_EQ(PDFWrite_StartDoc(Path("cos.pdf").c_str(), 2), 1);
  }
  // The text of object o once written.
  std::string Written(CosObject* o) {
    // The written text is what the file gained between the two reads. Bytes buffered earlier may
    // come out with the flush as well, so the tests search this text instead of comparing all of
    // it.
    std::string before = ReadFile(Path("cos.pdf"));
    EXPECT_EQ(Cos_Write(o), 1);
    PS_flushfile(PDFW.main_stream);
    std::string after = ReadFile(Path("cos.pdf"));
    return after.substr(before.size());
  }
  static PSObject Name(const char* text, bool exec = false) { return PS_makename(PS_name(text, 0), exec); }
};

TEST_F(Cos, ArraysAndDictionariesInPDFSyntax) {
  CosObject* a = Cos_Lookup(PS_name("w1.list", 0), Cos_Atom.array);
  ASSERT_NE(a, nullptr);
  PSObject one = PS_makeint(1), two = PS_makeint(2);
  // Storing at index 3 of an empty array fills indices 0 to 2 with null, as the expected text
  // shows.
  ASSERT_EQ(Cos_Put(a, 3, &one), 0);
  ASSERT_EQ(Cos_Put(a, 4, &two), 0);
  EXPECT_NE(Written(a).find("[null null null 1 2]\r\nendobj"), std::string::npos);

  CosObject* d = Cos_New(Cos_Atom.dict);
  PSObject name = Name("A B#");
  ASSERT_EQ(Cos_Put(d, PS_name("Key(1)", 0), &name), 0);
  // {Ref} names an object, made undefined when absent; an executable array of more is brackets.
  PSObject elements[2] = {Name("w1.later", true), PS_makebool(1)};
  PSObject ref{};
  ref.tag = PS_ARRAY | PS_EXEC;
  // Both arrays use the same two elements. With length 1 this one is seen as {w1.later} and
  // becomes a reference, while the one of length 2 below is written in brackets.
  ref.length = 1;
  ref.value.elements = elements;
  ASSERT_EQ(Cos_Put(d, PS_name("Ref", 0), &ref), 0);
  PSObject proc{};
  proc.tag = PS_ARRAY | PS_EXEC;
  proc.length = 2;
  proc.value.elements = elements;
  ASSERT_EQ(Cos_Put(d, PS_name("Proc", 0), &proc), 0);
  ASSERT_EQ(PS_pushstring("a(b)\n\\", 1), 0);
  PSObject text = PS_taketop();
  ASSERT_EQ(Cos_Put(d, PS_name("Text", 0), &text), 0);
  std::string out = Written(d);
  // Characters that cannot stand in a PDF name are written as # and two hex digits: the bracket as
  // #28, the blank as #20, and # itself as #23.
  EXPECT_NE(out.find("/Key#281#29 /A#20B#23"), std::string::npos) << out;
  // Storing the reference already made the object. The lookup with kind 0 just finds it, still
  // undefined.
  CosObject* later = Cos_Lookup(PS_name("w1.later", 0), 0);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->kind, Cos_Atom.undefined);
  EXPECT_NE(out.find("/Ref " + std::to_string(later->number) + " 0 R "), std::string::npos) << out;
  EXPECT_NE(out.find("/Proc [w1.later true]"), std::string::npos) << out;
  EXPECT_NE(out.find("/Text (a\\(b\\)\\012\\\\)"), std::string::npos) << out;
  pdftest::ClearMessages();
  // An object that was named but never given a kind has nothing to write, so this fails with a
  // message.
  EXPECT_EQ(Cos_Write(later), 0);
  EXPECT_TRUE(Logged("ERROR: dumping cos-object of unknown type undefined"));
}

TEST_F(Cos, StreamsThroughAFileSlot) {
  CosObject* s = Cos_New(Cos_Atom.stream);
  ASSERT_EQ(Cos_AppendBytes(s, "abc", 3), 0);
  int slot = -1;
  ASSERT_EQ(COS_file(s, &slot), 0);
  std::string bytes(700, 'x');
  PS_write(PS_fileslot(slot), bytes.data(), static_cast<int>(bytes.size()));
  // Closing passes on what is still buffered, so it has to come before the length is checked: 3
  // bytes appended directly and 700 through the slot make 703.
  ASSERT_EQ(PS_closefile(slot), 0);
  EXPECT_EQ(s->StreamLength(), 703u);
  EXPECT_GE(s->chunks.size(), 3u) << "flushed in several buffers";
  std::string out = Written(s);
  EXPECT_NE(out.find("/Length 703"), std::string::npos);
  EXPECT_NE(out.find("stream\r\nabcxxx"), std::string::npos);
  CosObject* d = Cos_New(Cos_Atom.dict);
  // Bytes can be appended to streams only, and a null object is refused with the same error
  // instead of being used.
  EXPECT_EQ(Cos_AppendBytes(d, "a", 1), static_cast<int>(PS_Errors.invalidaccess));
  PSObject any = PS_makeint(1);
  EXPECT_EQ(Cos_Put(nullptr, 1, &any), static_cast<int>(PS_Errors.invalidaccess));
}

TEST_F(Cos, ACopyThatRunsOutOfMemoryLeavesNothing) {
  CosObject* d = Cos_New(Cos_Atom.dict);
  PSObject inner[3] = {};
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(PS_pushstring("a string of some length", 1), 0);
    inner[i] = PS_taketop();
  }
  PSObject array{};
  array.tag = PS_ARRAY;
  array.length = 3;
  array.value.elements = inner;
  // Leaves room for the three array elements and 30 bytes, while the three strings of 23 bytes
  // need 69. The copy therefore cannot be completed.
  Cos_SetMemoryLimit(sizeof(PSObject) * 3 + 30);
  EXPECT_EQ(Cos_Put(d, PS_name("Big", 0), &array), static_cast<int>(PS_Errors.VMerror));
  EXPECT_EQ(d->Find(PS_name("Big", 0)), nullptr);
  EXPECT_EQ(array.value.elements, inner) << "the caller's value is untouched";
  // A limit of -1 lifts the restriction, and the same value can then be stored.
  Cos_SetMemoryLimit(-1);
  EXPECT_EQ(Cos_Put(d, PS_name("Big", 0), &array), 0);
  ASSERT_NE(d->Find(PS_name("Big", 0)), nullptr);
  EXPECT_NE(array.value.elements, inner) << "the caller's value became the copy";
}

// A document's value that holds an array twice at each of forty levels: 2^40 values as a copy.
TEST_F(Cos, ACopyThatWouldNotEndIsRefused) {
  CosObject* d = Cos_New(Cos_Atom.dict);
  // Each round puts the previous array into a new one twice. The value itself is just 40 small
  // arrays, but a copy that follows each element doubles at every level.
  ASSERT_EQ(pdftest::Run("/x 0 def 40 { [x x] /x exch def } repeat x"), 0);
  PSObject value = PS_taketop();
  const size_t before = Cos_Names().size();
  EXPECT_EQ(Cos_Put(d, PS_name("Huge", 0), &value), static_cast<int>(PS_Errors.limitcheck));
  EXPECT_EQ(d->Find(PS_name("Huge", 0)), nullptr);
  // The refused copy must not leave new named objects behind.
  EXPECT_EQ(Cos_Names().size(), before);
  // Twenty levels (a million values) are copied.
  ASSERT_EQ(pdftest::Run("/x 0 def 20 { [x x] /x exch def } repeat x"), 0);
  value = PS_taketop();
  EXPECT_EQ(Cos_Put(d, PS_name("Large", 0), &value), 0);
}

TEST_F(Cos, CapturedContentBecomesAFormOfThePage) {
  ASSERT_EQ(PDFWrite_BeginPage(0, 1, nullptr, nullptr), 1);
  PSFile* page = PDFW.cur_stream;
  CosObject* form = Cos_New(Cos_Atom.stream);
  // Capturing redirects the current stream into the form, so ordinary drawing calls fill it.
  // Ending the capture brings the page's stream back and writes the form.
  ASSERT_EQ(Cos_BeginCapture(form), 0);
  EXPECT_NE(PDFW.cur_stream, page);
  PDFWrite_String(PDFW.cur_stream, "0 0 m 5 5 l S\n");
  ASSERT_EQ(Cos_EndCapture(), 1);
  EXPECT_EQ(PDFW.cur_stream, page);
  EXPECT_TRUE(form->written);
  // No capture is open any more, so a second end reports 0 and changes nothing on the page.
  EXPECT_EQ(Cos_EndCapture(), 0);
  // One left open is ended with its page.
  CosObject* open = Cos_New(Cos_Atom.stream);
  ASSERT_EQ(Cos_BeginCapture(open), 0);
  ASSERT_EQ(PDFWrite_EndPage(), 1);
  EXPECT_TRUE(open->written);
  const int n = static_cast<int>(form->number);  // the objects go with the document
  ASSERT_EQ(PDFWrite_EndDoc(), 1);
  std::string pdf = ReadFile(Path("cos.pdf"));
  // Content, the form's as the page's, ends its lines with LF alone.
  EXPECT_NE(pdf.find("/Length 14\r\n>>\r\nstream\r\n0 0 m 5 5 l S\n\r\nendstream"), std::string::npos);
  // The resource name is the object number plus 10000, so a form with number 12 would be listed as
  // /Im10012 12 0 R.
  EXPECT_NE(pdf.find("/Im" + std::to_string(n + 10000) + " " + std::to_string(n) + " 0 R"), std::string::npos);
}

TEST_F(Cos, PageNeighboursAndSavedObjects) {
  ASSERT_EQ(PDFWrite_BeginPage(0, 1, nullptr, nullptr), 1);
  // At the ends of the document the neighbour is the page itself: the first page is its own
  // PrevPage, and the last, index 1 here, its own NextPage.
  EXPECT_EQ(Cos_Lookup(Cos_Atom.PrevPage, 0), Cos_PageObject(0));
  EXPECT_EQ(Cos_Lookup(Cos_Atom.NextPage, 0), Cos_PageObject(1));
  ASSERT_EQ(PDFWrite_EndPage(), 1);
  ASSERT_EQ(PDFWrite_BeginPage(1, 1, nullptr, nullptr), 1);
  EXPECT_EQ(Cos_Lookup(Cos_Atom.ThisPage, 0), Cos_PageObject(1));
  EXPECT_EQ(Cos_Lookup(Cos_Atom.NextPage, 0), Cos_PageObject(1));
  PSObject v = PS_makeint(42);
  int n = PDFWrite_SaveObject(&v);
  EXPECT_GT(n, 0);
  // Registering adds the saved object to the page's annotations, which come out as an array
  // holding the reference to n.
  PDFWrite_RegisterAnnotation(n, 0);
  ASSERT_EQ(PDFWrite_EndPage(), 1);
  ASSERT_EQ(PDFWrite_EndDoc(), 1);
  std::string pdf = ReadFile(Path("cos.pdf"));
  EXPECT_NE(pdf.find("\r\n" + std::to_string(n) + " 0 obj\r\n42\r\nendobj"), std::string::npos);
  EXPECT_TRUE(std::regex_search(pdf, std::regex("\\[" + std::to_string(n) + " 0 R *\\]\r\nendobj")));
  // Once the document has ended there is nowhere to put an object: saving gives number 0 and
  // Cos_New gives null.
  EXPECT_EQ(PDFWrite_SaveObject(&v), 0) << "no document";
  EXPECT_EQ(Cos_New(Cos_Atom.dict), nullptr);
}

}  // namespace
