// setup in its console form, in throw-away installations with packages that distmake.py writes
// (python's lzma), a loopback HTTP server (httpserve.py) and kpathsea for the ls-R files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/setupchannel.h"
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

// inst/ with SETUP.INI and bin/setup, dist/, www/ (served), cache/ (the user's) and out/.
struct Tree {
  std::string dir, inst, dist, www, cache, outside, run;
  explicit Tree(const std::string& tag, const std::string& setupIni = "[Required]\na.vrp=\n") {
    dir = testsupport::MakeTempDir(tag);
    run = dir + "/run";
    mkdir(run.c_str(), 0700);
    inst = dir + "/inst";
    dist = dir + "/dist";
    www = dir + "/www";
    cache = dir + "/cache";
    outside = dir + "/out";
    for (const std::string& d : {inst, inst + "/bin", www, outside}) mkdir(d.c_str(), 0755);
    testsupport::WriteFile(outside + "/victim", "victim\n");
    if (!setupIni.empty()) testsupport::WriteFile(inst + "/SETUP.INI", setupIni);
    std::string out;
    EXPECT_EQ(testsupport::Run({"/bin/cp", testsupport::InstallationTree() + "/bin/setup", inst + "/bin/"}, {}, &out), 0);
  }
  ~Tree() { testsupport::RemoveTree(dir); }
  void Make(std::string layout) const {
    layout = Replace(Replace(Replace(layout, "@INST@", inst), "@DIST@", dist), "@WWW@", www);
    std::string file = dir + "/layout.json", out;
    testsupport::WriteFile(file, layout);
    ASSERT_EQ(testsupport::Run({"/usr/bin/python3", testsupport::SourceTree() + "/setup/tests/distmake.py", file}, {}, &out), 0)
        << out;
  }
  int Setup(const std::vector<std::string>& args, std::string* out) const {
    std::vector<std::string> argv = {inst + "/bin/setup"};
    argv.insert(argv.end(), args.begin(), args.end());
    out->clear();
    // A runtime folder of the tree's own, so that the single-instance lock is the tree's.
    return testsupport::Run(argv, {"XDG_CACHE_HOME=" + cache, "XDG_RUNTIME_DIR=" + run, "DISPLAY="}, out);
  }
  std::string Read(const std::string& relative) const { return testsupport::ReadFile(inst + "/" + relative); }
};

using vrptest::Server;

TEST(Setup, CommandLine) {
  Tree t("setupcmd");
  std::string out;
  EXPECT_EQ(t.Setup({"-h"}, &out), 0);
  EXPECT_EQ(out.rfind("usage: setup [Options] [Target]\n", 0), 0u) << out;
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* expect;
  } cases[] = {
      {{"-a"}, 1, "Lgsigq HbV Setup Error: VRP based extensions are not supported"},
      {{}, 1, "Lgsigq HbV Setup Error: This needs a display: PM_Frame"},
      {{"-q", "-i", "NoSuchSection"}, 0, "Downloading Error: Unknown argument: -q"},
      {{"first", "/no/such file"}, 1,
       "Lgsigq HbV INSTALLATION Error: /no/such file  ---  It is BAD Source.\nSuch directory or archive is absent."},
      // The library's item arrives whole, quotes and blanks included.
      {{"\"idx+a b.vrp\""}, 1, "Lgsigq HbV INSTALLATION Error: \"idx+a b.vrp\"  ---  It is BAD Source."},
      {{"-U"}, 0, "Lgsigq HbV INSTALLATION Info: There is no updated packages.\nAll installed files are up to date."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(t.Setup(c.args, &out), c.exit) << out;
    EXPECT_NE(out.find(c.expect), std::string::npos) << out;
  }
  // No SETUP.INI at or above the program.
  Tree lone("setuplone", "");
  EXPECT_EQ(lone.Setup({"-i", "Required"}, &out), 1);
  EXPECT_NE(out.find("Lgsigq HbV INSTALLATION Crash: I Can't find SETUP.INI file:\nIt is very strange trouble."),
            std::string::npos)
      << out;
}

