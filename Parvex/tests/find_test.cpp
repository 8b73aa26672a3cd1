// TNSFind: every management request with its reply and effect, variable and search requests,
// malformed requests, and the usage report against its golden text.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "search_fixture.h"

namespace fs = std::filesystem;

namespace {

// The per-process words that management requests set.
struct Words {
  // The first word of each pair belongs to internal search and is the one the "!*" requests
  // change; requests without the star write both words of the pair. A starred case such as
  // "!*Make" must therefore leave make1 at its starting value.
  int make0, make1, download0, download1, waitPass;
  bool console;
  bool operator==(const Words&) const = default;
};

// Aggregate initialisation fills the fields by position, so this list must keep the order in which
// Words declares them. Swapping two ints would still compile and would compare the wrong words.
Words Current() {
  return {tns::g_process.autoMake[0], tns::g_process.autoMake[1], tns::GetAutoDownload(tns::kModeSearch),
          tns::GetAutoDownload(tns::kModeFind), tns::GetWaitPassMSG(), tns::g_process.hasStderr};
}

// Writes the same six words that Current() reads. A word added to one function must be added to
// the other, or one case would leak its change into the next.
void Set(const Words& w) {
  tns::g_process.autoMake[0] = w.make0;
  tns::g_process.autoMake[1] = w.make1;
  tns::SetAutoDownload(tns::kModeSearch, w.download0);
  tns::SetAutoDownload(tns::kModeFind, w.download1);
  tns::SetWaitPassMSG(w.waitPass);
  tns::g_process.hasStderr = w.console;
}

// Lets a failed EXPECT_EQ print both sets of words readably. It stands in the same namespace as
// Words so that argument-dependent lookup finds it from inside GoogleTest.
std::ostream& operator<<(std::ostream& out, const Words& w) {
  return out << "{make " << w.make0 << "," << w.make1 << " download " << w.download0 << "," << w.download1
             << " wait " << w.waitPass << " console " << w.console << "}";
}

// What the standard output receives while `run` runs.
template <typename Run>
std::string CaptureStdout(Run run) {
  // Text still buffered from earlier prints must go to the real output first; otherwise it would
  // be flushed into the capture file.
  fflush(stdout);
  FILE* capture = tmpfile();
  // The redirection works on descriptor 1 and not on the stdout object, so it catches buffered
  // prints and direct writes alike. The duplicate in `saved` is what brings the real output back
  // afterwards.
  int saved = dup(1);
  dup2(fileno(capture), 1);
  run();
  // This second flush must come before descriptor 1 is restored, or text that `run` left in the
  // buffer would reach the real output and be missing from the result.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string text;
  // Descriptor 1 shared its file offset with `capture`, so after the writes the position is at the
  // end. Without the rewind the loop would read nothing.
  rewind(capture);
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, capture)) > 0;) text.append(buffer, n);
  fclose(capture);
  return text;
}

using FindTest = SearchTest;

