// The viewer's page view and its documents, with the stock prolog, on the harness's virtual X
// server: documents typeset at test time by TeX Live (story.tex by tex, sample2e.tex by latex, a
// page of xcolor colours and an EPS picture), the "Preview" pane's pages against dvipng, page
// commands through the prolog's key table, labels, zoom, rescans of a rewritten or cut file, and
// console mode's output against pdfinfo, pdftotext and dvipng.
//
// One viewer walks the window's behaviours: a forwarded command line opens or jumps, a word
// "key CODE MODS" (the test's addition to the prolog) is a key press, SIGUSR1 dumps the view.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <wx/uiaction.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "gui.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;


// The test's own words: "key CODE MODS" presses a key through the prolog's key table.
const char kKeyWords[] =
    "\n/Viewer.TestLine /CommandLine load def\n"
    "/CommandLine { dup (key ) search { pop pop exch pop cvx exec KeyDown } { pop Viewer.TestLine } ifelse } def\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Here() { return testsupport::SourceTree() + "/scrivon/vistrel/tests"; }

std::vector<std::string> TeXEnv(const std::string& dir) { return {"PATH=/usr/bin:/bin", "HOME=" + dir}; }

// Runs a TeX engine on NAME.tex in dir: the DVI file's path.
std::string Typeset(const std::string& dir, const std::string& engine, const std::string& name) {
  std::string out;
  testsupport::Run({"/bin/sh", "-c", "cd '" + dir + "' && " + engine + " -interaction=batchmode " + name + ".tex"},
                   TeXEnv(dir), &out);
  return dir + "/" + name + ".dvi";
}

std::string TeXLiveFile(const std::string& name) {
  std::string path;
  testsupport::Run({"/usr/bin/kpsewhich", name}, {"PATH=/usr/bin:/bin"}, &path);
  while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
  return path;
}

struct PageRect {
  int page, left, top, right, bottom;
};

struct Viewer {
  testsupport::Installation inst;
  std::string dir, png;
  testsupport::Child child;

