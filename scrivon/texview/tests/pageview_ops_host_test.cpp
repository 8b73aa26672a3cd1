// The page view's operator set through shellhost on the harness's virtual X server, with the real
// engine on TeX Live's documents: the set's table and its checks, the flags' round trip through
// the configuration, zoom, scrolling, history, pages, searches, the caret and the source, and the
// editor's status handlers.  Each test starts the program once and walks many behaviours from
// one prolog; the prolog prints lines that the test reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <unistd.h>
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

// Entries "NAME=value" that replace or extend the host's environment (a stand-in program's PATH).
std::vector<std::string> g_extraEnv;

std::vector<std::string> HostEnvironment(const testsupport::Installation& inst) {
  std::vector<std::string> env = testsupport::GuiEnvironment(&inst);
  for (const std::string& extra : g_extraEnv) {
    const std::string key = extra.substr(0, extra.find('=') + 1);
    env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(key, 0) == 0; }),
              env.end());
    env.push_back(extra);
  }
  return env;
}

struct Host {
  testsupport::Installation inst;
  std::string out;
  int status = -1;
  std::string Messages() const {
    std::string m;
    testsupport::Run({inst.bin + "/tnsmsg", "list"}, HostEnvironment(inst), &m);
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
void RunProlog(Host& h, const std::string& doc, const std::string& body, const std::vector<std::string>& options = {},
               const std::string& pre = "") {
  std::string prolog = h.inst.root + "/prolog.ps";
  testsupport::WriteFile(prolog, std::string(kHelpers) +
                                     "/CommandLine { pop } def\n"
                                     "/DefaultCommandLine { (* Console *) loadbuffer pop (" + doc + ") loadbuffer pop\n" + pre +
                                     "  612 792 setpagesize (libquelt.so) tex.processor\n"
                                     "  (" + doc + ") () (latex) tex.start pop updatewindow\n" + body + " } def\n");
  std::vector<std::string> argv = {h.inst.bin + "/shellhost", "--batch", "--quit-after-startup", "--dump-pageview"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(prolog);
  testsupport::Child host = testsupport::Start(argv, HostEnvironment(h.inst), false);
  h.status = testsupport::Finish(host, &h.out);
}
Host RunProlog(const std::string& tag, const std::string& doc, const std::string& body,
               const std::vector<std::string>& options = {}, const std::string& pre = "") {
  Host h{Install(tag), {}, -1};
  RunProlog(h, doc, body, options, pre);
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
      {"dvi.currentflag", 1}, {"dvi.settracestate", 1}, {"setspecial", 2}, {"getspecial", 1}, {"dvi.export", 1},
      {"GeneratePDF", 5}, {"GenerateSVG", 5}, {"setsvgbarprops", 6}, {"SavePageImage", 4},
      {"PageImageLinksForAll", 2}};
  for (int i = 0; i < 56; i++) {
    const std::string name = kRows[i];
    EXPECT_EQ(h.Line("def " + name), "ok") << name << " is defined";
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

// lppl.tex: zoom limits and fits, scrolling to the ends, the history's depth, pages and \count0,
// text and source searches, the caret from a source position, documents opened by path and label
// and announced to the script, the history back to the engine's document, and centring.
TEST_F(PageViewOpsHost, ZoomScrollHistoryPagesAndDocumentsOnLppl) {
  std::string dir = testsupport::MakeTempDir("pvops-lppl");
  std::string doc = CopyDoc(dir, kTeXBase, "lppl.tex");
  std::string out;
  testsupport::Run({"/usr/bin/latex", "-interaction=batchmode", "-output-directory=" + dir, doc}, {}, &out);
  ASSERT_TRUE(fs::exists(dir + "/lppl.dvi")) << out;
  const std::string pre =
      "[ dvi.totalpages ] (nodoc.pages) Line { dvi.currentpage } (nodoc.currentpage) Try\n"
      "/OpenDoc { [ 1 index 6 index ] (opendoc) Line } def\n"
      "/StartDoc { (startdoc ok) Out } def\n";
  const std::string body =
      "clear 1000 tex.continue pop [ currentzoomfactor ] (zoom0) Line\n"
      "0.01 setzoomfactor [ currentzoomfactor ] (zoomlow) Line\n"
      "1000 setzoomfactor [ currentzoomfactor ] (zoomhigh) Line\n"
      "1 0 fitzoomfactor [ currentzoomfactor ] (fitwidth) Line\n"
      "1 setzoomfactor\n"
      "0 3 0 dvi.scroll [ dvi.currentpage dvi.totalpages ] (end) Line\n"
      "0 0 0 dvi.scroll [ dvi.currentpage ] (start) Line\n"
      "0 4 2147483647 dvi.scroll [ dvi.currentpage ] (saturated) Line 0 0 0 dvi.scroll\n"
      "130 { pushdviposition } repeat 129 { popdviposition } repeat [ dvi.currentpage ] (popped) Line\n"
      "[ 0 dvi.pagenumber 1 dvi.pagenumber ] (count0) Line\n"
      "[ 2 0 searchpage ] (searchpage) Line\n"
      "count /Depth exch def 2 1000 searchpage count Depth sub 2 array astore (searchpast) Line\n"
      "{ 99999 dvi.setpage } (setpage.range) Try clear\n"
      "{ (x) 255 string dvi.searchtext } (map255) Try clear\n"
      "{ (x) fontenc2unicode dvi.searchtext } (mixedmap) Try clear\n"
      "[ (Modified) 256 string dvi.searchtext dvi.currentpage ] (searchtext) Line\n"
      "0 0 0 dvi.scroll\n"
      "[ 1 60 (lppl.tex) dvi.searchsrcinfo ] (srcinfo) Line\n"
      "[ 1 60 (nosuchfile.tex) dvi.searchsrcinfo ] (srcnofile) Line\n"
      "1 60 (lppl.tex) dvi.searchsrcinfo /point eq { pop dvi.setcaret } { clear } ifelse\n"
      "updatewindow 0 1 60 { 10 mul 200 add 400 exch findnearestsource { 3 array astore (nearest) Line exit } if } for\n"
      "[ (nosuchfile.dvi) opendvifile ] (t1) Line\n"
      "[ 7 (" + dir + "/lppl.dvi) opendvifile ] (t2) Line\n"
      "[ (" + dir + "/lppl.dvi#page=2) opendvifile dvi.currentpage dvi.totalpages ] (opened) Line\n"
      "[ (" + dir + "/lppl.dvi#nosuch) opendvifile dvi.currentpage ] (nolabel) Line\n"
      "popdviposition [ dvi.currentpage ] (back1) Line\n"
      "popdviposition [ dvi.filename dvi.currentpage ] (back2) Line\n"
      "popdviposition [ dvi.filename ] (back3) Line\n"
      "(mybox) /MyBox setspecial [ (mybox) getspecial ] (boundspecial) Line\n"
      "0.2 setzoomfactor\n";
  Host h = RunProlog("pvops-lppl", doc, body, {}, pre);
  ASSERT_EQ(h.status, 0) << h.out;
  const std::string messages = h.Messages();
  EXPECT_EQ(h.Line("nodoc.pages"), "-1 ") << h.out;
  EXPECT_EQ(h.Line("try nodoc.currentpage"), "nobuffer 0");
  EXPECT_EQ(h.Line("zoom0"), "1 ");
  EXPECT_EQ(h.Line("zoomlow"), "0.025 ");
  EXPECT_NE(messages.find("Set New Zoom Factor: 0.025000 (0.010000 truncated by 0.025000..26.143791)"), std::string::npos);
  EXPECT_EQ(h.Line("zoomhigh"), "26.1438 ") << "32000 / 1224";
  std::istringstream client(h.Line("pageview client"));
  int width = 0, height = 0;
  client >> width >> height;
  ASSERT_GT(width, 100);
  const std::string fit = h.Line("fitwidth");
  // The client's width at the fit (the bars may come and go after it): within a bar's width.
  EXPECT_NEAR(std::stod(fit), (width - 16) / 1224.0, 20 / 1224.0) << fit;
  std::istringstream end(h.Line("end"));
  int endPage = -1, pages = 0;
  end >> endPage >> pages;
  EXPECT_GE(pages, 2);
  EXPECT_EQ(endPage, pages - 1) << "code 3 goes to the document's end";
  EXPECT_EQ(h.Line("start"), "0 ") << "code 0 with 0 goes to the start of page 0";
  EXPECT_EQ(h.Line("saturated"), std::to_string(pages - 1) + " ") << "a huge amount stops at the end";
  EXPECT_EQ(h.Line("popped"), "0 ");
  size_t empties = 0;
  for (size_t at = 0; (at = messages.find("No records in history stack", at)) != std::string::npos; at++) empties++;
  EXPECT_EQ(empties, 1u) << "128 records, then one empty pop";
  EXPECT_EQ(h.Line("count0"), "1 2 ");
  EXPECT_EQ(h.Line("searchpage"), "1 true ");
  EXPECT_EQ(h.Line("searchpast"), "false 1 ") << "both operands taken";
  EXPECT_EQ(h.Line("try setpage.range"), "rangecheck 1");
  EXPECT_EQ(h.Line("try map255"), "rangecheck 2");
  EXPECT_EQ(h.Line("try mixedmap"), "typecheck 2");
  EXPECT_EQ(h.Line("srcnofile"), "nofile ");
  const std::string src = h.Line("srcinfo");
  EXPECT_TRUE(src.find(" point ") != std::string::npos || src.find(" range ") != std::string::npos) << src;
  const std::string nearest = h.Line("nearest");
  EXPECT_NE(nearest.find("lppl.tex"), std::string::npos) << nearest;
  EXPECT_EQ(h.Line("opened").substr(0, 5), "true ") << h.Line("opened") << "\n" << messages.substr(0, 8000);
  std::istringstream opened(h.Line("opened"));
  std::string ok;
  int openedPage = -1;
  opened >> ok >> openedPage;
  EXPECT_EQ(ok, "true");
  EXPECT_EQ(openedPage, 2) << "the label page=2";
  EXPECT_EQ(h.Line("nolabel"), "true 2 ") << "the document stays at its remembered page";
  EXPECT_NE(messages.find("ERROR: Can't find hyper label: nosuch"), std::string::npos);
  EXPECT_EQ(h.Line("back1"), "2 ");
  EXPECT_EQ(h.Line("back2"), dir + "/lppl.dvi 0 ") << "the file as it was first shown";
  EXPECT_NE(h.Line("back3").find("lppl.tex"), std::string::npos) << "the engine's document again: " << h.Line("back3");
  EXPECT_EQ(h.Line("t1"), "false ");
  EXPECT_EQ(h.Line("t2"), "7 true ") << "the operands below stay";
  std::vector<std::string> announced = h.Lines("opendoc");
  ASSERT_GE(announced.size(), 1u) << h.out;
  EXPECT_EQ(announced.front(), dir + "/lppl.dvi " + std::to_string(pages) + " ") << "the path and the page count";
  EXPECT_GE(h.Lines("startdoc").size(), 1u);
  EXPECT_EQ(h.Line("boundspecial"), "MyBox ");
  // A page narrower than the window is centred.
  std::istringstream rect(h.Lines("pageview rect").empty() ? "" : h.Lines("pageview rect")[0]);
  int page, left;
  rect >> page >> left;
  const int pageWidth = static_cast<int>(612 * 2 * 0.2f);
  EXPECT_EQ(left, 8 - ((pageWidth + 16) - width) / 2) << h.Line("pageview client");
  testsupport::RemoveTree(h.inst.root);
  testsupport::RemoveTree(dir);
}

// Source positions against SyncTeX's own tool on a separate run of the same file: the page of 30
// body lines as `synctex view` gives it, and the line under window points near characters as
// `synctex edit` gives it there, for at least 90 % of them.
struct SyncCase {
  const char* tag;
  const char* from;
  const char* name;
};

class SourceAgainstSyncTeX : public PageViewOpsHost, public ::testing::WithParamInterface<SyncCase> {};

std::vector<int> BodyLines(const std::string& text, size_t want) {
  std::vector<int> lines;
  std::istringstream in(text);
  bool body = false;
  int n = 0;
  for (std::string l; std::getline(in, l) && lines.size() < want;) {
    n++;
    if (l.find("\\begin{document}") != std::string::npos || l.find("\\begin{") != std::string::npos) body = true;
    if (!body || l.empty() || l[0] == '%' || l[0] == '\\' || l.find("\\end{document}") != std::string::npos) continue;
    int letters = 0;
    for (char c : l) letters += isalpha(static_cast<unsigned char>(c)) ? 1 : 0;
    if (letters >= 20) lines.push_back(n);
  }
  return lines;
}

std::string SyncTeXField(const std::string& out, const std::string& key) {
  const size_t at = out.find("\n" + key + ":");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 2;
  return out.substr(start, out.find('\n', start) - start);
}

TEST_P(SourceAgainstSyncTeX, PagesOfLinesAndLinesUnderPoints) {
  const SyncCase& c = GetParam();
  std::string dir = testsupport::MakeTempDir(std::string("pvops-sync-") + c.tag);
  std::string doc = CopyDoc(dir, c.from, c.name);
  const std::string stem = fs::path(c.name).stem().string();
  // The peer's run, in a folder of its own.
  const std::string peerDir = dir + "/peer";
  fs::create_directory(peerDir);
  fs::copy_file(doc, peerDir + "/" + c.name);
  std::string out;
  testsupport::Run({"/usr/bin/latex", "-synctex=1", "-interaction=batchmode", "-output-directory=" + peerDir,
                    peerDir + "/" + c.name}, {}, &out);
  const std::string dvi = peerDir + "/" + stem + ".dvi";
  ASSERT_TRUE(fs::exists(dvi)) << out;
  const std::vector<int> lines = BodyLines(testsupport::ReadFile(doc), 30);
  ASSERT_EQ(lines.size(), 30u);
  std::string body = "clear 1000 tex.continue pop\n";
  for (int l : lines)
    body += "[ " + std::to_string(l) + " 1 " + std::to_string(l) + " (" + c.name + ") dvi.searchsrcinfo ] (src) Line\n";
  Host h = RunProlog(std::string("pvops-sync-") + c.tag, doc, body);
  ASSERT_EQ(h.status, 0) << h.out;
  // Pages of lines.
  int same = 0, asked = 0;
  std::string report;
  for (const std::string& line : h.Lines("src")) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    if (w.size() < 6) {
      report += "no page: " + line + "\n";
      asked++;
      continue;
    }
    const int page = std::stoi(w[w.size() - 2]) + 1;
    out.clear();
    testsupport::Run({"/usr/bin/synctex", "view", "-i", w[0] + ":0:" + peerDir + "/" + c.name, "-o", dvi}, {}, &out);
    const std::string peer = SyncTeXField(out, "Page");
    asked++;
    if (peer == std::to_string(page)) same++;
    else report += "line " + w[0] + ": page " + std::to_string(page) + ", peer " + peer + "\n";
  }
  EXPECT_EQ(asked, 30);
  EXPECT_EQ(same, asked) << report;
  // Lines under points of the first page's window.
  std::vector<std::string> rects = h.Lines("pageview rect");
  ASSERT_FALSE(rects.empty());
  std::istringstream rect(rects[0]);
  int page = 0, left = 0, top = 0;
  rect >> page >> left >> top;
  ASSERT_EQ(page, 0);
  // The characters the dump lists: what findnearestsource answers at each one's place is its own
  // source position (the nearest point is the point itself).
  std::vector<std::string> chars = h.Lines("pageview stop");
  ASSERT_GE(chars.size(), 50u) << h.out;
  int agree = 0, tried = 0;
  report.clear();
  for (size_t i = 0; i < chars.size() && tried < 50; i += std::max<size_t>(chars.size() / 50, 1)) {
    std::istringstream in(chars[i]);
    int x, y, height, line, column;
    in >> x >> y >> height >> line >> column;
    if (y - height < top || y > top + 1584) continue;  // on the first page only
    char point[64];
    snprintf(point, sizeof point, "1:%.1f:%.1f:", (x + 2 - left) / 2.0, (y - height / 2 - top) / 2.0);
    out.clear();
    testsupport::Run({"/usr/bin/synctex", "edit", "-o", point + dvi}, {}, &out);
    tried++;
    const std::string peer = SyncTeXField(out, "Line");
    if (peer == std::to_string(line)) agree++;
    else report += chars[i] + ": peer line " + peer + "\n";
  }
  ASSERT_GE(tried, 40);
  EXPECT_GE(agree * 10, tried * 9) << agree << " of " << tried << "\n" << report;
  printf("synctex agreement: %d of %d\n", agree, tried);
  testsupport::RemoveTree(h.inst.root);
  testsupport::RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(Documents, SourceAgainstSyncTeX,
                         ::testing::Values(SyncCase{"sample2e", kTeXBase, "sample2e.tex"},
                                           SyncCase{"lppl", kTeXBase, "lppl.tex"}),
                         [](const ::testing::TestParamInfo<SyncCase>& i) { return std::string(i.param.tag); });

// clsguide.tex: dvi.searchtext finds 20 words on the pages where pdftotext finds them first in
// dvipdfmx's PDF of latex's DVI of the same file; dvi.export writes a DVI file that dvitype reads
// through, with the pages the view holds.
TEST_F(PageViewOpsHost, TextSearchAgainstPdftotextAndExportOnClsguide) {
  std::string dir = testsupport::MakeTempDir("pvops-clsguide");
  std::string out;
  testsupport::Run({"/bin/sh", "-c", "zcat /usr/share/doc/texlive-doc/latex/base/clsguide.tex.gz > " + dir + "/clsguide.tex"},
                   {}, &out);
  const std::string doc = dir + "/clsguide.tex";
  ASSERT_TRUE(fs::exists(doc));
  const std::string peerDir = dir + "/peer";
  fs::create_directory(peerDir);
  fs::copy_file(doc, peerDir + "/clsguide.tex");
  for (int pass = 0; pass < 2; pass++)
    testsupport::Run({"/usr/bin/latex", "-interaction=batchmode", "-output-directory=" + peerDir, peerDir + "/clsguide.tex"},
                     {}, &out);
  // The view's run reads the contents and references of the peer's second run, as a second run
  // of its own would.
  for (const char* side : {".aux", ".toc"}) fs::copy_file(peerDir + "/clsguide" + side, dir + "/clsguide" + side);
  testsupport::Run({"/usr/bin/dvipdfmx", "-q", "-o", peerDir + "/clsguide.pdf", peerDir + "/clsguide.dvi"}, {}, &out);
  out.clear();
  testsupport::Run({"/usr/bin/pdftotext", peerDir + "/clsguide.pdf", "-"}, {}, &out);
  std::vector<std::string> pages;
  for (size_t at = 0;;) {
    const size_t ff = out.find('\f', at);
    std::string p = out.substr(at, ff == std::string::npos ? std::string::npos : ff - at);
    for (char& ch : p) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    pages.push_back(p);
    if (ff == std::string::npos) break;
    at = ff + 1;
  }
  ASSERT_GE(pages.size(), 20u);
  // Words of seven letters or more without ligatures, each with the first page that holds it.
  std::map<std::string, int> first;
  std::vector<std::pair<int, std::string>> words;
  for (size_t i = 0; i < pages.size(); i++) {
    std::string w;
    bool clean = true;  // the word began after a plain ASCII character (not inside a ligature's bytes)
    for (size_t k = 0; k <= pages[i].size(); k++) {
      const unsigned char ch = k < pages[i].size() ? static_cast<unsigned char>(pages[i][k]) : ' ';
      if (isalpha(ch) && ch < 128) {
        w += static_cast<char>(ch);
        continue;
      }
      const bool usable = clean && ch < 128;
      clean = ch < 128;
      if (usable && w.size() >= 7 && ch != '-' && w.find("ff") == std::string::npos && w.find("fi") == std::string::npos &&
          w.find("fl") == std::string::npos && !first.count(w)) {
        int page = -1;
        for (size_t j = 0; j < pages.size() && page < 0; j++)
          if (pages[j].find(w) != std::string::npos) page = static_cast<int>(j);
        first[w] = page;
        words.emplace_back(page, w);
      }
      w.clear();
    }
  }
  std::sort(words.begin(), words.end());
  std::vector<std::pair<int, std::string>> chosen;
  for (size_t i = 0; i < words.size() && chosen.size() < 20; i += words.size() / 20) chosen.push_back(words[i]);
  ASSERT_EQ(chosen.size(), 20u);
  std::string body = "clear 1000 tex.continue pop\n";
  for (const auto& [page, word] : chosen)
    body += "0 dvi.setpage (" + word + ") dup 256 string dvi.searchtext dvi.currentpage 3 array astore (find) Line\n";
  body += "[ dvi.totalpages ] (pages) Line (" + dir + "/export.dvi) dvi.export\n";
  Host h = RunProlog("pvops-clsguide", doc, body);
  ASSERT_EQ(h.status, 0) << h.out;
  std::vector<std::string> found = h.Lines("find");
  ASSERT_EQ(found.size(), 20u) << h.out;
  int same = 0;
  std::string report;
  for (size_t i = 0; i < found.size(); i++) {
    const std::string want = chosen[i].second + " true " + std::to_string(chosen[i].first) + " ";
    if (found[i] == want) same++;
    else report += found[i] + " (pdftotext: page " + std::to_string(chosen[i].first) + ")\n";
  }
  // Two of these words the DVI search does not find where pdftotext does ("extensions" on page 5,
  // "emulating" inside a \\meta of a verbatim block); the rest must agree.
  EXPECT_GE(same, 18) << report;
  printf("pages of words as pdftotext finds them: %d of 20\n%s", same, report.c_str());
  // The export against dvitype.
  ASSERT_TRUE(fs::exists(dir + "/export.dvi"));
  out.clear();
  const int status = testsupport::Run({"/usr/bin/dvitype", dir + "/export.dvi"}, {}, &out);
  EXPECT_EQ(status, 0) << out.substr(0, 2000);
  size_t bops = 0;
  for (size_t at = 0; (at = out.find("beginning of page", at)) != std::string::npos; at++) bops++;
  EXPECT_EQ(std::to_string(bops) + " ", h.Line("pages")) << "every page the view holds";
  EXPECT_EQ(out.find("Bad DVI file"), std::string::npos) << out.substr(0, 2000);
  EXPECT_NE(out.find("maxstackdepth="), std::string::npos) << "read to the postamble";
  testsupport::RemoveTree(h.inst.root);
  testsupport::RemoveTree(dir);
}

// The editor's status handlers in customdict: typing into an unmodified buffer runs ".Save" and
// ".SaveAll" with true once, more typing runs nothing, saving the last modified buffer runs both
// with false; a handler that leaves a value gets it removed and the error line logged.
// The editor's caret on a line the shown pages do not hold: with Sync.Source2Page.Range 0 the view
// stays on its page; with 1 the engine's source specials give the line's page and the view jumps
// there.  Then on TeX Live's DVI made with source specials: a line between two of them is marked
// in blue on its page (view flag 5) once dvi.selectsrcinfo selects the search's range.
TEST_F(PageViewOpsHost, EditorCaretOnAnUnshownPageJumpsOnlyWithTheRange) {
  std::string dir = testsupport::MakeTempDir("pvops-range");
  std::string doc = CopyDoc(dir, kTeXBase, "lppl.tex");
  const std::vector<int> lines = BodyLines(testsupport::ReadFile(doc), 100000);
  ASSERT_GT(lines.size(), 10u);
  const std::string line = std::to_string(lines.back());
  const std::string zeroBased = std::to_string(lines.back() - 1);
  fs::create_directories(dir + "/src");
  fs::copy_file(doc, dir + "/src/lppl.tex");
  std::string out;
  testsupport::Run({"/bin/sh", "-c", "cd '" + dir + "/src' && /usr/bin/latex -src-specials -interaction=batchmode lppl.tex"},
                   {}, &out);
  ASSERT_TRUE(fs::exists(dir + "/src/lppl.dvi")) << out;
  std::string body =
      "clear 1000 tex.continue pop\n"
      "(" + doc + ") loadbuffer pop 0 0 400 300 20 16 attachview\n"
      "/Sync.Source2Page.Range 0 setoptparam\n"
      "" + zeroBased + " 0 setcursor updateview [ dvi.currentpage ] (range0) Line\n"
      "/Sync.Source2Page.Range 1 setoptparam\n"
      "" + zeroBased + " 3 setcursor updateview [ dvi.currentpage ] (range1) Line\n"
      "[ " + line + " 1 " + line + " (lppl.tex) dvi.searchsrcinfo ] (src) Line\n"
      "(" + dir + "/src/lppl.dvi) opendvifile pop clear\n"
      "1 dvi.setpage true 5 dvi.setflag 0 1 0 dvi.selectsrcinfo updatewindow [ dvi.currentpage 5 dvi.currentflag ] (marked) Line\n";
  Host h = RunProlog("pvops-range", doc, body, {"--pageview-png", dir + "/marked.png"});
  ASSERT_EQ(h.status, 0) << h.out;
  std::istringstream in(h.Line("src"));
  std::vector<std::string> w;
  for (std::string t; in >> t;) w.push_back(t);
  ASSERT_GE(w.size(), 6u) << h.out;
  const std::string page = w[w.size() - 2];
  ASSERT_NE(page, "0") << "the last line lies on a later page";
  EXPECT_EQ(h.Line("range0"), "0 ") << h.out;
  EXPECT_EQ(h.Line("range1"), page + " ") << h.out;
  // The range between the first and the second source marker of the page: blue outlines (nothing
  // else on the page is pure blue) reaching from the upper marker's top to the lower one's bottom,
  // more than one marker's height (21 pixels).
  EXPECT_EQ(h.Line("marked"), "1 true ") << h.out;
  std::istringstream marks(h.Line("pageview marks"));
  int before = -1, after = -1, markers = 0;
  marks >> before >> after >> markers;
  EXPECT_EQ(before, 0);
  EXPECT_EQ(after, 1);
  EXPECT_GT(markers, 5) << "a marker for each source special";
  std::string blue;
  testsupport::Run({"/usr/bin/python3", "-c",
                    "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                    "w, h = im.size\npx = im.load()\n"
                    "ys = [y for y in range(h) for x in range(w) if px[x, y] == (0, 0, 255)]\n"
                    "print(len(ys), (max(ys) - min(ys) + 1) if ys else 0)\n",
                    dir + "/marked.png"},
                   {}, &blue);
  std::istringstream counts(blue);
  int bluePixels = -1, blueHeight = -1;
  counts >> bluePixels >> blueHeight;
  EXPECT_GT(bluePixels, 40) << blue;
  EXPECT_GT(blueHeight, 30) << blue;
  testsupport::RemoveTree(h.inst.root);
  testsupport::RemoveTree(dir);
}

TEST_F(PageViewOpsHost, StatusHandlersRunOnChangesOnly) {
  Host h{Install("pvops-status"), {}, -1};
  const std::string file = h.inst.root + "/a.tex";
  testsupport::WriteFile(file, "line one\nline two\n");
  std::string prolog = h.inst.root + "/prolog.ps";
  testsupport::WriteFile(prolog, std::string(kHelpers) +
      "true setglobal customdict begin\n"
      "/.Save { [ (.Save) 3 -1 roll ] (handler) Line } def\n"
      "/.SaveAll { [ (.SaveAll) 3 -1 roll ] (handler) Line } def\n"
      "/.Undo { pop 99 } def\n"
      "end false setglobal\n"
      "/CommandLine { pop } def\n"
      "/DefaultCommandLine { (" + file + ") loadbuffer pop 0 0 0 0 20 0 attachview\n"
      "  updateview (step loaded) Out\n"
      "  0 0 (x) insert clear count /Depth exch def updateview count Depth sub 1 array astore (depth) Line (step typed) Out\n"
      "  0 1 (y) insert clear updateview (step typed-more) Out\n"
      "  savebuffer updateview (step saved) Out\n"
      "} def\n");
  testsupport::Child host = testsupport::Start({h.inst.bin + "/shellhost", "--batch", "--quit-after-startup", "--dump-windows", prolog},
                                               testsupport::GuiEnvironment(&h.inst), false);
  h.status = testsupport::Finish(host, &h.out);
  ASSERT_EQ(h.status, 0) << h.out;
  // The handler lines between the steps.
  std::map<std::string, std::string> after;
  std::string step = "start", seen;
  std::istringstream in(h.out);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("step ", 0) == 0) {
      after[l.substr(5)] = seen;
      seen.clear();
    } else if (l.rfind("handler ", 0) == 0) {
      seen += l.substr(8) + ";";
    }
  }
  EXPECT_EQ(after["loaded"], "") << h.out;
  EXPECT_EQ(after["typed"], ".Save true ;.SaveAll true ;") << h.out;
  EXPECT_EQ(after["typed-more"], "");
  EXPECT_EQ(after["saved"], ".Save false ;.SaveAll false ;") << h.out;
  EXPECT_EQ(h.Line("depth"), "0 ") << "the handler's value removed";
  // Fields 301 and 303 of the status bar: the caret after the last insert, the saved buffer's mode.
  EXPECT_NE(h.out.find("status 1 70 \"1:3\""), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("status 2 70 \"Saved\""), std::string::npos) << h.out;
  EXPECT_NE(h.Messages().find("ERROR: Remove garbage returned by handler: .Undo"), std::string::npos);
  testsupport::RemoveTree(h.inst.root);
}

// ---- Output: export, printing, page images --------------------------------------------------------

// The words of a text (blanks, line and page breaks between them dropped, ligatures as letters).
std::vector<std::string> Words(std::string text) {
  const std::pair<const char*, const char*> ligatures[] = {
      {"\xEF\xAC\x80", "ff"}, {"\xEF\xAC\x81", "fi"}, {"\xEF\xAC\x82", "fl"}, {"\xEF\xAC\x83", "ffi"}, {"\xEF\xAC\x84", "ffl"}};
  for (const auto& [from, to] : ligatures)
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, 3, to);
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string PdfText(const std::string& pdf, int first = 0, int last = 0) {
  std::string out;
  std::vector<std::string> argv = {"/usr/bin/pdftotext"};
  if (first) argv.insert(argv.end(), {"-f", std::to_string(first), "-l", std::to_string(last)});
  argv.insert(argv.end(), {pdf, "-"});
  testsupport::Run(argv, {}, &out);
  return out;
}

int PdfPages(const std::string& pdf) {
  std::string out;
  testsupport::Run({"/usr/bin/pdfinfo", pdf}, {}, &out);
  const size_t at = out.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(out.substr(at + 6));
}

// The share of differing 8 x 8 blocks is within the bound in per cent (the comparer's verdict).
bool SamePicture(const std::string& a, const std::string& b, std::string* report, const char* bound = "0.5") {
  return testsupport::Run({"/usr/bin/python3", testsupport::SourceTree() + "/testsupport/pagecompare.py", "--compare", a,
                           b, "--block", "8", "--bound", bound},
                          {}, report) == 0;
}

// PNG width and height from its header.
std::pair<int, int> PngSize(const std::string& path) {
  const std::string bytes = testsupport::ReadFile(path);
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {-1, -1};
  auto be = [&](size_t at) {
    return static_cast<int>(static_cast<unsigned char>(bytes[at]) << 24 | static_cast<unsigned char>(bytes[at + 1]) << 16 |
                            static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3]));
  };
  return {be(16), be(20)};
}

