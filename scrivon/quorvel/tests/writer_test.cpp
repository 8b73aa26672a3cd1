// The writer's value syntax and layout, backups and the crash-safe save.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "platform/savefile.h"
#include "quorvel/bib.h"
#include "quorvel/writer.h"
#include "quorvel_tests.h"
#include "testsupport.h"

using namespace quorvel;

// A value is literal text in which \x02 and \x05 enclose the name of an abbreviation. Literals
// come out in braces, names bare, and the pieces are joined with " # ": a, then the name b, then c
// gives {a} # b # {c}. A value of digits alone stays unbraced. Unbalanced braces are evened out
// within their own piece, with a logged warning.
TEST(QuorvelWriter, WriteValueExamples) {
  // The literals are split after \x02 or \x05 where a hex digit follows, as "\x02a" would be read
  // as the single character 0x2a.
  struct Case {
    std::string value, written, warning;
  } cases[] = {
      {"", "{}", ""},
      {"2016", "2016", ""},
      {"2016a", "{2016a}", ""},
      {"\x02jan\x05", "jan", ""},
      {"a\x02" "b\x05" "c", "{a} # b # {c}", ""},
      {"\x02" "a\x05\x02" "b\x05", "a # b", ""},
      {"a{b", "{a{b}}", "unclosed braces in saved string, close them"},
      {"a}b", "{a{}b}", "not opened extra braces, prepended by brace."},
      {"x{y\x02m\x05", "{x{y}} # m", "unclosed braces in saved string, close them"},
      {"\x02" "a\x02" "b\x05\x05", "a # b", "Recursive Abbreviation: "},
      {"{A} and {B}", "{{A} and {B}}", ""},
  };
  for (const Case& c : cases) {
    LoggedLines().clear();
    std::string out;
    Write_Value(c.value, out);
    EXPECT_EQ(out, c.written);
    if (!c.warning.empty()) {
      EXPECT_TRUE(Logged(c.warning)) << c.written;
    }
  }
}

// The output order is fixed as comments, preamble, strings, entries, whatever the order in which
// the parts were filled.
TEST(QuorvelWriter, Layout) {
  Init_Tables();
  BibFile bib;
  EXPECT_EQ(Write_Bib(bib), "");
  bib.Strings.push_back({"s", "v"});
  EXPECT_EQ(Write_Bib(bib), "@STRING{s = {v}}\n\n");
  bib.Strings.clear();
  bib.Entries.push_back({Lookup_Type("article"), "k1", {{Lookup_Field("author"), "A. U. Thor"}, {Lookup_Field("year"), "1999"}}});
  bib.Entries.push_back({Lookup_Type("misc"), "empty", {}});
  EXPECT_EQ(Write_Bib(bib), "@article{k1,\n\tauthor = {A. U. Thor},\n\tyear = 1999\n}\n@misc{empty\n}\n");
  bib.Comments.push_back({"c1"});
  // Each line of the preamble becomes a braced piece of its own, and the final line break adds no
  // empty third piece.
  bib.Preamble = "A\r\nB\r\n";
  bib.Strings.push_back({"jan", "January"});
  EXPECT_EQ(Write_Bib(bib),
            "@COMMENT{c1}\n\n@PREAMBLE{{A}\n\t# {B} }\n\n@STRING{jan = {January}}\n\n"
            "@article{k1,\n\tauthor = {A. U. Thor},\n\tyear = 1999\n}\n@misc{empty\n}\n");
}

