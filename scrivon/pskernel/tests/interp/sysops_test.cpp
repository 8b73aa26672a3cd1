// The system operators that reach the file system, seen from a folder of the test's own; the
// resource directory and its messages; texts that the kernel copies; and the dvips prologs that
// TeX Live ships, loaded through pshost.
#include <filesystem>
#include <string>
#include <vector>

#include "Parvex.h"
#include "../../src/sysops.h"
#include "interp.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

using it::Interp;
using it::RunPS;
using it::Stack;
using kt::MessageCapture;

int Err(uint32_t id) { return static_cast<int>(id); }

// A folder for one test, made the current folder while the test runs.
class SysOps : public Interp {
 protected:
  void SetUp() override {
    Interp::SetUp();
    dir_ = fs::canonical(testsupport::MakeTempDir("sysops")).string();
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    testsupport::RemoveTree(dir_);
    Interp::TearDown();
  }
  // Runs text; the error code and the operand stack.
  std::vector<std::string> Run(const std::string& text, int expected = 0) {
    EXPECT_EQ(RunPS(text), expected) << text;
    return Stack();
  }
  std::string dir_;
  fs::path old_;
};

using Strings = std::vector<std::string>;

TEST_F(SysOps, MkdirMakesMissingParents) {
  Run("(a\\\\b/c) mkdir");  // a Windows separator in the path
  EXPECT_TRUE(fs::is_directory(dir_ + "/a/b/c"));
  Run("(a/b/c) mkdir");  // an existing folder is no failure
  testsupport::WriteFile(dir_ + "/file", "x");
  EXPECT_EQ(RunPS("(file/sub) mkdir"), Err(PS_Errors.invalidaccess));
  EXPECT_EQ(RunPS("() mkdir"), Err(PS_Errors.invalidaccess));
}

TEST_F(SysOps, FilenameforallWalksMatchingNames) {
  for (const char* name : {"one.tex", "two.TEX", "three.log", "four.tex"}) testsupport::WriteFile(dir_ + "/" + name, "");
  fs::create_directory(dir_ + "/sub.tex");
  EXPECT_EQ(Run("(*.tex) { dup length string copy } 20 string filenameforall"),
            Strings({"(four.tex)", "(one.tex)", "(sub.tex)", "(two.TEX)"}));
  // A folder in the template, '?' and a buffer that cuts the names.
  EXPECT_EQ(Run("(" + dir_ + "/t*.\?\?\?) { dup length string copy } 3 string filenameforall"),
            Strings({"(thr)", "(two)"}));
  EXPECT_EQ(Run("[ (*.*) { pop 1 } 20 string filenameforall ] length"), Strings({"5"}));
  EXPECT_EQ(Run("0 (*) { pop 1 add exit } 20 string filenameforall"), Strings({"1"}));
  EXPECT_EQ(Run("0 (*.nothing) { pop 1 add } 20 string filenameforall"), Strings({"0"}));
  EXPECT_EQ(Run("0 (nosuchfolder/*) { pop 1 add } 20 string filenameforall"), Strings({"0"}));
  // The procedure may delete files while the walk goes on: the names were taken first.
  fs::remove(dir_ + "/sub.tex");
  EXPECT_EQ(Run("[ (*.tex) { dup length string copy dup deletefile } 20 string filenameforall ] length"),
            Strings({"3"}));
  EXPECT_FALSE(fs::exists(dir_ + "/one.tex"));
  EXPECT_TRUE(fs::exists(dir_ + "/three.log"));
}

TEST_F(SysOps, FilenameforallErrors) {
  testsupport::WriteFile(dir_ + "/a.txt", "");
  EXPECT_EQ(RunPS("(*) 5 20 string filenameforall"), Err(PS_Errors.typecheck));
  EXPECT_EQ(RunPS("(*) { } 20 string readonly filenameforall"), Err(PS_Errors.invalidaccess));
  EXPECT_EQ(RunPS("{ } 20 string filenameforall"), Err(PS_Errors.stackunderflow));
  // An error inside the procedure ends the walk and comes out as it was raised.
  EXPECT_EQ(RunPS("(*) { pop 1 0 div } 20 string filenameforall"), Err(PS_Errors.undefinedresult));
  // invalidaccess is raised again for filenameforall itself, with its operands back.
  EXPECT_EQ(RunPS("(*) { pop (x) readonly 0 1 put } 20 string filenameforall"), Err(PS_Errors.invalidaccess));
  EXPECT_EQ(Run("$error /command get"), Strings({".filenameforall."}));
}

