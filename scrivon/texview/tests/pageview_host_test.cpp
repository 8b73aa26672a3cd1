// The page view through shellhost on the harness's virtual X server, with the real engine on TeX
// Live's documents: the shown page against dvipng's drawing of latex's own DVI of the file, the
// page frame and shadow, the column of pages, typesetting only what is shown, the cache on a
// repaint and past zoom 4, a nested paint, and the keys and clicks of a running program.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <wx/image.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include "gui.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;


const char kTeXBase[] = "/usr/share/texlive/texmf-dist/tex/latex/base/";

struct Host {
  testsupport::Installation inst;
  std::string out;  // shellhost's standard output
  int status = -1;
  // The installation's message store.
  std::string Messages() const {
    std::string m;
    testsupport::Run({inst.bin + "/tnsmsg", "list"}, testsupport::GuiEnvironment(&inst), &m);
    return m;
  }
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
      if (l.rfind(prefix, 0) == 0) v.push_back(l.substr(prefix.size()));
    return v;
  }
};

testsupport::Installation Install(const std::string& tag) {
  // The installation's own configuration: fonts and metrics from the TeX trees.
  std::string ini = testsupport::ReadFile(testsupport::SourceTree() + "/data/TEXMF.INI");
  testsupport::Installation inst = testsupport::MakeInstallation(tag, {"shellhost", "tnsmsg"}, ini.c_str());
  fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  for (const char* f : {"libquelt.so", "libqueltserve.so"})
    fs::copy_file(testsupport::InstallationTree() + "/bin/" + f, inst.bin + "/" + f);
  return inst;
}

// Runs shellhost on the document with a prolog that sets the page size ("W H" in points) and
// starts the engine on it.
Host RunView(const std::string& tag, const std::string& doc, const std::string& size,
             const std::vector<std::string>& options) {
  Host h{Install(tag), {}, -1};
  std::string prolog = h.inst.root + "/prolog.ps";
  testsupport::WriteFile(prolog, "/CommandLine { pop } def\n"
                                 "/DefaultCommandLine { (* Console *) loadbuffer pop (" + doc + ") loadbuffer pop\n"
                                 "  " + size + " setpagesize (libquelt.so) tex.processor\n"
                                 "  (" + doc + ") () (latex) tex.start pop } def\n");
  std::vector<std::string> argv = {h.inst.bin + "/shellhost", "--batch", "--quit-after-startup", "--dump-pageview"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(prolog);
  testsupport::Child host = testsupport::Start(argv, testsupport::GuiEnvironment(&h.inst), false);
  h.status = testsupport::Finish(host, &h.out);
  return h;
}

// latex's own DVI of a copy of the file, drawn by dvipng as the view draws at zoom 1.
std::string DvipngPage(const std::string& dir, const std::string& file, int page) {
  std::string out;
  testsupport::Run({"/usr/bin/latex", "-interaction=batchmode", "-output-directory=" + dir, file}, {}, &out);
  std::string dvi = dir + "/" + fs::path(file).stem().string() + ".dvi";
  std::string png = dir + "/peer.png";
  testsupport::Run({"/usr/bin/dvipng", "-q", "-D", "144", "-T", "8.5in,11in", "-O", "1in,1in", "-p",
                    std::to_string(page), "-l", std::to_string(page), "-o", png, dvi},
                   {}, &out);
  return png;
}

std::vector<int> Ints(const std::string& line) {
  std::vector<int> v;
  std::istringstream in(line);
  for (int x; in >> x;) v.push_back(x);
  return v;
}

// The share of 8 x 8 blocks in which a channel's mean differs by more than 32.
int CompareBlocks(const std::string& a, const std::string& b, std::string* report) {
  return testsupport::Run({"/usr/bin/python3", testsupport::SourceTree() + "/testsupport/pagecompare.py", "--compare",
                           a, b, "--block", "8", "--bound", "0.5"},
                          {}, report);
}

class PageViewHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testsupport::StartGuiInProcess()); }
};

