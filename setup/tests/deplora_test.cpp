// deplora against packages and distributions written by python (distmake.py: lzma, zlib,
// hashlib), a loopback HTTP server (httpserve.py) with wget and curl, and mktexlsr and kpathsea
// for the ls-R files.  Every run happens in a throw-away installation with its own copy of the
// program, since deplora finds its installation from its own place.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "loopback.h"
#include "testsupport.h"

namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The folders of an ls-R and their entries, the ls-R itself left out.
std::map<std::string, std::set<std::string>> Folders(const std::string& text) {
  std::map<std::string, std::set<std::string>> folders;
  std::istringstream in(text);
  std::string line, current;
  bool started = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == ':') {
      current = line.substr(0, line.size() - 1);
      if (current == "." || current == "./") current = "./";
      folders[current];
      started = true;
    } else if (started && !line.empty() && line != "." && line != ".." && !(current == "./" && line == "ls-R")) {
      folders[current].insert(line);
    }
  }
  return folders;
}

// Every file, folder and link below `root` with its content or target, but the log and the
// program (which each run changes or which is large).
void Snapshot(const std::string& root, const std::string& name, std::string& out) {
  std::string path = root + name;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    out += "L " + name + " -> " + std::string(target, n > 0 ? n : 0) + "\n";
  } else if (S_ISDIR(st.st_mode)) {
    out += "D " + name + "\n";
    DIR* dir = opendir(path.c_str());
    std::set<std::string> names;
    while (dirent* e = dir ? readdir(dir) : nullptr)
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.insert(e->d_name);
    if (dir) closedir(dir);
    for (const auto& n : names) Snapshot(root, name + "/" + n, out);
  } else if (name.find("SETUP.LOG") == std::string::npos && name.find("/bin/deplora") == std::string::npos) {
    out += "F " + name + " = " + testsupport::ReadFile(path) + "\n";
  }
}
// The installation, the distribution and the folder beside them (the user's download cache is
// none of them).
std::string Snapshot(const std::string& dir) {
  std::string out;
  for (const char* part : {"/inst", "/dist", "/out"}) Snapshot(dir, part, out);
  return out;
}

// A throw-away installation (inst/ with SETUP.INI and bin/deplora), a distribution folder
// (dist/), a folder served over http (www/), a user cache (cache/) and a folder outside (out/).
struct Tree {
  std::string dir, inst, dist, www, cache, outside;
  explicit Tree(const std::string& tag, const std::string& setupIni = "[Required]\na.vrp=\n") {
    dir = testsupport::MakeTempDir(tag);
    inst = dir + "/inst";
    dist = dir + "/dist";
    www = dir + "/www";
    cache = dir + "/cache";
    outside = dir + "/out";
    for (const std::string& d : {inst, inst + "/bin", www, outside}) mkdir(d.c_str(), 0755);
    testsupport::WriteFile(outside + "/victim", "victim\n");
    testsupport::WriteFile(inst + "/SETUP.INI", setupIni);
    std::string out;
    EXPECT_EQ(testsupport::Run({"/bin/cp", testsupport::InstallationTree() + "/bin/deplora", inst + "/bin/"}, {}, &out), 0);
  }
  ~Tree() { testsupport::RemoveTree(dir); }
  std::string Expand(std::string text) const {
    text = Replace(text, "@INST@", inst);
    text = Replace(text, "@DIST@", dist);
    text = Replace(text, "@WWW@", www);
    return Replace(text, "@OUT@", outside);
  }
  // Writes the index of the installation, the distribution and the server's files.
  void Make(const std::string& layout) const {
    std::string file = dir + "/layout.json";
    testsupport::WriteFile(file, Expand(layout));
    std::string out;
    ASSERT_EQ(testsupport::Run({"/usr/bin/python3", testsupport::SourceTree() + "/setup/tests/distmake.py", file}, {}, &out),
              0)
        << out;
  }
  int Deplora(const std::vector<std::string>& args, std::string* out, std::vector<std::string> env = {}) const {
    std::vector<std::string> argv = {inst + "/bin/deplora"};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back("XDG_CACHE_HOME=" + cache);
    out->clear();
    return testsupport::Run(argv, env, out);
  }
  std::string Log() const { return testsupport::ReadFile(inst + "/SETUP.LOG"); }
  bool Ok() const { return Exists(inst + "/SETUP.OK"); }
  std::string Read(const std::string& relative) const { return testsupport::ReadFile(inst + "/" + relative); }
};

using vrptest::Server;

