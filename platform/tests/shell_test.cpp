/*
 * Runs the shell functions against a private desktop: small scripts take the place of xdg-open,
 * lp, xdg-mime and the applications, and environment variables point the code at them. The
 * recording scripts append a line to a log, so a test starts an operation through Run and then
 * compares both the result code and the exact arguments and folder logged. Programs started
 * without waiting need LogAfterStart, while refused operations must leave the log empty. The later
 * tests call the parsing functions directly, without scripts or a log.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.h"
#include "testsupport.h"

namespace {

using namespace platform;

// Every stand-in writes one line to the log: its name, its arguments after '|', and the folder
// it ran in.
const char* kRecord =
    "{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf '|%s' \"$a\"; done; printf '|cwd=%s\\n' \"$PWD\"; } "
    ">> \"$SHELL_TEST_LOG\"\n";

// xdg-open and lp end with the code in <name>.exit when that file exists, and keep running for a
// while when <name>.hang does.
const char* kVerdict =
    "if [ -f \"$SHELL_TEST_DIR/${0##*/}.exit\" ]; then read code < \"$SHELL_TEST_DIR/${0##*/}.exit\"; exit $code; fi\n"
    "if [ -f \"$SHELL_TEST_DIR/${0##*/}.hang\" ]; then exec /bin/sleep 2; fi\n"
    "exit 0\n";

// Answers by the name's suffix alone and writes nothing to the log. The text/plain answer carries
// a charset parameter, which has to be cut off before the type can match an association. Queries
// other than filetype exit with 1, so a default application can only come from the association
// files.
const char* kXdgMime =
    "case \"$1 $2\" in\n"
    "  'query filetype') case \"$3\" in\n"
    "      *.pdf) echo application/pdf;; *.txt) echo 'text/plain; charset=utf-8';; *.tex) echo text/x-tex;;\n"
    "      *.zip) echo application/zip;; *.png) echo image/png;; *.odd) echo 'not a type';;\n"
    "      *.hid) echo application/x-hidden;;\n"
    "      *) echo application/octet-stream;; esac;;\n"
    "  *) exit 1;;\n"
    "esac\n";

