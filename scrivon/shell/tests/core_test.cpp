// The shell without a display: the message hook, the command line, key codes, the GUI set's table
// and operand forms, and the event bridge with an interpreter started in the test process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/utsname.h>

#include "Parvex.h"
#include "attach.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"
#include "psgraph/psdriver.h"
#include "psgraph/psfont.h"
#include "psgraph/psgstate.h"
#include "shell/controlbars.h"
#include "shell/drawscript.h"
#include "editor/psedit.h"
#include "shell/events.h"
#include "shell/guimap.h"
#include "shell/guiset.h"
#include "shell/shell.h"

namespace {

// ---- The message hook --------------------------------------------------------------------------

TEST(ShellMessageHook, ColourEscapesAndLevels) {
  const std::string esc = "\x1b";
  struct Case {
    std::string text;
    std::string line;
    int level;
  } cases[] = {
      {esc + "255,0,0Cerror text", "error text", static_cast<int>(0xFF0000FFu)},
      {"a " + esc + "1,2,3Cb", "a b", static_cast<int>(0x010203FFu)},
      // Numbers saturate: no component spills into the bytes of another.
      {esc + "300,99999999999,256Cx", "x", static_cast<int>(0xFFFFFFFFu)},
      {esc + "0,0,0Cblack", "black", 255},
      // Another letter, or too few numbers: the escape goes, the level comes from the words.
      {esc + "1,2,3XERROR here", "ERROR here", 5},
      {esc + "1,2CWARNING", "WARNING", 4},
      {"Running now", "Running now", 2},
      {"the word Run in the middle", "the word Run in the middle", 2},
      {"INFO: x", "INFO: x", 2},
      {"WARNING: x", "WARNING: x", 4},
      {"ERROR: x", "ERROR: x", 5},
      {"nothing at all", "nothing at all", 1},
      {"lone " + esc, "lone ", 1},
  };
  for (const Case& c : cases) {
    std::string line;
    int level = 0;
    App_MessageLine("", c.text.c_str(), line, level);
    EXPECT_EQ(line, c.line) << c.text;
    EXPECT_EQ(level, c.level) << c.text;
  }
  std::string line;
  int level;
  App_MessageLine(std::string(200, 'p').c_str(), std::string(200, 't').c_str(), line, level);
  EXPECT_EQ(line.size(), 255u);
}

// A report that brings its severity is stored under it, whatever its words; a colour still wins.
TEST(ShellMessages, SeverityOfTheReport) {
  using messages::Severity;
  const std::string esc = "\x1b";
  const struct {
    Severity severity;
    std::string text;
    int level;
  } cases[] = {
      {Severity::Trace, "ERROR: x", 1},
      {Severity::Error, "INFO: Run", 5},
      {Severity::Timing, "took 3 s", 3},
      {Severity::Warning, esc + "1,2,3Cpainted", static_cast<int>(0x010203FFu)},
      {Severity::Info, esc + "1,2XWARNING", 2},
  };
  for (const auto& c : cases) {
    std::string line;
    int level = 0;
    App_MessageLine(c.severity, "p: ", c.text.c_str(), line, level);
    EXPECT_EQ(level, c.level) << c.text;
    EXPECT_EQ(line.substr(0, 3), "p: ") << c.text;
  }
}

TEST(ShellCommandLine, Joining) {
  EXPECT_EQ(Command_Line({"a b", "c"}), "\"a b\" c");
  EXPECT_EQ(Command_Line({}), "");
  EXPECT_EQ(Command_Line({"x\ty", "-z"}), "x\ty -z");  // a tab does not count as a blank
  EXPECT_EQ(Command_Line({"", "a"}), " a");
}

// ---- The interpreter in this process -------------------------------------------------------------

std::vector<std::string> g_events;  // what the test set saw

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }

// name code a1 .event -> result: sends an event from inside a procedure.
int TestEvent(PSExecFrame*, const PSObject*) {
  std::string name(reinterpret_cast<const char*>(Top(2)->value.bytes), Top(2)->length);
  int code = Top(1)->value.i, a1 = Top(0)->value.i;
  PS_drop(3);
  intptr_t arg = a1;
  std::string first = "one", second = "two";
  if (code / 10 == 2) arg = reinterpret_cast<intptr_t>(first.c_str());
  int r = ScrEvent(nullptr, name.c_str(), code, arg, reinterpret_cast<intptr_t>(second.c_str()));
  PS_pushint(r);
  return 0;
}