// A second setup while one runs gets the box (answered Cancel) and ends with 0, touching nothing.
TEST(Setup, OneAtATime) {
  Tree t("setuponce");
  // The running setup is stood in for by a shell holding the mutex's file with flock(1).
  testsupport::Child holder = testsupport::Start(
      {"/bin/sh", "-c", "exec 9>\"$0\" && /usr/bin/flock 9 && echo held && exec sleep 30", t.run + "/Lgsigq HbV 9 SETUP Mutex"},
      {}, true);
  std::string line, out;
  ASSERT_TRUE(testsupport::ReadLine(holder, line));
  EXPECT_EQ(t.Setup({"-i", "Required"}, &out), 0);
  EXPECT_NE(out.find("Lgsigq HbV Setup Error: There is already running another copy of 'Lgsigq HbV SETUP' program"),
            std::string::npos)
      << out;
  EXPECT_FALSE(Exists(t.inst + "/SETUP.LOG"));
  kill(holder.pid, SIGTERM);
  testsupport::Finish(holder, &out);
}

const char* kLayout = R"({"indexes":["@INST@/Update/ls-R.net"],"server":"@WWW@/good","bases":[@BASES@],"packages":[
  {"name":"a","folder":"tex","rev":1,"requires":"b","in":["server","dist"],
   "entries":[["texmf\\tex\\latex\\a\\a.sty","a1",null],["texmf\\doc\\a\\a.txt","doc",null]]},
  {"name":"b","folder":"tex","rev":1,"in":["server","dist"],"entries":[["texmf\\tex\\latex\\b\\b.sty","b1",null]]}]})";

