// Damaged .bib files that make btparse end its process (an assertion of its lexer, its usage-error
// exit, its fixed parser stack) fail only their own load: the editor and its other files go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "platform/process.h"
#include "quorvel/bib.h"
#include "quorvel_tests.h"
#include "testsupport.h"

using namespace quorvel;

TEST(QuorvelDamaged, ParserDeathsFailOnlyTheirLoad) {
  Init_Tables();
  const std::string xampl = testsupport::ReadFile("/usr/share/texlive/texmf-dist/bibtex/bib/base/xampl.bib");
  ASSERT_FALSE(xampl.empty());
  std::string dir = testsupport::MakeTempDir("quorvel-damaged");
  testsupport::WriteFile(dir + "/good.bib", xampl);
  auto good = Load_Bib(dir + "/good.bib");
  ASSERT_TRUE(good);
  const std::string before = ModelText(*good);

  // Too many fields in one entry overflows btparse's parser stack, which ends the process.
  std::string many = "@misc{k";
  for (int i = 0; i < 300; ++i) many += ", f" + std::to_string(i) + "={v}";
  testsupport::WriteFile(dir + "/many.bib", many + "}\n");
  LoggedLines().clear();
  EXPECT_EQ(Load_Bib(dir + "/many.bib"), nullptr);
  EXPECT_TRUE(Logged("ERROR: Can't load Bib-file (parser failed): " + dir + "/many.bib"));

  // Found by damaging copies of xampl.bib, then cut down: an assertion of btparse's lexer (a NUL
  // in a braced string), and a crash of its message formatting (a "%s" inside a runaway string).
  const std::string deadly[] = {std::string("@A{a,r={\0}", 10), "@K{n,d=\"\"\"%s\""};
  for (const std::string& text : deadly) {
    testsupport::WriteFile(dir + "/dead.bib", text);
    LoggedLines().clear();
    EXPECT_EQ(Load_Bib(dir + "/dead.bib"), nullptr) << text;
    EXPECT_TRUE(Logged("ERROR: Can't load Bib-file (parser failed): ")) << text;
  }

  std::mt19937 random(67);
  int failed = 0, loaded = 0;
  for (int copy = 0; copy < 300; ++copy) {
    std::string text = xampl;
    int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = static_cast<char>(random() % 256); break;
        case 1: text.erase(at, 1 + random() % 16); break;
        default: text.insert(at, 1, "@{}\"#,=\\%"[random() % 9]); break;
      }
    }
    testsupport::WriteFile(dir + "/d.bib", text);
    auto bib = Load_Bib(dir + "/d.bib");
    (bib ? loaded : failed)++;
  }
  EXPECT_GT(loaded, 100);
  EXPECT_EQ(ModelText(*good), before);
  auto after = Load_Bib(dir + "/good.bib");
  ASSERT_TRUE(after);
  EXPECT_EQ(ModelText(*after), before);
  printf("%d of 300 damaged copies ended the parser child\n", failed);
  testsupport::RemoveTree(dir);
}

// A parser child that misbehaves (a stand-in program in its place) fails the load with a log line:
// records of an unknown kind, more bytes than any parse of the file sends, no end mark, a crash,
// text after the end mark, no end at all.
TEST(QuorvelDamaged, MisbehavingParserChildren) {
  std::string dir = testsupport::MakeTempDir("quorvel-child");
  testsupport::WriteFile(dir + "/x.bib", "@misc{k, title={t}}\n");
  struct Case {
    const char* script;  // bash, its records written to the descriptor "$2"
    const char* logged;
  } cases[] = {
      {"printf 'Q' >&\"$2\"", "(bad records): "},
      {"printf 'M\\0\\0\\0\\0\\1\\0\\0\\0\\360\\377\\377\\377' >&\"$2\"; head -c 4000000 /dev/zero >&\"$2\"",
       "the parser sent more than"},
      {"printf 'E\\1\\4\\0\\0\\0misc\\0\\0\\0\\0' >&\"$2\"", "without their end mark"},
      {"kill -SEGV $$", "ended by signal 11"},
      {"printf 'ZZ' >&\"$2\"", "bytes after the end mark"},
      {"printf 'Z' >&\"$2\"; exit 3", "ended with code 3"},
  };
  for (const Case& c : cases) {
    std::string program = dir + "/parser.sh";
    testsupport::WriteFile(program, std::string("#!/bin/bash\n") + c.script + "\n");
    chmod(program.c_str(), 0755);
    Set_Parser_Program(program);
    LoggedLines().clear();
    EXPECT_EQ(Load_Bib(dir + "/x.bib"), nullptr) << c.script;
    EXPECT_TRUE(Logged(c.logged)) << c.script << (LoggedLines().empty() ? "" : ": " + LoggedLines().back());
  }
  // One that never ends is stopped at its time limit.
  testsupport::WriteFile(dir + "/parser.sh", "#!/bin/bash\nexec sleep 30\n");
  Set_Parser_Seconds(1);
  LoggedLines().clear();
  EXPECT_EQ(Load_Bib(dir + "/x.bib"), nullptr);
  EXPECT_TRUE(Logged("the parser took longer than 1 seconds"));
  Set_Parser_Seconds(60);
  Set_Parser_Program(QuorvelProgram());
  EXPECT_NE(Load_Bib(dir + "/x.bib"), nullptr);
  testsupport::RemoveTree(dir);
}

// The parser child holds nothing of the suite's shared cache while it reads and parses a file.
TEST(QuorvelDamaged, ParserChildHasNoSharedCacheMapped) {
  int input[2], records[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(records, O_CLOEXEC), 0);
  platform::SpawnOptions options;
  options.stdinFd = input[0];
  options.nullStreams = true;
  int fd = platform::PassDescriptor(options, records[1]);
  platform::ChildProcess child;
  std::string error;
  ASSERT_TRUE(platform::Spawn({QuorvelProgram(), "--parse-child", std::to_string(fd), "x.bib"}, options, child, error))
      << error;
  close(input[0]);
  close(records[1]);
  // Once the child waits in a read of its standard input (its start-up can take seconds on a
  // loaded machine under the sanitizers), it has let go of the cache.
  std::string proc = "/proc/" + std::to_string(child.pid);
  for (int tries = 0; tries < 500; ++tries) {
    usleep(20000);
    if (testsupport::ReadFile(proc + "/syscall").rfind("0 0x0 ", 0) == 0) break;
  }
  std::string maps = testsupport::ReadFile(proc + "/maps");
  EXPECT_NE(maps.find("libbtparse"), std::string::npos);
  EXPECT_EQ(maps.find("Cache-Memory"), std::string::npos) << maps;
  ASSERT_EQ(write(input[1], "@misc{k, title={t}}\n", 20), 20);
  close(input[1]);
  char buffer[4096];
  while (read(records[0], buffer, sizeof buffer) > 0) {
  }
  close(records[0]);
  EXPECT_EQ(platform::Process_Wait(child, 10000), 1);
  EXPECT_EQ(child.exitCode, 0);
  platform::Process_Close(child);
}
