// Images, SVG marks, specials, frames, links and the page-turning bar, driven through the
// graphics module's operators into a writer whose streams point at scratch files.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "pdftest.h"
#include "pdfwrite/pdfdoc.h"
#include "pdfwrite/pdfimages.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "pdfwrite/svglinks.h"
#include "pdfwrite/svgmarks.h"
#include "pskernel/psdict.h"
#include "pskernel/pserrors.h"
#include "pskernel/psfile.h"
#include "pskernel/psstack.h"
#include "psgraph/psgraph.h"
#include "texview/outline.h"

namespace {

using pdftest::OutFile;
using pdftest::ReadFile;

// Returns only what the command prints to standard output. The exit status is dropped and a failed
// popen gives an empty string, so a caller notices a failure only through missing or wrong text.
// Error output is captured only when the command itself adds 2>&1.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  pclose(p);
  return out;
}

// Steps on by one character after each hit, so overlapping occurrences count too. Searching for a
// number needs its delimiter in the pattern: "/Im1 Do" cannot match inside "/Im10 Do", while
// "/Im1" would.
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// A writer with an open document of one kind whose streams are scratch files (SVG: the page body
// in a BufferWrite slot, as the lifecycle keeps it), drawing through the PDFWrite driver.
class Writer {
 public:
  // Everything set up here lives in globals (PDFW, the driver, GC, PageSize), so two Writers must
  // not be alive at once: the second would replace the first one's streams, and closing either
  // would clear them for both. Tests that need several put each in its own scope.
  Writer(PDFKind kind, const std::string& name) : main_(name) {
    PDFW.object_index.Clear();
    PDFW = PDFWriter();
    PDFW.kind = kind;
    PDFW.crlf = false;
    PDFW.next_object = 10;
    PDFW.file_name = pdftest::ScratchDir() + "/" + name;
    PDFW.main_stream = main_.stream();
    if (kind == PDF_KIND_SVG) {
      // The filter hands back a file handle in buffer_, and the page body is written to that
      // handle's slot. The handle stays at -1 for the other kinds, which is how Close tells the
      // two cases apart.
      EXPECT_EQ(PS_filter(PS_name("BufferWrite", 0), &buffer_), 0);
      PDFW.cur_stream = PS_fileslot(buffer_);
      PS_flushbufferchunks(nullptr);
    } else {
      content_ = new OutFile(name + ".content");
      PDFW.cur_stream = content_->stream();
    }
    PDFW.current_page = 0;
    PDFW.page_count = 3;
    // One entry for each of the three pages, so the size has to follow page_count.
    PDFW.page_objects.assign(3, 0);
    PDFPrimitives_StartDoc();
    PDFImages_StartDoc();
    PDFPrimitives_BeginPage();
    SVGMarks_BeginPage();
    // Set once more after the start calls, because the expected texts in the tests are compared
    // byte for byte with bare \n line ends.
    PDFW.crlf = false;
    OutputDriver& d = PDFWrite_Driver;
    d.Image_Begin = PDFWrite_Image_Begin;
    d.Image_Data = PDFWrite_Image_Data;
    d.Image_End = PDFWrite_Image_End;
    SVGMarks_Install();
    GC_Reset(&PDFWrite_Driver, 0, 0xFFFFFF);
    // PageSize is global, so the old values are kept for the destructor. The new size must be in
    // place before the matrix below, which uses PageSize[1].
    saved_size_[0] = PageSize[0], saved_size_[1] = PageSize[1];
    PageSize[0] = PageSize[1] = 595;
    // User space in points onto the writer's device space (1000 units an inch, y up, page below 0).
    const float k = 1000.0f / 72;
    // The vertical shift puts the top of the page at device 0 and the bottom at -595 * 13.89,
    // about -8264. A user point (0, 595) thus lands on device y 0 and (0, 0) on -8264, which the
    // SVG side writes as y 595.
    const float m[6] = {k, 0, 0, k, 0, -PageSize[1] * k};
    for (int i = 0; i < 6; i++) GC.CTM[i] = m[i];
    // Comes last, so that Logged in a test sees only messages from after the set-up.
    pdftest::ClearMessages();
  }
  // Close runs first, for a test that never asked for its text, and takes the stream pointers out
  // of PDFW before the member main_ is destroyed. The interpreter's stacks are cleared as well, so
  // operands left by a failing program do not reach the next test.
  ~Writer() {
    Close();
    GC_ClearDevice();
    PS_resetstacks();
    PageSize[0] = saved_size_[0], PageSize[1] = saved_size_[1];
  }
  // The page body (SVG) or content so far; ends the writer.
  std::string Content() {
    // After this call PDFW has no streams and no kind, so all drawing has to be done before it.
    // Main may still follow in either order, since Close stores both texts on its first run.
    Close();
    return content_text_;
  }
  std::string Main() {
    Close();
    return main_text_;
  }

 private:
  // Runs its body once; closed_ makes later calls from Content, Main and the destructor harmless.
  // Only the streams, the object counter and the kind are reset. Other fields of PDFW, such as
  // page_xobjects, extra_streams and svg_group_depth, keep their values, and tests read them after
  // the text was taken.
  void Close() {
    if (closed_) return;
    closed_ = true;
    if (buffer_ >= 0) {
      OutFile body("body.svg");
      // The buffer is copied from its start into a scratch file so that it can be read back as
      // text. This has to come before PS_closefile gives the handle up.
      CopyBuffer(PS_fileslot(buffer_), 0, body.stream());
      PS_closefile(buffer_);
      PS_flushbufferchunks(nullptr);
      content_text_ = body.Text();
    } else if (content_) {
      // The text is read before the OutFile is deleted, and the pointer is nulled.
      content_text_ = content_->Text();
      delete content_;
      content_ = nullptr;
    }
    main_text_ = main_.Text();
    PDFW.main_stream = PDFW.cur_stream = nullptr;
    PDFW.next_object = 0;
    PDFW.kind = PDF_KIND_NONE;
  }
  OutFile main_;
  OutFile* content_ = nullptr;
  int buffer_ = -1;
  bool closed_ = false;
  float saved_size_[2] = {};
  std::string content_text_, main_text_;
};

// Gives 0 when the program ran through and a non-zero value when it ended in an error.
int PS(const std::string& text) { return pdftest::Run(text.c_str()); }

