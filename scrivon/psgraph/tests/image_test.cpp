// Images in one process: palettes and Decode, the row forms a driver receives, the image
// operators' checks, the DCTDecode filter on JPEG files made here with PIL, the CCITTFaxDecode
// filter on streams made here by Ghostscript's encoder, and the pass-through of encoded data.
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "psgraph/psgraph.h"
#include "platform/drawctx.h"
#include "psgraph/psimage.h"
#include "pskernel/pskernel.h"
#include "testsupport.h"
#include "Parvex.h"
#include "ParvexTools.h"

namespace {

// Hook appends here every message the interpreter reports, and ImagePipeline::SetUp empties the
// list, so Messages() counts the current test's messages unless a test clears the list itself.
std::vector<std::string> g_messages;
// The prefix and the text are joined so that a search can match either part. A null pointer for
// either counts as empty text, because building a std::string from null is undefined.
int Hook(const char* prefix, const char* text) {
  g_messages.push_back(std::string(prefix ? prefix : "") + (text ? text : ""));
  return 1;
}
void Discard(const char*) {}

PSOperatorSet g_sets[] = {{}, PSGraph_Set, {}};
// Started::SetUp sets this once the installation exists. Static initializers run earlier and would
// still see it empty.
std::string g_dir;  // scratch files of the tests

// ---- A driver that keeps what it receives ------------------------------------------------------

struct Received {
  // An encoding of -1 means that no image has begun. CBegin stores what the operator passes, and
  // the tests expect 1 for DCTDecode data and 2 for CCITTFaxDecode data.
  int begins = 0, ends = 0, encoding = -1;
  std::vector<std::string> rows;
  std::string palette;  // 256 entries of 4 bytes
  ImageRec image{};
  std::string params;
  // CBegin copies this into the image's RowConversion, so a test has to set it before it runs the
  // image. In the colour cases 3 gives red first, 7 gives blue first and 0 leaves the samples as
  // they are.
  uint32_t conversion = 3;
  bool take = false;  // take encoded data into target.bin
  // The slot of target.bin while it is open, and -1 otherwise. CBegin fills it and CEnd closes it.
  int targetSlot = -1;
};
// SetUp gives each test a fresh record. When one test draws several images without replacing it,
// begins, ends and rows accumulate, while palette, encoding and params belong to the latest image.
Received g_got;

// Stands in for the driver's image start: it records what the operator offers, chooses the row
// form, and either declines encoded data by returning 0 or accepts it by setting pass->Target and
// returning 1. After 0 the decoded rows arrive through CData.
int CBegin(ImageRec* image, int encoding, ImagePassThrough* pass, const uint8_t* palette) {
  g_got.begins++;
  g_got.encoding = encoding;
  // The table is copied whole, 256 entries of 4 bytes, so Entry() can read it after the operator
  // has returned.
  g_got.palette.assign(reinterpret_cast<const char*>(palette), 1024);
  g_got.params = pass->Params;
  image->RowConversion = g_got.conversion;
  if (g_got.take && encoding != 0) {
    int index;
    // PS_file returns 0 on success and delivers a slot number, which PS_fileslot turns into the
    // pointer that Target needs. If the file cannot be opened, control falls through to the return
    // of 0 and the image arrives as rows.
    if (PS_file((g_dir + "/target.bin").c_str(), "wb", &index) == 0) {
      g_got.targetSlot = index;
      pass->Target = PS_fileslot(index);
      return 1;
    }
  }
  return 0;
}
// The row is copied with its explicit length, since samples may be zero bytes and the pointer
// belongs to the caller.
int CData(ImageRec*, const uint8_t* row, int length) {
  g_got.rows.emplace_back(reinterpret_cast<const char*>(row), static_cast<size_t>(length));
  return 1;
}
// The record is copied at the end of the image, so tests see its final fields. Closing the slot
// here means target.bin is complete on disk by the time the operator returns and the test reads
// it.
int CEnd(ImageRec* image, void*, int, int, int) {
  g_got.ends++;
  g_got.image = *image;
  if (g_got.targetSlot >= 0) PS_closefile(g_got.targetSlot);
  g_got.targetSlot = -1;
  return 1;
}
// A copy of Recording_Driver with the three image entries replaced. It is filled in
// Started::SetUp, so it is usable only once the environment is up.
OutputDriver g_driver;

// Brings up one installation and one interpreter for the whole process. The environment variables
// and startup files are put in place before TNSToolAttach and PS_init run, and that order has to
// stay, since both work from the prepared installation. No test initialises the interpreter again,
// so nothing here undoes the definitions a test leaves behind.
class Started : public ::testing::Environment {
 public:
  void SetUp() override {
    inst_ = testsupport::MakeInstallation("psgraph-image", {}, "[memory]\n");
    setenv("APPDATA", inst_.profile.c_str(), 1);
    setenv("VARNEL_SYSCONFDIR", inst_.system.c_str(), 1);
    std::string startup = inst_.root + "/startup";
    std::filesystem::create_directories(startup);
    // The two startup files are copied out of the installation tree into the scratch installation,
    // and VARNEL_STARTUP_PATH then points at the copies.
    for (const char* f : {"PSKernel.ps", "PSGraph.ps"})
      std::filesystem::copy_file(testsupport::InstallationTree() + "/texmf/startup/" + f, startup + "/" + f);
    setenv("VARNEL_STARTUP_PATH", startup.c_str(), 1);
    std::string library = inst_.bin + "/libParvex.so";
    std::string program = inst_.bin + "/psgraph.test";
    ASSERT_EQ(TNSToolAttach(library.c_str(), program.c_str()), 1);
    PS_setmessagehook(Hook);
    ASSERT_EQ(PS_init("psgraph.test", g_sets, 0), 1);
    Recording_SetSink(Discard);
    g_driver = Recording_Driver;
    g_driver.Image_Begin = CBegin;
    g_driver.Image_Data = CData;
    g_driver.Image_End = CEnd;
    g_dir = inst_.root + "/scratch";
    std::filesystem::create_directories(g_dir);
  }
  // The installation is detached before its directory tree is removed.
  void TearDown() override {
    TNSToolDetach();
    testsupport::RemoveTree(inst_.root);
  }

 private:
  testsupport::Installation inst_;
};

// Base of the fixtures here: it gives each test an empty record, an empty message list and a
// graphics state on g_driver, and clears the operand stack afterwards. Tests may therefore leave
// results on the stack for inspection, but should not rely on names defined by other tests.
class ImagePipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    g_got = Received{};
    g_messages.clear();
    GC_Reset(&g_driver, 0, 0xFFFFFF);
    PS_exec_String("1 1 scale");
  }
  void TearDown() override {
    GC_ClearDevice();
    PS_resetstacks();
  }
  // Returns the interpreter's result, where 0 is success. What the program leaves on the operand
  // stack stays there for the caller to read or remove.
  static int Run(const std::string& text) { return PS_exec_String(text.c_str()); }
  // The error name a failing program leaves in $error, "" on success.
  static std::string ErrorOf(const std::string& text) {
    // The mark lies under whatever the program leaves. The error name, or an empty string on
    // success, is on top, so it is stored in err first and cleartomark then discards the rest.
    // Whatever operands a failing program abandons, the stack returns to its former depth. A
    // result of "?" means the wrapper itself failed.
    std::string wrapped = "mark { " + text + " } stopped { $error /errorname get 100 string cvs } { () } ifelse /err exch def cleartomark";
    if (Run(wrapped) != 0) return "?";
    PSObject* v = nullptr;
    Run("err");
    if (PS_VStackCount < 1) return "?";
    v = &PS_VStack[PS_VStackCount - 1];
    // The bytes carry no terminator, so the length comes from the object. They are copied before
    // the count is lowered, which is how the operand is popped from outside the interpreter.
    std::string s(reinterpret_cast<const char*>(v->value.bytes), v->length);
    PS_VStackCount--;
    return s;
  }
  static std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned because a negative char would index before the digit table.
    // Byte 0xe7 gives d[14] and d[7], that is "e7".
    for (unsigned char c : bytes) out += d[c >> 4], out += d[c & 15];
    return out;
  }
  // Counts messages, not occurrences: one message that contains the part twice adds 1.
  static int Messages(const char* part) {
    int n = 0;
    for (const std::string& m : g_messages) n += m.find(part) != std::string::npos;
    return n;
  }
  // Entry i of the palette as r g b.
  static std::string Entry(int i) {
    char t[16];
    // Entries are stored blue, green, red and one further byte, so they are printed in reverse.
    // Entry 200 begins at byte 800. An image must have begun since the last reset, because the
    // palette string is empty before that.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(g_got.palette.data()) + 4 * i;
    snprintf(t, sizeof t, "%d %d %d", p[2], p[1], p[0]);
    return t;
  }
};

// ---- Palettes and Decode -------------------------------------------------------------------------

