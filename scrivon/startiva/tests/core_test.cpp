// The launcher without a display: classification of real TeX Live files and of the edge cases,
// LaunchMask in the registry store, the decisions, the mask after a choice, the arguments.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "attach.h"
#include "platform/registry.h"
#include "startiva/startiva.h"
#include "store.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace startiva;

// Gives each test an installation of its own to attach to, so the masks and log lines one test
// writes are not there for the next.
class Startiva : public ::testing::Test {
 protected:
  void SetUp() override {
    inst = testsupport::AttachToInstallation("startiva-core", "startiva");
    // A fatal failure in SetUp makes GoogleTest skip the test's body. Without this stop, an empty
    // root would turn dir into "/docs" at the top of the file system.
    ASSERT_FALSE(inst.root.empty());
    dir = inst.root + "/docs";
    fs::create_directories(dir);
  }
  void TearDown() override { testsupport::DetachInstallation(inst); }
  std::string File(const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    testsupport::WriteFile(path, text);
    return path;
  }
  testsupport::Installation inst;
  std::string dir;
};

// Real files: plain TeX, LaTeX 2e, AmS-TeX, LaTeX 2.09.
TEST_F(Startiva, RealFilesOfTeXLive) {
  struct Real {
    std::string path;
    int kind;
    bool gzipped;
  };
  const Real reals[] = {
      {"/usr/share/texlive/texmf-dist/tex/plain/knuth-lib/story.tex", kPlainTeX, false},
      {"/usr/share/texlive/texmf-dist/tex/latex/base/sample2e.tex", kLaTeX2e, false},
      {"/usr/share/doc/texlive-doc/latex/picinpar/picinpar-en.tex", kLaTeX2e, false},
      {"/usr/share/doc/texlive-doc/latex/index/agsmtst.tex", kLaTeX209, false},
      {"/usr/share/doc/texlive-doc/amstex/base/amsguide.tex.gz", kAmSTeX, true},
  };
  int seen = 0;
  for (const Real& r : reals) {
    std::string path = r.path;
    // A system may keep its documentation compressed, so the same name with .gz is tried before
    // the file counts as missing.
    if (!fs::exists(path) && fs::exists(path + ".gz")) {
      path += ".gz";
    }
    if (!fs::exists(path)) {
      // A missing file fails the test, but the loop goes on so that the others are still checked.
      ADD_FAILURE() << "missing " << r.path << " (scripts/deps.sh installs it)";
      continue;
    }
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
      std::string text;
      // Classify_TeX_File searches the raw bytes, so a compressed file is unpacked into the test's
      // folder first. stem() drops only the last extension: amsguide.tex.gz becomes amsguide.tex.
      ASSERT_EQ(testsupport::Run({"/bin/gzip", "-dc", path}, {}, &text), 0);
      path = File(fs::path(path).stem().string(), text);
    }
    EXPECT_EQ(Classify_TeX_File(path), r.kind) << r.path;
    seen++;
  }
  EXPECT_GE(seen, 3);
}

// The rows turn on order: \begin{document} counts only once \documentstyle has been seen, so
// begin-before-style stays AmS-TeX. The first piece that settles the kind ends the search, so a
// \documentclass after the LaTeX 2.09 pair changes nothing.
TEST_F(Startiva, TheEdgeCasesOfClassification) {
  struct Case {
    const char* name;
    std::string text;
    int kind;
  };
  // The 3000 bytes fill two pieces of 1023 and leave 954 in the third, where \documentstyle fits
  // whole. The keyword is therefore found although the line is longer than a piece.
  const std::string longLine = std::string(3000, 'x') + "\\documentstyle{article}\n\\begin{document}\n";
  // The nul-bytes row gives its length, 21, because a string built from the bare literal would end
  // at the zero byte.
  const Case cases[] = {
      {"class-after-style", "\\documentstyle{article}\n\\documentclass{article}\n", kLaTeX2e},
      {"class-in-comment", "% \\documentclass{article}\nplain text\\bye\n", kLaTeX2e},
      {"begin-after-style-first", "\\documentstyle{article}\n\\begin{document}\n\\documentclass{x}\n", kLaTeX209},
      {"begin-before-style", "\\begin{document}\n\\documentstyle{amsppt}\n", kAmSTeX},
      {"begin-only", "\\begin{document}\nHello\n\\end{document}\n", kPlainTeX},
      {"one-line-209", "\\documentstyle{article}\\begin{document} x\n", kLaTeX209},
      {"style-only", "\\input amstex\n\\documentstyle{amsppt}\n\\document\n", kAmSTeX},
      {"inside-words", "x\\documentclassy\n", kLaTeX2e},
      {"empty", "", kPlainTeX},
      {"no-newline-at-end", "\\documentclass{article}", kLaTeX2e},
      {"long-line", longLine, kLaTeX209},
      {"nul-bytes", std::string("a\0b\\documentclass{x}\n", 21), kLaTeX2e},
  };
  for (const Case& c : cases) EXPECT_EQ(Classify_TeX_File(File(c.name, c.text)), c.kind) << c.name;
  // A keyword cut by the 1,023-byte pieces of a long line is not seen (each piece alone).
  EXPECT_EQ(Classify_TeX_File(File("cut", std::string(1020, 'x') + "\\documentclass{x}\n")), kPlainTeX);
  // Unreadable: missing, a folder.
  EXPECT_EQ(Classify_TeX_File(dir + "/missing.tex"), kUnreadable);
  // The folder gets as far as a successful open and is refused by the check for a regular file;
  // the missing path already fails at open.
  EXPECT_EQ(Classify_TeX_File(dir), kUnreadable);
  // Paths of any length.
  std::string deep = dir;
  // Twelve levels of 41 bytes add 492 to the path, while each single name stays at 40 bytes,
  // within the usual limit for one name.
  for (int i = 0; i < 12; i++) deep += "/" + std::string(40, 'd');
  fs::create_directories(deep);
  std::string longPath = deep + "/a file with blanks.tex";
  testsupport::WriteFile(longPath, "\\documentclass{article}\n");
  ASSERT_GT(longPath.size(), 259u);
  EXPECT_EQ(Classify_TeX_File(longPath), kLaTeX2e);
}

