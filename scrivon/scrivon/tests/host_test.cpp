// The word processor in throw-away installations on the harness's virtual X server, with the real
// engine on TeX Live's documents copied into temporary folders: -pdf exports against latex and
// dvipdfmx, the first page against dvipng, the frame's panes and menus, hostile documents and a
// broken start-up script.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/image.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include "gui.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

const char kBase[] = "/usr/share/texlive/texmf-dist/tex/latex/base/";
const char kPlain[] = "/usr/share/texlive/texmf-dist/tex/plain/knuth-lib/";

testsupport::Installation Install(const std::string& tag) {
  std::string ini = testsupport::ReadFile(testsupport::SourceTree() + "/data/TEXMF.INI");
  testsupport::Installation inst = testsupport::MakeInstallation(tag, {"scrivon", "pagerender", "tnsmsg", "ddeclient"}, ini.c_str());
  fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  for (const char* f : {"libquelt.so", "libqueltserve.so"})
    fs::copy_file(testsupport::InstallationTree() + "/bin/" + f, inst.bin + "/" + f);
  return inst;
}

struct Result {
  int status = -1;
  std::string out;
};

Result Scrivon(const testsupport::Installation& inst, const std::vector<std::string>& words, const std::string& dir) {
  std::vector<std::string> argv = {inst.bin + "/scrivon", "--batch"};
  argv.insert(argv.end(), words.begin(), words.end());
  std::vector<std::string> env = testsupport::GuiEnvironment(&inst);
  Result r;
  std::string cwd = fs::current_path().string();
  fs::current_path(dir);  // a document's relative writes land in its own folder or nowhere
  testsupport::Child child = testsupport::Start(argv, env, true);
  fs::current_path(cwd);
  r.status = testsupport::Finish(child, &r.out);
  return r;
}

std::string Output(const std::vector<std::string>& argv) {
  std::string out;
  testsupport::Run(argv, {}, &out);
  return out;
}

int PdfPages(const std::string& pdf) {
  std::smatch m;
  std::string info = Output({"/usr/bin/pdfinfo", pdf});
  if (!std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)"))) return -1;
  return std::stoi(m[1]);
}

// TeX Live's own run of the file in a folder of its own: the DVI's PDF by dvipdfmx.
std::string PeerPdf(const std::string& file, const std::string& engine) {
  std::string dir = testsupport::MakeTempDir("scrivon-peer");
  fs::copy_file(file, dir + "/" + fs::path(file).filename().string());
  std::string name = fs::path(file).stem().string();
  testsupport::Run({"/bin/sh", "-c", "cd '" + dir + "' && " + engine + " -interaction=batchmode " + name +
                                         ".tex >/dev/null 2>&1; dvipdfmx -q " + name + ".dvi >/dev/null 2>&1"},
                   {}, nullptr);
  return dir + "/" + name + ".pdf";
}

class ScrivonHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_FALSE(testsupport::XDisplay().empty()) << "no virtual X server"; }
};

