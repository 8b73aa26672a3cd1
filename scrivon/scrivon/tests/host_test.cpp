// The word processor in throw-away installations on the harness's virtual X server, with the real
// engine on TeX Live's documents copied into temporary folders: -pdf exports against latex and
// dvipdfmx, the first page against dvipng, the frame's panes and menus, hostile documents and a
// broken start-up script.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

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
  // The outline from the .toc file the run writes: one item a \contentsline, to its page.
  {
    std::string dir = testsupport::MakeTempDir("scrivon-export-toc");
    testsupport::WriteFile(dir + "/t.tex",
                           "\\documentclass{article}\n\\begin{document}\n\\tableofcontents\n\\section{Alpha}\nText.\n"
                           "\\subsection{Beta}\nMore.\n\\newpage\n\\section{Gamma}\nEnd.\n\\end{document}\n");
    Result r = Scrivon(inst, {"--dump-windows", "-pdf", dir + "/t.pdf", dir + "/t.tex"}, dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("item 0 \"1 Alpha\" \"page=1\"\nitem 1 \"1.1 Beta\" \"page=1\"\nitem 0 \"2 Gamma\" \"page=2\"\n"),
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
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("pageview rect 0 (-?\\d+) (-?\\d+) (-?\\d+) (-?\\d+)"))) << r.out;
  const int left = std::stoi(m[1]), top = std::stoi(m[2]);

  std::string peerDir = testsupport::MakeTempDir("scrivon-show-peer");
  fs::copy_file(dir + "/lppl.tex", peerDir + "/lppl.tex");
  testsupport::Run({"/bin/sh", "-c", "cd '" + peerDir + "' && latex -interaction=batchmode lppl.tex >/dev/null 2>&1"},
                   {}, nullptr);
  testsupport::Run({"/usr/bin/dvipng", "-q", "-D", "144", "-T", "8.5in,11in", "-O", "1in,1in", "-p", "1", "-l", "1",
                    "-o", peerDir + "/peer.png", peerDir + "/lppl.dvi"},
                   {}, nullptr);
  wxInitAllImageHandlers();
  wxImage view(wxString::FromUTF8(dir + "/view.png")), peer(wxString::FromUTF8(peerDir + "/peer.png"));
  ASSERT_TRUE(view.IsOk());
  ASSERT_TRUE(peer.IsOk());
  const int w = std::min({view.GetWidth() - left, peer.GetWidth(), 1224}) / 8 * 8;
  const int h = std::min({view.GetHeight() - top, peer.GetHeight(), 1584}) / 8 * 8;
  ASSERT_GT(w, 200);
  ASSERT_GT(h, 200);
  view.GetSubImage(wxRect(left, top, w, h)).SaveFile(wxString::FromUTF8(dir + "/ours.png"), wxBITMAP_TYPE_PNG);
  peer.GetSubImage(wxRect(0, 0, w, h)).SaveFile(wxString::FromUTF8(dir + "/theirs.png"), wxBITMAP_TYPE_PNG);
  std::string report;
  EXPECT_EQ(testsupport::Run({"/usr/bin/python3", testsupport::SourceTree() + "/testsupport/pagecompare.py",
                              "--compare", dir + "/ours.png", dir + "/theirs.png", "--block", "8", "--bound", "0.5"},
                             {}, &report),
            0)
      << report;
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

// The window lines of a dump asked for with SIGUSR1: the shown source window with the largest area.
bool SourceWindow(testsupport::Child& child, std::string* seen, int* x, int* y, int* w, int* h) {
  kill(child.pid, SIGUSR1);
  std::regex re("window \\d+ TeXEdit \\d+ \"[^\"]*\" (-?\\d+) (-?\\d+) (\\d+) (\\d+) 1");
  long best = 0;
  for (std::string line; testsupport::ReadLine(child, line);) {
    *seen += line + "\n";
    std::smatch m;
    if (std::regex_match(line, m, re) && std::stol(m[3]) * std::stol(m[4]) > best) {
      best = std::stol(m[3]) * std::stol(m[4]);
      *x = std::stoi(m[1]), *y = std::stoi(m[2]), *w = std::stoi(m[3]), *h = std::stoi(m[4]);
    }
    if (line.rfind("pageview client ", 0) == 0) break;
  }
  return best > 0;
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
