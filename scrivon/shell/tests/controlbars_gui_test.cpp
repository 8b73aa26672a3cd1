// Control bars, toolbars, control values and owner-drawn buttons in the test process, on the
// harness's virtual X server: bars from the templates of tests/dialogs/bars.rc (compiled by
// windres at test time) and from dictionaries defined by the start-up script, real clicks on
// tools, the popup anchor following the dock side, the control rows, the values of every kind of
// control, and the pictures of VRLButton labels against exact pixels and against Ghostscript.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <wx/aui/aui.h>
#include <wx/aui/auibar.h>
#include <wx/clrpicker.h>
#include <wx/notebook.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "attach.h"
#include "gui.h"
#include "platform/drawctx.h"
#include "platform/msgbox.h"
#include "psgraph/psdriver.h"
#include "psgraph/psgstate.h"
#include "pskernel/pskernel.h"
#include "rcdialogs.h"
#include "shell/app.h"
#include "shell/controlbars.h"
#include "shell/dlgtemplate.h"
#include "shell/frame.h"
#include "shell/psdialog.h"
#include "shell/shell.h"
#include "shell/toolbars.h"
#include "shell/vrlbutton.h"
#include "store.h"

namespace {

namespace fs = std::filesystem;

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "Icon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n"
    "MenuIcon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n"
    "type1=/usr/share/fonts/type1/urw-base35//+.t1.pfb\n"
    "[memory]\n";

const char kAdwaitaSave[] = "/usr/share/icons/Adwaita/48x48/legacy/document-save.png";
const char kAdwaitaFolder[] = "/usr/share/icons/Adwaita/16x16/places/folder-open.png";

using testsupport::StoreCount;

int AnswerBox(const char*, const char*, int, int, int) { return 1; }

// The dialogs of bars.rc as PostScript hex strings: B200 to B203.
std::string TemplateDefinitions(std::map<int, std::vector<uint8_t>>* raw) {
  return shelltests::TemplateDefinitions("bars.rc", "B", raw);
}

wxAuiToolBar* Toolbar(int bar) { return dynamic_cast<wxAuiToolBar*>(static_cast<wxWindow*>(ControlBars[bar].window)); }
PSDialog* DialogBar(int bar) { return dynamic_cast<PSDialog*>(static_cast<wxWindow*>(ControlBars[bar].window)); }

std::vector<std::string> DumpTools(wxAuiToolBar* toolbar) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  Toolbar_DumpLines(out, toolbar);
  fclose(out);
  std::vector<std::string> lines;
  std::istringstream in(std::string(text, size));
  free(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "tool ID KIND "LABEL" "TIP"" of a dump line (the rest is the place).
std::string Head(const std::string& line) {
  size_t quote = line.rfind('"');
  return quote == std::string::npos ? line : line.substr(0, quote + 1);
}

void ClickTool(wxAuiToolBar* toolbar, int id, bool right) {
  wxRect r = toolbar->GetToolRect(id);
  wxPoint p = toolbar->ClientToScreen(wxPoint(r.x + r.width / 2, r.y + r.height / 2));
  wxUIActionSimulator sim;
  sim.MouseMove(p);
  testsupport::PumpEvents(30);
  sim.MouseClick(right ? wxMOUSE_BTN_RIGHT : wxMOUSE_BTN_LEFT);
  testsupport::PumpEvents(150);
}

class ControlBarsGui : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  std::map<int, std::vector<uint8_t>> raw;
  void SetUp() override {
    inst = testsupport::AttachGuiInstallation("bars-gui", kIni);
    ASSERT_FALSE(inst.root.empty());
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
    std::string icons = inst.root + "/texmf/images/icons/";
    fs::copy_file(kAdwaitaSave, icons + "save.png", fs::copy_options::overwrite_existing);
    fs::copy_file(kAdwaitaSave, icons + "open.png", fs::copy_options::overwrite_existing);
    fs::copy_file(kAdwaitaFolder, icons + "folder.png", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(testsupport::StartGuiInProcess()) << "the GUI library does not start on the virtual display";
  }
  void TearDown() override {
    Shell_Quit();
    testsupport::PumpEvents(100);
    testsupport::DetachInstallation(inst);
  }
  bool Start(const std::string& prolog) {
    ShellRunOptions options;
    options.prolog = inst.root + "/prolog.ps";
    testsupport::WriteFile(options.prolog, "/CommandLine { pop } def /DefaultCommandLine { } def\n" +
                                               TemplateDefinitions(&raw) + prolog);
    bool started = Shell_Start(Scrivon_Description, options);
    platform::SetMessageBoxHook(AnswerBox);
    testsupport::PumpEvents(300);
    return started;
  }
  int Int(const std::string& code) {
    PS_restoredepth(0);
    EXPECT_EQ(PS_exec_String(code.c_str()), 0) << code;
    int v = PS_VStackCount == 1 && PS_type(&PS_VStack[0]) == PS_INTEGER ? PS_VStack[0].value.i : -12345;
    PS_restoredepth(0);
    return v;
  }
  std::string Str(const std::string& code) {
    PS_restoredepth(0);
    EXPECT_EQ(PS_exec_String(code.c_str()), 0) << code;
    std::string v = PS_VStackCount == 1 && PS_type(&PS_VStack[0]) == PS_STRING
                        ? std::string(reinterpret_cast<const char*>(PS_VStack[0].value.bytes), PS_VStack[0].length)
                        : "<none>";
    PS_restoredepth(0);
    return v;
  }
  void Exec(const std::string& code) {
    PS_restoredepth(0);
    EXPECT_EQ(PS_exec_String(code.c_str()), 0) << code;
    testsupport::PumpEvents(100);
  }
};

const char kBarsProlog[] =
    "/LastId 0 def /LastBar 0 def /Hits 0 def /PopupBar -1 def\n"
    "/ControlBar { /LastBar exch def /LastId exch def /Hits Hits 1 add def\n"
    "  LastId 512 eq PopupBar 0 ge and { true PopupBar showcontrolbar } if } def\n"
    "/ControlBarTips { pop 5100 eq { (Save it) } { () } ifelse } def\n"
    "B200 3 setcontrolbar B201 4 setcontrolbar B202 5 setcontrolbar B203 6 setcontrolbar\n"
    "<< /Type /Toolbar /Childs [ << /ID 1 /Label (OK) >> /sep 8 2000 << /ID 310 /Icon (open.png) /Tip (Open) >> ]"
    "   /Extension [ /sep << /ID 311 /Label (More) >> 7 ] >> 7 setcontrolbar\n"
    "<< /Type /Toolbar /Childs [ /a 8 /b ] >> 8 setcontrolbar\n"
    "<< /Label (Values) /Sizer 0 /Childs [ << /Type /Choice /ID 60 >> << /Type /TextCtrl /ID 61 >>"
    "   << /Type /ColourPicker /ID 62 >> << /Type /TreeCtrl /ID 63 /Size [80 60] >> << /Type /ListBox /ID 64 >>"
    "   << /Type /Notebook /ID 65 /Childs [ << /Label (One) /Childs [] >> << /Label (Two) /Childs [] >> ] >>"
    "   << /Type /ComboBox /ID 67 >> << /Type /Button /ID 1 /Label (OK) >> ] >> 9 setcontrolbar\n"
    "save /sv exch def << /Label (Late) /Childs [ << /Type /Button /ID 1 /Label (OK) >> ] >> 10 setcontrolbar"
    " sv restore\n";

// The bars of the start-up script: toolbars at once, dialog bars after it; the rows on them; real
// clicks on tools and the anchor of a popup bar shown from the click.
TEST_F(ControlBarsGui, BarsToolbarsAndTheirRows) {
  ASSERT_TRUE(Start(kBarsProlog));
  // Dialog bars of the start-up (5, 6 and the dictionary 9) wait for its end; 8 has no tools,
  // and its toolbar window is gone; the dictionary of 10 was made after a save, which its restore
  // took away: it is not kept for later.
  EXPECT_EQ(StoreCount("Control bar was not created ..."), 5);
  EXPECT_EQ(StoreCount("Fail End"), 1);
  EXPECT_EQ(ControlBars[8].window, nullptr);
  EXPECT_EQ(StoreCount("a dialog bar's dictionary made after save is refused: #10"), 1);
  EXPECT_EQ(ControlBars[10].window, nullptr);
  EXPECT_EQ(ControlBars[10].dictionary, nullptr);
  int toolbars = 0;
  for (wxWindow* child : Shell_Frame()->GetChildren())
    if (dynamic_cast<wxAuiToolBar*>(child) && !child->IsBeingDeleted()) toolbars++;
  EXPECT_EQ(toolbars, 3);  // bars 3, 4 and 7
  ASSERT_NE(DialogBar(5), nullptr);
  ASSERT_NE(DialogBar(9), nullptr);
  EXPECT_FALSE(DialogBar(5)->IsShown());
  // The template's style bits were taken from the parsed header only.
  EXPECT_EQ(Str("B200 0 12 getinterval"), std::string(raw[200].begin(), raw[200].begin() + 12));
  EXPECT_EQ(StoreCount("Force Bar Alignment by DS_LOCALEDIT"), 1);
  EXPECT_EQ(StoreCount("Force Bar Adjustment by WS_GROUP"), 1);

  wxAuiManager* mgr = Frame_Manager();
  ASSERT_NE(Toolbar(3), nullptr);
  wxAuiPaneInfo& p3 = mgr->GetPane("toolbar_3");
  ASSERT_TRUE(p3.IsOk());
  EXPECT_EQ(p3.caption, "User toolbar 3");
  EXPECT_EQ(p3.dock_direction, wxAUI_DOCK_TOP);
  EXPECT_EQ(p3.dock_row, 3);
  EXPECT_FALSE(p3.IsShown());
  EXPECT_EQ(ControlBars[4].kind, BAR_TOOLBAR_BOTTOM);
  EXPECT_EQ(mgr->GetPane("toolbar_4").dock_direction, wxAUI_DOCK_BOTTOM);
  // No leading separator, two for the two statics, the help item as no tool, the unknown class
  // logged, "T*" nothing and "TText" a button.
  std::vector<std::string> heads;
  for (const std::string& l : DumpTools(Toolbar(3))) heads.push_back(Head(l));
  EXPECT_EQ(heads, (std::vector<std::string>{"tool 5100 tool \"save\" \"Save it\"", "tool 12 tool \"open\" \"\"",
                                             "tool -1 separator \"\" \"\"", "tool -1 separator \"\" \"\"",
                                             "tool 20 control \"\" \"\"", "tool 21 control \"\" \"\"",
                                             "tool 22 control \"\" \"\"", "tool 23 control \"\" \"\"",
                                             "tool 26 control \"\" \"\""}));
  EXPECT_EQ(StoreCount("ERROR: Ignored Toolbar element of class FOO"), 1);  // windres writes the class upper-case
  EXPECT_NE(dynamic_cast<wxChoice*>(Toolbar(3)->FindWindow(23)), nullptr);
  // The dictionary toolbar of the example.
  heads.clear();
  for (const std::string& l : DumpTools(Toolbar(7))) heads.push_back(Head(l));
  EXPECT_EQ(heads, (std::vector<std::string>{"tool 5100 control \"OK\" \"\"", "tool -1 separator \"\" \"\"",
                                             "tool -1 spacer \"\" \"\"", "tool -1 stretch \"\" \"\"",
                                             "tool 310 tool \"\" \"Open\""}));
  EXPECT_EQ(StoreCount("skip item of invalid type"), 1);  // the 7 among the overflow items

  // Bars out of range change nothing and say nothing.
  int begins = StoreCount("SetBar ");
  Exec("B200 70 setcontrolbar B200 -1 setcontrolbar << /Type /Toolbar /Childs [(x)] >> 64 setcontrolbar");
  EXPECT_EQ(StoreCount("SetBar "), begins);

  // Real clicks: tool 5100 is the script's 1; a right click reports 500 more.
  Exec("true 3 showcontrolbar");
  EXPECT_TRUE(mgr->GetPane("toolbar_3").IsShown());
  ClickTool(Toolbar(3), 5100, false);
  EXPECT_EQ(Int("LastId"), 1);
  EXPECT_EQ(Int("LastBar"), 3);
  ClickTool(Toolbar(3), 12, true);
  EXPECT_EQ(Int("LastId"), 512);
  EXPECT_EQ(Int("LastBar"), 3);
  // A left click on tool 12 shows the popup bar 6 from the event: below the tool while the
  // toolbar is docked on top, right of it when it is docked on the left.
  Exec("/PopupBar 6 def /ControlBar { /LastBar exch def /LastId exch def LastId 12 eq { true 6 showcontrolbar } if } def");
  ClickTool(Toolbar(3), 12, false);
  ASSERT_NE(DialogBar(6), nullptr);
  wxRect tool = Toolbar(3)->GetToolRect(12);
  wxPoint toolAt = Toolbar(3)->ClientToScreen(tool.GetPosition());
  EXPECT_TRUE(DialogBar(6)->IsShown());
  EXPECT_GE(DialogBar(6)->GetPosition().y, toolAt.y + tool.height - 1);
  Exec("false 6 showcontrolbar");
  mgr->GetPane("toolbar_3").Left().Layer(5);
  mgr->Update();
  testsupport::PumpEvents(200);
  ClickTool(Toolbar(3), 12, false);
  tool = Toolbar(3)->GetToolRect(12);
  toolAt = Toolbar(3)->ClientToScreen(tool.GetPosition());
  EXPECT_GE(DialogBar(6)->GetPosition().x, toolAt.x + tool.width - 1);
  Exec("false 6 showcontrolbar");

  // A tool is disabled, never hidden; a toggle with an undefined bar only logs.
  Exec("false 12 3 setcontrolvisible");
  EXPECT_FALSE(Toolbar(3)->GetToolEnabled(12));
  EXPECT_NE(Toolbar(3)->GetToolIndex(12), wxNOT_FOUND);
  Exec("3 33 togglecontrolvisible");
  EXPECT_EQ(StoreCount("ERROR: ToggleBar failed, because of undefined one of them"), 1);
  EXPECT_TRUE(mgr->GetPane("toolbar_3").IsShown());
  Exec("4 3 togglecontrolvisible");
  EXPECT_TRUE(mgr->GetPane("toolbar_4").IsShown());
  EXPECT_FALSE(mgr->GetPane("toolbar_3").IsShown());

  // Redefined while updates are off: the old toolbar goes, the new one is shown at once, and the
  // flag stays off.
  Exec("true 3 showcontrolbar");
  wxWeakRef<wxAuiToolBar> old(Toolbar(3));
  Exec("false updatecontrolbars B200 3 setcontrolbar");
  EXPECT_EQ(AutoUpdateBars, 0);
  EXPECT_FALSE(old);
  ASSERT_NE(Toolbar(3), nullptr);
  EXPECT_TRUE(mgr->GetPane("toolbar_3").IsShown());
  Exec("true updatecontrolbars");

  // Bar 64 is the status bar.
  Exec("false 64 showcontrolbar");
  EXPECT_FALSE(Frame_StatusBar()->IsShown());
  Exec("true 64 showcontrolbar");
  EXPECT_TRUE(Frame_StatusBar()->IsShown());

  // A dialog bar defined after the start-up is shown at once; its three-state check box.
  Exec("B202 5 setcontrolbar");
  ASSERT_NE(DialogBar(5), nullptr);
  EXPECT_TRUE(DialogBar(5)->IsShown());
  EXPECT_EQ(Int("1 40 5 setcontrolcheck 40 5 getcontrolcheck"), 1);
  EXPECT_EQ(Int("5 40 5 setcontrolcheck 40 5 getcontrolcheck"), 2);
  EXPECT_EQ(Int("5 41 5 setcontrolcheck 41 5 getcontrolcheck"), 1);
  EXPECT_EQ(Int("0 41 5 setcontrolcheck 41 5 getcontrolcheck"), 0);
  EXPECT_EQ(Int("40 99 getcontrolcheck"), 0);
  // A right click on the owner-drawn button 17 reports 517.
  Exec("/ControlBar { /LastBar exch def /LastId exch def } def");
  wxWindow* button = DialogBar(5)->FindWindow(17);
  ASSERT_NE(dynamic_cast<VRLButton*>(button), nullptr);
  wxUIActionSimulator sim;
  sim.MouseMove(button->GetScreenRect().GetPosition() + wxPoint(5, 5));
  testsupport::PumpEvents(30);
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  testsupport::PumpEvents(150);
  EXPECT_EQ(Int("LastId"), 517);
  EXPECT_EQ(Int("LastBar"), 5);
  EXPECT_NE(Int("5 controlwindow"), 0);
  EXPECT_EQ(Int("64 controlwindow"), 0);

  // The saved layout gives a toolbar whose best size is not its minimum one that minimum size.
  Toolbar(7)->SetMinSize(wxSize(40, 20));
  Load_WindowConfig(Shell_Frame(), Frame_Perspective());
  EXPECT_GE(StoreCount("INFO: Adjust size fo toolbar "), 1);
  EXPECT_EQ(mgr->GetPane("toolbar_7").best_size, wxSize(40, 20));

  // The font faces: exit after the first ends the walk; all of them are fontconfig's families.
  EXPECT_EQ(Int("/n 0 def { pop /n n 1 add def exit } false wxfontfaceforall n"), 1);
  Exec("/faces [ { } false wxfontfaceforall ] def");
  std::set<std::string> faces;
  int count = Int("faces length");
  for (int i = 0; i < count; i++) faces.insert(Str("faces " + std::to_string(i) + " get"));
  std::string list;
  ASSERT_EQ(testsupport::Run({"/usr/bin/fc-list", ":", "family"}, {}, &list), 0);
  std::set<std::string> families;
  std::istringstream in(list);
  for (std::string line; std::getline(in, line);) {
    std::istringstream names(line);
    for (std::string name; std::getline(names, name, ',');) families.insert(name);
  }
  int unknown = 0;
  for (const std::string& f : faces)
    if (!families.count(f) && f != "Sans" && f != "Serif" && f != "Monospace" && f != "System-ui") unknown++;
  EXPECT_EQ(unknown, 0);
  EXPECT_GE(faces.size(), 3u);
  EXPECT_EQ(Int("/n 0 def { pop /n n 1 add def } true wxfontfaceforall n") <= count, true);
}

// A negative bar hidden while a dialog runs ends it with true.
TEST_F(ControlBarsGui, HidingTheCurrentDialogEndsItsRun) {
  ASSERT_TRUE(Start(""));
  PS_restoredepth(0);
  ASSERT_EQ(PS_exec_String("<< /Label (Run) /ShowID 7 /Sizer 1 /Childs [ << /Type /Button /ID 7 /Label (x) >>"
                           " << /Type /Button /ID 2 /Label (Cancel) >> ] >> { 7 eq { false -1 showcontrolbar } if } dialog"),
            0);
  ASSERT_EQ(PS_VStackCount, 1);
  EXPECT_EQ(PS_type(&PS_VStack[0]), PS_BOOLEAN);
  EXPECT_TRUE(PS_VStack[0].value.i);
  PS_restoredepth(0);
}

// Control values of every kind on the dictionary dialog bar 9, the status fields, the static
// tooltips of a running dialog*, and trees walked without recursion.
TEST_F(ControlBarsGui, ControlValuesAndTexts) {
  ASSERT_TRUE(Start(kBarsProlog));
  PSDialog* d = DialogBar(9);
  ASSERT_NE(d, nullptr);
  // Choices: the equal item, else the first that begins with the text.
  Exec("(Arial) 60 9 addcontroltext (Times New Roman) 60 9 addcontroltext (Times) 60 9 addcontroltext");
  auto* choice = dynamic_cast<wxChoice*>(d->FindWindow(60));
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->GetSelection(), 0);
  Exec("(Times) 60 9 setcontroltext");
  EXPECT_EQ(choice->GetStringSelection(), "Times");
  Exec("(Tim) 60 9 setcontroltext");
  EXPECT_EQ(choice->GetStringSelection(), "Times New Roman");
  Exec("(X) 60 9 setcontroltext");
  EXPECT_EQ(StoreCount("ERROR: wxChoice Not Set Value X"), 1);
  EXPECT_EQ(Str("20 string 60 9 getcontroltext"), "Times New Roman");
  // Text fields: code 3 puts the insertion point at the end; a short buffer cuts.
  auto* field = dynamic_cast<wxTextCtrl*>(d->FindWindow(61));
  ASSERT_NE(field, nullptr);
  Exec("(\\003log) 61 9 setcontroltext");
  EXPECT_EQ(field->GetValue(), "log");
  EXPECT_EQ(field->GetInsertionPoint(), 3);
  Exec("(abcdef) 61 9 setcontroltext");
  EXPECT_EQ(Str("4 string 61 9 getcontroltext"), "abc");
  // The colour picker: numbers become rgb(...), names pass as they are; read back as numbers.
  auto* picker = dynamic_cast<wxColourPickerCtrl*>(d->FindWindow(62));
  ASSERT_NE(picker, nullptr);
  Exec("(255,0,0) 62 9 setcontroltext");
  EXPECT_EQ(picker->GetColour(), wxColour(255, 0, 0));
  EXPECT_EQ(StoreCount("adjust color to: rgb(255,0,0)"), 1);
  Exec("(blue) 62 9 setcontroltext");
  EXPECT_EQ(Str("20 string 62 9 getcontroltext"), "0,0,255");
  // Trees: paths with states, found again without regard to case, sorted, the first selected.
  auto* tree = dynamic_cast<wxTreeCtrl*>(d->FindWindow(63));
  ASSERT_NE(tree, nullptr);
  Exec("(>Fonts>Serif) 63 9 addcontroltext (>Fonts>Sans) 63 9 addcontroltext (Tools) 63 9 addcontroltext");
  wxTreeItemIdValue cookie;
  wxTreeItemId fonts = tree->GetFirstChild(tree->GetRootItem(), cookie);
  ASSERT_TRUE(fonts.IsOk());
  EXPECT_EQ(tree->GetItemText(fonts), "Fonts");
  EXPECT_EQ(tree->GetItemState(fonts), 1);
  EXPECT_EQ(tree->GetItemText(tree->GetNextChild(tree->GetRootItem(), cookie)), "Tools");
  EXPECT_EQ(tree->GetSelection(), fonts);
  wxTreeItemIdValue c2;
  wxTreeItemId sans = tree->GetFirstChild(fonts, c2);
  wxTreeItemId serif = tree->GetNextChild(fonts, c2);
  EXPECT_EQ(tree->GetItemText(sans), "Sans");
  EXPECT_EQ(tree->GetItemText(serif), "Serif");
  Exec("/walk [] def { 80 string copy walk length 1 add array dup 0 walk putinterval dup walk length 4 -1 roll put"
       " /walk exch def } 63 9 controltextforall");
  EXPECT_EQ(Int("walk length"), 4);
  EXPECT_EQ(Str("walk 0 get"), ">Fonts");
  EXPECT_EQ(Str("walk 1 get"), ">Fonts>Sans");
  EXPECT_EQ(Str("walk 2 get"), ">Fonts>Serif");
  EXPECT_EQ(Str("walk 3 get"), "Tools");
  tree->SelectItem(serif);
  EXPECT_EQ(Str("40 string 63 9 getcontroltext"), ">Fonts>Serif");
  Exec("(fonts>Mono) 63 9 addcontroltext");
  EXPECT_EQ(tree->GetChildrenCount(fonts, false), 3u);
  // A path of many parts is walked without recursion.
  Exec("() 63 9 addcontroltext");
  EXPECT_EQ(tree->GetCount(), 0u);
  std::string deep(20000, '>');
  deep = "a" + deep;
  for (size_t i = 1; i < deep.size(); i += 2) deep[i] = 'b';
  PS_restoredepth(0);
  ASSERT_EQ(PS_pushstring(deep.c_str(), 1), 0);
  ASSERT_EQ(PS_exec_String("63 9 addcontroltext"), 0);
  EXPECT_GT(tree->GetCount(), 5000u);
  Exec("/n 0 def { pop /n n 1 add def } 63 9 controltextforall");
  EXPECT_EQ(static_cast<size_t>(Int("n")), tree->GetCount());
  Exec("() 63 9 addcontroltext");
  // List boxes: an empty text clears; books choose their page by title.
  Exec("(one) 64 9 addcontroltext (two) 64 9 addcontroltext");
  auto* list = dynamic_cast<wxListBox*>(d->FindWindow(64));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetCount(), 2u);
  Exec("() 64 9 addcontroltext");
  EXPECT_EQ(list->GetCount(), 0u);
  Exec("(Two) 65 9 setcontroltext");
  EXPECT_EQ(dynamic_cast<wxNotebook*>(d->FindWindow(65))->GetSelection(), 1);
  EXPECT_EQ(Str("10 string 65 9 getcontroltext"), "Two");
  Exec("(Three) 65 9 setcontroltext");
  EXPECT_EQ(StoreCount("ERROR: wxBookCtrlBase Not Set Value Three"), 1);
  // Combo boxes take the first item that begins with the text.
  Exec("(alpha) 67 9 addcontroltext (beta) 67 9 addcontroltext (be) 67 9 setcontroltext");
  EXPECT_EQ(Str("10 string 67 9 getcontroltext"), "be");
  // Other windows take the text as their label; addcontroltext on them says so.
  Exec("(Fine) 1 9 setcontroltext (x) 1 9 addcontroltext");
  EXPECT_EQ(StoreCount("ERROR: Unsupported AddBarText: "), 1);
  // Status fields 301..307.
  Exec("(TeXing) 301 64 setcontroltext");
  EXPECT_EQ(Str("20 string 301 64 getcontroltext"), "TeXing");
  // The static tooltips of a running dialog*: 1005 is the tooltip of control 5.
  PS_VStackCount = 0;
  ASSERT_EQ(PS_exec_String("/tip (\\000\\000\\000\\000\\000\\000) def"
                           "<< /Label (Tips) /VRLButton [1005 tip] /ShowID 9 /Sizer 1 /Childs ["
                           " << /Type /Button /ID 5 /Label (five) >> << /Type /Button /ID 9 /Label (nine) >>"
                           " << /Type /Button /ID 2 /Label (Cancel) >> ] >>"
                           " { 9 eq { (Five's tip) 1005 -1 setcontroltext /got 20 string 1005 -1 getcontroltext def"
                           "   (x) 1099 -1 setcontroltext false -1 showcontrolbar } if } dialog* pop"),
            0);
  EXPECT_EQ(Str("got"), "Five's tip");
  EXPECT_EQ(StoreCount("WARNING: Not static for tooltip: x"), 1);
}

