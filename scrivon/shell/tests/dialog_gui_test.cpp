// Dialogs from templates on the GUI library in the test process, on the harness's virtual X
// server: the controls built from tests/dialogs/templates.rc (compiled by windres at test time),
// the window list's dialog line, and modal runs of dialog and dialog* answered with real clicks
// and keys: OK, Cancel, Escape with and without Cancel, the close request, nested dialogs, the
// dictionary stack of dialog*, the initial event, a combo box with id 2, tree states, notebook
// pages, a popup that loses the activation, the nesting limit and the tooltip generators.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <wx/display.h>
#include <wx/html/htmlwin.h>
#include <wx/hyperlink.h>
#include <wx/notebook.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "attach.h"
#include "gui.h"
#include "platform/msgbox.h"
#include "pskernel/pskernel.h"
#include "rcdialogs.h"
#include "shell/app.h"
#include "shell/controlbars.h"
#include "shell/dialogcore.h"
#include "shell/dlgtemplate.h"
#include "shell/psdialog.h"
#include "shell/shell.h"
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
    "[memory]\n";

using testsupport::StoreCount;

int AnswerBox(const char*, const char*, int, int, int) { return 1; }

// The dialogs of templates.rc as PostScript hex strings:, T100 to T108.
std::string TemplateDefinitions(std::map<int, std::vector<uint8_t>>* raw) {
  return shelltests::TemplateDefinitions("templates.rc", "T", raw);
}

PSDialog* Current() { return dynamic_cast<PSDialog*>(static_cast<wxWindow*>(CurrentDialog)); }

wxPoint Centre(wxWindow* w) {
  wxRect r = w->GetScreenRect();
  return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
}

void Click(wxWindow* w) {
  wxPoint p = Centre(w);
  testsupport::ClickAt(p.x, p.y);
}

// A key to the window under the pointer (no window manager: the focus follows the pointer).
void Key(wxWindow* w, int key) {
  wxUIActionSimulator sim;
  wxPoint p = Centre(w);
  sim.MouseMove(p);
  wxMilliSleep(50);
  sim.Char(key);
}

class DialogGui : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  std::map<int, std::vector<uint8_t>> raw;
  void SetUp() override {
    inst = testsupport::AttachGuiInstallation("dialog-gui", kIni);
    ASSERT_FALSE(inst.root.empty());
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
    ASSERT_TRUE(testsupport::StartGuiInProcess()) << "the GUI library does not start on the virtual display";
  }
  void TearDown() override {
    // Shell_Quit stops the application timer too, which would otherwise tick over the message
    // store of a detached installation.
    Shell_Quit();
    testsupport::PumpEvents(100);
    testsupport::DetachInstallation(inst);
  }
  bool Start(const std::string& prolog, bool dumpWindows = false) {
    ShellRunOptions options;
    options.dumpWindows = dumpWindows;
    options.prolog = inst.root + "/prolog.ps";
    testsupport::WriteFile(options.prolog, "/CommandLine { pop } def /DefaultCommandLine { } def\n" +
                                               TemplateDefinitions(&raw) + prolog);
    bool started = Shell_Start(Scrivon_Description, options);
    platform::SetMessageBoxHook(AnswerBox);
    testsupport::PumpEvents(200);
    return started;
  }
  // Runs code that opens modal dialogs; each time another dialog becomes the current one, the
  // next action runs on it.  A dialog still open 4 s after the last action is cancelled, which
  // fails the test.
  int RunModal(const std::string& code, std::vector<std::function<void(PSDialog*)>> actions) {
    size_t next = 0;
    void* seen = nullptr;
    int idleTicks = 0;
    bool timedOut = false;
    wxTimer timer;
    bool acted = true;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      PSDialog* d = Current();
      if (d != seen) {
        seen = d;
        idleTicks = 0;
        acted = false;
        return;
      }
      // The action once the dialog has been on the screen for a while.
      if (d && !acted && ++idleTicks >= 3 && d->IsShownOnScreen()) {
        acted = true;
        idleTicks = 0;
        // From the idle time, not from inside this timer's own call: an action that opens another
        // modal dialog must leave the timer free to act on it.
        if (next < actions.size()) {
          auto& action = actions[next++];
          wxTheApp->CallAfter([&action, d] { action(d); });
        }
        return;
      }
      if (d && acted && ++idleTicks > 40) {
        timedOut = true;
        idleTicks = 0;
        d->EndModal(0);
      }
    });
    timer.Start(100);
    int r = PS_exec_String(code.c_str());
    timer.Stop();
    EXPECT_FALSE(timedOut) << code;
    EXPECT_EQ(next, actions.size()) << code;
    return r;
  }
  bool IsTrue(const char* name) {
    PS_restoredepth(0);
    PS_exec_String(name);
    return PS_VStackCount == 1 && PS_type(&PS_VStack[0]) == PS_BOOLEAN && PS_VStack[0].value.i;
  }
  int Int(const char* code) {
    PS_restoredepth(0);
    PS_exec_String(code);
    return PS_VStackCount == 1 && PS_type(&PS_VStack[0]) == PS_INTEGER ? PS_VStack[0].value.i : -12345;
  }
};

