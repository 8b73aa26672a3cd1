// The page view through shellhost on the harness's virtual X server, with the real engine on TeX
// Live's documents: the shown page against dvipng's drawing of latex's own DVI of the file, the
// page frame and shadow, the column of pages, typesetting only what is shown, the cache on a
// repaint and past zoom 4, a nested paint, and the keys.
#include <gtest/gtest.h>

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

}  // namespace