TEST_F(SysOps, DeleteAndRenameFiles) {
  testsupport::WriteFile(dir_ + "/old", "data");
  testsupport::WriteFile(dir_ + "/taken", "other");
  EXPECT_EQ(RunPS("(old) (taken) renamefile"), Err(PS_Errors.ioerror));
  EXPECT_EQ(testsupport::ReadFile(dir_ + "/taken"), "other");
  EXPECT_EQ(RunPS("(missing) (new) renamefile"), Err(PS_Errors.ioerror));
  Run("(old) (new) renamefile");
  EXPECT_FALSE(fs::exists(dir_ + "/old"));
  EXPECT_EQ(testsupport::ReadFile(dir_ + "/new"), "data");
  Run("(new) deletefile");
  EXPECT_FALSE(fs::exists(dir_ + "/new"));
  EXPECT_EQ(RunPS("(new) deletefile"), Err(PS_Errors.ioerror));
  fs::create_directory(dir_ + "/folder");
  EXPECT_EQ(RunPS("(folder) deletefile"), Err(PS_Errors.ioerror));
  EXPECT_TRUE(fs::is_directory(dir_ + "/folder"));
  EXPECT_EQ(RunPS("5 deletefile"), Err(PS_Errors.typecheck));
}

TEST_F(SysOps, CurrentFolder) {
  fs::create_directory(dir_ + "/in");
  EXPECT_EQ(Run("(in) chdir 4096 string getcwd"), Strings({"(" + dir_ + "/in)"}));
  // A folder that does not exist leaves the current one.
  EXPECT_EQ(Run("(nowhere) chdir 4096 string getcwd"), Strings({"(" + dir_ + "/in)"}));
  // A buffer too short for the path is refused and left as it was.
  EXPECT_EQ(RunPS("/b (xyz) def b getcwd"), Err(PS_Errors.rangecheck));
  EXPECT_EQ(Run("b"), Strings({"(xyz)"}));
  EXPECT_EQ(RunPS("10 string readonly getcwd"), Err(PS_Errors.invalidaccess));
}

// ---- Texts the kernel hands out ----------------------------------------------------------------

TEST_F(Interp, LibraryTextsAreCopies) {
  ASSERT_EQ(RunPS("TEXMF.INI Varnel.INI"), 0);
  ASSERT_EQ(PS_VStackCount, 2);
  const char* common = TNSINIFile(0);
  ASSERT_NE(common, nullptr);
  const PSObject& s = PS_VStack[0];
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.value.bytes), s.length), common);
  EXPECT_NE(reinterpret_cast<const char*>(s.value.bytes), common);
  EXPECT_TRUE(s.tag & PS_GLOBAL);
  EXPECT_NE(reinterpret_cast<const char*>(PS_VStack[1].value.bytes), TNSINIFile(1));
  // gettime's text is the script's own each time.
  ASSERT_EQ(RunPS("gettime gettime"), 0);
  EXPECT_NE(PS_VStack[0].value.bytes, PS_VStack[1].value.bytes);
}

// ---- Resources --------------------------------------------------------------------------------

TEST_F(Interp, CategoryDirectoryComesWithTheFirstResourceOperator) {
  // The prolog defined its categories, so the directory exists, sized without dict_extrasize.
  ASSERT_NE(PS_CategoryDirectory, nullptr);
  EXPECT_EQ(PS_CategoryDirectory->maximum, 64);
  EXPECT_TRUE(PS_CategoryDirectory->flags & PS_DICT_GLOBAL);
  // A restore that takes systemdict's entry away does not lose the directory.
  ASSERT_EQ(RunPS("save systemdict /CategoryDirectory undef restore "
                  "save systemdict /CategoryDirectory undef /Generic /Category findresource pop "
                  "systemdict /CategoryDirectory known exch restore"),
            0);
  EXPECT_EQ(Stack(), Strings({"true"}));
}