// The fixture works through environment variables, which belong to the whole process, so tests
// using it must not run at the same time in one process. Folders and scripts are made anew for
// each test, which may therefore delete or replace them.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("shell");
    bin_ = dir_ + "/bin";
    docs_ = dir_ + "/docs";
    std::string apps = dir_ + "/share/applications";
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(docs_);
    std::filesystem::create_directories(apps + "/vendor");
    // Recording comes before the verdict, so a call is logged even when the script then fails or
    // hangs.
    Program("xdg-open", std::string(kRecord) + kVerdict);
    Program("lp", std::string(kRecord) + kVerdict);
    Program("xdg-mime", kXdgMime);
    Program("viewer", kRecord);
    Program("editor", kRecord);
    Program("tool", kRecord);
    // The second Exec line belongs to another group and must be ignored; taking it would give the
    // program "other", which is not in bin_.
    testsupport::WriteFile(apps + "/viewer.desktop",
                           "# a comment\n[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer --open %f\n"
                           "[Desktop Action x]\nExec=other %f\n");
    // An entry in a subfolder is known by an id with '-' for the '/': vendor/editor.desktop is
    // vendor-editor.desktop in the association files. The -n shows in the log that the Exec line
    // was really used.
    testsupport::WriteFile(apps + "/vendor/editor.desktop", "[Desktop Entry]\nType=Application\nExec=\"editor\" -n %U\n");
    testsupport::WriteFile(apps + "/missing.desktop", "[Desktop Entry]\nType=Application\nExec=notinstalled %f\n");
    testsupport::WriteFile(apps + "/hidden.desktop", "[Desktop Entry]\nType=Application\nHidden=true\nExec=viewer %f\n");
    // The desktop's choices, the user's file before the system's; a default that is not installed
    // gives way to the next, an id that is no plain file name counts as not installed.
    std::filesystem::create_directories(dir_ + "/config");
    std::filesystem::create_directories(dir_ + "/system");
    // For PDF the default must win over the added association, and the key's capitals must not
    // matter, so the viewer is expected and not the editor. For text/plain, gone.desktop has no
    // entry and the search moves on to vendor-editor.desktop.
    testsupport::WriteFile(dir_ + "/config/mimeapps.list",
                           "[Added Associations]\napplication/pdf=editor.desktop;\n"
                           "[Default Applications]\n# the viewer\nApplication/PDF=viewer.desktop\n"
                           "text/plain=gone.desktop;vendor-editor.desktop;other.desktop;\n"
                           "image/png=../../evil.desktop\napplication/zip=missing.desktop\n");
    // The PDF line here must lose to the user's file. The type application/x-hidden has no other
    // association, so its hidden entry leaves it without an application.
    testsupport::WriteFile(dir_ + "/system/mimeapps.list",
                           "[Default Applications]\napplication/pdf=hidden.desktop\napplication/x-hidden=hidden.desktop\n");
    // The documents share one content, so only the name can tell their types apart.
    for (const char* doc : {"report.pdf", "notes.txt", "paper.tex", "archive.zip", "picture.png", "strange.odd", "secret.hid"})
      testsupport::WriteFile(docs_ + "/" + doc, "%PDF- not really\n");

    // PATH holds nothing but bin_, so the machine's own xdg-open or lp cannot be started by name.
    // For the same reason the scripts name /bin/sh and /bin/sleep by their full paths.
    Set("PATH", bin_);
    Set("XDG_DATA_HOME", dir_ + "/share");
    // This folder is never created, which keeps the machine's installed desktop entries out of the
    // lookup.
    Set("XDG_DATA_DIRS", dir_ + "/nothing");
    Set("XDG_CONFIG_HOME", dir_ + "/config");
    Set("XDG_CONFIG_DIRS", dir_ + "/system");
    Set("XDG_CURRENT_DESKTOP", "");
    Set("SHELL_TEST_LOG", dir_ + "/log");
    Set("SHELL_TEST_DIR", dir_);
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value.first) setenv(name.c_str(), value.second.c_str(), 1);
      else unsetenv(name.c_str());
    }
    testsupport::RemoveTree(dir_);
  }

  void Set(const std::string& name, const std::string& value) {
    const char* old = getenv(name.c_str());
    // The bool tells a variable that was unset from one that was set but empty; TearDown needs it
    // to choose between unsetenv and setenv.
    saved_.emplace_back(name, std::make_pair(old != nullptr, std::string(old ? old : "")));
    setenv(name.c_str(), value.c_str(), 1);
  }
  // The execute permission is part of the setup: without it the file would not count as a program
  // in PATH.
  void Program(const std::string& name, const std::string& body) {
    std::string path = bin_ + "/" + name;
    testsupport::WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
  }
  void Flag(const std::string& file, const std::string& text = "") { testsupport::WriteFile(dir_ + "/" + file, text); }

  // A log that does not exist reads as no lines, which is how a test sees that nothing was
  // started.
  std::vector<std::string> Log() {
    std::vector<std::string> lines;
    std::ifstream in(dir_ + "/log");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("xdg-mime", 0) != 0) lines.push_back(line);  // the queries are not what is checked
    return lines;
  }
  // Programs started without waiting write their line a little later.
  std::vector<std::string> LogAfterStart(size_t lines) {
    // Looks every 10 ms, at most 500 times, so it gives up after about five seconds. It then
    // returns whatever is there, and the caller's comparison reports a line that never came.
    for (int i = 0; i < 500 && Log().size() < lines; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Log();
  }
  // Removing a file that does not exist is no error here, so a loop may clear the log before its
  // first case.
  void ClearLog() { std::filesystem::remove(dir_ + "/log"); }

  // Programs are refused unless the caller asks for them, so a test that expects one to run has to
  // pass true.
  int Run(const char* op, const std::string& file, const std::string& directory = "", bool programs = false,
          const std::string& parameters = "", ShellOutcome* outcome = nullptr) {
    ShellRequest r;
    r.operation = op;
    r.file = file;
    r.directory = directory;
    r.parameters = parameters;
    r.allowPrograms = programs;
    return ShellExecute(r, outcome);
  }

  std::string dir_, bin_, docs_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

TEST_F(Shell, OpenAndExploreThroughXdgOpen) {
  struct Case {
    const char* op;
    std::string file;
    std::string directory;
    int result;
    std::string logged;  // the one line the stand-ins write, empty for none
  };
  // With no directory given, the helper is expected to run in the test's own current folder.
  std::string cwd = std::filesystem::current_path().string();
  // An empty operation means open, and capitals do not matter. A relative name is joined to the
  // directory and '\\' becomes '/', but ".." is kept: "..\\docs\\report.pdf" in bin_ is passed as
  // bin_/../docs/report.pdf. An absent file in an existing folder gives kShellFileNotFound, while
  // an absent folder gives kShellPathNotFound. Of the addresses, https and mailto pass and the
  // other schemes are refused before any helper starts.
  const Case cases[] = {
      {"open", docs_ + "/report.pdf", "", kShellOk, "xdg-open|" + docs_ + "/report.pdf|cwd=" + cwd},
      {"", "report.pdf", docs_, kShellOk, "xdg-open|" + docs_ + "/report.pdf|cwd=" + docs_},
      {"OPEN", "report.pdf", docs_, kShellOk, "xdg-open|" + docs_ + "/report.pdf|cwd=" + docs_},
      {"open", "..\\docs\\report.pdf", bin_, kShellOk, "xdg-open|" + bin_ + "/../docs/report.pdf|cwd=" + bin_},
      {"open", docs_, "", kShellOk, "xdg-open|" + docs_ + "|cwd=" + cwd},
      {"explore", docs_, "", kShellOk, "xdg-open|" + docs_ + "|cwd=" + cwd},
      {"open", "https://example.org/a?b=c&d", "", kShellOk, "xdg-open|https://example.org/a?b=c&d|cwd=" + cwd},
      {"open", "mailto:someone@example.org", "", kShellOk, "xdg-open|mailto:someone@example.org|cwd=" + cwd},
      {"open", "javascript:alert(1)", "", kShellNoAssociation, ""},
      {"open", "ms-settings:privacy", "", kShellNoAssociation, ""},
      {"explore", "https://example.org", "", kShellNoAssociation, ""},
      {"explore", docs_ + "/report.pdf", "", kShellNoAssociation, ""},
      {"explore", docs_ + "/none", "", kShellFileNotFound, ""},
      {"open", "missing.pdf", docs_, kShellFileNotFound, ""},
      {"open", docs_ + "/nofolder/missing.pdf", "", kShellPathNotFound, ""},
      {"open", "report.pdf", docs_ + "/nofolder", kShellPathNotFound, ""},
      {"open", "", "", kShellFileNotFound, ""},
      {"properties", docs_ + "/report.pdf", "", kShellNoAssociation, ""},
      {"find", docs_, "", kShellNoAssociation, ""},
      {"frobnicate", docs_ + "/report.pdf", "", kShellNoAssociation, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.file);
    ClearLog();
    ShellOutcome outcome;
    EXPECT_EQ(Run(c.op, c.file, c.directory, false, "", &outcome), c.result) << outcome.note;
    EXPECT_EQ(outcome.result, c.result);
    // The log can be read at once, because the call waits for xdg-open's exit status before it
    // returns.
    std::vector<std::string> log = Log();
    if (c.logged.empty()) {
      EXPECT_TRUE(log.empty());
      // A refusal must also say why in the note.
      EXPECT_FALSE(outcome.note.empty());
    } else {
      EXPECT_EQ(log, std::vector<std::string>{c.logged});
    }
  }
}

TEST_F(Shell, AFileNameIsNeverACommand) {
  // Shell syntax, an option-like start and quotes in a name stay one argument of xdg-open.
  const std::string names[] = {"-rf; touch PWNED #.pdf", "$(touch PWNED).pdf", "`touch PWNED`.pdf",
                               "a \"b\" 'c' & d | e > f.pdf", "--help"};
  for (const std::string& name : names) {
    testsupport::WriteFile(docs_ + "/" + name, "x");
    ClearLog();
    EXPECT_EQ(Run("open", name, docs_), kShellOk) << name;
    // The recorder puts '|' before every argument, so a name split at its spaces would show up as
    // extra fields. Joining the name to the folder also keeps "--help" from being read as an
    // option, since the argument then starts with '/'.
    EXPECT_EQ(Log(), std::vector<std::string>{"xdg-open|" + docs_ + "/" + name + "|cwd=" + docs_});
  }
  EXPECT_FALSE(std::filesystem::exists(docs_ + "/PWNED"));
  EXPECT_FALSE(std::filesystem::exists("PWNED"));
  // A document with execute permission but no program's header is opened, not run.
  std::string doc = docs_ + "/report.pdf";
  chmod(doc.c_str(), 0755);
  ClearLog();
  EXPECT_EQ(Run("open", doc, "", true), kShellOk);
  EXPECT_EQ(Log(), std::vector<std::string>{"xdg-open|" + doc + "|cwd=" + std::filesystem::current_path().string()});
  // A document named like a program of PATH is the document.
  testsupport::WriteFile(docs_ + "/tool", "a document");
  ClearLog();
  EXPECT_EQ(Run("open", "tool", docs_, true), kShellOk);
  EXPECT_EQ(Log(), std::vector<std::string>{"xdg-open|" + docs_ + "/tool|cwd=" + docs_});
}

TEST_F(Shell, TheHelpersVerdict) {
  struct Case {
    const char* exitCode;
    int result;
  };
  // Only status 2 is reported as an absent file; the other failures all become
  // kShellNoAssociation.
  const Case cases[] = {{"0", kShellOk}, {"1", kShellNoAssociation}, {"2", kShellFileNotFound},
                        {"3", kShellNoAssociation}, {"4", kShellNoAssociation}};
  for (const Case& c : cases) {
    Flag("xdg-open.exit", std::string(c.exitCode) + "\n");
    ShellOutcome outcome;
    EXPECT_EQ(Run("open", docs_ + "/report.pdf", "", false, "", &outcome), c.result) << c.exitCode;
    if (c.result != kShellOk) {
      // The note must carry the helper's exit status, since several of them share one result code.
      EXPECT_NE(outcome.note.find(c.exitCode), std::string::npos) << outcome.note;
    }
  }
  // The script looks at the .exit file before the .hang file, so leaving this one would end the
  // helper with 4 and it would never hang.
  std::filesystem::remove(dir_ + "/xdg-open.exit");

  // A helper that keeps running has found its application.
  Flag("xdg-open.hang");
  ShellRequest r;
  r.file = docs_ + "/report.pdf";
  // The request is filled in by hand because Run has no argument for the waiting time. The helper
  // sleeps for 2 s and the call may wait 100 ms; the limit of 1500 ms leaves room for a slow
  // machine and still proves that the call did not wait for the helper to end.
  r.waitMs = 100;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ShellExecute(r), kShellOk);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  std::filesystem::remove(dir_ + "/xdg-open.hang");

  // No xdg-open at all.
  std::filesystem::remove(bin_ + "/xdg-open");
  ShellOutcome outcome;
  EXPECT_EQ(Run("open", docs_ + "/report.pdf", "", false, "", &outcome), kShellNoAssociation);
  EXPECT_NE(outcome.note.find("xdg-open"), std::string::npos);
}