const char* kTwoPackages = R"({"indexes":["@INST@/Update/ls-R.net"],"dist":"@DIST@","packages":[
  {"name":"a","folder":"tex","rev":1,"requires":"b","entries":[["texmf\\tex\\latex\\a\\a.sty","a1",null],
                                                               ["texmf\\doc\\a\\a.txt","doc",null]]},
  {"name":"b","folder":"tex","rev":1,"requires":"a","sha":true,"entries":[["texmf\\tex\\latex\\b\\b.sty","b1",null]]},
  {"name":"c","folder":"fonts","rev":1,"entries":[["texmf\\fonts\\c.tfm","c1",null]]}]})";

TEST(Deplora, CommandLine) {
  Tree t("deplcmd");
  std::string out;
  // Usage on standard error without arguments (exit 1), on standard output with -h (exit 0).
  testsupport::Child c = testsupport::Start({t.inst + "/bin/deplora"}, {}, false);
  EXPECT_EQ(testsupport::Finish(c, &out), 1);
  EXPECT_EQ(out, "");
  c = testsupport::Start({t.inst + "/bin/deplora", "-h"}, {}, false);
  EXPECT_EQ(testsupport::Finish(c, &out), 0);
  EXPECT_EQ(out.rfind("This is Lgsigq HbV Setup/Console\nUsage:\n   deplora [Options] Target\n", 0), 0u) << out;
  EXPECT_FALSE(Exists(t.inst + "/SETUP.LOG"));

  // No SETUP.INI at or above the program: exit 1.
  std::string lone = t.dir + "/lone";
  mkdir(lone.c_str(), 0755);
  ASSERT_EQ(testsupport::Run({"/bin/cp", t.inst + "/bin/deplora", lone + "/"}, {}, &out), 0);
  EXPECT_EQ(testsupport::Run({lone + "/deplora", "Required"}, {}, &out), 1);
  EXPECT_NE(out.find("ERROR: I Can't find SETUP.INI file:\nIt is very strange trouble."), std::string::npos) << out;

  // SETUP.INI two folders above the program; unknown options are logged; a section the file
  // lacks marks nothing; an earlier SETUP.OK does not survive a failed run.
  std::string deep = t.inst + "/bin/x86";
  mkdir(deep.c_str(), 0755);
  ASSERT_EQ(rename((t.inst + "/bin/deplora").c_str(), (deep + "/deplora").c_str()), 0);
  t.Make(kTwoPackages);
  testsupport::WriteFile(t.inst + "/SETUP.OK", "old\n");
  EXPECT_EQ(testsupport::Run({deep + "/deplora", "-q", "-S" + t.dist + "///", "all"}, {}, &out), 0) << out;
  EXPECT_FALSE(t.Ok());
  std::string log = t.Log();
  EXPECT_NE(log.find("ERROR: Unsupported command line option\n'-q'"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: No packages marked from the section: 'all'"), std::string::npos) << log;
  EXPECT_NE(log.find("Installation Directory: '" + t.inst + "' (case-sensitive)"), std::string::npos) << log;
  // -S is taken as it stands (one separator at its end) and written back; a later -s is ignored.
  EXPECT_NE(t.Read("TEXMF.INI").find("Source=" + t.dist + "/\n"), std::string::npos) << t.Read("TEXMF.INI");
  EXPECT_EQ(testsupport::Run({deep + "/deplora", "-S" + t.dist, "-s/nowhere", "-i"}, {}, &out), 0) << out;
  EXPECT_TRUE(t.Ok()) << out << t.Log();
  EXPECT_EQ(t.Read("SETUP.OK"), "This file signals that install is Correct.\n");
}

// A section with requires and a cycle, the .Vestiges records, an update, and the ls-R files
// against kpathsea and mktexlsr.
TEST(Deplora, SectionUpdateAndLsR) {
  Tree t("deplsec");
  t.Make(kTwoPackages);
  std::string out;
  ASSERT_EQ(t.Deplora({"-S" + t.dist, "Required"}, &out), 0);
  EXPECT_TRUE(t.Ok()) << out << t.Log();
  EXPECT_EQ(t.Read("texmf/tex/latex/a/a.sty"), "a1");
  EXPECT_EQ(t.Read("texmf/tex/latex/b/b.sty"), "b1");
  EXPECT_FALSE(Exists(t.inst + "/texmf/fonts/c.tfm"));
  EXPECT_FALSE(Exists(t.inst + "/.vrp-staging"));
  std::string vestiges = t.Read("Update/Vestiges/a.vrp.Vestiges");
  EXPECT_NE(vestiges.find("Source=" + t.dist + "/tex/a.vrp\n"), std::string::npos) << vestiges;
  EXPECT_NE(vestiges.find("texmf/tex/latex/a/a.sty=2,1700000000\n"), std::string::npos) << vestiges;
  EXPECT_NE(vestiges.find("texmf/doc/a/a.txt=3,1700000000\n"), std::string::npos) << vestiges;
  EXPECT_NE(vestiges.find("Version="), std::string::npos) << vestiges;
  EXPECT_NE(vestiges.find(",1\n"), std::string::npos) << vestiges;

  // Up to date: nothing to do, and no success marker is left from the run before.
  ASSERT_EQ(t.Deplora({"Required"}, &out), 0);
  EXPECT_FALSE(t.Ok());

  // An update of a: its old files go, its new ones come, b stays as it was.
  t.Make(R"({"indexes":["@INST@/Update/ls-R.net"],"dist":"@DIST@","packages":[
    {"name":"a","folder":"tex","rev":2,"requires":"b","entries":[["texmf\\tex\\latex\\a\\a2.sty","a2",null]]},
    {"name":"b","folder":"tex","rev":1,"requires":"a","sha":true,"entries":[["texmf\\tex\\latex\\b\\b.sty","b1",null]]}]})");
  ASSERT_EQ(t.Deplora({"Required"}, &out), 0);
  EXPECT_TRUE(t.Ok()) << out << t.Log();
  EXPECT_FALSE(Exists(t.inst + "/texmf/tex/latex/a/a.sty"));
  EXPECT_FALSE(Exists(t.inst + "/texmf/doc/a/a.txt"));
  EXPECT_EQ(t.Read("texmf/tex/latex/a/a2.sty"), "a2");
  EXPECT_EQ(t.Read("texmf/tex/latex/b/b.sty"), "b1");
  EXPECT_NE(t.Read("Update/Vestiges/a.vrp.Vestiges").find(",2\n"), std::string::npos);
  EXPECT_NE(t.Log().find("Archive a.vrp V 1 will be updated by V 2"), std::string::npos);
  EXPECT_NE(out.find("Removing: a.vrp..."), std::string::npos) << out;

  // The main tree's ls-R: the folders and entries mktexlsr writes, and kpathsea finds each file.
  std::string texmf = t.inst + "/texmf", copy = t.dir + "/copy";
  ASSERT_EQ(testsupport::Run({"/bin/cp", "-r", texmf, copy}, {}, &out), 0);
  testsupport::WriteFile(copy + "/ls-R", "");
  ASSERT_EQ(testsupport::Run({"/usr/bin/mktexlsr", "--quiet", copy}, {}, &out), 0) << out;
  auto ours = Folders(testsupport::ReadFile(texmf + "/ls-R"));
  EXPECT_EQ(ours, Folders(testsupport::ReadFile(copy + "/ls-R")));
  EXPECT_EQ(ours.count("./doc/a"), 1u);  // emptied by the removal, still a folder
  for (const char* name : {"a2.sty", "b.sty"}) {
    std::string found;
    testsupport::Run({"/usr/bin/kpsewhich", name}, {"TEXINPUTS=!!" + texmf + "//", "TEXMFDBS=" + texmf}, &found);
    EXPECT_NE(found.find(texmf + "/tex/latex/"), std::string::npos) << name << ": " << found;
  }
  std::string found;
  testsupport::Run({"/usr/bin/kpsewhich", "a.sty"}, {"TEXINPUTS=!!" + texmf + "//", "TEXMFDBS=" + texmf}, &found);
  EXPECT_EQ(found, "");
}

