// Functions and shadings of the writer: reuse by value, the keys written, mesh packing and the
// stops of SVG gradients.  Functions and shadings are built by hand as the graphics module parses
// them, so each case shows exactly the fields it varies.
#include <cmath>
#include <cstring>
#include <deque>
#include <regex>

#include "pdftest.h"
#include "pdfwrite/pdfcrypt.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfshading.h"
#include "pdfwrite/pdfwriter.h"
#include "psgraph/pscolor.h"
#include "psgraph/psgstate.h"

namespace {

using pdftest::OutFile;
using namespace std::string_literals;

// A deque does not move its elements when it grows at the end, so the pointers handed out by the
// helpers below stay valid. Nothing is removed during the run, which lets a record keep bare
// pointers to its arrays.
std::deque<std::vector<PSObject>> g_arrays;  // element storage of the hand-made records

// The same numbers given to Ints and to Reals make arrays that differ only in the type of their
// elements, which the reuse test relies on.
const PSObject* Ints(std::initializer_list<int> v) {
  std::vector<PSObject> a;
  for (int i : v) a.push_back(PS_makeint(i));
  return g_arrays.emplace_back(std::move(a)).data();
}
const PSObject* Reals(std::initializer_list<float> v) {
  std::vector<PSObject> a;
  for (float r : v) a.push_back(PS_makereal(r));
  return g_arrays.emplace_back(std::move(a)).data();
}

// Range stays null. The default C0 and C1 hold one number each, so a caller asking for n above 1
// has to pass arrays of at least n elements; nothing here checks their length.
FunctionRec Exponential(const PSObject* domain, float N, int n = 1, const PSObject* c0 = nullptr,
                        const PSObject* c1 = nullptr) {
  FunctionRec f{};
  f.FunctionType = 2, f.Inputs = 1, f.Outputs = n, f.Domain = domain, f.N = N;
  f.C0 = c0 ? c0 : Ints({0}), f.C1 = c1 ? c1 : Ints({1});
  return f;
}

// One input and one byte per sample, so count is the number of samples as well as of bytes. The
// samples are pointed to, not copied, and have to outlive the record.
FunctionRec Sampled(const uint8_t* samples, int count, int order = 1, const PSObject* decode = nullptr) {
  FunctionRec f{};
  f.FunctionType = 0, f.Inputs = 1, f.Outputs = 1, f.Domain = Ints({0, 1}), f.Range = Ints({0, 1});
  f.Order = static_cast<uint16_t>(order), f.BitsPerSample = 8, f.Samples = samples, f.SampleBytes = count;
  f.Size = Ints({count});
  // Without a Decode of its own the record points at its Range array, which the writer is expected
  // to treat as not given.
  f.Decode = decode ? decode : f.Range;
  return f;
}

// The pieces are not copied, so the caller's array has to live as long as the record is used. The
// parts of the domain are equally wide and each is encoded to 0..1.
FunctionRec Stitching(FunctionRec* pieces, int k) {
  FunctionRec f{};
  f.FunctionType = 3, f.Inputs = 1, f.Outputs = 1, f.Domain = Ints({0, 1});
  f.Count = k, f.Subfunctions = pieces;
  std::vector<PSObject> bounds, encode;
  // There is one bound fewer than pieces: k = 2 gives 0.5, and k = 1 gives an array without
  // elements.
  for (int i = 1; i < k; i++) bounds.push_back(PS_makereal(static_cast<float>(i) / k));
  for (int i = 0; i < k; i++) encode.push_back(PS_makeint(0)), encode.push_back(PS_makeint(1));
  f.Bounds = g_arrays.emplace_back(std::move(bounds)).data();
  f.Encode = g_arrays.emplace_back(std::move(encode)).data();
  return f;
}

// The axis runs from (0, 0) to (100, 0) over the domain 0..1 with the identity matrix. All other
// fields are zero, so there is neither a box nor an extension, and a test changes just what it
// needs in a copy.
ShadingRec Axial(const FunctionRec& f, uint32_t family = CS_DEVICEGRAY, int ncomp = 1) {
  ShadingRec s{};
  s.ShadingType = 2;
  s.ColorSpace.Family[0] = family, s.ColorSpace.NComp[0] = static_cast<uint8_t>(ncomp);
  s.FunctionCount = 1, s.Functions[0] = f;
  s.Domain[1] = 1;
  s.Coords[2] = 100;
  s.Matrix[0] = s.Matrix[3] = 1;
  return s;
}

// A document of the given kind writing into a file, for the length of one test.
class ShadingDoc : public ::testing::Test {
 protected:
  // Saves the global settings before changing them, so each call needs a TearDown before the next
  // one; a second Start in a row would save the values of the first as the originals.
  void Start(PDFKind kind, int compression = 0) {
    out_ = std::make_unique<OutFile>();
    PDFW.kind = kind;
    PDFW.crlf = false;
    // A fixed first number lets the tests name objects outright: the first one written is 10, the
    // next 11.
    PDFW.next_object = 10;
    PDFW.main_stream = PDFW.cur_stream = out_->stream();
    compression_ = PDFWrite_Params.PDF_Compression;
    memcpy(ctm_, GC.CTM, sizeof ctm_);
    colour_ = GC.DevColor;
    PDFWrite_Params.PDF_Compression = compression;
    // The tests compare absolute counts of functions and shadings, so the tables have to be empty
    // at this point.
    PDFShadings_StartDoc();
    pdftest::ClearMessages();
  }
  // The streams are set to null while the file still exists, since out_ is released only by the
  // next Start or with the fixture. Running this twice does no harm: it puts back the same saved
  // values.
  void TearDown() override {
    PDFW.main_stream = PDFW.cur_stream = nullptr;
    PDFW.kind = PDF_KIND_NONE;
    PDFW.next_object = 0;
    PDFW.crlf = true;
    PDFWrite_Params.PDF_Compression = compression_;
    PDFShadings_StartDoc();
    // The graphics state as the next test expects it: the SVG forms set colours.
    memcpy(GC.CTM, ctm_, sizeof ctm_);
    GC.DevColor = colour_;
  }
  std::string Text() { return out_->Text(); }
  // Counts occurrences that do not overlap, as the search resumes behind each match. The text
  // looked for must not be empty, or the search would never advance.
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) n++;
    return n;
  }
  std::unique_ptr<OutFile> out_;
  int compression_ = 0;
  float ctm_[6] = {};
  DevColor colour_ = 0;
};