// -pdf in batch: the whole document once its run has ended, exit 0, a sound file with TeX Live's
// page count and, for sample2e, dvipdfmx's text; by DDE in a running program too.
TEST_F(ScrivonHost, BatchExportsMatchTeXLive) {
  testsupport::Installation inst = Install("scrivon-export");
  struct Case {
    std::string file, engine;
  } cases[] = {{std::string(kPlain) + "story.tex", "tex"},
               {std::string(kBase) + "sample2e.tex", "latex"},
               {std::string(kBase) + "lppl.tex", "latex"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string dir = testsupport::MakeTempDir("scrivon-export-doc");
    std::string doc = dir + "/" + fs::path(c.file).filename().string();
    fs::copy_file(c.file, doc);
    Result r = Scrivon(inst, {"-pdf", dir + "/out.pdf", doc}, dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("INFO: Typesetting with the format " + c.engine), std::string::npos) << r.out;
    std::string check;
    EXPECT_EQ(testsupport::Run({"/usr/bin/qpdf", "--check", dir + "/out.pdf"}, {}, &check), 0) << check;
    std::string peer = PeerPdf(c.file, c.engine);
    EXPECT_EQ(PdfPages(dir + "/out.pdf"), PdfPages(peer));
    if (c.engine == "latex" && c.file.find("sample2e") != std::string::npos) {
      EXPECT_EQ(Output({"/usr/bin/pdftotext", "-raw", dir + "/out.pdf", "-"}),
                Output({"/usr/bin/pdftotext", "-raw", peer, "-"}));
    }
    EXPECT_FALSE(fs::exists(dir + "/out.pdf.dvi")) << "the intermediate DVI is removed";
    testsupport::RemoveTree(fs::path(peer).parent_path().string());
    testsupport::RemoveTree(dir);
  }
  // The outline from the .toc file the run writes: one item a \contentsline, to the page printed
  // with its number.
  {
    std::string dir = testsupport::MakeTempDir("scrivon-export-toc");
    testsupport::WriteFile(dir + "/t.tex",
                           "\\documentclass{article}\n\\begin{document}\n\\tableofcontents\n\\section{Alpha}\nText.\n"
                           "\\subsection{Beta}\nMore.\n\\newpage\n\\section{Gamma}\nEnd.\n\\end{document}\n");
    Result r = Scrivon(inst, {"--dump-windows", "-pdf", dir + "/t.pdf", dir + "/t.tex"}, dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("item 0 \"1 Alpha\" \"page.1\"\nitem 1 \"1.1 Beta\" \"page.1\"\nitem 0 \"2 Gamma\" \"page.2\"\n"),
              std::string::npos)
        << r.out;
    testsupport::RemoveTree(dir);
  }
  // An export that cannot be written: exit 1 and the reason.
  std::string dir = testsupport::MakeTempDir("scrivon-export-fail");
  fs::copy_file(std::string(kPlain) + "story.tex", dir + "/story.tex");
  Result r = Scrivon(inst, {"-pdf", dir + "/missing/out.pdf", dir + "/story.tex"}, dir);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: The document was not exported to"), std::string::npos) << r.out;
  // A name with a double quote would end the renderer's quoted word: refused, nothing written.
  Result quoted = Scrivon(inst, {"-pdf", dir + "/a\"b.pdf", dir + "/story.tex"}, dir);
  EXPECT_EQ(quoted.status, 1) << quoted.out;
  EXPECT_FALSE(fs::exists(dir + "/a\"b.pdf") || fs::exists(dir + "/a\"b.pdf.dvi") || fs::exists(dir + "/a")) << quoted.out;
  Result usage = Scrivon(inst, {"-pdf"}, dir);
  EXPECT_EQ(usage.status, 1) << usage.out;
  EXPECT_NE(usage.out.find("-pdf needs OUT.pdf"), std::string::npos) << usage.out;
  // The same words by DDE act in the running program: the export, then the end.
  {
    std::vector<std::string> env = testsupport::GuiEnvironment(&inst);
    testsupport::Child child = testsupport::Start({inst.bin + "/scrivon", "--batch", dir + "/story.tex"}, env, true);
    std::string seen;
    bool ready = false;
    for (std::string line; !ready && testsupport::ReadLine(child, line);) {
      seen += line + "\n";
      ready = line.rfind("INFO: Start-up done", 0) == 0;
    }
    ASSERT_TRUE(ready) << seen;
    std::string sent;
    EXPECT_EQ(testsupport::Run({inst.bin + "/ddeclient", "Varnel.DDE.SV" + std::to_string(child.pid), "CommandLine",
                                "execute", "-pdf " + dir + "/dde.pdf"},
                               env, &sent),
              0)
        << sent;
    std::string rest;
    EXPECT_EQ(testsupport::Finish(child, &rest), 0) << seen << rest;
    EXPECT_EQ(PdfPages(dir + "/dde.pdf"), 1) << rest;
  }
  testsupport::RemoveTree(dir);
  testsupport::RemoveTree(inst.root);
}

// The first page of the page view's PNG (at the place its dump gives) against dvipng -D 144 of
// latex's DVI of the source, in 8 x 8 blocks: the share of blocks that differ, in percent (-1 when
// the comparison could not be made).
void ComparesWithDvipng(const std::string& dump, const std::string& png, const std::string& tex, double* share) {
  *share = -1;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dump, m, std::regex("pageview rect 0 (-?\\d+) (-?\\d+) (-?\\d+) (-?\\d+)"))) << dump;
  const int left = std::stoi(m[1]), top = std::stoi(m[2]);
  ASSERT_GE(top, 0) << "the page's top is in view\n" << dump;
  const std::string name = fs::path(tex).stem().string();
  std::string peerDir = testsupport::MakeTempDir("scrivon-peer-png");
  fs::copy_file(tex, peerDir + "/" + name + ".tex");
  testsupport::Run({"/bin/sh", "-c", "cd '" + peerDir + "' && latex -interaction=batchmode " + name +
                                         ".tex >/dev/null 2>&1"},
                   {}, nullptr);
  testsupport::Run({"/usr/bin/dvipng", "-q", "-D", "144", "-T", "8.5in,11in", "-O", "1in,1in", "-p", "1", "-l", "1",
                    "-o", peerDir + "/peer.png", peerDir + "/" + name + ".dvi"},
                   {}, nullptr);
  wxInitAllImageHandlers();
  wxImage view(wxString::FromUTF8(png)), peer(wxString::FromUTF8(peerDir + "/peer.png"));
  ASSERT_TRUE(view.IsOk());
  ASSERT_TRUE(peer.IsOk());
  const int w = std::min({view.GetWidth() - left, peer.GetWidth(), 1224}) / 8 * 8;
  const int h = std::min({view.GetHeight() - top, peer.GetHeight(), 1584}) / 8 * 8;
  ASSERT_GT(w, 200);
  ASSERT_GT(h, 200);
  view.GetSubImage(wxRect(left, top, w, h)).SaveFile(wxString::FromUTF8(peerDir + "/ours.png"), wxBITMAP_TYPE_PNG);
  peer.GetSubImage(wxRect(0, 0, w, h)).SaveFile(wxString::FromUTF8(peerDir + "/theirs.png"), wxBITMAP_TYPE_PNG);
  std::string report;
  testsupport::Run({"/usr/bin/python3", testsupport::SourceTree() + "/testsupport/pagecompare.py", "--compare",
                    peerDir + "/ours.png", peerDir + "/theirs.png", "--block", "8", "--bound", "0.5"},
                   {}, &report);
  printf("%s: %s", tex.c_str(), report.c_str());
  if (std::regex_search(report, m, std::regex("differ \\(([0-9.]+) %\\)"))) *share = std::stod(m[1]);
  testsupport::RemoveTree(peerDir);
}

