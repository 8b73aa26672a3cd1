// Spelling through edithost: the case rules, arrays of dictionaries, the word-file lookup with its
// sample caches and broken indexes, corrections; compared with hunspell on TeX Live's documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "host.h"
#include "testsupport.h"

using edittest::Edit;
using edittest::Lines;

namespace {

// The code is a std::string because most programs are put together at run time from kDicts and
// their own text.
struct Case {
  const char* what;
  std::string code;
  std::vector<std::string> out;
};

// Each case gets a process of its own, so a spelling object or an option set in one is not seen by
// the next.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto run = Edit(c.code);
    EXPECT_EQ(Lines(run.out), c.out) << c.what << "\n" << run.out;
  }
}

// Dictionaries over a dictionary of words: /Name, a LookupWord that tells when it is asked (with
// /Loud true), and a CharSet of the letters a to z.
const std::string kDicts =
    "/CS 8192 string def 97 1 122 { dup -3 bitshift exch 7 and 1 exch bitshift CS 2 index get or CS 3 1 roll put } for "
    "/MK { 10 dict begin /Name exch def /Words exch def /Loud false def "
    "/LookupWord { Loud { (asked) P } if Words exch known } def /CharSet { CS } def currentdict end } def "
    "/D1 << /hello true /london true /London true /cat true /at true /act true >> /d1 MK def "
    "/D2 << /zebra true >> /d2 MK def /D3 << /yak true >> /d3 MK def ";

// Gives one true or false line for each word, in the order of the list. The words go into
// PostScript strings as they are, so parentheses have to balance and a backslash would start an
// escape.
std::string Words(const std::vector<std::string>& ws) {
  std::string s = "[";
  for (auto& w : ws) s += " (" + w + ")";
  return s + " ] { checkword P } forall";
}

// D1 holds both london and London, which is why either form passes while LOndon does not. With the
// default minimum length of 2, (x) is correct without a lookup and (xy) prints (asked) first.
// setspellparams reads from the top: 5 is the minimum length, then true, false and true go to the
// abbreviation, comment and highlight options, and the 7 left above the mark is dropped. Without a
// mark it fails and restores the operands, but the 3 it had read stays stored.
TEST(Spelling, CaseRulesAndArrays) {
  RunCases({
      {"case forms", kDicts + "D1 setspelldict " +
           Words({"hello", "Hello", "HELLO", "HeLLo", "hELLO", "London", "LONDON", "london", "LOndon", "x"}),
       {"true", "true", "true", "false", "false", "true", "true", "true", "false", "true"}},
      {"a word shorter than SpellMinWordLen is correct without a lookup",
       kDicts + "D1 /Loud true put D1 setspelldict (x) checkword P (xy) checkword P",
       {"true", "(asked)", "false"}},
      {"the finder moves to the front", kDicts + "[ D1 D2 D3 ] setspelldict (yak) checkword P "
       "currentspelldict { /Name get P } forall",
       {"true", "/d3", "/d1", "/d2"}},
      {"currentspelldict before any: null; a dictionary operand of Parse-TeXLine aside",
       "currentspelldict P", {"null"}},
      {"an array that holds itself stops 8 deep",
       kDicts + "/A 2 array def A 0 A put A 1 D2 put A setspelldict (zebra) checkword P (hello) checkword P",
       {"true", "false"}},
      {"a lookup from inside a lookup answers not found",
       kDicts + "<< /LookupWord { pop (hello) checkword } /CharSet { CS } >> setspelldict (word) checkword P "
       "D1 setspelldict (hello) checkword P",
       {"false", "true"}},
      {"an empty Translate is refused like one of another type",
       kDicts + "D1 /Translate () put D1 setspelldict (hello) checkword P D1 /Translate 5 put (hello) checkword P",
       {"WARNING: incorrect type of `Translate' key in dictionary", "false",
        "WARNING: incorrect type of `Translate' key in dictionary", "false"}},
      {"setspellparams: from the top, then down to the mark",
       "mark 7 true false true 5 setspellparams count P /SpellMinWordLen getoptparam P "
       "/SpellHandleAbbrevs getoptparam P /SpellComments getoptparam P /SpellHighlighting getoptparam P "
       "true 3 { setspellparams } E /SpellMinWordLen getoptparam P",
       {"0", "5", "1", "0", "1", "/unmatchedmark", "2", "3"}},
  });
}

// The words are chosen so that few candidates are in D1: (caat) reaches cat by dropping a letter,
// (cta) by swapping two, and (catat) by a split into cat and at. In the nested case the inner
// correctionforall reports nothing although (cta) has a correction, so (inner) never prints, and
// (outer) prints once for the single correction of (caat).
TEST(Spelling, Corrections) {
  RunCases({
      {"one report per correction, in the order found",
       kDicts + "D1 setspelldict (caat) () { P } correctionforall (cta) () { P } correctionforall",
       {"(cat)", "(cat)"}},
      {"exit ends them and the operator succeeds",
       kDicts + "D1 setspelldict (caat) () { P exit } { correctionforall } E",
       {"(cat)", "(ok)", "0"}},
      {"a capitalised word's corrections come capitalised", kDicts + "D1 setspelldict (Caat) () { P } correctionforall",
       {"(Cat)"}},
      {"splits: both parts in the list", kDicts + "D1 setspelldict (catat) () { P } correctionforall",
       {"(cat at)"}},
      {"inside its own procedure it gives nothing",
       kDicts + "D1 setspelldict (caat) () { pop (cta) () { (inner) P } correctionforall (outer) P } correctionforall",
       {"(outer)"}},
      {"a word too long for any candidate to be found gives none at once",
       kDicts + "D1 setspelldict 60000 string dup 0 1 59999 { 1 index exch 97 put } for () { P } correctionforall (done) P",
       {"(done)"}},
      {"no CharSet: nothing", "<< /LookupWord { pop true } >> setspelldict (ab) () { P } correctionforall",
       {}},
  });
}

// A word file of `n` three-letter records (aaa, aab, ...) with line feeds, in the scratch folder.
std::string WordFile(int n) {
  std::string path = edittest::Dir() + "w" + std::to_string(n) + ".words";
  // Binary mode keeps the line feed at one byte, so a record takes 4 bytes and the 400 and 4000 in
  // the indexes below are the exact file sizes.
  std::ofstream out(path, std::ios::binary);
  // The record number is written in base 26 with a as 0: 99 is adv, the last of 100 records, and
  // 998 is bmk, while bmz would be 1013 and is missing from 1,000. The records come out in
  // ascending order, and three letters give room for 17,576 of them.
  for (int i = 0; i < n; i++)
    out << static_cast<char>('a' + i / 676) << static_cast<char>('a' + i / 26 % 26) << static_cast<char>('a' + i % 26)
        << '\n';
  return path;
}

// Words of three letters lie between entries 2 and 3 of FileIndex, so [ 0 0 0 400 ] covers the
// whole small file, [ 0 0 400 0 ] runs backwards, and a word of four letters has no entry. The
// 12-byte string in WordIndex has room for four samples of three letters. The first case counts
// the samples whose first byte is no longer 0 and finds 3; with the read-only string that byte has
// to stay 0.
TEST(Spelling, WordFileLookupCachesAndBrokenIndexes) {
  std::string big = WordFile(1000), small = WordFile(100);
  // Leaves D open on the dictionary stack, where ZurEziDIC.LookupWord finds WordGap, DictFile and
  // both indexes. A case that builds a second D therefore runs end first.
  auto dict = [](const std::string& path, const std::string& index, const std::string& cache) {
    return "/D << /WordGap 1 /DictFile (" + path + ") (r) file /FileIndex " + index + " /WordIndex " + cache +
           " /LookupWord { ZurEziDIC.LookupWord } >> def D begin ";
  };
  RunCases({
      {"4 slots, 1,000 records: three slots, then the file with the warning",
       dict(big, "[ 0 0 0 4000 ]", "[ null null null 12 string ]") +
           "(bmk) ZurEziDIC.LookupWord P (bmz) ZurEziDIC.LookupWord P "
           "0 0 1 3 { D /WordIndex get 3 get exch 3 mul get 0 ne { 1 add } if } for P",
       {"WARNING: Too long buffer 126 x 4", "true", "WARNING: Too long buffer 126 x 4", "false", "3"}},
      {"100 records: the rest read in one piece",
       dict(small, "[ 0 0 0 400 ]", "[ null null null 12 string ]") +
           "(adv) ZurEziDIC.LookupWord P (zzz) ZurEziDIC.LookupWord P (aaa) ZurEziDIC.LookupWord P",
       {"true", "false", "true"}},
      {"a read-only cache is not written",
       dict(small, "[ 0 0 0 400 ]", "[ null null null 12 string readonly ]") +
           "(adv) ZurEziDIC.LookupWord P D /WordIndex get 3 get 0 get P",
       {"true", "0"}},
      {"no cache: the simple method",
       dict(small, "[ 0 0 0 400 ]", "5") + "(adv) ZurEziDIC.LookupWord P",
       {"WARNING: WordIndex is absent, use simple method", "true"}},
      {"lengths outside the index, decreasing entries, offsets past the file",
       dict(small, "[ 0 0 0 400 ]", "[ null null null 12 string ]") +
           "(abcd) ZurEziDIC.LookupWord P end " + dict(small, "[ 0 0 400 0 ]", "[ null null null 12 string ]") +
           "(aaa) ZurEziDIC.LookupWord P end " + dict(small, "[ 0 0 99999 999999 ]", "[ ]") +
           "(aaa) ZurEziDIC.LookupWord P end " + dict(small, "[ 0 0 0 2147483647 ]", "[ null null null 12 string ]") +
           "(aaa) ZurEziDIC.LookupWord P",
       {"false", "false", "WARNING: WordIndex is absent, use simple method", "false", "false"}},
      {"a DictFile that is no file",
       "/D << /DictFile 5 /FileIndex [ 0 ] >> def D begin (a) ZurEziDIC.LookupWord P",
       {"WARNING: missing or invalid type of WordGap, assume = 1",
        "WARNING: missing or invalid type of DictFile, skip dictionary", "false"}},
  });
}