// The controls of dialog 100 as built: ids 1 and 2 as 5100 and 5101, the static tooltips, the
// classes of the rows, the radio group, the base units and the window list's line.
TEST_F(DialogGui, TheControlsOfATemplate) {
  ASSERT_TRUE(Start(""));
  const auto& t = raw[100];
  PSObject none = PS_makenull();
  auto* d = new PSDialog(nullptr, t.data(), static_cast<int>(t.size()), none, none);
  ASSERT_TRUE(d->made);
  EXPECT_EQ(d->GetParent(), Shell_Frame());
  EXPECT_EQ(d->GetTitle(), "All rows");
  EXPECT_EQ(d->okCancelMask, 3);
  EXPECT_EQ(d->affirmativeId, 5100);
  EXPECT_EQ(d->escapeId, 5101);
  EXPECT_GT(d->xBase, 3);
  EXPECT_GT(d->yBase, 8);
  EXPECT_EQ(d->GetFont().GetFaceName(), "DejaVu Sans");
  EXPECT_EQ(d->GetFont().GetPointSize(), 9);
  EXPECT_EQ(d->GetClientSize(), wxSize(300 * d->xBase / 4, 200 * d->yBase / 8));
  wxWindow* ok = d->FindWindow(5100);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->GetLabel(), "OK");
  EXPECT_EQ(ok->GetToolTipText(), "Tip of OK");
  EXPECT_EQ(d->FindWindow(19)->GetToolTipText(), "Tip of 19");
  EXPECT_EQ(d->FindWindow(1001), nullptr);
  ASSERT_EQ(d->staticTips.size(), 2u);
  EXPECT_EQ(d->staticTips[0].id, 1001);
  EXPECT_TRUE(dynamic_cast<wxButton*>(ok));
  EXPECT_EQ(ok->GetPosition(), wxPoint(10 * d->xBase / 4, 180 * d->yBase / 8));
  struct Row {
    int id;
    const char* cls;  // the GUI library's class, or null for no control
  } rows[] = {
      {10, "wxStaticText"}, {11, "wxStaticText"}, {13, "wxStaticText"}, {14, nullptr},        {15, "wxStaticBitmap"},
      {16, nullptr},        {17, "wxTextCtrl"},   {18, "wxStaticText"}, {19, "wxTextCtrl"},   {20, nullptr},
      {21, "wxCheckBox"},   {22, "wxCheckBox"},   {23, "wxRadioButton"}, {26, "wxStaticBox"}, {27, "wxButton"},
      {28, "wxStaticBitmap"}, {29, "wxBitmapButton"}, {30, nullptr},    {31, "wxChoice"},     {32, "wxComboBox"},
      {33, "wxListBox"},    {34, "wxTreeCtrl"},   {35, "wxButton"},     {37, "wxHyperlinkCtrl"}, {38, "RUNView"},
      {39, nullptr},        {40, "wxComboBox"},
  };
  for (const Row& r : rows) {
    wxWindow* w = d->FindWindow(r.id);
    if (!r.cls) {
      EXPECT_EQ(w, nullptr) << r.id;
      continue;
    }
    ASSERT_TRUE(w) << r.id;
    EXPECT_TRUE(w->IsKindOf(wxClassInfo::FindClass(r.cls))) << r.id << " is " << w->GetClassInfo()->GetClassName();
  }
  auto* multi = dynamic_cast<wxTextCtrl*>(d->FindWindow(19));
  EXPECT_TRUE(multi->IsMultiLine());
  EXPECT_TRUE(dynamic_cast<wxCheckBox*>(d->FindWindow(22))->Is3State());
  EXPECT_FALSE(dynamic_cast<wxCheckBox*>(d->FindWindow(21))->Is3State());
  EXPECT_TRUE(d->FindWindow(23)->HasFlag(wxRB_GROUP));
  EXPECT_FALSE(d->FindWindow(24)->HasFlag(wxRB_GROUP));
  EXPECT_TRUE(d->FindWindow(35)->HasFlag(wxBORDER_NONE));
  EXPECT_FALSE(d->FindWindow(36)->HasFlag(wxBORDER_NONE));
  EXPECT_EQ(dynamic_cast<wxHyperlinkCtrl*>(d->FindWindow(37))->GetURL(), "https://example.org/");
  EXPECT_EQ(d->FindWindow(37)->GetLabel(), "Home");
  EXPECT_EQ(StoreCount("WARNING: Ignored unknown icon: NoSuchIcon"), 1);
  EXPECT_EQ(StoreCount("ERROR: unsupported className=NOSUCHCLASS"), 1);
  char base[64];
  snprintf(base, sizeof base, "INFO: PSDialog: xBase = %d, yBase=%d", d->xBase, d->yBase);
  EXPECT_EQ(StoreCount(base), 1);

  // The window list: the dialog's line before its windows.
  d->Show();
  testsupport::PumpEvents(100);
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  Shell_DumpWindows(out);
  fclose(out);
  std::string dump(text, size);
  free(text);
  char line[128];
  snprintf(line, sizeof line, "dialog \"All rows\" %d %d 5100 5101 0\nwindow 0 PSDialog ", d->xBase, d->yBase);
  EXPECT_NE(dump.find(line), std::string::npos) << dump.substr(0, 2000);
  d->Destroy();
  testsupport::PumpEvents(50);
}