// Table test of the "!" requests. Each row gives the exact reply and the complete set of words
// expected afterwards, so a request that also touches an unrelated word fails as surely as one
// that does too little.
TEST_F(FindTest, EveryManagementRequestWithItsReply) {
  // Each request starts from words that no request sets, so that every change shows.
  const Words start{5, 5, 5, 5, 5, false};
  // Copies `start` and applies one change, so a row names just the words that differ. For "!*Make"
  // the expected result is make0 = 0 and 5 in the other numeric words.
  auto with = [&](auto change) {
    Words w = start;
    change(w);
    return w;
  };
  // Rows with a plain `start` are refused requests, which must leave the words alone. The reply
  // can tell apart requests with the same effect: "!WaitPassMSG=ON" and "!WaitPassMSG=1279" both
  // store 1279 but answer with different texts.
  struct Case {
    const char* request;
    const char* reply;
    Words after;
  } cases[] = {
      {"!Make", "[AutoMake is enabled]", with([](Words& w) { w.make0 = w.make1 = 0; })},
      {"!NoMake", "[AutoMake is disabled]", with([](Words& w) { w.make0 = w.make1 = 1; })},
      {"!MakeAlways", "[AutoMake is always enabled]", with([](Words& w) { w.make0 = w.make1 = -1; })},
      {"!MakeAlways+", "[AutoMake is always enabled with output to MW]", with([](Words& w) { w.make0 = w.make1 = -2; })},
      {"!*Make", "[AutoMake for internal search is enabled]", with([](Words& w) { w.make0 = 0; })},
      {"!*MakeAlways", "[AutoMake for internal search is always enabled]", with([](Words& w) { w.make0 = -1; })},
      {"!*MakeAlways+", "[AutoMake for internal search is always enabled with output via MW]",
       with([](Words& w) { w.make0 = -2; })},
      {"!AutoDownload=ON", "[AutoDownload is enabled]", with([](Words& w) { w.download0 = w.download1 = 1; })},
      {"!AutoDownload=INFO", "[AutoDownload is in INFO mode.]", with([](Words& w) { w.download0 = w.download1 = 0; })},
      {"!AutoDownload=OFF", "[AutoDownload is disabled]", with([](Words& w) { w.download0 = w.download1 = -1; })},
      {"!*AutoDownload=ON", "[AutoDownload for internal search is enabled]", with([](Words& w) { w.download0 = 1; })},
      {"!*AutoDownload=INFO", "[AutoDownload for internal search is in INFO mode.]",
       with([](Words& w) { w.download0 = 0; })},
      {"!*AutoDownload=OFF", "[AutoDownload for internal search is disabled]", with([](Words& w) { w.download0 = -1; })},
      {"!WaitPassMSG=OFF", "[Wait will not pass GUI messages]", with([](Words& w) { w.waitPass = -1; })},
      {"!WaitPassMSG=AUTO", "[Wait will automatically determine when pass GUI messages]",
       with([](Words& w) { w.waitPass = 0; })},
      {"!WaitPassMSG=ON", "[Wait will pass all GUI messages]", with([](Words& w) { w.waitPass = 1279; })},
      {"!WaitPassMSG=1279", "[Wait will pass selected set of GUI messages]", with([](Words& w) { w.waitPass = 1279; })},
      {"!WaitPassMSG=32", "[Wait will pass selected set of GUI messages]", with([](Words& w) { w.waitPass = 32; })},
      {"!Console", "[Console mode On]", with([](Words& w) { w.console = true; })},
      {"!Console, please", "[Console mode On]", with([](Words& w) { w.console = true; })},
      // Without regard to case.
      {"!nomake", "[AutoMake is disabled]", with([](Words& w) { w.make0 = w.make1 = 1; })},
      {"!autodownload=info", "[AutoDownload is in INFO mode.]", with([](Words& w) { w.download0 = w.download1 = 0; })},
      {"!waitpassmsg=auto", "[Wait will automatically determine when pass GUI messages]",
       with([](Words& w) { w.waitPass = 0; })},
      {"!CONSOLE", "[Console mode On]", with([](Words& w) { w.console = true; })},
      // Whole matches, and nothing else.
      {"!Make ", "[invalid TNS management command]", start},
      {"!*NoMake", "[invalid TNS management command]", start},
      {"!AutoDownload=on ", "[invalid TNS management command]", start},
      {"!AutoDownload", "[invalid TNS management command]", start},
      {"!WaitPassMSG=", "[invalid TNS management command]", start},
      {"!WaitPassMSG=12x", "[invalid TNS management command]", start},
      {"!WaitPassMSG=-5", "[invalid TNS management command]", start},
      {"!WaitPassMSG=99999999999", "[invalid TNS management command]", start},
      {"!Consol", "[invalid TNS management command]", start},
      {"!", "[invalid TNS management command]", start},
      {"!Finish now", "[invalid TNS management command]", start},
  };
  for (const Case& c : cases) {
    // Resetting per row keeps the rows independent. After "!Console", for example, the console
    // flag would otherwise stay true and break the following rows that expect false.
    Set(start);
    EXPECT_STREQ(TNSFind(c.request), c.reply) << c.request;
    EXPECT_EQ(Current(), c.after) << c.request;
  }
}

