// Real PostScript of the producers TeX users meet, made at test time by the producers themselves
// (dvips of TeX Live's sample2e and small2e with Type 1 and PK fonts, PSTricks and TikZ pictures
// through latex and dvips, pdftops and pdftocairo of a TeX Live PDF, cairo's PostScript through
// rsvg-convert, Graphviz, enscript, a2ps, groff, gnuplot, psnup) or taken from TeX Live's and
// Debian's trees (EPS pictures of Illustrator, CorelDRAW, GIMP, fig2dev, cairo and other
// producers), each page drawn by pagerender and by Ghostscript and compared in blocks
// (testsupport/pagecompare.py).  Nothing here was written by this project.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;
};

class Corpus : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string ini = testsupport::ReadFile(testsupport::SourceTree() + "/data/TEXMF.INI");
    inst_ = testsupport::MakeInstallation("pagerender-corpus", {"pagerender"}, ini.c_str());
    fs::create_directories(inst_.root + "/texmf/startup");
    for (const char* f : {"PSKernel.ps", "PSKernel.VM", "PSGraph.ps", "PSGraph.VM"})
      fs::copy_file(testsupport::InstallationTree() + "/texmf/startup/" + f, inst_.root + "/texmf/startup/" + f);
    work_ = inst_.root + "/work";
    fs::create_directories(work_);
    current_ = this;
  }
  void TearDown() override { testsupport::RemoveTree(inst_.root); }
  static const testsupport::Installation& Inst() { return current_->inst_; }
  static std::string Work() { return current_->work_; }
  static const std::string& Log() { return current_->log_; }
  // Makes the corpus, once per program run (the tests that need it call this).
  static void Ensure() {
    if (!current_->made_) current_->Make();
    current_->made_ = true;
  }
  // One picture of Debian's trees, unpacked into the work folder.
  static void Unpack(const std::string& from, const std::string& name) {
    current_->Sh("zcat -f '" + from + "' > '" + name + "'");
  }

 private:
  // Runs a producer in the work folder through the shell (the producers' own command lines,
  // redirections included); its output joins the log that failing cases print.
  void Sh(const std::string& command) {
    std::string out;
    int status = testsupport::Run({"/bin/sh", "-c", "cd '" + work_ + "' && " + command}, {}, &out);
    log_ += "$ " + command + " -> " + std::to_string(status) + "\n";
    if (status != 0) log_ += out.substr(0, 2000) + "\n";
  }

  void Make() {
    const std::string texdocs = "/usr/share/doc/texlive-doc";
    Sh("cp \"$(kpsewhich sample2e.tex)\" \"$(kpsewhich small2e.tex)\" .");
    testsupport::WriteFile(work_ + "/pst.tex",
                           "\\documentclass{article}\\usepackage{pstricks,pst-plot}\\pagestyle{empty}\n"
                           "\\begin{document}\\begin{pspicture}(0,0)(6,4)\n"
                           "\\psgrid[subgriddiv=2,gridlabels=7pt](0,0)(6,4)\n"
                           "\\psframe[fillstyle=solid,fillcolor=yellow](1,1)(3,2)\n"
                           "\\pscircle[linecolor=red,linewidth=2pt](4,2){1}\n"
                           "\\psline[linewidth=1pt,arrows=->](0,0)(5,3.5)\n"
                           "\\psplot[plotpoints=100,linecolor=blue]{0}{6}{x 57.3 mul sin 1 add}\n"
                           "\\rput(3,3.5){PSTricks}\\end{pspicture}\\end{document}\n");
    testsupport::WriteFile(work_ + "/bar.tex",
                           "\\documentclass{article}\\usepackage{pst-barcode}\\pagestyle{empty}\n"
                           "\\begin{document}\\begin{pspicture}(6,2)\n"
                           "\\psbarcode{9781860742712}{includetext guardwhitespace}{ean13}\\end{pspicture}\n"
                           "\\begin{pspicture}(3,3)\\psbarcode{Real files}{}{qrcode}\\end{pspicture}\n"
                           "\\end{document}\n");
    testsupport::WriteFile(work_ + "/tikz.tex",
                           "\\documentclass{article}\\usepackage{tikz}\\pagestyle{empty}\\begin{document}\n"
                           "\\begin{tikzpicture}\\draw[step=0.5cm,gray,very thin] (-2,-2) grid (2,2);\n"
                           "\\draw[thick,->] (-2.2,0) -- (2.2,0) node[right] {$x$};\n"
                           "\\draw[red,thick] (0,0) circle (1.5cm);\n"
                           "\\fill[blue!30] (0,0) -- (1,0) arc (0:60:1cm) -- cycle;\n"
                           "\\shade[left color=green,right color=yellow] (2.5,-1) rectangle (4,1);\n"
                           "\\node[draw,rounded corners] at (3,1.8) {TikZ node};\n"
                           "\\end{tikzpicture}\\end{document}\n");
    for (const char* doc : {"sample2e", "small2e", "pst", "bar", "tikz"})
      Sh(std::string("latex -interaction=batchmode ") + doc + ".tex >/dev/null && dvips -q -o " + doc + ".ps " + doc +
         ".dvi");
    // The bitmap fonts: no map file, so dvips makes PK fonts of every font.
    Sh("touch empty.map && dvips -q -u empty.map -D 300 -o small2e-pk.ps small2e.dvi");
    const std::string pdf = texdocs + "/latex/natbib/natnotes.pdf";
    Sh("pdftops -f 1 -l 2 " + pdf + " pdftops.ps && pdftocairo -ps -f 1 -l 1 " + pdf + " pdftocairo.ps");
    Sh("pdftops -eps -f 1 -l 1 " + pdf + " pdftops.eps");
    testsupport::WriteFile(work_ + "/graph.dot",
                           "digraph G { rankdir=LR; node [shape=box, style=filled, fillcolor=lightblue];"
                           " a -> b -> c; a -> d [color=red, label=\"edge\"]; d -> c;"
                           " e [shape=ellipse, fillcolor=yellow]; c -> e; }\n");
    Sh("dot -Tps graph.dot -o dot.ps && dot -Teps graph.dot -o dot.eps");
    testsupport::WriteFile(work_ + "/picture.svg",
                           "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='200'>"
                           "<rect x='10' y='10' width='120' height='80' fill='#3a6' stroke='#000' stroke-width='3'/>"
                           "<circle cx='200' cy='100' r='60' fill='none' stroke='#c30' stroke-width='8'/>"
                           "<path d='M20 180 Q150 100 280 180' fill='none' stroke='#036' stroke-width='2'/></svg>\n");
    Sh("rsvg-convert -f ps -o rsvg.ps picture.svg");
    const std::string source = testsupport::SourceTree() + "/scrivon/pskernel/src/vm.cpp";
    Sh("enscript -q -o enscript.ps " + source + " && enscript -q -G -E -o enscript-hl.ps " + source);
    Sh("a2ps -q -o a2ps.ps " + source);
    Sh("zcat /usr/share/man/man1/ls.1.gz | groff -man -Tps > groff.ps");
    Sh("gnuplot -e 'set terminal postscript color; set output \"gnuplot.ps\";"
       " plot sin(x) with lines, cos(x) with boxes fs solid'");
    Sh("psnup -q -2 sample2e.ps psnup.ps");
    // EPS pictures of the producers in TeX Live's and Debian's documentation trees.
    const std::string tl = "/usr/share/texlive/texmf-dist/tex/latex";
    for (const std::string& eps :
         {tl + "/europecv/europasslogo.eps", tl + "/fithesis/logo/mu/fithesis-base.eps",
          tl + "/ha-prosper/Styles/Aggie/AMLogo.eps",
          tl + "/elpres/ep-ball-02.eps", tl + "/pst-poker/Jack-diamond-bw.eps", tl + "/ifmslide/ifmlogog.eps", tl + "/keystroke/keystroke_middle.eps",
          tl + "/doclicense/images/doclicense-CC-by-nd-88x31.eps", tl + "/mwe/example-image-c.eps",
          texdocs + "/generic/tex-ps/cmyk-hax/fountain.eps.gz", texdocs + "/generic/insbox/pic2.eps.gz",
          texdocs + "/pdftex/samplepdftex/pic.eps.gz", std::string("/usr/share/doc/groff-base/examples/gnu.eps.gz")}) {
      std::string name = fs::path(eps).filename().string();
      if (name.size() > 3 && name.substr(name.size() - 3) == ".gz") name.resize(name.size() - 3);
      Sh("zcat -f '" + eps + "' > '" + name + "'");
    }
    // The same picture behind the binary header of DOS programs (the PostScript section's offset
    // and length, no preview), as Illustrator and CorelDRAW write it.
    Sh("/usr/bin/python3 -c \"import struct; d = open('gnu.eps', 'rb').read(); "
       "open('gnu-dos.eps', 'wb').write(bytes([0xC5, 0xD0, 0xD3, 0xC6]) + "
       "struct.pack('<IIIIII', 30, len(d), 0, 0, 0, 0) + bytes([255, 255]) + d)\"");
  }

  testsupport::Installation inst_;
  std::string work_;
  std::string log_;
  bool made_ = false;
  static inline Corpus* current_ = nullptr;
};

