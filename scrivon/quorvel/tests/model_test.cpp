// The model: loading, the name tables, new entries, the search, and the faults the loader mends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quorvel/bib.h"
#include "quorvel/log.h"
#include "quorvel/writer.h"
#include "quorvel_tests.h"
#include "testsupport.h"

using namespace quorvel;

namespace {

// Gives the first field of that name, or null. The comparison is exact, so the name must be
// spelled as the table first saw it. Most callers here use the result unchecked, so a missing
// field crashes the test.
const BibField* FieldOf(const BibEntry& e, const char* name) {
  for (const auto& f : e.Fields)
    if (Field_Table()[f.FieldIndex] == name) return &f;
  return nullptr;
}

}  // namespace

TEST(QuorvelModel, StringsMacrosAndInnerBraces) {
  auto bib = LoadText("@string{jan = \"January\"}\n@article{k1, month = jan # \" 1\", title = {The {Inner} Group}}\n");
  ASSERT_TRUE(bib);
  ASSERT_EQ(bib->Strings.size(), 1u);
  EXPECT_EQ(bib->Strings[0].Name, "jan");
  EXPECT_EQ(bib->Strings[0].Value, "January");
  ASSERT_EQ(bib->Entries.size(), 1u);
  EXPECT_EQ(bib->Entries[0].Key, "k1");
  // A macro's name is kept between the bytes 0x02 and 0x05 instead of being replaced by its value,
  // and the string joined to it follows directly. That way a save can write the macro back.
  EXPECT_EQ(FieldOf(bib->Entries[0], "month")->Value, "\x02jan\x05 1");
  EXPECT_EQ(FieldOf(bib->Entries[0], "title")->Value, "The {Inner} Group");
  EXPECT_EQ(bib->ErrorCount, 0);
  EXPECT_EQ(bib->ReadOnly, 0);
}

// Only the last crossref of an entry moves to the front; the other fields keep their order. In the
// fourth case author, c1, c2 becomes c2, author, c1, so the earlier crossref stays behind author.
TEST(QuorvelModel, CrossrefMovesToSlotZero) {
  struct Case {
    const char* fields;
    std::vector<std::string> order;
  } cases[] = {
      {"author={a}, title={t}, crossref={c}, year=1", {"crossref", "author", "title", "year"}},
      {"crossref={c}, author={a}", {"crossref", "author"}},
      {"author={a}, year=1", {"author", "year"}},
      {"author={a}, crossref={c1}, crossref={c2}", {"crossref", "author", "crossref"}},
  };
  for (const Case& c : cases) {
    auto bib = LoadText(std::string("@book{b, ") + c.fields + "}\n");
    ASSERT_TRUE(bib);
    std::vector<std::string> got;
    for (const auto& f : bib->Entries.at(0).Fields) got.push_back(Field_Table()[f.FieldIndex]);
    EXPECT_EQ(got, c.order) << c.fields;
  }
  auto bib = LoadText("@book{b, author={a}, crossref={c1}, crossref={c2}}\n");
  EXPECT_EQ(bib->Entries[0].Fields[0].Value, "c2");  // the last crossref comes first
}

TEST(QuorvelModel, TypesShareSlotsIgnoringCaseFirstSpellingWins) {
  Init_Tables();
  EXPECT_EQ(Lookup_Type(nullptr), 0);
  EXPECT_EQ(Lookup_Type(""), 0);
  EXPECT_EQ(Lookup_Type("preamble"), 2);
  int article = Lookup_Type("Article");
  // Slots 0 to 3 are taken from the start, with 0 also answering for a null or empty name, so the
  // first ordinary type gets 4.
  EXPECT_EQ(article, 4);
  // The tables must not be reset here, or "Article" would no longer be the first spelling and the
  // file's own "ARTICLE" would win.
  auto bib = LoadText("@ARTICLE{a, title={x}}\n@article{b, Title={y}}\n", false);
  ASSERT_TRUE(bib);
  EXPECT_EQ(bib->Entries[0].TypeIndex, article);
  EXPECT_EQ(bib->Entries[1].TypeIndex, article);
  EXPECT_EQ(bib->Entries[0].Fields[0].FieldIndex, bib->Entries[1].Fields[0].FieldIndex);
  std::string text = Write_Bib(*bib);
  EXPECT_NE(text.find("@Article{a,\n\ttitle = {x}\n}\n@Article{b,"), std::string::npos) << text;
}