  explicit Viewer(const std::string& tag) {
    // The installation's own configuration: the suite's tree and TeX Live's fonts.
    const std::string ini = testsupport::ReadFile(testsupport::InstallationTree() + "/TEXMF.INI");
    inst = testsupport::MakeInstallation("vistrel-" + tag, {"vistrel", "tnsmsg"}, ini.c_str());
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
    const std::string prolog = inst.root + "/texmf/startup/vistrel/StartUp.ctr";
    testsupport::WriteFile(prolog, testsupport::ReadFile(prolog) + kKeyWords);
    dir = inst.root + "/docs";
    fs::create_directories(dir);
    png = inst.root + "/view.png";
  }
  ~Viewer() {
    if (child.pid > 0) {
      kill(child.pid, SIGKILL);
      std::string ignored;
      testsupport::Finish(child, &ignored);
    }
    testsupport::RemoveTree(inst.root);
  }
  std::vector<std::string> Argv(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {inst.bin + "/vistrel"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  int Run(const std::vector<std::string>& args, std::string* out) const {
    return testsupport::Run(Argv(args), testsupport::GuiEnvironment(&inst), out);
  }
  void Start(const std::vector<std::string>& args) {
    std::vector<std::string> a = {"--batch", "--dump-windows", "--pageview-png", png, "--dump-pageview", "-!vt"};
    a.insert(a.end(), args.begin(), args.end());
    child = testsupport::Start(Argv(a), testsupport::GuiEnvironment(&inst), false);
    // Signals wait until the viewer handles them: its command line has arrived.
    for (int i = 0; i < 600 && !Has(Messages(), "Received Cmd: "); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Hands a command line to the running viewer (a second start with its id).
  void Forward(const std::vector<std::string>& args) const {
    std::vector<std::string> a = {"-!vt"};
    a.insert(a.end(), args.begin(), args.end());
    std::string out;
    EXPECT_EQ(Run(a, &out), 0) << out;
  }
  // The view's page rectangles after a dump (SIGUSR1), the picture in png; false when the viewer
  // does not answer.
  bool Dump(std::vector<PageRect>* rects, std::string* lines = nullptr) {
    rects->clear();
    fs::remove(png);
    // The viewer handles the signal once its start-up is done: ask until it answers.
    for (int attempt = 0; attempt < 3; attempt++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(attempt ? 3000 : 300));
      kill(child.pid, SIGUSR1);
      std::string line;
      while (testsupport::ReadLine(child, line)) {
        if (lines) *lines += line + "\n";
        PageRect r{};
        if (sscanf(line.c_str(), "pageview rect %d %d %d %d %d", &r.page, &r.left, &r.top, &r.right, &r.bottom) == 5)
          rects->push_back(r);
        if (line.rfind("pageview client ", 0) == 0) return true;
      }
    }
    return false;
  }
  // Reads the viewer's output until a line that begins with `prefix` (true), for at most `ms`.
  bool WaitLine(const std::string& prefix, std::string* line, int ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{child.outFd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if (!testsupport::ReadLine(child, *line)) return false;
      if (line->rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // The caret's page and offset after a dump, and the shown page ("pageview client"'s third).
  bool Caret(int* page, int* offset, int* shown) {
    std::vector<PageRect> rects;
    std::string lines;
    if (!Dump(&rects, &lines)) return false;
    const size_t at = lines.rfind("pageview caret ");
    const size_t client = lines.rfind("pageview client ");
    int w = 0, h = 0;
    return at != std::string::npos && client != std::string::npos &&
           sscanf(lines.c_str() + at, "pageview caret %d %d", page, offset) == 2 &&
           sscanf(lines.c_str() + client, "pageview client %d %d %d", &w, &h, shown) == 3;
  }
  std::string Messages() const {
    std::string out;
    testsupport::Run({inst.bin + "/tnsmsg", "list"}, testsupport::GuiEnvironment(&inst), &out);
    return out;
  }
};

// The shown page against dvipng: "" when it passes, else the comparer's words.
std::string Compare(const Viewer& v, const std::vector<PageRect>& rects, const std::string& dvi, int page, int dpi) {
  for (const PageRect& r : rects) {
    if (r.page != page - 1) continue;
    std::string out;
    int s = testsupport::Run({"/usr/bin/python3", Here() + "/viewcompare.py", v.png, std::to_string(r.left), std::to_string(r.top),
                              std::to_string(r.right), std::to_string(r.bottom), dvi, std::to_string(page), std::to_string(dpi)},
                             TeXEnv(v.dir), &out);
    return s == 0 ? std::string() : out;
  }
  return "page " + std::to_string(page) + " is not shown";
}

std::string StoryWith(const char* word) {
  std::string text = testsupport::ReadFile(TeXLiveFile("story.tex"));
  const size_t at = text.find("happiest");
  if (at != std::string::npos) text.replace(at, 8, word);
  return text;
}

const char kColours[] =
    "\\documentclass{article}\\usepackage[dvips]{xcolor}\\usepackage[dvips]{graphicx}\n"
    "\\begin{document}\n"
    "\\textcolor{red}{Red words} and \\colorbox{yellow}{a yellow box} and {\\color{blue}blue text}.\n\n"
    "\\includegraphics{box.eps}\n\n"
    "\\fcolorbox{black}{green}{\\rule{3cm}{1cm}}\n"
    "\\end{document}\n";

const char kEps[] =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 144 72\n"
    "0 0 1 setrgbcolor 0 0 144 72 rectfill 1 1 0 setrgbcolor 20 20 104 32 rectfill\n%%EOF\n";

// Two pages of front matter in roman numerals, then three of sections, a subsection, titles with
// braces and control words, and a figure.
const char kSections[] =
    "\\documentclass{article}\\usepackage{hyperref}\n"
    "\\begin{document}\n"
    "\\pagenumbering{roman}\\tableofcontents\n"
    "\\newpage\\section*{Preface}\\addcontentsline{toc}{section}{Preface}Before.\n"
    "\\newpage\\pagenumbering{arabic}\\section{Start}First words.\n"
    "\\begin{figure}[h]\\caption{A figure}\\end{figure}\n"
    "\\newpage\\section{Middle {part}}\\subsection{A \\emph{detail}}Second words.\n"
    "\\newpage\\section{Last \\TeX\\ words -- \\LaTeXe}Third words.\n"
    "\\end{document}\n";

TEST(VistrelView, PagesRescansAndKeys) {
  Viewer v("view");
  testsupport::WriteFile(v.dir + "/story.tex", StoryWith("happiest"));
  const std::string story = Typeset(v.dir, "tex", "story");
  fs::copy_file(TeXLiveFile("sample2e.tex"), v.dir + "/sample2e.tex");
  const std::string sample = Typeset(v.dir, "latex", "sample2e");
  testsupport::WriteFile(v.dir + "/box.eps", kEps);
  testsupport::WriteFile(v.dir + "/colours.tex", kColours);
  const std::string colours = Typeset(v.dir, "latex", "colours");
  ASSERT_TRUE(fs::exists(story) && fs::exists(sample) && fs::exists(colours));

  v.Start({story, "-r", "100"});
  std::vector<PageRect> rects;
  ASSERT_TRUE(v.Dump(&rects));
  EXPECT_EQ(Compare(v, rects, story, 1, 100), "");

  // Another document; Page Down (a key of the prolog's table), Page Up, End.
  v.Forward({sample, "-r", "100"});
  ASSERT_TRUE(v.Dump(&rects));
  EXPECT_EQ(Compare(v, rects, sample, 1, 100), "");
  v.Forward({"key", "195", "0"});
  ASSERT_TRUE(v.Dump(&rects));
  EXPECT_EQ(Compare(v, rects, sample, 2, 100), "");
  v.Forward({"key", "194", "0"});
  ASSERT_TRUE(v.Dump(&rects));
  EXPECT_EQ(Compare(v, rects, sample, 1, 100), "");
  v.Forward({"key", "140", "0"});  // End
  ASSERT_TRUE(v.Dump(&rects));
  EXPECT_EQ(Compare(v, rects, sample, 3, 100), "");
  // "page=" counts pages from 0: "page=1" is the second.
  v.Forward({"key", "141", "0"});  // Home
  ASSERT_TRUE(v.Dump(&rects));
  EXPECT_EQ(Compare(v, rects, sample, 1, 100), "");
  v.Forward({sample + "#page=1", "-r", "100"});
  ASSERT_TRUE(v.Dump(&rects));
  EXPECT_EQ(Compare(v, rects, sample, 2, 100), "");
  // Zoom by -r 150.
  v.Forward({story, "-r", "150"});
  ASSERT_TRUE(v.Dump(&rects));
  EXPECT_EQ(Compare(v, rects, story, 1, 150), "");

  // Colours and an EPS picture.
  v.Forward({colours, "-r", "100"});
  ASSERT_TRUE(v.Dump(&rects));
  EXPECT_EQ(Compare(v, rects, colours, 1, 100), "");

  // TeX writes story.dvi again with one word changed and the same length: opening it shows the
  // new page.
  v.Forward({story, "-r", "100"});
  ASSERT_TRUE(v.Dump(&rects));
  const uintmax_t size = fs::file_size(story);
  testsupport::WriteFile(v.dir + "/story.tex", StoryWith("luckiest"));
  Typeset(v.dir, "tex", "story");
  ASSERT_EQ(fs::file_size(story), size);
  v.Forward({story});
  ASSERT_TRUE(v.Dump(&rects));
  EXPECT_EQ(Compare(v, rects, story, 1, 100), "");

  // Cut in the middle while shown: no page and a message, no crash; whole again: shown again.
  const std::string whole = testsupport::ReadFile(story);
  testsupport::WriteFile(story, whole.substr(0, whole.size() / 2));
  v.Forward({story});
  ASSERT_TRUE(v.Dump(&rects));
  EXPECT_TRUE(rects.empty());
  EXPECT_TRUE(Has(v.Messages(), "not a complete DVI file")) << v.Messages();
  testsupport::WriteFile(story, whole);
  v.Forward({"key", "172", "0"});  // F5
  ASSERT_TRUE(v.Dump(&rects));
  EXPECT_EQ(Compare(v, rects, story, 1, 100), "");
}

// A dialog window's line of --dump-windows: its class, label, screen rectangle and value.
struct DialogItem {
  std::string kind, label, value;
  int x = 0, y = 0, w = 0, h = 0;
};

// Ctrl+F: the viewer's input box, its windows as --dump-windows lists them when its modal run
// starts (empty when it does not open).
std::vector<DialogItem> OpenFind(Viewer& v) {
  std::vector<DialogItem> items;
  v.Forward({"key", "70", "1"});
  std::string line;
  if (!v.WaitLine("dialog \"Find\" ", &line)) return items;
  while (v.WaitLine("", &line, 3000)) {
    char text[128] = "";
    // A window's value follows its line.
    if (!items.empty() && sscanf(line.c_str(), "value \"%127[^\"]\"", text) == 1) items.back().value = text;
    if (line.rfind("window ", 0) != 0) continue;
    DialogItem item;
    char kind[64] = "";
    int depth = 0;
    unsigned long long id = 0;
    if (sscanf(line.c_str(), "window %d %63s %llu \"%127[^\"]\" %d %d %d %d", &depth, kind, &id, text, &item.x, &item.y, &item.w,
               &item.h) != 8 &&
        sscanf(line.c_str(), "window %d %63s %llu \"\" %d %d %d %d", &depth, kind, &id, &item.x, &item.y, &item.w, &item.h) != 7)
      continue;
    item.kind = kind, item.label = kind == std::string("wxTextCtrl") ? "" : text;
    items.push_back(item);
    if (item.label == "Cancel") break;
  }
  return items;
}

// An item of the outline pane as --dump-windows lists it.
struct OutlineRow {
  int depth = 0;
  std::string text, destination;
  bool operator==(const OutlineRow& o) const { return depth == o.depth && text == o.text && destination == o.destination; }
};

std::ostream& operator<<(std::ostream& out, const OutlineRow& r) {
  return out << r.depth << " \"" << r.text << "\" \"" << r.destination << "\"";
}

// The outline pane's items and the tree's screen rectangle, after a dump.
bool Outline(Viewer& v, std::vector<OutlineRow>* rows, DialogItem* tree) {
  std::vector<PageRect> rects;
  std::string lines;
  if (!v.Dump(&rects, &lines)) return false;
  rows->clear();
  size_t start = 0;
  for (size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = lines.substr(start, end - start);
    char text[128] = "", destination[128] = "";
    OutlineRow r;
    if (sscanf(line.c_str(), "item %d \"%127[^\"]\" \"%127[^\"]\"", &r.depth, text, destination) == 3)
      rows->push_back({r.depth, text, destination});
    unsigned long long id = 0;
    int shown = 0;
    if (line.rfind("window 1 wxTreeCtrl ", 0) == 0)
      sscanf(line.c_str(), "window 1 wxTreeCtrl %llu \"\" %d %d %d %d %d", &id, &tree->x, &tree->y, &tree->w, &tree->h, &shown);
  }
  return true;
}

// Ctrl+F asks for the text in the viewer's input box (typed through XTEST; Enter is its default
// button), F3 finds the next place, round the document from its last page to its first; Escape
// keeps the text searched before; a text found nowhere leaves the page.  Then the outline pane:
// the sections LaTeX wrote for the table of contents (in the .aux file when there is no .toc, in
// the .toc of a hyperref document), each jumping to its page when activated in the tree.
TEST(VistrelView, FindAndOutline) {
  Viewer v("find");
  fs::copy_file(TeXLiveFile("sample2e.tex"), v.dir + "/sample2e.tex");
  const std::string sample = Typeset(v.dir, "latex", "sample2e");
  ASSERT_TRUE(fs::exists(sample));
  v.Start({sample, "-r", "100"});
  int page = -1, offset = -1, shown = -1;
  ASSERT_TRUE(v.Caret(&page, &offset, &shown));
  EXPECT_EQ(shown, 0);
  ASSERT_TRUE(testsupport::StartGuiInProcess());
  wxUIActionSimulator sim;
  auto clickOn = [](const DialogItem& item) { testsupport::ClickAt(item.x + item.w / 2, item.y + item.h / 2); };

  // "require" is on the first page and the third; the search starts on the second.
  v.Forward({"key", "195", "0"});  // Page Down
  std::vector<DialogItem> items = OpenFind(v);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[1].label, "Find text:");
  EXPECT_EQ(items[2].kind, "wxTextCtrl");
  EXPECT_EQ(items[2].value, "");
  EXPECT_EQ(items[3].label, "OK");
  EXPECT_EQ(items[4].label, "Cancel");
  clickOn(items[2]);
  testsupport::TypeText("require");
  sim.Char(WXK_RETURN);
  testsupport::PumpEvents(300);
  ASSERT_TRUE(v.Caret(&page, &offset, &shown));
  EXPECT_EQ(page, 2);
  EXPECT_EQ(shown, 2);
  for (int expected : {0, 2}) {
    v.Forward({"key", "170", "0"});  // F3
    ASSERT_TRUE(v.Caret(&page, &offset, &shown));
    EXPECT_EQ(page, expected);
    EXPECT_EQ(shown, expected);
  }

  // The box holds the last text; Escape keeps it.
  items = OpenFind(v);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[2].value, "require");
  clickOn(items[2]);
  sim.Char(WXK_END);
  testsupport::TypeText("zz");
  sim.Char(WXK_ESCAPE);
  testsupport::PumpEvents(300);
  v.Forward({"key", "170", "0"});
  ASSERT_TRUE(v.Caret(&page, &offset, &shown));
  EXPECT_EQ(page, 0);

  // "Jones" twice on the second page: OK, then F3 the later one on the same page.
  items = OpenFind(v);
  ASSERT_EQ(items.size(), 5u);
  clickOn(items[2]);
  sim.Char('a', wxMOD_CONTROL);
  testsupport::TypeText("Jones");
  clickOn(items[3]);
  testsupport::PumpEvents(300);
  ASSERT_TRUE(v.Caret(&page, &offset, &shown));
  EXPECT_EQ(page, 1);
  const int first = offset;
  v.Forward({"key", "170", "0"});
  ASSERT_TRUE(v.Caret(&page, &offset, &shown));
  EXPECT_EQ(page, 1);
  EXPECT_GT(offset, first);

  // Nowhere: the page stays (the box that says so is answered in batch runs).
  items = OpenFind(v);
  ASSERT_EQ(items.size(), 5u);
  clickOn(items[2]);
  sim.Char('a', wxMOD_CONTROL);
  testsupport::TypeText("qqxzzq");
  sim.Char(WXK_RETURN);
  testsupport::PumpEvents(300);
  ASSERT_TRUE(v.Caret(&page, &offset, &shown));
  EXPECT_EQ(page, 1);
  EXPECT_EQ(shown, 1);

  // sample2e writes no .toc: its two sections come from the .aux file.  The destinations are
  // pages counted from 0.
  std::vector<OutlineRow> rows;
  DialogItem tree;
  ASSERT_TRUE(Outline(v, &rows, &tree));
  EXPECT_EQ(rows, (std::vector<OutlineRow>{{0, "1 Ordinary Text", "page=0"}, {0, "2 Displayed Text", "page=1"}}));

  // A hyperref document, typeset twice for its table of contents; a figure is no item.
  testsupport::WriteFile(v.dir + "/sections.tex", kSections);
  Typeset(v.dir, "latex", "sections");
  const std::string sections = Typeset(v.dir, "latex", "sections");
  v.Forward({sections, "-r", "100"});
  ASSERT_TRUE(Outline(v, &rows, &tree));
  // Page 1 is the third page: the first (i) has the same \count0.
  const std::vector<OutlineRow> expected = {{0, "Preface", "page=1"},
                                            {0, "1 Start", "page=2"},
                                            {0, "2 Middle part", "page=3"},
                                            {1, "2.1 A detail", "page=3"},
                                            {0, "3 Last TeX words \xE2\x80\x93 LaTeX2\xCE\xB5", "page=4"}};
  EXPECT_EQ(rows, expected);
  ASSERT_GT(tree.w, 0);
  // The first row clicked, Down to the item, Enter: the page view shows its page.  (Home would
  // also turn the page view to the first page: the frame takes the prolog's keys first.)
  for (int row : {4, 1, 0, 3}) {
    testsupport::ClickAt(tree.x + 40, tree.y + 10);
    testsupport::PumpEvents(200);
    for (int i = 0; i < row; i++) sim.Char(WXK_DOWN);
    sim.Char(WXK_RETURN);
    testsupport::PumpEvents(300);
    ASSERT_TRUE(v.Caret(&page, &offset, &shown));
    EXPECT_EQ(shown, std::stoi(expected[row].destination.substr(5))) << expected[row];
  }
}

// Console mode: PDF pages counted by pdfinfo with pdftotext's words, PNG pages against dvipng,
// SVG files a page; a file that cannot be opened ends with 1; hostile DVI files end with 0 or 1.
TEST(VistrelView, ConsoleOutput) {
  Viewer v("console-out");
  fs::copy_file(TeXLiveFile("sample2e.tex"), v.dir + "/sample2e.tex");
  const std::string sample = Typeset(v.dir, "latex", "sample2e");
  ASSERT_TRUE(fs::exists(sample));
  std::string out;
  EXPECT_EQ(v.Run({"--batch", "-!!", sample, "-o", v.dir + "/out.pdf"}, &out), 0) << out;
  EXPECT_EQ(testsupport::Run({"/bin/sh", "-c", "pdfinfo '" + v.dir + "/out.pdf' | grep '^Pages:'"}, TeXEnv(v.dir), &out), 0);
  EXPECT_TRUE(Has(out, " 3\n")) << out;
  testsupport::Run({"/usr/bin/pdftotext", v.dir + "/out.pdf", "-"}, TeXEnv(v.dir), &out);
  for (const char* word : {"Example Document", "Lamport", "produce a simple document"}) EXPECT_TRUE(Has(out, word)) << word << "\n" << out;

  EXPECT_EQ(v.Run({"--batch", "-!!", sample, "-p", "2-3", "-r", "100", "-o", v.dir + "/page.png"}, &out), 0) << out;
  EXPECT_FALSE(fs::exists(v.dir + "/page-1.png"));
  for (int page : {2, 3}) {
    const std::string ours = v.dir + "/page-" + std::to_string(page) + ".png";
    ASSERT_TRUE(fs::exists(ours)) << page;
    const std::string theirs = v.dir + "/dvipng" + std::to_string(page) + ".png";
    testsupport::Run({"/usr/bin/dvipng", "-q", "-D", "100", "-T", "8.5in,11in", "-O", "1in,1in", "-p", std::to_string(page), "-l",
                      std::to_string(page), "-o", theirs, sample},
                     TeXEnv(v.dir), &out);
    EXPECT_EQ(testsupport::Run({"/usr/bin/python3", testsupport::SourceTree() + "/testsupport/pagecompare.py", "--compare", ours, theirs},
                               TeXEnv(v.dir), &out),
              0)
        << out;
  }
  // SVG: the writer's files, the first page OUT.svg, the others OUT_pN.svg.
  EXPECT_EQ(v.Run({"--batch", "-!!", sample, "-o", v.dir + "/p.svg"}, &out), 0) << out;
  for (const char* name : {"p.svg", "p_p1.svg", "p_p2.svg"}) EXPECT_TRUE(fs::exists(v.dir + "/" + name)) << name;

  EXPECT_EQ(v.Run({"--batch", "-!!", v.dir + "/missing.dvi", "-o", v.dir + "/x.pdf"}, &out), 1) << out;
  EXPECT_TRUE(Has(out, "cannot open the DVI file")) << out;
  EXPECT_EQ(v.Run({"--batch", "-!!", sample, "-p", "9", "-o", v.dir + "/x.pdf"}, &out), 1) << out;

  // The DVI fuzz targets' seeds, as documents from outside.
  for (const char* target : {"dvi_scan_fuzz", "dvi_interp_fuzz"}) {
    for (const auto& e : fs::directory_iterator(testsupport::SourceTree() + "/fuzz/seeds/" + target)) {
      const std::string copy = v.dir + "/hostile.dvi";
      fs::copy_file(e.path(), copy, fs::copy_options::overwrite_existing);
      for (const char* kind : {"x.pdf", "x.png"}) {
        int s = v.Run({"--batch", "-!!", copy, "-o", v.dir + "/" + kind}, &out);
        EXPECT_TRUE(s == 0 || s == 1) << e.path() << " " << kind << " " << s << "\n" << out;
      }
    }
  }
}

}  // namespace
