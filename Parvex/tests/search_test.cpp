// The file search: extensions, cached answers, databases against disk scans, the definition mode,
// TNSNewFile, the network index in its modes, mirrors and answers of concurrent threads.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/dirscan.h"
#include "search_fixture.h"

namespace fs = std::filesystem;

namespace {

TEST_F(SearchTest, ExtensionsInOrderAndNamesWithADot) {
  std::string d = MakeDir("d");
  for (const char* file : {"both.ofm", "both.tfm", "tfmonly.tfm", "bare", "bare.x", "res.600pk", "dotted.tfm.ofm"})
    MakeFile(std::string("d/") + file);
  Configure("[TNS]\nfm=" + d + "+.ofm.tfm\nplain=" + d + "\n");
  struct Case {
    const char* what;
    const char* format;
    std::string name, found;
  } cases[] = {
      {"the first extension wins", "fm", "both", d + "/both.ofm"},
      {"the second when the first is missing", "fm", "tfmonly", d + "/tfmonly.tfm"},
      {"the bare name is never tried", "fm", "bare", "(null)"},
      {"a name with a '.' is searched as it is", "fm", "both.tfm", d + "/both.tfm"},
      {"... even with an extension the format does not list", "fm", "res.600pk", d + "/res.600pk"},
      {"... and gets no extension added", "fm", "dotted.tfm", "(null)"},
      {"a format without extensions takes the name", "plain", "bare", d + "/bare"},
      {"a quoted name loses its quotes", "plain", "\"bare.x\"", d + "/bare.x"},
      {"a name is not a folder", "plain", "", "(null)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Found(c.format, c.name), c.found) << c.what;
}

TEST_F(SearchTest, CachedAnswersAndForcedSearches) {
  std::string d = MakeDir("d");
  MakeFile("d/here.tfm");
  Configure("[TNS]\nfm=" + d + "+.tfm\n");

  // A found path is the answer until the next reload, even when the file has gone.
  EXPECT_EQ(Found("fm", "here"), d + "/here.tfm");
  fs::remove(d + "/here.tfm");
  EXPECT_EQ(Found("fm", "here"), d + "/here.tfm");
  EXPECT_EQ(Found("*fm", "here"), d + "/here.tfm") << "'*' searches again only names known to be absent";

  // A name known to be absent stays so for a plain search; '*' looks again and remembers.
  EXPECT_EQ(Found("fm", "later"), "(null)");
  MakeFile("d/later.tfm");
  EXPECT_EQ(Found("fm", "later"), "(null)");
  EXPECT_EQ(Found("*fm", "later"), d + "/later.tfm");
  EXPECT_EQ(Found("fm", "later"), d + "/later.tfm");

  // Answers belong to the program (section list) that asked.
  TNSReady("Other");
  EXPECT_EQ(Found("fm", "here"), "(null)");
  TNSReady("unit");
  EXPECT_EQ(Found("fm", "here"), d + "/here.tfm");

  // A reload forgets them all.
  tns::Restart();
  EXPECT_EQ(Found("fm", "here"), "(null)");
}

TEST_F(SearchTest, TNSNewFileForgetsAnswersAndExtendsTheDatabase) {
  std::string t = CopySearchTree();
  std::string d = MakeDir("plain");
  Configure("[TNS]\nls-R=" + t + "\ntfm=" + t + "/fonts//+.tfm\nfm=" + d + "+.ofm.tfm\nany=" + d + "\n");
  std::string lsr = testsupport::ReadFile(t + "/ls-R");

  // A file made in a tree with a database: absent before, found after TNSNewFile.
  EXPECT_EQ(Found("tfm", "fresh"), "(null)");
  EXPECT_EQ(Found("tfm", "fresh.tfm"), "(null)");
  MakeFile("tree/fonts/tfm/new/fresh.tfm");
  EXPECT_EQ(Found("*tfm", "fresh"), "(null)") << "the database covers the folder: the disk is not scanned";
  int mark = Mark();
  // "fresh.tfm" itself, and "fresh" as the shortcut of the format whose extension it has.
  EXPECT_EQ(TNSNewFile((t + "/fonts/tfm/new/fresh.tfm").c_str()), 2);
  EXPECT_TRUE(Logged(mark, "TNSNewFile: " + t + "/fonts/tfm/new/fresh.tfm"));
  EXPECT_TRUE(Logged(mark, "TNSNewFile: Updating " + t + "/ls-R"));
  EXPECT_TRUE(Logged(mark, "TNSNewFile: Clearing Requests for: fresh.tfm"));
  EXPECT_TRUE(Logged(mark, "TNSNewFile: Clearing shortcut: fresh"));
  EXPECT_EQ(testsupport::ReadFile(t + "/ls-R"), lsr + "\n./fonts/tfm/new:\nfresh.tfm\n");
  EXPECT_EQ(Found("tfm", "fresh"), t + "/fonts/tfm/new/fresh.tfm");
  EXPECT_EQ(Found("tfm", "fresh.tfm"), t + "/fonts/tfm/new/fresh.tfm");
  // The ls-R file as written is read back by the next reload.
  tns::Restart();
  EXPECT_EQ(Found("tfm", "fresh"), t + "/fonts/tfm/new/fresh.tfm");

  // A file at the very top of the tree, with '\' separators.
  MakeFile("tree/top.tfm");
  std::string backslashed = t + "\\top.tfm";
  EXPECT_EQ(TNSNewFile(backslashed.c_str()), 0) << "nothing was cached for it";
  EXPECT_EQ(testsupport::ReadFile(t + "/ls-R"), lsr + "\n./fonts/tfm/new:\nfresh.tfm\n\n./:\ntop.tfm\n");

  // Outside any database only the answers are forgotten; in every program.
  EXPECT_EQ(Found("fm", "late"), "(null)");
  EXPECT_EQ(Found("any", "late.ofm"), "(null)");
  TNSReady("Other");
  EXPECT_EQ(Found("fm", "late"), "(null)");
  TNSReady("unit");
  MakeFile("plain/late.ofm");
  std::string before = testsupport::ReadFile(t + "/ls-R");
  EXPECT_EQ(TNSNewFile((d + "/late.ofm").c_str()), 3);
  EXPECT_EQ(testsupport::ReadFile(t + "/ls-R"), before);
  EXPECT_EQ(Found("fm", "late"), d + "/late.ofm");
  EXPECT_EQ(Found("any", "late.ofm"), d + "/late.ofm");

  // Paths that cannot be told to a database.
  mark = Mark();
  for (std::string bad : {t + "/fonts/tfm/x\n./fonts:\ncmr99.tfm", t + "/fonts/evil\r.tfm", std::string("nofolder.tfm"),
                          t + "/fonts/"})
    EXPECT_EQ(TNSNewFile(bad.c_str()), 0) << bad;
  EXPECT_TRUE(LoggedStart(mark, "ERROR: TNSNewFile: refused a name with a control character: "));
  EXPECT_EQ(testsupport::ReadFile(t + "/ls-R"), before) << "no line was injected";
  EXPECT_EQ(TNSNewFile(nullptr), 0);
}

TEST_F(SearchTest, ADatabaseFolderIsNotScannedAnUncoveredOneIs) {
  std::string t = CopySearchTree();
  MakeFile("tree/tex/latex/base/unlisted.sty");  // on disk, not in the ls-R
  std::string u = MakeDir("scan");
  MakeFile("scan/only/child/deep/scanned.sty");  // each folder's first (and only) entry
  MakeFile("scan/flat.sty");
  Configure("[TNS]\nls-R=" + t + "\nsty=" + t + "/tex//;" + u + "//+.sty\ncls=" + t +
            "/tex//+.cls\nnoscan=" + u + "+.sty\n");
  tns::g_process.trace = 1;

  int mark = Mark();
  EXPECT_EQ(Found("cls", "article"), t + "/tex/latex/base/article.cls");
  EXPECT_TRUE(Logged(mark, "Check directory: " + t + "/tex//"));
  EXPECT_FALSE(LoggedStart(mark, "Recursive search: ")) << "found through the database alone";

  mark = Mark();
  EXPECT_EQ(Found("sty", "unlisted"), "(null)");
  EXPECT_FALSE(Logged(mark, "Recursive search: " + t + "/tex//"));
  EXPECT_TRUE(Logged(mark, "Recursive search: " + u + "//"));
  EXPECT_TRUE(Logged(mark, "Scan: " + u + "/only/child/deep"));

  EXPECT_EQ(Found("sty", "scanned"), u + "/only/child/deep/scanned.sty");
  EXPECT_EQ(Found("sty", "misc"), t + "/tex/generic/misc/misc.sty") << "the database before the scan";
  EXPECT_EQ(Found("sty", "flat"), u + "/flat.sty");
  // Without "//" only the folder itself.
  EXPECT_EQ(Found("noscan", "flat"), u + "/flat.sty");
  EXPECT_EQ(Found("noscan", "scanned"), "(null)");
  // A name with folders.
  EXPECT_EQ(Found("sty", "deep/scanned.sty"), u + "/only/child/deep/scanned.sty");
  EXPECT_EQ(Found("cls", "base/article.cls"), t + "/tex/latex/base/article.cls");
}

TEST_F(SearchTest, AScanFollowsLinksButNoLoopAndStopsAtItsDepth) {
  std::string u = MakeDir("loops");
  std::string elsewhere = MakeDir("elsewhere");
  MakeFile("elsewhere/linked.sty");
  MakeDir("loops/a/b");
  fs::create_directory_symlink(u, u + "/a/b/back");  // back to the top
  fs::create_directory_symlink(u + "/a", u + "/a/self");
  fs::create_directory_symlink(elsewhere, u + "/link");
  fs::create_symlink(u + "/none", u + "/a/dangling");
  // A chain of folders deeper than any scan goes: the folder of level n lies n levels below the top.
  std::string chain = u, atLimit;
  for (int level = 1; level <= tns::kMaxScanDepth + 1; level++) {
    chain += "/d";
    if (level == tns::kMaxScanDepth) atLimit = chain + "/atlimit.sty";
  }
  testsupport::WriteFile(atLimit, "x");
  testsupport::WriteFile(chain + "/beyond.sty", "x");
  Configure("[TNS]\nsty=" + u + "//+.sty\n");

  int mark = Mark();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Found("sty", "nowhere"), "(null)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(LoggedStart(mark, "WARNING: Directory scan goes no deeper than this: ")) << "logged once";
  EXPECT_TRUE(Logged(mark, "ERROR: Can't access directory: " + u + "/a/dangling"));
  EXPECT_EQ(Found("sty", "linked"), u + "/link/linked.sty") << "a link to a folder is followed";
  // The folder at the depth limit is entered; what lies below it is not.
  EXPECT_EQ(Found("sty", "atlimit"), atLimit);
  EXPECT_EQ(Found("sty", "beyond"), "(null)");
}

// Scans keep the listings of folders that had settled; a change of the folder makes the next scan
// list it again, and a listed file that has gone is no answer.
TEST_F(SearchTest, ScansSeeEveryChangeOfASettledFolder) {
  std::string u = MakeDir("settled");
  MakeFile("settled/a/b/old.sty");
  MakeFile("settled/a/b/gone.sty");
  MakeFile("target.sty");
  fs::create_symlink(Tree() + "/target.sty", u + "/a/b/link.sty");
  Configure("[TNS]\nsty=" + u + "//+.sty\n");
  std::this_thread::sleep_for(std::chrono::nanoseconds(platform::kSettledFolderNs) + std::chrono::milliseconds(200));
  EXPECT_EQ(Found("sty", "new"), "(null)");  // lists the settled folders
  EXPECT_EQ(Found("sty", "old"), u + "/a/b/old.sty");
  MakeFile("settled/a/b/new.sty");
  EXPECT_EQ(Found("*sty", "new"), u + "/a/b/new.sty");
  MakeFile("settled/a/later.sty");
  EXPECT_EQ(Found("sty", "later"), u + "/a/later.sty");
  fs::remove(u + "/a/b/gone.sty");
  EXPECT_EQ(Found("sty", "gone"), "(null)");
  // The target of a link goes without any change of the folder that holds the link.
  std::this_thread::sleep_for(std::chrono::nanoseconds(platform::kSettledFolderNs) + std::chrono::milliseconds(200));
  EXPECT_EQ(Found("sty", "nothing"), "(null)");  // lists the folders, settled again
  fs::remove(Tree() + "/target.sty");
  EXPECT_EQ(Found("sty", "link"), "(null)");
  // A file replaced by a folder of that name.
  fs::remove(u + "/a/b/old.sty");
  fs::create_directory(u + "/a/b/old.sty");
  EXPECT_EQ(Found("*sty", "old.sty"), "(null)");
}

TEST_F(SearchTest, ScanOfAFolderThatIsNone) {
  MakeFile("file.sty");
  int mark = Mark();
  char out[tns::kResultSize];
  EXPECT_EQ(tns::ScanDir((Tree() + "/missing").c_str(), "x.sty", out, sizeof out), nullptr);
  EXPECT_TRUE(Logged(mark, "WARNING: absent directory: " + Tree() + "/missing"));
  EXPECT_EQ(tns::ScanDir((Tree() + "/file.sty").c_str(), "x.sty", out, sizeof out), nullptr);
  EXPECT_TRUE(Logged(mark, "WARNING: is not a directory: " + Tree() + "/file.sty"));
  EXPECT_STREQ(tns::ScanDir(Tree().c_str(), "file.sty", out, sizeof out), (Tree() + "/file.sty").c_str());
}

TEST_F(SearchTest, DefinitionMode) {
  std::string first = SearchFixtures() + "/fontnames.ini", second = SearchFixtures() + "/morenames.ini";
  Configure("[TNS]\nnames=" + first + ";" + Tree() + "/absent.ini;" + second + "\n");
  struct Case {
    const char* sections;
    const char* key;
    const char* value;
  } cases[] = {
      {"[Fonts]", "cmr10", "exact cmr10"},
      {"[Fonts]", "cmr12", "roman at 12"},                     // "cmr*" before "cm*"
      {"[Fonts]", "cmbx10", "bold from the second file"},      // the key itself in every file first
      {"[Fonts]", "cmss10", "computer modern ss10"},
      {"[Fonts]", "omlgc", "first file"},                     // the first file wins
      {"[Fonts]", "ptmr", "any font ptmr, again ptmr"},        // '*' alone; every '*' of the value
      {"[Fonts]", "empty", "any font empty, again empty"},     // an empty value is no answer
      {"[Other]", "cmr10", "from another section"},
      {"[Other]", "cmr12", "(null)"},
      {"[Fonts]more,sections", "cmr10", "exact cmr10"},        // the name ends at ']'
  };
  for (const Case& c : cases) {
    TNSReady(c.sections);
    EXPECT_EQ(Found("names", c.key), c.value) << c.sections << " " << c.key;
  }
  // The same through TNSFind, with the section list of the request.
  TNSReady("unit");
  EXPECT_STREQ(TNSFind("[Fonts]<names>cmr17"), "roman at 17");
  EXPECT_STREQ(TNSFind("<names>cmr17"), "[file not found]") << "not in definition mode: no such file";
}

TEST_F(SearchTest, NetworkIndexInItsModes) {
  std::string t = CopySearchTree();
  testsupport::WriteFile(Root() + "/Update/ls-R.net", ":pkg:\n./tex/latex/pkg:\nremote.sty\n");
  Configure("[common]\nTEXMF={" + t + "}\n[TNS]\nls-R=" + t + "\nsty=$TEXMF/tex//+.sty\n");
  ASSERT_EQ(Value("common", "TEXMF"), "{" + t + ",:*:}");
  const std::string network = ":pkg:/tex/latex/pkg/remote.sty";

  // TNSFind reports the network path (INFO), and so does TNSearch in INFO mode; both cache it.
  EXPECT_STREQ(TNSFind("<sty>remote"), network.c_str());
  EXPECT_STREQ(TNSFind("!*AutoDownload=INFO"), "[AutoDownload for internal search is in INFO mode.]");
  EXPECT_EQ(Found("sty", "remote"), network);
  // OFF: the cached network path is no answer, and no search reaches the network either.
  EXPECT_STREQ(TNSFind("!AutoDownload=OFF"), "[AutoDownload is disabled]");
  EXPECT_EQ(Found("sty", "remote"), "(null)");
  EXPECT_STREQ(TNSFind("<sty>remote"), "[file not found]");
  EXPECT_STREQ(TNSFind("*<sty>remote"), "[TNS Cache has been recycled]");
  EXPECT_EQ(Found("sty", "remote"), "(null)");
  EXPECT_STREQ(TNSFind("!AutoDownload=INFO"), "[AutoDownload is in INFO mode.]");
  EXPECT_EQ(Found("sty", "remote"), network) << "OFF stored the network path all the same";
  // Local files are found as ever.
  EXPECT_EQ(Found("sty", "misc"), t + "/tex/generic/misc/misc.sty");
}

TEST_F(SearchTest, AFoundFileIsCopiedIntoItsMirror) {
  std::string t = CopySearchTree();
  std::string mirror = Tree() + "/mirror";
  Configure("[TNS]\nls-R=" + t + "\ncls=" + t + "/tex//+.cls\n[Mirrors]\n" + t + "/tex=" + mirror + "\n");
  EXPECT_EQ(Found("cls", "article"), mirror + "/latex/base/article.cls");
  EXPECT_EQ(testsupport::ReadFile(mirror + "/latex/base/article.cls"), "\\ProvidesClass{article}\n");
  EXPECT_EQ(Found("cls", "article"), mirror + "/latex/base/article.cls") << "the copy is the cached answer";
}

TEST_F(SearchTest, FormatsWithoutFolders) {
  Configure("[TNS]\nnowhere=" + Tree() + "/absent//+.tex\n");
  int mark = Mark();
  EXPECT_EQ(Found("nowhere", "x"), "(null)");
  EXPECT_TRUE(Logged(mark, "There is no path for file type: nowhere"));
  // A format that [TNS] does not define is its own list of folders.
  std::string d = MakeDir("own");
  MakeFile("own/sub/x.ini");
  EXPECT_EQ(Found((d + "//").c_str(), "x.ini"), d + "/sub/x.ini");
  EXPECT_EQ(TNSearch(nullptr, "x"), nullptr);
  EXPECT_EQ(TNSearch("own", nullptr), nullptr);
}

TEST_F(SearchTest, EachThreadKeepsItsOwnAnswer) {
  std::string d = MakeDir("d");
  constexpr int kThreads = 4, kRounds = 200;
  for (int i = 0; i < kThreads; i++) MakeFile("d/t" + std::to_string(i) + ".tfm");
  Configure("[TNS]\nfm=" + d + "+.tfm\n");
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      std::string mine = "t" + std::to_string(i), expected = d + "/" + mine + ".tfm";
      for (int round = 0; round < kRounds; round++) {
        const char* found = TNSearch(round % 2 ? "fm" : "*fm", mine.c_str());
        std::this_thread::yield();  // the others search meanwhile
        if (!found || expected != found) wrong[i]++;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; i++) EXPECT_EQ(wrong[i], 0) << "thread " << i;
}

TEST_F(SearchTest, TracingTellsTheSteps) {
  std::string d = MakeDir("d");
  MakeFile("d/a.tfm");
  Configure("[TNS]\nfm=" + d + "+.tfm\n");
  tns::g_process.trace = 1;
  int mark = Mark();
  EXPECT_EQ(Found("fm", "a"), d + "/a.tfm");
  for (std::string line : {std::string("INFO: _TNSearch(fm,a,0); D=") + std::to_string(tns::GetAutoDownload(0)) +
                               ", A[0]=1, A[1]=1",
                           std::string("INFO: Getting file Type path: fm"), std::string("INFO: file Type path got."),
                           std::string("Search File: a.tfm"), "Downloading ? " + d + "/a.tfm", "File: " + d + "/a.tfm"})
    EXPECT_TRUE(Logged(mark, line)) << line;
}

}  // namespace