TEST(QuorvelModel, PreamblesCommentsAndNonStringParts) {
  auto bib = LoadText("@preamble{\"A\"}\n@preamble{{B}}\n@comment{note {x}}\n");
  ASSERT_TRUE(bib);
  // Each part of a preamble ends in its own CR LF, which is how the writer can later tell the
  // parts apart.
  EXPECT_EQ(bib->Preamble, "A\r\nB\r\n");
  ASSERT_EQ(bib->Comments.size(), 1u);
  EXPECT_EQ(bib->Comments[0].Text, "note {x}");
  // A macro and a number joined to the strings: kept, macro between the marks, number as digits.
  bib = LoadText("@string{foo={F}}\n@preamble{ \"A\" # foo # \"B\" # 12 }\n@article{k, title={t}}\n");
  ASSERT_TRUE(bib);
  // The literal is split after \x02 because the f of foo is a hex digit and would otherwise be
  // read as part of the escape.
  EXPECT_EQ(bib->Preamble, "A\r\n\x02" "foo\x05\r\nB\r\n12\r\n");
  EXPECT_EQ(bib->Entries.size(), 1u);
  std::string text = Write_Bib(*bib);
  EXPECT_NE(text.find("@PREAMBLE{{A}\n\t# foo\n\t# {B}\n\t# 12 }\n\n"), std::string::npos) << text;
}

TEST(QuorvelModel, PreambleHasNoSizeLimit) {
  std::string part(3000, 'p');
  std::string text;
  for (int i = 0; i < 5; ++i) text += "@preamble{\"" + part + std::to_string(i) + "\"}\n";
  auto bib = LoadText(text);
  ASSERT_TRUE(bib);
  // Each part is 3000 letters, one digit and CR LF, 3003 bytes, so the five make 15015.
  EXPECT_EQ(bib->Preamble.size(), 5 * (part.size() + 1 + 2));
  EXPECT_NE(bib->Preamble.find(part + "4\r\n"), std::string::npos);
}

TEST(QuorvelModel, KeylessEntriesAreSkippedErrorsCounted) {
  LoggedLines().clear();
  auto bib = LoadText("@book{,title={x}}\n@misc{good, title={y}}\n");
  ASSERT_TRUE(bib);
  EXPECT_GE(bib->ErrorCount, 1);
  EXPECT_NE(bib->Messages.find("SYNTAX ERROR: line 1: "), std::string::npos) << bib->Messages;
  ASSERT_EQ(bib->Entries.size(), 1u);
  EXPECT_EQ(bib->Entries[0].Key, "good");
  EXPECT_TRUE(Logged("invalid entry will be just skipped."));
}

TEST(QuorvelModel, LexerComplaintsOnStandardErrorAreErrors) {
  // btparse writes this one straight to standard error and counts nothing itself.
  auto bib = LoadText("@misc{\\Smith, title={x}}\n");
  ASSERT_TRUE(bib);
  EXPECT_GE(bib->ErrorCount, 1);
  EXPECT_NE(bib->Messages.find("ERROR: line 1: invalid token"), std::string::npos) << bib->Messages;
}

// These two bytes mark macros inside the model, so a file that already holds them could not be
// written back unambiguously. It still loads, but read-only, and Save_Bib answers 0.
TEST(QuorvelModel, MarkBytesInTextLoadReadOnly) {
  for (const char* text : {"@misc{k, title={a\x02z}}\n", "@string{s={\x05}}\n", "@comment{\x02}\n"}) {
    auto bib = LoadText(text);
    ASSERT_TRUE(bib);
    EXPECT_EQ(bib->ReadOnly, 1) << text;
    EXPECT_NE(bib->Messages.find("0x02 or 0x05"), std::string::npos);
    EXPECT_EQ(Save_Bib(*bib), 0);
  }
}

TEST(QuorvelModel, CrLfLoadsAsLf) {
  auto lf = LoadText("@misc{k,\n title = {a\nb}}\n");
  auto crlf = LoadText("@misc{k,\r\n title = {a\r\nb}}\r\n");
  ASSERT_TRUE(lf && crlf);
  // Both models are spelled from the tables of the second load, since each LoadText resets them.
  // Equal text therefore also needs equal slot numbers.
  EXPECT_EQ(ModelText(*lf), ModelText(*crlf));
  EXPECT_EQ(crlf->Entries[0].Fields[0].Value, "a b");  // btparse joins a value's lines
}

TEST(QuorvelModel, MessagesAreKeptUpToTheirBuffer) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "@misc{,x}\n";
  auto bib = LoadText(text);
  ASSERT_TRUE(bib);
  EXPECT_LT(bib->Messages.size(), kMessageBytes);
  // Errors go on being counted after the message buffer is full, so the count can exceed what the
  // messages show.
  EXPECT_GT(bib->ErrorCount, 100);
  EXPECT_TRUE(Logged("Too many errors/warnings, forget last messages."));
}

