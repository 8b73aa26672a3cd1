// The Word Index reader and writer, the word list and the chunk allocator.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "docurra/wordindex.h"
#include "docurra/wordlist.h"
#include "docurra_tests.h"
#include "testsupport.h"

using docurra::IndexRef;
using docurra::WordIndex;

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
// write the test goes on with whatever bytes are in out.
std::string Written(const std::vector<IndexRef>& refs, const std::vector<std::string>& names, bool compact) {
  std::string out, error;
  EXPECT_TRUE(docurra::Write_WordIndex(refs, names, compact, out, error)) << error;
  return out;
}

// The word goes in twice: once to find its reference record, and again so that the record's label
// can be checked against it.
std::vector<std::string> Targets(const WordIndex& index, const std::string& word) {
  std::vector<std::string> targets;
  index.Read_References(index.Find_Word(word), word, targets);
  return targets;
}

}  // namespace

TEST(DocurraWordIndex, WriterBothFormsReadBack) {
  const std::vector<std::string> names = {"latex/base/usrguide.pdf", "amsldoc.pdf", "x.pdf"};
  // Each reference is a word, a document number counted from 1 and a page. The last one returns to
  // document 1 after document 2 to show that the reader keeps the given order.
  const std::vector<IndexRef> refs = {{"\\section", 1, 12}, {"\\section", 1, 15}, {"\\section", 2, 7},
                                      {"{array}", 3, 1},    {"\\alpha", 2, 30},   {"\\section", 1, 40}};
  for (bool compact : {true, false}) {
    SCOPED_TRACE(compact ? "compact" : "pair");
    WordIndex index;
    ASSERT_EQ(index.Open(TempFile("both.Index", Written(refs, names, compact))), 1);
    EXPECT_EQ(index.Documents(), 3);
    EXPECT_EQ(index.Doc_Name(1), "latex/base/usrguide.pdf");
    // Document numbers run from 1 to Documents(); the numbers just outside give an empty name.
    EXPECT_EQ(index.Doc_Name(0), "");
    EXPECT_EQ(index.Doc_Name(4), "");
    // Adjacent pages of one document share a target, so 12 and 15 are joined. Page 40 comes after
    // a reference to document 2 and starts a third target instead of joining the first.
    EXPECT_EQ(Targets(index, "\\section"),
              (std::vector<std::string>{"latex/base/usrguide.pdf#page=12 15 ", "amsldoc.pdf#page=7 ",
                                        "latex/base/usrguide.pdf#page=40 "}));
    EXPECT_EQ(Targets(index, "{array}"), (std::vector<std::string>{"x.pdf#page=1 "}));
    EXPECT_EQ(index.Find_Word("\\Section"), 0u);  // case-sensitive
    EXPECT_EQ(index.Find_Word("\\sectio"), 0u);
    EXPECT_EQ(index.Find_Word(""), 0u);
  }
}