TEST_F(FindTest, FinishTraceAndUsage) {
  std::string d = MakeDir("d");
  MakeFile("d/a.tfm");
  Configure("[TNS]\nfm=" + d + "+.tfm\n");
  EXPECT_EQ(Found("fm", "a"), d + "/a.tfm");
  // The file goes away but the stored answer does not, so the next lookup still returns the old
  // path. That shows the answer came from the cache, and it gives "!Finish" something visible to
  // forget.
  fs::remove(d + "/a.tfm");
  EXPECT_EQ(Found("fm", "a"), d + "/a.tfm");
  EXPECT_STREQ(TNSFind("!Finish"), "[TNS is Finished NOW]");
  EXPECT_EQ(Found("fm", "a"), "(null)") << "the reload forgot the answer";
  EXPECT_STREQ(TNSFind("!finish"), "[TNS is Finished NOW]");

  // Tracing is forced off first so that the change to 1 can be put down to the request and not to
  // an earlier setting.
  tns::g_process.trace = 0;
  EXPECT_STREQ(TNSFind("!Trace"), "[TNS trace mode switched ON]");
  EXPECT_EQ(tns::g_process.trace, 1);
  EXPECT_EQ(tns::GetSlot(tns::kSlotTrace), 1) << "for the processes that attach later";

  const char* reply = nullptr;
  // CaptureStdout returns the printed text, so the reply has to leave the lambda through a
  // captured variable. The report goes to standard output, while the caller gets just the short
  // confirmation.
  std::string printed = CaptureStdout([&] { reply = TNSFind("!Usage"); });
  EXPECT_STREQ(reply, "[Usage is printed]");
  EXPECT_EQ(printed, tns::UsageReport());
  // rfind with position 0 can match at the very beginning and nowhere else, which makes this a
  // "starts with" test.
  EXPECT_EQ(printed.rfind("\t\tThis Report is generated by Varnel TNS 10\n", 0), 0u) << printed;
}