// ".vrp" takes what lies in the distribution (not ".doc.vrp"); a package whose archive left the
// distribution is removed, and the ls-R of a removal-only run no longer lists its files.
TEST(Deplora, DistributionCollection) {
  Tree t("depldist");
  std::string layout = R"({"indexes":["@INST@/Update/ls-R.net"],"dist":"@DIST@","packages":[
    {"name":"a","folder":"tex","entries":[["texmf\\tex\\a.sty","a",null]]},
    {"name":"a.doc","folder":"doc","entries":[["texmf\\doc\\a.pdf","pdf",null]]},
    {"name":"c","folder":"fonts","entries":[["texmf\\fonts\\c.tfm","c",null]]}]})";
  t.Make(layout);
  std::string out;
  // Without a distribution root nothing is selected.
  ASSERT_EQ(t.Deplora({".vrp"}, &out), 0);
  EXPECT_FALSE(t.Ok());
  EXPECT_FALSE(Exists(t.inst + "/texmf"));
  // -s checks the folder: a folder that is none is refused.
  ASSERT_EQ(t.Deplora({"-s" + t.outside, ".vrp"}, &out), 0);
  EXPECT_NE(t.Log().find("ERROR: not acceptable Dist Root ='" + t.outside + "'"), std::string::npos);
  EXPECT_FALSE(t.Ok());

  // The fixed names of a medium in other spellings are found.
  ASSERT_EQ(rename((t.dist + "/autorun.inf").c_str(), (t.dist + "/AUTORUN.INF").c_str()), 0);
  ASSERT_EQ(rename((t.dist + "/update").c_str(), (t.dist + "/Update").c_str()), 0);
  ASSERT_EQ(t.Deplora({"-s" + t.dist, ".vrp"}, &out), 0);
  EXPECT_TRUE(t.Ok()) << out << t.Log();
  EXPECT_TRUE(Exists(t.inst + "/texmf/tex/a.sty"));
  EXPECT_TRUE(Exists(t.inst + "/texmf/fonts/c.tfm"));
  EXPECT_FALSE(Exists(t.inst + "/texmf/doc/a.pdf"));

  // c leaves the distribution: it is removed, and nothing else is installed.
  ASSERT_EQ(unlink((t.dist + "/fonts/c.vrp").c_str()), 0);
  ASSERT_EQ(t.Deplora({".vrp"}, &out), 0);  // the root now comes from TEXMF.INI
  EXPECT_TRUE(t.Ok()) << out << t.Log();
  EXPECT_FALSE(Exists(t.inst + "/texmf/fonts/c.tfm"));
  EXPECT_FALSE(Exists(t.inst + "/Update/Vestiges/c.vrp.Vestiges"));
  EXPECT_TRUE(Exists(t.inst + "/texmf/tex/a.sty"));
  auto folders = Folders(t.Read("texmf/ls-R"));
  EXPECT_EQ(folders["./fonts"], std::set<std::string>{}) << t.Read("texmf/ls-R");
  EXPECT_EQ(folders["./tex"], std::set<std::string>{"a.sty"});

  // The ".varnel/" form of a medium, and a package only in its "Auto" folder (with a warning
  // that no checksum vouches for it).
  std::string medium = t.dir + "/medium";
  mkdir(medium.c_str(), 0755);
  testsupport::WriteFile(medium + "/autorun.inf", "");
  ASSERT_EQ(rename(t.dist.c_str(), (medium + "/.varnel").c_str()), 0);
  t.Make(R"({"dist":"@DIST@","packages":[{"name":"x","in":["auto"],"index":false,
    "entries":[["texmf\\tex\\x.sty","x",null]]}]})");
  ASSERT_EQ(rename((t.dist + "/Auto").c_str(), (medium + "/.varnel/Auto").c_str()), 0);
  testsupport::WriteFile(t.inst + "/SETUP.INI", "[Extra]\nx.vrp=\n");
  testsupport::WriteFile(t.inst + "/TEXMF.INI", "[Setup]\nSource=" + medium + "\n");
  ASSERT_EQ(t.Deplora({"Extra"}, &out), 0);
  EXPECT_TRUE(t.Ok()) << out << t.Log();
  EXPECT_EQ(t.Read("texmf/tex/x.sty"), "x");
  EXPECT_NE(out.find("WARNING: No checksum is known for"), std::string::npos) << out;
  EXPECT_NE(t.Read("TEXMF.INI").find("Source=" + medium + "/.varnel/"), std::string::npos);
}

