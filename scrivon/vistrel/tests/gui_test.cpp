// The viewer's frame in the test process, on the harness's virtual X server: the start-up run
// in-process, then one walk through the frame's handlers (keys, menu commands, toolbar tools,
// buttons, the console's state, the close protocol, the activation, the editing mode and the
// layout's reset), each read back from what the prolog recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <wx/artprov.h>
#include <wx/aui/aui.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "attach.h"
#include "gui.h"
#include "platform/msgbox.h"
#include "pskernel/pskernel.h"
#include "shell/app.h"
#include "shell/controlbars.h"
#include "testsupport.h"
#include "vistrel/frame.h"
#include "vistrel/vistrel.h"

namespace {

namespace fs = std::filesystem;

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "[memory]\n";

const char kRecorder[] =
    "/Cat { 2 copy length exch length add string dup 0 4 index putinterval"
    " dup 3 index length 3 index putinterval 3 1 roll pop pop } def\n"
    "/Str { dup type /stringtype eq { } { 40 string cvs } ifelse } def\n"
    "/RecFile (@RECORD@) (w) file def\n"
    "/RecLine { RecFile exch writestring RecFile (\\n) writestring RecFile flushfile } def\n"
    "/RecN { /rname exch def /rn exch def rname rn -1 1 { index Str ( ) exch Cat Cat } for RecLine } def\n"
    "/AllowClose false def\n"
    "/CommandLine { 1 (CommandLine) RecN pop } def\n"
    "/KeyDown { 2 (KeyDown) RecN pop pop } def\n"
    "/Menu { 1 (Menu) RecN pop } def\n"
    "/ControlBar { 2 (ControlBar) RecN pop pop } def\n"
    "/ConsoleState { 1 (ConsoleState) RecN pop } def\n"
    "/Close { 0 (Close) RecN AllowClose { App.Exit } if } def\n";

bool Logged(const std::string& part) {
  static char* texts[4096];
  int n = TNSGetMessages(texts, 4096);
  for (int i = 0; i < n; i++)
    if (strstr(texts[i], part.c_str())) return true;
  return false;
}

int g_rescans = 0;
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(VistrelGui, TheFrameRoutesEventsToTheProlog) {
  testsupport::Installation inst = testsupport::AttachGuiInstallation("vistrel-gui", kIni);
  ASSERT_FALSE(inst.root.empty());
  fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  const std::string record = inst.root + "/record.txt";
  std::string prolog = kRecorder;
  prolog.replace(prolog.find("@RECORD@"), 8, record);
  testsupport::WriteFile(inst.root + "/texmf/startup/vistrel/StartUp.ctr", prolog);
  ASSERT_TRUE(testsupport::StartGuiInProcess()) << "the GUI library does not start on the virtual display";

  vistrel::InstanceNames names;
  ASSERT_TRUE(vistrel::Instance_Names({"-!5", "start.dvi"}, &names, nullptr));
  vistrel::Set_CurrentNames(names);
  vistrel::Set_StartArguments({"-!5", "start.dvi"});
  ShellRunOptions options;
  options.batch = true;
  Shell_Prepare(vistrel::Vistrel_Description(), options);
  ASSERT_EQ(vistrel::Vistrel_Start(), -1);
  testsupport::PumpEvents(200);
  wxFrame* frame = vistrel::Viewer_Frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->IsShown());
  EXPECT_EQ(frame->GetTitle(), "[5] - Varnel DVI Viewer");
  size_t seen = 0;
  // The record's lines since the last call.
  auto fresh = [&] {
    std::string all = testsupport::ReadFile(record);
    std::string out = all.substr(seen);
    seen = all.size();
    return out;
  };
  EXPECT_EQ(fresh(), "CommandLine -!5 start.dvi\n");

