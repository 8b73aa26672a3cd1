// Buffer files through edithost: real TeX sources loaded and saved byte for byte, backups, the
// auto-save copy, line marks, reloading, and saves that fail or are killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "host.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using edittest::Contains;
using edittest::Edit;
using edittest::Lines;

namespace {

const char kLatex[] = "/usr/share/texlive/texmf-dist/tex/latex";

std::string Fresh(const std::string& name) {
  std::string dir = edittest::Dir() + name + "/";
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// TeX Live's own sources: the LaTeX base classes and packages, and some with tabs.
std::vector<std::string> RealSources() {
  std::vector<std::string> files;
  for (const char* f : {"base/article.cls", "base/latex.ltx", "base/ltnews.cls", "base/doc.sty", "base/inputenc.sty"})
    if (fs::exists(std::string(kLatex) + "/" + f)) files.push_back(std::string(kLatex) + "/" + f);
  int tabbed = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(kLatex, ec); it != fs::recursive_directory_iterator() && tabbed < 4;
       it.increment(ec)) {
    if (!it->is_regular_file() || it->path().extension() != ".sty" || it->file_size() > 400000) continue;
    std::string text = testsupport::ReadFile(it->path().string());
    if (text.find('\t') != std::string::npos && text.find('\r') == std::string::npos) {
      files.push_back(it->path().string());
      tabbed++;
    }
  }
  return files;
}

TEST(Files, RealSourcesRoundTripByteForByte) {
  std::vector<std::string> sources = RealSources();
  ASSERT_GE(sources.size(), 3u) << "TeX Live's LaTeX sources are missing";
  std::string dir = Fresh("roundtrip");
  std::string code = "/BackupCopies -1 setoptparam ";
  std::vector<std::string> copies;
  int k = 0;
  for (const std::string& s : sources) {
    std::string text = testsupport::ReadFile(s);
    std::string lf = dir + std::to_string(k) + "-" + fs::path(s).filename().string();
    testsupport::WriteFile(lf, text);
    copies.push_back(lf);
    // The same text with CR LF line ends.
    std::string crlf;
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    std::string w = dir + std::to_string(k++) + "-crlf-" + fs::path(s).filename().string();
    testsupport::WriteFile(w, crlf);
    copies.push_back(w);
  }
  for (const std::string& c : copies)
    // An edit and its undoing make the buffer modified; the save then writes the text back.
    code += "(" + c + ") loadbuffer pop bufferflags 2 or setbufferflags savebuffer ";
  auto run = Edit(code);
  EXPECT_EQ(run.status, 0) << run.out;
  for (size_t i = 0; i < copies.size(); i++) {
    std::string original = i % 2 == 0 ? testsupport::ReadFile(sources[i / 2]) : "";
    if (i % 2 == 1)
      for (char c : testsupport::ReadFile(sources[i / 2])) {
        if (c == '\n') original += '\r';
        original += c;
      }
    EXPECT_TRUE(testsupport::ReadFile(copies[i]) == original) << copies[i];
  }
}

TEST(Files, EditsOfATabbedFileKeepItsTabs) {
  std::string dir = Fresh("tabs");
  std::string file = dir + "t.tex";
  testsupport::WriteFile(file, "a\tb\n\tindented line\nlast\n");
  auto run = Edit("/BackupCopies -1 setoptparam (" + file + ") loadbuffer pop 1 0 (x) insert pop pop 1 line P savebuffer");
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"(x\tindented line)"})) << run.out;
  EXPECT_EQ(testsupport::ReadFile(file), "a\tb\nx\tindented line\nlast\n");
}

TEST(Files, BackupNames) {
  std::string dir = Fresh("backup");
  std::string file = dir + "a.tex";
  testsupport::WriteFile(file, "one\n");
  // Time-stamped: made once per run; a second save makes none.
  auto run = Edit("(" + file + ") loadbuffer pop 0 0 (x) insert pop pop savebuffer 0 0 (y) insert pop pop savebuffer");
  EXPECT_EQ(run.status, 0) << run.out;
  std::vector<std::string> backups;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("a.tex.Backup-", 0) == 0) backups.push_back(e.path().filename().string());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(testsupport::ReadFile(dir + backups[0]), "one\n");
  EXPECT_EQ(testsupport::ReadFile(file), "yxone\n");
  // BackupCopies 0: named after the process, replacing an old one of that name.
  std::string dir0 = Fresh("backup0");
  std::string f0 = dir0 + "b.tex";
  testsupport::WriteFile(f0, "old\n");
  run = Edit("/BackupCopies 0 setoptparam (" + f0 + ") loadbuffer pop 0 0 (n) insert pop pop savebuffer");
  int found = 0;
  for (auto& e : fs::directory_iterator(dir0)) {
    std::string name = e.path().filename().string();
    if (name.rfind("b.tex.Backup-", 0) == 0) {
      found++;
      EXPECT_EQ(name.find_first_not_of("0123456789", 13), std::string::npos) << name;
    }
  }
  EXPECT_EQ(found, 1);
}

