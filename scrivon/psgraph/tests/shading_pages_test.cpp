// Pages of shadings (tests/shadings/*.ps) drawn by pagerender through the screen driver and by
// Ghostscript, compared in blocks of 8 x 8 pixels by the page comparison script.  Patch meshes
// are painted flat here and smoothly by Ghostscript: they are not compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

class PagesHost : public ::testing::Environment {
 public:
  void SetUp() override {
    inst_ = testsupport::MakeInstallation("pagerender-shadings", {"pagerender"});
    fs::create_directories(inst_.root + "/texmf/startup");
    for (const char* f : {"PSKernel.ps", "PSKernel.VM", "PSGraph.ps", "PSGraph.VM"})
      fs::copy_file(testsupport::InstallationTree() + "/texmf/startup/" + f, inst_.root + "/texmf/startup/" + f);
    work_ = inst_.root + "/work";
    fs::create_directories(work_);
    current = this;
  }
  void TearDown() override { testsupport::RemoveTree(inst_.root); }
  testsupport::Installation inst_;
  std::string work_;
  static inline PagesHost* current = nullptr;
};
::testing::Environment* const g_host = ::testing::AddGlobalTestEnvironment(new PagesHost);

std::string PagesDir() { return testsupport::SourceTree() + "/scrivon/psgraph/tests/shadings"; }

std::vector<std::string> PageNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(PagesDir()))
    if (entry.path().extension() == ".ps") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ShadingPages : public ::testing::TestWithParam<std::string> {};

TEST_P(ShadingPages, MatchGhostscript) {
  const testsupport::Installation& inst = PagesHost::current->inst_;
  const std::string file = PagesHost::current->work_ + "/" + GetParam() + ".ps";
  fs::copy_file(PagesDir() + "/" + GetParam() + ".ps", file, fs::copy_options::overwrite_existing);
  std::vector<std::string> argv = {"/usr/bin/python3", testsupport::SourceTree() + "/testsupport/pagecompare.py",
                                   "--pagerender", inst.bin + "/pagerender", "-r", "72", "-g", "144x144",
                                   "--block", "8", file};
  testsupport::Child child = testsupport::Start(argv, inst.Environment(), true);
  std::string out;
  EXPECT_EQ(testsupport::Finish(child, &out), 0) << out;
  EXPECT_NE(out.find(": pass"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Files, ShadingPages, ::testing::ValuesIn(PageNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n;
                           for (char ch : info.param) n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

// Pieces meet without seams and the clip keeps its soft edge: a slanted axial ramp from black
// to white in a disc, drawn with antialiasing.  Inside the disc every row brightens monotonically
// (a seam would show as a light pixel between two pieces); on its rim some pixels lie between
// the ramp and the white page.
TEST(ShadingPieces, MeetWithoutSeamsInsideASoftClip) {
  const testsupport::Installation& inst = PagesHost::current->inst_;
  const std::string work = PagesHost::current->work_;
  testsupport::WriteFile(work + "/seams.ps",
                         "newpath 72 72 60 0 360 arc clip << /ShadingType 2 /ColorSpace /DeviceGray /Coords [20 40 124 100] "
                         "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> shfill showpage\n");
  testsupport::Child r = testsupport::Start({inst.bin + "/pagerender", "-r", "72", "-g", "144x144", "-o", work + "/seams.png",
                                             work + "/seams.ps"},
                                            inst.Environment(), true);
  std::string out;
  ASSERT_EQ(testsupport::Finish(r, &out), 0) << out;
  const char* check =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]).convert('L'); w, h = im.size; px = im.load()\n"
      "bad = 0; soft = 0\n"
      "for y in range(h):\n"
      "  for x in range(w):\n"
      "    d = ((x + 0.5 - 72) ** 2 + (y + 0.5 - 72) ** 2) ** 0.5\n"
      "    if d < 57 and x + 1 < w and ((x + 1.5 - 72) ** 2 + (y + 0.5 - 72) ** 2) ** 0.5 < 57:\n"
      "      bad += px[x + 1, y] + 3 < px[x, y]\n"
      "    if 59 < d < 61 and 0 < px[x, y] < 250: soft += 1\n"
      "print('seams', bad, 'soft', soft)\n"
      "sys.exit(0 if bad == 0 and soft > 20 else 1)\n";
  testsupport::WriteFile(work + "/seams.py", check);
  testsupport::Child c = testsupport::Start({"/usr/bin/python3", work + "/seams.py", work + "/seams.png"}, {}, true);
  EXPECT_EQ(testsupport::Finish(c, &out), 0) << out;
}

// A slanted ramp with both extensions covers the whole page: no pixel of the page shows between
// its bands at any of a few resolutions.
TEST(ShadingPieces, BandsCoverThePage) {
  const testsupport::Installation& inst = PagesHost::current->inst_;
  const std::string work = PagesHost::current->work_;
  testsupport::WriteFile(work + "/bands.ps",
                         "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [40 60 260 330] /Extend [true true] "
                         "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 1] /N 1 >> >> shfill showpage\n");
  testsupport::WriteFile(work + "/white.py",
                         "import sys\nfrom PIL import Image\n"
                         "im = Image.open(sys.argv[1]).convert('RGB'); w, h = im.size; px = im.load()\n"
                         "n = sum(1 for y in range(h) for x in range(w) if px[x, y] == (255, 255, 255))\n"
                         "print('white', n)\nsys.exit(0 if n == 0 else 1)\n");
  for (const char* dpi : {"50", "150"}) {
    std::string out;
    testsupport::Child r = testsupport::Start({inst.bin + "/pagerender", "-r", dpi, "-g", "300x300", "-o", work + "/bands.png",
                                               work + "/bands.ps"},
                                              inst.Environment(), true);
    ASSERT_EQ(testsupport::Finish(r, &out), 0) << out;
    testsupport::Child c = testsupport::Start({"/usr/bin/python3", work + "/white.py", work + "/bands.png"}, {}, true);
    EXPECT_EQ(testsupport::Finish(c, &out), 0) << dpi << " dpi: " << out;
  }
}

}  // namespace