// -i Required from the server (a 404 base first), -r of a package, and -r names refused.
TEST(Setup, InstallAndRemove) {
  Tree t("setupinst");
  Server server(t.www);
  t.Make(Replace(kLayout, "@BASES@", "\"" + server.base + "/good\",\"" + server.base + "/missing\""));
  std::string out;
  ASSERT_EQ(t.Setup({"-i", "Required"}, &out), 0);
  std::string log = t.Read("SETUP.LOG");
  EXPECT_EQ(t.Read("texmf/tex/latex/a/a.sty"), "a1") << out << log;
  EXPECT_EQ(t.Read("texmf/tex/latex/b/b.sty"), "b1");
  EXPECT_NE(log.find("ReTry download from '" + server.base + "/good'"), std::string::npos) << log;
  EXPECT_NE(out.find("Downloading: a.vrp from 127.0.0.1:"), std::string::npos) << out;
  std::string ini = t.Read("SETUP.INI");
  ASSERT_NE(ini.find("[Installed]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("a.vrp=", ini.find("[Installed]")), std::string::npos) << ini;
  EXPECT_TRUE(Exists(t.inst + "/Update/Vestiges/a.vrp.Vestiges"));
  std::string texmf = t.inst + "/texmf", found;
  testsupport::Run({"/usr/bin/kpsewhich", "a.sty"}, {"TEXINPUTS=!!" + texmf + "//", "TEXMFDBS=" + texmf}, &found);
  EXPECT_NE(found.find(texmf + "/tex/latex/a/a.sty"), std::string::npos) << found;

  // Names that are not one file name are refused and nothing changes.
  for (const char* bad : {"../out/victim", "..", "tex/a.vrp", "a\\..\\..\\x"}) {
    SCOPED_TRACE(bad);
    ASSERT_EQ(t.Setup({"-r", bad}, &out), 0);
    EXPECT_NE(out.find("it must be one file name"), std::string::npos) << out;
  }
  EXPECT_EQ(testsupport::ReadFile(t.outside + "/victim"), "victim\n");
  EXPECT_EQ(t.Read("texmf/tex/latex/a/a.sty"), "a1");

  // -r a.vrp: its files, its key and its .Vestiges go; the ls-R no longer lists it.
  ASSERT_EQ(t.Setup({"-r", "a.vrp"}, &out), 0);
  EXPECT_FALSE(Exists(t.inst + "/texmf/tex/latex/a/a.sty")) << out;
  EXPECT_FALSE(Exists(t.inst + "/Update/Vestiges/a.vrp.Vestiges"));
  ini = t.Read("SETUP.INI");
  EXPECT_EQ(ini.find("a.vrp=", ini.find("[Installed]")), std::string::npos) << ini;
  EXPECT_NE(ini.find("b.vrp=", ini.find("[Installed]")), std::string::npos) << ini;
  EXPECT_EQ(t.Read("texmf/tex/latex/b/b.sty"), "b1");
  found.clear();
  testsupport::Run({"/usr/bin/kpsewhich", "a.sty"}, {"TEXINPUTS=!!" + texmf + "//", "TEXMFDBS=" + texmf}, &found);
  EXPECT_EQ(found, "");
}

// -S with a distribution: nothing is downloaded.
TEST(Setup, FromDistribution) {
  Tree t("setupdist");
  t.Make(Replace(Replace(kLayout, "@BASES@", "\"http://127.0.0.1:9/none\""), "\"server\":\"@WWW@/good\",", "\"dist\":\"@DIST@\","));
  std::string out;
  ASSERT_EQ(t.Setup({"-S" + t.dist + "\\\\", "-i"}, &out), 0);
  EXPECT_EQ(t.Read("texmf/tex/latex/a/a.sty"), "a1") << out << t.Read("SETUP.LOG");
  EXPECT_EQ(out.find("Downloading:"), std::string::npos) << out;
}

// -d "INDEX+NAME": the module with what it requires; names that are not one file name refused.
TEST(Setup, DownloadModule) {
  Tree t("setupmod", "[Required]\n");
  t.Make(Replace(Replace(kLayout, "@BASES@", "\"http://127.0.0.1:9/none\""), "\"server\":\"@WWW@/good\",", "\"dist\":\"@DIST@\","));
  std::string out;
  std::string index = t.inst + "/Update/ls-R.net";
  ASSERT_EQ(t.Setup({"-S" + t.dist, "-d", index + "+../../out/victim"}, &out), 0);
  EXPECT_NE(out.find("it must be one file name"), std::string::npos) << out;
  ASSERT_EQ(t.Setup({"-S" + t.dist, "-d", t.dir + "/none.net+a"}, &out), 0);
  EXPECT_NE(out.find("Lgsigq HbV SETUP Error: Can't locate TEXMFNET Index"), std::string::npos) << out;
  EXPECT_FALSE(Exists(t.inst + "/texmf"));
  ASSERT_EQ(t.Setup({"-S" + t.dist, "-d", index + "+a"}, &out), 0);
  EXPECT_EQ(t.Read("texmf/tex/latex/a/a.sty"), "a1") << out << t.Read("SETUP.LOG");
  EXPECT_EQ(t.Read("texmf/tex/latex/b/b.sty"), "b1");
}

// One request over the channel as the library sends it: 1 completed, 0 no server, -1 it went away.
int Request(const std::string& item, int tries = 250) {
  platform::SetupConnection c;
  std::string error;
  int connected = 0;
  for (int i = 0; i < tries && (connected = platform::SetupRequest_Connect(c, error)) == 0; i++) usleep(20000);
  if (connected != 1 || platform::SetupRequest_WaitReady(c, 30000) != 1 || !platform::SetupRequest_Send(c, 7, item.c_str())) {
    platform::SetupRequest_Close(c);
    return connected == 1 ? -1 : 0;
  }
  struct pollfd p = {c.fd, POLLIN, 0};
  int done = poll(&p, 1, 120000) == 1 ? platform::SetupRequest_Finish(c) : -1;
  platform::SetupRequest_Close(c);
  return done;
}

// After its first -d run setup tells the requester through the completion event and stays as
// the download server: requests come over the channel one at a time, one it cannot serve still
// completes, a second setup -d hands its module over and ends, and setup -r closes the server.
TEST(Setup, DownloadServer) {
  Tree t("setupserver");
  Server http(t.www);
  t.Make(R"({"indexes":["@INST@/Update/ls-R.net"],"server":"@WWW@/good","bases":[")" + http.base + R"(/good"],"packages":[
    {"name":"a","folder":"tex","rev":1,"in":["server"],"entries":[["texmf\\tex\\latex\\a\\a.sty","a1",null]]},
    {"name":"b","folder":"tex","rev":1,"in":["server"],"entries":[["texmf\\tex\\latex\\b\\b.sty","b1",null]]},
    {"name":"c","folder":"tex","rev":1,"in":["server"],"entries":[["texmf\\tex\\latex\\c\\c.sty","c1",null]]},
    {"name":"bad","folder":"tex","rev":1,"in":["server"],"serve":"garbage","entries":[["texmf\\tex\\bad.sty","x",null]]}]})");
  std::string index = t.inst + "/Update/ls-R.net", out;
  const char* old = getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", t.run.c_str(), 1);
  platform::NamedEvent done;
  std::string error;
  ASSERT_TRUE(platform::NamedEvent_Create(done, platform::kSetupCompletionEvent, error)) << error;
  testsupport::Child server = testsupport::Start({t.inst + "/bin/setup", "-w0", "-d", index + "+a"},
                                                 {"XDG_CACHE_HOME=" + t.cache, "XDG_RUNTIME_DIR=" + t.run});
  EXPECT_TRUE(platform::NamedEvent_Wait(done, 60000));
  EXPECT_EQ(t.Read("texmf/tex/latex/a/a.sty"), "a1") << t.Read("SETUP.LOG");

  EXPECT_EQ(Request("b"), 1);
  EXPECT_EQ(t.Read("texmf/tex/latex/b/b.sty"), "b1") << t.Read("SETUP.LOG");
  EXPECT_TRUE(platform::NamedEvent_Wait(done, 1000));  // set after each request
  for (const char* item : {"nothing-here", "bad.VRP", "../b", ""}) EXPECT_EQ(Request(item), 1) << item;
  EXPECT_FALSE(Exists(t.inst + "/texmf/tex/bad.sty"));
  // A requester that goes away before its answer changes nothing for the next one.
  {
    platform::SetupConnection gone;
    ASSERT_EQ(platform::SetupRequest_Connect(gone, error), 1) << error;
    ASSERT_EQ(platform::SetupRequest_WaitReady(gone, 30000), 1);
    ASSERT_TRUE(platform::SetupRequest_Send(gone, 8, "nothing-here"));
    platform::SetupRequest_Close(gone);
  }
  EXPECT_EQ(Request("nothing-here"), 1);
  std::string log = t.Read("SETUP.LOG");
  EXPECT_NE(log.find("INFO: Download Server ( 7 -> "), std::string::npos) << log;
  EXPECT_NE(log.find("'bad.VRP'"), std::string::npos) << log;

  // A second setup -d hands its module over and ends at once; the server installs it.
  ASSERT_EQ(t.Setup({"-w5", "-d", index + "+c"}, &out), 0) << out;
  for (int i = 0; i < 600 && !Exists(t.inst + "/texmf/tex/latex/c/c.sty"); i++) usleep(50000);
  EXPECT_EQ(t.Read("texmf/tex/latex/c/c.sty"), "c1") << t.Read("SETUP.LOG");

  // Any other setup closes the server first.
  ASSERT_EQ(t.Setup({"-r", "b.vrp"}, &out), 0) << out;
  EXPECT_FALSE(Exists(t.inst + "/texmf/tex/latex/b/b.sty")) << out;
  EXPECT_EQ(testsupport::Finish(server, &out), 0) << out;
  EXPECT_EQ(Request("a", 1), 0);  // nobody serves now
  platform::NamedEvent_Close(done);
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

// A single ".vrp" named on the command line is installed as it stands, with no index line.
TEST(Setup, SingleArchive) {
  Tree t("setupsingle");
  t.Make(R"({"indexes":["@INST@/Update/ls-R.net"],"dist":"@DIST@","packages":[
    {"name":"x","folder":"tex","index":false,"entries":[["texmf\\tex\\x\\x.sty","x1",null]]}]})");
  std::string out;
  ASSERT_EQ(t.Setup({t.dist + "/tex/x.vrp"}, &out), 0);
  EXPECT_EQ(t.Read("texmf/tex/x/x.sty"), "x1") << out << t.Read("SETUP.LOG");
  std::string ini = t.Read("SETUP.INI");
  EXPECT_NE(ini.find("x.vrp=0,12345", ini.find("[Installed]")), std::string::npos) << ini;
  EXPECT_TRUE(Exists(t.inst + "/Update/Vestiges/x.vrp.Vestiges"));
}