// ---- Functions -------------------------------------------------------------------------------

TEST_F(ShadingDoc, FunctionsAreReusedByValue) {
  Start(PDF_KIND_PDF);
  // The two tables have the same length and differ only in the middle byte, so telling them apart
  // takes a comparison of the contents.
  static const uint8_t a[] = {0, 128, 255}, b[] = {0, 129, 255};
  struct Pair {
    const char* what;
    FunctionRec first, second;
    bool same;
  } cases[] = {
      {"integer and real Domain", Exponential(Ints({0, 1}), 1), Exponential(Reals({0.0f, 1.0f}), 1), true},
      {"-0 and 0", Exponential(Reals({-0.0f, 1}), 2), Exponential(Ints({0, 1}), 2), true},
      {"another exponent", Exponential(Ints({0, 1}), 3), Exponential(Ints({0, 1}), 3.5f), false},
      {"NaN exponent", Exponential(Ints({0, 1}), NAN), Exponential(Ints({0, 1}), NAN), false},
      {"another C1", Exponential(Ints({0, 1}), 4, 1, Ints({0}), Ints({1})),
       Exponential(Ints({0, 1}), 4, 1, Ints({0}), Reals({0.5f})), false},
      {"equal samples", Sampled(a, 3), Sampled(a, 3), true},
      {"one sample byte", Sampled(a, 3), Sampled(b, 3), false},
      {"Order", Sampled(a, 3, 1), Sampled(a, 3, 3), false},
  };
  // The count is read after the first function of a pair is registered, so only the second one can
  // change it. That matters where the first is already known from an earlier row, as with the
  // sample table a.
  for (Pair& c : cases) {
    int first = PDFWrite_RegisterFunction(&c.first), before = PDFFunctions_Count();
    int second = PDFWrite_RegisterFunction(&c.second);
    // A NaN is unequal even to itself, so two functions with a NaN exponent never match and each
    // gets its own object, while -0 equals 0 and matches.
    EXPECT_EQ(first == second, c.same) << c.what;
    EXPECT_EQ(PDFFunctions_Count(), before + (c.same ? 0 : 1)) << c.what;
  }
  // The exponent 7 occurs in no row above, so neither function can match an earlier one and the
  // Range alone has to separate them.
  FunctionRec with_range = Exponential(Ints({0, 1}), 7), without = with_range;
  with_range.Range = Ints({0, 1});
  EXPECT_NE(PDFWrite_RegisterFunction(&with_range), PDFWrite_RegisterFunction(&without));
  std::string t = Text();
  // Written in the form first given: integers stay integers; C0 and C1 always there.
  EXPECT_NE(t.find("/FunctionType 2\n/Domain [0 1]\n/N 1\n/C0 [0]\n/C1 [1]\n>>"), std::string::npos) << t;
  EXPECT_NE(t.find("/Domain [0 1]\n/Range [0 1]\n/N 7"), std::string::npos);
  EXPECT_NE(t.find("/Domain [0 1]\n/N 7\n"), std::string::npos);
  // A sampled table is a stream of its bytes; Decode only when given, Order only when 3.
  EXPECT_NE(t.find("/BitsPerSample 8\n/Size [3]\n/Length 3>>\nstream\n\x00\x80\xFF\nendstream"s), std::string::npos);
  // The sampled functions share one array for Range and Decode, so the key must not appear at all.
  EXPECT_EQ(Count(t, "/Decode"), 0);
  EXPECT_EQ(Count(t, "/Order 3"), 1);
}