TEST_F(Shell, ProgramsRunOnlyWhenAllowed) {
  std::string tool = bin_ + "/tool";
  ShellOutcome outcome;
  EXPECT_EQ(Run("open", tool, docs_, false, "a b", &outcome), kShellAccessDenied);
  EXPECT_TRUE(outcome.argv.empty());
  // A program is started without waiting, so an immediate look could miss one that was started
  // wrongly. The pause gives it time to write its line.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Log().empty());

  // Parameters are split by the command-line rules of the scripts' system, never by a shell.
  EXPECT_EQ(Run("open", tool, docs_, true, "\"two words\" plain \"q\\\"uote\" $(x);y", &outcome), kShellOk);
  EXPECT_EQ(outcome.argv, (std::vector<std::string>{tool, "two words", "plain", "q\"uote", "$(x);y"}));
  EXPECT_EQ(LogAfterStart(1), std::vector<std::string>{"tool|two words|plain|q\"uote|$(x);y|cwd=" + docs_});

  // A program's name of the scripts' system is found in PATH; runas runs it as the user.
  struct Case {
    const char* op;
    const char* file;
    int result;
  };
  // TOOL.EXE finds bin_/tool, so the lookup drops the extension and folds the case. The full path,
  // not the name given, is expected as the first argument.
  const Case cases[] = {{"open", "TOOL.EXE", kShellOk},    {"", "tool.exe", kShellOk},
                        {"runas", "tool", kShellOk},       {"runas", "notthere", kShellFileNotFound},
                        {"open", "notthere.exe", kShellFileNotFound}};
  for (const Case& c : cases) {
    ClearLog();
    EXPECT_EQ(Run(c.op, c.file, "", true, "x", &outcome), c.result) << c.file;
    if (c.result != kShellOk) continue;
    EXPECT_EQ(outcome.argv, (std::vector<std::string>{tool, "x"}));
    if (std::string(c.op) == "runas") {
      // The result alone does not show that runas gave no higher rights, so the note has to
      // mention elevation.
      EXPECT_NE(outcome.note.find("elevation"), std::string::npos);
    }
    // Waiting here keeps this program's late line from landing in the log after the next case has
    // cleared it.
    LogAfterStart(1);
  }
  // runas of a document is refused: it names no program.
  EXPECT_EQ(Run("runas", docs_ + "/report.pdf", "", true), kShellAccessDenied);
  // A program that cannot start: unreadable parameters, or not executable by the system.
  EXPECT_EQ(Run("open", tool, "", true, "bad\x01line"), kShellBadFormat);
  // Program is called for the execute permission it sets, and the next line replaces the header.
  // The script file exists, but the system cannot find its interpreter and reports that as an
  // absent file, hence kShellFileNotFound.
  Program("broken", "");
  testsupport::WriteFile(bin_ + "/broken", "#!/nonexistent/interpreter\n");
  EXPECT_EQ(Run("open", bin_ + "/broken", "", true), kShellFileNotFound);
}