// Truncated names come back from [LongFileNames]; with TruncateLFN names are cut to 8.3 form and
// the long names kept in TEXMF/Aliases.INI.  Files keep the time the package stores.
TEST(Setup, FileNamesAndTimes) {
  Tree t("setupnames", "[Config]\nTruncateLFN=1\n[LongFileNames]\nguide_1.pdf=guide.pdf\nbad_1.pdf=../../escape\n");
  t.Make(R"({"indexes":["@INST@/Update/ls-R.net"],"dist":"@DIST@","packages":[
    {"name":"x","folder":"tex","index":false,"entries":[["texmf\\doc\\verylongname.texinfo","v",null],
      ["texmf\\doc\\a.b.c","abc",null],["texmf\\doc\\short.tex","s",null],["texmf\\doc\\guide_1.pdf","g",null],
      ["texmf\\doc\\bad_1.pdf","b",null],["Varnel\\longer-name.txt","kept",null]]}]})");
  std::string out;
  ASSERT_EQ(t.Setup({t.dist + "/tex/x.vrp"}, &out), 0);
  const std::pair<const char*, const char*> files[] = {{"texmf/doc/verylong.tex", "v"}, {"texmf/doc/a.b", "abc"},
                                                       {"texmf/doc/short.tex", "s"},      {"texmf/doc/guide.pdf", "g"},
                                                       {"texmf/doc/bad_1.pdf", "b"},     {"Varnel/longer-name.txt", "kept"}};
  for (const auto& [name, text] : files) EXPECT_EQ(t.Read(name), text) << name << out << t.Read("SETUP.LOG");
  std::string aliases = t.Read("TEXMF/Aliases.INI"), ini = t.Read("SETUP.INI");
  EXPECT_NE(aliases.find("verylong.tex=verylongname.texinfo"), std::string::npos) << aliases;
  EXPECT_NE(aliases.find("a.b=a.b.c"), std::string::npos) << aliases;
  EXPECT_EQ(aliases.find("short.tex"), std::string::npos) << aliases;
  EXPECT_NE(ini.find("[LongFiles]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("guide.pdf", ini.find("[LongFiles]")), std::string::npos) << ini;
  struct stat st;
  ASSERT_EQ(stat((t.inst + "/texmf/doc/short.tex").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000) << "the time the package stores";
}

// The environment command of the control INI runs at the end of a run from an argument vector:
// "%s" is the installation directory inside its word, and no shell reads ";" or "$(...)".
TEST(Setup, EnvironmentCommand) {
  Tree t("setupenv", "");
  t.Make(R"({"indexes":["@INST@/Update/ls-R.net"],"dist":"@DIST@","packages":[
    {"name":"x","folder":"tex","index":false,"entries":[["texmf\\tex\\x\\x.sty","x1",null]]}]})");
  testsupport::WriteFile(t.inst + "/bin/envcmd",
                         "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$0.args\"\necho said; echo warned >&2\n");
  chmod((t.inst + "/bin/envcmd").c_str(), 0755);
  testsupport::WriteFile(t.inst + "/SETUP.INI",
                         "[Setup]\nWIN32.CMD=cmd /c never\nLINUX.CMD=%s/bin/envcmd \"%s/texmf\" ; $(touch%sx) 'a b'\n");
  std::string out;
  ASSERT_EQ(t.Setup({t.dist + "/tex/x.vrp"}, &out), 0);
  EXPECT_EQ(t.Read("bin/envcmd.args"), t.inst + "/texmf\n;\n$(touch" + t.inst + "x)\n'a\nb'\n") << out << t.Read("SETUP.LOG");
  std::string log = t.Read("SETUP.LOG");
  EXPECT_NE(log.find("Invoking command '%s/bin/envcmd"), std::string::npos) << log;
  EXPECT_NE(log.find(">> said\n"), std::string::npos) << log;
  EXPECT_NE(log.find(">> warned\n"), std::string::npos) << log;
  EXPECT_FALSE(Exists(t.inst + "x"));
  // A command that cannot start is told and the installation stands.
  testsupport::WriteFile(t.inst + "/SETUP.INI", "[Setup]\nLINUX.CMD=no-such-program-here\n");
  testsupport::RemoveTree(t.inst + "/texmf");
  ASSERT_EQ(t.Setup({t.dist + "/tex/x.vrp"}, &out), 0);
  EXPECT_NE(out.find("Lgsigq HbV INSTALLATION"), std::string::npos) << out;
  EXPECT_EQ(t.Read("texmf/tex/x/x.sty"), "x1");
}

