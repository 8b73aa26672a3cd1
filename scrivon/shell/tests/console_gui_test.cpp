// The console view and the file, process and archive rows in the test process, on the harness's
// virtual X server: the painted view against its golden picture, fonts, the properties dialog,
// settings, copy and save, hiding with a child, children through the view and the frame, the
// rows from prologs (files, zip archives against Debian's unzip, hostile archives, launchers and
// wxExecute with stand-in programs) and the shell operator set PSWin.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <wx/wx.h>
#include <wx/caret.h>
#include <wx/clipbrd.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/spinctrl.h>
#include <wx/checkbox.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "attach.h"
#include "gui.h"
#include "store.h"
#include "platform/msgbox.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"
#include "shell/app.h"
#include "shell/archive.h"
#include "shell/controlbars.h"
#include "shell/fileops.h"
#include "shell/frame.h"
#include "shell/runview.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;

// Drives the console view and the PostScript rows inside the test process, with a scratch
// installation and its own settings file for each test. View tests call MakeView and feed the view
// directly. Row tests call Start with a prolog, run PostScript and call Stop, and their conditions
// report through the interpreter: a false one runs "1 0 idiv", whose error makes the result
// nonzero. Message boxes and printed lines land in the globals below, because the hooks are plain
// functions without a context. Work done by child processes is awaited with PumpUntil, which keeps
// the GUI's events moving.
const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "[common]\n"
    "ICONROOT=$SELFAUTOPARENT/texmf/images/icons\n"
    "[memory]\n";

using testsupport::StoreHas;

std::vector<std::string> g_boxes;
// The answer RecordBox gives to yes/no questions: 0 is No, 1 is Yes. SetUp does not reset it, so a
// test sets it before it provokes a question.
int g_yesNoAnswer = 0;
// Answers at once instead of opening a box, since a modal box would wait for a user who is not
// there. Boxes without a choice get 1. The stored form is "caption: text", which the tests search
// as one string.
int RecordBox(const char* text, const char* caption, int yesNo, int, int) {
  g_boxes.push_back(std::string(caption) + ": " + text);
  return yesNo ? g_yesNoAnswer : 1;
}

std::vector<std::string> g_printed;
// Serves as the run's console sink. Tests compare whole entries such as "state 1", so an entry
// holds no line end.
void Printed(const char* line) { g_printed.emplace_back(line); }

// Reads byte for byte. A file that can't be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A path with "\" separators, as a PostScript string's text (each "\" escaped).
std::string Backslashed(const std::string& path) {
  std::string out;
  // The C++ literal is two backslashes, which the PostScript scanner reads as one: "/t/b.txt" is
  // passed as "\\t\\b.txt" and arrives as "\t\b.txt".
  for (char c : path) out += c == '/' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// Puts a newline after each line, the last one included, so that a search can span lines: "q\nq\n"
// finds two neighbouring lines that each end in q.
std::string Joined(ConsoleLines& lines) {
  std::string all;
  for (const std::string& l : lines.AllLines()) all += l + "\n";
  return all;
}

// Handles events for 20 ms before each look at the condition, because output and end-of-process
// notices reach the windows through the event loop; a plain sleep would never see them. The
// condition can run many times, so it has to tolerate repetition. False means the time ran out.
bool PumpUntil(const std::function<bool()>& done, int ms = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    testsupport::PumpEvents(20);
    if (done()) return true;
  }
  return false;
}

class ConsoleGui : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  // Owns the view as its parent window, so destroying the frame destroys the view too. Stays null
  // in tests that use the shell's own frame.
  wxFrame* holder = nullptr;
  RUNView* view = nullptr;

  void SetUp() override {
    inst = testsupport::AttachGuiInstallation("console-gui", kIni);
    ASSERT_FALSE(inst.root.empty());
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
    ASSERT_TRUE(testsupport::StartGuiInProcess()) << "the GUI library does not start on the virtual display";
    g_boxes.clear();
    g_printed.clear();
    platform::SetMessageBoxHook(RecordBox);
    // Set hands back the previous configuration object, which then belongs to the caller, hence
    // the delete. The settings file lies in the test's own folder, so each test starts from
    // defaults and leaves the user's settings alone.
    delete wxConfigBase::Set(new wxFileConfig("console-test", "", inst.root + "/console.conf", "", wxCONFIG_USE_LOCAL_FILE));
  }
  void TearDown() override {
    // Destroy only marks a frame for deletion; the pumping below lets wx carry it out while the
    // configuration and the folder still exist.
    if (holder) holder->Destroy();
    testsupport::PumpEvents(50);
    // Deleting the file configuration writes its pending changes, so this comes before the
    // installation is detached.
    delete wxConfigBase::Set(nullptr);
    testsupport::DetachInstallation(inst);
  }
  // The pumping after Show gives the window its real size before a test asks for rows or a client
  // area.
  RUNView* MakeView(int w = 640, int h = 240) {
    holder = new wxFrame(nullptr, wxID_ANY, "console", wxPoint(20, 20), wxSize(w, h));
    view = new RUNView(holder, wxID_ANY);
    holder->Show();
    testsupport::PumpEvents(100);
    return view;
  }
  bool Shows(const std::string& part) { return Joined(view->Lines()).find(part) != std::string::npos; }
  bool Start(const std::string& prolog) {
    ShellRunOptions options;
    options.prolog = inst.root + "/prolog.ps";
    options.consoleSink = Printed;
    // The prolog has to be on disk before the start, which is given only its path.
    testsupport::WriteFile(options.prolog, prolog);
    bool started = Shell_Start(Scrivon_Description, options);
    // Set once more after the start, so that RecordBox answers the rows' questions whatever hook
    // the start left in place.
    platform::SetMessageBoxHook(RecordBox);
    testsupport::PumpEvents(100);
    return started;
  }
  void Stop() {
    Shell_Quit();
    testsupport::PumpEvents(100);
  }
  // A program of ours in a PATH folder: a shell script that writes its arguments one a line.
  std::string StandIn(const std::string& name, const std::string& out) {
    std::string bin = inst.root + "/standins";
    fs::create_directories(bin);
    std::string path = bin + "/" + name;
    testsupport::WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'\n");
    chmod(path.c_str(), 0755);
    std::string old = getenv("PATH") ? getenv("PATH") : "";
    if (old.find(bin) == std::string::npos) setenv("PATH", (bin + ":" + old).c_str(), 1);
    return path;
  }
};

// ---- The display -----------------------------------------------------------------------------

TEST_F(ConsoleGui, ThePaintedViewMatchesItsGoldenPicture) {
  MakeView(560, 200);
  ConsoleLines& lines = view->Lines();
  lines.AppendText("Run [tex story.tex]\n", kClassCommand);
  // The escape character and its digits are separate literals because a C++ hex escape swallows
  // every hex digit after it: "\x1b0" would be one oversized character. The sequence itself is
  // escape, red, green, blue, then C, so 0,128,0 gives green.
  lines.AppendText("This is TeX, a plain line\n"
                   "Overfull \\hbox (12.0pt too wide) in paragraph at lines 3--4\n"
                   "! Undefined control sequence.\n"
                   "\x1b" "0,128,0Ca line in green\n"
                   "\x1b" "0,128,0Cand again in the same slot\n",
                   0);
  lines.AppendText("PROCESS COMPLETED [Code=1]\n", kClassEnd);
  // Without a newline this line stays unfinished, so the picture also covers a line still being
  // written.
  lines.AppendText("line being written", 0);
  testsupport::PumpEvents(100);
  // Hidden so that a blinking caret can't make the picture depend on the moment it is taken.
  view->GetCaret()->Hide();
  std::string png = inst.root + "/console.png";
  std::string golden = testsupport::SourceTree() + "/scrivon/shell/tests/golden/console.png";
  std::string report;
  // The paint handler's drawing into a bitmap of the client area's size (the virtual server's
  // screen grab of a plain frame comes back black).
  wxSize client = view->GetClientSize();
  ASSERT_GT(client.x, 0);
  wxBitmap bitmap(client.x, client.y, 24);
  {
    // The inner block ends the memory DC before the bitmap is converted; wx wants a bitmap
    // released from its DC before other use.
    wxMemoryDC dc(bitmap);
    view->Draw(dc, client);
  }
  ASSERT_TRUE(bitmap.ConvertToImage().SaveFile(png, wxBITMAP_TYPE_PNG));
  // With the variable set, the new picture replaces the golden one before the comparison, so that
  // run compares the picture with itself and passes. The replaced file has to be judged by eye.
  if (getenv("VARNEL_UPDATE_GOLDEN")) fs::copy_file(png, golden, fs::copy_options::overwrite_existing);
  bool same = testsupport::SamePicture(png, golden, &report);
  EXPECT_TRUE(same) << report;
  // The escape's colour took one slot for both lines.
  EXPECT_EQ(lines.PaletteCount(), 7);
}

TEST_F(ConsoleGui, FontSizeKeysAndTheWheel) {
  MakeView();
  wxFont f = view->ViewFont();
  EXPECT_EQ(f.GetPointSize(), 10);
  EXPECT_EQ(f.GetFamily(), wxFONTFAMILY_TELETYPE);
  f.SetPointSize(95);
  view->SetViewFont(f);
  // From 95, five presses reach the upper limit of 100 and the other five change nothing, yet each
  // still counts as handled.
  for (int i = 0; i < 10; i++) EXPECT_TRUE(view->HandleKeyDown('=', true, '='));
  EXPECT_EQ(view->ViewFont().GetPointSize(), 100);
  // Going from 100 to the lower limit of 10 takes 90 presses; the last ten show that the size
  // stops there.
  for (int i = 0; i < 100; i++) view->HandleKeyDown('-', true, '-');
  EXPECT_EQ(view->ViewFont().GetPointSize(), 10);
  int height = view->LineHeight();
  view->HandleWheel(120, 120, 3, true);
  EXPECT_EQ(view->ViewFont().GetPointSize(), 11);
  EXPECT_GT(view->LineHeight(), height - 1);
  view->HandleWheel(-120, 120, 3, true);
  EXPECT_EQ(view->ViewFont().GetPointSize(), 10);

  for (int i = 0; i < 300; i++) view->Lines().AppendText("line " + std::to_string(i) + "\n", 0);
  view->OnTick();
  testsupport::PumpEvents(100);  // the scroll bars settle the client size
  view->HandleKeyDown(WXK_END, false, 0);
  int bottom = view->ScrollPosition();
  // The scroll position is the index of the top line, so the lowest one is the lines shown less
  // the rows that fit.
  EXPECT_EQ(bottom, view->Lines().Shown() - view->Rows());
  view->HandleKeyDown(WXK_HOME, false, 0);
  EXPECT_EQ(view->ScrollPosition(), 0);
  view->HandleWheel(-240, 0, 3, false);  // no step: nothing happens (and no division by zero)
  EXPECT_EQ(view->ScrollPosition(), 0);
  // Rotation over step size times lines per step: 240 / 120 * 3 = 6 lines down. The two halves of
  // 60 below add up to one more step, 6 + 3 = 9.
  view->HandleWheel(-240, 120, 3, false);
  EXPECT_EQ(view->ScrollPosition(), 6);
  view->HandleWheel(-60, 120, 3, false);  // half a step waits for the other half
  EXPECT_EQ(view->ScrollPosition(), 6);
  view->HandleWheel(-60, 120, 3, false);
  EXPECT_EQ(view->ScrollPosition(), 9);
  view->HandleWheel(-120, 120, -1, false);  // a page
  EXPECT_EQ(view->ScrollPosition(), 9 + view->Rows());
  view->HandleKeyDown(WXK_END, false, 0);
  EXPECT_EQ(view->ScrollPosition(), bottom);
}

TEST_F(ConsoleGui, PropertiesCancelRestoresTheFirstFontAndOkSavesTheSettings) {
  MakeView();
  wxFont first = view->ViewFont();
  wxColour warning = view->NamedColour(kClassWarning);
  {
    RUNViewProperties dialog(view);
    for (int size : {12, 14, 16}) {
      wxFont f = first;
      f.SetPointSize(size);
      dialog.ChooseFont(f);
      EXPECT_EQ(view->ViewFont().GetPointSize(), size) << "a choice applies at once";
    }
    dialog.ChooseColour(kClassWarning, wxColour(1, 2, 3));
    EXPECT_EQ(view->NamedColour(kClassWarning), wxColour(1, 2, 3));
    // Revert goes back to the state in which the dialog was opened, not to the choice before the
    // last: after 12, 14 and 16 points the first font returns.
    dialog.Revert();
    EXPECT_EQ(view->ViewFont(), first);
    EXPECT_EQ(view->NamedColour(kClassWarning), warning);
  }
  // The dialog's field stays within 100 to 10000, so a history of 50 shows as 100 and the 20000
  // further down as 10000.
  view->Set_History(50);
  {
    RUNViewProperties dialog(view);
    EXPECT_EQ(dialog.History()->GetValue(), 100);
  }
  view->Set_History(20000);
  RUNViewProperties dialog(view);
  EXPECT_EQ(dialog.History()->GetValue(), 10000);
  EXPECT_TRUE(dialog.AutoKill()->GetValue());
  wxFont big = first;
  big.SetPointSize(13);
  dialog.ChooseFont(big);
  // Saved as one number with red in the highest place: 200 * 65536 + 10 * 256 + 20 = 13109780.
  dialog.ChooseColour(kClassError, wxColour(200, 10, 20));
  dialog.History()->SetValue(500);
  dialog.AutoKill()->SetValue(false);
  dialog.Accept();
  EXPECT_EQ(view->Lines().History(), 500);
  EXPECT_EQ(view->AutoKillChild, 0);
  EXPECT_EQ(view->CloseOnExit, 1);
  // A new view reads what was saved.
  EXPECT_EQ(wxConfigBase::Get()->ReadLong("/RUNView/Color5", 0), 200L * 65536 + 10 * 256 + 20);
  // A second view under the same frame takes its settings from the configuration while it is
  // constructed, which proves that Accept wrote them and did not only change the open view.
  RUNView* again = new RUNView(holder, wxID_ANY);
  EXPECT_EQ(again->Lines().History(), 500);
  EXPECT_EQ(again->AutoKillChild, 0);
  EXPECT_EQ(again->ViewFont().GetPointSize(), 13);
  EXPECT_EQ(again->NamedColour(kClassError), wxColour(200, 10, 20));
  again->Destroy();
}

TEST_F(ConsoleGui, CopyJoinsWithCrLfAndSaveWritesLines) {
  MakeView();
  view->Lines().AppendText("first\nsecond\n" + std::string(100, 'w') + "\n", 0);
  // The view breaks lines at 79 characters, so 100 letters become 79 and 21. The clipboard text
  // has CR LF between lines and none after the last, while the saved file ends every line with a
  // plain newline.
  std::string expected = "first\r\nsecond\r\n" + std::string(79, 'w') + "\r\n" + std::string(21, 'w');
  EXPECT_EQ(view->ClipboardText(), expected);
  view->CopyToClipboard();
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject data;
  // EXPECT rather than ASSERT, because an ASSERT would leave the test here with the clipboard
  // still open.
  EXPECT_TRUE(wxTheClipboard->GetData(data));
  wxTheClipboard->Close();
  EXPECT_EQ(std::string(data.GetText().utf8_str()), expected);
  std::string path = inst.root + "/saved.log";
  EXPECT_TRUE(view->Copy_Lines(path));
  EXPECT_EQ(ReadFile(path), "first\nsecond\n" + std::string(79, 'w') + "\n" + std::string(21, 'w') + "\n");
  EXPECT_FALSE(view->Copy_Lines(inst.root + "/no/such/folder/x.log"));
  EXPECT_TRUE(StoreHas("ERROR: Can't create the file: "));
}

// ---- Children through the view ------------------------------------------------------------------

TEST_F(ConsoleGui, KeysReachTheChildAndHidingAsksWhenAutoKillIsOff) {
  MakeView();
  // Static, so the hook's lambda can count without capturing anything. It is set to zero
  // separately because a static keeps its value if the test is repeated in one process.
  static int bells = 0;
  bells = 0;
  Set_BeepHook([] { bells++; });
  view->HandleChar('x', false);
  EXPECT_EQ(bells, 1) << "no child: the bell";
  view->Execute("/bin/cat");
  ASSERT_TRUE(PumpUntil([&] { return view->Process().Running(); }));
  view->HandleChar('q', false);
  view->HandleChar(WXK_RETURN, false);
  // The letter appears twice: once as typed and once as cat sends the finished line back.
  ASSERT_TRUE(PumpUntil([&] { return Shows("q\nq\n"); }, 5000)) << Joined(view->Lines());
  view->HandleKeyDown('Z', true, 26);  // Ctrl+Z: end of input
  ASSERT_TRUE(PumpUntil([&] { return Shows("PROCESS COMPLETED [Code=0]"); }, 5000)) << Joined(view->Lines());

  view->Execute("/bin/sleep 30");
  ASSERT_TRUE(PumpUntil([&] { return view->Process().Running(); }));
  view->AutoKillChild = 0;
  // No keeps the child alive: the first box asks whether to end it, the second warns that it goes
  // on running.
  g_yesNoAnswer = 0;
  view->Hide();
  testsupport::PumpEvents(100);
  ASSERT_EQ(g_boxes.size(), 2u);
  EXPECT_NE(g_boxes[0].find("Varnel Console Termination Warning: There is running program under this window"),
            std::string::npos);
  EXPECT_NE(g_boxes[1].find("After closing this Console child process will still running"), std::string::npos);
  EXPECT_TRUE(view->Process().Running());
  // The view has to be visible again, since hiding a hidden window does nothing in wx and no
  // question would come.
  view->Show();
  g_yesNoAnswer = 1;
  view->Hide();
  // Yes ends the child from outside, and its completion line then carries 255 instead of an exit
  // code of its own.
  ASSERT_TRUE(PumpUntil([&] { return Shows("PROCESS COMPLETED [Code=255]"); }, 5000)) << Joined(view->Lines());
  Set_BeepHook(nullptr);
}

// ---- Rows from prologs -------------------------------------------------------------------------

TEST_F(ConsoleGui, SmartShellRunsInTheFramesConsoleAndNotifiesTheDialog) {
  ASSERT_TRUE(Start("/ConsoleState { (state ) print == } def\n"));
  ASSERT_NE(Frame_Console(), nullptr);
  wxDialog* dialog = new wxDialog(Shell_Frame(), wxID_ANY, "waiting");
  int got = 0;
  dialog->Bind(wxEVT_MENU, [&](wxCommandEvent& e) { got = e.GetId(); });
  CurrentDialog = dialog;
  // The pane is hidden first, so that finding it shown afterwards proves the row itself opened it.
  Show_Panel("Console", false);
  EXPECT_EQ(PS_exec_String("(/bin/echo from the dialog) 1 smartshell*"), 0);
  EXPECT_EQ(Is_PanelShown("Console"), 1) << "the pane is shown";
  ASSERT_TRUE(PumpUntil([&] { return got != 0; }, 10000));
  // The operand 1 comes back as menu event 5100, the window id that stands for a script's id 1.
  EXPECT_EQ(got, 5100);
  // Cleared before the dialog is destroyed, so that no later notice goes to a dead window.
  CurrentDialog = nullptr;
  EXPECT_NE(Joined(Frame_Console()->Lines()).find("from the dialog\nPROCESS COMPLETED [Code=0]"), std::string::npos);
  std::vector<std::string> states;
  PumpUntil([&] {
    // Rebuilt on each round because the condition is called repeatedly. The wait's own result is
    // ignored: the comparison below shows the states that did arrive.
    states.clear();
    for (const std::string& p : g_printed)
      if (p.rfind("state", 0) == 0) states.push_back(p);
    return states.size() >= 2;
  }, 3000);
  EXPECT_EQ(states, (std::vector<std::string>{"state 1", "state 0"}));
  dialog->Destroy();
  Stop();
}

TEST_F(ConsoleGui, FileRowsAskAndRaiseAsTheyShould) {
  ASSERT_TRUE(Start(""));
  std::string missing = inst.root + "/missing.txt";
  // In the PostScript that follows, the three stack entries counted are the path, the true left by
  // stopped and the result of comparing the error name.
  g_yesNoAnswer = 0;
  // deletefile of a missing file asks the retry question; No raises undefinedfilename with the
  // path still on the stack.
  EXPECT_EQ(PS_exec_String(("{ (" + missing + ") deletefile } stopped $error /errorname get /undefinedfilename eq "
                            "count 3 eq and and { } { 1 0 idiv } ifelse clear").c_str()), 0);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_NE(g_boxes[0].find("Lgsigq HbV File Writing Problem: Can't delete file:\n" + missing), std::string::npos);
  g_boxes.clear();
  // renamefile of a missing file raises at once, without a question.
  EXPECT_EQ(PS_exec_String(("{ (" + missing + ") (" + inst.root + "/x) renamefile } stopped "
                            "$error /errorname get /undefinedfilename eq and { } { 1 0 idiv } ifelse clear").c_str()), 0);
  EXPECT_TRUE(g_boxes.empty());
  // renamefile onto an existing file replaces it; "\" separators are read as "/"; deletefile.
  testsupport::WriteFile(inst.root + "/a.txt", "new");
  testsupport::WriteFile(inst.root + "/b.txt", "old");
  EXPECT_EQ(PS_exec_String(("(" + inst.root + "/a.txt) (" + Backslashed(inst.root + "/b.txt") + ") renamefile").c_str()), 0);
  EXPECT_EQ(ReadFile(inst.root + "/b.txt"), "new");
  EXPECT_FALSE(fs::exists(inst.root + "/a.txt"));
  EXPECT_EQ(PS_exec_String(("(" + inst.root + "/b.txt) deletefile").c_str()), 0);
  EXPECT_FALSE(fs::exists(inst.root + "/b.txt"));
  // wxGetProcessId.
  EXPECT_EQ(PS_exec_String(("wxGetProcessId " + std::to_string(getpid()) + " eq { } { 1 0 idiv } ifelse").c_str()), 0);
  Stop();
}