TEST(DocurraWordIndex, SpecimenCompactList) {
  // 0x8003, 12, 15, 0x8001, 7: two items.
  RawIndex raw;
  raw.minL = 3;
  raw.maxL = 3;
  // The number beside a word is its place in refs, counted from 1; 0 writes a zero offset.
  raw.sections = {{{"abc", 1}, {"nul", 0}, {"pre", 2}, {"zer", 3}}};
  raw.names = {"one.pdf", "two.pdf", "three.pdf"};
  // A value with the top bit set names a document and the values after it are its pages: 0x8003 is
  // document 3 with pages 12 and 15, then 0x8001 is document 1 with page 7.
  raw.refs = {RefRecord("ABC", {0x8003, 12, 15, 0x8001, 7}), RefRecord("pre", {0x8002, 9}),
              RefRecord("zer", {})};
  WordIndex index;
  LogCapture log;
  ASSERT_EQ(index.Open(TempFile("specimen.Index", raw.Build())), 1);
  std::vector<std::string> targets;
  EXPECT_EQ(index.Read_References(index.Find_Word("abc"), "abc", targets), 2);  // label in other case
  EXPECT_EQ(targets, (std::vector<std::string>{"three.pdf#page=12 15 ", "one.pdf#page=7 "}));
  EXPECT_EQ(Targets(index, "pre"), (std::vector<std::string>{"two.pdf#page=9 "}));
  EXPECT_EQ(index.Find_Word("nul"), 0u);  // offset 0: absent
  targets.clear();
  // The word has a record but no entries, so unlike "nul" it can be found and still yields no
  // target.
  EXPECT_EQ(index.Read_References(index.Find_Word("zer"), "zer", targets), 0);  // empty list
  EXPECT_TRUE(targets.empty());
  // a label that differs by more than case
  targets.clear();
  // The offset is right but the word passed along is not, so the label check alone must stop the
  // read.
  EXPECT_EQ(index.Read_References(index.Find_Word("abc"), "abd", targets), 0);
  EXPECT_TRUE(log.Has("ERROR: Mismatched References label: ABC"));
  // lengths outside minL .. maxL
  EXPECT_EQ(index.Find_Word("ab"), 0u);
  EXPECT_EQ(index.Find_Word("abcd"), 0u);
}

TEST(DocurraWordIndex, PairFormReturnsAndCap) {
  RawIndex raw;
  raw.minL = 1;
  raw.maxL = 2;
  // section 1 has 3 trailing bytes that make no whole record; section 2 one record
  raw.sections = {{{"a", 1}}, {{"bb", 2}}};
  // Section 1 is then 9 bytes long: one record of 1 + 5 bytes and 3 left over, which a count of
  // records has to round down.
  raw.trailing = {"zzz"};
  raw.names = {"d1.pdf", "d2.pdf"};
  std::vector<uint32_t> many;
  // One hundred document and page pairs, all for document 1, so they would make a single very long
  // target.
  for (int p = 1000; p < 1100; ++p) many.insert(many.end(), {1, static_cast<uint32_t>(p)});
  // No value here has the top bit set: the entries are plain pairs, document then page.
  raw.refs = {RefRecord("a", {1, 3, 2, 4, 1, 5}), RefRecord("bb", many)};
  WordIndex index;
  ASSERT_EQ(index.Open(TempFile("pair.Index", raw.Build())), 1);
  EXPECT_EQ(Targets(index, "a"), (std::vector<std::string>{"d1.pdf#page=3 ", "d2.pdf#page=4 ", "d1.pdf#page=5 "}));
  const auto capped = Targets(index, "bb");
  ASSERT_EQ(capped.size(), 1u);
  const std::string pages = capped[0].substr(std::string("d1.pdf#page=").size());
  // The prefix takes 12 characters and each page 5. After 37 pages the text has 197 characters, so
  // one more page is added and it ends at 202; the limit is tested before a page is added, not
  // after.
  EXPECT_GE(capped[0].size(), 200u);
  EXPECT_LT(capped[0].size(), 206u);
  EXPECT_EQ(capped[0].back(), ' ');
  EXPECT_EQ(pages.substr(0, 10), "1000 1001 ");
  // the trailing bytes are no word
  docurra::WordList list;
  ASSERT_TRUE(list.Fill_WordIndex(index));
  EXPECT_EQ(list.Count(), 2);
}

