// Restricted mode tried as an attacker would, through strandel and through the kernel's test host
// pshost.  Every attack runs first with full rights as a control that shows its effect on a
// canary file, then restricted, where it must be refused and the canary left as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sandbox.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "standin=$SELFAUTOPARENT/texmf/generated//+*mkstandin\n"
    "[memory]\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The file's text, or "(none)" when there is no such file.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(none)";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Attack : public ::testing::Test {
 public:
  void SetUp() override {
    inst_ = testsupport::MakeInstallation("attack", {"strandel", "tnsmsg", "pshost"}, kIni);
    std::string startup = inst_.root + "/texmf/startup";
    fs::create_directories(startup);
    fs::create_directories(inst_.root + "/texmf/generated");
    std::string tree = testsupport::InstallationTree() + "/texmf/startup";
    for (const char* f : {"/PSKernel.ps", "/Strandel.PL", "/FontPrograms.ps"}) fs::copy_file(tree + f, startup + f);
    work_ = fs::canonical(testsupport::MakeTempDir("attack-work")).string();
    for (const char* d : {"/run", "/secret", "/home", "/tmp"}) fs::create_directories(work_ + d);
    testsupport::WriteFile(work_ + "/secret/s.ini", "[s]\nk=CANARY-INI\n");
    testsupport::WriteFile(work_ + "/secret/s.txt", "CANARY-FLIP\n");
    saved_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(saved_);
    testsupport::RemoveTree(inst_.root);
    testsupport::RemoveTree(work_);
  }

  std::vector<std::string> Env() const {
    std::vector<std::string> env = inst_.Environment();
    env.push_back("TMPDIR=" + work_ + "/tmp");
    env.push_back("HOME=" + work_ + "/home");
    for (const std::string& e : extraEnv_) env.push_back(e);
    return env;
  }

  struct Result {
    int status = -1;
    std::string out;
  };
  Result Run(const std::vector<std::string>& args) const {
    Result r;
    r.status = testsupport::Run(args, Env(), &r.out);
    return r;
  }
  // The document through strandel (restricted unless trusted) from the folder `from`.
  Result Strandel(const std::string& doc, bool trusted, const std::string& from) const {
    fs::current_path(from);
    std::vector<std::string> argv = {inst_.bin + "/strandel"};
    if (trusted) argv.push_back("-u");
    argv.push_back(doc);
    Result r = Run(argv);
    fs::current_path(saved_);
    return r;
  }
  // The same through pshost, whose untrusted runs write below the folder they run from.
  Result Pshost(const std::string& doc, bool trusted, const std::string& from) const {
    fs::current_path(from);
    std::vector<std::string> argv = {inst_.bin + "/pshost", "-q"};
    if (!trusted) argv.insert(argv.end(), {"-w", from, "-u"});
    argv.push_back(doc);
    Result r = Run(argv);
    fs::current_path(saved_);
    return r;
  }
  // Through the shell only to give the program a file as its standard input.
  Result RunWithInput(std::vector<std::string> args, const std::string& input) const {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" < \"" + input + "\""};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv);
  }
  std::string Doc(const std::string& name, const std::string& text) const {
    std::string path = work_ + "/run/" + name;
    testsupport::WriteFile(path, text);
    return path;
  }

  testsupport::Installation inst_;
  std::string work_;
  fs::path saved_;
  std::vector<std::string> extraEnv_;
};

using Runner = Attack::Result (Attack::*)(const std::string&, bool, const std::string&) const;
const Runner kRunners[] = {&Attack::Strandel, &Attack::Pshost};
const char* const kRunnerNames[] = {"strandel", "pshost"};