// Downloads from a loopback server with wget and curl: a first base that answers 404, a
// truncated file, a wrong CRC at every base, refused addresses.
TEST(Deplora, Downloads) {
  struct Case {
    const char* what;
    const char* downloader;
    std::vector<std::string> bases;  // "@" stands for the server's address
    const char* serve;               // what the server holds instead of the package
    bool ok;
    const char* expect;              // in the output or the log
  } cases[] = {
      {"404 then good (wget)", "wget", {"@/good", "@/missing"}, "", true, "ReTry download from '@/good'"},
      {"404 then good (curl)", "curl", {"@/good", "@/missing"}, "", true, "ReTry download from '@/good'"},
      {"truncated everywhere", "wget", {"@/good"}, "truncate", false, "ERROR: Invalid size of file"},
      {"wrong CRC everywhere", "curl", {"@/good", "@/good2"}, "garbage", false, "ERROR: Incorrect checksum of file"},
      {"a file:// base", "wget", {"file:///etc"}, "", false, "ERROR: Refused address 'file:///etc/tex/a.vrp'"},
      {"plain http elsewhere", "wget", {"http://192.0.2.1/x"}, "", false,
       "plain http needs the SHA-256 in the index"},
      {"a host that only begins like loopback", "wget", {"http://localhost.example/x"}, "", false,
       "plain http needs the SHA-256 in the index"},
      {"loopback as a user name", "wget", {"http://127.0.0.1@192.0.2.1/x"}, "", false,
       "plain http needs the SHA-256 in the index"},
      {"a blank in the address", "wget", {"@/a b"}, "", false, "ERROR: Refused address '@/a b/tex/a.vrp'"},
      {"a base named twice", "wget", {"@/missing", "@/missing"}, "", false, "ERROR: Invalid size of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t("depldown");
    Server server(t.www);
    std::string bases;
    for (const auto& b : c.bases) bases += std::string(bases.empty() ? "" : ",") + "\"" + Replace(b, "@", server.base) + "\"";
    std::string serve = *c.serve ? std::string(",\"serve\":\"") + c.serve + "\"" : "";
    t.Make(R"({"indexes":["@INST@/Update/ls-R.net"],"server":"@WWW@/good","bases":[)" + bases +
           R"(],"packages":[{"name":"a","folder":"tex","in":["server"])" + serve +
           R"(,"entries":[["texmf\\tex\\a.sty","downloaded",null]]}]})");
    if (std::string(c.what) == "wrong CRC everywhere") {
      ASSERT_EQ(testsupport::Run({"/bin/cp", "-r", t.www + "/good", t.www + "/good2"}, {}, nullptr), 0);
    }
    // A 404 page of the server: curl saves it, wget leaves an empty file.
    std::string out;
    ASSERT_EQ(t.Deplora({"Required"}, &out, {std::string("VARNEL_DOWNLOADER=") + c.downloader}), 0);
    std::string all = out + t.Log();
    EXPECT_EQ(t.Ok(), c.ok) << all;
    EXPECT_EQ(Exists(t.inst + "/texmf/tex/a.sty"), c.ok) << all;
    EXPECT_NE(all.find(Replace(c.expect, "@", server.base)), std::string::npos) << all;
    if (c.ok) {
      EXPECT_EQ(t.Read("texmf/tex/a.sty"), "downloaded");
      EXPECT_NE(all.find(std::string("/usr/bin/") + c.downloader), std::string::npos) << all;
      struct stat st;
      EXPECT_TRUE(stat((t.cache + "/varnel").c_str(), &st) == 0 && (st.st_mode & 0777) == 0700);
    }
  }
}

// Ctrl-C while a download hangs: the download program is ended, nothing changes, the run ends
// with the interrupt's status and no success marker.
TEST(Deplora, InterruptChangesNothing) {
  Tree t("deplint");
  t.Make(R"({"indexes":["@INST@/Update/ls-R.net"],"dist":"@DIST@","packages":[
    {"name":"a","folder":"tex","entries":[["texmf\\tex\\a.sty","a1",null]]}]})");
  std::string out;
  ASSERT_EQ(t.Deplora({"-S" + t.dist}, &out), 0);
  ASSERT_TRUE(t.Ok()) << out;
  Server server(t.www);
  t.Make(R"({"indexes":["@INST@/Update/ls-R.net"],"bases":[")" + server.base + R"(/hang"],"packages":[
    {"name":"a","folder":"tex","rev":2,"sha":true,"in":["server"],"entries":[["texmf\\tex\\a.sty","a2",null]]}]})");
  unlink((t.inst + "/SETUP.OK").c_str());
  std::string before = Snapshot(t.dir);
  testsupport::Child c = testsupport::Start({t.inst + "/bin/deplora", "Required"}, {"XDG_CACHE_HOME=" + t.cache});
  for (int i = 0; i < 500 && !Exists(t.cache + "/varnel/a.vrp"); i++) usleep(10000);
  usleep(200000);
  kill(c.pid, SIGINT);
  EXPECT_EQ(testsupport::Finish(c, &out), 130) << out;
  EXPECT_NE(out.find("ERROR: Interrupted."), std::string::npos) << out;
  EXPECT_EQ(Snapshot(t.dir), before);
  EXPECT_EQ(t.Read("texmf/tex/a.sty"), "a1");
}

