// Menus on the GUI library in the test process, on the harness's virtual X server: the menu bar
// and context menus that a prolog builds, item bitmaps, trackmenu's popup chosen with the
// keyboard (the choice reaching the script as "Menu"), and the keys it drops before it shows.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <wx/clipbrd.h>
#include <wx/colordlg.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/testing.h>
#include <wx/uiaction.h>
#include <wx/wx.h>
#include <wx/caret.h>

#include "Parvex.h"
#include "attach.h"
#include "gui.h"
#include "store.h"
#include "platform/msgbox.h"
#include "pskernel/pskernel.h"
#include "shell/app.h"
#include "shell/controlbars.h"
#include "shell/frame.h"
#include "shell/menus.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;

// The paths here start at $SELFAUTOPARENT and lead below texmf, which is why SetUp copies a whole
// texmf tree into the installation as well as writing this text.
const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "MenuIcon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n"
    "[memory]\n";

using testsupport::StoreHas;

// The texts of the boxes that AnswerBox received, in order. Nothing clears the list between tests,
// so a check that it is empty holds only if no earlier test in the same process raised a box
// through the hook.
std::vector<std::string> g_asked;
// Records the text and answers 1, the code for OK or Yes, so a question such as whether to
// overwrite a file is agreed to without a dialog.
int AnswerBox(const char* text, const char*, int, int, int) {
  g_asked.push_back(text);
  return 1;
}

// Fixture with one installation and one GUI start for each test. SetUp prepares both, but the
// shell itself runs only once the test calls Start with its prolog, so a test must do that before
// it uses the frame or the interpreter.
class MenuGui : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  void SetUp() override {
    inst = testsupport::AttachGuiInstallation("menu-gui", kIni);
    ASSERT_FALSE(inst.root.empty());
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
    ASSERT_TRUE(testsupport::StartGuiInProcess()) << "the GUI library does not start on the virtual display";
    platform::SetMessageBoxHook(AnswerBox);
  }
  void TearDown() override {
    // Destroy only schedules a top-level window for deletion. The events pumped next let the frame
    // really go before its installation is detached. The check covers a test whose Start failed
    // and left no frame.
    if (wxFrame* f = Shell_Frame()) f->Destroy();
    testsupport::PumpEvents(100);
    testsupport::DetachInstallation(inst);
  }
  // realBoxes: the boxes stay the GUI library's dialogs (for wxTEST_DIALOG).
  bool Start(const std::string& prolog, bool realBoxes = false) {
    ShellRunOptions options;
    options.prolog = inst.root + "/prolog.ps";
    // The two command line procedures are stubbed ahead of the test's own text, so a prolog passed
    // to Start can still redefine them.
    testsupport::WriteFile(options.prolog, "/CommandLine { pop } def /DefaultCommandLine { } def\n" + prolog);
    bool started = Shell_Start(Scrivon_Description, options);
    // The hook is set again after Shell_Start, because the start puts the GUI library's dialogs in
    // place of the hook from SetUp. With realBoxes they are left there, and wxTEST_DIALOG can then
    // catch them.
    if (!realBoxes) platform::SetMessageBoxHook(AnswerBox);
    testsupport::PumpEvents(200);
    return started;
  }
};