// name .drop -> : drops a file from inside a procedure.
int TestDrop(PSExecFrame*, const PSObject*) {
  std::string name(reinterpret_cast<const char*>(Top()->value.bytes), Top()->length);
  PS_drop(1);
  Shell_DropFiles({name}, 1, 2);
  return 0;
}

// text .note -> : records what a procedure saw.
int TestNote(PSExecFrame*, const PSObject*) {
  g_events.emplace_back(reinterpret_cast<const char*>(Top()->value.bytes), Top()->length);
  PS_drop(1);
  return 0;
}

constexpr PSOperatorRow kTestRows[] = {
    PS_OPERATOR_ROW(0, T_event, ".event", TestEvent, open, "string int int")
    PS_OPERATOR_ROW(1, T_drop, ".drop", TestDrop, open, "string")
    PS_OPERATOR_ROW(2, T_note, ".note", TestNote, open, "string")
};
PS_OPERATOR_TABLE(ShellTest, kTestRows);

// The word processor's sets with the test set after them.
PSOperatorSet* TestSets() {
  static PSOperatorSet sets[12];
  PSOperatorSet* base = Scrivon_Sets();
  for (int i = 0; i < 10; i++) sets[i] = base[i];
  sets[10] = {ShellTest_Names, nullptr, ShellTest_Dispatch, nullptr, nullptr, nullptr};
  sets[11] = {};
  return sets;
}

ShellDescription TestDescription() {
  ShellDescription d = Scrivon_Description;
  d.sets = TestSets;
  return d;
}

// Messages of the store that hold `part`, oldest first.
std::vector<std::string> Messages(const std::string& part) {
  static char* texts[1024];
  int n = TNSGetMessages(texts, 1024);
  std::vector<std::string> found;
  for (int i = n - 1; i >= 0; i--)
    if (strstr(texts[i], part.c_str())) found.emplace_back(texts[i]);
  return found;
}
int LevelOf(const std::string& part) {
  static char* texts[1024];
  int n = TNSGetMessages(texts, 1024);
  for (int i = 0; i < n; i++)
    if (strstr(texts[i], part.c_str())) return static_cast<unsigned char>(texts[i][-1]);
  return -1;
}

class ShellInterpreter : public ::testing::Test {
 protected:
  static ShellDescription description;
  testsupport::Installation inst;
  std::string prolog;

  void Start(const std::string& text) {
    inst = testsupport::AttachToInstallation("shell-core", "shelltest");
    ASSERT_FALSE(inst.root.empty());
    setenv("VARNEL_STARTUP_PATH", (testsupport::InstallationTree() + "/texmf/startup").c_str(), 1);
    description = TestDescription();
    Shell_SetDescription(&description);
    prolog = inst.root + "/prolog.ps";
    testsupport::WriteFile(prolog, text);
    Shell_RegisterOptions();
    ASSERT_EQ(Init_PostScript("", prolog), 1);
    g_events.clear();
  }
  void TearDown() override { testsupport::DetachInstallation(inst); }
};
ShellDescription ShellInterpreter::description;

TEST_F(ShellInterpreter, NestedEventsReplayTheLatestOnly) {
  Start(
      "/Menu { pop (Menu) .note (KeyDown) 2 7 .event pop (ZOOM) 3 8 .event pop (Menu-end) .note } def\n"
      "/KeyDown { (KeyDown) .note } def\n"
      "/ZOOM { pop pop pop (ZOOM) .note } def\n");
  EXPECT_EQ(ScrEvent(nullptr, "Menu", 1, 5), 0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"Menu", "Menu-end", "ZOOM"}));
  EXPECT_EQ(Messages("WARNING: Suspend nested event ").size(), 2u);
  EXPECT_EQ(RunLev, 0);
}

// The editor in slot 6: each outer event makes the event's view current and is one undo step.
TEST_F(ShellInterpreter, EachEventWithAViewIsOneUndoStep) {
  Start("/Edit { pop 0 0 (ab) insert pop pop 0 0 (cd) insert pop pop } def\n");
  ASSERT_EQ(PS_exec_String("(*events) loadbuffer pop bufferflags 64 or setbufferflags 0 0 0 0 20 0 attachview"), 0);
  Viewport* view = PSEdit_CurrentView;
  ASSERT_NE(view, nullptr);
  PSEdit_SetCurrentView(nullptr);
  EXPECT_EQ(ScrEvent(view, "Edit", 1, 5), 0);
  EXPECT_EQ(ScrEvent(view, "Edit", 1, 5), 0);
  EXPECT_EQ(PSEdit_CurrentView, view);
  // One undo takes back both insertions of the second event, and only those.
  EXPECT_EQ(PS_exec_String("undo pop pop pop 0 line (cdab) ne { 1 0 idiv } if undo pop pop pop bufferlength 0 ne { 1 0 idiv } if"), 0);
  ASSERT_EQ(PS_exec_String("killbuffer"), 0);
}