// A tar made by GNU tar, as the package stream of a ".TGZ" (or ".taz") named on the command line:
// folders write nothing, a 513-byte file is followed by its 511 bytes of padding, the tar's end
// records are zeros.  A gzip-compressed tar is refused and installs nothing.
TEST(Setup, SingleTarArchive) {
  Tree t("setuptar", "");
  std::string src = t.dir + "/src", out;
  testsupport::WriteFile(src + "/texmf/tex/t/t.sty", std::string(513, 'x'));
  testsupport::WriteFile(src + "/texmf/doc/t/README", "read me\n");
  mkdir((src + "/texmf/empty").c_str(), 0755);
  ASSERT_EQ(testsupport::Run({"/bin/tar", "-cf", t.dir + "/t.tar", "-C", src, "texmf"}, {}, &out), 0) << out;
  std::string make = testsupport::SourceTree() + "/setup/tests/vrpmake.py";
  for (const char* name : {"t.TGZ", "u.taz"}) {
    ASSERT_EQ(testsupport::Run({"/usr/bin/python3", make, "stream", t.dir + "/" + name, t.dir + "/t.tar"}, {}, &out), 0) << out;
    testsupport::RemoveTree(t.inst + "/texmf");
    testsupport::WriteFile(t.inst + "/SETUP.INI", "[Required]\n");
    ASSERT_EQ(t.Setup({t.dir + "/" + name}, &out), 0) << out;
    EXPECT_EQ(t.Read("texmf/tex/t/t.sty"), std::string(513, 'x')) << name << out << t.Read("SETUP.LOG");
    EXPECT_EQ(t.Read("texmf/doc/t/README"), "read me\n") << name;
    EXPECT_NE(t.Read("SETUP.INI").find(std::string(name) + "=0,12345"), std::string::npos) << t.Read("SETUP.INI");
  }
  ASSERT_EQ(testsupport::Run({"/bin/tar", "-czf", t.dir + "/z.tgz", "-C", src, "texmf"}, {}, &out), 0) << out;
  testsupport::RemoveTree(t.inst + "/texmf");
  t.Setup({t.dir + "/z.tgz"}, &out);  // a failed installation still ends with 0, as callers expect
  EXPECT_NE(out.find("This build of SETUP don't support GZIP compression."), std::string::npos) << out;
  EXPECT_FALSE(Exists(t.inst + "/texmf/tex/t/t.sty"));
}