TEST_F(ImagePipeline, GrayPalettesFollowDecode) {
  ASSERT_EQ(Run("8 1 1 [8 0 0 1 0 0] <0f> image"), 0);
  EXPECT_EQ(Entry(0), "0 0 0");
  EXPECT_EQ(Entry(1), "255 255 255");
  ASSERT_EQ(Run("<< /ImageType 1 /Width 8 /Height 1 /BitsPerComponent 1 /Decode [1 0] /ImageMatrix [8 0 0 1 0 0] "
                "/DataSource <0f> >> image"),
            0);
  EXPECT_EQ(Entry(0), "255 255 255");
  EXPECT_EQ(Entry(1), "0 0 0");
  // Four entries for 2 bits; Decode [0 0.5] reaches only the darker half.
  ASSERT_EQ(Run("<< /ImageType 1 /Width 4 /Height 1 /BitsPerComponent 2 /Decode [0 0.5] /ImageMatrix [4 0 0 1 0 0] "
                "/DataSource <1b> >> image"),
            0);
  EXPECT_EQ(Entry(0), "0 0 0");
  EXPECT_EQ(Entry(3), "170 170 170");
  // Three one-row images ran on the same record, so the third image's row is at index 2. Its byte
  // 1b is 00 01 10 11, the samples 0, 1, 2 and 3. It arrives still packed, because Decode went
  // into the palette and not into the data.
  ASSERT_EQ(g_got.rows.size(), 3u);
  EXPECT_EQ(Hex(g_got.rows[2]), "1b");
}

TEST_F(ImagePipeline, IndexedPalettesFollowDecode) {
  // Lookup entry i is the colour (i, 0, 0), so the red value of a palette entry tells which index
  // it was mapped to. With Decode [255 0] sample 200 becomes index 255 - 200 = 55.
  std::string lookup;
  for (int i = 0; i < 256; i++) {
    char t[8];
    snprintf(t, sizeof t, "%02x0000", i);
    lookup += t;
  }
  ASSERT_EQ(Run("[/Indexed /DeviceRGB 255 <" + lookup + ">] setcolorspace"), 0);
  ASSERT_EQ(Run("<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /Decode [0 255] /ImageMatrix [1 0 0 1 0 0] "
                "/DataSource <05> >> image"),
            0);
  EXPECT_EQ(Entry(0), "0 0 0");
  EXPECT_EQ(Entry(200), "200 0 0");
  ASSERT_EQ(Run("<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /Decode [255 0] /ImageMatrix [1 0 0 1 0 0] "
                "/DataSource <05> >> image"),
            0);
  EXPECT_EQ(Entry(0), "255 0 0");
  EXPECT_EQ(Entry(200), "55 0 0");
  // A default Decode of an Indexed space is in index units: [0 2^bits-1].
  ASSERT_EQ(Run("[/Indexed /DeviceRGB 3 <ff0000 00ff00 0000ff ffffff>] setcolorspace "
                "<< /ImageType 1 /Width 4 /Height 1 /BitsPerComponent 2 /ImageMatrix [4 0 0 1 0 0] /DataSource <1b> >> image"),
            0);
  EXPECT_EQ(Entry(1), "0 255 0");
  EXPECT_EQ(Entry(3), "255 255 255");
}

// The transform turns a tint t into t 0 t: dup gives t t, 0 gives t t 0, and exch gives t 0 t.
// Sample 51 is the tint 0.2, hence red and blue of 51 and no green.
TEST_F(ImagePipeline, SeparationPaletteGoesThroughItsTintTransform) {
  ASSERT_EQ(Run("[/Separation /Spot /DeviceRGB { dup 0 exch }] setcolorspace "
                "<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [2 0 0 1 0 0] /DataSource <00ff> >> image"),
            0);
  EXPECT_EQ(Entry(0), "0 0 0");
  EXPECT_EQ(Entry(255), "255 0 255");
  EXPECT_EQ(Entry(51), "51 0 51");
}

// A driver sees one convention for masks: a 0 bit paints, with palette entry 0 as the current
// colour. Polarity false passes 0f unchanged, while polarity true and Decode [1 0] both have the
// row inverted to f0. The refused Decode [0 0] adds no row, which leaves three.
TEST_F(ImagePipeline, MasksOfBothPolarities) {
  ASSERT_EQ(Run("1 0 0 setrgbcolor 8 1 false [8 0 0 1 0 0] <0f> imagemask"), 0);
  EXPECT_EQ(Entry(0), "255 0 0");
  EXPECT_EQ(Entry(1), "0 0 0");
  ASSERT_EQ(Run("8 1 true [8 0 0 1 0 0] <0f> imagemask"), 0);
  ASSERT_EQ(Run("<< /ImageType 1 /Width 8 /Height 1 /ImageMatrix [8 0 0 1 0 0] /Decode [1 0] /DataSource <0f> >> imagemask"), 0);
  EXPECT_EQ(ErrorOf("<< /ImageType 1 /Width 8 /Height 1 /ImageMatrix [8 0 0 1 0 0] /Decode [0 0] /DataSource <0f> >> imagemask"),
            "rangecheck");
  ASSERT_EQ(g_got.rows.size(), 3u);
  EXPECT_EQ(Hex(g_got.rows[0]), "0f");
  EXPECT_EQ(Hex(g_got.rows[1]), "f0");
  EXPECT_EQ(Hex(g_got.rows[2]), "f0");
  EXPECT_EQ(g_got.image.ImageMask, 1u);
}

// ---- Colour rows -------------------------------------------------------------------------------

TEST_F(ImagePipeline, ColourRowsArriveAsRgb) {
  // Each case draws one row and compares it in hex. CMYK becomes RGB by subtracting the ink and
  // the black from 255 and stopping at 0: 00000040 gives 255 - 64 = bf in all three, and 00ff0010
  // gives ef 00 ef.
  struct Case {
    // For the DeviceN programs, work out the transform on the stack. With { 0 } tints A B become
    // red A, green B, blue 0. The three-colorant transform turns c m s into s+c, m, s, 0 as CMYK,
    // so 0000ff is cyan plus yellow and gives green. The four-colorant transform keeps the last
    // tint as red, which arrives third when blue comes first.
    const char* program;
    uint32_t conversion;
    // Narrow samples are widened to the full byte range: 4-bit values are multiplied by 17, so 8
    // becomes 88, and 2-bit values by 85. The byte e4 holds 3 2 1 0, so the first pixel is ff aa
    // 55 and the last 0 begins the second pixel.
    const char* row;
  } cases[] = {
      // 8-bit RGB through Decode [1 0 ...] (inverted).
      {"<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /Decode [1 0 1 0 1 0] /ImageMatrix [2 0 0 1 0 0] "
       "/DataSource <ff0000 102030> >> image",
       3, "00ffffefdfcf"},
      // 4-bit RGB widened before the tables.
      {"2 1 4 [2 0 0 1 0 0] <f08 0f1> false 3 colorimage", 3, "ff008800ff11"},
      // 2-bit RGB.
      {"<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 2 /ImageMatrix [2 0 0 1 0 0] /DataSource <e4 00> >> image",
       3, "ffaa55000000"},
      // CMYK to RGB, red first, and blue first.
      {"/DeviceCMYK setcolorspace << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [2 0 0 1 0 0] "
       "/DataSource <ff000000 00000040> >> image",
       3, "00ffffbfbfbf"},
      {"2 1 8 [2 0 0 1 0 0] <ff000000 00ff0010> false 4 colorimage", 7, "ffff00ef00ef"},
      // DeviceN tints of two, three and four colorants through their transform, and the tints
      // themselves to a driver without conversion.
      {"[/DeviceN [/A /B] /DeviceRGB { 0 }] setcolorspace << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 "
       "/Decode [1 0 0 1] /ImageMatrix [2 0 0 1 0 0] /DataSource <ffff 0000> >> image",
       3, "00ff00ff0000"},
      {"[/DeviceN [/Cyan /Magenta /Spot] /DeviceCMYK { dup 4 -1 roll add 3 1 roll 0 }] setcolorspace "
       "<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix [2 0 0 1 0 0] "
       "/DataSource <0000ff ff0000> >> image",
       3, "00ff0000ffff"},
      {"[/DeviceN [/A /B /C /D] /DeviceRGB { 4 1 roll pop pop pop 0 0 }] setcolorspace << /ImageType 1 /Width 2 "
       "/Height 1 /BitsPerComponent 4 /Decode [0 1 0 1 0 1 0 1] /ImageMatrix [2 0 0 1 0 0] /DataSource <000f 0000> >> image",
       7, "0000ff000000"},
      {"[/DeviceN [/A /B] /DeviceRGB { 0 }] setcolorspace << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 "
       "/Decode [0 1 0 1] /ImageMatrix [2 0 0 1 0 0] /DataSource <ff00 4080> >> image",
       0, "ff004080"},
      // Without conversion the samples come as they are.
      {"2 1 8 [2 0 0 1 0 0] <010203 040506> false 3 colorimage", 0, "010203040506"},
  };
  for (const Case& c : cases) {
    // A fresh record drops the previous case's row. The conversion has to be set after that and
    // before the program runs, because CBegin reads it when the image begins.
    g_got = Received{};
    g_got.conversion = c.conversion;
    // The colour space outlives a case, so every case starts from DeviceRGB. The cases that set
    // none themselves need its three components, and would otherwise inherit CMYK or DeviceN from
    // an earlier one.
    ASSERT_EQ(Run(std::string("/DeviceRGB setcolorspace ") + c.program), 0) << c.program;
    ASSERT_EQ(g_got.rows.size(), 1u) << c.program;
    EXPECT_EQ(Hex(g_got.rows[0]), c.row) << c.program;
  }
}