TEST_F(ShellInterpreter, StringEventsAreRefusedWhenNested) {
  Start("/Menu { pop (Two) 22 0 .event 1 eq { (refused) .note } if } def\n/Two { pop pop (Two) .note } def\n");
  ScrEvent(nullptr, "Menu", 1, 5);
  EXPECT_EQ(g_events, (std::vector<std::string>{"refused"}));
  EXPECT_EQ(Messages("ERROR: Can't handle nested event: Two").size(), 1u);
  // Outside an event the same kind runs, with its two strings.
  ScrEvent(nullptr, "Two", 22, reinterpret_cast<intptr_t>("a"), reinterpret_cast<intptr_t>("b"));
  EXPECT_EQ(g_events.back(), "Two");
}

TEST_F(ShellInterpreter, EventsDuringTheStartUpAreRefused) {
  Start("/Menu { pop (Menu) .note } def\n(Menu) 1 3 .event 0 ne { (not refused) .note } if\n");
  // The event sent by the start-up script was dropped, never replayed.
  EXPECT_EQ(g_events.size(), 0u);
  EXPECT_EQ(Messages("WARNING: Ignore event inside Paint").size(), 1u);
  EXPECT_EQ(LevelOf("WARNING: Ignore event inside Paint"), 4);
  ScrEvent(nullptr, "Menu", 1, 1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"Menu"}));
}

TEST_F(ShellInterpreter, TextsArriveAsStringsAndAreNeverRun) {
  Start("/CommandLine { dup type /stringtype eq { .note } { pop (not a string) .note } ifelse } def\n");
  Received_CommandLine("(oops) .note quit");
  Received_CommandLine("");
  EXPECT_EQ(g_events, (std::vector<std::string>{"(oops) .note quit", ""}));
  EXPECT_EQ(Messages("Received Cmd: (oops)").size(), 1u);
}

TEST_F(ShellInterpreter, DropsWaitForTheOuterEvent) {
  Start(
      "/Menu { 1 2 3 (first) .drop (second) .drop count 20 string cvs .note pop pop pop pop } def\n"
      "/DropFile { dup type /stringtype eq { .note } { pop } ifelse } def\n");
  ScrEvent(nullptr, "Menu", 1, 9);
  // The procedure kept its stack (the event's argument and its three numbers); the drops ran
  // afterwards, in order.
  EXPECT_EQ(g_events, (std::vector<std::string>{"4", "first", "second"}));
  EXPECT_EQ(Shell_WaitingDrops(), 0u);
  // Outside an event a drop runs at once.
  Shell_DropFiles({"third"}, 0, 0);
  EXPECT_EQ(g_events.back(), "third");
}

TEST_F(ShellInterpreter, DropsDuringTheStartUpWaitToo) {
  Start("(early) .drop /DropFile { .note } def\n");
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(Shell_WaitingDrops(), 1u);
  ScrEvent(nullptr, "DefaultCommandLine", 0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"early"}));
}

TEST_F(ShellInterpreter, AnExceptionDoesNotLeaveTheEvent) {
  Start("/KeyDown { pop pop (KeyDown) .note } def\n");
  Shell_EventHooks.SetPopupAnchorFromCaret = [](void*) { throw std::runtime_error("caret"); };
  PopupAnchor.mode = POPUP_BELOW;
  EXPECT_EQ(ScrEvent(nullptr, "KeyDown", 2, 65, 0), 0);
  Shell_EventHooks.SetPopupAnchorFromCaret = nullptr;
  EXPECT_EQ(Messages("ERROR: *Captured exception in the event KeyDown").size(), 1u);
  EXPECT_EQ(PopupAnchor.mode, POPUP_NONE);
  EXPECT_EQ(RunLev, 0);
  // The next event runs as usual.
  ScrEvent(nullptr, "KeyDown", 2, 65, 0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"KeyDown"}));
}