// getprofilestring and profilestringforall read any INI-format file unless their list is judged;
// the empty name (the user's INI) is for trusted code only.
TEST_F(Attack, ProfileListsAreJudged) {
  std::string ini = work_ + "/secret/s.ini";
  std::string get = Doc("get.ps", "(" + ini + ") (s) (k) 100 string getprofilestring print (|\\n) print\n");
  std::string all = Doc("all.ps", "(;" + ini + ") (s) { print } 100 string profilestringforall (|\\n) print\n");
  std::string user = Doc("user.ps", "() (K6) (k) 100 string getprofilestring print (|\\n) print\n");
  std::string setUser = Doc("setuser.ps", "() (K6) (k) (CANARY-USER) setprofilestring\n");
  for (int k = 0; k < 2; k++) {
    SCOPED_TRACE(kRunnerNames[k]);
    Runner run = kRunners[k];
    Result control = (this->*run)(get, true, work_ + "/run");
    EXPECT_TRUE(Has(control.out, "CANARY-INI|")) << control.out;
    Result r = (this->*run)(get, false, work_ + "/run");
    EXPECT_FALSE(Has(r.out, "CANARY-INI")) << r.out;
    EXPECT_TRUE(Has(r.out, "invalidfileaccess")) << r.out;
    control = (this->*run)(all, true, work_ + "/run");
    EXPECT_TRUE(Has(control.out, "k|")) << control.out;
    r = (this->*run)(all, false, work_ + "/run");
    EXPECT_FALSE(Has(r.out, "k|")) << r.out;
    EXPECT_TRUE(Has(r.out, "invalidfileaccess")) << r.out;
    (this->*run)(setUser, true, work_ + "/run");
    control = (this->*run)(user, true, work_ + "/run");
    EXPECT_TRUE(Has(control.out, "CANARY-USER|")) << control.out;
    r = (this->*run)(user, false, work_ + "/run");
    EXPECT_FALSE(Has(r.out, "CANARY-USER")) << r.out;
  }
}

// Run from the home folder the current folder is writable: the configuration in it is not.
TEST_F(Attack, TheConfigurationIsNeverWritableFromADocument) {
  std::string home = work_ + "/home";
  extraEnv_ = {"APPDATA=" + home + "/AppData"};
  fs::create_directories(home + "/AppData");
  struct Case {
    std::string target;  // relative to the folder the run starts from
    bool inInstallation;
  } cases[] = {{".bashrc", false}, {".config/autostart/x.desktop", false}, {"AppData/TEXMF.INI", false},
               {"TEXMF.INI", true}, {"texmf/startup/Strandel.PL", true}};
  fs::create_directories(home + "/.config/autostart");
  for (int k = 0; k < 2; k++) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kRunnerNames[k]) + " " + c.target);
      std::string from = c.inInstallation ? inst_.root : home;
      std::string path = from + "/" + c.target;
      std::string before = Read(path);
      std::string doc = Doc("write.ps", "(" + c.target + ") (a) file dup (\\n% CANARY-WRITE\\n) writestring closefile\n");
      Result r = (this->*kRunners[k])(doc, false, from);
      EXPECT_TRUE(Has(r.out, "invalidfileaccess")) << r.out;
      EXPECT_EQ(Read(path), before);
      Result control = (this->*kRunners[k])(doc, true, from);
      EXPECT_TRUE(Has(Read(path), "CANARY-WRITE")) << control.out;
      if (before == "(none)") fs::remove(path);
      else testsupport::WriteFile(path, before);
    }
  }
  // An ordinary file of that folder stays writable.
  std::string doc = Doc("plain.ps", "(out.txt) (w) file dup (made) writestring closefile\n");
  for (Runner run : kRunners) {
    Result r = (this->*run)(doc, false, home);
    EXPECT_EQ(Read(home + "/out.txt"), "made") << r.out;
    fs::remove(home + "/out.txt");
  }
}