// Runs that must change nothing: a download whose CRC-32 is not the index's, packages larger
// than the free space, and Ctrl-C while a download hangs.
TEST(Setup, RefusedRunsChangeNothing) {
  struct Case {
    const char* what;
    const char* package;
    const char* base;  // below the server
    const char* expect;
  } cases[] = {
      {"wrong CRC", R"("crc":"bad")", "good", "Mismatched checksum"},
      {"no room", R"("size":100000000)", "good", "There is not enought disk space"},
      {"interrupted", R"("sha":true)", "hang", "Interrupted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t("setuprefused");
    Server http(t.www);
    t.Make(std::string(R"({"indexes":["@INST@/Update/ls-R.net"],"server":"@WWW@/good","bases":[")") + http.base + "/" + c.base +
           R"("],"packages":[{"name":"a","folder":"tex","rev":1,"in":["server"],)" + c.package +
           R"(,"entries":[["texmf\\tex\\latex\\a\\a.sty","a1",null]]}]})");
    std::string out;
    if (std::string(c.base) == "hang") {
      testsupport::Child run = testsupport::Start({t.inst + "/bin/setup", "-i", "Required"},
                                                  {"XDG_CACHE_HOME=" + t.cache, "XDG_RUNTIME_DIR=" + t.run}, true);
      for (int i = 0; i < 500 && t.Read("SETUP.LOG").find("WGet '") == std::string::npos; i++) usleep(10000);
      usleep(200000);
      kill(run.pid, SIGINT);
      EXPECT_EQ(testsupport::Finish(run, &out), 130) << out;
    } else {
      EXPECT_EQ(t.Setup({"-i", "Required"}, &out), 0);
    }
    std::string log = t.Read("SETUP.LOG");
    EXPECT_TRUE(out.find(c.expect) != std::string::npos || log.find(c.expect) != std::string::npos) << out << log;
    EXPECT_FALSE(Exists(t.inst + "/texmf")) << out;
    EXPECT_EQ(t.Read("SETUP.INI").find("[Installed]"), std::string::npos);
  }
}

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// -u asks [Info] XRef for the network revision and replaces an older index with the one the
// reply links, checked by size and CRC-32 first; every refused, rejected or damaged answer leaves
// the index as it was.
TEST(Setup, UpdateCheck) {
  Tree t("setupupdate");
  Server http(t.www);
  mkdir((t.inst + "/Update").c_str(), 0755);
  const std::string index = t.inst + "/Update/ls-R.net", temporary = index + ".tmp";
  const std::string oldIndex = "%revision=5\n%base=http://127.0.0.1:9/\n";
  const std::string newIndex = "% the new one\n%revision=6\n%base=http://127.0.0.1:9/new/\n";
  testsupport::WriteFile(t.www + "/new.net", newIndex);
  char crc[32], badCrc[32];
  uint32_t good = Crc32(newIndex);
  snprintf(crc, sizeof crc, "%x-%x", good >> 16, good & 0xffff);
  snprintf(badCrc, sizeof badCrc, "%x-%x", (good >> 16) ^ 1, good & 0xffff);
  const std::string size = std::to_string(newIndex.size());
  const std::string link = "<link>" + http.base + "/new.net</link>";
  const std::string xref = http.base + "/xref.txt";
  struct Case {
    const char* name;
    std::string xref, reply, expect;
    bool replaced, temporaryLeft;
  } cases[] = {
      {"equal", xref, "<varnel><xref><revision>5</revision>", "Local=5, Network=5", false, false},
      {"newer", xref, "<varnel><xref><revision>6<size>" + size + "<crc32>" + crc + link, "Network=6", true, false},
      {"size", xref, "<varnel><xref><revision>6<size>" + std::to_string(newIndex.size() + 1) + "<crc32>" + crc + link,
       "Varnel SETUP Error: Invalid size of file '" + temporary + "'\n actual size (" + size + ")", false, true},
      {"crc", xref, "<varnel><xref><revision>6<size>" + size + "<crc32>" + badCrc + link,
       "Varnel SETUP Error: Incorrect checksum of file '" + temporary + "'", false, true},
      {"rejected", xref, "<varnel><xref><error>too old</error>",
       "Lgsigq HbV SETUP Error: Lgsigq HbV Update has been rejected by server because of\n\n'too old'\n\nPlease contact "
       "help@example.org",
       false, false},
      {"untagged", xref, "<revision>7", "Incorrect XRef Responce:: <revision>7", false, false},
      {"neither", xref, "<varnel><xref>", "Incorrect XRef Responce:: <varnel><xref>", false, false},
      // Another host over plain http is refused before any connection.
      {"refused", "http://update.example.invalid/xref", "", "Refused address 'http://update.example.invalid/xref'", false, false},
      {"unset", "", "", "No update server", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(index, oldIndex);
    unlink(temporary.c_str());
    testsupport::WriteFile(t.www + "/xref.txt", c.reply);
    testsupport::WriteFile(t.inst + "/SETUP.INI", "[Info]\nXRef=" + c.xref + "\nSupport=help@example.org\n");
    std::string out;
    EXPECT_EQ(t.Setup({"-u"}, &out), 0) << out;
    std::string log = t.Read("SETUP.LOG");
    EXPECT_TRUE(out.find(c.expect) != std::string::npos || log.find(c.expect) != std::string::npos) << out << log;
    EXPECT_EQ(t.Read("Update/ls-R.net"), c.replaced ? newIndex : oldIndex) << out;
    EXPECT_EQ(Exists(temporary), c.temporaryLeft) << out;
  }
}

// The library's automatic download end to end: a search in tnsmsg for a file that only the
// network index lists starts the real setup, which installs the package, tells the library and
// stays as the download server; later searches go over the channel, two at once are served in
// turn, requests that cannot be served complete without installing, and a server killed in the
// middle of a request leaves the channel to the next setup.
TEST(Setup, LibraryDownloadsThroughSetup) {
  Tree t("setuplib");
  Server http(t.www);
  std::string out;
  for (const char* file : {"libParvex.so", "tnsmsg"})
    ASSERT_EQ(testsupport::Run({"/bin/cp", testsupport::InstallationTree() + "/bin/" + file, t.inst + "/bin/"}, {}, &out), 0);
  const std::string profile = t.dir + "/profile", etc = t.dir + "/etc";
  for (const std::string& d : {profile, etc, t.inst + "/texmf", t.inst + "/texmf/tex", t.inst + "/texmf/tex/latex"})
    mkdir(d.c_str(), 0755);
  testsupport::WriteFile(etc + "/Varnel.INI", "; the shared user profile\n");
  testsupport::WriteFile(t.inst + "/texmf/ls-R", "% ls-R -- filename database for kpathsea; do not change this line.\n"
                         "./:\nls-R\ntex\n\n./tex:\nlatex\n\n./tex/latex:\n");
  testsupport::WriteFile(t.inst + "/TEXMF.INI",
                         "[common]\nTEXMF={$SELFAUTOPARENT/texmf}\n[TNS]\nls-R=$SELFAUTOPARENT/texmf\nsty=$TEXMF/tex//+.sty\n");
  std::string packages;
  for (const char* name : {"demo", "other", "third", "fourth", "fifth"})
    packages += std::string(R"({"name":")") + name + R"(","folder":"tex","in":["server"],"entries":[["texmf\\tex\\latex\\)" + name +
                "\\\\" + name + R"(.sty","%)" + name + R"(",null]]},)";
  t.Make(R"({"indexes":["@INST@/Update/ls-R.net"],"server":"@WWW@","bases":[")" + http.base + R"("],"packages":[)" + packages +
         R"({"name":"gone","folder":"tex","in":[],"entries":[["texmf\\tex\\latex\\gone\\gone.sty","x",null]]},
    {"name":"bad","folder":"tex","in":["server"],"serve":"garbage","entries":[["texmf\\tex\\latex\\bad\\bad.sty","x",null]]},
    {"name":"slow","folder":"hang","in":[],"entries":[["texmf\\tex\\latex\\slow\\slow.sty","x",null]]}]})");
  const std::vector<std::string> env = {"XDG_CACHE_HOME=" + t.cache, "XDG_RUNTIME_DIR=" + t.run, "APPDATA=" + profile,
                                        "VARNEL_SYSCONFDIR=" + etc};
  auto search = [&](const std::string& name) {
    std::string found;
    testsupport::Run({t.inst + "/bin/tnsmsg", "search", "sty", name}, env, &found);
    return found;
  };
  auto installed = [&](const std::string& name) { return t.inst + "/texmf/tex/latex/" + name + "/" + name + ".sty\n"; };
  // The servers setup became: the pids of the log's request lines.
  auto serverPids = [&] {
    std::vector<int> pids;
    std::string log = t.Read("SETUP.LOG");
    for (size_t at = log.find(" -> "); at != std::string::npos; at = log.find(" -> ", at + 1)) pids.push_back(atoi(log.c_str() + at + 4));
    return pids;
  };

  EXPECT_EQ(search("demo"), installed("demo")) << t.Read("SETUP.LOG") << [&] {
    std::string list;
    testsupport::Run({t.inst + "/bin/tnsmsg", "list"}, env, &list);
    return list;
  }();
  EXPECT_NE(t.Read("SETUP.LOG").find("Entering Download Server mode"), std::string::npos) << t.Read("SETUP.LOG");
  EXPECT_EQ(search("other"), installed("other"));
  EXPECT_NE(t.Read("SETUP.LOG").find("INFO: Download Server ( 0 -> "), std::string::npos) << t.Read("SETUP.LOG");

  // Two clients at once are served in turn.
  std::string both[2];
  std::thread first([&] { both[0] = search("third"); });
  both[1] = search("fourth");
  first.join();
  EXPECT_EQ(both[0], installed("third"));
  EXPECT_EQ(both[1], installed("fourth"));

  // Not on the server (404) and damaged: nothing installed, and the server serves on.
  EXPECT_EQ(search("gone"), "(null)\n");
  EXPECT_EQ(search("bad"), "(null)\n");
  EXPECT_FALSE(Exists(t.inst + "/texmf/tex/latex/bad/bad.sty"));
  std::vector<int> pids = serverPids();
  ASSERT_FALSE(pids.empty());
  const int server = pids.back();
  for (int pid : pids) EXPECT_EQ(pid, server) << "one server served every request";

  // Killed in the middle of a request: that search ends without the file, the next one starts a
  // new setup, which takes the channel over.
  testsupport::Child hanging = testsupport::Start({t.inst + "/bin/tnsmsg", "search", "sty", "slow"}, env);
  for (int i = 0; i < 600 && t.Read("SETUP.LOG").find("'slow.vrp'") == std::string::npos; i++) usleep(20000);
  usleep(200000);
  kill(server, SIGKILL);
  std::string slow;
  testsupport::Finish(hanging, &slow);
  EXPECT_EQ(slow, "(null)\n");
  EXPECT_EQ(search("fifth"), installed("fifth")) << t.Read("SETUP.LOG");

  // Any other setup closes the server and then works.
  ASSERT_EQ(t.Setup({"-r", "demo.vrp"}, &out), 0) << out;
  EXPECT_FALSE(Exists(t.inst + "/texmf/tex/latex/demo/demo.sty"));
  for (int pid : serverPids()) kill(pid, SIGKILL);
}

}  // namespace