TEST_F(ShadingDoc, StitchingFunctionsShareTheirPieces) {
  Start(PDF_KIND_PDF);
  FunctionRec pieces[2] = {Exponential(Ints({0, 1}), 1), Exponential(Ints({0, 1}), 2)};
  // Registering the second piece alone gives it the lower number. The stitching function then
  // writes its first piece as the next object and finds the second one again, hence lone + 1
  // before lone in the text below.
  int lone = PDFWrite_RegisterFunction(&pieces[1]);
  FunctionRec s1 = Stitching(pieces, 2), s2 = Stitching(pieces, 2);
  int a = PDFWrite_RegisterFunction(&s1);
  EXPECT_EQ(PDFWrite_RegisterFunction(&s2), a);
  // Two exponential functions and one stitching function. The second stitching record has Bounds
  // and Encode arrays of its own, but their values are equal.
  EXPECT_EQ(PDFFunctions_Count(), 3);
  // One piece: empty Bounds.
  FunctionRec one = Stitching(pieces, 1);
  PDFWrite_RegisterFunction(&one);
  std::string t = Text();
  EXPECT_NE(t.find("/Functions [" + std::to_string(lone + 1) + " 0 R " + std::to_string(lone) + " 0 R]\n/Bounds [0.5]\n/Encode [0 1 0 1]"),
            std::string::npos) << t;
  EXPECT_NE(t.find("]\n/Bounds []\n/Encode [0 1]"), std::string::npos);
}

TEST_F(ShadingDoc, StitchingOfFortyPiecesKeepsThirtyTwo) {
  Start(PDF_KIND_PDF);
  std::vector<FunctionRec> pieces;
  // Every piece has another exponent, from 1 to 40, so none is shared and the count below shows
  // how many were really written.
  for (int i = 0; i < 40; i++) pieces.push_back(Exponential(Ints({0, 1}), 1.0f + i));
  FunctionRec f = Stitching(pieces.data(), 40);
  PDFWrite_RegisterFunction(&f);
  EXPECT_TRUE(pdftest::Logged("PDFWrite_RegisterFunction ERROR: Too many subfunctions"));
  // The 32 pieces kept and the stitching function itself.
  EXPECT_EQ(PDFFunctions_Count(), 33);
  std::smatch m;
  std::string t = Text();
  ASSERT_TRUE(std::regex_search(t, m, std::regex("/Bounds \\[([^\\]]*)\\]\n/Encode \\[([^\\]]*)\\]")));
  // The numbers are separated by single spaces, so there is one more number than spaces. For 32
  // pieces that makes 31 bounds and 2 * 32 = 64 encode values; both arrays must be cut along with
  // the pieces.
  EXPECT_EQ(Count(m[1].str(), " ") + 1, 31);
  EXPECT_EQ(Count(m[2].str(), " ") + 1, 64);
}

TEST_F(ShadingDoc, PostScriptFunctionsAreNamedDefinitions) {
  Start(PDF_KIND_PS);
  static const uint8_t samples[] = {0x0A, 0xFF};
  FunctionRec pieces[2] = {Sampled(samples, 2), Exponential(Ints({0, 1}), 1)};
  FunctionRec f = Stitching(pieces, 2);
  int n = PDFWrite_RegisterFunction(&f);
  std::string t = Text();
  EXPECT_NE(t.find("/Func10 <<\n/FunctionType 0"), std::string::npos) << t;
  EXPECT_NE(t.find("/DataSource <0AFF>\n>> def\n"), std::string::npos);
  // The pieces are defined before the function that names them, because PostScript looks up Func10
  // and Func11 when it builds the array.
  EXPECT_NE(t.find("/Func" + std::to_string(n) + " <<\n/FunctionType 3\n/Domain [0 1]\n/Functions [Func10 Func11]"),
            std::string::npos);
  EXPECT_EQ(Count(t, " obj"), 0);
}

// ---- Shadings --------------------------------------------------------------------------------

