// The page host: the page protocol's three beginnings and the forwarding driver, in the unit
// test's process (its environment has started the interpreter with the graphics set).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psgraph/psgraph.h"
#include "psgraph/pspage.h"
#include "pskernel/pskernel.h"

namespace {

// Runs the page host against drivers and globals that can be inspected: Recording_Driver reports
// its calls as text lines, which Keep gathers in g_trace, while Painted counts the forwarding
// driver's paint hook in g_paints. The tests cover the page size and matrix, what each way of
// beginning a page clears or keeps, and the forwarding driver placed between GC.Dev and a real
// driver. SetUp empties both records, so counts start from nothing in each test.
std::vector<std::string> g_trace;
void Keep(const char* line) { g_trace.push_back(line); }
int g_paints = 0;
void Painted() { g_paints++; }

// rfind with position 0 can match only at the start of a line, so this counts the lines that begin
// with prefix and not those that merely contain it.
int Count(const char* prefix) {
  int n = 0;
  for (const std::string& l : g_trace) n += l.rfind(prefix, 0) == 0;
  return n;
}

class PageHost : public ::testing::Test {
 protected:
  void SetUp() override {
    g_trace.clear();
    g_paints = 0;
    Recording_SetSink(Keep);
  }
  // Also runs after tests that never started forwarding or have already stopped it, so
  // Forward_Stop must accept that. The sink goes last, so calls made while clearing up still have
  // one.
  void TearDown() override {
    Forward_Stop();
    GC_ClearDevice();
    PS_resetstacks();
    Recording_SetSink(nullptr);
  }
};

TEST_F(PageHost, PostScriptMatrixAndSize) {
  PageHost_SetSize(200, 100);
  EXPECT_EQ(PageSize[0], 200.0f);
  EXPECT_EQ(PageSize[1], 100.0f);
  // aload leaves width, height and the array; pop drops the array, so the height comes off the
  // stack first.
  ASSERT_EQ(PS_exec_String("currentpagedevice /PageSize get aload pop"), 0);
  ASSERT_GE(PS_VStackCount, 2);
  EXPECT_EQ(PS_popnumber("h"), 100.0f);
  EXPECT_EQ(PS_popnumber("w"), 200.0f);
  float m[6];
  PageHost_PostScriptMatrix(10, 20, m);
  const float s = 1000.0f / 72.0f;
  // With s = 13.889, the offset (10, 20) and the page height 100 give -138.89 and -120 * s =
  // -1666.67.
  const float expected[6] = {s, 0, 0, s, -10 * s, (-20 - 100) * s};
  for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(m[i], expected[i]) << i;
  // TearDown does not touch the page size, so later tests get 612 x 792 back from here.
  PageHost_SetSize(612, 792);
}

TEST_F(PageHost, FirstPageResetsTheStacksLaterPagesKeepThem) {
  PageStyle style{{2, 0, 0, -2, 5, 7}, 0x0000FF, 0x00FF00};
  ASSERT_EQ(PS_exec_String("1 2 3"), 0);
  PageHost_FirstPage(&Recording_Driver, style);
  EXPECT_EQ(PS_VStackCount, 0) << "the first page begins on empty stacks";
  EXPECT_EQ(GC.Dev, &Recording_Driver);
  EXPECT_EQ(GC.Background, 0x00FF00u);
  EXPECT_EQ(InitialColor, 0x0000FFu);
  for (int i = 0; i < 6; i++) EXPECT_EQ(GC_DefaultMatrix[i], style.matrix[i]);

  ASSERT_EQ(PS_exec_String("1 2 gsave 0 0 moveto 5 5 lineto"), 0);
  const int depth = GSaveDepth;
  style.matrix[4] = 9;
  PageHost_NextPage(&Null_Driver, style);
  EXPECT_EQ(PS_VStackCount, 2) << "the running file's operands stay";
  EXPECT_EQ(GSaveDepth, depth) << "and its gsave levels";
  EXPECT_EQ(GC.Dev, &Null_Driver);
  EXPECT_EQ(GC_DefaultMatrix[4], 9.0f);
  // currentpoint fails when there is no path, and stopped turns that failure into true.
  ASSERT_EQ(PS_exec_String("{currentpoint} stopped"), 0);
  EXPECT_TRUE(PS_popbool()) << "the page begins without a path";

  PageHost_OwnPage(&Recording_Driver, style);
  EXPECT_EQ(PS_VStackCount, 2) << "a page of its own keeps the operands too";
  EXPECT_EQ(GC.Dev, &Recording_Driver);
}

TEST_F(PageHost, ForwardingDriverTellsTheHostOfEveryPaint) {
  PageHost_FirstPage(&Recording_Driver, PageStyle{{1, 0, 0, -1, 0, 0}, 0, 0xFFFFFF});
  OutputDriver* forward = Forward_Start(&Recording_Driver, ForwardHooks{Painted, true});
  ASSERT_NE(forward, &Recording_Driver);
  EXPECT_EQ(Dev_Real(forward), &Recording_Driver);
  EXPECT_EQ(Dev_Real(&Null_Driver), &Null_Driver);
  EXPECT_STREQ(forward->name, Recording_Driver.name);
  EXPECT_EQ(forward->pageRange, Recording_Driver.pageRange);
  GC.Dev = forward;
  int extent[2] = {100, 100};
  EXPECT_EQ(GC.Dev->BeginPage(1, 1.0f, nullptr, extent), 1);
  EXPECT_EQ(Count("BeginPage"), 0) << "the host begins the real driver's pages";
  // The later counts add up from here: the stroke brings g_paints to 2 while the fill stays
  // counted.
  g_trace.clear();
  ASSERT_EQ(PS_exec_String("0 0 moveto 10 0 lineto 0 10 lineto closepath fill"), 0);
  EXPECT_EQ(Count("Fill"), 1);
  EXPECT_EQ(g_paints, 1);
  ASSERT_EQ(PS_exec_String("0 0 moveto 10 10 lineto stroke 0 0 1 setrgbcolor"), 0);
  EXPECT_EQ(Count("Stroke"), 1);
  EXPECT_EQ(Count("SetColor"), 1) << "other slots pass straight on";
  EXPECT_EQ(g_paints, 2) << "a colour is no paint";
  EXPECT_EQ(GC.Dev->EndPage(), 1);
  EXPECT_EQ(Count("EndPage"), 0);
}

TEST_F(PageHost, ForwardingDriverKeepsMissingSlotsAndTheServices) {
  // This copy lives on the test's stack, so forwarding must stop before the body returns; TearDown
  // would come too late.
  OutputDriver sparse = Recording_Driver;
  sparse.LinkBegin = nullptr;
  sparse.Special = nullptr;
  const auto svgmark = PSGraph_Services.SVGWrite_svgmark;
  OutputDriver* forward = Forward_Start(&sparse, ForwardHooks{Painted, false});
  EXPECT_EQ(forward->LinkBegin, nullptr) << "callers test these slots";
  EXPECT_EQ(forward->Special, nullptr);
  EXPECT_NE(forward->Fill, nullptr);
  EXPECT_NE(PSGraph_Services.SVGWrite_svgmark, svgmark) << "the SVG services go through it";
  int extent[2] = {10, 10};
  forward->BeginPage(3, 1.0f, nullptr, extent);
  EXPECT_EQ(Count("BeginPage"), 1) << "without hostPages the real driver begins its pages";
  Forward_Stop();
  EXPECT_EQ(PSGraph_Services.SVGWrite_svgmark, svgmark);
}

}  // namespace