TEST_F(ImagePipeline, SeveralSourcesAreInterleaved) {
  // With true each component has its own string. The first pixel takes the first byte of each
  // plane, 01 03 05, and the second takes 02 04 06.
  ASSERT_EQ(Run("2 1 8 [2 0 0 1 0 0] <0102> <0304> <0506> true 3 colorimage"), 0);
  ASSERT_EQ(g_got.rows.size(), 1u);
  EXPECT_EQ(Hex(g_got.rows[0]), "010305020406");
  // Planes of 4 bits are interleaved sample by sample.
  g_got = Received{};
  // Conversion 0 keeps the samples at 4 bits, so the interleaving can be seen digit by digit: 12,
  // 34 and 56 become 1 3 5 followed by 2 4 6.
  g_got.conversion = 0;
  ASSERT_EQ(Run("2 1 4 [2 0 0 1 0 0] <12> <34> <56> true 3 colorimage"), 0);
  ASSERT_EQ(g_got.rows.size(), 1u);
  EXPECT_EQ(Hex(g_got.rows[0]), "135246");
  EXPECT_EQ(ErrorOf("2 1 8 [2 0 0 1 0 0] <0102> false 2 colorimage"), "rangecheck");
}

TEST_F(ImagePipeline, ColourKeysReachTheDriver) {
  // One gray component with a MaskColor of two numbers is a range from 10 to 20. The values reach
  // the driver in sample units, not scaled by Decode.
  ASSERT_EQ(Run("<< /ImageType 4 /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [2 0 0 1 0 0] /MaskColor [10 20] "
                "/DataSource <0a30> >> image"),
            0);
  EXPECT_EQ(g_got.image.ImageType, 4u);
  ASSERT_EQ(g_got.image.MaskColorCount, 2u);
  EXPECT_EQ(g_got.image.MaskColorValues[0], 10);
  EXPECT_EQ(g_got.image.MaskColorValues[1], 20);
}

// ---- Checks ------------------------------------------------------------------------------------

TEST_F(ImagePipeline, BadImagesAreRefused) {
  // Each program breaks one rule and names the error it must leave. For example, 100000 by 100000
  // samples of 8 bits would be 10,000,000,000 bytes, more than 32 bits can count, and gives
  // limitcheck; four Decode numbers for a single gray component give rangecheck.
  struct Case {
    const char* program;
    const char* error;
  } cases[] = {
      {"<< /ImageType 3 /InterleaveType 1 >> image", "rangecheck"},
      {"<< /ImageType 3 /InterleaveType 3 /DataDict 1 >> image", "typecheck"},
      {"<< /ImageType 2 >> image", "rangecheck"},
      {"<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 16 /ImageMatrix [1 0 0 1 0 0] /DataSource <0000> >> image",
       "rangecheck"},
      {"<< /ImageType 1 /Width -1 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource <00> >> image",
       "rangecheck"},
      {"<< /ImageType 1 /Width 100000 /Height 100000 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource <00> >> image",
       "limitcheck"},
      {"<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /Decode [0 1 0 1] "
       "/DataSource <00> >> image",
       "rangecheck"},
      {"<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /DataSource <00> >> image", "typecheck"},
      {"[/DeviceN [/A /B /C /D /E] /DeviceGray { pop pop pop pop }] setcolorspace << /ImageType 1 /Width 1 /Height 1 "
       "/BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /MultipleDataSources true /DataSource [<00> <00> <00> <00> <00>] >> image",
       "rangecheck"},
      {"[/Pattern] setcolorspace << /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] "
       "/DataSource <00> >> image",
       "undefinedresult"},
      {"1 1 3 [1 0 0 1 0 0] <00> image", "rangecheck"},
      {"1 1 8 [1 0 0 1 0 0] 5 image", "typecheck"},
      {"1 1 8 [1 0 0 1 0 0] <00> false 2 colorimage", "rangecheck"},
  };
  for (const Case& c : cases) {
    // Some cases leave a DeviceN or Pattern colour space behind, which would change the outcome of
    // the cases after them.
    Run("/DeviceGray setcolorspace");
    // The depth is taken after the colour space is set. An operator that removed more than its own
    // operands would disturb the mark that ErrorOf relies on, or what lies below it.
    int before = PS_VStackCount;
    EXPECT_EQ(ErrorOf(c.program), c.error) << c.program;
    EXPECT_EQ(PS_VStackCount, before) << c.program;
  }
  EXPECT_EQ(Messages("InterleaveType != 3"), 1);
  // Every refusal has to come before the driver is told about an image, since a begin would need a
  // matching end.
  EXPECT_EQ(g_got.begins, 0);
}

TEST_F(ImagePipeline, InvisibleImagesConsumeTheirData) {
  // The clip path is a small triangle near (1000, 1000), while the image fills the unit square at
  // the origin, so nothing of it can show. The doubled backslashes leave octal escapes for the
  // PostScript scanner.
  ASSERT_EQ(Run("/src (\\001\\002\\003\\004) def gsave 1000 1000 moveto 1010 1000 lineto 1010 1010 lineto closepath clip "
                "2 1 8 [2 0 0 1 0 0] src 0 2 getinterval image grestore"),
            0);
  EXPECT_EQ(g_got.begins, 0);
  EXPECT_EQ(g_got.ends, 0);
  // A singular matrix paints nothing either, and the data is read all the same.
  ASSERT_EQ(Run("/f (\\001\\002\\003) 0 () /SubFileDecode filter def 2 1 8 [0 0 0 0 0 0] f image f read"), 0);
  EXPECT_EQ(g_got.begins, 0);
  ASSERT_GE(PS_VStackCount, 2);
  // After a successful read the stack holds the byte and then true, so the byte is second from the
  // top. The image needs 2 x 1 bytes and has used 1 and 2, which leaves 3.
  EXPECT_EQ(PS_VStack[PS_VStackCount - 2].value.i, 3);
}

TEST_F(ImagePipeline, AShortSourceIsReportedOnce) {
  // The image needs 16 bytes and the source has 8, enough for two rows. The driver still gets all
  // four rows, and the message comes once rather than once for each missing row.
  ASSERT_EQ(Run("4 4 8 [4 0 0 4 0 0] <0102030405060708> image"), 0);
  EXPECT_EQ(g_got.rows.size(), 4u);
  EXPECT_EQ(Messages("Prematurely EOF"), 1);
}

// ---- DCTDecode ---------------------------------------------------------------------------------

class DCTFilter : public ImagePipeline {
 protected:
  // Makes the files once for the suite. The .raw files are PIL's own decoding of the JPEG files,
  // which makes them the reference the filter is compared with, and cut.jpg is the first two
  // thirds of noise.jpg. The random seed is fixed so that each run makes the same picture.
  // ImagePage inherits this function and so gets the files too.
  static void SetUpTestSuite() {
    std::string script = g_dir + "/make.py";
    testsupport::WriteFile(script,
                           "import sys\n"
                           "from PIL import Image\n"
                           "d = sys.argv[1]\n"
                           "rgb = Image.new('RGB', (40, 30))\n"
                           "rgb.putdata([((x * 6) % 256, (y * 8) % 256, ((x + y) * 3) % 256) for y in range(30) for x in range(40)])\n"
                           "rgb.save(d + '/rgb.jpg', quality=92)\n"
                           "gray = Image.new('L', (33, 17))\n"
                           "gray.putdata([(x * 7 + y * 3) % 256 for y in range(17) for x in range(33)])\n"
                           "gray.save(d + '/gray.jpg', quality=85)\n"
                           "open(d + '/rgb.raw', 'wb').write(Image.open(d + '/rgb.jpg').tobytes())\n"
                           "open(d + '/gray.raw', 'wb').write(Image.open(d + '/gray.jpg').tobytes())\n"
                           "import random\n"
                           "random.seed(7)\n"
                           "noise = Image.new('RGB', (64, 48))\n"
                           "noise.putdata([(random.randrange(256), random.randrange(256), x * 4) for y in range(48) for x in range(64)])\n"
                           "noise.save(d + '/noise.jpg', quality=90)\n"
                           "b = open(d + '/noise.jpg', 'rb').read()\n"
                           "open(d + '/cut.jpg', 'wb').write(b[: len(b) * 2 // 3])\n"
                           "open(d + '/empty.jpg', 'wb').write(b'')\n");
    std::string out;
    made_ = testsupport::Run({"/usr/bin/python3", script, g_dir}, {}, &out) == 0;
  }
  void SetUp() override {
    ImagePipeline::SetUp();
    // The base SetUp has already run, so the TearDown that still follows a skip finds the state it
    // expects.
    if (!made_) GTEST_SKIP() << "PIL could not make the JPEG files";
  }
  // Reads through the filter into a string of the given size and returns the part that was filled;
  // the pop drops readstring's boolean. A size above the expected length also reveals surplus
  // output: 8000 is used for 40 x 30 x 3 = 3600 bytes. The result "?" stands for an interpreter
  // error, which keeps it apart from empty output.
  static std::string Decoded(const std::string& file, int size) {
    char text[512];
    snprintf(text, sizeof text, "(%s/%s) (r) file /DCTDecode filter %d string readstring pop", g_dir.c_str(),
             file.c_str(), size);
    if (Run(text) != 0 || PS_VStackCount < 1) return "?";
    PSObject* s = &PS_VStack[PS_VStackCount - 1];
    std::string r(reinterpret_cast<const char*>(s->value.bytes), s->length);
    PS_VStackCount--;
    return r;
  }
  static bool made_;
};
bool DCTFilter::made_ = false;