TEST_F(ShadingDoc, ShadingKeysAndReuse) {
  Start(PDF_KIND_PDF);
  ShadingRec axial = Axial(Exponential(Ints({0, 1}), 1));
  const PDFShadingEntry* a = PDFWrite_RegisterShading(&axial);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->index, 0);
  // Registering an equal shading gives back the same entry, so identity can be tested by comparing
  // pointers.
  EXPECT_EQ(PDFWrite_RegisterShading(&axial), a);
  ShadingRec boxed = axial, boxed2 = axial;
  boxed.HasBBox = 1, boxed2.HasBBox = 1;
  float box[4] = {0, 0, 50, 50};
  memcpy(boxed.BBox, box, sizeof box);
  box[2] = 60;
  memcpy(boxed2.BBox, box, sizeof box);
  // Another box is another object: the box clips what is painted.
  const PDFShadingEntry* b = PDFWrite_RegisterShading(&boxed);
  EXPECT_NE(b, a);
  EXPECT_NE(PDFWrite_RegisterShading(&boxed2), b);
  EXPECT_EQ(PDFWrite_RegisterShading(&boxed), b);
  ShadingRec radial = axial;
  radial.ShadingType = 3;
  float coords[6] = {50, 50, 0, 50, 50, 40};
  memcpy(radial.Coords, coords, sizeof coords);
  // Only the outer end is extended. Extend is written because one of its flags is set; the axial
  // shading above has none and its text ends right after Coords.
  radial.Extend[1] = 1;
  PDFWrite_RegisterShading(&radial);
  ShadingRec type1 = axial;
  type1.ShadingType = 1;
  // With Domain [0 1 0 1] and the identity matrix both keys are left out. The changed copy further
  // down has another value in each, so both appear.
  type1.Domain[2] = 0, type1.Domain[3] = 1;
  PDFWrite_RegisterShading(&type1);
  type1.Matrix[4] = 5;
  type1.Domain[1] = 2;
  PDFWrite_RegisterShading(&type1);
  // The axial shading, the two with boxes, the radial one and the two of type 1. They all use the
  // same exponential function, which therefore exists once, as object 10.
  EXPECT_EQ(PDFShadings_Count(), 6);
  EXPECT_EQ(PDFFunctions_Count(), 1);
  std::string t = Text();
  EXPECT_NE(t.find("/ShadingType 2\n/ColorSpace /DeviceGray\n/Function 10 0 R\n/Coords [0 0 100 0]\n>>\nendobj"),
            std::string::npos) << t;
  EXPECT_NE(t.find("/BBox [0 0 50 50]"), std::string::npos);
  EXPECT_NE(t.find("/Coords [50 50 0 50 50 40]\n/Extend [false true]\n>>"), std::string::npos);
  EXPECT_NE(t.find("/ShadingType 1\n/ColorSpace /DeviceGray\n/Function 10 0 R\n>>"), std::string::npos);
  EXPECT_NE(t.find("/Domain [0 2 0 1]\n/Matrix [1 0 0 1 5 0]\n>>"), std::string::npos);
}

TEST_F(ShadingDoc, OnlyDeviceSpacesBecomeObjects) {
  Start(PDF_KIND_PDF);
  struct {
    uint32_t family;
    int ncomp;
    bool taken;
  } cases[] = {{CS_DEVICEGRAY, 1, true},  {CS_DEVICERGB, 3, true},   {CS_DEVICECMYK, 4, true},
               {CS_SEPARATION, 1, false}, {CS_INDEXED, 1, false},    {CS_DEVICEN, 2, false},
               {CS_CIEBASEDABC, 3, false}, {CS_DEVICERGB, 1, false}};
  for (const auto& c : cases) {
    // Four elements are enough for the widest space registered, CMYK; the function reads as many
    // of them as it has outputs.
    const PSObject* zeros = Ints({0, 0, 0, 0});
    const PSObject* ones = Ints({1, 1, 1, 1});
    ShadingRec s = Axial(Exponential(Ints({0, 1}), 1, c.ncomp, zeros, ones), c.family, c.ncomp);
    // The family and the number of components have to agree: the last row is DeviceRGB with one
    // component and is refused. A refused shading leaves no entry, and PDFWrite_Shading then
    // returns 0.
    EXPECT_EQ(PDFWrite_RegisterShading(&s) != nullptr, c.taken) << c.family;
    EXPECT_EQ(PDFWrite_Shading(&s), c.taken ? 1 : 0) << c.family;
  }
  // One for each row taken. Painting the same record after registering it finds the existing
  // entry.
  EXPECT_EQ(PDFShadings_Count(), 3);
}

TEST_F(ShadingDoc, PaintedByNameAndListedOncePerPage) {
  Start(PDF_KIND_PDF);
  float ctm[6] = {1, 0, 0, 1, 0, 0};
  // The identity matrix makes the numbers in front of cm predictable, so the painted text can be
  // compared literally.
  memcpy(GC.CTM, ctm, sizeof ctm);
  ShadingRec s = Axial(Exponential(Ints({0, 1}), 1));
  EXPECT_EQ(PDFWrite_Shading(nullptr), 0);
  EXPECT_EQ(PDFWrite_Shading(&s), 1);
  EXPECT_EQ(PDFWrite_Shading(&s), 1);
  // The function took object 10, so the shading is object 11. Two paintings still give one line in
  // the resources.
  EXPECT_EQ(PDFShadings_PageResources(), "/Shading <<\n/Sh0 11 0 R\n>>\n");
  EXPECT_EQ(PDFShadings_PageResources(), "");  // the marks were cleared
  std::string t = Text();
  std::string sh = "q 0.072 0 0 0.072 0 " + std::to_string(static_cast<int>(PDFWrite_PageHeight())) + " cm /Sh0 sh Q\n";
  EXPECT_EQ(Count(t, sh), 2) << t;
}

