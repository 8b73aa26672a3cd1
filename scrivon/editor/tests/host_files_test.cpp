// Buffer files through edithost: real TeX sources loaded and saved byte for byte, backups, the
// auto-save copy, line marks, reloading, and saves that fail or are killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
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
  std::vector<uintmax_t> inodes;
  for (const std::string& c : copies) {
    // Marked modified, the buffer is written back whole.
    code += "(" + c + ") loadbuffer pop bufferflags 2 or setbufferflags savebuffer ";
    struct stat st;
    stat(c.c_str(), &st);
    inodes.push_back(st.st_ino);
  }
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
    struct stat st;
    stat(copies[i].c_str(), &st);
    EXPECT_NE(st.st_ino, inodes[i]) << copies[i] << " was not written";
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
  fs::permissions(file, fs::perms(0640));
  // Time-stamped: made once per run; a second save makes none.
  auto run = Edit("(" + file + ") loadbuffer pop bufferfileinfo P pop 0 0 (x) insert pop pop savebuffer 0 0 (y) insert pop pop "
                  "savebuffer bufferfileinfo P pop");
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"4", "6"})) << run.out;
  EXPECT_EQ(run.status, 0) << run.out;
  std::vector<std::string> backups;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("a.tex.Backup-", 0) == 0) backups.push_back(e.path().filename().string());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(testsupport::ReadFile(dir + backups[0]), "one\n");
  EXPECT_EQ(testsupport::ReadFile(file), "yxone\n");
  // The saved file keeps its mode.
  EXPECT_EQ(static_cast<int>(fs::status(file).permissions() & fs::perms::all), 0640);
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
  // The installation's shared cache is made by a run without the limit (it is larger than it).
  Edit("");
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
  // 20 MB in 200,000 lines of 100 bytes (within the line limit, so the buffer is writable).
  std::string oldText;
  for (int i = 0; oldText.size() < 20'000'000; i++) {
    std::string line = "old line " + std::to_string(i) + " of the text ";
    line.resize(99, '.');
    oldText += line + "\n";
  }
  testsupport::WriteFile(file, oldText);
  std::mt19937 random(44);
  int killed = 0;
  size_t mostSaves = 0;
  for (int round = 0; round < 5; round++) {
    // Saves over and over, each writing a different first line.
    std::string code = "/BackupCopies 2 setoptparam (" + file + ") loadbuffer pop 1 1 50 { pop 0 0 (x) insert pop pop savebuffer } for";
    testsupport::Child child = testsupport::Start({edittest::Program(), "-q", "-c", code}, edittest::Environment(), true);
    // The kill falls among the saves: once the first one shows (the file grew), a random moment
    // later.  Loading takes its time on a busy machine.
    uintmax_t size = fs::file_size(file);
    for (int wait = 0; wait < 3000; wait++) {
      std::error_code ec;
      if (fs::file_size(file, ec) != size && !ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 900));
    kill(child.pid, SIGKILL);
    std::string out;
    int status = testsupport::Finish(child, &out);
    if (status < 0) killed++;
    std::string now = testsupport::ReadFile(file);
    // The file is a whole text: the old one or one with n more x in front.
    size_t xs = now.find_first_not_of('x');
    ASSERT_NE(xs, std::string::npos);
    EXPECT_TRUE(now.compare(xs, std::string::npos, oldText) == 0) << "round " << round;
    mostSaves = std::max(mostSaves, xs);
    // Every backup is a whole earlier text.
    for (auto& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      if (name.find(".Backup-") == std::string::npos) continue;
      std::string b = testsupport::ReadFile(e.path().string());
      size_t bx = b.find_first_not_of('x');
      EXPECT_TRUE(bx != std::string::npos && b.compare(bx, std::string::npos, oldText) == 0) << name;
    }
  }
  EXPECT_GT(killed, 0);
  // Saves did happen before the kills (each one adds an x).
  EXPECT_GT(mostSaves, 0u);
  // The next save removes the temporary files that the killed ones left.
  auto run = Edit("/BackupCopies -1 setoptparam (" + file + ") loadbuffer pop 0 0 (y) insert pop pop savebuffer");
  for (auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    EXPECT_FALSE(name.size() > 5 && name.compare(name.size() - 5, 5, ".save") == 0) << name;
  }
}

}  // namespace

namespace {

TEST(Files, LoadsThatStopEarlyLeaveTheBufferReadOnly) {
  std::string dir = Fresh("cut");
  std::string longLine = dir + "long.tex";
  std::string text = "first\n" + std::string(40000, 'q') + "\nlast\n";
  testsupport::WriteFile(longLine, text);
  std::string many = dir + "many.tex";
  testsupport::WriteFile(many, std::string(261890, '\n'));
  for (const std::string& file : {longLine, many}) {
    auto run = Edit("(" + file + ") loadbuffer pop bufferflags 4 and P 0 0 (x) { insert } E clear "
                    "bufferflags 2 or setbufferflags { savebuffer } E");
    auto lines = Lines(run.out);
    EXPECT_TRUE(Contains(run.out, "I can't load entire file: " + file)) << run.out;
    ASSERT_GE(lines.size(), 5u) << run.out;
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
              (std::vector<std::string>{"4", "/protectedbuffer", "3", "/invalidaccess", "0"}))
        << run.out;
  }
  EXPECT_TRUE(testsupport::ReadFile(longLine) == text);
  EXPECT_EQ(testsupport::ReadFile(many).size(), 261890u);
}

TEST(Files, AMissingFileAndAnEmptyOne) {
  std::string dir = Fresh("missing");
  std::string file = dir + "new.tex";
  auto run = Edit("(" + file + ") loadbuffer P bufferflags 8 and P bufferlength P 0 0 (text) insert pop pop savebuffer");
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"true", "8", "0"})) << run.out;
  // A new file takes the buffer defaults' line ends (CR LF unless the script changes them).
  EXPECT_EQ(testsupport::ReadFile(file), "text\r\n");
  std::string empty = dir + "empty.tex";
  testsupport::WriteFile(empty, "");
  run = Edit("/BackupCopies -1 setoptparam (" + empty + ") loadbuffer pop bufferlength P bufferflags 2 or setbufferflags savebuffer");
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"0"})) << run.out;
  EXPECT_EQ(testsupport::ReadFile(empty), "");
}

}  // namespace
