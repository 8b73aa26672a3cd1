// The editing decisions without a display: keys and values, new, renamed and removed entries,
// the commit of rows (fields beyond the rows kept, no type chosen), definitions, the preamble's
// pieces, the messages text and the help text's cut.
#include <gtest/gtest.h>

#include "quorvel/edit.h"
#include "quorvel/writer.h"
#include "quorvel_tests.h"
#include "testsupport.h"

using namespace quorvel;

namespace {

// Lets the cases write a macro as <jan>, in place of the control bytes the model keeps around a
// name. It turns each < and > in the text, so a case can't use them as plain characters.
std::string Marks(std::string s) {
  for (char& c : s) {
    if (c == '<') c = kMacroOpen;
    if (c == '>') c = kMacroClose;
  }
  return s;
}

// Two files: refs (writable) and other (writable), loaded into one model.
void TwoFiles(PanelModel& panel, const std::string& first, const std::string& second) {
  panel.Files.push_back(LoadText(first, true));
  panel.Files.push_back(LoadText(second, false));
  ASSERT_TRUE(panel.Files[0] && panel.Files[1]);
  panel.Ini_Path = testsupport::SourceTree() + "/scrivon/quorvel/data/quorvel.ini";
}

// Gives the fields as name=value in their stored order, looking each name up in the shared field
// table, so one comparison covers names, values and order.
std::vector<std::string> Names(const BibEntry& e) {
  std::vector<std::string> out;
  for (const auto& f : e.Fields) out.push_back(Field_Table()[f.FieldIndex] + "=" + f.Value);
  return out;
}

}  // namespace

// Check_Value gives null for a well-formed value, otherwise one finding. Inside an abbreviation a
// brace counts as an invalid character, not as a brace: <a{> is not reported as unbalanced. An
// extra closing brace shows where the depth falls below zero, as in {a}}, while a missing one
// shows only at the end, as in {{a}.
TEST(QuorvelEdit, CheckValueFindings) {
  struct Case {
    const char* value;
    const char* finding;  // null: well-formed
  } cases[] = {
      {"", nullptr},
      {"<jan> # 1", nullptr},
      {"{The {Inner} Group}", nullptr},
      {"<ja n>", "Invalid char in abbreviation"},
      {"<a{>", "Invalid char in abbreviation"},
      {"<a}>", "Invalid char in abbreviation"},
      {"<a,b>", "Invalid char in abbreviation"},
      {"{a}}", "Unbalanced braces (extra `}')"},
      {"}", "Unbalanced braces (extra `}')"},
      {"{<x>}", "Abbreviation can't be appeared inside braces"},
      {"<x", "Unclosed abbreviation"},
      {">", "Closing Abbreviation without an opening"},
      {"<a<b>>", "Recursive Abbreviation is imposible"},
      {"{{a}", "Unbalanced braces (too few closing braces)"},
      {"<x> # {a", "Unbalanced braces (too few closing braces)"},
  };
  for (const Case& c : cases) {
    const char* got = Check_Value(Marks(c.value));
    // A null result is replaced by "(none)" so that a failure prints readable text.
    if (!c.finding) EXPECT_EQ(got, nullptr) << c.value;
    else EXPECT_STREQ(got ? got : "(none)", c.finding) << c.value;
  }
}