// One page of a file: its page number, the page size forced on both sides (empty: the file's own,
// an EPS picture's box), the block size of the comparison and the resolution.
struct Page {
  const char* name;
  const char* file;
  int page;
  const char* size;
  int block;
  int dpi;
};

Result Exec(const std::vector<std::string>& argv) {
  Result r;
  r.status = testsupport::Run(argv, Corpus::Inst().Environment(), &r.out);
  return r;
}

// Text pages and pages with clip edges are compared in 8 x 8 blocks (Ghostscript puts glyph
// images and clip edges on whole pixels).
const Page kPages[] = {
    {"dvips sample2e 1", "sample2e.ps", 1, "595x842", 8, 100},
    {"dvips sample2e 3", "sample2e.ps", 3, "595x842", 8, 100},
    {"dvips small2e", "small2e.ps", 1, "595x842", 8, 100},
    {"dvips small2e, PK fonts", "small2e-pk.ps", 1, "595x842", 8, 100},
    {"PSTricks", "pst.ps", 1, "", 8, 150},
    {"PSTricks barcodes", "bar.ps", 1, "", 8, 100},
    {"TikZ", "tikz.ps", 1, "", 8, 150},
    {"pdftops", "pdftops.ps", 1, "595x842", 8, 100},
    {"pdftops 2", "pdftops.ps", 2, "595x842", 8, 100},
    {"pdftocairo", "pdftocairo.ps", 1, "595x842", 8, 100},
    {"pdftops EPS", "pdftops.eps", 1, "", 8, 72},
    // Ghostscript's flattening of the curve shows its chords: 8 x 8 blocks.
    {"cairo through rsvg-convert", "rsvg.ps", 1, "", 8, 100},
    {"Graphviz", "dot.ps", 1, "612x792", 8, 100},
    {"Graphviz EPS", "dot.eps", 1, "", 8, 100},
    {"enscript", "enscript.ps", 1, "595x842", 8, 100},
    {"enscript 2", "enscript.ps", 2, "595x842", 8, 100},
    {"enscript highlighted", "enscript-hl.ps", 1, "595x842", 8, 100},
    {"a2ps", "a2ps.ps", 1, "595x842", 8, 100},
    {"groff", "groff.ps", 1, "", 8, 100},
    {"gnuplot", "gnuplot.ps", 1, "612x792", 8, 100},
    {"psnup", "psnup.ps", 1, "595x842", 8, 100},
    {"EPS AutoTrace as Illustrator", "europasslogo.eps", 1, "", 8, 72},
    // Illustrator 8's prolog installs error handlers of its own.
    {"EPS Illustrator 8", "fithesis-base.eps", 1, "", 8, 100},
    {"EPS Ghostscript epswrite", "AMLogo.eps", 1, "", 8, 150},
    {"EPS GIMP", "ep-ball-02.eps", 1, "", 8, 100},
    {"EPS Inkscape, fine line art", "Jack-diamond-bw.eps", 1, "", 8, 100},
    {"EPS Micrografx", "ifmlogog.eps", 1, "", 8, 100},
    {"EPS fig2dev", "keystroke_middle.eps", 1, "", 8, 150},
    {"EPS cairo", "doclicense-CC-by-nd-88x31.eps", 1, "", 8, 72},
    {"EPS dvips", "example-image-c.eps", 1, "", 8, 72},
    {"EPS CorelDRAW fountain", "fountain.eps", 1, "", 8, 100},
    {"EPS CorelDRAW 7", "pic2.eps", 1, "", 8, 100},
    {"EPS tiff2ps", "pic.eps", 1, "", 8, 72},
    {"EPS pnmtops", "gnu.eps", 1, "", 8, 100},
    {"EPS with a DOS header", "gnu-dos.eps", 1, "", 8, 100},
};

