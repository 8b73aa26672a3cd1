// Generator runs with the stand-in console interpreter, through a pipe and on the console.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "standins/standins.h"
#include "testsupport.h"

namespace {

using standins::FinishWithin;

// Each test runs the generate command of tnsmsg in an installation of its own and judges it by two
// things. Generate returns the printed text, with result=, STATE and Message: in it, and Made
// reads the file the generator left under generated/.
class GenerateTest : public standins::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    Copy("strandel");
    // On the console the generator is a program of its own, found in PATH.
    for (const char* generator : {"mkfile", "needsdownload", "fail"}) Copy("strandel", generator);
    const char* path = getenv("PATH");
    pathEnv_ = "PATH=" + inst_.bin + ":" + (path ? path : "/usr/bin:/bin");
  }
  // The extra environment is taken by value, so PATH can be appended without changing the caller's
  // list.
  std::string Generate(const std::string& generator, const std::string& name, const std::string& mode,
                       std::vector<std::string> extra = {}) {
    extra.push_back(pathEnv_);
    return Tns({"--notify", "generate", generator, name, mode}, extra);
  }
  std::string Made(const std::string& name) { return testsupport::ReadFile(inst_.root + "/generated/" + name); }

  std::string pathEnv_;
};

TEST_F(GenerateTest, ThroughAPipeEveryLineIsLogged) {
  std::string out = Generate("mkfile", "doc.tex", "pipe");
  EXPECT_NE(out.find("result=1"), std::string::npos) << out;
  size_t start = out.find("STATE [mkfile]"), end = out.find("STATE null");
  EXPECT_NE(start, std::string::npos);
  EXPECT_LT(start, end);
  // Through the pipe the interpreter is the program and mkfile its first argument, hence argc=2;
  // the console test sees argc=1 for the same file. Messages follow each other without a line
  // break, which is why two arg lines are looked for as one string.
  for (std::string logged :
       {"Running \"" + inst_.bin + "/strandel\" mkfile \"doc.tex\"", std::string("Message: standin generator=[mkfile] argc=2"),
        std::string("Message: arg [mkfile]Message: arg [doc.tex]"),
        std::string("Message: standin error output for [doc.tex]"),  // its error output joins the pipe
        std::string("Message: made [doc.tex]")})
    EXPECT_NE(out.find(logged), std::string::npos) << logged << "\n" << out;
  EXPECT_EQ(Made("doc.tex"), "made by mkfile\n");

  // A long line comes in pieces of at most 259 characters.
  out = Generate("longline", "long.tex", "pipe");
  // The line holds 600 characters: 259 + 259 + 82. The closing "Message: " in the search shows
  // that the third piece ends after 82 and nothing was lost or doubled.
  std::string piece(259, 'L');
  EXPECT_NE(out.find("Message: " + piece + "Message: " + piece + "Message: " + std::string(82, 'L') + "Message: "),
            std::string::npos)
      << out;
}

TEST_F(GenerateTest, OnTheConsoleTheGeneratorRunsItself) {
  std::string out = Generate("mkfile", "doc.tex", "console");
  EXPECT_NE(out.find("result=1"), std::string::npos) << out;
  EXPECT_NE(out.find("\nRunning [mkfile \"doc.tex\"]\n"), std::string::npos) << out;
  // Its output is ours, not the log's.
  EXPECT_NE(out.find("\nstandin generator=[mkfile] argc=1\narg [doc.tex]\n"), std::string::npos) << out;
  // Not one message may appear: on the console the generator writes directly to the output, so a
  // single "Message: " would mean that its lines were also sent through the log.
  EXPECT_EQ(out.find("Message: "), std::string::npos);
  EXPECT_EQ(Made("doc.tex"), "made by mkfile\n");
}

// Each name holds something a shell would act on, such as quotes, command substitution,
// separators, redirections or wildcards. It has to reach the generator as one unchanged argument
// and become the name of the made file.
TEST_F(GenerateTest, HostileNamesRunNothingExtra) {
  const std::vector<std::string> names = {
      "a b.tex",          "a\"b.tex",   "$(touch PWNED).tex", "`touch PWNED`.tex", "x;touch PWNED",
      "it's.tex",         "\"q\".tex", "a|b&c>d.tex",      "<in.tex",            "* ?.tex",
  };
  for (const char* mode : {"pipe", "console"}) {
    for (const std::string& name : names) {
      // Both modes use the same names, so without this the console round could read a file made in
      // the pipe round.
      std::filesystem::remove_all(inst_.root + "/generated");
      std::string out = Generate("mkfile", name, mode);
      EXPECT_NE(out.find("result=1"), std::string::npos) << mode << " " << name << "\n" << out;
      EXPECT_NE(out.find("arg [" + name + "]"), std::string::npos) << mode << " " << name << "\n" << out;
      EXPECT_EQ(Made(name), "made by mkfile\n") << mode << " " << name;
    }
  }
  // The scan relies on the order of the names. Files such as "x;touch PWNED" contain the word
  // themselves, but generated/ was emptied before the last name, "* ?.tex", so only that file is
  // left. A name with PWNED at the end of the list would fail here.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(inst_.root))
    EXPECT_EQ(entry.path().filename().string().find("PWNED"), std::string::npos) << entry.path();
  // A relative path looks in the test's own working directory, where a touch run by a shell could
  // have left its file.
  EXPECT_FALSE(std::filesystem::exists("PWNED"));
}

