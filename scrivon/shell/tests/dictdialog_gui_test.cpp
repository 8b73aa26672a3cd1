// Dialogs from description dictionaries on the GUI library in the test process, on the harness's
// virtual X server: sizes and places in dialog units with the measured base units, sizers and
// spacers, books, splitters and panes, the hidden Cancel, every control row, fonts, the square
// bitmap buttons, the VRLButton table shared with the script, a laid-out dialog's picture against
// its golden one; then modal runs of dictionary dialogs (ShowID, the dictionary under two
// procedures, the nested-event guard, an HTML link, a popup that loses the activation), and one
// shellhost run whose window list shows a dictionary dialog.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <wx/choicebk.h>
#include <wx/clrpicker.h>
#include <wx/collpane.h>
#include <wx/commandlinkbutton.h>
#include <wx/display.h>
#include <wx/generic/statbmpg.h>
#include <wx/html/htmlwin.h>
#include <wx/htmllbox.h>
#include <wx/hyperlink.h>
#include <wx/listbook.h>
#include <wx/notebook.h>
#include <wx/simplebook.h>
#include <wx/splitter.h>
#include <wx/treectrl.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "attach.h"
#include "gui.h"
#include "platform/msgbox.h"
#include "pskernel/pskernel.h"
#include "shell/app.h"
#include "shell/controlbars.h"
#include "shell/dialogcore.h"
#include "shell/psdialog.h"
#include "shell/shell.h"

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

int Count(const std::string& part) {
  static char* texts[8192];
  int n = TNSGetMessages(texts, 8192);
  int found = 0;
  for (int i = 0; i < n; i++) found += strstr(texts[i], part.c_str()) != nullptr;
  return found;
}

int AnswerBox(const char*, const char*, int, int, int) { return 1; }

PSDialog* Current() { return dynamic_cast<PSDialog*>(static_cast<wxWindow*>(CurrentDialog)); }

void Click(wxWindow* w) {
  wxRect r = w->GetScreenRect();
  testsupport::ClickAt(r.x + r.width / 2, r.y + r.height / 2);
}

template <typename T>
T* Find(wxWindow* parent, int id) {
  return dynamic_cast<T*>(parent->FindWindow(id));
}