TEST_F(Startiva, TheLaunchMaskInTheRegistryStore) {
  const std::string store = Registry_Store();
  ASSERT_FALSE(store.empty());
  // Nothing has been written yet, so this has to run before the first Write_Launch_Mask.
  EXPECT_EQ(Read_Launch_Mask(), kMaskDefault) << "absent";
  ASSERT_TRUE(Write_Launch_Mask(265));
  EXPECT_EQ(Read_Launch_Mask(), 265u);
  // Stored as REG_SZ, the decimal text with its terminating zero.
  platform::RegistryKey key;
  ASSERT_EQ(platform::Registry_OpenKey(store, platform::kHkeyCurrentUser, kMaskKey, key), platform::kRegOk);
  EXPECT_EQ(key.path, "HKEY_CURRENT_USER\\Software\\Varnel\\Startiva");
  char data[16];
  size_t size = sizeof data;
  uint32_t type = 0;
  ASSERT_EQ(platform::Registry_QueryValueEx(store, key, kMaskValue, &type, data, &size), platform::kRegOk);
  EXPECT_EQ(type, platform::kRegSz);
  // The explicit length 4 keeps the terminating zero in the expected string; without it the
  // comparison would be with three bytes.
  EXPECT_EQ(std::string(data, size), std::string("265\0", 4));
  // Texts that are no decimal numbers, too long, or of another type read as the default.
  for (const std::string& bad : {std::string("abc"), std::string("12x"), std::string(""), std::string("99999999999"),
                                 std::string(70, '1'), std::string("- 1")}) {
    // The texts fail at different points of Parse_Mask: "99999999999" has eleven digits where ten
    // are allowed, "12x" stops at the letter, and "- 1" at the blank after the minus.
    ASSERT_EQ(platform::Registry_SetString(store, key, kMaskValue, bad), platform::kRegOk);
    EXPECT_EQ(Read_Launch_Mask(), kMaskDefault) << bad;
  }
  // The value's type is checked before its bytes are read as text, so a number stored as a
  // REG_DWORD is not used even though 8 would be a valid mask.
  ASSERT_EQ(platform::Registry_SetDword(store, key, kMaskValue, 8), platform::kRegOk);
  EXPECT_EQ(Read_Launch_Mask(), kMaskDefault) << "a REG_DWORD";
  // This is the lowest negative number Parse_Mask takes; its low 32 bits are 0x80000000.
  ASSERT_EQ(platform::Registry_SetString(store, key, kMaskValue, "-2147483648"), platform::kRegOk);
  EXPECT_EQ(Read_Launch_Mask(), 0x80000000u);
  // A stored 0 has to come back as 0 and not be taken for an absent value.
  ASSERT_TRUE(Write_Launch_Mask(0));
  EXPECT_EQ(Read_Launch_Mask(), 0u);
}

