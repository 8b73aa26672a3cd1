// Every .bib file of TeX Live's trees (and Debian's documentation): it loads without a crash;
// one without parser errors loads, saves and loads again to the same model, saves again to the
// same bytes, and bibtex reads the saved file as it reads the original.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "quorvel/bib.h"
#include "quorvel/edit.h"
#include "quorvel/writer.h"
#include "quorvel_tests.h"
#include "testsupport.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> WalkForBibFiles() {
  std::vector<std::string> files;
  for (const char* root : {"/usr/share/texlive", "/usr/share/texmf", "/usr/share/doc"}) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->path().extension() == ".bib" && it->is_regular_file(ec)) files.push_back(it->path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The walk takes a good part of a second and every test of this program runs in a process of its
// own, so the list is kept beside the program ("quorvel_test.realbib") and made anew when the
// program is newer than it: the tests a run finds are those the build listed.
std::vector<std::string> RealBibFiles() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return WalkForBibFiles();
  fs::path cache = program.parent_path() / (program.filename().string() + ".realbib");
  auto made = fs::last_write_time(cache, ec);
  if (!ec && made >= fs::last_write_time(program, ec) && !ec) {
    std::vector<std::string> files;
    std::istringstream in(testsupport::ReadFile(cache.string()));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) files.push_back(line);
    return files;
  }
  std::vector<std::string> files = WalkForBibFiles();
  std::string text;
  for (const std::string& f : files) text += f + "\n";
  fs::path part = cache.string() + "." + std::to_string(getpid());
  testsupport::WriteFile(part.string(), text);
  fs::rename(part, cache, ec);
  if (ec) fs::remove(part, ec);
  return files;
}

// A style that writes the preamble and every field bibtex read, one per line.
std::string DumpStyle(const std::set<std::string>& fields, const std::set<std::string>& types) {
  std::string bst = "ENTRY {";
  for (const auto& f : fields) bst += " " + f;
  bst += " } {} {}\n";
  bst += "FUNCTION {qv.preamble} { \"preamble=\" preamble$ * write$ newline$ }\n";
  bst += "FUNCTION {default.type} { \"@\" type$ * \"{\" * cite$ * write$ newline$\n";
  for (const auto& f : fields) bst += "  " + f + " empty$ 'skip$ { \"" + f + "=\" " + f + " * write$ newline$ } if$\n";
  bst += "}\n";
  // Each type a function of its own, so that type$ names it.
  for (const auto& t : types)
    if (!fields.count(t)) bst += "FUNCTION {" + t + "} { default.type }\n";
  bst += "READ\nEXECUTE {qv.preamble}\nITERATE {call.type$}\n";
  return bst;
}

// bibtex's reading of the file: the written .bbl.
std::string BibtexReads(const std::string& dir, const std::string& bibText, const std::string& style) {
  testsupport::WriteFile(dir + "/x.bib", bibText);
  testsupport::WriteFile(dir + "/qvdump.bst", style);
  testsupport::WriteFile(dir + "/x.aux", "\\citation{*}\n\\bibdata{x}\n\\bibstyle{qvdump}\n");
  std::string log;
  std::string cmd = "cd '" + dir + "' && bibtex -terse x";
  testsupport::Run({"/bin/sh", "-c", cmd}, {}, &log);
  return testsupport::ReadFile(dir + "/x.bbl");
}

class RealBib : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(RealBib, LoadsSavesAndBibtexReadsTheSame) {
  const std::string original = GetParam();
  Init_Tables();
  auto bib = Load_Bib(original);
  ASSERT_TRUE(bib) << "the file failed to load";
  if (bib->ErrorCount > 0) GTEST_SKIP() << "parser errors: the editor would keep it read-only";

  std::string dir = testsupport::MakeTempDir("quorvel-real");
  std::string copy = dir + "/x.bib";
  std::string originalBytes = testsupport::ReadFile(original);
  testsupport::WriteFile(copy, originalBytes);
  auto loaded = Load_Bib(copy);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(ModelText(*loaded), ModelText(*bib));
  ASSERT_EQ(Save_Bib(*loaded), 1);
  std::string saved = testsupport::ReadFile(copy);
  EXPECT_EQ(testsupport::ReadFile(loaded->LastBackup), originalBytes);

  auto again = Load_Bib(copy);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ErrorCount, 0) << again->Messages;
  EXPECT_EQ(ModelText(*again), ModelText(*bib));
  ASSERT_EQ(Save_Bib(*again), 1);
  EXPECT_EQ(testsupport::ReadFile(copy), saved);

  // Every entry committed through the rows the pane shows of it: unchanged rows are no change,
  // and the record built from them (the fields past the rows carried over) is the entry itself.
  size_t committed = 0;
  for (const BibEntry& e : bib->Entries) {
    std::set<int> slots;
    for (const BibField& f : e.Fields) slots.insert(f.FieldIndex);
    if (slots.size() != e.Fields.size()) continue;  // a repeated field name: the rows' search finds the last
    std::vector<EditRow> rows;
    for (size_t i = 0; i < e.Fields.size() && i < static_cast<size_t>(kShownFields); i++)
      rows.push_back({Field_Table()[e.Fields[i].FieldIndex], e.Fields[i].Value});
    EXPECT_FALSE(Count_Changes(e, rows, -1).Any()) << e.Key;
    BibEntry built;
    ASSERT_TRUE(Build_Committed(e, rows, -1, built));
    bool same = built.TypeIndex == e.TypeIndex && built.Key == e.Key && built.Fields.size() == e.Fields.size();
    for (size_t i = 0; same && i < e.Fields.size(); i++)
      same = built.Fields[i].FieldIndex == e.Fields[i].FieldIndex && built.Fields[i].Value == e.Fields[i].Value;
    EXPECT_TRUE(same) << e.Key;
    ++committed;
  }
  EXPECT_GT(committed + 1, bib->Entries.size() / 2);

  std::set<std::string> fields;
  for (const auto& name : Field_Table()) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (lower != "crossref") fields.insert(lower);
  }
  std::set<std::string> types;
  for (size_t i = 4; i < Type_Table().size(); ++i) {
    std::string lower;
    for (char c : Type_Table()[i]) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    types.insert(lower);
  }
  std::string style = DumpStyle(fields, types);
  fs::create_directory(dir + "/o");
  fs::create_directory(dir + "/s");
  std::string fromOriginal = BibtexReads(dir + "/o", originalBytes, style);
  std::string fromSaved = BibtexReads(dir + "/s", saved, style);
  if (!bib->Entries.empty() && !fields.count(Type_Table()[bib->Entries[0].TypeIndex])) {
    std::string type;
    for (char c : Type_Table()[bib->Entries[0].TypeIndex]) type += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(fromOriginal.find("@" + type + "{"), std::string::npos) << fromOriginal.substr(0, 300);
  }
  EXPECT_EQ(fromSaved, fromOriginal);
  testsupport::RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(TeXLive, RealBib, ::testing::ValuesIn(RealBibFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = std::to_string(info.index) + "_";
                           std::string base = fs::path(info.param).stem().string();
                           for (char c : base) name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });
