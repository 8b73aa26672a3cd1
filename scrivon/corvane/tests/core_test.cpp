// The editor without a display: the joined command line through the receiver's split, the GUI
// and graphics sets against the shared tables, the status handlers, the timer with manual ticks
// and the messages state, with the editor's sets started in the test process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "Parvex.h"
#include "platform/msgbox.h"
#include "attach.h"
#include "corvane/corvane.h"
#include "corvane/frame.h"
#include "editor/editor.h"
#include "editor/psedit.h"
#include "platform/drawctx.h"
#include "platform/process.h"
#include "psgraph/psgraph.h"
#include "psgraph/pswin32.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"
#include "shell/events.h"
#include "shell/guiset.h"
#include "shell/shell.h"
#include "testsupport.h"

namespace {

// ---- The command line ------------------------------------------------------------------------------

// The receiver's split of a line: every word an argument (a program name is put in front).
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::string error;
  EXPECT_TRUE(platform::SplitCommandLine("corvane " + line, words, error)) << error;
  if (!words.empty()) words.erase(words.begin());
  return words;
}

TEST(CorvaneCommandLine, TheJoinedLine) {
  EXPECT_EQ(corvane::Command_Line("/home/u", {}), "\"-d/home/u\"");
  EXPECT_EQ(corvane::Command_Line("/home/u", {"a", "c d"}), "\"-d/home/u\" a \"c d\"");
  EXPECT_EQ(corvane::Command_Line("/w s", {"x.tex"}), "\"-d/w s\" x.tex");
}

TEST(CorvaneCommandLine, EveryWordComesBackThroughTheSplit) {
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
  } cases[] = {
      {"/tmp/a\"b", {"f.tex"}},                   // a folder with a quote broke the plain form
      {"/tmp/x\\", {"y"}},                        // a folder ending in a backslash
      {"/tmp/x\\\\", {"back\\", "sp ace\\"}},     // arguments ending in backslashes
      {"/tmp/q", {"q\"uote", "a\\\"b", "\"", ""}},  // quotes, an escaped quote, an empty word
      {"/tmp/t", {"tab\there", "two  blanks", " lead"}},
      {"/tmp/u", {"\xc3\xa9t\xc3\xa9.tex", "a\\b\\c"}},
  };
  for (const Case& c : cases) {
    const std::string line = corvane::Command_Line(c.cwd, c.args);
    std::vector<std::string> expected = {"-d" + c.cwd};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Split(line), expected) << line;
  }
}

// ---- The frame's rules -------------------------------------------------------------------------------

TEST(CorvaneFrame, PlaceRules) {
  using corvane::Stored;
  auto stored = [](long x, long y, long w, long h) { return Stored{true, true, true, true, x, y, w, h, 0}; };
  struct Case {
    Stored s;
    long clientW, clientH, x, y, w, h;
  } cases[] = {
      {Stored{}, 1920, 1040, 10, 20, 960, 1010},     // defaults
      {Stored{}, 700, 700, 10, 20, 800, 670},        // a narrow client: its width, raised to 800
      {stored(10, 20, 300, 200), 1920, 1040, 10, 20, 800, 600},    // a saved width of 300 gives 800
      {stored(5000, 20, 1000, 700), 1920, 1040, 920, 20, 1000, 700},  // back onto the screen's edge
      {stored(-40, -7, 1000, 700), 1920, 1040, 0, 0, 1000, 700},      // negative x and y become 0
      {stored(0, 0, 4000, 3000), 1920, 1040, 0, 0, 1920, 1040},       // cut to the virtual screen
  };
  for (const Case& c : cases) {
    corvane::Place p = corvane::Frame_Place(c.s, c.clientW, c.clientH, 1920, 1040);
    EXPECT_EQ(p.x, c.x) << c.s.x;
    EXPECT_EQ(p.y, c.y) << c.s.y;
    EXPECT_EQ(p.w, c.w) << c.s.w;
    EXPECT_EQ(p.h, c.h) << c.s.h;
  }
  Stored max{};
  max.max = 1;
  EXPECT_TRUE(corvane::Frame_Place(max, 1920, 1040, 1920, 1040).maximised);
}

