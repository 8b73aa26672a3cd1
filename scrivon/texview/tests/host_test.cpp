// The TeX run through edithost with the real engine (libquelt.so beside the program) on sources
// held in the editor's buffers, against TeX Live's own runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Edit takes its program from the one installation built here, so googletest's single SetUp before
// the tests must finish before any edithost runs, and TearDown removes the tree only after the
// last test.
class Host : public ::testing::Environment {
 public:
  void SetUp() override {
    inst = testsupport::MakeInstallation("texrun-host", {"edithost"});
    // copy_file creates no folders, so the target has to exist before the loop copies into it.
    fs::create_directories(inst.root + "/texmf/startup");
    for (const char* f : {"PSKernel.ps", "PSEdit.ps"})
      fs::copy_file(testsupport::InstallationTree() + "/texmf/startup/" + f, inst.root + "/texmf/startup/" + f);
    for (const char* f : {"libquelt.so", "libqueltserve.so"})
      fs::copy_file(testsupport::InstallationTree() + "/bin/" + f, inst.bin + "/" + f);
  }
  void TearDown() override { testsupport::RemoveTree(inst.root); }
  // Static, because Edit is a free function and holds no pointer to the environment object.
  static inline testsupport::Installation inst;
};
// The initializer registers the environment before main can start the tests. Googletest then owns
// the object, so nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Host);

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// The temporary stream closes at the end of the statement, so the text is on disk before edithost
// is started.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs edithost on the text with Q (print an object and a blank) and DIR (the document folder)
// defined, the console buffer made and the engine loaded; answers what it printed.
std::string Edit(const std::string& dir, const std::string& text) {
  // consolehas keeps its answer under the loop: false is pushed first, and a line that contains
  // the string drops search's three results and that false, pushes true and exits. Either way one
  // boolean is left once exch pop removes the string.
  std::string prelude = "/Q { == ( ) print } bind def /DIR (" + dir + ") def (* Console *) loadbuffer pop "
                        "(libquelt.so) tex.processor "
                        "/consolehas { (* Console *) loadbuffer pop false 0 1 bufferlength 1 sub { line 2 index "
                        "search { pop pop pop pop true exit } { pop } ifelse } for exch pop } bind def ";
  std::string out;
  // The prelude comes first because the text uses its names.
  std::vector<std::string> argv = {Host::inst.bin + "/edithost", "-q", "-c", prelude, "-c", text};
  // The exit status is not looked at: a failed run shows up as output that differs from what the
  // test expects.
  testsupport::Run(argv, Host::inst.Environment(), &out);
  return out;
}

// The folder must end in a slash, since the name is simply appended.
std::string UsrGuide(const std::string& dir) {
  std::string path = dir + "usrguide.tex";
  std::string command = "zcat /usr/share/doc/texlive-doc/latex/base/usrguide.tex.gz > '" + path + "'";
  // EXPECT, since ASSERT's bare return does not compile in a function that returns a string.
  EXPECT_EQ(std::system(command.c_str()), 0);
  return path;
}