// One program run over the whole table: the corpus is made once.
TEST(RealFiles, DrawnAsGhostscriptDrawsThem) {
  Corpus::Ensure();
  const std::string pagerender = Corpus::Inst().bin + "/pagerender";
  const std::string harness = testsupport::SourceTree() + "/testsupport/pagecompare.py";
  int n = 0;
  for (const Page& p : kPages) {
    SCOPED_TRACE(p.name);
    const std::string file = Corpus::Work() + "/" + p.file;
    if (!fs::exists(file) || fs::file_size(file) == 0) {
      ADD_FAILURE() << p.file << " was not made:\n" << Corpus::Log();
      continue;
    }
    const std::string dpi = std::to_string(p.dpi), page = std::to_string(p.page), block = std::to_string(p.block);
    Result r;
    if (*p.size) {
      r = Exec({"/usr/bin/python3", harness, "--pagerender", pagerender, "-r", dpi, "-g", p.size, "-p", page,
                "--block", block, file});
    } else {
      // The file's own page size on both sides (an EPS picture's box: Ghostscript's EPS cropping).
      const std::string ours = Corpus::Work() + "/page" + std::to_string(n) + ".ours.png";
      const std::string theirs = Corpus::Work() + "/page" + std::to_string(n) + ".gs.png";
      r = Exec({pagerender, "-r", dpi, "-p", page, "-o", ours, file});
      if (r.status != 0) {
        ADD_FAILURE() << "pagerender failed: " << r.out;
        continue;
      }
      r = Exec({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r" + dpi,
                "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-dUseFastColor", "-dEPSCrop",
                "-dFirstPage=" + page, "-dLastPage=" + page, "-sOutputFile=" + theirs, file});
      if (r.status != 0) {
        ADD_FAILURE() << "Ghostscript failed: " << r.out;
        continue;
      }
      r = Exec({"/usr/bin/python3", harness, "--compare", ours, theirs, "--block", block});
    }
    EXPECT_EQ(r.status, 0) << r.out;
    n++;
  }
}

