// The file search across real processes of one installation, through the real libParvex.so:
// answers cached by another process, downloads through the stand-in setup (as the download
// server and started as a program), generators with the stand-in console interpreter, and a
// bounded stress test of searches while another process reloads the configuration.
//
// Searches run in tnsmsg ("search", "request") or in a probe: this test program copied into the
// installation's bin/ and started with VARNEL_SEARCH_PROBE set, which loads the installation's
// library before main, runs the commands given there and ends.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "standins/standins.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// ---- the probe --------------------------------------------------------------------------

std::vector<std::string> Fields(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

using SearchFn = const char* (*)(const char*, const char*);
using FindFn = const char* (*)(const char*);
using NewFileFn = int (*)(const char*);

// Threads search the (format, name, expected answer) triples in turn for the given time; each
// answer is copied at once and compared.  Prints "ok SEARCHES" or the first wrong answers.
void Stress(SearchFn search, const std::vector<std::string>& f, double seconds, int threads) {
  std::atomic<long> searches{0}, wrong{0};
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++) {
    pool.emplace_back([&, t] {
      size_t triples = (f.size() - 3) / 3;
      for (size_t i = static_cast<size_t>(t); std::chrono::steady_clock::now() < until; i++) {
        const std::string& format = f[3 + 3 * (i % triples)];
        const std::string& name = f[4 + 3 * (i % triples)];
        const std::string& expected = f[5 + 3 * (i % triples)];
        const char* found = search(format.c_str(), name.c_str());
        std::string got = found ? found : "(null)";
        searches++;
        if (got != expected && wrong++ < 5) printf("bad %s %s got [%s]\n", format.c_str(), name.c_str(), got.c_str());
      }
    });
  }
  for (std::thread& t : pool) t.join();
  if (wrong) printf("wrong %ld of %ld\n", wrong.load(), searches.load());
  else printf("ok %ld\n", searches.load());
}

// Commands, one per line, fields separated by '|':
//   search|F|N   find|R   newfile|PATH   say|TEXT   reload|SECONDS
//   stress|SECONDS|THREADS|F|N|E[|F|N|E]...
int RunProbe(const char* commands) {
  std::string self = platform::ProgramPath();
  std::string library = self.substr(0, self.find_last_of('/')) + "/libParvex.so";
  void* parvex = dlopen(library.c_str(), RTLD_NOW);  // attaches
  if (!parvex) {
    printf("dlopen: %s\n", dlerror());
    return 3;
  }
  auto search = reinterpret_cast<SearchFn>(dlsym(parvex, "TNSearch"));
  auto find = reinterpret_cast<FindFn>(dlsym(parvex, "TNSFind"));
  auto newFile = reinterpret_cast<NewFileFn>(dlsym(parvex, "TNSNewFile"));
  if (!search || !find || !newFile) return 4;
  for (const std::string& line : Fields(commands, '\n')) {
    std::vector<std::string> f = Fields(line, '|');
    if (f.empty()) continue;
    if (f[0] == "search" && f.size() == 3) {
      const char* found = search(f[1].c_str(), f[2].c_str());
      printf("%s\n", found ? found : "(null)");
    } else if (f[0] == "find" && f.size() == 2) {
      printf("%s\n", find(f[1].c_str()));
    } else if (f[0] == "newfile" && f.size() == 2) {
      printf("%d\n", newFile(f[1].c_str()));
    } else if (f[0] == "say" && f.size() == 2) {
      printf("%s\n", f[1].c_str());
    } else if (f[0] == "reload" && f.size() == 2) {
      auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(atof(f[1].c_str()));
      long reloads = 0;
      while (std::chrono::steady_clock::now() < until && strcmp(find("!Finish"), "[TNS is Finished NOW]") == 0) reloads++;
      printf("reloads %ld\n", reloads);
    } else if (f[0] == "stress" && f.size() >= 6 && f.size() % 3 == 0) {
      Stress(search, f, atof(f[1].c_str()), atoi(f[2].c_str()));
    } else {
      printf("bad command: %s\n", line.c_str());
    }
    fflush(stdout);
  }
  dlclose(parvex);  // detaches
  return 0;
}