TEST(Files, AutoSaveOfferWithBothAnswers) {
  std::string dir = Fresh("autosave");
  std::string file = dir + "c.tex";
  for (bool yes : {false, true}) {
    testsupport::WriteFile(file, "file text\n");
    testsupport::WriteFile(file + "-AutoSave", "recovered text\n");
    std::vector<std::string> extra;
    if (yes) extra.push_back("--yes");
    auto run = Edit("(" + file + ") loadbuffer pop 0 line P bufferflags 2 and P", extra);
    EXPECT_TRUE(Contains(run.out, "AutoRecovery Save: Scrivon or Windows system has been damaged")) << run.out;
    auto lines = Lines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[lines.size() - 2], yes ? "(recovered text)" : "(file text)");
    EXPECT_EQ(lines.back(), yes ? "2" : "0");
  }
  // Saving the recovered text removes the copy once the file holds it.
  auto run = Edit("/BackupCopies -1 setoptparam (" + file + ") loadbuffer pop savebuffer", {"--yes"});
  EXPECT_EQ(testsupport::ReadFile(file), "recovered text\n");
  EXPECT_FALSE(fs::exists(file + "-AutoSave"));
}

TEST(Files, LineMarksByLogicalLinesAlsoInADottedFolder) {
  std::string dir = Fresh("marks.d");
  std::string file = dir + "paper.tex";
  std::string text;
  for (int i = 0; i < 8; i++) text += "line " + std::to_string(i) + "\n";
  testsupport::WriteFile(file, text);
  // Lines 5 and 6 form one logical line; the marker on 6 is written for logical line 5.
  auto run = Edit("/BackupCopies -1 setoptparam (" + file + ") loadbuffer pop 5 6 setlinemarker 1 5 setlinewrap "
                  "3 6 setlinemarker bufferflags 2 or setbufferflags savebuffer");
  EXPECT_EQ(run.status, 0) << run.out;
  std::string ddf = testsupport::ReadFile(dir + "paper.ddf");
  EXPECT_TRUE(Contains(ddf, "[LineMarks]")) << ddf;
  EXPECT_TRUE(Contains(ddf, "tex=3:5;")) << ddf;
  EXPECT_FALSE(fs::exists(edittest::Dir() + "marks.ddf"));
  // Reading puts the marker on the logical line's first buffer line.
  run = Edit("(" + file + ") loadbuffer pop 5 linemarker P 6 linemarker P");
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"3", "0"})) << run.out;
  // A buffer without markers removes its stale entry.
  run = Edit("/BackupCopies -1 setoptparam (" + file + ") loadbuffer pop 0 5 setlinemarker bufferflags 2 or setbufferflags savebuffer");
  EXPECT_FALSE(Contains(testsupport::ReadFile(dir + "paper.ddf"), "tex=")) << testsupport::ReadFile(dir + "paper.ddf");
  // A file without a dot of its own: the side file is the name with ".ddf", the key ".".
  std::string plain = dir + "README";
  testsupport::WriteFile(plain, "a\nb\n");
  run = Edit("/BackupCopies -1 setoptparam (" + plain + ") loadbuffer pop 9 1 setlinemarker bufferflags 2 or setbufferflags savebuffer");
  EXPECT_TRUE(Contains(testsupport::ReadFile(dir + "README.ddf"), ".=9:1;"));
  // A bad symbol in the value is reported and skipped.
  testsupport::WriteFile(dir + "paper.ddf", "[LineMarks]\ntex=2:1;x4:3;\n");
  run = Edit("(" + file + ") loadbuffer pop 1 linemarker P 3 linemarker P");
  EXPECT_TRUE(Contains(run.out, "ERROR: Invalid LineMark symbol: x4:3;")) << run.out;
  EXPECT_EQ(Lines(run.out).back(), "4");
}

