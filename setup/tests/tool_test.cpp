// vrptool against outside oracles: zlib's crc32 (python3), mktexlsr and kpathsea; the
// running-programs check against a program attached to the library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/cachekey.h"
#include "testsupport.h"
#include "vrp/index.h"
#include "vrp/setuplog.h"

namespace {

std::string Tool() { return testsupport::InstallationTree() + "/bin/vrptool"; }

// Returns vrptool's exit code, which the tests here expect to be 0 for success, 1 for input that
// fails and 2 for bad usage. The output string is emptied first, so one reused from call to call
// holds no text of an earlier run.
int RunTool(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv = {Tool()};
  argv.insert(argv.end(), args.begin(), args.end());
  if (out) out->clear();
  return testsupport::Run(argv, {}, out);
}

// The folders of an ls-R and their entries ("./" and "." both name the top folder).
std::map<std::string, std::set<std::string>> Folders(const std::string& text) {
  // Maps and sets leave out the order of the listing, so two ls-R files compare equal when they
  // name the same folders and entries, however each tool walked the disk.
  std::map<std::string, std::set<std::string>> folders;
  std::istringstream in(text);
  std::string line, current;
  // Until the first heading is seen nothing is stored, which drops the "% ls-R" line and
  // "/dev/null" at the top.
  bool started = false;
  while (std::getline(in, line)) {
    // A final colon is all that marks a heading: "./tex:" opens the folder "./tex". The test trees
    // must therefore hold no file whose name ends in a colon.
    if (!line.empty() && line.back() == ':') {
      current = line.substr(0, line.size() - 1);
      if (current == "." || current == "./") current = "./";
      // Naming the key creates it even when no entry follows, so an empty folder still counts in
      // the comparison.
      folders[current];
      started = true;
    } else if (started && !line.empty() && line != "." && line != "..") {
      folders[current].insert(line);
    }
  }
  return folders;
}

TEST(VrpTool, CrcAgainstZlib) {
  std::string dir = testsupport::MakeTempDir("vrpcrc");
  std::string file = dir + "/data";
  std::string data;
  // The largest product, 199999 * 7919 = 1583792081, still fits a 32-bit int. The cast keeps the
  // low byte: i = 1 gives 7919 >> 3 = 989, stored as 0xdd. Zero bytes and bytes above 0x7f both
  // occur.
  for (int i = 0; i < 200000; i++) data += static_cast<char>((i * 7919) >> 3);
  testsupport::WriteFile(file, data);
  std::string ours, oracle;
  ASSERT_EQ(RunTool({"crc", file}, &ours), 0);
  // The oracle prints the two 16-bit halves in hex without leading zeros, then the length: a CRC
  // of 0x00010002 would read "1-2 200000". The strings are compared whole, so vrptool must match
  // that form to the newline.
  ASSERT_EQ(testsupport::Run({"/usr/bin/python3", "-c",
                              "import sys,zlib;d=open(sys.argv[1],'rb').read();c=zlib.crc32(d);"
                              "print('%x-%x %d'%(c>>16,c&0xffff,len(d)))",
                              file},
                             {}, &oracle),
            0);
  EXPECT_EQ(ours, oracle);
  EXPECT_EQ(RunTool({"crc", dir + "/missing"}, &ours), 1);
  EXPECT_EQ(RunTool({"crc"}, &ours), 2);
  EXPECT_EQ(RunTool({"-h"}, &ours), 0);
  EXPECT_EQ(RunTool({"nonsense"}, &ours), 2);
  // Bad usage of every command is told apart from input that fails.
  const std::vector<std::string> usage[] = {{"index"},  {"ini", "x"},        {"groups"},      {"kib"},
                                            {"lsr"},    {"module"},          {"list"},        {"cat", "x"},
                                            {"pack", "x"}, {"line", "a", "b", "c"}, {"bundle", "a", "b"}, {"line", "a", "", "x3", "f"},
                                            {"bundle", "a", "b", "c", "noequals"}};
  // The argument count in the message tells apart two cases of one command, such as "line" with 4
  // and with 5 words.
  for (const auto& args : usage) EXPECT_EQ(RunTool(args, &ours), 2) << args[0] << " " << args.size();
  for (const char* command : {"crc", "index", "lsr", "module", "list", "cat", "pack", "bundle"})
    EXPECT_EQ(RunTool({command, "-h"}, &ours), 0) << command;
  testsupport::RemoveTree(dir);
}

TEST(VrpTool, LsRAsTheTeXToolsSeeIt) {
  std::string dir = testsupport::MakeTempDir("vrplsr");
  std::string ours = dir + "/ours", theirs = dir + "/theirs";
  // The same tree is made twice, since each tool writes its ls-R into the tree it lists. Parents
  // stand before children in the list because mkdir makes one level at a time; "" makes the root
  // itself.
  for (const std::string& root : {ours, theirs}) {
    for (const char* d : {"", "/tex", "/tex/latex", "/tex/latex/pkg", "/fonts", "/fonts/tfm", "/fonts/tfm/public",
                          "/doc", "/empty"})
      mkdir((root + d).c_str(), 0755);
    for (const char* f : {"/tex/latex/pkg/pkg.sty", "/tex/latex/pkg/pkg.cls", "/fonts/tfm/public/cmr10.tfm",
                          "/doc/README", "/top.cfg", "/tex/latex/pkg/with blank.tex"})
      testsupport::WriteFile(root + f, "x");
  }
  // A link back up the tree: listed, not followed again.
  ASSERT_EQ(symlink("..", (ours + "/tex/up").c_str()), 0);
  std::string out;
  ASSERT_EQ(RunTool({"lsr", ours}, &out), 0) << out;
  std::string text = testsupport::ReadFile(ours + "/ls-R");
  ASSERT_EQ(text.rfind("% ls-R -- filename database for kpathsea; do not change this line.\n/dev/null\n\n\n./:\n", 0),
            0u);
  EXPECT_NE(text.find("\n./empty:\n"), std::string::npos);
  EXPECT_NE(text.find("\n./tex:\n"), std::string::npos);
  // The slash after "up" matters: a heading such as "./tex/up/fonts:" would show that the walk
  // went on through the link.
  EXPECT_EQ(text.find("./tex/up/"), std::string::npos);
  // The other tree has no such link, so it goes and the database is written anew before the two
  // are compared.
  unlink((ours + "/tex/up").c_str());
  ASSERT_EQ(RunTool({"lsr", ours}, &out), 0) << out;
  text = testsupport::ReadFile(ours + "/ls-R");

  ASSERT_EQ(testsupport::Run({"/usr/bin/mktexlsr", "--quiet", theirs}, {}, &out), 0) << out;
  EXPECT_EQ(Folders(text), Folders(testsupport::ReadFile(theirs + "/ls-R")));

  // kpathsea finds every file through our database alone.
  for (const char* name : {"pkg.sty", "pkg.cls", "cmr10.tfm", "README", "top.cfg"}) {
    std::string found;
    // In kpathsea "!!" forbids searching the disk and "//" means all folders below, so a hit can
    // only come from the ls-R that TEXMFDBS points to. The font variables are there for cmr10.tfm.
    testsupport::Run({"/usr/bin/kpsewhich", name}, {"TEXINPUTS=!!" + ours + "//", "TEXMFDBS=" + ours,
                                                    "TEXFONTS=!!" + ours + "//", "TFMFONTS=!!" + ours + "//"},
                     &found);
    EXPECT_NE(found.find(ours + "/"), std::string::npos) << name << ": " << found;
  }
  EXPECT_EQ(RunTool({"lsr", dir + "/missing"}, &out), 1);

  // A tree whose folders hold one entry each lists in one order only: the whole file is fixed.
  std::string chain = dir + "/chain";
  for (const char* d : {"", "/a", "/a/b", "/a/b/c"}) mkdir((chain + d).c_str(), 0755);
  testsupport::WriteFile(chain + "/a/b/c/file.tex", "");
  mkdir((chain + "/ls-R").c_str(), 0755);  // in the way: the file cannot be made
  EXPECT_EQ(RunTool({"lsr", chain}, &out), 1);
  // rmdir removes only an empty folder, so this clears the way only if the failed run left nothing
  // inside.
  rmdir((chain + "/ls-R").c_str());
  ASSERT_EQ(RunTool({"lsr", chain}, &out), 0) << out;
  std::string listed = testsupport::ReadFile(chain + "/ls-R");
  // The ls-R file itself is made before the listing, so the top folder holds it and "a".
  std::string top = listed.substr(0, listed.find("\n./a:"));
  // Folder reading promises no order, so both orders of the two top entries are accepted.
  EXPECT_TRUE(top == "% ls-R -- filename database for kpathsea; do not change this line.\n/dev/null\n\n\n./:\nls-R\na\n" ||
              top == "% ls-R -- filename database for kpathsea; do not change this line.\n/dev/null\n\n\n./:\na\nls-R\n")
      << listed;
  // The cut falls before the newline that precedes "./a:", hence the leading newline here. A blank
  // line parts the folders and none follows the last.
  EXPECT_EQ(listed.substr(top.size()), "\n./a:\nb\n\n./a/b:\nc\n\n./a/b/c:\nfile.tex\n");
  testsupport::RemoveTree(dir);
}

// Real TeX Live folders: the same folders and entries as mktexlsr writes, and every file found.
TEST(VrpTool, LsROfTeXLiveFolders) {
  std::string dir = testsupport::MakeTempDir("vrplsrtl");
  const char* texlive = "/usr/share/texlive/texmf-dist";
  std::string out;
  // Copies are used so that no ls-R is written into the system's own TeX tree.
  for (const std::string& tree : {dir + "/ours", dir + "/theirs"}) {
    ASSERT_EQ(testsupport::Run({"/bin/mkdir", "-p", tree + "/tex/latex", tree + "/fonts/tfm/public"}, {}, &out), 0);
    ASSERT_EQ(testsupport::Run({"/bin/cp", "-r", std::string(texlive) + "/tex/latex/tools", tree + "/tex/latex/"}, {}, &out), 0)
        << out;
    ASSERT_EQ(testsupport::Run({"/bin/cp", "-r", std::string(texlive) + "/fonts/tfm/public/amsfonts",
                                tree + "/fonts/tfm/public/"},
                               {}, &out),
              0)
        << out;
  }
  ASSERT_EQ(RunTool({"lsr", dir + "/ours"}, &out), 0) << out;
  ASSERT_EQ(testsupport::Run({"/usr/bin/mktexlsr", "--quiet", dir + "/theirs"}, {}, &out), 0) << out;
  auto ours = Folders(testsupport::ReadFile(dir + "/ours/ls-R"));
  EXPECT_EQ(ours, Folders(testsupport::ReadFile(dir + "/theirs/ls-R")));
  size_t files = 0;
  std::vector<std::string> names;
  for (const auto& [folder, entries] : ours)
    if (folder.find("/tools") != std::string::npos)
      for (const auto& e : entries)
        if (e.size() > 4 && e.compare(e.size() - 4, 4, ".sty") == 0) names.push_back(e);
  // Guards against a listing with few or no names, for which the checks below would prove little.
  ASSERT_GT(names.size(), 20u);
  std::vector<std::string> argv = {"/usr/bin/kpsewhich"};
  argv.insert(argv.end(), names.begin(), names.end());
  out.clear();
  // kpsewhich prints one path for each name it finds and fails if one is not found; the line count
  // below must equal the number of names asked for.
  ASSERT_EQ(testsupport::Run(argv, {"TEXINPUTS=!!" + dir + "/ours//", "TEXMFDBS=" + dir + "/ours"}, &out), 0) << out;
  std::istringstream found(out);
  for (std::string line; std::getline(found, line); files++)
    EXPECT_EQ(line.rfind(dir + "/ours/tex/latex/tools/", 0), 0u) << line;
  EXPECT_EQ(files, names.size());
  testsupport::RemoveTree(dir);
}

TEST(VrpTool, IndexIniAndKib) {
  std::string dir = testsupport::MakeTempDir("vrpidx");
  testsupport::WriteFile(dir + "/ls-R.net", "%base=http://x\n%mandatory=a\n:a:tex:1.5:2:100:1-2:b\n./tex:\nf\n");
  testsupport::WriteFile(dir + "/SETUP.INI", "[Installed]\na.vrp=1.5,1\n");
  std::string out;
  ASSERT_EQ(RunTool({"index", "-c", dir + "/SETUP.INI", dir + "/ls-R.net"}, &out), 0);
  // The index line's name gains ".vrp", while 1.5, 100, 1-2 and b come through as written. The 51
  // equals the bytes of the first three lines, 15 + 13 + 23, which is where "./tex:" begins.
  EXPECT_NE(out.find("pkg a.vrp|tex|1|2|1|1.5|100|1-2|51|b|\n"), std::string::npos) << out;
  EXPECT_NE(out.find("base 0 http://x\nbase 1 \n"), std::string::npos);
  EXPECT_NE(out.find("current http://x\nfixed a.vrp 1\nresult 1\n"), std::string::npos);
  EXPECT_EQ(RunTool({"index", dir + "/none"}, &out), 1);
  testsupport::WriteFile(dir + "/x.ini", "[S]\r\na = 1\r\nb=2\r\n");
  ASSERT_EQ(RunTool({"ini", dir + "/x.ini", "S"}, &out), 0);
  // The key list keeps the blank before "=", so the first key is "a ". Length 5 is "a " and "b"
  // with one terminator each: 3 + 2.
  EXPECT_NE(out.find("a \nb\nlength 5\n"), std::string::npos) << out;
  ASSERT_EQ(RunTool({"ini", dir + "/x.ini", "S", "a"}, &out), 0);
  // Asking for "a" finds nothing because the key kept its blank; with --disk the same question
  // below yields the value 1.
  EXPECT_NE(out.find("\nlength 0\n"), std::string::npos) << out;
  ASSERT_EQ(RunTool({"ini", "--disk", dir + "/x.ini", "S", "a"}, &out), 0);
  EXPECT_NE(out.find("1\nlength 1\n"), std::string::npos) << out;
  // Groups through the tool, with names relative to the current folder.
  testsupport::WriteFile(dir + "/g.net", ":base::0.5:2:1:0-0\n:ams::0.5:1:1:0-0\n");
  testsupport::WriteFile(dir + "/S.INI", "[Installed]\nbase.vrp=1,2\nams.vrp=1,1\n");
  testsupport::WriteFile(dir + "/g.ini", "[Groups]\nMain=\n[Main]\nCore=*base.vrp,ams.vrp\n");
  // The folder and the tool's path reach the shell as $0 and $1, so blanks in them need no further
  // quoting.
  ASSERT_EQ(testsupport::Run({"/bin/sh", "-c", "cd \"$0\" && \"$1\" groups g.ini -c S.INI -i g.net", dir, Tool()}, {},
                             &out),
            0)
      << out;
  // The star of "*base.vrp" is not part of the printed name. Both packages are under [Installed],
  // with the same 2 and 1 as in the index, and no update is reported.
  EXPECT_NE(out.find("group Main|Core|base.vrp,ams.vrp|required=1|complete=1|selected=1|update=0\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("selected 1024\n"), std::string::npos) << out;
  ASSERT_EQ(RunTool({"kib", "1023"}, &out), 0);
  EXPECT_NE(out.find("1023 KiB\n"), std::string::npos);
  EXPECT_EQ(RunTool({"kib", "x"}, &out), 2);
  testsupport::RemoveTree(dir);
}

}  // namespace


namespace {

// A real program of an installation, attached to its shared cache through the library: the
// package manager sees it run, under the key both compute alike.
TEST(RunningPrograms, AProgramOfTheInstallation) {
  testsupport::Installation inst = testsupport::MakeInstallation("vrprun", {"tnsmsg"});
  std::string key;
  ASSERT_EQ(testsupport::Run({inst.bin + "/tnsmsg", "key"}, inst.Environment(), &key), 0) << key;
  // The key is computed from the folder with its closing slash, and the program must arrive at the
  // same one, or the check below would look in the wrong place.
  EXPECT_EQ(key, platform::CacheKey(inst.root + "/bin/") + "\n");
  vrp::Setup().installDir = inst.root;
  // Checked before the start, so that the later result can only be due to the child.
  EXPECT_EQ(vrp::Check_Running_Programs(), nullptr);
  testsupport::Child child = testsupport::Start({inst.bin + "/tnsmsg", "stay", "3"}, inst.Environment());
  std::string line;
  // Waits for the child's first line; checking straight after the start could come before it has
  // attached.
  ASSERT_TRUE(testsupport::ReadLine(child, line));
  EXPECT_EQ(line.rfind("staying", 0), 0u) << line;
  EXPECT_NE(vrp::Check_Running_Programs(), nullptr);
  EXPECT_EQ(testsupport::Finish(child, nullptr), 0);
  // Finish has waited for the child to end, so this shows that an ended program is no longer
  // reported.
  EXPECT_EQ(vrp::Check_Running_Programs(), nullptr);
  testsupport::RemoveTree(inst.root);
}

}  // namespace