// The program as it starts on a document: the frame's five panes, the menus, the source window,
// and the first page as dvipng draws latex's DVI of the file.
TEST_F(ScrivonHost, OpensTypesetsAndShowsTheFirstPage) {
  testsupport::Installation inst = Install("scrivon-show");
  std::string dir = testsupport::MakeTempDir("scrivon-show-doc");
  fs::copy_file(std::string(kBase) + "lppl.tex", dir + "/lppl.tex");
  Result r = Scrivon(inst, {"--quit-after-startup", "--dump-windows", "--dump-pageview", "--pageview-png",
                            dir + "/view.png", dir + "/lppl.tex"},
                     dir);
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* pane : {"pane Console ", "pane Outline ", "pane Sources ", "pane Working ", "pane Preview "})
    EXPECT_NE(r.out.find(pane), std::string::npos) << pane;
  for (const char* item : {"\"&Open...\"", "\"&Save\"", "\"Save &All\"", "\"&Export PDF...\"", "\"&Undo\"",
                           "\"&Find...\"", "\"Zoom &In\"", "\"Fit &Width\"", "\"&Typeset Again\"", "\"&Next Error\"",
                           "\"&About...\""})
    EXPECT_NE(r.out.find(item), std::string::npos) << item;
  EXPECT_NE(r.out.find("texedit "), std::string::npos) << "a source window";
  // The default layout gives the source window room for its lines under the page view.
  {
    std::smatch w;
    ASSERT_TRUE(std::regex_search(r.out, w, std::regex("window \\d+ TeXEdit \\d+ \"[^\"]*\" -?\\d+ -?\\d+ (\\d+) (\\d+) 1")))
        << r.out;
    EXPECT_GE(std::stoi(w[1]), 300) << r.out;
    EXPECT_GE(std::stoi(w[2]), 100) << r.out;
  }
  double share = -1;
  ComparesWithDvipng(r.out, dir + "/view.png", dir + "/lppl.tex", &share);
  EXPECT_GE(share, 0);
  EXPECT_LE(share, 0.5);
  testsupport::RemoveTree(dir);
  testsupport::RemoveTree(inst.root);
}

// The page view's current page (its "pageview client" line), -1 without one.
int CurrentPage(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("pageview client -?\\d+ -?\\d+ (-?\\d+) "))) return -1;
  return std::stoi(m[1]);
}

