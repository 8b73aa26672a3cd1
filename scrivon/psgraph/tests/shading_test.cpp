// Functions and shadings in one process: function evaluation, the mesh reader, and the pieces a
// declined shading reaches the driver as (through a driver that records them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "psgraph/psgraph.h"
#include "psgraph/psshading.h"
#include "pskernel/pskernel.h"

namespace {

// Checks functions and shadings from PostScript text down to the fills a driver receives. Function
// and Eval parse and evaluate a function dictionary without painting, and the mesh reader is
// called directly on a parsed shading. For painting, g_driver offers each shading to CountShading;
// when that declines, the pieces arrive at CountFill, which stores them in g_fills, and a null
// call to CountShading follows. The tests then judge the number, fill rule and points of the
// pieces. These records are shared, so SetUp clears them and a test clears g_fills between two
// paintings.
struct Piece {
  int rule;
  std::vector<PathElem> path;
};
std::vector<Piece> g_fills;
// Offers and null calls are counted apart, because a declined shading should give one of each and
// an accepted one only the offer. g_paintsItself is the answer to an offer.
int g_offers = 0, g_nullCalls = 0, g_paintsItself = 0;
std::vector<std::string> g_messages;

// Copies the elements, so a test can look at the path after the painting has ended.
int CountFill(const PathElem* path, int count, int rule) {
  g_fills.push_back({rule, std::vector<PathElem>(path, path + count)});
  return 1;
}
// A null record is answered with 0 whatever g_paintsItself says; a real one is accepted only when
// a test has set that flag.
int CountShading(ShadingRec* s) {
  if (s) g_offers++;
  else g_nullCalls++;
  return s && g_paintsItself;
}
int Silent(const char*, const char*) { return 1; }
// Either part may be null and then counts as empty, since building a std::string from a null
// pointer is undefined. The parts are joined, so tests compare the whole message.
int Keep(const char* prefix, const char* text) {
  g_messages.push_back(std::string(prefix ? prefix : "") + (text ? text : ""));
  return 1;
}

OutputDriver g_driver;

class Shade : public ::testing::Test {
 protected:
  // The driver is copied afresh before its slots are replaced, so nothing a test changed in it
  // lasts. GC_Reset comes last because it takes the finished driver and the page size set just
  // before.
  void SetUp() override {
    g_driver = Recording_Driver;
    g_driver.Fill = CountFill;
    g_driver.Shading = CountShading;
    g_driver.SetColor = [](DevColor) { return 1; };
    g_driver.Clip = [](const PathElem*, int, int) { return 1; };
    g_driver.InitGraphics = [] { return 1; };
    g_fills.clear();
    g_messages.clear();
    g_offers = g_nullCalls = g_paintsItself = 0;
    PageSize[0] = 612, PageSize[1] = 792;
    GC_Reset(&g_driver, 0, 0xFFFFFF);
  }
  // Silent replaces Keep if a test installed it, so later messages no longer pile up in
  // g_messages.
  void TearDown() override {
    PS_setmessagehook(Silent);
    GC_ClearDevice();
    PS_resetstacks();
  }
  static int Run(const char* text) { return PS_exec_String(text); }
  // Runs text that leaves a dictionary and parses it as a function.
  static int Function(const std::string& text, FunctionRec* f) {
    // An empty stack first means that a dictionary found on top was left by this text. Text that
    // fails to run or leaves something else gives -1, which keeps a mistake in the test apart from
    // a parse error.
    PS_resetstacks();
    if (Run(text.c_str()) || PS_VStackCount < 1 || PS_type(&PS_VStack[PS_VStackCount - 1]) != PS_DICT) return -1;
    return Parse_Function(PS_VStack[PS_VStackCount - 1].value.dict, f);
  }
  static float Eval(const FunctionRec& f, float x) {
    // The second input stays 0 for functions of one input. The output array has room for 16
    // values, the most a sampled function may have here (17 are refused in FunctionErrors), though
    // only the first is returned.
    float in[2] = {x, 0}, out[16] = {};
    Function_EvalRec(&f, in, out);
    return out[0];
  }
  // The parsers return an error as the id of its PostScript name, so the expected value is made by
  // looking up the same name.
  static int Error(const char* name) { return static_cast<int>(PS_name(name, -1)); }
};

// ---- Functions -------------------------------------------------------------------------------

TEST_F(Shade, SampledFunctions) {
  FunctionRec f;
  ASSERT_EQ(Function("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /BitsPerSample 8 /Size [2] /DataSource <00FF> >>", &f), 0);
  // Samples 0 and 255 decode to 0 and 1, and halfway between them lies 0.5. Inputs outside the
  // domain are clamped: 2 acts as 1, and -1 as 0.
  EXPECT_FLOAT_EQ(Eval(f, 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(Eval(f, 2.0f), 1.0f);
  EXPECT_FLOAT_EQ(Eval(f, -1.0f), 0.0f);
  ASSERT_EQ(Function("<< /FunctionType 0 /Domain [0 1] /Range [0 10] /Decode [2 6] /BitsPerSample 32 /Size [1] "
                     "/DataSource <FFFFFFFF> >>", &f), 0);
  // The largest 32-bit sample decodes to the top of Decode, 6, and not to the top of Range, 10.
  // With a single sample the input makes no difference.
  EXPECT_FLOAT_EQ(Eval(f, 0.3f), 6.0f);
  // 12 bits across byte halves: 0xABC then 0xDEF.
  ASSERT_EQ(Function("<< /FunctionType 0 /Domain [0 1] /Range [0 4095] /Decode [0 4095] /BitsPerSample 12 /Size [2] "
                     "/DataSource <ABCDEF> >>", &f), 0);
  // The first sample is byte AB with the high half of CD, the second the low half of CD with EF.
  // Decode equals the sample range, so the raw numbers 2748 and 3567 come out.
  EXPECT_FLOAT_EQ(Eval(f, 0), 0xABC);
  EXPECT_FLOAT_EQ(Eval(f, 1), 0xDEF);
  // Two inputs: bilinear over a 2 x 2 table.
  ASSERT_EQ(Function("<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /BitsPerSample 8 /Size [2 2] "
                     "/DataSource <00FF00FF> >>", &f), 0);
  // The first input varies fastest in the table, so the samples 0, 1, 0, 1 make the result equal
  // to that input, 0.25. With the order swapped it would be 0.75.
  float in[2] = {0.25f, 0.75f}, out[16];
  Function_EvalRec(&f, in, out);
  EXPECT_NEAR(out[0], 0.25f, 1e-6);
  // A file that ends early leaves the rest of the table zero.
  ASSERT_EQ(Function("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /BitsPerSample 8 /Size [3] "
                     "/DataSource (FF>) /ASCIIHexDecode filter >>", &f), 0);
  // The one byte read, FF, is the sample at 0; the sample at 1 was never supplied. A string that
  // is too short is refused instead, as FunctionErrors checks.
  EXPECT_FLOAT_EQ(Eval(f, 0), 1.0f);
  EXPECT_FLOAT_EQ(Eval(f, 1), 0.0f);
  // A domain of no width is evaluated at its low end.
  ASSERT_EQ(Function("<< /FunctionType 0 /Domain [1 1] /Range [0 1] /BitsPerSample 8 /Size [2] /DataSource <80FF> >>", &f), 0);
  // The low end selects the first sample, 0x80, which is 128 of 255. Dividing by the domain's
  // width would give an infinity or NaN here.
  EXPECT_NEAR(Eval(f, 1), 128 / 255.0, 1e-6);
  EXPECT_TRUE(std::isfinite(Eval(f, 5)));
}

TEST_F(Shade, ExponentialAndStitchingFunctions) {
  FunctionRec f;
  ASSERT_EQ(Function("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>", &f), 0);
  // With C0 = 0 and C1 = 1 the result is x to the power N: 0.5 squared is 0.25.
  EXPECT_FLOAT_EQ(Eval(f, 0.5f), 0.25f);
  ASSERT_EQ(Function("<< /FunctionType 2 /Domain [0 1] /N 1 /Range [0 0.5] >>", &f), 0);
  // C0 and C1 are left out and default to 0 and 1, so the function gives 0.8 and Range cuts it to
  // 0.5.
  EXPECT_FLOAT_EQ(Eval(f, 0.8f), 0.5f);
  const std::string two = "<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [10] /C1 [20] /N 1 >>";
  ASSERT_EQ(Function("<< /FunctionType 3 /Domain [0 1] /Functions [" + two + "] /Bounds [0.5] /Encode [0 1 0 1] >>", &f), 0);
  // An input equal to the bound belongs to the first function; the second would give 10 here. For
  // 0.75, (0.75 - 0.5) / 0.5 = 0.5 goes to the second function: 10 + 0.5 * 10 = 15. An input of 7
  // is clamped to 1 and gives 20.
  EXPECT_FLOAT_EQ(Eval(f, 0.5f), 1.0f);    // the first at 1.0
  EXPECT_FLOAT_EQ(Eval(f, 0.75f), 15.0f);  // the second at 0.5
  EXPECT_FLOAT_EQ(Eval(f, 7.0f), 20.0f);
  // A subdomain of no width: its low end, no division by zero.
  ASSERT_EQ(Function("<< /FunctionType 3 /Domain [0 1] /Functions [" + two + "] /Bounds [0] /Encode [0.25 1 0 1] >>", &f), 0);
  // The first subdomain runs from 0 to 0, so the input becomes the low end of its Encode pair,
  // 0.25, which that function returns unchanged.
  EXPECT_FLOAT_EQ(Eval(f, 0), 0.25f);
}

TEST_F(Shade, FunctionErrors) {
  // The text of each row must itself run and leave a dictionary, or Function returns -1 and no
  // error name matches. The setpacking row builds a packed array, which is refused where an
  // ordinary array is needed. Two rows have Size products that wrap to 0 in plain integer
  // arithmetic: 65536 * 65536 is 2^32, and 2^30 * 2^30 * 16 is 2^64.
  struct Case {
    const char* dict;
    const char* error;
  } cases[] = {
      {"<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "rangecheck"},
      {"<< /FunctionType 2 /Domain [0 1 0] /N 1 >>", "rangecheck"},
      {"<< /FunctionType 2 /Domain true setpacking { 0 1 } cvlit false setpacking /N 1 >>", "typecheck"},
      {"<< /FunctionType 2 /Domain [] /N 1 >>", "rangecheck"},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /N 1 >>", "rangecheck"},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0] >>", "undefined"},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /N 1 >> "
       "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >>] /Bounds [0.5] /Encode [0 1 0 1] >>", "rangecheck"},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /N 1 >>] /Bounds [0.5] /Encode [0 1] >>",
       "rangecheck"},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /N 1 >> dup] /Bounds [/a] "
       "/Encode [0 1 0 1] >>", "typecheck"},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [] /Bounds [] /Encode [] >>", "rangecheck"},
      // Sampled tables: sizes below 1, too many inputs or outputs, short strings, huge tables.
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /BitsPerSample 8 /Size [0] /DataSource <00> >>", "rangecheck"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /BitsPerSample 8 /Size [-3] /DataSource <00> >>", "rangecheck"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /BitsPerSample 7 /Size [2] /DataSource <0000> >>", "rangecheck"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /BitsPerSample 8 /Size [2.0] /DataSource <0000> >>", "typecheck"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /BitsPerSample 8 /Size [3] /DataSource <0000> >>", "rangecheck"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /BitsPerSample 32 /Size [65536 65536] /DataSource <00> >>",
       "rangecheck"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /BitsPerSample 16 /Size [1073741824 1073741824 16] "
       "/DataSource <00> >>", "rangecheck"},
      {"<< /FunctionType 0 /Domain [ 17 { 0 1 } repeat ] /Range [0 1] /BitsPerSample 1 /Size [ 17 { 1 } repeat ] "
       "/DataSource <00> >>", "rangecheck"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [ 17 { 0 1 } repeat ] /BitsPerSample 8 /Size [1] /DataSource 17 string >>",
       "rangecheck"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /BitsPerSample 8 /Size [2] /DataSource 5 >>", "typecheck"},
  };
  for (const Case& c : cases) {
    FunctionRec f;
    EXPECT_EQ(Function(c.dict, &f), Error(c.error)) << c.dict;
  }
}