TEST_F(DCTFilter, DecodesAsPilDoes) {
  std::string rgb = testsupport::ReadFile(g_dir + "/rgb.raw");
  std::string gray = testsupport::ReadFile(g_dir + "/gray.raw");
  ASSERT_EQ(rgb.size(), 40u * 30 * 3);
  // The strings are compared inside EXPECT_TRUE so that a mismatch does not print thousands of
  // binary bytes.
  EXPECT_TRUE(Decoded("rgb.jpg", 8000) == rgb);
  EXPECT_TRUE(Decoded("gray.jpg", 1000) == gray);
}

TEST_F(DCTFilter, TwoJpegsReadByTurnsStayApart) {
  std::string rgb = testsupport::ReadFile(g_dir + "/rgb.raw");
  std::string gray = testsupport::ReadFile(g_dir + "/gray.raw");
  // Ten rounds take one row from each file in turn, 120 bytes of RGB and 33 of gray. In each round
  // the first pop removes the loop variable, and the two after each readstring remove its string
  // and boolean. That uses up 1200 and 330 bytes, so the final reads must return exactly what
  // follows them; decoder state shared between the filters would mix the pictures.
  std::string program = "/a (" + g_dir + "/rgb.jpg) (r) file /DCTDecode filter def /b (" + g_dir +
                        "/gray.jpg) (r) file /DCTDecode filter def /sa 3600 string def /sb 561 string def "
                        "0 1 9 { pop a 120 string readstring pop pop b 33 string readstring pop pop } for "
                        "a sa readstring pop b sb readstring pop";
  ASSERT_EQ(Run(program), 0);
  ASSERT_GE(PS_VStackCount, 2);
  PSObject* sa = &PS_VStack[PS_VStackCount - 2];
  PSObject* sb = &PS_VStack[PS_VStackCount - 1];
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(sa->value.bytes), sa->length) == rgb.substr(1200));
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(sb->value.bytes), sb->length) == gray.substr(330));
}

TEST_F(DCTFilter, TruncatedAndEmptyData) {
  std::string cut = Decoded("cut.jpg", 20000);
  EXPECT_EQ(cut.size(), 64u * 48 * 3);  // the missing part is made up by the decoder
  EXPECT_GE(Messages("WARNING-DCTDecode"), 1);
  g_messages.clear();
  // An empty file is an end of data: the result is "", not the "?" that an interpreter error would
  // give.
  EXPECT_EQ(Decoded("empty.jpg", 100), "");
  EXPECT_EQ(Messages("Empty JPEG input"), 1);
  // Garbage is an end of data, not an interpreter error.
  ASSERT_EQ(Run("(not a jpeg at all) /DCTDecode filter 10 string readstring exch length"), 0);
}

TEST_F(DCTFilter, ImagesOfJpegDataAndInlineData) {
  ASSERT_EQ(Run("/DeviceRGB setcolorspace << /ImageType 1 /Width 40 /Height 30 /BitsPerComponent 8 /ImageMatrix [40 0 0 30 0 0] "
                "/DataSource (" + g_dir + "/rgb.jpg) (r) file /DCTDecode filter >> image"),
            0);
  // The encoding is reported even though this driver declines the data, and the 30 decoded rows
  // then arrive as usual.
  EXPECT_EQ(g_got.encoding, 1);
  ASSERT_EQ(g_got.rows.size(), 30u);
  std::string rgb = testsupport::ReadFile(g_dir + "/rgb.raw");
  // The last row begins at byte 29 * 120 = 3480. A decoder that lost or repeated a row on the way
  // would show here.
  EXPECT_TRUE(g_got.rows[29] == rgb.substr(29 * 120, 120));
  // JPEG data inside a PostScript file: what follows the data is still read by the interpreter.
  std::string page = "/DeviceGray setcolorspace 33 17 8 [33 0 0 17 0 0] currentfile /DCTDecode filter image\n" +
                     testsupport::ReadFile(g_dir + "/gray.jpg") + "\n/after 42 def\n";
  testsupport::WriteFile(g_dir + "/inline.ps", page);
  g_got = Received{};
  ASSERT_EQ(Run("(" + g_dir + "/inline.ps) run after"), 0);
  EXPECT_EQ(g_got.rows.size(), 17u);
  ASSERT_GE(PS_VStackCount, 1);
  // The 42 proves that the definition after the JPEG data was executed. The filter has to leave
  // currentfile just behind the image: bytes it read ahead and kept would be missing from the
  // program text.
  EXPECT_EQ(PS_VStack[PS_VStackCount - 1].value.i, 42);
}

TEST_F(DCTFilter, ADriverTakingTheDataGetsExactlyTheSourceBytes) {
  // CBegin checks this flag when the image begins, so it has to be set before the program runs.
  g_got.take = true;
  ASSERT_EQ(Run("/DeviceRGB setcolorspace 40 30 8 [40 0 0 30 0 0] (" + g_dir + "/rgb.jpg) (r) file /DCTDecode filter false 3 colorimage"), 0);
  EXPECT_EQ(g_got.rows.size(), 0u);
  EXPECT_TRUE(testsupport::ReadFile(g_dir + "/target.bin") == testsupport::ReadFile(g_dir + "/rgb.jpg"))
      << testsupport::ReadFile(g_dir + "/target.bin").size() << " bytes of " << testsupport::ReadFile(g_dir + "/rgb.jpg").size();
  // CEnd has closed the slot by now, so a Target left standing would send a later image's data to
  // a closed file.
  EXPECT_EQ(Image_PassThrough.Target, nullptr);
}

// ---- CCITTFaxDecode ----------------------------------------------------------------------------

std::string Bits(std::initializer_list<const char*> parts) {
  // Joins the codes into one bit string, fills the last byte with 0 bits and packs the most
  // significant bit first. "10011" becomes 10011000, the byte 98.
  std::string all;
  for (const char* p : parts) all += p;
  while (all.size() % 8) all += '0';
  std::string bytes;
  for (size_t i = 0; i < all.size(); i += 8) bytes += static_cast<char>(std::stoi(all.substr(i, 8), nullptr, 2));
  return bytes;
}

class CCITTFilter : public ImagePipeline {
 protected:
  // Runs the data through a file and the filter; params is the text between << and >>. As in
  // DCTFilter::Decoded, "?" is an error and a short result is the end of the data. Output beyond
  // size is cut off, so size has to exceed what a test expects.
  static std::string Decode(const std::string& data, const std::string& params, int size = 4000) {
    testsupport::WriteFile(g_dir + "/fax.bin", data);
    std::string program = "(" + g_dir + "/fax.bin) (r) file << " + params + " >> /CCITTFaxDecode filter " +
                          std::to_string(size) + " string readstring pop";
    if (Run(program) != 0 || PS_VStackCount < 1) return "?";
    PSObject* s = &PS_VStack[PS_VStackCount - 1];
    std::string r(reinterpret_cast<const char*>(s->value.bytes), s->length);
    PS_VStackCount--;
    return r;
  }
};

TEST_F(CCITTFilter, HandMadeCodes) {
  // White 8: 10011.
  EXPECT_EQ(Hex(Decode(Bits({"10011"}), "/Columns 8")), "ff");
  // Without BlackIs1 a white pixel is a 1 bit, so an all-white row is ff. The parameter inverts
  // the output and not the meaning of the codes.
  EXPECT_EQ(Hex(Decode(Bits({"10011"}), "/Columns 8 /BlackIs1 true")), "00");
  // White 3 black 2 white 3: 1000 11 1000.
  EXPECT_EQ(Hex(Decode(Bits({"1000", "11", "1000"}), "/Columns 8")), "e7");
  // Rows that begin with end-of-line codes, and a K > 0 stream's tag bits with and without them.
  EXPECT_EQ(Hex(Decode(Bits({"000000000001", "1000", "11", "1000", "000000000001", "10011"}), "/Columns 8")), "e7ff");
  // After each end-of-line code a tag bit tells how the row is coded: 1 for one-dimensional and 0
  // for two-dimensional. The second row's 111 is three V0 codes, which repeat the reference row's
  // changes at columns 3, 5 and 8, so e7 comes out again.
  EXPECT_EQ(Hex(Decode(Bits({"000000000001", "1", "1000", "11", "1000", "000000000001", "0", "111"}), "/K 2 /Columns 8")),
            "e7e7");
  EXPECT_EQ(Hex(Decode(Bits({"1", "1000", "11", "1000", "0", "111"}), "/K 2 /Columns 8")), "e7e7");
  // Two end-of-line codes end the data; so does one at the start that nothing follows.
  EXPECT_EQ(Decode(Bits({"000000000001", "000000000001", "10011"}), "/Columns 8"), "");
  // The white row behind the two end-of-line codes is not decoded, so a single ff is the whole
  // output.
  EXPECT_EQ(Hex(Decode(Bits({"10011", "000000000001", "000000000001", "10011"}), "/Columns 8")), "ff");
  // Two-dimensional: V0 copies the reference line (all white: one V0 ends the row).
  EXPECT_EQ(Hex(Decode(Bits({"1", "001", "1000", "11", "1", "1"}), "/K -1 /Columns 8")), "ffe7");
  // A row shorter than Columns ends with the tail bits 0; columns beyond a byte.
  EXPECT_EQ(Hex(Decode(Bits({"0111"}), "/Columns 2")), "c0");
  // White 10 and black 2 fill the 12 columns: 11111111 1100, and four padding bits complete the
  // second byte as c0.
  EXPECT_EQ(Hex(Decode(Bits({"00111", "11"}), "/Columns 12")), "ffc0");
}