// Refused are control characters, a leading dash, the empty name, both kinds of slash and two dots
// in a row, even inside a plain name such as "x..tex". The check comes before the choice of pipe
// or console, as far as the result shows: both give the same error.
TEST_F(GenerateTest, NamesThatCannotBeHandedOnAreRefused) {
  for (const char* mode : {"pipe", "console"}) {
    for (std::string name : {std::string("a\nb.tex"), std::string("tab\there"), std::string("-output=x"), std::string(""),
                             std::string("esc\x1b[0m"), std::string("\\..\\..\\tmp\\x"), std::string("../x.tex"),
                             std::string("sub/x.tex"), std::string("a\\b.tex"), std::string("x..tex")}) {
      std::string out = Generate("mkfile", name, mode);
      EXPECT_NE(out.find("result=0"), std::string::npos) << out;
      EXPECT_NE(out.find("ERROR: Refused to generate a file of this name: "), std::string::npos) << out;
      EXPECT_EQ(out.find("STATE [mkfile]"), std::string::npos) << "nothing started";
    }
  }
  EXPECT_EQ(SetupLog(), "") << "no generator ran";
}

TEST_F(GenerateTest, AGeneratorThatCannotStart) {
  // In pipe mode the interpreter is the program to start, so its removal makes the start fail. The
  // copy named "fail" is a separate file and still runs at the end of this test.
  std::filesystem::remove(inst_.bin + "/strandel");
  std::string out = Generate("mkfile", "x.tex", "pipe");
  EXPECT_NE(out.find("result=0"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: popen -- popen: CreateProcess 2"), std::string::npos) << out;
  EXPECT_NE(out.find("STATE null"), std::string::npos) << "the notifier hears the end all the same";
  out = Generate("no-such-generator", "x.tex", "console");
  EXPECT_NE(out.find("result=0"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: no-such-generator: "), std::string::npos) << out;
  // A generator that fails has run: the search looks again and finds nothing.
  out = Generate("fail", "x.tex", "console");
  EXPECT_NE(out.find("result=1"), std::string::npos) << out;
}

// The generator asks for a package while its own parent is waiting for it to end. If that request
// had to wait for the parent's lock, neither could go on.
TEST_F(GenerateTest, GeneratorThatNeedsADownloadDoesNotDeadlock) {
  StartServer();
  Package("neededpkg", "tex/needed.sty");
  for (const char* mode : {"pipe", "console"}) {
    // The log and the made file of the pipe round must go, or the console round would pass on
    // leftovers.
    std::remove((inst_.root + "/setup.log").c_str());
    std::filesystem::remove_all(inst_.root + "/generated");
    auto start = std::chrono::steady_clock::now();
    std::string out = Generate("needsdownload", "x.sty", mode);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << mode;
    EXPECT_NE(out.find("result=1"), std::string::npos) << out;
    EXPECT_NE(out.find("download result=1"), std::string::npos) << mode << "\n" << out;
    // The order of the lines is the point: the package is installed before the generator writes
    // its end line, so the download was served while the generator was still running.
    EXPECT_NE(SetupLog().find("request window=0 item=[neededpkg]\ninstalled [neededpkg]\ngenerator needsdownload [x.sty] end"),
              std::string::npos)
        << SetupLog();
    EXPECT_EQ(Made("x.sty"), "made by needsdownload\n");
  }
}

TEST_F(GenerateTest, OtherProcessesStillWaitForTheGenerator) {
  StartServer();
  std::string key = Tns({"key"});
  // The command's output ends in a line break, which must not get into the environment value built
  // from the key below.
  key = key.substr(0, key.find('\n'));
  testsupport::Child generator = StartTns({"generate", "slow", "y.tex", "pipe"});
  // The generator needs a head start to be running before the two downloads ask; started together,
  // a download could rightly come first.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // A download of another process waits, even one that pretends to hold the parent's lock.
  testsupport::Child honest = StartTns({"download", ":other:z"});
  testsupport::Child forger = StartTns({"download", ":forged:z"}, {"VARNEL_DOWNLOAD_LOCK=0:" + key});
  std::string out;
  EXPECT_EQ(FinishWithin(generator, 30, &out), 0);
  EXPECT_NE(out.find("result=1"), std::string::npos) << out;
  EXPECT_EQ(FinishWithin(honest, 30, &out), 0);
  EXPECT_EQ(FinishWithin(forger, 30, &out), 0);
  std::string log = SetupLog();
  size_t end = log.find("generator slow [y.tex] end");
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_LT(end, log.find("item=[other]")) << log;
  EXPECT_LT(end, log.find("item=[forged]")) << log;
}

}  // namespace