TEST_F(Interp, UnknownCategoryIsReported) {
  MessageCapture messages;
  EXPECT_EQ(RunPS("/x /NoSuchCategoryHere findresource"), Err(PS_Errors.undefined));
  EXPECT_TRUE(messages.Has("WARNING: Unknown Category NoSuchCategoryHere")) << messages.lines().size();
  EXPECT_TRUE(messages.Has("Operand stack:"));
}

TEST_F(Interp, FindCategoryFromC) {
  EXPECT_NE(Find_Category(PS_name("Generic", 1), nullptr), nullptr);
  MessageCapture messages;
  int count = PS_VStackCount;
  EXPECT_EQ(Find_Category(PS_name("NotACategoryAtAll", 1), nullptr), nullptr);
  EXPECT_EQ(PS_VStackCount, count);
  EXPECT_TRUE(messages.Has("WARNING: Unknown Category NotACategoryAtAll"));
}

// ---- The dvips prologs -------------------------------------------------------------------------

// The graphics operators are not part of the kernel: these harmless stand-ins take the place of
// the few that the prologs call while they load (hps.pro reads the current matrix).
const char* const kGraphicsStandIns =
    "/matrix { [ 1 0 0 1 0 0 ] } def\n"
    "/currentmatrix { } def\n";

// Runs after the prologs: what they defined, and a few of their procedures that need no graphics.
// Ghostscript prints the same for these files.
const char* const kPrologChecks =
    "/ck { 40 string cvs print (\\n) print } def\n"
    "(tex ) print TeXDict /bop known TeXDict /eop known and ck\n"
    "TeXDict begin 39158280 55380996 1000 600 600 (a.dvi) @start Resolution ck IEn 65 get ck\n"
    "vsize 841.889 sub abs 0.01 lt ck @landscape isls ck end\n"
    "(special ) print TeXDict begin SDict begin @SpecialDefaults hs ck vs ck 250 @hscale hsc ck end end\n"
    "(color ) print TeXDict /GreenYellow known TeXDict /TeXcolorcmyk known and ck\n"
    "(texps ) print TeXDict begin 30 ObliqueSlant -0.57735 sub abs 0.0001 lt ck end\n"
    "(finclude ) print /fstore where { pop true } { false } ifelse ck\n"
    "(hps ) print HPSdict begin (abc) rfch ck (x) (file:doc.pdf#sec) splituri ck ck ck end\n"
    "(crop ) print userdict /bop-hook known ck\n"
    "(done) ck\n";
const char* const kPrologResults =
    "tex true\n600\nBT\ntrue\ntrue\nspecial 612\n792\n2.5\ncolor true\ntexps true\nfinclude true\n"
    "hps bc\nfalse\ndoc.pdf\nsec\ncrop true\ndone\n";

std::string Kpsewhich(const std::string& name) {
  testsupport::Child child =
      testsupport::Start({"/usr/bin/kpsewhich", "-format=PostScript header", name}, {}, false);
  std::string out;
  if (testsupport::Finish(child, &out) != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(DvipsPrologs, LoadThroughPshost) {
  if (!fs::exists("/usr/bin/kpsewhich")) GTEST_SKIP() << "no TeX Live";
  std::vector<std::string> prologs;
  for (const char* name : {"tex.pro", "special.pro", "color.pro", "texps.pro", "finclude.pro", "hps.pro", "crop.pro"}) {
    std::string path = Kpsewhich(name);
    ASSERT_FALSE(path.empty()) << name;
    prologs.push_back(path);
  }
  testsupport::Installation inst = testsupport::MakeInstallation("prologs", {"pshost"});
  fs::create_directories(inst.root + "/texmf/startup");
  fs::copy_file(testsupport::InstallationTree() + "/texmf/startup/PSKernel.ps",
                inst.root + "/texmf/startup/PSKernel.ps");
  testsupport::WriteFile(inst.root + "/standins.ps", kGraphicsStandIns);
  testsupport::WriteFile(inst.root + "/checks.ps", kPrologChecks);
  std::vector<std::string> argv = {inst.bin + "/pshost", inst.root + "/standins.ps"};
  argv.insert(argv.end(), prologs.begin(), prologs.end());
  argv.push_back(inst.root + "/checks.ps");
  testsupport::Child child = testsupport::Start(argv, inst.Environment(), true);
  std::string out;
  int status = testsupport::Finish(child, &out);
  testsupport::RemoveTree(inst.root);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, kPrologResults);
}

}  // namespace