// The 1-bit image of width x height points at the origin with data from a repeated string.
std::string OneBitImage(int w, int h) {
  // Rows are padded to whole bytes: 100 points need (100 + 7) / 8 = 13 bytes a row and 1300 in
  // all, 300 points need 38 a row and 11400 in all.
  int bytes = (w + 7) / 8 * h;
  // Byte i of the string becomes 7 * i modulo 256, so 0, 7, 14 and so on, with byte 37 wrapping to
  // 3. The string holds the complete image, so the data procedure is satisfied in one call. The
  // negative height in the matrix makes the first row the top one.
  return "gsave " + std::to_string(w) + " " + std::to_string(h) + " scale /s " + std::to_string(bytes) +
         " string def 0 1 " + std::to_string(bytes - 1) + " {s exch dup 7 mul 255 and put} for " + std::to_string(w) +
         " " + std::to_string(h) + " 1 [" + std::to_string(w) + " 0 0 -" + std::to_string(h) + " 0 " +
         std::to_string(h) + "] {s} image grestore";
}

TEST(Images, InlineAndXObject) {
  Writer w(PDF_KIND_PDF, "inline.pdf");
  ASSERT_EQ(PS(OneBitImage(100, 100)), 0);
  ASSERT_EQ(PS(OneBitImage(300, 300)), 0);
  // Both texts are taken together here, as the first of the two calls already ends the writer.
  std::string content = w.Content(), main = w.Main();
  // The small one inline: header, one hexadecimal line per row of 13 bytes, the end.
  EXPECT_NE(content.find("q\n100 0 0 100 0 0 cm\nBI\n/W 100\n/H 100\n/BPC 1\n/F [/AHx]\n/CS [/I /RGB 1 <"),
            std::string::npos)
      << content.substr(0, 300);
  EXPECT_NE(content.find("\n> EI Q\n"), std::string::npos);
  std::smatch m;
  // Each row is 13 bytes, hence 26 digits, and the pattern asks for exactly 100 such lines between
  // ID and the end mark. A missing, split or extra row breaks the match.
  ASSERT_TRUE(std::regex_search(content, m, std::regex("ID\n((?:[0-9A-F]{26}\n){100})\n> EI Q")));
  // The large one an XObject whose length is an object of its own holding the stream's bytes.
  EXPECT_NE(content.find("/Im1 Do\nQ\n"), std::string::npos);
  // The length is an indirect reference, so its number has to be looked up in a second search. The
  // value is then compared with the bytes counted between the stream keywords.
  ASSERT_TRUE(std::regex_search(main, m, std::regex("/Length (\\d+) 0 R\n/Filter /FlateDecode\n")));
  int lengthObject = std::stoi(m[1]);
  // The 7 skips "stream\n" itself, and the newline before endstream is not counted, so end - start
  // is the length of the data alone.
  size_t start = main.find("stream\n") + 7, end = main.find("\nendstream");
  ASSERT_TRUE(std::regex_search(main, m, std::regex(std::to_string(lengthObject) + " 0 obj\n(\\d+)\nendobj")));
  EXPECT_EQ(std::stoul(m[1]), end - start);
  EXPECT_NE(main.find("/Width 300\n/Height 300\n/BitsPerComponent 1\n"), std::string::npos);
  EXPECT_EQ(PDFW.page_xobjects.size(), 1u);
  // The status stays 1 while every image was written; the test with the failing PNG shows it at 0.
  EXPECT_EQ(PDFImages_Status(), 1);
}

TEST(Images, RepeatedMasksShareOneXObject) {
  // A bitmap font's glyph: the same small stencil mask shown three times at three places, and
  // another one once.
  Writer w(PDF_KIND_PDF, "masks.pdf");
  const std::string glyph = " 16 4 true [16 0 0 -4 0 4] {<F00F 0FF0 F00F 0FF0>} imagemask grestore";
  // The masks differ only in their place, so the data and the size must decide that they are the
  // same picture.
  for (int x : {10, 40, 70}) ASSERT_EQ(PS("gsave " + std::to_string(x) + " 20 translate 16 4 scale" + glyph), 0);
  ASSERT_EQ(PS("gsave 16 4 scale 16 4 true [16 0 0 -4 0 4] {<FFFF 0000 FFFF 0000>} imagemask grestore"), 0);
  std::string content = w.Content(), main = w.Main();
  // The first showing and the other mask inline, the later two through one XObject.
  size_t inlined = 0;
  // Inline masks carry the short key /IM, while the XObject in the main stream says /ImageMask, so
  // this counts only the inline ones.
  for (size_t at = content.find("/IM true"); at != std::string::npos; at = content.find("/IM true", at + 1)) inlined++;
  EXPECT_EQ(inlined, 2u) << content;
  // The showing at 10 had gone out inline before a repeat was seen. The repeat at 40 creates the
  // XObject and the one at 70 finds it again, so the two share the number 1.
  EXPECT_NE(content.find("40 20 cm\n/Im1 Do Q\n"), std::string::npos) << content;
  EXPECT_NE(content.find("70 20 cm\n/Im1 Do Q\n"), std::string::npos) << content;
  // The mask shown once took no image number.
  EXPECT_EQ(content.find("/Im2"), std::string::npos);
  EXPECT_NE(main.find("/Width 16\n/Height 4\n/ImageMask true\n/BitsPerComponent 1"), std::string::npos) << main;
  ASSERT_EQ(PDFW.page_xobjects.size(), 1u);
  EXPECT_EQ(PDFImages_Status(), 1);
}