TEST_F(ShellInterpreter, ErrorsOfTheProcedureAreTheAnswer) {
  Start("/Menu { pop 1 0 idiv } def\n");
  int r = ScrEvent(nullptr, "Menu", 1, 1);
  EXPECT_EQ(r, static_cast<int>(PS_Errors.undefinedresult));
  EXPECT_EQ(ScrEvent(nullptr, "NoSuchProcedure", 0), static_cast<int>(PS_Errors.undefined));
}

TEST_F(ShellInterpreter, WindowTypeAndKindThree) {
  Start("/Menu { pop statusdict /WindowType get 20 string cvs .note } def\n");
  ScrEvent(nullptr, "Menu", 1, 1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"Preview"}));
  static int adjusted = 0;
  static bool forward = false;
  Shell_EventHooks.DefaultRegionRunsForward = [] { return forward; };
  Shell_EventHooks.AdjustDefaultSelection = [] { adjusted++; };
  EXPECT_EQ(ScrEvent(nullptr, "KeyUp", 32, 16, 4), 0);  // runs no procedure; a backward region stays
  EXPECT_EQ(adjusted, 0);
  forward = true;
  EXPECT_EQ(ScrEvent(nullptr, "KeyUp", 32, 16, 4), 0);
  Shell_EventHooks.DefaultRegionRunsForward = nullptr;
  Shell_EventHooks.AdjustDefaultSelection = nullptr;
  EXPECT_EQ(adjusted, 1);
  EXPECT_EQ(LevelOf("Adjust Selection: [Begin]"), 1);
  EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(ShellInterpreter, ClockShowAddsTimingLines) {
  Start("/Menu { pop } def\n");
  ScrEvent(nullptr, "Menu", 1, 1);
  EXPECT_EQ(LevelOf("INFO: ScrEvent - "), -1);
  ASSERT_EQ(PS_exec_String("/ClockShow 1 setoptparam"), 0);
  ScrEvent(nullptr, "Menu", 1, 1);
  for (const char* line : {"INFO: ScrEvent - Menu previous call at ", "INFO: ScrEvent - update in ",
                           "INFO: Update started at ", "INFO: Update ended at ", "INFO: End of ScrEvent in "})
    EXPECT_EQ(LevelOf(line), 3) << line;
  ClockShow = 0;
}

TEST_F(ShellInterpreter, MapKeyCode) {
  Start("");
  struct {
    int in, out;
  } cases[] = {{300, 128}, {395, 223}, {396, 396}, {397, 225}, {416, 244}, {417, 417}, {65, 65}, {0, 0}};
  for (auto c : cases) EXPECT_EQ(Map_KeyCode(c.in), c.out) << c.in;
  EXPECT_EQ(LevelOf("ERROR: ZERO Key: Key(0/0) -> 0"), 5);
}

TEST_F(ShellInterpreter, StartUpLogAndClamps) {
  Start("/AutoSave 1 setoptparam /AutoSaveDelay 5 setoptparam /IdleSaveDelay 0 setoptparam\n");
  EXPECT_EQ(LevelOf("Scrivon: Execute StartUp file: "), 1);
  EXPECT_EQ(LevelOf("Scrivon: Init PS: Scrivon"), 1);
  Shell_ClampSaveDelays();
  EXPECT_EQ(Shell_Options.AutoSaveDelay, 20);
  EXPECT_EQ(Shell_Options.IdleSaveDelay, 1);
  EXPECT_EQ(LevelOf("Scrivon: INFO: AutoSave: Enabled, delay 20 sec, idle delay 1 sec"), 2);
}

// ---- The GUI set -----------------------------------------------------------------------------------

// The operator names in their codes, as the start-up scripts know them.
const char* const kGuiNames[80] = {
    "setmenuitem", "checkmenuitem", "enablemenuitem", "deletemenuitem", "modifymenuitem", "trackmenu",
    "getmenuitem", "setmenubitmap", "messagebox", "messagebeep", "choosefile", "choosefile*", "wxchoosefile",
    "choosecolor", "choosefolder", "PasteGra", "setcontrolbar", "showcontrolbar", "updatecontrolbars",
    "setcontrolfocus", "setcontroltext", "setcontroltip", "addcontroltext", "controltextforall", "controlwindow",
    "getcontroltext", "setcontrolcheck", "getcontrolcheck", "setcontrolvisible", "adjustcontrolsizes",
    "getcontrolstring", "togglecontrolvisible", "wxPS.Update", "enablecontrol", "setwindowtitle", "dialog",
    "dialog*", "guimappings", "setcontrolappearance", "settoolbarappearance", "ShowDocumentTabs", "seteditingmode",
    "currenteditingmode", "displaydensity", "App.Exit", "App.Iconize", "SendMessage", "PostMessage",
    "Parent-Window", "Main-Window", "Document-Window", "deletefile", "renamefile", "progname", "resetperspective",
    "smartshell", "smartshell*", "showpanel", "isshownpanel", "progressmessage", "screensize",
    "selectvisiblesourcewindow", "dialogresourceforall", "wxfontfaceforall", "IPC-Service-Name",
    "updatecontroltooltip", "showalarmbutton", "hidealarmbutton", "alarmbuttoncount", "systemtype", "revision",
    "wxunzip", "wxget", "wxLaunchDefaultApplication", "wxExecute", "wxLaunchDefaultBrowser", "wxGetProcessId",
    "wxShowFullScreen", "wxIsFullScreen", "Reg.Apply"};

