// The real call-out table in a started interpreter with the graphics set: a DVI font is found
// through findDVIfont with its name as a name object (never as program text), cached with its
// matrix, and scaled at every selection; runs and rules reach the recording driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dvi/dvicalls.h"
#include "dvi/dvifont.h"
#include "psgraph/psgraph.h"
#include "pskernel/pskernel.h"
#include "testsupport.h"
#include "ParvexTools.h"

namespace {

std::vector<std::string> g_lines;
int Quiet(const char*, const char*) { return 1; }

PSOperatorSet g_sets[] = {{}, PSGraph_Set, {}};

class Started : public ::testing::Environment {
 public:
  void SetUp() override {
    inst_ = testsupport::MakeInstallation("dvi-real", {}, "[memory]\n");
    setenv("APPDATA", inst_.profile.c_str(), 1);
    setenv("VARNEL_SYSCONFDIR", inst_.system.c_str(), 1);
    std::string startup = inst_.root + "/startup";
    std::filesystem::create_directories(startup);
    for (const char* f : {"PSKernel.ps", "PSGraph.ps"})
      std::filesystem::copy_file(testsupport::InstallationTree() + "/texmf/startup/" + f, startup + "/" + f);
    setenv("VARNEL_STARTUP_PATH", startup.c_str(), 1);
    ASSERT_EQ(TNSToolAttach((inst_.bin + "/libParvex.so").c_str(), (inst_.bin + "/dvi.test").c_str()), 1);
    PS_setmessagehook(Quiet);
    ASSERT_EQ(PS_init("dvi.test", g_sets, 0), 1);
    Recording_SetSink([](const char* line) { g_lines.push_back(line); });
  }
  void TearDown() override {
    TNSToolDetach();
    testsupport::RemoveTree(inst_.root);
  }

 private:
  testsupport::Installation inst_;
};

// A procedure font stands for what the start-up prologs find; findDVIfont keeps what it was given.
const char kProlog[] =
    "/findDVIfont { /DVIArg exch def "
    "  10 dict begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def "
    "  /Encoding 256 array def 0 1 255 { Encoding exch /g put } for "
    "  /BuildChar { pop pop 500 0 0 0 500 500 setcachedevice 0 0 500 500 rectfill } def "
    "  currentdict end /DVITestFont exch definefont } def "
    "/rectfill* { 4 array astore /DVIRule exch def } def";

TEST(DviReal, FontNamesReachFindDVIfontAsNameObjects) {
  GC_Reset(&Recording_Driver, 0, 0xFFFFFF);
  ASSERT_EQ(PS_exec_String(kProlog), 0);
  Init_AppFontPool();
  // A name that would run as program text if it were pasted into one.
  AppFont* font = AppFont_Lookup("x) (pwned) print (");
  font->widths = AppFont_DefaultWidths;
  int depth = PS_VStackCount;
  DVI_RealCalls.Select_DVI_Font(font, 12.0f);
  EXPECT_EQ(PS_VStackCount, depth);
  ASSERT_TRUE(font->psfont);
  ASSERT_EQ(PS_exec_String("/DVIOK DVIArg type /nametype eq DVIArg (x\\) \\(pwned\\) print \\() cvn eq and def"), 0);
  PSObject* ok = nullptr;
  ASSERT_EQ(PS_exec_String("DVIOK"), 0);
  ok = PS_pop("test");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->value.i, 1);
  EXPECT_NEAR(font->matrix[0], 0.001f, 1e-6);
  // The second selection takes the cached font: findDVIfont does not run again.
  ASSERT_EQ(PS_exec_String("/DVIArg null def"), 0);
  DVI_RealCalls.Select_DVI_Font(font, 24.0f);
  ASSERT_EQ(PS_exec_String("DVIArg null eq"), 0);
  ok = PS_pop("test");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->value.i, 1);
  // A run and a rule.
  g_lines.clear();
  ASSERT_TRUE(DVI_RealCalls.PS_ShowAt);
  const uint8_t codes[] = {'a', 'b'};
  int32_t sources[] = {-1, -1};
  DVI_RealCalls.PS_ShowAt(100, 200, codes, 2, 24, nullptr, sources);
  bool drew = false;
  for (const auto& l : g_lines) drew |= l.rfind("Fill", 0) == 0;
  EXPECT_TRUE(drew);
  DVI_RealCalls.DVI_Rule(10, 20, 30, 40);
  // rectfill* takes x y width and the negated height, so that the rule rises from its baseline.
  ASSERT_EQ(PS_exec_String("DVIRule aload pop -40 eq exch 30 eq and exch 20 eq and exch 10 eq and"), 0);
  ok = PS_pop("test");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->value.i, 1);
  AppFontPool_Clear();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Started);
  return RUN_ALL_TESTS();
}