TEST(Images, RepeatedPicturesShareOneXObject) {
  // A colour picture shown twice on a page and again on the next, one with other data and one with
  // the same data under another decode; a masked picture shown twice.
  Writer w(PDF_KIND_PDF, "repeated.pdf");
  // Two by two RGB samples of 8 bits make 12 bytes, so data must be 24 hexadecimal digits. The
  // place is a parameter of its own, as it must not affect whether two pictures count as the same.
  auto picture = [](const std::string& at, const std::string& data, const std::string& decode) {
    return "gsave " + at + " translate 30 20 scale /DeviceRGB setcolorspace << /ImageType 1 /Width 2 /Height 2 "
           "/BitsPerComponent 8 /Decode [" + decode + "] /ImageMatrix [2 0 0 -2 0 2] /DataSource <" + data +
           "> >> image grestore";
  };
  const std::string red = "FF0000FF0000FF0000FF0000", blue = "0000FF0000FF0000FF0000FF";
  // With the inverted ranges the same red bytes come out as cyan, so sharing on equal data alone
  // would show a wrong colour.
  const std::string direct = "0 1 0 1 0 1", inverted = "1 0 1 0 1 0";
  // The picture is 2 by 2 gray samples and its mask 4 by 4 bits, given as two separate sources.
  // The mask therefore becomes a second image in the file, but not one with an image number.
  const std::string masked =
      "gsave 0 60 translate 40 40 scale /DeviceGray setcolorspace << /ImageType 3 /InterleaveType 3 /DataDict << "
      "/ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /Decode [0 1] /ImageMatrix [2 0 0 -2 0 2] "
      "/DataSource <40C080FF> >> /MaskDict << /ImageType 1 /Width 4 /Height 4 /BitsPerComponent 1 /Decode [0 1] "
      "/ImageMatrix [4 0 0 -4 0 4] /DataSource <F0F00F0F> >> >> image grestore";
  ASSERT_EQ(PS(picture("10 10", red, direct)), 0);
  ASSERT_EQ(PS(picture("50 10", red, direct)), 0);
  ASSERT_EQ(PS(picture("90 10", blue, direct)), 0);
  ASSERT_EQ(PS(picture("130 10", red, inverted)), 0);
  ASSERT_EQ(PS(masked), 0);
  ASSERT_EQ(PS(masked), 0);
  // Six showings give four pictures: red is 1, blue 2, red under the inverted decode 3 and the
  // masked one 4.
  ASSERT_EQ(PDFW.page_xobjects.size(), 4u);
  // Starts an empty list for the next page while the document's known pictures stay. The two shown
  // again get their old numbers, 1 and 4, and only these two are listed for the page.
  PDFImages_BeginPage();
  ASSERT_EQ(PS(picture("10 10", red, direct)), 0);
  ASSERT_EQ(PS(masked), 0);
  ASSERT_EQ(PDFW.page_xobjects.size(), 2u);
  EXPECT_EQ(PDFW.page_xobjects[0].image_number, 1);
  std::string content = w.Content(), main = w.Main();
  // Two showings on the first page and one on the second, all through the same number.
  EXPECT_EQ(Count(content, "/Im1 Do"), 3) << content;
  EXPECT_EQ(Count(content, "/Im2 Do"), 1);
  EXPECT_EQ(Count(content, "/Im3 Do"), 1);
  EXPECT_EQ(Count(content, "/Im4 Do"), 3);
  EXPECT_EQ(Count(content, "/Im5"), 0);
  // Four pictures and one stencil mask written, each once; the length objects hold their sizes.
  EXPECT_EQ(Count(main, "/Subtype /Image"), 5) << main;
  // One less than the number of image objects above: the stencil mask has no name of its own.
  EXPECT_EQ(Count(main, "/Name /Im"), 4);
  EXPECT_EQ(Count(main, "/ImageMask true"), 1);
  std::smatch m;
  // Each match begins at an indirect length and skips the fewest dictionary lines up to the stream
  // keyword. The end of the match is then both the first data byte and the place where the next
  // search resumes.
  for (auto at = main.cbegin(); std::regex_search(at, main.cend(), m, std::regex("/Length (\\d+) 0 R\n(?:[^\n]*\n)*?stream\n"));
       at = m[0].second) {
    const size_t start = static_cast<size_t>(m[0].second - main.cbegin()), end = main.find("\nendstream", start);
    std::smatch length;
    // The leading newline ties the object number to the start of a line; without it, object 2
    // would also be found inside "12 0 obj".
    ASSERT_TRUE(std::regex_search(main, length, std::regex("\n" + m[1].str() + " 0 obj\n(\\d+)\nendobj")));
    EXPECT_EQ(std::stoul(length[1]), end - start);
  }
  EXPECT_EQ(PDFImages_Status(), 1);
}

TEST(Images, BitmapGlyphsBecomeAType3Font) {
  // What a bitmap font's BuildChar does: the mark naming the glyph, then its mask (glyph space is
  // the bitmap's pixels, here a tenth of a point).
  Writer w(PDF_KIND_PDF, "glyphs.pdf");
  const int compression = PDFWrite_Params.PDF_Compression;
  // Without compression the glyph procedures can be read as plain text in the main stream. The
  // setting is global and outlives the Writer, so the old value is put back once the fonts are
  // written.
  PDFWrite_Params.PDF_Compression = 0;
  // Five names with their values make the ten operands GlyphMark is given, starting from the
  // deepest. They are still on the stack afterwards and are dropped here. The lambda returns
  // nothing because a failing ASSERT returns from the function it stands in, which here ends only
  // the lambda.
  auto glyph = [](int code, int x) {
    ASSERT_EQ(PS("/Font (cmr10.600) /Code " + std::to_string(code) + " /Width 9.5 /Columns 8 /Rows 4"), 0);
    ASSERT_GE(PS_VStackCount, 10);
    EXPECT_EQ(PDFImages_GlyphMark(&PS_VStack[PS_VStackCount - 10], 10), 0);
    PS_drop(10);
    // A PostScript mask with polarity true paints its 1 samples, while a PDF stencil paints 0
    // samples by default. The font procedure therefore holds the bits inverted: F00FF00F here
    // turns into 0FF00FF0 there.
    ASSERT_EQ(PS("gsave " + std::to_string(x) + " 700 translate 0.1 0.1 scale 8 4 true [1 0 0 -1 0 4] "
                 "{<F0 0F F0 0F>} imagemask grestore"),
              0);
  };
  // Code 65 is shown twice and 66 once. They appear in the content as the hexadecimal strings 41
  // and 42, and the repeated code needs just one procedure.
  glyph(65, 100);
  glyph(65, 110);
  glyph(66, 120);
  // A mask without a mark stays an image, and so does one of another size than the mark's.
  ASSERT_EQ(PS("gsave 8 4 scale 8 4 true [8 0 0 -4 0 4] {<F0 0F F0 0F>} imagemask grestore"), 0);
  // The mark says 7 columns but the mask that follows has 8, so the mark must not be used. Code 67
  // would be shown as <43>, which is searched for below.
  ASSERT_EQ(PS("/Font (cmr10.600) /Code 67 /Width 9.5 /Columns 7 /Rows 4"), 0);
  EXPECT_EQ(PDFImages_GlyphMark(&PS_VStack[PS_VStackCount - 10], 10), 0);
  PS_drop(10);
  ASSERT_EQ(PS("gsave 8 4 scale 8 4 true [8 0 0 -4 0 4] {<F0 0F F0 0F>} imagemask grestore"), 0);
  EXPECT_EQ(PDFImages_PageFonts().find("/B1 "), 0u) << PDFImages_PageFonts();
  // Writes the collected fonts into the main stream, so it has to run before Content or Main
  // closes that stream.
  PDFImages_WriteBitmapFonts();
  PDFWrite_Params.PDF_Compression = compression;
  std::string content = w.Content(), main = w.Main();
  // One text object: the font once, the matrix once, then moves in glyph space (10 pixels).
  EXPECT_NE(content.find("/B1 1 Tf 0.1 0 0 0.1 100 700 Tm <41> Tj\n100 0 Td <41> Tj\n100 0 Td <42> Tj\n"),
            std::string::npos)
      << content;
  // The first and the last BT are the same one, so the three glyphs share a text object. They
  // stand 10 points apart at 0.1 point a pixel, which gives the moves of 100.
  EXPECT_EQ(content.find("BT\n"), content.rfind("BT\n")) << "one text object: " << content;
  EXPECT_NE(content.find("/IM true"), std::string::npos) << "the unmarked mask inline";
  EXPECT_EQ(content.find("<43>"), std::string::npos) << "a mark for another size";
  // One procedure per code: its width and box, then the mask in glyph space.
  EXPECT_NE(main.find("9.5 0 0 0 8 4 d1\nq 8 0 0 4 0 0 cm\nBI /W 8 /H 4 /BPC 1 /IM true /F /AHx ID\n0FF00FF0>\nEI Q"),
            std::string::npos)
      << main;
  // The font matrix is the identity, so widths and boxes are in bitmap pixels, and the 0.1 in the
  // text matrix brings them to points.
  EXPECT_NE(main.find("/Subtype /Type3\n/FontBBox [0 0 8 4]\n/FontMatrix [1 0 0 1 0 0]"), std::string::npos) << main;
  EXPECT_NE(main.find("/Differences [ 65 /c65 /c66] >>\n/FirstChar 65\n/LastChar 66\n/Widths [9.5 9.5]"),
            std::string::npos)
      << main;
  EXPECT_EQ(PDFImages_Status(), 1);
}

