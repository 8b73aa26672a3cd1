// pagerender's raster and PDF pages: options and exit codes, PNG sizes and page choice, the pages
// of tests/pages against Ghostscript in blocks (testsupport/pagecompare.py), and the printer's
// PDF (pdfinfo, pdftoppm against the PNG pages) handed to a stand-in lp.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/drawctx.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// Runs the pagerender program as a child process and checks its exit codes and the files it
// writes. One shared environment builds a throwaway installation with a work folder before the
// first test and removes both at the end; the tests and helpers reach it through static accessors,
// so none of them may be called before that setup. Tests write PostScript into the work folder,
// run the program with the installation's environment, then read the PNG with cairo or hand PDFs
// and pages to pdfinfo, pdftoppm and the Python comparison script. Because the folder is shared, a
// file name used twice is the same file.
class Host : public ::testing::Environment {
 public:
  void SetUp() override {
    inst_ = testsupport::MakeInstallation("pagerender-raster", {"pagerender"});
    fs::create_directories(inst_.root + "/texmf/startup");
    // Only these four startup files are copied here; the Vector test adds the rest of the folder
    // itself. copy_file throws if a source is missing or the target already exists.
    for (const char* f : {"PSKernel.ps", "PSKernel.VM", "PSGraph.ps", "PSGraph.VM"})
      fs::copy_file(testsupport::InstallationTree() + "/texmf/startup/" + f, inst_.root + "/texmf/startup/" + f);
    work_ = inst_.root + "/work";
    fs::create_directories(work_);
    // Inst() and Work() dereference this pointer without a check, so it must be set before any
    // test body runs.
    current_ = this;
  }
  void TearDown() override { testsupport::RemoveTree(inst_.root); }
  static const testsupport::Installation& Inst() { return current_->inst_; }
  static std::string Work() { return current_->work_; }

 private:
  testsupport::Installation inst_;
  std::string work_;
  static inline Host* current_ = nullptr;
};

struct Result {
  int status = -1;
  std::string out;
};

// The extra variables go after the installation's own, and the child's status and output come back
// together so that a failing check can print what the program said.
Result Exec(std::vector<std::string> argv, std::vector<std::string> env = {}) {
  std::vector<std::string> all = Host::Inst().Environment();
  all.insert(all.end(), env.begin(), env.end());
  Result r;
  r.status = testsupport::Run(argv, all, &r.out);
  return r;
}