TEST_F(PageViewHost, Sample2eShowsItsFirstPageAsDvipngDrawsIt) {
  std::string dir = testsupport::MakeTempDir("pageview-sample2e");
  fs::copy_file(std::string(kTeXBase) + "sample2e.tex", dir + "/sample2e.tex");
  Host h = RunView("pageview-sample2e", dir + "/sample2e.tex", "612 792", {"--pageview-png", dir + "/view.png"});
  ASSERT_EQ(h.status, 0) << h.out;
  std::vector<std::string> rects = h.Lines("pageview rect ");
  ASSERT_FALSE(rects.empty()) << h.out;
  std::vector<int> r = Ints(rects[0]);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[3] - r[1], 1224) << "zoom 1: two pixels a point";
  EXPECT_EQ(r[4] - r[2], 1584);
  if (rects.size() > 1) {
    EXPECT_EQ(Ints(rects[1])[2], r[4] + 16) << "the next page a pitch lower";
  }

  wxImage view(wxString::FromUTF8(dir + "/view.png"));
  ASSERT_TRUE(view.IsOk());
  // The frame: black one pixel around the page, the shadow grey beyond it on the right.
  const int fx = r[1] - 1, fy = r[2] + 40;
  if (fx >= 0) {
    EXPECT_EQ(view.GetRed(fx, fy), 0) << "the page frame";
  }
  // The visible part of the page against dvipng's page.
  wxImage peer(wxString::FromUTF8(DvipngPage(dir, dir + "/sample2e.tex", 1)));
  ASSERT_TRUE(peer.IsOk());
  const int w = std::min(view.GetWidth() - r[1], 1224) / 8 * 8, hgt = std::min(view.GetHeight() - r[2], 1584) / 8 * 8;
  ASSERT_GT(w, 200);
  ASSERT_GT(hgt, 200);
  view.GetSubImage(wxRect(r[1], r[2], w, hgt)).SaveFile(wxString::FromUTF8(dir + "/ours.png"), wxBITMAP_TYPE_PNG);
  peer.GetSubImage(wxRect(0, 0, w, hgt)).SaveFile(wxString::FromUTF8(dir + "/theirs.png"), wxBITMAP_TYPE_PNG);
  std::string report;
  EXPECT_EQ(CompareBlocks(dir + "/ours.png", dir + "/theirs.png", &report), 0) << report << " in " << dir << "\n" << h.Messages();
  testsupport::RemoveTree(h.inst.root);
}

// A document of 35 pages on small pages, so that the window shows three: only those and a few
// more are typeset, the column holds pages 0 to 2, and the dump's repaint copies every page from
// the cache.  A paint asked for while the engine pumps the GUI is replayed once.
TEST_F(PageViewHost, ALongDocumentTypesetsOnlyWhatTheColumnShows) {
  std::string dir = testsupport::MakeTempDir("pageview-long");
  // Thirty source lines a page, as a real document's: the engine answers in batches of lines.
  std::string text = "\\documentclass{article}\n\\begin{document}\n";
  for (int page = 1; page <= 35; page++) {
    for (int line = 0; line < 30; line++) text += "Page " + std::to_string(page) + " has words and more words on it.\n";
    text += "\\newpage\n";
  }
  testsupport::WriteFile(dir + "/long.tex", text + "\\end{document}\n");
  Host h = RunView("pageview-long", dir + "/long.tex", "200 150", {});
  ASSERT_EQ(h.status, 0) << h.out;
  std::vector<std::string> rects = h.Lines("pageview rect ");
  ASSERT_GE(rects.size(), 2u) << h.out << h.Messages();
  for (size_t i = 0; i < rects.size(); i++) {
    std::vector<int> r = Ints(rects[i]);
    EXPECT_EQ(r[0], static_cast<int>(i)) << "the column from page 0 down";
    EXPECT_EQ(r[3] - r[1], 400);
    EXPECT_EQ(r[2], 8 + static_cast<int>(i) * 316) << "a pitch of the page and two margins";
  }
  std::vector<std::string> engine = h.Lines("pageview engine ");
  ASSERT_EQ(engine.size(), 1u);
  std::vector<int> e = Ints(engine[0]);
  EXPECT_LE(e[0], static_cast<int>(rects.size()) + 3) << "typeset no further than the shown pages and three more";
  EXPECT_EQ(e[1], 1) << "the run waits for more";
  std::vector<int> cache = Ints(h.Lines("pageview cache ")[0]);
  EXPECT_GE(cache[1], static_cast<int64_t>(rects.size())) << "the dump's repaint hits every shown page";
  EXPECT_EQ(cache[0], static_cast<int>(rects.size())) << "one entry a page";
  std::vector<int> paints = Ints(h.Lines("pageview paints ")[0]);
  EXPECT_LE(paints[2], paints[1]) << "suspended paints are replayed once per outer paint";
  if (paints[1] > 0) {
    EXPECT_GE(paints[2], 1);
  }
  std::vector<int> stops = Ints(h.Lines("pageview stops ")[0]);
  EXPECT_GT(stops[0], 10) << "the pages' characters are stop points";
  testsupport::RemoveTree(h.inst.root);
  testsupport::RemoveTree(dir);
}