TEST(DocurraWordIndex, HostileFilesRefused) {
  const std::string good = Written({{"\\x", 1, 1}, {"\\yy", 2, 3}}, {"a.pdf", "b.pdf"}, true);
  // Overwrites bytes in place and keeps the length, so that only the chosen field is wrong. The
  // offsets passed below rely on the layout of good, and change with its words or names.
  auto with = [&](size_t at, std::initializer_list<unsigned char> bytes) {
    std::string s = good;
    size_t i = at;
    for (unsigned char b : bytes) s[i++] = static_cast<char>(b);
    return s;
  };
  // header: "WX", minL 2, maxL 3, S[2] S[3] S[4] at 4, 8, 12; N at 16; D at 18, 21, 24
  RawIndex many;
  // One name more than the limit of 8190.
  many.names.assign(8191, "n");
  RawIndex outside;
  outside.minL = outside.maxL = 1;
  outside.sections = {{{"a", 1}}};
  outside.names = {"a.pdf"};
  outside.refs = {RefRecord("a", {0x8002, 1})};
  // Copied after outside is complete, so the two differ only in their reference record.
  RawIndex outsidePair = outside;
  outsidePair.refs = {RefRecord("a", {0, 1})};
  const struct {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "Invalid signature"},
      {"signature", "WY" + good.substr(2), "Invalid signature"},
      {"cut header", good.substr(0, 10), "Invalid Word Index file"},
      {"cut names", good.substr(0, 20), "Invalid Word Index file"},
      {"section past end", with(8, {0x7F, 0, 0, 0}), "Invalid Word Index file"},
      {"sections out of order", with(8, {0, 0, 0, 1}), "Invalid Word Index file"},
      {"name past end", with(21, {0x7F, 0, 0}), "Invalid Word Index file"},
      {"minL above maxL+1", with(2, {9}), "Invalid Word Index file"},
      {"more than 8190 documents", many.Build(), "Invalid Word Index file"},
      {"reference to document 2 of 1", outside.Build(), "Invalid Word Index file"},
      {"pair reference to document 0", outsidePair.Build(), "Invalid Word Index file"},
      {"reference past end", good.substr(0, good.size() - 3), "Invalid Word Index file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case keeps a message of an earlier case from satisfying the checks.
    LogCapture log;
    WordIndex index;
    const std::string path = TempFile("hostile.Index", c.bytes);
    EXPECT_EQ(index.Open(path), 0);
    EXPECT_FALSE(index.IsOpen());
    EXPECT_TRUE(log.Has(c.message)) << (log.lines.empty() ? "" : log.lines[0]);
    EXPECT_TRUE(log.Has(path));
    // A refused index must still answer lookups, as if it held no words.
    EXPECT_EQ(index.Find_Word("\\x"), 0u);
  }
  LogCapture log;
  WordIndex index;
  EXPECT_EQ(index.Open("/nonexistent/command.Index"), 0);
  EXPECT_TRUE(log.Has("ERROR: Can't open Word Index file: /nonexistent/command.Index"));
  // The same object has just failed to open a file; that must not keep it from opening a good one.
  EXPECT_EQ(index.Open(TempFile("good.Index", good)), 1);
  // The check works on the bytes themselves and returns an empty message when they are valid.
  EXPECT_EQ(docurra::Check_WordIndex(good), "");
}