TEST_F(Shell, EditAndPrint) {
  struct Case {
    const char* op;
    const char* file;
    int result;
    std::string logged;
  };
  // Type text/x-tex has no default of its own, yet edit falls back to the editor of text/plain. A
  // PDF has a default viewer but is no text, so edit refuses it. Print hands PDF, image and text
  // files to lp and refuses the archive.
  const Case cases[] = {
      {"edit", "notes.txt", kShellOk, "editor|-n|" + docs_ + "/notes.txt|cwd=" + docs_},
      {"edit", "paper.tex", kShellOk, "editor|-n|" + docs_ + "/paper.tex|cwd=" + docs_},
      {"edit", "report.pdf", kShellNoAssociation, ""},
      {"edit", "missing.txt", kShellFileNotFound, ""},
      {"print", "report.pdf", kShellOk, "lp|" + docs_ + "/report.pdf|cwd=" + docs_},
      {"print", "picture.png", kShellOk, "lp|" + docs_ + "/picture.png|cwd=" + docs_},
      {"print", "notes.txt", kShellOk, "lp|" + docs_ + "/notes.txt|cwd=" + docs_},
      {"print", "archive.zip", kShellNoAssociation, ""},
      {"print", "strange.odd", kShellNoAssociation, ""},  // xdg-mime's answer is no type
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.file);
    ClearLog();
    ShellOutcome outcome;
    EXPECT_EQ(Run(c.op, c.file, docs_, false, "", &outcome), c.result) << outcome.note;
    if (c.logged.empty()) {
      // The editor is not waited for, so a wrongly started one gets a moment to show itself before
      // the log is judged empty.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(Log().empty());
    } else {
      EXPECT_EQ(LogAfterStart(1), std::vector<std::string>{c.logged});
    }
  }
  Flag("lp.exit", "1\n");
  // Printing waits for lp, so lp's failure reaches the caller as a result code.
  EXPECT_EQ(Run("print", "report.pdf", docs_), kShellNoAssociation);
  std::filesystem::remove(bin_ + "/lp");
  EXPECT_EQ(Run("print", "report.pdf", docs_), kShellNoAssociation);
  // Without the program, vendor-editor.desktop counts as not installed, and the last choice for
  // text/plain, other.desktop, has no entry either.
  std::filesystem::remove(bin_ + "/editor");
  EXPECT_EQ(Run("edit", "notes.txt", docs_), kShellNoAssociation);
}