TEST(CorvaneFrame, PageTitles) {
  // After the last "/"; a backslash is an ordinary character of a name here.
  EXPECT_EQ(corvane::Page_Title("/home/u/doc.tex"), "doc.tex");
  EXPECT_EQ(corvane::Page_Title("C:\\texts\\doc.tex"), "C:\\texts\\doc.tex");
  EXPECT_EQ(corvane::Page_Title("/home/u/a\\b.tex"), "a\\b.tex");
  EXPECT_EQ(corvane::Page_Title("/home/u/folder/"), "");
  EXPECT_EQ(corvane::Page_Title("plain.tex"), "plain.tex");
}

// ---- The interpreter ---------------------------------------------------------------------------------

std::vector<std::string> g_notes;

std::string Text(const PSObject* o) { return std::string(reinterpret_cast<const char*>(o->value.bytes), o->length); }

// text .note -> -   (the test prolog's record of what ran)
int TestNote(PSExecFrame*, const PSObject*) {
  g_notes.push_back(Text(&PS_VStack[PS_VStackCount - 1]));
  PS_VStackCount--;
  return 0;
}
// n .menu -> result   (a "Menu" event from inside a running one)
int TestMenu(PSExecFrame*, const PSObject*) {
  int n = PS_VStack[PS_VStackCount - 1].value.i;
  PS_VStackCount--;
  PS_pushint(ScrEvent(nullptr, "Menu", 1, n));
  return 0;
}
constexpr PSOperatorRow kTestRows[] = {
    PS_OPERATOR_ROW(0, T_note, ".note", TestNote, open, "string")
    PS_OPERATOR_ROW(1, T_menu, ".menu", TestMenu, open, "int")
};
PS_OPERATOR_TABLE(CorvaneTest, kTestRows);

PSOperatorSet* TestSets() {
  static PSOperatorSet sets[corvane::CORVANE_SETS + 2];
  PSOperatorSet* base = corvane::Corvane_Sets();
  for (int i = 0; i < corvane::CORVANE_SETS; i++) sets[i] = base[i];
  sets[corvane::CORVANE_SETS] = {CorvaneTest_Names, nullptr, CorvaneTest_Dispatch, nullptr, nullptr, nullptr};
  sets[corvane::CORVANE_SETS + 1] = {};
  return sets;
}

size_t MessageCount(const std::string& part) {
  static char* texts[4096];
  int n = TNSGetMessages(texts, 4096);
  size_t found = 0;
  for (int i = 0; i < n; i++)
    if (strstr(texts[i], part.c_str())) found++;
  return found;
}

const char* const kSharedGuiNames[] = {
#define PS_OP(code, id, name, function, policy, shape) name,
#include "shell/gui_ops.def"
#undef PS_OP
};

class CorvaneInterpreter : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  std::string folder;

  void SetUp() override {
    inst = testsupport::AttachToInstallation("corvane-core", "corvane");
    ASSERT_FALSE(inst.root.empty());
    folder = inst.root + "/work";
    testsupport::WriteFile(folder + "/keep", "");
    setenv("VARNEL_STARTUP_PATH", (testsupport::InstallationTree() + "/texmf/startup").c_str(), 1);
    Shell_SetDescription(&corvane::Corvane_Description());
    Shell_SetServiceNameText(corvane::kService);
    ASSERT_NE(PS_init(corvane::kFrameName, TestSets(), 0), 0);
    corvane::Register_Options();
    corvane::Reset_Status();
    corvane::Set_MessageCounters(nullptr);
    Shell_Options = ShellOptions{};
    Shell_AutoSaveElapsed = Shell_IdleElapsed = 0;
    g_notes.clear();
    PS_resetcustomstacks();
  }
  void TearDown() override {
    while (Edit_Buffers) Kill_Buffer(Edit_Buffers);
    PSEdit_SetCurrentView(nullptr);
    testsupport::DetachInstallation(inst);
  }
  void Run(const std::string& text) {
    ASSERT_EQ(PS_exec_String(text.c_str()), 0) << text;
  }
  // Runs the text, which must leave true: the check is the script's.
  void Check(const std::string& text) {
    std::string ps = "{ " + text + " } stopped { false } if";
    ASSERT_EQ(PS_exec_String(ps.c_str()), 0) << text;
    ASSERT_GT(PS_VStackCount, 0) << text;
    PSObject* top = &PS_VStack[PS_VStackCount - 1];
    EXPECT_TRUE(top->tag == PS_BOOLEAN && top->value.i) << text;
    PS_VStackCount = 0;
  }
  // A file-backed buffer with a view (no window), current.
  Viewport* OpenFile(const std::string& name, const std::string& text) {
    const std::string path = folder + "/" + name;
    testsupport::WriteFile(path, text);
    std::string ps = "(" + path + ") loadbuffer pop 0 0 0 0 20 16 attachview";
    EXPECT_EQ(PS_exec_String(ps.c_str()), 0);
    return PSEdit_CurrentView;
  }
};