  auto key = [&](int code, bool ctrl, bool alt, bool shift) {
    wxKeyEvent e(wxEVT_KEY_DOWN);
    e.m_keyCode = code;
    e.m_controlDown = ctrl, e.m_altDown = alt, e.m_shiftDown = shift;
    e.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(e);
  };
  // Shift, Alt and Control alone send nothing; other keys their mapped code and 1 Ctrl, 2 Alt, 4 Shift.
  key(WXK_SHIFT, false, false, true);
  key(WXK_CONTROL, true, false, false);
  key(WXK_ALT, false, true, false);
  EXPECT_EQ(fresh(), "");
  key('A', true, false, false);
  key(WXK_F5, false, true, true);
  EXPECT_EQ(fresh(), "KeyDown 65 1\nKeyDown 172 6\n");

  auto command = [&](wxEventType type, int id, wxObject* from) {
    wxCommandEvent e(type, id);
    e.SetEventObject(from ? from : frame);
    frame->GetEventHandler()->ProcessEvent(e);
  };
  // Menu commands 3 to 5101; buttons 0 to 4999 from outside a toolbar are "Menu" too.
  command(wxEVT_MENU, 205, nullptr);
  command(wxEVT_MENU, 2, nullptr);     // below the range: nothing
  command(wxEVT_BUTTON, 12, nullptr);
  EXPECT_EQ(fresh(), "Menu 205\nMenu 12\n");

  // A toolbar in control-bar slot 3: its tools are "ControlBar" with the slot, 5100 as 1 and
  // 5101 as 2; a toolbar in no slot sends nothing.
  auto* bar = new wxAuiToolBar(frame, wxID_ANY);
  bar->AddTool(5100, "OK", wxArtProvider::GetBitmap(wxART_TICK_MARK));
  bar->AddTool(77, "Other", wxArtProvider::GetBitmap(wxART_CROSS_MARK));
  bar->Realize();
  auto* loose = new wxAuiToolBar(frame, wxID_ANY);
  ControlBars[3].window = bar;
  command(wxEVT_MENU, 5100, bar);
  command(wxEVT_MENU, 5101, bar);
  command(wxEVT_MENU, 77, bar);
  command(wxEVT_MENU, 77, loose);
  EXPECT_EQ(fresh(), "ControlBar 1 3\nControlBar 2 3\nControlBar 77 3\n");
  EXPECT_EQ(PopupAnchor.mode, POPUP_NONE);  // the tool's side is back to none after the event
  ControlBars[3].window = nullptr;

  // The console's state commands, once start-up is done.
  command(wxEVT_MENU, 6000, nullptr);
  command(wxEVT_MENU, 5999, nullptr);
  EXPECT_EQ(fresh(), "ConsoleState 1\nConsoleState 0\n");

  // seteditingmode only stores the mode: the focus stays where it was.
  wxWindow* focus = wxWindow::FindFocus();
  ASSERT_EQ(PS_exec_String("true seteditingmode currenteditingmode not { 1 0 idiv } if"), 0);
  EXPECT_EQ(wxWindow::FindFocus(), focus);
  ASSERT_EQ(PS_exec_String("false seteditingmode currenteditingmode { 1 0 idiv } if"), 0);

  // resetperspective brings back the layout recorded at the end of start-up.
  ASSERT_EQ(PS_exec_String("(Outline) isshownpanel (Console) isshownpanel and (Preview) isshownpanel and not { 1 0 idiv } if"), 0);
  ASSERT_EQ(PS_exec_String("false (Outline) showpanel (Outline) isshownpanel { 1 0 idiv } if"), 0);
  ASSERT_EQ(PS_exec_String("resetperspective (Outline) isshownpanel not { 1 0 idiv } if"), 0);

  // smartshell shows the console and runs the command there; its states come back as
  // "ConsoleState" (1 running, then 0 done).
  ASSERT_EQ(PS_exec_String("false (Console) showpanel (/bin/true) smartshell (Console) isshownpanel not { 1 0 idiv } if"), 0);
  std::string states;
  for (int i = 0; i < 250 && !Has(states, "ConsoleState 0\n"); i++) {
    testsupport::PumpEvents(20);
    states += fresh();
  }
  EXPECT_EQ(states, "ConsoleState 1\nConsoleState 0\n");

