// The viewer without a display: instance ids and their names, the frame's place, the viewer's
// GUI set against the shared table, the application information set and the event bridge with
// the viewer's sets started in the test process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "Parvex.h"
#include "attach.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"
#include "shell/events.h"
#include "shell/guiset.h"
#include "shell/shell.h"
#include "dvi/dvidoc.h"
#include "dvi/dvisearch.h"
#include "vistrel/documents.h"
#include "vistrel/vistrel.h"

namespace {

using vistrel::InstanceNames;

// ---- Instance ids ----------------------------------------------------------------------------------

TEST(VistrelInstance, IdsAndTheirNames) {
  struct Case {
    std::vector<std::string> args;
    const char* id;
    bool console;
  } cases[] = {
      {{}, "0", false},
      {{"file.dvi", "-p", "3"}, "0", false},
      {{"-!"}, "", false},
      {{"-!!"}, "!", true},
      {{"-!!", "x.dvi"}, "!", true},
      {{"-!a", "-!b"}, "a", false},  // the first decides
      {{"x.dvi", "-!7"}, "7", false},
      {{"-!a.b-C_9"}, "a.b-C_9", false},
      {{"-!" + std::string(64, 'x')}, nullptr, false},
  };
  cases[8].id = cases[8].args[0].c_str() + 2;
  for (const Case& c : cases) {
    InstanceNames n;
    std::string error;
    ASSERT_TRUE(vistrel::Instance_Names(c.args, &n, &error)) << (c.args.empty() ? "" : c.args[0]) << ": " << error;
    EXPECT_EQ(n.id, c.id);
    EXPECT_EQ(n.console, c.console) << c.id;
    EXPECT_EQ(n.title, "[" + n.id + "] - Varnel DVI Viewer");
    EXPECT_EQ(n.frameName, "VISTREL-" + n.id);
    EXPECT_EQ(n.service, "Varnel.VISTREL.DDE." + n.id);
    EXPECT_EQ(n.instanceName, "Varnel.VISTREL.ID." + n.id);
  }
}

TEST(VistrelInstance, RefusedIds) {
  // Each would name a file elsewhere, a socket path out of bounds, or an odd file name.
  for (const std::string& a : {std::string("-!../x"), std::string("-!a/b"), std::string("-!a b"), std::string("-!a\\b"),
                               std::string("-!x\ny"), std::string("-!\xc3\xa9"), std::string("-!a*"), "-!" + std::string(65, 'x'),
                               std::string("-!!x"), std::string("-!!!")}) {
    InstanceNames n;
    std::string error;
    EXPECT_FALSE(vistrel::Instance_Names({a}, &n, &error)) << a;
    EXPECT_FALSE(error.empty()) << a;
  }
  // A refused id after an accepted one is no id: the first "-!" decides.
  InstanceNames n;
  EXPECT_TRUE(vistrel::Instance_Names({"-!ok", "-!../x"}, &n, nullptr));
  EXPECT_EQ(n.id, "ok");
}

// ---- The frame's place ---------------------------------------------------------------------------

TEST(VistrelFrame, PlaceRules) {
  using vistrel::StoredPlace;
  const vistrel::Rect screen{0, 0, 1920, 1040};
  auto stored = [](long x, long y, long w, long h) {
    StoredPlace s;
    s.hasX = s.hasY = s.hasW = s.hasH = true;
    s.x = x, s.y = y, s.w = w, s.h = h;
    return s;
  };
  struct Case {
    const char* what;
    StoredPlace s;
    long clientW, clientH;
    vistrel::Rect screen, want;
  } cases[] = {
      {"defaults", StoredPlace{}, 1920, 1040, screen, {960, 20, 960, 1010}},
      {"defaults on a narrow display", StoredPlace{}, 900, 700, {0, 0, 900, 700}, {0, 20, 900, 670}},
      {"stored", stored(100, 50, 1000, 700), 1920, 1040, screen, {100, 50, 1000, 700}},
      {"too small", stored(100, 50, 300, 200), 1920, 1040, screen, {100, 50, 800, 600}},
      {"too large", stored(0, 0, 5000, 3000), 1920, 1040, screen, {0, 0, 1920, 1040}},
      {"negative", stored(-50, -10, 900, 700), 1920, 1040, screen, {0, 0, 900, 700}},
      {"past the right and bottom", stored(1500, 900, 900, 700), 1920, 1040, screen, {1020, 340, 900, 700}},
      {"second display", stored(2500, 100, 900, 700), 1920, 1040, {0, 0, 3840, 1080}, {2500, 100, 900, 700}},
  };
  for (const Case& c : cases) {
    vistrel::FramePlace p = vistrel::Frame_Place(c.s, c.clientW, c.clientH, c.screen);
    EXPECT_EQ(p.rect.x, c.want.x) << c.what;
    EXPECT_EQ(p.rect.y, c.want.y) << c.what;
    EXPECT_EQ(p.rect.w, c.want.w) << c.what;
    EXPECT_EQ(p.rect.h, c.want.h) << c.what;
    EXPECT_FALSE(p.maximised) << c.what;
  }
  StoredPlace max;
  max.hasMax = true, max.max = 1;
  EXPECT_TRUE(vistrel::Frame_Place(max, 1920, 1040, screen).maximised);
}

// ---- The viewer's sets in this process -----------------------------------------------------------

// The viewer's GUI set as its prologs know it: index i is code 4 * 256 + i.
const char* const kViewerGuiNames[vistrel::kGuiOperators] = {
    "setmenuitem", "checkmenuitem", "enablemenuitem", "deletemenuitem", "modifymenuitem", "trackmenu",
    "getmenuitem", "setmenubitmap",
    "messagebox", "messagebeep", "choosefile", "choosefile*", "wxchoosefile", "choosecolor", "choosefolder",
    "setcontrolbar", "showcontrolbar", "updatecontrolbars", "setcontrolfocus", "setcontroltext", "setcontroltip",
    "addcontroltext", "controltextforall", "controlwindow", "getcontroltext",
    "setcontrolcheck", "getcontrolcheck", "setcontrolvisible", "adjustcontrolsizes", "getcontrolstring",
    "togglecontrolvisible", "wxPS.Update", "enablecontrol",
    "setwindowtitle", "dialog", "dialog*", "guimappings", "setcontrolappearance", "settoolbarappearance",
    "ShowDocumentTabs", "seteditingmode", "currenteditingmode", "displaydensity", "App.Exit", "App.Iconize",
    "SendMessage", "PostMessage", "Parent-Window", "Main-Window", "Document-Window",
    "deletefile", "renamefile", "progname", "resetperspective", "smartshell", "smartshell*",
    "showpanel", "isshownpanel", "progressmessage", "screensize", "selectvisiblesourcewindow",
    "dialogresourceforall", "wxfontfaceforall", "IPC-Service-Name", "updatecontroltooltip", "systemtype", "revision",
    "wxunzip", "wxget", "wxLaunchDefaultApplication", "wxExecute", "wxLaunchDefaultBrowser", "wxGetProcessId",
    "wxShowFullScreen", "wxIsFullScreen", "Reg.Apply"};

// ---- The event bridge with the viewer's sets --------------------------------------------------------

std::vector<std::string> g_notes;  // what the test procedures saw

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
std::string Text(const PSObject* o) { return std::string(reinterpret_cast<const char*>(o->value.bytes), o->length); }

// name code a1 .event -> result: an event sent from inside a procedure (kind 2: the strings "one"
// and "two").
int TestEvent(PSExecFrame*, const PSObject*) {
  std::string name = Text(Top(2));
  int code = Top(1)->value.i;
  intptr_t a1 = Top(0)->value.i;
  PS_VStackCount -= 3;
  static const char one[] = "one", two[] = "two";
  if (code / 10 == 2) a1 = reinterpret_cast<intptr_t>(one);
  PS_pushint(ScrEvent(nullptr, name.c_str(), code, a1, reinterpret_cast<intptr_t>(two)));
  return 0;
}
// text .note -> -
int TestNote(PSExecFrame*, const PSObject*) {
  g_notes.push_back(Text(Top()));
  PS_VStackCount--;
  return 0;
}
constexpr PSOperatorRow kTestRows[] = {
    PS_OPERATOR_ROW(0, T_event, ".event", TestEvent, open, "string int int")
    PS_OPERATOR_ROW(1, T_note, ".note", TestNote, open, "string")
};
PS_OPERATOR_TABLE(VistrelTest, kTestRows);

// The viewer's sets with the test set after them.
PSOperatorSet* TestSets() {
  static PSOperatorSet sets[vistrel::VISTREL_SETS + 2];
  PSOperatorSet* base = vistrel::Vistrel_Sets();
  for (int i = 0; i < vistrel::VISTREL_SETS; i++) sets[i] = base[i];
  sets[vistrel::VISTREL_SETS] = {VistrelTest_Names, nullptr, VistrelTest_Dispatch, nullptr, nullptr, nullptr};
  sets[vistrel::VISTREL_SETS + 1] = {};
  return sets;
}

// Messages of the store that hold `part`.
size_t MessageCount(const std::string& part) {
  static char* texts[1024];
  int n = TNSGetMessages(texts, 1024);
  size_t found = 0;
  for (int i = 0; i < n; i++)
    if (strstr(texts[i], part.c_str())) found++;
  return found;
}

class VistrelInterpreter : public ::testing::Test {
 protected:
  testsupport::Installation inst;

