// The profile, registry, shell and cipher operators seen from outside: the files they write, the
// store they leave alone, the programs they start (stand-ins on PATH, never a desktop program),
// and errors raised once.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Parvex.h"
#include "interp.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "pskernel/psimage.h"
#include "pskernel/psrestrict.h"
#include "testsupport.h"

namespace {

using it::Interp;
using it::RunPS;
using kt::MessageCapture;

namespace fs = std::filesystem;

// The pointers are copied into strings before this returns, so a caller may pass c_str() of a
// temporary made in the same expression.
std::vector<std::string> Strings(std::initializer_list<const char*> items) { return {items.begin(), items.end()}; }

// A temporary folder for each test, and environment variables put back afterwards.
class PlatformOps : public Interp {
 protected:
  void SetUp() override {
    Interp::SetUp();
    dir_ = testsupport::MakeTempDir("platformops");
  }
  void TearDown() override {
    // Undone in reverse, so a variable set twice ends with its first saved value: after A and then
    // B, A is put back first and the original last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      // The flag tells a variable that was unset from one that was empty.
      if (it->second.first) setenv(it->first.c_str(), it->second.second.c_str(), 1);
      else unsetenv(it->first.c_str());
    }
    testsupport::RemoveTree(dir_);
    Interp::TearDown();
  }
  void SetEnv(const std::string& name, const std::string& value) {
    const char* old = getenv(name.c_str());
    // The old text is copied before setenv, which may invalidate the pointer getenv gave.
    saved_.push_back({name, {old != nullptr, old ? old : ""}});
    setenv(name.c_str(), value.c_str(), 1);
  }
  // PostScript text of a path.
  static std::string Ps(const std::string& text) {
    // Parentheses and backslashes get a backslash in front, so a name with $(id) becomes \(id\)
    // and a Windows path keeps its separators through the scanner.
    std::string out = "(";
    for (char c : text) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += c;
    }
    return out + ")";
  }

  std::string dir_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

// A null path becomes an empty string, which the profile test rejects before it uses the file.
std::string UserIni() { return TNSINIFile(1) ? TNSINIFile(1) : ""; }
std::string Store() { return platform::Registry_PathBeside(UserIni()); }

// ---- Profile files ---------------------------------------------------------------------------

TEST_F(PlatformOps, ProfileWritesLandInTheNamedFiles) {
  ASSERT_FALSE(UserIni().empty());
  std::string privateIni = dir_ + "/sub/private.ini";
  fs::create_directories(dir_ + "/sub");
  // Windows separators in a script's path name the same file.
  std::string scriptPath = dir_ + "\\sub\\private.ini";
  // The operands are file, section, key and value, and an empty file means the user's profile.
  // Face ends up in both files with different values and Size only in the private one, which lets
  // the later reads tell the files apart.
  ASSERT_EQ(RunPS("() (Fonts) (Face) (Serif) setprofilestring " + Ps(scriptPath) +
                  " (Fonts) (Face) (Mono) setprofilestring " + Ps(scriptPath) + " (Fonts) (Size) (10) setprofilestring"),
            0);
  std::string value;
  ASSERT_TRUE(platform::Ini_Get(UserIni(), "Fonts", "Face", value));
  EXPECT_EQ(value, "Serif");
  ASSERT_TRUE(platform::Ini_Get(privateIni, "Fonts", "Face", value));
  EXPECT_EQ(value, "Mono");

  // The profile is asked first, the private file only for what the profile lacks.
  ASSERT_EQ(RunPS("(;" + Ps(scriptPath).substr(1) + " (Fonts) (Face) 40 string getprofilestring "
                  "(;" + Ps(scriptPath).substr(1) + " (Fonts) (Size) 40 string getprofilestring"),
            0);
  // substr(1) drops the opening parenthesis so that "(;" can replace it: the list is an empty
  // entry, then the private file. Face is found in the profile as Serif; Size is missing there and
  // comes from the private file.
  EXPECT_EQ(it::Stack(), Strings({"(Serif)", "(10)"}));

  // Removing a key, then the section, touches only the private file.
  ASSERT_EQ(RunPS(Ps(scriptPath) + " (Fonts) (Face) () setprofilestring"), 0);
  EXPECT_FALSE(platform::Ini_Get(privateIni, "Fonts", "Face", value));
  EXPECT_TRUE(platform::Ini_Get(privateIni, "Fonts", "Size", value));
  ASSERT_EQ(RunPS(Ps(scriptPath) + " (Fonts) () () setprofilestring"), 0);
  EXPECT_TRUE(platform::Ini_Keys(privateIni, "Fonts").empty());
  EXPECT_TRUE(platform::Ini_Get(UserIni(), "Fonts", "Face", value));
  // The installation lasts for the whole run, so the section is taken out of the profile again for
  // the tests that follow.
  ASSERT_EQ(RunPS("() (Fonts) () () setprofilestring"), 0);
}