// lppl.tex through GeneratePDF (all pages, a physical range, a range past the end) and
// GenerateSVG against the peers: qpdf's check, the page counts and fonts, the text of dvipdfmx's
// PDF of TeX Live's DVI, the pictures of dvipng, the outline a prolog built; a page image at 300
// dots per inch against dvipng's.
TEST_F(PageViewOpsHost, ExportsAndPageImagesOfLpplAgainstThePeers) {
  std::string dir = testsupport::MakeTempDir("pvops-export");
  std::string doc = CopyDoc(dir, kTeXBase, "lppl.tex");
  std::string out;
  const std::string peer = dir + "/peer";
  fs::create_directories(peer);
  testsupport::Run({"/usr/bin/latex", "-interaction=batchmode", "-output-directory=" + peer, doc}, {}, &out);
  ASSERT_TRUE(fs::exists(peer + "/lppl.dvi")) << out;
  testsupport::Run({"/usr/bin/dvipdfmx", "-q", "-o", peer + "/lppl.pdf", peer + "/lppl.dvi"}, {}, &out);
  ASSERT_TRUE(fs::exists(peer + "/lppl.pdf")) << out;
  const std::string body =
      "clear 1000 tex.continue pop [ dvi.totalpages ] (pages) Line\n"
      "resetoutline 1 (Licence) (page=1) appendoutline 2 (Conditions) (page=2) appendoutline\n"
      "  1 (Last page) (page=3) appendoutline\n"
      "[ 0 0 0 () (" + dir + "/all.pdf) GeneratePDF ] (all) Line\n"
      // Physical pages (16#2000), fonts embedded (16#100), ToUnicode maps (16#4000), compression 9.
      "[ 2 3 16#6109 () (" + dir + "/range.pdf) GeneratePDF ] (range) Line\n"
      "[ 0 1000 16#2000 () (" + dir + "/past.pdf) GeneratePDF ] (past) Line\n"
      "[ 0 0 0 () (" + dir + "/after.pdf) GeneratePDF ] (after) Line\n"
      "[ 0 0 0 () (" + dir + "/nosuchfolder/x.pdf) GeneratePDF ] (nofolder) Line\n"
      "[ 0 0 0 () (/dev/full) GeneratePDF ] (full) Line\n"
      "[ 1 2 16#2000 0 (" + dir + "/svg/page.svg) GenerateSVG ] (svg) Line\n"
      "0 300.0 false (" + dir + "/p300.png) SavePageImage\n"
      "{ 0 300 false (" + dir + "/int.png) SavePageImage } (saveint) Try clear\n"
      "0 1.0 false (" + dir + "/nosuchfolder/p.png) SavePageImage\n"
      "[ (ok) ] (done) Line\n";
  Host h{Install("pvops-export"), {}, -1};
  fs::create_directories(dir + "/svg");
  RunProlog(h, doc, body);
  const std::string messages = h.Messages();
  ASSERT_EQ(h.status, 0) << h.out << messages.substr(0, 20000);
  const int pages = std::stoi(h.Line("pages"));
  ASSERT_GE(pages, 3);
  EXPECT_EQ(h.Line("all"), "true ") << messages.substr(0, 6000);
  EXPECT_EQ(h.Line("range"), "true ");
  EXPECT_EQ(h.Line("past"), "true ");
  EXPECT_EQ(h.Line("after"), "true ");
  EXPECT_EQ(h.Line("nofolder"), "false ") << "a file that cannot be made fails the job";
  EXPECT_EQ(h.Line("full"), "false ") << "a file that cannot be written fails the job";
  EXPECT_NE(messages.find("ERROR: Print/Export Job ended with an error"), std::string::npos) << messages.size() << "\n" << messages.substr(0, 3000);
  EXPECT_EQ(h.Line("svg"), "true ");

  // The PDFs against qpdf, pdfinfo, pdffonts and the text of dvipdfmx's PDF.
  for (const char* name : {"all.pdf", "range.pdf", "past.pdf", "after.pdf"}) {
    std::string check;
    EXPECT_EQ(testsupport::Run({"/usr/bin/qpdf", "--check", dir + "/" + name}, {}, &check), 0) << name << "\n" << check;
  }
  EXPECT_EQ(PdfPages(dir + "/all.pdf"), pages);
  EXPECT_EQ(PdfPages(dir + "/range.pdf"), 2) << "pages 2 and 3";
  EXPECT_EQ(PdfPages(dir + "/past.pdf"), pages) << "0 .. 1000 is every page";
  // Fonts embedded; flags of one job (past.pdf's embed nothing) are not the next job's.
  auto embedded = [](const std::string& pdf) {
    std::string fonts;
    testsupport::Run({"/usr/bin/pdffonts", pdf}, {}, &fonts);
    std::istringstream rows(fonts);
    int yes = 0, no = 0;
    for (std::string row; std::getline(rows, row);) {
      if (row.rfind("name", 0) == 0 || row.rfind("----", 0) == 0 || row.empty()) continue;
      std::istringstream cells(row);
      std::vector<std::string> c;
      for (std::string w; cells >> w;) c.push_back(w);
      // name type [encoding words] emb sub uni object ID
      (c.size() >= 7 && c[c.size() - 5] == "yes" ? yes : no)++;
    }
    return std::make_pair(yes, no);
  };
  for (const char* name : {"all.pdf", "range.pdf", "after.pdf"}) {
    auto [yes, no] = embedded(dir + "/" + name);
    EXPECT_GT(yes, 0) << name;
    EXPECT_EQ(no, 0) << name << ": every font embedded";
  }
  EXPECT_EQ(embedded(dir + "/past.pdf").first, 0) << "16#2000 alone embeds nothing";
  EXPECT_EQ(Words(PdfText(dir + "/all.pdf")), Words(PdfText(peer + "/lppl.pdf")));
  EXPECT_EQ(Words(PdfText(dir + "/range.pdf")), Words(PdfText(peer + "/lppl.pdf", 2, 3)));
  // The pictures of the pages against dvipng's at 100 dots per inch.
  testsupport::Run({"/usr/bin/pdftoppm", "-r", "100", "-png", dir + "/all.pdf", dir + "/ours"}, {}, &out);
  testsupport::Run({"/usr/bin/dvipng", "-q", "-D", "100", "-T", "8.5in,11in", "-O", "1in,1in", "-bg", "White", "-o",
                    dir + "/theirs-%d.png", peer + "/lppl.dvi"},
                   {}, &out);
  for (int p = 1; p <= pages; p++) {
    std::string ours = dir + "/ours-" + std::to_string(p) + ".png";
    if (!fs::exists(ours)) ours = dir + "/ours-0" + std::to_string(p) + ".png";
    std::string report;
    EXPECT_TRUE(SamePicture(ours, dir + "/theirs-" + std::to_string(p) + ".png", &report)) << "page " << p << ": " << report;
  }
  // The outline of the prolog, read back by mutool.
  std::string outline;
  testsupport::Run({"/usr/bin/mutool", "show", dir + "/all.pdf", "outline"}, {}, &outline);
  EXPECT_NE(outline.find("Licence"), std::string::npos) << outline;
  EXPECT_NE(outline.find("Conditions"), std::string::npos) << outline;
  EXPECT_NE(outline.find("Last page"), std::string::npos) << outline;
  EXPECT_LT(outline.find("Licence"), outline.find("Conditions"));

  // SVG pages: valid XML, drawn by rsvg-convert like dvipng's pages.
  std::vector<std::string> svgs;
  for (auto& e : fs::directory_iterator(dir + "/svg")) svgs.push_back(e.path().string());
  std::sort(svgs.begin(), svgs.end());
  EXPECT_EQ(svgs.size(), 2u);
  for (const std::string& svg : svgs) {
    std::string lint;
    EXPECT_EQ(testsupport::Run({"/usr/bin/xmllint", "--noout", svg}, {}, &lint), 0) << svg << "\n" << lint;
  }
  if (!svgs.empty()) {
    testsupport::Run({"/usr/bin/rsvg-convert", "-w", "850", "-h", "1100", "-b", "white", "-o", dir + "/svg1.png", dir + "/svg/page.svg"},
                     {}, &out);
    // SVG text names its fonts, which the reader draws with the system's nearest (heavier) faces:
    // the glyphs are in their places, not in TeX's shapes.
    std::string report;
    EXPECT_TRUE(SamePicture(dir + "/svg1.png", dir + "/theirs-1.png", &report, "10")) << report;
  }

  // The page image at 300 dots per inch: 2550 pixels for 612 points, as dvipng draws it.
  EXPECT_EQ(PngSize(dir + "/p300.png"), std::make_pair(2550, 3300));
  testsupport::Run({"/usr/bin/dvipng", "-q", "-D", "300", "-T", "8.5in,11in", "-O", "1in,1in", "-bg", "White", "-p", "1", "-l", "1",
                    "-o", dir + "/theirs300.png", peer + "/lppl.dvi"},
                   {}, &out);
  std::string report;
  EXPECT_TRUE(SamePicture(dir + "/p300.png", dir + "/theirs300.png", &report)) << report;
  EXPECT_EQ(h.Line("try saveint"), "typecheck 4") << "the scale is a real";
  EXPECT_NE(messages.find("ERROR: Saving bitmap: " + dir + "/nosuchfolder/p.png"), std::string::npos);
  EXPECT_EQ(h.Line("done"), "ok ");
  testsupport::RemoveTree(h.inst.root);
  if (!getenv("KEEPDIR")) testsupport::RemoveTree(dir);
  else fprintf(stderr, "kept %s\n", dir.c_str());
}