TEST(QuorvelModel, MissingFileAndFolders) {
  LoggedLines().clear();
  EXPECT_EQ(Load_Bib("/nonexistent/quorvel/x.bib"), nullptr);
  EXPECT_TRUE(Logged("ERROR: Can't open file: /nonexistent/quorvel/x.bib"));
  // A folder is refused like a missing file, although it exists.
  EXPECT_EQ(Load_Bib("/tmp"), nullptr);
}

TEST(QuorvelModel, FullTablesFailTheLoadAndChangeNothing) {
  Init_Tables();
  // Fills the type table up to one free slot. The names run from type4, so "type5" further down is
  // one already known.
  for (int i = 4; i < kTypeSlots - 1; ++i) ASSERT_GT(Lookup_Type(("type" + std::to_string(i)).c_str()), 0);
  size_t fieldsBefore = Field_Table().size();
  // One new type fits, a second one does not: the file fails, its first new type is given back.
  auto bib = LoadText("@onemore{a, newfield={x}}\n@twomore{b, title={y}}\n", false);
  EXPECT_EQ(bib, nullptr);
  EXPECT_TRUE(Logged("Type Table full"));
  EXPECT_EQ(Type_Table().size(), static_cast<size_t>(kTypeSlots - 1));
  // The failed file also brought a new field name, and that has to be taken back along with its
  // type.
  EXPECT_EQ(Field_Table().size(), fieldsBefore);
  // A file of known types still loads.
  bib = LoadText("@type5{a, title={x}}\n", false);
  ASSERT_TRUE(bib);

  Init_Tables();
  std::string text;
  // Two more distinct names than there are slots, spread over entries of 60 fields, so the
  // overflow comes from the whole file's names and not from one entry.
  for (int i = 0; i < kFieldSlots + 2; ++i) {
    if (i % 60 == 0) text += (i ? "}\n" : "") + std::string("@misc{k") + std::to_string(i);
    text += ", f" + std::to_string(i) + "={v}";
  }
  text += "}\n";
  EXPECT_EQ(LoadText(text, false), nullptr);
  EXPECT_TRUE(Logged("Field Table full at adding field: `"));
  EXPECT_EQ(Field_Table().size(), 0u);
}

TEST(QuorvelModel, NewEntryFromTemplate) {
  Init_Tables();
  BibFile bib;
  // An entry already present shows that New_Entry puts its own at the front and not at the end.
  bib.Entries.push_back(BibEntry{});
  // A star after the equals sign makes a field required. Author, title and book qualify; volume is
  // optional and is added only when the last argument is true, giving four fields. Lines without
  // an equals sign or starting with a star are skipped either way.
  std::vector<std::string> templ = {"*=An article", "author=*", "title=*", "volume=", "book=*editor", "noequals", "*x=*", ""};
  BibEntry* e = New_Entry(bib, "new1", "article", templ, false);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(&bib.Entries.front(), e);
  std::vector<std::string> names;
  for (const auto& f : e->Fields) {
    names.push_back(Field_Table()[f.FieldIndex]);
    EXPECT_EQ(f.Value, "");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"author", "title", "book"}));
  e = New_Entry(bib, "new2", "article", templ, true);
  EXPECT_EQ(e->Fields.size(), 4u);
  e = New_Entry(bib, "new3", "book", {"crossref=*", ""}, false);
  ASSERT_EQ(e->Fields.size(), 1u);
  EXPECT_EQ(Field_Table()[e->Fields[0].FieldIndex], "crossref");
}

TEST(QuorvelModel, EntryMatchesValuesOnly) {
  auto bib = LoadText("@misc{knuth, author={Donald E. KNUTH}, note={}}\n@misc{knuth2, title={Other}}\n");
  ASSERT_TRUE(bib);
  EXPECT_EQ(Entry_Matches(bib->Entries[0], "knuth"), 1);
  EXPECT_EQ(Entry_Matches(bib->Entries[0], "Donald E"), 1);
  // The second entry has "knuth" in its key, "knuth2", but in no value, so it must not match.
  EXPECT_EQ(Entry_Matches(bib->Entries[1], "knuth"), 0);
  EXPECT_EQ(Entry_Matches(bib->Entries[1], "other and more"), 0);
  BibEntry macro{0, "m", {{0, "\x02jan\x05"}}};
  EXPECT_EQ(Entry_Matches(macro, "jan"), 1);
  // The search treats the marks as ordinary characters of the value, so text holding one can match
  // too.
  EXPECT_EQ(Entry_Matches(macro, "\x02j"), 1);
}

