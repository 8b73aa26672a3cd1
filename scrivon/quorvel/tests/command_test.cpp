// The command language on a panel model without a window: the start-up names, the words of the
// command table with Linux paths, reuse, closing and saving, -i, the 65th file, the locks, and
// the citation text; the entry index's order, search and prefix.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ParvexTools.h"
#include "platform/filelock.h"
#include "quorvel/command.h"
#include "quorvel/codepages.h"
#include "quorvel_tests.h"
#include "testsupport.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

// The bib path covers the folders below texmf/bibtex/bib, which is how a file in "extra" is found
// by its bare name.
const char kIni[] =
    "[ImportEnvironment]\nHOME=HOME\n"
    "[TNS]\nbib=$SELFAUTOPARENT/texmf/bibtex/bib//+.bib\n"
    "[memory]\n";

// The file holds smith before adams, and its layout differs from the writer's, so comparing the
// bytes with this text shows whether a file was rewritten.
const char kRefs[] =
    "@article{smith, author = {A. Smith}, title = {On Gnus}, year = 1990}\n"
    "@book{adams, author = {B. Adams}, title = {Gnats}, year = 1991, publisher = {P}}\n";

// Gives each test its own installation on disk, an empty panel and hooks that record calls in
// place of a window.
class Commands : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  std::string dir;  // the documents' folder
  PanelModel panel;
  // Kept from one Run to the next within a test, so options of an earlier command can still show
  // in a later one.
  AppState state;
  // Hook calls add up over a test. Some tests set refreshed back to 0 just before the step they
  // measure; queued is compared as a running total.
  int refreshed = 0, queued = 0;
  std::vector<std::string> boxes;

  void SetUp() override {
    inst = testsupport::MakeInstallation("quorvel-cmd", {}, kIni);
    setenv("APPDATA", inst.profile.c_str(), 1);
    setenv("VARNEL_SYSCONFDIR", inst.system.c_str(), 1);
    // If this fails, the test body is skipped, but TearDown still runs.
    ASSERT_EQ(TNSToolAttach((inst.bin + "/libParvex.so").c_str(), (inst.bin + "/quorvel").c_str()), 1);
    dir = inst.root + "/papers";
    fs::create_directories(dir);
    fs::create_directories(inst.root + "/texmf/bibtex/bib/extra");
    testsupport::WriteFile(dir + "/refs.bib", kRefs);
    // The name tables belong to the process, so names from an earlier test would still be in them.
    Init_Tables();
    panel.Hooks.RefreshIndex = [this] { ++refreshed; };
    panel.Hooks.QueueMessages = [this] { ++queued; };
    panel.Hooks.WarningBox = [this](const std::string& title, const std::string& text) { boxes.push_back(title + "|" + text); };
    LoggedLines().clear();
  }
  void TearDown() override {
    // The files are closed first, while their folder still exists and the tools are attached.
    Close_All(panel);
    TNSToolDetach();
    testsupport::RemoveTree(inst.root);
  }
  void Run(const std::string& command) { Process_Command_Line(panel, command.c_str(), state); }
  // Lists the files in the panel's order, so a comparison checks the order as well as the names.
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const auto& bib : panel.Files) out.push_back(bib->Path);
    return out;
  }
};

TEST(CommandWords, ReadWordTable) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"  a b\tc  ", {"a", "b", "c"}},
      {"\"my refs\" 'x y' z", {"my refs", "x y", "z"}},
      {"\"open to the end", {"open to the end"}},
      {"caf\xc3\xa9 \xe9t\xe9", {"caf\xc3\xa9", "\xe9t\xe9"}},  // bytes above 127 belong to the word
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    char word[512];
    // Read_Word returns where to go on, and null when it found no word. After the last word the
    // result is not null yet, so that word is still collected.
    for (const char* rest = c.text; (rest = Read_Word(rest, word, sizeof word)) != nullptr;) got.push_back(word);
    EXPECT_EQ(got, c.words) << c.text;
  }
  char small[4];
  // Four bytes hold three characters and the terminator. The rest of the long word is skipped, not
  // handed out as the next word.
  const char* rest = Read_Word("abcdefg rest", small, sizeof small);
  EXPECT_STREQ(small, "abc") << "cut to the buffer";
  EXPECT_STREQ(rest, "rest");
  EXPECT_EQ(Read_Word("  ", small, sizeof small), nullptr);
  // Finding no word also empties the buffer, so no earlier word is left in it.
  EXPECT_STREQ(small, "");
}

