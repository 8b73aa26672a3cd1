// The shell's GUI side in the test process itself, on the harness's virtual X server: the splash
// against its golden picture, logos, the failure box answered Yes, the wheel filter, and the log
// sink of the GUI library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <wx/testing.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "ParvexTools.h"
#include "attach.h"
#include "gui.h"
#include "psgraph/pswin32.h"
#include "shell/app.h"
#include "shell/controlbars.h"
#include "shell/events.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;

// Each search path starts from the installation itself, so the shell finds the texmf tree that
// SetUp copies there. The Logo entry ends with the extensions to try, which lets a logo be asked
// for by its bare name.
const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "[memory]\n";

// Returns the level of the first stored message that contains part, or -1 if none does. The store
// keeps the level in the byte just before each text, hence texts[i][-1]; the cast keeps a byte
// above 127 from coming out negative and looking like a miss. At most 1024 messages are searched.
int LevelOf(const std::string& part) {
  static char* texts[1024];
  int n = TNSGetMessages(texts, 1024);
  for (int i = 0; i < n; i++)
    if (strstr(texts[i], part.c_str())) return static_cast<unsigned char>(texts[i][-1]);
  return -1;
}

// Every test gets a fresh installation and the GUI library running in the test process itself, so
// the tests can call the shell's functions directly and look at real windows.
class ShellGui : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  void SetUp() override {
    inst = testsupport::AttachGuiInstallation("shell-gui", kIni);
    // A fatal failure here skips the test body, but TearDown still runs and is handed whatever
    // inst holds by then.
    ASSERT_FALSE(inst.root.empty());
    // The tests add logos and other files, so they work on a copy and leave the shared tree as it
    // was.
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
    // The final 1 replaces an inherited value. The variable outlives the test, so each SetUp has
    // to point it at its own installation.
    setenv("VARNEL_STARTUP_PATH", (inst.root + "/texmf/startup").c_str(), 1);
    // Comes last, so that the library starts with the files and the environment already in place.
    ASSERT_TRUE(testsupport::StartGuiInProcess()) << "the GUI library does not start on the virtual display";
  }
  void TearDown() override { testsupport::DetachInstallation(inst); }
};

TEST_F(ShellGui, SplashMatchesItsGoldenPicture) {
  wxWindow* splash = Splash_Screen_Create("scrivon", Scrivon_Description.splashText);
  std::string png = inst.root + "/splash.png";
  std::string golden = testsupport::SourceTree() + "/scrivon/shell/tests/golden/splash.png";
  std::string report;
  bool same = false;
  // On a busy machine the window may take a moment to be painted: look again a few times.
  for (int attempt = 0; attempt < 5 && !same; attempt++) {
    testsupport::PumpEvents(300);
    wxImage picture;
    ASSERT_TRUE(testsupport::WindowPicture(splash, picture));
    ASSERT_TRUE(picture.SaveFile(png, wxBITMAP_TYPE_PNG));
    // With the variable set, the fresh picture becomes the golden one before the comparison, so
    // the run renews the file instead of judging the splash.
    if (getenv("VARNEL_UPDATE_GOLDEN")) fs::copy_file(png, golden, fs::copy_options::overwrite_existing);
    same = testsupport::SamePicture(png, golden, &report);
  }
  EXPECT_TRUE(same) << report;
  EXPECT_EQ(splash->GetLabel(), "Initialization Progress");
  splash->Destroy();
}

