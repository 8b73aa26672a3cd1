// The graphics operators through pagerender: the PostScript tables of cases (values), the
// recording driver's calls (traces), and the values PostScript itself fixes against Ghostscript.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// The tables are read in place from the source tree. TableNames calls this before Host::SetUp has
// run, so it must not depend on Host.
std::string PsDir() { return testsupport::SourceTree() + "/scrivon/psgraph/tests/ps"; }

// Builds one private installation for the whole run and removes it at the end. The free functions
// below reach it through the static accessors, because googletest creates and owns the object.
// Those accessors dereference current_ unchecked, so they work only from the end of SetUp onwards:
// inside a test, but not in code that runs while the tests are being registered.
class Host : public ::testing::Environment {
 public:
  void SetUp() override {
    inst_ = testsupport::MakeInstallation("pagerender", {"pagerender"});
    fs::create_directories(inst_.root + "/texmf/startup");
    // The startup files come from the built installation and go into this private one. copy_file
    // throws when a source is missing or a target already exists, so a broken build stops the run
    // here and not in some later test.
    for (const char* f : {"PSKernel.ps", "PSKernel.VM", "PSGraph.ps", "PSGraph.VM"})
      fs::copy_file(testsupport::InstallationTree() + "/texmf/startup/" + f, inst_.root + "/texmf/startup/" + f);
    // The work folder lies under the root, so TearDown removes it with the rest and tests need not
    // delete what they write there.
    work_ = inst_.root + "/work";
    fs::create_directories(work_);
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
  // Stays -1 until Finish delivers the exit status, so a result that was not filled in cannot pass
  // for a success.
  int status = -1;
  std::string out;
};

// Runs the private installation's pagerender to its end and returns its exit status and output.
// Tests that look for warnings or error messages pass mergeStderr as true, so that those messages
// land in out too; the others compare plain standard output.
Result Pagerender(const std::vector<std::string>& args, bool mergeStderr = false) {
  std::vector<std::string> argv = {Host::Inst().bin + "/pagerender"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::Child child = testsupport::Start(argv, Host::Inst().Environment(), mergeStderr);
  Result r;
  r.status = testsupport::Finish(child, &r.out);
  return r;
}

// Writes text into the work folder and traces it.
Result Trace(const std::string& name, const std::string& text, std::vector<std::string> options = {},
             bool mergeStderr = false) {
  // The name becomes the file name, so two calls with the same name overwrite each other's file.
  // The callers keep apart by prefixes such as "table-" and "trace-" or by names of their own.
  std::string file = Host::Work() + "/" + name + ".ps";
  testsupport::WriteFile(file, text);
  options.insert(options.begin(), "--trace");
  options.push_back(file);
  return Pagerender(options, mergeStderr);
}

// Splits at newlines and drops them. A newline at the very end adds no empty last line, and empty
// text gives no lines at all.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The expected lines appear in this order (others may come between).
::testing::AssertionResult InOrder(const std::string& out, const std::vector<std::string>& expected) {
  // A single forward walk: at never moves back, so each expected line is looked for after the
  // place where the one before it was found. Lines must be equal as a whole; a prefix is not
  // enough.
  std::vector<std::string> lines = Lines(out);
  size_t at = 0;
  for (const std::string& e : expected) {
    while (at < lines.size() && lines[at] != e) at++;
    if (at == lines.size()) return ::testing::AssertionFailure() << "missing (in order): " << e << "\n" << out;
    // Steps past the matched line so that it cannot serve twice. The transparency case needs this:
    // it expects "SetColor 255 0 0" two times in a row, and one such line in the output must not
    // satisfy both.
    at++;
  }
  return ::testing::AssertionSuccess();
}

// ---- The tables --------------------------------------------------------------------------------

std::vector<std::string> TableNames() {
  // The stems of the .ps files become the test parameters, so a new table is picked up just by
  // adding its file. gscheck is left out because it prints values for the comparison with
  // Ghostscript, and fontfiles.tab stays out by its extension since it needs another installation.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(PsDir()))
    if (entry.path().extension() == ".ps" && entry.path().stem() != "gscheck") names.push_back(entry.path().stem().string());
  // A directory is listed in no fixed order; sorting keeps the order of the tests the same on each
  // machine.
  std::sort(names.begin(), names.end());
  return names;
}

class Table : public ::testing::TestWithParam<std::string> {};

TEST_P(Table, EveryCasePasses) {
  // The harness and the table as one file: the run may read only its own folder.
  std::string harness = testsupport::ReadFile(testsupport::SourceTree() + "/scrivon/pskernel/tests/ps/harness.ps");
  // The harness has to come first because the table uses its definitions, and T.done last because
  // the summary checked below comes from it.
  std::string table = testsupport::ReadFile(PsDir() + "/" + GetParam() + ".ps");
  Result r = Trace("table-" + GetParam(), harness + "\n" + table + "\nT.done\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(Contains(r.out, "FAIL:")) << r.out;
  // A run that stops before its summary fails here even if it printed no FAIL line. The comma and
  // space in the searched text matter: "3 passed, 10 failed" does not contain " passed, 0 failed".
  EXPECT_TRUE(Contains(r.out, " passed, 0 failed")) << r.out;
}

// The stem is used unchanged as the test's name, and googletest accepts only letters, digits and
// underscores there, so a table file must not have a hyphen or a space in its name.
INSTANTIATE_TEST_SUITE_P(Files, Table, ::testing::ValuesIn(TableNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// ---- Traces ------------------------------------------------------------------------------------

struct TraceCase {
  // Serves twice: as the name of the file, with spaces turned into hyphens, and as the test's
  // name, with everything but letters and digits turned into underscores. Two cases must therefore
  // differ in more than punctuation.
  const char* name;
  const char* ps;
  // Whole lines of the trace. Colours are shown from 0 to 255: 0.5 gray is 127.5 and rounds to
  // 128. A transfer function is applied first and its result clamped: 0.2 inverted is 0.8, which
  // gives 204, while 0.8 doubled is 1.6 and gives 255, and 0.2 less 1 is negative and gives 0.
  std::vector<std::string> expected;  // in this order
  // Prefixes, unlike the whole lines above: "Fill" rules out each fill whatever its points, and
  // "BeginPage 3" a third page of any size.
  std::vector<std::string> absent = {};  // at the start of no line
  // Command line options for this case alone. With -g 200x100 the page is 100 points high, which
  // is 1389 thousandths of an inch, so a stroke from the origin starts at -1389 and its end 72
  // points higher is at -389.
  std::vector<std::string> options = {};
};

// Coordinates are in thousandths of an inch with y growing downwards from the top of the page. On
// a page 792 points high the origin is at 0 -11000, and 72 72 lies at 1000 -10000. A path starts
// with its count of points; each point follows its code: 0 for moveto, 1 for lineto, 2 2 3 for the
// three points of a curveto, 4 for closepath. After the points of a fill comes 5 for fill or 6 for
// eofill, then c and the colour; after those of a stroke come w and the line width, then d and the
// dash if there is one.
const TraceCase kTraces[] = {
    {"page start", "(start\\n) print",
     {"InitGraphics", "SetColor 0 0 0", "BeginPage 1 1 - 612 792", "start", "EndPage"}, {"Fill"}},
    {"fill", "72 72 moveto 144 72 lineto closepath fill showpage",
     {"BeginPage 1 1 - 612 792", "Fill 3 0 1000 -10000 1 2000 -10000 4 1000 -10000 5 c 0 0 0", "EndPage"}},
    {"eofill", "72 72 moveto 144 72 lineto 144 144 lineto eofill showpage",
     {"Fill 3 0 1000 -10000 1 2000 -10000 1 2000 -9000 6 c 0 0 0"}},
    {"stroke", "0 0 moveto 72 72 lineto stroke showpage", {"Stroke 2 0 0 -11000 1 1000 -10000 w 1"}},
    // A change of line width or dash between two strokes of one path shows in the trace.
    {"stroke state", "0 0 moveto 72 72 lineto gsave stroke grestore 4 setlinewidth [3 2] 1 setdash stroke showpage",
     {"Stroke 2 0 0 -11000 1 1000 -10000 w 1", "Stroke 2 0 0 -11000 1 1000 -10000 w 4 d 2 3 2 1"}},
    {"curve", "0 0 moveto 72 0 72 72 0 72 curveto stroke showpage",
     {"Stroke 4 0 0 -11000 2 1000 -11000 2 1000 -10000 3 0 -10000 w 1"}},
    {"clip", "0 0 moveto 72 0 lineto 72 72 lineto closepath clip showpage",
     {"Clip 5 0 0 -11000 1 1000 -11000 1 1000 -10000 4 0 -11000 5 0 0 5"}},
    {"grestore brings the clip back", "gsave 0 0 72 72 rectclip grestore showpage",
     {"Clip 6 0 0 -11000 1 1000 -11000 1 1000 -10000 1 0 -10000 4 0 -11000 5 0 0 5", "Clip 0 0"}},
    {"initclip", "0 0 72 72 rectclip initclip showpage", {"Clip - 0"}},
    {"clip of an empty path paints nothing", "newpath clip 0 0 moveto 72 72 lineto stroke 0 0 10 10 rectfill showpage",
     {"EndPage"}, {"Stroke", "Fill", "Clip 1"}},
    {"colours", "1 0 0 setrgbcolor 0.5 setgray 0 1 1 sethsbcolor 0 0 0 1 setcmykcolor 0 1 0 0 setcmykcolor showpage",
     {"SetColor 255 0 0", "SetColor 128 128 128", "SetColor 255 0 0", "SetColor 0 0 0", "SetColor 255 0 255"}},
    {"transfer inverts what the driver gets", "{ 1 exch sub } settransfer 0.2 setgray currentgray 10 string cvs print showpage",
     {"SetColor 204 204 204", "0.2"}},
    {"transfer results are clamped", "{ 2 mul } settransfer 0.8 setgray { 1 sub } settransfer 0.2 setgray showpage",
     {"SetColor 255 255 255", "SetColor 0 0 0"}},
    {"clippath of the page", "612 792 setpagesize initclip clippath fill showpage",
     {"Fill 5 0 0 0 1 8500 0 1 8500 -11000 1 0 -11000 4 0 0 5 c 0 0 0"}},
    {"setpagedevice", "<< /PageSize [595 842] >> setpagedevice 0 0 moveto 72 72 lineto stroke showpage",
     {"BeginPage 1 1 - 612 792", "EndPage", "BeginPage 1 1 - 595 842", "Stroke 2 0 0 -11694 1 1000 -10694 w 1", "EndPage"}},
    {"pages", "0 0 1 1 rectfill showpage 0 0 2 2 rectfill showpage",
     {"BeginPage 1 1 - 612 792", "EndPage", "BeginPage 2 1 - 612 792", "EndPage"}, {"BeginPage 3"}},
    {"one page", "(one\\n) print 0 0 1 1 rectfill showpage (two\\n) print 0 0 2 2 rectfill showpage",
     {"BeginPage 2 1 - 612 792", "two", "Fill 5 0 0 -11000 1 28 -11000 1 28 -10972 1 0 -10972 4 0 -11000 5 c 0 0 0"},
     {"BeginPage 1", "one"}, {"-p", "2"}},
    {"page size option", "0 0 moveto 72 72 lineto stroke", {"BeginPage 1 1 - 200 100", "Stroke 2 0 0 -1389 1 1000 -389 w 1"}, {},
     {"-g", "200x100"}},
    {"printed text in order", "(before\\n) print 0 0 moveto 1 1 lineto stroke (after\\n) print",
     {"before", "Stroke 2 0 0 -11000 1 14 -10986 w 1", "after"}},
    {"transparency re-sends the colour", "1 0 0 setrgbcolor mark /ca 0.5 /SetTransparency .devicemark showpage",
     {"SetColor 255 0 0", "SetColor 255 0 0", "EndPage"}},
    {"setclipstate", "true setclipstate showpage", {"SetParam Clip 1"}},
    {"uncoloured pattern in the fill's colour",
     "<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 72 72] /XStep 72 /YStep 72 "
     "/PaintProc { pop 0 0 36 36 rectfill } >> matrix makepattern "
     "/DeviceRGB setcolorspace 0 0 1 4 -1 roll setpattern 0 0 72 72 rectfill showpage",
     {"SetColor 0 0 255", "Fill 5 0 0 -11000 1 500 -11000 1 500 -10500 1 0 -10500 4 0 -11000 5 c 0 0 255"}},
    {"pattern cells clip to the area",
     "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
     "/PaintProc { pop 0 1 0 setrgbcolor 0 0 10 10 rectfill } >> matrix makepattern setpattern 0 0 20 20 rectfill showpage",
     {"Clip 6 0 0 -11000 1 278 -11000 1 278 -10722 1 0 -10722 4 0 -11000 5 0 0 5", "SetColor 0 255 0",
      "Fill 5 0 0 -11000 1 139 -11000 1 139 -10861 1 0 -10861 4 0 -11000 5 c 0 255 0", "Clip 0 0"}},
    {"PatternType 3 fills plainly", "[/Pattern] setcolorspace << /PatternType 1 /PaintType 1 >> setcolor "
     "currentcolor /PatternType 3 put 0 0 72 72 rectfill showpage",
     {"Fill 5 0 0 -11000 1 1000 -11000 1 1000 -10000 1 0 -10000 4 0 -11000 5 c 0 0 0"}},
    {"erasepage paints the page white", "1 0 0 setrgbcolor 0 0 10 10 rectclip erasepage showpage",
     {"Clip - 0", "SetColor 255 255 255", "Fill 5 0 0 0 1 8500 0 1 8500 -11000 1 0 -11000 4 0 0 5 c 255 255 255", "SetColor 255 0 0"}},
    {"saturated points", "0 0 moveto 1e30 1e30 lineto stroke showpage", {"Stroke 2 0 0 -11000 1 2147483647 2147483647 w 1"}},
    {"a declined shading: the offer, its pieces, the null call",
     "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 72 0] /Function << /FunctionType 2 /Domain [0 1] "
     "/C0 [0.5] /C1 [0.5] /N 1 >> >> shfill showpage",
     {"Shading shading", "SetColor 128 128 128", "Fill 5 0 0 0 1 1000 0 1 1000 -11000 1 0 -11000 4 0 0 5 c 128 128 128", "Shading -",
      "EndPage"}},
};

class Traces : public ::testing::TestWithParam<TraceCase> {};

// Runs one case in a process of its own, so graphics state and page numbers cannot leak from one
// case into the next.
TEST_P(Traces, Lines) {
  const TraceCase& c = GetParam();
  std::string name = c.name;
  std::replace(name.begin(), name.end(), ' ', '-');
  Result r = Trace("trace-" + name, c.ps, c.options);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(InOrder(r.out, c.expected));
  // rfind with start 0 can match only at the beginning of the line, and returns 0 exactly then. A
  // prefix that occurs further along a line is therefore no failure.
  for (const std::string& a : c.absent)
    for (const std::string& line : Lines(r.out)) EXPECT_NE(line.rfind(a, 0), 0u) << a << " in\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(Calls, Traces, ::testing::ValuesIn(kTraces),
                         [](const ::testing::TestParamInfo<TraceCase>& info) {
                           // Test names may hold only letters, digits and underscores, so "stroke
                           // state" becomes stroke_state. The cast is needed because isalnum is
                           // undefined for negative char values.
                           std::string n;
                           for (char ch : std::string(info.param.name)) n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

TEST(Messages, ClipConcatenationIsReported) {
  // The triangle becomes the clip, clippath makes it the current path, and the lineto then adds to
  // it before the next clip. That next clip is an eoclip where the first was a clip. The messages
  // are the subject here, so the exit status is left unchecked.
  Result r = Trace("concat", "0 0 moveto 100 0 lineto 100 100 lineto closepath clip newpath clippath 50 50 lineto eoclip", {},
                   true);
  EXPECT_TRUE(Contains(r.out, "PS_clip: concatenating clippath with a <path>")) << r.out;
  EXPECT_TRUE(Contains(r.out, "PS_clip WARNING: inconsistent concatenating clippath with a <path>")) << r.out;
}

TEST(Messages, PatternProcFaultsAreReported) {
  // Shared start of both programs; it defines p and paints nothing. PaintProc pops the pattern
  // dictionary it is given but leaves a 1 behind, which is what the first message is about.
  const char* pattern =
      "/p << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /PaintProc { pop 1 } >> "
      "matrix makepattern def ";
  Result r = Trace("garbage", std::string(pattern) + "p setpattern 0 0 20 20 rectfill", {}, true);
  EXPECT_TRUE(Contains(r.out, "WARNING: PatternProc make garbage on stack - we are removing it.")) << r.out;
  // The step is changed in the finished pattern. An area 95 wide takes about 95,000 steps of
  // 0.001, and at a YStep of 10 its height of 95 needs about ten rows, so the tiling would need
  // far more than the 100000 cells at which it is cut.
  r = Trace("tiny", std::string(pattern) + "p dup /XStep 0.001 put setpattern 0 0 95 95 rectfill", {}, true);
  EXPECT_TRUE(Contains(r.out, "WARNING: too many pattern cells, the tiling is cut at 100000")) << r.out;
}

TEST(Messages, KeepOnStackWarning) {
  // The gsave and grestore are balanced inside the save, so by the time of restore the graphics
  // state on top is the one that save itself made.
  Result r = Trace("keep", "save gsave grestore restore", {}, true);
  EXPECT_TRUE(Contains(r.out, "WARNING: keep on stack top level gsave made with 'save' ... ")) << r.out;
}

// ---- Fonts through the library's search ----------------------------------------------------------

// The tables of fontfiles.tab need the type1 format of the installation's own TEXMF.INI.
TEST(Fonts, FindfontSearchesTheType1Format) {
  std::string ini = testsupport::ReadFile(testsupport::SourceTree() + "/data/TEXMF.INI");
  // A second installation, apart from Host's, because the configuration file is given when an
  // installation is made and the other tests run without this one.
  testsupport::Installation inst = testsupport::MakeInstallation("pagerender-fonts", {"pagerender"}, ini.c_str());
  fs::create_directories(inst.root + "/texmf/startup");
  for (const char* f : {"PSKernel.ps", "PSKernel.VM", "PSGraph.ps", "PSGraph.VM"})
    fs::copy_file(testsupport::InstallationTree() + "/texmf/startup/" + f, inst.root + "/texmf/startup/" + f);
  std::string harness = testsupport::ReadFile(testsupport::SourceTree() + "/scrivon/pskernel/tests/ps/harness.ps");
  std::string helpers = testsupport::ReadFile(PsDir() + "/fonts.ps");
  std::string table = testsupport::ReadFile(PsDir() + "/fontfiles.tab");
  // fonts.ps supplies the helpers that the table calls, so it goes between the harness and the
  // table. It is also run as a table of its own by the Table tests.
  std::string file = inst.root + "/fontfiles.ps";
  testsupport::WriteFile(file, harness + "\n" + helpers + "\n" + table + "\nT.done\n");
  // Started directly, since Pagerender and Trace would use Host's installation. Standard error is
  // merged because the substitution warning is checked below.
  testsupport::Child child = testsupport::Start({inst.bin + "/pagerender", "--trace", file}, inst.Environment(), true);
  std::string out;
  int status = testsupport::Finish(child, &out);
  // Can go as soon as Finish has returned: the child has ended and out holds all that the checks
  // need. Removing it before the checks also means that a failed one leaves nothing behind.
  testsupport::RemoveTree(inst.root);
  EXPECT_EQ(status, 0) << out;
  EXPECT_FALSE(Contains(out, "FAIL:")) << out;
  EXPECT_TRUE(Contains(out, " passed, 0 failed")) << out;
  // A font that is not found is replaced with a warning and is not an error, so this line appears
  // in a run that exits with 0.
  EXPECT_TRUE(Contains(out, "WARNING: findfont: substituting NimbusMonoPS-Regular for No-Such-Font")) << out;
}

// ---- The program ---------------------------------------------------------------------------------

TEST(Pagerender, HelpAndUsage) {
  Result help = Pagerender({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "Usage: pagerender --trace|--null")) << help.out;
  // Faults in the command line exit with 2, failures of the PostScript run with 1. No x.ps is ever
  // written, and a missing file alone would exit with 1, so a 2 also shows that the options are
  // judged before the file is opened.
  EXPECT_EQ(Pagerender({"--trace", "--null", "x.ps"}, true).status, 2);
  EXPECT_EQ(Pagerender({"--trace"}, true).status, 2);
  EXPECT_EQ(Pagerender({"--bogus", "x.ps"}, true).status, 2);
  // From here: a page of zero width, a size without its height, page 0 although pages count from
  // 1, -p without a number, no driver chosen, and two files.
  EXPECT_EQ(Pagerender({"--trace", "-g", "0x10", "x.ps"}, true).status, 2);
  EXPECT_EQ(Pagerender({"--trace", "-g", "10", "x.ps"}, true).status, 2);
  EXPECT_EQ(Pagerender({"--trace", "-p", "0", "x.ps"}, true).status, 2);
  EXPECT_EQ(Pagerender({"--trace", "-p"}, true).status, 2);
  EXPECT_EQ(Pagerender({"x.ps"}, true).status, 2);
  EXPECT_EQ(Pagerender({"--trace", "a.ps", "b.ps"}, true).status, 2);
}

TEST(Pagerender, NullDriverRecordsNothing) {
  std::string file = Host::Work() + "/null.ps";
  testsupport::WriteFile(file, "0 0 moveto 72 72 lineto stroke (text\\n) print showpage");
  Result r = Pagerender({"--null", file});
  EXPECT_EQ(r.status, 0);
  // Compared for equality and not with Contains: with the null driver, standard output must hold
  // the printed text and not one line of a trace.
  EXPECT_EQ(r.out, "text\n");
}

TEST(Pagerender, FailuresExitWithOne) {
  // The error's name and the program's own prefix are both required, so the message must tell what
  // went wrong and who reports it.
  Result r = Trace("fails", "1 (a) add", {}, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.out, "typecheck")) << r.out;
  EXPECT_TRUE(Contains(r.out, "pagerender: ")) << r.out;
  Result missing = Pagerender({"--trace", Host::Work() + "/no-such-file.ps"}, true);
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Contains(missing.out, "undefinedfilename")) << missing.out;
}

// Three sides of the restriction: a file outside the run's folder is refused, a file beside the
// program can be run, and device parameters cannot be set. The middle case matters as much as the
// others, since a run that refused everything would pass them both.
TEST(Pagerender, FilesRunRestricted) {
  Result r = Trace("restricted", "(/etc/passwd) (r) file pop", {}, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.out, "invalidfileaccess")) << r.out;
  // Trace writes its program to the same work folder, which makes this file a neighbour that the
  // run may read.
  testsupport::WriteFile(Host::Work() + "/beside.ps", "(beside\\n) print\n");
  r = Trace("reads-its-folder", "(" + Host::Work() + "/beside.ps) run");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "beside")) << r.out;
  r = Trace("no-device-changes", "(Printer) << /MaxChars 2 >> setdevparams", {}, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.out, "invalidaccess")) << r.out;
}

// ---- Against Ghostscript -------------------------------------------------------------------------

// Lines "V name v1 v2 ..." of values times 1000, rounded, from a file both interpreters run.
std::vector<std::string> ValueLines(const std::string& out) {
  std::vector<std::string> v;
  // Other output of either interpreter is dropped here, so only the values are compared, and in
  // the order they were printed.
  for (const std::string& line : Lines(out))
    if (line.rfind("V ", 0) == 0) v.push_back(line);
  return v;
}

TEST(Ghostscript, TransformsPathBoxesAndPathWalks) {
  if (!fs::exists("/usr/bin/gs")) GTEST_SKIP() << "Ghostscript is not installed";
  std::string file = PsDir() + "/gscheck.ps";
  // Standard error is merged so that a failing run shows Ghostscript's message; the filter on "V "
  // keeps such text out of the comparison.
  testsupport::Child gs = testsupport::Start({"/usr/bin/gs", "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", file}, {}, true);
  std::string expected;
  ASSERT_EQ(testsupport::Finish(gs, &expected), 0) << expected;
  std::string text = testsupport::ReadFile(file);
  Result ours = Trace("gscheck", text);
  EXPECT_EQ(ours.status, 0) << ours.out;
  std::vector<std::string> a = ValueLines(expected), b = ValueLines(ours.out);
  // Guards against an empty comparison: if neither side printed a value, the sizes would agree and
  // the loop below would check nothing.
  EXPECT_GT(a.size(), 20u) << expected;
  // Must be an assertion that ends the test, because the loop indexes both lists with one counter.
  ASSERT_EQ(a.size(), b.size()) << "gs:\n" << expected << "\nours:\n" << ours.out;
  for (size_t i = 0; i < a.size(); i++) {
    std::istringstream ga(a[i]), gb(b[i]);
    std::string va, vb;
    ga >> va >> va;  // "V" and the name
    gb >> vb >> vb;
    // The names have to agree first, since the name also picks the tolerance: values are
    // thousandths, so names starting with "arc" may differ by 0.04, other names starting with p by
    // 0.008, and the rest by 0.002.
    EXPECT_EQ(va, vb) << "line " << i + 1;
    // Ghostscript keeps paths in fixed point and its arcs have their own control points.
    const long tolerance = va.rfind("arc", 0) == 0 ? 40 : va[0] == 'p' ? 8 : 2;
    long x, y;
    while (ga >> x) {
      // Fails when our line has fewer values than Ghostscript's; the check after the loop catches
      // the opposite case of values left over.
      ASSERT_TRUE(gb >> y) << a[i] << " / " << b[i];
      EXPECT_LE(std::labs(x - y), tolerance) << a[i] << " / " << b[i];
    }
    EXPECT_FALSE(gb >> y) << a[i] << " / " << b[i];
  }
}

// The outlines of tiny TrueType glyphs that make_t42.py builds with fontTools: quadratic runs of
// one, two and three off-curve points turned into cubics, a scaled and moved component, an
// empty glyph with its hmtx advance, a glyph index past numGlyphs drawn as the square.
TEST(Type42, OutlinesOfTinyFonts) {
  // Importing the module is the cheapest way to learn whether the font builder can run; a failure
  // skips the test and does not fail it.
  testsupport::Child py = testsupport::Start({"/usr/bin/python3", "-c", "import fontTools"}, {}, true);
  std::string ignored;
  if (testsupport::Finish(py, &ignored) != 0) GTEST_SKIP() << "fontTools is not installed";
  const std::string file = Host::Work() + "/tiny42.ps";
  testsupport::Child make = testsupport::Start({"/usr/bin/python3", PsDir() + "/../make_t42.py", file}, {}, true);
  std::string out;
  ASSERT_EQ(testsupport::Finish(make, &out), 0) << out;
  // The generated file is complete, so it is run as it stands and not written again through Trace.
  Result r = Pagerender({"--trace", file});
  ASSERT_EQ(r.status, 0) << r.out;
  // Each glyph string is announced by a P line and closed by "end". The last m before "end" is the
  // point after the string: 600 0 here is the advance of A. InOrder starts from the top of the
  // output at each call, so these checks do not depend on one another.
  EXPECT_TRUE(InOrder(r.out, {"P A", "m 0 0", "c 133 133 166 133 300 0", "z", "m 600 0", "end"}));
  EXPECT_TRUE(InOrder(r.out, {"P B", "m 0 0", "c 66 133 133 133 200 0", "c 133 -133 66 -133 0 0", "z", "m 600 0", "end"}));
  EXPECT_TRUE(InOrder(r.out, {"P C", "m 50 0", "c 116 66 133 66 200 0", "z", "m 600 0", "end"}));
  EXPECT_TRUE(InOrder(r.out, {"P  ", "m 250 0", "end"}));
  EXPECT_TRUE(InOrder(r.out, {"P D", "m 0 0", "c 40 80 80 120 120 120", "c 160 120 190 100 210 60",
                              "c 230 20 260 0 300 0", "z", "m 600 0", "end"}));
  EXPECT_TRUE(InOrder(r.out, {"P E", "m 0 0", "l 0 1000", "l 1000 1000", "l 1000 0", "z", "m 1000 0", "end"}));
  // Two glyphs in one string show that the second is moved by the first one's advance: 133, 166
  // and 300 become 733, 766 and 900, and the end point is twice 600.
  EXPECT_TRUE(InOrder(r.out, {"P AA", "m 0 0", "c 133 133 166 133 300 0", "z", "m 600 0", "c 733 133 766 133 900 0", "z",
                              "m 1200 0", "end"}));
}

// Pages of text drawn by pagerender and by Ghostscript, compared in 8 x 8 blocks (Ghostscript puts
// glyph images on whole pixels): URW fonts by their PostScript names, Computer Modern from TeX
// Live, composite and procedure fonts, and Type 42 fonts that ttftotype42 makes of DejaVu Sans and
// Liberation Serif (drawn without their instructions on both sides).
struct FontPage {
  // The stem of the page's file in tests/pages, and also of the combined file written to the work
  // folder.
  const char* name;
  // Handed to pagecompare.py as they are; the --gs-arg= form carries an option meant for
  // Ghostscript.
  std::vector<std::string> gsArgs;
  std::vector<const char*> type42;  // TrueType fonts turned into Type 42 before the page
};

class FontPages : public ::testing::TestWithParam<FontPage> {};

TEST_P(FontPages, MatchGhostscript) {
  const FontPage& p = GetParam();
  if (!fs::exists("/usr/bin/gs")) GTEST_SKIP() << "Ghostscript is not installed";
  const std::string dir = Host::Work() + "/fontpages";
  fs::create_directories(dir);
  std::string text;
  for (const char* ttf : p.type42) {
    // One missing font or tool skips the whole page, because its text could not be drawn without
    // that font.
    if (!fs::exists(ttf) || !fs::exists("/usr/bin/ttftotype42")) GTEST_SKIP() << ttf << " or ttftotype42 missing";
    // Only the glyphs the page shows, so that the fonts stay small.
    const std::string stem = dir + "/" + fs::path(ttf).stem().string();
    // This text has to cover each character that the page shows in these fonts. When the page
    // gains a new character it must be added here too, or the subset will have no glyph for it.
    testsupport::Child sub = testsupport::Start({"/usr/bin/python3", "-m", "fontTools.subset", ttf,
                                                 "--text=Hamburgefonts Slanted ag Quartz &@%", "--output-file=" + stem + ".ttf"},
                                                {}, true);
    std::string out;
    ASSERT_EQ(testsupport::Finish(sub, &out), 0) << out;
    testsupport::Child make = testsupport::Start({"/usr/bin/ttftotype42", stem + ".ttf", stem + ".t42"}, {}, true);
    ASSERT_EQ(testsupport::Finish(make, &out), 0) << out;
    text += testsupport::ReadFile(stem + ".t42");
  }
  // The fonts go in front of the page, as it can find them only after their programs have run.
  // With no Type 42 fonts the text is the page alone.
  text += testsupport::ReadFile(testsupport::SourceTree() + "/scrivon/psgraph/tests/pages/" + p.name + ".ps");
  const std::string file = dir + "/" + p.name + ".ps";
  testsupport::WriteFile(file, text);
  // Compares with the pagerender of the built installation, not with the copy that Host made.
  std::vector<std::string> argv = {"/usr/bin/python3", testsupport::SourceTree() + "/testsupport/pagecompare.py",
                                   "--pagerender", testsupport::InstallationTree() + "/bin/pagerender",
                                   "-r", "72", "-g", "288x180", "--block", "8"};
  argv.insert(argv.end(), p.gsArgs.begin(), p.gsArgs.end());
  argv.push_back(file);
  testsupport::Child cmp = testsupport::Start(argv, {}, true);
  std::string out;
  // Both signs of success are required, the exit status and the verdict in the output; either one
  // failing prints the script's full report.
  EXPECT_EQ(testsupport::Finish(cmp, &out), 0) << p.name << "\n" << out;
  EXPECT_TRUE(Contains(out, ": pass")) << p.name << "\n" << out;
}

// The Computer Modern page tells Ghostscript where its fonts lie, and the Type 42 page turns off
// Ghostscript's use of TrueType instructions so that both sides draw the plain outlines.
const FontPage kFontPages[] = {
    {"fonts-urw", {}, {}},
    {"fonts-cm", {"--gs-arg=-sFONTPATH=/usr/share/texlive/texmf-dist/fonts/type1/public/amsfonts/cm"}, {}},
    {"fonts-composite", {}, {}},
    {"fonts-type42", {"--gs-arg=-dGridFitTT=0"},
     {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"}},
};
INSTANTIATE_TEST_SUITE_P(Ghostscript, FontPages, ::testing::ValuesIn(kFontPages),
                         [](const ::testing::TestParamInfo<FontPage>& info) {
                           // The hyphen in names such as fonts-urw is not allowed in a test's
                           // name, so it becomes an underscore.
                           std::string n;
                           for (char ch : std::string(info.param.name)) n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

}  // namespace

// InitGoogleTest comes first: it takes its own flags out of argv and registers the parameterized
// tests, which is when TableNames reads its folder. Googletest takes ownership of the new Host and
// must be the one to delete it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Host);
  // Host::SetUp runs inside this call before the first test and TearDown after the last; the
  // result is non-zero if a test failed.
  return RUN_ALL_TESTS();
}