TEST_F(Shade, StitchingNestsAtMostEightDeep) {
  FunctionRec f;
  // An array that holds the function itself ends instead of recursing without end.
  EXPECT_EQ(Function("<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] >> dup /Functions 1 array "
                     "dup 0 4 index put put", &f), Error("rangecheck"));
  std::string nest = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
  // Each wrapper maps its input 0..1 to 0..0.5 and the innermost function returns its input, so
  // eight of them turn 1 into 1/2^8 = 1/256. That value shows that every level was evaluated.
  for (int i = 0; i < 8; i++) nest = "<< /FunctionType 3 /Domain [0 1] /Functions [" + nest + "] /Bounds [] /Encode [0 0.5] >>";
  ASSERT_EQ(Function(nest, &f), 0);
  EXPECT_NEAR(Eval(f, 1), 1 / 256.0, 1e-7);
  // One wrapper more makes nine stitching levels, and the parse must fail.
  nest = "<< /FunctionType 3 /Domain [0 1] /Functions [" + nest + "] /Bounds [] /Encode [0 1] >>";
  EXPECT_EQ(Function(nest, &f), Error("rangecheck"));
}

// ---- The mesh reader -------------------------------------------------------------------------

TEST_F(Shade, MeshBitsAcrossBytes) {
  ASSERT_EQ(Run("<< /ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 12 /BitsPerComponent 8 /BitsPerFlag 8 "
                "/Decode [0 4095 0 4095 0 1] /DataSource <ABCDEF> >>"), 0);
  ShadingRec s;
  ASSERT_EQ(Parse_Shading(PS_VStack[PS_VStackCount - 1].value.dict, &s), 0);
  // Mesh_Reset takes no record: the reader keeps its position outside the ShadingRec, so it has to
  // be reset before a new shading's data is read.
  Mesh_Reset();
  float x, y, z;
  ASSERT_EQ(Mesh_ReadValue(&s, 0, &x), 0);
  ASSERT_EQ(Mesh_ReadValue(&s, 1, &y), 0);
  // Index 0 takes the first Decode pair and index 1 the second. Both map 0..4095 to itself, so the
  // raw 12-bit values appear.
  EXPECT_EQ(x, 0xABC);
  EXPECT_EQ(y, 0xDEF);
  // The two coordinates used up all 24 bits. Asking for a colour value now gives 4, while index
  // -1, which needs no destination, gives -1, so the two cases can be told apart.
  EXPECT_EQ(Mesh_ReadValue(&s, 2, &z), 4);
  EXPECT_EQ(Mesh_ReadValue(&s, -1, nullptr), -1);
}

