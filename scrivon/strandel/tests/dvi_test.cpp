// strandel's DVI reader and writer run by scripts (strandel -u) on DVI files that TeX typesets
// here, with TeX Live's dvitype, tftopl and pktype as the judges: what dviopen reads, what the
// writer writes, pages copied and merged, damaged files, and the PK filter.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "[memory]\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

uint32_t U4(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 | static_cast<uint8_t>(b[at + 1]) << 16 |
         static_cast<uint8_t>(b[at + 2]) << 8 | static_cast<uint8_t>(b[at + 3]);
}

// Helpers every script starts with: pn prints a number or name and a blank, nl ends the line.
const char kScriptHead[] =
    "/pn { dup type /nametype eq { 200 string cvs } { dup type /stringtype ne { 30 string cvs } if } ifelse print "
    "( ) print } def\n"
    "/nl { (\\n) print } def\n";

class StrandelDvi : public ::testing::Test {
 protected:
  static inline testsupport::Installation inst;
  static inline std::string work;
  static inline bool typeset = false;

  static std::vector<std::string> ToolEnv() { return {"PATH=/usr/bin:/bin", "HOME=" + work, "TEXMFVAR=" + work}; }

  static bool Tool(const std::string& command, std::string* out = nullptr) {
    std::string o;
    int s = testsupport::Run({"/bin/sh", "-c", "cd '" + work + "' && " + command}, ToolEnv(), &o);
    if (out) *out = o;
    return s == 0;
  }

  static void SetUpTestSuite() {
    inst = testsupport::MakeInstallation("strandel-dvi", {"strandel", "tnsmsg"}, kIni);
    std::string startup = inst.root + "/texmf/startup";
    fs::create_directories(startup);
    std::string tree = testsupport::InstallationTree() + "/texmf/startup";
    for (const char* f : {"PSKernel.ps", "FontPrograms.ps", "Strandel.PL"})
      fs::copy_file(tree + "/" + f, startup + "/" + f);
    work = testsupport::MakeTempDir("strandel-dvi-work");
    if (!fs::exists("/usr/bin/tex") || !fs::exists("/usr/bin/latex") || !fs::exists("/usr/bin/dvitype")) return;
    testsupport::WriteFile(work + "/plain.tex",
                           "\\hrule Hello \\bf world\\special{color push rgb 1 0 0}\\vrule width 2pt height 3pt"
                           "\\special{color pop}\\vfill\\eject\n"
                           "\\count0=-3 Page two $x^2+\\sum_i y_i$\\vfill\\eject\n"
                           "\\count0=7 \\it Three\\bye\n");
    testsupport::WriteFile(work + "/latex.tex",
                           "\\documentclass{article}\\begin{document}\\section{One}Text \\emph{here}.\\newpage "
                           "Second page $\\int f$.\\end{document}\n");
    testsupport::WriteFile(work + "/times.tex",
                           "\\documentclass{article}\\usepackage{times}\\begin{document}Times \\textbf{bold} "
                           "\\textit{italic}.\\end{document}\n");
    typeset = Typeset("tex", "plain") && Typeset("latex", "latex") && Typeset("latex", "times");
  }

  // Typesets doc.tex into doc.dvi.  The files TeX made are kept in the build tree with their
  // source, so that the test processes after the first take them from there.
  static bool Typeset(const std::string& engine, const std::string& doc) {
    std::string cache = testsupport::TestBinTree() + "/strandel-dvi-fixtures";
    std::string source = testsupport::ReadFile(Path(doc + ".tex"));
    std::error_code ec;
    if (fs::exists(cache + "/" + doc + ".dvi") && testsupport::ReadFile(cache + "/" + doc + ".tex") == source) {
      fs::copy_file(cache + "/" + doc + ".dvi", Path(doc + ".dvi"), ec);
      if (!ec) return true;
    }
    if (!Tool(engine + " -interaction=batchmode " + doc + ".tex")) return false;
    fs::create_directories(cache, ec);
    std::string stamp = "." + std::to_string(getpid());
    for (const char* ext : {".tex", ".dvi"}) {
      fs::copy_file(Path(doc + ext), cache + "/" + doc + ext + stamp, fs::copy_options::overwrite_existing, ec);
      fs::rename(cache + "/" + doc + ext + stamp, cache + "/" + doc + ext, ec);
    }
    return true;
  }
  static void TearDownTestSuite() {
    testsupport::RemoveTree(inst.root);
    testsupport::RemoveTree(work);
  }
  void SetUp() override {
    if (!typeset) GTEST_SKIP() << "TeX, LaTeX or dvitype is missing";
  }