__attribute__((constructor)) void SearchProbeBeforeMain() {
  if (const char* commands = getenv("VARNEL_SEARCH_PROBE")) {
    int rc = RunProbe(commands);
    fflush(stdout);
    _exit(rc);
  }
}

// ---- the tests --------------------------------------------------------------------------

std::string SearchFixtures() {
  return testsupport::SourceTree() + "/Parvex/tests/fixtures/search";
}

class SearchProcesses : public standins::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    fs::copy_file(testsupport::InstallationTree() + "/bin/tnsmsg", inst_.bin + "/tnsmsg");
    fs::copy(SearchFixtures() + "/tree", inst_.root + "/tree", fs::copy_options::recursive);
    tree_ = inst_.root + "/tree";
    const char* path = getenv("PATH");
    pathEnv_ = "PATH=" + inst_.bin + ":" + (path ? path : "/usr/bin:/bin");
  }
  void Configure(const std::string& ini) { testsupport::WriteFile(inst_.root + "/TEXMF.INI", ini); }

  // A process that stays attached, so that the cache lives on between the others.
  void Stay() {
    testsupport::Child stay = testsupport::Start({inst_.bin + "/tnsmsg", "stay", "120"}, Env());
    std::string line;
    ASSERT_TRUE(testsupport::ReadLine(stay, line));
    ASSERT_EQ(line, "staying 1");
    stays_.push_back(stay);
  }
  void TearDown() override {
    for (testsupport::Child& c : stays_) {
      kill(c.pid, SIGKILL);
      testsupport::Finish(c, nullptr);
    }
    StandinTest::TearDown();
  }

  // Runs tnsmsg (under another program name: a copy of it) to its end; its output.
  std::string Msg(const std::vector<std::string>& args, const std::vector<std::string>& extra = {},
                  const std::string& program = "tnsmsg") {
    if (!fs::exists(inst_.bin + "/" + program)) fs::copy_file(inst_.bin + "/tnsmsg", inst_.bin + "/" + program);
    std::vector<std::string> argv = {inst_.bin + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = extra;
    env.push_back(pathEnv_);
    testsupport::Child child = testsupport::Start(argv, Env(env));
    std::string out;
    EXPECT_EQ(standins::FinishWithin(child, 60, &out), 0) << out;
    return out;
  }
  std::string Search(const std::string& format, const std::string& name, const std::vector<std::string>& extra = {}) {
    return Msg({"search", format, name}, extra);
  }
  // The messages of the store, oldest first, one per line.
  std::string Messages() {
    std::string list = Msg({"list"});
    std::vector<std::string> lines = Fields(list, '\n');
    std::string out;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) out += it->substr(it->find(' ') + 1) + "\n";
    return out;
  }

  // The probe: this program copied into bin/ under `program`.
  testsupport::Child StartProbe(const std::string& commands, const std::string& program = "Searcher") {
    if (!fs::exists(inst_.bin + "/" + program)) fs::copy_file(platform::ProgramPath(), inst_.bin + "/" + program);
    return testsupport::Start({inst_.bin + "/" + program}, Env({"VARNEL_SEARCH_PROBE=" + commands}));
  }

  std::string tree_, pathEnv_;
  std::vector<testsupport::Child> stays_;
};

