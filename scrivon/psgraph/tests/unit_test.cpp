// The graphics module's routines in one process: conversions, flattening, the screen colour
// transform, the driver registry, the two builds of the operator set, and pattern cells drawn
// with the page's driver.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "psgraph/psgraph.h"
#include "pskernel/pskernel.h"
#include "testsupport.h"
#include "ParvexTools.h"

namespace {

// Exercises the graphics module inside one process, partly through direct C++ calls and partly
// through short PostScript strings whose result code is checked. A global environment builds a
// temporary installation and starts the interpreter once, before any test body runs. Tests that
// draw use a fixture that selects the recording driver; its calls arrive as text lines in g_lines,
// which the tests count or compare. Graphics state, device parameters and interpreter stacks are
// process-wide globals, so a test that changes them relies on the fixture or its own last lines to
// put them back.
std::vector<std::string> g_lines;
void Capture(const char* line) { g_lines.push_back(line); }

// Takes the interpreter's messages and drops them, so the tests that provoke errors on purpose do
// not fill the output.
int Quiet(const char*, const char*) { return 1; }

PSOperatorSet g_sets[] = {{}, PSGraph_Set, {}};

// The order in SetUp matters: the startup files and environment variables are in place before the
// tool is attached, and the tool is attached before PS_init. A failed ASSERT here is fatal, and
// GoogleTest then runs no test against a half-started interpreter.
class Started : public ::testing::Environment {
 public:
  void SetUp() override {
    inst_ = testsupport::MakeInstallation("psgraph-unit", {}, "[memory]\n");
    setenv("APPDATA", inst_.profile.c_str(), 1);
    setenv("VARNEL_SYSCONFDIR", inst_.system.c_str(), 1);
    std::string startup = inst_.root + "/startup";
    std::filesystem::create_directories(startup);
    for (const char* f : {"PSKernel.ps", "PSGraph.ps"})
      std::filesystem::copy_file(testsupport::InstallationTree() + "/texmf/startup/" + f, startup + "/" + f);
    setenv("VARNEL_STARTUP_PATH", startup.c_str(), 1);
    std::string library = inst_.bin + "/libParvex.so";
    std::string program = inst_.bin + "/psgraph.test";
    ASSERT_EQ(TNSToolAttach(library.c_str(), program.c_str()), 1);
    PS_setmessagehook(Quiet);
    ASSERT_EQ(PS_init("psgraph.test", g_sets, 0), 1);
    // The sink is connected only after PS_init, so nothing from startup lands in g_lines.
    Recording_SetSink(Capture);
  }
  void TearDown() override {
    // Detach comes before the tree it was attached to is deleted.
    TNSToolDetach();
    testsupport::RemoveTree(inst_.root);
  }