TEST_F(Shell, FindExecutable) {
  struct Case {
    std::string file;
    std::string directory;
    int result;
    std::string program;
  };
  const Case cases[] = {
      {"report.pdf", docs_, kShellOk, bin_ + "/viewer"},
      {docs_ + "\\notes.txt", "", kShellOk, bin_ + "/editor"},  // through vendor/editor.desktop
      {bin_ + "/tool", "", kShellOk, bin_ + "/tool"},           // a program is its own
      {"archive.zip", docs_, kShellNoAssociation, ""},          // its application is not installed
      {"picture.png", docs_, kShellNoAssociation, ""},          // an id that is no plain file name
      {"paper.tex", docs_, kShellNoAssociation, ""},            // no default application
      {"secret.hid", docs_, kShellNoAssociation, ""},           // its entry is hidden
      {"strange.odd", docs_, kShellNoAssociation, ""},
      {"missing.pdf", docs_, kShellFileNotFound, ""},
      {"report.pdf", docs_ + "/nofolder", kShellPathNotFound, ""},
      {"", docs_, kShellFileNotFound, ""},
  };
  for (const Case& c : cases) {
    // The old content makes a failure visible that leaves the output alone: the failing rows
    // expect an empty string, so the function has to clear it.
    std::string program = "unchanged", note;
    EXPECT_EQ(FindExecutable(c.file, c.directory, program, &note), c.result) << c.file << ": " << note;
    EXPECT_EQ(program, c.program) << c.file;
  }
  EXPECT_TRUE(Log().empty());  // finding starts nothing
}