TEST_F(ShellGui, LogosInBmpAreMaskedWhateverTheCase) {
  std::string folder = inst.root + "/texmf/images/logo";
  wxImage grey(8, 8);
  // Background 192,192,192 with a red square over pixels 2 to 5 in both directions, so (0, 0) lies
  // in the background and (3, 3) in the square.
  grey.SetRGB(wxRect(0, 0, 8, 8), 192, 192, 192);
  grey.SetRGB(wxRect(2, 2, 4, 4), 200, 10, 10);
  for (const char* name : {"upper.BMP", "lower.bmp"}) ASSERT_TRUE(grey.SaveFile(folder + "/" + name, wxBITMAP_TYPE_BMP));
  ASSERT_TRUE(grey.SaveFile(folder + "/plain.png", wxBITMAP_TYPE_PNG));
  // "upper.BMP" is asked for with its extension in capitals, "lower" and "plain" rely on the
  // extensions listed in kIni. "plain" has the same pixels as the two BMP files but must stay
  // unmasked, so it is the format and not the grey that decides. "scrivon" is not one of the
  // pictures made above.
  struct {
    const char* name;
    bool masked;
  } cases[] = {{"upper.BMP", true}, {"lower", true}, {"plain", false}, {"scrivon", false}};
  for (auto c : cases) {
    wxImage image;
    ASSERT_TRUE(Splash_LoadLogo(c.name, image)) << c.name;
    EXPECT_EQ(image.HasMask(), c.masked) << c.name;
    if (c.masked) {
      unsigned char r, g, b;
      image.GetOrFindMaskColour(&r, &g, &b);
      // The sum tells the two colours apart: the grey gives 576, the red square 200 + 10 + 10 =
      // 220.
      EXPECT_EQ(r + g + b, 3 * 192) << c.name;
      EXPECT_TRUE(image.IsTransparent(0, 0)) << c.name;
      EXPECT_FALSE(image.IsTransparent(3, 3)) << c.name;
    }
  }
  wxImage none;
  // A missing logo is reported twice: by the return value and by a message of level 5 that names
  // it.
  EXPECT_FALSE(Splash_LoadLogo("nosuchlogo", none));
  EXPECT_EQ(LevelOf("ERROR: not found splash image: nosuchlogo"), 5);
}

TEST_F(ShellGui, FailedStartUpAnsweredYesStartsTheMessagesProgram) {
  std::string standin = inst.bin + "/messages";
  // The script finds its target from its own path, so the mark lands beside the bin folder
  // whatever the working directory is.
  testsupport::WriteFile(standin, "#!/bin/sh\necho started > \"$(dirname \"$0\")/../messages-started\"\n");
  // Without the execute permission the script could not be launched as a program.
  fs::permissions(standin, fs::perms::owner_all);
  ShellRunOptions options;
  options.prolog = "NoSuchProlog.ps";
  // Starts as true, so that only a value really returned by Shell_Start can satisfy the check
  // below.
  bool started = true;
  // The macro answers the modal box from inside the call. Without it the box would wait for a user
  // and block the test; if no message box appears, the macro itself reports a failure.
  wxTEST_DIALOG(started = Shell_Start(Scrivon_Description, options), wxExpectModal<wxMessageDialog>(wxID_YES));
  EXPECT_FALSE(started);
  EXPECT_TRUE(fs::exists(inst.root + "/messages-started"));
  EXPECT_EQ(LevelOf("INFO: Launch " + standin), 2);
}

