/*
 * Exercises INI reading, writing and in-place editing, with the registry store run beside the INI
 * writer where a write fails half-way. The fixture gives each of its tests a fresh temporary
 * folder, and the tests compare what the reader returns, or the exact text left on disk, with
 * expected strings. Tables hold the parsing and editing cases; the later tests bring in links,
 * forked writers and a process-wide file size limit. The environment variable, signal handler and
 * limit they change belong to the whole process, so they are put back before the next test. The
 * last test works on parsed text in memory and touches no file.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/registry.h"
#include "testsupport.h"

namespace {

using platform::Ini_ReadString;

// SetUp makes the folder but only names the file in path_. A test that has not yet called Write
// therefore starts with no INI file, which the fallback and file-creation checks depend on.
class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("ini");
    path_ = dir_ + "/test.ini";
  }
  void TearDown() override { testsupport::RemoveTree(dir_); }
  void Write(const std::string& text) { testsupport::WriteFile(path_, text); }
  std::string Text() const { return testsupport::ReadFile(path_); }
  // The default fallback "(absent)" tells a key that is not there from one whose value is empty.
  // Values longer than 255 characters would come back cut.
  std::string Read(const char* section, const char* key, const char* fallback = "(absent)") const {
    char out[256];
    Ini_ReadString(path_, section, key, fallback, out, sizeof out);
    return out;
  }
  // A key or section list with its zeros shown as '|'.
  std::string List(const char* section, size_t size = 256, size_t* result = nullptr) const {
    // Filled with 'X' so that a zero the reader failed to write shows up as a letter instead of
    // passing for a terminator.
    std::vector<char> out(size, 'X');
    size_t n = Ini_ReadString(path_, section, nullptr, "", out.data(), size);
    if (result) *result = n;
    std::string shown;
    // Stops at the second of two zeros in a row, so the first one is still shown: the bytes
    // a,0,b,0,d,0,0 become "a|b|d|", and an empty list of two zeros becomes "|". The size bound
    // ends the loop when no such pair exists.
    for (size_t i = 0; i < size && !(i > 0 && out[i] == 0 && out[i - 1] == 0); i++) shown += out[i] ? out[i] : '|';
    return shown;
  }

  std::string dir_, path_;
};

struct ReadCase {
  const char* what;
  const char* text;
  const char* section;
  const char* key;
  const char* expected;  // "(absent)" when the fallback comes back
};

TEST_F(IniFile, ReadSemantics) {
  const ReadCase cases[] = {
      {"names ignore case", "[Sec]\nKey=v\n", "sEC", "kEY", "v"},
      {"blanks and tabs trimmed", "[s]\n \t k \t=  \t v w \t \n", "s", "k", "v w"},
      {"blank key in the query trimmed", "[s]\nk=v\n", "s", " k ", "v"},
      {"blank section name in the query trimmed", "[s]\nk=v\n", " s\t", "k", "v"},
      {"section header trimmed, text after ']' ignored", "[  s  ] junk\nk=v\n", "s", "k", "v"},
      {"double quotes removed", "[s]\nk=\"  v  \"\n", "s", "k", "  v  "},
      {"apostrophes removed", "[s]\nk='v'\n", "s", "k", "v"},
      {"unmatched quotes kept", "[s]\nk=\"v'\n", "s", "k", "\"v'"},
      {"a lone quote kept", "[s]\nk=\"\n", "s", "k", "\""},
      {"empty quotes give empty", "[s]\nk=\"\"\n", "s", "k", ""},
      {"empty value is present", "[s]\nk=\n", "s", "k", ""},
      {"first of two keys wins", "[s]\nk=1\nK=2\n", "s", "k", "1"},
      {"first of two sections wins", "[s]\nk=1\n[t]\n[S]\nk=2\n", "s", "k", "1"},
      {"a repeated section is read on", "[s]\nk=1\n[t]\n[s]\nj=2\n", "s", "j", "2"},
      {"comment lines are no keys", "[s]\n;k=1\n  ; j=2\n", "s", "k", "(absent)"},
      {"a ';' inside a value is text", "[s]\nk=a ; b\n", "s", "k", "a ; b"},
      {"'#' starts no comment", "[s]\n#k=26\n", "s", "#k", "26"},
      {"'=' inside a value", "[s]\nk=a=b\n", "s", "k", "a=b"},
      {"a line without '=' is no key", "[s]\nk\n", "s", "k", "(absent)"},
      {"keys before any section belong to none", "k=1\n[s]\n", "s", "k", "(absent)"},
      {"keys of another section", "[t]\nk=1\n[s]\n", "s", "k", "(absent)"},
      {"CRLF lines", "[s]\r\nk=v\r\nj=w\r\n", "s", "j", "w"},
      {"byte-order mark", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
      {"last line without a break", "[s]\nk=v", "s", "k", "v"},
      {"header without ']'", "[s\nk=v\n", "s", "k", "v"},
      {"empty file", "", "s", "k", "(absent)"},
  };
  // The cases share one path, so a result remembered from the previous text would fail here.
  for (const ReadCase& c : cases) {
    Write(c.text);
    EXPECT_EQ(Read(c.section, c.key), c.expected) << c.what;
  }
}

TEST_F(IniFile, FallbacksListsAndTruncation) {
  // A missing file gives the fallback, without its trailing blanks; null is "".
  EXPECT_EQ(Read("s", "k", "def  "), "def");
  EXPECT_EQ(Read("s", "k", nullptr), "");

  Write("[one]\na=1\nb=2\nA=3\n;c=4\n[two]\n[ONE]\nd=5\n");
  size_t n = 0;
  // [one] and [ONE] are one section, so d joins the list; A repeats a and is dropped, and ;c=4 is
  // a comment. The result 6 counts three letters and their three zeros, but not the extra zero
  // that closes the list.
  EXPECT_EQ(List("one", 256, &n), "a|b|d|");
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(List(nullptr, 256, &n), "one|two|");
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(List("none", 256, &n), "|");
  EXPECT_EQ(n, 0u);

  // A list that does not fit is cut and ends with two zeros; the result is size - 2.
  EXPECT_EQ(List("one", 5, &n), "a|b|");
  // Of five bytes the last two are the closing zeros, which leaves a,0,b and a result of 3. With
  // four bytes a,0 remains and the result is 2.
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(List("one", 4, &n), "a|");
  EXPECT_EQ(n, 2u);

  // A value that does not fit is cut to size - 1.
  Write("[s]\nk=abcdef\n");
  char out[4];
  EXPECT_EQ(Ini_ReadString(path_, "s", "k", "", out, sizeof out), 3u);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(Ini_ReadString(path_, "s", "k", "", out, 0), 0u);
  // One byte has room for the terminator alone; starting from 'X' proves that it was written.
  char one[1] = {'X'};
  EXPECT_EQ(Ini_ReadString(path_, "s", "k", "", one, 1), 0u);
  EXPECT_EQ(one[0], 0);
}

// A null value removes the key, and a null key with it removes the section. The field after is the
// whole expected file, so changes to untouched lines, spacing or line breaks are caught too.
struct WriteCase {
  const char* what;
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

TEST_F(IniFile, WritesKeepTheRestOfTheFile) {
  // Reading trims blanks and strips one pair of quotes, hence the two quoting cases: " v " is
  // stored within quotes, and a value that already has quotes gets a second pair to lose. A
  // removed section block reaches to the next header, so the blank line before [b] goes with it.
  const WriteCase cases[] = {
      {"replace keeps the key's spelling and spacing", "; top\n[S]\n  Key =  old  \nz=1\n", "s", "KEY", "new",
       "; top\n[S]\n  Key =  new\nz=1\n"},
      {"replace keeps CRLF", "[s]\r\nk=old\r\nz=1\r\n", "s", "k", "new", "[s]\r\nk=new\r\nz=1\r\n"},
      {"add after the section's last line, before the blank line", "[s]\na=1\n\n; next\n[t]\nb=2\n", "s", "c", "3",
       "[s]\na=1\nc=3\n\n; next\n[t]\nb=2\n"},
      {"add to a section at the end without a final break", "[s]\na=1", "s", "b", "2", "[s]\na=1\nb=2\n"},
      {"add in CRLF style", "[s]\r\na=1\r\n", "s", "b", "2", "[s]\r\na=1\r\nb=2\r\n"},
      {"add to an empty section", "[s]\n[t]\n", "s", "k", "v", "[s]\nk=v\n[t]\n"},
      {"new section at the end", "[s]\na=1\n", "new", "k", "v", "[s]\na=1\n\n[new]\nk=v\n"},
      {"new section in an empty file", "", "new", "k", "v", "[new]\nk=v\n"},
      {"values that would not read back are quoted", "", "s", "k", " v ", "[s]\nk=\" v \"\n"},
      {"a quoted value is quoted again", "", "s", "k", "\"v\"", "[s]\nk=\"\"v\"\"\n"},
      {"the same value changes nothing", "[s]\nk = v   \n", "s", "k", "v", "[s]\nk = v   \n"},
      {"remove a key, every occurrence", "[s]\nk=1\nj=2\n[S]\nK=3\n", "s", "k", nullptr,
       "[s]\nj=2\n[S]\n"},
      {"remove a section, every block", "[a]\nx=1\n[s]\nk=1\n\n[b]\n[s]\nj=2\n", "s", nullptr, nullptr,
       "[a]\nx=1\n[b]\n"},
      {"remove what is absent", "[a]\nx=1\n", "s", "k", nullptr, "[a]\nx=1\n"},
  };
  for (const WriteCase& c : cases) {
    Write(c.before);
    std::string error;
    EXPECT_TRUE(platform::Ini_WriteString(path_, c.section, c.key, c.value, &error)) << c.what << ": " << error;
    EXPECT_EQ(Text(), c.after) << c.what;
    // Removals have no value to read back, and comparing a string with a null pointer would be
    // undefined.
    if (c.value && c.key) {
      EXPECT_EQ(Read(c.section, c.key), c.value) << c.what;
    }
  }
}

TEST_F(IniFile, WritesThatWouldBreakTheFileAreRefused) {
  const char* original = "[s]\nk=v\n";
  // Each entry would read back as something else or not at all: a line break splits the line, '='
  // moves the end of the key, a leading '[' or ';' turns the entry into a header or comment, and
  // ']' ends the section name early.
  struct Bad {
    const char* section;
    const char* key;
    const char* value;
  } bad[] = {{"s", "k", "a\nb"},   {"s", "k", "a\rb"}, {"s", "a\nb", "v"}, {"s\n", "k", "v"}, {"", "k", "v"},
             {"s", "", "v"},       {"s", "  ", "v"},   {"s", "a=b", "v"},  {"s", "[t]", "v"}, {"s", ";k", "v"},
             {"s]", "k", "v"}};
  for (const Bad& b : bad) {
    Write(original);
    std::string error;
    EXPECT_FALSE(platform::Ini_WriteString(path_, b.section, b.key, b.value, &error)) << b.section << "/" << b.key;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Text(), original);
  }
}

TEST_F(IniFile, FilesModesLinksAndBareNames) {
  // A missing file is made; removing from a missing file makes none.
  EXPECT_TRUE(platform::Ini_WriteString(dir_ + "/absent.ini", "s", "k", nullptr));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/absent.ini"));
  EXPECT_TRUE(platform::Ini_WriteString(path_, "s", "k", "v"));
  EXPECT_EQ(Text(), "[s]\nk=v\n");

  // The mode stays; no temporary file is left behind.
  chmod(path_.c_str(), 0640);
  EXPECT_TRUE(platform::Ini_WriteString(path_, "s", "j", "w"));
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  int files = 0;
  // Counted before link.ini is made, because is_regular_file follows links and would count it as a
  // second file.
  for (auto& e : std::filesystem::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);

  // A link is followed: the file it names changes, the link stays a link.
  std::string link = dir_ + "/link.ini";
  std::filesystem::create_symlink(path_, link);
  EXPECT_TRUE(platform::Ini_WriteString(link, "s", "l", "x"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Read("s", "l"), "x");

  // A folder is no INI file.
  EXPECT_FALSE(platform::Ini_WriteString(dir_, "s", "k", "v"));

  // A bare name is a file of the system folder.
  const char* saved = getenv("VARNEL_SYSCONFDIR");
  // Copied because setenv may invalidate the pointer getenv returned; afterwards saved only tells
  // whether the variable was set. The checks up to the restore are EXPECTs, since a failing ASSERT
  // would return and leave the variable changed for later tests.
  std::string keep = saved ? saved : "";
  setenv("VARNEL_SYSCONFDIR", dir_.c_str(), 1);
  EXPECT_EQ(platform::Ini_ResolvePath("Bare.INI"), dir_ + "/Bare.INI");
  EXPECT_TRUE(platform::Ini_WriteString("Bare.INI", "s", "k", "bare"));
  char out[32];
  Ini_ReadString("Bare.INI", "s", "k", "", out, sizeof out);
  EXPECT_STREQ(out, "bare");
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/Bare.INI"));
  if (saved) setenv("VARNEL_SYSCONFDIR", keep.c_str(), 1);
  else unsetenv("VARNEL_SYSCONFDIR");
}

// Eight processes make 25 rounds of two writes, 400 edits of one file. An edit based on text that
// another process has since replaced would drop that process's key, so reading, changing and
// replacing must exclude other writers as one step.
TEST_F(IniFile, ConcurrentWritersLoseNothing) {
  Write("; shared by all writers\n[base]\nkeep=1\n");
  constexpr int kWriters = 8, kKeys = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; w++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int k = 0; k < kKeys; k++) {
        std::string section = "w" + std::to_string(w % 3);  // writers share sections
        std::string key = "k" + std::to_string(w) + "_" + std::to_string(k);
        // The call stands before && ok so that it still runs after an earlier failure, while the
        // failure is remembered for the exit status.
        ok = platform::Ini_WriteString(path_, section.c_str(), key.c_str(), std::to_string(k).c_str()) && ok;
        // Rewrites of one shared key by everyone.
        ok = platform::Ini_WriteString(path_, "base", "last", key.c_str()) && ok;
      }
      // A plain return would run the fixture's TearDown in the child and delete the folder while
      // the others still write. _exit also skips exit handlers and the flushing of output buffers
      // copied by fork.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < kWriters; w++)
    for (int k = 0; k < kKeys; k++) {
      std::string section = "w" + std::to_string(w % 3);
      std::string key = "k" + std::to_string(w) + "_" + std::to_string(k);
      EXPECT_EQ(Read(section.c_str(), key.c_str()), std::to_string(k)) << key;
    }
  EXPECT_EQ(Read("base", "keep"), "1");
  EXPECT_EQ(Text().rfind("; shared by all writers\n", 0), 0u);
  std::vector<std::string> sections = platform::Ini_Sections(path_);
  // base was in the file first and new sections go to the end, so its place is fixed. The order of
  // the other three depends on which child wrote first, so only they are sorted.
  std::sort(sections.begin() + 1, sections.end());
  EXPECT_EQ(sections, (std::vector<std::string>{"base", "w0", "w1", "w2"}));
}

// The files of a folder, by name.
std::vector<std::string> FolderNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order; sorting lets two listings be compared directly.
  std::sort(names.begin(), names.end());
  return names;
}

ino_t Inode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

// While it lives, no file of this process may grow beyond `bytes`: a write past that fails as a
// full disk would, half-way through the new text.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process. It is ignored before the limit drops, so an oversized
    // write returns an error instead.
    previousSignal_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    // Only the soft limit is lowered; an unprivileged process could not raise a lowered hard limit
    // again.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // The limit is lifted before the signal's old handling returns, so the two are never combined.
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previousSignal_);
  }

 private:
  rlimit previous_{};
  void (*previousSignal_)(int) = nullptr;
};

// A write that fails half-way, an edit that declines and one that would make the file too large
// leave the file as it was and no temporary file beside it, for the INI writer and the registry
// store alike; a write that succeeds replaces the file whole and keeps its mode.
TEST_F(IniFile, FailedEditsLeaveTheFileAndNoTemporaryFile) {
  const std::string original = "; kept\n[s]\nk=old\n";
  const std::string store = dir_ + "/registry.ini";
  // Four times the 1024-byte limit set below, so the new text cannot fit whichever writer produces
  // it.
  const std::string big(4096, 'x');
  struct Writer {
    const char* what;
    std::string file;
    std::function<bool()> write;  // true when the write reports success
  };
  const Writer writers[] = {
      {"INI writer", path_, [&] { return platform::Ini_WriteString(path_, "s", "big", big.c_str()); }},
      {"registry store", store,
       [&] { return platform::Registry_SetValue(store, platform::kHkeyCurrentUser, "Big", platform::kRegSz,
                                                big.c_str()) == platform::kRegOk; }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    testsupport::WriteFile(w.file, original);
    chmod(w.file.c_str(), 0640);
    std::vector<std::string> before = FolderNames(dir_);
    bool written;
    {
      // The inner block ends the limit before the checks run, so files the test framework writes
      // are not held to it.
      FileSizeLimit limit(1024);
      written = w.write();
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(testsupport::ReadFile(w.file), original);
    EXPECT_EQ(FolderNames(dir_), before);

    ino_t inode = Inode(w.file);
    // The same call now succeeds, which shows that the size limit caused the earlier failure and
    // not the arguments.
    ASSERT_TRUE(w.write());
    EXPECT_NE(Inode(w.file), inode) << "the file is replaced whole, not written in place";
    struct stat st {};
    stat(w.file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(FolderNames(dir_), before);
  }

  testsupport::WriteFile(path_, original);
  // The three edits below must leave this inode alone; comparing the text only would miss a file
  // replaced by an identical copy.
  ino_t inode = Inode(path_);
  std::string error;
  EXPECT_EQ(platform::Ini_EditFile(path_, 0644, [](platform::IniText&) { return false; }, &error),
            platform::IniFileEdit::Declined);
  EXPECT_EQ(platform::Ini_EditFile(
                path_, 0644,
                [](platform::IniText& ini) {
                  // One byte over the maximum. Returning true asks for the text to be saved, so
                  // the refusal comes from its size.
                  ini.text.assign(platform::kIniMaxFileSize + 1, ';');
                  return true;
                },
                &error),
            platform::IniFileEdit::TooLarge);
  EXPECT_EQ(platform::Ini_EditFile(path_, 0644, [](platform::IniText&) { return true; }, &error),
            platform::IniFileEdit::Unchanged);
  EXPECT_EQ(testsupport::ReadFile(path_), original);
  EXPECT_EQ(Inode(path_), inode);
  EXPECT_EQ(FolderNames(dir_), (std::vector<std::string>{"registry.ini", "test.ini"}));
}

TEST(IniText, ParsedLinesAndEdits) {
  platform::IniText ini = platform::Ini_Parse("[a]\r\nx = 1\r\n; c\r\n\r\nbad line\r\n");
  ASSERT_EQ(ini.lines.size(), 5u);
  EXPECT_TRUE(ini.crlf);
  EXPECT_EQ(ini.lines[0].kind, platform::IniLineKind::Section);
  EXPECT_EQ(ini.lines[1].kind, platform::IniLineKind::Entry);
  EXPECT_EQ(ini.lines[1].name, "x");
  EXPECT_EQ(ini.lines[2].kind, platform::IniLineKind::Comment);
  EXPECT_EQ(ini.lines[3].kind, platform::IniLineKind::Blank);
  EXPECT_EQ(ini.lines[4].kind, platform::IniLineKind::Other);
  EXPECT_TRUE(platform::Ini_HasSection(ini, "A"));
  ASSERT_TRUE(platform::Ini_Edit(ini, "a", "y", "2"));
  // The new key goes after the section's last line that is not blank, here the unparsed "bad
  // line", and takes the CRLF style of the text.
  EXPECT_EQ(ini.text, "[a]\r\nx = 1\r\n; c\r\n\r\nbad line\r\ny=2\r\n");
  // Finding the new key shows that Ini_Edit keeps the parsed lines in step with the text, with no
  // second Ini_Parse.
  ASSERT_NE(platform::Ini_FindEntry(ini, "A", "Y"), nullptr);
  EXPECT_EQ(platform::Ini_FindEntry(ini, "A", "Y")->value, "2");
}

}  // namespace
