// Search formats: definitions, brace expansion, path lists, the installation's own TEXMF.INI.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config_fixture.h"

namespace {

using Texts = std::vector<std::string>;

class Formats : public ConfigTest {};

Texts Braces(const char* text) { return tns::BraceExpand(text); }

// Fixes the order of the results as well as their set, since folders are searched in that order.
TEST_F(Formats, BraceExpansionRules) {
  // The leftmost group varies fastest: in "{a,b}{c,d}{e,f}" the four results ending in e come
  // before those ending in f. A nested group multiplies only its own alternative, so
  // "x{a,b{c,d}}y" gives three results, not four. An empty group inside a word vanishes ("a{}b"
  // gives ab), but "{}" standing alone stays as text.
  struct Case {
    const char* text;
    Texts expected;
  } cases[] = {
      {"plain", {"plain"}},
      {"", {""}},
      {"{a,b}", {"a", "b"}},
      {"x{a,b}y", {"xay", "xby"}},
      {"{a,b}{c,d}", {"ac", "bc", "ad", "bd"}},  // what follows is the outer loop
      {"{a,b}{c,d}{e,f}", {"ace", "bce", "ade", "bde", "acf", "bcf", "adf", "bdf"}},
      {"x{a,b{c,d}}y", {"xay", "xbcy", "xbdy"}},
      {"{a,,b}", {"a", "", "b"}},
      {"a{}b", {"ab"}},
      {"{a}", {"a"}},
      {"a,b", {"a,b"}},                           // commas outside a group are text
      {"a}b", {"a}b"}},
      {"${A}{a,b}", {"${A}a", "${A}b"}},           // "${" opens a variable, not a group
      {"${A,B}", {"${A,B}"}},
      {"'{a,b}'x", {"'{a,b}'x"}},                  // quotes protect
      {"\"{a,b}\"{c,d}", {"\"{a,b}\"c", "\"{a,b}\"d"}},
      {"`{a,b}`", {"`{a,b}`"}},
      {"\\{a,b}", {"\\{a,b}"}},                    // a backslash protects the next character
      {"{a\\,b,c}", {"a\\,b", "c"}},
      {"\"\\\"{a,b}\"", {"\"\\\"{a,b}\""}},        // ... inside double quotes too
      {"'\\'{a,b}", {"'\\'a", "'\\'b"}},           // ... but not inside apostrophes
      {"{ a,b}", {"{ a,b}"}},                      // a lone brace (blank after it) is text
      {"x { y", {"x { y"}},
      {"{}", {"{}"}},
      {"x {} y", {"x {} y"}},
      {"{a,'b,c'}", {"a", "'b,c'"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Braces(c.text), c.expected) << c.text;

  int mark = Mark();
  // An unmatched brace returns the whole text as a single result. In "{a,{b,c}" even the balanced
  // inner group stays unexpanded.
  EXPECT_EQ(Braces("a{b"), Texts{"a{b"});
  EXPECT_TRUE(Logged(mark, "a{b: Unmatched {"));
  EXPECT_EQ(Braces("{a,{b,c}"), Texts{"{a,{b,c}"});
}

TEST_F(Formats, BraceExpansionAgreesWithKpathsea) {
  // Cases where the two rules agree; kpsewhich prints the results joined with ':'.
  const char* cases[] = {"{a,b}{c,d}", "x{a,b{c,d}}y", "{a,,b}", "a{}b", "{a,b}{c,d}{e,f}", "pre/{x,y}/post",
                         "{a}", "{,a}", "a{b,c}d{e}f", "{{a,b},{c,d}}{1,2}", "{a,b}/x{1,2,3}"};
  std::string kpsewhich = "/usr/bin/kpsewhich";
  if (!std::filesystem::exists(kpsewhich)) GTEST_SKIP() << "kpsewhich is not installed";
  for (const char* text : cases) {
    std::string out;
    // Brace expansion in kpsewhich needs none of the test's configuration, so the same text can go
    // to both programs. The cases contain no ':' because that character separates the printed
    // results.
    testsupport::Run({kpsewhich, std::string("-expand-braces=") + text}, {}, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    Texts theirs;
    size_t at = 0;
    // Splits by hand so that empty pieces survive: "{a,,b}" comes back as "a::b" and must give a,
    // an empty text and b. The last piece has no ':' after it, which ends the loop.
    for (;;) {
      size_t colon = out.find(':', at);
      theirs.push_back(out.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
      if (colon == std::string::npos) break;
      at = colon + 1;
    }
    EXPECT_EQ(Braces(text), theirs) << text;
  }
}

TEST_F(Formats, BraceExpansionStaysBounded) {
  std::string many;
  // Twelve groups of two would give 2^12 = 4096 results. The expansion must stop at exactly
  // kMaxBraceResults and say so in the log, not return an empty list.
  for (int i = 0; i < 12; i++) many += "{a,b}";  // 4096 combinations
  int mark = Mark();
  EXPECT_EQ(Braces(many.c_str()).size(), static_cast<size_t>(tns::kMaxBraceResults));
  EXPECT_TRUE(LoggedStart(mark, "ERROR: Too many brace expansions"));

  // Tests nesting depth instead of the number of results. The exact outcome is left open; what
  // counts is that 3000 levels return and give at least one text.
  std::string deep = std::string(3000, '{') + "a,b" + std::string(3000, '}');
  Texts out = Braces(deep.c_str());
  EXPECT_FALSE(out.empty());
  std::string groups;
  // 2000 groups with one alternative each still multiply to a single result, so a long text alone
  // must not trip the limit.
  for (int i = 0; i < 2000; i++) groups += "x{a}";
  out = Braces(groups.c_str());
  ASSERT_EQ(out.size(), 1u);
}

TEST_F(Formats, PathListsKeepExistingFolders) {
  std::string a = MakeDir("a/x"), b = MakeDir("b/x"), c = MakeDir("c");
  // Folder d exists but has no x inside, so "{a,d,none}/x" loses d as well as none. The test is
  // made on the complete path, not on its first part.
  MakeDir("d");
  std::string t = Tree();
  // Braces are expanded for each piece between semicolons, and the pieces keep their order. In
  // "{A;B}/x" the semicolon is protected by the group, which has no comma, so one odd path
  // remains, no such folder exists and the list is empty.
  struct Case {
    std::string text;
    Texts expected;
  } cases[] = {
      {"{" + t + "/a," + t + "/b}/x;" + t + "/c", {a, b, c}},
      {t + "/{a,d,none}/x", {a}},                       // absent folders drop out
      {t + "/c//;" + t + "/none//", {t + "/c//"}},      // "//" is kept
      {"!!" + t + "/c", {"!!" + t + "/c"}},             // "!!" is kept, the folder tested without it
      {":pkg:;:*:;./" + t, {":pkg:", ":*:"}},           // network entries pass, relative ones do not
      {t + "\\c", {c}},                                 // '\' is a separator
      {";;" + t + "/c;", {c}},
      {"{" + t + "/a;" + t + "/b}/x", {}},              // ';' inside braces does not split
  };
  for (const Case& k : cases) EXPECT_EQ(tns::SplitPath(k.text.c_str()), k.expected) << k.text;

  // These messages are written just in trace mode. The path below holds one existing, one absent
  // and one relative folder, one for each message.
  tns::g_process.trace = 1;
  int mark = Mark();
  tns::SplitPath((t + "/c;" + t + "/none;./rel").c_str());
  EXPECT_TRUE(Logged(mark, "Accept directory: " + t + "/c"));
  EXPECT_TRUE(Logged(mark, "Pass absent directory: " + t + "/none"));
  EXPECT_TRUE(Logged(mark, "WARNING: pass relative directory: ./rel"));
}

TEST_F(Formats, DefinitionsBecomeRecords) {
  std::string t = Tree();
  MakeDir("one/fonts/tfm/public");
  MakeDir("two/fonts/tfm");
  MakeDir("three");
  MakeDir("prog/fonts/tfm");
  // A definition reads as path, then "+" and extensions, then "*" and a generator. "gen" has an
  // empty extension part, so the generator can be given alone. TEXMF is redefined for Prog, which
  // makes the same format expand to another folder there.
  Configure("[TNS]\n"
            "tfm=$TEXMF/fonts/tfm//+.tfm*mktextfm\n"
            "ofm=$TEXMF/fonts/tfm//+.ofm.tfm\n"
            "plain=$TEXMF\n"
            "gen=$TEXMF+*maker\n"
            "star=" + t + "/o*e+.x\n"
            "[common]\nTEXMF={" + t + "/one," + t + "/two," + t + "/three}\n"
            "[Prog]\nTEXMF=" + t + "/prog\n");
  // Folder three has no fonts/tfm below it, so it is missing from tfm and ofm but present in
  // plain. For "star" the text "/o*e" is taken literally and names no folder, hence the empty path
  // list beside a valid extension.
  struct Case {
    const char* format;
    Texts paths;
    std::string extensions, generator;
  } cases[] = {
      {"tfm", {t + "/one/fonts/tfm//", t + "/two/fonts/tfm//"}, ".tfm", "mktextfm"},
      {"ofm", {t + "/one/fonts/tfm//", t + "/two/fonts/tfm//"}, ".ofm.tfm", "(none)"},
      {"plain", {t + "/one", t + "/two", t + "/three"}, "(none)", "(none)"},
      {"gen", {t + "/one", t + "/two", t + "/three"}, "(none)", "maker"},
      {"star", {}, ".x", "(none)"},  // '*' before '+' is part of the path
      // Without a [TNS] key the format is its own path text.
      {("$TEXMF/fonts//"), {t + "/one/fonts//", t + "/two/fonts//"}, "(none)", "(none)"},
      {"undefined", {}, "(none)", "(none)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Paths(c.format), c.paths) << c.format;
    EXPECT_EQ(FormatText(c.format, tns::kFormatExtensions), c.extensions) << c.format;
    EXPECT_EQ(FormatText(c.format, tns::kFormatGenerator), c.generator) << c.format;
  }

  // One record per program and format; each program expands with its own sections.
  int32_t tfm = tns::GetFormat("TNS", "tfm");
  // An empty or null program name leads to the same record as "TNS", and format names compare
  // without case. Equal offsets prove that one record is shared and not rebuilt.
  EXPECT_EQ(tns::GetFormat("", "tfm"), tfm);
  EXPECT_EQ(tns::GetFormat(nullptr, "TFM"), tfm);
  EXPECT_EQ(Paths("tfm", "Prog"), Texts{t + "/prog/fonts/tfm//"});
  EXPECT_NE(tns::GetFormat("Prog", "tfm"), tfm);
  EXPECT_EQ(std::string(tns::g_process.sections), "unit");  // the build put the caller's list back
  // The argument here is the process's own section list, which is replaced and put back while a
  // record is built. The name must survive that, and the result must be the record that the
  // literal "unit" gives.
  EXPECT_EQ(tns::GetFormat(tns::g_process.sections, "gen"), tns::GetFormat("unit", "gen"));
  EXPECT_EQ(std::string(tns::g_process.sections), "unit");
  // A new record's answer table is there and empty.
  EXPECT_NE(tns::Get32(tfm + tns::kFormatResults), 0);
  // Offset 0 stands for "none": no newest entry, and no stored answer for the name.
  EXPECT_EQ(tns::AnswerNewest(tns::Get32(tfm + tns::kFormatResults)), 0);
  EXPECT_EQ(tns::AnswerGet(tns::Get32(tfm + tns::kFormatResults), "cmr10"), 0);

  // Tracing tells each step.
  tns::g_process.trace = 1;
  int mark = Mark();
  // "Traced" is a program not used before, so its record has to be built and the steps appear in
  // the log. Asking again for TNS's plain would find the finished record.
  Paths("plain", "Traced");
  for (const char* line : {"Look for a Format: plain", "RAW Search Path: $TEXMF"})
    EXPECT_TRUE(Logged(mark, line)) << line;
  EXPECT_TRUE(Logged(mark, "Use the path: $TEXMF"));
  EXPECT_TRUE(LoggedStart(mark, "Expanded variables: {"));
  EXPECT_TRUE(Logged(mark, "Chunk= " + t + "/three"));
  Paths("nothing-here", "Traced");
  EXPECT_TRUE(Logged(mark, "Use the path: (none)"));
}

TEST_F(Formats, RecursiveFormatDefinitionIsLogged) {
  // The format expands $self, whose own value is $self again. The expansion has to stop and log
  // the chain of names, and the format ends up without folders.
  Configure("[TNS]\nself=$self/x\n[common]\nself=$self\n");
  int mark = Mark();
  EXPECT_TRUE(Paths("self").empty());
  EXPECT_TRUE(Logged(mark, "ERROR: Variable Recursion: self <- self"));
}

// What the library's search does with a format's directories, reduced to the database and the
// disk: the database's answer where one covers the folder, else the folder itself.
std::string Find(const char* format, const std::string& name) {
  int32_t record = tns::GetFormat("TNS", format);
  if (!record) return "";
  std::vector<std::string> names{name};
  // A name without a dot is tried with each extension in the order of the definition: with
  // ".ofm.tfm", cmr10 becomes cmr10.ofm and then cmr10.tfm. A name that has a dot is taken as it
  // is.
  if (name.find('.') == std::string::npos)
    if (const char* ext = tns::StringAt(tns::Get32(record + tns::kFormatExtensions))) {
      names.clear();
      std::string e = ext;
      for (size_t at = 0; at < e.size();) {
        size_t next = e.find('.', at + 1);
        names.push_back(name + e.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next == std::string::npos ? e.size() : next;
      }
    }
  // Names form the outer loop, so a file with the first extension in the last folder wins over one
  // with the second extension in the first folder.
  for (const std::string& n : names) {
    for (int32_t e = tns::Get32(record + tns::kFormatPaths); e; e = tns::Next(e)) {
      std::string dir = tns::EntryName(e);
      if (dir.rfind("!!", 0) == 0) dir.erase(0, 2);
      char out[tns::kDBPathSize];
      // There are three outcomes. A path is the answer; an empty text means that a database covers
      // the folder and lacks the file, so the disk is not asked; null means that no database
      // covers it and the disk decides.
      const char* hit = tns::DBLookup(n.c_str(), dir.c_str(), out, sizeof out);
      if (hit && *hit) return hit;
      if (hit) continue;
      bool deep = dir.size() > 3 && dir.compare(dir.size() - 2, 2, "//") == 0;
      std::string folder = deep ? dir.substr(0, dir.size() - 2) : dir;
      if (std::filesystem::exists(folder + "/" + n)) return folder + "/" + n;
      if (!deep) continue;
      std::error_code ec;
      // The walk compares bare file names, so a name with a folder in it, such as
      // Scrivon/StartUp.ctr, can match just through the direct test above. The error code keeps an
      // unreadable folder from throwing.
      for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
           it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == n && it->is_regular_file()) return it->path().string();
    }
  }
  return "";
}

TEST_F(Formats, TheInstallationsOwnIniFindsTheSuiteAndTexLive) {
  // The build's installation tree holds a copy of the product's file.
  std::string product = testsupport::ReadFile(testsupport::InstallationTree() + "/TEXMF.INI");
  ASSERT_NE(product.find("[TNS]"), std::string::npos);
  // The suite's own tree of this installation, with one start-up file and a TFM of its own.
  std::string own = Root() + "/texmf";
  // The suite's files have names of their own, so a TeX Live installation on the same machine is
  // unlikely to supply them instead.
  testsupport::WriteFile(own + "/startup/Scrivon/StartUp.ctr", "% start\n");
  testsupport::WriteFile(own + "/startup/PSKernel.VM", "image");
  testsupport::WriteFile(own + "/fonts/tfm/suite/own10.tfm", "tfm");
  Configure(product);
  EXPECT_EQ(Find("VM", "Scrivon/StartUp.ctr"), own + "/startup/Scrivon/StartUp.ctr");
  // The name has no dot, so ".VM" has to come from the extensions that the product's file defines
  // for this format.
  EXPECT_EQ(Find("VM", "PSKernel"), own + "/startup/PSKernel.VM");
  EXPECT_EQ(Find("tfm", "own10"), own + "/fonts/tfm/suite/own10.tfm");
  EXPECT_EQ(Value("TNS", "ls-R"), "$TEXMFDBS");

  if (!std::filesystem::exists("/usr/share/texlive/texmf-dist/ls-R") || !std::filesystem::exists("/usr/bin/kpsewhich"))
    GTEST_SKIP() << "TeX Live is not installed";
  // TeX Live's files, found where kpathsea finds them.
  struct Case {
    const char* format;
    const char* name;
    const char* kpsewhichName;
  } cases[] = {
      {"tfm", "cmr10", "cmr10.tfm"},           {"tfm", "CMR10.tfm", "cmr10.tfm"},
      {"vf", "ptmr7t", "ptmr7t.vf"},           {"type1", "cmr10", "cmr10.pfb"},
      {"afm", "ptmr8a", "ptmr8a.afm"},         {"enc", "8r", "8r.enc"},
      {"map", "pdftex", "pdftex.map"},         {"tex", "plain", "plain.tex"},
      {"cls", "article", "article.cls"},       {"sty", "graphicx", "graphicx.sty"},
      {"fd", "t1cmr", "t1cmr.fd"},             {"clo", "size10", "size10.clo"},
      {"def", "pdftex", "pdftex.def"},         {"bst", "plain", "plain.bst"},
      {"tex", "latex.ltx", "latex.ltx"},       {"mf", "cmr10", "cmr10.mf"},
  };
  // The format and the bare name must lead to the same path that kpsewhich gives for the full file
  // name. "CMR10.tfm" is expected to find cmr10.tfm, so the database lookup has to ignore case.
  for (const Case& c : cases) {
    std::string expected;
    testsupport::Run({"/usr/bin/kpsewhich", c.kpsewhichName}, {}, &expected);
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    if (expected.empty()) continue;  // not installed on this machine
    EXPECT_EQ(Find(c.format, c.name), expected) << c.format << " " << c.name;
  }
  // Without an output buffer the lookup returns null even for a covered folder. The call below
  // passes one and gets the empty text, so callers that need to tell "absent" from "not covered"
  // must supply a buffer.
  EXPECT_EQ(tns::DBLookup("no-such-file.tfm", "/usr/share/texlive/texmf-dist/fonts/tfm//", nullptr, 0), nullptr);
  char out[tns::kDBPathSize];
  EXPECT_STREQ(tns::DBLookup("no-such-file.tfm", "/usr/share/texlive/texmf-dist/fonts/tfm//", out, sizeof out), "");
}

}  // namespace