Result Pagerender(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
  std::vector<std::string> argv = {Host::Inst().bin + "/pagerender"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Exec(argv, env);
}

// The name may hold a subfolder, as in "vector/good.ps"; the tests create that folder first. The
// full path comes back, ready to be passed as an argument.
std::string Write(const std::string& name, const std::string& text) {
  std::string file = Host::Work() + "/" + name;
  testsupport::WriteFile(file, text);
  return file;
}

std::string Harness() { return testsupport::SourceTree() + "/testsupport/pagecompare.py"; }
std::string PagesDir() { return testsupport::SourceTree() + "/scrivon/pagerender/tests/pages"; }

// Owns the cairo surface and destroys it with the object, so a Png must not be copied: two copies
// would destroy the same surface.
struct Png {
  int width = 0, height = 0;
  cairo_surface_t* surface = nullptr;
  ~Png() {
    if (surface) cairo_surface_destroy(surface);
  }
  // Packed R | G << 8 | B << 16.
  uint32_t At(int x, int y) const {
    // cairo asks for a flush before its pixel memory is read directly.
    cairo_surface_flush(surface);
    const unsigned char* bits = cairo_image_surface_get_data(surface);
    // The stride counts bytes and may exceed width * 4, so the row offset is added to the byte
    // pointer before the cast and only x counts in pixels.
    uint32_t p = reinterpret_cast<const uint32_t*>(bits + y * cairo_image_surface_get_stride(surface))[x];
    // A cairo pixel holds red in bits 16 to 23 and blue in bits 0 to 7; the two change places and
    // alpha is dropped. Opaque red, 0xFFFF0000, becomes 0x0000FF, which is why the tests below
    // expect 0x0000FF for a red page.
    return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
  }
};

// Give it a fresh Png each time: the surface pointer is overwritten without destroying an earlier
// one. On failure the sizes stay 0.
bool ReadPng(const std::string& path, Png* png) {
  png->surface = platform::Draw_ReadPNG(path.c_str());
  if (!png->surface) return false;
  png->width = cairo_image_surface_get_width(png->surface);
  png->height = cairo_image_surface_get_height(png->surface);
  return true;
}

// Each page paints the same 100 x 50 point corner in its own colour, so a single pixel tells which
// page was drawn. With -g 100x50 the rectangle fills the page.
const char kThreePages[] =
    "1 0 0 setrgbcolor 0 0 100 50 rectfill showpage\n"
    "0 1 0 setrgbcolor 0 0 100 50 rectfill showpage\n"
    "0 0 1 setrgbcolor 0 0 100 50 rectfill showpage\n";

struct ExitCase {
  std::vector<std::string> args;
  int status;
};

// Uses EXPECT rather than ASSERT, so one wrong status doesn't hide the cases after it; the joined
// arguments name the case that failed.
void ExpectStatus(const std::vector<ExitCase>& cases) {
  for (const ExitCase& c : cases) {
    Result r = Pagerender(c.args);
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.out;
  }
}

TEST(Raster, UsageErrors) {
  // The input is a valid page, so a status of 2 must come from the options and not from the file.
  std::string ps = Write("usage.ps", "0 0 10 10 rectfill showpage\n");
  std::string png = Host::Work() + "/usage.png";
  ExpectStatus({
      {{ps}, 2},                                    // no output chosen
      {{"-o", png, "--trace", ps}, 2},              // two outputs
      {{"-r", "0", "-o", png, ps}, 2},              // resolution out of range
      {{"-o"}, 2},                                  // no value
      {{"--pdf", png + ".pdf", "-p", "2", ps}, 2},  // -p is for PNG and traces
  });
  Result help = Pagerender({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("-o OUT.png"), std::string::npos);
}

TEST(Raster, ExitCodesOfRuns) {
  std::string ps = Write("one.ps", "0 0 10 10 rectfill showpage\n");
  std::string png = Host::Work() + "/one.png";
  ExpectStatus({
      {{"-o", png, Host::Work() + "/none.ps"}, 1},  // no such file
      {{"-o", png, "-p", "2", ps}, 1},              // no page 2
      {{"-o", Host::Work() + "/no/such/dir/x.png", ps}, 4},
  });
  // The page is finished by showpage before the unknown operator stops the run, so there is a
  // complete page to write although the status is 1.
  std::string bad = Write("bad.ps", "1 0 0 setrgbcolor 0 0 10 10 rectfill showpage nosuchop\n");
  EXPECT_EQ(Pagerender({"-o", png, bad}).status, 1) << "the file failed, its page was still written";
  Png p;
  EXPECT_TRUE(ReadPng(png, &p));
}

TEST(Raster, SizesResolutionPageChoiceAndAntialiasing) {
  std::string ps = Write("three.ps", kThreePages);
  std::string png = Host::Work() + "/p.png";
  // 144 dpi is two pixels per point, so the 100 x 50 point page becomes 200 x 100 pixels, and
  // (100, 50) lies in its middle.
  ASSERT_EQ(Pagerender({"-g", "100x50", "-r", "144", "-p", "2", "-o", png, ps}).status, 0);
  Png p;
  ASSERT_TRUE(ReadPng(png, &p));
  EXPECT_EQ(p.width, 200);
  EXPECT_EQ(p.height, 100);
  EXPECT_EQ(p.At(100, 50), 0x00FF00u) << "page 2 is green";
  ASSERT_EQ(Pagerender({"-o", png, ps}).status, 0);
  Png first;
  ASSERT_TRUE(ReadPng(png, &first));
  EXPECT_EQ(first.width, 612) << "US Letter at 72 dpi by default";
  EXPECT_EQ(first.height, 792);
  // Image rows count from the top but PostScript's y from the bottom: the 50 point high rectangle
  // covers rows 742 to 791 of 792. Row 791 is therefore red and row 700 still paper.
  EXPECT_EQ(first.At(50, 791), 0x0000FFu) << "page 1 by default";
  EXPECT_EQ(first.At(50, 700), 0xFFFFFFu);

  // The line is slanted on purpose: its edges cross pixels partway, which antialiasing would turn
  // into greys for the --no-aa run to be measured against.
  std::string dev = Write("dev.ps", "<< /PageSize [200 100] >> setpagedevice 20 20 moveto 180 80 lineto 3 setlinewidth stroke showpage\n");
  ASSERT_EQ(Pagerender({"-o", png, dev}).status, 0);
  Png sized;
  ASSERT_TRUE(ReadPng(png, &sized));
  EXPECT_EQ(sized.width, 200) << "setpagedevice sets the page size";
  EXPECT_EQ(sized.height, 100);
  ASSERT_EQ(Pagerender({"--no-aa", "-o", png, dev}).status, 0);
  Png hard;
  ASSERT_TRUE(ReadPng(png, &hard));
  // Counts the pixels that are neither pure black nor pure white; each comparison adds 0 or 1.
  int grey = 0;
  for (int y = 0; y < hard.height; y++)
    for (int x = 0; x < hard.width; x++) grey += hard.At(x, y) != 0 && hard.At(x, y) != 0xFFFFFF;
  EXPECT_EQ(grey, 0) << "without antialiasing only ink and paper";
  std::string noshow = Write("noshow.ps", "0 0 10 10 rectfill\n");
  EXPECT_EQ(Pagerender({"-o", png, noshow}).status, 0) << "a last page without showpage that drew";
}

// The pages of tests/pages against Ghostscript at 72 dpi, 4 x 4 blocks (8 x 8 for pages whose clip
// edges cross strong contrast: Ghostscript puts clip edges on whole pixels).
struct GsPage {
  // Serves both as the file's stem under tests/pages and as the test's name suffix, so it must be
  // unique and hold only letters, digits and underscores.
  const char* name;
  const char* size;
  int block;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in GsPage's namespace;
// otherwise a failing parameter is printed as raw bytes.
void PrintTo(const GsPage& page, std::ostream* os) { *os << page.name; }

class AgainstGhostscript : public ::testing::TestWithParam<GsPage> {};

TEST_P(AgainstGhostscript, WithinTheBound) {
  const GsPage& pg = GetParam();
  Result r = Exec({"/usr/bin/python3", Harness(), "--pagerender", Host::Inst().bin + "/pagerender", "-g", pg.size,
                   "--block", std::to_string(pg.block), PagesDir() + "/" + pg.name + ".ps"});
  EXPECT_EQ(r.status, 0) << pg.name << ": " << r.out;
}

// These values are built before the environment's SetUp runs, so they must stay plain literals and
// not call Host.
INSTANTIATE_TEST_SUITE_P(Pages, AgainstGhostscript,
                         ::testing::Values(GsPage{"strokes", "288x288", 4}, GsPage{"dashes", "288x288", 4},
                                           GsPage{"joins", "288x288", 4}, GsPage{"fills", "288x288", 4},
                                           GsPage{"patterns", "288x288", 4}, GsPage{"clips", "288x288", 8},
                                           GsPage{"pagedevice", "216x144", 4}, GsPage{"masked", "288x288", 4}),
                         [](const ::testing::TestParamInfo<GsPage>& info) { return std::string(info.param.name); });

// The page count pdfinfo reads, -1 when it cannot read the file.
int PdfPages(const std::string& pdf) {
  Result r = Exec({"/usr/bin/pdfinfo", pdf});
  size_t at = r.out.find("Pages:");
  if (r.status != 0 || at == std::string::npos) return -1;
  // Skips the 6 characters of "Pages:"; atoi then passes over the padding, so "Pages:   4" gives
  // 4.
  return atoi(r.out.c_str() + at + 6);
}

TEST(Printer, WritesAPdfOfEveryPageThatMatchesTheScreensPages) {
  // The fourth page changes its size in the document itself, which shows that -g gives only the
  // starting size and that one PDF can hold pages of different sizes.
  std::string ps = Write("pages.ps", std::string(kThreePages) +
                                         "<< /PageSize [200 300] >> setpagedevice 0.5 setgray 20 20 160 260 rectfill "
                                         "0 setgray 4 setlinewidth 20 20 moveto 180 280 lineto stroke showpage\n");
  std::string pdf = Host::Work() + "/out.pdf";
  Result r = Pagerender({"-g", "100x50", "--pdf", pdf, ps});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(PdfPages(pdf), 4);
  Result sizes = Exec({"/usr/bin/pdfinfo", "-f", "1", "-l", "4", pdf});
  EXPECT_NE(sizes.out.find("Page    1 size:  100 x 50 pts"), std::string::npos) << sizes.out;
  EXPECT_NE(sizes.out.find("Page    4 size:  200 x 300 pts"), std::string::npos) << sizes.out;
  // Page 4 by pdftoppm against pagerender's PNG of it.
  std::string stem = Host::Work() + "/ppm";
  // With -singlefile the output is exactly stem.png, without a page number in the name. At 72 dpi
  // a point is a pixel, so the image has the same 200 x 300 size as the PNG that pagerender makes
  // below.
  ASSERT_EQ(Exec({"/usr/bin/pdftoppm", "-r", "72", "-f", "4", "-l", "4", "-png", "-singlefile", pdf, stem}).status, 0);
  std::string png = Host::Work() + "/page4.png";
  ASSERT_EQ(Pagerender({"-g", "100x50", "-p", "4", "-o", png, ps}).status, 0);
  Result cmp = Exec({"/usr/bin/python3", Harness(), "--compare", png, stem + ".png"});
  EXPECT_EQ(cmp.status, 0) << cmp.out;
  // A file that ends with showpage has no empty page after it; one that drew nothing has one page.
  std::string empty = Write("empty.ps", "");
  // Writes over the four-page out.pdf, so a count of 1 also shows that the old contents were
  // replaced.
  ASSERT_EQ(Pagerender({"--pdf", pdf, empty}).status, 0);
  EXPECT_EQ(PdfPages(pdf), 1);
  EXPECT_EQ(Pagerender({"--pdf", Host::Work() + "/no/such/dir/x.pdf", empty}).status, 4);
}

// Vector output of a run that fails: no partial PDF under OUT's name (an older OUT stays as it
// was) and no temporary file beside it; a run that succeeds writes OUT.
TEST(Vector, AFailedRunLeavesNoPartialPdf) {
  // Completes the startup folder that Host filled with four files. Those already present are
  // skipped because copy_file throws on an existing target; the additions stay for any test that
  // runs later.
  for (const auto& e : fs::directory_iterator(testsupport::InstallationTree() + "/texmf/startup")) {
    const std::string to = Host::Inst().root + "/texmf/startup/" + e.path().filename().string();
    if (e.is_regular_file() && !fs::exists(to)) fs::copy_file(e.path(), to);
  }
  const std::string dir = Host::Work() + "/vector";
  fs::create_directories(dir);
  std::string good = Write("vector/good.ps", kThreePages);
  std::string bad = Write("vector/bad.ps", "1 0 0 setrgbcolor 0 0 10 10 rectfill showpage nosuchop\n");
  const std::string pdf = dir + "/out.pdf";
  // Lists whatever lies in the folder besides the inputs and OUT, so an empty string means no
  // leftovers. The path comparison works because the iterator's entries begin with dir just as pdf
  // does.
  auto others = [&] {
    std::string names;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() != ".ps" && e.path() != pdf) names += e.path().filename().string() + " ";
    return names;
  };
  // The failing file completes one page first, so there is output to discard. Unlike the PNG case
  // above, where the finished page is kept, OUT must not appear at all.
  Result r = Pagerender({"-o", pdf, bad});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_FALSE(fs::exists(pdf)) << r.out;
  EXPECT_EQ(others(), "");
  r = Pagerender({"-o", pdf, good});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(PdfPages(pdf), 3);
  // The whole contents are kept, not just the page count, so that even a partial rewrite by the
  // failing run would show.
  const std::string before = testsupport::ReadFile(pdf);
  r = Pagerender({"-o", pdf, bad});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(testsupport::ReadFile(pdf), before) << "the older file stays";
  EXPECT_EQ(others(), "");
  // The new file keeps the old one's permissions; a link named as OUT stays a link and its target
  // is written (a device such as /dev/full is written in place the same way).
  fs::permissions(pdf, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  r = Pagerender({"-o", pdf, good});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fs::status(pdf).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string link = dir + "/link.pdf";
  fs::create_symlink(pdf, link);
  // The link now points at nothing, so a three-page PDF at the target's path can only have been
  // created through the link by the next run.
  fs::remove(pdf);
  r = Pagerender({"-o", link, good});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(PdfPages(pdf), 3);
  fs::remove(link);
  // A folder that does not exist: the reason names OUT.
  r = Pagerender({"-o", dir + "/no/such/x.pdf", good});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(dir + "/no/such/x.pdf"), std::string::npos) << r.out;
}

TEST(Printer, SendsThePdfToLpAndRemovesItsCopy) {
  std::string bin = Host::Work() + "/lpbin";
  fs::create_directories(bin);
  std::string got = Host::Work() + "/lp-got";
  // The stand-in records its arguments and keeps the file it was given.
  Write("lpbin/lp", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + got + ".args'\nfor f; do :; done\ncp \"$f\" '" + got +
                        ".pdf'\n");
  chmod((bin + "/lp").c_str(), 0755);
  // The file name alone has 43 characters, more than the 31 a title keeps, so the expected title
  // is "g-document-name-for-printing.ps".
  std::string ps = Write("a-rather-long-document-name-for-printing.ps", kThreePages);
  const char* path = getenv("PATH");
  Result r = Pagerender({"-g", "100x50", "--printer", "Office 2", ps}, {"PATH=" + bin + ":" + (path ? path : "")});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string args = testsupport::ReadFile(got + ".args");
  std::vector<std::string> lines;
  size_t at = 0;
  // One line per argument. After the last newline, at equals the size, so no empty entry is added;
  // a last line without a newline is still taken whole.
  while (at < args.size()) {
    size_t nl = args.find('\n', at);
    lines.push_back(args.substr(at, nl - at));
    at = nl == std::string::npos ? args.size() : nl + 1;
  }
  // Must be an ASSERT, since the checks below index lines up to 4.
  ASSERT_EQ(lines.size(), 5u) << args;
  EXPECT_EQ(lines[0], "-d");
  EXPECT_EQ(lines[1], "Office 2") << "one argument, no shell";
  EXPECT_EQ(lines[2], "-t");
  EXPECT_EQ(lines[3].size(), 31u) << "the title's last 31 characters: " << lines[3];
  EXPECT_EQ(lines[3], std::string(ps).substr(ps.size() - 31));
  EXPECT_FALSE(fs::exists(lines[4])) << "the temporary PDF is removed once lp has it";
  EXPECT_EQ(PdfPages(got + ".pdf"), 3);
}

}  // namespace

// GoogleTest takes ownership of the Host and deletes it, so it is made with new and never deleted
// here; its SetUp runs inside RUN_ALL_TESTS.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Host);
  return RUN_ALL_TESTS();
}