// A triangle mesh of n vertices (gray), its array made here.
ShadingRec Mesh(int type, std::vector<PSObject>& data, int ncomp = 1) {
  // The vertex data is pointed to and has to outlive the record. Its length is stored in 16 bits,
  // so more than 65535 elements cannot be described.
  ShadingRec s{};
  s.ShadingType = static_cast<uint8_t>(type);
  s.ColorSpace.Family[0] = ncomp == 1 ? CS_DEVICEGRAY : ncomp == 3 ? CS_DEVICERGB : CS_DEVICECMYK;
  s.ColorSpace.NComp[0] = static_cast<uint8_t>(ncomp);
  s.DataSource.tag = PS_ARRAY;
  s.DataSource.length = static_cast<uint16_t>(data.size());
  s.DataSource.value.elements = data.data();
  // Matters to the lattice form, type 5, whose vertices carry no flag and are arranged in rows.
  s.VerticesPerRow = 2;
  return s;
}

// Whole numbers below a million become integers and all others reals, so one array can mix both
// types as a PostScript program would.
std::vector<PSObject> Numbers(std::initializer_list<double> v) {
  std::vector<PSObject> a;
  for (double d : v) a.push_back(d == std::floor(d) && std::fabs(d) < 1e6 ? PS_makeint(static_cast<int>(d)) : PS_makereal(static_cast<float>(d)));
  return a;
}

