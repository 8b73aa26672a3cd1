// The page view's operator set through shellhost on the harness's virtual X server, with the real
// engine on TeX Live's documents: the set's table and its checks, the flags' round trip through
// the configuration, zoom, scrolling, history, pages, searches, the caret and the source, and the
// editor's status handlers.  Each test starts the program once and walks many behaviours from
// one prolog; the prolog prints lines that the test reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gui.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

const char kTeXBase[] = "/usr/share/texlive/texmf-dist/tex/latex/base/";
const char kTeXDoc[] = "/usr/share/texlive/texmf-dist/doc/latex/base/";

struct Host {
  testsupport::Installation inst;
  std::string out;
  int status = -1;
  std::string Messages() const {
    std::string m;
    testsupport::Run({inst.bin + "/tnsmsg", "list"}, testsupport::GuiEnvironment(&inst), &m);
    return m;
  }
  // The text after "KEY " of every line that begins with it.
  std::vector<std::string> Lines(const std::string& key) const {
    std::vector<std::string> v;
    std::istringstream in(out);
    const std::string prefix = key + " ";
    for (std::string l; std::getline(in, l);)
      if (l.rfind(prefix, 0) == 0) v.push_back(l.substr(prefix.size()));
    return v;
  }
  std::string Line(const std::string& key) const {
    std::vector<std::string> v = Lines(key);
    return v.empty() ? std::string("<none>") : v.back();
  }
};

testsupport::Installation Install(const std::string& tag) {
  std::string ini = testsupport::ReadFile(testsupport::SourceTree() + "/data/TEXMF.INI");
  testsupport::Installation inst = testsupport::MakeInstallation(tag, {"shellhost", "tnsmsg"}, ini.c_str());
  fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  for (const char* f : {"libquelt.so", "libqueltserve.so"})
    fs::copy_file(testsupport::InstallationTree() + "/bin/" + f, inst.bin + "/" + f);
  return inst;
}

// The prolog's helpers: "KEY value..." lines, and Try, which runs a procedure and prints
// "try NAME ERROR DEPTH" (ok when it raised nothing; DEPTH the operand count after it).
const char kHelpers[] =
    "/Out { print (\\n) print flush } def\n"
    "/S { dup type /stringtype ne { 64 string cvs } if } def\n"
    "/Line { % [ items ] key -> prints key and items\n"
    "  print ( ) print { S print ( ) print } forall (\\n) print flush } def\n"
    "/Try { % proc name -> (prints the error and the operands left above the depth at the call)\n"
    "  /TryName exch def /TryProc exch def count /TryDepth exch def /TryProc load stopped\n"
    "  { $error /errorname get S } { (ok) } ifelse /TryResult exch def\n"
    "  (try ) print TryName S print ( ) print TryResult print ( ) print count TryDepth sub S print (\\n) print flush\n"
    "  $error /newerror false put } def\n";

// Runs shellhost in the host's installation with the document typeset and the page view painted,
// then body.
void RunProlog(Host& h, const std::string& doc, const std::string& body, const std::vector<std::string>& options = {}) {
  std::string prolog = h.inst.root + "/prolog.ps";
  testsupport::WriteFile(prolog, std::string(kHelpers) +
                                     "/CommandLine { pop } def\n"
                                     "/DefaultCommandLine { (* Console *) loadbuffer pop (" + doc + ") loadbuffer pop\n"
                                     "  612 792 setpagesize (libquelt.so) tex.processor\n"
                                     "  (" + doc + ") () (latex) tex.start pop updatewindow\n" + body + " } def\n");
  std::vector<std::string> argv = {h.inst.bin + "/shellhost", "--batch", "--quit-after-startup", "--dump-pageview"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(prolog);
  testsupport::Child host = testsupport::Start(argv, testsupport::GuiEnvironment(&h.inst), false);
  h.status = testsupport::Finish(host, &h.out);
}
Host RunProlog(const std::string& tag, const std::string& doc, const std::string& body,
               const std::vector<std::string>& options = {}) {
  Host h{Install(tag), {}, -1};
  RunProlog(h, doc, body, options);
  return h;
}

// The GUI library's configuration file of the installation (beside the user's TEXMF.INI).
std::string ConfigFile(const Host& h) {
  for (auto& e : fs::recursive_directory_iterator(h.inst.root))
    if (e.path().filename() == "Scrivon.conf") return e.path().string();
  return "";
}

std::string CopyDoc(const std::string& dir, const std::string& from, const std::string& name) {
  fs::copy_file(from + name, dir + "/" + name);
  return dir + "/" + name;
}

class PageViewOpsHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testsupport::StartGuiInProcess()); }
};