// Read_Key drops blanks and control characters but leaves forbidden punctuation, which
// Has_Key_Chars then reports with true; Filter_Key removes it in place. So "Knuth,84" passes the
// first step unchanged, is flagged, and ends as Knuth84. Bytes above 0x7F stay. The literal with
// \x01 is split because the b after it would otherwise be read as a hex digit.
TEST(QuorvelEdit, KeysReadAndFiltered) {
  struct Case {
    const char* typed;
    const char* read;
    bool invalid;
    const char* filtered;
  } cases[] = {
      {"Knuth 84", "Knuth84", false, "Knuth84"},
      {"Knuth,84", "Knuth,84", true, "Knuth84"},
      {"\tA\x01" "b\n", "Ab", false, "Ab"},
      {"a\"#%'()=}{b", "a\"#%'()=}{b", true, "ab"},
      {"  ", "", false, ""},
      {"M\xfcller:2001", "M\xfcller:2001", false, "M\xfcller:2001"},
  };
  for (const Case& c : cases) {
    std::string key = Read_Key(c.typed);
    EXPECT_EQ(key, c.read) << c.typed;
    EXPECT_EQ(Has_Key_Chars(key), c.invalid) << c.typed;
    // The result is 1 even when nothing had to be removed or the key is empty.
    EXPECT_EQ(Filter_Key(key), 1);
    EXPECT_EQ(key, c.filtered) << c.typed;
  }
}

TEST(QuorvelEdit, NewEntryKeysAndTheirTargets) {
  PanelModel panel;
  // Keys are compared without regard to case, and across both files: Smith84 is InFile for file 0
  // but InOther for file 1. The file numbers 2 and -1 lie outside the list and give NoFile.
  TwoFiles(panel, "@book{Smith84, title={T}}\n@article{parent, title={P}, year=1999}\n", "@misc{Other1, note={n}}\n");
  struct Case {
    const char* key;
    int file;
    KeyVerdict verdict;
  } cases[] = {
      {"Knuth84", 0, KeyVerdict::Ok},
      {"", 0, KeyVerdict::Empty},
      {"Knuth,84", 0, KeyVerdict::InvalidChars},
      {"smith84", 0, KeyVerdict::InFile},
      {"SMITH84", 0, KeyVerdict::InFile},
      {"other1", 0, KeyVerdict::InOther},
      {"Smith84", 1, KeyVerdict::InOther},
      {"Knuth84", 2, KeyVerdict::NoFile},
      {"Knuth84", -1, KeyVerdict::NoFile},
  };
  for (const Case& c : cases) EXPECT_EQ(Check_New_Key(panel, c.file, c.key), c.verdict) << c.key << " " << c.file;
  // A read-only file can't take a new entry, so it gets the same verdict as a file that isn't
  // there.
  panel.Files[1]->ReadOnly = 1;
  EXPECT_EQ(Check_New_Key(panel, 1, "New"), KeyVerdict::NoFile);

  // An article gets its mandatory fields; a crossref child only the crossref naming its parent.
  BibEntry* e = Add_Entry(panel, 0, "Knuth84", "article", "");
  ASSERT_TRUE(e);
  EXPECT_EQ(Names(*e), (std::vector<std::string>{"author=", "title=", "journal=", "year="}));
  EXPECT_EQ(Type_Table()[e->TypeIndex], "article");
  EXPECT_EQ(panel.Files[0]->Modified, 1);
  e = Add_Entry(panel, 0, "child", "inproceedings", "parent");
  ASSERT_TRUE(e);
  EXPECT_EQ(Names(*e), (std::vector<std::string>{"crossref=parent"}));
  // New entries go in at the front. That puts child ahead of parent, the order BibTeX needs to
  // resolve a crossref.
  EXPECT_EQ(panel.Files[0]->Entries.front().Key, "child");
  // The two loaded entries and the two added ones.
  EXPECT_EQ(panel.Files[0]->Entries.size(), 4u);
}