TEST(CommandWords, StartUpNames) {
  AppState s;
  // The -d word is taken out of the command and the rest is returned. Base_Dir keeps the file
  // name; the folder is worked out later.
  EXPECT_EQ(Start_Command("-d/home/u/papers/doc.tex refs -w1/E", s), "refs -w1/E");
  EXPECT_EQ(s.Base_Dir, "/home/u/papers/doc.tex");
  EXPECT_EQ(s.Instance_Name, "Quorvel-/home/u/papers/doc.tex");
  EXPECT_EQ(s.Service_Name, "/tmp/Varnel-DDE-Quorvel-/home/u/papers/doc.tex");
  // The slashes become "%2F", so the document's path can be part of a single file name.
  EXPECT_EQ(Instance_Lock_Name(s, "ann"), "Varnel-Quorvel-%2Fhome%2Fu%2Fpapers%2Fdoc.tex-ann");
  EXPECT_EQ(Start_Command("-DC:\\papers\\doc.tex x", s), "x") << "the first word's -D counts too";
  EXPECT_EQ(s.Instance_Name, "Quorvel-C:/papers/doc.tex");
  // The state is reused on purpose: a start without -d must clear the folder and the names left by
  // the one before.
  EXPECT_EQ(Start_Command("refs other", s), "refs other");
  EXPECT_EQ(s.Instance_Name, "Quorvel");
  EXPECT_EQ(s.Base_Dir, "");
  EXPECT_EQ(s.Service_Name, "/tmp/Varnel-DDE-Quorvel");
  EXPECT_EQ(Start_Command("", s), "");
}

TEST_F(Commands, FilesBesideTheStartUpFolder) {
  // The directory part of -d: with a file name, with a trailing "/", without one (its parent).
  Run("-d" + dir + "/doc.tex refs");
  EXPECT_EQ(Paths(), std::vector<std::string>{dir + "/refs.bib"});
  Run("-d" + dir + "/ refs");
  EXPECT_EQ(Paths(), std::vector<std::string>{dir + "/refs.bib"});
  // Without a trailing slash "papers" counts as a file name, so the folder is its parent and a
  // second refs.bib is needed there to be found.
  testsupport::WriteFile(inst.root + "/refs.bib", kRefs);
  Run("-d" + dir + " refs");
  EXPECT_EQ(Paths(), std::vector<std::string>{inst.root + "/refs.bib"});
  // Backslashes are folder separators.
  Run("-d" + dir + "\\doc.tex refs");
  EXPECT_EQ(Paths(), std::vector<std::string>{dir + "/refs.bib"});
}

TEST_F(Commands, ExtensionsAndTheTexTree) {
  testsupport::WriteFile(dir + "/refs.old", kRefs);
  testsupport::WriteFile(dir + "/refs.old.bib", kRefs);
  // Both refs.old and refs.old.bib exist, so the path that was opened shows which rule was used.
  Run("-d" + dir + "/doc.tex refs.old");
  EXPECT_EQ(Paths(), std::vector<std::string>{dir + "/refs.old"}) << "a word with a dot gets no .bib";
  Run(dir + "/refs.old");
  EXPECT_EQ(Paths(), std::vector<std::string>{dir + "/refs.old.bib"}) << "a full word not ending in .bib gets it";
  testsupport::WriteFile(inst.root + "/texmf/bibtex/bib/extra/treeonly.bib", kRefs);
  TNSFind("!Finish");
  Run("-d" + dir + "/doc.tex treeonly");
  ASSERT_EQ(panel.File_Count(), 1);
  // The search may spell the path differently, so both sides are resolved before they are
  // compared.
  EXPECT_EQ(fs::canonical(panel.Files[0]->Path), fs::canonical(inst.root + "/texmf/bibtex/bib/extra/treeonly.bib"));
  // The start-up folder is tried as well, although the file lies in the tree.
  EXPECT_TRUE(Logged("Check: " + dir + "/treeonly.bib"));
  EXPECT_EQ(queued, 0);
  Run("-d" + dir + "/doc.tex nowhere");
  // The file left from the command before is closed even though the new name cannot be found.
  EXPECT_EQ(panel.File_Count(), 0);
  EXPECT_TRUE(Logged("ERROR: Can't locate Bib-file: nowhere"));
  EXPECT_NE(panel.Command_Messages.find("ERROR: The file 'nowhere' not found\n"), std::string::npos);
  EXPECT_EQ(queued, 1) << "the messages dialog is asked for";
}