TEST_F(FindTest, VariableRequests) {
  std::string one = MakeDir("one"), two = MakeDir("two");
  // The fonts folder exists under `one` but not under `two`. That is why the path list for
  // $TEXMF/fonts has a single entry while the one for $TEXMF has two.
  MakeDir("one/fonts");
  // B is defined through $A, so its value depends on the section in force: "?<$B>" gives
  // alpha-beta, but "?Sect<$B>" gives sect-alpha-beta. The third TEXMF folder does not exist and
  // must drop out of path lists.
  Configure("[common]\nA=alpha\nB=$A-beta\nTEXMF={" + one + "," + two + "," + Tree() +
            "/absent}\n[Sect]\nA=sect-alpha\n[Other]\nA=other-alpha\n");
  struct Case {
    const char* request;
    std::string reply;
  } cases[] = {
      {"?<$A>", "alpha"},
      {"?<${A}/x>", "alpha/x"},
      {"?<$B>", "alpha-beta"},
      {"?Sect<$A>", "sect-alpha"},
      {"?Sect<$B>", "sect-alpha-beta"},
      {"?Other,Sect<$A>", "other-alpha"},
      {"?<plain text>", "plain text"},
      {"?<$A>what follows is not read", "alpha"},
      {"?<>", ""},
      {"?" "?<$TEXMF>", one + ";" + two},
      {"?" "?<$TEXMF/fonts>", one + "/fonts"},
      {"??Sect<$A>", ""},
      {"?<$A", "[Invalid request format]"},
      {"?$A>", "[Invalid request format]"},
      {"??", "[Invalid request format]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(TNSFind(c.request)), c.reply) << c.request;
    // A request may name its own sections, but they apply to that request alone. The malformed
    // rows are checked as well, so the early exits must keep the caller's list too.
    EXPECT_STREQ(tns::g_process.sections, "unit") << "the section list is put back after " << c.request;
  }
}

TEST_F(FindTest, SearchRequests) {
  std::string main = MakeDir("main"), sect = MakeDir("sect"), other = MakeDir("other");
  for (const char* file : {"main/a.tfm", "sect/a.tfm", "other/a.tfm", "main/b.tfm"}) MakeFile(file);
  // Both formats have the same definition, so a difference between them later can come only from
  // their separate answers. D differs by section, which makes the same format lead to other
  // folders for Sect.
  Configure("[common]\nD=" + main + "\n[Sect]\nD=" + sect + "\n[TNS]\nfm=$D+.tfm\nfm2=$D+.tfm\n");
  EXPECT_EQ(std::string(TNSFind("<fm>a")), main + "/a.tfm");
  EXPECT_EQ(std::string(TNSFind("Sect<fm>a")), sect + "/a.tfm") << "the format is built for that section list";
  EXPECT_STREQ(tns::g_process.sections, "unit");
  EXPECT_STREQ(TNSFind("<fm>missing"), "[file not found]");
  // No [TNS] key has this name, so the text between the angle brackets is used as the search path
  // itself. The name carries its extension because such a format defines none.
  EXPECT_EQ(std::string(TNSFind(("<" + other + ">a.tfm").c_str())), other + "/a.tfm") << "a format that is a folder";

  // Malformed: no search runs and the section list is not applied.
  for (const char* bad : {"<fm", "Sect<fm", "fm>a", "", "Sect"}) {
    EXPECT_STREQ(TNSFind(bad), "[Invalid request format]") << bad;
    EXPECT_STREQ(tns::g_process.sections, "unit");
  }
  EXPECT_STREQ(TNSFind(nullptr), "[Invalid request format]");
  // The four characters of "<fm>" and 300 of name make 304, over the limit. Below, 4 + 251 = 255
  // is still accepted and gets as far as a real search.
  std::string longRequest = "<fm>" + std::string(300, 'x');
  EXPECT_STREQ(TNSFind(longRequest.c_str()), "[Invalid request format]") << "never searched under a cut name";
  EXPECT_STREQ(TNSFind(("<fm>" + std::string(251, 'x')).c_str()), "[file not found]") << "255 characters are taken";

  // "*" forgets the answers of the name in that format, in every program, and nothing else.
  EXPECT_EQ(Found("fm", "b"), main + "/b.tfm");
  EXPECT_EQ(Found("fm2", "b"), main + "/b.tfm");
  // Switching the program makes the lookup use Sect's record of fm. No b.tfm exists in that folder
  // yet, so the absent answer is stored there, beside the found answer stored for unit.
  TNSReady("Sect");
  EXPECT_EQ(Found("fm", "b"), "(null)");
  TNSReady("unit");
  // The disk now contradicts both stored answers: Sect's file exists and unit's file is gone. The
  // lookups below can report the new state only if the recycling reached both programs.
  MakeFile("sect/b.tfm");
  fs::remove(main + "/b.tfm");
  EXPECT_STREQ(TNSFind("*<fm>b"), "[TNS Cache has been recycled]");
  EXPECT_EQ(Found("fm", "b"), "(null)");
  EXPECT_EQ(Found("fm2", "b"), main + "/b.tfm") << "another format keeps its answer";
  TNSReady("Sect");
  EXPECT_EQ(Found("fm", "b"), sect + "/b.tfm") << "the absent answer of another program was forgotten too";
  TNSReady("unit");
  // The two answers are unit's new absent one and Sect's new found one, both stored by the lookups
  // after the recycling. The answer of fm2 is not counted.
  EXPECT_EQ(tns::ForgetName("fm", "b"), 2);
  EXPECT_EQ(tns::ForgetName("fm", "b"), 0) << "nothing left to forget";
}

// What a document asks for has no side effect: no management, no recycling, no folder list as a
// format, and no make or download for the search (the process's words are as they were after).
TEST_F(FindTest, UntrustedRequestsHaveNoSideEffects) {
  std::string main = MakeDir("main"), other = MakeDir("other");
  for (const char* file : {"main/a.tfm", "other/a.tfm"}) MakeFile(file);
  Configure("[common]\nD=" + main + "\n[TNS]\nfm=$D+.tfm\ngen=$D+.tfm*mkfile\n");
  // Making and downloading are switched on for this kind of search, so the searches below prove
  // something: the untrusted call itself has to suppress them. `before` is read after these
  // settings and so includes them.
  tns::g_process.autoMake[1] = -1;
  tns::SetAutoDownload(tns::kModeFind, 1);
  Words before = Current();
  for (const char* request : {"!NoMake", "!AutoDownload=OFF", "!Finish", "!Console", "*<fm>a"})
    EXPECT_STREQ(TNSFindUntrusted(request), "[invalid TNS management command]") << request;
  EXPECT_EQ(Current(), before);
  EXPECT_EQ(std::string(TNSFindUntrusted("<fm>a")), main + "/a.tfm");
  // TNSFind accepts this same request, as the search test shows. Here a format must be one that
  // the configuration defines, so a path given in its place finds nothing, with or without "*" and
  // "//".
  EXPECT_STREQ(TNSFindUntrusted(("<" + other + ">a.tfm").c_str()), "[file not found]") << "a folder as the format";
  EXPECT_STREQ(TNSFindUntrusted(("<*" + other + "//>a.tfm").c_str()), "[file not found]");
  EXPECT_STREQ(TNSFindUntrusted("<gen>missing"), "[file not found]") << "the generator did not run";
  // A name that climbs out of the format's folder finds nothing, though the file is there.
  ASSERT_TRUE(fs::exists(main + "/../other/a.tfm"));
  // The names cover a climb without an extension, one with it, and one that first steps down into
  // x and then climbs further than it went down. TNSFind refuses them as well, so the rule is not
  // special to untrusted requests.
  for (const char* request : {"<fm>../other/a", "<fm>../other/a.tfm", "<fm>x/../../other/a"}) {
    EXPECT_STREQ(TNSFindUntrusted(request), "[file not found]") << request;
    EXPECT_STREQ(TNSFind(request), "[file not found]") << request;
  }
  EXPECT_EQ(Current(), before) << "the words are put back";
  EXPECT_STREQ(TNSFindUntrusted("<fm"), "[Invalid request format]");
  // Expanding variables stays allowed for untrusted requests, since it reads the configuration
  // without changing the words.
  EXPECT_EQ(std::string(TNSFindUntrusted("?<$D>")), main);
}

// Needs no fixture, because the parser is checked on the text alone, without a configuration or
// files.
TEST(RequestParser, KindsAndParts) {
  // The first ">" after the "<" ends the bracket: "<$TEXMF/tex//>a<b>c" has the name a<b>c, and
  // "?S,T<$A$B>x>" has the expression $A$B. A lone "*" before the bracket means recycling, but
  // "**" is read as a section list. Invalid and management requests leave the parts empty.
  struct Case {
    const char* text;
    tns::RequestKind kind;
    const char* sections;
    const char* format;
    const char* name;
    const char* expression;
  } cases[] = {
      {"<tfm>cmr10", tns::RequestKind::Search, "", "tfm", "cmr10", ""},
      {"Scrivon,Other<tfm>cmr10", tns::RequestKind::Search, "Scrivon,Other", "tfm", "cmr10", ""},
      {"<$TEXMF/tex//>a<b>c", tns::RequestKind::Search, "", "$TEXMF/tex//", "a<b>c", ""},
      {"<>", tns::RequestKind::Search, "", "", "", ""},
      {"*<tfm>cmr10", tns::RequestKind::Recycle, "*", "tfm", "cmr10", ""},
      {"**<tfm>cmr10", tns::RequestKind::Search, "**", "tfm", "cmr10", ""},
      {"?<$A>", tns::RequestKind::Variables, "", "", "", "$A"},
      {"?S,T<$A$B>x>", tns::RequestKind::Variables, "S,T", "", "", "$A$B"},
      {"?" "?<$TEXMF>", tns::RequestKind::PathList, "", "", "", "$TEXMF"},
      {"??" "?<$TEXMF>", tns::RequestKind::PathList, "?", "", "", "$TEXMF"},
      {"?<no end", tns::RequestKind::Invalid, "", "", "", ""},
      {"tfm>cmr10<", tns::RequestKind::Invalid, "", "", "", ""},
      {"!Make", tns::RequestKind::Management, "", "", "", ""},
  };
  for (const Case& c : cases) {
    tns::Request r = tns::ParseRequest(c.text);
    EXPECT_EQ(r.kind, c.kind) << c.text;
    EXPECT_EQ(r.sections, c.sections) << c.text;
    EXPECT_EQ(r.format, c.format) << c.text;
    EXPECT_EQ(r.name, c.name) << c.text;
    EXPECT_EQ(r.expression, c.expression) << c.text;
  }
}

// The usage report of a known cache, with the parts that vary from run to run replaced by names.
TEST_F(FindTest, UsageReportMatchesItsGoldenText) {
  std::string t = CopySearchTree();
  Configure("[TNS]\nls-R=" + t + "\ntfm=" + t + "/fonts//+.tfm*mkfont\ncls=" + t + "/tex/latex//+.cls\nnames=" + t +
            "/names.ini\n");
  EXPECT_EQ(Found("tfm", "cmr10"), t + "/fonts/tfm/public/cm/cmr10.tfm");
  // This absent answer, the forgotten one below and the lookup under a second program give the
  // report different kinds of entry to show.
  EXPECT_EQ(Found("tfm", "cmr99"), "(null)");
  EXPECT_EQ(Found("tfm", "cmr12"), t + "/fonts/tfm/public/cm/cmr12.tfm");
  EXPECT_EQ(tns::ForgetName("tfm", "cmr12"), 1);
  EXPECT_EQ(Found("cls", "article"), t + "/tex/latex/base/article.cls");
  TNSReady("[Fonts]");
  EXPECT_EQ(Found("names", "cmr10"), "(null)");
  TNSReady("unit");

  TNSClearPool();
  TNSAddToPool("Times New Roman");
  TNSAddToPool("Arial");
  char* tracking = static_cast<char*>(TNSGetConsoleTracking());
  // memcpy stores the values at byte offsets without needing the block to be aligned for them.
  auto put32 = [&](int at, uint32_t v) { memcpy(tracking + at, &v, 4); };
  auto put64 = [&](int at, uint64_t v) { memcpy(tracking + at, &v, 8); };
  put32(0, 1), put32(4, 2), put32(8, 3), put32(12, 4);
  // One record in each table: window, message, two parameters, time, point.
  for (int table : {16, 16 + 32 * 48}) {
    put64(table, 0x1234), put32(table + 8, 0x201), put64(table + 16, 1), put64(table + 24, 0x50006);
    put32(table + 32, 1000), put32(table + 36, 5), put32(table + 40, 6);
  }

  std::string report = tns::UsageReport();
  // The report must be taken before this point. The tracking block and the pool outlive the test,
  // so they are emptied here to keep the sample records out of later tests.
  memset(tracking, 0, tns::kConsoleTrackingSize);
  TNSClearPool();

  auto replace = [&](const std::string& what, const std::string& by) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text cannot loop forever. An empty search text matches everywhere and is therefore skipped.
    for (size_t at = report.find(what); !what.empty() && at != std::string::npos; at = report.find(what, at + by.size()))
      report.replace(at, what.size(), by);
  };
  // Replaces from `start` up to the line break, which stays, for lines whose whole tail varies.
  // The ASSERT leaves just this lambda, so the test goes on and the final comparison still runs.
  auto replaceLine = [&](const std::string& start, const std::string& by) {
    size_t at = report.find(start);
    ASSERT_NE(at, std::string::npos) << start;
    report.replace(at, report.find('\n', at) - at, by);
  };
  // The longer path goes first. If the tree lies under the root, replacing the root first would
  // change the tree's path and this text would no longer be found.
  replace(t, "<TREE>");
  replace(Root(), "<ROOT>");
  replace(tns::g_process.key, "<KEY>");
  replaceLine("Currently, it uses only ", "Currently, it uses only <TOP> bytes of memory.");
  replaceLine("DLL Path = '", "DLL Path = '<LIBRARY>'");
  // VARNEL_WRITE_GOLDEN=1 writes the report as the new golden text (look at the difference first).
  if (getenv("VARNEL_WRITE_GOLDEN")) testsupport::WriteFile(SearchFixtures() + "/usage.golden", report);
  // When the variable is set the file has just been written from this report, so the comparison
  // then passes by construction.
  EXPECT_EQ(report, testsupport::ReadFile(SearchFixtures() + "/usage.golden"));
}

}  // namespace