// The ordinals, the font of an extended template, the notebook pages, a popup panel with its
// hidden Cancel, the escape rules, centring and placement in the virtual screen.
TEST_F(DialogGui, PagesPopupsAndPlacement) {
  ASSERT_TRUE(Start(""));
  PSObject none = PS_makenull();
  auto make = [&](int name) {
    return new PSDialog(nullptr, raw[name].data(), static_cast<int>(raw[name].size()), none, none);
  };
  PSDialog* d = make(101);
  EXPECT_TRUE(dynamic_cast<wxButton*>(d->FindWindow(5100)));
  EXPECT_TRUE(dynamic_cast<wxTextCtrl*>(d->FindWindow(41)));
  EXPECT_TRUE(dynamic_cast<wxStaticText*>(d->FindWindow(42)));
  EXPECT_TRUE(dynamic_cast<wxListBox*>(d->FindWindow(43)));
  EXPECT_EQ(d->FindWindow(44), nullptr);  // ScrollBar
  EXPECT_TRUE(dynamic_cast<wxChoice*>(d->FindWindow(45)));
  EXPECT_EQ(d->FindWindow(46), nullptr);
  EXPECT_EQ(StoreCount("ERROR: unsupported className=ScrollBar"), 1);
  EXPECT_EQ(StoreCount("ERROR: unsupported className=#134"), 1);
  EXPECT_EQ(d->GetFont().GetPointSize(), 8);
  d->Destroy();

  d = make(102);
  auto* book = dynamic_cast<wxNotebook*>(d->FindWindow(50));
  ASSERT_TRUE(book);
  EXPECT_EQ(d->notebook, book);
  ASSERT_EQ(book->GetPageCount(), 2u);
  EXPECT_EQ(book->GetPageText(1), "Second");
  wxWindow* onPage = d->FindWindow(52);
  ASSERT_TRUE(onPage);
  EXPECT_EQ(onPage->GetParent(), book->GetPage(1));
  EXPECT_EQ(onPage->GetPosition(), wxPoint(10 * d->xBase / 4, 10 * d->yBase / 8));
  EXPECT_EQ(d->FindWindow(5100)->GetParent(), d);
  d->Destroy();

  d = make(103);
  EXPECT_EQ(d->popup, 1);
  EXPECT_FALSE(d->HasFlag(wxCAPTION));
  wxWindow* hidden = d->FindWindow(5101);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->GetLabel(), "Hidden Cancel");
  EXPECT_EQ(hidden->GetPosition(), wxPoint(d->GetClientSize().x, d->GetClientSize().y));
  EXPECT_EQ(d->affirmativeId, -1);
  EXPECT_EQ(d->escapeId, 5101);
  EXPECT_EQ(StoreCount("WARNING: Dialog has no any OK/Cancel buttons"), 1);
  d->Destroy();

  d = make(104);
  EXPECT_EQ(d->affirmativeId, 5100);
  EXPECT_EQ(d->escapeId, 5100);
  // No title: centred on the frame.
  wxRect f = Shell_Frame()->GetRect(), r = d->GetRect();
  EXPECT_NEAR(r.x + r.width / 2, f.x + f.width / 2, 2);
  d->Destroy();
  d = make(105);
  EXPECT_EQ(d->affirmativeId, -1);
  EXPECT_EQ(d->escapeId, 5101);
  d->Destroy();

  d = make(106);
  r = d->GetRect();
  wxRect screen;
  for (unsigned i = 0; i < wxDisplay::GetCount(); i++) screen.Union(wxDisplay(i).GetGeometry());
  EXPECT_EQ(r.GetRight(), screen.GetRight());
  EXPECT_EQ(r.GetBottom(), screen.GetBottom());
  d->Destroy();

  d = make(108);
  EXPECT_EQ(d->GetFont().GetPointSize(), 10);
  d->Destroy();
  // Hostile: an empty template and one cut inside its header make no window.
  d = new PSDialog(nullptr, raw[100].data(), 0, none, none);
  EXPECT_FALSE(d->made);
  EXPECT_EQ(StoreCount("ERROR: Empty dialog template"), 1);
  delete d;
  d = new PSDialog(nullptr, raw[100].data(), 20, none, none);
  EXPECT_FALSE(d->made);
  delete d;
  // Cut inside its items: the dialog with the items before the cut.
  d = new PSDialog(nullptr, raw[100].data(), 200, none, none);
  EXPECT_TRUE(d->made);
  EXPECT_TRUE(d->FindWindow(5100));
  EXPECT_EQ(d->FindWindow(40), nullptr);
  d->Destroy();
  testsupport::PumpEvents(50);
}

