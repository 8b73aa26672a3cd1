// The console's frame in the test process on the harness's virtual X server: its place from the
// configuration, "&Close" storing it, received command lines queued on the view.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include <wx/config.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "attach.h"
#include "console/frame.h"
#include "gui.h"
#include "shell/runview.h"
#include "store.h"

namespace {

bool ViewHas(RUNView* view, const std::string& part) {
  for (const std::string& line : view->Lines().AllLines())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

template <class F>
bool PumpUntil(F done, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    testsupport::PumpEvents(20);
  }
  return true;
}

TEST(ConsoleGui, PlaceCloseAndQueue) {
  testsupport::Installation inst = testsupport::AttachGuiInstallation("console-gui", "[memory]\n");
  ASSERT_FALSE(inst.root.empty());
  ASSERT_TRUE(testsupport::StartGuiInProcess());
  wxConfigBase* config = console::Console_Config();
  ASSERT_NE(config, nullptr);
  config->Write("/MainFrame/x", -20L);
  config->Write("/MainFrame/y", 10L);
  config->Write("/MainFrame/w", 300L);
  config->Write("/MainFrame/h", 300L);

  auto* frame = new console::MyFrame("Lgsigq HbV Console");
  console::Console_SetFrame(frame);
  frame->Show();
  testsupport::PumpEvents(200);
  EXPECT_EQ(frame->GetRect(), wxRect(0, 10, 800, 600));
  EXPECT_EQ(frame->View()->Embedded, 0) << "the view's menu offers \"&Close\"";

  // A received line runs in the view; a longer one than 1023 bytes is refused whole; an empty
  // one only restores the frame.
  console::Queue_Command("/bin/echo " + std::string(1020, 'x'));
  EXPECT_TRUE(testsupport::StoreHas("ERROR: MyFrame::Queue_Command - the command line is too long, refused: 1030 bytes"));
  console::Queue_Command("");
  EXPECT_TRUE(testsupport::StoreHas("INFO: Received Cmd: "));
  console::Queue_Command("/bin/echo \"hello  world\"");
  EXPECT_TRUE(PumpUntil([&] { return ViewHas(frame->View(), "PROCESS COMPLETED"); }));
  EXPECT_TRUE(ViewHas(frame->View(), "hello  world"));
  EXPECT_FALSE(ViewHas(frame->View(), "xxxxxxxxxx"));
  EXPECT_TRUE(testsupport::StoreHas("INFO: MyFrame::Queue_Command - /bin/echo \"hello  world\""));

  // "&Close" of the view's menu closes the frame, which stores its place in pixels.
  frame->SetSize(30, 40, 900, 700);
  testsupport::PumpEvents(100);
  wxCommandEvent close(wxEVT_MENU, kRunClose);
  close.SetEventObject(frame->View());
  frame->View()->GetEventHandler()->ProcessEvent(close);
  EXPECT_TRUE(PumpUntil([] { return console::Console_Frame() == nullptr; }));
  EXPECT_EQ(config->ReadLong("/MainFrame/x", -1), 30);
  EXPECT_EQ(config->ReadLong("/MainFrame/y", -1), 40);
  EXPECT_EQ(config->ReadLong("/MainFrame/w", -1), 900);
  EXPECT_EQ(config->ReadLong("/MainFrame/h", -1), 700);
  testsupport::DetachInstallation(inst);
}

}  // namespace