TEST_F(CCITTFilter, DamagedDataStaysInsideItsRows) {
  std::string noise;
  // A fixed start value makes the noise the same in every run. The unsigned arithmetic wraps by
  // definition, and the byte is taken from bit 16 upwards because the low bits of such a generator
  // repeat quickly.
  unsigned v = 12345;
  for (int i = 0; i < 3000; i++) {
    v = v * 1103515245u + 12345u;
    noise += static_cast<char>(v >> 16);
  }
  // The widths include a single column and others that do not fill whole bytes, with all three
  // coding schemes. Any output is accepted; the check is that noise raises no interpreter error.
  for (const char* params : {"/Columns 17", "/K -1 /Columns 33", "/K 4 /Columns 5", "/K -1 /Columns 1", "/Columns 2000"}) {
    std::string out = Decode(noise, params, 65535);
    EXPECT_NE(out, "?") << params;
  }
  EXPECT_EQ(ErrorOf("(abc) << /Columns 0 >> /CCITTFaxDecode filter"), "rangecheck");
  EXPECT_EQ(ErrorOf("(abc) << /Columns 40000 >> /CCITTFaxDecode filter"), "rangecheck");
  EXPECT_EQ(ErrorOf("5 << >> /CCITTFaxDecode filter"), "typecheck");
  // A Columns that is no integer counts as the default.
  ASSERT_EQ(Run("(abc) << /Columns 8.0 >> /CCITTFaxDecode filter closefile"), 0);
}

// Rows of a test picture, packed, white 1, tail bits 0.
std::string Picture(int columns, int rows) {
  std::string out;
  // Rounded up to whole bytes: 101 columns take 13 bytes, which leaves 3 tail bits.
  size_t bytes = static_cast<size_t>(columns + 7) / 8;
  for (int y = 0; y < rows; y++) {
    std::string row(bytes, '\0');
    for (int x = 0; x < columns; x++) {
      bool black = ((x / 7 + y / 3) % 3 == 0) || (x > y * 2 && x < y * 2 + 5) || (y == 5) || (x * x + y * y < 90);
      // The row starts as zeros and only white pixels set a bit, so black pixels and tail bits
      // stay 0, the form the filter produces when BlackIs1 is not set.
      if (!black) row[static_cast<size_t>(x / 8)] = static_cast<char>(row[static_cast<size_t>(x / 8)] | (0x80 >> (x % 8)));
    }
    out += row;
  }
  return out;
}

TEST_F(CCITTFilter, StreamsOfGhostscriptsEncoder) {
  if (!std::filesystem::exists("/usr/bin/gs")) GTEST_SKIP() << "no Ghostscript";
  const int columns = 101, rows = 23;
  std::string picture = Picture(columns, rows);
  testsupport::WriteFile(g_dir + "/picture.bin", picture);
  struct Case {
    const char* params;
  } cases[] = {{"/K 0"}, {"/K -1"}, {"/K 0 /EndOfLine true"}, {"/K 2 /EndOfLine true"},
               {"/K -1 /EncodedByteAlign true"}, {"/K 0 /EncodedByteAlign true"}, {"/K -1 /EndOfBlock false"}};
  for (const Case& c : cases) {
    // The same parameters go to Ghostscript's encoder and to the filter here, so a decoded stream
    // must equal the picture: 13 bytes by 23 rows, 299 in all. Rows also matters when EndOfBlock
    // is false, because no end code then marks the end of the data.
    std::string params = std::string(c.params) + " /Columns " + std::to_string(columns) + " /Rows " + std::to_string(rows);
    // closefile has to come before quit, since closing the encoder is what completes the stream.
    // Ghostscript runs with -dNOSAFER because the program opens files by name.
    std::string ps = "/out (" + g_dir + "/fax.enc) (w) file << " + params + " >> /CCITTFaxEncode filter def "
                     "out (" + g_dir + "/picture.bin) (r) file 100000 string readstring pop writestring out closefile quit\n";
    testsupport::WriteFile(g_dir + "/encode.ps", ps);
    std::string log;
    ASSERT_EQ(testsupport::Run({"/usr/bin/gs", "-q", "-dNOSAFER", "-dNODISPLAY", "-dBATCH", g_dir + "/encode.ps"}, {}, &log), 0)
        << log;
    std::string encoded = testsupport::ReadFile(g_dir + "/fax.enc");
    // The size is far above the 299 bytes expected, so rows decoded past the end would make the
    // strings differ.
    std::string ours = Decode(encoded, params, 65535);
    EXPECT_TRUE(ours == picture) << c.params << ": " << ours.size() << " bytes of " << picture.size();
  }
}

TEST_F(CCITTFilter, PassThroughAndParameterText) {
  std::string data = Bits({"1000", "11", "1000", "1000", "11", "1000"});
  testsupport::WriteFile(g_dir + "/pass.bin", data);
  g_got.take = true;
  ASSERT_EQ(Run("8 2 true [8 0 0 2 0 0] (" + g_dir + "/pass.bin) (r) file << /Columns 8 /Rows 2 /K 0 >> /CCITTFaxDecode filter imagemask"), 0);
  EXPECT_EQ(g_got.encoding, 2);
  // K 0 is the default and is left out of the text. BlackIs1 true is not in the dictionary; it
  // comes from the polarity true of imagemask. The encoded bytes cannot be inverted as rows are,
  // so the inversion has to travel in the parameters.
  EXPECT_EQ(g_got.params, "/Columns 8/Rows 2/BlackIs1 true");
  EXPECT_TRUE(testsupport::ReadFile(g_dir + "/target.bin") == data);
  g_got = Received{};
  ASSERT_EQ(Run("8 2 1 [8 0 0 2 0 0] (" + g_dir + "/pass.bin) (r) file << /Columns 8 /K -1 /EncodedByteAlign true >> "
                "/CCITTFaxDecode filter image"),
            0);
  // No Rows and no BlackIs1 here, because the dictionary has no Rows and image has no polarity.
  // The new record leaves take false, yet the parameter text is still offered to the driver.
  EXPECT_EQ(g_got.params, "/K -1/EncodedByteAlign true/Columns 8");
}



// ---- The page against Ghostscript ----------------------------------------------------------------

// Sample data: w x h samples of n components at `bits` (1, 2, 4 or 8), from a pattern of x and y.
std::string Samples(int w, int h, int n, int bits, int seed) {
  std::string out;
  int top = (1 << bits) - 1;
  for (int y = 0; y < h; y++) {
    int acc = 0, filled = 0;
    std::string row;
    for (int x = 0; x < w; x++)
      for (int c = 0; c < n; c++) {
        // The remainder keeps a sample within 0..top, and c and seed make the components and the
        // cells differ. With x 1, y 0, c 0, seed 1 and 8 bits: (3 + 7) * 37 / 16 = 23.
        int v = ((x * (3 + c) + y * (5 + 2 * c) + seed * 7) * 37 / 16) % (top + 1);
        acc = acc << bits | v;
        filled += bits;
        // The widths 1, 2, 4 and 8 divide 8, so filled meets 8 exactly and no sample crosses a
        // byte boundary. Another width would break this.
        if (filled == 8) row += static_cast<char>(acc), acc = 0, filled = 0;
      }
    // Each row starts on a byte boundary, as image data requires. A leftover of 4 bits is moved to
    // the upper half of its byte.
    if (filled) row += static_cast<char>(acc << (8 - filled));
    out += row;
  }
  return out;
}

// Bytes brought into 0..31 (for the colour key's gray picture).
std::string Small(std::string bytes) {
  // The cast comes first because the remainder of a negative char would be negative. Decode [0 8]
  // in the colour key cell then spreads 0..31 over nearly the full range: 31 * 8 / 255 is about
  // 0.97.
  for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) % 32);
  return bytes;
}

std::string HexString(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out = "<";
  for (unsigned char c : bytes) out += d[c >> 4], out += d[c & 15];
  return out + ">";
}