TEST_F(Shade, TrailingBytesOfAFileAreReported) {
  PS_setmessagehook(Keep);
  // Flag 0, 0, 3 vertices of one byte each value, then five more bytes.
  ASSERT_EQ(Run("<< /ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
                "/Decode [0 100 0 100 0 1] /DataSource (00000000 00640000 00006400 03101010 0102030405>) "
                "/ASCIIHexDecode filter >> shfill"), 0);
  // The vertices (0, 0), (100, 0) and (0, 100), 0x64 being 100, all have colour 0 and make one
  // unsplit triangle. The fourth vertex, with flag 3, adds no fill, and its four bytes are not
  // among the five reported as skipped.
  EXPECT_EQ(g_fills.size(), 1u);
  bool found = false;
  for (const std::string& m : g_messages) found |= m == "WARNING-Paint_Shadding: skipped trailing bytes: 5";
  EXPECT_TRUE(found);
}

// ---- Pieces ----------------------------------------------------------------------------------

TEST_F(Shade, FunctionBasedCells) {
  const char* sh = "<< /ShadingType 1 /ColorSpace /DeviceGray /Function << /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] "
                   "/BitsPerSample 8 /Size [2 2] /DataSource <00FF00FF> >> /Matrix [100 0 0 100 0 0] >> shfill";
  ASSERT_EQ(Run(sh), 0);
  // The gray varies over the domain, which is cut into 32 x 32 = 1024 cells. They all belong to
  // one offer and are followed by one null call.
  EXPECT_EQ(g_fills.size(), 1024u);
  EXPECT_EQ(g_offers, 1);
  EXPECT_EQ(g_nullCalls, 1);
  g_fills.clear();
  // Smoothness 1 allows a colour error as large as the whole gray range, so a single cell is
  // enough. The text ends by setting 0.025, so the coarse value does not stay in force.
  ASSERT_EQ(Run((std::string("1 setsmoothness ") + sh + " 0.025 setsmoothness").c_str()), 0);
  EXPECT_EQ(g_fills.size(), 1u);
}