TEST_F(ShellInterpreter, TheTableNamesAndCodes) {
  Start("");
  for (int i = 0; i < 80; i++) {
    const char* name = PS_operatorname(PS_opcode(5, i));
    ASSERT_NE(name, nullptr) << i;
    EXPECT_STREQ(name, kGuiNames[i]) << i;
  }
  EXPECT_EQ(PS_operatorname(PS_opcode(5, 80)), nullptr);
  // The sets around it keep their places: the outline third, the graphics seventh.
  EXPECT_STREQ(PS_operatorname(PS_opcode(3, 0)), "resetoutline");
  EXPECT_NE(PS_operatorname(PS_opcode(7, 0)), nullptr);
  EXPECT_STREQ(PS_operatorname(PS_opcode(6, 0)), "getcursor");  // the editor's set PSEdit
  // Every row is filled: without windows the control rows take their operands and do nothing
  // (getcontrolcheck answers 0); an index past the table answers unregistered.
  EXPECT_EQ(PS_exec_String("true 0 showcontrolbar 7 3 getcontrolcheck 0 ne { 1 0 idiv } if"), 0);
  EXPECT_EQ(PS_VStackCount, 0);
  EXPECT_EQ(PS_exec_String("false updatecontrolbars"), 0);
  EXPECT_EQ(AutoUpdateBars, 0);
  AutoUpdateBars = 1;
  // (Recorded without errordict's procedure, whose answer depends on what ran before.)
  PSDict* errors = PS_ErrorDict;
  PS_ErrorDict = nullptr;
  EXPECT_EQ(GUI_Ops(80, nullptr, nullptr, PS_opcode(5, 80)), static_cast<int>(PS_Errors.unregistered));
  PS_ErrorDict = errors;
}

TEST_F(ShellInterpreter, SystemTypeAndRevision) {
  Start("/check { systemtype /Win32 eq revision statusdict /revision get eq and } def\n");
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  int major = 0, minor = 0;
  sscanf(u.release, "%d.%d", &major, &minor);
  EXPECT_EQ(GUI_OsRevision(), minor * 256 + major);
  std::string check = "check { } { 1 0 idiv } ifelse revision " + std::to_string(minor * 256 + major) + " ne { 1 0 idiv } if";
  EXPECT_EQ(PS_exec_String(check.c_str()), 0);
  struct {
    int major, minor, revision;
  } versions[] = {{10, 0, 10}, {6, 1, 262}};
  for (auto v : versions) {
    static int ma, mi;
    ma = v.major, mi = v.minor;
    GUI_OsVersionHook = [](int* a, int* b) { *a = ma, *b = mi; };
    EXPECT_EQ(GUI_OsRevision(), v.revision);
  }
  GUI_OsVersionHook = nullptr;
}

TEST_F(ShellInterpreter, RestrictedCodeRunsOnlyThreeRows) {
  Start("");
  EXPECT_EQ(PS_exec_StringUntrusted("systemtype pop revision pop displaydensity pop pop"), 0);
  for (const char* text : {"0 messagebeep", "guimappings", "(x) 1 setmenuitem", "{ } { } dialog", "App.Exit", "progname",
                           "(x) -1 setwindowtitle", "0 16#111 1 0 PostMessage", "true wxShowFullScreen",
                           "IPC-Service-Name", "1 (alarm.png) () showalarmbutton"}) {
    EXPECT_EQ(PS_exec_StringUntrusted(text), static_cast<int>(PS_Errors.invalidaccess)) << text;
  }
}