// Owner-drawn pictures against exact pixels, a script glyph against Ghostscript, the busy
// graphics state, the sizes of buttons without one, and Adjust_Colour.
TEST_F(ControlBarsGui, OwnerDrawnButtons) {
  ASSERT_TRUE(Start(""));
  // A pixel as 0xRRGGBB; one under the picture's mask reads as the masked background.
  auto pixel = [](const wxImage& im, int x, int y) {
    if (im.HasMask() && im.GetRed(x, y) == im.GetMaskRed() && im.GetGreen(x, y) == im.GetMaskGreen() &&
        im.GetBlue(x, y) == im.GetMaskBlue())
      return -1;
    return (im.GetRed(x, y) << 16) | (im.GetGreen(x, y) << 8) | im.GetBlue(x, y);
  };
  // A colour swatch: red inside a black outline.
  wxImage swatch = Render_ButtonBitmap(nullptr, "C255,0,0", 8, 8).ConvertToImage();
  EXPECT_EQ(pixel(swatch, 4, 4), 0xFF0000);
  EXPECT_EQ(pixel(swatch, 0, 0), 0x000000);
  EXPECT_EQ(pixel(swatch, 7, 7), 0x000000);
  EXPECT_EQ(pixel(Render_ButtonBitmap(nullptr, "C300,-5,0", 4, 4).ConvertToImage(), 2, 2), 0xFF0000);
  // The rectangle script on 24 x 24: rows 0..3 of columns 4..17 black; the driver's fills reach
  // a fraction of a pixel past their outline, so the pixels next to it are partly inked, and the
  // rest is the masked grey background.  With h first, from column 16.
  wxImage rect = Render_ButtonBitmap(nullptr, "S10 w 0 10 h 2 2 m 6 6 r", 24, 24).ConvertToImage();
  int inside = 0, outside = 0, fringe = 0;
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 24; x++) {
      bool want = y <= 3 && x >= 4 && x <= 17;
      bool next = !want && y <= 4 && x >= 3 && x <= 18;
      int p = pixel(rect, x, y);
      if (want) inside += p == 0x000000;
      if (next) fringe += p != 0x000000 && p != -1;
      if (!want && !next) outside += p == -1;
    }
  EXPECT_EQ(inside, 4 * 14);
  EXPECT_EQ(fringe, 4 + 4 + 16);
  EXPECT_EQ(outside, 24 * 24 - 5 * 16);
  EXPECT_TRUE(rect.HasMask());
  wxImage late = Render_ButtonBitmap(nullptr, "S0 10 h 10 w 2 2 m 6 6 r", 24, 24).ConvertToImage();
  EXPECT_EQ(pixel(late, 16, 0), 0x000000);
  EXPECT_NE(pixel(late, 15, 0), 0x000000);
  EXPECT_EQ(pixel(late, 14, 0), -1);
  EXPECT_EQ(pixel(late, 23, 3), 0x000000);
  EXPECT_EQ(pixel(late, 16, 5), -1);
  // A colour command: clamped components.
  wxImage coloured = Render_ButtonBitmap(nullptr, "S0 300 0 c 0 8 m 8 8 r", 8, 8).ConvertToImage();
  EXPECT_EQ(pixel(coloured, 3, 3), 0x00FF00);
  // T and t: the text after the letter, with the ampersand; the key letter G.
  auto* button = new VRLButton(Shell_Frame(), 900, "T&Go", wxDefaultPosition, wxSize(40, 24));
  EXPECT_EQ(button->KeyLetter(), 'G');
  EXPECT_EQ(button->Margin(), 4);
  wxImage text = Render_ButtonBitmap(button, "T&Go", 32, 16).ConvertToImage();
  int blue = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 32; x++) blue += pixel(text, x, y) == 0x0000FF;
  EXPECT_GT(blue, 5);
  // The key letter goes into script pictures only, red at the bottom right.
  auto* scripted = new VRLButton(Shell_Frame(), 901, "S&x", wxDefaultPosition, wxSize(28, 28));
  EXPECT_EQ(scripted->Margin(), 2);
  wxImage key = Render_ButtonBitmap(scripted, "S", 24, 24).ConvertToImage();
  int red = 0, redLeft = 0;
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 24; x++) {
      bool r = key.GetRed(x, y) > 200 && key.GetGreen(x, y) < 80 && key.GetBlue(x, y) < 80;
      red += r;
      redLeft += r && (x < 12 || y < 10);
    }
  EXPECT_GT(red, 3);
  EXPECT_EQ(redLeft, 0);
  // B with an Adwaita icon: its pixels as they are when it fits, scaled into w - 4 otherwise.
  wxImage folder(kAdwaitaFolder);
  wxImage icon = Render_ButtonBitmap(nullptr, "Bfolder.png...", 24, 24).ConvertToImage();
  ASSERT_EQ(icon.GetWidth(), 16);
  int same = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      same += folder.GetAlpha(x, y) < 128 || pixel(icon, x, y) == pixel(folder, x, y);
  EXPECT_EQ(same, 256);
  EXPECT_EQ(Render_ButtonBitmap(nullptr, "Bsave.png", 24, 24).GetWidth(), 20);
  EXPECT_EQ(Render_ButtonBitmap(nullptr, "Bsave.png", 4, 30).GetWidth(), 48);  // no room: not scaled
  // A button without a size takes its icon's size, or 16 x 16.
  auto* sizeless = new VRLButton(Shell_Frame(), 902, "bfolder.png", wxDefaultPosition, wxDefaultSize);
  EXPECT_EQ(sizeless->BitmapWidth(), 16);
  auto* sizeless2 = new VRLButton(Shell_Frame(), 903, "S1 1 r", wxDefaultPosition, wxDefaultSize);
  EXPECT_EQ(sizeless2->BitmapHeight(), 16);
  // A label that begins with a digit: an empty picture and the error line.
  Render_ButtonBitmap(nullptr, "1abc", 8, 8);
  EXPECT_EQ(StoreCount("ERROR: Unknown OWNERDRAW Button: 1abc"), 1);
  // A script while a page is painted: nothing but the key letter.
  GC.Dev = &Null_Driver;
  wxImage busy = Render_ButtonBitmap(scripted, "S0 0 m 24 24 r", 24, 24).ConvertToImage();
  GC.Dev = nullptr;
  EXPECT_EQ(pixel(busy, 2, 2), -1);
  EXPECT_EQ(StoreCount("unsharable graphical resource busy"), 1);
  // setcontroltext gives a button a new drawing text.
  button->Set_Text("C0,0,255");
  EXPECT_EQ(button->DrawingText(), "C0,0,255");
  // Adjust_Colour as a table.
  struct Row {
    int r, g, b, p, er, eg, eb;
  } rows[] = {{100, 50, 200, 100, 100, 50, 200}, {100, 50, 200, 50, 50, 25, 100}, {100, 50, 200, 0, 0, 0, 0},
              {100, 50, 200, 200, 255, 255, 255}, {100, 50, 200, 170, 208, 193, 238}, {0, 0, 0, 300, 255, 255, 255},
              {255, 255, 255, -20, 0, 0, 0}};
  for (const Row& row : rows) {
    wxColour c = Adjust_Colour(wxColour(row.r, row.g, row.b), row.p);
    EXPECT_EQ(wxColour(row.er, row.eg, row.eb), c) << row.p;
  }
}

