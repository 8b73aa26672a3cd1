// The build's catalogue of Debian's documentation tree against kpsewhich and texdoc, on a
// sample of its packages.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/ini.h"
#include "testsupport.h"

namespace {
// No exit status is looked at here, so a failing program shows only through its text.
std::string Output(const std::vector<std::string>& argv) {
  std::string out;
  testsupport::Child child = testsupport::Start(argv, {}, false);
  testsupport::Finish(child, &out);
  return out;
}
}  // namespace

TEST(DocurraRealTree, CatalogueAgainstKpsewhichAndTexdoc) {
  const std::string ini = testsupport::InstallationTree() + "/texmf/Docurra/Docurra.ini";
  const std::vector<std::string> labels = platform::Ini_Keys(ini, "DOC");
  ASSERT_GT(labels.size(), 500u);
  int sampled = 0, first = 0, any = 0;
  // Takes labels 2, 49, 96 and so on; the 15 samples demanded below need at least 661 labels.
  for (size_t i = 2; i < labels.size(); i += 47) {
    std::string file;
    ASSERT_TRUE(platform::Ini_Get(ini, "DOC", labels[i].c_str(), file));
    const std::string path = "/usr/share/texlive/texmf-dist/doc/" + file;
    EXPECT_EQ(Output({"/usr/bin/kpsewhich", "-format=TeX system documentation", file}), path + "\n") << labels[i];
    // The text between the first and the last '>': a>b>c gives b. With a single '>' the length
    // wraps to the largest size_t and the rest of the label is taken.
    const std::string package = labels[i].substr(labels[i].find('>') + 1, labels[i].rfind('>') - labels[i].find('>') - 1);
    std::istringstream answers(Output({"/usr/bin/texdoc", "-l", "-M", package}));
    bool isFirst = true, found = false;
    for (std::string line; std::getline(answers, line);) {
      std::istringstream fields(line);
      std::string name, score, answer;
      std::getline(fields, name, '\t');
      std::getline(fields, score, '\t');
      std::getline(fields, answer, '\t');
      if (answer == path) {
        found = true;
        if (isFirst) ++first;
      }
      isFirst = false;
    }
    ++sampled;
    any += found;
  }
  ASSERT_GE(sampled, 15);
  // Integer percentages: of 15 samples all must be found, since 14 * 100 is below 15 * 98; 13 must
  // come first, since 13 * 100 reaches 15 * 85 = 1275.
  EXPECT_GE(any * 100, sampled * 98) << any << " of " << sampled;
  EXPECT_GE(first * 100, sampled * 85) << first << " of " << sampled;
}