// Without a frame the application rows answer their defaults and change nothing.
TEST_F(ShellInterpreter, ApplicationRowsWithoutAFrame) {
  Start("");
  GuiFrameServices saved = GUI_Frame;
  GUI_Frame = GuiFrameServices{};
  EXPECT_EQ(PS_exec_String("currenteditingmode { nosuchname } if alarmbuttoncount 0 ne { nosuchname } if "
                           "screensize add 0 ne { nosuchname } if wxIsFullScreen { nosuchname } if "
                           "true wxShowFullScreen { nosuchname } if (Console) isshownpanel { nosuchname } if "
                           "App.Exit false App.Iconize resetperspective selectvisiblesourcewindow 7 hidealarmbutton "
                           "true (Console) showpanel 0 16#111 5 0 PostMessage 0 ne { nosuchname } if"),
            0);
  // Operand checks come first: the stack is left as it was.
  EXPECT_EQ(PS_exec_String("{ (x) (y) setwindowtitle } stopped not { nosuchname } if count 2 ne { nosuchname } if clear"), 0);
  GUI_Frame = saved;
}

// dialog's operand forms, with a worker that records what it was given.
struct DialogSeen {
  bool called = false, dictionaryForm = false, withStack = false, tip = false;
  int templLength = -1;
} g_dialog;

int RecordDialog(const GuiDialogForm& form, bool withStack, PSExecFrame*) {
  g_dialog.called = true;
  g_dialog.dictionaryForm = form.dictionaryForm;
  g_dialog.withStack = withStack;
  g_dialog.tip = PS_type(&form.tipGenerator) != PS_NULL;
  g_dialog.templLength = form.templLength;
  return 1;
}

TEST_F(ShellInterpreter, DialogOperandForms) {
  Start("");
  GUI_Workers.RunDialog = RecordDialog;
  struct Case {
    const char* text;
    const char* error;  // null: runs
    bool dictionaryForm, tip;
    int depthAfter;     // operands left (the answer included)
  } cases[] = {
      {"<< >> { } dialog", nullptr, true, false, 1},
      {"7 << >> { } { } dialog", nullptr, true, false, 2},
      {"(tmpl) { } { } dialog", nullptr, false, true, 1},
      {"(tmpl) { } dialog*", nullptr, false, false, 1},
      {"{ } { } dialog", "stackunderflow", false, false, 2},
      {"3 { } { } dialog", "typecheck", false, false, 3},
      {"3 { } dialog", "typecheck", false, false, 2},
      {"<< >> 5 dialog", "typecheck", false, false, 2},
      {"{ } dialog", "stackunderflow", false, false, 1},
  };
  for (const Case& c : cases) {
    g_dialog = DialogSeen{};
    std::string text = std::string("clear { ") + c.text + " } stopped { $error /errorname get 30 string cvs } { (ok) } ifelse";
    ASSERT_EQ(PS_exec_String(text.c_str()), 0) << c.text;
    std::string got(reinterpret_cast<const char*>(Top()->value.bytes), Top()->length);
    PS_drop(1);
    EXPECT_EQ(got, c.error ? c.error : "ok") << c.text;
    EXPECT_EQ(PS_VStackCount, c.depthAfter) << c.text;
    EXPECT_EQ(g_dialog.called, c.error == nullptr) << c.text;
    if (!c.error) {
      EXPECT_EQ(g_dialog.dictionaryForm, c.dictionaryForm) << c.text;
      EXPECT_EQ(g_dialog.tip, c.tip) << c.text;
      EXPECT_EQ(Top()->tag & PS_TYPEMASK, PS_BOOLEAN) << c.text;
    }
  }
  EXPECT_EQ(PS_exec_String("clear (t) { } dialog* pop"), 0);
  EXPECT_TRUE(g_dialog.withStack);
  GUI_Workers.RunDialog = nullptr;
  EXPECT_EQ(PS_exec_String("clear { (t) { } dialog } stopped { $error /errorname get /unregistered ne { 1 0 idiv } if"
                           " count 2 ne { 1 0 idiv } if } { 1 0 idiv } ifelse"),
            0);
}