// The running program with the view in its frame: the view's numbers from SIGUSR1's dump, clicks
// and keys from XTEST in this process, the script's events printed by the prolog.
class PageViewInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testsupport::StartGuiInProcess()); }
  void TearDown() override {
    if (host.pid > 0) {
      kill(host.pid, SIGTERM);
      std::string rest;
      testsupport::Finish(host, &rest);
    }
    if (!inst.root.empty()) testsupport::RemoveTree(inst.root);
  }
  bool WaitFor(const std::string& part) {
    std::string line;
    while (testsupport::ReadLine(host, line)) {
      seen += line + "\n";
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  struct Stop {
    int x, y, height, line, column;
  };
  struct View {
    int w = 0, h = 0, page = -1, scrollX = -1, scrollY = -1, sx = 0, sy = 0, focus = 0;
    double zoom = 0;
    std::string caret;
    std::vector<Stop> stops;
    std::vector<int> paints, cache;
    std::vector<int> measure;   // the measure label's box x y w h
    std::string measureText;    // its text
    std::string position;       // the status readouts: page|position
    std::string selection;      // 1 and the selection's text (CR and LF escaped), or 0
  };
  // The dump: its lines up to the screen line, which comes last.
  View Dump() {
    kill(host.pid, SIGUSR1);
    View v;
    std::string line;
    while (testsupport::ReadLine(host, line)) {
      seen += line + "\n";
      auto after = [&](const char* key) { return line.rfind(key, 0) == 0 ? line.substr(strlen(key)) : std::string(); };
      std::vector<int> n;
      if (!after("pageview stop ").empty()) {
        n = Ints(after("pageview stop "));
        if (n.size() == 5) v.stops.push_back(Stop{n[0], n[1], n[2], n[3], n[4]});
      } else if (!after("pageview client ").empty()) {
        n = Ints(after("pageview client "));
        v.w = n[0], v.h = n[1], v.page = n[2], v.scrollX = n[3], v.scrollY = n[4];
      } else if (!after("pageview caret ").empty()) {
        v.caret = after("pageview caret ");
      } else if (!after("pageview zoom ").empty()) {
        v.zoom = std::stod(after("pageview zoom "));
      } else if (!after("pageview paints ").empty()) {
        v.paints = Ints(after("pageview paints "));
      } else if (!after("pageview cache ").empty()) {
        v.cache = Ints(after("pageview cache "));
      } else if (!after("pageview measure ").empty()) {
        std::istringstream in(after("pageview measure "));
        v.measure.assign(4, 0);
        for (int& k : v.measure) in >> k;
        std::getline(in, v.measureText);
      } else if (!after("pageview position ").empty()) {
        v.position = after("pageview position ");
      } else if (!after("pageview selection ").empty()) {
        v.selection = after("pageview selection ");
      } else if (!after("pageview screen ").empty()) {
        n = Ints(after("pageview screen "));
        v.sx = n[0], v.sy = n[1], v.focus = n[2];
        return v;
      }
    }
    return v;
  }
  // The first stop point of a source line (the smallest column).
  static const Stop* First(const View& v, int line) {
    const Stop* best = nullptr;
    for (const Stop& s : v.stops)
      if (s.line == line && (!best || s.column < best->column)) best = &s;
    return best;
  }
  void Click(const View& v, const Stop& s, int dx = 1) {
    sim.MouseMove(v.sx + s.x + dx, v.sy + s.y - s.height / 3);
    testsupport::PumpEvents(50);
    sim.MouseClick();
    testsupport::PumpEvents(300);
  }
  void Key(int key, int mods = wxMOD_NONE) {
    sim.Char(key, mods);
    testsupport::PumpEvents(300);
  }
  // The caret's FILE LINE COLUMN (its page and offset dropped).
  static std::string CaretSource(const View& v) {
    std::istringstream in(v.caret);
    std::string page, offset, file, line, column;
    in >> page >> offset >> file >> line >> column;
    return fs::path(file).filename().string() + " " + line + " " + column;
  }
  bool Has(const std::string& part) const { return seen.find(part) != std::string::npos; }

  testsupport::Installation inst;
  testsupport::Child host;
  wxUIActionSimulator sim;
  std::string seen;
};

// Three paragraphs, the middle one from a second file.  A click puts the caret on the nearest
// character; Backspace there would join the two files and is refused with the script's BellMsg,
// and so is a selection reaching into the other file with Shift and a click;
// with a selection (Shift and an arrow) Backspace is the script's; letters go to DVI_UniChar,
// Alt and a letter to KeyDown alone; Shift's release widens the source view's forward region
// until its groups balance.  At zoom 5 (drawn to the screen
// instead of the cache) an arrow that cannot move the caret scrolls.  Backspace inside a word
// deletes its character from the source buffer, which the script saves.  Control+Tab goes to
// the frame, which hands the focus to the source window.
TEST_F(PageViewInput, ClicksKeysAndAnEditOfTheSource) {
  std::string dir = testsupport::MakeTempDir("pageview-input");
  const std::string main = dir + "/main.tex";
  const std::string mainText =
      "\\documentclass{article}\n\\begin{document}\nAlpha beta gamma delta.\n\n\\input{part}\n\n"
      "Epsilon zeta eta theta.\n\\end{document}\n";
  testsupport::WriteFile(main, mainText);
  testsupport::WriteFile(dir + "/part.tex", "Inside words here.\n");
  inst = Install("pageview-input");
  std::string prolog = inst.root + "/prolog.ps";
  testsupport::WriteFile(
      prolog,
      "/CommandLine { pop } def\n"
      "/pr { 20 string cvs print } def\n"
      "/DefaultCommandLine { (* Console *) loadbuffer pop (" + main + ") loadbuffer pop 0 0 400 300 20 16 attachview\n"
      "  612 792 setpagesize (libquelt.so) tex.processor (" + main + ") () (latex) tex.start pop\n"
      "  updatewindow (ready\\n) print flush } def\n"
      "/KeyDown { /m exch def /k exch def (KeyDown ) print k pr ( ) print m pr (\\n) print\n"
      "  k 72 eq m 1 eq and { (hyper ) print dvi.hyperlink { pop pop (true) } { (false) } ifelse print (\\n) print } if\n"
      "  k 66 eq m 1 eq and { (buffer ) print currentbuffer print (\\n) print } if\n"
      "  k 13 eq { (" + main + ") loadbuffer pop savebuffer (saved\\n) print } if\n"
      "  k 90 eq m 1 eq and { 5 setzoomfactor 1 0 400 dvi.scroll 0 0 300 dvi.scroll (zoomed\\n) print } if\n"
      "  k 89 eq m 1 eq and { 1 setzoomfactor 1 0 0 dvi.scroll 0 0 0 dvi.scroll (unzoomed\\n) print } if\n"
      "  flush } def\n"
      "/DVI_UniChar { (DVI_UniChar ) print pr (\\n) print flush } def\n"
      "/UniChar { (UniChar ) print pr (\\n) print flush } def\n"
      "/UndefinedKey { pop pop } def\n"
      "/DVI_LBUTTONUP { (DVI_LBUTTONUP ) print 3 -1 roll pr ( ) print exch pr ( ) print pr (\\n) print flush } def\n"
      "/DVI_RBUTTONUP { (DVI_RBUTTONUP ) print 3 -1 roll pr ( ) print exch pr ( ) print pr (\\n) print flush } def\n"
      "/BellMsg { (BellMsg ) print print (\\n) print flush } def\n");
  host = testsupport::Start({inst.bin + "/shellhost", "--batch", "--dump-pageview", prolog},
                            testsupport::GuiEnvironment(&inst));
  ASSERT_TRUE(WaitFor("ready")) << seen;
  testsupport::PumpEvents(800);
  View v = Dump();
  ASSERT_GT(v.w, 0) << seen;
  const Stop* epsilon = First(v, 7);
  ASSERT_NE(epsilon, nullptr) << seen;
  // Before any click: the page's events run with the started file's view.
  Key('B', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor("buffer ")) << seen;
  EXPECT_TRUE(Has("buffer " + main + "\n")) << seen;

  // The click: the caret on the E, in main.tex.
  Click(v, *epsilon);
  View c = Dump();
  EXPECT_EQ(CaretSource(c), "main.tex 7 " + std::to_string(epsilon->column)) << c.caret;
  EXPECT_EQ(c.focus, 1) << "the click gives the view the focus";
  EXPECT_TRUE(Has("DVI_LBUTTONUP 0 " + std::to_string(epsilon->x + 1) + " " +
                  std::to_string(epsilon->y - epsilon->height / 3) + "\n"))
      << "the release goes to the script with the window point\n" << seen;

  // Backspace before the E reaches into part.tex: refused.
  Key(WXK_BACK);
  EXPECT_TRUE(WaitFor("BellMsg Can't delete incomplete syntax construction.")) << seen;
  // Shift and Right select; Backspace with the selection is the script's.
  Key(WXK_RIGHT, wxMOD_SHIFT);
  Key(WXK_BACK);
  Key('x');
  Key('x', wxMOD_ALT);
  // The second m of "gamma" (15 characters after the A), clicked at zoom 1.
  const Stop* alpha = First(v, 3);
  ASSERT_NE(alpha, nullptr) << seen;
  auto gammaM = [&](const View& in) -> const Stop* {
    for (const Stop& s : in.stops)
      if (s.line == 3 && s.column == alpha->column + 14) return &s;
    return nullptr;
  };
  ASSERT_NE(gammaM(v), nullptr) << seen;
  Click(v, *gammaM(v));
  Key('Z', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor("zoomed")) << seen;
  EXPECT_TRUE(Has("KeyDown 8 0\n")) << seen;
  EXPECT_TRUE(Has("DVI_UniChar 120\nKeyDown 88 0\nDVI_LBUTTONUP ")) << "Alt+x: no DVI_UniChar\n" << seen;
  EXPECT_TRUE(Has("KeyDown 90 1\n")) << seen;
  EXPECT_EQ(testsupport::ReadFile(main), mainText) << "nothing deleted yet";

  // Zoom 5: drawn straight to the screen, the cache unused.  Home takes the caret to the line's
  // start; Up and Left there cannot move it: they scroll a step.
  View z = Dump();
  EXPECT_DOUBLE_EQ(z.zoom, 5);
  EXPECT_EQ(CaretSource(z), "main.tex 3 " + std::to_string(alpha->column + 14)) << z.caret;
  Key(WXK_HOME);
  View top = Dump();
  EXPECT_EQ(CaretSource(top), "main.tex 3 " + std::to_string(alpha->column)) << top.caret;
  EXPECT_EQ(top.focus, 1) << "the caret's moves leave the focus in the view";
  Key(WXK_UP);
  Key(WXK_LEFT);
  View scrolled = Dump();
  EXPECT_LT(scrolled.scrollY, top.scrollY) << seen;
  EXPECT_LT(scrolled.scrollX, top.scrollX) << seen;
  EXPECT_EQ(scrolled.caret, top.caret);
  EXPECT_EQ(scrolled.cache[1], z.cache[1]) << "no cache hits past zoom 4";
  EXPECT_GT(scrolled.paints[3], z.paints[3]) << "drawn directly past zoom 4";

  // Back at zoom 1: Backspace after the first m of gamma deletes it; Return saves the buffer.
  Key('Y', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor("unzoomed")) << seen;
  View u = Dump();
  ASSERT_NE(gammaM(u), nullptr) << seen;
  Click(u, *gammaM(u));
  Key(WXK_BACK);
  Key(WXK_RETURN);
  ASSERT_TRUE(WaitFor("saved")) << seen;
  std::string edited = mainText;
  edited.erase(edited.find("gamma") + 2, 1);
  EXPECT_EQ(testsupport::ReadFile(main), edited);

  // From the E, Shift and a click on part.tex's paragraph: a selection across the two files is
  // refused.
  View e = Dump();
  const Stop* epsilon2 = First(e, 7);
  const Stop* inside = First(e, 1);  // main.tex's line 1 holds no text
  ASSERT_TRUE(epsilon2 && inside) << seen;
  Click(e, *epsilon2);
  sim.KeyDown(WXK_SHIFT);
  testsupport::PumpEvents(50);
  Click(e, *inside);
  sim.KeyUp(WXK_SHIFT);
  testsupport::PumpEvents(200);

  // A right click on a character: no link recorded for dvi.hyperlink, the release to the script.
  sim.MouseMove(e.sx + epsilon2->x + 1, e.sy + epsilon2->y - epsilon2->height / 3);
  testsupport::PumpEvents(50);
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  testsupport::PumpEvents(300);
  Key('H', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor("hyper ")) << seen;
  EXPECT_TRUE(Has("DVI_RBUTTONUP 0 ")) << seen;
  EXPECT_TRUE(Has("hyper false\n")) << seen;

  // Control+Tab: the frame moves the focus to the source window, which takes the next letter.
  Key(WXK_TAB, wxMOD_CONTROL);
  Key('q');
  View t = Dump();
  EXPECT_EQ(t.focus, 0);
  EXPECT_TRUE(Has("KeyDown 81 0\n") && !Has("DVI_UniChar 113")) << "the letter went to the source window\n" << seen;
  std::string log;
  testsupport::Run({inst.bin + "/tnsmsg", "list"}, testsupport::GuiEnvironment(&inst), &log);
  EXPECT_NE(log.find("Stable Focus changed to TeXEdit"), std::string::npos) << log;
  EXPECT_NE(log.find("WARNING: Selection rejected because of referencing on different files:"), std::string::npos)
      << log;
  // Shift's release after the forward selection: the selection's ends put in order.
  EXPECT_NE(log.find("Adjust Selection: [Begin]"), std::string::npos) << log;
  testsupport::RemoveTree(dir);
}

// The mouse tools on sample2e.tex: a drag over a sentence selects it and the copy tool puts its
// text on the clipboard (read back with xclip) as pdftotext reads dvipdfmx's PDF, the fi ligature
// as two letters and the line ends as CR LF, the editor's region over its source lines; regions
// set on the source side (also in the event of an edit) become the page selection; the
// snapshot's bitmap is the window's pixels; right drags of 3 and 5 pixels, a Ctrl rectangle of
// 4 x 100, a right click on a page that fits; the measure label inside the window near its right
// edge; the readouts' decimals at 1.5, 4 and 30 pixels a point.
TEST_F(PageViewInput, MouseToolsSelectionClipboardAndReadouts) {
  std::string dir = testsupport::MakeTempDir("pageview-mouse");
  const std::string doc = dir + "/sample2e.tex";
  fs::copy_file(std::string(kTeXBase) + "sample2e.tex", doc);
  std::string out;
  fs::create_directories(dir + "/peer");
  testsupport::Run({"/usr/bin/latex", "-interaction=batchmode", "-output-directory=" + dir + "/peer", doc}, {}, &out);
  testsupport::Run({"/usr/bin/dvipdfmx", "-q", "-o", dir + "/peer/sample2e.pdf", dir + "/peer/sample2e.dvi"}, {}, &out);
  std::string pdfText;
  testsupport::Run({"/usr/bin/pdftotext", dir + "/peer/sample2e.pdf", "-"}, {}, &pdfText);
  ASSERT_FALSE(pdfText.empty()) << out;
  inst = Install("pageview-mouse");
  std::string prolog = inst.root + "/prolog.ps";
  testsupport::WriteFile(
      prolog,
      "/CommandLine { pop } def\n"
      "/pr { 20 string cvs print } def\n"
      "/DefaultCommandLine { (* Console *) loadbuffer pop (" + doc + ") loadbuffer pop 0 0 400 300 20 16 attachview\n"
      "  612 792 setpagesize (libquelt.so) tex.processor (" + doc + ") () (latex) tex.start pop\n"
      "  updatewindow (ready\\n) print flush } def\n"
      "/KeyDown { /m exch def /k exch def\n"
      "  k 67 eq m 1 eq and { copyselectedtext (region ) print getregion 4 array astore { pr ( ) print } forall (\\n) print } if\n"
      "  k 49 eq m 1 eq and { 0.75 setzoomfactor (zoom 0.75\\n) print } if\n"
      "  k 50 eq m 1 eq and { 2 setzoomfactor (zoom 2\\n) print } if\n"
      "  k 51 eq m 1 eq and { 15 setzoomfactor (zoom 15\\n) print } if\n"
      "  k 52 eq m 1 eq and { 1 setzoomfactor 0 0 0 dvi.scroll (zoom 1\\n) print } if\n"
      "  k 53 eq m 1 eq and { 0 dvi.setpagelayout 0.2 setzoomfactor 0 0 0 dvi.scroll (fits\\n) print } if\n"
      "  k 56 eq m 1 eq and { 0 4 8 dvi.scroll (scrolled\\n) print } if\n"
      "  k 54 eq m 1 eq and { 25 0 25 10 setregion (source region\\n) print } if\n"
      "  k 55 eq m 1 eq and { 25 4 25 4 setregion (no region\\n) print } if\n"
      "  k 57 eq m 1 eq and { bufferflags 16#400 or setbufferflags 25 0 (A) insert 25 0 25 10 setregion (edited region\\n) print } if\n"
      "  flush } def\n"
      "/EnableRegionCommands { (regioncommands ) print pr (\\n) print flush } def\n"
      "/DVI_UniChar { pop } def /UniChar { pop } def /UndefinedKey { pop pop } def\n"
      "/DVI_LBUTTONUP { (DVI_LBUTTONUP ) print 3 -1 roll pr ( ) print exch pr ( ) print pr (\\n) print flush } def\n"
      "/DVI_RBUTTONUP { (DVI_RBUTTONUP ) print 3 -1 roll pr ( ) print exch pr ( ) print pr (\\n) print flush } def\n"
      "/DVI_MBUTTONUP { (DVI_MBUTTONUP ) print 3 -1 roll pr ( ) print exch pr ( ) print pr (\\n) print flush } def\n");
  host = testsupport::Start({inst.bin + "/shellhost", "--batch", "--dump-pageview", "--pageview-png", dir + "/window.png", prolog},
                            testsupport::GuiEnvironment(&inst));
  ASSERT_TRUE(WaitFor("ready")) << seen;
  testsupport::PumpEvents(800);
  View v = Dump();
  ASSERT_GT(v.w, 0) << seen;
  auto count = [&](const std::string& part) {
    size_t n = 0;
    for (size_t at = 0; (at = seen.find(part, at)) != std::string::npos; at++) n++;
    return n;
  };
  auto drag = [&](int x0, int y0, int x1, int y1, wxMouseButton button, int mods = wxMOD_NONE) {
    if (mods & wxMOD_CONTROL) sim.KeyDown(WXK_CONTROL);
    if (mods & wxMOD_SHIFT) sim.KeyDown(WXK_SHIFT);
    sim.MouseMove(v.sx + x0, v.sy + y0);
    testsupport::PumpEvents(50);
    sim.MouseDown(button);
    testsupport::PumpEvents(50);
    for (int k = 1; k <= 4; k++) {
      sim.MouseMove(v.sx + x0 + (x1 - x0) * k / 4, v.sy + y0 + (y1 - y0) * k / 4);
      testsupport::PumpEvents(40);
    }
    sim.MouseUp(button);
    testsupport::PumpEvents(200);
    if (mods & wxMOD_SHIFT) sim.KeyUp(WXK_SHIFT);
    if (mods & wxMOD_CONTROL) sim.KeyUp(WXK_CONTROL);
    testsupport::PumpEvents(100);
  };
  auto key = [&](int k, int mods) {
    sim.Char(k, mods);
    testsupport::PumpEvents(300);
  };

  // The drag over the first sentences (source lines 25 to 27) selects them: it starts just left
  // of the paragraph's first letter (the text's left edge and the indent of 15 points).  The
  // window scrolls (64 pixels a step) until the paragraph lies inside it.
  const Stop* from = nullptr;
  const Stop* last = nullptr;
  int left = 1 << 30;
  for (int step = 0;; step++) {
    from = First(v, 25), last = nullptr, left = 1 << 30;
    for (const Stop& st : v.stops) {
      if (st.line == 27 && (!last || st.column > last->column)) last = &st;
      left = std::min(left, st.x);
    }
    ASSERT_TRUE(from && last) << seen;
    if (last->y + 20 < v.h || step == 20) break;
    key('8', wxMOD_CONTROL);
    ASSERT_TRUE(WaitFor("scrolled")) << seen;
    v = Dump();
  }
  ASSERT_GT(from->y - from->height, 0) << "the paragraph fits in the window: " << v.h;
  ASSERT_LT(last->y + 20, v.h) << "the paragraph fits in the window";
  drag(left + 30 - 16, from->y - from->height / 3, last->x + 2, last->y - last->height / 3, wxMOUSE_BTN_LEFT);
  View sel = Dump();
  ASSERT_EQ(sel.selection.substr(0, 2), "1 ") << sel.selection;
  EXPECT_EQ(count("DVI_LBUTTONUP"), 0u) << "a drag that selected runs no event\n" << seen;
  key('C', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor("region ")) << seen;
  std::string clip;
  testsupport::Run({"/usr/bin/xclip", "-selection", "clipboard", "-o"}, testsupport::GuiEnvironment(&inst), &clip);
  EXPECT_EQ(clip.rfind("This is an example input file. Comparing it with the output it generates can\r\nshow you", 0), 0u)
      << "fi as two letters, one blank between words, a line end as CR LF: " << clip;
  // Its words are the PDF's, in order.
  auto words = [](std::string t) {
    for (size_t at; (at = t.find("\xEF\xAC\x81")) != std::string::npos;) t.replace(at, 3, "fi");
    std::istringstream in(t);
    std::string joined;
    for (std::string w; in >> w;) joined += w + " ";
    return joined;
  };
  const std::string copied = words(clip), peer = words(pdfText);
  ASSERT_GT(copied.size(), 40u) << clip;
  EXPECT_NE(peer.find(copied.substr(0, copied.size() - 2)), std::string::npos) << copied << "\n--\n" << peer;
  // The editor's region covers the source lines 25 to 27 (0-based 24 to 26).
  const size_t at = seen.rfind("region ");
  std::istringstream region(seen.substr(at + 7));
  int l1 = -1, c1 = -1, l2 = -1, c2 = -1;
  region >> l1 >> c1 >> l2 >> c2;
  EXPECT_EQ(l1, 24) << seen.substr(at);
  EXPECT_EQ(l2, 26) << seen.substr(at);
  // The drag's end widened that region until its groups balance and told the script.
  std::string log;
  testsupport::Run({inst.bin + "/tnsmsg", "list"}, testsupport::GuiEnvironment(&inst), &log);
  const size_t changed = log.find("Selection changed by Text_Tool");
  ASSERT_NE(changed, std::string::npos) << log;
  EXPECT_NE(log.find("Adjust Selection: [Begin]"), std::string::npos) << log;
  EXPECT_NE(log.find("Adjust Selection: [End]"), std::string::npos) << log;
  EXPECT_GE(count("regioncommands true"), 2u) << "once as the drag began to select, once at its end\n" << seen;

  // A region set on the source side becomes the page selection (its stop points from the first
  // to the last in the region); an empty one removes it, announced to the script.
  key('6', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor("source region")) << seen;
  View fromSource = Dump();
  EXPECT_EQ(fromSource.selection.rfind("1 the outpu", 0), 0u) << fromSource.selection;
  EXPECT_EQ(fromSource.selection.find("generates"), std::string::npos) << fromSource.selection;
  const size_t announced = count("regioncommands false");
  key('7', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor("no region")) << seen;
  View none = Dump();
  EXPECT_EQ(none.selection.substr(0, 1), "0") << none.selection;
  EXPECT_EQ(count("regioncommands false"), announced + 1) << seen;
  // A region set in the event that edits its line (a TeX source now) is looked up by the next
  // paint, on the pages typeset again: its stop points, not an empty selection left waiting.
  key('9', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor("edited region")) << seen;
  View edited = Dump();
  for (int k = 0; k < 10 && edited.selection.rfind("1 A", 0) != 0; k++) {
    testsupport::PumpEvents(300);
    edited = Dump();
  }
  EXPECT_EQ(edited.selection, "1 Athe outpu");
  EXPECT_EQ(edited.selection.find("generates"), std::string::npos) << edited.selection;

  // Right drags: 3 pixels is a click (DVI_RBUTTONUP), 5 pixels moved the page (nothing).
  // A character in the middle of the window.
  const Stop* word = &v.stops[0];
  for (const Stop& st : v.stops)
    if (std::abs(st.y - v.h / 2) < std::abs(word->y - v.h / 2) && st.x > 100 && st.x < v.w - 100) word = &st;
  drag(word->x, word->y, word->x + 3, word->y, wxMOUSE_BTN_RIGHT);
  Dump();  // reads what the script printed meanwhile
  EXPECT_EQ(count("DVI_RBUTTONUP"), 1u) << seen;
  drag(word->x, word->y, word->x, word->y - 5, wxMOUSE_BTN_RIGHT);
  View moved = Dump();
  EXPECT_EQ(count("DVI_RBUTTONUP"), 1u) << "the hand tool moved: no event\n" << seen;
  EXPECT_NE(moved.scrollY, sel.scrollY) << "the page moved with the pointer";
  // Ctrl and the right button over 4 x 100 pixels: no zoom, DVI_MBUTTONUP.
  drag(word->x, word->y - 50, word->x + 4, word->y + 50, wxMOUSE_BTN_RIGHT, wxMOD_CONTROL);
  Dump();
  View rect = Dump();
  EXPECT_DOUBLE_EQ(rect.zoom, v.zoom);
  EXPECT_EQ(count("DVI_MBUTTONUP 1 "), 1u) << seen;

  // The snapshot (Ctrl and the left button) holds the window's pixels of its rectangle.
  drag(100, 120, 180, 160, wxMOUSE_BTN_LEFT, wxMOD_CONTROL);
  std::string png;
  testsupport::Run({"/usr/bin/xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, testsupport::GuiEnvironment(&inst),
                   &png);
  testsupport::WriteFile(dir + "/snapshot.png", png);
  Dump();  // writes window.png
  std::string cmp;
  EXPECT_EQ(testsupport::Run({"/usr/bin/python3", "-c",
                              "import sys\nfrom PIL import Image, ImageChops\n"
                              "a = Image.open(sys.argv[1]).convert('RGB')\n"
                              "b = Image.open(sys.argv[2]).convert('RGB').crop((100, 120, 180, 160))\n"
                              "print(a.size, b.size)\n"
                              "sys.exit(0 if a.size == b.size and ImageChops.difference(a, b).getbbox() is None else 1)\n",
                              dir + "/snapshot.png", dir + "/window.png"},
                             {}, &cmp),
            0)
      << cmp;
  // A rectangle without height copies nothing: it is a click, and the clipboard keeps the
  // snapshot before it.
  const size_t clicks = count("DVI_LBUTTONUP 1 ");
  drag(100, 200, 180, 200, wxMOUSE_BTN_LEFT, wxMOD_CONTROL);
  Dump();
  EXPECT_EQ(count("DVI_LBUTTONUP 1 "), clicks + 1) << seen;
  std::string again;
  testsupport::Run({"/usr/bin/xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, testsupport::GuiEnvironment(&inst),
                   &again);
  EXPECT_TRUE(again == png) << "the flat rectangle replaced the snapshot on the clipboard";

  // The measure label near the right edge stays inside the window.
  sim.KeyDown(WXK_SHIFT);
  testsupport::PumpEvents(50);
  sim.MouseMove(v.sx + v.w - 200, v.sy + 200);
  testsupport::PumpEvents(50);
  sim.MouseDown();
  testsupport::PumpEvents(50);
  sim.MouseMove(v.sx + v.w - 100, v.sy + 250);
  testsupport::PumpEvents(50);
  sim.MouseMove(v.sx + v.w - 4, v.sy + 300);
  testsupport::PumpEvents(200);
  View measuring = Dump();
  sim.MouseUp();
  testsupport::PumpEvents(100);
  sim.KeyUp(WXK_SHIFT);
  testsupport::PumpEvents(100);
  ASSERT_EQ(measuring.measure.size(), 4u) << seen;
  EXPECT_GT(measuring.measure[2], 20) << measuring.measureText;
  EXPECT_LE(measuring.measure[0] + measuring.measure[2], v.w) << "the label stays inside the window";
  EXPECT_NE(measuring.measureText.find(" x "), std::string::npos) << measuring.measureText;

  // The readouts' decimals: 1.5, 4 and 30 pixels a point (zoom 0.75, 2 and 15).
  auto decimals = [](const std::string& position) {
    const std::string p = position.substr(position.find('|') + 1);
    const size_t dot = p.find('.'), comma = p.find(',');
    return dot == std::string::npos || dot > comma ? 0 : static_cast<int>(comma - dot - 1);
  };
  const std::pair<int, int> zooms[] = {{'1', 0}, {'2', 1}, {'3', 2}};
  for (const auto& [k, want] : zooms) {
    key(k, wxMOD_CONTROL);
    Dump();
    sim.MouseMove(v.sx + v.w / 2, v.sy + v.h / 2);
    testsupport::PumpEvents(100);
    sim.MouseMove(v.sx + v.w / 2 + 3, v.sy + v.h / 2 + 2);
    testsupport::PumpEvents(100);
    View z = Dump();
    EXPECT_EQ(decimals(z.position), want) << static_cast<char>(k) << ": " << z.position;
    EXPECT_NE(z.position.find(" / "), std::string::npos) << z.position;
  }

  // A right click on a page that fits the window starts no hand tool: DVI_MBUTTONUP.
  key('5', wxMOD_CONTROL);
  View fits = Dump();
  sim.MouseMove(v.sx + 40, v.sy + 40);
  testsupport::PumpEvents(50);
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  testsupport::PumpEvents(300);
  Dump();
  Dump();
  EXPECT_EQ(count("DVI_MBUTTONUP 0 "), 1u) << fits.zoom << "\n" << seen;
  testsupport::RemoveTree(dir);
}

}  // namespace