// The files below a folder: relative path -> contents.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  // The directory iterator throws on a missing folder, so one that was never created compares as
  // an empty tree.
  if (!fs::exists(root)) return files;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    // Folders get an entry of their own, so that an empty folder missing from one tree makes the
    // comparison fail.
    files[rel] = e.is_directory() ? "<dir>" : ReadFile(e.path().string());
  }
  return files;
}

TEST_F(ConsoleGui, UnzipMatchesDebiansUnzipAndFlattensWithFlagOne) {
  std::string src = inst.root + "/src";
  fs::create_directories(src + "/sub/deeper");
  fs::create_directories(src + "/empty");
  testsupport::WriteFile(src + "/a.txt", "alpha\n");
  std::string binary;
  // The product reaches 299999 * 7919 = 2375692081, too large for a signed 32-bit int, hence the
  // unsigned counter. The bytes run from 0 to 250, so zeros and other non-text values are covered.
  for (unsigned i = 0; i < 300000; i++) binary += static_cast<char>((i * 7919u) % 251u);
  testsupport::WriteFile(src + "/sub/b.bin", binary);
  testsupport::WriteFile(src + "/sub/deeper/c.txt", "gamma");
  std::string archive = inst.root + "/t.zip", log;
  ASSERT_EQ(testsupport::Run({"/bin/sh", "-c", "cd '" + src + "' && /usr/bin/zip -qr '" + archive + "' ."}, {}, &log), 0) << log;
  ASSERT_EQ(testsupport::Run({"/usr/bin/unzip", "-q", archive, "-d", inst.root + "/ref"}, {}, &log), 0) << log;
  std::string entries;
  testsupport::Run({"/usr/bin/unzip", "-Z1", archive}, {}, &entries);
  // unzip -Z1 prints one name a line, folders included, so the number of newlines is the number of
  // entries.
  int count = static_cast<int>(std::count(entries.begin(), entries.end(), '\n'));

  EXPECT_EQ(wxUnzip(archive, inst.root + "/out/", 0), count);
  EXPECT_EQ(Tree(inst.root + "/out"), Tree(inst.root + "/ref"));
  // Flag 1: every file in the folder itself; the folder entries are not written.
  EXPECT_EQ(wxUnzip(archive, inst.root + "/flat", 1), 3);
  std::map<std::string, std::string> flat = Tree(inst.root + "/flat");
  EXPECT_EQ(flat, (std::map<std::string, std::string>{{"a.txt", "alpha\n"}, {"b.bin", binary}, {"c.txt", "gamma"}}));
  // A file that cannot be written is logged and not counted.
  fs::create_directories(inst.root + "/blocked/a.txt");
  // A folder already stands where a.txt should go, so that one file can't be created; the other
  // entries are still written.
  EXPECT_EQ(wxUnzip(archive, inst.root + "/blocked", 0), count - 1);
  EXPECT_TRUE(StoreHas("ERROR: wxUnzip can't create " + inst.root + "/blocked/a.txt"));
  // No folder: refused (it wrote below "/"); a missing archive gives nothing.
  EXPECT_EQ(wxUnzip(archive, "", 0), 0);
  EXPECT_EQ(wxUnzip(inst.root + "/none.zip", inst.root + "/none", 0), 0);
  // The row, with "\" in the archive's path.
  ASSERT_TRUE(Start(""));
  EXPECT_EQ(PS_exec_String(("(" + Backslashed(archive) + ") (" + inst.root + "/row) 0 wxunzip " + std::to_string(count) +
                            " eq { } { 1 0 idiv } ifelse").c_str()), 0);
  EXPECT_EQ(Tree(inst.root + "/row"), Tree(inst.root + "/ref"));
  Stop();
}