 private:
  testsupport::Installation inst_;
};

// Gives a test a fresh graphics state on the recording driver and an empty log. TearDown switches
// the screen colour transform off again, clears the device and resets the interpreter stacks, so a
// test that stops early at an ASSERT does not leak these into the next.
class Graph : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    GC_Reset(&Recording_Driver, 0, 0xFFFFFF);
    // Drops whatever the reset itself recorded, so that a test can index g_lines from 0.
    g_lines.clear();
  }
  void TearDown() override {
    PaintingDisplay = 0;
    ColorTransformOn = 0;
    ColorTransformAlpha = 255;
    ColorTransformInvert = 0;
    GC_ClearDevice();
    PS_resetstacks();
  }
  static int Run(const char* text) { return PS_exec_String(text); }
  static int Count(const char* prefix) {
    int n = 0;
    // rfind with position 0 can match only at the start of the line, which makes this a prefix
    // test: "Fill " with its space does not count a longer word that begins with Fill.
    for (const std::string& l : g_lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
};

TEST(Conversions, FloatToIntSaturates) {
  EXPECT_EQ(Float_ToInt(NAN), 0);
  EXPECT_EQ(Float_ToInt(1e30), INT_MAX);
  EXPECT_EQ(Float_ToInt(-1e30), INT_MIN);
  EXPECT_EQ(Float_ToInt(INFINITY), INT_MAX);
  // In range, the fraction is cut off toward zero, so -2.7 gives -2 and not -3.
  EXPECT_EQ(Float_ToInt(2.7), 2);
  EXPECT_EQ(Float_ToInt(-2.7), -2);
}

TEST(Flattening, EndsForAnyToleranceAndPoint) {
  const float p0[2] = {0, 0}, p1[2] = {0, 1000}, p2[2] = {1000, 1000}, p3[2] = {1000, 0};
  // Zero, negative, NaN and tiny tolerances can never be met by a plain distance comparison, so
  // only a bound on the subdivision ends these; the huge one accepts the curve at once. In each
  // case the output must stay within FLAT_MAXPOINTS and still finish on the end point, x 1000.
  for (float tol : {0.0f, -1.0f, NAN, 1e-30f, 1e30f}) {
    FlatToleranceSq = tol;
    FlatPointCount = 0;
    Bezier_Flatten(p0, p1, p2, p3);
    EXPECT_GE(FlatPointCount, 1) << tol;
    EXPECT_LE(FlatPointCount, FLAT_MAXPOINTS) << tol;
    EXPECT_EQ(FlatPoints[FlatPointCount - 1].x, 1000) << tol;
  }
  const float nan[2] = {NAN, NAN};
  FlatToleranceSq = 25;
  FlatPointCount = 0;
  Bezier_Flatten(p0, nan, p2, nan);
  EXPECT_GE(FlatPointCount, 1);
  EXPECT_EQ(FlatPoints[FlatPointCount - 1].x, 0);  // NaN becomes 0, not an undefined conversion
}

TEST(Flattening, ALoopIsFlattenedNotDropped) {
  const float p0[2] = {0, 0}, p1[2] = {1000, 1000}, p2[2] = {-1000, 1000};
  FlatToleranceSq = 25;
  FlatPointCount = 0;
  // Start and end coincide, so the chord has no length although the curve rises to y 750 at its
  // middle. A flatness test that looked only at the chord would reduce the loop to a point.
  Bezier_Flatten(p0, p1, p2, p0);
  EXPECT_GT(FlatPointCount, 4);
}

// Colours are packed with red in the low byte, so 0x0000FF is red. Alpha 1000 acts as 255 and
// gives the pure transform colour, 255 0 0; alpha -5 acts as 0 and leaves the green as it was.
// With invert on, full red becomes 0 255 255. Once PaintingDisplay is 0 the transform is skipped
// although it is still switched on, and 0x123456 arrives as 86 52 18.
TEST_F(Graph, ScreenTransformClampsItsAlpha) {
  PaintingDisplay = 1;
  ColorTransformOn = 1;
  ColorTransformColor = 0x0000FF;
  ColorTransformAlpha = 1000;
  GC_SetDeviceColor(0x00FF00);
  ColorTransformAlpha = -5;
  GC_SetDeviceColor(0x00FF00);
  ColorTransformAlpha = 255;
  ColorTransformInvert = 1;
  GC_SetDeviceColor(0x123456);
  PaintingDisplay = 0;
  GC_SetDeviceColor(0x123456);
  ASSERT_EQ(g_lines.size(), 4u);
  EXPECT_EQ(g_lines[0], "SetColor 255 0 0");
  EXPECT_EQ(g_lines[1], "SetColor 0 255 0");
  EXPECT_EQ(g_lines[2], "SetColor 0 255 255");
  EXPECT_EQ(g_lines[3], "SetColor 86 52 18");
}

TEST_F(Graph, PatternCellsDrawWithThePagesDriver) {
  // The pattern's state is made while no driver is set: its cells must still reach the page's.
  GC_ClearDevice();
  ASSERT_EQ(Run("/p << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                "/PaintProc { pop 0 0 5 5 rectfill } >> matrix makepattern def"),
            0);
  // The driver is put into the state directly, after the pattern was made without one.
  GC.Dev = &Recording_Driver;
  g_lines.clear();
  ASSERT_EQ(Run("p setpattern 0 0 20 20 rectfill"), 0);
  // Cells step by 10 in both directions, so a 20 x 20 rectangle needs at least 2 x 2 of them, each
  // with one rectfill.
  EXPECT_GE(Count("Fill "), 4);
}

TEST_F(Graph, NoDriverNoCalls) {
  GC_ClearDevice();
  ASSERT_EQ(Run("0 0 moveto 10 10 lineto stroke 0 0 5 5 rectfill 0 0 3 3 rectclip initclip 1 0 0 setrgbcolor"), 0);
  EXPECT_TRUE(g_lines.empty());
}

// Lookup ignores case and accepts either a device name or device.driver. A driver that lacks the
// device gives null, as PDFWrite does for Display, and so does an overlong name.
TEST(Registry, FindsDevicesByNameAndDriver) {
  int index = -1;
  EXPECT_EQ(Dev_Find("display", &index), &Win32_Driver);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(Dev_Find("Display.win32", &index), &Win32_Driver);
  EXPECT_EQ(Dev_Find("SVG", &index), &PDFWrite_Driver);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(Dev_Find("Display.PDFWrite", nullptr), nullptr);
  EXPECT_EQ(Dev_Find("Nothing", nullptr), nullptr);
  std::string longName(200, 'x');
  EXPECT_EQ(Dev_Find((longName + ".Win32").c_str(), nullptr), nullptr);
  EXPECT_STREQ(Dev_Registered(&Win32_Driver), "Win32");
  EXPECT_EQ(Dev_Registered(&Recording_Driver), nullptr);
  // Display and Printer share one driver object, so selecting a device changes its device field
  // and not the pointer returned.
  OutputDriver* d = Dev_Select("Printer");
  ASSERT_EQ(d, &Win32_Driver);
  EXPECT_STREQ(d->device, "Printer");
  d = Dev_Select("Display");
  ASSERT_NE(d, nullptr);
  // Setting a parameter by device name must not select that device: Display is still current
  // afterwards. The value reads back under a differently cased name.
  EXPECT_EQ(setdevparam("Printer", "ToPage", 5), 1);
  EXPECT_STREQ(Win32_Driver.device, "Display");
  int value = 0;
  EXPECT_EQ(getdevparam("Printer", "topage", &value), 1);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(getdevparam("Printer", "Nope", nullptr), 0);
  EXPECT_EQ(setdevparam("Nope", "ToPage", 5), 0);
  EXPECT_EQ(Dev_SelectDisplay(nullptr), &Win32_Driver);
}

TEST_F(Graph, DeviceParametersFromPostScript) {
  ASSERT_EQ(Run("(Printer) << /MaxChars 7 >> setdevparams"), 0);
  int value = 0;
  EXPECT_EQ(getdevparam("Printer", "MaxChars", &value), 1);
  EXPECT_EQ(value, 7);
  // The same parameter is kept per device: Printer now holds 7 while Display still has 1.
  EXPECT_EQ(getdevparam("Display", "MaxChars", &value), 1);
  EXPECT_EQ(value, 1);
  // A key the device lacks: undefined, the entries before it stay set.
  EXPECT_NE(Run("(Printer) << /MaxChars 9 /Nope 1 >> setdevparams"), 0);
  EXPECT_EQ(getdevparam("Printer", "MaxChars", &value), 1);
  EXPECT_EQ(value, 9);
  EXPECT_STREQ(Win32_Driver.device, "Display");
  // A string where the parameter takes a number is an error, as is an unknown device on the next
  // line.
  EXPECT_NE(Run("(PDF) << /AllFlags (x) >> setdevparams"), 0);
  EXPECT_NE(Run("(Nope) 1 dict setdevparams"), 0);
  // One write to AllFlags has bits 8 to 16 set and the low eight clear. It is read back through
  // single parameters: PDF_Compression is 0, and PDF_EmbedStdFonts is 1 even when asked through
  // the SVG device.
  ASSERT_EQ(Run("(PDF) << /AllFlags 16#1FF00 >> setdevparams"), 0);
  EXPECT_EQ(getdevparam("PDF", "PDF_Compression", &value), 1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(getdevparam("SVG", "PDF_EmbedStdFonts", &value), 1);
  EXPECT_EQ(value, 1);
  PSDict* d = PS_currentdevparams("PDF");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->count, 11);
  // The check runs in PostScript itself: a wrong value executes stop, which makes the run return
  // non-zero.
  ASSERT_EQ(Run("(Display) currentdevparams /MaxChars get 1 eq { } { stop } ifelse"), 0);
}

TEST(OperatorSet, NamesInTheirOrder) {
  // The full operator list in table order. Adding, removing or moving an operator means changing
  // this text, the count and the fixed positions below.
  const char* kExpected =
      "gsave grestore grestoreall clipsave cliprestore initgraphics setlinewidth currentlinewidth "
      "setlinecap currentlinecap setlinejoin currentlinejoin setmiterlimit currentmiterlimit setdash "
      "currentdash setflat currentflat setgray currentgray sethsbcolor currenthsbcolor setrgbcolor "
      "currentrgbcolor setcmykcolor currentcmykcolor setblackgeneration currentblackgeneration "
      "setundercolorremoval currentundercolorremoval gstate setgstate currentgstate settransfer "
      "currenttransfer setcolortransfer currentcolortransfer setcolorrendering currentcolorrendering "
      "sethalftone currenthalftone matrix initmatrix identmatrix defaultmatrix currentmatrix "
      "setmatrix translate scale rotate concat concatmatrix transform dtransform itransform "
      "idtransform invertmatrix newpath currentpoint moveto rmoveto lineto rlineto arc arcn arcto "
      "arct curveto rcurveto closepath flattenpath reversepath strokepath charpath pathbbox "
      "pathforall initclip clip eoclip clippath setclipstate erasepage fill eofill stroke showpage "
      "copypage banddevice framedevice nulldevice renderbands definefont makefontID findfont "
      "scalefont makefont setfont .app.setfont currentfont rootfont currentfontdict show glyphshow "
      "ashow widthshow awidthshow kshow cshow stringwidth cachestatus setcachedevice setcharwidth "
      "setcachelimit setfontmapping+ setfontmapping getfontmapping sethatchtype currenthatchtype "
      "setpagesize currentpagesize currentpagedevice setcolorspace currentcolorspace setcolor "
      "currentcolor colorimage image imagemask /DCTDecode /CCITTFaxDecode loadmetafile playmetafile "
      ".setbbox .getbbox .addactiverectangle setstrokeadjust currentstrokeadjust setoverprint "
      "currentoverprint PDFWrite.PageObject PDFWrite.SaveObject PDFWrite.RegisterAnnotation "
      "currentdevparams setdevparams .devlist shfill setsmoothness currentsmoothness svgmark "
      "svgstatus svgframe .devicemark .exec4cache .exec2cache ";
  std::string all;
  int n = 0;
  while (PSGraph_Names[n].name) {
    // An entry's index must equal its position; the table ends at the first null name.
    EXPECT_EQ(PSGraph_Names[n].index, static_cast<uint64_t>(n));
    all += std::string(PSGraph_Names[n].name) + " ";
    n++;
  }
  EXPECT_EQ(all, kExpected);
  EXPECT_EQ(n, 154);
  EXPECT_STREQ(PSGraph_Names[0].name, "gsave");
  EXPECT_STREQ(PSGraph_Names[128].name, "/DCTDecode");
  EXPECT_STREQ(PSGraph_Names[129].name, "/CCITTFaxDecode");
  EXPECT_STREQ(PSGraph_Names[153].name, ".exec2cache");
  EXPECT_STREQ(PSGraph_Set.startup, "PSGraph");
}

TEST(OperatorSet, TheEditorsBuild) {
  const PSOperatorName* names = PSGraph_EditorNames();
  int n = 0;
  while (names[n].name) n++;
  EXPECT_EQ(n, PSGRAPH_EDITOR_OPERATORS);
  EXPECT_STREQ(names[129].name, "/CCITTFaxDecode");
  // Without the two metafile operators .setbbox moves from 132 to 130, and .exec2cache moves from
  // 153 to 145.
  EXPECT_STREQ(names[130].name, ".setbbox");
  EXPECT_STREQ(names[145].name, ".exec2cache");
  for (int i = 0; i < n; i++)
    for (const char* gone : {"loadmetafile", "playmetafile", "svgmark", "svgstatus", "svgframe", "PDFWrite.SaveObject"})
      EXPECT_STRNE(names[i].name, gone);
  PSOperatorSet editor = PSGraph_EditorSet();
  EXPECT_EQ(editor.names, names);
  EXPECT_EQ(editor.save, &PSGraph_SaveHook);
}

TEST_F(Graph, SaveAtFullStackRestoresWhatItSaved) {
  ASSERT_EQ(Run("initgraphics 32 { gsave } repeat"), 0);
  ASSERT_EQ(GSaveDepth, 32);
  // A save normally brings a graphics state save with it, but here the stack already holds 32. The
  // restore must then not take off an entry that this save never pushed: the depth stays 32, and
  // the line width of 3 survives.
  ASSERT_EQ(Run("save 3 setlinewidth restore"), 0);
  EXPECT_EQ(GSaveDepth, 32);
  EXPECT_EQ(GC.LineWidth, 3.0f);
  // The width of 3 is still in the shared state, so it is reset for later tests.
  PS_initgraphics();
}

// ---- Fonts and text from C++ -------------------------------------------------------------------

// A driver-kind record with widths of 600/1000 em for every code.
FontIdRecord* DriverRecord() {
  FontIdRecord* rec = Font_MakeDriverRecord("DejaVu Sans", 400, 0, 0);
  uint32_t widths[256];
  // Widths are fractions of an em in 16.16 fixed point: 600 x 65536 / 1000 is 39321 after
  // truncation, a hair under 0.6.
  for (uint32_t& w : widths) w = 600u * 65536u / 1000u;
  EXPECT_EQ(Font_AttachWidths(rec, widths), 1);
  return rec;
}

TEST_F(Graph, DriverRecordFromCode) {
  FontIdRecord* rec = Font_MakeDriverRecord("DejaVu Sans", 700, 1, 2);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Kind, FONT_DRIVER);
  // One glyph unit is a thousandth of an em.
  EXPECT_FLOAT_EQ(rec->Units, 0.001f);
  EXPECT_EQ(rec->Widths, nullptr);
  EXPECT_STREQ(rec->FaceName, "DejaVu Sans");
  EXPECT_EQ(rec->Weight, 700);
  EXPECT_EQ(rec->Italic, 1);
  ASSERT_NE(rec->CodeMap16, nullptr);
  // The code map of a new record is the identity, so code 200 maps to 200.
  EXPECT_EQ(rec->CodeMap16[200], 200);
  EXPECT_EQ(rec->NativeFont, nullptr);
}

TEST_F(Graph, ShowAtDrawsARunWithTheCallersAdvance) {
  FontIdRecord* rec = DriverRecord();
  const float m[6] = {0.01f, 0, 0, 0.01f, 0, 0};  // 10 units for 1000 glyph units
  PS_APPsetfont(rec, m);
  g_lines.clear();
  const uint8_t text[] = {'a', 'b'};
  ASSERT_EQ(PS_ShowAt(72, 72, text, 2, 12.5f, nullptr, nullptr), 1);
  ASSERT_GE(Count("SelectFont"), 1);
  ASSERT_EQ(Count("ShowText"), 1);
  float x = GC.CurrentPoint[0], y = GC.CurrentPoint[1];
  // The current point is kept in device space and has to go back through the CTM before it can be
  // compared: 72 + 12.5 gives 84.5.
  Matrix_ITransform(GC.CTM, &x, &y);
  EXPECT_NEAR(x, 84.5f, 1e-3);
  EXPECT_NEAR(y, 72.0f, 1e-3);
  // The widths give the advance when the caller gives none: 2 x 0.6 em at 10 units.
  ASSERT_EQ(PS_ShowAt(0, 0, text, 2, 0, nullptr, nullptr), 1);
  x = GC.CurrentPoint[0], y = GC.CurrentPoint[1];
  Matrix_ITransform(GC.CTM, &x, &y);
  EXPECT_NEAR(x, 12.0f, 1e-2);
  // A second show with the same font and matrix selects nothing again.
  g_lines.clear();
  PS_ShowAt(0, 0, text, 2, 0, nullptr, nullptr);
  EXPECT_EQ(Count("SelectFont"), 0);
}

TEST_F(Graph, ShowAtAndSetFontRecordIntoAnOpenProcedure) {
  FontIdRecord* rec = DriverRecord();
  const float m[6] = {10, 0, 0, 10, 0, 0};
  const int before = PS_VStackCount;
  // A non-zero xlevel stands for an open procedure body, in which calls are recorded as objects on
  // the operand stack and not carried out.
  xlevel = 1;
  PS_APPsetfont(rec, m);
  const uint8_t text[] = {'h', 'i'};
  PS_ShowAt(3, 4, text, 2, 0, nullptr, nullptr);
  // Reset before the first assertion, so a failure cannot leave later tests recording.
  xlevel = 0;
  // Three objects come from the font call (record, matrix, .app.setfont) and five from the show:
  // 3, 4, moveto, the two-byte string and show.
  ASSERT_EQ(PS_VStackCount - before, 8);
  EXPECT_EQ(PS_type(&PS_VStack[before]), PS_EXTENDED);
  EXPECT_EQ(PS_type(&PS_VStack[before + 1]), PS_ARRAY);
  EXPECT_STREQ(PS_namestring(PS_VStack[before + 2].value.u), ".app.setfont");
  EXPECT_FLOAT_EQ(PS_VStack[before + 3].value.r, 3.0f);
  EXPECT_STREQ(PS_namestring(PS_VStack[before + 5].value.u), "moveto");
  EXPECT_EQ(PS_VStack[before + 6].length, 2);
  EXPECT_STREQ(PS_namestring(PS_VStack[before + 7].value.u), "show");
  EXPECT_EQ(Count("ShowText"), 0);
  PS_VStackCount = before;
}

TEST_F(Graph, ShowAtWithAFullPathShowsNothing) {
  FontIdRecord* rec = DriverRecord();
  const float m[6] = {10, 0, 0, 10, 0, 0};
  PS_APPsetfont(rec, m);
  PS_newpath();
  // Fills the path to its last element with one moveto followed by linetos, which leaves no room
  // for the point that PS_ShowAt has to set. It must report 0 and draw no text at the wrong place.
  for (int i = 0; i < GC.PathCapacity; i++) GC.Path[i] = {i ? PATH_LINETO : PATH_MOVETO, 1.0f * i, 0};
  GC.PathCount = GC.PathCapacity;
  g_lines.clear();
  const uint8_t text[] = {'a'};
  EXPECT_EQ(PS_ShowAt(1, 1, text, 1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(Count("ShowText"), 0);
  PS_newpath();
}

TEST_F(Graph, RestoreFreesAFaceNameAndForgetsTheRecord) {
  const float m[6] = {10, 0, 0, 10, 0, 0};
  int level = PS_save();
  ASSERT_GE(level, 0);
  // Made after the save, so the restore takes the record away. The graphics state still points at
  // it and must be cleared, or the next show would use freed memory.
  FontIdRecord* rec = Font_MakeDriverRecord("Temporary Face", 400, 0, 0);
  ASSERT_NE(rec, nullptr);
  PS_APPsetfont(rec, m);
  EXPECT_EQ(GC.FontRec, rec);
  ASSERT_EQ(PS_restore(level, 1), 0);
  EXPECT_EQ(GC.FontRec, nullptr);
}

TEST_F(Graph, GlyphPathOfTheRightFontType) {
  ASSERT_EQ(Run("/F << /FontType 3 /FontMatrix [1 0 0 1 0 0] /Encoding 256 array /BuildChar {} >> def"), 0);
  PSObject key = PS_makename(PS_name("F", 0), 0);
  // PS_load replaces the name in key with the value it finds, which is why the font dictionary is
  // read from key afterwards.
  ASSERT_NE(PS_load(&key), 0u);
  const uint8_t a = 'a';
  // A Type 3 font draws its glyphs by running BuildChar and has no outlines to fetch, so the
  // answer is the invalidfont error code.
  EXPECT_EQ(Font_GlyphPath(key.value.dict, nullptr, &a, 1), static_cast<int>(PS_Errors.invalidfont));
}

}  // namespace

// GoogleTest takes ownership of the environment, so it is not deleted here; its SetUp runs inside
// RUN_ALL_TESTS.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Started);
  return RUN_ALL_TESTS();
}