TEST_F(CorvaneInterpreter, TheGuiSetAgainstTheSharedTable) {
  for (int i = 0; i < corvane::kGuiOperators; i++) {
    const char* name = PS_operatorname(PS_opcode(corvane::CORVANE_SET_GUI, i));
    ASSERT_NE(name, nullptr) << i;
    EXPECT_STREQ(name, kSharedGuiNames[i]) << i;
    EXPECT_EQ(corvane::CorvaneGUI_Rows()[i].code, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(PS_operatorname(PS_opcode(corvane::CORVANE_SET_GUI, corvane::kGuiOperators)), nullptr);
  EXPECT_STREQ(PS_operatorname(PS_opcode(corvane::CORVANE_SET_PSWIN, 0)), "shell");
  EXPECT_STREQ(PS_operatorname(PS_opcode(corvane::CORVANE_SET_EDITOR, 0)), "getcursor");
  EXPECT_STREQ(PS_operatorname(PS_opcode(corvane::CORVANE_SET_EDITOR, 122)), "defaultcodepage");
  EXPECT_STREQ(PS_operatorname(PS_opcode(corvane::CORVANE_SET_GRAPHICS, 0)), "gsave");
  EXPECT_STREQ(PS_operatorname(PS_opcode(corvane::CORVANE_SET_FONTS, 0)), "converttoTTF");
  // The editing-mode rows keep their names and codes but have no case: the operand stays.
  Check("true { seteditingmode } stopped { $error /errorname get /unregistered eq exch true eq and } { false } ifelse");
  Check("{ currenteditingmode } stopped { $error /errorname get /unregistered eq count 1 eq and } { false } ifelse");
  Check("IPC-Service-Name (Varnel.DDE.Lorvane) eq");
  Check("revision type /integertype eq revision statusdict /revision get eq and");
  // No source page: no current view and no current buffer afterwards.
  OpenFile("a.tex", "x\n");
  ASSERT_NE(PSEdit_CurrentView, nullptr);
  Run("selectvisiblesourcewindow");
  EXPECT_EQ(PSEdit_CurrentView, nullptr);
  EXPECT_EQ(PSEdit_CurrentBuffer, nullptr);
  // Restricted code may run no GUI row but the three facts.
  EXPECT_EQ(PS_exec_StringUntrusted("systemtype pop revision pop displaydensity pop pop"), 0);
  EXPECT_EQ(PS_exec_StringUntrusted("IPC-Service-Name"), static_cast<int>(PS_Errors.invalidaccess));
}

TEST_F(CorvaneInterpreter, TheGraphicsSetAgainstTheSharedTable) {
  const PSOperatorName* editor = PSGraph_EditorNames();
  for (int i = 0; i < corvane::kGraphicsOperators; i++) {
    const char* name = PS_operatorname(PS_opcode(corvane::CORVANE_SET_GRAPHICS, i));
    ASSERT_NE(name, nullptr) << i;
    const char* expected = editor[i].name[0] == '/' ? editor[i].name + 1 : editor[i].name;  // filters
    EXPECT_STREQ(name, expected) << i;
  }
  EXPECT_EQ(PS_operatorname(PS_opcode(corvane::CORVANE_SET_GRAPHICS, corvane::kGraphicsOperators)), nullptr);
  EXPECT_STREQ(PS_operatorname(PS_opcode(corvane::CORVANE_SET_GRAPHICS, 130)), ".setbbox");
  EXPECT_STREQ(PS_operatorname(PS_opcode(corvane::CORVANE_SET_GRAPHICS, 145)), ".exec2cache");
  // The eight picture, PDF and SVG operators are not names of the editor at all.
  for (const char* name : {"loadmetafile", "playmetafile", "PDFWrite.PageObject", "PDFWrite.SaveObject",
                           "PDFWrite.RegisterAnnotation", "svgmark", "svgstatus", "svgframe"})
    Check(std::string("systemdict /") + name + " known not");
  Check("{ svgmark } stopped { $error /errorname get /undefined eq } { false } ifelse");
  Check("612 792 setpagesize currentpagesize 792 eq exch 612 eq and");
  Check("count 1 2 3 4 .addactiverectangle count 1 sub eq");
  // .exec2cache: the procedure runs once each time, directly; the two strings stay readable.
  Run("/n 0 def /key (the key) def /file (the file) def");
  Run("1 2 3 4 5 6 7 8 key file { /n n 1 add def } .exec2cache");
  Run("1 2 3 4 5 6 7 8 key file { /n n 1 add def } .exec2cache");
  Check("n 2 eq key (the key) eq and file (the file) eq and");
  Check("count 1 2 3 4 5 6 7 8 (k) (f) { } .exec2cache count 1 sub eq");
  Check("{ 1 2 3 4 5 6 7 8 (k) 9 { } .exec2cache } stopped { $error /errorname get /typecheck eq count 12 eq and } { false } ifelse");
  PS_VStackCount = 0;
  Check("{ (k) (f) { } .exec2cache } stopped { $error /errorname get /stackunderflow eq } { false } ifelse");
}

TEST_F(CorvaneInterpreter, TheDelaysAreClampedBeforeTheScript) {
  Run("/AutoSave 1 setoptparam /AutoSaveDelay 5 setoptparam /IdleSaveDelay -3 setoptparam");
  EXPECT_EQ(corvane::Clamp_SaveDelays(), "Enabled, delay 20 sec, idle delay 0 sec");
  Run("/AutoSave 0 setoptparam /AutoSaveDelay 45 setoptparam /IdleSaveDelay 0 setoptparam");
  EXPECT_EQ(corvane::Clamp_SaveDelays(), "Disabled, delay 45 sec, idle delay 0 sec");
  Check("/AutoSaveDelay getoptparam 45 eq");
}

// The handlers record "name value"; .Undo leaves garbage, .Redo a dictionary, .Select pops one.
const char kHandlers[] =
    "statusdict begin\n"
    "/.File { { (.File true) } { (.File false) } ifelse .note } def\n"
    "/.Select { { (.Select true) } { (.Select false) } ifelse .note end } def\n"
    "/.Undo { { (.Undo true) } { (.Undo false) } ifelse .note 1 2 3 } def\n"
    "/.Redo { { (.Redo true) } { (.Redo false) } ifelse .note 4 dict begin } def\n"
    "/.Save { { (.Save true) } { (.Save false) } ifelse .note } def\n"
    "/.SaveAll { { (.SaveAll true) } { (.SaveAll false) } ifelse .note } def\n"
    "end\n";

TEST_F(CorvaneInterpreter, StatusHandlersRunForTheBitsThatChange) {
  Run(kHandlers);
  Viewport* v = OpenFile("s.tex", "abc\ndef\n");
  ASSERT_NE(v, nullptr);
  const int dictDepth = PS_DictStack.depth;
  corvane::Update_Editor_Status(v);
  EXPECT_EQ(g_notes, (std::vector<std::string>{".File true"}));
  EXPECT_EQ(corvane::Status_Mode(), 1);  // "Edit"
  g_notes.clear();
  // Nothing changed: no handler runs.
  corvane::Update_Editor_Status(v);
  EXPECT_TRUE(g_notes.empty());
  // An insertion: undo and both save bits; the undo handler's garbage is taken off.
  const size_t garbage = MessageCount("Remove garbage returned by handler: .Undo");
  Run("0 0 (x) insert pop pop");
  const int depth = PS_VStackCount;
  corvane::Update_Editor_Status(v);
  EXPECT_EQ(g_notes, (std::vector<std::string>{".Undo true", ".Save true", ".SaveAll true"}));
  EXPECT_EQ(PS_VStackCount, depth);
  EXPECT_EQ(PS_DictStack.depth, dictDepth);
  EXPECT_EQ(MessageCount("Remove garbage returned by handler: .Undo"), garbage + 1);
  EXPECT_EQ(corvane::Status_Mode(), 2);  // "Modified"
  g_notes.clear();
  // A selection: .Select pops a dictionary; the stack is put back.
  Run("4 dict begin");
  const int deeper = PS_DictStack.depth;
  const size_t lost = MessageCount("Distroyed dictionary stack by handler: .Select");
  v->regStart = {0, 0};
  v->regEnd = {1, 2};
  corvane::Update_Editor_Status(v);
  EXPECT_EQ(g_notes, (std::vector<std::string>{".Select true"}));
  EXPECT_EQ(PS_DictStack.depth, deeper);
  Run("end");
  EXPECT_EQ(MessageCount("Distroyed dictionary stack by handler: .Select"), lost + 1);
  g_notes.clear();
  // An undo: redo true (its handler leaves a dictionary, which goes), undo false, still modified.
  const size_t kept = MessageCount("Discard dictionaries lost by handler: .Redo");
  PSEdit_SetCurrentView(v);
  Run("groupundo undo { pop pop } if");
  corvane::Update_Editor_Status(v);
  EXPECT_EQ(g_notes, (std::vector<std::string>{".Undo false", ".Redo true"}));
  EXPECT_EQ(PS_DictStack.depth, dictDepth);
  EXPECT_EQ(MessageCount("Discard dictionaries lost by handler: .Redo"), kept + 1);
  g_notes.clear();
  // No view: every set bit goes false.
  corvane::Update_Editor_Status(nullptr);
  EXPECT_EQ(corvane::Status_Mode(), 4);
  EXPECT_EQ(corvane::Status_State(), 0);
  EXPECT_EQ(g_notes.front(), ".File false");
}

Viewport* g_selected = nullptr;

TEST_F(CorvaneInterpreter, EventsWithoutAViewUseTheSelectedPageAndReplayNestedOnes) {
  Viewport* v = OpenFile("e.tex", "text\n");
  ASSERT_NE(v, nullptr);
  Run("bufferflags 1024 or setbufferflags");  // a TeX source
  g_selected = v;
  corvane::Frame.CurrentSourceView = [] { return g_selected; };
  PSEdit_SetCurrentView(nullptr);
  // Two "Menu" events arrive while "CommandLine" runs: only the second is replayed, after it.
  Run("/Menu { 20 string cvs .note } def");
  Run("/CommandLine { .note 7 .menu pop 8 .menu pop (after) .note statusdict /WindowType get 20 string cvs .note } def");
  EXPECT_EQ(ScrEvent(nullptr, "-d/x a.tex", 41, static_cast<intptr_t>(PS_name("CommandLine", 0))), 0);
  ASSERT_GE(g_notes.size(), 4u);
  g_notes.resize(4);  // the status handlers of the prolog may follow
  EXPECT_EQ(g_notes, (std::vector<std::string>{"-d/x a.tex", "after", "Text", "8"}));
  EXPECT_EQ(Shell_CurrentView(), v);
  // Without a page the event runs without a view.
  g_notes.clear();
  g_selected = nullptr;
  Run("/Ping { statusdict /WindowType get 20 string cvs .note } def");
  ScrEvent(nullptr, "Ping", 0);
  ASSERT_FALSE(g_notes.empty());
  EXPECT_EQ(g_notes[0], "Service");
  EXPECT_EQ(Shell_CurrentView(), nullptr);
  corvane::Frame.CurrentSourceView = nullptr;
}

// After an event the shown text follows the cursor within the scroll margins (2 lines, 5 columns;
// none where the window is too small for them), its columns counted in characters of UTF-8 text.
TEST_F(CorvaneInterpreter, AfterAnEventTheTextFollowsTheCursorInCharacters) {
  std::string text;
  for (int i = 0; i < 40; i++) {
    for (int k = 0; k < 30; k++) text += "\xc3\xa9";
    text += "\n";
  }
  Viewport* v = OpenFile("m.tex", text);
  ASSERT_NE(v, nullptr);
  Run("displaymapping dup 256 2 put pop");
  v->rows = 10;
  v->cols = 20;
  auto go = [&](int line, int byteColumn) {
    Run("/Go { " + std::to_string(line) + " " + std::to_string(byteColumn) + " setcursor } def");
    ScrEvent(v, "Go", 0);
    return std::make_pair(v->top, v->left);
  };
  // Line 20, character 20 (byte 40): the last visible line is the cursor's plus 2, the last
  // visible column the character's plus 5.
  EXPECT_EQ(go(20, 40), std::make_pair(static_cast<decltype(v->top)>(13), static_cast<decltype(v->left)>(6)));
  // Back up: the margins above and to the left, never below 0.
  EXPECT_EQ(go(14, 20), std::make_pair(static_cast<decltype(v->top)>(12), static_cast<decltype(v->left)>(5)));
  EXPECT_EQ(go(0, 0), std::make_pair(static_cast<decltype(v->top)>(0), static_cast<decltype(v->left)>(0)));
  // A window 10 columns wide has no horizontal margin.
  v->cols = 10;
  EXPECT_EQ(go(0, 40).second, 11);
  // Bytes counted as columns when the text is not UTF-8.
  Run("displaymapping dup 256 0 put pop");
  v->cols = 20;
  v->left = 0;
  EXPECT_EQ(go(0, 40).second, 26);
}

TEST_F(CorvaneInterpreter, TheTimerSavesAsTheDelaysSay) {
  Viewport* v = OpenFile("t.tex", "one\n");
  ASSERT_NE(v, nullptr);
  PSEditBuffer* b = v->buffer;
  const std::string path = b->name;
  auto modify = [&] {
    PSEdit_SetCurrentView(v);
    ASSERT_EQ(PS_exec_String("0 0 (x) insert pop pop"), 0);
    ASSERT_TRUE(b->flags & BUF_MODIFIED);
  };
  // AutoSave 0: nothing, ever.
  modify();
  Run("/AutoSave 0 setoptparam /AutoSaveDelay 20 setoptparam /IdleSaveDelay 0 setoptparam");
  for (int i = 0; i < 300; i++) corvane::Timer_Tick();
  corvane::Activate(false);
  EXPECT_TRUE(b->flags & BUF_MODIFIED);
  EXPECT_EQ(testsupport::ReadFile(path), "one\n");
  // IdleSaveDelay 0: the first tick saves; the value AutoSave had stays (2 is not made 1).
  Run("/AutoSave 2 setoptparam");
  corvane::Timer_Tick();
  EXPECT_FALSE(b->flags & BUF_MODIFIED);
  EXPECT_EQ(testsupport::ReadFile(path), "xone\n");
  Check("/AutoSave getoptparam 2 eq");
  // IdleSaveDelay 5 and no events: saved after 5.1 seconds, not before.
  Run("/AutoSave 1 setoptparam /IdleSaveDelay 5 setoptparam");
  modify();
  Shell_IdleElapsed = Shell_AutoSaveElapsed = 0;
  for (int i = 0; i < 50; i++) corvane::Timer_Tick();
  EXPECT_TRUE(b->flags & BUF_MODIFIED);
  corvane::Timer_Tick();
  EXPECT_FALSE(b->flags & BUF_MODIFIED);
  EXPECT_EQ(testsupport::ReadFile(path), "xxone\n");
  // An event clears the idle counter.
  modify();
  for (int i = 0; i < 40; i++) corvane::Timer_Tick();
  Run("/Ping { } def");
  ScrEvent(nullptr, "Ping", 0);
  for (int i = 0; i < 40; i++) corvane::Timer_Tick();
  EXPECT_TRUE(b->flags & BUF_MODIFIED);
  // The script switches AutoSave off while the tick saves (its status handler runs): it stays off.
  Run("statusdict begin /.Save { not { /AutoSave 0 setoptparam } if } def end");
  corvane::Reset_Status();
  corvane::Update_Editor_Status(v);
  for (int i = 0; i < 20 && (b->flags & BUF_MODIFIED); i++) corvane::Timer_Tick();
  EXPECT_FALSE(b->flags & BUF_MODIFIED);
  Check("/AutoSave getoptparam 0 eq");
  // Deactivation saves with AutoSave on; activation reloads a file another process rewrote.
  Run("/AutoSave 1 setoptparam /IdleSaveDelay 1000 setoptparam /AutoSaveDelay 1000 setoptparam");
  modify();
  corvane::Activate(false);
  EXPECT_FALSE(b->flags & BUF_MODIFIED);
  EXPECT_EQ(testsupport::ReadFile(path), "xxxxone\n");
  testsupport::WriteFile(path, "rewritten by another program\n");
  b->fileTime -= 10;  // the file's time is kept in seconds
  corvane::Activate(true);
  Check("0 linelength 28 eq");
}

TEST_F(CorvaneInterpreter, TheMessagesStateGoesToTheScriptWhenItChanges) {
  Run("/$MessagesState { 20 string cvs .note } def");
  int counters[4] = {0, 0, 0, 0};
  corvane::Set_MessageCounters(counters);
  corvane::Timer_Tick();
  EXPECT_TRUE(g_notes.empty());  // 0 from the start: nothing to say
  counters[2] = 1;
  corvane::Timer_Tick();
  corvane::Timer_Tick();
  counters[3] = 1;
  corvane::Timer_Tick();
  counters[2] = counters[3] = 0;
  corvane::Timer_Tick();
  corvane::Timer_Tick();
  EXPECT_EQ(g_notes, (std::vector<std::string>{"1", "2", "0"}));
  corvane::Set_MessageCounters(nullptr);
}

// ---- Pages of the graphics set -----------------------------------------------------------------------

std::string g_printFile;
int PrintToFile(Win32PrintChoice* choice, int, int) {
  choice->printer = nullptr;
  choice->outputFile = g_printFile.c_str();
  choice->from = -32000, choice->to = 32000;
  return 1;
}

// Pixels packed R | G << 8 | B << 16 of an image surface, from the top left.
uint32_t PixelOf(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* bits = cairo_image_surface_get_data(s);
  uint32_t p = reinterpret_cast<const uint32_t*>(bits + y * cairo_image_surface_get_stride(s))[x];
  return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
}

// A letter-size page drawn by the script through the editor's sets: on "Display" 612 x 792 points
// onto 1224 x 1584 pixels are 2 pixels a point with y growing upwards; on "Printer" the same page
// becomes a PDF page of 612 x 792 points whose pixels at 144 dpi are the display's.
TEST_F(CorvaneInterpreter, DisplayAndPrinterPages) {
  const char* draw = "initgraphics 0 0 1 setrgbcolor 100 100 moveto 150 100 lineto 150 125 lineto 100 125 lineto "
                     "closepath fill 1 0 0 setrgbcolor 300 700 moveto 320 700 lineto 320 720 lineto fill";
  Run("612 792 setpagesize");
  Check("currentpagesize 792 eq exch 612 eq and");
  const float s = 1000.0f / 72.0f;
  float saved[6];
  memcpy(saved, GC_DefaultMatrix, sizeof saved);
  const float m[6] = {s, 0, 0, s, 0, -792 * s};  // thousandths of an inch, y up from the page's foot
  memcpy(GC_DefaultMatrix, m, sizeof m);
  platform::DrawTarget* target = platform::Draw_NewImage(1224, 1584, 0xFFFFFF);
  ASSERT_NE(target, nullptr);
  Win32_Driver.device = "Display";
  Win32_Driver.Attach(target);
  GC_Reset(&Win32_Driver, 0, 0xFFFFFF);
  int extent[2] = {1224, 1584};
  ASSERT_EQ(Win32_Driver.BeginPage(1, 1.0f, nullptr, extent), 1);
  Run(draw);
  ASSERT_EQ(Win32_Driver.EndPage(), 1);
  Win32_Driver.Attach(nullptr);
  cairo_surface_t* display = platform::Draw_Surface(target);
  // (x, y) points -> (2x, 1584 - 2y) pixels.
  struct Probe {
    int x, y;
    uint32_t colour;
  } probes[] = {{202, 1382, 0xFF0000}, {298, 1334, 0xFF0000}, {250, 1360, 0xFF0000},  // blue square
                {196, 1360, 0xFFFFFF}, {304, 1360, 0xFFFFFF}, {250, 1386, 0xFFFFFF}, {250, 1330, 0xFFFFFF},
                {636, 180, 0x0000FF}, {604, 160, 0xFFFFFF}};                        // red triangle
  for (const Probe& p : probes) EXPECT_EQ(PixelOf(display, p.x, p.y), p.colour) << p.x << "," << p.y;

  // The printer: a PDF of its own (no printer chosen), the page started and ended by the driver.
  const std::string dir = testsupport::MakeTempDir("corvane-print");
  g_printFile = dir + "/page.pdf";
  Win32Hooks hooks = Win32_Hooks;
  Win32_Hooks.Printer_Dialog = PrintToFile;
  Win32_Driver.device = "Printer";
  ASSERT_EQ(Win32_Driver.StartDoc("page", 1), 1);
  GC_Reset(&Win32_Driver, 0, 0xFFFFFF);
  ASSERT_EQ(Win32_Driver.BeginPage(1, 1.0f, nullptr, nullptr), 1);
  Run(draw);
  ASSERT_EQ(Win32_Driver.EndPage(), 1);
  ASSERT_EQ(Win32_Driver.EndDoc(), 1);
  // A page the printer does not take: the box, and the start fails.
  std::vector<std::string> boxes;
  static std::vector<std::string>* seen;
  seen = &boxes;
  platform::SetMessageBoxHook([](const char* text, const char* caption, int, int, int icon) {
    seen->push_back(std::string(caption) + "|" + text + "|" + std::to_string(icon));
    return 1;
  });
  EXPECT_EQ(Win32_Driver.BeginPage(2, 1.0f, nullptr, nullptr), 0);
  platform::SetMessageBoxHook(nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "ERROR: Can't Start Page|The printer did not take the page: no document is being printed.|1");
  Win32_Hooks = hooks;
  Win32_Driver.device = "Display";
  GC_ClearDevice();
  memcpy(GC_DefaultMatrix, saved, sizeof saved);
  std::string info;
  ASSERT_EQ(testsupport::Run({"/usr/bin/pdfinfo", g_printFile}, {}, &info), 0) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +1\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +612 x 792 pts"))) << info;
  ASSERT_EQ(testsupport::Run({"/usr/bin/pdftoppm", "-r", "144", "-png", "-singlefile", g_printFile, dir + "/page"}, {},
                             nullptr),
            0);
  cairo_surface_t* printed = cairo_image_surface_create_from_png((dir + "/page.png").c_str());
  ASSERT_EQ(cairo_surface_status(printed), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(printed), 1224);
  EXPECT_EQ(cairo_image_surface_get_height(printed), 1584);
  for (const Probe& p : probes) EXPECT_EQ(PixelOf(printed, p.x, p.y), p.colour) << "printed " << p.x << "," << p.y;
  cairo_surface_destroy(printed);
  platform::Draw_Free(target);
  testsupport::RemoveTree(dir);
}

}  // namespace