TEST(QuorvelWriter, BackupNames) {
  BibFile bib;
  bib.Path = "/x/refs.bib";
  struct tm t = {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 4;
  t.tm_hour = 5;
  t.tm_min = 6;
  t.tm_sec = 7;
  t.tm_isdst = -1;
  long long when = mktime(&t);
  // The second argument numbers the attempts within one second: 0 adds no letter, 1 gives B and 25
  // gives Z, so 0 to 25 cover 26 names.
  EXPECT_EQ(Backup_Name(bib, 0, when), "/x/refs.bib.Backup-20260304-050607");
  EXPECT_EQ(Backup_Name(bib, 1, when), "/x/refs.bib.Backup-20260304-050607B");
  EXPECT_EQ(Backup_Name(bib, 25, when), "/x/refs.bib.Backup-20260304-050607Z");
}

namespace {
// The destructor removes the folder also when a failed ASSERT leaves the test early.
struct Folder {
  std::string dir = testsupport::MakeTempDir("quorvel-save");
  ~Folder() { testsupport::RemoveTree(dir); }
  std::vector<std::string> Backups() const {
    std::vector<std::string> out;
    std::string listing;
    testsupport::Run({"/bin/ls", dir}, {}, &listing);
    size_t at = 0;
    while (at < listing.size()) {
      // ls ends each name with a newline, so after the last one "at" equals the size and the loop
      // stops.
      size_t end = listing.find('\n', at);
      std::string name = listing.substr(at, end - at);
      if (name.find(".Backup-") != std::string::npos) out.push_back(name);
      at = end + 1;
    }
    return out;
  }
};
}  // namespace

// The first save keeps the original bytes as the backup and sets BackupDone to 1; the second save,
// with that already set, adds none, so the count stays at one.
TEST(QuorvelWriter, SaveKeepsOneBackupAndThePermissionBits) {
  Folder f;
  std::string path = f.dir + "/refs.bib";
  std::string original = "@misc{k, title = \"T\"}\r\n";
  testsupport::WriteFile(path, original);
  chmod(path.c_str(), 0640);
  Init_Tables();
  auto bib = Load_Bib(path);
  ASSERT_TRUE(bib);
  bib->Modified = 3;
  ASSERT_EQ(Save_Bib(*bib), 1);
  EXPECT_EQ(bib->Modified, 0);
  EXPECT_EQ(bib->BackupDone, 1);
  EXPECT_EQ(testsupport::ReadFile(path), "@misc{k,\n\ttitle = {T}\n}\n");
  ASSERT_EQ(f.Backups().size(), 1u);
  EXPECT_EQ(testsupport::ReadFile(bib->LastBackup), original);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  bib->Entries[0].Key = "k2";
  ASSERT_EQ(Save_Bib(*bib), 1);
  EXPECT_EQ(f.Backups().size(), 1u);
  EXPECT_NE(testsupport::ReadFile(path).find("{k2,"), std::string::npos);
}

TEST(QuorvelWriter, SaveOfADeletedFileMakesNoBackup) {
  Folder f;
  std::string path = f.dir + "/gone.bib";
  testsupport::WriteFile(path, "@misc{k, title={t}}\n");
  Init_Tables();
  auto bib = Load_Bib(path);
  ASSERT_TRUE(bib);
  // Only the loaded copy is left, so the save has nothing to back up and writes the file anew from
  // memory.
  unlink(path.c_str());
  ASSERT_EQ(Save_Bib(*bib), 1);
  EXPECT_TRUE(f.Backups().empty());
  EXPECT_EQ(testsupport::ReadFile(path), "@misc{k,\n\ttitle = {t}\n}\n");
}

TEST(QuorvelWriter, AllBackupNamesTakenFailsAndLeavesTheFile) {
  Folder f;
  std::string path = f.dir + "/refs.bib";
  testsupport::WriteFile(path, "@misc{k, title={t}}\n");
  Init_Tables();
  auto bib = Load_Bib(path);
  ASSERT_TRUE(bib);
  bib->Modified = 1;
  // Every name of this second and the next few (the save may start in a later second).
  long long now = time(nullptr);
  // 4 seconds times 26 names makes 104 files, so each attempt of the save meets a taken name.
  for (long long s = now; s < now + 4; ++s)
    for (int a = 0; a < 26; ++a) testsupport::WriteFile(Backup_Name(*bib, a, s), "x");
  LoggedLines().clear();
  EXPECT_EQ(Save_Bib(*bib), 0);
  EXPECT_TRUE(Logged("ERROR: Can't rename to BAK-file the Bib-file: " + path));
  EXPECT_EQ(bib->Modified, 1);
  EXPECT_EQ(bib->BackupDone, 0);
  EXPECT_EQ(testsupport::ReadFile(path), "@misc{k, title={t}}\n");
}

TEST(QuorvelWriter, FailedWriteKeepsTheFileAndModified) {
  Folder f;
  std::string path = f.dir + "/big.bib";
  std::string original = "@misc{k, title={t}}\n";
  testsupport::WriteFile(path, original);
  Init_Tables();
  auto bib = Load_Bib(path);
  ASSERT_TRUE(bib);
  // 200000 characters overrun the 65536-byte limit set below, so the write starts and then fails.
  bib->Entries[0].Fields[0].Value = std::string(200000, 'x');
  bib->Modified = 2;
  // A file-size limit makes the write fail part way (as a full disk would).
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // Crossing the limit raises SIGXFSZ, which ends the process by default; once ignored, the write
  // returns an error instead.
  platform::IgnoreFileSizeSignal();
  // Only the soft limit drops; the kept hard limit lets the old value be put back without
  // privileges.
  struct rlimit small = {65536, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int saved = Save_Bib(*bib);
  // Restored before the checks, so that nothing else this process writes meets the limit.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(bib->Modified, 2);
  EXPECT_EQ(testsupport::ReadFile(path), original);
  std::string listing;
  testsupport::Run({"/bin/ls", "-a", f.dir}, {}, &listing);
  EXPECT_EQ(listing, ".\n..\nbig.bib\n");  // no temporary file left behind
}

TEST(QuorvelWriter, SaveThroughALinkReplacesItsTarget) {
  Folder f;
  std::string real = f.dir + "/real.bib", link = f.dir + "/link.bib";
  testsupport::WriteFile(real, "@misc{k, title=\"t\"}\n");
  ASSERT_EQ(symlink("real.bib", link.c_str()), 0);
  Init_Tables();
  auto bib = Load_Bib(link);
  ASSERT_TRUE(bib);
  ASSERT_EQ(Save_Bib(*bib), 1);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testsupport::ReadFile(real), "@misc{k,\n\ttitle = {t}\n}\n");
  // A match at position 0 is a prefix test: the backup takes the target's name, not the link's.
  EXPECT_EQ(bib->LastBackup.rfind(real + ".Backup-", 0), 0u) << bib->LastBackup;
}