class DictDialogGui : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  void SetUp() override {
    inst = testsupport::AttachGuiInstallation("dictdialog-gui", kIni);
    ASSERT_FALSE(inst.root.empty());
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
    // A picture that is not square, for the bitmap buttons.
    wxInitAllImageHandlers();
    ASSERT_TRUE(testsupport::StartGuiInProcess()) << "the GUI library does not start on the virtual display";
    wxImage tall(16, 24);
    tall.SaveFile(inst.root + "/texmf/images/icons/tall.png", wxBITMAP_TYPE_PNG);
  }
  void TearDown() override {
    Shell_Quit();
    testsupport::PumpEvents(100);
    testsupport::DetachInstallation(inst);
  }
  bool Start(const std::string& prolog) {
    ShellRunOptions options;
    options.prolog = inst.root + "/prolog.ps";
    testsupport::WriteFile(options.prolog, "/CommandLine { pop } def /DefaultCommandLine { } def\n" + prolog);
    bool started = Shell_Start(Scrivon_Description, options);
    platform::SetMessageBoxHook(AnswerBox);
    testsupport::PumpEvents(200);
    return started;
  }
  const PSDict* Dict(const std::string& code) {
    PS_restoredepth(0);
    EXPECT_EQ(PS_exec_String(code.c_str()), 0) << code;
    if (PS_VStackCount != 1 || PS_type(&PS_VStack[0]) != PS_DICT) {
      ADD_FAILURE() << code;
      return nullptr;
    }
    const PSDict* d = PS_VStack[0].value.dict;
    PS_restoredepth(0);
    return d;
  }
  PSDialog* Make(const std::string& code) {
    PSObject none = PS_makenull();
    auto* d = new PSDialog(nullptr, Dict(code), none);
    EXPECT_TRUE(d->made) << code;
    return d;
  }
  // Runs code that opens modal dialogs; each time another dialog becomes the current one, the
  // next action runs on it once it is on the screen.  A dialog still open 4 s after the last
  // action is ended, which fails the test.
  int RunModal(const std::string& code, std::vector<std::function<void(PSDialog*)>> actions) {
    size_t next = 0;
    void* seen = nullptr;
    int idleTicks = 0;
    bool timedOut = false, acted = true;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      PSDialog* d = Current();
      if (d != seen) {
        seen = d;
        idleTicks = 0;
        acted = false;
        return;
      }
      if (d && !acted && ++idleTicks >= 3 && d->IsShownOnScreen()) {
        acted = true;
        idleTicks = 0;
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
  int Int(const char* code) {
    PS_restoredepth(0);
    PS_exec_String(code);
    return PS_VStackCount == 1 && PS_type(&PS_VStack[0]) == PS_INTEGER ? PS_VStack[0].value.i : -12345;
  }
  bool IsTrue(const char* code) {
    PS_restoredepth(0);
    PS_exec_String(code);
    return PS_VStackCount == 1 && PS_type(&PS_VStack[0]) == PS_BOOLEAN && PS_VStack[0].value.i;
  }
};

// Sizes, places and the layout of the sizers; the hidden Cancel; the escape and default buttons.
TEST_F(DictDialogGui, SizesPlacesAndSizers) {
  ASSERT_TRUE(Start(""));
  PSDialog* d = Make("<< /Label (Units) /Size [40 20] /Childs [ << /Type /Button /ID 1 /Label (OK) >> ] >>");
  int xb = d->xBase, yb = d->yBase;
  EXPECT_GT(xb, 3);
  EXPECT_GT(yb, 8);
  char base[64];
  snprintf(base, sizeof base, "INFO: PSDialog: xBase = %d, yBase=%d", xb, yb);
  EXPECT_GE(Count(base), 1);
  EXPECT_EQ(d->GetClientSize(), wxSize(xb * 40 / 4, yb * 20 / 8));
  EXPECT_EQ(d->GetFont().GetPointSize(), 10);
  d->Destroy();
  d = Make("<< /Label (Units) /Size [40.9 20.9] /Font << /Size 12.7 >> /Childs [ << /Type /Button /ID 2 >> ] >>");
  EXPECT_EQ(d->GetClientSize(), wxSize(static_cast<int>(d->xBase * 40.9f * 0.25f), static_cast<int>(d->yBase * 20.9f * 0.125f)));
  EXPECT_EQ(d->GetFont().GetPointSize(), 12);
  EXPECT_EQ(d->affirmativeId, -1);
  EXPECT_EQ(d->escapeId, 5101);
  d->Destroy();

  // No Sizer: the controls at their places, unmanaged, the client size kept; no OK or Cancel:
  // the hidden Cancel at the corner.
  d = Make("<< /Label (Free) /Size [100 50] /Childs [ << /Type /TextCtrl /ID 5 /Pos [10 20] /Size [40 12] >>"
           " << /Type /StaticText /ID 6 /Label (Some text) /Size [0 12] >> ] >>");
  EXPECT_EQ(d->GetSizer(), nullptr);
  EXPECT_EQ(d->GetClientSize(), wxSize(100 * xb / 4, 50 * yb / 8));
  EXPECT_EQ(d->FindWindow(5)->GetPosition(), wxPoint(10 * xb / 4, 20 * yb / 8));
  EXPECT_EQ(d->FindWindow(6)->GetSize().y, 12 * yb / 8);
  EXPECT_EQ(d->FindWindow(6)->GetSize().x, d->FindWindow(6)->GetBestSize().x);
  wxWindow* hidden = d->FindWindow(5101);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->GetLabel(), "Hidden Cancel");
  EXPECT_EQ(hidden->GetPosition(), wxPoint(100 * xb / 4, 50 * yb / 8));
  d->Destroy();

  // A horizontal box of spacers and buttons: OK after 20 pixels, then 5 dialog units, a stretch,
  // Cancel at the right end.
  d = Make("<< /Label (Box) /Sizer 1 /Childs [20 << /Type /Button /ID 1 /Label (OK) >> -5 1000"
           " << /Type /Button /ID 2 /Label (Cancel) >>] >>");
  d->SetSize(wxSize(600, d->GetSize().y));
  d->Layout();
  wxWindow* ok = d->FindWindow(5100);
  wxWindow* cancel = d->FindWindow(5101);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(cancel);
  EXPECT_EQ(ok->GetLabel(), "OK");
  EXPECT_EQ(cancel->GetLabel(), "Cancel");
  EXPECT_EQ(ok->GetPosition().x, 20);
  EXPECT_EQ(cancel->GetRect().GetRight() + 1, d->GetClientSize().x);
  EXPECT_EQ(d->okCancelMask, 3);
  EXPECT_EQ(d->affirmativeId, 5100);
  EXPECT_EQ(d->escapeId, 5101);
  EXPECT_EQ(dynamic_cast<wxBoxSizer*>(d->GetSizer())->GetOrientation(), wxHORIZONTAL);
  d->Destroy();

  // OK only on a notebook page: the hidden Cancel.
  int warnings = Count("WARNING: Dialog has no any OK/Cancel buttons");
  d = Make("<< /Label (Book) /Sizer 0 /Childs [ << /Type /Notebook /ID 30 /Childs [ << /Label (One) /Sizer 0 /Childs ["
           " << /Type /Button /ID 1 /Label (OK) >> ] >> << /Label (Two) /Childs [] >> ] >> ] >>");
  EXPECT_EQ(Count("WARNING: Dialog has no any OK/Cancel buttons"), warnings + 1);
  EXPECT_EQ(d->okCancelMask, 0);
  auto* book = Find<wxNotebook>(d, 30);
  ASSERT_TRUE(book);
  ASSERT_EQ(book->GetPageCount(), 2u);
  EXPECT_EQ(book->GetPageText(1), "Two");
  EXPECT_EQ(d->notebook, book);
  EXPECT_EQ(Find<wxButton>(d, 5100)->GetParent(), book->GetPage(0));
  EXPECT_EQ(Find<wxButton>(d, 5101)->GetLabel(), "Hidden Cancel");
  EXPECT_EQ(d->FindWindow(5101)->GetPosition(), wxPoint(d->GetClientSize().x, d->GetClientSize().y));
  d->Destroy();

  // Sizer 250 with 3 children: a flexible grid of 3 columns; Sizer 50: no sizer.
  d = Make("<< /Label (Grid) /Sizer 250 /Childs [ << /Type /CheckBox /ID 1 >> << /Type /CheckBox >> << /Type /CheckBox >> ] >>");
  auto* flex = dynamic_cast<wxFlexGridSizer*>(d->GetSizer());
  ASSERT_TRUE(flex);
  EXPECT_EQ(flex->GetCols(), 3);
  d->Destroy();
  d = Make("<< /Label (None) /Sizer 50 /Childs [ << /Type /CheckBox /ID 1 >> ] >>");
  EXPECT_EQ(d->GetSizer(), nullptr);
  EXPECT_TRUE(d->FindWindow(5100));
  d->Destroy();

  // Pos [10000 10]: the right edge at the virtual screen's.
  d = Make("<< /Label (Far) /Pos [10000 10] /Size [40 20] /Childs [ << /Type /Button /ID 1 >> ] >>");
  wxRect screen;
  for (unsigned i = 0; i < wxDisplay::GetCount(); i++) screen.Union(wxDisplay(i).GetGeometry());
  EXPECT_EQ(screen.width, 1920);
  EXPECT_EQ(d->GetRect().GetRight(), screen.GetRight());
  d->Destroy();

  // A description that holds itself: 63 nested sizers, then the log line; the dialog is made.
  ASSERT_EQ(PS_exec_String("/S << /Type /Sizer /Sizer 0 >> def S /Childs [ S << /Type /CheckBox /ID 1 >> ] put"), 0);
  d = Make("S");
  EXPECT_EQ(Count("ERROR: wxPS_Sizer - descriptions nested too deeply - skipped"), 1);
  int checkBoxes = 0;
  for (wxWindow* w : d->GetChildren()) checkBoxes += dynamic_cast<wxCheckBox*>(w) != nullptr;
  EXPECT_EQ(checkBoxes, 64);
  d->Destroy();
  testsupport::PumpEvents(50);
}