// A glyph of a URW font shown by a script against Ghostscript drawing that glyph at the same
// pixel size and place, compared in 8 x 8 blocks of mean grey.
TEST_F(ControlBarsGui, ScriptGlyphAgainstGhostscript) {
  ASSERT_TRUE(Start(""));
  if (!fs::exists("/usr/bin/gs")) GTEST_SKIP() << "Ghostscript is not installed";
  const int W = 64, H = 64;
  ButtonFontList fonts = {{1, "x\nNimbusSans-Regular"}};
  wxImage ours = Render_ButtonBitmap(nullptr, "S8 48 m 1 48 F 65 s", W, H, &fonts).ConvertToImage();
  std::string dir = testsupport::MakeTempDir("bars-gs");
  std::string ps = dir + "/a.ps", png = dir + "/a.png", out;
  // 1 pixel per point at 72 dpi, the baseline 48 rows from the top: y = 64 - 48 in points.
  testsupport::WriteFile(ps, "<< /PageSize [64 64] >> setpagedevice 0.7529 setgray 0 0 64 64 rectfill 0 setgray"
                             " /NimbusSans-Regular findfont 48 scalefont setfont 8 16 moveto (A) show showpage\n");
  ASSERT_EQ(testsupport::Run({"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pnggray", "-r72",
                              "-dTextAlphaBits=4", "-sOutputFile=" + png, ps},
                             {}, &out),
            0)
      << out;
  wxImage theirs(wxString::FromUTF8(png.c_str()));
  ASSERT_TRUE(theirs.IsOk());
  testsupport::RemoveTree(dir);
  int worst = 0, dark = 0;
  for (int by = 0; by < H; by += 8)
    for (int bx = 0; bx < W; bx += 8) {
      int a = 0, b = 0;
      for (int y = by; y < by + 8; y++)
        for (int x = bx; x < bx + 8; x++) {
          // The picture's masked background is the grey 192 it was drawn on.
          bool masked = ours.HasMask() && ours.GetRed(x, y) == ours.GetMaskRed() &&
                        ours.GetGreen(x, y) == ours.GetMaskGreen() && ours.GetBlue(x, y) == ours.GetMaskBlue();
          a += masked ? 192 : ours.GetRed(x, y);
          b += theirs.GetRed(x, y);
        }
      worst = std::max(worst, std::abs(a - b) / 64);
      dark += b / 64 < 96;
    }
  EXPECT_GT(dark, 4) << "Ghostscript drew the glyph";
  EXPECT_LE(worst, 16);  // measured: 11 of 255 at most
}

}  // namespace