  struct Result {
    int status = -1;
    std::string out;
  };
  // Runs a script with full rights (its output and messages together).
  static Result Script(const std::string& name, const std::string& body) {
    std::string path = work + "/" + name;
    testsupport::WriteFile(path, kScriptHead + body);
    Result r;
    r.status = testsupport::Run({inst.bin + "/strandel", "-u", path}, inst.Environment(), &r.out);
    return r;
  }
  static std::string Path(const std::string& name) { return work + "/" + name; }
  // The same restricted, as documents' code runs: files are read only from the script's folder,
  // the temporary folder and the installation's trees.
  static Result Restricted(const std::string& name, const std::string& body) {
    std::string path = work + "/" + name;
    testsupport::WriteFile(path, kScriptHead + body);
    Result r;
    r.status = testsupport::Run({inst.bin + "/strandel", path}, inst.Environment(), &r.out);
    return r;
  }

 public:
  static int DviTypeOf(const std::string& name, std::string* out) { return DviType(name, out, 1); }
  static bool ToolOf(const std::string& command, std::string* out) { return Tool(command, out); }

 protected:

  // dvitype's listing at the given level; the status says whether it accepted the file.
  static int DviType(const std::string& name, std::string* out, int level = 4) {
    return testsupport::Run({"/usr/bin/dvitype", "-output-level=" + std::to_string(level), Path(name)}, ToolEnv(),
                            out);
  }
};

// The lines the dviopen script prints for one file.
std::string ReadScript(const std::string& path) {
  return "(" + path +
         ") dviopen pop /D exch def\n"
         "(comment:) print D /Comment get print nl\n"
         "(mag: ) print D /Mag get pn nl\n"
         "(name: ) print D /FileName get print nl\n"
         "(pages: ) print D /Pages get length pn nl\n"
         "(count0: ) print 0 1 D /Pages get length 1 sub { D /Pages get exch get pn } for nl\n"
         "(bops: ) print 0 1 D /PageIndex get length 1 sub { D /PageIndex get exch get pn } for nl\n"
         "D /Fonts get { exch (font: ) print pn dup 0 get /Name get pn dup 0 get /CheckSum get pn "
         "dup 0 get /DesignSize get pn 1 get pn nl } forall\n";
}

// What a script printed, without the messages among it.
std::string Printed(const std::string& out) {
  std::istringstream in(out);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Open DVI file: ", 0) == 0 || line.rfind("Collect Page", 0) == 0 || line.rfind("Run '", 0) == 0 ||
        line.rfind("ERROR", 0) == 0 || line.rfind("Loading Page", 0) == 0)
      continue;
    kept += line + "\n";
  }
  return kept;
}

std::string Field(const std::string& out, const std::string& key) {
  size_t at = out.find("\n" + key);
  if (at == std::string::npos) at = out.rfind(key, 0) == 0 ? 0 : std::string::npos;
  else at++;
  if (at == std::string::npos) return "";
  size_t end = out.find('\n', at);
  return out.substr(at + key.size(), end - at - key.size());
}

// tftopl's listing of a font's TFM file, made for all the fonts of the test documents at once
// (one search for their files).
std::string Metrics(const std::string& font) {
  static std::map<std::string, std::string> metrics;
  if (metrics.empty()) {
    std::string names;
    for (const char* doc : {"plain", "latex", "times"}) {
      std::string listing;
      StrandelDvi::DviTypeOf(std::string(doc) + ".dvi", &listing);
      std::regex def(": fntdef\\d \\d+: ([^-\n]+)---");
      for (auto it = std::sregex_iterator(listing.begin(), listing.end(), def); it != std::sregex_iterator(); ++it)
        if (!metrics.count((*it)[1])) {
          metrics[(*it)[1]] = "";
          names += " " + (*it)[1].str() + ".tfm";
        }
    }
    std::string out;
    StrandelDvi::ToolOf("for f in $(kpsewhich" + names + "); do echo \"@@$(basename $f .tfm)\"; tftopl \"$f\"; done", &out);
    std::string current;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("@@", 0) == 0)
        current = line.substr(2);
      else if (!current.empty())
        metrics[current] += line + "\n";
    }
  }
  return metrics[font];
}