TEST_F(Shade, AxialStrips) {
  ASSERT_EQ(Run("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Extend [true true] "
                "/Function << /FunctionType 2 /Domain [0 1] /C0 [0.2 0.4 0.6] /C1 [0.2 0.4 0.6] /N 1 >> >> shfill"), 0);
  // One colour needs one strip along the axis, and each extension adds one piece.
  EXPECT_EQ(g_fills.size(), 3u);
  g_fills.clear();
  ASSERT_EQ(Run("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] "
                "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> shfill"), 0);
  // A ramp from black to white takes 32 strips; without Extend there is nothing before or after
  // them.
  EXPECT_EQ(g_fills.size(), 32u);
  // An axis of no length paints nothing.
  g_fills.clear();
  ASSERT_EQ(Run("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [5 5 5 5] /Extend [true true] "
                "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> shfill"), 0);
  EXPECT_EQ(g_fills.size(), 0u);
}

TEST_F(Shade, AxialExtensionsCoverTheArea) {
  // Area from x = -50 to 150 (the clip), axis from 0 to 100: the extensions reach t = -0.5 and 1.5.
  ASSERT_EQ(Run("initmatrix -50 -50 200 100 rectclip << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] "
                "/Extend [true true] /Function << /FunctionType 2 /Domain [0 1] /C0 [0.5] /C1 [0.5] /N 1 >> >> shfill"), 0);
  ASSERT_EQ(g_fills.size(), 3u);
  // Gives the smallest and largest x of a piece, leaving out element kinds after PATH_CURVEEND.
  // The values are compared as the driver receives them, so the test relies on a default matrix
  // that keeps x unchanged.
  auto xs = [](const Piece& p) {
    float lo = 1e9f, hi = -1e9f;
    for (const PathElem& e : p.path)
      if (e.kind <= PATH_CURVEEND) lo = std::fmin(lo, e.x), hi = std::fmax(hi, e.x);
    return std::make_pair(lo, hi);
  };
  // The pieces arrive in the order extension before, axis, extension after, so they span -50..0,
  // 0..100 and 100..150.
  EXPECT_NEAR(xs(g_fills[0]).first, -50, 1e-3);
  EXPECT_NEAR(xs(g_fills[0]).second, 0, 1e-3);
  EXPECT_NEAR(xs(g_fills[2]).first, 100, 1e-3);
  EXPECT_NEAR(xs(g_fills[2]).second, 150, 1e-3);
}