TEST_F(ShellGui, TheStartUpShowsTheFrameAndRegistersIt) {
  ShellRunOptions options;
  options.prolog = inst.root + "/prolog.ps";
  // The smallest prolog a start-up can use here: CommandLine takes its one argument off the stack,
  // DefaultCommandLine does nothing.
  testsupport::WriteFile(options.prolog, "/CommandLine { pop } def /DefaultCommandLine { } def\n");
  ASSERT_TRUE(Shell_Start(Scrivon_Description, options));
  // Lets events queued by the start-up run before the state is examined.
  testsupport::PumpEvents(100);
  ASSERT_NE(Shell_Frame(), nullptr);
  EXPECT_TRUE(Shell_Frame()->IsShown());
  EXPECT_EQ(Shell_Splash(), nullptr);
  // The main frame is known by the process id. The next lines check that the window handle, the
  // environment variable and the lookup by frame name all give that same number.
  EXPECT_EQ(Shell_WindowId(Shell_Frame()), static_cast<uint64_t>(getpid()));
  EXPECT_EQ(Get_MainWindowHandle(), static_cast<uint64_t>(getpid()));
  EXPECT_EQ(std::string(getenv("VARNELMASTERWINDOW")), std::to_string(getpid()));
  EXPECT_EQ(FindFrame(Shell_FrameName().c_str()), static_cast<TNSWindow>(getpid()));
  EXPECT_EQ(App_Ready, 1);
  // The graphics module reaches the window and the retry question through its hooks; the
  // question is a real box, answered here.
  EXPECT_EQ(Win32_Hooks.Get_MainWindowHandle(), static_cast<uint64_t>(getpid()));
  // The first two columns choose the buttons of the box, the third is the one pressed, the last
  // the expected result: -1 for Cancel, 0 for No, 1 for OK or Yes.
  struct {
    int yesno, cancel, button, answer;
  } boxes[] = {{0, 1, wxID_CANCEL, -1}, {0, 1, wxID_OK, 1}, {1, 0, wxID_YES, 1}, {1, 0, wxID_NO, 0}, {0, 0, wxID_OK, 1}};
  for (auto b : boxes) {
    // 99 is none of the possible answers, so a call that never assigned one would show.
    int answer = 99;
    wxTEST_DIALOG(answer = Win32_Hooks.Ask_RetryAlloc("Can't allocate", "Retry", b.yesno, b.cancel, 1),
                  wxExpectModal<wxMessageDialog>(b.button));
    EXPECT_EQ(answer, b.answer) << b.button;
  }
  // The GUI library's configuration sits beside the user's TEXMF.INI.
  EXPECT_TRUE(fs::exists(fs::path(TNSINIFile(1)).parent_path() / "Scrivon.conf"));
  // The GUI library's own warnings reach the message store as warnings.
  wxLogWarning("a warning of the library");
  // A wxLog target may hold messages back until it is flushed, so the store is read only after
  // this.
  wxLog::FlushActive();
  EXPECT_EQ(LevelOf("SCRIVON-WX-WARNING: a warning of the library"), 4);
  wxLogError("an error of the library");
  wxLog::FlushActive();
  EXPECT_EQ(LevelOf("SCRIVON-WX-ERROR: an error of the library"), 5);
  // Undoes the start in this process, which goes on to run further tests.
  Shell_Quit();
}

TEST_F(ShellGui, NoExceptionLeavesAHandler) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "handlers", wxPoint(50, 50), wxSize(300, 200));
  auto* button = new wxButton(frame, wxID_ANY, "throws", wxPoint(20, 20), wxSize(120, 40));
  auto* text = new wxTextCtrl(frame, wxID_ANY, "", wxPoint(20, 100), wxSize(200, 30));
  int clicks = 0;
  button->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) {
    // Counted before the throw, so the count shows that the handler was entered even though it
    // never returns normally.
    clicks++;
    throw std::runtime_error("from a handler");
  });
  frame->Show();
  testsupport::PumpEvents(300);
  // The middle of the 120 x 40 button, turned into screen coordinates because the click is made on
  // the screen and not sent to the window.
  wxPoint centre = button->ClientToScreen(wxPoint(60, 20));
  testsupport::ClickAt(centre.x, centre.y);
  testsupport::PumpEvents(200);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(LevelOf("ERROR: *Captured exception in a handler"), 5);
  // The program goes on: the next click and typed text arrive as usual.
  testsupport::ClickAt(centre.x, centre.y);
  testsupport::PumpEvents(200);
  EXPECT_EQ(clicks, 2);
  // Typed keys go to the focused window, and the clicks before went to the button. The pump after
  // this lets the focus change take effect.
  text->SetFocus();
  testsupport::PumpEvents(100);
  testsupport::TypeText("typed");
  testsupport::PumpEvents(200);
  EXPECT_EQ(text->GetValue(), "typed");
  frame->Destroy();
}