// A file that cannot be opened gives an empty string and no error, so callers have to guard
// against an empty result themselves.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* kDocs[] = {"clsguide.tex.gz", "fntguide.tex.gz", "encguide.tex.gz", "cfgguide.tex.gz"};

// Every alphabetic word of four of LaTeX's guides through checkword on the installation's en_US word
// file and through hunspell -d en_US -l: the same answer for each.
TEST(Spelling, CheckwordAgreesWithHunspellOnLaTeXGuides) {
  std::string dictionary = testsupport::InstallationTree() + "/texmf/spell/en_US.ps";
  std::string prog = edittest::Dir() + "spell.ps", want = edittest::Dir() + "spell.txt";
  // The script gets the paths of both files: the PostScript program that is run below and the
  // answers its output is compared with. The documents follow as the remaining arguments.
  std::string cmd = "python3 " + testsupport::SourceTree() + "/scrivon/editor/tests/data/spell_oracle.py " + dictionary +
                    " " + prog + " " + want;
  for (const char* d : kDocs) cmd += std::string(" /usr/share/texlive/texmf-dist/doc/latex/base/") + d;
  // ASSERT ends the test here when the script fails, so no comparison is made with files that were
  // not written.
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  auto run = Edit("(" + prog + ") run");
  auto got = Lines(run.out), expected = Lines(Slurp(want));
  // Two empty lists would compare equal, so this makes sure that a real number of answers was
  // produced.
  EXPECT_GT(expected.size(), 2000u);
  EXPECT_EQ(got, expected);
}

// correctionforall of misspelled words against a python3 model of the five generators over the
// case forms, on the en_US word file: the same set, each candidate once.
TEST(Spelling, CorrectionsAgreeWithAModel) {
  std::string spell = testsupport::InstallationTree() + "/texmf/spell/";
  std::string prog = edittest::Dir() + "corr.ps", want = edittest::Dir() + "corr.txt";
  // Takes the word file and its dictionary, then the two output paths, then the words. They mix
  // lower case, a leading capital and all capitals, so that the case forms are exercised along
  // with the generators.
  std::string cmd = "python3 " + testsupport::SourceTree() + "/scrivon/editor/tests/data/corrections_model.py " + spell +
                    "en_US.words " + spell + "en_US.ps " + prog + " " + want +
                    " helo Teh recieve LATEX wrod Colour acheive thier Londn seperate";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  auto run = Edit("(" + prog + ") run");
  // Splits the output into one group for each word. A line "--" closes a group and opens the next,
  // so a word without corrections keeps its place as an empty group.
  auto blocks = [](const std::vector<std::string>& lines) {
    std::vector<std::vector<std::string>> out(1);
    for (auto& l : lines) {
      if (l == "--") out.emplace_back();
      else out.back().push_back(l);
    }
    // The last "--" has opened a group that nothing fills: a, --, b, -- gives {a}, {b} and {}.
    // Output that did not end in "--" would lose its last word here.
    out.pop_back();
    return out;
  };
  auto got = blocks(Lines(run.out)), expected = blocks(Lines(Slurp(want)));
  // ASSERT, because the loop indexes expected with the positions of got.
  ASSERT_EQ(got.size(), expected.size()) << run.out;
  for (size_t i = 0; i < got.size(); i++) {
    std::set<std::string> g(got[i].begin(), got[i].end()), e(expected[i].begin(), expected[i].end());
    // The sets compared next would hide a repeated candidate, so the sizes are compared first: a
    // list of 3 with a set of 2 means one came twice.
    EXPECT_EQ(g.size(), got[i].size()) << "a candidate reported twice, word " << i;
    // As sets, because the order in which the candidates are found is not part of the agreement
    // with the model.
    EXPECT_EQ(g, e) << "word " << i;
  }
}

}  // namespace