// FILE#LABEL on the command line: an anchor of the document, the page printed N ("page.N"), the
// page of index N ("page=N", the first one 0), for a source and for TeX Live's DVI of it.
TEST_F(ScrivonHost, CommandLineLabelsChooseThePage) {
  testsupport::Installation inst = Install("scrivon-label");
  std::string dir = testsupport::MakeTempDir("scrivon-label-doc");
  testsupport::WriteFile(dir + "/t.tex",
                         "\\documentclass{article}\n\\begin{document}\nOne.\\newpage\nTwo "
                         "\\special{html:<a name=\"here\">}here\\special{html:</a>}.\\newpage\nThree.\n"
                         "\\end{document}\n");
  std::string peerDir = testsupport::MakeTempDir("scrivon-label-peer");
  fs::copy_file(dir + "/t.tex", peerDir + "/t.tex");
  testsupport::Run({"/bin/sh", "-c", "cd '" + peerDir + "' && latex -interaction=batchmode t.tex >/dev/null 2>&1"}, {},
                   nullptr);
  ASSERT_TRUE(fs::exists(peerDir + "/t.dvi"));
  struct Case {
    std::string word;
    int page;
  } cases[] = {{dir + "/t.tex#here", 1},     {dir + "/t.tex#page.2", 1},      {dir + "/t.tex#page=2", 2},
               {dir + "/t.tex#nosuch", 0},   {peerDir + "/t.dvi#page.3", 2}, {peerDir + "/t.dvi#here", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Result r = Scrivon(inst, {"--quit-after-startup", "--dump-pageview", c.word}, dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(CurrentPage(r.out), c.page) << r.out;
    const bool unknown = c.word.find("nosuch") != std::string::npos;
    EXPECT_EQ(r.out.find("WARNING: No such label: nosuch") != std::string::npos, unknown) << r.out;
  }
  testsupport::RemoveTree(peerDir);
  testsupport::RemoveTree(dir);
  testsupport::RemoveTree(inst.root);
}

// A document that names a format by a path, asks for a shell command and writes outside its
// folder: the format is refused with its line, nothing runs, nothing is written outside.
TEST_F(ScrivonHost, HostileDocumentsRunAndWriteNothing) {
  testsupport::Installation inst = Install("scrivon-hostile");
  std::string top = testsupport::MakeTempDir("scrivon-hostile");
  std::string dir = top + "/doc";
  fs::create_directories(dir);
  testsupport::WriteFile(dir + "/evil.tex",
                         "%&../../evil\n\\documentclass{article}\n\\immediate\\write18{touch pwned}\n"
                         "\\begin{document}\nA \\special{html:<a href=\"file:///bin/sh\">}link\\special{html:</a>} and "
                         "\\special{html:<a do=\"-quit\">}another\\special{html:</a>}.\n\\end{document}\n");
  testsupport::WriteFile(dir + "/out.tex",
                         "\\documentclass{article}\n\\begin{document}\nText.\n\\newwrite\\w\n"
                         "\\immediate\\openout\\w=../x.tex\\immediate\\write\\w{x}\\immediate\\closeout\\w\n"
                         "\\end{document}\n");
  Result r = Scrivon(inst, {"--quit-after-startup", dir + "/evil.tex"}, dir);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("WARNING: Refused format of the first line (not a plain name): ../../evil"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("INFO: Typesetting with the format latex"), std::string::npos) << r.out;
  Result w = Scrivon(inst, {"--quit-after-startup", dir + "/out.tex"}, dir);
  EXPECT_EQ(w.status, 0) << w.out;
  for (const std::string& f : {dir + "/pwned", top + "/pwned", top + "/x.tex", inst.root + "/pwned"})
    EXPECT_FALSE(fs::exists(f)) << f;
  testsupport::RemoveTree(top);
  testsupport::RemoveTree(inst.root);
}

// A broken start-up script: the initialization box, exit 1; -h needs no script.
TEST_F(ScrivonHost, ABrokenStartUpScriptFailsTheStart) {
  testsupport::Installation inst = Install("scrivon-broken");
  std::string script = inst.root + "/texmf/startup/Scrivon/StartUp.ctr";
  ASSERT_TRUE(fs::exists(script));
  testsupport::WriteFile(script, testsupport::ReadFile(script) + "\n{ an unclosed procedure\n");
  std::string dir = testsupport::MakeTempDir("scrivon-broken-doc");
  Result r = Scrivon(inst, {"--quit-after-startup"}, dir);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Varnel Scrivon Initialization Error"), std::string::npos) << r.out;
  std::string usage;
  EXPECT_EQ(testsupport::Run({inst.bin + "/scrivon", "-h"}, {}, &usage), 0);
  EXPECT_NE(usage.find("Usage: scrivon"), std::string::npos) << usage;
  testsupport::RemoveTree(dir);
  testsupport::RemoveTree(inst.root);
}

// Reads the child's lines until one begins with the prefix (true) or the output ends.
bool WaitFor(testsupport::Child& child, const std::string& prefix, std::string* seen) {
  for (std::string line; testsupport::ReadLine(child, line);) {
    *seen += line + "\n";
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// The window lines of a dump asked for with SIGUSR1: the first shown source window, the one of the
// Sources notebook (the engine's console shows in the Working notebook after it).
bool SourceWindow(testsupport::Child& child, std::string* seen, int* x, int* y, int* w, int* h) {
  kill(child.pid, SIGUSR1);
  std::regex re("window \\d+ TeXEdit \\d+ \"[^\"]*\" (-?\\d+) (-?\\d+) (\\d+) (\\d+) 1");
  bool found = false;
  for (std::string line; testsupport::ReadLine(child, line);) {
    *seen += line + "\n";
    std::smatch m;
    if (!found && std::regex_match(line, m, re)) {
      found = true;
      *x = std::stoi(m[1]), *y = std::stoi(m[2]), *w = std::stoi(m[3]), *h = std::stoi(m[4]);
    }
    if (line.rfind("pageview screen ", 0) == 0) break;
  }
  return found;
}

// Typing into the source window through XTEST: the text reaches the buffer and the page, Ctrl+S
// saves it, a Shift selection is copied, pasted and undone, and
// File, Exit with a modified buffer answered No (the batch answer) leaves the saved file and ends
// with 0.
TEST_F(ScrivonHost, TypingSavesAndCloseAsks) {
  std::string ini = testsupport::ReadFile(testsupport::SourceTree() + "/data/TEXMF.INI");
  testsupport::Installation inst = Install("scrivon-type");
  // The layout with the sources in the centre and the pages on the right.
  testsupport::WriteFile(inst.root + "/TEXMF.INI", ini + "\n[Scrivon]\nMenuDocking=1\n");
  std::string dir = testsupport::MakeTempDir("scrivon-type-doc");
  const std::string doc = dir + "/doc.tex";
  testsupport::WriteFile(doc, "\\documentclass{article}\n\\begin{document}\nFirst line.\n\\end{document}\n");
  std::vector<std::string> env = testsupport::GuiEnvironment(&inst);
  testsupport::Child child =
      testsupport::Start({inst.bin + "/scrivon", "--batch", "--dump-windows", "--dump-pageview", "--pageview-png",
                          dir + "/view.png", doc},
                         env, true);
  std::string seen;
  ASSERT_TRUE(WaitFor(child, "INFO: Start-up done", &seen)) << seen;
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(SourceWindow(child, &seen, &x, &y, &w, &h)) << seen;
  ASSERT_GT(h, 60) << seen;
  ASSERT_TRUE(testsupport::StartGuiInProcess());
  // A click at the left of the first line, End, and the text.
  testsupport::ClickAt(x + 30, y + 6);
  testsupport::PumpEvents(300);
  wxUIActionSimulator sim;
  sim.Char(WXK_DOWN);
  sim.Char(WXK_DOWN);
  sim.Char(WXK_END);
  testsupport::PumpEvents(100);
  testsupport::TypeText(" Typed too.");
  testsupport::PumpEvents(300);
  sim.Char('s', wxMOD_CONTROL);
  testsupport::PumpEvents(800);
  const std::string saved = testsupport::ReadFile(doc);
  EXPECT_NE(saved.find("First line. Typed too.\n"), std::string::npos) << saved << seen;
  // The typed words are on the page: the page view's stop points (characters with their source
  // line and column) reach past the first words' columns.
  auto maxColumn = [](const std::string& text) {
    int most = -1;
    std::regex re("pageview stop -?\\d+ -?\\d+ -?\\d+ (-?\\d+) (-?\\d+)");
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_match(line, m, re)) most = std::max(most, std::stoi(m[2]));
    }
    return most;
  };
  const int before = maxColumn(seen);
  EXPECT_GE(before, 5) << "the first page's characters are stop points\n" << seen;
  EXPECT_LT(before, 12) << seen;
  std::string after;
  for (int dump = 0; dump < 5 && maxColumn(after) < 20; dump++) {
    if (dump) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    after.clear();
    kill(child.pid, SIGUSR1);
    for (std::string line; testsupport::ReadLine(child, line);) {
      after += line + "\n";
      if (line.rfind("pageview client ", 0) == 0) break;
    }
  }
  if (maxColumn(after) < 20) {
    std::string messages;
    testsupport::Run({inst.bin + "/tnsmsg", "list"}, env, &messages);
    ADD_FAILURE() << "the typed words do not reach the page\n" << after << messages;
  }
  // Shift+Home selects the line back to its start, Ctrl+C copies it, End and Ctrl+V paste it
  // after itself; Ctrl+Z takes the paste back.
  sim.Char(WXK_HOME, wxMOD_SHIFT);
  sim.Char('c', wxMOD_CONTROL);
  sim.Char(WXK_END);
  sim.Char('v', wxMOD_CONTROL);
  sim.Char('s', wxMOD_CONTROL);
  testsupport::PumpEvents(800);
  EXPECT_NE(testsupport::ReadFile(doc).find("First line. Typed too.First line. Typed too.\n"), std::string::npos)
      << testsupport::ReadFile(doc);
  sim.Char('z', wxMOD_CONTROL);
  sim.Char('s', wxMOD_CONTROL);
  testsupport::PumpEvents(800);
  EXPECT_EQ(testsupport::ReadFile(doc), saved);
  // One more edit, then File, Exit: the question is answered No and the file stays as saved.
  testsupport::TypeText("x");
  testsupport::PumpEvents(300);
  sim.Char('f', wxMOD_ALT);
  testsupport::PumpEvents(400);
  sim.Char('x');
  std::string rest;
  const int status = testsupport::Finish(child, &rest);
  EXPECT_EQ(status, 0) << seen << rest;
  EXPECT_NE(rest.find("Save the changes of "), std::string::npos) << rest;
  EXPECT_EQ(testsupport::ReadFile(doc), saved);
  if (!HasFailure()) testsupport::RemoveTree(dir);
  testsupport::RemoveTree(inst.root);
}

}  // namespace

namespace {

// One dump asked for with SIGUSR1: its lines up to the page view's last one.
std::string Dump(testsupport::Child& child) {
  kill(child.pid, SIGUSR1);
  std::string lines;
  for (std::string line; testsupport::ReadLine(child, line);) {
    lines += line + "\n";
    if (line.rfind("pageview screen ", 0) == 0) break;
  }
  return lines;
}

struct Stop {
  int x, y, width, line, column;
};

std::vector<Stop> Stops(const std::string& dump) {
  std::vector<Stop> stops;
  std::regex re("pageview stop (-?\\d+) (-?\\d+) (-?\\d+) (-?\\d+) (-?\\d+)");
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, re))
      stops.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])});
  }
  return stops;
}