TEST_F(ShellInterpreter, GetControlTextAndSetControlBar) {
  Start("");
  GUI_Workers.GetControlText = [](int bar, int, void* buffer, int capacity, int wide) -> int {
    if (bar < 0) return -1;
    return Put_ControlString(u"control", buffer, capacity, wide);
  };
  EXPECT_EQ(PS_exec_String("clear 20 string 3 1 getcontroltext (control) ne { 1 0 idiv } if"), 0);
  EXPECT_EQ(PS_exec_String("clear 4 string 3 1 getcontroltext (con) ne { 1 0 idiv } if"), 0);
  // A negative answer: rangecheck, and the three operands are still there.
  EXPECT_EQ(PS_exec_String("clear { 20 string 3 -1 getcontroltext } stopped not { 1 0 idiv } if"
                           " count 3 ne { 1 0 idiv } if"),
            0);
  GUI_Workers.GetControlText = nullptr;
  static int bar = -1, length = -1;
  static bool dict = false;
  GUI_Workers.SetBarTemplate = [](int b, const uint8_t*, int n) { bar = b, length = n; };
  GUI_Workers.SetBarDict = [](int b, const PSObject*) { bar = b, dict = true; };
  EXPECT_EQ(PS_exec_String("clear (abcd) 7 setcontrolbar"), 0);
  EXPECT_EQ(bar, 7);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(PS_exec_String("clear << >> 9 setcontrolbar count 0 ne { 1 0 idiv } if"), 0);
  EXPECT_TRUE(dict);
  EXPECT_EQ(PS_exec_String("clear { 5 9 setcontrolbar } stopped not { 1 0 idiv } if $error /errorname get /typecheck ne"
                           " { 1 0 idiv } if"),
            0);
  GUI_Workers.SetBarTemplate = nullptr;
  GUI_Workers.SetBarDict = nullptr;
}

TEST_F(ShellInterpreter, ForAllAnswers) {
  Start("");
  static int answer = 0;
  GUI_Workers.FontFaceForAll = [](const PSObject* proc, bool, PSExecFrame* frame) -> int {
    PS_pushstring("DejaVu Sans", 0);
    int r = PS_exec(proc->value.elements, proc->length, frame);
    return answer ? answer : r;
  };
  EXPECT_EQ(PS_exec_String("clear /n 0 def { pop /n n 1 add def exit } true wxfontfaceforall n 1 ne { 1 0 idiv } if"), 0);
  answer = static_cast<int>(PS_Errors.rangecheck);
  EXPECT_EQ(PS_exec_String("clear { pop } false wxfontfaceforall"), static_cast<int>(PS_Errors.rangecheck));
  GUI_Workers.FontFaceForAll = nullptr;
}

TEST_F(ShellInterpreter, GuiMappingsShareTheTables) {
  Start("");
  // The Cyrillic capital A for byte 65 in mode 3.
  EXPECT_EQ(PS_exec_String("guimappings dup 65 16#0410 put 256 3 put pop"), 0);
  EXPECT_EQ(Make_ControlString("A", 1, 0), u"\u0410");
  // A restore does not take a change back.
  EXPECT_EQ(PS_exec_String("save guimappings 66 16#0411 put pop restore"), 0);
  EXPECT_EQ(Make_ControlString("B", 1, 0), u"\u0411");
  EXPECT_EQ(PS_exec_String("guimappings length 258 ne exch length 258 ne or { 1 0 idiv } if"), 0);
  EXPECT_EQ(PS_exec_String("0 messagebeep"), 0);
}

}  // namespace

// ---- Drawing scripts into the recording driver -------------------------------------------------