TEST_F(DialogGui, ModalRunsEndedByButtonsKeysAndClose) {
  ASSERT_TRUE(Start("/ids [] def /h { /x exch def /ids [ ids aload pop x ] def } def\n"));
  // OK and Cancel by clicks; the handler sees 0 first, then 1 or 2.
  ASSERT_EQ(RunModal("/r T107 { h } dialog def", {[](PSDialog* d) { Click(d->FindWindow(5100)); }}), 0);
  EXPECT_TRUE(IsTrue("r"));
  EXPECT_EQ(Int("ids length"), 2);
  EXPECT_EQ(Int("ids 0 get"), 0);
  EXPECT_EQ(Int("ids 1 get"), 1);
  ASSERT_EQ(RunModal("/ids [] def /r T106 { h } dialog def", {[](PSDialog* d) { Click(d->FindWindow(5101)); }}), 0);
  EXPECT_FALSE(IsTrue("r"));
  EXPECT_EQ(Int("ids 1 get"), 2);
  // Escape with a Cancel button cancels; without one (only OK) it is OK; the popup's hidden
  // Cancel cancels.
  ASSERT_EQ(RunModal("/r T106 { pop } dialog def", {[](PSDialog* d) { Key(d, WXK_ESCAPE); }}), 0);
  EXPECT_FALSE(IsTrue("r"));
  ASSERT_EQ(RunModal("/r T104 { pop } dialog def", {[](PSDialog* d) { Key(d, WXK_ESCAPE); }}), 0);
  EXPECT_TRUE(IsTrue("r"));
  ASSERT_EQ(RunModal("/ids [] def /r T103 { h } dialog def", {[](PSDialog* d) { Key(d, WXK_ESCAPE); }}), 0);
  EXPECT_FALSE(IsTrue("r"));
  EXPECT_EQ(Int("ids 1 get"), 2);
  // The close request (the window manager's close box) cancels, also with only OK.
  ASSERT_EQ(RunModal("/r T104 { pop } dialog def", {[](PSDialog* d) { d->Close(); }}), 0);
  EXPECT_FALSE(IsTrue("r"));
  // Return presses the default button.
  ASSERT_EQ(RunModal("/r T106 { pop } dialog def", {[](PSDialog* d) { Key(d, WXK_RETURN); }}), 0);
  EXPECT_TRUE(IsTrue("r"));
}

