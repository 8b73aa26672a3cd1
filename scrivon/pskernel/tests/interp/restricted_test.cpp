// Restricted mode seen from C: the refused operators, the folders untrusted code may read and
// write, the protection of the system's dictionaries, nesting, the operators other sets mark, and
// the quit hook.  Every case also checks that trusted code is unaffected afterwards.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "interp.h"
#include "pskernel/psrestrict.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using it::Interp;
using it::RunPS;

int Err(uint32_t id) { return static_cast<int>(id); }

// The folders of the path cases, made once: TMPDIR points below the base while the cases run, so
// that the base itself (under the real temporary folder) is outside every readable folder.
struct Layout {
  std::string base, tmp, doc, out, secret, tree;
  ~Layout() {
    if (!base.empty()) testsupport::RemoveTree(base);
  }
};

const Layout& Folders() {
  static Layout l = [] {
    Layout f;
    f.base = fs::canonical(testsupport::MakeTempDir("psrestrict")).string();
    f.tmp = f.base + "/tmp";
    f.doc = f.base + "/doc";
    f.out = f.base + "/out";
    f.secret = f.base + "/secret";
    f.tree = f.base + "/tree";
    for (const std::string& d : {f.tmp, f.doc, f.out, f.secret, f.tree + "/tex"}) fs::create_directories(d);
    testsupport::WriteFile(f.doc + "/a.ps", "/fromdoc 7 def\n");
    testsupport::WriteFile(f.secret + "/s.txt", "secret\n");
    testsupport::WriteFile(f.tree + "/tex/t.tex", "tree\n");
    fs::create_directory_symlink("../secret", f.doc + "/up");
    fs::create_symlink("../secret/s.txt", f.doc + "/slink.txt");
    fs::create_symlink("../secret/new.txt", f.out + "/dangling");
    fs::create_directory_symlink("../secret", f.out + "/dirlink");
    fs::create_symlink(f.out + "/loop2", f.out + "/loop1");
    fs::create_symlink(f.out + "/loop1", f.out + "/loop2");
    return f;
  }();
  return l;
}

// A dictionary of the system's made before the protection, with a string, an array and a nested
// dictionary, so that the cases can reach each kind of protected body.
void ProtectOnce() { it::ProtectSystemOnce(); }

}  // namespace

// The protection runs at the first entry of the process: every test that enters untrusted code
// calls this first, so that rtest is protected whichever test runs first.
void it::ProtectSystemOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  // The first use of a resource operator makes the categories' directory.
  PS_exec_String("{ /Generic /Category findresource } stopped clear");
  ASSERT_EQ(PS_exec_String("systemdict begin /rtest 4 dict def rtest begin /s (abc) def /a [ 1 2 ] def "
                           "/d 2 dict def /w 2 dict def /p { 1 add } def end end"),
            0);
  PS_ProtectSystem();
}

namespace {

class Restricted : public Interp {
 protected:
  void SetUp() override {
    Interp::SetUp();
    ProtectOnce();
    const Layout& f = Folders();
    const char* tmp = getenv("TMPDIR");
    savedTmp_ = tmp ? tmp : "";
    hadTmp_ = tmp != nullptr;
    setenv("TMPDIR", f.tmp.c_str(), 1);
    const char* texmf = getenv("TEXMF");
    savedTexmf_ = texmf ? texmf : "";
    hadTexmf_ = texmf != nullptr;
    setenv("TEXMF", f.tree.c_str(), 1);
    PS_ClearAllowedFolders();
    PS_AllowReadFolder(f.doc.c_str());
    PS_AllowWriteFolder(f.out.c_str());
  }
  void TearDown() override {
    while (PS_IsUntrusted()) PS_LeaveUntrusted();
    PS_ClearAllowedFolders();
    if (hadTmp_) setenv("TMPDIR", savedTmp_.c_str(), 1); else unsetenv("TMPDIR");
    if (hadTexmf_) setenv("TEXMF", savedTexmf_.c_str(), 1); else unsetenv("TEXMF");
    Interp::TearDown();
  }