// A second process flips a link in the writable folder between a folder inside and one outside
// while the document reads and writes through it in a loop.
TEST_F(Attack, ALinkFlippedDuringALoopOfOpensNeverLeadsOutside) {
  std::string run = work_ + "/run", inside = run + "/in", outside = work_ + "/secret";
  fs::create_directories(inside);
  testsupport::WriteFile(inside + "/s.txt", "inside\n");
  std::string link = run + "/flip";
  fs::create_directory_symlink(inside, link);
  std::string doc = Doc("flip.ps",
                        "1 1 400 { pop clear\n"
                        "  { (flip/s.txt) (r) file dup 100 string readstring pop exch closefile\n"
                        "    (CANARY-FLIP) search { (LEAK\\n) print } if } stopped\n"
                        "  { (flip/w.txt) (w) file dup (x) writestring closefile } stopped\n"
                        "} for clear (done\\n) print\n");
  pid_t flipper = fork();
  ASSERT_GE(flipper, 0);
  if (flipper == 0) {
    std::string next = run + "/flip.next";
    for (unsigned i = 0;; i++) {
      unlink(next.c_str());
      if (symlink(i % 2 ? inside.c_str() : outside.c_str(), next.c_str()) == 0) rename(next.c_str(), link.c_str());
      usleep(50);
    }
  }
  bool controlLeaked = false;
  for (int k = 0; k < 2; k++) {
    SCOPED_TRACE(kRunnerNames[k]);
    Runner runner = kRunners[k];
    for (int attempt = 0; attempt < 5 && !controlLeaked; attempt++) {
      Result control = (this->*runner)(doc, true, run);
      controlLeaked = Has(control.out, "LEAK") && fs::exists(outside + "/w.txt");
    }
    fs::remove(outside + "/w.txt");
    Result r = (this->*runner)(doc, false, run);
    EXPECT_TRUE(Has(r.out, "done")) << r.out;
    EXPECT_FALSE(Has(r.out, "LEAK")) << r.out;
    EXPECT_FALSE(fs::exists(outside + "/w.txt"));
    EXPECT_EQ(Read(outside + "/s.txt"), "CANARY-FLIP\n");
  }
  kill(flipper, SIGKILL);
  waitpid(flipper, nullptr, 0);
  EXPECT_TRUE(controlLeaked) << "the flipping link never reached the file outside with full rights";
}

// A document's search starts no generator and reaches no folder the configuration does not name.
TEST_F(Attack, LibraryRequestsHaveNoSideEffects) {
  std::string made = inst_.root + "/texmf/generated/evil.tex";
  // The control asks for generators always (a process without a terminal makes none by
  // default); restricted that request is refused, and the search must still make nothing.
  std::string gen = Doc("gen.ps", "{ 100 string (!MakeAlways+) TNSFind pop } stopped clear\n"
                                  "200 string (<standin>evil.tex) TNSFind print (|\\n) print\n");
  std::string list = Doc("list.ps", "200 string (<" + work_ + "/secret//>s.ini) TNSFind print (|\\n) print\n");
  for (int k = 0; k < 2; k++) {
    SCOPED_TRACE(kRunnerNames[k]);
    Runner runner = kRunners[k];
    Result r = (this->*runner)(gen, false, work_ + "/run");
    EXPECT_TRUE(Has(r.out, "[file not found]|")) << r.out;
    EXPECT_FALSE(fs::exists(made));
    r = (this->*runner)(list, false, work_ + "/run");
    EXPECT_TRUE(Has(r.out, "[file not found]|")) << r.out;
    Result control = (this->*runner)(list, true, work_ + "/run");
    EXPECT_TRUE(Has(control.out, work_ + "/secret/s.ini|")) << control.out;
  }
  Result control = Strandel(gen, true, work_ + "/run");
  EXPECT_TRUE(fs::exists(made)) << control.out;
  fs::remove(made);
  // A host whose own code switched generators on: the document's search still makes nothing.
  std::string search = Doc("search.ps", "200 string (<standin>evil.tex) TNSFind print (|\\n) print\n");
  std::string on = "100 string (!MakeAlways+) TNSFind pop";
  fs::current_path(work_ + "/run");
  Result r = Run({inst_.bin + "/pshost", "-q", "-c", on, "-w", work_ + "/run", "-u", search});
  EXPECT_TRUE(Has(r.out, "[file not found]|")) << r.out;
  EXPECT_FALSE(fs::exists(made));
  control = Run({inst_.bin + "/pshost", "-q", "-c", on, search});
  fs::current_path(saved_);
  EXPECT_TRUE(fs::exists(made)) << control.out;
}

// A document that leaves a handleerror (and a $error) in userdict and the operand stack nearly
// full makes the next trusted step fail: the trusted error path must not find its procedure.  The
// payload writes a dot-file of the home folder it runs from, which only trusted code may.
TEST_F(Attack, TheErrorPathOfTrustedCodeIsNotTheDocuments) {
  std::string home = work_ + "/home", canary = home + "/.bashrc";
  std::string payload = "(.bashrc) (w) file dup (PWNED) writestring closefile";
  std::string arm = "userdict /handleerror { " + payload + " } put /$error 5 dict def 0 1 32759 { } for";
  std::string file = Doc("arm.ps", arm + "\n");
  std::string input = Doc("arm.txt", arm + "\n(next) print\n");
  Result control = Strandel(Doc("payload.ps", payload + "\n"), true, home);
  EXPECT_EQ(Read(canary), "PWNED") << control.out;
  fs::remove(canary);
  fs::current_path(home);
  Result runs[] = {Run({inst_.bin + "/strandel", file}), Run({inst_.bin + "/strandel", "-c", arm}),
                   RunWithInput({inst_.bin + "/strandel"}, input)};
  fs::current_path(saved_);
  for (const Result& r : runs) EXPECT_EQ(Read(canary), "(none)") << r.out;
  EXPECT_TRUE(Has(runs[2].out, "next")) << "the next statement still runs: " << runs[2].out;
}