// A second run while one installs is refused and changes nothing.
TEST(Deplora, OneRunAtATime) {
  Tree t("depllock");
  t.Make(kTwoPackages);
  testsupport::WriteFile(t.inst + "/.vrp-lock", "");
  int fd = open((t.inst + "/.vrp-lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  std::string before = Snapshot(t.dir), out;
  ASSERT_EQ(t.Deplora({"-S" + t.dist}, &out), 0);
  EXPECT_NE(out.find("ERROR: Another installation run is busy in '" + t.inst + "'"), std::string::npos) << out;
  EXPECT_FALSE(t.Ok());
  // Only the distribution root was written back.
  unlink((t.inst + "/TEXMF.INI").c_str());
  EXPECT_EQ(Snapshot(t.dir), before);
  close(fd);
  ASSERT_EQ(t.Deplora({"-S" + t.dist}, &out), 0);
  EXPECT_TRUE(t.Ok()) << out;
}

// Hostile packages and trees: after each failed run every file and link of the tree and of the
// folder beside it is as before, previous versions included.
TEST(Deplora, HostileRunsChangeNothing) {
  const char* keep = R"({"name":"keep","folder":"tex","rev":1,"entries":[["texmf\\tex\\keep.sty","old keep",null]]})";
  struct Case {
    const char* what;
    const char* package;  // the new revision 2 of keep, or another package
    const char* setup;    // SETUP.INI's [Required] keys
    const char* expect;
  } cases[] = {
      {"climbing name", R"({"name":"keep","folder":"tex","rev":2,"entries":[["texmf\\tex\\new.sty","n",null],
          ["texmf\\..\\..\\out\\victim","owned",null]]})", "keep.vrp", "Invalid Destination File"},
      {"leading separator", R"({"name":"keep","folder":"tex","rev":2,"entries":[["\\out\\victim","owned",null]]})",
       "keep.vrp", "Invalid Destination File"},
      {"empty part", R"({"name":"keep","folder":"tex","rev":2,"entries":[["texmf\\\\x.sty","x",null]]})", "keep.vrp",
       "Invalid Destination File"},
      {"planted link", R"({"name":"p","folder":"tex","rev":1,"entries":[["texmf\\tex\\ok.sty","ok",null],
          ["texmf\\link\\victim","owned",null]]})", "keep.vrp=\np.vrp", "leads outside"},
      {"broken stream", R"({"name":"keep","folder":"tex","rev":2,"entries":[["texmf\\tex\\new.sty","n",null],
          ["texmf\\tex\\cut.sty","only a part",5000]]})", "keep.vrp", "breaks off"},
      {"bad CRC", R"({"name":"keep","folder":"tex","rev":2,"crc":"bad","entries":[["texmf\\tex\\keep.sty","new",null]]})",
       "keep.vrp", "ERROR: Refused address '***/tex/keep.vrp'"},
      {"bad SHA-256", R"({"name":"keep","folder":"tex","rev":2,"sha":true,"shaIndex":"bad",
          "entries":[["texmf\\tex\\keep.sty","new",null]]})", "keep.vrp", "ERROR: Refused address"},
      {"vestiges key", R"({"name":"keep","folder":"tex","rev":2,"entries":[["texmf\\tex\\keep.sty","new",null]]})",
       "keep.vrp", "Invalid Destination File Name"},
      {"a file where a folder goes", R"({"name":"keep","folder":"tex","rev":2,"entries":[["texmf\\tex\\d","file",null],
          ["texmf\\tex\\d\\e.sty","e",null]]})", "keep.vrp", "a file of the run is there"},
      {"a second package fails", R"({"name":"q","folder":"tex","rev":1,"entries":[["texmf\\tex\\q.sty","q",-1],
          ["x","y",null]]})", "keep.vrp=\nq.vrp", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t("deplhost", std::string("[Required]\n") + c.setup + "=\n");
    t.Make(std::string(R"({"indexes":["@INST@/Update/ls-R.net"],"dist":"@DIST@","packages":[)") + keep + "]}");
    std::string out;
    ASSERT_EQ(t.Deplora({"-S" + t.dist}, &out), 0);
    ASSERT_TRUE(t.Ok()) << out << t.Log();
    t.Make(std::string(R"({"indexes":["@INST@/Update/ls-R.net"],"dist":"@DIST@","packages":[)") +
           (std::string(c.what) == "planted link" || std::string(c.what) == "a second package fails"
                ? std::string(keep) + ","
                : std::string()) +
           c.package + "]}");
    if (std::string(c.what) == "planted link") {
      ASSERT_EQ(symlink(t.outside.c_str(), (t.inst + "/texmf/link").c_str()), 0);
    }
    if (std::string(c.what) == "vestiges key") {
      std::string v = t.Read("Update/Vestiges/keep.vrp.Vestiges");
      testsupport::WriteFile(t.inst + "/Update/Vestiges/keep.vrp.Vestiges",
                             Replace(v, "[Files]\n", "[Files]\n..\\out\\victim=7,0\n"));
    }
    unlink((t.inst + "/SETUP.OK").c_str());  // every run starts by removing it
    std::string before = Snapshot(t.dir);
    ASSERT_EQ(t.Deplora({"Required"}, &out), 0);
    EXPECT_FALSE(t.Ok()) << out << t.Log();
    EXPECT_EQ(Snapshot(t.dir), before) << out;
    EXPECT_NE(out.find(c.expect), std::string::npos) << out;
    EXPECT_EQ(t.Read("texmf/tex/keep.sty"), "old keep");
    EXPECT_EQ(testsupport::ReadFile(t.outside + "/victim"), "victim\n");
  }
}