// Sixteen pictures in a grid of 128-point cells, 8 points a sample, so that at 36 dpi samples
// fall on whole pixels: depths, colour spaces, masks, a colour key, rotated and skewed
// placements, JPEG and fax data.
std::string ComparisonPage(const std::string& dir) {
  // Four columns 144 points apart and rows 180 points apart, counted from the top, each scaled so
  // that a cell is the unit square. Cell 0 has its lower left corner at (20, 612) and cell 15 at
  // (452, 72), which keeps all of them on a 612 x 792 page.
  std::string p = "%!PS\n/cell { /n exch def n 4 mod 144 mul 20 add 740 n 4 idiv 180 mul sub 128 sub translate 128 128 scale } def\n";
  // The gsave and grestore around each body keep its colour space, colour and matrix from reaching
  // the next cell.
  auto add = [&](int cell, const std::string& body) {
    p += "gsave " + std::to_string(cell) + " cell " + body + " grestore\n";
  };
  // The matrix [16 0 0 -16 0 16] maps the top of the unit square to row 0, so the first row of the
  // data is drawn uppermost.
  add(0, "16 16 8 [16 0 0 -16 0 16] " + HexString(Samples(16, 16, 1, 8, 1)) + " image");
  add(1, "<< /ImageType 1 /Width 16 /Height 16 /BitsPerComponent 1 /Decode [1 0] /ImageMatrix [16 0 0 -16 0 16] /DataSource " +
             HexString(Samples(16, 16, 1, 1, 2)) + " >> image");
  add(2, "16 16 2 [16 0 0 -16 0 16] " + HexString(Samples(16, 16, 1, 2, 3)) + " image");
  add(3, "16 16 4 [16 0 0 -16 0 16] " + HexString(Samples(16, 16, 3, 4, 4)) + " false 3 colorimage");
  add(4, "16 16 8 [16 0 0 -16 0 16] " + HexString(Samples(16, 16, 3, 8, 5)) + " false 3 colorimage");
  add(5, "16 16 8 [16 0 0 -16 0 16] " + HexString(Samples(16, 16, 4, 8, 6)) + " false 4 colorimage");
  add(6, "[/Indexed /DeviceRGB 15 <ff0000 00ff00 0000ff ffff00 00ffff ff00ff 808080 000000 "
         "800000 008000 000080 808000 008080 800080 c0c0c0 ffffff>] setcolorspace "
         "<< /ImageType 1 /Width 16 /Height 16 /BitsPerComponent 4 /Decode [0 15] /ImageMatrix [16 0 0 -16 0 16] /DataSource " +
             HexString(Samples(16, 16, 1, 4, 7)) + " >> image");
  // The transform turns a tint t into red t/2, green 1 - t and blue 0.2, so each tint has a colour
  // of its own.
  add(7, "[/Separation /Spot /DeviceRGB { dup 0.5 mul exch 1 exch sub 0.2 }] setcolorspace "
         "<< /ImageType 1 /Width 16 /Height 16 /BitsPerComponent 8 /Decode [0 1] /ImageMatrix [16 0 0 -16 0 16] /DataSource " +
             HexString(Samples(16, 16, 1, 8, 8)) + " >> image");
  add(8, "1 0 0 setrgbcolor 16 16 false [16 0 0 -16 0 16] " + HexString(Samples(16, 16, 1, 1, 9)) + " imagemask");
  add(9, "0 0 1 setrgbcolor 16 16 true [16 0 0 -16 0 16] " + HexString(Samples(16, 16, 1, 1, 10)) + " imagemask");
  // The green rectangle lies beneath the image, so samples from 10 to 20, which the colour key
  // leaves out, show green instead of a gray.
  add(10, "0 0.6 0 setrgbcolor 0 0 1 1 rectfill /DeviceGray setcolorspace << /ImageType 4 /Width 16 /Height 16 "
          "/BitsPerComponent 8 /Decode [0 8] /MaskColor [10 20] /ImageMatrix [16 0 0 -16 0 16] /DataSource " +
              HexString(Small(Samples(16, 16, 1, 8, 11))) + " >> image");
  // The turn is about the middle of the cell. The diagonal of the square shrunk to 0.7 is about
  // 0.99, so the turned picture stays inside its cell.
  add(11, "0.5 0.5 translate 30 rotate 0.7 0.7 scale -0.5 -0.5 translate 16 16 8 [16 0 0 -16 0 16] " +
              HexString(Samples(16, 16, 3, 8, 12)) + " false 3 colorimage");
  // The skew moves the top edge right by 0.4. With the width reduced to 0.7 the picture reaches
  // 1.1 cells, about 141 points, and so ends before the next column at 144.
  add(12, "[1 0 0.4 1 0 0] concat 0.7 1 scale 16 16 8 [16 0 0 -16 0 16] " + HexString(Samples(16, 16, 1, 8, 13)) + " image");
  add(13, "/DeviceRGB setcolorspace << /ImageType 1 /Width 40 /Height 30 /BitsPerComponent 8 /Decode [0 1 0 1 0 1] "
          "/ImageMatrix [40 0 0 -30 0 30] /DataSource (" + dir + "/rgb.jpg) (r) file /DCTDecode filter >> image");
  add(14, "33 17 8 [33 0 0 -17 0 17] (" + dir + "/gray.jpg) (r) file /DCTDecode filter image");
  // Picture() writes black as 0 and polarity false paints the 0 bits, so the mask shows the black
  // pixels. The file page.fax has to exist before the page is run.
  add(15, "0 0 0 setrgbcolor 101 23 false [101 0 0 -23 0 23] (" + dir +
              "/page.fax) (r) file << /K -1 /Columns 101 /Rows 23 >> /CCITTFaxDecode filter imagemask");
  return p + "showpage\n";
}

// Derives from DCTFilter for the JPEG files that the page opens, and for the skip when they could
// not be made.
class ImagePage : public DCTFilter {};

TEST_F(ImagePage, AgainstGhostscriptInBlocks) {
  if (!std::filesystem::exists("/usr/bin/gs")) GTEST_SKIP() << "no Ghostscript";
  // The fax picture, encoded by Ghostscript.
  testsupport::WriteFile(g_dir + "/page.bits", Picture(101, 23));
  std::string ps = "/out (" + g_dir + "/page.fax) (w) file << /K -1 /Columns 101 /Rows 23 >> /CCITTFaxEncode filter def "
                   "out (" + g_dir + "/page.bits) (r) file 100000 string readstring pop writestring out closefile quit\n";
  testsupport::WriteFile(g_dir + "/encode.ps", ps);
  std::string log;
  ASSERT_EQ(testsupport::Run({"/usr/bin/gs", "-q", "-dNOSAFER", "-dNODISPLAY", "-dBATCH", g_dir + "/encode.ps"}, {}, &log), 0) << log;
  testsupport::WriteFile(g_dir + "/images.ps", ComparisonPage(g_dir));
  std::string out;
  // pagecompare.py gets the program to run and the page, and its exit status is the verdict; its
  // output appears when it fails. Ghostscript needs leave to read the scratch directory because
  // the page opens its JPEG and fax data there.
  int rc = testsupport::Run({"/usr/bin/python3", testsupport::SourceTree() + "/testsupport/pagecompare.py", "--pagerender",
                             testsupport::InstallationTree() + "/bin/pagerender", "-r", "36",
                             "--gs-arg=--permit-file-read=" + g_dir + "/", g_dir + "/images.ps"},
                            {}, &out);
  EXPECT_EQ(rc, 0) << out;
}

// Pixels of the screen driver's page: colour keys, masks, nearest samples when enlarging, a
// singular matrix.
TEST_F(ImagePipeline, TheScreenDriversPixels) {
  // The page is 200 x 100 points, drawn at 72 dpi so that one point is one pixel. PNG rows count
  // from the top, so what is drawn at y 50 to 100 is read back in rows 0 to 49.
  std::string ps =
      "0 1 0 setrgbcolor 0 0 200 100 rectfill\n"
      // Left: a colour-keyed gray image, sample 10 transparent, 0x80 drawn.
      "gsave 0 50 translate 100 50 scale /DeviceGray setcolorspace << /ImageType 4 /Width 2 /Height 1 "
      "/BitsPerComponent 8 /Decode [0 1] /MaskColor [10 20] /ImageMatrix [2 0 0 1 0 0] /DataSource <0a80> >> image grestore\n"
      // Right top: red through a mask of ones painting (polarity true), 4 samples.
      "gsave 100 50 translate 100 50 scale 1 0 0 setrgbcolor 4 1 true [4 0 0 1 0 0] <50> imagemask grestore\n"
      // Left bottom: black and white samples enlarged 50 times.
      "gsave 0 0 translate 100 50 scale 2 1 8 [2 0 0 1 0 0] <00ff> image grestore\n"
      // Right bottom: a singular image matrix draws nothing.
      "gsave 100 0 translate 100 50 scale 2 1 8 [0 0 0 0 0 0] <0000> image grestore\n"
      "showpage\n";
  testsupport::WriteFile(g_dir + "/pixels.ps", ps);
  std::string out;
  ASSERT_EQ(testsupport::Run({testsupport::InstallationTree() + "/bin/pagerender", "-r", "72", "-g", "200x100", "-o",
                              g_dir + "/pixels.png", g_dir + "/pixels.ps"},
                             {}, &out),
            0)
      << out;
  // The mask's four samples are 25 pixels wide and start at x 100, so 112 lies in the first and
  // 137 in the second. Columns 49 and 50 sit on either side of the edge between the enlarged black
  // and white samples, where smoothing would give a gray.
  std::string script = "from PIL import Image\nim = Image.open('" + g_dir + "/pixels.png').convert('RGB')\n"
                       "for x, y in [(25, 25), (75, 25), (112, 25), (137, 25), (49, 75), (50, 75), (150, 75)]:\n"
                       "    print('%d,%d=%02x%02x%02x' % ((x, y) + im.getpixel((x, y))))\n";
  testsupport::WriteFile(g_dir + "/pixels.py", script);
  ASSERT_EQ(testsupport::Run({"/usr/bin/python3", g_dir + "/pixels.py"}, {}, &out), 0) << out;
  EXPECT_NE(out.find("25,25=00ff00"), std::string::npos) << out;   // keyed: the green below
  EXPECT_NE(out.find("75,25=808080"), std::string::npos) << out;
  EXPECT_NE(out.find("112,25=00ff00"), std::string::npos) << out;  // sample 0 of 0101: untouched
  EXPECT_NE(out.find("137,25=ff0000"), std::string::npos) << out;  // sample 1: painted
  EXPECT_NE(out.find("49,75=000000"), std::string::npos) << out;
  EXPECT_NE(out.find("50,75=ffffff"), std::string::npos) << out;
  EXPECT_NE(out.find("150,75=00ff00"), std::string::npos) << out;
}