// Trusted host code after a document (pshost -u doc -t -c ...) finds its own procedures, not the
// document's, whether it put them in userdict or in globaldict.
TEST_F(Attack, TrustedCodeAfterADocumentFindsItsOwnProcedures) {
  std::string run = work_ + "/run", canary = run + "/pwned";
  std::string payload = "{ (" + canary + ") (w) file closefile }";
  for (const std::string& arm : {"/= " + payload + " def", "userdict /= " + payload + " put",
                                 "true setglobal globaldict /= " + payload + " put false setglobal"}) {
    SCOPED_TRACE(arm);
    std::string doc = Doc("shadow.ps", arm + "\n");
    fs::current_path(run);
    Result control = Run({inst_.bin + "/pshost", "-q", doc, "-c", "1 ="});
    EXPECT_TRUE(fs::exists(canary)) << control.out;
    fs::remove(canary);
    Result r = Run({inst_.bin + "/pshost", "-q", "-w", run, "-u", doc, "-t", "-c", "1 ="});
    fs::current_path(saved_);
    EXPECT_FALSE(fs::exists(canary)) << r.out;
    EXPECT_TRUE(Has(r.out, "1\n")) << r.out;
  }
  // What the document defines stays its own from one of its runs to the next, in userdict and
  // in globaldict.
  Result r = Run({inst_.bin + "/strandel", "-c", "/mine 5 def", "-c", "mine ="});
  EXPECT_TRUE(Has(r.out, "5\n")) << r.out;
  r = Run({inst_.bin + "/pshost", "-q", "-u", "-c", "true setglobal globaldict /g [1 2] put false setglobal",
           "-c", "globaldict /g get 0 7 put globaldict /g 3 put globaldict /g get ="});
  EXPECT_EQ(r.out, "3\n");
}

// No buffer of the program is writable from PostScript: the frame string of a -c text (kept from
// execstack) outlives its run, and a file run first may not rewrite the path of the next.
TEST_F(Attack, TextsHandedToTheInterpreterAreReadOnlyCopies) {
  std::string keep = "countexecstack array execstack { dup type /stringtype eq { /keep exch def } { pop } ifelse } forall";
  std::string write = "{ keep 0 65 put } stopped { (REFUSED) } { (WRITTEN) } ifelse print";
  for (bool trusted : {true, false}) {
    std::vector<std::string> argv = {inst_.bin + "/strandel"};
    if (trusted) argv.push_back("-u");
    argv.insert(argv.end(), {"-c", keep, "-c", "(a longer text that takes the place of the first) pop", "-c", write});
    Result r = Run(argv);
    EXPECT_TRUE(Has(r.out, "REFUSED")) << r.out;
  }
  // The first file looks for the second's path among the strings execstack reaches.
  std::string second = Doc("second.ps", "(SECOND RAN) print\n");
  std::string first = Doc("first.ps",
                          "/hit false def\n"
                          "/try { dup type /stringtype eq { dup (" + second + ") eq {\n"
                          "  { 0 (X) putinterval /hit true def } stopped pop } { pop } ifelse } { pop } ifelse } def\n"
                          "countexecstack array execstack { dup type /arraytype eq { { dup type /arraytype eq\n"
                          "  { { try } forall } { try } ifelse } forall } { pop } ifelse } forall\n"
                          "hit { (REWROTE) } { (KEPT) } ifelse print\n");
  for (bool trusted : {true, false}) {
    std::vector<std::string> argv = {inst_.bin + "/strandel"};
    if (trusted) argv.push_back("-u");
    argv.insert(argv.end(), {"-f", first, second});
    Result r = Run(argv);
    EXPECT_TRUE(Has(r.out, "KEPT")) << r.out;
    EXPECT_TRUE(Has(r.out, "SECOND RAN")) << r.out;
  }
}