TEST_F(Commands, TheSameCommandKeepsUnsavedChangesAndADroppedFileIsSaved) {
  std::string command = "-d" + dir + "/doc.tex refs";
  Run(command);
  ASSERT_EQ(panel.File_Count(), 1);
  // Valid while the panel keeps the file. The same address after the second command proves the
  // reuse; after the last command the pointer must not be used.
  BibFile* bib = panel.Files[0].get();
  bib->Entries[0].Key = "changed";
  bib->Modified = 1;
  refreshed = 0;
  Run(command);
  ASSERT_EQ(panel.File_Count(), 1);
  EXPECT_EQ(panel.Files[0].get(), bib) << "reused, not loaded again";
  EXPECT_EQ(bib->Entries[0].Key, "changed");
  EXPECT_EQ(refreshed, 0) << "nothing changed";
  // The edit is still in memory alone, so the file must hold its first bytes.
  EXPECT_EQ(testsupport::ReadFile(dir + "/refs.bib"), kRefs) << "nothing written";
  EXPECT_TRUE(Logged("Reused Bib file: " + dir + "/refs.bib"));
  // A command that no longer names it saves it before closing, without a question.
  Run("-d" + dir + "/doc.tex");
  EXPECT_EQ(panel.File_Count(), 0);
  EXPECT_EQ(refreshed, 1);
  // The save rewrites the whole file in the writer's layout, so just the new key is looked for.
  EXPECT_NE(testsupport::ReadFile(dir + "/refs.bib").find("changed"), std::string::npos);
  EXPECT_TRUE(Logged("Close Unused Bib file: " + dir + "/refs.bib"));
}

TEST_F(Commands, CallerOptionsAndUnknownWords) {
  struct Case {
    const char* word;
    uint64_t window;
    const char* service;
  } cases[] = {
      {"-w12345/Editor", 12345, "Editor"}, {"-w12345", 12345, "Editor"},      {"-w0/Editor", 0, "Editor"},
      {"-w12345:7/Editor2", 12345, "Editor2"}, {"-wabc", 0, "Editor2"},      {"-w9/Ed/it", 9, "Ed/it"},
  };
  // The rows build on each other: a word without a service keeps the one before, so "-wabc" sets
  // the window to 0 and still expects "Editor2". The ":7" is dropped, and the name starts after
  // the first slash.
  for (const Case& c : cases) {
    Run(c.word);
    EXPECT_EQ(state.Caller_Window, c.window) << c.word;
    EXPECT_EQ(state.Caller_Service, c.service) << c.word;
  }
  Run("-x -D" + dir + " -afoo -b");
  EXPECT_TRUE(Logged("Unknown argument: -x"));
  EXPECT_TRUE(Logged("Unknown argument: -D" + dir)) << "options are case-sensitive inside a command";
  EXPECT_FALSE(Logged("Unknown argument: -afoo"));
  // The unknown -D must not have set the folder either.
  EXPECT_EQ(state.Base_Dir, "");
  Run("-d" + dir + "/x.tex -eCP1251");
  EXPECT_EQ(state.Base_Dir, dir + "/x.tex");
  EXPECT_EQ(Current_Code_Page(), Find_Code_Page("CP1251")->Map);
  // The encoding outlives the test, so the usual page is selected again.
  Select_Encoding("CP1252");
}

TEST_F(Commands, QuotedWordsWithBlanks) {
  testsupport::WriteFile(dir + "/my refs.bib", kRefs);
  Run("\"" + dir + "/my refs.bib\" '" + dir + "/refs'");
  EXPECT_EQ(Paths(), (std::vector<std::string>{dir + "/my refs.bib", dir + "/refs.bib"}));
  // The first word gets ".bib" added and then names the same file as the second.
  Run(dir + "/refs " + dir + "/refs.bib");
  EXPECT_EQ(panel.File_Count(), 1) << "a file named twice stands once";
}