TEST_F(Shade, RadialRingsAndExtensions) {
  // Both ends have the same colour, so the rings between the two circles become one piece and the
  // counts below show the extensions clearly.
  const char* f = "/Function << /FunctionType 2 /Domain [0 1] /C0 [0.5] /C1 [0.5] /N 1 >>";
  // The start circle has no radius: no cone before it; after the end circle the page without it.
  ASSERT_EQ(Run((std::string("<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [0 0 0 0 0 100] /Extend [true true] ") + f +
                 " >> shfill").c_str()), 0);
  ASSERT_EQ(g_fills.size(), 2u);
  // Rule 5 is the nonzero rule, used for the disc; rule 6 is even-odd, which leaves the circle as
  // a hole in the page-wide fill.
  EXPECT_EQ(g_fills[0].rule, 5);
  EXPECT_EQ(g_fills[1].rule, 6);
  for (const Piece& p : g_fills)
    for (const PathElem& e : p.path) EXPECT_TRUE(std::isfinite(e.x) && std::isfinite(e.y));
  // Equal circles paint nothing.
  g_fills.clear();
  ASSERT_EQ(Run((std::string("<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [10 10 5 10 10 5] /Extend [true true] ") +
                 f + " >> shfill").c_str()), 0);
  EXPECT_EQ(g_fills.size(), 0u);
  // Circles apart, the start one larger: the extension before it is a cone (nonzero), not the page
  // outside it; the one after the small end circle runs to the apex.
  g_fills.clear();
  ASSERT_EQ(Run((std::string("<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [100 100 50 300 100 20] /Extend [true true] ") +
                 f + " >> shfill").c_str()), 0);
  // The pieces are the cone before, the body and the cone after. The radius 50 - 30t reaches 0 at
  // t = 5/3, which puts the apex at x = 100 + 200 * 5/3 = 433.3.
  ASSERT_EQ(g_fills.size(), 3u);
  for (const Piece& p : g_fills) EXPECT_EQ(p.rule, 5);
  // Overlapping circles: each ring is the hull without one circle and without the other (two
  // even-odd fills), and no ring leaves a state level open.
  g_fills.clear();
  PS_setmessagehook(Keep);
  ASSERT_EQ(Run("<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [50 50 30 70 50 30] "
                "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> shfill"), 0);
  // The centres are 20 apart with radii of 30, so neighbouring circles overlap: 32 rings with two
  // fills each make 64.
  EXPECT_EQ(g_fills.size(), 64u);
  for (const Piece& p : g_fills) EXPECT_EQ(p.rule, 6);
  EXPECT_EQ(GSaveDepth, 0);
  // The streamed text is evaluated only when the check fails, so g_messages[0] is not read while
  // the list is empty.
  EXPECT_TRUE(g_messages.empty()) << g_messages[0];
}

