// The pieces that the bibliography editor shares with the documentation organiser and the
// messages window: the log's sender and levels in the message store, the list box base's row
// unit and rows, the sash line and the About dialog with and without a logo.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/splitter.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/testing.h>

#include "Parvex.h"
#include "attach.h"
#include "gui.h"
#include "quorvel/about.h"
#include "quorvel/listbox.h"
#include "quorvel/log.h"
#include "quorvel/sash.h"
#include "store.h"

namespace {

namespace fs = std::filesystem;

// The Logo line leads to texmf/images/logo, the directory in which the About test later writes
// Quorvel.bmp; until then no logo can be found there.
const char kIni[] =
    "[ImportEnvironment]\nHOME=HOME\n"
    "[TNS]\nIcon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "[memory]\n";

// Compares whole texts, so the sender, the prefix and their blanks must match to the character.
bool Stored(const std::string& text) {
  for (const std::string& t : testsupport::StoreTexts())
    if (t == text) return true;
  return false;
}

class Rows : public QListBoxBase {
 public:
  explicit Rows(wxWindow* parent) {
    Create(parent, wxID_ANY, wxDefaultPosition, wxSize(200, 200));
    Set_BaseUnit();
    SetItemCount(3);
  }
  // An index past the last text gives an empty string instead of reading beyond the array; the row
  // test asks for row 3 to see this.
  wxString OnGetItem(size_t n) const override {
    static const char* const texts[] = {"alpha", "beta", "gamma"};
    return n < 3 ? texts[n] : "";
  }
};

class SharedGui : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  wxFrame* holder = nullptr;

  // The installation comes before the GUI start and the frame. A failed assertion returns from
  // here with holder still null, and TearDown runs even then, which is why it tests the pointer.
  void SetUp() override {
    inst = testsupport::AttachGuiInstallation("quorvel-shared", kIni);
    ASSERT_FALSE(inst.root.empty());
    ASSERT_TRUE(testsupport::StartGuiInProcess()) << "the GUI library does not start on the virtual display";
    holder = new wxFrame(nullptr, wxID_ANY, "holder", wxPoint(10, 10), wxSize(400, 300));
    holder->Show();
  }
  void TearDown() override {
    // The sender is shared by the whole process, so a test that changed it would otherwise alter
    // the texts the next one expects.
    quorvel::Set_Log_Sender(nullptr);
    if (holder) holder->Destroy();
    // Destroy puts off deleting a frame until events are handled, so the loop runs once more
    // before the installation goes.
    testsupport::PumpEvents(50);
    testsupport::DetachInstallation(inst);
  }
};

TEST_F(SharedGui, TheLogTakesTheProgramsSender) {
  std::vector<std::pair<std::string, int>> seen;
  // The observer holds a reference to the local vector and has to be taken off again before the
  // test returns.
  quorvel::Set_Log_Observer([&](const std::string& text, int level) { seen.emplace_back(text, level); });
  quorvel::Log_Message("INFO: first", nullptr);
  EXPECT_TRUE(Stored("Quorvel: INFO: first"));
  quorvel::Set_Log_Sender("Docurra: ");
  quorvel::Log_Message("Open document: ", "a.pdf");
  quorvel::Log_Text(5, "ERROR: Quorvel::OnSearch ", "Uknown source");
  EXPECT_TRUE(Stored("Docurra: Open document: a.pdf"));
  EXPECT_TRUE(Stored("Docurra: ERROR: Quorvel::OnSearch Uknown source"));
  EXPECT_TRUE(testsupport::StoreHas("Docurra: ERROR: Quorvel::OnSearch Uknown source", 5));
  EXPECT_TRUE(testsupport::StoreHas("Docurra: Open document: a.pdf", 2));
  quorvel::Set_Log_Observer(nullptr);
  ASSERT_EQ(seen.size(), 3u);
  // This call named no level, and 2 is what both the store and the observer receive.
  EXPECT_EQ(seen[1].second, 2);
  EXPECT_EQ(seen[2].second, 5) << "the caller's level, not the text's";
}