TEST(Images, PassedThroughJPEG) {
  std::string jpeg = pdftest::ScratchDir() + "/small.jpg";
  Shell("/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (16, 12), (200, 30, 60)).save('" + jpeg +
        "', quality=80)\"");
  size_t size = ReadFile(jpeg).size();
  // Shell does not report a failed command, so this check stops the test when no usable JPEG was
  // made.
  ASSERT_GT(size, 100u);
  // The JPEG bytes must reach the file unchanged with compression off as well as at the highest
  // level, with no further filter around them.
  for (int compression : {0, 9}) {
    PDFWrite_Params.PDF_Compression = compression;
    Writer w(PDF_KIND_PDF, "jpeg.pdf");
    ASSERT_EQ(PS("gsave 16 12 scale /DeviceRGB setcolorspace << /ImageType 1 /Width 16 /Height 12 "
                  "/BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix [16 0 0 -12 0 12] /DataSource (" +
                  jpeg + ") (r) file /DCTDecode filter >> image grestore"),
              0);
    std::string main = w.Main();
    EXPECT_NE(main.find("/Filter /DCTDecode\n/ColorSpace /DeviceRGB\n/Decode [0 1 0 1 0 1]\n"), std::string::npos)
        << main;
    size_t start = main.find("stream\n") + 7, end = main.find("\nendstream");
    EXPECT_EQ(end - start, size);
    EXPECT_EQ(main.substr(start, end - start), ReadFile(jpeg));
    std::smatch m;
    // Looks for an object that consists of a number only, directly after another object: the
    // length, written once the stream's size is known.
    ASSERT_TRUE(std::regex_search(main, m, std::regex("endobj\n\\d+ 0 obj\n(\\d+)\nendobj")));
    EXPECT_EQ(std::stoul(m[1]), size);
  }
  // The parameter is global, so later tests run with compression on; the outline test relies on
  // that for its .svgz names.
  PDFWrite_Params.PDF_Compression = 9;
}

TEST(Images, SharedPalettesAndNegativeDecode) {
  {
    Writer w(PDF_KIND_PDF, "palette.pdf");
    // For 8-bit samples the decode range 0 to 255 leaves each sample as its palette index. The
    // palette has two entries, red and green, hence 6 bytes.
    const char* indexed =
        "gsave 10 10 scale [/Indexed /DeviceRGB 1 <FF000000FF00>] setcolorspace << /ImageType 1 /Width 4 "
        "/Height 4 /BitsPerComponent 8 /Decode [0 255] /ImageMatrix [4 0 0 -4 0 4] /DataSource "
        "<00010001000100010001000100010001> >> image grestore";
    // Two pictures of other samples over one palette.
    ASSERT_EQ(PS(indexed), 0);
    std::string other = indexed;
    // Changes the first two samples and nothing else. The palette string begins with <FF, so the
    // search cannot hit it. The pictures now differ, and what they can still share is the palette.
    other.replace(other.find("<0001"), 5, "<0100");
    ASSERT_EQ(PS(other), 0);
    EXPECT_EQ(PDFW.extra_streams.size(), 1u);
    std::string main = w.Main();
    std::string space = "/ColorSpace [/Indexed /DeviceRGB 1 " + std::to_string(PDFW.extra_streams[0].object) + " 0 R]";
    EXPECT_EQ(Count(main, space), 2) << main;
    EXPECT_EQ(PDFW.extra_streams[0].bytes, (std::vector<uint8_t>{255, 0, 0, 0, 255, 0}));
  }
  // The inversion shows up differently by form: an XObject gets reversed decode ranges with its
  // samples untouched, an inline 1-bit image gets an inverted colour table.
  PDFWrite_Params.PDF_NegativeImage = 1;
  {
    Writer w(PDF_KIND_PDF, "negative.pdf");
    ASSERT_EQ(PS("gsave 2 2 8 [2 0 0 -2 0 2] {<FF000000FF000000FFFFFFFF>} false 3 colorimage grestore"), 0);
    EXPECT_NE(w.Main().find("/ColorSpace /DeviceRGB\n/Decode [1 0 1 0 1 0]\n"), std::string::npos);
  }
  {
    Writer w(PDF_KIND_PDF, "negative-inline.pdf");
    // Normally sample 0 is black and 1 is white; the table expected here starts with white.
    ASSERT_EQ(PS("gsave 8 1 1 [8 0 0 -1 0 1] {<0F>} image grestore"), 0);
    // A gray ramp of two entries, each inverted.
    EXPECT_NE(w.Content().find("/CS [/I /RGB 1 <FFFFFF000000>]"), std::string::npos);
  }
  PDFWrite_Params.PDF_NegativeImage = 0;
}