TEST_F(StrandelDvi, DviopenAgreesWithDvitypeAndTftopl) {
  for (const char* doc : {"plain", "latex", "times"}) {
    SCOPED_TRACE(doc);
    std::string file = std::string(doc) + ".dvi";
    Result r = Script("read.ps", ReadScript(Path(file)));
    ASSERT_EQ(r.status, 0) << r.out;
    std::string listing;
    ASSERT_EQ(DviType(file, &listing, 1), 0);

    // Comment, magnification, pages with their \count0 and bop offsets.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(listing, m, std::regex("\n'([^']*)'\n")));
    EXPECT_EQ(Field(r.out, "comment:"), m[1].str());
    ASSERT_TRUE(std::regex_search(listing, m, std::regex("magnification=(\\d+);")));
    EXPECT_EQ(Field(r.out, "mag: "), m[1].str() + " ");
    EXPECT_EQ(Field(r.out, "name: "), [&] {
      std::string up = Path(file);
      for (char& c : up) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      return up;
    }());
    std::string counts, bops;
    int pages = 0;
    std::regex bop("\n(\\d+): beginning of page (-?\\d+)");
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), bop); it != std::sregex_iterator(); ++it) {
      bops += (*it)[1].str() + " ";
      counts += (*it)[2].str() + " ";
      pages++;
    }
    ASSERT_GT(pages, 0);
    EXPECT_EQ(Field(r.out, "pages: "), std::to_string(pages) + " ");
    EXPECT_EQ(Field(r.out, "count0: "), counts);
    EXPECT_EQ(Field(r.out, "bops: "), bops);

    // Every font of the postamble: name and size as dvitype loads it, checksum and design size as
    // tftopl gives them from the font's TFM file.
    std::regex font(": fntdef\\d (\\d+): ([^-\n]+)---loaded at size (\\d+) DVI units");
    std::map<std::string, bool> seen;
    int fonts = 0;
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), font); it != std::sregex_iterator(); ++it) {
      std::string number = (*it)[1], name = (*it)[2], size = (*it)[3];
      if (seen[number]) continue;
      seen[number] = true;
      std::string line = Field(r.out, "font: " + number + " ");
      ASSERT_FALSE(line.empty()) << name;
      std::istringstream fields(line);
      std::string gotName;
      long long checksum, design, scale;
      fields >> gotName >> checksum >> design >> scale;
      EXPECT_EQ(gotName, name);
      EXPECT_EQ(std::to_string(scale), size) << name;
      std::string pl = Metrics(name);
      std::smatch c, d;
      ASSERT_TRUE(std::regex_search(pl, c, std::regex("\\(CHECKSUM O (\\d+)\\)"))) << name;
      ASSERT_TRUE(std::regex_search(pl, d, std::regex("\\(DESIGNSIZE R ([0-9.]+)\\)"))) << name;
      EXPECT_EQ(static_cast<uint32_t>(checksum), static_cast<uint32_t>(std::stoul(c[1].str(), nullptr, 8))) << name;
      EXPECT_EQ(design, static_cast<long long>(std::stod(d[1].str()) * 65536 + 0.5)) << name;
      fonts++;
    }
    EXPECT_GT(fonts, 0);
    EXPECT_EQ(Count(r.out, "font: "), fonts);
  }
}

TEST_F(StrandelDvi, AChangedFileIsReadAgainIntoTheSameObject) {
  fs::copy_file(Path("plain.dvi"), Path("changing.dvi"), fs::copy_options::overwrite_existing);
  testsupport::WriteFile(Path("garbage.dvi"), "not a DVI file at all, just some text");
  std::string a = Path("changing.dvi");
  Result r = Script("reread.ps",
                    "(" + a + ") dviopen pop /D exch def D /Pages get length pn nl\n"
                    "(" + a.substr(0, a.size() - 4) + ") dviopen pop D eq pn nl\n"
                    "(/usr/bin/touch -d tomorrow " + a + ") system pop\n"
                    "(" + a + ") dviopen pop D eq pn nl\n"
                    "(/bin/cp " + Path("latex.dvi") + " " + a + ") system pop\n"
                    "(" + a + ") dviopen pop D eq pn D /Pages get length pn nl\n"
                    "(/bin/cp " + Path("garbage.dvi") + " " + a + ") system pop\n"
                    "(" + a + ") dviopen pn D eq pn D /Pages get length pn D /PageIndex get 1 get pn nl\n"
                    "(" + Path("missing.dvi") + ") dviopen pn nl\n");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string latex;
  DviType("latex.dvi", &latex, 1);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(latex, m, std::regex("\n(\\d+): beginning of page 2")));
  // Opened with and without ".dvi": one object, read once; touched: read again; replaced by
  // another file: its tables; replaced by garbage: the last good tables stay.
  EXPECT_EQ(Printed(r.out), "3 \ntrue \ntrue \ntrue 2 \ntrue true 2 " + m[1].str() + " \nfalse \n") << r.out;
  EXPECT_EQ(Count(r.out, "Collect Page Index by walking pages"), 3) << r.out;
  EXPECT_TRUE(Has(r.out, "doesn't start with preambole")) << r.out;
}

