// The PostScript window program without a display: its words, instance names and parent option,
// its GUI set against the table of names it must have, the rows that differ without a main frame,
// the console set's place and .runfile's restricted and trusted runs, with the program's sets
// started in the test process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Parvex.h"
#include "attach.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"
#include "shell/shell.h"
#include "testsupport.h"
#include "orvast/orvast.h"

namespace {

TEST(OrvastWords, TheProgramsOwnWordsAnywhereHelpFirst) {
  struct Case {
    std::vector<const char*> argv;
    bool dump, batch, help;
    std::vector<std::string> arguments;
  } cases[] = {
      {{"orvast"}, false, false, false, {}},
      {{"orvast", "a.ps", "--dump-windows", "-1x"}, true, false, false, {"a.ps", "-1x"}},
      {{"orvast", "--batch", "--dump-windows", "-h"}, true, true, true, {"-h"}},
      {{"orvast", "--help"}, false, false, true, {"--help"}},
      {{"orvast", "a.ps", "-h"}, false, false, false, {"a.ps", "-h"}},
  };
  for (const Case& c : cases) {
    orvast::StartWords w = orvast::Start_Words(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(w.dumpWindows, c.dump);
    EXPECT_EQ(w.batch, c.batch);
    EXPECT_EQ(w.help, c.help);
    EXPECT_EQ(w.arguments, c.arguments);
  }
}

TEST(OrvastInstance, NamesAndLocks) {
  struct Case {
    std::vector<std::string> args;
    bool checked;
    const char* name;
    const char* lock;
  } cases[] = {
      {{}, true, "Orvast", "Varnel-Orvast-ann"},
      {{"a.ps"}, true, "Orvast", "Varnel-Orvast-ann"},
      {{"-1abc", "a.ps"}, true, "-1abc", "Varnel--1abc-ann"},
      {{"-1"}, true, "-1", "Varnel--1-ann"},
      {{"a.ps", "-1abc"}, true, "Orvast", "Varnel-Orvast-ann"},  // only the first argument
      {{"--"}, false, "", ""},
      {{"--x", "-1abc"}, false, "", ""},
      {{"-x"}, true, "Orvast", "Varnel-Orvast-ann"},
  };
  for (const Case& c : cases) {
    orvast::Instance in = orvast::Instance_Of(c.args, "ann");
    EXPECT_EQ(in.checked, c.checked) << c.name;
    EXPECT_EQ(in.name, c.name);
    EXPECT_EQ(in.lockName, c.lock);
  }
}

TEST(OrvastParent, TheFirstDashWAnywhere) {
  struct Case {
    const char* line;
    bool found;
    const char* text;
    int64_t handle;
  } cases[] = {
      {"", false, "", 0},
      {"a.ps b.ps", false, "", 0},
      {"-W1234 a.ps", true, "1234 a.ps", 1234},
      {"a-W3.ps", true, "3.ps", 3},  // inside a file name
      {"-W", true, "", 0},
      {"-Wabc", true, "abc", 0},
      {"x -W 12 -W5", true, " 12 -W5", 12},
      {"-W-5", true, "-5", -5},
      {"-W99999999999999999999", true, "99999999999999999999", 0},
      {"-w7", false, "", 0},
  };
  for (const Case& c : cases) {
    orvast::ParentOption p = orvast::Parent_Option(c.line);
    EXPECT_EQ(p.found, c.found) << c.line;
    EXPECT_EQ(p.text, c.text) << c.line;
    EXPECT_EQ(p.handle, c.handle) << c.line;
  }
}

// The GUI set's names in index order (768 + index).
const char* const kGuiNames[orvast::kGuiOperators] = {
    "setmenuitem", "checkmenuitem", "enablemenuitem", "deletemenuitem", "modifymenuitem", "trackmenu", "getmenuitem",
    "setmenubitmap", "messagebox", "messagebeep", "choosefile", "choosefile*", "wxchoosefile", "choosecolor",
    "choosefolder", "setcontrolbar", "showcontrolbar", "updatecontrolbars", "setcontrolfocus", "setcontroltext",
    "setcontroltip", "addcontroltext", "controltextforall", "controlwindow", "getcontroltext", "setcontrolcheck",
    "getcontrolcheck", "setcontrolvisible", "adjustcontrolsizes", "getcontrolstring", "togglecontrolvisible",
    "wxPS.Update", "enablecontrol", "setwindowtitle", "dialog", "dialog*", "guimappings", "setcontrolappearance",
    "settoolbarappearance", "ShowDocumentTabs", "seteditingmode", "currenteditingmode", "displaydensity", "App.Exit",
    "App.Iconize", "SendMessage", "PostMessage", "Parent-Window", "Main-Window", "Document-Window", "deletefile",
    "renamefile", "progname", "resetperspective", "showpanel", "isshownpanel", "progressmessage", "screensize",
    "selectvisiblesourcewindow", "dialogresourceforall", "wxfontfaceforall", "IPC-Service-Name",
    "updatecontroltooltip", "systemtype", "revision", "wxunzip", "wxget", "wxLaunchDefaultApplication", "wxExecute",
    "wxLaunchDefaultBrowser", "wxGetProcessId", "wxShowFullScreen", "wxIsFullScreen", "Reg.Apply"};

class OrvastInterpreter : public ::testing::Test {
 protected:
  testsupport::Installation inst;

  void SetUp() override {
    inst = testsupport::AttachToInstallation("orvast-core", "orvast");
    ASSERT_FALSE(inst.root.empty());
    setenv("VARNEL_STARTUP_PATH", (testsupport::InstallationTree() + "/texmf/startup").c_str(), 1);
    Shell_SetDescription(&orvast::Orvast_Description());
    ASSERT_NE(PS_init("Orvelan", orvast::Orvast_Sets(), 0), 0);
    PS_resetcustomstacks();
  }
  void TearDown() override { testsupport::DetachInstallation(inst); }
  // Runs the text, which must leave true: the check is the script's.
  void Check(const std::string& text) {
    std::string ps = "{ " + text + " } stopped { false } if";
    ASSERT_EQ(PS_exec_String(ps.c_str()), 0) << text;
    ASSERT_GT(PS_VStackCount, 0) << text;
    PSObject* top = &PS_VStack[PS_VStackCount - 1];
    EXPECT_TRUE(top->tag == PS_BOOLEAN && top->value.i) << text;
    PS_VStackCount = 0;
  }
};

TEST_F(OrvastInterpreter, SetsNamesCodesAndTheRowsWithoutACase) {
  for (int i = 0; i < orvast::kGuiOperators; i++) {
    const char* name = PS_operatorname(PS_opcode(orvast::ORVAST_SET_GUI, i));
    ASSERT_NE(name, nullptr) << i;
    EXPECT_STREQ(name, kGuiNames[i]) << i;
  }
  EXPECT_EQ(PS_opcode(orvast::ORVAST_SET_GUI, 15), 768u + 15u);
  EXPECT_EQ(PS_operatorname(PS_opcode(orvast::ORVAST_SET_GUI, orvast::kGuiOperators)), nullptr);
  const char* console[] = {"readcmdline", "consolecodepage", "system", "RemoveFontResource", "SendCommandToParent",
                           "DDE-Execute"};
  for (int i = 0; i < 6; i++) EXPECT_STREQ(PS_operatorname(PS_opcode(orvast::ORVAST_SET_CONSOLE, i)), console[i]);
  EXPECT_STREQ(PS_operatorname(PS_opcode(orvast::ORVAST_SET_PSWIN, 0)), "shell");
  EXPECT_STREQ(PS_operatorname(PS_opcode(orvast::ORVAST_SET_FONTS, 0)), "converttoTTF");
  EXPECT_STREQ(PS_operatorname(PS_opcode(orvast::ORVAST_SET_RUN, 0)), ".runfile");

  // Rows without a case: unregistered, the operands as they were.
  struct Case {
    const char* call;
    int operands;
  } cases[] = {
      {"true seteditingmode", 1}, {"currenteditingmode", 0}, {"resetperspective", 0},
      {"true (Console) showpanel", 2}, {"(Console) isshownpanel", 1}, {"selectvisiblesourcewindow", 0},
  };
  for (const Case& c : cases) {
    Check(std::string("{ mark ") + c.call + " } stopped { $error /errorname get /unregistered eq counttomark " +
          std::to_string(c.operands + 1) + " eq and counttomark 1 add 1 roll cleartomark } { cleartomark false } ifelse");
  }
  // The word processor's rows are no names here.
  for (const char* n : {"PasteGra", "smartshell", "smartshell*", "showalarmbutton", "hidealarmbutton", "alarmbuttoncount"})
    Check(std::string("systemdict /") + n + " known not");
}

TEST_F(OrvastInterpreter, RowsThatDifferWithoutAMainFrame) {
  // The service name is the program's own literal: read-only, whether or not a server runs.
  Check("IPC-Service-Name (Varnel.DDE.Orvast) eq");
  Check("IPC-Service-Name wcheck not");
  Check("{ IPC-Service-Name 0 65 put } stopped { $error /errorname get /invalidaccess eq } { false } ifelse");
  Check("IPC-Service-Name (Varnel.DDE.Orvast) eq");
  // Answers and stacks.
  Check("mark App.Exit counttomark 0 eq exch pop");
  Check("mark 1 7 enablemenuitem counttomark 0 eq exch pop");
  Check("1 2 3 4 SendMessage 1 eq count 1 eq and");
  Check("1 273 3 4 PostMessage 1 eq");
  Check("Parent-Window 0 eq Main-Window 0 eq and Document-Window 0 eq and");
  Check("true wxShowFullScreen not wxIsFullScreen not and");
  Check("mark false updatecontrolbars true updatecontrolbars counttomark 0 eq exch pop");
  Check("revision statusdict /revision get eq");
  // The console set.  The code page in force is the locale's, whatever is asked.
  const char* saved = setlocale(LC_CTYPE, nullptr);
  std::string locale = saved ? saved : "C";
  if (setlocale(LC_CTYPE, "C.UTF-8")) {
    Check("65001 consolecodepage 65001 eq 1252 consolecodepage 65001 eq and");
  }
  setlocale(LC_CTYPE, "C");
  Check("65001 consolecodepage 20127 eq");
  setlocale(LC_CTYPE, locale.c_str());
  Check("(nofont.ttf) RemoveFontResource not");
  // Without a parent window: nowindow, the operands kept.
  orvast::Set_ParentWindow(0);
  Check("{ (text) SendCommandToParent } stopped { $error /errorname get /nowindow eq exch (text) eq and } { false } ifelse");
  Check("{ (a) (b) (c) DDE-Execute } stopped { $error /errorname get /nowindow eq count 4 eq and } { false } ifelse");
  PS_VStackCount = 0;
  orvast::Set_ParentWindow(77);
  Check("mark (text) SendCommandToParent counttomark 0 eq exch pop");
  Check("(cmd) (topic) (server) DDE-Execute count 1 eq and");
  orvast::Set_ParentWindow(0);
  // Bad operands: typecheck, the operands as they were.
  struct Bad {
    const char* call;
    int operands;
  } bad[] = {{"5 readcmdline", 1}, {"(a) consolecodepage", 1}, {"5 system", 1}, {"5 deletefile", 1},
             {"5 (b) renamefile", 2}, {"5 (b) (c) DDE-Execute", 3}, {"5 SendCommandToParent", 1}};
  for (const Bad& c : bad)
    Check(std::string("{ mark ") + c.call + " } stopped { $error /errorname get /typecheck eq counttomark " +
          std::to_string(c.operands + 1) + " eq and counttomark 1 add 1 roll cleartomark } { cleartomark false } ifelse");
  // Restricted code starts no program.
  EXPECT_EQ(PS_exec_StringUntrusted("(/bin/true) system"), static_cast<int>(PS_Errors.invalidaccess));
  PS_VStackCount = 0;
  // Restricted code runs none of the program's own rows.
  EXPECT_EQ(PS_exec_StringUntrusted("(x) false .runfile"), static_cast<int>(PS_Errors.invalidaccess));
  PS_VStackCount = 0;
}

TEST_F(OrvastInterpreter, RunFileRestrictedUnlessTrusted) {
  std::string dir = testsupport::MakeTempDir("orvast-run");
  std::string temporary = dir + "/tmp";
  testsupport::WriteFile(temporary + "/.keep", "");
  setenv("TMPDIR", temporary.c_str(), 1);
  // What restricted code may not do it reports in the temporary folder, the one place it writes.
  std::string outside = dir + "/written.txt", report = temporary + "/report.txt";
  std::string file = dir + "/writes.ps";
  testsupport::WriteFile(file, "/r (" + report + ") (w) file def\n"
                               "{ (" + outside + ") (w) file dup (x) writestring closefile } stopped { r (write refused ) writestring } if\n"
                               "{ (true) 0 shell } stopped { r (shell refused) writestring } if\n"
                               "r closefile\n");
  Check("(" + file + ") true .runfile");
  EXPECT_EQ(testsupport::ReadFile(report), "write refused shell refused");
  EXPECT_NE(testsupport::ReadFile(outside), "x");
  // Trusted with -u: the write goes through.
  Check("(" + file + ") false .runfile");
  EXPECT_EQ(testsupport::ReadFile(outside), "x");
  // Missing files and errors answer false.
  Check("(" + dir + "/none.ps) true .runfile not");
  std::string bad = dir + "/bad.ps";
  testsupport::WriteFile(bad, "nosuchname\n");
  Check("(" + bad + ") true .runfile not");
  Check("(NoSuchScript.ctr) true .runfile not");
  unsetenv("TMPDIR");
  testsupport::RemoveTree(dir);
}

TEST(OrvastConsoleTexts, CutsAtCharactersAndTheDdeBuffer) {
  struct Case {
    std::string text;
    size_t bytes;
    std::string cut;
  } cases[] = {
      {"abc", 5, "abc"}, {"abcdef", 3, "abc"}, {"", 0, ""},
      {"a\xc3\xa9" "b", 2, "a"},          // never half of a two-byte character
      {"a\xc3\xa9" "b", 3, "a\xc3\xa9"}, {"\xe2\x82\xac\xe2\x82\xac", 4, "\xe2\x82\xac"},
  };
  for (const Case& c : cases) EXPECT_EQ(orvast::Cut_AtCharacter(c.text, c.bytes), c.cut) << c.text;
  EXPECT_EQ(orvast::DDE_LogText("srv", "top", "cmd"), "( Server=srv,  Topic=top,  Cmd=cmd, Opt= );");
  // Three long strings fill the 256 bytes and no more, cut before a character.
  std::string euros;
  for (int i = 0; i < 100; i++) euros += "\xe2\x82\xac";
  std::string t = orvast::DDE_LogText(euros, euros, euros);
  EXPECT_LE(t.size(), orvast::kDDELogBytes - 1);
  EXPECT_GE(t.size(), orvast::kDDELogBytes - 3);
  EXPECT_EQ(t.rfind("( Server=\xe2\x82\xac", 0), 0u);
  EXPECT_EQ((t.size() - 9) % 3, 0u) << "whole characters";
}

TEST(OrvastConsoleFiles, BoundedRetriesRenameReplaces) {
  std::string dir = testsupport::MakeTempDir("orvast-files");
  // A missing file: every attempt fails, the call ends after the bounded retries.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(orvast::Delete_File(dir + "/missing"), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, (orvast::kFileAttempts - 1) * orvast::kFileRetryMs);
  EXPECT_LT(ms, orvast::kFileAttempts * orvast::kFileRetryMs + 2000);
  // Rename: a missing old path answers 0 at once; an existing new one is replaced.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(orvast::Rename_File(dir + "/missing", dir + "/b"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(orvast::kFileRetryMs));
  testsupport::WriteFile(dir + "/a", "new");
  testsupport::WriteFile(dir + "/b", "old");
  EXPECT_EQ(orvast::Rename_File(dir + "/a", dir + "/b"), 1);
  EXPECT_EQ(testsupport::ReadFile(dir + "/b"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir + "/a"));
  EXPECT_EQ(orvast::Delete_File(dir + "/b"), 1);
  EXPECT_FALSE(std::filesystem::exists(dir + "/b"));
  // Across file systems (the shared memory's): copied, then the original removed.
  std::string shared = "/dev/shm/orvast-move-" + std::to_string(getpid());
  if (access("/dev/shm", W_OK) == 0) {
    testsupport::WriteFile(shared, "moved");
    testsupport::WriteFile(dir + "/d", "old");
    EXPECT_EQ(orvast::Rename_File(shared, dir + "/d"), 1);
    EXPECT_EQ(testsupport::ReadFile(dir + "/d"), "moved");
    EXPECT_FALSE(std::filesystem::exists(shared));
  }
  // A move into a folder that does not exist fails after the retries; the old file stays.
  testsupport::WriteFile(dir + "/c", "c");
  EXPECT_EQ(orvast::Rename_File(dir + "/c", dir + "/none/c"), 0);
  EXPECT_EQ(testsupport::ReadFile(dir + "/c"), "c");
  testsupport::RemoveTree(dir);
}

}  // namespace