// The same kinds of path as on the model, now on the frame's menu bar and popup menus.
TEST_F(MenuGui, TheMenuBarAndContextMenusAsBuilt) {
  // Order matters in this prolog. Copy@0 goes in before Cut, then "@1" replaces the entry at
  // position 1, which is Cut, so 103 is gone from the dump while Paste stays at 2. View@0 is added
  // last but stands first. One bitmap comes as setmenuitem's third operand and one through
  // setmenubitmap; the name that does not exist leaves Paste without one.
  ASSERT_TRUE(Start(
      "(File>Open\\tCtrl+O) 101 (alarm.png) setmenuitem (File>-) 0 setmenuitem (File>Recent>a.tex) 102 setmenuitem "
      "(Edit>Cut) 103 setmenuitem (Edit>Copy@0) 104 setmenuitem (Edit>Paste) 105 setmenuitem true 105 checkmenuitem "
      "(alarm.png) 104 setmenubitmap (nosuch.png) 105 setmenubitmap (View@0>Zoom) 106 setmenuitem "
      "(Edit>@1) 107 setmenuitem (File\\nA>B) 108 setmenuitem (>Popup>One) 201 setmenuitem "
      "(>Popup>Two\\tCtrl+T) 202 setmenuitem 0 106 enablemenuitem (Big) 106 modifymenuitem\n"));
  // After the menu's path each line gives position, id, kind, label, accelerator, check state and
  // bitmap size, with "-" for no bitmap. The enabled state is not part of it, so item 106 is asked
  // of the menu bar itself below.
  EXPECT_EQ(Menu_DumpLines(),
            "menu View 0 106 item \"Big\" \"\" 0 -\n"
            "menu File 0 101 item \"Open\" \"Ctrl+O\" 0 16x16\n"
            "menu File 1 0 separator \"\" \"\" 0 -\n"
            "menu File 2 0 submenu \"Recent\" \"\" 0 -\n"
            "menu File>Recent 0 102 item \"a.tex\" \"\" 0 -\n"
            "menu File 3 108 item \"A>B\" \"\" 0 -\n"
            "menu Edit 0 104 item \"Copy\" \"\" 0 16x16\n"
            "menu Edit 1 107 item \"@1\" \"\" 0 -\n"
            "menu Edit 2 105 check \"Paste\" \"\" 1 -\n"
            "menu >Popup 0 201 item \"One\" \"\" 0 -\n"
            "menu >Popup 1 202 item \"Two\" \"Ctrl+T\" 0 -\n");
  wxMenuBar* bar = Shell_Frame()->GetMenuBar();
  ASSERT_TRUE(bar);
  // View, File and Edit; the context menu Popup is not on the bar.
  EXPECT_EQ(bar->GetMenuCount(), 3u);
  EXPECT_FALSE(bar->IsEnabled(106));
  EXPECT_TRUE(StoreHas("INFO: Added menu: View", 2));
}

TEST_F(MenuGui, TrackMenuChosenWithTheKeyboard) {
  // lastmenu starts at 0, which is no item's id, so a popup closed without a choice can be told
  // from one that reached Menu.
  ASSERT_TRUE(Start("/Menu { /lastmenu exch def } def /lastmenu 0 def "
                    "(>Pop>One) 201 setmenuitem (>Pop>Two) 202 setmenuitem\n"));
  wxFrame* frame = Shell_Frame();
  ASSERT_TRUE(frame);
  frame->Raise();
  testsupport::PumpEvents(200);

  // A key waiting for the frame is dropped and logged, also when no menu has the name.
  frame->SetFocus();
  testsupport::PumpEvents(100);
  {
    wxUIActionSimulator sim;
    sim.KeyDown('Q');
    sim.KeyUp('Q');
  }
  // A plain sleep, not PumpEvents: the key has to arrive but stay in the queue until trackmenu
  // runs. Pumping here would hand it to the frame and leave nothing to flush.
  wxMilliSleep(200);
  ASSERT_EQ(PS_exec_String("(nope) 0 trackmenu"), 0);
  // The values are hexadecimal: 51 is the code of 'Q' (81), and the messages 100 and 101 are its
  // press and release.
  EXPECT_TRUE(StoreHas("INFO: trackmenu flushed key: msg=100, wParam=51", 2)) << "focus " << wxWindow::FindFocus();
  EXPECT_TRUE(StoreHas("INFO: trackmenu flushed key: msg=101, wParam=51", 2));
  EXPECT_FALSE(StoreHas("Tracking PopUp Menu: nope", 1));

  // Down and Return once the popup is up: its first item.
  wxTimer keys;
  // trackmenu does not return while its popup is open, so the keys must come from a timer that
  // fires inside the popup's own event loop. It is started before the call, with half a second for
  // the popup to appear.
  keys.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
    wxUIActionSimulator sim;
    sim.Char(WXK_DOWN);
    wxMilliSleep(100);
    sim.Char(WXK_RETURN);
  });
  keys.StartOnce(500);
  ASSERT_EQ(PS_exec_String("(Pop) 0 trackmenu"), 0);
  testsupport::PumpEvents(300);
  // nosuchname is not defined, so executing it raises an error and PS_exec_String no longer
  // returns 0. The PostScript conditions in these tests report a failure this way.
  EXPECT_EQ(PS_exec_String("lastmenu 201 ne { nosuchname } if"), 0);
  EXPECT_TRUE(StoreHas("Tracking PopUp Menu Finished - Pop", 1));
  EXPECT_TRUE(StoreHas("INFO: OnToolbarAction(", 2));
}