TEST_F(Shade, TriangleMeshes) {
  // Four free-form vertices with flags 0 0 0 1: (V0, V1, V2) and (V1, V2, V3).
  ASSERT_EQ(Run("<< /ShadingType 4 /ColorSpace /DeviceGray /DataSource [0 0 0 0.5  0 100 0 0.5  0 0 100 0.5  1 100 100 0.5] "
                ">> shfill"), 0);
  ASSERT_EQ(g_fills.size(), 2u);
  // Device points of the second triangle: (100, 0), (0, 100), (100, 100) in user space.
  std::vector<PathElem> second = g_fills[1].path;
  float x[3], y[3];
  // The driver receives device points, and shfill has put the CTM back by now, so its inverse
  // returns them to user space. The order follows the vertices V1, V2, V3.
  for (int i = 0; i < 3; i++) {
    x[i] = second[i].x, y[i] = second[i].y;
    Matrix_ITransform(GC.CTM, &x[i], &y[i]);
  }
  EXPECT_NEAR(x[0], 100, 1e-3);
  EXPECT_NEAR(y[0], 0, 1e-3);
  EXPECT_NEAR(x[2], 100, 1e-3);
  EXPECT_NEAR(y[2], 100, 1e-3);
  // A lattice of three rows of three.
  g_fills.clear();
  ASSERT_EQ(Run("<< /ShadingType 5 /ColorSpace /DeviceGray /VerticesPerRow 3 /DataSource [ 0 1 2 { /j exch def 0 1 2 "
                "{ 50 mul j 50 mul 0.3 } for } for ] >> shfill"), 0);
  // The loops write nine vertices at multiples of 50, all with gray 0.3 and without flags. The 2 x
  // 2 squares between them give two triangles each, 8 in all.
  EXPECT_EQ(g_fills.size(), 8u);
  // A triangle whose colours differ is split.
  g_fills.clear();
  ASSERT_EQ(Run("<< /ShadingType 4 /ColorSpace /DeviceGray /DataSource [0 0 0 0  0 100 0 1  0 0 100 0] >> shfill"), 0);
  EXPECT_GT(g_fills.size(), 1u);
  // Device colours beyond 0..1 on one side paint alike: no split however far apart they are.
  g_fills.clear();
  ASSERT_EQ(Run("<< /ShadingType 4 /ColorSpace /DeviceGray /DataSource [0 0 0 2  0 100 0 255  0 0 100 7] >> shfill"), 0);
  // The grays 2, 255 and 7 are all painted as 1, so the comparison has to use clamped colours; the
  // raw values would split this triangle.
  EXPECT_EQ(g_fills.size(), 1u);
  // With a function, colours are its outputs.
  g_fills.clear();
  // With a function, each vertex has one parameter after its flag and point, although DeviceRGB
  // has three components.
  ASSERT_EQ(Run("<< /ShadingType 4 /ColorSpace /DeviceRGB /Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] "
                "/N 1 >> /DataSource [0 0 0 0.5  0 100 0 0.5  0 0 100 0.5] >> shfill currentrgbcolor"), 0);
  EXPECT_EQ(g_fills.size(), 1u);
}