TEST(MeshPacking, SizesAndDecodeRanges) {
  struct Case {
    const char* what;
    int type, ncomp;
    std::vector<PSObject> data;
    size_t size;
    std::vector<float> decode;
    std::vector<uint8_t> head;  // the first packed bytes
  } cases[] = {
      {"rgb 0..1", 4, 3, Numbers({0, 0, 0, 1, 0.5, 0, 0, 10, 0, 1, 1, 1, 0, 5, 10, 0, 0, 0}), 24,
       {0, 10, 0, 10, 0, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 255, 127, 0}},
      {"colours 0..255", 4, 1, Numbers({0, 0, 0, 20, 0, 10, 0, 200, 0, 5, 10, 100}), 18, {0, 10, 0, 10, 20, 200}, {0, 0, 0, 0, 0, 0}},
      {"one vertical line", 4, 1, Numbers({0, 3, 0, 0, 0, 3, 5, 1, 0, 3, 9, 1}), 18, {3, 103, 0, 9, 0, 1}, {0, 0, 0, 0, 0, 0}},
      {"one colour outside 0..1", 4, 1, Numbers({0, 0, 0, 7, 0, 1, 0, 7, 0, 0, 1, 7}), 18, {0, 1, 0, 1, 7, 262}, {0, 0, 0, 0, 0, 0}},
      {"flag as a real", 4, 1, Numbers({1.75, 0, 0, 0, 0, 1, 1, 1}), 12, {0, 1, 0, 1, 0, 1}, {1}},
      {"lattice without flags", 5, 1, Numbers({0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 99}), 20, {0, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 0}},
      {"nothing complete", 4, 3, Numbers({0, 1, 2}), 0, {0, 100, 0, 100, 0, 1, 0, 1, 0, 1}, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShadingRec s = Mesh(c.type, c.data, c.ncomp);
    PDFMeshData m;
    PDFWrite_PackMeshArray(&s, &m);
    // A vertex takes one byte for the flag, two for each coordinate and one for each colour
    // component: three RGB vertices make 3 * (1 + 4 + 3) = 24. A lattice vertex has no flag, so
    // four gray ones make 4 * 5 = 20, and the odd number at the end is dropped.
    EXPECT_EQ(m.bytes.size(), c.size);
    EXPECT_EQ(m.bits_coordinate, 16);
    EXPECT_EQ(m.bits_component, 8);
    EXPECT_EQ(m.bits_flag, 8);
    // Coordinates range from their least to their greatest value, and colours keep 0..1 unless a
    // value lies outside it. A range without width is widened to avoid a division by zero: x = 3
    // throughout becomes 3..103, and colour 7 throughout becomes 7..262.
    EXPECT_EQ(std::vector<float>(m.decode, m.decode + c.decode.size()), c.decode);
    ASSERT_GE(m.bytes.size(), c.head.size());
    // Values are cut, not rounded: a component of 0.5 gives 127, and the flag 1.75 gives 1.
    EXPECT_EQ(std::vector<uint8_t>(m.bytes.begin(), m.bytes.begin() + static_cast<long>(c.head.size())), c.head);
  }
}

TEST(MeshPacking, PatchesAndLongData) {
  // Coons (type 6): one full patch of 12 points and 4 colours, then 10 numbers that make none.
  std::vector<PSObject> coons = Numbers({0});
  // The flag 0 is already in the array. These are the 12 coordinate pairs, and the 14 reals after
  // them are four colours and ten numbers too few for another patch.
  for (int i = 0; i < 24; i++) coons.push_back(PS_makeint(i));
  for (int i = 0; i < 4 + 10; i++) coons.push_back(PS_makereal(0.25f));
  ShadingRec s = Mesh(6, coons);
  PDFMeshData m;
  PDFWrite_PackMeshArray(&s, &m);
  EXPECT_EQ(m.bytes.size(), 1u + 48 + 4);
  // Tensor (type 7) with flag 1: 12 points and 2 colours (rgb).
  std::vector<PSObject> tensor = Numbers({1});
  // A patch with a flag other than 0 takes four points and two colours from its neighbour, so a
  // tensor patch lists 12 points here instead of 16.
  for (int i = 0; i < 24 + 6; i++) tensor.push_back(PS_makeint(i % 2));
  s = Mesh(7, tensor, 3);
  // The result is filled again for each mesh, so the exact sizes also show that earlier bytes are
  // replaced and not added to.
  PDFWrite_PackMeshArray(&s, &m);
  EXPECT_EQ(m.bytes.size(), 1u + 48 + 6);
  // More than 65535 packed bytes keep their length.
  std::vector<PSObject> lattice;
  // 65535 divides by 3, so this is the longest array that the 16-bit length can hold: 21845
  // vertices of 5 bytes, 109225 bytes when packed.
  for (int i = 0; i < 65535 / 3 * 3; i++) lattice.push_back(PS_makeint(i % 7));
  s = Mesh(5, lattice);
  PDFWrite_PackMeshArray(&s, &m);
  EXPECT_EQ(m.bytes.size(), 65535u / 3 * 5);
  EXPECT_GT(m.bytes.size(), 65535u);
}

TEST_F(ShadingDoc, MeshStreamsHaveTheirLengthAfterThem) {
  std::vector<PSObject> data = Numbers({0, 0, 0, 0, 0, 10, 0, 1, 0, 5, 10, 1});
  for (int compression : {0, 6}) {
    SCOPED_TRACE(compression);
    Start(PDF_KIND_PDF, compression);
    ShadingRec s = Mesh(4, data);
    ASSERT_NE(PDFWrite_RegisterShading(&s), nullptr);
    EXPECT_EQ(PDFWrite_RegisterShading(&s)->object, 10);
    std::string t = Text();
    std::smatch m;
    // The class [^] matches any character, line ends included, which the binary data may contain;
    // a dot would stop at them. The length is an object of its own because the stored size is
    // known only after the stream is written.
    ASSERT_TRUE(std::regex_search(
        t, m, std::regex("/Length 11 0 R\n>>\nstream\n([^]*)\nendstream\nendobj\n11 0 obj\n([0-9]+)\nendobj\n")))
        << t;
    EXPECT_EQ(std::to_string(m[1].length()), m[2].str());
    EXPECT_EQ(compression ? 1 : 0, Count(t, "/Filter /FlateDecode"));
    if (!compression) {
      // Three gray vertices of 6 bytes.
      EXPECT_EQ(m[1].length(), 18);
    }
    EXPECT_NE(t.find("/BitsPerCoordinate 16\n/BitsPerComponent 8\n/BitsPerFlag 8\n/Decode [0 10 0 10 0 1]"),
              std::string::npos);
    // The next round calls Start again, which must find the original settings to save. The
    // framework's own call after the last round merely repeats this one.
    TearDown();
  }
}

TEST_F(ShadingDoc, PostScriptShadingsAreNamedDefinitions) {
  Start(PDF_KIND_PS);
  ShadingRec axial = Axial(Exponential(Ints({0, 1}), 1));
  std::vector<PSObject> data = Numbers({0, 0, 0, 0, 0, 10, 0, 1, 0, 5, 10, 1});
  ShadingRec mesh = Mesh(4, data);
  EXPECT_EQ(PDFWrite_RegisterShading(&axial)->index, 0);
  EXPECT_EQ(PDFWrite_RegisterShading(&mesh)->index, 1);
  std::string t = Text();
  EXPECT_NE(t.find("/Sh0 <<\n/ShadingType 2\n/ColorSpace /DeviceGray\n/Function Func10\n/Coords [0 0 100 0]\n>>\ndef\n"),
            std::string::npos) << t;
  // The vertices follow each other as flag, x, y and colour. The last one, (5, 10) with colour 1,
  // gives 00 7FFF FFFF FF: 5 in the range 0..10 is half of 65535, cut to 32767.
  EXPECT_NE(t.find("/Decode [0 10 0 10 0 1]\n/DataSource <00000000000000FFFF0000FF007FFFFFFFFF>\n>> def\n"),
            std::string::npos) << t;
}

TEST_F(ShadingDoc, EncryptedMeshStreamsCountTheStoredBytes) {
  ASSERT_EQ(pdftest::Run("statusdict /Encrypt << /U (u) /P -4 >> put"), 0);
  // The dictionary has to be in statusdict before encryption starts, and the key has to exist
  // before a stream is written.
  ASSERT_EQ(PDFCrypt_StartDoc(), 1);
  std::vector<PSObject> data = Numbers({0, 0, 0, 0, 0, 10, 0, 1, 0, 5, 10, 1});
  Start(PDF_KIND_PDF, 6);
  ShadingRec s = Mesh(4, data);
  ASSERT_NE(PDFWrite_RegisterShading(&s), nullptr);
  std::string t = Text();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(t, m, std::regex("stream\n([^]*)\nendstream\nendobj\n11 0 obj\n([0-9]+)\n")));
  EXPECT_EQ(std::to_string(m[1].length()), m[2].str());
  std::vector<uint8_t> plain;
  // Decrypting comes first and yields compressed data, so the writer has to compress before it
  // encrypts. The length object counts the encrypted bytes.
  EXPECT_TRUE(PDFCrypt_AESDecrypt(PDFCrypt_FileKey(), m[1].str().data(), m[1].length(), plain));
  // Output that is too short is compared as 0, so it fails the expectation instead of being read
  // past its end.
  EXPECT_EQ(plain.size() >= 2 ? plain[0] : 0, 0x78);  // a zlib stream inside
  // The key is still needed by the check above. Ending encryption and removing the dictionary
  // keeps the files of later tests plain.
  PDFCrypt_EndDoc();
  ASSERT_EQ(pdftest::Run("statusdict /Encrypt undef"), 0);
}