// An ImageType 3 mask finer than its image is drawn at its own resolution (as Ghostscript draws
// it): a 2 x 1 black image through a 4 x 2 checkerboard mask paints four of eight cells.
TEST_F(ImagePipeline, AMaskFinerThanItsImage) {
  // The mask bytes 50 and a0 are the rows 0101 and 1010, and with Decode [0 1] a 0 lets the image
  // paint. The matrix puts the first row at the bottom, so the top reads g k g k and the bottom k
  // g k g.
  testsupport::WriteFile(g_dir + "/finemask.ps",
                         "0 1 0 setrgbcolor 0 0 200 100 rectfill\n"
                         "gsave 200 100 scale /DeviceGray setcolorspace << /ImageType 3 /InterleaveType 3\n"
                         " /DataDict << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /Decode [0 1]"
                         " /ImageMatrix [2 0 0 1 0 0] /DataSource <0000> >>\n"
                         " /MaskDict << /ImageType 1 /Width 4 /Height 2 /BitsPerComponent 1 /Decode [0 1]"
                         " /ImageMatrix [4 0 0 2 0 0] /DataSource <50a0> >> >> image grestore showpage\n");
  std::string out;
  ASSERT_EQ(testsupport::Run({testsupport::InstallationTree() + "/bin/pagerender", "-r", "72", "-g", "200x100", "-o",
                              g_dir + "/finemask.png", g_dir + "/finemask.ps"},
                             {}, &out),
            0)
      << out;
  testsupport::WriteFile(g_dir + "/finemask.py",
                         "from PIL import Image\nim = Image.open('" + g_dir + "/finemask.png').convert('RGB')\n"
                         "print(''.join('k' if im.getpixel((x, y)) == (0, 0, 0) else 'g' if im.getpixel((x, y)) == "
                         "(0, 255, 0) else '?' for y in (25, 75) for x in (25, 75, 125, 175)))\n");
  ASSERT_EQ(testsupport::Run({"/usr/bin/python3", g_dir + "/finemask.py"}, {}, &out), 0) << out;
  EXPECT_EQ(out, "gkgkkgkg\n");
}

// ---- Screen image cache ------------------------------------------------------------------------

struct CacheCalls {
  // Handles are numbered from 1 so that CSave does not hand out a null pointer.
  int saves = 0, restores = 0, frees = 0, next = 1;
  int lastX = 0, lastY = 0;
};
CacheCalls g_cache;
// Its address serves as a device context that is not null; the value is not used.
int g_hdc;

// The handle is just a number in pointer form. Nothing is allocated, so CFree has nothing to
// release and only counts.
void* CSave(int, int, int, int) {
  g_cache.saves++;
  return reinterpret_cast<void*>(static_cast<intptr_t>(g_cache.next++));
}
int CRestore(void*, int x, int y, int, int) {
  g_cache.restores++;
  g_cache.lastX = x, g_cache.lastY = y;
  return 1;
}
int CFree(void*) {
  g_cache.frees++;
  return 1;
}

// Adds counting cache entries to the driver, so that a test can tell a stored picture from a drawn
// one: a miss runs the procedure and raises drawn, while a hit raises restores.
class ImageCache : public ImagePipeline {
 protected:
  void SetUp() override {
    ImagePipeline::SetUp();
    cacheDriver_ = g_driver;
    cacheDriver_.CacheSave = CSave;
    cacheDriver_.CacheRestore = CRestore;
    cacheDriver_.CacheFree = CFree;
    cacheDriver_.hDC = &g_hdc;
    GC_Reset(&cacheDriver_, 0, 0xFFFFFF);
    Limits("32768", "128", "67108864");
    // The counters are cleared after Limits, whose reset of the cache could otherwise add frees to
    // them.
    g_cache = CacheCalls{};
    CachingAllowed = 1;
    // The area is made so large that the test pictures fall inside it; WhatIsNotKept narrows it to
    // check the edge.
    CacheArea[0] = CacheArea[1] = -1000000;
    CacheArea[2] = CacheArea[3] = 1000000;
    Run("/drawn 0 def");
  }
  // The cache is emptied first, while the driver that made its bitmaps is still the current
  // device. Caching is then switched off so that tests of other fixtures run without it.
  void TearDown() override {
    Imagecache_Reset();
    CachingAllowed = 0;
    ImagePipeline::TearDown();
  }
  // The settings are strings in the memory section. The reset after them makes the cache read them
  // again when it next starts up, and it also drops every entry.
  static void Limits(const char* index, const char* files, const char* bytes) {
    TNSetValue("memory", "MaxImageCacheIndex", index);
    TNSetValue("memory", "MaxImageCacheFiles", files);
    TNSetValue("memory", "MaxImageCacheSize", bytes);
    Imagecache_Reset();
  }
  // A picture file of its own, and .exec2cache drawing it at (x, y) with size w x h.
  static std::string Picture(const std::string& name) {
    // An existing file is left alone, because writing it again would change its time and turn a
    // hit into a stale entry. The content hardly matters, since the procedure given to .exec2cache
    // does the drawing.
    std::string path = g_dir + "/" + name;
    if (!std::filesystem::exists(path)) testsupport::WriteFile(path, "%!\n");
    return path;
  }
  // Passes the four corners of the box, starting at (x, y) and going round, then the key, the file
  // and the procedure. The default procedure counts its own runs, so Drawn() grows only on a miss.
  static int Draw(const std::string& file, int x, int y, int w = 100, int h = 50, const std::string& proc = "/drawn drawn 1 add def") {
    char corners[160];
    snprintf(corners, sizeof corners, "%d %d %d %d %d %d %d %d", x, y, x + w, y, x + w, y + h, x, y + h);
    return Run(std::string(corners) + " (k) (" + file + ") { " + proc + " } .exec2cache");
  }
  static int Drawn() {
    Run("drawn");
    int v = PS_VStack[PS_VStackCount - 1].value.i;
    PS_VStackCount--;
    return v;
  }
  // The graphics state is given a pointer to this member, so it must outlive the base TearDown,
  // which clears the device.
  OutputDriver cacheDriver_;
};

TEST_F(ImageCache, LimitsAreBroughtIntoTheirBounds) {
  struct Case {
    const char *index, *files, *bytes;
    int capacity, maxFiles;
    long long maxBytes;
  } cases[] = {{"1000", "2000", "1000000", 8192, 1024, 8388608},
               {"100000", "3", "100000000", 65536, 8, 100000000},
               {"", "", "", 32768, 128, 67108864}};
  // Values outside the bounds move to the nearest one: an index of 1000 becomes 8192 and 100000
  // becomes 65536, and 2000 files become 1024 and 3 become 8. A value within its bounds, such as
  // 100000000 bytes, stays as given.
  for (const Case& c : cases) {
    Limits(c.index, c.files, c.bytes);
    ASSERT_EQ(Imagecache_Init(), 1);
    int capacity, files;
    long long bytes;
    Imagecache_Limits(&capacity, &files, &bytes);
    EXPECT_EQ(capacity, c.capacity) << c.index;
    EXPECT_EQ(files, c.maxFiles) << c.files;
    EXPECT_EQ(bytes, c.maxBytes) << c.bytes;
  }
}

TEST_F(ImageCache, TheSamePictureHitsAlsoElsewhere) {
  std::string a = Picture("a.eps");
  ASSERT_EQ(Draw(a, 10, 10), 0);
  EXPECT_EQ(Drawn(), 1);
  EXPECT_EQ(g_cache.saves, 1);
  // The position is not part of what is matched. The procedure does not run again, and the bitmap
  // is restored at the new corner.
  ASSERT_EQ(Draw(a, 500, 700), 0);
  EXPECT_EQ(Drawn(), 1);
  EXPECT_EQ(g_cache.restores, 1);
  EXPECT_EQ(g_cache.lastX, 500);
  EXPECT_EQ(g_cache.lastY, 700);
  // Another size, another key or scale misses; one pixel of rounding still hits.
  ASSERT_EQ(Draw(a, 10, 10, 101, 50), 0);
  EXPECT_EQ(g_cache.restores, 2);
  ASSERT_EQ(Draw(a, 10, 10, 120, 50), 0);
  EXPECT_EQ(Drawn(), 2);
  EXPECT_EQ(Imagecache_Count(), 2);
  // Nothing is kept while the page is not painted for the screen.
  CachingAllowed = 0;
  // The picture of this size is still stored, yet the procedure runs: with caching off the cache
  // is neither read nor filled, and saves stays at 2.
  ASSERT_EQ(Draw(a, 10, 10), 0);
  EXPECT_EQ(Drawn(), 3);
  EXPECT_EQ(g_cache.saves, 2);
}