TEST_F(ShellGui, WindowListLines) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "list", wxPoint(10, 20), wxSize(300, 200));
  auto* panel = new wxPanel(frame, wxID_ANY, wxPoint(0, 0), wxSize(300, 200));
  // Holds a quote, a line break and a backslash, the three characters that must come out escaped
  // so that each window stays on one line of the list.
  new wxStaticText(panel, wxID_ANY, "He said \"hi\"\nC:\\dir", wxPoint(5, 5));
  auto* hidden = new wxButton(panel, wxID_ANY, "hidden", wxPoint(5, 100));
  hidden->Hide();
  frame->Show();
  testsupport::PumpEvents(300);
  std::string path = inst.root + "/windows.txt";
  FILE* out = fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  Shell_DumpWindows(out);
  // Closing writes out the buffered text; reading the file before this could miss lines.
  fclose(out);
  std::string text = testsupport::ReadFile(path);
  auto id = [](wxWindow* w) { return std::to_string(Shell_WindowId(w)); };
  // The number after "window" is the depth: 0 for the frame, 1 for its panel, 2 for the button.
  // Positions are on the screen, not relative to the parent, so the button at 5,100 in a panel at
  // 10,20 is listed at 15 120.
  EXPECT_NE(text.find("window 0 wxFrame " + id(frame) + " \"list\" "), std::string::npos) << text;
  EXPECT_NE(text.find("window 1 wxPanel " + id(panel) + " \"\" 10 20 300 200 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" \"He said \\\"hi\\\"\\nC:\\\\dir\" "), std::string::npos) << text;
  size_t button = text.find("window 2 wxButton " + id(hidden) + " \"hidden\" 15 120 ");
  ASSERT_NE(button, std::string::npos) << text;
  // Takes the last two characters of the button's own line, since the other lines may well end in
  // 1.
  EXPECT_EQ(text.substr(text.find('\n', button) - 2, 2), " 0");  // not shown
  // Ids other than the main frame's lie above every process id and stay with their window.
  EXPECT_GT(Shell_WindowId(panel), 1ull << 32);
  EXPECT_EQ(Shell_WindowId(panel), Shell_WindowId(panel));
  EXPECT_NE(Shell_WindowId(panel), Shell_WindowId(hidden));
  frame->Destroy();
}

TEST_F(ShellGui, TheWheelGoesToTheWindowUnderThePointer) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "wheel", wxPoint(100, 100), wxSize(400, 200));
  auto* left = new wxPanel(frame, wxID_ANY, wxPoint(0, 0), wxSize(200, 200));
  auto* right = new wxPanel(frame, wxID_ANY, wxPoint(200, 0), wxSize(200, 200));
  int leftWheels = 0, rightWheels = 0;
  left->Bind(wxEVT_MOUSEWHEEL, [&](wxMouseEvent&) { leftWheels++; });
  right->Bind(wxEVT_MOUSEWHEEL, [&](wxMouseEvent&) { rightWheels++; });
  frame->Show();
  testsupport::PumpEvents(300);
  // The focus is put on the left panel so that focus and pointer disagree, which is the case the
  // filter exists for.
  left->SetFocus();
  wxPoint over = right->ClientToScreen(wxPoint(100, 100));
  wxUIActionSimulator sim;
  sim.MouseMove(over);
  testsupport::PumpEvents(200);
  // If the pointer were not over the right panel, the counts below would say nothing about the
  // filter.
  ASSERT_EQ(wxFindWindowAtPoint(wxGetMousePosition()), right);
  // The wheel event meant for the focused window is dropped there and delivered under the pointer.
  wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
  // An event built by hand has no source object, so the window it is meant for is set here. A
  // rotation of -120 with a delta of 120 is one notch.
  wheel.SetEventObject(left);
  wheel.m_wheelRotation = -120;
  wheel.m_wheelDelta = 120;
  left->GetEventHandler()->ProcessEvent(wheel);
  // The redirected event may arrive through the queue, so events are pumped before counting. The
  // direct case further down is counted straight after ProcessEvent.
  testsupport::PumpEvents(100);
  EXPECT_EQ(leftWheels, 0);
  EXPECT_EQ(rightWheels, 1);
  // Over the window it was meant for, it is handled there as usual.
  wxMouseEvent direct(wxEVT_MOUSEWHEEL);
  direct.SetEventObject(right);
  right->GetEventHandler()->ProcessEvent(direct);
  EXPECT_EQ(rightWheels, 2);
  frame->Destroy();
}

}  // namespace