TEST(DocurraWordList, LoadOrderAndSearch) {
  LogCapture log;
  WordIndex index;
  ASSERT_EQ(index.Open(TempFile("list.Index", Written({{"\\alpha", 1, 1}, {"alpha@x", 1, 2}, {"{array}", 1, 3}},
                                                      {"a.pdf"}, false))),
            1);
  docurra::WordList list;
  ASSERT_TRUE(list.Fill_WordIndex(index));
  EXPECT_EQ(list.Count(), 2);
  // A leading backslash makes a command and a leading brace an environment; alpha@x is neither and
  // is left out of the count.
  EXPECT_EQ(list.Commands(), 1);
  EXPECT_EQ(list.Environments(), 1);
  EXPECT_TRUE(log.Has("WARNING: Skipped index word: alpha@x"));
  EXPECT_TRUE(log.Has("QListBox::Fill_WordIndex Time: "));
  EXPECT_EQ(list.OnGetItem(-1), "");
  EXPECT_EQ(list.OnGetItem(2), "");
  EXPECT_EQ(list.OnGetItem(0), "\\alpha");

  // '_' lies between the upper and lower case letters in ASCII, so this order holds when letters
  // are compared as lower case and would turn round if they were compared as upper case.
  EXPECT_LT(docurra::Compare_Words("_x", "a"), 0);
  EXPECT_EQ(docurra::Compare_Words("\\Beta", "beta"), 0);
  // Backslashes and braces do not count in the comparison, and neither does case.
  EXPECT_EQ(docurra::Compare_Words("{beta}", "\\beta}"), 0);
  EXPECT_LT(docurra::Compare_Words("sec", "section"), 0);

  // Three of these words compare equal, so their order among themselves is not fixed. The lookups
  // below therefore check the text found and not its position.
  WordIndex index2;
  ASSERT_EQ(index2.Open(TempFile("list2.Index", Written({{"\\section", 1, 1}, {"{section}", 1, 2}, {"Section", 1, 3},
                                                         {"\\secdef", 1, 4}, {"\\sec", 1, 5}},
                                                        {"a.pdf"}, true))),
            1);
  docurra::WordList sec;
  ASSERT_TRUE(sec.Fill_WordIndex(index2));
  std::vector<std::string> order;
  for (int i = 0; i < sec.Count(); ++i) order.push_back(sec.OnGetItem(i));
  // \sec, \secdef, then the three spellings of section in some order
  ASSERT_EQ(sec.Count(), 5);
  EXPECT_EQ(order[0], "\\sec");
  EXPECT_EQ(order[1], "\\secdef");
  EXPECT_EQ(sec.Find_Prefix("sec", false), 0);
  // A marker in the prefix counts here although sorting ignores it: "{sec" has to pass over \sec
  // and \secdef and reach the environment.
  EXPECT_EQ(sec.OnGetItem(sec.Find_Prefix("{sec", false)), "{section}");
  EXPECT_EQ(sec.OnGetItem(sec.Find_Prefix("\\secti", false)), "\\section");
  // With exact set, the spelling decides between the three entries that compare equal.
  EXPECT_EQ(sec.OnGetItem(sec.Find_Prefix("Section", true)), "Section");
  EXPECT_EQ(sec.Find_Prefix("nothing", true), -1);
  docurra::WordList empty;
  EXPECT_EQ(empty.Find_Prefix("sec", false), -1);

  // exact: \section alone is found by Section through its prefix
  WordIndex index3;
  ASSERT_EQ(index3.Open(TempFile("list3.Index", Written({{"\\section", 1, 1}}, {"a.pdf"}, true))), 1);
  docurra::WordList one;
  ASSERT_TRUE(one.Fill_WordIndex(index3));
  EXPECT_EQ(one.Find_Prefix("Section", true), 0);
  WordIndex closed;
  docurra::WordList none;
  // An index that was not opened cannot fill a list.
  EXPECT_FALSE(none.Fill_WordIndex(closed));
}