// messagebox's boxes as the GUI library shows them: buttons, icon, no owner, and the answer.
class ExpectBox : public wxExpectModal<wxMessageDialog> {
 public:
  ExpectBox(int button, long buttons, long icon) : wxExpectModal<wxMessageDialog>(button), buttons_(buttons), icon_(icon) {}

 protected:
  int OnInvoked(wxMessageDialog* box) const override {
    long style = box->GetMessageDialogStyle();
    // The style is masked and compared as a whole, so a surplus button fails as well as a missing
    // one. An expected icon of 0 means that none of the four icon flags is set.
    EXPECT_EQ(style & (wxOK | wxYES_NO | wxCANCEL), buttons_) << std::hex << style;
    EXPECT_EQ(style & (wxICON_ERROR | wxICON_QUESTION | wxICON_WARNING | wxICON_INFORMATION), icon_) << std::hex << style;
    // The same character as \303\251 in the PostScript string, so this checks that the text is
    // read as UTF-8.
    EXPECT_TRUE(box->GetMessage() == wxString::FromUTF8("Text \xc3\xa9"));
    EXPECT_TRUE(box->GetTitle() == "Caption");
    return wxExpectModal<wxMessageDialog>::OnInvoked(box);
  }

 private:
  long buttons_, icon_;
};

TEST_F(MenuGui, MessageBoxesAnsweredByTheTest) {
  ASSERT_TRUE(Start("", true));
  struct Case {
    // The low hex digit picks the buttons and the result codes, the next one the icon: 0x32 shows
    // Yes, No and Cancel with the warning icon, and No gives 5. 0x02 and 0x03 show the same
    // buttons, but Cancel gives 3 for one and 2 for the other. 0x67 matches neither a button set
    // nor an icon and becomes a plain OK box.
    int flags;
    long buttons, icon;
    int button, code;
  } cases[] = {
      {0x00, wxOK, 0, wxID_OK, 1},
      {0x11, wxOK | wxCANCEL, wxICON_ERROR, wxID_CANCEL, 2},
      {0x22, wxYES_NO | wxCANCEL, wxICON_QUESTION, wxID_YES, 4},
      {0x32, wxYES_NO | wxCANCEL, wxICON_WARNING, wxID_NO, 5},
      {0x42, wxYES_NO | wxCANCEL, wxICON_INFORMATION, wxID_CANCEL, 3},
      {0x03, wxYES_NO | wxCANCEL, 0, wxID_CANCEL, 2},
      {0x24, wxYES_NO, wxICON_QUESTION, wxID_YES, 6},
      {0x24, wxYES_NO, wxICON_QUESTION, wxID_NO, 7},
      {0x05, wxOK | wxCANCEL, 0, wxID_OK, 4},
      {0x05, wxOK | wxCANCEL, 0, wxID_CANCEL, 3},
      {0x67, wxOK, 0, wxID_OK, 1},
  };
  for (const Case& c : cases) {
    std::string ps = std::to_string(c.flags) + " (Caption) (Text \\303\\251) messagebox";
    int r = -1;
    wxTEST_DIALOG(r = PS_exec_String(ps.c_str()), ExpectBox(c.button, c.buttons, c.icon));
    // The result code stays on the operand stack for the check below. After a failed call the
    // stack can't be relied on, so the test stops here instead of going on to the next case.
    ASSERT_EQ(r, 0) << ps;
    std::string check = std::to_string(c.code) + " ne { nosuchname } if";
    EXPECT_EQ(PS_exec_String(check.c_str()), 0) << std::hex << c.flags << " " << std::dec << c.button;
  }
}

