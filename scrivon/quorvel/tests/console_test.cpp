// quorvel's console commands: the dump, the save and its refusals, the code-page commands, usage.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "quorvel_tests.h"
#include "testsupport.h"

namespace {

// Runs the console program with args, replaces *out with what it printed and returns its exit
// status. Most of the cases below look for error text in this capture too; where only the dump
// itself may count, they call QuorvelOutput instead.
int Quorvel(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv = {QuorvelProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  out->clear();
  // The option turns off the leak check of a sanitizer build, whose report at exit would change
  // both the captured text and the status.
  return testsupport::Run(argv, {"ASAN_OPTIONS=detect_leaks=0"}, out);
}

// Its standard output alone.
int QuorvelOutput(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv = {QuorvelProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  out->clear();
  // Start and Finish are used apart, not Run, because Start takes the switch that leaves the error
  // stream out of the capture; Finish then gathers the output and gives the status.
  testsupport::Child child = testsupport::Start(argv, {"ASAN_OPTIONS=detect_leaks=0"}, false);
  return testsupport::Finish(child, out);
}

}  // namespace

TEST(QuorvelConsole, DumpEscapesAndOrders) {
  std::string dir = testsupport::MakeTempDir("quorvel-console");
  std::string bib = dir + "/a.bib";
  testsupport::WriteFile(bib,
                         "@comment{c\tone}\n@preamble{\"P\" # mac}\n@string{jan={January}}\n"
                         "@Article{k1, title = {A\\\\B \x01}, month = jan # \" 1\"}\n@misc{,x}\n");
  std::string out;
  EXPECT_EQ(Quorvel({"--dump", bib, dir + "/missing.bib"}, &out), 1);
  EXPECT_NE(out.find("file\t" + bib + "\tentries\t1\tstrings\t1\tcomments\t1\terrors\t1\twarnings\t0\treadonly\t0\n"
                     "comment\tc\\tone\n"
                     "preamble\tP\\r\\n\\x02mac\\x05\\r\\n\n"
                     "string\tjan\tJanuary\n"
                     "entry\tarticle\tk1\n"
                     "field\ttitle\tA\\\\\\\\B \\x01\n"
                     "field\tmonth\t\\x02jan\\x05 1\n"
                     "message\tSYNTAX ERROR: line 5: "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("file\t" + dir + "/missing.bib\tfailed\n"), std::string::npos);
  testsupport::RemoveTree(dir);
}

// Files beyond the few parsed ahead, a missing one among them: one dump gives what the dumps
// of each file give, in the order named.
TEST(QuorvelConsole, DumpOfManyFilesKeepsTheirOrder) {
  const std::string beebe = "/usr/share/texlive/texmf-dist/bibtex/bib/beebe/";
  std::vector<std::string> files;
  for (const char* name : {"font", "typeset", "missing", "texbook1", "texbook2", "serif", "type"})
    files.push_back(beebe + name + ".bib");
  std::string whole, one, each;
  // The missing third file makes the status 1, yet the files after it must still be dumped.
  EXPECT_EQ(QuorvelOutput([&] {
              std::vector<std::string> args = {"--dump"};
              args.insert(args.end(), files.begin(), files.end());
              return args;
            }(),
                    &whole),
            1);
  // The statuses are ignored here, since the missing file fails on its own too. Only standard
  // output is joined, so error text can't get between the pieces.
  for (const std::string& file : files) {
    QuorvelOutput({"--dump", file}, &one);
    each += one;
  }
  EXPECT_TRUE(whole == each) << "the dumps differ";  // megabytes: no diff printed
  // Equality alone would also hold if both ways of dumping left the missing file out without a
  // word.
  EXPECT_NE(whole.find("file\t" + beebe + "missing.bib\tfailed\n"), std::string::npos);
}

TEST(QuorvelConsole, SaveWritesAndRefuses) {
  std::string dir = testsupport::MakeTempDir("quorvel-console");
  std::string good = dir + "/good.bib", broken = dir + "/broken.bib";
  // Quotes around the value and a CRLF line end differ from the form the program writes, so the
  // comparison after the save shows that the file was really rewritten.
  testsupport::WriteFile(good, "@misc{k, title=\"t\"}\r\n");
  std::string frank = testsupport::ReadFile("/usr/share/texlive/texmf-dist/bibtex/bib/frankenstein/frankenstein.bib");
  ASSERT_FALSE(frank.empty());
  testsupport::WriteFile(broken, frank);
  std::string out;
  // One refusal makes the status 1 but doesn't keep the other file from being saved.
  EXPECT_EQ(Quorvel({"--save", good, broken}, &out), 1);
  EXPECT_NE(out.find("saved\t" + good + "\t" + good + ".Backup-"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: ReadOnly Bib-file: " + broken), std::string::npos) << out;
  EXPECT_EQ(testsupport::ReadFile(good), "@misc{k,\n\ttitle = {t}\n}\n");
  // A refused file must keep its bytes, and the listing below shows that no backup of it was made
  // either.
  EXPECT_EQ(testsupport::ReadFile(broken), frank);
  std::string listing;
  testsupport::Run({"/bin/ls", dir}, {}, &listing);
  EXPECT_EQ(listing.find("broken.bib.Backup"), std::string::npos) << listing;
  testsupport::RemoveTree(dir);
}

TEST(QuorvelConsole, CodePageCommands) {
  std::string out;
  ASSERT_EQ(Quorvel({"--code-pages"}, &out), 0);
  // rfind with position 0 matches only at the start, so this entry has to be the first line.
  EXPECT_EQ(out.rfind("CP1250\tANSI - Central European\n", 0), 0u);
  EXPECT_NE(out.find("CP21866\tUkrainian (KOI8-U)\n"), std::string::npos);
  // One line for each code page; adding or dropping a page changes this number.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 51);
  ASSERT_EQ(Quorvel({"--code-page", "cp437"}, &out), 0);
  // One line for each byte value, 00 to FF. The name was given in lower case and is still found.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 256);
  EXPECT_NE(out.find("41 U+0041\n"), std::string::npos);
  EXPECT_NE(out.find("82 U+00E9\n"), std::string::npos);
  // The output splits as E9, 80, 02, 6A 61 6E, 05, FF. The guillemets become the macro marks 02
  // and 05, not their CP1252 bytes AB and BB, and the last character, which CP1252 lacks, becomes
  // FF.
  ASSERT_EQ(Quorvel({"--encode", "CP1252", "\u00e9\u20ac\u00abjan\u00bb\u4e00"}, &out), 0);
  EXPECT_EQ(out, "E980026A616E05FF\n");
  EXPECT_EQ(Quorvel({"--code-page", "UTF-8"}, &out), 1);
  EXPECT_NE(out.find("ERROR: Can't select unknown encoding: UTF-8"), std::string::npos);
  EXPECT_EQ(Quorvel({"--encode", "nope", "x"}, &out), 1);
}

TEST(QuorvelConsole, Usage) {
  std::string out;
  EXPECT_EQ(Quorvel({"-h"}, &out), 0);
  EXPECT_NE(out.find("usage: quorvel"), std::string::npos);
  EXPECT_EQ(Quorvel({"--help"}, &out), 0);
  // Status 2 stands for a wrong command line, including a command without its argument; work that
  // was tried and failed gives 1, as in the cases above.
  EXPECT_EQ(Quorvel({"--dump"}, &out), 2);
  EXPECT_EQ(Quorvel({"--bogus"}, &out), 2);
  EXPECT_EQ(Quorvel({"--code-page"}, &out), 2);
  // The programs beside it answer -h as well.
  std::string folder = QuorvelProgram().substr(0, QuorvelProgram().rfind('/') + 1);
  // The folder keeps its final slash, so a program name can be added directly. Each usage text
  // must be the very start of the output, with nothing printed before it.
  for (const char* program : {"quorvel-window", "quorvel-parser"}) {
    out.clear();
    EXPECT_EQ(testsupport::Run({folder + program, "-h"}, {"ASAN_OPTIONS=detect_leaks=0"}, &out), 0) << program;
    EXPECT_EQ(out.rfind(std::string("usage: ") + program, 0), 0u) << out;
  }
}

// The console commands need nothing of the window; the window's words without its program beside
// the console program give a clear error.
TEST(QuorvelConsole, WithoutTheWindowProgram) {
  // Only the console program is put into this installation, so a dump must work alone and a window
  // word must fail.
  testsupport::Installation inst = testsupport::MakeInstallation("quorvel-alone", {"quorvel"}, "[memory]\n");
  std::string out;
  std::string bib = WriteTemp("quorvel-alone", "a.bib", "@misc{k, title={T}}\n");
  EXPECT_EQ(testsupport::Run({inst.bin + "/quorvel", "--dump", bib}, {"ASAN_OPTIONS=detect_leaks=0"}, &out), 0) << out;
  EXPECT_NE(out.find("entry\tmisc\tk\n"), std::string::npos) << out;
  // Both options and a plain word such as refs are handed to the window program, and the error
  // names the full path that was tried.
  for (const char* word : {"--dump-windows", "-dx", "refs"}) {
    EXPECT_EQ(testsupport::Run({inst.bin + "/quorvel", word}, {"ASAN_OPTIONS=detect_leaks=0"}, &out), 1) << word;
    EXPECT_NE(out.find("quorvel: the window program " + inst.bin + "/quorvel-window could not be started"), std::string::npos) << out;
  }
  testsupport::RemoveTree(inst.root);
}