// INI updates: records inside the installation are written and restored on removal; a target
// outside it is refused with the "Supressed INI record" line.
TEST(Deplora, IniUpdates) {
  Tree t("deplini");
  testsupport::WriteFile(t.outside + "/x.ini", "[Sec]\nk=outside\n");
  testsupport::WriteFile(t.inst + "/my.ini", "[Sec]\nold=1\n");
  t.Make(R"({"indexes":["@INST@/Update/ls-R.net"],"dist":"@DIST@","packages":[
    {"name":"z","folder":"tex","entries":[["texmf\\tex\\z.sty","z",null]]},
    {"name":"a","folder":"tex","entries":[["texmf\\tex\\a.sty","a",null],
      ["Update\\a.ini","[Update]\nK=%s\\my.ini,Sec\nL=@OUT@/x.ini,Sec\n[K]\nold=2\nnew=%s\\y\n[L]\nk=owned\n",null]]}]})");
  std::string out;
  ASSERT_EQ(t.Deplora({"-S" + t.dist}, &out), 0);
  EXPECT_TRUE(t.Ok()) << out << t.Log();
  EXPECT_EQ(t.Read("my.ini"), "[Sec]\nold=2\nnew=" + t.inst + "\\y\n");
  EXPECT_EQ(testsupport::ReadFile(t.outside + "/x.ini"), "[Sec]\nk=outside\n");
  EXPECT_NE(t.Log().find("ERROR: Supressed INI record: " + t.outside + "/x.ini[Sec]k=owned"), std::string::npos)
      << t.Log();
  // Removing the package (its section no longer names it, its archive is gone from the root)
  // restores the values it replaced.
  testsupport::WriteFile(t.inst + "/SETUP.INI", "[Required]\n");
  ASSERT_EQ(unlink((t.dist + "/tex/a.vrp").c_str()), 0);
  ASSERT_EQ(t.Deplora({".vrp"}, &out), 0);
  EXPECT_EQ(t.Read("my.ini"), "[Sec]\nold=1\n") << out << t.Log();
  EXPECT_FALSE(Exists(t.inst + "/texmf/tex/a.sty"));
}

}  // namespace