// The rows' names in code order.
const char* const kRows[] = {
    "copyselectedtext", "setdvicolor", "setdvicolor*", "currentdvicolor", "currentzoomfactor", "setzoomfactor",
    "fitzoomfactor", "redrawpreview", "setmaxpagecache", "currentmaxpagecache", "dvi.setpagelayout", "dvi.setmargins",
    "dvi.currentmargins", "dvi.setmagfactor", "dvi.currentmagfactor", "dvi.scroll", "dvi.print", "dvi.printsetup",
    "GeneratePDF", "GenerateSVG", "setsvgbarprops", "SavePageImage", "PageImageLinksForAll", "setchangefocusbyclick",
    "setdvimeasureunit", "atomicregion", "misspelledregion", "dvi.hyperlink", "dvi.searchtext", "dvi.setcaret",
    "findnearestsource", "updatewindow", "pushdviposition", "popdviposition", "dvi.setpage", "dvi.setpagepos",
    "dvi.currentpage", "dvi.totalpages", "dvi.pagenumber", "dvi.filename", "dvi.currentmag", "dvi.searchsrcinfo",
    "dvi.selectsrcinfo", "searchpage", "searchhyperlabel", "opendvifile", "fontenc2unicode", "dvi.inmath",
    "with.dvi.catcodes", "dvi.setflag", "dvi.currentflag", "dvi.settracestate", "dvi.currenttracestate", "setspecial",
    "getspecial", "dvi.export"};