TEST_F(Shade, PatchEdgesAreShared) {
  // Patch 1: a square of side 90 walked from (0,0); patch 2 with flag 3 takes P9 P10 P11 P0.
  std::string first = "0 0  0 30  0 60  0 90  30 90  60 90  90 90  90 60  90 30  90 0  60 0  30 0  0 0 0 0";
  // Flag 3 supplies four points and two colours from the first patch, so only eight points and two
  // colours follow here, starting below P0 = (0, 0).
  std::string second = "0 -30  0 -60  0 -90  30 -90  60 -90  90 -90  90 -60  90 -30  1 1";
  ASSERT_EQ(Run(("<< /ShadingType 6 /ColorSpace /DeviceGray /DataSource [0 " + first + " 3 " + second + "] >> shfill").c_str()), 0);
  // Each patch is one fill even though the second one's corner colours differ.
  ASSERT_EQ(g_fills.size(), 2u);
  // The second patch starts at the first one's P9 = (90, 0), then P10, P11 and P0 as its curve.
  const std::vector<PathElem>& p = g_fills[1].path;
  // Element 0 is the starting point and elements 1 to 3 are the first curve, so p[3] is where the
  // shared edge ends, at P0.
  float x = p[0].x, y = p[0].y;
  Matrix_ITransform(GC.CTM, &x, &y);
  EXPECT_NEAR(x, 90, 1e-3);
  EXPECT_NEAR(y, 0, 1e-3);
  x = p[3].x, y = p[3].y;
  Matrix_ITransform(GC.CTM, &x, &y);
  EXPECT_NEAR(x, 0, 1e-3);
  EXPECT_NEAR(y, 0, 1e-3);
  // A first patch with flag 2 is read as a whole patch.
  g_fills.clear();
  ASSERT_EQ(Run(("<< /ShadingType 6 /ColorSpace /DeviceGray /DataSource [2 " + first + "] >> shfill").c_str()), 0);
  EXPECT_EQ(g_fills.size(), 1u);
  // Type 7 reads and drops the four inner points.
  g_fills.clear();
  // The last 8 characters of first are a blank and its four colours. They are cut off so that the
  // inner points can go before the colours, which are then written again.
  ASSERT_EQ(Run(("<< /ShadingType 7 /ColorSpace /DeviceGray /DataSource [0 " + first.substr(0, first.size() - 8) +
                 " 1 1 2 2 3 3 4 4 0 0 0 0] >> shfill").c_str()), 0);
  EXPECT_EQ(g_fills.size(), 1u);
}