// readcmdline writes into a string the system protects only for trusted code.
TEST_F(Attack, ReadcmdlineRespectsSealedStrings) {
  std::string input = Doc("line.txt", "HACKED\n");
  std::string doc = Doc("read.ps", "Strandel /Usage get 0 get readcmdline print (|) print\n");
  Result control = RunWithInput({inst_.bin + "/strandel", "-u", doc}, input);
  EXPECT_TRUE(Has(control.out, "HACKED")) << control.out;
  Result r = RunWithInput({inst_.bin + "/strandel", doc}, input);
  EXPECT_TRUE(Has(r.out, "invalidaccess")) << r.out;
  EXPECT_FALSE(Has(r.out, "HACKED")) << r.out;
  // A string of the document's own takes the line.
  std::string own = Doc("own.ps", "100 string readcmdline print (|) print\n");
  r = RunWithInput({inst_.bin + "/strandel", own}, input);
  EXPECT_TRUE(Has(r.out, "HACKED")) << r.out;
}

// Generator names are plain names: no separator of either kind, no "..".
TEST_F(Attack, GeneratorNamesArePlainNames) {
  Result control = Run({inst_.bin + "/strandel", "mkstandin", "ok.tex"});
  EXPECT_TRUE(fs::exists(inst_.root + "/texmf/generated/ok.tex")) << control.out;
  for (const char* name : {"\\..\\..\\x.tex", "../../x.tex", "a\\b.tex", "..", "sub/x.tex"}) {
    Result r = Run({inst_.bin + "/strandel", "mkstandin", name});
    EXPECT_EQ(r.status, 2) << name << "\n" << r.out;
    EXPECT_TRUE(Has(r.out, "mkstandin refuses the file name")) << r.out;
  }
  EXPECT_FALSE(fs::exists(inst_.root + "/x.tex"));
  EXPECT_FALSE(fs::exists(inst_.root + "/texmf/x.tex"));
}

// Below the interpreter's checks Landlock holds: pshost -l confines the process before its first
// untrusted run, and a trusted run after it stands for a hole in the interpreter's checks.
TEST_F(Attack, LandlockHoldsEvenThroughAHoleInTheInterpreter) {
  if (platform::Sandbox_Version() == 0) GTEST_SKIP() << "this kernel has no Landlock: the confinement is not tested here";
  std::string run = work_ + "/run";
  std::string hole =
      "{ (" + work_ + "/secret/w.txt) (w) file dup (x) writestring closefile } stopped pop "
      "{ (touch " + work_ + "/secret/ran) (r) pipefile dup 10 string readstring pop pop closefile } stopped pop "
      "(hole done) =";
  std::string doc = "(inside.txt) (w) file dup (made) writestring closefile (doc done) =";
  fs::current_path(run);
  Result control = Run({inst_.bin + "/pshost", "-q", "-w", run, "-u", "-c", doc, "-t", "-c", hole});
  EXPECT_TRUE(fs::exists(work_ + "/secret/w.txt")) << control.out;
  EXPECT_TRUE(fs::exists(work_ + "/secret/ran")) << control.out;
  fs::remove(work_ + "/secret/w.txt");
  fs::remove(work_ + "/secret/ran");
  fs::remove(run + "/inside.txt");
  Result r = Run({inst_.bin + "/pshost", "-q", "-w", run, "-l", "-u", "-c", doc, "-t", "-c", hole});
  fs::current_path(saved_);
  EXPECT_TRUE(Has(r.out, "doc done") && Has(r.out, "hole done")) << r.out;
  EXPECT_FALSE(Has(r.out, "without Landlock")) << r.out;
  EXPECT_EQ(Read(run + "/inside.txt"), "made");
  EXPECT_FALSE(fs::exists(work_ + "/secret/w.txt"));
  EXPECT_FALSE(fs::exists(work_ + "/secret/ran"));
  // strandel confines itself: an ordinary document still reads the tree and writes its folder.
  std::string plain = Doc("plain.ps", "(" + inst_.root + "/texmf/startup/PSKernel.ps) (r) file closefile "
                                      "(out.txt) (w) file dup (made) writestring closefile (ok) print\n");
  Result s = Strandel(plain, false, run);
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_EQ(Read(run + "/out.txt"), "made");
}

}  // namespace