// The page (an index) is drawn in the page view's client area.
bool PageShown(const std::string& dump, int page) {
  std::smatch m;
  if (!std::regex_search(dump, m, std::regex("pageview client -?\\d+ (-?\\d+) "))) return false;
  const int height = std::stoi(m[1]);
  std::regex re("pageview rect (-?\\d+) -?\\d+ (-?\\d+) -?\\d+ (-?\\d+)");
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, m, re) && std::stoi(m[1]) == page && std::stoi(m[2]) < height && std::stoi(m[3]) > 0)
      return true;
  return false;
}

}  // namespace

// The page view and the source follow each other: a click on a word of the page puts the source
// caret on its line (the status field, the "SP Text" line in the message store), characters typed
// into the page go into the source there and reach the page, and the source caret moved by keys
// to a line of page 2 brings page 2 into view.
TEST_F(ScrivonHost, PageAndSourceFollowEachOther) {
  testsupport::Installation inst = Install("scrivon-sync");
  std::string dir = testsupport::MakeTempDir("scrivon-sync-doc");
  const std::string doc = dir + "/sync.tex";
  const std::string text =
      "\\documentclass{article}\n\\begin{document}\nAlpha words on the first page.\n\n"
      "Bravo second paragraph here.\n\\newpage\nCharlie on the second page.\n\nDelta last line.\n\\end{document}\n";
  testsupport::WriteFile(doc, text);
  std::vector<std::string> env = testsupport::GuiEnvironment(&inst);
  testsupport::Child child =
      testsupport::Start({inst.bin + "/scrivon", "--batch", "--dump-windows", "--dump-pageview", "--pageview-png",
                          dir + "/view.png", doc},
                         env, true);
  std::string seen;
  ASSERT_TRUE(WaitFor(child, "INFO: Start-up done", &seen)) << seen;
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  std::string first = Dump(child);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(first, m, std::regex("pageview screen (-?\\d+) (-?\\d+) "))) << first;
  const int sx = std::stoi(m[1]), sy = std::stoi(m[2]);
  ASSERT_EQ(CurrentPage(first), 0) << first;
  // The third character of "Bravo" (line 5 of the source).
  std::vector<Stop> line5;
  for (const Stop& s : Stops(first))
    if (s.line == 5) line5.push_back(s);
  ASSERT_GE(line5.size(), 5u) << first;
  const Stop target = line5[2];
  ASSERT_TRUE(testsupport::StartGuiInProcess());
  // (its left quarter: the middle is as near to the next character's place)
  testsupport::ClickAt(sx + target.x + target.width / 4, sy + target.y - 3);
  testsupport::PumpEvents(500);
  std::string clicked = Dump(child);
  std::string messages;
  testsupport::Run({inst.bin + "/tnsmsg", "list"}, env, &messages);
  EXPECT_TRUE(std::regex_search(messages, std::regex("SP Text Col=\\d+, Line=5, File=\\S*sync\\.tex")))
      << messages;
  // The caret field: line and column.
  EXPECT_TRUE(std::regex_search(clicked, std::regex("\nstatus 1 -?\\d+ \"5:\\d+\"\n"))) << clicked;
  EXPECT_NE(clicked.find("\npageview caret 0 "), std::string::npos) << clicked;

  // Typed into the page: the characters go into the source at the clicked place and reach the
  // page (how soon is scrivon_typing_bench's measure, not this test's).
  const auto started = std::chrono::steady_clock::now();
  testsupport::TypeText("QZ");
  wxUIActionSimulator sim;
  sim.Char('s', wxMOD_CONTROL);
  testsupport::PumpEvents(200);
  size_t onLine5 = 0;
  std::string typed;
  while (std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
    typed = Dump(child);
    onLine5 = 0;
    for (const Stop& s : Stops(typed)) onLine5 += s.line == 5 ? 1 : 0;
    if (onLine5 >= line5.size() + 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(onLine5, line5.size() + 2) << typed;
  const std::string written = testsupport::ReadFile(doc);
  EXPECT_NE(written.find("\nBrQZavo second paragraph here.\n"), std::string::npos)
      << written << "\nclicked at column " << target.column;
  // The page shown is the one dvipng draws of the saved file, not that of the file before.
  double saved = -1, before = -1;
  ComparesWithDvipng(typed, dir + "/view.png", doc, &saved);
  EXPECT_GE(saved, 0);
  EXPECT_LE(saved, 0.5);
  fs::create_directories(dir + "/before");
  testsupport::WriteFile(dir + "/before/sync.tex", text);
  ComparesWithDvipng(typed, dir + "/view.png", dir + "/before/sync.tex", &before);
  EXPECT_GT(before, saved + 0.05) << "the typed characters are on the page";

  // The source caret moved by keys to a line of page 2: page 2 shows.
  std::string windows = Dump(child);
  ASSERT_TRUE(std::regex_search(windows, m, std::regex("window \\d+ TeXEdit \\d+ \"[^\"]*\" (-?\\d+) (-?\\d+) (\\d+) (\\d+) 1")))
      << windows;
  testsupport::ClickAt(std::stoi(m[1]) + 30, std::stoi(m[2]) + 6);
  testsupport::PumpEvents(300);
  for (int i = 0; i < 6; i++) sim.Char(WXK_DOWN);
  testsupport::PumpEvents(800);
  std::string moved = Dump(child);
  EXPECT_TRUE(std::regex_search(moved, std::regex("\nstatus 1 -?\\d+ \"7:\\d+\"\n"))) << moved;
  EXPECT_FALSE(PageShown(first, 1)) << first;
  EXPECT_TRUE(PageShown(moved, 1)) << moved;
  EXPECT_NE(moved.find("\npageview caret 1 "), std::string::npos) << moved;

  sim.Char('f', wxMOD_ALT);
  testsupport::PumpEvents(300);
  sim.Char('x');
  std::string rest;
  EXPECT_EQ(testsupport::Finish(child, &rest), 0) << rest;
  if (!HasFailure()) testsupport::RemoveTree(dir);
  testsupport::RemoveTree(inst.root);
}

// The bars and buttons the script keeps: the text bar from the start, the bar of TeX's errors (a
// tool an error; a click shows its source line), Previous Page and Next Page of the View menu,
// and the status bar's alarm button while the message store holds warnings or errors.
TEST_F(ScrivonHost, ErrorBarPageCommandsAndAlarmButton) {
  testsupport::Installation inst = Install("scrivon-bars");
  std::string dir = testsupport::MakeTempDir("scrivon-bars-doc");
  const std::string doc = dir + "/err.tex";
  testsupport::WriteFile(doc, "\\documentclass{article}\n\\begin{document}\nFirst page.\n\\undefinedcommand here.\n"
                              "\\newpage\nSecond page.\n\\end{document}\n");
  std::vector<std::string> env = testsupport::GuiEnvironment(&inst);
  testsupport::Child child =
      testsupport::Start({inst.bin + "/scrivon", "--batch", "--dump-windows", "--dump-pageview", doc}, env, true);
  std::string seen;
  ASSERT_TRUE(WaitFor(child, "INFO: Start-up done", &seen)) << seen;
  auto shown = [](const std::string& dump, const std::string& pane) {
    return std::regex_search(dump, std::regex("\npane " + pane + " \"[^\"]*\" 1 "));
  };
  // The error bar comes when the TeX run has met the error, which a loaded machine reaches late.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  std::string first = Dump(child);
  for (int i = 0; i < 40 && !shown(first, "toolbar_5"); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    first = Dump(child);
  }
  EXPECT_TRUE(shown(first, "toolbar_3")) << "the text bar\n" << first;
  EXPECT_FALSE(shown(first, "toolbar_4")) << "the math bar\n" << first;
  EXPECT_TRUE(shown(first, "toolbar_5")) << "the error bar\n" << first;
  // The alarm button: an extra field of the status bar holding a bitmap button.
  EXPECT_TRUE(std::regex_search(first, std::regex("\nwindow \\d+ wxBitmapButton \\d+ \"\" -?\\d+ -?\\d+ \\d+ \\d+ 1\n")))
      << first;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(first, m, std::regex("window \\d+ wxButton \\d+ \"err\\.tex:4\" (-?\\d+) (-?\\d+) (\\d+) (\\d+) 1")))
      << first;
  ASSERT_TRUE(testsupport::StartGuiInProcess());
  testsupport::ClickAt(std::stoi(m[1]) + std::stoi(m[3]) / 2, std::stoi(m[2]) + std::stoi(m[4]) / 2);
  testsupport::PumpEvents(500);
  std::string clicked = Dump(child);
  EXPECT_TRUE(std::regex_search(clicked, std::regex("\nstatus 1 -?\\d+ \"4:\\d+\"\n"))) << clicked;
  // View, Next Page; View, Previous Page.
  wxUIActionSimulator sim;
  sim.Char('v', wxMOD_ALT);
  testsupport::PumpEvents(300);
  sim.Char('n');
  testsupport::PumpEvents(500);
  std::string next = Dump(child);
  EXPECT_EQ(CurrentPage(next), 1) << next;
  sim.Char('v', wxMOD_ALT);
  testsupport::PumpEvents(300);
  sim.Char('r');
  testsupport::PumpEvents(500);
  std::string back = Dump(child);
  EXPECT_EQ(CurrentPage(back), 0) << back;

  std::string rest;
  sim.Char('f', wxMOD_ALT);
  testsupport::PumpEvents(300);
  sim.Char('x');
  EXPECT_EQ(testsupport::Finish(child, &rest), 0) << rest;
  testsupport::RemoveTree(dir);
  testsupport::RemoveTree(inst.root);
}

