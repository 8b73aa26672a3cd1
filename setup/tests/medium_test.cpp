// setup started from an installation medium, unattended (an answers file, no display): a
// distribution folder that distmake.py writes and installation modules that vrptool bundles with
// setup itself as the stub, packages by python's lzma and boot files compressed by Debian's
// mscompress.  Destinations lie in short folders below /tmp, as the destination rules want.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "setupmode.h"
#include "testsupport.h"
#include "vrp/profile.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

std::string Short_Temp() {
  char pattern[] = "/tmp/vrlXXXXXX";
  if (!mkdtemp(pattern)) abort();
  return pattern;
}

// A medium and a place to install it to: base/d (the distribution or the module), base/TeX (the
// destination), base/p (the user's profile: the registry store), base/r (the runtime folder).
struct Medium {
  std::string base, dist, dest, profile, run, answers;
  Medium() {
    base = Short_Temp();
    dist = base + "/d";
    dest = base + "/TeX";
    profile = base + "/p";
    run = base + "/r";
    answers = base + "/answers.ini";
    for (const std::string& d : {dist, profile, run}) mkdir(d.c_str(), 0700);
  }
  ~Medium() { testsupport::RemoveTree(base); }
  int Run(const std::string& program, const std::string& answerText, std::string* out,
          const std::vector<std::string>& args = {}) const {
    testsupport::WriteFile(answers, answerText);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::Run(argv,
                            {"VARNEL_SETUP_ANSWERS=" + answers, "DISPLAY=", "APPDATA=" + profile, "XDG_RUNTIME_DIR=" + run,
                             "XDG_CACHE_HOME=" + base + "/c", "XDG_DATA_HOME=" + base + "/x", "HOME=" + base},
                            out);
  }
  std::string Registry() const { return testsupport::ReadFile(profile + "/Lgsigq HbV/registry.ini"); }
};

std::string Setup_Program() { return testsupport::InstallationTree() + "/bin/setup"; }

std::string Ini(const std::string& file, const char* section, const char* key) {
  return vrp::Profile_String(section, key, "", file, 512);
}

const char* kDistLayout = R"({"dist":"@DIST@","packages":[
  {"name":"a","folder":"tex","rev":7,"requires":"b","in":["dist"],"entries":[["texmf\\tex\\latex\\a\\a.sty","a1",null]]},
  {"name":"b","folder":"tex","rev":1,"in":["dist"],"entries":[["texmf\\tex\\latex\\b\\b.sty","b1",null]]},
  {"name":"z","folder":"tex","rev":1,"in":["dist"],"entries":[["texmf\\tex\\latex\\z\\z.sty","z1",null]]}]})";

std::string Dist_Control(const char* version, const char* xref) {
  return std::string("[Info]\nProduct=Test\nVersion=") + version + "\nXRef=" + xref +
         "\nRequiredSize=1\n[Program]\nSetup=@PROGRAM@\n[Boot.CD]\nauto\\setupall.ini=SETUP.INI\n-STUB-=bin\\setup\n"
         "update\\ls-R.net=Update\\ls-R.net\n[Required]\na.vrp=\n";
}

void Make_Distribution(const Medium& m, const std::string& control) {
  std::string layout = m.base + "/layout.json", out;
  testsupport::WriteFile(layout, Replace(kDistLayout, "@DIST@", m.dist));
  ASSERT_EQ(testsupport::Run({"/usr/bin/python3", testsupport::SourceTree() + "/setup/tests/distmake.py", layout}, {}, &out),
            0)
      << out;
  testsupport::WriteFile(m.dist + "/auto/setupall.ini", Replace(control, "@PROGRAM@", m.dest + "/bin/setup"));
  ASSERT_EQ(testsupport::Run({"/bin/cp", Setup_Program(), m.dist + "/setup"}, {}, &out), 0) << out;
}

const char* kNext = "[Welcome]\nDestination=@DEST@\nButton=Next\n[Boxes]\nAnswer=Yes\n";