// A file dialog: its style and filter checked, the path given back.
class ExpectFile : public wxExpectModal<wxFileDialog> {
 public:
  ExpectFile(const wxString& path, long style, int id = wxID_OK) : wxExpectModal<wxFileDialog>(path, id), style_(style) {}

 protected:
  int OnInvoked(wxFileDialog* dialog) const override {
    EXPECT_EQ(dialog->GetWindowStyle() & (wxFD_OPEN | wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_FILE_MUST_EXIST), style_);
    // The zero bytes between the parts of the operator's filter string have become "|". The test
    // passes the string with and without the final zero bytes, and both must give this wildcard.
    EXPECT_TRUE(dialog->GetWildcard() == "TeX files|*.tex|All|*.*");
    EXPECT_TRUE(dialog->GetParent() == Shell_Frame());
    return wxExpectModal<wxFileDialog>::OnInvoked(dialog);
  }

 private:
  long style_;
};

class ExpectFolder : public wxExpectModalBase<wxDirDialog> {
 protected:
  // Sets a path and answers OK, yet the test expects choosefolder to give false, as it does for
  // the file dialogs answered without being shown.
  int OnInvoked(wxDirDialog* dialog) const override {
    dialog->SetPath("/tmp");
    return wxID_OK;
  }
};

class ExpectColour : public wxExpectModalBase<wxColourDialog> {
 public:
  explicit ExpectColour(int id) : id_(id) {}

 protected:
  int OnInvoked(wxColourDialog* dialog) const override {
    wxColourData& data = dialog->GetColourData();
    // The test passes 300 for red and only the low byte is kept: 300 - 256 = 44.
    EXPECT_TRUE(data.GetColour() == wxColour(44, 0, 0));
    // The sixteen custom colours must be a grey ramp from 0 to 240 in steps of 16.
    for (int i = 0; i < 16; i++) EXPECT_TRUE(data.GetCustomColour(i) == wxColour(16 * i, 16 * i, 16 * i)) << i;
    // Set before either answer, so the cancelled run also shows that a changed colour is not
    // reported unless OK was pressed.
    data.SetColour(wxColour(10, 20, 30));
    return id_;
  }

 private:
  int id_;
};