// Types and defaults are read from the desktop's own files, as xdg-mime reads them: the glob
// lists by weight and length, case-folded unless marked; the association files in precedence.
TEST_F(Shell, TypesAndDefaultsFromTheDesktopFiles) {
  std::string low = dir_ + "/low";
  std::filesystem::create_directories(dir_ + "/share/mime");
  std::filesystem::create_directories(low + "/mime");
  std::filesystem::create_directories(low + "/applications");
  // The data folder under share comes before this one, so the same kind of file in both places
  // tests which wins.
  Set("XDG_DATA_DIRS", low);
  // A line is weight, type and glob, with "cs" marking a case-sensitive glob. For a.c the weight
  // 50 here beats the 40 in the later folder; A.C does not match the marked glob and falls to the
  // later one. The __NOGLOBS__ line cancels the *.bib glob that the later folder gives for the
  // same type.
  testsupport::WriteFile(dir_ + "/share/mime/globs2",
                         "# generated\n50:text/x-tex:*.tex\n50:application/x-weird:*.c:cs\n"
                         "50:text/x-bibtex:__NOGLOBS__\n60:application/x-gzip-tar:*.tar.gz\n"
                         "50:application/gzip:*.gz\n50:one/tie:*.tie\n50:other/tie:*.tie\n");
  testsupport::WriteFile(low + "/mime/globs2", "50:text/x-bibtex:*.bib\n40:text/x-csrc:*.c\n10:text/plain:*.txt\n");
  struct TypeCase {
    const char* file;
    const char* type;
  };
  const TypeCase types[] = {
      {"/d/Paper.TEX", "text/x-tex"},           // case folded
      {"/d/a.c", "application/x-weird"},        // case-sensitive glob
      {"/d/A.C", "text/x-csrc"},                // the marked one does not match
      {"/d/x.tar.gz", "application/x-gzip-tar"},  // heavier
      {"/d/x.gz", "application/gzip"},
      {"/d/notes.txt", "text/plain"},           // from the later folder
      {"/d/refs.bib", "application/octet-stream"},  // set aside above: the contents decide (xdg-mime)
      {"/d/x.tie", "application/octet-stream"},     // two types tie: likewise
  };
  // None of these paths is created by the test, so the name has to decide, or else the xdg-mime
  // script, which answers application/octet-stream for the suffixes it does not know.
  for (const TypeCase& c : types) EXPECT_EQ(MimeTypeOf(c.file), c.type) << c.file;

  for (const char* id : {"first.desktop", "second.desktop", "third.desktop"})
    testsupport::WriteFile(low + "/applications/" + std::string(id), "[Desktop Entry]\nExec=viewer %f\n");
  std::filesystem::create_directories(dir_ + "/share/applications/sub");
  testsupport::WriteFile(dir_ + "/share/applications/sub/scan.desktop", "[Desktop Entry]\nMimeType=x/scanned;\n");
  // The first desktop name, in lower case, gives the file name mine-mimeapps.list, which is asked
  // before the plain mimeapps.list.
  Set("XDG_CURRENT_DESKTOP", "Mine:Other");
  testsupport::WriteFile(dir_ + "/config/mine-mimeapps.list", "[Default Applications]\nx/desk=second.desktop\n");
  // This replaces the list written by SetUp. For x/added, first.desktop is both added and removed,
  // so it drops out and third.desktop is taken before the system's second.desktop is reached. The
  // removal for x/cached also reaches into the cache file of a later data folder.
  testsupport::WriteFile(dir_ + "/config/mimeapps.list",
                         "[Default Applications]\nx/desk=first.desktop\n"
                         "[Removed Associations]\nx/added=first.desktop;\nx/cached=first.desktop\n"
                         "[Added Associations]\nx/added=first.desktop;third.desktop\n");
  testsupport::WriteFile(dir_ + "/system/mimeapps.list", "[Added Associations]\nx/added=second.desktop\n");
  testsupport::WriteFile(low + "/applications/defaults.list", "[Default Applications]\nx/legacy=third.desktop\n");
  testsupport::WriteFile(low + "/applications/mimeinfo.cache", "[MIME Cache]\nx/cached=first.desktop;second.desktop;\n");
  struct DefaultCase {
    const char* type;
    const char* id;
  };
  const DefaultCase defaults[] = {
      {"x/desk", "second.desktop"},     // the current desktop's own file first
      {"x/added", "third.desktop"},     // removed above, then the next added one
      {"x/legacy", "third.desktop"},    // defaults.list
      {"x/cached", "second.desktop"},   // mimeinfo.cache, less the removed one
      {"x/scanned", "sub-scan.desktop"},  // a folder without a cache: the entries' MimeType lines
      {"x/none", ""},
      {"not a type", ""},
  };
  for (const DefaultCase& c : defaults) EXPECT_EQ(DefaultApplication(c.type), c.id) << c.type;
}