  // The viewer's sets with the test set after them (in every test: the kernel keeps the set list
  // of the first start in a process).
  void Start(const std::string& id, const std::string& prolog = "") {
    inst = testsupport::AttachToInstallation("vistrel-core", "vistrel");
    ASSERT_FALSE(inst.root.empty());
    setenv("VARNEL_STARTUP_PATH", (testsupport::InstallationTree() + "/texmf/startup").c_str(), 1);
    InstanceNames names;
    ASSERT_TRUE(vistrel::Instance_Names({"-!" + id}, &names, nullptr));
    vistrel::Set_CurrentNames(names);
    Shell_SetDescription(&vistrel::Vistrel_Description());
    Shell_SetServiceNameText(names.service);
    // The interpreter keeps the program name it is given: the process-wide one.
    ASSERT_NE(PS_init(vistrel::Current_Names().frameName.c_str(), TestSets(), 0), 0);
    g_notes.clear();
    // As the program runs its prolog: on systemdict, globaldict and userdict.
    PS_resetcustomstacks();
    ASSERT_EQ(PS_exec_String(prolog.c_str()), 0);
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

TEST_F(VistrelInterpreter, TheGuiSetNamesAndCodes) {
  Start("0");
  for (int i = 0; i < vistrel::kGuiOperators; i++) {
    const char* name = PS_operatorname(PS_opcode(vistrel::VISTREL_SET_GUI, i));
    ASSERT_NE(name, nullptr) << i;
    EXPECT_STREQ(name, kViewerGuiNames[i]) << i;
    EXPECT_EQ(vistrel::VistrelGUI_Rows()[i].code, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(PS_operatorname(PS_opcode(vistrel::VISTREL_SET_GUI, vistrel::kGuiOperators)), nullptr);
  // The neighbours keep their places; the page view's place is empty until its set lands.
  EXPECT_EQ(PS_operatorname(PS_opcode(vistrel::VISTREL_SET_PAGEVIEW, 0)), nullptr);
  EXPECT_STREQ(PS_operatorname(PS_opcode(vistrel::VISTREL_SET_OUTLINE, 0)), "resetoutline");
  EXPECT_STREQ(PS_operatorname(PS_opcode(vistrel::VISTREL_SET_PSWIN, 0)), "shell");
  EXPECT_STREQ(PS_operatorname(PS_opcode(vistrel::VISTREL_SET_GRAPHICS, 0)), "gsave");
  EXPECT_STREQ(PS_operatorname(PS_opcode(vistrel::VISTREL_SET_GRAPHICS, 153)), ".exec2cache");
  EXPECT_STREQ(PS_operatorname(PS_opcode(vistrel::VISTREL_SET_FONTS, 0)), "converttoTTF");
  EXPECT_STREQ(PS_operatorname(PS_opcode(vistrel::VISTREL_SET_APPINFO, 0)), "product");
  EXPECT_STREQ(PS_operatorname(PS_opcode(vistrel::VISTREL_SET_APPINFO, 9)), "catcode-");
  // The word processor's own rows are unknown names; the source-window row has no case; the
  // viewer's revision is the one of its own set.
  Check("{ PasteGra } stopped { $error /errorname get /undefined eq } { false } ifelse");
  Check("{ 1 (x) () showalarmbutton } stopped { $error /errorname get /undefined eq } { false } ifelse");
  Check("{ selectvisiblesourcewindow } stopped { $error /errorname get /unregistered eq } { false } ifelse");
  Check("revision type /integertype eq revision statusdict /revision get eq and");
  Check("IPC-Service-Name (Varnel.VISTREL.DDE.0) eq");
  // Restricted code runs only systemtype, revision and displaydensity of it.
  EXPECT_EQ(PS_exec_StringUntrusted("systemtype pop revision pop displaydensity pop pop"), 0);
  EXPECT_EQ(PS_exec_StringUntrusted("IPC-Service-Name"), static_cast<int>(PS_Errors.invalidaccess));
  EXPECT_EQ(PS_exec_StringUntrusted("catcode"), static_cast<int>(PS_Errors.invalidaccess));
}

TEST_F(VistrelInterpreter, ApplicationInformation) {
  Start("7");
  Check("product (VISTREL-7) eq");
  Check("product length 9 eq");
  // Lengths and kinds: the short forms 256, the "+" forms 65535 (the length field's limit).
  Check("uccode length 256 eq lccode length 256 eq and catcode length 256 eq and");
  Check("uccode+ length 65535 eq lccode+ length 65535 eq and catcode+ length 65535 eq and");
  Check("uccode- length 256 eq lccode- length 256 eq and catcode- length 256 eq and");
  Check("uccode gcheck");
  Check("catcode+ gcheck");
  Check("product gcheck not");
  // The start values, after the stock PSEdit start-up file (which fills the low tables and the
  // cases of Latin-1): the category table's specials and the identity elsewhere.
  Check("catcode 92 get 0 eq catcode 37 get 14 eq and catcode 255 get 11 eq and catcode 32 get 10 eq and");
  Check("catcode 9 get 10 eq catcode 65 get 11 eq and catcode 48 get 12 eq and catcode+ 1000 get 12 eq and");
  Check("uccode+ 8364 get 8364 eq lccode+ 8704 get 8704 eq and");
  // One table behind every string: a value put through one form is read through the others.
  Check("uccode+ 300 4242 put uccode+ 300 get 4242 eq");
  Check("uccode 7 777 put uccode+ 7 get 777 eq");
  Check("catcode- 33 5 put catcode- 33 get 5 eq");
  Check("lccode- 40 1234 put lccode- 40 get 1234 eq lccode 40 get 40 eq and");
  // The frame name is not the script's to change.
  Check("{ product 0 88 put } stopped { $error /errorname get /invalidaccess eq } { false } ifelse");
  Check("/product load type /operatortype eq");
  // A document's code may ask for the product (hyperref's header does), not touch the tables.
  EXPECT_EQ(PS_exec_StringUntrusted("product (Ghostscript) search { stop } if (VISTREL-7) ne { stop } if"), 0);
  EXPECT_NE(PS_exec_StringUntrusted("{ product 0 88 put } stopped { stop } if"), 0);
  EXPECT_EQ(PS_exec_StringUntrusted("uccode+"), static_cast<int>(PS_Errors.invalidaccess));
}

TEST_F(VistrelInterpreter, EventsReachTheProlog) {
  Start("0",
        "/Menu { pop (Menu) .note (KeyDown) 2 7 .event pop (Zoom) 3 8 .event pop (Menu-end) .note } def\n"
        "/KeyDown { pop pop (KeyDown) .note } def\n"
        "/Zoom { pop pop pop (Zoom) .note } def\n"
        "/Twice { pop (Twice) .note (Strings) 22 0 .event pop } def\n"
        "/Strings { (two) eq exch (one) eq and { (Strings) } { (bad strings) } ifelse .note } def\n"
        // The dictionary stack of an event: kind 0 reset, kind 1 with globaldict second (the
        // viewer has no custom dictionary of its own); both see the stack reset to three.
        "/Where { pop countdictstack 3 eq 3 array dictstack 1 get globaldict eq and { (stacks) } { (bad stacks) } ifelse .note } def\n"
        "/Text { (text: ) .note .note } def\n");
  // Two nested events: only the later one runs, once, after the outer event.
  EXPECT_EQ(ScrEvent(nullptr, "Menu", 1, 5), 0);
  EXPECT_EQ(g_notes, (std::vector<std::string>{"Menu", "Menu-end", "Zoom"}));
  EXPECT_EQ(RunLev, 0);
  // A nested kind 2 is refused; the same event outside runs with its two strings.
  g_notes.clear();
  EXPECT_EQ(ScrEvent(nullptr, "Twice", 1, 0), 0);
  EXPECT_EQ(g_notes, (std::vector<std::string>{"Twice"}));
  EXPECT_GE(MessageCount("ERROR: Can't handle nested event: Strings"), 1u);
  g_notes.clear();
  static const char one[] = "one", two[] = "two";
  EXPECT_EQ(ScrEvent(nullptr, "Strings", 22, reinterpret_cast<intptr_t>(one), reinterpret_cast<intptr_t>(two)), 0);
  EXPECT_EQ(ScrEvent(nullptr, "Where", 1, 1), 0);
  EXPECT_EQ(ScrEvent(nullptr, "Where", 11, 1), 0);
  // Kind 4: the text pushed, the procedure named by the id; kind 3 runs nothing.
  EXPECT_EQ(ScrEvent(nullptr, "hello world", 41, static_cast<intptr_t>(PS_name("Text", 0))), 0);
  EXPECT_EQ(ScrEvent(nullptr, "Text", 30), 0);
  EXPECT_EQ(g_notes, (std::vector<std::string>{"Strings", "stacks", "stacks", "text: ", "hello world"}));
  // While the prolog (or "OpenDoc") runs, events are refused.
  g_notes.clear();
  EventLock++;
  size_t ignored = MessageCount("WARNING: Ignore event inside Paint");
  EXPECT_EQ(ScrEvent(nullptr, "Menu", 1, 5), 0);
  EventLock--;
  EXPECT_TRUE(g_notes.empty());
  EXPECT_EQ(MessageCount("WARNING: Ignore event inside Paint"), ignored + 1);
  // Timing lines only with ClockShow on.
  size_t clock = MessageCount("INFO: ScrEvent - ");
  EXPECT_EQ(ScrEvent(nullptr, "Where", 1, 1), 0);
  EXPECT_EQ(MessageCount("INFO: ScrEvent - "), clock);
  ASSERT_EQ(PS_exec_String("/ClockShow 1 setoptparam"), 0);
  EXPECT_EQ(ScrEvent(nullptr, "Where", 1, 1), 0);
  ASSERT_EQ(PS_exec_String("/ClockShow 0 setoptparam"), 0);
  EXPECT_EQ(MessageCount("INFO: ScrEvent - "), clock + 2);  // the start line and the update line
  EXPECT_GE(MessageCount("INFO: End of ScrEvent in "), 1u);
}

// The stock prolog's words, in console mode: each good word reaches the page view's hooks (here
// recorders in their place: the hooks' own work needs the page view, tested with the program),
// each fault is named and ends "CommandLine" with an error.
std::vector<std::string> g_printed;
TEST_F(VistrelInterpreter, StockPrologWords) {
  Start("!", "(" + testsupport::InstallationTree() + "/texmf/startup/vistrel/StartUp.ctr) run\n");
  PS_setmessagehook(App_MessageHook);
  Shell_SetConsoleSink([](const char* line) { g_printed.emplace_back(line); });
  ASSERT_EQ(PS_exec_String("/Viewer.Open { Viewer.State /Label 3 -1 roll put Viewer.State /File 3 -1 roll put } def"
                           "/Viewer.Page { Viewer.State /Last 3 -1 roll put Viewer.State /Page 3 -1 roll put } def"
                           "/Viewer.Resolution { Viewer.State /Resolution 3 -1 roll put } def"
                           "/Viewer.Output { Viewer.State /Output 3 -1 roll put } def"),
            0);
  struct Case {
    const char* line;
    const char* state;  // what the hooks got, or the message for a fault
  } cases[] = {
      {"-!! doc.dvi -p 3 -r 120", "doc.dvi||3|120|0|-"},
      {"-!! \"a b.dvi#sec:1\" -p 12", "a b.dvi|sec:1|12|-|0|-"},
      {"-!!  doc   -r 96 ", "doc||-|96|-|-"},
      {"-!!", "-|-|-|-|-|-"},
      {"-!! -x", "vistrel: unknown option -x"},
      {"-!! doc.dvi -p 0", "vistrel: -p needs a page number from 1 or a range A-B"},
      {"-!! doc.dvi -p 2-5 -o out.pdf", "doc.dvi||2|-|5|out.pdf"},
      {"-!! doc.dvi -p 5-2", "vistrel: -p needs a page number from 1 or a range A-B"},
      {"-!! doc.dvi -p 2-", "vistrel: -p needs a page number from 1 or a range A-B"},
      {"-!! doc.dvi -p", "vistrel: -p needs a value"},
      {"-!! doc.dvi -p 1234567", "vistrel: -p needs a page number from 1 or a range A-B"},
      {"-!! doc.dvi -r 12x", "vistrel: -r needs screen pixels per inch, a number from 1"},
      {"-!! doc.dvi -o out.txt", "vistrel: -o needs a .pdf, .svg or .png file"},
      {"-!! a.dvi b.dvi", "vistrel: more than one document: b.dvi"},
      {"-!! doc.dvi -o page%d.PNG", "doc.dvi||-|-|-|page%d.PNG"},
      {"-!! doc.dvi -r 150 -o out.svg", "doc.dvi||-|150|-|out.svg"},
      // Nothing of the line runs as PostScript.
      {"-!! (x) 1 0 idiv", "vistrel: more than one document: 1"},
  };
  for (const Case& c : cases) {
    g_printed.clear();
    ASSERT_EQ(PS_exec_String("userdict /Viewer.State 8 dict put"), 0);
    int r = ScrEvent(nullptr, c.line, 41, static_cast<intptr_t>(PS_name("CommandLine", 0)));
    PS_flushconsole();
    if (strncmp(c.state, "vistrel: ", 9) == 0) {
      EXPECT_EQ(r, static_cast<int>(PS_Errors.rangecheck)) << c.line;
      ASSERT_FALSE(g_printed.empty()) << c.line;
      EXPECT_EQ(g_printed[0], c.state) << c.line;
      continue;
    }
    EXPECT_EQ(r, 0) << c.line;
    Check("/F { Viewer.State exch 2 copy known { get dup type /stringtype ne { 20 string cvs } if } { pop pop (-) } ifelse } def"
          " true");
    ASSERT_EQ(PS_exec_String("/File F (|) Viewer.Concat /Label F Viewer.Concat (|) Viewer.Concat /Page F Viewer.Concat (|) Viewer.Concat"
                             " /Resolution F Viewer.Concat (|) Viewer.Concat /Last F Viewer.Concat (|) Viewer.Concat"
                             " /Output F Viewer.Concat"), 0)
        << c.line;
    ASSERT_GT(PS_VStackCount, 0);
    std::string got = Text(Top());
    PS_VStackCount = 0;
    EXPECT_EQ(got, c.state) << c.line;
  }
  Shell_SetConsoleSink(nullptr);
}

// The tables as the set fills them (before any start-up file), read through the rows themselves,
// and every row on a full operand stack.
TEST_F(VistrelInterpreter, TablesAsTheSetFillsThemAndAFullStack) {
  Start("3");
  vistrel::AppInfo_Init();
  const PSOperatorRow* rows = vistrel::AppInfo_Rows();
  auto push = [&](int index) -> PSObject {
    int before = PS_VStackCount;
    EXPECT_EQ(rows[index].function(nullptr, nullptr), 0) << rows[index].name;
    EXPECT_EQ(PS_VStackCount, before + 1) << rows[index].name;
    return PS_VStack[--PS_VStackCount];
  };
  PSObject cat = push(vistrel::AppInfo_catcode), upper = push(vistrel::AppInfo_uccode);
  EXPECT_EQ(cat.value.bytes[92], 0);
  EXPECT_EQ(cat.value.bytes[37], 14);
  EXPECT_EQ(cat.value.bytes[255], 12);
  EXPECT_EQ(cat.value.bytes['z'], 11);
  EXPECT_EQ(cat.value.bytes['\t'], 10);
  EXPECT_EQ(upper.value.units[97], 97);  // no letter is mapped until a start-up file maps it
  EXPECT_EQ(push(vistrel::AppInfo_lccodeMinus).value.units[65], 0);
  EXPECT_EQ(push(vistrel::AppInfo_catcodeMinus).value.bytes[92], 0);
  EXPECT_EQ(push(vistrel::AppInfo_catcodePlus).value.bytes, cat.value.bytes);  // one table, two lengths

  // A full stack: every row refuses with stackoverflow and pushes nothing.
  PS_VStackCount = PS_VSTACK_SIZE;
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(rows[i].function(nullptr, nullptr), static_cast<int>(PS_Errors.stackoverflow)) << rows[i].name;
    EXPECT_EQ(PS_VStackCount, PS_VSTACK_SIZE) << rows[i].name;
  }
  PS_VStackCount = 0;
  // Through the interpreter: the error is raised for the operator, with the stack as it was.
  PS_VStackCount = PS_VSTACK_SIZE - 1;
  for (int i = 0; i < PS_VStackCount; i++) PS_VStack[i] = PS_makeint(i);
  EXPECT_EQ(PS_exec_String("catcode catcode"), static_cast<int>(PS_Errors.stackoverflow));
  PS_VStackCount = 0;
}

}  // namespace

// ---- Documents on files ------------------------------------------------------------------------

namespace fs = std::filesystem;

namespace docs {

// Runs tex on text as NAME.tex in folder: the DVI file's path.
std::string TeX(const std::string& folder, const std::string& name, const std::string& text) {
  testsupport::WriteFile(folder + "/" + name + ".tex", text);
  std::string out;
  testsupport::Run({"/bin/sh", "-c", "cd '" + folder + "' && tex -interaction=batchmode " + name + ".tex"},
                   {"PATH=/usr/bin:/bin", "HOME=" + folder}, &out);
  return folder + "/" + name + ".dvi";
}

std::string Story(const char* word) {
  std::string path;
  testsupport::Run({"/usr/bin/kpsewhich", "story.tex"}, {"PATH=/usr/bin:/bin"}, &path);
  while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
  std::string text = testsupport::ReadFile(path);
  const size_t at = text.find("happiest");
  if (at != std::string::npos) text.replace(at, 8, word);
  return text;
}

int Find(DVI_Document* doc, const char* word) {
  SearchRecord r{};
  r.text = word;
  r.length = static_cast<int32_t>(strlen(word));
  r.page = 0;
  return Search_Text_Page(doc, &r, nullptr);
}

}  // namespace docs

// Opening by the real path compared exactly, ".dvi" appended, the states of a second open, no
// engine buffer, rescans on the file's stamp (a rewrite that keeps the size), a cut file that
// shows no pages until it is whole again, and a special not read from a changed file.
TEST_F(VistrelInterpreter, DocumentsOnFiles) {
  Start("0");
  const std::string dir = testsupport::MakeTempDir("vistrel-docs");
  const std::string story = docs::TeX(dir, "story", docs::Story("happiest"));
  const std::string good = testsupport::ReadFile(story);
  ASSERT_GT(good.size(), 100u);
  const std::string other = docs::TeX(dir, "special", "\\special{hello world}x\\bye\n");
  fs::copy_file(story, dir + "/A.dvi");
  fs::copy_file(other, dir + "/a.dvi");
  fs::create_symlink(dir + "/story.dvi", dir + "/link.dvi");

  DVI_Document* doc = vistrel::Open_DVI((dir + "/story").c_str(), nullptr, 0);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(std::string(doc->path), fs::canonical(story).string());
  EXPECT_EQ(doc->state, 0);
  EXPECT_EQ(doc->pages, 1);
  // The same file by another name: its folder made current, "./" and a link are the one document.
  EXPECT_EQ(fs::current_path(), fs::canonical(dir));
  EXPECT_EQ(vistrel::Open_DVI("./story.dvi", doc, 0), doc);
  EXPECT_EQ(doc->state, 3);
  EXPECT_EQ(vistrel::Open_DVI("link.dvi", nullptr, 0), doc);
  EXPECT_EQ(doc->state, 2);
  // Names that differ in case are two documents.
  DVI_Document* upper = vistrel::Open_DVI("A.dvi", doc, 0);
  DVI_Document* lower = vistrel::Open_DVI("a.dvi", doc, 0);
  ASSERT_TRUE(upper && lower);
  EXPECT_NE(upper, lower);
  EXPECT_NE(upper, doc);
  EXPECT_EQ(vistrel::Open_DVI("A.dvi", lower, 0), upper);
  EXPECT_EQ(upper->state, 2);
  // No engine buffer, no file: nothing opens, nothing changes.
  EXPECT_EQ(vistrel::Open_DVI("*story.dvi", doc, 0), nullptr);
  EXPECT_EQ(vistrel::Open_DVI("story.dvi", doc, 1), nullptr);
  EXPECT_EQ(vistrel::Open_DVI("missing", doc, 0), nullptr);
  EXPECT_EQ(vistrel::Open_DVI((dir + "/" + std::string(300, 'n') + "/x.dvi").c_str(), doc, 0), nullptr);

  // TeX writes the file again with one word changed and the same length.
  EXPECT_EQ(docs::Find(doc, "happiest"), 1);
  EXPECT_FALSE(vistrel::dvi_reload(doc));
  EXPECT_EQ(doc->state, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string lucky = docs::TeX(dir, "story", docs::Story("luckiest"));
  ASSERT_EQ(testsupport::ReadFile(lucky).size(), good.size());
  bool changed = false;
  EXPECT_TRUE(vistrel::Check_Document(doc, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(doc->state, 1);
  EXPECT_EQ(docs::Find(doc, "luckiest"), 1);
  EXPECT_EQ(docs::Find(doc, "happiest"), 0);
  EXPECT_TRUE(vistrel::Check_Document(doc, &changed));
  EXPECT_FALSE(changed);

  // Cut in the middle: no pages, a reason, until the whole file is back.
  const std::string whole = testsupport::ReadFile(story);
  testsupport::WriteFile(story, whole.substr(0, whole.size() / 2));
  EXPECT_TRUE(vistrel::dvi_reload(doc));
  EXPECT_TRUE(vistrel::Document_Failed(doc));
  EXPECT_EQ(doc->pages, 0);
  EXPECT_FALSE(vistrel::Check_Document(doc));
  EXPECT_NE(vistrel::Document_Problem(doc).find("not a complete DVI file"), std::string::npos);
  EXPECT_EQ(vistrel::Open_DVI("story.dvi", nullptr, 0), doc);  // kept in the list
  testsupport::WriteFile(story, whole);
  EXPECT_TRUE(vistrel::Check_Document(doc));
  EXPECT_FALSE(vistrel::Document_Failed(doc));
  EXPECT_EQ(doc->pages, 1);
  EXPECT_EQ(docs::Find(doc, "luckiest"), 1);

  // A special by its offset; none from a changed file, none where no special stands.
  const std::string bytes = testsupport::ReadFile(dir + "/a.dvi");
  const size_t at = bytes.find("hello world");
  ASSERT_NE(at, std::string::npos);
  char text[64];
  EXPECT_EQ(vistrel::Read_DVI_Special(lower, static_cast<int64_t>(at - 2), text, sizeof text), 1);
  EXPECT_STREQ(text, "hello world");
  EXPECT_EQ(vistrel::Read_DVI_Special(lower, static_cast<int64_t>(at - 2), text, 6), 1);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(vistrel::Read_DVI_Special(lower, static_cast<int64_t>(at), text, sizeof text), 0);
  EXPECT_EQ(vistrel::Read_DVI_Special(lower, 1 << 30, text, sizeof text), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  testsupport::WriteFile(dir + "/a.dvi", bytes);
  EXPECT_EQ(vistrel::Read_DVI_Special(lower, static_cast<int64_t>(at - 2), text, sizeof text), 0);
  fs::current_path("/");
  testsupport::RemoveTree(dir);
}