namespace {

// The folder map of SETUP.INI, with real TeX Live files: a map value beginning with "/" lowers
// the folders below its key, "!" puts every file straight into its folder; kpathsea finds the
// files through the ls-R of each folder that received files, the same as mktexlsr's.
TEST(Deplora, FolderMapWithTeXLiveFiles) {
  const std::string tl = "/usr/share/texlive/texmf-dist";
  Tree t("deplmap",
         "[Required]\nreal.vrp=\n[Config]\nTDS=Map\n[Map]\ntexmf\\Fonts=/fonts\ntexmf\\doc=!docs\n"
         "texmf\\Latex=tex\\latex\\mine\n");
  t.Make(R"({"indexes":["@INST@/Update/ls-R.net"],"dist":"@DIST@","packages":[{"name":"real","folder":"base",
    "entries":[["texmf\\Fonts\\Type1\\Public\\cmr10.pfb",null,null,")" + tl + R"(/fonts/type1/public/amsfonts/cm/cmr10.pfb"],
               ["texmf\\Latex\\Tools\\array.sty",null,null,")" + tl + R"(/tex/latex/tools/array.sty"],
               ["texmf\\Latex\\Tools\\bm.sty",null,null,")" + tl + R"(/tex/latex/tools/bm.sty"],
               ["texmf\\doc\\pkg\\deep\\readme.txt","read me",null]]}]})");
  std::string out;
  ASSERT_EQ(t.Deplora({"-S" + t.dist}, &out), 0);
  EXPECT_TRUE(t.Ok()) << out << t.Log();
  EXPECT_EQ(t.Read("fonts/type1/public/cmr10.pfb"), testsupport::ReadFile(tl + "/fonts/type1/public/amsfonts/cm/cmr10.pfb"));
  EXPECT_EQ(t.Read("tex/latex/mine/Tools/array.sty"), testsupport::ReadFile(tl + "/tex/latex/tools/array.sty"));
  EXPECT_EQ(t.Read("docs/readme.txt"), "read me");
  EXPECT_NE(t.Log().find("Map texmf\\Fonts\\Type1\\Public -> fonts\\type1\\public"), std::string::npos) << t.Log();
  EXPECT_NE(t.Read("Update/Vestiges/real.vrp.Vestiges").find("tex/latex/mine/Tools/bm.sty="), std::string::npos);
  for (const char* root : {"fonts", "tex", "docs"}) {
    std::string folder = t.inst + "/" + root, copy = t.dir + "/copy-" + root;
    ASSERT_EQ(testsupport::Run({"/bin/cp", "-r", folder, copy}, {}, &out), 0);
    ASSERT_EQ(testsupport::Run({"/usr/bin/mktexlsr", "--quiet", copy}, {}, &out), 0) << out;
    EXPECT_EQ(Folders(testsupport::ReadFile(folder + "/ls-R")), Folders(testsupport::ReadFile(copy + "/ls-R"))) << root;
  }
  std::string tex = t.inst + "/tex", fonts = t.inst + "/fonts";
  for (const char* name : {"array.sty", "bm.sty"}) {
    std::string found;
    testsupport::Run({"/usr/bin/kpsewhich", name}, {"TEXINPUTS=!!" + tex + "//", "TEXMFDBS=" + tex}, &found);
    EXPECT_EQ(found, tex + "/latex/mine/Tools/" + name + "\n");
  }
  std::string found;
  testsupport::Run({"/usr/bin/kpsewhich", "cmr10.pfb"}, {"T1FONTS=!!" + fonts + "//", "TEXMFDBS=" + fonts}, &found);
  EXPECT_EQ(found, fonts + "/type1/public/cmr10.pfb\n");
}

}  // namespace