TEST(ShellPieces, DesktopExecLines) {
  struct Case {
    const char* exec;
    bool ok;
    std::vector<std::string> argv;
  };
  const std::string F = "/d/my file.pdf";
  // The codes %f, %U and %u give the file, %i, %c, %k, %d and %m give nothing, and %% gives a
  // percent sign. Inside quotes a code is plain text. When no code took the file, it is appended,
  // so "app" becomes app and the file. An empty quoted argument is kept, but an empty program, an
  // open quote, an unknown code or a lone '%' refuses the line.
  const Case cases[] = {
      {"viewer %f", true, {"viewer", F}},
      {"\"/opt/my app/x\" --flag %U", true, {"/opt/my app/x", "--flag", F}},
      {"app --name=%f", true, {"app", "--name=" + F}},
      {"app", true, {"app", F}},
      {"app %i %c %k %f", true, {"app", F}},
      {"app 100%% %d %m", true, {"app", "100%", F}},
      {"app \"quoted %f\"", true, {"app", "quoted %f", F}},
      {"app \"a\\\"b\" \"c\\\\d\" \"\\$x\" \"\\`y\"", true, {"app", "a\"b", "c\\d", "$x", "`y", F}},
      {"app \"\" %u", true, {"app", "", F}},
      {"  app   x  ", true, {"app", "x", F}},
      {"app \"unterminated", false, {}},
      {"app %z", false, {}},
      {"app %", false, {}},
      {"", false, {}},
      {"%f", true, {F}},
      {"\"\" x", false, {}},  // no program
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv;
    EXPECT_EQ(SplitDesktopExec(c.exec, F, argv), c.ok) << c.exec;
    if (c.ok) {
      EXPECT_EQ(argv, c.argv) << c.exec;
    }
  }
  std::vector<std::string> argv;
  // The explicit length of 6 takes the zero byte after '%' into the text; a plain C string would
  // end before it and only repeat the lone '%' case.
  EXPECT_FALSE(SplitDesktopExec(std::string_view("app %\0", 6), F, argv));
}