TEST(QuorvelModel, BaseNameAndIniPath) {
  // The base name ends at the first dot after the last separator, so "my.refs.bib" gives "my". A
  // backslash counts as a separator as well.
  EXPECT_EQ(Base_Name("/a/b.c/my.refs.bib"), "my");
  EXPECT_EQ(Base_Name("C:\\x\\refs.bib"), "refs");
  EXPECT_EQ(Base_Name("plain"), "plain");
  // Only a dot in the file name itself starts an extension; the one in the folder v1.2 is left
  // alone. A leading dot, as in .quorvel, does not start one either.
  EXPECT_EQ(Ini_Path_For("/opt/v1.2/bin/quorvel"), "/opt/v1.2/bin/quorvel.ini");
  EXPECT_EQ(Ini_Path_For("/opt/bin/quorvel.exe"), "/opt/bin/quorvel.ini");
  EXPECT_EQ(Ini_Path_For("/opt/bin/.quorvel"), "/opt/bin/.quorvel.ini");
}

TEST(QuorvelModel, IniTypesRegisterInFileOrder) {
  Init_Tables();
  ASSERT_TRUE(Register_Ini_Types(QuorvelProgram() + ".ini"));
  const auto& types = Type_Table();
  // The four slots present from the start, then the 14 types of the ini file in slots 4 to 17.
  ASSERT_EQ(types.size(), 4u + 14u);
  EXPECT_EQ(types[4], "article");
  EXPECT_EQ(types[17], "unpublished");
  EXPECT_EQ(Lookup_Type("ARTICLE"), 4);
}

TEST(QuorvelModel, ReadOnlyFileLoadsReadOnly) {
  std::string path = WriteTemp("quorvel-ro", "ro.bib", "@misc{k, title={t}}\n");
  chmod(path.c_str(), 0444);
  // Root writes any file whatever its mode, but not an immutable one.
  bool immutable = geteuid() == 0 && testsupport::Run({"/usr/bin/chattr", "+i", path}, {}, nullptr) == 0;
  if (geteuid() == 0 && !immutable) {
    testsupport::RemoveTree(path.substr(0, path.rfind('/')));
    GTEST_SKIP() << "root, and the file system cannot make a file immutable";
  }
  struct Undo {  // whatever the checks do, the folder can be removed afterwards
    std::string path;
    bool immutable;
    ~Undo() {
      if (immutable) testsupport::Run({"/usr/bin/chattr", "-i", path}, {}, nullptr);
      testsupport::RemoveTree(path.substr(0, path.rfind('/')));
    }
  } undo{path, immutable};
  auto bib = Load_Bib(path);
  ASSERT_TRUE(bib);
  EXPECT_EQ(bib->ReadOnly, 1);
  // Clearing after the load makes sure that the message found below comes from the save.
  LoggedLines().clear();
  EXPECT_EQ(Save_Bib(*bib), 0);
  EXPECT_TRUE(Logged("ERROR: ReadOnly Bib-file: " + path));
  EXPECT_EQ(testsupport::ReadFile(path), "@misc{k, title={t}}\n");
}

TEST(QuorvelModel, LogLevelsAndLength) {
  struct Case {
    const char* text;
    int level;
  } cases[] = {
      {"Run bibtex", 2}, {"Open file", 2}, {"Launch x", 2}, {"WARNING: x", 3}, {"an ERROR here", 4},
      {"Run with ERROR", 2}, {"WARNING and ERROR", 3}, {"Adding Entry: k", 1}, {"running", 1},
  };
  // The words are tried in order: a line starting with Run, Open or Launch is level 2 even if it
  // holds ERROR, then WARNING goes before ERROR, and the rest is 1. Case counts, so "running" is
  // not a Run line.
  for (const Case& c : cases) EXPECT_EQ(Log_Level(c.text), c.level) << c.text;
  LoggedLines().clear();
  std::string longText(600, 'x');
  Log_Message("ERROR: ", longText.c_str());
  ASSERT_FALSE(LoggedLines().empty());
  // The prefix and text together are 607 characters, and the stored line is cut to 511.
  EXPECT_EQ(LoggedLines().back().size(), 511u);
  Log_Message("only one", nullptr);
  EXPECT_EQ(LoggedLines().back(), "only one");
}