TEST_F(DialogGui, NestedDialogsAndTheirEvents) {
  ASSERT_TRUE(Start("/ids [] def /h { /x exch def /ids [ ids aload pop x ] def } def\n"
                    "/outer { dup h 71 eq { /inner T105 { pop } dialog def (Inner done) -2 setwindowtitle } if } def\n"));
  // Apply opens a dialog over the dialog; after it, bar -1 is the outer one again.
  wxWindow* innerParent = nullptr;
  PSDialog* outerDialog = nullptr;
  ASSERT_EQ(RunModal("/r T107 { outer } dialog def",
                     {[&](PSDialog* d) {
                        outerDialog = d;
                        // At its template's place in the frame's client area.
                        EXPECT_EQ(d->GetPosition(), Shell_Frame()->ClientToScreen(wxPoint(0, 0)));
                        Click(d->FindWindow(71));
                      },
                      [&](PSDialog* d) {
                        innerParent = d->GetParent();
                        Click(d->FindWindow(5101));
                      },
                      [&](PSDialog* d) {
                        EXPECT_EQ(d, outerDialog);
                        EXPECT_EQ(d->GetTitle(), "Inner done");
                        // The combo box with id 2 sends nothing; the tree's state image toggles.
                        wxCommandEvent pick(wxEVT_COMBOBOX, 5101);
                        pick.SetEventObject(d->FindWindow(5101));
                        d->FindWindow(5101)->GetEventHandler()->ProcessEvent(pick);
                        auto* tree = dynamic_cast<wxTreeCtrl*>(d->FindWindow(70));
                        wxTreeItemId root = tree->AddRoot("root");
                        wxTreeItemId item = tree->AppendItem(root, "item");
                        tree->SetItemState(item, 3);
                        wxTreeEvent click(wxEVT_TREE_STATE_IMAGE_CLICK, tree, item);
                        tree->GetEventHandler()->ProcessEvent(click);
                        EXPECT_EQ(tree->GetItemState(item), 0);
                        tree->GetEventHandler()->ProcessEvent(click);
                        EXPECT_EQ(tree->GetItemState(item), 1);
                        Click(d->FindWindow(5100));
                      }}),
            0);
  EXPECT_EQ(innerParent, outerDialog);
  EXPECT_TRUE(IsTrue("r"));
  EXPECT_FALSE(IsTrue("inner"));
  // 0, Apply, the tree twice, OK: nothing of the combo box.
  EXPECT_EQ(Int("ids length"), 5);
  EXPECT_EQ(Int("ids 1 get"), 71);
  EXPECT_EQ(Int("ids 2 get"), 70);
  EXPECT_EQ(Int("ids 4 get"), 1);
  EXPECT_EQ(StoreCount("INFO: Dialog ComboBox Handler: ID=5101"), 1);
  EXPECT_EQ(CurrentDialog, nullptr);

  // Notebook pages: the page change reaches the handler with the notebook's id.
  ASSERT_EQ(RunModal("/ids [] def /r T102 { h } dialog def",
                     {[](PSDialog* d) {
                       auto* book = dynamic_cast<wxNotebook*>(d->FindWindow(50));
                       book->SetSelection(1);
                       wxYield();
                       Click(d->FindWindow(5100));
                     }}),
            0);
  EXPECT_EQ(Int("ids 1 get"), 50);
}

