// The editor's frame in the test process itself, on the harness's virtual X server: toolbar
// commands with the popup anchor as the event sees it (docked on each side, floating, a control
// inside the toolbar, an object that is no control), and the restore-focus command without and
// with a source page.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/artprov.h>
#include <wx/aui/aui.h>
#include <wx/choice.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "ParvexTools.h"
#include "attach.h"
#include "corvane/app.h"
#include "corvane/corvane.h"
#include "corvane/frame.h"
#include "editor/editor.h"
#include "editor/psedit.h"
#include "editor/sourcewindow.h"
#include "gui.h"
#include "pskernel/pskernel.h"
#include "shell/app.h"
#include "shell/controlbars.h"
#include "shell/events.h"
#include "shell/frame.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "[memory]\n";

// The script keeps the last event's name and operands.
const char kProlog[] =
    "/T.event () def /T.a 0 def /T.b 0 def\n"
    "/CommandLine { pop } def\n"
    "/Menu { /T.a exch def /T.event (Menu) def } def\n"
    "/ControlBar { /T.b exch def /T.a exch def /T.event (ControlBar) def } def\n";

bool Logged(const std::string& part, int level) {
  static char* texts[4096];
  int n = TNSGetMessages(texts, 4096);
  for (int i = 0; i < n; i++)
    if (strstr(texts[i], part.c_str()) && static_cast<unsigned char>(texts[i][-1]) == level) return true;
  return false;
}

// The anchor while the event ran (read after the event's procedure, before the handler clears it).
PopupAnchorRecord g_seen;
void (*g_after)(bool) = nullptr;
void SeeAnchor(bool restart) {
  g_seen = PopupAnchor;
  if (g_after) g_after(restart);
}

class CorvaneFrameGui : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  void SetUp() override {
    inst = testsupport::AttachGuiInstallation("corvane-frame", kIni);
    ASSERT_FALSE(inst.root.empty());
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
    testsupport::WriteFile(inst.root + "/texmf/startup/Lorvane/StartUp.ctr", kProlog);
    ASSERT_TRUE(testsupport::StartGuiInProcess()) << "the GUI library does not start on the virtual display";
  }
  void TearDown() override { testsupport::DetachInstallation(inst); }

  // The script's variable as text.
  std::string Var(const char* name) {
    PS_VStackCount = 0;
    EXPECT_EQ(PS_exec_String((std::string(name) + " 40 string cvs").c_str()), 0) << name;
    if (PS_VStackCount < 1) return "";
    const PSObject& o = PS_VStack[PS_VStackCount - 1];
    std::string text(reinterpret_cast<const char*>(o.value.bytes), o.length);
    PS_VStackCount = 0;
    return text;
  }
  void Command(wxEventType type, int id, wxObject* object) {
    g_seen = {};
    Run("/T.event () def");
    wxCommandEvent e(type, id);
    e.SetEventObject(object);
    Shell_Frame()->GetEventHandler()->ProcessEvent(e);
  }
  void Run(const std::string& text) { ASSERT_EQ(PS_exec_String(text.c_str()), 0) << text; }
};