TEST_F(Commands, FilesBeforeMinusIAreSavedAndClosed) {
  testsupport::WriteFile(dir + "/other.bib", kRefs);
  Run(dir + "/refs " + dir + "/other");
  ASSERT_EQ(panel.File_Count(), 2);
  panel.Files[0]->Entries[0].Key = "edited";
  panel.Files[0]->Modified = 1;
  // Naming refs before -i does not keep it open, while other stays because it is named again after
  // it.
  Run(dir + "/refs " + dir + "/other -i " + dir + "/other");
  EXPECT_EQ(Paths(), std::vector<std::string>{dir + "/other.bib"});
  EXPECT_NE(testsupport::ReadFile(dir + "/refs.bib").find("edited"), std::string::npos) << "saved when modified";
  EXPECT_FALSE(platform::FileLock_Held(dir + "/refs.bib")) << "its lock let go";
  EXPECT_TRUE(platform::FileLock_Held(dir + "/other.bib"));
}

TEST_F(Commands, TheSixtyFifthFileIsRefused) {
  std::string command;
  // One more than needed to pass the limit: f0 to f63 fill the 64 places, and f64 and f65 must
  // each be named in the messages.
  for (int i = 0; i < 66; i++) {
    std::string name = dir + "/f" + std::to_string(i) + ".bib";
    testsupport::WriteFile(name, "@misc{k" + std::to_string(i) + ", title={T}}\n");
    command += name + " ";
  }
  Run(command);
  EXPECT_EQ(panel.File_Count(), kMaxFiles);
  EXPECT_NE(panel.Command_Messages.find("ERROR: Too many BIB files (at most 64): `" + dir + "/f64.bib'\n"), std::string::npos);
  EXPECT_NE(panel.Command_Messages.find("f65.bib"), std::string::npos);
  // Two files were refused, but the dialog is asked for once per command.
  EXPECT_EQ(queued, 1);
  Run("");
  EXPECT_EQ(panel.File_Count(), 0) << "a command with no file closes every file";
  EXPECT_EQ(panel.Current.Entry, nullptr);
}

TEST_F(Commands, LocksAndDamagedFiles) {
  // Taken in this same process, so the test relies on two holders within one process excluding
  // each other.
  platform::FileLock other;  // another editor holds the file
  ASSERT_TRUE(other.Take(dir + "/refs.bib"));
  Run(dir + "/refs");
  EXPECT_EQ(panel.File_Count(), 0);
  ASSERT_EQ(boxes.size(), 1u);
  // A search limited to position 0 tests how the text begins; what follows the file name is left
  // open.
  EXPECT_EQ(boxes[0].rfind("Openning BIB file|File: `" + dir + "/refs.bib'\n", 0), 0u) << boxes[0];
  EXPECT_NE(panel.Command_Messages.find("ERROR: File: `" + dir + "/refs.bib'"), std::string::npos);
  EXPECT_EQ(queued, 1);
  other.Release();

  Run(dir + "/refs");
  ASSERT_EQ(panel.File_Count(), 1);
  EXPECT_TRUE(platform::FileLock_Held(dir + "/refs.bib"));
  EXPECT_EQ(panel.Files[0]->LockHandle, 1);
  // A save replaces the file: the lock is taken again on the new one.
  panel.Files[0]->Modified = 1;
  // The first call saves the one modified file and clears its mark, so the second finds nothing to
  // do.
  EXPECT_EQ(SaveAll(panel), 1);
  EXPECT_TRUE(platform::FileLock_Held(dir + "/refs.bib"));
  EXPECT_EQ(SaveAll(panel), 0) << "nothing to save";

  // The first entry has no key, which is the parser error; the second is good, so the file still
  // loads.
  testsupport::WriteFile(dir + "/broken.bib", "@book{,title={x}}\n@misc{good, title={y}}\n");
  Run(dir + "/refs " + dir + "/broken");
  ASSERT_EQ(panel.File_Count(), 2);
  EXPECT_EQ(panel.Files[1]->ReadOnly, 1) << "a file with parser errors is never rewritten";
  EXPECT_EQ(panel.Files[1]->LockHandle, 0);
  EXPECT_FALSE(platform::FileLock_Held(dir + "/broken.bib"));
  // One more than before: loading refs.bib once it was free asked for no dialog.
  EXPECT_EQ(queued, 2);
  if (getuid() == 0) return;  // root may write every file
  chmod((dir + "/refs.bib").c_str(), 0444);
  // Closes refs.bib first. Otherwise the next command would reuse the open file with its lock, and
  // the new file mode would not be noticed.
  Run(dir + "/broken");
  Run(dir + "/refs");
  ASSERT_EQ(panel.File_Count(), 1);
  EXPECT_EQ(panel.Files[0]->ReadOnly, 1);
  EXPECT_EQ(panel.Files[0]->LockHandle, 0) << "a file we may not write is loaded without a lock";
}