TEST_F(DialogGui, DialogStarAndTheNestingLimit) {
  ASSERT_TRUE(Start("/seen 0 def\n"));
  // The caller's local dictionary reaches the handler; nine dictionaries or one made after save
  // are not handed over (logged), and the dialog still runs.
  ASSERT_EQ(RunModal("/d 3 dict def d begin /local 5 def T106 { 0 eq { userdict /seen local put } if } dialog* pop end",
                     {[](PSDialog* d) { Click(d->FindWindow(5100)); }}),
            0);
  EXPECT_EQ(Int("seen"), 5);
  ASSERT_EQ(RunModal("6 { 1 dict begin } repeat T106 { pop } dialog* pop 6 { end } repeat",
                     {[](PSDialog* d) { Click(d->FindWindow(5100)); }}),
            0);
  EXPECT_EQ(StoreCount("ERROR: dialog* will not save too long dictionary stack."), 1);
  ASSERT_EQ(RunModal("/s save def 1 dict begin T106 { pop } dialog* pop end s restore",
                     {[](PSDialog* d) { Click(d->FindWindow(5100)); }}),
            0);
  EXPECT_EQ(StoreCount("ERROR: dialog*: invalid dictionary [3]"), 1);
  EXPECT_EQ(PS_DictStack.depth, 3);

  // Each handler opens the next dialog on its first event: the 33rd is a limitcheck with its
  // operands back, and the 32 open dialogs are cancelled one by one.
  std::vector<std::function<void(PSDialog*)>> cancels(32, [](PSDialog* d) { PSEvent(d, 2); });
  ASSERT_EQ(RunModal("/depth 0 def /err null def /back -1 def\n"
                     "/h { 0 eq { /depth depth 1 add def mark T105 /h load { dialog } stopped"
                     " { /err $error /errorname get def counttomark /back exch def } if cleartomark } if } def\n"
                     "T105 /h load dialog pop",
                     cancels),
            0);
  EXPECT_EQ(Int("depth"), 32);
  EXPECT_EQ(Int("back"), 2);
  EXPECT_TRUE(IsTrue("err /limitcheck eq"));
  EXPECT_EQ(Dialog_ModalDepth, 0);
}

TEST_F(DialogGui, PopupClosesWhenItLosesTheActivation) {
  ASSERT_TRUE(Start("/ids [] def /h { /x exch def /ids [ ids aload pop x ] def } def\n"));
  Shell_Frame()->Show();
  testsupport::PumpEvents(200);
  PopupAnchor = {POPUP_BELOW, 100, 100, 140, 130};
  ASSERT_EQ(RunModal("/r T103 { h } dialog def",
                     {[](PSDialog* d) {
                       // Opened below the anchor, left edges aligned.
                       EXPECT_EQ(d->GetPosition(), wxPoint(100, 130));
                       wxActivateEvent lost(wxEVT_ACTIVATE, false, d->GetId());
                       lost.SetEventObject(d);
                       d->GetEventHandler()->ProcessEvent(lost);
                     }}),
            0);
  EXPECT_FALSE(IsTrue("r"));
  EXPECT_EQ(Int("ids 1 get"), 2);
  EXPECT_EQ(PopupAnchor.mode, POPUP_NONE);
}

