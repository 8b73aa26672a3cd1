// File-name databases: ls-R files, aliases, roots, matching, the network index, mirrors.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config_fixture.h"

namespace fs = std::filesystem;

namespace {

// Helpers on top of ConfigTest. Lookup and Roots both read what the last Configure left in the
// shared cache, so a test writes its ls-R files first, then configures, then asks.
class Databases : public ConfigTest {
 protected:
  // The fixture tree (made by mktexlsr; see fixtures/config/tree) copied to this test's folder.
  std::string CopyFixtureTree() {
    std::string to = Tree() + "/tree";
    fs::copy(Fixtures() + "/tree", to, fs::copy_options::recursive);
    return to;
  }
  // DBLookup has three outcomes, and the tests need all of them kept apart: a path for a hit, ""
  // when a root covers the directory but the file is not found there, and null, shown here as
  // "(null)", when no root covers the directory. The result becomes a std::string before the local
  // buffer goes out of scope.
  static std::string Lookup(const std::string& name, const std::string& directory) {
    char out[tns::kDBPathSize];
    const char* hit = tns::DBLookup(name.c_str(), directory.c_str(), out, sizeof out);
    return hit ? hit : "(null)";
  }
  // Walks the cache's linked list from the offset in kSlotRoots; offset 0 ends it, so a cache
  // without roots gives an empty vector. The order is that of the list, which the tests compare
  // too.
  static std::vector<std::string> Roots() {
    std::vector<std::string> roots;
    for (int32_t r = tns::GetSlot(tns::kSlotRoots); r; r = tns::Next(r)) roots.push_back(tns::EntryName(r));
    return roots;
  }
};

TEST_F(Databases, RealLsRMadeByMktexlsr) {
  std::string t = CopyFixtureTree();
  int mark = Mark();
  Configure("[TNS]\nls-R=" + t + "\n");
  EXPECT_TRUE(Logged(mark, "Load DB: " + t + "/ls-R"));
  EXPECT_TRUE(Logged(mark, "Load File Alias Data Base: " + t + "/aliases"));
  EXPECT_TRUE(Logged(mark, "Load File Alias Data Base: " + t + "/aliases.ini"));
  // The root is kept with a closing slash although the setting has none. That slash keeps a root
  // from covering a sibling whose name merely starts the same way, as the coverage table further
  // down checks.
  EXPECT_EQ(Roots(), std::vector<std::string>{t + "/"});

  // A directory ending in "//" is searched at any depth, one without it in that folder alone.
  // Folders inside the name are matched after the directory: "cm/cmr10.tfm" below fonts/tfm// is
  // found in fonts/tfm/public/cm. In the found column "" means covered but absent, and "(null)"
  // means that no root covers the directory.
  struct Case {
    const char* what;
    std::string name, directory, found;
  } cases[] = {
      {"below a // folder", "cmr10.tfm", t + "/fonts/tfm//", t + "/fonts/tfm/public/cm/cmr10.tfm"},
      {"names ignore case, the path has the real one", "CMR10.TFM", t + "/fonts//", t + "/fonts/tfm/public/cm/cmr10.tfm"},
      {"in that very folder", "cmr10.tfm", t + "/fonts/tfm/public/cm", t + "/fonts/tfm/public/cm/cmr10.tfm"},
      {"not in that very folder", "cmr10.tfm", t + "/fonts/tfm", ""},
      {"covered, elsewhere", "cmr10.tfm", t + "/fonts/vf//", ""},
      {"the same name in another folder", "cmr10.vf", t + "/fonts//", t + "/fonts/vf/public/cm/cmr10.vf"},
      {"a name with folders", "public/cm/cmr10.tfm", t + "/fonts/tfm", t + "/fonts/tfm/public/cm/cmr10.tfm"},
      {"a name with folders below //", "cm/cmr10.tfm", t + "/fonts/tfm//", t + "/fonts/tfm/public/cm/cmr10.tfm"},
      {"files of the top folder", "README", t + "/doc", t + "/doc/README"},
      {"a hidden folder is skipped", "secret.tfm", t + "//", ""},
      {"!! is dropped", "article.cls", "!!" + t + "/tex//", t + "/tex/latex/base/article.cls"},
      {"mixed case on disk", "mixed.tex", t + "/tex//", t + "/tex/generic/misc/Mixed.TeX"},
      {"aliases: the alias finds the name", "roman.tfm", t + "/fonts//", t + "/fonts/tfm/public/cm/cmr10.tfm"},
      {"aliases: the rest of the line is the alias", "bold roman.tfm", t + "//", t + "/fonts/tfm/public/cm/cmbx10.tfm"},
      {"aliases.ini [TeXFonts], tfm", "romanfont.tfm", t + "//", t + "/fonts/tfm/public/cm/cmr10.tfm"},
      {"aliases.ini [TeXFonts], vf", "romanfont.vf", t + "//", t + "/fonts/vf/public/cm/cmr10.vf"},
      {"aliases.ini [Truncated]", "msam1.tfm", t + "//", t + "/fonts/tfm/public/ams/msam10.tfm"},
      {"aliases.ini [Aliases]", "paper.cls", t + "//", t + "/tex/latex/base/article.cls"},
      {"not covered by any root", "cmr10.tfm", "/elsewhere/fonts//", "(null)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Lookup(c.name, c.directory), c.found) << c.what;

  // A file the database lists but that is gone is no answer.
  fs::remove(t + "/fonts/tfm/public/cm/cmbx10.tfm");
  // The database is not loaded again after the removal, so its entry is still there and the lookup
  // itself has to notice that the file is gone. The root still covers the folder, hence "" and not
  // "(null)".
  EXPECT_EQ(Lookup("cmbx10.tfm", t + "//"), "");
  // The answer must fit the caller's buffer.
  char small[16];
  // The part of the path below the tree is already 30 characters long, so it cannot fit into 16
  // bytes. The lookup must then give "" and not a cut path, which would name some other file.
  EXPECT_STREQ(tns::DBLookup("cmr10.tfm", (t + "//").c_str(), small, sizeof small), "");
}

TEST_F(Databases, MktexlsrOverATreeFindsEveryFile) {
  if (!fs::exists("/usr/bin/mktexlsr")) GTEST_SKIP() << "mktexlsr is not installed";
  std::string t = MakeDir("live");
  // The list mixes what a generated database has to survive: one name in two folders, a deep
  // folder, blanks, capitals, punctuation and a hidden folder.
  std::vector<std::string> files = {"a.tex", "one/same.sty", "two/same.sty", "one/deep/er/still/x.tfm",
                                    "with blank/name with blank.tex", "UPPER/Case.Sty", "two/.hidden/no.tex",
                                    "punct/a+b-c_d.e.f"};
  for (const std::string& f : files) MakeFile("live/" + f, f);
  std::string out;
  ASSERT_EQ(testsupport::Run({"/usr/bin/mktexlsr", t}, {}, &out), 0) << out;
  Configure("[TNS]\nls-R=" + t + "\n");
  for (const std::string& f : files) {
    // Splits the relative path at its last slash. "one/deep/er/still/x.tfm" gives the name x.tfm
    // and the folder one/deep/er/still below the tree; "a.tex" has no slash, so its folder is the
    // tree itself with a closing slash.
    std::string name = f.substr(f.find_last_of('/') + 1);
    std::string folder = t + "/" + (f.find('/') == std::string::npos ? "" : f.substr(0, f.find_last_of('/')));
    // The "/." test picks out two/.hidden/no.tex, which must stay unfound. Dots inside a name, as
    // in punct/a+b-c_d.e.f, do not follow a slash and so do not count.
    std::string expected = f.find("/.") == std::string::npos ? t + "/" + f : "";
    EXPECT_EQ(Lookup(name, folder), expected) << f;
  }
  // Both same.sty files share one name in the database, so the directory has to decide: below two/
  // the entry from one/ is passed over although it comes earlier.
  EXPECT_EQ(Lookup("same.sty", t + "/two//"), t + "/two/same.sty");
  EXPECT_EQ(Lookup("same.sty", t + "//"), t + "/one/same.sty");  // the file's order wins
}

// One malformed or unusual ls-R text with one lookup in it. The text is a std::string because one
// case holds a zero byte, at which a plain C string would end.
struct OddCase {
  const char* what;
  std::string lsr;       // the ls-R text
  const char* name;      // looked up ...
  const char* folder;    // ... in this folder of the tree
  const char* found;     // relative path, "" (covered, absent) or "(null)" (not covered)
  const char* logged;    // a line the load logs, or null
};

TEST_F(Databases, OddLsRFiles) {
  // Long enough to be refused as a name, both as a folder line and as a file line. The folder made
  // on disk below uses just its first 200 characters, since Linux file systems commonly allow 255
  // bytes for one name.
  std::string longName(1100, 'n');
  const OddCase cases[] = {
      {"CRLF lines", "% ls-R\r\n./:\r\na.tex\r\n\r\n./sub:\r\nb.tex\r\n", "b.tex", "sub", "sub/b.tex", nullptr},
      {"\".:\" is the folder itself", ".:\na.tex\n", "a.tex", "", "a.tex", nullptr},
      {"\"./:\" is the folder itself", "./:\na.tex\n", "a.tex", "", "a.tex", nullptr},
      {"\".//\" before a folder", ".//sub:\nb.tex\n", "b.tex", "sub", "sub/b.tex", nullptr},
      {"files before any folder line", "a.tex\n./sub:\nb.tex\n", "a.tex", "", "a.tex", nullptr},
      {"blank lines and '.' '..' entries", "./sub:\n\n.\n..\nb.tex\n", "..", "sub", "", nullptr},
      {"a too long folder line takes its files along", "./sub:\nb.tex\n./" + longName + ":\nz.tex\n", "z.tex",
       "sub", "", "WARNING: Skipped lines too long to be names in "},
      {"a too long file line", "./sub:\n" + longName + "\nb.tex\n", "b.tex", "sub", "sub/b.tex",
       "WARNING: Skipped lines too long to be names in "},
      {"a hidden folder", "./.git:\nz.tex\n./sub:\nb.tex\n", "z.tex", ".git", "", nullptr},
      {"a hidden folder deeper down", "./sub/.cache:\nz.tex\n./sub:\nb.tex\n", "z.tex", "sub/.cache", "", nullptr},
      {"a parent folder", "./..:\nz.tex\n./sub:\nb.tex\n", "z.tex", "..", "", nullptr},
      {"a zero byte spoils a line", std::string("./sub:\nb.t") + '\0' + "ex\nb.tex\n", "b.tex", "sub", "sub/b.tex",
       nullptr},
      {"no usable lines", "% ls-R -- filename database\n./:\n\n./sub:\n", "b.tex", "sub", "(null)",
       "WARNING: No usable entries in "},
      {"no usable lines, the advice", "./:\n", "b.tex", "sub", "(null)",
       "WARNING: Use 'Options|Directories ...' editor dialog to generate ls-R"},
      {"an empty file", "", "b.tex", "sub", "(null)", "WARNING: No usable entries in "},
  };
  // The same files are made on disk for each case, including ones the lookup must not find. With
  // the too long folder line, for instance, sub/z.tex does exist, so if z.tex were wrongly counted
  // to the preceding ./sub the lookup would return it; a "" therefore comes from the loader and
  // not from a missing file.
  for (const OddCase& c : cases) {
    std::string t = MakeDir("odd");
    MakeFile("odd/a.tex");
    MakeFile("odd/sub/b.tex");
    MakeFile("odd/sub/z.tex");
    MakeFile("odd/.git/z.tex");
    MakeFile("odd/sub/.cache/z.tex");
    MakeFile("odd/" + longName.substr(0, 200) + "/z.tex");
    testsupport::WriteFile(t + "/ls-R", c.lsr);
    int mark = Mark();
    Configure("[TNS]\nls-R=" + t + "\n");
    std::string expected = c.found;
    // Real hits are written relative to the tree and completed here; the two special results ""
    // and "(null)" must stay as they are.
    if (expected != "" && expected != "(null)") expected = t + "/" + expected;
    EXPECT_EQ(Lookup(c.name, t + "/" + c.folder), expected) << c.what;
    if (c.logged) {
      EXPECT_TRUE(LoggedStart(mark, c.logged)) << c.what;
    }
    // The next case uses the same folder name again and must not inherit this one's ls-R.
    fs::remove_all(t);
  }
}

TEST_F(Databases, AbsoluteFolderLinesAndSeveralDatabases) {
  std::string one = MakeDir("one"), two = MakeDir("two"), elsewhere = MakeDir("elsewhere");
  MakeFile("elsewhere/abs.tex");
  MakeFile("two/b.tex");
  testsupport::WriteFile(one + "/ls-R", elsewhere + ":\nabs.tex\n");
  testsupport::WriteFile(two + "/ls-R", "./:\nb.tex\n");
  int mark = Mark();
  Configure("[TNS]\nls-R=" + one + ";" + two + ";" + Tree() + "/three\n[common]\n");
  EXPECT_EQ(Roots(), (std::vector<std::string>{one + "/", two + "/"}));
  // The absolute folder lies outside the root of its ls-R: only a root that covers the search
  // folder opens the database, and then its every entry counts.
  EXPECT_EQ(Lookup("abs.tex", elsewhere), "(null)");
  // The root one/ covers this directory, so the database is searched, but its single entry lies in
  // the other folder and does not match. That gives "", while the lookup before it found no
  // covering root and gave "(null)".
  EXPECT_EQ(Lookup("abs.tex", one + "/x//"), "");
  EXPECT_EQ(Lookup("b.tex", two), two + "/b.tex");
  EXPECT_TRUE(Logged(mark, "WARNING: There is no alias file(s): " + one + "/Aliases[.ini]"));
  // Only existing folders enter the ls-R format, so the third one is not even tried.
  EXPECT_FALSE(LoggedStart(mark, "WARNING: There is no file: " + Tree() + "/three"));

  mark = Mark();
  // This folder exists, so it passes into the ls-R format, but it holds no database file. Nothing
  // is loaded, both table slots stay 0, and the roots of the configuration before are gone too:
  // b.tex, found a moment ago, is now "(null)".
  std::string empty = MakeDir("empty");
  Configure("[TNS]\nls-R=" + empty + "\n");
  EXPECT_TRUE(Logged(mark, "WARNING: There is no file: " + empty + "/ls-R"));
  EXPECT_EQ(tns::GetSlot(tns::kSlotLsrTable), 0);
  EXPECT_EQ(tns::GetSlot(tns::kSlotAliasTable), 0);
  EXPECT_EQ(Lookup("b.tex", two), "(null)");
}

TEST_F(Databases, ADatabaseLeavesRoomInTheCache) {
  // Most of the cache is taken already; the database loads what fits and leaves the rest.
  std::string t = MakeDir("big");
  std::string lsr = "./:\n";
  for (int i = 0; i < 100000; i++) lsr += "file" + std::to_string(i) + ".tex\n";
  testsupport::WriteFile(t + "/ls-R", lsr);
  MakeFile("big/file0.tex");
  Configure("[s]\nk=v\n");
  {
    tns::CacheLock lock;
    // The arena grows up towards the pool, so the free room is the distance between the two tops.
    // Taking all but (3 << 20) / 2 = 1,572,864 bytes leaves 1.5 MiB, too little for 100000 names
    // and the reserve the loader has to keep.
    int32_t room = tns::GetSlot(tns::kSlotPoolTop) - tns::GetSlot(tns::kSlotArenaTop);
    ASSERT_NE(tns::Alloc(room - (3 << 20) / 2), tns::kAllocFailed);
    // LoadLsR is called directly here and not through Configure, so the test supplies the table
    // that receives the names. It comes out of the same 1.5 MiB.
    tns::SetSlot(tns::kSlotLsrTable, tns::NewTable(15991));
    int mark = Mark();
    // Running out of room is logged as an error, yet the load still counts as a success, because
    // the names that did fit are usable.
    EXPECT_TRUE(tns::LoadLsR((t + "/ls-R").c_str(), false));
    EXPECT_TRUE(LoggedStart(mark, "ERROR: The cache is too small for the whole file-name database: "));
    // At least 1 MiB less 2048 bytes, or 1,046,528 bytes, must remain. The table and the names
    // together may thus use at most 526,336 of the bytes left above.
    EXPECT_GE(tns::GetSlot(tns::kSlotPoolTop) - tns::GetSlot(tns::kSlotArenaTop), (1 << 20) - 2048);
  }
  EXPECT_EQ(Lookup("file0.tex", t), t + "/file0.tex");
  EXPECT_EQ(Lookup("file99999.tex", t), "");
  EXPECT_EQ(Value("s", "k"), "v");  // values still find room
}

TEST_F(Databases, PathMatchAndRootCoverage) {
  // A pattern names folders, and the last part of the path is the file, which the pattern must not
  // reach. "//" stands for any number of folders, including none. In "/t/a/b/a/b/x.tfm" against
  // "/t//a/b/" the first a/b still has folders after it, so the matcher has to go back and try the
  // second one.
  struct Match {
    const char* path;
    const char* pattern;
    bool matches;
  } matches[] = {
      {"/t/fonts/cmr10.tfm", "/t/fonts/", true},
      {"/t/fonts/cmr10.tfm", "/t/fonts", true},              // the separator after the folder is optional
      {"/t/fonts/tfm/cmr10.tfm", "/t/fonts/", false},        // not in that very folder
      {"/t/fonts/cmr10.tfm", "/t/fonts//", true},            // "//" at depth 0
      {"/t/fonts/tfm/cmr10.tfm", "/t/fonts//", true},        // ... 1
      {"/t/fonts/tfm/public/cm/cmr10.tfm", "/t/fonts//", true},  // ... 3
      {"/t/fonts/tfm/public/cm/cmr10.tfm", "/t//cm/", true},      // "//" in the middle
      {"/t/fonts/tfm/public/cm/cmr10.tfm", "/t//tfm//", true},    // two of them
      {"/t/fonts/tfm/public/cm/cmr10.tfm", "/t//vf//", false},
      {"/t/fonts/tfm/public/cm/cmr10.tfm", "/t//public/", false},  // below public/, not in it
      {"/t/a/b/a/b/x.tfm", "/t//a/b/", true},                      // the later of two candidates
      {"/T/Fonts/CMR10.TFM", "/t/fonts/", true},                   // case
      {"\\t\\fonts\\cmr10.tfm", "/t/fonts/", true},                // separators
      {"/t/fonts\\tfm/cmr10.tfm", "\\t\\fonts\\\\", true},
      {"/t/fontsx/cmr10.tfm", "/t/fonts/", false},
      {"/t/fon", "/t/fonts/", false},                              // the path ends first
      {":pkg:/tex/latex/x.sty", ":*:/tex/latex//", true},          // packages are not compared
      {":pkg:/tex/latex/x.sty", ":other:/tex/latex/", true},
      {":pkg:/tex/plain/x.sty", ":*:/tex/latex//", false},
  };
  for (const Match& m : matches) EXPECT_EQ(tns::PathMatch(m.path, m.pattern), m.matches) << m.path << " ~ " << m.pattern;

  // Many "//" over a long path end in time.
  std::string path, pattern;
  // The pattern asks for fifty "a" folders with "//" between them and then a "b" that the path of
  // 200 "a" folders does not have. A matcher that tried each way of placing the fifty among the
  // 200 would practically never finish; there is no time limit here, so such a matcher shows as a
  // test that hangs.
  for (int i = 0; i < 200; i++) path += "/a";
  path += "/x.tfm";
  for (int i = 0; i < 50; i++) pattern += "/a/";
  pattern += "/b/";
  EXPECT_FALSE(tns::PathMatch(path.c_str(), pattern.c_str()));

  // Coverage is decided by whole folders, so texmf/ does not cover texmf-dist/, and a parent of
  // the root is not covered either. The root ":*:" stands for package directories and covers no
  // ordinary path, nor the other way round.
  struct Cover {
    const char* root;
    const char* directory;
    bool covers;
  } covers[] = {
      {"/usr/share/texmf/", "/usr/share/texmf/fonts//", true},
      {"/usr/share/texmf/", "/usr/share/texmf/", true},
      {"/usr/share/texmf/", "/usr/share/texmf-dist/fonts//", false},
      {"/usr/share/texmf/", "/usr/share/", false},
      {"/USR/share\\texmf/", "/usr/SHARE/texmf/fonts", true},
      {":*:", ":pkg:/tex//", true},
      {":*:", "/usr/share/texmf/", false},
      {"/usr/share/texmf/", ":*:/fonts//", false},
  };
  for (const Cover& c : covers) EXPECT_EQ(tns::RootCovers(c.root, c.directory), c.covers) << c.root << " " << c.directory;
}

// Adds a package index to the ls-R tests. An index has the form of an ls-R file with ":package:"
// lines in between, each naming the package of the folders after it.
class NetworkIndex : public Databases {
 protected:
  // A tree with an ls-R and an index of packages at the given path below the installation.
  std::string Prepare(const std::string& indexPath, const std::string& setupIni) {
    // The tree holds just fonts/a.tfm. None of the files named in the index are created, so a hit
    // on one of them cannot come from the disk. With an empty setupIni no SETUP.INI is written,
    // which leaves the index at its default place.
    std::string t = MakeDir("net");
    MakeFile("net/fonts/a.tfm");
    testsupport::WriteFile(t + "/ls-R", "./fonts:\na.tfm\n");
    if (!setupIni.empty()) testsupport::WriteFile(Root() + "/SETUP.INI", setupIni);
    testsupport::WriteFile(indexPath,
                           "% packages\n:amsfonts:\n./fonts/tfm/ams:\nmsam10.tfm\n:cm-super:\n./fonts/type1/cms:\nsfrm1000.pfb\n");
    return t;
  }
};

TEST_F(NetworkIndex, LoadedFromSetupIniAndAddedToTexmf) {
  std::string t = Prepare(Root() + "/Update/ls-R.net", "");
  int mark = Mark();
  // Neither the tree nor /nowhere has a fonts/tfm folder, so of the three members TEXMF ends up
  // with, just ":*:" can survive in the tfm format.
  Configure("[TNS]\nls-R=" + t + "\ntfm=$TEXMF/fonts/tfm//\n[common]\nTEXMF={" + t + ",/nowhere}\n");
  // The default place: "%s\Update\ls-R.net" with the installation's folder.
  EXPECT_TRUE(Logged(mark, "Checking Network TEXMF Index=" + Root() + "/Update/ls-R.net"));
  EXPECT_TRUE(Logged(mark, "Loading Network TEXMF Index=" + Root() + "/Update/ls-R.net"));
  EXPECT_STREQ(tns::StringAt(tns::GetSlot(tns::kSlotNetIndex)), (Root() + "/Update/ls-R.net").c_str());
  EXPECT_EQ(Roots(), (std::vector<std::string>{t + "/", ":*:"}));
  EXPECT_EQ(Value("common", "TEXMF"), "{" + t + ",/nowhere,:*:}");
  EXPECT_TRUE(Logged(mark, "Set TEXMF = {" + t + ",/nowhere,:*:}"));
  // Network entries are answers from the index itself, whatever the package.
  EXPECT_EQ(Paths("tfm"), (std::vector<std::string>{":*:/fonts/tfm//"}));
  // The question is asked with ":*:", but the answer carries the package that really holds the
  // file, so the caller learns where to get it.
  EXPECT_EQ(Lookup("msam10.tfm", ":*:/fonts/tfm//"), ":amsfonts:/fonts/tfm/ams/msam10.tfm");
  EXPECT_EQ(Lookup("sfrm1000.pfb", ":*:/fonts/type1//"), ":cm-super:/fonts/type1/cms/sfrm1000.pfb");
  EXPECT_EQ(Lookup("sfrm1000.pfb", ":*:/fonts/tfm//"), "");
}

TEST_F(NetworkIndex, TheIndexPathIsNeverAFormat) {
  // A configured name full of printf directives is taken as plain text around each "%s".
  std::string index = Root() + "/Update/net %d %n %x %%.idx";
  // Only "%s" is replaced, by the installation's folder, and the backslashes become slashes. "%d",
  // "%n" and "%x" stay as written and "%%" stays two signs, where printf would make it one and
  // look for arguments that were not passed.
  std::string t = Prepare(index, "[Info]\nTEXMFNETMAP=%s\\Update\\net %d %n %x %%.idx\n");
  Configure("[TNS]\nls-R=" + t + "\n[common]\nTEXMF=" + t + "\n");
  EXPECT_STREQ(tns::StringAt(tns::GetSlot(tns::kSlotNetIndex)), index.c_str());

  // An empty value switches the index off.
  testsupport::WriteFile(Root() + "/SETUP.INI", "[Info]\nTEXMFNETMAP=\n");
  Configure("[TNS]\nls-R=" + t + "\n[common]\nTEXMF=" + t + "\n");
  // The index file is still on disk, so it is the empty setting that switches it off. This differs
  // from having no setting, where the default place is used. TEXMF then keeps its plain value,
  // without braces.
  EXPECT_EQ(tns::GetSlot(tns::kSlotNetIndex), 0);
  EXPECT_EQ(Value("common", "TEXMF"), t);
}

TEST_F(NetworkIndex, TexmfRewriteForEveryShapeOfValue) {
  std::string t = Prepare(Root() + "/Update/ls-R.net", "");
  // If one brace group spans the whole value, ",:*:" goes in before its closing brace; otherwise
  // the value is wrapped in a new group. Ending with "}" is not enough: "/a;{x,/b}" becomes
  // "{/a;{x,/b},:*:}", because its group does not start at the front. Members ":*:" already
  // present end up as a single one.
  struct Case {
    std::string before, after;
  } cases[] = {
      {"{" + t + ",/b}", "{" + t + ",/b,:*:}"},
      {t, "{" + t + ",:*:}"},                         // not a group: wrapped
      {"{" + t + ",/b}/x", "{{" + t + ",/b}/x,:*:}"},  // ends with no group
      {"/a;{" + t + ",/b}", "{/a;{" + t + ",/b},:*:}"},  // ends with a group that is not the whole
      {"{" + t + ",:*:}", "{" + t + ",:*:}"},          // already there: not doubled
      {"{" + t + ",:*:,:*:}", "{" + t + ",:*:}"},
      {"{}", "{,:*:}"},
  };
  for (const Case& c : cases) {
    Configure("[TNS]\nls-R=" + t + "\n[common]\nTEXMF=" + c.before + "\n");
    EXPECT_EQ(Value("common", "TEXMF"), c.after) << c.before;
    // The rewrite lives in the cache only.
    EXPECT_EQ(testsupport::ReadFile(common_).find(":*:}") != std::string::npos, c.before.find(":*:") != std::string::npos);
  }
  // No TEXMF at all: nothing to extend, and that is said.
  int mark = Mark();
  Configure("[TNS]\nls-R=" + t + "\n");
  EXPECT_EQ(Value("common", "TEXMF"), "(null)");
  EXPECT_TRUE(LoggedStart(mark, "WARNING: TEXMF is not set"));
}

TEST_F(NetworkIndex, TwoRestartsGiveTheSameFormats) {
  std::string t = Prepare(Root() + "/Update/ls-R.net", "");
  // These folders must exist, because ordinary paths enter a format only if they are there. With
  // them both formats have a disk entry as well as a network one to compare.
  MakeDir("net/fonts/tfm");
  MakeDir("net/tex/latex");
  // The user's file holds a TEXMF that an earlier rewrite could have written back.
  Configure("[TNS]\nls-R=" + t + "\ntfm=$TEXMF/fonts/tfm//+.tfm\nsty=$TEXMF/tex/latex//+.sty\n[common]\nTEXMF=" + t +
                "\n",
            "[common]\nTEXMF={" + t + ",:*:}\n");
  // Collects all that a restart could change: the TEXMF value, the expanded paths of three formats
  // and the roots, in order. The prefixes tell apart equal paths from different formats.
  auto snapshot = [&] {
    std::vector<std::string> all{Value("common", "TEXMF")};
    for (const char* f : {"tfm", "sty", "ls-R"})
      for (const std::string& p : Paths(f)) all.push_back(std::string(f) + " " + p);
    for (const std::string& r : Roots()) all.push_back("root " + r);
    return all;
  };
  std::vector<std::string> first = snapshot();
  // A restart reads the files again and repeats the rewrite of TEXMF. If that added a second ":*:"
  // or reordered anything, the snapshot would differ from the first. The second restart catches a
  // change that shows one round later.
  tns::Restart();
  EXPECT_EQ(snapshot(), first);
  tns::Restart();
  EXPECT_EQ(snapshot(), first);
  EXPECT_EQ(first[0], "{" + t + ",:*:}");
  EXPECT_NE(std::find(first.begin(), first.end(), "tfm :*:/fonts/tfm//"), first.end());
}

class Mirrors : public Databases {};

// A mirror line maps a source folder to the folder for its copies, and "-" means that files stay
// where they are. The first line that covers the path decides, so the keep line has to stand
// before the one for all of src.
TEST_F(Mirrors, CopiesStayInsideTheMirror) {
  std::string src = MakeDir("src"), cache = Tree() + "/deep/er/cache";
  MakeFile("src/fonts/a.tfm", "font a");
  MakeFile("src/keep/b.tfm", "font b");
  MakeFile("src/user/c.tfm", "font c");
  MakeFile("outside.tfm", "outside");
  Configure("[Mirrors]\n" + src + "/keep=-\n" + src + "=$CACHE\n[common]\nCACHE=" + cache + "\n",
            "[Mirrors]\n" + src + "/user=-\n");
  // The cases run in order and build on each other: the last one expects cache/fonts/a.tfm to
  // exist, which the first one has copied there. In the '..' case the source file does exist, so
  // it is refused for its path and not for a missing file.
  struct Case {
    const char* what;
    std::string path, result, copied;
  } cases[] = {
      {"copied below the mirror", src + "/fonts/a.tfm", cache + "/fonts/a.tfm", "font a"},
      {"a '-' mirror listed first keeps its sub-tree", src + "/keep/b.tfm", src + "/keep/b.tfm", ""},
      {"the user's mirrors come first", src + "/user/c.tfm", src + "/user/c.tfm", ""},
      {"'..' never leaves the mirror", src + "/fonts/../../outside.tfm", src + "/fonts/../../outside.tfm", ""},
      {"no mirror covers it", Tree() + "/outside.tfm", Tree() + "/outside.tfm", ""},
      {"a prefix that is no folder", src + "x/fonts/a.tfm", src + "x/fonts/a.tfm", ""},
      {"a file already in the mirror", cache + "/fonts/a.tfm", cache + "/fonts/a.tfm", "font a"},
  };
  for (const Case& c : cases) {
    char path[tns::kDBPathSize];
    // MirrorFile replaces the path in place with that of the copy, so it needs a writable buffer
    // with room for a longer path, not the table's own string.
    snprintf(path, sizeof path, "%s", c.path.c_str());
    int mark = Mark();
    tns::MirrorFile(path, sizeof path);
    EXPECT_EQ(std::string(path), c.result) << c.what;
    if (!c.copied.empty()) {
      EXPECT_EQ(testsupport::ReadFile(c.result), c.copied) << c.what;
    }
    // Picks the '..' case by the quote that starts its description. Rewording that text would
    // silently drop this check.
    if (c.what[0] == '\'') {
      EXPECT_TRUE(Logged(mark, "WARNING: the file will not be cached: " + c.path)) << c.what;
    }
  }
  // Without the check the '..' case would have written deep/er/outside.tfm.
  EXPECT_FALSE(fs::exists(Tree() + "/deep/er/outside.tfm"));
  // An unchanged path alone would not show that no copy was made, so the mirror is checked for the
  // two excluded folders as well.
  EXPECT_FALSE(fs::exists(cache + "/keep"));
  EXPECT_FALSE(fs::exists(cache + "/user"));

  int mark = Mark();
  char missing[tns::kDBPathSize];
  snprintf(missing, sizeof missing, "%s/fonts/none.tfm", src.c_str());
  // The mirror covers this path but there is nothing to copy. The path must come back unchanged
  // and must not point to a copy that was not made.
  tns::MirrorFile(missing, sizeof missing);
  EXPECT_EQ(std::string(missing), src + "/fonts/none.tfm");
  EXPECT_TRUE(Logged(mark, "WARNING: Can't open file: " + src + "/fonts/none.tfm"));
  EXPECT_TRUE(Logged(mark, "WARNING: the file will not be cached: " + src + "/fonts/none.tfm"));

  // A mirror folder that cannot be made.
  MakeFile("blocker", "a file, not a folder");
  // A plain file stands where the mirror needs a folder, so the folders below it cannot be made.
  // The path then stays that of the source, which the caller can still read.
  Configure("[Mirrors]\n" + src + "=" + Tree() + "/blocker/sub\n");
  mark = Mark();
  char a[tns::kDBPathSize];
  snprintf(a, sizeof a, "%s/fonts/a.tfm", src.c_str());
  tns::MirrorFile(a, sizeof a);
  EXPECT_EQ(std::string(a), src + "/fonts/a.tfm");
  EXPECT_TRUE(Logged(mark, "ERROR: Can't create directory for file: " + Tree() + "/blocker/sub/fonts/a.tfm"));
}

}  // namespace