TEST_F(PlatformOps, ProfileWalkRunsOncePerKeyOfTheFirstFileThatHasIt) {
  std::string a = dir_ + "/a.ini", b = dir_ + "/b.ini";
  // The two files spell section and keys in different case, so the walk has to match them without
  // regard to case.
  testsupport::WriteFile(a, "[S]\nK=1\nEmpty=\n");
  testsupport::WriteFile(b, "[s]\nk=2\nEMPTY=3\nOnly=4\n");
  // An earlier key with an empty value does not hide the later one.
  ASSERT_EQ(RunPS(Ps(a + ";" + b) + " (S) { dup length string copy } 40 string profilestringforall"), 0);
  // K of the first file hides k of the second. Empty has no value, so it is reported and EMPTY is
  // still visited. Each name is copied because it arrives in the one shared buffer, which the next
  // key overwrites.
  EXPECT_EQ(it::Stack(), Strings({"(K)", "(Empty)", "(EMPTY)", "(Only)"}));
  // A procedure that scribbles over the buffer still gets each name.
  ASSERT_EQ(RunPS("/P.buffer 40 string def " + Ps(b) +
                  " (S) { dup length string copy P.buffer 0 (zzzzzzzzzzzzzzzz) putinterval } P.buffer profilestringforall"),
            0);
  // Sixteen z's overwrite the buffer after each copy, so the walk cannot be taking its next key
  // from there. With only the second file listed, k is no longer hidden.
  EXPECT_EQ(it::Stack(), Strings({"(k)", "(EMPTY)", "(Only)"}));
}

// ---- Errors of procedures are raised once ----------------------------------------------------

// Counts the errordict calls for an error while the text runs in stopped.
int RaisedCount(const std::string& error, const std::string& text) {
  // The error's handler is wrapped: the new procedure adds one to P.count and then runs the old
  // handler, so the error is still recorded as usual.
  std::string install = "/P.count 0 def /P.old errordict /" + error + " get def "
                        "errordict /" + error + " { /P.count P.count 1 add store P.old } put ";
  // clear drops whatever the failing text left, so only P.count remains. The old handler goes
  // back, fetched with load so that it is not run, or a second call would wrap the wrapper.
  int r = RunPS(install + "{ " + text + " } stopped pop clear errordict /" + error + " /P.old load put P.count");
  EXPECT_EQ(r, 0);
  std::vector<std::string> stack = it::Stack();
  // Anything but a single result gives -1, which no expected count equals.
  return stack.size() == 1 ? std::atoi(stack[0].c_str()) : -1;
}

TEST_F(PlatformOps, ErrorsOfWalksAreRaisedOnce) {
  const char* cs = "<8b0d> 4330 type1encrypt pop 0 ";
  // The walks fail in different ways: a procedure that fails, a dictionary without a matching
  // entry, a Default that runs an unknown name, and an entry that is a number. A walk that raised
  // its procedure's error again would count 2.
  EXPECT_EQ(RaisedCount("typecheck", std::string(cs) + "{ (a) add } type1forall"), 1);
  EXPECT_EQ(RaisedCount("undefined", std::string(cs) + "1 dict type1forall"), 1);
  EXPECT_EQ(RaisedCount("undefined", std::string(cs) + "<< /Default { nosuchname } >> type1forall"), 1);
  EXPECT_EQ(RaisedCount("typecheck", std::string(cs) + "<< 13 5 >> type1forall"), 1);
  std::string ini = dir_ + "/walk.ini";
  testsupport::WriteFile(ini, "[S]\nK=1\n");
  EXPECT_EQ(RaisedCount("typecheck", Ps(ini) + " (S) { (a) add } 40 string profilestringforall"), 1);
  // An error recorded before the walk and not yet reported stays pending.
  ASSERT_EQ(RunPS("{ 1 (a) add } stopped pop <8b0d> 4330 type1encrypt pop 0 { pop } type1forall $error /newerror get"), 0);
  // 1 and (a) are the operands the failed add gave back; the final true is newerror, which the
  // successful walk left set.
  EXPECT_EQ(it::Stack(), Strings({"1", "(a)", "0", "true"}));
  // Cleared so that no pending error reaches the next test.
  ASSERT_EQ(RunPS("$error /newerror false put"), 0);
}

// ---- Registry --------------------------------------------------------------------------------

TEST_F(PlatformOps, RegistryQueriesNeverMakeKeys) {
  // One real write first, so that the store exists and the comparison below has something to
  // compare. The C++ and PostScript escapes each halve the backslashes, leaving one between key
  // names.
  ASSERT_EQ(RunPS("(x) (V) -2147483647 (Software\\\\Varnel\\\\Here) RegSetValueEx"), 0);
  std::string before = testsupport::ReadFile(Store());
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(RunPS("40 string (V) -2147483647 (Software\\\\Varnel\\\\NotHere) RegQueryValueEx "
                  "40 string -2147483647 (Software\\\\Varnel\\\\NotHere\\\\Deeper) RegQueryValue"),
            0);
  EXPECT_EQ(it::Stack(), Strings({"false", "false"}));
  // Comparing the whole file also catches a parent key made on the way to Deeper.
  EXPECT_EQ(testsupport::ReadFile(Store()), before);
}

TEST_F(PlatformOps, RegSetValueExStoresExactlyTheBytes) {
  // The PostScript escape \000 puts a zero byte in the middle, so code that measured the text as a
  // C string would store one byte instead of three. The number -2147483647 is 0x80000001 in 32
  // bits, the current-user root opened below.
  ASSERT_EQ(RunPS("(a\\000b) (Raw) -2147483647 (Software\\\\Varnel\\\\Bytes) RegSetValueEx"), 0);
  EXPECT_EQ(it::Stack(), Strings({"true"}));
  platform::RegistryKey key;
  ASSERT_EQ(platform::Registry_OpenKey(Store(), platform::kHkeyCurrentUser, "Software\\Varnel\\Bytes", key), platform::kRegOk);
  char data[8];
  // Holds the buffer's capacity going in and the stored length coming out.
  size_t size = sizeof data;
  uint32_t type = 0;
  ASSERT_EQ(platform::Registry_QueryValueEx(Store(), key, "Raw", &type, data, &size), platform::kRegOk);
  EXPECT_EQ(type, platform::kRegSz);
  // The explicit 3 is needed, as a std::string made from the bare literal would stop at the zero
  // byte.
  EXPECT_EQ(std::string(data, size), std::string("a\0b", 3));
  ASSERT_EQ(RunPS("10 string (Raw) -2147483647 (Software\\\\Varnel\\\\Bytes) RegQueryValueEx pop length"), 0);
  EXPECT_EQ(it::Stack(), Strings({"3"}));
}

// ---- Volumes ---------------------------------------------------------------------------------

TEST_F(PlatformOps, VolumeNamesAreStringsOfTheirOwn) {
  // After the four pops each call leaves two strings: slots 0 and 1 belong to /, slots 2 and 3 to
  // /proc.
  ASSERT_EQ(RunPS("(/) GetVolumeInformation pop pop pop pop (/proc) GetVolumeInformation pop pop pop pop"), 0);
  ASSERT_EQ(PS_VStackCount, 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(PS_type(&PS_VStack[i]), PS_STRING);
    EXPECT_LE(PS_VStack[i].length, 31);
    EXPECT_FALSE(PS_VStack[i].tag & PS_NOWRITE);
  }
  // Slots 1 and 3 hold the same result of the two calls; shared storage would let the second call
  // change the first one's name.
  EXPECT_NE(PS_VStack[1].value.bytes, PS_VStack[3].value.bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(PS_VStack[3].value.bytes), PS_VStack[3].length), "proc");
}

// ---- Shell actions with stand-ins ------------------------------------------------------------