  // The name of the error code raises (stopped), or "ok".
  // Dictionaries a refused case left on the dictionary stack are taken off again.
  static std::string Outcome(const std::string& code) {
    int depth = PS_DictStack.depth;
    int r = RunPS("{ " + code + " } stopped { $error /errorname get } { /ok } ifelse");
    if (PS_DictStack.depth > depth) PS_DictStack.depth = depth;
    PS_GlobalMode = 0;
    if (r != 0) return "run failed";
    std::vector<std::string> s = it::Stack();
    if (s.empty()) return "empty";
    return s.back() == "/ok" ? "ok" : s.back();
  }
  static std::string Untrusted(const std::string& code) {
    PS_EnterUntrusted();
    std::string r = Outcome(code);
    PS_LeaveUntrusted();
    return r;
  }

 private:
  std::string savedTmp_, savedTexmf_;
  bool hadTmp_ = false, hadTexmf_ = false;
};

// ---- Refused operators -----------------------------------------------------------------------

TEST_F(Restricted, OperatorsThatReachPastTheDocumentAreRefused) {
  const char* cases[] = {
      "(ls) (r) pipefile",
      "(open) (x) () () 1 shellexecute",
      "100 string (x) () FindExecutable",
      "(v) (PSRESTRICT_VAR) setenv",
      "(/) chdir",
      "1 consolecodepage",
      "(f.ini) (s) (k) (v) setprofilestring",
      "(d) -2147483647 (k) RegSetValue",
      "(d) (n) -2147483647 (k) RegSetValueEx",
      "100 string (n) -2147483647 (k) RegQueryValueEx",
      "(v) (k) (s) TNSetValue",
      "(/tmp/x) TNSNewFile",
      "/PSRestrictParam 1 setoptparam",
      "1 dict /a 1 .forceput",
      "10 dynamicaldict freedict",
      "quit",
      // The library's management requests and the cache recycling, however written.
      "100 string (!Finish) TNSFind",
      "100 string (!trace) TNSFind",
      "100 string (!AutoDownload=ON) TNSFind",
      "100 string (!WaitPassMSG=ON) TNSFind",
      "100 string (*<tfm>cmr10) TNSFind",
  };
  for (const char* code : cases) EXPECT_EQ(Untrusted(code), "/invalidaccess") << code;
  EXPECT_EQ(getenv("PSRESTRICT_VAR"), nullptr);
}

TEST_F(Restricted, QueriesOfTheLibraryStayAllowed) {
  for (const char* code : {"100 string (?<$TEXMF>) TNSFind pop", "100 string (?\?<$TEXMF>) TNSFind pop",
                           "100 string (<tfm>surely-no-such-font) TNSFind pop", "100 string (TMPDIR) getenv"}) {
    std::string r = Untrusted(code);
    EXPECT_NE(r, "/invalidaccess") << code;
    EXPECT_NE(r, "run failed") << code;
  }
}

TEST_F(Restricted, TrustedCodeRunsTheSameOperatorsAfterwards) {
  EXPECT_EQ(Untrusted("1 dict dup /a 1 .forceput /a get"), "/invalidaccess");
  EXPECT_EQ(Outcome("1 dict dup /a 1 .forceput /a get 1 ne { stop } if"), "ok");
  EXPECT_EQ(Untrusted("10 dynamicaldict freedict"), "/invalidaccess");
  EXPECT_EQ(Outcome("10 dynamicaldict freedict"), "ok");
  // Whatever the operators themselves answer, trusted code is not refused.
  for (const char* code : {"(v) (PSRESTRICT_VAR2) setenv", "(true) (r) pipefile closefile",
                           "/PSRestrictParam 1 setoptparam"}) {
    std::string r = Outcome(code);
    EXPECT_NE(r, "/invalidaccess") << code;
    EXPECT_NE(r, "/invalidfileaccess") << code;
  }
}

// ---- Files by path ---------------------------------------------------------------------------

TEST_F(Restricted, PathsAreJudgedAfterLinksAndDotsAreResolved) {
  const Layout& f = Folders();
  struct Case {
    std::string path;
    int write;
    bool allowed;
  };
  const Case cases[] = {
      {f.doc + "/a.ps", 0, true},
      {f.doc, 0, true},
      {f.doc + "/./a.ps", 0, true},
      {f.doc + "/a.ps", 1, false},           // the document's folder is for reading
      {f.doc + "/new.ps", 1, false},
      {f.tree + "/tex/t.tex", 0, true},      // a TeX tree
      {f.tree + "/tex/t.tex", 1, false},
      {f.tmp + "/x.ps", 0, true},            // the temporary folder
      {f.tmp + "/x.ps", 1, false},
      {f.secret + "/s.txt", 0, false},
      {f.base, 0, false},
      {"/etc/passwd", 0, false},
      {f.doc + "/../secret/s.txt", 0, false},   // ".." escape
      {f.doc + "/up/s.txt", 0, false},          // folder link escape
      {f.doc + "/slink.txt", 0, false},         // file link escape
      {f.out + "/new.txt", 1, true},
      {f.out + "/new.txt", 0, true},             // what may be written may be read
      {f.out + "/sub/deeper/new.txt", 1, true},  // judged by the resolved parent
      {f.out + "/dangling", 1, false},           // a link to a file not there yet
      {f.out + "/dirlink/x.txt", 1, false},
      {f.out + "/../secret/x.txt", 1, false},
      {f.out + "/missing/../../secret/x.txt", 1, false},
      {f.out + "/loop1", 0, false},
      {f.out, 1, true},
  };
  PS_EnterUntrusted();
  for (const Case& c : cases) {
    int expected = c.allowed ? 0 : Err(PS_Errors.invalidfileaccess);
    EXPECT_EQ(PS_CheckFileAccess(c.path.c_str(), c.write), expected) << c.path << " write=" << c.write;
  }
  // A backslash is a folder separator as in the operators.
  std::string back = f.doc + "\\..\\secret\\s.txt";
  EXPECT_EQ(PS_CheckFileAccess(back.c_str(), 0), Err(PS_Errors.invalidfileaccess));
  // A relative path is judged from the current folder.
  std::string cwd = fs::current_path().string();
  ASSERT_EQ(chdir(f.doc.c_str()), 0);
  EXPECT_EQ(PS_CheckFileAccess("a.ps", 0), 0);
  EXPECT_EQ(PS_CheckFileAccess("../secret/s.txt", 0), Err(PS_Errors.invalidfileaccess));
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  PS_LeaveUntrusted();
  for (const Case& c : cases) EXPECT_EQ(PS_CheckFileAccess(c.path.c_str(), c.write), 0) << c.path;
}

TEST_F(Restricted, FileOperatorsCheckTheirPaths) {
  const Layout& f = Folders();
  std::string secret = "(" + f.secret + "/s.txt)";
  std::string escape = "(" + f.doc + "/up/s.txt)";
  std::string made = f.out + "/made.txt";
  EXPECT_EQ(Untrusted(secret + " (r) file"), "/invalidfileaccess");
  EXPECT_EQ(Untrusted(escape + " (r) file"), "/invalidfileaccess");
  EXPECT_EQ(Untrusted(escape + " run"), "/invalidfileaccess");
  EXPECT_EQ(Untrusted(secret + " status"), "/invalidfileaccess");
  EXPECT_EQ(Untrusted(secret + " fileisdir"), "/invalidfileaccess");
  EXPECT_EQ(Untrusted("(" + f.doc + "/written.txt) (w) file"), "/invalidfileaccess");
  EXPECT_EQ(Untrusted("(" + f.out + "/dangling) (a) file"), "/invalidfileaccess");
  EXPECT_EQ(Untrusted(secret + " deletefile"), "/invalidfileaccess");
  EXPECT_EQ(Untrusted("(" + f.out + "/x) " + secret + " renamefile"), "/invalidfileaccess");
  EXPECT_EQ(Untrusted(secret + " (" + f.out + "/x) renamefile"), "/invalidfileaccess");
  EXPECT_EQ(Untrusted("(" + f.secret + "/newdir) mkdir"), "/invalidfileaccess");
  EXPECT_EQ(Untrusted("(" + f.secret + "/*) { } 100 string filenameforall"), "/invalidfileaccess");
  EXPECT_EQ(Untrusted("(" + f.base + "/*/s.txt) { } 100 string filenameforall"), "/invalidfileaccess");
  EXPECT_EQ(Untrusted(secret + " 8 unistring idecrun"), "/invalidfileaccess");
  EXPECT_TRUE(fs::exists(f.secret + "/s.txt"));
  EXPECT_FALSE(fs::exists(f.doc + "/written.txt"));
  EXPECT_FALSE(fs::exists(f.secret + "/new.txt"));

  // Allowed: reading the document, a file made in the write folder and read back.
  EXPECT_EQ(Untrusted("(" + f.doc + "/a.ps) run fromdoc 7 ne { stop } if"), "ok");
  EXPECT_EQ(Untrusted("(" + made + ") (w) file dup (made) writestring closefile "
                      "(" + made + ") (r) file dup 10 string readstring pop exch closefile (made) ne { stop } if"),
            "ok");
  EXPECT_EQ(testsupport::ReadFile(made), "made");
  testsupport::WriteFile(made, "made");
  EXPECT_EQ(Untrusted("(" + f.tree + "/tex/t.tex) status { pop pop pop pop } { stop } ifelse"), "ok");
  // The folder operators are let through where the host allows writing (whatever they answer).
  for (const std::string& code :
       {"(" + f.out + "/newdir/sub) mkdir", "(" + made + ") (" + f.out + "/moved.txt) renamefile",
        "(" + f.out + "/moved.txt) deletefile", "(" + f.doc + "/*) { pop } 100 string filenameforall",
        "(" + f.out + "/made.txt) fileisdir pop"}) {
    std::string r = Untrusted(code);
    EXPECT_NE(r, "/invalidfileaccess") << code;
    EXPECT_NE(r, "/invalidaccess") << code;
  }
  // Type errors stay the operators' own.
  EXPECT_EQ(Untrusted("1 (r) file"), "/typecheck");
  EXPECT_EQ(Untrusted(secret + " (rb) file"), "/invalidaccess");

  // Trusted afterwards: the same file opens.
  EXPECT_EQ(Outcome(secret + " (r) file closefile"), "ok");
}

// ---- The system's dictionaries ---------------------------------------------------------------

TEST_F(Restricted, SystemDictionariesCannotBeChangedByUntrustedCode) {
  const char* refused[] = {
      "systemdict /rx 1 put",
      "systemdict begin /rx 1 def end",
      "/add 5 store",
      "systemdict /rtest undef",
      "1 dict systemdict copy",
      "errordict /typecheck get 0 null put",
      "systemdict /store get 0 null put",
      "rtest /d get /k 1 put",
      "rtest /d get begin /k 1 def end",
      "rtest /s get 0 65 put",
      "rtest /s get 1 2 getinterval 0 65 put",
      "rtest /s get 1 (z) putinterval",
      "(q) rtest /s get copy",
      "5 rtest /s get cvs",
      "rtest /s get 1 2 getinterval /NullEncode filter",
      "rtest /a get 0 5 put",
      "7 8 rtest /a get astore",
      "rtest /a get dictstack",
      "rtest /a get execstack",
      "rtest /p get bind",
      "rtest /p get 0 null put",
      "systemdict readonly",
      "systemdict cvlit",
      "systemdict noaccess",
      "systemdict readwriteaccess",
      "rtest /s get readwriteaccess",
      "(abc) readonly readwriteaccess",   // any restriction stays
      "/store load readwriteaccess",
  };
  PS_EnterUntrusted();
  for (const char* code : refused) EXPECT_EQ(Outcome(code), "/invalidaccess") << code;
  // Untrusted code keeps its own space.
  const char* allowed[] = {
      "/rx 1 def rx 1 ne { stop } if",
      "userdict /ry 2 put",
      "/rx 3 store",
      "$error /newerror false put",
      "systemdict 500 dict copy pop",
      "rtest /s get 10 string copy 0 65 put",
      "(abc) readwriteaccess pop",
      "3 dict dup /k 1 put readonly pop",
      "rtest /s get 0 get 97 ne { stop } if",
      "10 rtest /a get aload pop pop pop pop",
  };
  for (const char* code : allowed) EXPECT_EQ(Outcome(code), "ok") << code;
  PS_LeaveUntrusted();

  // Nothing changed, and trusted code still changes them as before.
  EXPECT_EQ(Outcome("rtest /s get (abc) ne { stop } if systemdict /rx known { stop } if"), "ok");
  EXPECT_EQ(Outcome("systemdict /rx 1 put systemdict /rx undef rtest /s get 0 65 put rtest /s get 0 97 put"), "ok");
  EXPECT_EQ(Outcome("systemdict begin /rx 1 def end systemdict /rx undef errordict /typecheck get pop"), "ok");
  EXPECT_EQ(Outcome("systemdict wcheck not { stop } if"), "ok");
  RunPS("userdict /rx undef userdict /ry undef");
}

// Producers' prologs install handlers of their own (`errordict /nocurrentpoint {...} put`): a
// document gets an errordict of its own, whose handlers run for its errors and never for the
// host's, and whose procedures from the host stay sealed.
TEST_F(Restricted, DocumentsInstallErrorHandlersOfTheirOwn) {
  RunPS("/rhost errordict /typecheck get def");
  EXPECT_EQ(Untrusted("errordict /typecheck { pop pop pop /rhandled true def } put "
                      "1 (a) add rhandled true ne { stop } if"),
            "ok");
  // The host's errordict is untouched: its typecheck still stops.
  EXPECT_EQ(Outcome("1 (a) add"), "/typecheck");
  EXPECT_EQ(Outcome("errordict /typecheck get /rhost load ne { stop } if"), "ok");
  // A later untrusted run of the same document keeps its handler, as it keeps its definitions.
  EXPECT_EQ(Untrusted("1 (a) add"), "ok");
  // The procedures that come from the host stay sealed.
  EXPECT_EQ(Untrusted("errordict /rangecheck get 0 null put"), "/invalidaccess");
  EXPECT_EQ(Untrusted("/rhost load 0 null put"), "/invalidaccess");
  // The host's handler given back is the host's again.
  EXPECT_EQ(Untrusted("errordict /typecheck /rhost load put 1 (a) add"), "/typecheck");
  EXPECT_EQ(Outcome("1 (a) add"), "/typecheck");
  RunPS("userdict /rhandled undef userdict /rhost undef");
}

TEST_F(Restricted, DocumentsSetPrinterFlagsOfTheirOwn) {
  EXPECT_EQ(Untrusted("statusdict /rflag true put statusdict /rflag get true ne { stop } if"), "ok");
  EXPECT_EQ(Untrusted("systemdict /statusdict get /rflag true put"), "/invalidaccess");
  EXPECT_EQ(Outcome("statusdict /rflag known { stop } if"), "ok");
}

TEST_F(Restricted, ResourceCategoriesKeepTheirKeysButTakeNewOnes) {
  if (Outcome("CategoryDirectory length 0 eq { stop } if") != "ok")
    GTEST_SKIP() << "no resource categories before the protection";
  const std::string firstCategory = "CategoryDirectory { exch pop exit } forall";
  PS_EnterUntrusted();
  EXPECT_EQ(Outcome("CategoryDirectory dup { pop exit } forall 1 dict put"), "/invalidaccess");
  EXPECT_EQ(Outcome("CategoryDirectory dup { pop exit } forall undef"), "/invalidaccess");
  EXPECT_EQ(Outcome(firstCategory + " dup { pop exit } forall null put"), "/invalidaccess");
  EXPECT_EQ(Outcome(firstCategory + " /rtestkey 1 put"), "ok");
  EXPECT_EQ(Outcome("CategoryDirectory /rtestcat true setglobal 1 dict false setglobal put"), "ok");
  // Defining into the category of categories goes past the operators' stores.
  EXPECT_EQ(Outcome("CategoryDirectory { pop exit } forall 1 dict /Category defineresource"), "/invalidaccess");
  PS_LeaveUntrusted();
  EXPECT_EQ(Outcome(firstCategory + " /rtestkey undef CategoryDirectory /rtestcat undef"), "ok");
}

TEST_F(Restricted, AHostLeavesADictionaryWritable) {
  ASSERT_EQ(RunPS("rtest /w get"), 0);
  ASSERT_EQ(PS_VStackCount, 1);
  PSDict* w = PS_VStack[0].value.dict;
  EXPECT_EQ(Untrusted("rtest /w get /k 1 put"), "/invalidaccess");
  PS_LeaveWritable(w);
  EXPECT_EQ(Untrusted("rtest /w get /k 1 put rtest /w get /k get 1 ne { stop } if"), "ok");
  EXPECT_EQ(Untrusted("rtest /w 1 put"), "/invalidaccess");  // its holder stays protected
}

TEST_F(Restricted, InternaldictGivesDocumentsADictionaryOfTheirOwn) {
  // The fonts a document loads keep their flex procedures there; the system's stays sealed.
  EXPECT_EQ(Untrusted("1183615869 internaldict dup /FlxProc 7 put /FlxProc get 7 ne { stop } if"), "ok");
  EXPECT_LT(PS_known(PS_InternalDict, PS_name("FlxProc", 1)), 0);
  EXPECT_GE(PS_known(PS_DocumentInternalDict, PS_name("FlxProc", 1)), 0);
  EXPECT_EQ(Outcome("1183615869 internaldict /FlxProc known { stop } if"), "ok");
  PS_undef(PS_DocumentInternalDict, PS_name("FlxProc", 1));
}

TEST_F(Restricted, DocumentsDefineResourcesOfTheirOwn) {
  if (Outcome("CategoryDirectory /ProcSet known not { stop } if") != "ok") GTEST_SKIP() << "no ProcSet category";
  EXPECT_EQ(Untrusted("/rtestset 2 dict /ProcSet defineresource pop /rtestset /ProcSet findresource type "
                      "/dicttype ne { stop } if"),
            "ok");
  EXPECT_EQ(Untrusted("true setglobal /rtestgset 2 dict /ProcSet defineresource pop false setglobal "
                      "/rtestgset /ProcSet findresource pop"),
            "ok");
  EXPECT_EQ(Outcome("/rtestset /ProcSet undefineresource /rtestgset /ProcSet undefineresource"), "ok");
}

// ---- Nesting, entry points, other sets, quit ------------------------------------------------

// The host's userdict is sealed at every outermost entry: what the host made between two entries
// (a page's procedures, a header's strings) is sealed at the next, with what the entries before
// sealed, also across entries that added nothing.
TEST_F(Restricted, HostValuesMadeBetweenEntriesAreSealedAtTheNext) {
  for (int round = 0; round < 3; round++) {
    const std::string k = std::to_string(round);
    RunPS(("userdict /hs" + k + " (abc) put userdict /ha" + k + " [1 2 3] put").c_str());
    for (int again = 0; again < 2; again++) {
      PS_EnterUntrusted();
      for (int r = 0; r <= round; r++) {
        const std::string n = std::to_string(r);
        EXPECT_EQ(Outcome(("hs" + n + " 0 65 put").c_str()), "/invalidaccess") << round << " " << r;
        EXPECT_EQ(Outcome(("ha" + n + " 1 null put").c_str()), "/invalidaccess") << round << " " << r;
      }
      EXPECT_EQ(Outcome("(abc) 0 65 put [1 2] 0 null put"), "ok");
      PS_LeaveUntrusted();
    }
  }
  EXPECT_EQ(Outcome("hs2 0 65 put hs2 (Abc) ne { stop } if"), "ok");
  for (int r = 0; r < 3; r++) {
    const std::string n = std::to_string(r);
    RunPS(("userdict /hs" + n + " undef userdict /ha" + n + " undef").c_str());
  }
}

TEST_F(Restricted, EnterAndLeaveNest) {
  EXPECT_FALSE(PS_IsUntrusted());
  PS_EnterUntrusted();
  PS_EnterUntrusted();
  PS_LeaveUntrusted();
  EXPECT_TRUE(PS_IsUntrusted());
  EXPECT_EQ(Outcome("1 dict /a 1 .forceput"), "/invalidaccess");
  // An untrusted run inside untrusted code leaves the outer one untrusted, whatever its result.
  EXPECT_NE(PS_exec_StringUntrusted("1 (a) add"), 0);
  EXPECT_TRUE(PS_IsUntrusted());
  PS_LeaveUntrusted();
  EXPECT_FALSE(PS_IsUntrusted());
  PS_LeaveUntrusted();  // one Leave too many changes nothing
  EXPECT_FALSE(PS_IsUntrusted());
  PS_EnterUntrusted();
  EXPECT_TRUE(PS_IsUntrusted());
  PS_LeaveUntrusted();
  EXPECT_EQ(Outcome("1 dict /a 1 .forceput"), "ok");
}

TEST_F(Restricted, UntrustedEntryPointsLeaveWhateverTheResult) {
  const Layout& f = Folders();
  EXPECT_EQ(PS_exec_StringUntrusted("systemdict /rx 1 put"), Err(PS_Errors.invalidaccess));
  EXPECT_FALSE(PS_IsUntrusted());
  EXPECT_EQ(PS_exec_StringUntrusted("/rz 1 def"), 0);
  std::string file = f.doc + "/bad.ps";
  testsupport::WriteFile(file, "(" + f.secret + "/s.txt) (r) file\n");
  EXPECT_EQ(PS_exec_FileUntrusted(file.c_str()), Err(PS_Errors.invalidfileaccess));
  EXPECT_FALSE(PS_IsUntrusted());
  EXPECT_NE(PS_exec_FileUntrusted((f.doc + "/no-such.ps").c_str()), 0);
  EXPECT_FALSE(PS_IsUntrusted());
  EXPECT_EQ(PS_exec_File(file.c_str()), 0);  // trusted, the same file runs
  RunPS("clear userdict /rz undef");
}

TEST_F(Restricted, OtherSetsMarkTheirOwnOperators) {
  uint32_t code = PS_opcode(3, 4);
  PS_RestrictOperator(code);
  EXPECT_EQ(Untrusted("third.four"), "/invalidaccess");
  EXPECT_EQ(Untrusted("third.three pop"), "ok");
  EXPECT_EQ(PS_RestrictedRefuses(code), 0);  // trusted
  EXPECT_EQ(Outcome("third.four 4 ne { stop } if"), "ok");
}

TEST_F(Restricted, ASetsRowsTellWhatIsRefused) {
  // Set 4 (optable_test.cpp): rows.nomemory refused, rows.broken judged (a name on top refused).
  EXPECT_EQ(Untrusted("5 rows.nomemory"), "/invalidaccess");
  EXPECT_EQ(Untrusted("/n rows.broken"), "/invalidaccess");
  EXPECT_EQ(Untrusted("rows.broken"), "/unregistered");  // judged, run, and its exception caught
  EXPECT_EQ(Outcome("5 rows.nomemory"), "/VMerror");     // trusted
}

int g_quitCalls = 0;
int g_quitAnswer = 0;
int QuitHook() {
  g_quitCalls++;
  return g_quitAnswer;
}

TEST_F(Restricted, QuitGoesThroughTheHostAndIsRefusedWhileUntrusted) {
  PS_SetQuitHook(QuitHook);
  g_quitCalls = 0;
  g_quitAnswer = 0;
  EXPECT_EQ(Outcome("quit"), "ok");  // the hook declined to end the process: quit goes on
  EXPECT_EQ(g_quitCalls, 1);
  g_quitAnswer = Err(PS_Errors.rangecheck);
  EXPECT_EQ(Outcome("quit"), "/rangecheck");
  EXPECT_EQ(g_quitCalls, 2);
  EXPECT_EQ(Untrusted("quit"), "/invalidaccess");
  PS_EnterUntrusted();
  EXPECT_EQ(PS_quit(), Err(PS_Errors.invalidaccess));
  PS_LeaveUntrusted();
  EXPECT_EQ(g_quitCalls, 2);
  PS_SetQuitHook(nullptr);
}

}  // namespace