// File, Export PDF writes the document's PDF beside it: its text is dvipdfmx's, its first page
// as pdftoppm draws it is dvipng's.  Then Close with a modified buffer, the question answered Yes
// (the GUI's own box, no --batch): the file is saved and the program ends with 0.
TEST_F(ScrivonHost, ExportFromTheMenuAndCloseWithYes) {
  testsupport::Installation inst = Install("scrivon-menuexport");
  std::string dir = testsupport::MakeTempDir("scrivon-menuexport-doc");
  const std::string doc = dir + "/sample2e.tex";
  fs::copy_file(std::string(kBase) + "sample2e.tex", doc);
  std::vector<std::string> env = testsupport::GuiEnvironment(&inst);
  testsupport::Child child =
      testsupport::Start({inst.bin + "/scrivon", "--dump-windows", "--dump-pageview", doc}, env, true);
  std::string seen;
  ASSERT_TRUE(WaitFor(child, "INFO: Start-up done", &seen)) << seen;
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(testsupport::StartGuiInProcess());
  wxUIActionSimulator sim;
  sim.Char('f', wxMOD_ALT);
  testsupport::PumpEvents(300);
  sim.Char('e');
  const std::string pdf = dir + "/sample2e.pdf";
  for (int i = 0; i < 300 && !fs::exists(pdf); i++) testsupport::PumpEvents(100);
  ASSERT_TRUE(fs::exists(pdf)) << "no export";
  std::string peer = PeerPdf(std::string(kBase) + "sample2e.tex", "latex");
  EXPECT_EQ(Output({"/usr/bin/pdftotext", "-raw", pdf, "-"}), Output({"/usr/bin/pdftotext", "-raw", peer, "-"}));
  const std::string peerDir = fs::path(peer).parent_path().string();
  testsupport::Run({"/usr/bin/pdftoppm", "-r", "144", "-f", "1", "-l", "1", "-png", "-singlefile", pdf, dir + "/ours"}, {},
                   nullptr);
  testsupport::Run({"/usr/bin/dvipng", "-q", "-D", "144", "-T", "8.5in,11in", "-O", "1in,1in", "-p", "1", "-l", "1",
                    "-o", dir + "/theirs.png", peerDir + "/sample2e.dvi"},
                   {}, nullptr);
  std::string report;
  EXPECT_EQ(testsupport::Run({"/usr/bin/python3", testsupport::SourceTree() + "/testsupport/pagecompare.py",
                              "--compare", dir + "/ours.png", dir + "/theirs.png", "--block", "8", "--bound", "0.5"},
                             {}, &report),
            0)
      << report;
  testsupport::RemoveTree(peerDir);

  // File, Export SVG: one SVG file a page beside the document (the first page under the name of
  // the export, the next ones with _p1, _p2), each a well-formed SVG document.  The export has
  // ended when the DVI written beside it for the renderer is gone.
  sim.Char('f', wxMOD_ALT);
  testsupport::PumpEvents(300);
  sim.Char('v');
  const std::string svg = dir + "/sample2e.svg";
  for (int i = 0; i < 300 && (!fs::exists(svg) || fs::exists(svg + ".dvi")); i++) testsupport::PumpEvents(100);
  ASSERT_TRUE(fs::exists(svg)) << "no SVG export";
  for (const std::string& page : {dir + "/sample2e_p1.svg", dir + "/sample2e_p2.svg", svg}) {
    std::string parsed;
    EXPECT_EQ(testsupport::Run({"/usr/bin/python3", "-c",
                                "import sys, xml.etree.ElementTree as E; print(E.parse(sys.argv[1]).getroot().tag)", page},
                               {}, &parsed),
              0)
        << page << ": " << parsed;
    EXPECT_NE(parsed.find("svg"), std::string::npos) << page;
  }
  EXPECT_FALSE(fs::exists(dir + "/sample2e.svg.dvi")) << "the DVI beside the export is removed";

  // An edit, File, Exit, and Yes.
  int x = 0, y = 0, w = 0, h = 0;
  std::string windows;
  ASSERT_TRUE(SourceWindow(child, &windows, &x, &y, &w, &h)) << windows;
  testsupport::ClickAt(x + 30, y + 6);
  testsupport::PumpEvents(300);
  sim.Char(WXK_HOME);
  testsupport::TypeText("%Y");
  testsupport::PumpEvents(300);
  sim.Char('f', wxMOD_ALT);
  testsupport::PumpEvents(300);
  sim.Char('x');
  testsupport::PumpEvents(1000);
  sim.Char('y', wxMOD_ALT);
  // A question that never got the key would keep the program: it is ended after 60 s.
  std::atomic<bool> ended{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !ended; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!ended) kill(child.pid, SIGKILL);
  });
  std::string rest;
  EXPECT_EQ(testsupport::Finish(child, &rest), 0) << rest;
  ended = true;
  watchdog.join();
  EXPECT_EQ(testsupport::ReadFile(doc), "%Y" + testsupport::ReadFile(std::string(kBase) + "sample2e.tex"));
  if (!HasFailure()) testsupport::RemoveTree(dir);
  testsupport::RemoveTree(inst.root);
}