TEST_F(SharedGui, ListRowsAreAsTallAsTheFontsTextAndDescent) {
  auto* list = new Rows(holder);
  testsupport::PumpEvents(50);
  wxCoord w = 0, h = 0, d = 0;
  // The sample has the whole alphabet in both cases, so tall letters and descenders both count.
  list->GetTextExtent("qwertyuiopasdfghjklzxcvbnmQWERTYUIOPASDFGHJKLZXCVBNM", &w, &h, &d);
  EXPECT_EQ(list->RowUnit(), h + d);
  int small = list->RowUnit();
  list->SetFont(wxFont(24, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
  // Measured again after the font change, so that the unit belongs to the 24 point font.
  list->Set_BaseUnit();
  EXPECT_GT(list->RowUnit(), small + 10);
  list->RefreshAll();
  // With a unit of 40, for example, row 2 has to begin at 80: no gap between rows and none above
  // the first.
  EXPECT_EQ(list->GetItemRect(2).GetTop(), 2 * list->RowUnit()) << "every row one unit";
  EXPECT_EQ(list->OnGetItem(3), "");
  QListBoxBase unmade;  // no window yet: the row unit comes from the GUI library's font
  unmade.Set_BaseUnit();
  EXPECT_GT(unmade.RowUnit(), 1);
}

TEST_F(SharedGui, TheSashLineNamesThePositionAndBothPanes) {
  auto* splitter = new wxSplitterWindow(holder, wxID_ANY, wxDefaultPosition, wxSize(400, 300));
  auto* left = new wxWindow(splitter, wxID_ANY);
  auto* right = new wxWindow(splitter, wxID_ANY);
  splitter->SplitVertically(left, right, 150);
  // Lets the layout settle before the pane sizes are read; the log call below must see the same
  // sizes.
  testsupport::PumpEvents(50);
  wxSize a = left->GetSize(), b = right->GetSize();
  Log_SashMove("INFO: Quorvel::OnSashMOve ", splitter, 150);
  char expect[160];
  snprintf(expect, sizeof expect, "Quorvel: INFO: Quorvel::OnSashMOve sash pos=150, w1=%dx%d, w2=%dx%d", a.x, a.y, b.x, b.y);
  EXPECT_TRUE(Stored(expect)) << expect;
  // Without its second pane the splitter answers null for it, which the line shows as 0x0. The 7
  // is simply the number passed in, not a position read from the splitter.
  splitter->Unsplit(right);
  Log_SashMove("INFO: X ", splitter, 7);
  snprintf(expect, sizeof expect, "Quorvel: INFO: X sash pos=7, w1=%dx%d, w2=0x0", left->GetSize().x, left->GetSize().y);
  EXPECT_TRUE(Stored(expect)) << expect;
}

// Looks at direct children and returns the first static text with exactly this label, or null.
wxStaticText* FindText(wxWindow* dialog, const wxString& label) {
  for (wxWindow* child : dialog->GetChildren())
    if (auto* text = dynamic_cast<wxStaticText*>(child); text && text->GetLabel() == label) return text;
  return nullptr;
}

TEST_F(SharedGui, AboutDialogWithAndWithoutALogo) {
  AboutText text{"Quorvel", "QUORvel", {{"Lgsigq HbV Bibliography Editor"}, {"Version 2.50 (2016/11/20)"}}};
  int plainTop = 0;
  {
    AboutDlg dialog(holder, text);  // no logo file yet
    EXPECT_EQ(dialog.GetTitle(), "About ...");
    EXPECT_EQ(dialog.Logo(), nullptr);
    wxStaticText* title = FindText(&dialog, "QUORvel");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->GetForegroundColour(), wxColour(128, 0, 128));
    EXPECT_EQ(title->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    plainTop = title->GetPosition().y;
    EXPECT_EQ(plainTop, 12 + 12) << "the border and one spacer above the title";
    wxStaticText* line = FindText(&dialog, "Lgsigq HbV Bibliography Editor");
    wxStaticText* version = FindText(&dialog, "Version 2.50 (2016/11/20)");
    ASSERT_TRUE(line && version);
    // GetBottom is the last pixel row inside a control, so one more is the first row below it: the
    // line follows the title with no gap.
    EXPECT_EQ(line->GetPosition().y, title->GetRect().GetBottom() + 1);
    // The second line, unlike the first, stands one spacer of 12 below its predecessor.
    EXPECT_EQ(version->GetPosition().y, line->GetRect().GetBottom() + 1 + 12);
    auto* close = dynamic_cast<wxButton*>(dialog.FindWindow(wxID_CANCEL));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->GetLabel(), "Close");
    EXPECT_EQ(close->GetPosition().y, version->GetRect().GetBottom() + 1 + 12 + 24);
  }
  fs::create_directories(inst.root + "/texmf/images/logo");
  wxImage grey(20, 10);
  grey.SetRGB(wxRect(0, 0, 20, 10), 192, 192, 192);
  ASSERT_TRUE(grey.SaveFile(inst.root + "/texmf/images/logo/Quorvel.bmp", wxBITMAP_TYPE_BMP));
  TNSFind("!Finish");
  {
    AboutDlg dialog(holder, text);
    ASSERT_TRUE(dialog.Logo());
    auto* picture = dynamic_cast<wxStaticBitmap*>(dialog.Logo());
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->GetBitmap().GetMask()) << "the light grey of a .bmp is transparent";
    EXPECT_EQ(dialog.Logo()->GetPosition().y, 12 + 12);
    // The logo takes the place the title had and pushes it down: a control 10 pixels high at 24
    // puts the title at 24 + 10 + 12 = 46.
    EXPECT_EQ(FindText(&dialog, "QUORvel")->GetPosition().y, dialog.Logo()->GetRect().GetBottom() + 1 + 12);
  }
  // Close ends the modal run.
  struct PressClose : wxExpectModalBase<AboutDlg> {
    // Runs in place of a user when the dialog goes modal; the returned id becomes the result of
    // the modal run.
    int OnInvoked(AboutDlg* dialog) const override {
      EXPECT_EQ(dialog->GetParent(), parent);
      return wxID_CANCEL;
    }
    wxWindow* parent = nullptr;
  } press;
  press.parent = holder;
  // Fails the test if Show_About opens no such dialog.
  wxTEST_DIALOG(Show_About(holder, text), press);
}

}  // namespace