TEST(Images, PostScriptAlwaysInline) {
  // The same kind of 2 by 2 RGB image became an object in the main stream of the PDF above. For
  // PostScript it has to stay in the page content and leave the main stream empty.
  Writer w(PDF_KIND_PS, "page.ps");
  ASSERT_EQ(PS("gsave 2 2 8 [2 0 0 -2 0 2] {<FF000000FF000000FFFFFFFF>} false 3 colorimage grestore"), 0);
  // Two RGB samples make 6 bytes, so each row is a line of 12 digits.
  std::string content = w.Content();
  EXPECT_NE(content.find("BI\n/W 2\n/H 2\n/BPC 8\n/F [/AHx]\n/CS /RGB\nID\nFF000000FF00\n0000FFFFFFFF\n\n> EI Q\n"),
            std::string::npos)
      << content;
  EXPECT_EQ(w.Main(), "");
}

// The pixels of PNG files as PIL reads them, one Python run for all: per file "mode w h" and a
// line of "r,g,b[,a]" per pixel.
std::vector<std::string> Pixels(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& p : paths) list += "'" + p + "',";
  // The script stands in double quotes for the shell, so its own strings use single quotes. Gray
  // and palette files are converted to RGB and files with transparency to RGBA, which is why the
  // expected texts name only these two modes. An @ on a line of its own ends each file.
  std::string out = Shell(
      "/usr/bin/python3 -c \"from PIL import Image\nfor f in [" + list +
      "]:\n im = Image.open(f)\n im = im.convert('RGBA') if im.mode == 'RGBA' or 'transparency' in im.info else "
      "im.convert('RGB')\n print(im.mode, *im.size)\n print(' '.join(','.join(map(str, p)) for p in im.getdata()))\n"
      " print('@')\"");
  std::vector<std::string> files;
  size_t at = 0;
  for (size_t end; (end = out.find("@\n", at)) != std::string::npos; at = end + 2) files.push_back(out.substr(at, end - at));
  // When Python fails or stops early, the missing results become empty strings. Callers can then
  // index by path, and the comparison fails instead of reading past the end.
  files.resize(paths.size());
  return files;
}
std::string Pixels(const std::string& path) { return Pixels(std::vector<std::string>{path})[0]; }

TEST(Images, SVGImagesArePNGFiles) {
  Writer w(PDF_KIND_SVG, "pic.svg");
  std::string dir = pdftest::ScratchDir() + "/";
  // RGB, 4-bit gray and an image mask in red; the RGB image twice (one file).
  const char* rgb = "gsave 2 2 scale 2 2 8 [2 0 0 -2 0 2] {<FF000000FF000000FFFFFFFF>} false 3 colorimage grestore";
  ASSERT_EQ(PS(rgb), 0);
  // The samples 0, 15, 5 and 10 are scaled by 255 / 15 = 17 to 0, 255, 85 and 170.
  ASSERT_EQ(PS("gsave 100 100 translate 4 1 scale 4 1 4 [4 0 0 -1 0 1] {<0F5A>} image grestore"), 0);
  ASSERT_EQ(PS("gsave 1 0 0 setrgbcolor 3 1 scale 3 1 true [3 0 0 -1 0 1] {<A0>} imagemask grestore"), 0);
  // 1B is 00 01 10 11 in binary, so the samples 0 to 3 scale by 85 to 0, 85, 170 and 255.
  ASSERT_EQ(PS("gsave 4 1 scale 4 1 2 [4 0 0 -1 0 1] {<1B>} image grestore"), 0);
  // The repeat must refer to the first file again: four files for five images, and no fifth file
  // on the disk.
  ASSERT_EQ(PS(rgb), 0);
  std::string body = w.Content();
  EXPECT_EQ(PDFImages_PNGCount(), 4);
  EXPECT_EQ(Count(body, "<image xlink:href=\"pic_x1.png\""), 2) << body;
  EXPECT_EQ(access((dir + "pic_x5.png").c_str(), F_OK), -1);
  // The PNG's rows run bottom-up on the page (its first row is the image's last), at the image's
  // place: 2 by 2 points at the page's bottom left corner (SVG y 595).
  EXPECT_NE(body.find("<image xlink:href=\"pic_x1.png\" transform=\"matrix(1 0 0 -1 0 595)\" width=\"2\" height=\"2\"/>"),
            std::string::npos)
      << body;
  std::vector<std::string> px = Pixels({dir + "pic_x1.png", dir + "pic_x2.png", dir + "pic_x3.png", dir + "pic_x4.png"});
  // Blue and white, the image's second row, come first in the file, and the negative vertical
  // scale of the element turns them back.
  EXPECT_EQ(px[0], "RGB 2 2\n0,0,255 255,255,255 255,0,0 0,255,0\n");
  EXPECT_EQ(px[1], "RGB 4 1\n0,0,0 255,255,255 85,85,85 170,170,170\n");
  // Mask samples 1 0 1 with the polarity true: painted where 1, clear in the middle.
  EXPECT_EQ(px[2], "RGBA 3 1\n255,0,0,255 0,0,0,0 255,0,0,255\n");
  EXPECT_EQ(px[3], "RGB 4 1\n0,0,0 85,85,85 170,170,170 255,255,255\n");
  EXPECT_EQ(PDFImages_Status(), 1);
}

TEST(Images, FailedPNGFailsTheExport) {
  // The PNG files go beside the document, so a folder that does not exist makes opening them fail.
  // The operator itself still returns 0: the failure shows in the log, in the missing element and
  // in the status.
  Writer w(PDF_KIND_SVG, "missing-folder/pic.svg");
  ASSERT_EQ(PS("gsave 2 2 8 [2 0 0 -2 0 2] {<FF000000FF000000FFFFFFFF>} false 3 colorimage grestore"), 0);
  EXPECT_TRUE(pdftest::Logged("PNGIO ERROR: 3"));
  EXPECT_EQ(w.Content().find("<image"), std::string::npos);
  EXPECT_EQ(PDFImages_Status(), 0);
}