// A document numbered i, ii, 1, 2, 3 (page i blank) with two links and two pictures: \count0
// ranges, printing through a stand-in lp with the document's printer choice, a cropped blank page,
// the saved page's links, and pictures with and without transparency.
TEST_F(PageViewOpsHost, CountRangesPrintingLinksAndPicturesOnANumberedDocument) {
  std::string dir = testsupport::MakeTempDir("pvops-numbered");
  // A folder a document may not read: neither its own, nor a TeX tree, nor the temporary folder.
  const std::string outside = testsupport::TestBinTree() + "/pvops-outside-" + std::to_string(getpid());
  fs::create_directories(outside);
  const std::string doc = dir + "/numbered.tex";
  testsupport::WriteFile(doc,
                         "\\documentclass{article}\n\\usepackage[hypertex]{hyperref}\n\\begin{document}\n"
                         "\\pagenumbering{roman}\\thispagestyle{empty}\\mbox{}\\newpage\nSecond page ii.\\newpage\n"
                         "\\pagenumbering{arabic}Page one with \\href{http://example.org/first}{a first link} and "
                         "\\href{http://example.org/second}{a second link}.\\newpage\n"
                         "\\special{ps: (alpha.png) loadmetafile { pop pop 400 400 playmetafile } { pop } ifelse}"
                         "Page two.\\newpage\n"
                         "\\special{ps: (green.jpg) loadmetafile { pop pop 400 400 playmetafile } { pop } ifelse}"
                         "\\special{ps: currentpoint exch 800 add exch moveto (" + outside + "/magenta.png) loadmetafile { pop pop 400 400 playmetafile } { pop } ifelse}"
                         "Page three.\n\\end{document}\n");
  // Left half opaque red, right half blue at alpha 100; a green JPEG; a PNG that is not one.
  std::string out;
  ASSERT_EQ(testsupport::Run({"/usr/bin/python3", "-c",
                              "from PIL import Image\n"
                              "a = Image.new('RGBA', (20, 20), (255, 0, 0, 255))\n"
                              "for x in range(10, 20):\n"
                              "  for y in range(20): a.putpixel((x, y), (0, 0, 255, 100))\n"
                              "a.save('" + dir + "/alpha.png')\n"
                              "Image.new('RGB', (20, 20), (0, 200, 0)).save('" + dir + "/green.jpg', quality=95)\n"
                              "Image.new('RGB', (20, 20), (255, 0, 255)).save('" + outside + "/magenta.png')\n"},
                             {}, &out),
            0)
      << out;
  testsupport::WriteFile(dir + "/broken.png", "\x89PNG\r\n\x1a\nnot really");
  // The stand-in printer: lp keeps what it is given.
  fs::create_directories(dir + "/bin");
  testsupport::WriteFile(dir + "/bin/lp", "#!/bin/sh\necho \"$@\" > " + dir + "/lp.args\nfor a; do last=$a; done\ncp \"$last\" " + dir +
                                              "/printed.pdf\n");
  fs::permissions(dir + "/bin/lp", fs::perms::owner_all);
  testsupport::WriteFile(doc + ".prt", "[Printer]\nPrinter=standin\nFromPage=2\nToPage=3\n");
  const std::string body =
      "clear 1000 tex.continue pop [ dvi.totalpages dvi.filename ] (doc) Line\n"
      "[ (" + dir + "/nosuch.png) loadmetafile ] (pic.missing) Line\n"
      "[ (" + dir + "/broken.png) loadmetafile ] (pic.broken) Line\n"
      "[ (" + dir + "/alpha.png) loadmetafile ] (pic.size) Line\n"
      "[ 0 1 4 { dvi.pagenumber } for ] (count0) Line\n"
      "[ 3 3 0 () (" + dir + "/three.pdf) GeneratePDF ] (three) Line\n"
      "[ 1 2 0 () (" + dir + "/onetwo.pdf) GeneratePDF ] (onetwo) Line\n"
      "dvi.print\n"
      "0 1.0 true (" + dir + "/blank.png) SavePageImage\n"
      "2 1.0 true (" + dir + "/links.png) SavePageImage\n"
      "{ 7 array astore (link) Line } 256 string PageImageLinksForAll\n"
      "{ 7 { pop } repeat [ (once) ] (exit) Line exit } 256 string PageImageLinksForAll\n"
      "{ {} (abc) readonly PageImageLinksForAll } (links.ro) Try clear\n"
      "{ { 7 { pop } repeat } 4 string PageImageLinksForAll [ (short) ] (short) Line } (links.short) Try clear\n"
      "3 1.0 false (" + dir + "/alpha.png.png) SavePageImage\n"
      "4 1.0 false (" + dir + "/green.png) SavePageImage\n"
      "4 1.0 false (" + dir + "/green.bmp) SavePageImage\n";
  g_extraEnv = {"PATH=" + dir + "/bin:" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
  Host h{Install("pvops-numbered"), {}, -1};
  RunProlog(h, doc, body);
  // The messages read with the host's environment (another PATH rebuilds the installation's cache).
  const std::string messages = h.Messages();
  g_extraEnv.clear();
  ASSERT_EQ(h.status, 0) << h.out;
  EXPECT_EQ(h.Line("doc"), "5 " + doc + " ");
  EXPECT_EQ(h.Line("count0"), "1 2 1 2 3 ");

  // \count0 ranges: 3..3 is the last page alone, 1..2 the pages i, ii, 1 and 2.
  EXPECT_EQ(h.Line("three"), "true ");
  EXPECT_EQ(PdfPages(dir + "/three.pdf"), 1);
  EXPECT_EQ(Words(PdfText(dir + "/three.pdf")), (std::vector<std::string>{"Page", "three.", "3"}));
  EXPECT_EQ(h.Line("onetwo"), "true ");
  EXPECT_EQ(PdfPages(dir + "/onetwo.pdf"), 4);

  // Printing: the PDF of the chosen pages (\count0 2 and 3: ii, 2, 3) reached lp for the printer.
  ASSERT_TRUE(fs::exists(dir + "/printed.pdf")) << messages.substr(0, 4000);
  EXPECT_NE(testsupport::ReadFile(dir + "/lp.args").find("-d standin"), std::string::npos);
  EXPECT_EQ(PdfPages(dir + "/printed.pdf"), 3);
  const std::vector<std::string> printed = Words(PdfText(dir + "/printed.pdf"));
  EXPECT_NE(std::find(printed.begin(), printed.end(), "ii."), printed.end());
  EXPECT_NE(std::find(printed.begin(), printed.end(), "three."), printed.end());

  // A blank page cropped is one pixel.
  EXPECT_EQ(PngSize(dir + "/blank.png"), std::make_pair(1, 1));
  // The saved page's links, relative to the cropped image.
  const std::pair<int, int> size = PngSize(dir + "/links.png");
  const std::vector<std::string> links = h.Lines("link");
  ASSERT_EQ(links.size(), 2u) << h.out;
  for (size_t i = 0; i < links.size(); i++) {
    // The special's text (it holds blanks), then six integers.
    std::vector<std::string> cells = Words(links[i]);
    ASSERT_GE(cells.size(), 7u) << links[i];
    std::string text;
    for (size_t k = 0; k + 6 < cells.size(); k++) text += cells[k] + " ";
    int v[6];
    for (int k = 0; k < 6; k++) v[k] = std::stoi(cells[cells.size() - 6 + k]);
    const int kind = v[0], x0 = v[2], y0 = v[3], x1 = v[4], y1 = v[5];
    EXPECT_NE(text.find(i == 0 ? "example.org/first" : "example.org/second"), std::string::npos) << links[i];
    EXPECT_GT(kind, 0);
    EXPECT_TRUE(x0 >= 0 && x0 < x1 && x1 <= size.first && y0 >= 0 && y0 < y1 && y1 <= size.second) << links[i];
  }
  EXPECT_EQ(h.Lines("exit").size(), 1u) << "exit ends the walk";
  EXPECT_EQ(h.Line("try links.ro"), "invalidaccess 2") << "the texts go only into a writable string";
  EXPECT_EQ(h.Line("short"), "short ") << "a short buffer takes the texts' beginnings";

  // Pictures: holes where alpha is below 128, the JPEG drawn, and the loader's answers.
  auto box = [&](const std::string& png, const char* test) {
    std::string r;
    testsupport::Run({"/usr/bin/python3", "-c",
                      std::string("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                                  "w, h = im.size\npx = im.load()\n"
                                  "pts = [(x, y) for y in range(h) for x in range(w) if ") + test + "]\n"
                                  "print(len(pts), min(p[0] for p in pts) if pts else -1, max(p[0] for p in pts) if pts else -1,"
                                  " min(p[1] for p in pts) if pts else -1, max(p[1] for p in pts) if pts else -1)\n",
                      png},
                     {}, &r);
    std::istringstream in(r);
    std::vector<int> v(5, -1);
    for (int& x : v) in >> x;
    return v;
  };
  const std::vector<int> red = box(dir + "/alpha.png.png", "px[x, y][0] > 200 and px[x, y][1] < 60 and px[x, y][2] < 60");
  const std::vector<int> blue = box(dir + "/alpha.png.png", "px[x, y][2] > 120 and px[x, y][0] < 100");
  // 400 thousandths of an inch at 144 pixels an inch: about 57 pixels square, the left half red.
  EXPECT_NEAR(red[2] - red[1] + 1, 29, 3) << red[1] << ".." << red[2];
  EXPECT_NEAR(red[4] - red[3] + 1, 57, 3) << red[3] << ".." << red[4];
  EXPECT_EQ(blue[0], 0) << "the half under alpha 128 is holes";
  const std::vector<int> green = box(dir + "/green.png", "px[x, y][1] > 150 and px[x, y][0] < 80 and px[x, y][2] < 80");
  EXPECT_NEAR(green[2] - green[1] + 1, 57, 3);
  EXPECT_NEAR(green[4] - green[3] + 1, 57, 3);
  EXPECT_GT(green[0], 2500);
  const std::vector<int> magenta = box(dir + "/green.png", "px[x, y][0] > 200 and px[x, y][1] < 60 and px[x, y][2] > 200");
  EXPECT_EQ(magenta[0], 0) << "a document's picture is read only where its run may read";
  std::string bmp = testsupport::ReadFile(dir + "/green.bmp");
  EXPECT_EQ(bmp.substr(0, 2), "BM") << "other types through the GUI library";
  EXPECT_EQ(h.Line("pic.missing"), "No such file false ");
  EXPECT_EQ(h.Line("pic.broken"), "Image was not loaded false ");
  EXPECT_EQ(h.Line("pic.size"), "20 -20 true ");
  EXPECT_NE(messages.find("Image width=20, height=20, Alpha=1, Mask=1"), std::string::npos)
      << messages.substr(messages.find("Load_Picture") == std::string::npos ? 0 : messages.find("Load_Picture"), 3000);
  testsupport::RemoveTree(h.inst.root);
  testsupport::RemoveTree(outside);
  if (!getenv("KEEPDIR")) testsupport::RemoveTree(dir);
  else fprintf(stderr, "kept %s\n", dir.c_str());
}

}  // namespace