TEST_F(SearchProcesses, AnotherProcesssCachedAnswerIsTheAnswer) {
  fs::create_directories(inst_.root + "/disk");
  testsupport::WriteFile(inst_.root + "/disk/sub/gone.tfm", "x");
  Configure("[TNS]\nls-R=" + tree_ + "\ntfm=" + tree_ + "/fonts//;$SELFAUTOPARENT/disk//+.tfm\n");
  Stay();
  EXPECT_EQ(Search("tfm", "gone"), inst_.root + "/disk/sub/gone.tfm\n");
  EXPECT_EQ(Search("tfm", "later"), "(null)\n");
  fs::remove(inst_.root + "/disk/sub/gone.tfm");
  testsupport::WriteFile(inst_.root + "/disk/sub/later.tfm", "x");
  // The next process takes both answers from the cache without looking.
  EXPECT_EQ(Search("tfm", "gone"), inst_.root + "/disk/sub/gone.tfm\n");
  EXPECT_EQ(Search("tfm", "later"), "(null)\n");
  EXPECT_EQ(Search("*tfm", "later"), inst_.root + "/disk/sub/later.tfm\n");
  EXPECT_EQ(Search("tfm", "later"), inst_.root + "/disk/sub/later.tfm\n");
  // Another program has answers of its own.
  EXPECT_EQ(Msg({"search", "tfm", "gone"}, {}, "other"), "(null)\n");
  // A file that one process made and told of is found by the next through the database.
  std::string made = tree_ + "/fonts/tfm/made/made.tfm";
  testsupport::WriteFile(made, "x");
  EXPECT_EQ(Search("tfm", "made"), "(null)\n") << "the ls-R database does not list it yet";
  testsupport::Child maker = StartProbe("newfile|" + made);
  std::string told;
  EXPECT_EQ(standins::FinishWithin(maker, 60, &told), 0);
  EXPECT_EQ(told, "1\n");
  EXPECT_EQ(Search("tfm", "made"), made + "\n");
  EXPECT_NE(testsupport::ReadFile(tree_ + "/ls-R").find("\n./fonts/tfm/made:\nmade.tfm\n"), std::string::npos);
}