namespace {

// The word scanner through Parse-TeXLine and ParsedWord, with D1 of kDicts as the spelling object.
const std::string kScan = kDicts + "D1 setspelldict /L { 0 Parse-TeXLine { P P } { (none) P } ifelse } def ";

// Parse-TeXLine pushes the word's start, its end and true, or false alone, so printing shows the
// end before the start: xyzzy in the first line gives 11 and 6. Passing 11 back as the offset
// finds qwert at 12 to 17, and 17 finds nothing more. The offsets count the line's bytes, not the
// assembled word: 200 letters end at 200 although ParsedWord has 128. In the longest line xyzzy
// fills the last five bytes, 32762 to 32767, so a scan that stopped early would miss it.
TEST(WordScanner, WordsCommentsAndAbbreviations) {
  RunCases({
      {"the first misspelled word, then the next after it",
       kScan + "(hello xyzzy qwert) 0 Parse-TeXLine P P P (hello xyzzy qwert) 11 Parse-TeXLine P P P "
       "(hello xyzzy qwert) 17 Parse-TeXLine P",
       {"true", "11", "6", "true", "17", "12", "false"}},
      {"a comment at the line's start is checked with SpellComments, a later one never",
       kScan + "(%xyzzy) L /SpellComments 1 setoptparam (%xyzzy) L (a %xyzzy) L",
       {"(none)", "6", "1", "(none)"}},
      {"an apostrophe followed by letters stays in the word; a possessive ends it",
       kScan + "(cat's at) L (cat'x) L /SpellHandleAbbrevs 0 setoptparam (cat'x) L",
       {"(none)", "5", "0", "(none)"}},
      {"an empty group inside a word leaves it whole; another group ends it",
       kScan + "(hel{}lo) L (hel{x}lo) L", {"(none)", "3", "0"}},
      {"a word of 200 letters is assembled as its first 128",
       kScan + "200 string dup 0 1 199 { 1 index exch 120 put } for pop 0 Parse-TeXLine P P P ParsedWord length P",
       {"true", "200", "0", "128"}},
      {"a line of 32,767 bytes is scanned to its end",
       kScan + "32767 string 0 1 32761 { 1 index exch 32 put } for dup 32762 (xyzzy) putinterval 0 Parse-TeXLine P P P",
       {"true", "32767", "32762"}},
      {"a dictionary operand serves that call only",
       kScan + "(zebra) 0 D2 Parse-TeXLine P (zebra) L currentspelldict /Name get P",
       {"false", "5", "0", "/d1"}},
  });
}

TEST(WordScanner, AccentsShorthandsAndSyntax) {
  // T turns o into 246 for the umlaut command, true marks a command that is transparent, and a
  // number is the letter a command stands for. The two words are added to D1 as UTF-8, the form in
  // which the composed letters are looked up. Four backslashes here are two in the PostScript
  // string and one in its value.
  std::string accents =
      "/T 256 string def T 111 246 put << (\\\\\") cvn T (\\\\-) cvn true (\\\\i) cvn 305 (\\\\ss) cvn 223 >> "
      "setaccentsdict D1 /Words get dup (sch\\303\\266n) true put (stra\\303\\237e) true put ";
  // Offsets still refer to the source line: the misspelled word in the second accent case ends at
  // 7, counting the backslash and the quote. The skipped argument of \foo leaves zebra, at 12 to
  // 17, as the first word reported; \section is reported itself, at 0 to 8, with an empty
  // ParsedWord. The shorthand entry sits at index 34, the code of the double quote, and its 100
  // letters are cut to 64, which with the x before them makes 65.
  RunCases({
      {"currentaccentsdict before any", "currentaccentsdict P currentsyntaxdict P currentshortcuts P",
       {"null", "null", "null"}},
      {"an accent command composes the letter the word is looked up with",
       kScan + accents + "(sch\\\\\"on) L (sch\\\\\"ox) L (sch\\\\\"\\\\i n) L", {"(none)", "7", "0", "9", "0"}},
      {"a transparent command does not split a word; a letter command adds its letter",
       kScan + accents + "(hel\\\\-lo) L (stra\\\\ss e) L (hel\\\\relax lo) L", {"(none)", "(none)", "3", "0"}},
      {"a syntax directive skips the argument; another name reports the command",
       kScan + "<< (\\\\foo) cvn /Skip_Braces (\\\\section) cvn /Item >> setsyntaxdict "
       "(\\\\foo{xyzzy} zebra) L (\\\\section{x}) 0 Parse-TeXLine P P P ParsedWord length P",
       {"17", "12", "true", "8", "0", "0"}},
      {"a shorthand's replacement is scanned in its place, cut at 64 characters",
       kScan + "D1 /Words get (k\\303\\244se) true put 256 array dup 34 [ (\"a) (\\344) (\"z) 100 string dup 0 1 99 { 1 index exch "
       "122 put } for pop ] put setshortcuts (k\"ase) L (x\"z) 0 Parse-TeXLine pop pop pop ParsedWord length P",
       {"(none)", "65"}},
      {"sethilightdict takes strings and arrays only",
       "[ (a) [ (b) ] ] { sethilightdict } E [ 1 ] { sethilightdict } E", {"(ok)", "0", "/typecheck", "1"}},
  });
}

}  // namespace