TEST(DocurraChunkAlloc, RangesAndPlacement) {
  LogCapture log;
  EXPECT_EQ(docurra::Chunk_Alloc(1, 64001), nullptr);
  EXPECT_TRUE(log.Has("PS ERROR: VM Range check in allocation 1 x 64001 = 64001"));
  EXPECT_EQ(docurra::Chunk_Alloc(0, 8), nullptr);
  EXPECT_EQ(docurra::Chunk_Alloc(-1, 8), nullptr);
  // The product is 2^40, whose low 32 bits are all zero.
  EXPECT_EQ(docurra::Chunk_Alloc(1 << 20, 1 << 20), nullptr);  // no 32-bit wrap to a small size
  // fill whatever earlier tests left free, so that the placements below are this test's own
  for (int i = 0; i < docurra::Chunk_Count(); ++i) {
    // The used size is rounded up to a multiple of 8, as the next block would start there: 13 used
    // bytes count as 16. Without the rounding the request could be too large for the chunk.
    const int free = docurra::kChunkSize - ((docurra::Chunk_Used(i) + 7) & ~7);
    if (free > 0) {
      ASSERT_NE(docurra::Chunk_Alloc(1, free), nullptr);
    }
  }
  const int before = docurra::Chunk_Count();
  // A block of the largest size fits only into an empty chunk, so this one must add a chunk and
  // leaves no room in it.
  ASSERT_NE(docurra::Chunk_Alloc(1, 64000), nullptr);
  EXPECT_EQ(docurra::Chunk_Count(), before + 1);
  char* a = static_cast<char*>(docurra::Chunk_Alloc(1, 40000));
  // The chunk of a has 24000 bytes left, too few for this block, so a third chunk is added.
  char* b = static_cast<char*>(docurra::Chunk_Alloc(1, 30000));
  EXPECT_EQ(docurra::Chunk_Count(), before + 3);
  char* c = static_cast<char*>(docurra::Chunk_Alloc(1, 20000));
  EXPECT_EQ(c, b + 30000);  // the newest chunk first
  // The newest chunk now has 64000 - 50000 = 14000 bytes left, so the search must go on to the
  // chunk of a.
  char* d = static_cast<char*>(docurra::Chunk_Alloc(1, 20000));
  EXPECT_EQ(d, a + 40000);  // then the older one with 24000 free
  EXPECT_EQ(docurra::Chunk_Count(), before + 3);
  // Nine bytes leave the used size off a multiple of 8, so the following block is aligned only if
  // the allocator pads.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(docurra::Chunk_Alloc(3, 3)) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(docurra::Chunk_Alloc(1, 8)) % 8, 0u);
}

// An index of the commands and environments that pdftotext finds on each page of two real
// manuals lists exactly those pages.
TEST(DocurraWordIndex, RealManualsPages) {
  for (const char* manual : {"usrguide.pdf", "amsldoc.pdf"}) {
    SCOPED_TRACE(manual);
    std::string path;
    ASSERT_EQ(testsupport::Run({"/usr/bin/kpsewhich", "-format=TeX system documentation", manual}, {}, &path), 0);
    while (!path.empty() && path.back() == '\n') path.pop_back();
    std::string text;
    ASSERT_EQ(testsupport::Run({"/usr/bin/pdftotext", "-q", path, "-"}, {}, &text), 0);
    std::map<std::string, std::set<int>> pages;
    std::vector<IndexRef> refs;
    std::istringstream doc(text);
    std::string page;
    int number = 0;
    static const std::regex word(R"(\\[A-Za-z]+|\\begin\{([A-Za-z*]+)\})");
    while (std::getline(doc, page, '\f')) {
      // Counted before the page is searched, so numbers start at 1 and a page without text still
      // takes its number.
      ++number;
      for (auto it = std::sregex_iterator(page.begin(), page.end(), word); it != std::sregex_iterator(); ++it) {
        const std::string w = (*it)[1].matched ? "{" + (*it)[1].str() + "}" : it->str();
        // The insertion succeeds only the first time a word is met on a page, so repeats add no
        // reference. Pages are read in order, which gives each word's references in ascending
        // order too.
        if (pages[w].insert(number).second) refs.push_back({w, 1, number});
      }
    }
    // Guards against an extraction that gave little or no text, with which the loops below would
    // pass without testing much.
    ASSERT_GT(pages.size(), 50u);
    for (bool compact : {true, false}) {
      WordIndex index;
      ASSERT_EQ(index.Open(TempFile("real.Index", Written(refs, {path}, compact))), 1);
      for (const auto& [w, set] : pages) {
        std::string expected = path + "#page=";
        for (int p : set) {
          // Follows the reader's cap: a page is added while the text is shorter than 200
          // characters, so the last one may run past that. The set gives the pages in ascending
          // order, as they were written.
          if (expected.size() < 200) expected += std::to_string(p) + " ";
        }
        // With one document in the index all pages of a word belong to a single target.
        ASSERT_EQ(Targets(index, w), std::vector<std::string>{expected}) << w;
      }
    }
  }
}