TEST(Images, BitmapHeaderAndPNGErrors) {
  // Rows are padded to 4 bytes, so the two rows start at bytes 0 and 4. The first holds the
  // samples 1 0, the second 0 1. With entry 0 black and entry 1 white, the top row of the picture
  // reads black, white.
  uint8_t bits[8] = {0x80, 0, 0, 0, 0x40, 0, 0, 0};
  uint8_t palette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  BitmapHeader h{40, 2, 2, 1, 1, 0, 8, 300, 300, 2, 0};
  std::string path = pdftest::ScratchDir() + "/direct.png";
  EXPECT_EQ(PNG_WritePalette(&h, palette, bits, path.c_str()), 0);
  // Bottom-up rows: the second row of the bits is the top row of the picture.
  EXPECT_EQ(Pixels(path), "RGB 2 2\n0,0,0 255,255,255 255,255,255 0,0,0\n");
  BitmapHeader odd = h;
  // Each bad input has its own result: 2 for a depth that is not supported, 1 for an empty picture
  // and 3 for a file that cannot be opened. The last is the number in the logged PNGIO error.
  odd.bit_count = 2;
  EXPECT_EQ(PNG_WritePalette(&odd, palette, bits, path.c_str()), 2);
  odd = h;
  odd.height = 0;
  EXPECT_EQ(PNG_WriteImage(&odd, palette, bits, 0, 0, path.c_str()), 1);
  EXPECT_EQ(PNG_WriteImage(&h, palette, bits, 0, 0, "/nonexistent/x.png"), 3);
}

// ---- Marks, specials and frames ----------------------------------------------------------------

TEST(SVGMarks, SpecialsAndGroups) {
  Writer w(PDF_KIND_SVG, "special.svg");
  // Device units are 1000 to the inch, so 1000 becomes 72 points. The y axis runs the other way in
  // SVG, so 2000 becomes -144.
  GC.CurrentPoint[0] = 1000, GC.CurrentPoint[1] = 2000;
  EXPECT_EQ(SVGWrite_Special("  <g transform=\"translate($x,$y)\">"), 0);
  EXPECT_EQ(PDFW.svg_group_depth, 1);
  // A minus after the dollar sign negates the coordinate. An unknown letter such as $q and a lone
  // dollar sign at the end are dropped from the output.
  SVGWrite_Special("<circle cx=\"$-x\" cy=\"$-y\" r=\"1$q\"/>$");
  // A group that closes itself must not raise the depth, or the end of the page would add a
  // closing tag too many.
  SVGWrite_Special("<g/>");
  EXPECT_EQ(PDFW.svg_group_depth, 1);
  SVGWrite_Special("</g>");
  SVGWrite_Special("</G>");  // nothing open: ignored
  EXPECT_EQ(PDFW.svg_group_depth, 0);
  SVGWrite_Special("<g>");
  SVGMarks_EndPage();  // closes what is left
  EXPECT_EQ(w.Content(),
            "<g transform=\"translate(72,-144)\">\n<circle cx=\"-72\" cy=\"144\" r=\"1\"/>\n<g/>\n</g>\n<g>\n</g>\n");
  EXPECT_TRUE(pdftest::Logged("SVG Special: <g transform="));
}

TEST(SVGMarks, ElementsFromOperands) {
  Writer w(PDF_KIND_SVG, "mark.svg");
  // The procedure is run and its path becomes the attribute's text, with y turned over: user y 10
  // is written as 595 - 10 = 585.
  ASSERT_EQ(PS("newpath 0 0 moveto 10 0 lineto 10 10 lineto closepath "
                "mark /fill (red) /d {currentpath} /path svgmark"),
            0);
  // A last operand of true leaves the element open and false closes it. The second closing of g
  // finds no group open and writes nothing. The a element stays open, yet the depth checked below
  // is 0, since it counts groups only.
  ASSERT_EQ(PS("mark /xlink:href (http://example.org/?a=1&b=2) /a true svgmark "
                "mark /transform [/translate [10 20] /scale 2] /opacity 0.5 /n 3 /g true svgmark "
                "mark /g false svgmark mark /g false svgmark"),
            0);
  EXPECT_EQ(PDFW.svg_group_depth, 0);
  // A failing procedure value leaves nothing of the element.
  EXPECT_NE(PS("mark /x {currentpoint pop pop nosuchname} /rect svgmark"), 0);
  // The failed program leaves its operands behind, so the stacks are cleared before the next one.
  PS_resetstacks();
  ASSERT_EQ(PS("10 20 moveto mark /pos {currentpoint} /use svgmark"), 0);
  // Unlike the failing procedure before, these arguments are only logged and the element is still
  // written: the array keeps its number and loses the string, and the undefined name gives an
  // empty value.
  ASSERT_EQ(PS("mark /bad [1 (x)] /bad2 {foo} /rect svgmark"), 0);
  EXPECT_TRUE(pdftest::Logged("ERROR: svgmark has wrong type of argument: bad"));
  EXPECT_TRUE(pdftest::Logged("ERROR: svgmark has undefined procedure in argument: bad2"));
  std::string body = w.Content();
  EXPECT_EQ(body,
            "<path fill=\"red\" d=\"M0,595 L10,595 L10,585 Z\"/>\n"
            "<a xlink:href=\"http://example.org/?a=1&amp;b=2\">\n"
            "<g transform=\" translate(10,20) scale(2)\" opacity=\"0.5\" n=\"3\">\n"
            "</g>\n"
            "<use pos=\"10,575\"/>\n"
            "<rect bad=\"1\" bad2=\"\"/>\n");
  // Checks that the path and the link are well-formed XML. The part before the group is wrapped in
  // a root that declares the xlink prefix, and the open a element is closed by hand. Error output
  // is merged in, so a complaint such as one about a bare ampersand makes the text non-empty.
  EXPECT_EQ(Shell("printf '%s' '<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\">" + body.substr(0, body.find("<g")) +
                  "</a></svg>' | xmllint --noout - 2>&1"),
            "");
}

TEST(SVGMarks, SetTransparencyIsNotMarkup) {
  Writer w(PDF_KIND_SVG, "transparency.svg");
  PSObject none{};
  // The name is refused with the unregistered error, and nothing may reach the page.
  EXPECT_EQ(SVGWrite_svgmark(PS_name("SetTransparency", 0), &none, 0, 0, nullptr),
            static_cast<int>(PS_Errors.unregistered));
  EXPECT_EQ(w.Content(), "");
}