TEST_F(ConsoleGui, HostileArchivesLeaveNothingOutsideTheFolder) {
  std::string out = inst.root + "/out", outside = inst.root + "/outside";
  fs::create_directories(out);
  fs::create_directories(outside);
  testsupport::WriteFile(outside + "/target.txt", "untouched");
  // Links planted in the folder: a folder link and a file link, both leading outside.
  fs::create_directory_symlink(outside, out + "/link");
  fs::create_symlink(outside + "/target.txt", out + "/victim.txt");
  std::string archive = inst.root + "/hostile.zip", log;
  std::string script = inst.root + "/make.py";
  // Python's zipfile stores these names with their ".." parts and backslashes intact. Four
  // backslashes here are two in the script and one in the entry's name.
  testsupport::WriteFile(script,
                         "import zipfile, sys\n"
                         "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                         "for n in ['../evil1.txt', 'a/../../evil2.txt', '..\\\\evil3.txt', 'link/evil4.txt',\n"
                         "          'victim.txt', 'ok/good.txt', 'sub\\\\dos.txt']:\n"
                         "    z.writestr(zipfile.ZipInfo(n), 'payload ' + n)\n"
                         "z.close()\n");
  ASSERT_EQ(testsupport::Run({"/usr/bin/python3", script, archive}, {}, &log), 0) << log;
  // Five of the seven entries lead outside: three through "..", one through the folder link and
  // one through the file link. Only ok/good.txt and sub\dos.txt remain, the latter with its
  // backslash read as a folder separator.
  int n = wxUnzip(archive, out, 0);
  EXPECT_EQ(ReadFile(outside + "/target.txt"), "untouched");
  EXPECT_EQ(Tree(outside), (std::map<std::string, std::string>{{"target.txt", "untouched"}}));
  EXPECT_FALSE(fs::exists(inst.root + "/evil1.txt"));
  EXPECT_FALSE(fs::exists(inst.root + "/evil2.txt"));
  EXPECT_FALSE(fs::exists(inst.root + "/evil3.txt"));
  EXPECT_EQ(ReadFile(out + "/ok/good.txt"), "payload ok/good.txt");
  EXPECT_EQ(ReadFile(out + "/sub/dos.txt"), "payload sub\\dos.txt");
  EXPECT_EQ(n, 2) << "only the entries written count";
  EXPECT_TRUE(StoreHas("ERROR: wxUnzip refuses to write "));
}

TEST_F(ConsoleGui, LaunchersAndExecuteHandArgumentsOverUnchanged) {
  std::string opened = inst.root + "/opened", recorded = inst.root + "/recorded";
  StandIn("xdg-open", opened);
  StandIn("recordargs", recorded);
  std::string doc = inst.root + "/with blank's \"quote\".pdf";
  testsupport::WriteFile(doc, "%PDF-1.4\n");
  EXPECT_TRUE(Launch_Document(doc));
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(opened); }, 5000));
  EXPECT_EQ(ReadFile(opened), doc + "\n");
  // Removed so that the next wait can't be satisfied by the old file.
  fs::remove(opened);
  // A path that names a program is not run.
  EXPECT_FALSE(Launch_Document(inst.root + "/standins/recordargs"));
  EXPECT_FALSE(fs::exists(recorded));
  std::string url = "https://example.org/a%20b?q=\"x\"&r='y'";
  EXPECT_TRUE(Launch_Url(url));
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(opened); }, 5000));
  EXPECT_EQ(ReadFile(opened), url + "\n");
  EXPECT_FALSE(Launch_Url("javascript:alert(1)"));
  // wxExecute: the words of the line, quotes taken away by the usual rules, no shell.
  int pid = Execute_NoWait("recordargs \"a b\" it's \"say \\\"hi\\\"\" $(touch " + inst.root + "/pwned) ;x");
  EXPECT_GT(pid, 0);
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(recorded) && fs::file_size(recorded) > 0; }, 5000));
  testsupport::PumpEvents(100);
  // "a b" stays one word, the apostrophe is an ordinary character, and \" gives a quote inside a
  // quoted word. The $( ) text is merely split at its blank; a shell would have run it and created
  // the file checked next.
  EXPECT_EQ(ReadFile(recorded), "a b\nit's\nsay \"hi\"\n$(touch\n" + inst.root + "/pwned)\n;x\n");
  EXPECT_FALSE(fs::exists(inst.root + "/pwned"));
  EXPECT_EQ(Execute_NoWait("no-such-program-of-varnel"), 0);
  // The rows.
  ASSERT_TRUE(Start(""));
  fs::remove(recorded);
  EXPECT_EQ(PS_exec_String("(recordargs one) 0 wxExecute 0 gt { } { 1 0 idiv } ifelse"), 0);
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(recorded) && fs::file_size(recorded) > 0; }, 5000));
  EXPECT_EQ(ReadFile(recorded), "one\n");
  EXPECT_EQ(PS_exec_String(("(" + inst.root + "/nothing-here.pdf) 0 wxLaunchDefaultApplication { 1 0 idiv } if").c_str()), 0);
  Stop();
}

// ---- PSWin -------------------------------------------------------------------------------------

