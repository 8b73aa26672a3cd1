// What the window needs without a display: the title paths in a tree model, the frame's place,
// the status line, the log lines of an opened tree document, the command gate and the join.
#include <gtest/gtest.h>

#include "docurra/titletree.h"
#include "docurra/window.h"

namespace {

std::vector<std::string> Tree(const std::vector<std::string>& titles) {
  docurra::TitleTreeModel tree;
  for (const std::string& t : titles) docurra::Add_Title_Path(tree, t);
  return tree.Outline();
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(DocurraWindowModel, TitlePaths) {
  const struct {
    Lines titles;
    Lines outline;
  } cases[] = {
      // only the group made last is reused at depth 1: A comes twice
      {{"A>x", "B>y", "A>z"}, {"1 A", "2 x", "1 B", "2 y", "1 A", "2 z"}},
      {{"A>x", "a>z"}, {"1 A", "2 x", "2 z"}},
      // a leaf followed by its own path nests under it
      {{"A", "A>x"}, {"1 A", "2 x"}},
      // the last segment always gets a new item
      {{"g>s>t", "g>s>t"}, {"1 g", "2 s", "3 t", "3 t"}},
      // depth 2 reuses only the last node; depth 3 searches every child
      {{"g>s>d>1", "g>t>d>2", "g>s>d>3"}, {"1 g", "2 s", "3 d", "4 1", "2 t", "3 d", "4 2", "2 s", "3 d", "4 3"}},
      {{"g>s>d>1", "g>s>e>2", "g>s>D>3"}, {"1 g", "2 s", "3 d", "4 1", "4 3", "3 e", "4 2"}},
      {{">x", "a>>b", "c>"}, {"1 ", "2 x", "1 a", "2 ", "3 b", "1 c", "2 "}},
  };
  for (const auto& c : cases) EXPECT_EQ(Tree(c.titles), c.outline) << c.titles.front();
  // long segments are kept whole and still match
  const std::string longName(600, 'n');
  EXPECT_EQ(Tree({longName + ">a", longName + ">b"}), (Lines{"1 " + longName, "2 a", "2 b"}));
}

TEST(DocurraWindowModel, FrameGeometry) {
  using G = docurra::FrameGeometry;
  const struct {
    int x, y, w, h;
    G want;
  } cases[] = {
      {50, 50, 800, 600, {50, 50, 800, 600}},
      {50, 50, 300, 200, {50, 50, 800, 600}},         // too small
      {-20, -5, 800, 600, {0, 0, 800, 600}},          // off the left and top
      {1800, 900, 800, 600, {1120, 440, 800, 600}},   // past the right and bottom edges
      {10, 10, 5000, 3000, {0, 0, 1920, 1040}},       // larger than the screen
  };
  for (const auto& c : cases) EXPECT_EQ(docurra::Docurra_FrameGeometry(c.x, c.y, c.w, c.h, 1920, 1040), c.want) << c.x;
}

TEST(DocurraWindowModel, StatusAndDocumentLines) {
  EXPECT_EQ(docurra::Status_Text(12, 3, 1), "There are 12 documents including 3 TeX commands and 1 LaTeX environments.");
  docurra::Doc_Record r;
  r.Label = "a>b";
  r.File = "b.pdf";
  r.fileName = "/d/b.pdf";
  r.Parent = -1;  // no parent: "R", where the old rule said "P"
  EXPECT_EQ(docurra::Document_Lines(r),
            (Lines{"NR Label='a>b', File='b.pdf'", "KeyFile='NO', Language='ENG', fileName='/d/b.pdf'"}));
  r.Parent = 0;  // the first record is a parent too
  r.Search = 1;
  r.KeyFile = "/d/b.ddf";
  EXPECT_EQ(docurra::Document_Lines(r).front(), "UP Label='a>b', File='b.pdf'");
  EXPECT_EQ(docurra::Internet_Address(""), "");
  EXPECT_EQ(docurra::Internet_Address("http://h:1/docs"), "http://h:1/docs/about.php");
}

TEST(DocurraWindowModel, CommandGateHoldsCommandsDuringADownload) {
  docurra::CommandGate gate;
  std::string text;
  EXPECT_TRUE(gate.Admit("now"));
  gate.BeginDownload();
  EXPECT_FALSE(gate.Admit("one"));
  EXPECT_FALSE(gate.Admit("two"));
  EXPECT_FALSE(gate.Next(text));  // nothing runs inside the download
  gate.EndDownload();
  EXPECT_FALSE(gate.Admit("three"));  // behind the held ones, in order
  ASSERT_TRUE(gate.Next(text));
  EXPECT_EQ(text, "one");
  gate.BeginDownload();  // the held command started a download of its own
  EXPECT_FALSE(gate.Next(text));
  gate.EndDownload();
  ASSERT_TRUE(gate.Next(text));
  EXPECT_EQ(text, "two");
  ASSERT_TRUE(gate.Next(text));
  EXPECT_EQ(text, "three");
  EXPECT_FALSE(gate.Next(text));
  EXPECT_TRUE(gate.Admit("later"));
}

TEST(DocurraWindowModel, CommandLineJoin) {
  EXPECT_EQ(docurra::Docurra_CommandLine({}), "");
  EXPECT_EQ(docurra::Docurra_CommandLine({"?#\\section"}), "?#\\section");
  EXPECT_EQ(docurra::Docurra_CommandLine({"a b", "c"}), "\"a b\" c");
}