TEST(SVGMarks, Frames) {
  Writer w(PDF_KIND_SVG, "frames.svg");
  // A duration holds for the open frame and those after it until it is changed. Frames one and two
  // last 0.5 s each and the third 1 s, 2 s in all, so they start at 0, 0.5 / 2 = 0.25 and 1 / 2 =
  // 0.5 of the cycle.
  ASSERT_EQ(PS("mark /Start svgframe mark /Dur 0.5 /Params svgframe"), 0);
  SVGWrite_Special("<rect id=\"one\"/>");
  ASSERT_EQ(PS("mark /Next svgframe"), 0);
  SVGWrite_Special("<rect id=\"two\"/>");
  ASSERT_EQ(PS("mark /Next svgframe mark /Dur 1 /repeatCount 3 /Params svgframe"), 0);
  SVGWrite_Special("<rect id=\"three\"/>");
  ASSERT_EQ(PS("mark /End svgframe"), 0);
  // A single frame: a use element without animation.
  ASSERT_EQ(PS("mark /Start svgframe"), 0);
  SVGWrite_Special("<rect id=\"four\"/>");
  // The frame opened by Next has nothing in it when End comes, so it is dropped and the animation
  // counts as a single frame. Frame numbers run on through the document, hence Fr4.
  ASSERT_EQ(PS("mark /Next svgframe mark /End svgframe"), 0);
  // Frame contents go to the main stream as definitions, while the page body only refers to them.
  std::string body = w.Content(), defs = w.Main();
  EXPECT_EQ(defs,
            "  <g id=\"Fr1\">\n<rect id=\"one\"/>\n  </g>\n  <g id=\"Fr2\">\n<rect id=\"two\"/>\n  </g>\n"
            "  <g id=\"Fr3\">\n<rect id=\"three\"/>\n  </g>\n  <g id=\"Fr4\">\n<rect id=\"four\"/>\n  </g>\n");
  EXPECT_EQ(body,
            "<use x=\"0\" y=\"0\" xlink:href=\"#Fr1\">\n"
            "  <animate attributeType=\"XML\" attributeName=\"xlink:href\"\n"
            "    begin=\"0s\" dur=\"2s\" repeatCount=\"3\" fill=\"freeze\"\n"
            "    values=\"#Fr1;#Fr2;#Fr3\"\n"
            "    keyTimes=\"0;0.25;0.5\"\n"
            "  />\n"
            "</use>\n"
            "<use x=\"0\" y=\"0\" xlink:href=\"#Fr4\">\n"
            "</use>\n");
}

TEST(SVGMarks, ManyFrames) {
  Writer w(PDF_KIND_SVG, "many.svg");
  SVGWrite_StartFrames();
  // The last pass opens a frame that stays empty and is not counted, leaving 200. At the default
  // 0.1 s each they last 20 s, and the last one starts at 199 / 200 = 0.995.
  for (int i = 0; i < 200; i++) {
    SVGWrite_Special("<rect/>");
    SVGWrite_NextFrame();
  }
  SVGWrite_EndFrames();
  std::string body = w.Content();
  EXPECT_NE(body.find(";#Fr200\""), std::string::npos);
  EXPECT_NE(body.find("dur=\"20s\""), std::string::npos);
  EXPECT_NE(body.find(";0.995\""), std::string::npos);
}

// ---- Links and the bar ------------------------------------------------------------------------

TEST(SVGLinks, Targets) {
  // A .tpv target, in either case, or one without an extension takes the extension of the output
  // file. Other targets keep their name. A file: prefix is removed along with blanks, and such a
  // link gets no target attribute. The menu target gives no element at all.
  const struct {
    const char* output;
    const char* target;
    const char* element;
  } cases[] = {
      {"x.svg", "file:other.tpv#sec", "<a xlink:href=\"other.svg#sec\">"},
      {"x.svg", " FILE: other", "<a xlink:href=\"other.svg\">"},
      {"x.svgz", "dir/other.TPV", "<a xlink:href=\"dir/other.svgz\" target=\"_parent\">"},
      {"x.htm", "other#a&b", "<a xlink:href=\"other.htm#a&amp;b\" target=\"_parent\">"},
      {"x.svg", "http://example.org/?a=1&b=2", "<a xlink:href=\"http://example.org/?a=1&amp;b=2\">"},
      {"x.svg", "page.html#top", "<a xlink:href=\"page.html#top\">"},
      {"x.svg", "menu:Index", ""},
  };
  for (const auto& c : cases) {
    // The extension is taken from the open document's name, so each case needs a writer of its
    // own.
    Writer w(PDF_KIND_SVG, c.output);
    EXPECT_EQ(SVG_LinkElement(c.target), c.element) << c.target;
  }
  Writer w(PDF_KIND_SVG, "links.svg");
  EXPECT_EQ(SVGWrite_LinkBegin("#nowhere"), 0);
  EXPECT_TRUE(pdftest::Logged("WARNING: Unresolved local reference: #nowhere"));
  // A long target is kept whole; nothing is written for a link that covers nothing.
  std::string longTarget = "http://example.org/" + std::string(600, 'x');
  EXPECT_EQ(SVGWrite_LinkBegin(longTarget.c_str()), 1);
  // The fixed part is 15 characters for the opening up to the quote and 2 for the closing quote
  // and bracket.
  EXPECT_EQ(PDFW.svg_link.size(), longTarget.size() + 17);
  // The opening tag is held in svg_link until something is drawn. Ending the link before that
  // discards it, whereas the button below causes the tag to be written.
  SVGWrite_LinkEnd();
  SVGWrite_LinkBegin("http://a/");
  SVGWrite_Button(0, 0, "M0,0", 0xFF0000, 0);
  SVGWrite_LinkEnd();
  EXPECT_EQ(w.Content(),
            " <a xlink:href=\"http://a/\">\n"
            "<path filter=\"url(#NBFilter)\" fill=\"#FF0000\" transform=\"translate(60,60)\" d=\"M0,0\"/>\n </a>\n");
}