TEST_F(ConsoleGui, ShellOperatorSet) {
  std::string folder = inst.root + "/with blanks";
  fs::create_directories(folder);
  std::string recorded = inst.root + "/shell-args";
  std::string prog = folder + "/prog";
  // The pause before writing makes waiting observable: a call that waits returns with the file
  // present, one that doesn't returns before it exists.
  testsupport::WriteFile(prog, "#!/bin/sh\nsleep 0.3\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + recorded + "'\n");
  chmod(prog.c_str(), 0755);
  ASSERT_TRUE(Start(""));
  // A quoted program path with blanks, waited for: the process id comes back after it ended.
  EXPECT_EQ(PS_exec_String(("(\"" + prog + "\" first \"second word\") 16 shell 0 gt { } { 1 0 idiv } ifelse").c_str()), 0);
  EXPECT_EQ(ReadFile(recorded), "first\nsecond word\n");
  EXPECT_TRUE(StoreHas("Running: " + prog));
  // Flags 48: the old starter, no waiting, the log line; the answer at once.
  fs::remove(recorded);
  // An answer above 32 means the program was started, the convention of the old Windows starters.
  EXPECT_EQ(PS_exec_String(("(\"" + prog + "\" x) 48 shell 32 gt { } { 1 0 idiv } ifelse").c_str()), 0);
  EXPECT_FALSE(fs::exists(recorded)) << "it did not wait";
  EXPECT_TRUE(StoreHas("Can't found window for waiting task"));
  // A missing closing quote is logged; a program that is nowhere gives the system's number.
  EXPECT_EQ(PS_exec_String("(\"no-such-program-of-varnel arg) 0 shell 2 eq { } { 1 0 idiv } ifelse"), 0);
  EXPECT_TRUE(StoreHas("ERROR malformed command: "));
  // An empty PATH entry is not the current folder.
  std::string old = getenv("PATH");
  std::string cwd = fs::current_path().string();
  // The current folder now holds prog, and the leading ":" in the PATH set below is an empty
  // entry, which traditionally means the current folder. The answer 2, no such file, shows that
  // prog was not picked up that way. Both settings are put back right after.
  fs::current_path(folder);
  setenv("PATH", ":/usr/bin:/bin", 1);
  EXPECT_EQ(PS_exec_String("(prog) 16 shell 2 eq { } { 1 0 idiv } ifelse"), 0);
  setenv("PATH", old.c_str(), 1);
  fs::current_path(cwd);
  // DDEAcrobat: no viewer takes DDE here.
  EXPECT_EQ(PS_exec_String("(x) false DDEAcrobat 2 eq { } { 1 0 idiv } ifelse"), 0);
  EXPECT_TRUE(StoreHas("No connection, then no Acrobat opened (?)"));
  // Frameforall with a procedure that pops its three operands leaves the stack as it was.
  EXPECT_EQ(PS_exec_String("clear 7 { pop pop pop } Frameforall count 1 eq exch 7 eq and { } { 1 0 idiv } ifelse"), 0);
  // Popping two of the three operands leaves one for each frame, so the array's length is the
  // number of frames visited, at least one.
  EXPECT_EQ(PS_exec_String("clear [ { pop pop } Frameforall ] length 1 ge { } { 1 0 idiv } ifelse"), 0);
  // A document's PostScript runs none of these rows, nor the file, process and archive rows.
  for (const char* text : {"(/bin/true) 16 shell", "(open) (x) () () 1 shellexecute", "(x) false DDEAcrobat",
                           "{ } Frameforall", "(x) deletefile", "(x) (y) renamefile", "(/bin/true) smartshell",
                           "(/bin/true) 1 smartshell*", "(a.zip) (out) 0 wxunzip", "(/bin/true) 0 wxExecute",
                           "(x.pdf) 0 wxLaunchDefaultApplication", "(https://x.org) 0 wxLaunchDefaultBrowser",
                           "wxGetProcessId"}) {
    // The exact error matters: deletefile on a missing file could also fail with
    // undefinedfilename, so only invalidaccess shows that the row itself was refused.
    EXPECT_EQ(PS_exec_StringUntrusted(text), static_cast<int>(PS_Errors.invalidaccess)) << text;
  }
  // shellexecute opens a PDF through the desktop (a stand-in xdg-open here).
  std::string opened = inst.root + "/opened";
  StandIn("xdg-open", opened);
  testsupport::WriteFile(inst.root + "/doc.pdf", "%PDF-1.4\n");
  EXPECT_EQ(PS_exec_String(("(open) (" + inst.root + "/doc.pdf) () () 1 shellexecute 32 gt { } { 1 0 idiv } ifelse").c_str()), 0);
  EXPECT_TRUE(PumpUntil([&] { return fs::exists(opened); }, 5000));
  Stop();
}

}  // namespace