TEST(QuorvelEdit, RenameRefusalsAndCrossrefsBefore) {
  PanelModel panel;
  // References to smith84 stand before it, after it and in the other file, since Rename_Entry
  // treats these three places differently.
  TwoFiles(panel,
           "@inproceedings{before, crossref={smith84}, title={B}}\n"
           "@book{smith84, title={T}}\n"
           "@inproceedings{after, crossref={Smith84}, title={A}}\n"
           "@book{taken, title={X}}\n",
           "@inproceedings{there, crossref={smith84}}\n@misc{elsewhere, note={n}}\n");
  // The reference points into the entry list and is used for the checks only; after the rename the
  // entries are read afresh by index.
  const BibEntry& entry = panel.Files[0]->Entries[1];
  struct Case {
    const char* key;
    KeyVerdict verdict;
  } cases[] = {
      {"smith84", KeyVerdict::Unchanged}, {"Smith84", KeyVerdict::InFile},    {"TAKEN", KeyVerdict::InFile},
      {"elsewhere", KeyVerdict::InOther}, {"", KeyVerdict::Empty},           {"a=b", KeyVerdict::InvalidChars},
      {"Knuth84", KeyVerdict::Ok},
  };
  // Only the exact old key counts as Unchanged. Smith84 differs from it in case alone and is
  // InFile, though no other entry of the file has that key.
  for (const Case& c : cases) EXPECT_EQ(Check_Rename(panel, 0, entry, c.key), c.verdict) << c.key;
  // The same key was Ok just before, so the read-only flag alone brings the refusal.
  panel.Files[0]->ReadOnly = 1;
  EXPECT_EQ(Check_Rename(panel, 0, entry, "Knuth84"), KeyVerdict::NoFile);
  panel.Files[0]->ReadOnly = 0;

  Rename_Entry(panel, 0, 1, "Knuth84");
  EXPECT_EQ(panel.Files[0]->Entries[1].Key, "Knuth84");
  EXPECT_EQ(panel.Files[0]->Entries[0].Fields[0].Value, "Knuth84");  // before it: fixed
  EXPECT_EQ(panel.Files[0]->Entries[2].Fields[0].Value, "Smith84");  // after it: not
  EXPECT_EQ(panel.Files[1]->Entries[0].Fields[0].Value, "smith84");  // another file: not
  EXPECT_EQ(panel.Files[0]->Modified, 1);
  // The second file was not changed, so it must not be marked for saving.
  EXPECT_EQ(panel.Files[1]->Modified, 0);
}

TEST(QuorvelEdit, RemovalRefusedWhileEarlierEntriesReferToIt) {
  // Only c1 and c2 stand before the parent and hold it in place; c3 comes after it and doesn't
  // count. c1 writes the key in another case, and in c2 the crossref is not the first field.
  auto bib = LoadText(
      "@inproceedings{c1, crossref={Parent}}\n@inproceedings{c2, title={x}, crossref={parent}}\n"
      "@book{parent, title={P}}\n@inproceedings{c3, crossref={parent}}\n");
  ASSERT_TRUE(bib);
  EXPECT_EQ(Crossref_Referrers(*bib, 2), "`c1', `c2'");
  EXPECT_EQ(Removal_Refusal(*bib, 2),
            "The entry `parent' can't be removed, because following entries:\n\n`c1', `c2'.\n\nrefer it in `crossref' field.");
  // An empty text means the entry may go: nothing refers to entries 0 and 3. An index past the
  // end, such as 9, gives the empty text as well.
  EXPECT_EQ(Removal_Refusal(*bib, 0), "");
  EXPECT_EQ(Removal_Refusal(*bib, 3), "");
  EXPECT_EQ(Removal_Refusal(*bib, 9), "");
}