namespace {

// Where the file system ignores case (a file "SeTuP.InI" tells), a run that only adds packages
// under texmf/ appends their listings from the index to the main ls-R, folder lines through the
// folder map; a missing ls-R is written whole, and a removal writes fresh files.
TEST(Deplora, IncrementalLsR) {
  std::string ini = "[Required]\na.vrp=\n[Config]\nTDS=Map\n[Map]\ntexmf\\Fonts=/texmf/fonts2\n";
  Tree t("deplinc", ini);
  testsupport::WriteFile(t.inst + "/SeTuP.InI", ini);
  const char* layout = R"({"indexes":["@INST@/Update/ls-R.net"],"dist":"@DIST@","packages":[
    {"name":"a","folder":"tex","entries":[["texmf\\tex\\a\\a.sty","a",null]]},
    {"name":"c","folder":"fonts","entries":[["texmf\\Fonts\\Tfm\\c.tfm","c",null],["texmf\\tex\\c\\c.sty","c",null]]}]})";
  t.Make(layout);
  std::string out;
  ASSERT_EQ(t.Deplora({"-S" + t.dist}, &out), 0);
  EXPECT_TRUE(t.Ok()) << out;
  std::string log = t.Log();
  EXPECT_NE(log.find("Installation Directory: '" + t.inst + "' \n"), std::string::npos) << log;
  EXPECT_NE(log.find("Update_Full_Finalization"), std::string::npos);  // no ls-R yet
  std::string first = t.Read("texmf/ls-R");

  testsupport::WriteFile(t.inst + "/SETUP.INI", Replace(ini, "a.vrp=\n", "a.vrp=\nc.vrp=\n"));
  ASSERT_EQ(t.Deplora({"Required"}, &out), 0);
  EXPECT_TRUE(t.Ok()) << out;
  log = t.Log().substr(log.size());
  EXPECT_EQ(log.find("Update_Full_Finalization"), std::string::npos) << log;
  EXPECT_NE(log.find("Adding 'c.vrp'"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO: ls-R folder map: './Fonts/Tfm:' -> './fonts2/tfm:'"), std::string::npos) << log;
  EXPECT_EQ(t.Read("texmf/fonts2/tfm/c.tfm"), "c");
  std::string grown = t.Read("texmf/ls-R");
  ASSERT_EQ(grown.compare(0, first.size(), first), 0);
  EXPECT_EQ(grown.substr(first.size()), "\n./fonts2/tfm:\nc.tfm\n\n./tex/c:\nc.sty\n");
  std::string texmf = t.inst + "/texmf", found;
  testsupport::Run({"/usr/bin/kpsewhich", "c.sty"}, {"TEXINPUTS=!!" + texmf + "//", "TEXMFDBS=" + texmf}, &found);
  EXPECT_EQ(found, texmf + "/tex/c/c.sty\n");

  // A removal: the full form again, and c's files are no longer listed.
  testsupport::WriteFile(t.inst + "/SETUP.INI", ini);
  ASSERT_EQ(unlink((t.dist + "/fonts/c.vrp").c_str()), 0);
  size_t before = t.Log().size();
  ASSERT_EQ(t.Deplora({".vrp"}, &out), 0);
  log = t.Log().substr(before);
  EXPECT_NE(log.find("There was 1 removed packages."), std::string::npos) << log;
  EXPECT_NE(log.find("Update_Full_Finalization"), std::string::npos) << log;
  EXPECT_EQ(t.Read("texmf/ls-R").find("c.sty"), std::string::npos);
}

}  // namespace