TEST_F(Startiva, DecisionsAndTheMaskChain) {
  struct Case {
    int kind;
    uint32_t mask;
    Action action;
  };
  // Two rows show what the program bit 256 does not do: for AmS-TeX it is ignored, and alone,
  // without the kind's own bit, it does not stop the question for LaTeX 2e.
  const Case cases[] = {
      {kUnreadable, 1, Action::Nothing},     {kPlainTeX, 0, Action::SourceEditor},
      {kPlainTeX, 0xffffffff, Action::SourceEditor},
      {kAmSTeX, 1, Action::Ask},             {kAmSTeX, 2, Action::SourceEditor},
      {kAmSTeX, 2 | 256, Action::SourceEditor},
      {kLaTeX209, 0, Action::Ask},           {kLaTeX209, 4, Action::SourceEditor},
      {kLaTeX209, 4 | 256, Action::WordProcessor},
      {kLaTeX2e, 1, Action::Ask},            {kLaTeX2e, 8, Action::SourceEditor},
      {kLaTeX2e, 265, Action::WordProcessor}, {kLaTeX2e, 256, Action::Ask},
  };
  for (const Case& c : cases) EXPECT_EQ(Decide(c.kind, c.mask), c.action) << c.kind << " " << c.mask;
  // The word processor for LaTeX 2e with the box checked: 1 becomes 265; LaTeX 2.09 still asks,
  // and the source editor with the box clear writes 9.
  uint32_t mask = Mask_After_Choice(1, kLaTeX2e, true, kButtonWordProcessor);
  // 1 gains 8 for the checked box and 256 for the word processor, which makes 265.
  EXPECT_EQ(mask, 265u);
  EXPECT_EQ(Decide(kLaTeX209, mask), Action::Ask);
  // Only 256 goes, as 265 - 256 = 9. The 8 from the earlier choice stays, so LaTeX 2e still opens
  // without asking, but now in the source editor.
  EXPECT_EQ(Mask_After_Choice(mask, kLaTeX209, false, kButtonSourceEditor), 9u);
  // AmS-TeX leaves bit 8 as it was; Cancel changes nothing.
  EXPECT_EQ(Mask_After_Choice(257, kAmSTeX, true, kButtonSourceEditor), 259u);
  // The source editor was chosen, yet 256 survives: a kind that offers a single program says
  // nothing about which one the user prefers for LaTeX.
  EXPECT_EQ(Mask_After_Choice(256, kAmSTeX, false, kButtonSourceEditor), 256u);
  // The box is checked here, but the button is tested before the box, so not even the kind's bit
  // is added.
  EXPECT_EQ(Mask_After_Choice(265, kLaTeX2e, true, kButtonCancel), 265u);
  // The texts: only the source editor for AmS-TeX.
  ASSERT_TRUE(Texts_For(kAmSTeX));
  EXPECT_TRUE(Texts_For(kAmSTeX)->offersSourceEditor);
  EXPECT_FALSE(Texts_For(kAmSTeX)->offersWordProcessor);
  EXPECT_STREQ(Texts_For(kLaTeX2e)->title, "This is LaTeX 2e document.");
  EXPECT_STREQ(Texts_For(kLaTeX2e)->comment, "");
  // Plain TeX has no row because Decide sends it to the source editor whatever the mask, so no
  // dialog is needed.
  EXPECT_EQ(Texts_For(kPlainTeX), nullptr);
}

TEST_F(Startiva, ArgumentsAsArgvGivesThem) {
  // Unknown options are gathered in their order and don't end the parsing: "-zz" is still
  // collected after the file name. The file name keeps its blanks and quotes as they are.
  Arguments a = Parse_Arguments({"startiva", "-w", "4242", "-q", "my file \"x\".tex", "-zz"});
  EXPECT_EQ(a.window, 4242u);
  EXPECT_EQ(a.file, "my file \"x\".tex");
  EXPECT_EQ(a.unknown, (std::vector<std::string>{"-q", "-zz"}));
  a = Parse_Arguments({"startiva", "-w77", "a.tex", "b.tex"});
  EXPECT_EQ(a.window, 77u);
  EXPECT_EQ(a.file, "b.tex") << "the last one wins";
  // "x.tex" is no number, so -w itself becomes unknown, window stays 0 and the word is still taken
  // as the file.
  a = Parse_Arguments({"startiva", "-w", "x.tex"});
  EXPECT_EQ(a.window, 0u);
  EXPECT_EQ(a.file, "x.tex");
  EXPECT_EQ(a.unknown, std::vector<std::string>{"-w"});
  EXPECT_TRUE(Parse_Arguments({"startiva", "-h"}).help);
}

// The log stores each line under its maker's severity, whatever words the text holds.
TEST_F(Startiva, LogLinesKeepTheirSeverity) {
  using messages::Severity;
  // kind is the number under which the store has to hold the line. The Trace row carries the word
  // ERROR in its text and must still be stored as 1.
  const struct {
    Severity severity;
    const char* text;
    int kind;
  } cases[] = {
      {Severity::Info, "Run x", 2},
      {Severity::Warning, "WARNING: w1", 4},
      {Severity::Error, "INTERNAL-ERROR: Invalid mode case", 5},
      {Severity::Trace, "Command Line - an ERROR in a file name", 1},
  };
  for (const auto& c : cases) {
    Startiva_Log(c.severity, c.text);
    EXPECT_TRUE(testsupport::StoreHas(std::string("Startiva: ") + c.text, c.kind)) << c.text;
  }
}

}  // namespace