TEST(QuorvelEdit, CommitCountsAndTheNewRecord) {
  // 18 fields: the pane shows 16; f17 and f18 have no row.
  std::string text = "@article{big";
  for (int i = 1; i <= 18; i++) text += ", f" + std::to_string(i) + " = {v" + std::to_string(i) + "}";
  text += "}\n";
  auto bib = LoadText(text);
  ASSERT_TRUE(bib);
  const BibEntry& entry = bib->Entries[0];
  ASSERT_EQ(entry.Fields.size(), 18u);
  // Builds the rows as the pane would show them, fresh for each case, because the edits change
  // them in place.
  auto shownRows = [&] {
    std::vector<EditRow> rows;
    for (int i = 0; i < kShownFields; i++) rows.push_back({Field_Table()[entry.Fields[i].FieldIndex], entry.Fields[i].Value});
    return rows;
  };
  const int article = entry.TypeIndex, book = Lookup_Type("book");

  struct Case {
    const char* what;
    // Rows are matched with fields by name. Renaming f1 to author therefore counts as one added
    // and one removed, not as a modified field.
    std::function<void(std::vector<EditRow>&)> edit;
    // -1 means no type was chosen: the entry keeps its own and TypeChanged stays false.
    int type;
    bool typeChanged;
    int added, modified, removed;
  } cases[] = {
      {"nothing", [](auto&) {}, article, false, 0, 0, 0},
      {"no type chosen", [](auto&) {}, -1, false, 0, 0, 0},
      {"type only", [](auto&) {}, book, true, 0, 0, 0},
      {"one value", [](auto& r) { r[3].Value = "new"; }, article, false, 0, 1, 0},
      {"one removed", [](auto& r) { r.erase(r.begin() + 2); }, article, false, 0, 0, 1},
      {"removed and added", [](auto& r) { r.erase(r.begin()); r.push_back({"note", "n"}); }, article, false, 1, 0, 1},
      {"renamed row", [](auto& r) { r[0].Name = "author"; }, -1, false, 1, 0, 1},
  };
  for (const Case& c : cases) {
    std::vector<EditRow> rows = shownRows();
    c.edit(rows);
    // f17 and f18 are missing from the rows in each case, yet must not be counted as removed,
    // since the user never saw them.
    CommitChanges got = Count_Changes(entry, rows, c.type);
    EXPECT_EQ(got.TypeChanged, c.typeChanged) << c.what;
    EXPECT_EQ(got.Added, c.added) << c.what;
    EXPECT_EQ(got.Modified, c.modified) << c.what;
    EXPECT_EQ(got.Removed, c.removed) << c.what;
    BibEntry out;
    // Builds the record from the same rows that were counted; what the rows don't hold, such as
    // the key, comes from the old entry.
    ASSERT_TRUE(Build_Committed(entry, rows, c.type, out));
    EXPECT_EQ(out.TypeIndex, c.type >= 0 ? c.type : article) << c.what;
    EXPECT_EQ(out.Key, "big");
    // The rows in row order, then the two fields that had no row.
    ASSERT_EQ(out.Fields.size(), rows.size() + 2) << c.what;
    for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(Field_Table()[out.Fields[i].FieldIndex], rows[i].Name);
    EXPECT_EQ(out.Fields[rows.size()].Value, "v17");
    EXPECT_EQ(out.Fields[rows.size() + 1].Value, "v18");
  }
  // With no rows at all, 16 fields are removed, not 18: the two beyond the pane are kept here too.
  EXPECT_EQ(Commit_Question(Count_Changes(entry, {}, book)),
            "There are changes in this entry:\n\n\tmodified type: \tYES\n\tadded fields: \t0\n\tmodified fields: \t0\n"
            "\tremoved fields: \t16\n\nDo you want to accept these changes ?");
}

// Each faulty row gets its own box, in row order, and the sound year row between them gets none.
TEST(QuorvelEdit, TwoFaultyRowsGiveTwoFindings) {
  std::vector<EditRow> rows = {{"title", "{a}}"}, {"year", "1999"}, {"month", Marks("<ja n>")}};
  auto boxes = Commit_Findings(rows);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0],
            "Wrong syntax of value in the field: `title':\n\nUnbalanced braces (extra `}')\n\n"
            "In this reason modification of entire entry can't be accepted.\nFix an error and try again.");
  EXPECT_NE(boxes[1].find("`month'"), std::string::npos);
  EXPECT_TRUE(Commit_Findings({{"year", "1999"}}).empty());
}