TEST_F(CorvaneFrameGui, ToolbarCommandsAndTheRestoreFocusCommand) {
  SourceWindows_Install();
  ShellRunOptions options;
  options.batch = true;
  Shell_Prepare(corvane::Corvane_Description(), options);
  corvane::Set_StartArguments(inst.root, {});
  ASSERT_EQ(corvane::Corvane_Start(), -1) << "the start-up failed";
  testsupport::PumpEvents(200);
  wxFrame* frame = Shell_Frame();
  ASSERT_NE(frame, nullptr);
  g_after = Shell_EventHooks.AfterEvent;
  Shell_EventHooks.AfterEvent = SeeAnchor;

  // A toolbar in control-bar slot 3 with a tool and a choice.
  wxAuiManager* mgr = wxAuiManager::GetManager(frame);
  ASSERT_NE(mgr, nullptr);
  auto* bar = new wxAuiToolBar(frame, wxID_ANY);
  bar->AddTool(1234, "Tool", wxArtProvider::GetBitmap(wxART_NEW, wxART_TOOLBAR));
  auto* choice = new wxChoice(bar, 1300);
  bar->AddControl(choice);
  bar->Realize();
  mgr->AddPane(bar, wxAuiPaneInfo().Name("toolbar_3").ToolbarPane().Top());
  mgr->Update();
  ControlBars[3].window = bar;
  testsupport::PumpEvents(100);

  struct {
    int direction;  // 0: floating
    int mode;
  } sides[] = {{wxAUI_DOCK_TOP, POPUP_BELOW},  {wxAUI_DOCK_BOTTOM, POPUP_ABOVE}, {wxAUI_DOCK_LEFT, POPUP_RIGHT},
               {wxAUI_DOCK_RIGHT, POPUP_LEFT}, {0, POPUP_BELOW}};
  for (auto side : sides) {
    wxAuiPaneInfo& pane = mgr->GetPane(bar);
    if (side.direction) {
      pane.Dock().Direction(side.direction).Layer(10).Row(0).Position(0);
    } else {
      pane.Float().FloatingPosition(400, 400);
    }
    mgr->Update();
    testsupport::PumpEvents(100);
    Command(wxEVT_MENU, 1234, bar);
    EXPECT_EQ(Var("T.event"), "ControlBar") << side.direction;
    EXPECT_EQ(Var("T.a"), "1234");
    EXPECT_EQ(Var("T.b"), "3");
    EXPECT_EQ(g_seen.mode, side.mode) << side.direction;
    const wxRect tool = bar->GetToolRect(1234);
    const wxPoint origin = bar->GetScreenPosition();
    EXPECT_EQ(g_seen.left, origin.x + tool.x) << side.direction;
    EXPECT_EQ(g_seen.bottom, origin.y + tool.y + tool.height) << side.direction;
    EXPECT_EQ(PopupAnchor.mode, POPUP_NONE);
  }
  mgr->GetPane(bar).Dock().Top();
  mgr->Update();

  // A control inside the toolbar whose event carries another id: the control's id is used.
  Command(wxEVT_CHOICE, 1299, choice);
  EXPECT_EQ(Var("T.event"), "ControlBar");
  EXPECT_EQ(Var("T.a"), "1300");
  EXPECT_TRUE(Logged("evt.GetId(1299) != Control->GetId(1300)", 4));
  // A command of no control (a menu): "Menu" with the id, no anchor.
  Command(wxEVT_MENU, 3, nullptr);
  EXPECT_EQ(Var("T.event"), "Menu");
  EXPECT_EQ(Var("T.a"), "3");
  EXPECT_EQ(g_seen.mode, POPUP_NONE);
  ControlBars[3].window = nullptr;

  // The restore-focus command: without a source page nothing changes; with one its window gets
  // the focus.
  testsupport::ClickAt(frame->GetScreenPosition().x + 200, frame->GetScreenPosition().y + 10);
  testsupport::PumpEvents(200);
  wxWindow* before = wxWindow::FindFocus();
  Post_FrameRestoreFocus();
  testsupport::PumpEvents(100);
  EXPECT_EQ(wxWindow::FindFocus(), before);
  const std::string file = inst.root + "/f.tex";
  testsupport::WriteFile(file, "text\n");
  Run("(" + file + ") loadbuffer pop 0 0 0 0 20 16 attachview");
  Viewport* view = PSEdit_CurrentView;
  ASSERT_NE(view, nullptr);
  testsupport::PumpEvents(200);
  wxAuiNotebook* sources = corvane::Sources_Notebook();
  ASSERT_NE(sources, nullptr);
  ASSERT_EQ(sources->GetPageCount(), 1u);
  bar->SetFocus();
  testsupport::PumpEvents(100);
  ASSERT_NE(wxWindow::FindFocus(), sources->GetPage(0));
  Post_FrameRestoreFocus();
  testsupport::PumpEvents(100);
  EXPECT_EQ(wxWindow::FindFocus(), sources->GetPage(0));

  Shell_EventHooks.AfterEvent = g_after;
  corvane::Stop_Timer();
  Run("detachview");
  corvane::Destroy_EditorFrame();
  testsupport::PumpEvents(100);
}

}  // namespace