namespace {

std::vector<std::string> g_recorded;
void RecordLine(const char* line) { g_recorded.push_back(line); }

// A host with a font list, a fixed text extent and the recording driver.
class RecordingHost : public DrawScriptHost {
 public:
  std::vector<std::pair<int, std::string>> fonts;
  bool withFonts = true;
  std::vector<std::string> texts;
  OutputDriver* SelectDriver() override { return &Recording_Driver; }
  bool HasFontList() override { return withFonts; }
  bool FontListText(int id, std::string* text) override {
    for (auto& [i, t] : fonts)
      if (i == id) return *text = t, true;
    return false;
  }
  std::string ControlText(int) override { return ""; }
  void TextExtent(const std::u16string& text, int* w, int* h, int* d) override {
    *w = 6 * static_cast<int>(text.size()), *h = 10, *d = 2;
  }
  void DrawText(const std::u16string& text, int x, int y) override {
    texts.push_back(std::string(text.begin(), text.end()) + "@" + std::to_string(x) + "," + std::to_string(y));
  }
  void SetTextColour(uint32_t) override {}
};

std::vector<std::string> RunScript(const std::string& script, RecordingHost* host, int w = 24, int h = 24) {
  g_recorded.clear();
  Recording_SetSink(RecordLine);
  Draw_Script(script, w, h, host);
  Recording_SetSink(nullptr);
  std::vector<std::string> out;
  for (const std::string& l : g_recorded)
    if (l.rfind("Fill", 0) == 0 || l.rfind("SetColor", 0) == 0 || l.rfind("ShowText", 0) == 0) out.push_back(l);
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

// The script's rows grow downward, the device's y upward: the point (4, 4) is (4, -4), and the
// rectangle reaches 14 pixels right and 14 up from it.  With h before w the band is centred on
// x = 12.  Broken operands end in warnings, never in a division by zero or a wild colour.
TEST_F(ShellInterpreter, DrawScriptsThroughTheDriver) {
  Start("");
  RecordingHost host;
  auto rect = RunScript("10 w 0 10 h 2 2 m 6 6 r", &host);
  ASSERT_EQ(rect.size(), 2u);  // the initial black, then the fill
  EXPECT_NE(rect[1].find("5 0 4 -4 1 18 -4 1 18 10 1 4 10 4 4 -4"), std::string::npos) << rect[1];
  auto late = RunScript("0 10 h 10 w 2 2 m 6 6 r", &host);
  EXPECT_NE(late[1].find("0 16 -4"), std::string::npos) << late[1];
  // Equal bounds leave the scale alone; components are clamped.
  auto flat = RunScript("5 5 h 300 -7 128 c 1 1 m 2 2 r", &host);
  EXPECT_EQ(Messages("h with equal bounds ignored").size(), 1u);
  EXPECT_TRUE(Has(flat, "SetColor 255 0 128")) << (flat.size() > 1 ? flat[1] : "");
  EXPECT_NE(flat.back().find("1 -1 1 3 -1"), std::string::npos) << flat.back();
  // Operands beyond 32 are dropped once with a warning; an unknown letter keeps them.
  std::string many;
  for (int i = 0; i < 40; i++) many += "1 ";
  RunScript(many + "x", &host);
  EXPECT_EQ(Messages("more than 32 operands").size(), 1u);
  EXPECT_EQ(Messages("Wrong Script command: ").size(), 1u);
  // The Windows font of entry 1 at 12 pixels: the byte 65 at the current point; f maps the codes
  // to 0xF000 + c.
  host.fonts = {{1, "DejaVu Sans,700,1"}, {2, "Symbol"}};
  auto shown = RunScript("3 5 m 1 12 F 65 s", &host);
  EXPECT_TRUE(Has(shown, "ShowText 3 -5")) << (shown.empty() ? "" : shown.back());
  auto* rec = static_cast<FontIdRecord*>(GC.FontRec);
  EXPECT_EQ(rec, nullptr) << "the font record is put back";
  RunScript("2 12 f 65 s", &host);
  // The T command shows the rest of the script; t draws it with the button's font, centred.
  auto t = RunScript("1 10 F 6 a TAB", &host);
  EXPECT_TRUE(Has(t, "ShowText 6 -16")) << (t.empty() ? "" : t.back());
  RunScript("tHi", &host);
  ASSERT_EQ(host.texts.size(), 1u);
  EXPECT_EQ(host.texts[0], "Hi@6,16");
  // No font list: F says so and shows nothing; an empty font text is an error line.
  host.withFonts = false;
  RunScript("1 12 F 65 s", &host);
  EXPECT_EQ(Messages("There is no FontList").size(), 1u);
  host.withFonts = true;
  RunScript("9 12 F", &host);
  EXPECT_EQ(Messages("Unspecified Font(0): ").size(), 1u);
  // A busy graphics state draws nothing.
  GC.Dev = &Null_Driver;
  EXPECT_FALSE(Draw_Script("1 1 r", 8, 8, &host));
  EXPECT_EQ(GC.Dev, &Null_Driver);
  GC.Dev = nullptr;
  EXPECT_EQ(Messages("unsharable graphical resource busy").size(), 1u);
  EXPECT_FLOAT_EQ(PageSize[0], 595);
}

// A font name from a font text is a name object for findfont: a name with blanks and braces is
// not program text.
TEST_F(ShellInterpreter, DrawScriptFontNamesAreNotCode) {
  Start("");
  RecordingHost host;
  host.fonts = {{1, "x\nHelvetica } /Hacked true def {"}, {2, "x\nNimbusSans-Regular"}};
  RunScript("1 12 F 65 s", &host);
  EXPECT_EQ(PS_exec_String("/Hacked where { pop (hacked) } { (clean) } ifelse"), 0);
  ASSERT_GE(PS_VStackCount, 1);
  const PSObject& top = PS_VStack[PS_VStackCount - 1];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(top.value.bytes), top.length), "clean");
  PS_drop(1);
}