TEST_F(MenuGui, ChoosersAnsweredByTheTest) {
  ASSERT_TRUE(Start(""));
  struct Case {
    int flags;
    // 0x1000 alone or with 0x2 opens an existing file. Adding 0x20 turns it into a save dialog,
    // and 0x2 without 0x1000 saves with the overwrite prompt.
    long style;
  } cases[] = {
      {0x1000, wxFD_OPEN | wxFD_FILE_MUST_EXIST}, {0x1020, wxFD_SAVE}, {0x1002, wxFD_OPEN | wxFD_FILE_MUST_EXIST},
      {0x2, wxFD_SAVE | wxFD_OVERWRITE_PROMPT},
  };
  // GTK's chooser reports the path it was given only once it has been shown, so a dialog answered
  // here gives OK with no path: false, as for an empty choice.
  for (const Case& c : cases) {
    std::string ps = "(Open) (TeX files\\000*.tex\\000All\\000*.*\\000\\000) " + std::to_string(c.flags) +
                     " 40 string choosefile { nosuchname } if";
    int r = -1;
    wxTEST_DIALOG(r = PS_exec_String(ps.c_str()), ExpectFile("/etc/hostname", c.style));
    EXPECT_EQ(r, 0) << std::hex << c.flags;
  }
  int r = -1;
  wxTEST_DIALOG(r = PS_exec_String("(Open) (TeX files\\000*.tex\\000All\\000*.*) 0 40 string choosefile "
                                   "{ nosuchname } if"),
                ExpectFile("/etc/hostname", wxFD_SAVE, wxID_CANCEL));
  EXPECT_EQ(r, 0);
  // Too short a buffer: false, not a cut path.
  wxTEST_DIALOG(r = PS_exec_String("(Open) (TeX files\\000*.tex\\000All\\000*.*) 0 12 string choosefile "
                                   "{ nosuchname } if"),
                ExpectFile("/etc/hostname", wxFD_SAVE));
  EXPECT_EQ(r, 0);
  wxTEST_DIALOG(r = PS_exec_String("(Folder) 20 string choosefolder { nosuchname } if"),
                ExpectFolder());
  EXPECT_EQ(r, 0);
  wxTEST_DIALOG(r = PS_exec_String("300 0 0 choosecolor { nosuchname } if"), ExpectColour(wxID_CANCEL));
  EXPECT_EQ(r, 0);
  // On OK the three colour components stay on the stack. The count of exactly 3 also shows that
  // the earlier chooser calls left nothing behind.
  wxTEST_DIALOG(r = PS_exec_String("300 0 0 choosecolor not { nosuchname } if count 3 ne { nosuchname } if clear"),
                ExpectColour(wxID_OK));
  EXPECT_EQ(r, 0);
}

// The paste dialog answered by the test: the proposed name checked, a name typed, OK pressed.
class ExpectPaste : public wxExpectModalBase<wxDialog> {
 public:
  ExpectPaste(std::string proposal, std::vector<std::string> names) : proposal_(std::move(proposal)), names_(std::move(names)) {}
  mutable std::vector<std::string> shown;  // what the box holds after each OK

 protected:
  int OnInvoked(wxDialog* dialog) const override {
    wxTextCtrl* name = PasteDialog_NameControl(dialog);
    if (!name) return wxID_CANCEL;
    EXPECT_EQ(std::string(name->GetValue().utf8_str().data()), proposal_);
    // The dialog is never really run, so its return code is preset to Cancel. Only an OK handler
    // that accepts a name can change it, and a refused name therefore can't pass for success.
    dialog->SetReturnCode(wxID_CANCEL);
    for (const std::string& n : names_) {
      name->SetValue(wxString::FromUTF8(n));
      wxCommandEvent ok(wxEVT_BUTTON, 5100);
      ok.SetEventObject(dialog);
      // The event is processed at once, not queued, so the handler has finished when the name
      // control is read. After a refused name it holds the error message instead of the name.
      dialog->ProcessWindowEvent(ok);
      shown.push_back(name->GetValue().utf8_str().data());
    }
    return dialog->GetReturnCode();
  }

 private:
  std::string proposal_;
  std::vector<std::string> names_;
};