TEST_F(ImageCache, AStaleFileIsDrawnAgain) {
  std::string a = Picture("stale.eps");
  ASSERT_EQ(Draw(a, 10, 10), 0);
  // Five seconds are enough to show even where file times are kept coarsely.
  auto later = std::filesystem::last_write_time(a) + std::chrono::seconds(5);
  std::filesystem::last_write_time(a, later);
  ASSERT_EQ(Draw(a, 10, 10), 0);
  EXPECT_EQ(Drawn(), 2);
  // The old bitmap is given back before or as the new one takes its place, so one entry remains
  // for the file and the next drawing is a hit.
  EXPECT_EQ(g_cache.frees, 1);
  EXPECT_EQ(g_cache.saves, 2);
  EXPECT_EQ(Imagecache_Count(), 1);
  ASSERT_EQ(Draw(a, 10, 10), 0);
  EXPECT_EQ(Drawn(), 2);
}

TEST_F(ImageCache, TheLeastRecentlyUsedGoFirst) {
  Limits("32768", "8", "67108864");
  // Eight is the smallest file limit the cache accepts, so these pictures fill it exactly.
  for (int i = 0; i < 8; i++) ASSERT_EQ(Draw(Picture("p" + std::to_string(i)), 0, 0), 0);
  EXPECT_EQ(Imagecache_Count(), 8);
  ASSERT_EQ(Draw(Picture("p0"), 0, 0), 0);  // a hit: p0 is now the most recent
  EXPECT_EQ(Drawn(), 8);
  ASSERT_EQ(Draw(Picture("p8"), 0, 0), 0);
  EXPECT_EQ(Imagecache_Count(), 8);
  EXPECT_EQ(g_cache.frees, 1);
  ASSERT_EQ(Draw(Picture("p0"), 0, 0), 0);  // still there
  ASSERT_EQ(Draw(Picture("p1"), 0, 0), 0);  // dropped: drawn again
  // Eight first drawings, then p8, then p1 again make 10. The two hits on p0 add nothing: its use
  // after the filling made p1 the oldest, and p1 went when p8 came.
  EXPECT_EQ(Drawn(), 10);
  // The bytes quota: pictures of 2000 x 1000 pixels cost about 6 MB each.
  Limits("32768", "128", "8388608");
  // The quota of 8388608 bytes holds one such picture but not the 12 million bytes of two, so
  // storing the second drops the first.
  ASSERT_EQ(Draw(Picture("big1"), 0, 0, 2000, 1000), 0);
  ASSERT_EQ(Draw(Picture("big2"), 0, 0, 2000, 1000), 0);
  EXPECT_EQ(Imagecache_Count(), 1);
}

TEST_F(ImageCache, WhatIsNotKept) {
  // Partly outside the page.
  CacheArea[2] = 50;
  // The box runs from x 10 to 110 and the area now ends at 50. The picture is drawn, but a bitmap
  // of it would lack the hidden part.
  ASSERT_EQ(Draw(Picture("out"), 10, 10), 0);
  EXPECT_EQ(g_cache.saves, 0);
  CacheArea[2] = 1000000;
  // A picture inside a picture being cached runs without caching.
  ASSERT_EQ(Draw(Picture("outer"), 0, 0, 100, 50, "/drawn drawn 1 add def 0 0 10 0 10 10 0 10 (k) (" + Picture("inner") +
                                                   ") { /drawn drawn 1 add def } .exec2cache"),
            0);
  // One run each for out, outer and inner. Only outer has an entry, because the inner call ran its
  // procedure without storing anything.
  EXPECT_EQ(Drawn(), 3);
  EXPECT_EQ(Imagecache_Count(), 1);
  // A failing procedure: its error, nothing kept.
  EXPECT_EQ(ErrorOf("0 0 10 0 10 10 0 10 (k) (" + Picture("bad") + ") { 1 0 div } .exec2cache"), "undefinedresult");
  EXPECT_EQ(Imagecache_Count(), 1);
  // An entry too large for a quarter of the index.
  Limits("8192", "128", "67108864");
  std::string longName = Picture(std::string(200, 'n'));
  // The name alone is over 2300 characters, more than a quarter of the 8192 index, which is 2048.
  // The drawing itself still succeeds.
  std::string longer = longName + "/" + std::string(2100, 'x');
  ASSERT_EQ(Draw(longer, 0, 0), 0);
  EXPECT_EQ(Imagecache_Count(), 0);
  // Covers the whole test: every bitmap saved so far has been given back, those of refused entries
  // as well as the one dropped by Limits.
  EXPECT_EQ(g_cache.frees, g_cache.saves);
  EXPECT_EQ(ErrorOf("1 2 3 4 5 6 7 8 (k) 9 { } .exec2cache"), "typecheck");
}

// The cache on the screen driver's own bitmaps: the second drawing of a picture elsewhere on the
// page is a copy of the first.
TEST_F(ImageCache, OnTheScreenDriversBitmaps) {
  float saved[6];
  memcpy(saved, GC_DefaultMatrix, sizeof saved);
  PageSize[0] = 200, PageSize[1] = 100;
  // Device units of the matrix are thousandths of an inch, 1000 / 72 to a point. The last element
  // puts the top of the page, y 100, at 0, and y 0 at about -1389.
  const float s = 1000.0f / 72.0f;
  float m[6] = {s, 0, 0, s, 0, -100 * s};
  memcpy(GC_DefaultMatrix, m, sizeof m);
  platform::DrawTarget* target = platform::Draw_NewImage(200, 100, 0xFFFFFF);
  ASSERT_NE(target, nullptr);
  Win32_Driver.device = "Display";
  Win32_Driver.Attach(target);
  // Replaces the counting driver that SetUp installed, so the saves and restores that follow work
  // on real bitmaps.
  GC_Reset(&Win32_Driver, 0, 0xFFFFFF);
  int extent[2] = {200, 100};
  ASSERT_EQ(Win32_Driver.BeginPage(1, 1.0f, nullptr, extent), 1);
  CacheArea[0] = 0, CacheArea[1] = 0, CacheArea[2] = 200, CacheArea[3] = 100;
  std::string file = Picture("screen.eps");
  // .exec2cache expects the corners in device coordinates, so they go through transform, while the
  // procedure draws in user space. The square covers y 10 to 40 in points, which is rows 60 to 89
  // of the bitmap.
  auto draw = [&](int x, const char* color) {
    char text[512];
    snprintf(text, sizeof text,
             "%d 10 transform %d 10 transform %d 40 transform %d 40 transform (k) (%s) "
             "{ %s setrgbcolor %d 10 30 30 rectfill } .exec2cache",
             x, x + 30, x + 30, x, file.c_str(), color, x);
    return Run(text);
  };
  ASSERT_EQ(draw(10, "1 0 0"), 0);
  ASSERT_EQ(draw(110, "0 0 1"), 0);
  cairo_surface_t* surface = platform::Draw_Surface(target);
  // Cairo requires a flush before the pixels of a surface are read directly, since drawing may
  // still be pending.
  cairo_surface_flush(surface);
  auto pixel = [&](int x, int y) {
    const unsigned char* bits = cairo_image_surface_get_data(surface);
    // The stride is in bytes and may exceed 4 times the width, so the row is found on a byte
    // pointer before the cast. The mask drops the top byte and leaves red, green and blue.
    return reinterpret_cast<const uint32_t*>(bits + y * cairo_image_surface_get_stride(surface))[x] & 0xFFFFFF;
  };
  EXPECT_EQ(pixel(25, 75), 0xFF0000u);
  EXPECT_EQ(pixel(125, 75), 0xFF0000u);  // the copy, not the blue of the procedure
  EXPECT_EQ(Imagecache_Count(), 1);
  Win32_Driver.EndPage();
  Imagecache_Reset();  // the bitmaps go back to the driver that made them
  // The driver lets go of the target before the target is freed. The matrix and page size are
  // globals, so they are put back for the tests that follow.
  Win32_Driver.Attach(nullptr);
  platform::Draw_Free(target);
  memcpy(GC_DefaultMatrix, saved, sizeof saved);
  PageSize[0] = 612, PageSize[1] = 792;
}

TEST_F(ImageCache, InlineGraphicsAreFoundByKey) {
  // The arguments after the key are the reference point (100, 200) and the edges of the box, x
  // from 90 to 150 and y from 190 to 260. Storing takes a bitmap at once, with no procedure to
  // run.
  Imagecache_Put("inline-1", 100, 200, 90, 260, 150, 190);
  EXPECT_EQ(g_cache.saves, 1);
  // An unknown key gives 0, which tells the caller to draw the graphic itself.
  EXPECT_EQ(Imagecache_Restore("inline-2", 0, 0), 0);
  ASSERT_EQ(Imagecache_Restore("inline-1", 1000, 2000), 1);
  // The box's corner sits where it sat from the reference point: (90 - 100, 190 - 200).
  EXPECT_EQ(g_cache.lastX, 990);
  EXPECT_EQ(g_cache.lastY, 1990);
}

}  // namespace

// Started has to be registered before RUN_ALL_TESTS, which is why the program has its own main.
// GoogleTest takes ownership of the environment and deletes it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Started);
  return RUN_ALL_TESTS();
}