// A line whose maker gives its severity is stored at that severity's level, whatever its words.
TEST(QuorvelModel, LogLevelsOfTheSeverity) {
  using messages::Severity;
  const struct {
    Severity severity;
    int level;
  } levels[] = {
      {Severity::Trace, 1}, {Severity::Info, 2}, {Severity::Timing, 1}, {Severity::Warning, 3}, {Severity::Error, 4},
  };
  for (const auto& c : levels) EXPECT_EQ(Log_Level(c.severity), c.level) << messages::Store_Kind(c.severity);
  std::vector<std::pair<std::string, int>> seen;
  // This observer replaces the one LoggedLines installed and holds a reference to a local vector,
  // so it must be taken out before the test returns.
  Set_Log_Observer([&](const std::string& text, int level) { seen.emplace_back(text, level); });
  Log_Message(Severity::Trace, "Loading: ", "ERROR.bib");
  Log_Message(Severity::Error, "Run ", "failed");
  Log_Message(Severity::Warning, std::string(600, 'w'), "");
  Log_Message("Loading: ", "ERROR.bib");
  Set_Log_Observer(nullptr);
  LoggedLines().clear();
  // LoggedLines installs its observer only once per process, so it has to be put back by hand or
  // later tests would see no lines.
  Set_Log_Observer([](const std::string& text, int) { LoggedLines().push_back(text); });
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], (std::pair<std::string, int>{"Loading: ERROR.bib", 1}));
  EXPECT_EQ(seen[1], (std::pair<std::string, int>{"Run failed", 4}));
  EXPECT_EQ(seen[2].first.size(), 511u);
  EXPECT_EQ(seen[2].second, 3);
  EXPECT_EQ(seen[3].second, 4) << "a line without a severity is read from its words";
}

TEST(QuorvelModel, SplitPointsOnlyWhereAPieceParsesAsInTheWhole) {
  std::string entry = "@misc{k, title = {a {nested} value}}\n";
  std::string text;
  while (text.size() < 100) text += entry;
  // One entry is 37 bytes, so the loop stops at three copies, 111 bytes; with pieces of at least
  // 40 that allows two.
  std::vector<size_t> cuts = Split_Points(text, 40);
  ASSERT_EQ(cuts.size(), 1u);  // 2 pieces of a little more than 100 bytes
  EXPECT_EQ(text[cuts[0]], '@');
  EXPECT_EQ(text[cuts[0] - 1], '\n');
  EXPECT_TRUE(Split_Points(text, 1000).empty()) << "a small file is not cut";
  EXPECT_TRUE(Split_Points(text + "@misc(p, title = {x})\n", 40).empty()) << "parentheses: not cut";
  EXPECT_TRUE(Split_Points(text + "@misc{open, title = {x}\n", 40).empty()) << "unbalanced: not cut";
  EXPECT_TRUE(Split_Points("junk " + text + "me@example.org\n", 40).empty()) << "an @ that starts no entry";
  std::string junky;
  // Four times 42 bytes would be enough for several pieces, but each entry after the first follows
  // a junk line, so no place to cut remains.
  for (int i = 0; i < 4; i++) junky += entry + "junk\n";
  EXPECT_TRUE(Split_Points(junky, 30).empty()) << "never after junk: it would be reported otherwise";
}

TEST(QuorvelModel, AFileLoadedInPiecesIsTheWholeFile) {
  // A large real file with parser messages: cut into pieces of 256 KiB, and whole.
  const std::string path = "/usr/share/texlive/texmf-dist/bibtex/bib/beebe/typeset.bib";
  std::string text = testsupport::ReadFile(path);
  if (text.empty()) GTEST_SKIP() << "no " << path;
  // Without this check the comparison could pass with both loads done whole.
  ASSERT_FALSE(Split_Points(text, 256u << 10).empty());
  Init_Tables();
  Set_Split_Bytes(256u << 10);
  auto pieces = Load_Bib(path);
  // Both loads have to start from empty tables. The model from the pieces is later spelled from
  // the tables the second load fills, so it matches only if the pieces handed out slots in the
  // order of the whole file.
  Init_Tables();
  Set_Split_Bytes(0);
  auto whole = Load_Bib(path);
  // The setting is process-wide, so a size of 1 MiB is put in place for whatever loads next.
  Set_Split_Bytes(1u << 20);
  ASSERT_TRUE(pieces && whole);
  EXPECT_EQ(ModelText(*pieces), ModelText(*whole));
  // Messages carry line numbers, so equal text means that those of later pieces count from the
  // start of the file.
  EXPECT_EQ(pieces->Messages, whole->Messages);
  EXPECT_EQ(pieces->ErrorCount, whole->ErrorCount);
  EXPECT_EQ(pieces->WarningCount, whole->WarningCount);
  EXPECT_GT(whole->Entries.size(), 800u);
}