TEST_F(Commands, CurrentEntryFollowsItsFile) {
  testsupport::WriteFile(dir + "/other.bib", kRefs);
  Run(dir + "/refs " + dir + "/other");
  // The current entry is a pointer together with the index of its file, and the index has to
  // follow when the files change places: here from 1 to 0.
  panel.Current = {&panel.Files[1]->Entries[0], 1};
  refreshed = 0;
  Run(dir + "/other " + dir + "/refs");
  EXPECT_EQ(panel.Current.FileIndex, 0);
  EXPECT_EQ(refreshed, 1) << "a new order changes the rows' file indexes";
  Run(dir + "/refs");
  EXPECT_EQ(panel.Current.Entry, nullptr) << "gone with its file";
  EXPECT_EQ(panel.Current.FileIndex, -1);
}

TEST(CommandCitation, KeysAreEscapedForTheCallersString) {
  Select_Encoding("CP1252");
  // The key stands in a string between parentheses, so parentheses and backslashes inside it get a
  // backslash in front.
  EXPECT_EQ(Cite_Text("knuth84"), "-s (knuth84) ...InsCite");
  EXPECT_EQ(Cite_Text("a(b)\\c"), "-s (a\\(b\\)\\\\c) ...InsCite");
  // 0xFC is u with diaeresis in CP1252, U+00FC, which is C3 BC in UTF-8. This is why the page is
  // selected first.
  EXPECT_EQ(Cite_Text("M\xfcller"), "-s (M\xc3\xbcller) ...InsCite") << "the code page's bytes as UTF-8";
}

TEST(CommandIndex, SortSearchAndPrefix) {
  // Keys as an editor may hold them (the parser takes neither leading character from a file).
  Init_Tables();
  PanelModel panel;
  auto bib = std::make_unique<BibFile>();
  bib->BaseName = "refs";
  int title = Lookup_Field("title"), type = Lookup_Type("misc");
  for (auto [key, value] : {std::pair{"\\Smith", "Gnus"}, {"{Adams", "Gnats"}, {"Brown", "More gnus"}, {"smithson", "x"}})
    bib->Entries.push_back(BibEntry{type, key, {BibField{title, value}}});
  // The file now belongs to the panel and bib is null; the index items point to the entries inside
  // it.
  panel.Files.push_back(std::move(bib));
  std::vector<Index_Item> items;
  Build_Index(panel, "", items);
  std::vector<std::string> keys;
  for (const Index_Item& i : items) keys.push_back(i.Entry->Key);
  // Sorting passes over a leading backslash or brace and ignores case, so the order is that of
  // adams, brown, smith, smithson.
  EXPECT_EQ(keys, (std::vector<std::string>{"{Adams", "Brown", "\\Smith", "smithson"}));
  EXPECT_EQ(Row_Text(panel, items[1]), "Brown (refs)");
  EXPECT_EQ(Find_Prefix(panel, items, "BR"), 1);
  EXPECT_EQ(Find_Prefix(panel, items, "brown (r"), 1) << "the prefix goes on into the file name";
  // Row 2 starts with the backslash and does not match, so the answer is row 3, smithson.
  EXPECT_EQ(Find_Prefix(panel, items, "smi"), 3) << "the whole row text: the backslash counts";
  EXPECT_EQ(Find_Prefix(panel, items, "z"), -1);
  // The filter looks into the field values: "Gnus" and "More gnus" contain it, "Gnats" and "x" do
  // not. The two hits replace the former items and stay sorted.
  Build_Index(panel, "GNU", items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Entry->Key, "Brown");
  EXPECT_LT(Compare_Keys("\\Smith", "smith"), 1);
  EXPECT_EQ(Compare_Keys("\\Smith", "{smith"), 0);
  // The items still point into the files just destroyed, so they must be rebuilt before they are
  // read again.
  panel.Files.clear();
  Build_Index(panel, "", items);
  EXPECT_TRUE(items.empty());
}

}  // namespace