TEST(Files, ReloadFromTheFirstDifferenceUndoneByUndo) {
  std::string dir = Fresh("reload");
  std::string file = dir + "r.tex";
  std::string text;
  for (int i = 0; i < 300; i++) text += "line " + std::to_string(i) + "\n";
  testsupport::WriteFile(file, text);
  std::string changed = text.substr(0, text.find("line 200")) + "LINE 200 changed\nnew end\n";
  std::string changedFile = dir + "r.new";
  testsupport::WriteFile(changedFile, changed);
  // Lines before the difference keep their bodies (a marker set on line 199 survives); undo brings
  // the old text back; the cursor behind the difference moves to it.
  auto run = Edit("(" + file + ") loadbuffer pop 0 0 0 0 20 0 attachview 250 3 setcursor 7 199 setlinemarker "
                  "(" + file + ") deletefile (" + changedFile + ") (" + file + ") renamefile reloadbuffer P bufferlength P 200 line P "
                  "199 linemarker P getcursor P P undo P pop pop bufferlength P 200 line P");
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"true", "202", "(LINE 200 changed)", "7", "0", "200", "true",
                                                       "300", "(line 200)"}))
      << run.out;
  // A modified buffer asks first; No keeps the edits.
  testsupport::WriteFile(file, text);
  testsupport::WriteFile(changedFile, changed);
  run = Edit("(" + file + ") loadbuffer pop 0 0 (edit) insert pop pop (" + file + ") deletefile (" + changedFile +
             ") (" + file + ") renamefile reloadbuffer P 0 line P");
  EXPECT_TRUE(Contains(run.out, "File Changed: The file")) << run.out;
  EXPECT_EQ(Lines(run.out).back(), "(editline 0)");
  // An empty file on disk never empties the buffer.
  testsupport::WriteFile(file, text);
  run = Edit("(" + file + ") loadbuffer pop (" + file + ") (w) file closefile reloadbuffer P bufferlength P");
  auto lines = Lines(run.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), (std::vector<std::string>{"false", "300"})) << run.out;
}

TEST(Files, AFailedWriteKeepsTheFileAndTheModifiedFlag) {
  std::string dir = Fresh("fsize");
  std::string file = dir + "big.tex";
  std::string text(20000, 'a');
  text += "\n";
  testsupport::WriteFile(file, text);
  std::vector<std::string> argv = {"/usr/bin/prlimit", "--fsize=4096", edittest::Program(), "-q", "-c",
                                   "/BackupCopies -1 setoptparam (" + file +
                                       ") loadbuffer pop 0 0 (b) insert pop pop { savebuffer } stopped "
                                       "{ $error /errorname get == } if (\\n) print bufferflags 2 and =="};
  std::string out;
  int status = testsupport::Run(argv, edittest::Environment(), &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(Contains(out, "/ioerror")) << out;
  EXPECT_TRUE(Contains(out, "\n2")) << out;
  EXPECT_TRUE(testsupport::ReadFile(file) == text);
  int others = 0;
  for (auto& e : fs::directory_iterator(dir)) others += e.path().filename() != "big.tex";
  EXPECT_EQ(others, 0) << "the temporary file stays behind";
}

TEST(Files, SavesKilledAtRandomMomentsLoseNothing) {
  std::string dir = Fresh("crash");
  std::string file = dir + "huge.tex";
  // 20 MB: lines of two kinds, so that old and new text differ all through.
  std::string oldText, newText;
  for (int i = 0; oldText.size() < 20'000'000; i++) oldText += "old line " + std::to_string(i) + " of the text\n";
  testsupport::WriteFile(file, oldText);
  std::mt19937 random(44);
  int killed = 0;
  for (int round = 0; round < 6; round++) {
    std::string before = testsupport::ReadFile(file);
    // Saves over and over, each writing a different first line.
    std::string code = "/BackupCopies 2 setoptparam (" + file + ") loadbuffer pop 1 1 50 { pop 0 0 (x) insert pop pop savebuffer } for";
    testsupport::Child child = testsupport::Start({edittest::Program(), "-q", "-c", code}, edittest::Environment(), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 1500));
    kill(child.pid, SIGKILL);
    std::string out;
    int status = testsupport::Finish(child, &out);
    if (status < 0) killed++;
    std::string now = testsupport::ReadFile(file);
    // The file is a whole text: the old one or one with n more x in front.
    size_t xs = now.find_first_not_of('x');
    ASSERT_NE(xs, std::string::npos);
    EXPECT_TRUE(now.compare(xs, std::string::npos, oldText) == 0) << "round " << round;
    // Every backup is a whole earlier text.
    for (auto& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      if (name.find(".Backup-") == std::string::npos) continue;
      std::string b = testsupport::ReadFile(e.path().string());
      size_t bx = b.find_first_not_of('x');
      EXPECT_TRUE(bx != std::string::npos && b.compare(bx, std::string::npos, oldText) == 0) << name;
    }
    (void)before;
  }
  EXPECT_GT(killed, 0);
  // The next save removes the temporary files that the killed ones left.
  auto run = Edit("/BackupCopies -1 setoptparam (" + file + ") loadbuffer pop 0 0 (y) insert pop pop savebuffer");
  for (auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    EXPECT_FALSE(name.size() > 5 && name.compare(name.size() - 5, 5, ".save") == 0) << name;
  }
}

}  // namespace