TEST(ShellPieces, DesktopEntries) {
  DesktopEntry e;
  // Carriage returns and spaces around '=' are dropped, \s becomes a space and \n a newline, and
  // the first of two Exec lines counts.
  ASSERT_TRUE(ParseDesktopEntry("[Desktop Entry]\r\nType = Application\r\nExec=a\\sb %f\\n\r\nExec=second\r\n", e));
  EXPECT_EQ(e.type, "Application");
  EXPECT_EQ(e.exec, "a b %f\n");
  ASSERT_TRUE(ParseDesktopEntry("[Other]\nExec=no\n[Desktop Entry]\nHidden=true\nExec=yes \\\"x\\\"\n[Desktop Action a]\nExec=no\n", e));
  EXPECT_EQ(e.exec, "yes \\\"x\\\"");  // escapes of the Exec rules are kept for them
  EXPECT_TRUE(e.hidden);
  // The refusals are a text without the main group, a key that stands before any group, and a main
  // group without Exec.
  EXPECT_FALSE(ParseDesktopEntry("[Other]\nExec=no\n", e));
  EXPECT_FALSE(ParseDesktopEntry("Exec=outside\n", e));
  EXPECT_FALSE(ParseDesktopEntry("[Desktop Entry]\nName=x\n", e));
}

TEST(ShellPieces, UrlsAndPrograms) {
  struct Case {
    const char* text;
    const char* scheme;
  };
  // The scheme comes back in lower case. A single letter before the colon is a drive, a slash
  // before the colon makes the text a path, and a scheme cannot start with a digit.
  const Case cases[] = {{"https://x", "https"}, {"HTTP://x", "http"}, {"mailto:a@b", "mailto"},
                        {"svn+ssh://h", "svn+ssh"}, {"C:\\x", ""},    {"c:/x", ""},
                        {"/abs/path", ""},        {"rel/a:b", ""},    {"1abc:x", ""},
                        {"no-colon", ""},         {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(UrlScheme(c.text), c.scheme) << c.text;

  EXPECT_TRUE(IsProgramFile("/bin/sh"));
  EXPECT_FALSE(IsProgramFile("/etc/passwd"));
  // A folder usually has execute bits too, so the permission alone does not make a program.
  EXPECT_FALSE(IsProgramFile("/bin"));
  // This test does not use the fixture, so sh is looked up in the PATH of the machine.
  EXPECT_FALSE(FindInPath("sh").empty());
  EXPECT_EQ(FindInPath("surely-no-such-program-here"), "");
  EXPECT_EQ(FindInPath("/etc/passwd"), "");
  // An id may not step out of the applications folders, and it must end in .desktop.
  EXPECT_EQ(FindDesktopFile("../x.desktop"), "");
  EXPECT_EQ(FindDesktopFile("x.txt"), "");
}

}  // namespace