// An EPS picture's page is its box unless the page is asked for: -g, or --no-eps-crop (the default
// page); a picture whose box is broken or at the end keeps the default page.
TEST(RealFiles, EpsPicturesArePagesOfTheirBox) {
  const std::string pagerender = Corpus::Inst().bin + "/pagerender";
  const std::string png = Corpus::Work() + "/box.png";
  Corpus::Unpack("/usr/share/doc/groff-base/examples/gnu.eps.gz", "gnu.eps");
  testsupport::WriteFile(Corpus::Work() + "/atend.eps",
                         "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n%%EndComments\n0 0 10 10 rectfill\n"
                         "%%Trailer\n%%BoundingBox: 0 0 10 10\n");
  struct Case {
    std::vector<std::string> args;
    const char* file;
    const char* size;
  } cases[] = {
      {{}, "gnu.eps", "(205, 170)"},
      {{"--no-eps-crop"}, "gnu.eps", "(612, 792)"},
      {{"-g", "200x100"}, "gnu.eps", "(200, 100)"},
      {{}, "atend.eps", "(612, 792)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {pagerender, "-o", png};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(Corpus::Work() + "/" + c.file);
    Result r = Exec(argv);
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.out;
    r = Exec({"/usr/bin/python3", "-c", "import sys; from PIL import Image; print(Image.open(sys.argv[1]).size)", png});
    EXPECT_NE(r.out.find(c.size), std::string::npos) << c.file << " " << (c.args.empty() ? "" : c.args[0]) << ": " << r.out;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Corpus);
  return RUN_ALL_TESTS();
}
