// The catalogue: keys and keywords in process; the catalogue of a small tree and of Debian's
// documentation tree through the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "docurra/catalogue.h"
#include "docurra_tests.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Flattens the keywords to "keyword|document|target" lines in list order, so that one comparison
// checks the order of keywords and of their targets as well as their content.
std::vector<std::string> KeywordLines() {
  std::vector<std::string> out;
  for (docurra::Keyword_Node* n = docurra::First_Keyword(); n; n = n->next)
    for (docurra::Keyword_Target* t = n->Targets; t; t = t->next)
      out.push_back(std::string(n->Keyword) + "|" + std::to_string(t->Doc) + "|" + t->Target);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Compares whole lines, so an expected row cannot be satisfied by a longer row that merely
// contains it.
bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : Lines(text))
    if (l == line) return true;
  return false;
}

}  // namespace

TEST(DocurraCatalogue, KeyEscapes) {
  const struct {
    const char* key;
    // A std::string, because "x#zz" decodes to two bytes of which the second is NUL; a C string
    // would end after the "x".
    std::string keyword;
  } cases[] = {
      {"Section#20One", "Section One"},
      {"end#", "end"},
      {"end#4", std::string("end\x04", 4)},
      {"x#zz", std::string("x\0", 2)},  // other characters count as 0
      {"#41#42", "AB"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(docurra::Decode_Key(c.key), c.keyword) << c.key;
  // A decoded keyword is cut to 63 bytes.
  EXPECT_EQ(docurra::Decode_Key(std::string(100, 'a')).size(), 63u);
  // Encoding must survive a leading digit, the characters with a meaning in an ini file (space,
  // "=", ";", brackets), the escape sign itself and bytes above 127.
  for (const std::string& k : {std::string("12many"), std::string("a b=c;[d]#"), std::string("\xE9t\xE9")})
    EXPECT_EQ(docurra::Decode_Key(docurra::Encode_Key(k)), k);
}

TEST(DocurraCatalogue, KeywordsFromDdf) {
  // The catalogue is shared by the whole process, so each test that fills it in process empties it
  // before and after.
  docurra::Reset_Catalogue();
  const std::string ddf = TempFile("k.ddf",
                                   "[Keywords]\n.VRL.Help=page=3#nameddest=intro\nSection#20One=\nfoo=a#\n"
                                   "FOO=b\n.vrl.help=x\n");
  docurra::Load_Keywords(ddf, 5);
  // A value is split at "#" and each part goes in front of the earlier ones, so
  // "page=3#nameddest=intro" lists the destination first and "a#" lists its empty second part
  // before "a". An empty value takes the undecoded key as its target. The later FOO and .vrl.help
  // lines repeat a key in another case and add nothing. Keywords are ordered without regard to
  // case.
  EXPECT_EQ(KeywordLines(), (std::vector<std::string>{".VRL.Help|5|nameddest=intro", ".VRL.Help|5|page=3",
                                                       "foo|5|", "foo|5|a", "Section One|5|Section#20One"}));
  docurra::Add_Keyword("Foo", "c", 7);  // one keyword whatever the case, spelled as first recorded
  // The new target of document 7 stands in front of the two that document 5 gave.
  EXPECT_EQ(docurra::Find_Keyword("FOO")->Targets->Doc, 7);
  EXPECT_STREQ(docurra::Find_Keyword("FOO")->Keyword, "foo");
  docurra::Add_Keyword("", "hidden", 1);  // on the head, where no reader looks
  // Five lines from the file and one for "Foo" make six; the target under the empty keyword is not
  // among them.
  EXPECT_EQ(KeywordLines().size(), 6u);
  EXPECT_EQ(docurra::Find_Keyword(".nothing"), nullptr);
  docurra::Reset_Catalogue();
}

TEST(DocurraCatalogue, DocumentTable) {
  docurra::Reset_Catalogue();
  // Label and language are both compared without case. The second call therefore adds nothing,
  // while "DEU" adds a second record whose Parent is 0, and the call returns that parent's number
  // instead of 1.
  EXPECT_EQ(docurra::Add_Document("a>b>c.pdf", "c.pdf", "/x/c.pdf", "ENG"), 0);
  EXPECT_EQ(docurra::Add_Document("A>B>C.PDF", "d.pdf", "/x/d.pdf", "eng"), 0);
  EXPECT_EQ(docurra::Add_Document("a>b>c.pdf", "c.pdf", "/x/c.pdf", "DEU"), 0);  // the earlier record
  ASSERT_EQ(docurra::Documents().size(), 2u);
  EXPECT_EQ(docurra::Documents()[1].Parent, 0);
  docurra::Reset_Catalogue();
  LogCapture log;
  // Empty records bring the table to its limit without inventing labels; the next document is then
  // refused with -1 and a logged error.
  for (int i = 0; i < docurra::kMaxDocuments; ++i) docurra::Documents().push_back({});
  EXPECT_EQ(docurra::Add_Document("late", "l.pdf", "/l.pdf", "ENG"), -1);
  EXPECT_TRUE(log.Has("ERROR: Too many documents when try to add: late"));
  // documents of the Word Index stop at the table's limit
  std::string bytes, error;
  ASSERT_TRUE(docurra::Write_WordIndex({{"\\x", 1, 1}}, {"latex/graphics/guide.pdf"}, true, bytes, error));
  docurra::WordIndex index;
  ASSERT_EQ(index.Open(TempFile("table.Index", bytes)), 1);
  docurra::Collect_Documents(index);
  // The table was full before the call, so a size of 1 shows that collecting starts from an empty
  // table.
  EXPECT_EQ(docurra::Documents().size(), 1u);  // no catalogue here, then the index's one document
  docurra::Reset_Catalogue();
  // The same with one place left: the old records must not remain beside the index's document.
  for (int i = 0; i < docurra::kMaxDocuments - 1; ++i) docurra::Documents().push_back({});
  docurra::Collect_Documents(index);
  ASSERT_EQ(docurra::Documents().size(), 1u);
  // The index holds only a path, so the label is made from it by turning each "/" into ">".
  EXPECT_EQ(docurra::Documents()[0].Label, "latex>graphics>guide.pdf");
  EXPECT_EQ(docurra::Documents()[0].fileName, "latex/graphics/guide.pdf");
  docurra::Reset_Catalogue();
}

TEST(DocurraCatalogue, PreferredDocument) {
  using F = docurra::DocFile;
  // The rows go down the order of preference: the package's own name even in a subfolder and at 1
  // byte against 900, then "-doc" in any case, "-manual" before "-en", the shallower of two equal
  // names, and the largest file when no name fits. No PDFs give an empty string.
  const struct {
    const char* package;
    std::vector<F> pdfs;
    const char* expected;
  } cases[] = {
      {"p", {{"x/p/big.pdf", 900}, {"x/p/sub/p.pdf", 1}, {"x/p/p-doc.pdf", 2}}, "x/p/sub/p.pdf"},
      {"p", {{"x/p/big.pdf", 900}, {"x/p/P-Doc.pdf", 2}}, "x/p/P-Doc.pdf"},
      {"p", {{"x/p/p-en.pdf", 9}, {"x/p/p-manual.pdf", 2}}, "x/p/p-manual.pdf"},
      {"p", {{"x/p/a/b/p-user.pdf", 9}, {"x/p/p-user.pdf", 2}}, "x/p/p-user.pdf"},
      {"p", {{"x/p/small.pdf", 9}, {"x/p/big.pdf", 900}}, "x/p/big.pdf"},
      {"p", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(docurra::Preferred_Document(c.package, c.pdfs), c.expected);
}

// The program over a small tree in a throw-away installation: the catalogue it writes and what
// --list reads back, with the table's edge cases.
TEST(DocurraCatalogue, ProgramSmallTree) {
  const std::string ini = testsupport::ReadFile(testsupport::InstallationTree() + "/TEXMF.INI");
  testsupport::Installation inst = testsupport::MakeInstallation("docurra-cat", {"docurra"}, ini.c_str());
  fs::create_directories(inst.bin + "/docurra-help");
  for (const char* page : {"docurra.html", "quorvel.html"})
    fs::copy_file(testsupport::InstallationTree() + "/bin/docurra-help/" + page, inst.bin + "/docurra-help/" + page);
  const std::string doc = inst.root + "/texmf/doc";
  // These 25 bytes are the small size; the files with 100 more are the large ones. pkga must
  // choose by name against size, and pkg#b, with no fitting name, by size.
  const std::string pdf = "%PDF-1.4\n%%EOF startxref\n";
  testsupport::WriteFile(doc + "/latex/pkga/pkga-doc.pdf", pdf);
  testsupport::WriteFile(doc + "/latex/pkga/other.pdf", pdf + std::string(100, 'x'));
  testsupport::WriteFile(doc + "/latex/pkg#b/small.pdf", pdf);
  testsupport::WriteFile(doc + "/latex/pkg#b/big.pdf", pdf + std::string(100, 'x'));
  testsupport::WriteFile(doc + "/latex/nopdf/README", "x");
  const std::string program = inst.bin + "/docurra";
  std::string out;
  ASSERT_EQ(testsupport::Run({program, "--make-catalogue", inst.root + "/texmf", "--doc-tree", doc},
                             inst.Environment(), &out),
            0)
      << out;
  // nopdf holds only a README, so it is not counted as a package.
  EXPECT_EQ(out, "2 packages\n");
  out.clear();
  ASSERT_EQ(testsupport::Run({program, "--list"}, inst.Environment(), &out), 0) << out;
  const std::string kt = inst.root + "/texmf/doc/";
  // big.pdf wins with 125 bytes against 25. The "#" of the folder name has to come back unchanged
  // in the label, the paths and the keyword, and the .ddf path is the PDF's with another
  // extension.
  EXPECT_TRUE(HasLine(out, "doc 2 \"latex>pkg#b>big.pdf\" \"latex/pkg#b/big.pdf\" \"" + kt + "latex/pkg#b/big.pdf\" 1 -1 \"" +
                               kt + "latex/pkg#b/big.ddf\""))
      << out;
  EXPECT_TRUE(HasLine(out, "keyword \"pkg#b\" 2 \"page=1\"")) << out;
  EXPECT_TRUE(HasLine(out, "keyword \"pkga\" 3 \"page=1\"")) << out;
  EXPECT_TRUE(HasLine(out, "keyword \".VRL.Help\" 0 \"help\"")) << out;

  // a hand-made catalogue: a missing file (traced), a label twice, a label with '*'
  testsupport::WriteFile(inst.root + "/texmf/Docurra/Docurra.ini",
                         "[Setup]\nTrace=1\n[DOC]\nA>missing.pdf=latex/gone.pdf\nB>one=latex/pkga/pkga-doc.pdf\n"
                         "b>ONE=latex/pkga/other.pdf\n*Star=latex/pkga/other.pdf\n");
  // The keyword file lies beside other.pdf, so its keyword must belong to the record of "*Star",
  // which is number 1.
  testsupport::WriteFile(doc + "/latex/pkga/other.ddf", "[Keywords]\n.VRL.Help=page=3#nameddest=intro\n");
  out.clear();
  ASSERT_EQ(testsupport::Run({program, "-v", "--list"}, inst.Environment(), &out), 0) << out;
  // The missing file leaves a trace but takes no number.
  EXPECT_NE(out.find("Docurra: latex/gone.pdf\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Docurra: Collect Document:A>missing.pdf"), std::string::npos) << out;
  EXPECT_TRUE(HasLine(out, "doc 1 \"*Star\" \"latex/pkga/other.pdf\" \"" + kt + "latex/pkga/other.pdf\" 2 -1 \"" + kt +
                               "latex/pkga/other.ddf\""))
      << out;
  EXPECT_TRUE(HasLine(out, "keyword \".VRL.Help\" 1 \"nameddest=intro\"")) << out;
  // Of the four entries the missing file and the repeated label drop out, which leaves numbers 0
  // and 1. The leading newline ties the search to the start of a row.
  EXPECT_EQ(out.find("\ndoc 2 "), std::string::npos) << out;
  testsupport::RemoveTree(inst.root);
}