TEST_F(PageViewOpsHost, TableChecksAndFlagsOnSample2e) {
  std::string dir = testsupport::MakeTempDir("pvops-table");
  std::string doc = CopyDoc(dir, kTeXBase, "sample2e.tex");
  // Before the view exists (the prolog's own run): the view's rows give nowindow.
  std::string body = "clear\n";
  // Every row is defined; too few operands and wrong types leave the stack as it was.
  for (const char* name : kRows) body += std::string("/") + name + " where { pop (def " + name + " ok) Out } if\n";
  for (const char* name : kRows) body += std::string("{ ") + name + " } (under." + name + ") Try clear\n";
  for (const char* name : kRows)
    body += std::string("null null null null null null { ") + name + " } (type." + name + ") Try clear\n";
  body +=
      // The flags: the configured "Show" (bits above 14 dropped), a write back.
      "[ 0 1 14 { dvi.currentflag { 1 } { 0 } ifelse } for ] (flags) Line\n"
      "{ true 15 dvi.setflag } (flag15) Try\n"
      "true 0 dvi.setflag false 4 dvi.setflag [ 0 dvi.currentflag 4 dvi.currentflag ] (flagset) Line\n"
      // Colours.
      "300 2 3 1 setdvicolor [ 1 currentdvicolor ] (color1) Line\n"
      "(12,200,50) 5 setdvicolor* [ 5 currentdvicolor ] (color5) Line\n"
      "(red) 6 setdvicolor* [ 6 currentdvicolor ] (color6) Line\n"
      "(1234567890123456) 7 setdvicolor* [ 7 currentdvicolor ] (color7) Line\n"
      "{ 1 2 3 64 setdvicolor } (color64) Try\n"
      "[ dvi.currentmargins 1 index type 1 index type ] (margins) Line\n"
      "{ (0123456789012345678901234567890123) 1 setdvimeasureunit } (unit32) Try\n"
      "[ dvi.inmath ] (inmath) Line\n"
      "[ dvi.totalpages ] (pages) Line\n"
      "[ (nosuch) getspecial ] (getspecial) Line\n"
      "[ fontenc2unicode length fontenc2unicode 11 get fontenc2unicode 65 get ] (charmap) Line\n"
      "[ currentmaxpagecache ] (maxcache) Line\n";
  Host h = RunProlog("pvops-table", doc, body);
  ASSERT_EQ(h.status, 0) << h.out;
  // The rows that take operands, by their count; the rest run with none.
  const std::map<std::string, int> operands = {
      {"setdvicolor", 4}, {"setdvicolor*", 2}, {"currentdvicolor", 1}, {"setzoomfactor", 1}, {"fitzoomfactor", 2},
      {"setmaxpagecache", 1}, {"dvi.setpagelayout", 1}, {"dvi.setmargins", 2}, {"dvi.setmagfactor", 1},
      {"dvi.scroll", 3}, {"setchangefocusbyclick", 1}, {"setdvimeasureunit", 2}, {"dvi.searchtext", 2},
      {"dvi.setcaret", 3}, {"findnearestsource", 2}, {"dvi.setpage", 1}, {"dvi.setpagepos", 3},
      {"dvi.pagenumber", 1}, {"dvi.searchsrcinfo", 3}, {"dvi.selectsrcinfo", 3}, {"searchpage", 2},
      {"searchhyperlabel", 2}, {"opendvifile", 1}, {"with.dvi.catcodes", 1}, {"dvi.setflag", 2},
      {"dvi.currentflag", 1}, {"dvi.settracestate", 1}, {"setspecial", 2}, {"getspecial", 1}, {"dvi.export", 1}};
  for (int i = 0; i < 56; i++) {
    const std::string name = kRows[i];
    EXPECT_EQ(h.Line("def " + name), "ok") << name << " is defined";
    if (i == 0 || (i >= 16 && i <= 22)) {
      EXPECT_EQ(h.Line("try under." + name), "unregistered 0") << "printing and export come later";
      continue;
    }
    if (operands.count(name)) {
      EXPECT_EQ(h.Line("try under." + name), "stackunderflow 0") << name;
      EXPECT_EQ(h.Line("try type." + name), "typecheck 0") << name << ": the stack as it was";
    }
  }
  EXPECT_EQ(h.Line("flags"), "0 0 0 1 1 1 1 0 0 0 0 1 0 0 0 ") << "2168 by default";
  EXPECT_EQ(h.Line("try flag15"), "rangecheck 2");
  EXPECT_EQ(h.Line("flagset"), "true false ");
  EXPECT_EQ(h.Line("color1"), "44 2 3 ") << "the low 8 bits";
  EXPECT_EQ(h.Line("color5"), "12 200 50 ");
  EXPECT_EQ(h.Line("color6"), "255 0 0 ");
  EXPECT_EQ(h.Line("color7"), "0 0 0 ") << "16 characters: a colour name, none";
  EXPECT_EQ(h.Line("try color64"), "rangecheck 4");
  EXPECT_EQ(h.Line("margins"), "72 72 realtype realtype ");
  EXPECT_EQ(h.Line("try unit32"), "rangecheck 2");
  EXPECT_EQ(h.Line("inmath"), "true ") << "before the first caret placement";
  EXPECT_EQ(h.Line("getspecial"), " ") << "an executable name of id 0";
  EXPECT_EQ(h.Line("charmap"), "256 64256 65 ");
  EXPECT_EQ(h.Line("maxcache"), "1000000 ");

  // The flags went back to the configuration; a "Show" with bits above 14 sets flags 0 to 14 only,
  // and the next write stores those bits alone.
  const std::string config = ConfigFile(h);
  ASSERT_FALSE(config.empty());
  std::string text = testsupport::ReadFile(config);
  EXPECT_NE(text.find("Show=2153"), std::string::npos) << text;
  text.replace(text.find("Show=2153"), 9, "Show=" + std::to_string(2168 | 1 << 15 | 1 << 20));
  testsupport::WriteFile(config, text);
  RunProlog(h, doc, "[ 0 1 14 { dvi.currentflag { 1 } { 0 } ifelse } for ] (flags) Line true 1 dvi.setflag\n");
  ASSERT_EQ(h.status, 0) << h.out;
  EXPECT_EQ(h.Line("flags"), "0 0 0 1 1 1 1 0 0 0 0 1 0 0 0 ");
  EXPECT_NE(testsupport::ReadFile(config).find("Show=2170\n"), std::string::npos) << testsupport::ReadFile(config);
  testsupport::RemoveTree(h.inst.root);
  testsupport::RemoveTree(dir);
}

}  // namespace