TEST_F(Shade, ADriverThatPaintsGetsNoPieces) {
  g_paintsItself = 1;
  ASSERT_EQ(Run("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] "
                "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> shfill"), 0);
  // A shading the driver accepts needs no closing null call, because no pieces were sent.
  EXPECT_EQ(g_offers, 1);
  EXPECT_EQ(g_nullCalls, 0);
  EXPECT_EQ(g_fills.size(), 0u);
}

TEST_F(Shade, ShfillLeavesTheStateAsItWas) {
  // The shading below uses another colour space and a matrix of its own, so anything it left
  // behind would show against these values.
  ASSERT_EQ(Run("/DeviceRGB setcolorspace 0.1 0.2 0.3 setrgbcolor"), 0);
  float ctm[6];
  memcpy(ctm, GC.CTM, sizeof ctm);
  const int level = PS_currentlevel();
  ASSERT_EQ(Run("<< /ShadingType 1 /ColorSpace /DeviceGray /Matrix [2 0 0 2 5 5] /Function << /FunctionType 0 "
                "/Domain [0 1 0 1] /Range [0 1] /BitsPerSample 8 /Size [2 2] /DataSource <00FF00FF> >> >> shfill "
                "currentcolorspace 0 get currentrgbcolor"), 0);
  // The stack holds the name of the colour space and the three colour components, which are read
  // from the bottom.
  ASSERT_EQ(PS_VStackCount, 4);
  EXPECT_EQ(PS_VStack[0].value.u, PS_name("DeviceRGB", -1));
  EXPECT_NEAR(PS_VStack[1].value.r, 0.1, 1e-6);
  EXPECT_EQ(memcmp(ctm, GC.CTM, sizeof ctm), 0);
  EXPECT_EQ(PS_currentlevel(), level);
  EXPECT_EQ(GC.PathCount, 0);
  // Shows that pieces were really painted, so the state had been in use and was put back.
  EXPECT_GT(g_fills.size(), 1u);
}

TEST_F(Shade, RefusedSaveIsLimitcheckAndRestoresNothing) {
  ASSERT_EQ(Run("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] "
                "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >>"), 0);
  PSDict* d = PS_VStack[PS_VStackCount - 1].value.dict;
  const int first = PS_currentlevel();
  // Takes save levels until PS_save refuses with a negative result, so the save that PS_shfill
  // needs must fail too.
  int levels = 0;
  while (PS_save() >= 0) levels++;
  ASSERT_GT(levels, 0);
  const int top = PS_currentlevel();
  EXPECT_EQ(PS_shfill(d), Error("limitcheck"));
  // With no save of its own, PS_shfill must not restore on the way out: that would undo a level
  // belonging to its caller.
  EXPECT_EQ(PS_currentlevel(), top);
  EXPECT_EQ(g_fills.size(), 0u);
  // Gives back the levels taken by the loop, since TearDown does not restore them.
  ASSERT_EQ(PS_restore(first, 1), 0);
}

TEST_F(Shade, ShadingPatternFillsItsArea) {
  ASSERT_EQ(Run("<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] "
                "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> >> matrix makepattern setpattern "
                "10 10 50 50 rectfill currentcolorspace 0 get"), 0);
  EXPECT_EQ(g_offers, 1);
  EXPECT_EQ(g_nullCalls, 1);
  // The rectangle covers only x from 10 to 60, yet the count is the 32 strips of the whole axis,
  // as with shfill.
  EXPECT_EQ(g_fills.size(), 32u);
  ASSERT_EQ(PS_VStackCount, 1);
  // Painting switches to the shading's own colour space; afterwards the pattern must be current
  // again, with no gsave level left open.
  EXPECT_EQ(PS_VStack[0].value.u, PS_name("Pattern", -1));
  EXPECT_EQ(GSaveDepth, 0);
}

}  // namespace