// The tooltip generator of a modal dialog and updatecontroltooltip; "ControlBarTips" for a bar's
// controls through Set_ToolTips.
TEST_F(DialogGui, TooltipGenerators) {
  ASSERT_TRUE(Start("/asked [] def\n"
                    "/gen { dup 1 eq { pop (Accept &it) } { dup 71 eq { pop 1 2 } { pop (other) } ifelse } ifelse } def\n"
                    "/ControlBarTips { pop /x exch def /asked [ asked aload pop x ] def (E&xit) } def\n"));
  ASSERT_EQ(RunModal("T107 /gen load { 71 eq { 71 -1 updatecontroltooltip } if } dialog pop",
                     {[](PSDialog* d) {
                       EXPECT_EQ(d->FindWindow(5100)->GetToolTipText(), "Accept it");
                       EXPECT_EQ(d->FindWindow(70)->GetToolTipText(), "other");
                       EXPECT_EQ(d->FindWindow(71)->GetToolTipText(), "");
                       Click(d->FindWindow(71));
                       testsupport::PumpEvents(200);
                       Click(d->FindWindow(5100));
                     }}),
            0);
  // Two for Apply: at the start and when updatecontroltooltip asked again.
  EXPECT_EQ(StoreCount("ERROR: Invalid result of tooltip generator."), 2);

  // A dialog bar: its controls asked with 5100 for OK.
  PSObject none = PS_makenull();
  auto* bar = new PSDialog(nullptr, raw[106].data(), static_cast<int>(raw[106].size()), none, none);
  ControlBars[5].window = bar;
  Set_ToolTips(5);
  EXPECT_EQ(bar->FindWindow(5100)->GetToolTipText(), "Exit");
  EXPECT_TRUE(IsTrue("asked length 2 eq asked 0 get 5100 eq and"));
  // Its events go to the script as "ControlBar" id bar, with the bar as the dialog of bar -1;
  // OK then hides it.  Out of the table its events go nowhere.
  bar->Show();
  testsupport::PumpEvents(100);
  ASSERT_EQ(PS_exec_String("/ControlBar { /cbar exch def /cid exch def (Bar event) -2 setwindowtitle } def"), 0);
  PSEvent(bar, 1);
  EXPECT_EQ(Int("cid"), 1);
  EXPECT_EQ(Int("cbar"), 5);
  EXPECT_EQ(bar->GetTitle(), "Bar event");
  EXPECT_FALSE(bar->IsShown());
  EXPECT_EQ(CurrentDialog, nullptr);
  ControlBars[5].window = nullptr;
  PSEvent(bar, 3);
  EXPECT_EQ(StoreCount("ERROR: ControlBar - VOID..."), 1);
  bar->Destroy();
  testsupport::PumpEvents(50);
}

}  // namespace

namespace {

// With --dump-windows a modal dialog's lines are written when its run starts.
TEST_F(DialogGui, AModalDialogIsDumpedWhenItsRunStarts) {
  ASSERT_TRUE(Start("", true));
  std::string file = inst.root + "/dump.txt";
  fflush(stdout);
  int saved = dup(1);
  FILE* out = fopen(file.c_str(), "w");
  ASSERT_TRUE(out);
  dup2(fileno(out), 1);
  int r = RunModal("T103 { pop } dialog pop", {[](PSDialog* d) { PSEvent(d, 2); }});
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  fclose(out);
  EXPECT_EQ(r, 0);
  std::string dump = testsupport::ReadFile(file);
  size_t at = dump.find("dialog \"\" ");
  ASSERT_NE(at, std::string::npos) << dump;
  int xb = 0, yb = 0, ok = 0, esc = 0, popup = 0;
  ASSERT_EQ(sscanf(dump.c_str() + at, "dialog \"\" %d %d %d %d %d", &xb, &yb, &ok, &esc, &popup), 5);
  EXPECT_GT(xb, 0);
  EXPECT_EQ(ok, -1);
  EXPECT_EQ(esc, 5101);
  EXPECT_EQ(popup, 1);
  EXPECT_NE(dump.find("\nwindow 0 PSDialog ", at), std::string::npos);
  EXPECT_NE(dump.find("\"Hidden Cancel\"", at), std::string::npos);
}

}  // namespace