TEST_F(MenuGui, PasteDialogSavesTheClipboardPicture) {
  ASSERT_TRUE(Start(""));
  std::string dir = inst.root + "/doc";
  fs::create_directories(dir);
  // Only the file's existence counts for the proposal, not its content: Count=5 makes 6 the next
  // number, 6 is taken, and so image007.png is proposed.
  testsupport::WriteFile(dir + "/image006.png", "not a picture");
  testsupport::WriteFile(dir + "/paste.ini", "[Pasting Images]\nCount=5\n");
  wxImage red(60, 40);
  red.SetRGB(wxRect(0, 0, 60, 40), 200, 0, 0);
  ASSERT_TRUE(wxTheClipboard->Open());
  // The clipboard takes ownership of the data object, so it must not be deleted here.
  wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(red)));
  wxTheClipboard->Close();
  testsupport::PumpEvents(100);

  // An unknown extension keeps the dialog open with "Invalid file name"; then a good name.
  std::string good = dir + "/image007.png";
  ExpectPaste first(good, {dir + "/x.nosuchtype", good});
  int r = -1;
  wxTEST_DIALOG(r = PS_exec_String(("(" + dir + "/paste.ini) 300 string PasteGra not { nosuchname } if (" + good +
                                    ") ne { nosuchname } if").c_str()),
                first);
  EXPECT_EQ(r, 0);
  ASSERT_EQ(first.shown.size(), 2u);
  EXPECT_EQ(first.shown[0], "Invalid file name");
  wxImage saved;
  ASSERT_TRUE(saved.LoadFile(wxString::FromUTF8(good)));
  EXPECT_EQ(saved.GetWidth(), 60);
  EXPECT_EQ(saved.GetHeight(), 40);
  // Neither the refused extension nor the new file name may raise a question.
  EXPECT_TRUE(g_asked.empty());
  // An existing file: asked first.
  ExpectPaste again(dir + "/image008.png", {good});
  // image007.png now exists, so the proposal moves on to 008. The test types 007 all the same,
  // which brings up the overwrite question that AnswerBox agrees to. The pop removes the returned
  // path.
  wxTEST_DIALOG(r = PS_exec_String(("(" + dir + "/paste.ini) 300 string PasteGra not { nosuchname } if pop").c_str()), again);
  EXPECT_EQ(r, 0);
  ASSERT_EQ(g_asked.size(), 1u);
  EXPECT_NE(g_asked[0].find("image007.png exists"), std::string::npos);
  // No INI file, no document folder: the default template in the current folder.  Too short a
  // buffer answers false; a number below the buffer stays.
  ExpectPaste small("image001.png", {dir + "/image008.png"});
  // The path typed is longer than the 10 bytes of the buffer. After the false answer the 7 must be
  // on top again, so neither the buffer nor a cut path may be left above it.
  wxTEST_DIALOG(r = PS_exec_String("7 10 string PasteGra { nosuchname } if 7 ne { nosuchname } if"), small);
  EXPECT_EQ(r, 0);
}

TEST_F(MenuGui, TheAnchorFromTheCaret) {
  ASSERT_TRUE(Start(""));
  wxWindow* page = Frame_PageView();
  ASSERT_TRUE(page);
  PopupAnchorRecord saved = PopupAnchor;
  // Five different values, so a change to any field would show while there is no visible caret.
  PopupAnchor = {0, 1, 2, 3, 4};
  // No caret, then a hidden one: nothing changes.
  Set_PopupAnchor_FromCaret(nullptr);
  EXPECT_EQ(PopupAnchor.mode, 0);
  // A new caret is hidden until Show is called, which gives the second case without any further
  // step. SetCaret hands it to the page, and SetCaret(nullptr) at the end deletes it.
  auto* caret = new wxCaret(page, 2, 18);
  page->SetCaret(caret);
  caret->Move(30, 40);
  Set_PopupAnchor_FromCaret(nullptr);
  EXPECT_EQ(PopupAnchor.left, 1);
  caret->Show();
  Set_PopupAnchor_FromCaret(nullptr);
  // The anchor is in screen coordinates: the caret's position in the page is converted, then its
  // width of 2 and height of 18 give the right and bottom edges.
  wxPoint at = page->ClientToScreen(wxPoint(30, 40));
  EXPECT_EQ(PopupAnchor.mode, POPUP_BELOW);
  EXPECT_EQ(PopupAnchor.left, at.x);
  EXPECT_EQ(PopupAnchor.top, at.y);
  EXPECT_EQ(PopupAnchor.right, at.x + 2);
  EXPECT_EQ(PopupAnchor.bottom, at.y + 18);
  page->SetCaret(nullptr);
  PopupAnchor = saved;
}

}  // namespace