// The DVI bytes of the writer's forms, and dvitype's acceptance of the file.
TEST_F(StrandelDvi, WrittenFilesAreAcceptedByDvitype) {
  std::string pl;
  ASSERT_TRUE(Tool("tftopl \"$(kpsewhich cmr10.tfm)\"", &pl));
  std::smatch c;
  ASSERT_TRUE(std::regex_search(pl, c, std::regex("\\(CHECKSUM O (\\d+)\\)")));
  std::string checksum = std::to_string(static_cast<int32_t>(std::stoul(c[1].str(), nullptr, 8)));
  // The many fonts are logo10's, whose few characters fit dvitype's tables.
  ASSERT_TRUE(Tool("tftopl \"$(kpsewhich logo10.tfm)\"", &pl));
  ASSERT_TRUE(std::regex_search(pl, c, std::regex("\\(CHECKSUM O (\\d+)\\)")));
  std::string logo = std::to_string(static_cast<int32_t>(std::stoul(c[1].str(), nullptr, 8)));
  std::string out = Path("written.dvi");
  Result r = Script("write.ps",
                    "(" + out + ") (w) file /F exch def\n"
                    "300 string dup 0 1 299 { 2 index exch 120 put } for exch pop 1000 473628672 25400000 F "
                    "dviwriteinit\n"
                    "[1 2 3] dviwritepage\n"
                    "655360 655360 " + checksum + " /cmr10 dviwritefont\n"
                    "/filled { string 0 1 2 index length 1 sub { 1 index exch 120 put } for } def\n"
                    "255 filled dviwritespecial 256 filled dviwritespecial 64000 filled dviwritespecial\n"
                    "dviwritepop dviwritepush dviwritepush dviwritepop dviwritepush\n"
                    "2 dviwritepage\n"
                    "0 1 255 { 655360 add 655360 " + logo + " (logo10) dviwritefont } for\n"
                    "655360 655360 " + checksum + " (CMR10) dviwritefont\n"
                    "dviwritepush\n"
                    "10000000 20000000 false dviwritepost F closefile\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Count(r.out, "DVI pop's more the pushes"), 1) << r.out;
  std::string listing;
  ASSERT_EQ(DviType("written.dvi", &listing, 4), 0) << listing;
  EXPECT_FALSE(Has(listing, "!")) << listing;
  EXPECT_TRUE(Has(listing, "maxstackdepth=2, totalpages=2")) << listing;
  EXPECT_TRUE(Has(listing, "Font 255: logo10")) << listing;
  EXPECT_TRUE(Has(listing, "Font 256: logo10")) << listing;
  EXPECT_FALSE(Has(listing, "Font 257")) << listing;
  EXPECT_TRUE(Has(listing, "'" + std::string(255, 'x') + "'")) << "the comment is cut at 255 bytes";
  // Every push has its pop before the eop.
  EXPECT_EQ(Count(listing, ": push"), Count(listing, ": pop"));

  std::string b = Bytes(out);
  EXPECT_TRUE(Has(b, std::string("\xEF\xFF", 2) + std::string(255, 'x')));            // 239, one byte
  EXPECT_TRUE(Has(b, std::string("\xF0\x01\x00", 3) + std::string(256, 'x')));        // 240, two bytes
  EXPECT_TRUE(Has(b, std::string("\xF1\x00\xFA\x00", 4) + std::string(64000, 'x')));  // 241, three bytes
  EXPECT_TRUE(Has(b, std::string("\xF3\xFF", 2)));      // font 255: fnt_def1
  EXPECT_TRUE(Has(b, std::string("\xF4\x01\x00", 3)));  // font 256: fnt_def2
  EXPECT_TRUE(Has(b, std::string("\xEB\xFF", 2)));      // selected with fnt1
  EXPECT_TRUE(Has(b, std::string("\xEC\x01\x00", 3)));  // and fnt2
  ASSERT_GE(b.size(), 9u);
  EXPECT_EQ(b.substr(b.size() - 6), std::string("\x02\xDF\xDF\xDF\xDF", 5).insert(0, 1, b[b.size() - 6]));
}

TEST_F(StrandelDvi, APageIndexIsReadBackWithoutWalking) {
  std::string out = Path("indexed.dvi");
  Result r = Script("index.ps",
                    "(" + out + ") (w) file /F exch def\n"
                    "() 1000 473628672 25400000 F dviwriteinit\n"
                    "5 dviwritepage -6 dviwritepage\n"
                    "100 200 true dviwritepost F closefile\n" +
                        ReadScript(out));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Loading Page Index from Global Special")) << r.out;
  EXPECT_FALSE(Has(r.out, "Collect Page Index by walking pages")) << r.out;
  std::string b = Bytes(out);
  // The two pages start after the 15-byte preamble, 45 bytes apart; the post command follows.
  EXPECT_EQ(Field(r.out, "count0: "), "5 -6 ");
  EXPECT_EQ(Field(r.out, "bops: "), "15 61 ");
  ASSERT_GT(b.size(), 49u);
  size_t end = b.size();
  size_t special = end - 10 - 36;  // xxx1 34, then post_post, q, id and four 223
  EXPECT_EQ(static_cast<uint8_t>(b[special]), 239);
  EXPECT_EQ(static_cast<uint8_t>(b[special + 1]), 34);
  EXPECT_EQ(b.substr(special + 2, 10), "PageIndex=");
  uint32_t post = U4(b, end - 9);
  EXPECT_EQ(static_cast<uint8_t>(b[post]), 248);
  EXPECT_EQ(U4(b, special + 12), 5u);
  EXPECT_EQ(U4(b, special + 16), 15u);
  EXPECT_EQ(static_cast<int32_t>(U4(b, special + 20)), -6);
  EXPECT_EQ(U4(b, special + 24), 61u);
  EXPECT_EQ(U4(b, special + 28), 0u);
  EXPECT_EQ(U4(b, special + 32), post);
  EXPECT_EQ(b.substr(end - 10), std::string("\xF9", 1) + b.substr(end - 9, 4) + "\x02\xDF\xDF\xDF\xDF");
  // Other readers refuse the special in the postamble: the form is this suite's own.
  std::string listing;
  DviType("indexed.dvi", &listing, 1);
  EXPECT_TRUE(Has(listing, "is not postpost")) << listing;
}

// dvitype's listing of each page, with what a copy may change taken out: byte offsets, font
// numbers and definitions, and the warnings about the postamble's maxima.
std::vector<std::string> PageListings(const std::string& listing) {
  std::vector<std::string> pages;
  std::istringstream in(listing);
  std::string line, page;
  bool inside = false;
  std::regex offset("^\\d+: "), number("(fntnum|fnt1 |fnt2 |fnt3 |fnt4 )\\d+"), warning("warning: .*$");
  while (std::getline(in, line)) {
    if (Has(line, "beginning of page")) {
      inside = true;
      page.clear();
    }
    if (!inside) continue;
    if (Has(line, "fntdef")) continue;
    line = std::regex_replace(line, offset, "");
    line = std::regex_replace(line, number, "fnt");
    line = std::regex_replace(line, warning, "");
    while (!line.empty() && line.back() == ' ') line.pop_back();
    page += line + "\n";
    if (std::regex_search(line, std::regex("^eop"))) {
      pages.push_back(page);
      inside = false;
    }
  }
  return pages;
}

TEST_F(StrandelDvi, CopiedPagesEqualTheirSources) {
  std::string out = Path("merged.dvi");
  // Pages of two files, reordered and merged; a procedure under the name dviwritespecial sees
  // each copied special and hands it on to the operator.
  Result r = Script("copy.ps",
                    "(" + Path("plain.dvi") + ") dviopen pop /A exch def\n"
                    "(" + Path("latex.dvi") + ") dviopen pop /B exch def\n"
                    "(" + Path("times.dvi") + ") dviopen pop /C exch def\n"
                    "/specials 0 def /op /dviwritespecial load def\n"
                    "/dviwritespecial { /specials specials 1 add def op } def\n"
                    "(" + out + ") (w) file /F exch def\n"
                    "(merged) 1000 473628672 25400000 F dviwriteinit\n"
                    "[ [2 A] [0 A] [1 B] [0 C] [1 A] [0 B] ] {\n"
                    "  aload pop dup /Pages get 2 index get dviwritepage dvicopypage } forall\n"
                    "1 A dvicopypage 99 A dvicopypage -1 A dvicopypage\n"
                    "100000000 100000000 false dviwritepost F closefile\n"
                    "(specials: ) print specials pn nl\n"
                    "{ 0 userdict dvicopypage } stopped pn $error /errorname get pn nl\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "specials: 4 \n")) << r.out;
  EXPECT_TRUE(Has(r.out, "true typecheck \n")) << r.out;
  std::string merged;
  ASSERT_EQ(DviType("merged.dvi", &merged, 4), 0) << merged;
  EXPECT_FALSE(Has(merged, "!")) << merged;
  std::map<std::string, std::vector<std::string>> sources;
  for (const char* doc : {"plain", "latex", "times"}) {
    std::string listing;
    ASSERT_EQ(DviType(std::string(doc) + ".dvi", &listing, 4), 0);
    sources[doc] = PageListings(listing);
  }
  std::vector<std::string> pages = PageListings(merged);
  // The copy of page 1 of plain.dvi into the open last page adds its contents to it.
  ASSERT_EQ(pages.size(), 6u);
  EXPECT_EQ(pages[0], sources["plain"][2]);
  EXPECT_EQ(pages[1], sources["plain"][0]);
  EXPECT_EQ(pages[2], sources["latex"][1]);
  EXPECT_EQ(pages[3], sources["times"][0]);
  EXPECT_EQ(pages[4], sources["plain"][1]);
  EXPECT_TRUE(pages[5].rfind(sources["latex"][0].substr(0, sources["latex"][0].size() - 12), 0) == 0) << pages[5];
}

// A page made by hand with what TeX never writes: set2 to set4, put1 to put4, a special too long
// for a string; then the same page with a special longer than the file.
std::string HandMadeDvi(uint32_t checksum, uint32_t specialLength, size_t specialBytes) {
  std::string b;
  auto u = [&](uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto fontdef = [&] {
    u(243, 1); u(0, 1); u(checksum, 4); u(655360, 4); u(655360, 4); u(0, 1); u(5, 1);
    b += "cmr10";
  };
  u(247, 1); u(2, 1); u(25400000, 4); u(473628672, 4); u(1000, 4); u(0, 1);
  size_t bop = b.size();
  u(139, 1); u(4, 4);
  for (int i = 0; i < 9; i++) u(0, 4);
  u(0xFFFFFFFF, 4);
  fontdef();
  u(171, 1);
  u(129, 1); u(65, 2);   // set2
  u(130, 1); u(66, 3);   // set3
  u(131, 1); u(67, 4);   // set4
  u(133, 1); u(68, 1);   // put1
  u(134, 1); u(69, 2);   // put2
  u(135, 1); u(70, 3);   // put3
  u(136, 1); u(71, 4);   // put4
  u(145, 1); u(100000, 3);
  u(141, 1); u(150, 1); u(200000, 3); u(142, 1);
  u(241, 1); u(specialLength, 3);
  b += std::string(specialBytes, 'x');
  u(137, 1); u(30000, 4); u(40000, 4);  // put_rule
  u(140, 1);
  size_t post = b.size();
  u(248, 1); u(bop, 4); u(25400000, 4); u(473628672, 4); u(1000, 4); u(1000000, 4); u(1000000, 4); u(1, 2); u(1, 2);
  fontdef();
  u(249, 1); u(post, 4); u(2, 1); u(0xDFDFDFDF, 4);
  return b;
}

TEST_F(StrandelDvi, CopiesTakeEveryCommandWithItsParameters) {
  std::string pl;
  ASSERT_TRUE(Tool("tftopl \"$(kpsewhich cmr10.tfm)\"", &pl));
  std::smatch c;
  ASSERT_TRUE(std::regex_search(pl, c, std::regex("\\(CHECKSUM O (\\d+)\\)")));
  uint32_t checksum = static_cast<uint32_t>(std::stoul(c[1].str(), nullptr, 8));
  testsupport::WriteFile(Path("hand.dvi"), HandMadeDvi(checksum, 70000, 70000));
  testsupport::WriteFile(Path("hand-bad.dvi"), HandMadeDvi(checksum, 0xFFFFFF, 100));
  Result r = Script("hand.ps",
                    "(" + Path("hand.dvi") + ") dviopen pop /A exch def (" + Path("hand-bad.dvi") +
                        ") dviopen pop /B exch def\n"
                        "(" + Path("hand-copy.dvi") + ") (w) file /F exch def\n"
                        "(hand) 1000 473628672 25400000 F dviwriteinit\n"
                        "4 dviwritepage 0 A dvicopypage 5 dviwritepage 0 B dvicopypage\n"
                        "100000000 100000000 false dviwritepost F closefile\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "DVI special longer than the file")) << r.out;
  std::string source, copy;
  ASSERT_EQ(DviType("hand.dvi", &source, 4), 0) << source;
  ASSERT_EQ(DviType("hand-copy.dvi", &copy, 4), 0) << copy;
  EXPECT_FALSE(Has(copy, "!")) << copy;
  std::vector<std::string> pages = PageListings(copy);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], PageListings(source)[0]);
  for (const char* command : {"set2 65", "set3 66", "set4 67", "put1 68", "put2 69", "put3 70", "put4 71", "xxx '"})
    EXPECT_TRUE(Has(pages[0], command)) << command;
  // The damaged page ends where its special would run past the file, with its depth back at 0.
  EXPECT_TRUE(Has(pages[1], "put4 71")) << pages[1];
  EXPECT_FALSE(Has(pages[1], "xxx")) << pages[1];
  std::string b = Bytes(Path("hand-copy.dvi"));
  EXPECT_TRUE(Has(b, std::string("\xF1\x01\x11\x70", 4) + std::string(70000, 'x')));
}

// The writer's limits: 65535 pages, font names of at most 255 bytes.
TEST_F(StrandelDvi, TheWriterRefusesWhatItsFormCannotHold) {
  Result r = Script("limits.ps",
                    "(" + Path("many.dvi") + ") (w) file /F exch def\n"
                    "() 1000 473628672 25400000 F dviwriteinit\n"
                    "1 1 65535 { dviwritepage } for\n"
                    "{ 65536 dviwritepage } stopped pn $error /errorname get pn nl\n"
                    "{ 1 2 3 256 string dviwritefont } stopped pn $error /errorname get pn nl clear\n"
                    "1000 1000 false dviwritepost F closefile\n" +
                        ReadScript(Path("many.dvi")).substr(0, ReadScript(Path("many.dvi")).find("(count0")));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Count(Printed(r.out), "true limitcheck \n"), 2) << r.out;
  EXPECT_TRUE(Has(r.out, "pages: 65535 \n")) << r.out;
}

// Restricted code opens DVI files only where it may read: a TFM file of TeX Live's tree, outside
// this installation's, is refused before it is read (no message about its contents).
TEST_F(StrandelDvi, RestrictedScriptsOpenOnlyWhatTheyMayRead) {
  std::string tfm = "/usr/share/texlive/texmf-dist/fonts/tfm/public/cm/cmr10.tfm";
  if (!fs::exists(tfm)) GTEST_SKIP() << "no cmr10.tfm";
  Result r = Restricted("restricted.ps", "(" + Path("plain.dvi") + ") dviopen dup pn { /Pages get length pn } if nl\n"
                                         "(" + tfm + ") dviopen pn nl\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Printed(r.out), "true 3 \nfalse \n") << r.out;
  EXPECT_FALSE(Has(r.out, "preambole")) << r.out;
  // Trusted, the same file is opened and refused for what it holds.
  Result t = Script("trusted.ps", "(" + tfm + ") dviopen pn nl\n");
  EXPECT_TRUE(Has(t.out, "doesn't start with preambole")) << t.out;
}

// Damaged DVI files: each one refused with its message, or read with the walk instead of a bad
// index; never a crash.
TEST_F(StrandelDvi, DamagedFilesAreRefusedOrReadSafely) {
  std::string good = Bytes(Path("plain.dvi"));
  // The trailer: q, the id at k, then the 223s.
  size_t k = good.size() - 1;
  while (static_cast<uint8_t>(good[k]) == 223) k--;
  size_t post = U4(good, k - 4);
  uint32_t lastbop = U4(good, post + 1);
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
    bool opens;
  };
  auto with = [&](size_t at, std::string_view b) {
    std::string s = good;
    s.replace(at, b.size(), b);
    return s;
  };
  std::string noTrailer = good.substr(0, k + 1) + "\xDF\xDF\xDF";
  const Case cases[] = {
      {"empty", "", "DVI file doesn't start with preambole.", false},
      {"bad id", with(1, std::string_view("\x03", 1)), "Bad version of DVI-file for me.", false},
      {"three 223", noTrailer, "DVI file corrupted", false},
      {"post pointer", with(k - 4, std::string_view("\x7F\x00\x00\x00", 4)), "Postamble doesn't begin with POST", false},
      {"postamble mag", with(post + 13, std::string_view("\x00\x00\x00\x01", 4)), "Postamble doesn't match preamble", false},
      {"back pointer forward", with(lastbop + 41, std::string("\x00\x00\x7F\x00", 4)), "Bad page counters", false},
      {"back pointer at itself", with(lastbop + 41, std::string(4, '\0').replace(0, 4, [&] {
                                        std::string p(4, '\0');
                                        for (int i = 0; i < 4; i++) p[i] = static_cast<char>(lastbop >> (24 - 8 * i));
                                        return p;
                                      }())),
       "Bad page counters", false},
      {"no bop there", with(lastbop, std::string_view("\x8A", 1)), "Bad page counters", false},
      {"cut short", good.substr(0, good.size() / 2), "DVI file corrupted", false},
  };
  std::string script;
  for (const Case& c : cases) {
    testsupport::WriteFile(Path(std::string("bad-") + c.name + ".dvi"), c.bytes);
    script += "(" + Path(std::string("bad-") + c.name + ".dvi") + ") dviopen dup pn { pop } if nl\n";
  }
  Result r = Script("bad.ps", script);
  ASSERT_EQ(r.status, 0) << r.out;
  std::string all = r.out;
  for (const Case& c : cases) EXPECT_TRUE(Has(all, c.message)) << c.name << "\n" << all;
  EXPECT_EQ(Count(all, "false \n"), static_cast<int>(std::size(cases))) << all;
}

// A page index that would reach past its special or outside the file is not taken: the pages are
// walked instead.
TEST_F(StrandelDvi, AShortOrStrayPageIndexGivesWayToTheWalk) {
  std::string out = Path("index2.dvi");
  Result w = Script("index2.ps",
                    "(" + out + ") (w) file /F exch def () 1000 473628672 25400000 F dviwriteinit\n"
                    "5 dviwritepage -6 dviwritepage 100 200 true dviwritepost F closefile\n");
  ASSERT_EQ(w.status, 0) << w.out;
  std::string b = Bytes(out);
  size_t special = b.size() - 10 - 36;
  // Length 26: only 8 x t bytes after the keyword.
  std::string shorter = b;
  shorter[special + 1] = 26;
  shorter.erase(special + 28, 8);
  std::string stray = b;
  stray[special + 16] = '\x7F';  // the first page's offset far outside the file
  testsupport::WriteFile(Path("short-index.dvi"), shorter);
  testsupport::WriteFile(Path("stray-index.dvi"), stray);
  Result r = Script("index3.ps", ReadScript(Path("short-index.dvi")) + ReadScript(Path("stray-index.dvi")));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Too short pageindex")) << r.out;
  EXPECT_TRUE(Has(r.out, "Page index points outside the file")) << r.out;
  EXPECT_EQ(Count(r.out, "Collect Page Index by walking pages"), 2) << r.out;
  EXPECT_EQ(Count(r.out, "bops: 15 61 \n"), 2) << r.out;
}

// The PK filter from a script: a bit-mapped character of TeX Live's cmr10.72pk as pktype lists it.
TEST_F(StrandelDvi, TheFilterDecodesAPkCharacter) {
  std::string pk = "/usr/share/doc/texlive-doc/pdftex/tests/06-pkmap/cmr10.72pk";
  if (!fs::exists(pk) || !fs::exists("/usr/bin/pktype")) GTEST_SKIP() << "no cmr10.72pk";
  std::string listing;
  ASSERT_EQ(testsupport::Run({"/usr/bin/pktype", pk}, ToolEnv(), &listing), 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      listing, m,
      std::regex("\n(\\d+):  Flag byte = 2\\d\\d  Character = (\\d+)[^\n]*\n  Dynamic packing variable = 14\n[^\n]*\n"
                 "  Height = (\\d+)  Width = (\\d+)[^\n]*\n((?:  [.*]+ \n)+)")));
  std::string rows = m[5];
  int w = std::stoi(m[4]);
  std::string expected;
  std::istringstream in(rows);
  for (std::string row; std::getline(in, row);) {
    row = row.substr(2, static_cast<size_t>(w));
    for (int byte = 0; byte < (w + 7) / 8; byte++) {
      int v = 0;
      for (int bit = 0; bit < 8; bit++) {
        size_t col = static_cast<size_t>(byte * 8 + bit);
        v = v << 1 | (col < row.size() && row[col] == '*');
      }
      char hex[4];
      snprintf(hex, sizeof hex, "%02X", v);
      expected += hex;
    }
  }
  Result r = Script("pk.ps", "(" + pk + ") (r) file dup " + m[1].str() +
                                 " setfileposition /TeXPKDecode filter\n"
                                 "dup 4096 string readstring pop exch closefile (bitmap: ) print\n"
                                 "{ 16 2 string cvrs dup length 1 eq { (0) print } if print } forall nl\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Field(r.out, "bitmap: "), expected) << r.out;
}

}  // namespace
