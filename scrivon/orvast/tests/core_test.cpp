// The PostScript window program without a display: its words, instance names and parent option,
// its GUI set against the table of names it must have, the rows that differ without a main frame,
// the console set's place and .runfile's restricted and trusted runs, with the program's sets
// started in the test process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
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
      {"(a) deletefile", 1}, {"(a) (b) renamefile", 2}, {"(s) readcmdline", 1},
      {"65001 consolecodepage", 1}, {"(x) system", 1}, {"(a) (b) (c) DDE-Execute", 3},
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

}  // namespace