namespace {

// CharSet has one byte for each code here, while the one in kDicts has one bit, where letter a
// (97) is bit 1 of byte 12. Code 1 has to be set in it, or a substitution would never try the
// e-acute of the dictionary's key.
TEST(Spelling, TranslatedDictionaryAndGeneratorCounts) {
  // A translated dictionary: characters become bytes through Translate (here the identity with
  // e-acute written as byte 1); keys and CharSet are in that code, corrections come back in ours.
  std::string tr =
      "/TR 256 string def 0 1 255 { TR exch dup put } for TR 233 1 put "
      "/CS8 256 string def 97 1 122 { CS8 exch 1 put } for CS8 1 1 put "
      "/W << (caf\\001) true (cafe) true >> def "
      "<< /Translate TR /CharSet CS8 /LookupWord { W exch known } >> setspelldict ";
  // The corrections of (caff) come in the order of the dictionary's codes, so the letter stored as
  // 1 precedes e. In the last case the lookup always answers false, so no generator is cut short
  // by a hit, and the three forms add up to 296 + 294 + 300 = 890. A change to a generator or to
  // the case forms shows up in that number.
  RunCases({
      {"lookups through Translate", tr + "(caf\\351) checkword P (cafx) checkword P", {"true", "false"}},
      {"corrections in the dictionary's code come back in ours",
       tr + "(caff) () { P } correctionforall", {"(caf\xE9)", "(cafe)"}},
      {"two letters outside CharSet: no corrections", tr + "(c??e) () { P } correctionforall (c?fe) () { P } correctionforall",
       {"(cafe)"}},
      // Every lookup counted: a word of 5 letters and an alphabet of 26 letters, no capital.  The
      // word as given: 156 insertions, 4 transpositions, 5 deletions, 125 substitutions, 4 splits
      // (the first part is looked up); the capitalised form, looked up first: 1 + 156 + 4 + 5 + 126
      // (its capital is no letter of the alphabet) + 4; all capitals: 1 + 156 + 4 + 5 + 130 + 4.
      {"the generators' lookups", kDicts + "/N 0 def << /LookupWord { pop userdict /N 2 copy get 1 add put false } /CharSet { CS } >> "
       "setspelldict (abcde) () { } correctionforall N P",
       {"890"}},
  });
}

}  // namespace