TEST(Medium, DestinationRulesAndProposals) {
  struct Case {
    const char* folder;
    const char* message;  // the start of the message, empty when accepted
  } cases[] = {
      {"/opt/Varnel.TeX", ""},
      {"/home/u_1/TeX.2", ""},
      {"opt/Varnel", "Invalid Destination Directory\nPlease specify full name"},
      {"/opt/my TeX", "Invalid Destination Directory\nThere are invalid character(s)"},
      {"/opt/Varnel-TeX", "Invalid Destination Directory\nThere are invalid character(s)"},
      {"/usr/local/TeX", "'/usr' system directory.\nIt is prohibited for installation."},
      {"/usr", "'/usr' system directory."},
      {"/etc", "'/etc' system directory."},
      {"/usrlocal", ""},
      {"/opt/../etc/TeX", "Invalid Destination Directory\nPlease specify full name"},
      {"/opt//TeX", "Invalid Destination Directory\nPlease specify full name"},
      {"/", "Invalid Destination Directory\nPlease specify full name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string message = setupmode::Check_Destination(c.folder);
    if (!*c.message)
      EXPECT_EQ(message, "");
    else
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
  // 31 characters are the most.
  EXPECT_EQ(setupmode::Check_Destination("/opt/" + std::string(26, 'a')), "");
  EXPECT_EQ(setupmode::Check_Destination("/opt/" + std::string(27, 'a')).rfind("Invalid Destination Directory\nToo long path", 0),
            0u);
  // A link to a system folder is judged by where it leads.
  std::string base = Short_Temp();
  ASSERT_EQ(symlink("/usr", (base + "/l").c_str()), 0);
  EXPECT_EQ(setupmode::Check_Destination(base + "/l/TeX").rfind("'/usr' system directory.", 0), 0u);

  // Proposals: Varnel.TeX, then the version, then the version and a letter.
  setupmode::Mode().newVersion = 11.8;
  EXPECT_EQ(setupmode::Default_Destination(true, base), base + "/Varnel.TeX");
  mkdir((base + "/Varnel.TeX").c_str(), 0755);
  EXPECT_EQ(setupmode::Default_Destination(true, base), base + "/Varnel.11.8");
  mkdir((base + "/Varnel.11.8").c_str(), 0755);
  EXPECT_EQ(setupmode::Default_Destination(true, base), base + "/Varnel.11.8A");
  mkdir((base + "/Varnel.11.8A").c_str(), 0755);
  EXPECT_EQ(setupmode::Default_Destination(false, base), base + "/Varnel.11.8B");
  testsupport::RemoveTree(base);
}

// A first installation from a distribution folder, then an update in place, a downgrade and
// another update server refused, and destinations nobody can correct.
TEST(Medium, DistributionFolder) {
  Medium m;
  Make_Distribution(m, Dist_Control("11.8", "https://example.org/x"));
  std::string out;
  ASSERT_EQ(m.Run(m.dist + "/setup", Replace(kNext, "@DEST@", m.dest), &out), 0) << out;
  std::string ini = m.dest + "/SETUP.INI";
  EXPECT_EQ(testsupport::ReadFile(m.dest + "/texmf/tex/latex/a/a.sty"), "a1") << out;
  EXPECT_EQ(testsupport::ReadFile(m.dest + "/texmf/tex/latex/b/b.sty"), "b1");
  EXPECT_FALSE(Exists(m.dest + "/texmf/tex/latex/z")) << "z is not in [Required]";
  EXPECT_EQ(testsupport::ReadFile(m.dest + "/bin/setup"), testsupport::ReadFile(Setup_Program()));
  EXPECT_EQ(access((m.dest + "/bin/setup").c_str(), X_OK), 0);
  EXPECT_EQ(Ini(ini, "Config", "DistDir"), m.dist + "/");
  EXPECT_EQ(Ini(ini, "Config", "PreserveTime"), "1");
  EXPECT_EQ(Ini(ini, "Config", "TruncateLFN"), "0");
  EXPECT_EQ(Ini(ini, "Config", "CreateIcons"), "1");
  EXPECT_EQ(Ini(ini, "Installed", "a.vrp"), "0.01,7");
  std::string icon = testsupport::ReadFile(m.base + "/x/applications/varnel-setup-TeX.desktop");
  EXPECT_NE(icon.find("\nExec=" + m.dest + "/bin/setup\n"), std::string::npos) << icon;
  std::string registry = m.Registry();
  EXPECT_NE(registry.find("TeXRoot=sz:" + m.dest + "%00"), std::string::npos) << registry;
  EXPECT_NE(registry.find("Source=sz:" + m.dist + "/%00"), std::string::npos) << registry;
  EXPECT_NE(out.find("ANSWER: [Welcome] Destination=" + m.dest + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ANSWER: [Welcome] Button=Next\n"), std::string::npos) << out;
  std::string log = testsupport::ReadFile(m.dest + "/SETUP.LOG");
  EXPECT_NE(log.find("Installing into New folder '" + m.dest + "'"), std::string::npos) << log;

  // The installed setup is the plain program: the package manager, which needs a display.
  EXPECT_EQ(m.Run(m.dest + "/bin/setup", "[PM_Frame]\nButton=Cancel\n", &out), 0) << out;
  EXPECT_NE(out.find("ANSWER: [PM_Frame] Filter=0"), std::string::npos) << out;
  // Answers given once the log is open are in it too.
  EXPECT_NE(testsupport::ReadFile(m.dest + "/SETUP.LOG").find("ANSWER: [PM_Frame] Button=Cancel"), std::string::npos);

  // An update in place from a newer medium of the same server: the first boot entry only gets
  // [Program] Setup; the stub, already there, stays.
  testsupport::WriteFile(m.dest + "/bin/setup.mark", "");
  Make_Distribution(m, Dist_Control("11.9", "https://EXAMPLE.org/x"));
  testsupport::WriteFile(ini, testsupport::ReadFile(ini) + "[Keep]\nk=v\n");
  ASSERT_EQ(m.Run(m.dist + "/setup", "[Boxes]\nAnswer=Yes\n", &out), 0) << out;
  EXPECT_NE(out.find("Lgsigq HbV INSTALLATION Question: I have found that Lgsigq HbV 11.8\nis already installed in '" +
                     m.dest + "' directory\nThis version can be updated."),
            std::string::npos)
      << out;
  EXPECT_EQ(Ini(ini, "Keep", "k"), "v") << "SETUP.INI was replaced";
  EXPECT_EQ(Ini(ini, "Program", "Setup"), m.dest + "/bin/setup");
  EXPECT_EQ(Ini(ini, "Info", "Version"), "11.8");
  log = testsupport::ReadFile(m.dest + "/SETUP.LOG");
  EXPECT_NE(log.find("Updating Ver=11.8 to New Ver=11.9"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO: Skipped(1) file 'auto\\setupall.ini'"), std::string::npos) << log;

  // A downgrade, and another update server: refused; the Welcome that follows is cancelled.
  struct Refused {
    const char* version;
    const char* xref;
    const char* expect;
  } refused[] = {{"11.7", "https://example.org/x", "However, downgrade to version 11.70 is unsupported."},
                 {"11.9", "https://other.example/x", "However, upgrade to version 11.90 is unsupported."}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.version);
    Make_Distribution(m, Dist_Control(r.version, r.xref));
    EXPECT_EQ(m.Run(m.dist + "/setup", "[Welcome]\nButton=Cancel\n", &out), 1) << out;
    EXPECT_NE(out.find(r.expect), std::string::npos) << out;
    EXPECT_NE(out.find("ANSWER: [Welcome] Button=Cancel"), std::string::npos) << out;
  }

  // Destinations that nobody can correct end the run with 1 before anything is written: a
  // broken rule, and an existing folder that is not empty.
  Medium fresh;
  Make_Distribution(fresh, Dist_Control("11.8", ""));
  mkdir(fresh.dest.c_str(), 0755);
  testsupport::WriteFile(fresh.dest + "/mine.txt", "mine");
  EXPECT_EQ(fresh.Run(fresh.dist + "/setup", Replace(kNext, "@DEST@", fresh.dest), &out), 1) << out;
  EXPECT_NE(out.find("Lgsigq HbV INSTALLATION Warning: I can't create directory: \n'" + fresh.dest + "',"), std::string::npos)
      << out;
  EXPECT_EQ(testsupport::ReadFile(fresh.dest + "/mine.txt"), "mine");
  EXPECT_FALSE(Exists(fresh.dest + "/SETUP.INI"));
  // A boot key that climbs out of the medium is no file of it.
  std::string climbing = Dist_Control("11.8", "");
  climbing.replace(climbing.find("[Required]"), 0, "..\\..\\..\\etc\\hostname=hostname\n");
  Make_Distribution(fresh, climbing);
  EXPECT_EQ(fresh.Run(fresh.dist + "/setup", Replace(kNext, "@DEST@", fresh.base + "/T2"), &out), 1) << out;
  EXPECT_NE(out.find("Lgsigq HbV INSTALLATION Crash: Can't find file:\n[Boot.CD]..\\..\\..\\etc\\hostname"),
            std::string::npos)
      << out;
  EXPECT_FALSE(Exists(fresh.base + "/T2"));
  Make_Distribution(fresh, Dist_Control("11.8", ""));
  EXPECT_EQ(fresh.Run(fresh.dist + "/setup", Replace(kNext, "@DEST@", "/usr/TeX"), &out), 1) << out;
  EXPECT_NE(out.find("Lgsigq HbV INSTALLATION Warning: '/usr' system directory."), std::string::npos) << out;
  EXPECT_FALSE(Exists("/usr/TeX"));
}

// Packages of a module: own-form LZMA streams by vrpmake.py.
std::string Package(const Medium& m, const std::string& name, const std::string& entry, const std::string& text) {
  std::string file = m.base + "/" + name + ".txt", out, package = m.base + "/" + name;
  testsupport::WriteFile(file, text);
  EXPECT_EQ(testsupport::Run({"/usr/bin/python3", testsupport::SourceTree() + "/setup/tests/vrpmake.py", "own", package,
                              entry + "=" + file},
                             {}, &out),
            0)
      << out;
  return package;
}

const char* kModuleControl =
    "[Info]\nProduct=Test\nVersion=11.8\nRequiredSize=@SIZE@\n[Boot]\nSETUP.INI=SETUP.INI\n-STUB-=bin\\setup\n"
    "readme.txt_=doc\\readme.txt\n[Groups]\nMain=\nExtra=\n[Main]\nCore=*base.vrp\n[Extra]\nFonts=fonts.vrp\n"
    "[FileInfo]\nbase.vrp=5,0.01,tex\nfonts.vrp=3,0.01,fonts\n";

// vrptool bundles a module with setup as its stub; `damage` flips a byte of the SZDD member.
std::string Bundle(const Medium& m, const std::string& requiredSize, bool damage = false,
                   const std::string& control_text = kModuleControl) {
  std::string control = m.base + "/SETUP.INI", readme = m.base + "/readme.txt", out;
  testsupport::WriteFile(control, Replace(control_text, "@SIZE@", requiredSize));
  // A real file of TeX Live when there is one (long back references), else lines of our own.
  std::string text = testsupport::ReadFile("/usr/share/texlive/texmf-dist/tex/latex/base/latex.ltx");
  if (text.empty())
    for (int i = 0; i < 200; i++) text += "Read me first, line " + std::to_string(i) + ".\n";
  testsupport::WriteFile(readme, text);
  unlink((readme + "_").c_str());
  EXPECT_EQ(testsupport::Run({"/usr/bin/mscompress", readme}, {}, &out), 0) << out;
  std::string base = Package(m, "base.vrp", "texmf\\tex\\latex\\m\\m.sty", "m1");
  std::string fonts = Package(m, "fonts.vrp", "texmf\\fonts\\f.txt", "f1");
  std::string module = m.dist + "/setup.vrm";
  EXPECT_EQ(testsupport::Run({testsupport::InstallationTree() + "/bin/vrptool", "bundle", module, Setup_Program(), control,
                              "base.vrp=" + base, "fonts.vrp=" + fonts, "readme.txt_=" + readme + "_"},
                             {}, &out),
            0)
      << out;
  if (damage) {
    std::string bytes = testsupport::ReadFile(module);
    std::string packed = testsupport::ReadFile(readme + "_");
    size_t at = bytes.rfind(packed);
    EXPECT_NE(at, std::string::npos);
    bytes[at + packed.size() / 2] ^= 0x55;
    testsupport::WriteFile(module, bytes);
  }
  chmod(module.c_str(), 0755);
  return module;
}

TEST(Medium, Module) {
  Medium m;
  std::string module = Bundle(m, "1");
  std::string out;
  ASSERT_EQ(m.Run(module, Replace(kNext, "@DEST@", m.dest), &out), 0) << out;
  EXPECT_EQ(testsupport::ReadFile(m.dest + "/texmf/tex/latex/m/m.sty"), "m1") << out;
  EXPECT_EQ(testsupport::ReadFile(m.dest + "/texmf/fonts/f.txt"), "f1");
  // The SZDD boot file expands equal to what mscompress packed; the stub is the plain program.
  EXPECT_EQ(testsupport::ReadFile(m.dest + "/doc/readme.txt"), testsupport::ReadFile(m.base + "/readme.txt"));
  EXPECT_EQ(testsupport::ReadFile(m.dest + "/bin/setup"), testsupport::ReadFile(Setup_Program()));
  std::string ini = m.dest + "/SETUP.INI";
  EXPECT_EQ(Ini(ini, "Config", "DistDir"), module);
  EXPECT_EQ(Ini(ini, "Installed", "base.vrp"), "0.01,5");
  EXPECT_EQ(Ini(ini, "Installed", "fonts.vrp"), "0.01,3");
  std::string vestiges = testsupport::ReadFile(m.dest + "/Update/Vestiges/base.vrp.Vestiges");
  EXPECT_NE(vestiges.find("Source=" + module + "+base.vrp"), std::string::npos) << vestiges;
  EXPECT_FALSE(Exists(m.dest + "/.vrp-staging"));

  // The installed setup runs as the package manager (no signature in its file any more).
  EXPECT_EQ(m.Run(m.dest + "/bin/setup", "", &out), 0) << out;
  EXPECT_NE(out.find("ANSWER: [PM_Frame] Button=Cancel"), std::string::npos) << out;
  // The module named to it: Choose, where the required group stays and nothing is new.
  EXPECT_EQ(m.Run(m.dest + "/bin/setup", "[Choose]\nToggle=Main>Core\nButton=Install\n", &out, {module}), 0) << out;
  EXPECT_NE(out.find("ANSWER: [Choose] Toggle=Main>Core"), std::string::npos) << out;
  EXPECT_NE(out.find("Lgsigq HbV INSTALLATION Info: There is no new selected items."), std::string::npos) << out;
  EXPECT_EQ(testsupport::ReadFile(m.dest + "/texmf/tex/latex/m/m.sty"), "m1");

  // A newer module updates in place (the question answered Yes): its first boot entry only gets
  // [Program] Setup, the newer fonts.vrp replaces the old one, base.vrp stays.
  std::string newer = Replace(Replace(kModuleControl, "Version=11.8", "Version=11.9\n[Program]\nSetup=new"),
                              "fonts.vrp=3,", "fonts.vrp=4,");
  testsupport::WriteFile(ini, testsupport::ReadFile(ini) + "[Keep]\nk=v\n");
  module = Bundle(m, "1", false, newer);
  ASSERT_EQ(m.Run(module, "[Boxes]\nAnswer=Yes\n", &out), 0) << out;
  EXPECT_NE(out.find("This version can be updated."), std::string::npos) << out;
  EXPECT_EQ(Ini(ini, "Keep", "k"), "v");
  EXPECT_EQ(Ini(ini, "Program", "Setup"), "new");
  EXPECT_EQ(Ini(ini, "Installed", "fonts.vrp"), "0.01,4") << out;
  EXPECT_EQ(Ini(ini, "Installed", "base.vrp"), "0.01,5");
  EXPECT_EQ(testsupport::ReadFile(m.dest + "/bin/setup"), testsupport::ReadFile(Setup_Program()));
}

TEST(Medium, ModuleRefusals) {
  struct Case {
    const char* size;
    bool damage;
    const char* expect;
  } cases[] = {
      // The control file lives in memory: its RequiredSize is read there.
      {"999999999", false, "Lgsigq HbV INSTALLATION Warning: Installation of Lgsigq HbV requires as minimum 1e+09 MB"},
      // A damaged boot file is found while it is copied: nothing of any package is installed.
      {"1", true, "Lgsigq HbV Installation Error: Archive file `readme.txt_' in installation module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    Medium m;
    std::string module = Bundle(m, c.size, c.damage);
    std::string out;
    EXPECT_EQ(m.Run(module, Replace(kNext, "@DEST@", m.dest), &out), 1) << out;
    EXPECT_NE(out.find(c.expect), std::string::npos) << out;
    EXPECT_FALSE(Exists(m.dest + "/texmf")) << out;
  }
}

}  // namespace