TEST_F(ShadingDoc, EncryptedSampleTablesCountTheStoredBytes) {
  ASSERT_EQ(pdftest::Run("statusdict /Encrypt << /U (u) /P -4 >> put"), 0);
  ASSERT_EQ(PDFCrypt_StartDoc(), 1);
  Start(PDF_KIND_PDF);
  static const uint8_t samples[] = {1, 2, 3};
  FunctionRec f = Sampled(samples, 3);
  ASSERT_NE(PDFWrite_RegisterFunction(&f), 0);
  std::string t = Text();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(t, m, std::regex("/Length ([0-9]+)>>\nstream\n([^]*)\nendstream")));
  // Unlike a mesh, a table has its length written directly in its dictionary ahead of the data, so
  // the encrypted size has to be computed beforehand and then match the bytes that follow.
  EXPECT_EQ(m[1].str(), std::to_string(PDFCrypt_StoredLength(3)));
  EXPECT_EQ(static_cast<size_t>(m[2].length()), PDFCrypt_StoredLength(3));
  std::vector<uint8_t> plain;
  ASSERT_TRUE(PDFCrypt_AESDecrypt(PDFCrypt_FileKey(), m[2].str().data(), m[2].length(), plain));
  EXPECT_EQ(plain, std::vector<uint8_t>(samples, samples + 3));
  PDFCrypt_EndDoc();
  ASSERT_EQ(pdftest::Run("statusdict /Encrypt undef"), 0);
}

// ---- SVG gradients ---------------------------------------------------------------------------

TEST(GradientStops, SampledWhereTheColourBends) {
  struct {
    float N;
    int reversed;
    double base;
    int min_stops, max_stops;
  } cases[] = {{1, 0, 0, 1, 1}, {1, 1, 0.5, 1, 1}, {2, 0, 0, 3, 32}, {8, 0, 0, 5, 128}, {8, 1, 0.25, 5, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.N);
    ShadingRec s = Axial(Exponential(Ints({0, 1}), c.N));
    float in0[1] = {0}, in1[1] = {1};
    ShadeColor lo{}, hi{};
    // The colours at both ends are evaluated by the caller. For a reversed gradient lo is the
    // function at 1 and hi the function at 0.
    Function_Eval(&s, c.reversed ? in1 : in0, lo.c);
    Function_Eval(&s, c.reversed ? in0 : in1, hi.c);
    std::vector<GradientStop> stops;
    // The start itself is not added, so a straight ramp yields a single stop, the one at 100. With
    // a base of 0.5 the gradient fills the second half of the offsets only.
    int n = SVGWrite_GradientStops(stops, &s, 0, lo, 1, hi, 0, c.reversed, c.base, 0.025);
    EXPECT_EQ(n, static_cast<int>(stops.size()));
    EXPECT_GE(n, c.min_stops);
    EXPECT_LE(n, c.max_stops);
    EXPECT_EQ(stops.back().offset, 100);
    int last = static_cast<int>(c.base * 100);
    for (const GradientStop& g : stops) {
      EXPECT_GE(g.offset, last);
      last = g.offset;
      // Every sampled colour is the function's own at its place.
      double t = (g.offset / 100.0 - c.base) / (1 - c.base);
      // For N = 8 reversed with base 0.25, an offset of 40 gives t = 0.15 / 0.75 = 0.2, so the
      // colour should be 0.8 to the power of 8, about 0.17.
      double expect = std::pow(c.reversed ? 1 - t : t, c.N);
      // The curve with N = 8 has a slope of 8 at its steep end, where a shift of one percent
      // changes the colour by about 0.08.
      EXPECT_NEAR(g.color.c[0], expect, 0.08) << g.offset;  // offsets are whole percent
    }
  }
}