namespace {

// The static tooltip table holds 1023 entries (more are refused with a log line) and keeps its
// own copies: the template may change after the dialog is built.
TEST_F(DialogGui, TheStaticTipTableIsBoundedAndCopied) {
  ASSERT_TRUE(Start(""));
  std::string rc = "1 DIALOG 0, 0, 100, 40\nSTYLE 0x80C80000\nCAPTION \"Tips\"\nBEGIN\n"
                   "  CONTROL \"OK\", 1, \"Button\", 0x50010001, 5, 20, 40, 14\n";
  for (int i = 0; i < 1030; i++)
    rc += "  CONTROL \"tip " + std::to_string(i) + "\", " + std::to_string(1001 + i % 1000) +
          ", \"Static\", 0x50000000, 0, 0, 0, 0\n";
  rc += "END\n";
  std::string dir = testsupport::MakeTempDir("dialog-tips");
  testsupport::WriteFile(dir + "/tips.rc", rc);
  std::string out;
  ASSERT_EQ(testsupport::Run({"/usr/bin/x86_64-w64-mingw32-windres", "--preprocessor=cat", "-O", "res",
                              dir + "/tips.rc", dir + "/tips.res"},
                             {}, &out),
            0)
      << out;
  std::string bytes = testsupport::ReadFile(dir + "/tips.res");
  testsupport::RemoveTree(dir);
  std::vector<ResDialog> dialogs = Res_ReadDialogs(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_EQ(dialogs.size(), 1u);
  std::vector<uint8_t> templ = dialogs[0].data;
  PSObject none = PS_makenull();
  auto* d = new PSDialog(nullptr, templ.data(), static_cast<int>(templ.size()), none, none);
  ASSERT_TRUE(d->made);
  EXPECT_EQ(d->staticTips.size(), 1023u);
  EXPECT_EQ(StoreCount("ERROR: PSDialog: static tooltip table is full, refused: ID="), 7);
  std::fill(templ.begin(), templ.end(), 0xEE);
  templ.clear();
  templ.shrink_to_fit();
  EXPECT_EQ(d->staticTips[0].text, u"tip 0");
  EXPECT_EQ(d->staticTips[1022].text, u"tip 1022");
  EXPECT_EQ(d->FindWindow(5100)->GetToolTipText(), "tip 1000");
  d->Destroy();
  testsupport::PumpEvents(50);

  // An empty or broken template makes no window: the run answers false at once.
  EXPECT_TRUE(IsTrue("() { } dialog not <0000> { } dialog not and"));
  EXPECT_EQ(StoreCount("ERROR: Empty dialog template"), 1);
  EXPECT_EQ(StoreCount("ERROR: Dialog template: the header runs past the end of the template"), 1);
}

}  // namespace

namespace {

// A link clicked in an HTML window of the dialog: its target is the dialog's last link, which
// getcontrolstring reads on bar -1 while the handler runs.
TEST_F(DialogGui, HtmlLinksReachTheHandler) {
  ASSERT_TRUE(Start("/href () def /ids [] def /h { /x exch def /ids [ ids aload pop x ] def } def\n"));
  ASSERT_EQ(RunModal("T107 { dup 80 eq { 40 string -1 getcontrolstring /href exch def } if h } dialog pop",
                     {[](PSDialog* d) {
                       auto* html = new wxHtmlWindow(d, 80, wxPoint(0, 0), wxSize(100, 40));
                       html->SetPage("<a href=\"doc/guide.html#top\">guide</a>");
                       wxHtmlLinkInfo info("doc/guide.html#top");
                       wxHtmlLinkEvent click(80, info);
                       click.SetEventObject(html);
                       html->GetEventHandler()->ProcessEvent(click);
                       Click(d->FindWindow(5100));
                     }}),
            0);
  EXPECT_TRUE(IsTrue("href (doc/guide.html#top) eq"));
  EXPECT_EQ(Int("ids 1 get"), 80);
  EXPECT_EQ(StoreCount("INFO: PSDialog::OnHtmlLinkClicked: ID=80, href='doc/guide.html#top'"), 1);
}

}  // namespace