// Every control row, the books, splitter and pane, fonts and colours, the square bitmap buttons,
// the VRLButton table, and the picture of one laid-out dialog.
TEST_F(DictDialogGui, ControlsFontsAndThePicture) {
  ASSERT_TRUE(Start("/ab (ab) def /cd (cd) def /ro (xy) readonly def\n"));
  PSDialog* d = Make(
      "<< /Label (Rows) /Sizer 0 /VRLButton [1001 ab 5 cd 1002 (z) 1003 ro 1004] /Childs ["
      " << /Type /Button /ID 10 /Label (Go) /Style 4096 /Icon (alarm.png) >>"
      " << /Type /StaticText /ID 11 /Label (one two three four five six seven eight nine ten eleven) /Wrap 40 >>"
      " << /Type /TextCtrl /ID 12 /Label (entry) /Tip (a tip) /BackgroundColor (#102030) /ForegroundColor (bogus) >>"
      " << /Type /CheckBox /ID 13 /Label (check) /Font << /Size 12.7 >> >>"
      " << /Type /RadioButton /ID 14 /Label (radio) /Font << /Size /big >> >>"
      " << /Type /StaticBox /ID 15 /Label (box) /Font << /Weight 5 >> >>"
      " << /Type /VRLButton /ID 16 /Label (vrl) >>"
      " << /Type /Choice /ID 17 >> << /Type /ComboBox /ID 18 /Label (combo) >>"
      " << /Type /BitmapButton /ID 19 /Icon (alarm.png) >> << /Type /BitmapButton /ID 20 /Icon (tall.png) >>"
      " << /Type /BitmapButton /ID 21 /Icon (nosuch.png) >>"
      " << /Type /StaticBitmap /ID 22 /Icon (Messages.png) /ScaleMode 6 >> << /Type /StaticBitmap /ID 23 /Icon (alarm.png) >>"
      " << /Type /HyperLink /ID 24 /Label (Home) /Url (https://example.org/) >>"
      " << /Type /ListBox /ID 25 >> << /Type /TreeCtrl /ID 26 >> << /Type /Console /ID 27 /Size [100 30] >>"
      " << /Type /CommandLinkButton /ID 28 /Label (Link) /Note (second line) >> << /Type /HtmlListBox /ID 29 >>"
      " << /Type /HtmlWindow /ID 31 /SetPage (<p>page</p>) /LoadPage (http://127.0.0.1:9/x.html) >>"
      " << /Type /ColourPicker /ID 32 >> << /Type /Slider /ID 33 >> << /Type (Button) /ID 34 >>"
      " << /Type /Simplebook /ID 35 /Childs [ << /Childs [] >> ] >> << /Type /Choicebook /ID 36 /Childs [ << /Label (c) /Childs [] >> ] >>"
      " << /Type /Listbook /ID 37 /Childs [ << /Label (l) /Childs [] >> ] >>"
      " << /Type /SplitterWindow /ID 38 /Left << /Sizer 0 /Childs [ << /Type /Button /ID 39 >> ] >> /Right << /Childs [] >> >>"
      " << /Type /CollapsiblePane /ID 40 /Label (More) /Sizer 0 /Childs [ << /Type /Button /ID 1 /Label (OK) >> ] >>"
      " ] >>");
  struct Row {
    int id;
    const char* cls;
  } rows[] = {
      {10, "wxButton"},   {11, "wxStaticText"}, {12, "wxTextCtrl"},       {13, "wxCheckBox"},   {14, "wxRadioButton"},
      {15, "wxStaticBox"}, {16, "wxButton"},    {17, "wxChoice"},         {18, "wxComboBox"},   {19, "wxBitmapButton"},
      {20, "wxBitmapButton"}, {21, nullptr},    {22, "wxGenericStaticBitmap"}, {23, "wxStaticBitmap"},
      {24, "wxHyperlinkCtrl"}, {25, "wxListBox"}, {26, "wxTreeCtrl"},     {27, "RUNView"},      {28, "wxCommandLinkButton"},
      {29, "wxSimpleHtmlListBox"}, {31, "wxHtmlWindow"}, {32, "wxColourPickerCtrl"}, {33, nullptr}, {34, nullptr},
      {35, "wxBookCtrlBase"}, {36, "wxChoicebook"}, {37, "wxListbook"},   {38, "wxSplitterWindow"}, {40, "wxCollapsiblePane"},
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
  // The default button of style 4096, its style without the bit.
  EXPECT_EQ(d->GetDefaultItem(), d->FindWindow(10));
  EXPECT_FALSE(d->FindWindow(10)->GetWindowStyleFlag() & 0x1000);
  EXPECT_TRUE(Find<wxButton>(d, 10)->GetBitmap().IsOk());
  // Wrapped at 40 horizontal dialog units.
  EXPECT_LE(d->FindWindow(11)->GetSize().x, 40 * d->xBase / 4);
  EXPECT_GT(d->FindWindow(11)->GetSize().y, 2 * d->FindWindow(11)->GetCharHeight());
  EXPECT_EQ(d->FindWindow(12)->GetToolTipText(), "a tip");
  EXPECT_EQ(d->FindWindow(12)->GetBackgroundColour(), wxColour(0x10, 0x20, 0x30));
  // Fonts: 12.7 gives 12, /big 10, Weight 5 bold at the size it had.
  int size = d->FindWindow(15)->GetParent()->GetFont().GetPointSize();
  EXPECT_EQ(d->FindWindow(13)->GetFont().GetPointSize(), 12);
  EXPECT_EQ(d->FindWindow(14)->GetFont().GetPointSize(), 10);
  EXPECT_EQ(d->FindWindow(15)->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
  EXPECT_EQ(d->FindWindow(15)->GetFont().GetPointSize(), size);
  EXPECT_EQ(Find<wxComboBox>(d, 18)->GetValue(), "combo");
  // Square bitmap buttons: square, at least 14 vertical dialog units; a tall picture keeps its size.
  int least = d->ConvertDialogToPixels(wxSize(50, 14)).y;
  wxSize square = d->FindWindow(19)->GetSize();
  EXPECT_EQ(square.x, square.y);
  EXPECT_GE(square.y, least);
  EXPECT_GE(Count("INFO: wxPS_Control - BitmapButton adjusted to"), 1);
  EXPECT_EQ(Count("INFO: wxPS_Control - Button size:"), 1);  // the tall picture's button is left alone
  EXPECT_EQ(Count("ERROR: Not created control of type: BitmapButton"), 1);
  EXPECT_EQ(Find<wxGenericStaticBitmap>(d, 22)->GetScaleMode(), wxStaticBitmapBase::Scale_AspectFit);
  EXPECT_EQ(Find<wxHyperlinkCtrl>(d, 24)->GetURL(), "https://example.org/");
  EXPECT_EQ(d->FindWindow(24)->GetWindowStyleFlag() & 0xF, 3);
  EXPECT_EQ(Find<wxCommandLinkButton>(d, 28)->GetNote(), "second line");
  EXPECT_EQ(d->FindWindow(31)->GetName(), "htmlWindow");
  EXPECT_TRUE(Find<wxHtmlWindow>(d, 31)->ToText().Contains("page"));
  EXPECT_EQ(Count("WARNING: HtmlWindow - non-local location refused: http://127.0.0.1:9/x.html"), 1);
  EXPECT_EQ(Find<wxColourPickerCtrl>(d, 32)->GetColour(), *wxBLACK);
  EXPECT_EQ(Count("ERROR: Ignored Toolbar element of class Slider"), 1);
  EXPECT_EQ(Count("ERROR: Not created control of type: Slider"), 1);
  EXPECT_EQ(Count("ERROR: wxPS_Sizer - child of unknown type* - skipped"), 1);
  EXPECT_TRUE(Find<wxSimplebook>(d, 35));
  auto* splitter = Find<wxSplitterWindow>(d, 38);
  EXPECT_EQ(splitter->GetName(), "splitter");
  EXPECT_TRUE(splitter->IsSplit());
  EXPECT_EQ(splitter->GetSplitMode(), wxSPLIT_VERTICAL);
  EXPECT_EQ(d->FindWindow(39)->GetParent(), splitter->GetWindow1());
  auto* pane = Find<wxCollapsiblePane>(d, 40);
  EXPECT_EQ(d->FindWindow(5100)->GetParent(), pane->GetPane());
  EXPECT_EQ(d->okCancelMask, 1);
  EXPECT_EQ(d->escapeId, 5100);

  // The VRLButton table: one entry over the script's string, the short and read-only ones refused.
  ASSERT_EQ(d->staticTips.size(), 1u);
  EXPECT_EQ(d->staticTips[0].id, 1001);
  EXPECT_EQ(Count("INFO: PSDialog: Font/VRLButton: Items=0, ID=1001;"), 1);
  EXPECT_EQ(Count("WARNING: PSDialog: Font/VRLButton rangecheck: Tip[2] = 5"), 1);
  EXPECT_EQ(Count("WARNING: PSDialog: Font/VRLButton rangecheck: Tip[4] = 1002"), 1);
  EXPECT_EQ(Count("WARNING: PSDialog: Font/VRLButton rangecheck: Tip[6] = 1003"), 1);
  EXPECT_EQ(d->staticTips[0].Text(), u"");
  ASSERT_EQ(PS_exec_String("ab 0 84 put ab 1 0 put"), 0);
  EXPECT_EQ(d->staticTips[0].Text(), u"T");
  d->Destroy();

  // One laid-out dialog against its golden picture.
  d = Make("<< /Label (Picture) /Sizer 0 /ChildBorder 6 /ChildFlags 16#20F0 /Childs ["
           " << /Type /StaticText /Label (Name of the file:) >> << /Type /TextCtrl /Label (paper.tex) /Size [120 0] >>"
           " << /Type /Sizer /Sizer 3 /Label (Options) /Childs [ << /Type /CheckBox /Label (Backup) >> 10"
           " << /Type /CheckBox /Label (Auto-save) >> ] >>"
           " << /Type /Sizer /Sizer 1 /Childs [ 1000 << /Type /Button /ID 1 /Label (OK) >> 8 << /Type /Button /ID 2 /Label (Cancel) >> ] >>"
           " ] >>");
  d->Show();
  testsupport::PumpEvents(400);
  wxImage picture;
  ASSERT_TRUE(testsupport::WindowPicture(d, picture));
  std::string png = inst.root + "/dictdialog.png";
  ASSERT_TRUE(picture.SaveFile(png, wxBITMAP_TYPE_PNG));
  std::string golden = testsupport::SourceTree() + "/scrivon/shell/tests/golden/dictdialog.png";
  if (getenv("VARNEL_UPDATE_GOLDEN")) fs::copy_file(png, golden, fs::copy_options::overwrite_existing);
  std::string report;
  EXPECT_TRUE(testsupport::SamePicture(png, golden, &report)) << report;
  d->Destroy();
  testsupport::PumpEvents(50);
}

TEST_F(DictDialogGui, ModalRuns) {
  ASSERT_TRUE(Start("/ids [] def /h { /x exch def /ids [ ids aload pop x ] def } def /href () def\n"
                    "/OkOnly << /Label (Run) /Sizer 1 /ShowID 5100 /Childs [ << /Type /Button /ID 1 /Label (OK) >>"
                    " << /Type /Button /ID 2 /Label (Cancel) >> ] >> def\n"));
  // ShowID 5100: the OK button pressed as the run starts; the handler sees 0, then 1.
  ASSERT_EQ(RunModal("/r OkOnly { h } dialog def", {}), 0);
  EXPECT_TRUE(IsTrue("r"));
  EXPECT_EQ(Int("ids length"), 2);
  EXPECT_EQ(Int("ids 1 get"), 1);
  // The dictionary under two procedures: the middle one is dropped; dialog* too.
  ASSERT_EQ(RunModal("/ids [] def /r OkOnly { 1 0 div } { h } dialog* def", {}), 0);
  EXPECT_TRUE(IsTrue("r"));
  EXPECT_EQ(Int("ids length"), 2);

  // ShowID 1: the event with the id 1 itself is ignored; the dialog runs until Cancel.
  ASSERT_EQ(RunModal("/ids [] def /r << /Label (One) /ShowID 1 /Sizer 1 /Childs [ << /Type /Button /ID 1 /Label (OK) >>"
                     " << /Type /Button /ID 2 /Label (Cancel) >> ] >> { h } dialog def",
                     {[](PSDialog* d) { Click(d->FindWindow(5101)); }}),
            0);
  EXPECT_FALSE(IsTrue("r"));
  EXPECT_EQ(Count("WARNING: Ignoring imposible ID = 1"), 1);
  EXPECT_EQ(Int("ids length"), 2);

  // Mode 2: while the handler of button 7 runs a dialog of its own, another event for the outer
  // dialog is dropped.
  PSDialog* outer = nullptr;
  ASSERT_EQ(RunModal("/ids [] def /r << /Label (Guarded) /Mode 2 /Sizer 1 /Childs [ << /Type /Button /ID 7 /Label (Seven) >>"
                     " << /Type /Button /ID 1 /Label (OK) >> ] >> def"
                     " /inner << /Label (Inner) /Sizer 1 /Childs [ << /Type /Button /ID 2 /Label (Cancel) >> ] >> def"
                     " /r r { dup h 7 eq { inner { pop } dialog pop } if } dialog def",
                     {[&](PSDialog* d) {
                        outer = d;
                        Click(d->FindWindow(7));
                      },
                      [&](PSDialog* d) {
                        PSEvent(outer, 8);
                        Click(d->FindWindow(5101));
                      },
                      [&](PSDialog* d) {
                        EXPECT_EQ(d, outer);
                        EXPECT_EQ(d->nestGuard, 1);
                        Click(d->FindWindow(5100));
                      }}),
            0);
  EXPECT_TRUE(IsTrue("r"));
  EXPECT_EQ(Count("INFO: PSEvent: skip nested event ..."), 1);
  EXPECT_EQ(Int("ids length"), 3);  // 0, 7, 1: nothing of 8
  EXPECT_EQ(Int("ids 2 get"), 1);

  // An HTML link: its target is what getcontrolstring -1 gives in the handler.
  ASSERT_EQ(RunModal("/ids [] def << /Label (Html) /Sizer 0 /Childs [ << /Type /HtmlWindow /ID 80 /Size [100 40]"
                     " /SetPage (<a href=\"guide.html#top\">guide</a>) >> << /Type /Button /ID 1 /Label (OK) >> ] >>"
                     " { dup 80 eq { 40 string -1 getcontrolstring /href exch def } if h } dialog pop",
                     {[](PSDialog* d) {
                       auto* html = Find<wxHtmlWindow>(d, 80);
                       ASSERT_TRUE(html);
                       wxHtmlLinkInfo info("guide.html#top");
                       wxHtmlLinkEvent click(80, info);
                       click.SetEventObject(html);
                       html->GetEventHandler()->ProcessEvent(click);
                       Click(d->FindWindow(5100));
                     }}),
            0);
  EXPECT_TRUE(IsTrue("href (guide.html#top) eq"));
  EXPECT_EQ(Int("ids 1 get"), 80);

  // A popup (Mode 1) that loses the activation closes as if Cancel was pressed.
  Shell_Frame()->Show();
  testsupport::PumpEvents(200);
  PopupAnchor = {POPUP_BELOW, 100, 100, 140, 130};
  ASSERT_EQ(RunModal("/ids [] def /r << /Mode 1 /Sizer 0 /Childs [ << /Type /StaticText /Label (popup) >> ] >> { h } dialog def",
                     {[](PSDialog* d) {
                       EXPECT_EQ(d->popup, 1);
                       EXPECT_FALSE(d->HasFlag(wxCAPTION));
                       EXPECT_EQ(d->GetPosition(), wxPoint(100, 130));
                       wxActivateEvent lost(wxEVT_ACTIVATE, false, d->GetId());
                       lost.SetEventObject(d);
                       d->GetEventHandler()->ProcessEvent(lost);
                     }}),
            0);
  EXPECT_FALSE(IsTrue("r"));
  EXPECT_EQ(Int("ids 1 get"), 2);
}

// shellhost's window list shows a dictionary dialog when its run starts; ShowID ends the run.
TEST(DictDialogHost, TheWindowListOfADictionaryDialog) {
  if (testsupport::XDisplay().empty()) GTEST_FAIL() << "the virtual X server (Xvfb) does not start";
  testsupport::Installation inst = testsupport::MakeInstallation("dictdialog-host", {"shellhost"}, kIni);
  fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  std::string prolog = inst.root + "/prolog.ps";
  testsupport::WriteFile(prolog,
                         "/CommandLine { pop } def\n"
                         "/DefaultCommandLine { << /Label (Listed) /ShowID 5100 /Sizer 1 /Childs ["
                         " << /Type /Button /ID 1 /Label (OK) >> << /Type /Button /ID 2 /Label (Cancel) >> ] >>"
                         " { pop } dialog { (answer true) } { (answer false) } ifelse = flush } def\n");
  std::string out;
  ASSERT_EQ(testsupport::Run({inst.bin + "/shellhost", "--batch", "--dump-windows", "--quit-after-startup", prolog},
                             testsupport::GuiEnvironment(&inst), &out),
            0)
      << out;
  EXPECT_NE(out.find("answer true"), std::string::npos) << out;
  size_t at = out.find("dialog \"Listed\" ");
  ASSERT_NE(at, std::string::npos) << out;
  int xb = 0, yb = 0, ok = 0, esc = 0, popup = 0;
  ASSERT_EQ(sscanf(out.c_str() + at, "dialog \"Listed\" %d %d %d %d %d", &xb, &yb, &ok, &esc, &popup), 5);
  EXPECT_GT(xb, 0);
  EXPECT_EQ(ok, 5100);
  EXPECT_EQ(esc, 5101);
  EXPECT_EQ(popup, 0);
  EXPECT_NE(out.find("\"OK\"", at), std::string::npos);
  EXPECT_EQ(out.find("Hidden Cancel", at), std::string::npos);
  testsupport::RemoveTree(inst.root);
}

}  // namespace