TEST(QuorvelEdit, CommittedEntryWritesEveryField) {
  // An entry past the rows, committed with one change, written and read back.
  std::string text = "@article{big";
  // With 20 fields, four lie beyond the 16 rows and must survive the commit, the writing and the
  // reading back.
  for (int i = 1; i <= 20; i++) text += ", f" + std::to_string(i) + " = {v" + std::to_string(i) + "}";
  text += "}\n";
  auto bib = LoadText(text);
  ASSERT_TRUE(bib);
  std::vector<EditRow> rows;
  for (int i = 0; i < kShownFields; i++) rows.push_back({Field_Table()[bib->Entries[0].Fields[i].FieldIndex], bib->Entries[0].Fields[i].Value});
  rows[0].Value = "changed";
  BibEntry out;
  ASSERT_TRUE(Build_Committed(bib->Entries[0], rows, -1, out));
  // The built record replaces the old entry in the model, and Write_Bib then writes from that
  // model.
  bib->Entries[0] = out;
  std::string written = Write_Bib(*bib);
  auto back = LoadText(written, false);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Entries.size(), 1u);
  EXPECT_EQ(back->Entries[0].Fields.size(), 20u);
  EXPECT_EQ(back->Entries[0].Fields[0].Value, "changed");
  // The last of the four fields without a row: index 19 is f20, so neither their number nor their
  // order has changed.
  EXPECT_EQ(back->Entries[0].Fields[19].Value, "v20");
  EXPECT_EQ(Type_Table()[back->Entries[0].TypeIndex], "article");
}

TEST(QuorvelEdit, StringDefinitions) {
  auto bib = LoadText("@string{jan = \"January\"}\n@string{TUGboat = \"TUGboat\"}\n");
  ASSERT_TRUE(bib);
  // The lookup ignores case and gives the position in the list, so 0 is a hit here, not a failure.
  EXPECT_EQ(Find_String(*bib, "JAN"), 0);
  EXPECT_EQ(String_Item(bib->Strings[1]), "tugboat = TUGboat");  // the parser keeps names in lower case
  // Item_Key undoes String_Item: it takes the name back out of the list line, the part before " =
  // ".
  EXPECT_EQ(Item_Key(String_Item(bib->Strings[1])), "tugboat");
  struct Case {
    const char* key;
    const char* value;
    StringVerdict verdict;
  } cases[] = {
      {"feb", "February", StringVerdict::Ok},   {"", "x", StringVerdict::Empty},
      {"a b", "x", StringVerdict::InvalidChars}, {"Jan", "x", StringVerdict::Exists},
      {"tugboat", "x", StringVerdict::Exists},   {"feb", "{Feb", StringVerdict::BadValue},
  };
  for (const Case& c : cases) {
    // Starts as null for each case, so the check below shows that a finding is set for BadValue
    // and left alone for the other verdicts.
    const char* finding = nullptr;
    EXPECT_EQ(Check_New_String(*bib, c.key, c.value, &finding), c.verdict) << c.key;
    EXPECT_EQ(finding != nullptr, c.verdict == StringVerdict::BadValue) << c.key;
  }
}