  // The activation rescans the document through the page view's hook.
  vistrel::Viewer_PageHooks.Rescan_View = [] { g_rescans++; };
  wxActivateEvent active(wxEVT_ACTIVATE_APP, true);
  wxTheApp->ProcessEvent(active);
  wxActivateEvent inactive(wxEVT_ACTIVATE_APP, false);
  wxTheApp->ProcessEvent(inactive);
  EXPECT_EQ(g_rescans, 2);
  EXPECT_TRUE(Logged("VISTREL-5: INFO: VISTREL is now Activated"));
  EXPECT_TRUE(Logged("VISTREL-5: INFO: VISTREL is now Disactivated"));
  vistrel::Viewer_PageHooks.Rescan_View = nullptr;

  // "Close" without App.Exit keeps the frame; with it the frame goes.
  EXPECT_FALSE(frame->Close());
  testsupport::PumpEvents(100);
  EXPECT_EQ(fresh(), "Close\n");
  ASSERT_EQ(vistrel::Viewer_Frame(), frame);
  EXPECT_TRUE(frame->IsShown());
  // A "Close" that fails asks whether to close anyway: No keeps the frame.
  static std::vector<std::string> boxes;
  static int answer = 0;  // No
  platform::SetMessageBoxHook([](const char* text, const char* caption, int yesNo, int, int) {
    boxes.push_back(std::string(caption) + ": " + text);
    return yesNo ? answer : 1;
  });
  ASSERT_EQ(PS_exec_String("/Close { 0 (Close) RecN 1 0 idiv } def"), 0);
  EXPECT_FALSE(frame->Close());
  testsupport::PumpEvents(100);
  ASSERT_EQ(vistrel::Viewer_Frame(), frame);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Varnel DVI Viewer: The \"Close\" procedure ended with an error.\nClose the viewer anyway?");
  // App.Exit inside "Close" lets the close go on, without a question.
  ASSERT_EQ(PS_exec_String("/AllowClose true def /Close { 0 (Close) RecN AllowClose { App.Exit } if } def"), 0);
  frame->Close();
  testsupport::PumpEvents(200);
  EXPECT_EQ(fresh(), "Close\nClose\n");
  EXPECT_EQ(vistrel::Viewer_Frame(), nullptr);
  EXPECT_EQ(boxes.size(), 1u);

  // A failing prolog: the box, and its Yes starts the messages program (a stand-in that leaves a
  // mark); the start answers 1.
  testsupport::WriteFile(inst.root + "/texmf/startup/vistrel/StartUp.ctr", "1 0 idiv\n");
  const std::string standin = inst.bin + "/messages", mark = inst.root + "/messages-started";
  testsupport::WriteFile(standin, "#!/bin/sh\necho \"$0\" > '" + mark + "'\n");
  fs::permissions(standin, fs::perms::owner_all);
  static std::string asked;
  platform::SetMessageBoxHook([](const char* text, const char* caption, int yesNo, int, int) {
    asked = std::string(caption) + ": " + text;
    return yesNo ? 1 : 0;
  });
  EXPECT_EQ(vistrel::Vistrel_Start(), 1);
  EXPECT_EQ(asked.rfind("Varnel DVI Viewer Initialization Error: There is an error in initialization of Varnel DVI Viewer.", 0), 0u)
      << asked;
  for (int i = 0; i < 100 && !fs::exists(mark); i++) testsupport::PumpEvents(20);
  EXPECT_TRUE(fs::exists(mark));
  testsupport::PumpEvents(100);  // the frame of the failed start goes with the pending deletions
  EXPECT_EQ(vistrel::Viewer_Frame(), nullptr);
  testsupport::DetachInstallation(inst);
}

}  // namespace
