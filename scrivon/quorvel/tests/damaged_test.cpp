// Damaged .bib files that make btparse end its process (an assertion of its lexer, its usage-error
// exit, its fixed parser stack) fail only their own load: the editor and its other files go on.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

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