TEST(QuorvelEdit, PreamblePiecesAndFindings) {
  // Both CRLF and a lone CR end a piece. A line end at the close of the text leaves an empty last
  // piece, and an empty text is still one piece.
  EXPECT_EQ(Preamble_Pieces("a\r\nb\rc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Preamble_Pieces("a\r\n"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(Preamble_Pieces(""), (std::vector<std::string>{""}));
  EXPECT_TRUE(Preamble_Findings("\\def\\x{y}\r\n\\newcommand{\\z}{w}\r\n").empty());
  // Only the second of the three pieces is faulty, and the box opens with that piece so that the
  // user can find it.
  auto boxes = Preamble_Findings("\\def\\x{y}\r\n\\def\\bad{y}}\r\n{ok}");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "\\def\\bad{y}}\n:Unbalanced braces (extra `}')\n\nWrong preamble can;t be accepted.\nFix it and then try again.");
  // Each piece is checked by itself. The braces here are equal in number over the whole text, yet
  // both pieces are faulty.
  EXPECT_EQ(Preamble_Findings("}\r\n{").size(), 2u);
}

TEST(QuorvelEdit, MessagesHeadlineAndPlurals) {
  PanelModel panel;
  EXPECT_EQ(Messages_Headline(panel).Text, "There is no any messages related with loading BIB-files");
  // Fills in the counts and messages directly, so the wording can be checked without files that
  // produce them.
  auto add = [&](const char* path, int errors, int warnings, const char* messages) {
    auto bib = std::make_unique<BibFile>();
    bib->Path = path;
    bib->ErrorCount = errors;
    bib->WarningCount = warnings;
    bib->Messages = messages;
    panel.Files.push_back(std::move(bib));
  };
  add("/a.bib", 0, 0, "");
  // A file with neither errors nor warnings still gets its line, without any counts.
  EXPECT_EQ(Messages_Text(panel), "The file: '/a.bib':\n\n");
  add("/b.bib", 0, 2, "w1\r\nw2\r\n");
  MessagesHeadline h = Messages_Headline(panel);
  EXPECT_EQ(h.Text, "There are warnings in loading BIB files");
  EXPECT_EQ(h.Green, 128);
  add("/c.bib", 1, 2, "e\r\n");
  add("/d.bib", 3, 1, "");
  add("/e.bib", 1, 0, "");
  // One file with errors is enough to turn the headline from the warning colour to the error
  // colour, whatever the others hold.
  EXPECT_EQ(Messages_Headline(panel).Red, 200);
  // A count of zero is left out of the line, and a count of 1 takes the singular, for errors and
  // warnings separately.
  EXPECT_EQ(Messages_Text(panel),
            "The file: '/a.bib':\n\n"
            "The file: '/b.bib' has 2 warnings:\nw1\r\nw2\r\n\n"
            "The file: '/c.bib' has 1 error and 2 warnings:\ne\r\n\n"
            "The file: '/d.bib' has 3 errors and 1 warning:\n\n"
            "The file: '/e.bib' has 1 error:\n\n");
  PanelModel quiet;
  // Messages from commands count as well: an ERROR line gives the error headline even with no file
  // loaded.
  quiet.Command_Messages = "ERROR: x\n";
  EXPECT_EQ(Messages_Headline(quiet).Text, "There are errors in loading BIB files");
  EXPECT_EQ(Messages_Text(quiet), "ERROR: x\n");
}

TEST(QuorvelEdit, HelpTextCutAtACharacter) {
  auto endsWith = [](const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  EXPECT_TRUE(endsWith(Edit_Help_Text("article", "An article"), "\tEnter\tInsert proper \\cite command into your document.\n`article' entry is for An article"));
  EXPECT_TRUE(endsWith(Edit_Help_Text("x", "Custom Entry Type"), "`x' entry is for Custom Entry Type"));
  // Each added a moves the two-byte characters along by one byte, so among the three runs the
  // limit falls both between two characters and inside one.
  for (int shift = 0; shift < 3; shift++) {
    std::string description(static_cast<size_t>(shift), 'a');
    for (int i = 0; i < 400; i++) description += "\xc3\xa9";  // é
    std::string help = Edit_Help_Text("article", description);
    EXPECT_LE(help.size(), 1023u);
    // The lower bound shows that the text is cut close to the limit, giving up no more than the
    // bytes of a broken character.
    EXPECT_GE(help.size(), 1021u);
    // Valid UTF-8 to its end: the last character is whole.
    size_t i = help.size();
    while (i > 0 && (static_cast<unsigned char>(help[i - 1]) & 0xC0) == 0x80) --i;
    ASSERT_GT(i, 0u);
    unsigned char lead = static_cast<unsigned char>(help[i - 1]);
    // After the step back over continuation bytes, i - 1 is where the last character starts. For a
    // help text of 1022 bytes ending in C3 A9, i is 1021 and 1022 - 1021 = 1, the one continuation
    // byte that C3 needs. A cut inside the character would leave C3 last and a difference of 0.
    EXPECT_TRUE(lead < 0x80 || (lead >= 0xC0 && help.size() - i == 1)) << shift;
  }
}