class ShellOps : public PlatformOps {
 protected:
  void SetUp() override {
    PlatformOps::SetUp();
    bin_ = dir_ + "/bin";
    docs_ = dir_ + "/docs";
    fs::create_directories(bin_);
    fs::create_directories(docs_);
    fs::create_directories(dir_ + "/share/applications");
    // Each stand-in writes its name, its arguments after '|' and its folder to the log.
    const char* record =
        "{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf '|%s' \"$a\"; done; printf '|cwd=%s\\n' \"$PWD\"; } "
        ">> \"$PLATFORMOPS_LOG\"\n";
    Program("xdg-open", record);
    Program("viewer", record);
    Program("tool", record);
    // Answers only the file type query. The program for that type has to come from mimeapps.list
    // and the desktop entry written below.
    Program("xdg-mime", "case \"$1 $2\" in 'query filetype') echo application/pdf;; esac\n");
    testsupport::WriteFile(dir_ + "/share/applications/viewer.desktop", "[Desktop Entry]\nType=Application\nExec=viewer %f\n");
    testsupport::WriteFile(dir_ + "/config/mimeapps.list", "[Default Applications]\napplication/pdf=viewer.desktop\n");
    SetEnv("PATH", bin_);
    SetEnv("XDG_DATA_HOME", dir_ + "/share");
    SetEnv("XDG_DATA_DIRS", dir_ + "/nothing");
    SetEnv("XDG_CONFIG_HOME", dir_ + "/config");
    SetEnv("XDG_CONFIG_DIRS", dir_ + "/nothing");
    SetEnv("PLATFORMOPS_LOG", dir_ + "/log");
  }
  void Program(const std::string& name, const std::string& body) {
    testsupport::WriteFile(bin_ + "/" + name, "#!/bin/sh\n" + body);
    chmod((bin_ + "/" + name).c_str(), 0755);
  }
  // The log once it has `lines` lines (programs started without waiting write a little later).
  std::vector<std::string> Log(size_t lines) {
    std::vector<std::string> out;
    // Waits at most about three seconds (300 tries of 10 ms). On a timeout it returns what is
    // there, so the caller's comparison fails instead of hanging.
    for (int i = 0; i < 300; i++) {
      // The file is read from its start on each try, so lines of the previous try must go.
      out.clear();
      std::ifstream in(dir_ + "/log");
      for (std::string line; std::getline(in, line);) out.push_back(line);
      if (out.size() >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }

  std::string bin_, docs_;
};

TEST_F(ShellOps, DocumentsOpenThroughTheDesktopWithTheNameAsOneArgument) {
  // If the name passed through a shell, the semicolon and $(id) would take effect and touch would
  // make a file called pwned in the current folder.
  std::string doc = docs_ + "/a b;touch pwned $(id).pdf";
  testsupport::WriteFile(doc, "%PDF-\n");
  ASSERT_EQ(RunPS("(open) " + Ps(doc) + " () () 1 shellexecute"), 0);
  EXPECT_EQ(it::Stack(), Strings({"42"}));
  // The name must be one field between bars. The folder operand was empty, so the program inherits
  // the test's own folder.
  EXPECT_EQ(Log(1), Strings({("xdg-open|" + doc + "|cwd=" + fs::current_path().string()).c_str()}));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(ShellOps, ProgramsRunWithTheirParametersSplitIntoWords) {
  ASSERT_EQ(RunPS("(open) (tool.exe) (one \"two words\" $HOME;x) " + Ps(docs_) + " 1 shellexecute"), 0);
  EXPECT_EQ(it::Stack(), Strings({"42"}));
  // The .exe ending is dropped to find tool. Quotes keep "two words" together, while $HOME;x
  // arrives as typed, because no shell expands it.
  EXPECT_EQ(Log(1), Strings({("tool|one|two words|$HOME;x|cwd=" + docs_).c_str()}));
}

TEST_F(ShellOps, UntrustedCodeStartsNoProgram) {
  // Must come before the first PS_EnterUntrusted of the program, whichever test gets there first.
  it::ProtectSystemOnce();
  PS_EnterUntrusted();
  int r = RunPS("(open) (tool) () () 1 shellexecute");
  // Left before anything is checked, so that the checks and later tests run in normal mode.
  PS_LeaveUntrusted();
  // Refused outright, or answered with access denied: either way nothing ran.
  if (r == 0) {
    EXPECT_EQ(it::Stack(), Strings({"5"}));
  }
  // A program started without waiting would write its log a little later, so an immediate look
  // could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(dir_ + "/log"));
}

TEST_F(ShellOps, FindExecutableNamesTheDesktopsProgram) {
  std::string doc = docs_ + "/report.pdf";
  testsupport::WriteFile(doc, "%PDF-\n");
  ASSERT_EQ(RunPS("200 string (report.pdf) " + Ps(docs_) + " FindExecutable"), 0);
  // The type application/pdf leads to viewer.desktop, its Exec line to viewer, and PATH to the
  // full name in bin_.
  EXPECT_EQ(it::Stack(), Strings({("(" + bin_ + "/viewer)").c_str(), "42"}));
  EXPECT_TRUE(Log(0).empty());  // found, not started
  ASSERT_EQ(RunPS("200 string (missing.pdf) " + Ps(docs_) + " FindExecutable"), 0);
  // A document that does not exist gives an empty name and 2 in place of 42.
  EXPECT_EQ(it::Stack(), Strings({"()", "2"}));
}

// ---- Images --------------------------------------------------------------------------------

// PostScript that makes a unistring of the key's units.
std::string KeyText(const uint16_t key[8]) {
  std::string text = "[";
  for (int i = 0; i < 8; i++) text += " " + std::to_string(key[i]);
  // Turns the number array into a unistring of equal length. The loop keeps the string and a
  // running index on the stack, stores each number at that index and adds one; the last pop drops
  // the index and leaves the string.
  return text + " ] dup length unistring exch 0 exch { 2 index 2 index 3 -1 roll put 1 add } forall pop";
}

TEST_F(PlatformOps, IdecrunRunsAnImageUnderItsOwnKeyOnly) {
  std::string prolog = dir_ + "/part.ps", image = dir_ + "/part.VM", out;
  testsupport::WriteFile(prolog, "/P.fromimage 42 def\n");
  // The installed psvmwrite makes the image under the name PartSet; its output is kept to explain
  // a failure.
  ASSERT_EQ(testsupport::Run({testsupport::InstallationTree() + "/bin/psvmwrite", "-n", "PartSet", "-o", image, prolog},
                             {}, &out),
            0)
      << out;
  uint16_t key[8], wrong[8];
  VM_KeyFromName("PartSet", key);
  VM_KeyFromName("OtherSet", wrong);
  // P.fromimage starts at 0, so any part of the image that ran under the wrong key would show as
  // 42.
  ASSERT_EQ(RunPS("/P.fromimage 0 def { " + Ps(image) + " " + KeyText(wrong) + " idecrun } stopped P.fromimage"), 0);
  std::vector<std::string> stack = it::Stack();
  // Only the top two are checked, since a failed operator may leave its operands below them.
  ASSERT_GE(stack.size(), 2u);
  EXPECT_EQ(stack[stack.size() - 2], "true");
  EXPECT_EQ(stack.back(), "0");  // nothing of it ran
  // The definition is removed from userdict at the end, because the interpreter is shared with the
  // other tests.
  ASSERT_EQ(RunPS(Ps(image) + " " + KeyText(key) + " idecrun P.fromimage userdict /P.fromimage undef"), 0);
  EXPECT_EQ(it::Stack(), Strings({"42"}));
}

TEST_F(PlatformOps, IdecrunLogsThePathItLoads) {
  MessageCapture messages;
  // The file does not exist, so the eight units only have to form a key of the right length.
  const char* key = "[ 1 2 3 4 5 6 7 8 ] dup length unistring exch 0 exch { 2 index 2 index 3 -1 roll put 1 add } forall pop";
  int r = RunPS("{ (" + dir_ + "\\\\none.VM) " + key + " idecrun } stopped");
  EXPECT_EQ(r, 0);
  // The path and key come back from the failed operator, with the true of stopped on top.
  ASSERT_EQ(it::Stack().size(), 3u);
  EXPECT_EQ(it::Stack()[2], "true");
  // The message appears although the load fails, and shows the path with the script's backslash
  // turned into a slash.
  EXPECT_TRUE(messages.Has("Loading {VM} " + dir_ + "/none.VM"));
}

}  // namespace