TEST_F(ShadingDoc, SvgTakesAxialAndNestedRadialOnly) {
  Start(PDF_KIND_SVG);
  ShadingRec axial = Axial(Exponential(Ints({0, 1}), 1));
  ShadingRec point = axial;
  point.Coords[2] = 0;  // both ends at one point: no axis
  ShadingRec nested = axial, apart = axial, type1 = axial;
  nested.ShadingType = apart.ShadingType = 3;
  // The first pair is nested: the centres are 5 apart and 10 + 5 is less than 40. The second pair
  // has centres 100 apart and radii of 10, so neither circle contains the other.
  float in[6] = {50, 50, 10, 55, 50, 40}, out[6] = {0, 0, 10, 100, 0, 10};
  memcpy(nested.Coords, in, sizeof in);
  memcpy(apart.Coords, out, sizeof out);
  type1.ShadingType = 1;
  EXPECT_EQ(PDFWrite_Shading(&axial), 1);
  EXPECT_EQ(PDFWrite_Shading(&nested), 1);
  EXPECT_EQ(PDFWrite_Shading(&point), 0);
  EXPECT_EQ(PDFWrite_Shading(&apart), 0);
  EXPECT_EQ(PDFWrite_Shading(&type1), 0);
  std::string t = Text();
  EXPECT_NE(t.find("<linearGradient id=\"Sh1\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"0\">\n    <stop offset=\"0%\" stop-color=\"#000000\"/>\n"
                   "    <stop offset=\"100%\" stop-color=\"#FFFFFF\"/>\n  </linearGradient>"),
            std::string::npos) << t;
  EXPECT_NE(t.find("<rect fill=\"url(#Sh1)\" width=\"1\" height=\"1\" transform=\""), std::string::npos);
  // r0 above 0 without extend: the inner circle stays transparent.
  EXPECT_NE(t.find("<radialGradient id=\"Sh2\" gradientUnits=\"userSpaceOnUse\" cx=\"55\" cy=\"50\" r=\"40\""), std::string::npos);
  // The inner radius is a quarter of the outer, 10 of 40. Two stops at the same offset make a hard
  // edge there instead of a fade.
  EXPECT_NE(t.find("<stop offset=\"25%\" stop-opacity=\"0\"/>\n    <stop offset=\"25%\" stop-color=\"#000000\" stop-opacity=\"1\"/>"),
            std::string::npos);
  EXPECT_NE(t.find("<circle fill=\"url(#Sh2)\" cx=\"55\" cy=\"50\" r=\"40\" transform=\""), std::string::npos);
  // In SVG each gradient is written where it is painted, so nothing enters the table of shadings.
  EXPECT_EQ(PDFShadings_Count(), 0);
}

TEST_F(ShadingDoc, SvgClipsByTheBox) {
  Start(PDF_KIND_SVG);
  ShadingRec boxed = Axial(Exponential(Ints({0, 1}), 1));
  boxed.HasBBox = 1;
  float box[4] = {10, 20, 30, 40};
  memcpy(boxed.BBox, box, sizeof box);
  EXPECT_EQ(PDFWrite_Shading(&boxed), 1);
  std::string t = Text();
  EXPECT_NE(t.find("  <clipPath id=\"Sh1\">\n    <path transform=\""), std::string::npos) << t;
  // The box is given as two opposite corners, (10, 20) and (30, 40), and is drawn as a closed path
  // through all four.
  EXPECT_NE(t.find("\" d=\"M10 20L30 20L30 40L10 40Z\"/>\n  </clipPath>\n"), std::string::npos) << t;
  size_t group = t.find("<g clip-path=\"url(#Sh1)\">\n"), rect = t.find("<rect fill=\"url(#Sh2)\"");
  // Both have to be found before their order is compared: a missing rect would be the largest
  // possible position and pass the comparison.
  ASSERT_NE(group, std::string::npos) << t;
  ASSERT_NE(rect, std::string::npos) << t;
  EXPECT_LT(group, rect);
  // Searching from the rect onwards shows that the group is closed after it, so the clip encloses
  // what is painted.
  EXPECT_NE(t.find("</g>\n", rect), std::string::npos);
}

}  // namespace