TEST_F(SearchProcesses, DownloadsThroughTheServerAndThroughAStartedSetup) {
  fs::create_directories(inst_.root + "/texmf");
  testsupport::WriteFile(inst_.root + "/Update/ls-R.net",
                         ":pkg:\n./tex/latex/pkg:\nremote.sty\n:other:\n./tex/latex/other:\nother.sty\n"
                         ":empty:\n./tex/latex/empty:\nnever.sty\n");
  Configure("[common]\nTEXMF={$SELFAUTOPARENT/texmf," + tree_ + "}\n[TNS]\nls-R=" + tree_ + "\nsty=$TEXMF/tex//+.sty\n");
  Package("pkg", "tex/latex/pkg/remote.sty");
  Package("other", "tex/latex/other/other.sty");
  Copy("setup");
  Stay();

  // INFO and OFF: no download; TNSFind reports the network path by default.
  EXPECT_EQ(Msg({"request", "<sty>remote"}), ":pkg:/tex/latex/pkg/remote.sty\n");
  EXPECT_EQ(Msg({"request", "!AutoDownload=OFF", "<sty>remote"}), "[AutoDownload is disabled]\n[file not found]\n");
  EXPECT_EQ(SetupLog(), "") << "nothing was downloaded";

  // The download server brings the package; the search reloads and finds the installed file.
  StartServer();
  EXPECT_EQ(Search("sty", "remote"), inst_.root + "/texmf/tex/latex/pkg/remote.sty\n");
  EXPECT_NE(SetupLog().find("request window=0 item=[pkg]\ninstalled [pkg]\n"), std::string::npos) << SetupLog();
  std::string log = Messages();
  for (const char* line : {"INFO: Download Dir=", "INFO: Downloading :pkg:/tex/latex/pkg/remote.sty",
                           "INFO: TNSRestart...", "Search again"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  StopServers();

  // Without a server setup is started as a program; TNSFind downloads once it is told to.
  EXPECT_EQ(Msg({"request", "!AutoDownload=ON", "<sty>other"}),
            "[AutoDownload is enabled]\n" + inst_.root + "/texmf/tex/latex/other/other.sty\n");
  EXPECT_NE(SetupLog().find("start argc=3 [-w0] [-d] [" + inst_.root + "/Update/ls-R.net+other]\ninstalled [other]\n"),
            std::string::npos)
      << SetupLog();

  // A package that does not bring the file: the search says so and finds nothing.
  EXPECT_EQ(Search("sty", "never"), "(null)\n");
  EXPECT_NE(Messages().find("ERROR: Can't download :empty:/tex/latex/empty/never.sty"), std::string::npos) << Messages();
}

TEST_F(SearchProcesses, AServerThatDiesMidRequestEndsTheSearch) {
  fs::create_directories(inst_.root + "/texmf");
  testsupport::WriteFile(inst_.root + "/Update/ls-R.net", ":pkg:\n./tex/latex/pkg:\nremote.sty\n");
  Configure("[common]\nTEXMF={$SELFAUTOPARENT/texmf," + tree_ + "}\n[TNS]\nls-R=" + tree_ + "\nsty=$TEXMF/tex//+.sty\n");
  Package("pkg", "tex/latex/pkg/remote.sty");
  Stay();
  StartServer({"STANDIN_SETUP_DIE=1"});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Search("sty", "remote"), "(null)\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  std::string log = Messages();
  EXPECT_NE(log.find("ERROR: Server terminated prematurelly ..."), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: Can't download :pkg:/tex/latex/pkg/remote.sty"), std::string::npos) << log;
}

TEST_F(SearchProcesses, GeneratorsOnTheConsoleAndThroughAPipe) {
  fs::create_directories(inst_.root + "/generated");
  Copy("strandel");
  for (const char* generator : {"mkfile", "mktextex"}) Copy("strandel", generator);
  Configure("[TNS]\ngen=$SELFAUTOPARENT/generated+.tex*mkfile\nfd=$SELFAUTOPARENT/generated+.fd.sty*mktextex\n");
  const std::string g = inst_.root + "/generated/";
  Stay();

  // A process with a console makes a missing file with the generator found in PATH.
  EXPECT_EQ(Search("gen", "doc.tex"), "\nRunning [mkfile \"doc.tex\"]\nstandin generator=[mkfile] argc=1\narg [doc.tex]\n"
                                      "standin error output for [doc.tex]\nmade [doc.tex]\n" + g + "doc.tex\n");
  // Through a pipe (AutoMake always, with output): the console interpreter runs the generator,
  // and its lines go to the log.
  EXPECT_EQ(Msg({"request", "!MakeAlways+", "<gen>piped.tex"}),
            "[AutoMake is always enabled with output to MW]\n" + g + "piped.tex\n");
  std::string log = Messages();
  EXPECT_NE(log.find("Running \"" + inst_.bin + "/strandel\" mkfile \"piped.tex\""), std::string::npos) << log;
  EXPECT_NE(log.find("Message: made [piped.tex]"), std::string::npos) << log;
  // Not asked to make: nothing runs.
  EXPECT_EQ(Msg({"request", "!NoMake", "<gen>none.tex"}), "[AutoMake is disabled]\n[file not found]\n");
  EXPECT_FALSE(fs::exists(g + "none.tex"));

  // mktextex makes only font definition files.
  EXPECT_EQ(Search("fd", "x.sty"), "(null)\n");
  EXPECT_FALSE(fs::exists(g + "x.sty"));
  EXPECT_NE(Search("fd", "t1cmr.fd").find(g + "t1cmr.fd\n"), std::string::npos);

  // A hostile name is one argument and runs nothing else; a name with a line break runs nothing.
  std::string hostile = "$(touch PWNED)`touch PWNED`;touch PWNED.tex";
  EXPECT_NE(Search("gen", hostile).find("\n" + g + hostile + "\n"), std::string::npos);
  std::string out = Search("gen", "two\nlines.tex");
  EXPECT_EQ(out.find("Running ["), std::string::npos) << out;
  EXPECT_NE(out.find("(null)\n"), std::string::npos) << out;
  for (const auto& entry : fs::recursive_directory_iterator(inst_.root))
    EXPECT_NE(entry.path().filename(), "PWNED") << entry.path();
  EXPECT_FALSE(fs::exists("PWNED"));
}

// A search on a document's behalf never makes a file, whatever AutoMake says; the same search
// for the user's own run (the control) runs the generator.  No search joins a name that climbs
// out of the format's folder, though the file is there.
TEST_F(SearchProcesses, DocumentsSearchesRunNoGeneratorAndNeverClimbOut) {
  fs::create_directories(inst_.root + "/generated/sub");
  Copy("strandel");
  Copy("strandel", "mkfile");
  testsupport::WriteFile(inst_.root + "/secret.tex", "canary");
  testsupport::WriteFile(inst_.root + "/generated/sub/inner.tex", "x");
  Configure("[TNS]\ngen=$SELFAUTOPARENT/generated+.tex*mkfile\nscan=$SELFAUTOPARENT/generated//+.tex\n");
  const std::string g = inst_.root + "/generated/";
  Stay();
  // The process has a console: a plain search would make the file.
  EXPECT_EQ(Msg({"search-document", "gen", "quiet.tex"}), "(null)\n");
  EXPECT_FALSE(fs::exists(g + "quiet.tex"));
  EXPECT_NE(Search("gen", "made.tex").find(g + "made.tex\n"), std::string::npos) << "control: the generator runs";
  EXPECT_TRUE(fs::exists(g + "made.tex"));

  EXPECT_TRUE(fs::exists(g + "../secret.tex")) << "control: the file a climbing name would reach";
  for (const char* name : {"../secret.tex", "../secret", "sub/../../secret.tex", "..", "sub/.."})
    for (const char* format : {"gen", "scan"}) {
      EXPECT_EQ(Search(format, name), "(null)\n") << format << " " << name;
      EXPECT_EQ(Msg({"search-document", format, name}), "(null)\n") << format << " " << name;
    }
  EXPECT_FALSE(fs::exists(inst_.root + "/secret.tex.tex")) << "no generator ran for a climbing name";
  // The user's own search hands only plain names to the generator.
  for (const char* name : {"-evil.tex", "--output=x.tex"}) {
    EXPECT_EQ(Search("gen", name).find("Running ["), std::string::npos) << name;
    EXPECT_FALSE(fs::exists(g + name)) << name;
  }
  // Names with folders of their own that stay inside are found.
  EXPECT_EQ(Msg({"search-document", "scan", "sub/inner"}), g + "sub/inner.tex\n");
  EXPECT_EQ(Msg({"search-document", "gen", "sub/inner.tex"}), g + "sub/inner.tex\n");
}

// One process searches in a loop (two threads) while another reloads the configuration again
// and again: every answer must be the right one, never a text the reload overwrote.
TEST_F(SearchProcesses, SearchesWhileAnotherProcessReloads) {
  fs::create_directories(inst_.root + "/disk/a/b");
  testsupport::WriteFile(inst_.root + "/disk/a/b/scanned.sty", "x");
  Configure("[TNS]\nls-R=" + tree_ + "\ntfm=" + tree_ + "/fonts//+.tfm\ncls=" + tree_ + "/tex//+.cls\nsty=" + tree_ +
            "/tex//;$SELFAUTOPARENT/disk//+.sty\n");
  std::string stress = "stress|4|2|tfm|cmr10|" + tree_ + "/fonts/tfm/public/cm/cmr10.tfm|cls|article|" + tree_ +
                       "/tex/latex/base/article.cls|tfm|nosuch|(null)|sty|scanned|" + inst_.root +
                       "/disk/a/b/scanned.sty|sty|misc|" + tree_ + "/tex/generic/misc/misc.sty";
  testsupport::Child searcher = StartProbe("say|up\n" + stress);
  std::string line;
  ASSERT_TRUE(testsupport::ReadLine(searcher, line));
  testsupport::Child reloader = StartProbe("reload|4", "Reloader");
  std::string searched, reloaded;
  EXPECT_EQ(standins::FinishWithin(searcher, 60, &searched), 0);
  EXPECT_EQ(standins::FinishWithin(reloader, 60, &reloaded), 0);
  EXPECT_EQ(searched.rfind("ok ", 0), 0u) << searched;
  EXPECT_EQ(reloaded.rfind("reloads ", 0), 0u) << reloaded;
  EXPECT_GT(atol(searched.c_str() + 3), 10) << searched;
  EXPECT_GT(atol(reloaded.c_str() + 8), 10) << reloaded;
}

// Answers are read without the mutex while other processes add them.  Readers in two processes
// (two threads each, every first search of a name adding its answer, so the format's table grows
// several times), writers that add answers and are killed at random moments, and a holder of the
// mutex killed while it holds it, and a process that reloads the configuration for a while:
// every answer read is the right one, whole, and nobody waits on the dead.
TEST_F(SearchProcesses, AnswersStayWholeWhileWritersAddThemAndAreKilled) {
  fs::create_directories(inst_.root + "/disk/w");
  std::string triples;
  for (int i = 0; i < 300; i++) {
    // Long paths of different lengths: a torn answer would show as a wrong text.
    std::string folder = inst_.root + "/disk/w";
    if (i % 7) folder += "/" + std::string(static_cast<size_t>(i % 7) * 9, 'd');
    fs::create_directories(folder);
    testsupport::WriteFile(folder + "/n" + std::to_string(i) + ".sty", "x");
    triples += "|sty|n" + std::to_string(i) + "|" + folder + "/n" + std::to_string(i) + ".sty";
    triples += "|sty|g" + std::to_string(i) + "|(null)";
  }
  Configure("[TNS]\nsty=$SELFAUTOPARENT/disk//+.sty\n");
  Stay();
  std::vector<testsupport::Child> readers;
  for (const char* name : {"ReaderA", "ReaderB"}) {
    readers.push_back(StartProbe("say|up\nstress|4|2" + triples, name));
    std::string line;
    ASSERT_TRUE(testsupport::ReadLine(readers.back(), line));
  }
  // Reloads for a while too: each throws every answer and table away.
  testsupport::Child reloader = StartProbe("reload|1.5", "Reloader");
  for (int round = 0; round < 6; round++) {
    std::string fresh;
    for (int i = 0; i < 200; i++) fresh += "|sty|k" + std::to_string(round) + "x" + std::to_string(i) + "|(null)";
    testsupport::Child writer = StartProbe("say|up\nstress|30|2" + fresh, "Writer");
    std::string line;
    ASSERT_TRUE(testsupport::ReadLine(writer, line));
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + 57 * round));
    kill(writer.pid, SIGKILL);
    testsupport::Finish(writer, nullptr);
    if (round == 2) {
      testsupport::Child holder = testsupport::Start({inst_.bin + "/tnsmsg", "hold", "60"}, Env());
      ASSERT_TRUE(testsupport::ReadLine(holder, line));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      kill(holder.pid, SIGKILL);
      testsupport::Finish(holder, nullptr);
    }
  }
  std::string reloaded;
  EXPECT_EQ(standins::FinishWithin(reloader, 60, &reloaded), 0);
  EXPECT_EQ(reloaded.rfind("reloads ", 0), 0u) << reloaded;
  for (testsupport::Child& r : readers) {
    std::string out;
    EXPECT_EQ(standins::FinishWithin(r, 60, &out), 0);
    EXPECT_EQ(out.rfind("ok ", 0), 0u) << out;
    EXPECT_GT(atol(out.c_str() + 3), 600) << out;
  }
  // Afterwards every answer, cached or searched again, is still the right one.
  testsupport::Child last = StartProbe("stress|0.5|1" + triples, "Last");
  std::string out;
  EXPECT_EQ(standins::FinishWithin(last, 60, &out), 0);
  EXPECT_EQ(out.rfind("ok ", 0), 0u) << out;
}

}  // namespace