TEST(SVGLinks, BarOnTheFirstPage) {
  PageRange range{0, -1, 0, 0, 2};
  // The driver is pointed at a local variable, so the old pointer must be back in place before
  // this function returns.
  PageRange* saved = PDFWrite_Driver.pageRange;
  PDFWrite_Driver.pageRange = &range;
  SVGBar.flags = SVGBAR_DRAW | SVGBAR_FROM_RIGHT;
  SVGBar.height = 60;
  Writer w(PDF_KIND_SVG, "bar.svg");
  SVGWrite_NavBar();
  // The texts are kept in locals, so the bar and the page range can be restored ahead of the
  // checks.
  std::string body = w.Content(), defs = w.Main();
  SVGBar = SVGBarProps();
  PDFWrite_Driver.pageRange = saved;
  EXPECT_NE(defs.find("<filter id=\"NBFilter\""), std::string::npos);
  // W 595, s 2: X = int(595 - 224 - 60 + int(2 x)).
  EXPECT_NE(body.find("<path filter=\"url(#NBFilter)\" fill=\"#B0B0B0\" transform=\"translate(311,60) scale(2)\" "
                      "d=\"M0,0L112,0L112,30L0,30Z\"/>"),
            std::string::npos)
      << body;
  // Measured from the bar's left edge at 311, the three marks stand at 20, 68 and 122, or 10, 34
  // and 61 before the scaling by 2. The first two are drawn without the filter, the third with it.
  EXPECT_NE(body.find("<path fill=\"#000080\" transform=\"translate(331,70) scale(2)\""), std::string::npos);
  EXPECT_NE(body.find("<path fill=\"#000080\" transform=\"translate(379,70) scale(2)\""), std::string::npos);
  EXPECT_NE(body.find("<path filter=\"url(#NBFilter)\" fill=\"#000080\" transform=\"translate(433,70) scale(2)\""),
            std::string::npos);
  EXPECT_EQ(Count(body, "<a xlink:href="), 2);
  EXPECT_EQ(Count(body, " </a>"), 2);
}

}  // namespace

namespace {

TEST(Images, PassedThroughFax) {
  Writer w(PDF_KIND_PDF, "fax.pdf");
  // One white row of 8 samples in Group 4 (a vertical 0 code) and the end of the data.
  ASSERT_EQ(PS("gsave 8 1 scale 8 1 1 [8 0 0 -1 0 1] <80100200> << /K -1 /Columns 8 /Rows 1 >> "
               "/CCITTFaxDecode filter image grestore"),
            0);
  std::string main = w.Main();
  EXPECT_NE(main.find("/Filter /CCITTFaxDecode /DecodeParms <<"), std::string::npos) << main;
  EXPECT_NE(main.find("/K -1"), std::string::npos);
  size_t start = main.find("stream\n") + 7, end = main.find("\nendstream");
  ASSERT_NE(end, std::string::npos);
  // The first two bytes equal those of the source string, so the fax data went into the file still
  // encoded. The length is given explicitly so that the comparison covers exactly two bytes.
  EXPECT_EQ(main.substr(start, 2), std::string("\x80\x10", 2));
  EXPECT_EQ(PDFImages_Status(), 1);
}

}  // namespace

namespace {

TEST(Images, RowsBeyondTheHeightAreDropped) {
  Writer w(PDF_KIND_SVG, "rows.svg");
  // The driver functions are called directly, without the image operator, so that more rows can be
  // delivered than the height announces.
  ImageRec image{};
  image.ImageType = 1;
  image.Width = 2, image.Height = 1, image.BitsPerComponent = 8, image.Components = 1;
  const float m[6] = {2, 0, 0, -1, 0, 1};
  for (int i = 0; i < 6; i++) image.ImageMatrix[i] = m[i];
  image.Decode[1] = 1;
  uint8_t header[IMAGE_HEADERSIZE] = {};
  // The header block is 40 bytes followed by 256 palette entries of 4 bytes. Entry i is the gray
  // i: sample 10 reads bytes 80 to 82, all holding 10.
  for (int i = 0; i < 256; i++) header[40 + 4 * i] = header[41 + 4 * i] = header[42 + 4 * i] = static_cast<uint8_t>(i);
  EXPECT_EQ(PDFWrite_Image_Begin(&image, 0, &Image_PassThrough, header + 40), 0);
  const uint8_t rows[3][2] = {{10, 20}, {30, 40}, {50, 60}};
  // Surplus rows are still accepted with 1. Only the first may end up in the file, as the stored
  // size of 4 bytes and the pixels show.
  for (const auto& row : rows) EXPECT_EQ(PDFWrite_Image_Data(&image, row, 2), 1);
  EXPECT_EQ(PDFWrite_Image_End(&image, header, 1, 0, 0), 1);
  BitmapHeader written;
  // Copied out because a byte array need not be aligned for the struct.
  memcpy(&written, header, sizeof written);
  EXPECT_EQ(written.size, 40u);
  EXPECT_EQ(written.bit_count, 8);
  EXPECT_EQ(written.image_size, 4u);  // one row of 2 samples raised to 4 bytes
  EXPECT_EQ(written.colours_used, 256u);
  EXPECT_EQ(Pixels(pdftest::ScratchDir() + "/rows_x1.png"), "RGB 2 1\n10,10,10 20,20,20\n");
}

}  // namespace

namespace {

TEST(SVGLinks, OutlineOfTheContents) {
  Writer w(PDF_KIND_SVG, "toc.htm");
  PageRange* range = PDFWrite_PageNumbers();
  // The page numbers are shared state reached through a pointer, so a copy is kept and written
  // back at the end.
  PageRange saved = *range;
  range->First = 0, range->Last = 2;
  PDFLinks_StartDoc();
  // Defined after the document start. The entry "sec&1" is resolved through it to page 1, while
  // "page=2" names its page directly and needs no definition.
  ASSERT_EQ(PDFWrite_DefineDest("sec&1", 1, 100), 1);
  Reset_Outline();
  const std::string a = "A & B", b = "Inner", c = "Lost";
  // The first argument is the nesting level: the item at level 1 goes into a list inside the first
  // one.
  Add_Outline_Item(0, reinterpret_cast<const uint8_t*>(a.data()), a.size(), "sec&1", 0);
  Add_Outline_Item(1, reinterpret_cast<const uint8_t*>(b.data()), b.size(), "page=2", 0);
  Add_Outline_Item(0, reinterpret_cast<const uint8_t*>(c.data()), c.size(), "nowhere", 0);
  // Compression on: the page files are .svgz.
  OutFile out("toc.txt");
  // The result counts the items written, two of three; the one with no destination is left out and
  // logged. The page files take the document's base name, so toc.htm leads to toc_p1 and toc_p2.
  EXPECT_EQ(SVGWrite_OutlineList(out.stream(), Outline_Root(), nullptr), 2);
  Reset_Outline();
  *range = saved;
  EXPECT_EQ(out.Text(),
            "<li><a href=\"toc_p1.svgz\" target=\"vur2ive-main\">A &amp; B</a>\n<ul>\n"
            "<li><a href=\"toc_p2.svgz\" target=\"vur2ive-main\">Inner</a>\n</ul>\n");
  EXPECT_TRUE(pdftest::Logged("WARNING: There is no bookmark destination: nowhere"));
}

}  // namespace