TEST(TeXRunHost, UsrguideFromBuffersWithAnUnsavedEdit) {
  std::string dir = testsupport::MakeTempDir("texrun-usrguide") + "/";
  std::string ref = testsupport::MakeTempDir("texrun-usrguide-ref") + "/";
  std::string file = UsrGuide(dir);
  fs::copy_file(file, ref + "usrguide.tex");
  // One pass with no .aux to start from, as in the editor's run. The cd keeps latex's output in
  // the reference folder.
  std::string latex = "cd '" + ref + "' && latex -interaction=batchmode usrguide.tex >/dev/null 2>&1";
  ASSERT_EQ(std::system(latex.c_str()), 0);
  // Line 793 of usrguide.tex is typeset on page 15 (synctex view -i 793:0:usrguide.tex).
  std::string out = Edit(dir,
                         "(" + file + ") loadbuffer pop "
                         "(" + file + ") () (latex) tex.start Q "
                         "3 tex.continue 3 ge Q 16 tex.continue 15 ge Q "
                         "(" + file + ") loadbuffer pop 792 searchline pop pop 0 (\\\\typeout{EDIT-SEEN}) insert pop pop "
                         "(EDIT-SEEN) consolehas Q "
                         "(" + file + ") loadbuffer pop tex.touch -1 tex.continue 1 add 15 lt Q "
                         "14 tex.continue pop (EDIT-SEEN) consolehas Q "
                         "100000 tex.continue 1 add Q "
                         "(" + dir + "usrguide.aux) loadbuffer pop 0 0 bufferlength 0 (" + dir + "out.aux) copytofile "
                         "(" + dir + "usrguide.toc) loadbuffer pop 0 0 bufferlength 0 (" + dir + "out.toc) copytofile");
  // In order: started, page 3 reached, page 15 reached, the inserted text not yet run, the run
  // taken back before page 15 by tex.touch, the text run, and tex.continue's final 21 plus one.
  EXPECT_EQ(out, "true true true false true true 22 \n");
  // The edit adds only a \typeout, which writes to the terminal and the log, so the auxiliary
  // files must still equal those of the unedited source.
  EXPECT_EQ(ReadFile(dir + "out.aux"), ReadFile(ref + "usrguide.aux"));
  EXPECT_EQ(ReadFile(dir + "out.toc"), ReadFile(ref + "usrguide.toc"));
  // The buffers were copied out under other names, so out.aux and out.toc do not disturb this
  // check.
  EXPECT_FALSE(fs::exists(dir + "usrguide.aux")) << "nothing is saved without Sync.TeXAUX.Files.with.Disk";
  EXPECT_FALSE(fs::exists(dir + "usrguide.dvi"));
  testsupport::RemoveTree(dir);
  testsupport::RemoveTree(ref);
}

TEST(TeXRunHost, LogicalLinesErrorsHostileNamesAndTheDiskSync) {
  std::string dir = testsupport::MakeTempDir("texrun-errors") + "/";
  std::string file = dir + "errs.tex";
  std::string text = "\\documentclass{article}\n\\begin{document}\nx\ny\n\\undefinedA\n";
  for (int i = 0; i < 101; i++) text += "\\undefinedB\\par\n";
  text += "\\newwrite\\w\\immediate\\openout\\w=../escape.txt\\immediate\\write\\w{x}\\immediate\\closeout\\w\n";
  text += "\\end{document}\n";
  WriteFile(file, text);
  std::string out = Edit(dir,
                         "/Sync.TeXAUX.Files.with.Disk 1 setoptparam "
                         "(" + file + ") loadbuffer pop 1 2 setlinewrap 1 3 setlinewrap "
                         "(" + file + ") () (latex) tex.start Q 100 tex.continue pop "
                         "(* Console *) loadbuffer pop "
                         "/n 0 def /first -1 def /between -1 def "
                         "0 1 bufferlength 1 sub { dup texerrorsource { pop pop pop /n n 1 add def first 0 lt "
                         "{ /first exch def } { pop } ifelse } { between 0 lt first 0 ge and { /between exch def } "
                         "{ pop } ifelse } ifelse } for "
                         "n Q first texerrorsource { Q Q Q } if between texerrorsource Q "
                         "{ currentbuffer (escape) search { pop pop pop (ESCAPED) Q } { pop } ifelse } forallbuffers");
  // 101 errors record 100; the first is on logical line 3, column 15: physical lines 2 to 4 reach
  // TeX as "x y \undefinedA ".  A console line between two errors has none.
  EXPECT_EQ(out, "true 100 15 3 (" + file + ") false \n");
  // The last loop prints ESCAPED for a buffer with escape in its name, so the refused output may
  // not even exist unsaved.
  EXPECT_EQ(out.find("ESCAPED"), std::string::npos);
  // dir ends in a slash, so the first parent_path only drops it and the second goes up: /tmp/x/
  // gives /tmp/x, then /tmp, where ../escape.txt would land.
  EXPECT_FALSE(fs::exists(fs::path(dir).parent_path().parent_path() / "escape.txt"));
  // The disk sync saved the published .aux beside the document, as TeX wrote it.
  ASSERT_TRUE(fs::exists(dir + "errs.aux"));
  // TeX writes a blank after a control word, which makes seven characters.
  EXPECT_EQ(ReadFile(dir + "errs.aux").substr(0, 7), "\\relax ");
  // With the disk sync on, any further file beside the document, such as a .dvi, fails here by
  // name.
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "errs.tex" || name == "errs.aux" || name == "errs.log") << name;
  }
  testsupport::RemoveTree(dir);
}

}  // namespace
