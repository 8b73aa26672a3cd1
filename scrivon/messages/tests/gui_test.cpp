// The message list view, its properties dialog and the messages frame in the test process, on
// the harness's virtual X server, over the message store of a throw-away installation: the
// painted view against its golden picture, rows and colours, the counters and the poll, a full
// store, jumps to the newest message, the horizontal range and page, fonts and keys, the
// properties dialog, export to a file and the clipboard, Load_Bitmap and the frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/clipbrd.h>
#include <wx/menu.h>
#include <wx/config.h>
#include <wx/dcmemory.h>
#include <wx/fileconf.h>
#include <wx/testing.h>
#include <wx/toolbar.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "attach.h"
#include "gui.h"
#include "messages/frame.h"
#include "messages/tdsview.h"
#include "quorvel/bitmap.h"
#include "store.h"

namespace {

namespace fs = std::filesystem;

const char kIni[] =
    "[ImportEnvironment]\nHOME=HOME\n"
    "[TNS]\nIcon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n"
    "[Common]\nTOOLSIZE=24\n"
    "[memory]\n";

int Counter(int i) { return TNSMsgInfo()[i]; }

class MessagesGui : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  wxFrame* holder = nullptr;
  TDSView* view = nullptr;
  std::string confPath;

  void SetUp() override {
    inst = testsupport::AttachGuiInstallation("messages-gui", kIni);
    ASSERT_FALSE(inst.root.empty());
    fs::create_directories(inst.root + "/texmf/images/icons");
    ASSERT_TRUE(testsupport::StartGuiInProcess()) << "the GUI library does not start on the virtual display";
    confPath = inst.root + "/Messages.conf";
    delete wxConfigBase::Set(new wxFileConfig("Messages", "Varnel", confPath, "", wxCONFIG_USE_LOCAL_FILE));
    // The store as the attach left it, then empty counters.
    for (int i = 1; i < 4; i++) TNSMsgInfo()[i] = 0;
  }
  void TearDown() override {
    if (holder) holder->Destroy();
    testsupport::PumpEvents(50);
    delete wxConfigBase::Set(nullptr);
    testsupport::DetachInstallation(inst);
  }
  TDSView* MakeView(int w = 560, int h = 200) {
    holder = new wxFrame(nullptr, wxID_ANY, "messages", wxPoint(20, 20), wxSize(w, h));
    view = new TDSView(holder, wxID_ANY);
    holder->Show();
    testsupport::PumpEvents(100);
    return view;
  }
  // The paint's work into a bitmap of the client area's size.
  wxImage PaintInto(bool focused = false) {
    wxSize client = view->GetClientSize();
    wxBitmap bitmap(std::max(1, client.x), std::max(1, client.y), 24);
    {
      wxMemoryDC dc(bitmap);
      view->Paint(dc, client, focused);
    }
    return bitmap.ConvertToImage();
  }
  // The texts of the last paint's rows that hold a message, top to bottom.
  std::vector<std::string> PaintedTexts() {
    std::vector<std::string> out;
    for (const auto& row : view->LastPaint())
      if (!row.text.empty()) out.push_back(row.text);
    return out;
  }
  void Post(int count, const char* prefix = "Test: ") {
    for (int i = 0; i < count; i++) TNSMessage(prefix, ("message " + std::to_string(i)).c_str(), 1);
  }
};

// A store of the test's own: slots laid out as the library's (colour, kind, text), newest first.
struct OwnStore {
  static inline std::vector<std::vector<char>> slots;
  static inline int counters[4];
  static int Get(char** out, int max) {
    int n = std::min<int>(max, static_cast<int>(slots.size()));
    for (int i = 0; i < n; i++) out[i] = slots[static_cast<size_t>(n - 1 - i)].data() + 4;
    return n;
  }
  static int* Counters() { return counters; }
  // Oldest first, as they are posted.
  static void Post(const std::string& text, int kind) {
    std::vector<char> slot(105, 0);
    if ((kind & 255) == 255) {
      slot[0] = static_cast<char>((kind >> 24) & 255);
      slot[1] = static_cast<char>((kind >> 16) & 255);
      slot[2] = static_cast<char>((kind >> 8) & 255);
    }
    slot[3] = static_cast<char>(kind & 255);
    memcpy(slot.data() + 4, text.c_str(), std::min<size_t>(text.size(), 100));
    slots.push_back(slot);
    counters[0] = static_cast<int>(slots.size());
    counters[1]++;
  }
};

TEST_F(MessagesGui, ThePaintedViewMatchesItsGoldenPicture) {
  static const messages::StoreSource own = {OwnStore::Get, OwnStore::Counters};
  OwnStore::slots.clear();
  messages::Set_StoreSource(&own);
  struct Back {
    ~Back() { messages::Set_StoreSource(nullptr); }
  } back;
  OwnStore::Post("Scrivon: INFO: Scrivon Started: GO...", 2);
  OwnStore::Post("Scrivon: Command: story.tex", 1);
  OwnStore::Post("TNS-tex: timing 12 ms", 3);
  OwnStore::Post("Scrivon: WARNING: Overfull \\hbox (12.0pt too wide)", 4);
  OwnStore::Post("Scrivon: ERROR: Can't open the file: missing.tex", 5);
  OwnStore::Post("Vistrel: a line in its own colour", 0x00806000 | 255);
  OwnStore::Post("Vistrel: kind zero draws in colour 1", 0);
  OwnStore::Post("Vistrel: kind nine draws in black", 9);
  MakeView(560, 200);
  view->Update_ScrollBars(false);
  wxImage picture = PaintInto();
  std::string png = inst.root + "/messages.png";
  std::string golden = testsupport::SourceTree() + "/scrivon/messages/tests/golden/messages.png";
  ASSERT_TRUE(picture.SaveFile(png, wxBITMAP_TYPE_PNG));
  if (getenv("VARNEL_UPDATE_GOLDEN")) fs::copy_file(png, golden, fs::copy_options::overwrite_existing);
  std::string report;
  EXPECT_TRUE(testsupport::SamePicture(png, golden, &report)) << report;
  // The margin and the rows under the newest message are in colour 0.
  int bottom = picture.GetHeight() - 1;
  EXPECT_EQ(wxColour(picture.GetRed(1, bottom), picture.GetGreen(1, bottom), picture.GetBlue(1, bottom)), *wxWHITE);
}

int g_emptyCounters[4];
int NoMessages(char**, int) { return 0; }
int* EmptyCounters() { return g_emptyCounters; }

TEST_F(MessagesGui, AnEmptyStorePaintsOnlyBackgroundAndCopiesAnEmptyText) {
  // The library logs a line of its own when the installation's cache is made: a store of the
  // test's own stands for an empty one.
  static const messages::StoreSource empty = {NoMessages, EmptyCounters};
  messages::Set_StoreSource(&empty);
  struct Back {
    ~Back() { messages::Set_StoreSource(nullptr); }
  } back;
  MakeView();
  view->Update_ScrollBars(false);
  EXPECT_EQ(view->Vertical().range, 0);
  view->SetColour(0, wxColour(10, 20, 30));
  wxImage picture = PaintInto();
  for (int x = 0; x < picture.GetWidth(); x += 7)
    for (int y = 0; y < picture.GetHeight(); y += 5)
      // (the drawing may round a level or two)
      ASSERT_TRUE(abs(picture.GetRed(x, y) - 10) < 4 && abs(picture.GetGreen(x, y) - 20) < 4 &&
                  abs(picture.GetBlue(x, y) - 30) < 4)
          << x << "," << y << ": " << int(picture.GetRed(x, y)) << " " << int(picture.GetGreen(x, y)) << " "
          << int(picture.GetBlue(x, y));
  for (const auto& row : view->LastPaint()) EXPECT_EQ(row.text, "");
  // Copy: an empty text on the clipboard (its log line comes after the export).
  wxCommandEvent copy(wxEVT_MENU, kTdsCopy);
  view->GetEventHandler()->ProcessEvent(copy);
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject data;
  EXPECT_TRUE(wxTheClipboard->GetData(data));
  EXPECT_EQ(data.GetText(), "");
  wxTheClipboard->Close();
  EXPECT_TRUE(testsupport::StoreHas("Messages: INFO: Copying Messages to the Clipboard"));
}

TEST_F(MessagesGui, TheFocusedViewClearsTheCountersAndThenStaysStill) {
  MakeView();
  view->Update_ScrollBars(false);
  testsupport::PumpEvents(50);
  TNSMessage("Other: ", "WARNING: something", 4);
  TNSMessage("Other: ", "ERROR: something else", 5);
  EXPECT_EQ(Counter(2), 1);
  EXPECT_EQ(Counter(3), 1);
  int before = view->Repaints();
  view->OnTimer();  // a message arrived: the held count moved, the view repaints at once
  EXPECT_GT(view->Repaints(), before);
  EXPECT_EQ(Counter(1), 2) << "an unfocused view acknowledges nothing";
  int held = Counter(0);
  before = view->Repaints();
  view->OnTimer();
  EXPECT_EQ(view->Repaints(), before) << "nothing new: no repaint";
  // The paint with the focus clears posted, warnings and errors.
  PaintInto(true);
  EXPECT_EQ(Counter(1), 0);
  EXPECT_EQ(Counter(2), 0);
  EXPECT_EQ(Counter(3), 0);
  EXPECT_EQ(Counter(0), held) << "the held count stays";
  // Acknowledged: the view stays still.
  before = view->Repaints();
  view->OnTimer();
  view->OnTimer();
  EXPECT_EQ(view->Repaints(), before);
  // A message posted after the acknowledging paint is painted at the next poll, even when the
  // counter comes back to the value the paint saw.
  TNSMessage("Other: ", "WARNING: again", 4);
  TNSMessage("Other: ", "WARNING: and again", 4);
  view->OnTimer();
  EXPECT_EQ(view->Repaints(), before + 1);
  PaintInto(true);
  TNSMessage("Other: ", "ERROR: one", 5);
  TNSMessage("Other: ", "ERROR: two", 5);
  PaintInto(false);  // an unfocused paint sees 2
  PaintInto(true);   // the focused one clears them
  TNSMessage("Other: ", "one more", 1);
  TNSMessage("Other: ", "and another", 1);
  before = view->Repaints();
  view->OnTimer();
  EXPECT_EQ(view->Repaints(), before + 1) << "the counter is 2 again, which the view saw before";
}

TEST_F(MessagesGui, AFullStoreMovesEveryRowUpWithoutTouchingTheScrollBars) {
  Post(1024);
  MakeView();
  view->Update_ScrollBars(false);
  PaintInto();
  messages::ScrollAxis v = view->Vertical();
  EXPECT_EQ(v.range, 1024);
  std::vector<std::string> first = PaintedTexts();
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(first.back(), "Test: message 1023");
  // Scrolled back by two lines, the view keeps its distance from the newest message.
  view->HandleKeyDown(WXK_UP, false, 0);
  view->HandleKeyDown(WXK_UP, false, 0);
  EXPECT_EQ(view->Vertical().pos, v.pos - 2);
  PaintInto();
  EXPECT_EQ(PaintedTexts().back(), "Test: message 1021");
  TNSMessage("Test: ", "one more", 1);
  EXPECT_EQ(Counter(0), 1024);
  view->OnTimer();
  EXPECT_EQ(view->Vertical().pos, v.pos - 2) << "the scroll bars stay";
  EXPECT_EQ(view->Vertical().range, 1024);
  PaintInto();
  EXPECT_EQ(PaintedTexts().back(), "Test: message 1022");
  view->HandleKeyDown(WXK_END, false, 0);
  PaintInto();
  std::vector<std::string> moved = PaintedTexts();
  EXPECT_EQ(moved.back(), "Test: one more");
  // Every row moved up by one; the oldest message left the store.
  EXPECT_EQ(std::vector<std::string>(moved.begin(), moved.end() - 1), std::vector<std::string>(first.begin() + 1, first.end()));
  std::vector<std::string> texts = testsupport::StoreTexts();
  EXPECT_EQ(texts.size(), 1024u);
  EXPECT_EQ(texts.back(), "Test: message 1");
}

TEST_F(MessagesGui, ResizingAndFontChangesJumpToTheNewestMessageAndTheFirstColumn) {
  Post(300);
  const int n = static_cast<int>(testsupport::StoreTexts().size());  // with the library's own line
  MakeView();
  view->Update_ScrollBars(false);
  int newest = view->Vertical().pos;
  EXPECT_EQ(newest, n - view->Vertical().thumb);
  view->HandleKeyDown(WXK_HOME, false, 0);
  view->HandleKeyDown(WXK_RIGHT, false, 0);
  EXPECT_EQ(view->Vertical().pos, 0);
  EXPECT_EQ(view->Horizontal().pos, 1);
  holder->SetSize(wxSize(600, 260));
  testsupport::PumpEvents(100);
  EXPECT_EQ(view->Vertical().pos, n - view->Vertical().thumb);
  EXPECT_EQ(view->Horizontal().pos, 0);
  view->HandleKeyDown(WXK_PAGEUP, false, 0);
  EXPECT_EQ(view->Vertical().pos, n - 2 * view->Vertical().thumb);
  view->HandleKeyDown(WXK_RIGHT, true, 0);
  view->Change_FontSize(2);
  EXPECT_EQ(view->Vertical().pos, n - view->Vertical().thumb);
  EXPECT_EQ(view->Horizontal().pos, 0);
  // The wheel: two notches up scroll by the lines per notch.
  int pos = view->Vertical().pos;
  view->HandleWheel(240, 120, 3, false);
  EXPECT_EQ(view->Vertical().pos, pos - 6);
  view->HandleWheel(60, 120, 3, false);
  EXPECT_EQ(view->Vertical().pos, pos - 6) << "half a notch waits";
  view->HandleWheel(-180, 120, 3, false);
  EXPECT_EQ(view->Vertical().pos, pos - 6 + 3);
  view->HandleWheel(120, 0, 3, false);  // no notch size: nothing (and no division by zero)
  EXPECT_EQ(view->Vertical().pos, pos - 3);
}

TEST_F(MessagesGui, HorizontalRangeIsAHundredColumnsAndAPageIsTheWindowWidth) {
  TNSMessage("", std::string(100, 'x').replace(0, 10, "0123456789").c_str(), 1);
  MakeView();
  // A client area 40 columns wide.
  int cw = view->CharWidth();
  holder->SetClientSize(wxSize(40 * cw, 200));
  testsupport::PumpEvents(100);
  ASSERT_EQ(view->GetClientSize().x, 40 * cw);
  EXPECT_EQ(view->Horizontal().thumb, 40);
  EXPECT_EQ(view->Horizontal().range, 100);
  view->Scroll_By(true, 2, 0);  // one page request: one page, not the last column
  EXPECT_EQ(view->Horizontal().pos, 40);
  view->Scroll_By(true, 2, 1);
  EXPECT_EQ(view->Horizontal().pos, 60);
  view->Scroll_By(true, -2, 0);
  EXPECT_EQ(view->Horizontal().pos, 20);
  view->HandleKeyDown(WXK_RIGHT, true, 0);
  EXPECT_EQ(view->Horizontal().pos, 60);
  view->HandleKeyDown(WXK_LEFT, true, 0);
  EXPECT_EQ(view->Horizontal().pos, 0);
  view->Scroll_By(true, 0, 5);  // thumb track
  PaintInto();
  std::vector<std::string> texts = PaintedTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back().substr(0, 5), "56789");
  // Vertically nothing moves while the messages fit.
  view->HandleKeyDown(WXK_UP, false, 0);
  EXPECT_EQ(view->Vertical().pos, 0);
}

TEST_F(MessagesGui, FontKeysClampTheSizeAndLog) {
  MakeView();
  EXPECT_EQ(view->ViewFont().GetPointSize(), 10);
  EXPECT_EQ(view->ViewFont().GetFamily(), wxFONTFAMILY_TELETYPE);
  int height = view->LineHeight();
  EXPECT_TRUE(view->HandleKeyDown('=', true, '='));
  EXPECT_EQ(view->ViewFont().GetPointSize(), 11);
  EXPECT_GE(view->LineHeight(), height);
  EXPECT_EQ(view->MarginWidth(), view->CharWidth() / 2 + 2);
  EXPECT_TRUE(testsupport::StoreHas("Messages: INFO: RUNView:OnKeyDown Ctrl++"));
  EXPECT_TRUE(view->HandleKeyDown('+', true, '+'));
  EXPECT_EQ(view->ViewFont().GetPointSize(), 12);
  for (int i = 0; i < 100; i++) view->HandleKeyDown('=', true, '=');
  EXPECT_EQ(view->ViewFont().GetPointSize(), 100);
  for (int i = 0; i < 100; i++) view->HandleKeyDown('-', true, '-');
  EXPECT_EQ(view->ViewFont().GetPointSize(), 10);
  view->HandleWheel(120, 120, 3, true);
  EXPECT_EQ(view->ViewFont().GetPointSize(), 11);
  EXPECT_FALSE(view->HandleKeyDown('=', false, '='));
  EXPECT_FALSE(view->HandleKeyDown('a', true, 'a'));
}

TEST_F(MessagesGui, PropertiesCancelRestoresAndOkStoresSixColoursAndTheFont) {
  MakeView();
  wxFont first = view->ViewFont();
  wxColour c2 = view->Colour(2), c5 = view->Colour(5);
  {
    TDSView_Props props(view);
    EXPECT_EQ(props.GetTitle(), "Messages Window - Properties");
    EXPECT_TRUE(props.FindWindow(kTdsFontPicker));
    EXPECT_TRUE(props.FindWindow(kTdsFirstColourPicker + 5));
    EXPECT_FALSE(props.FindWindow(kTdsFirstColourPicker + 6)) << "only six colours are offered";
    wxFont bigger = first;
    bigger.SetPointSize(16);
    props.ChooseFont(bigger);
    EXPECT_EQ(view->ViewFont().GetPointSize(), 16) << "a choice applies at once";
    props.ChooseColour(2, wxColour(1, 2, 3));
    props.ChooseColour(5, wxColour(4, 5, 6));
    EXPECT_EQ(view->Colour(5), wxColour(4, 5, 6));
    props.Revert();
  }
  EXPECT_EQ(view->ViewFont(), first);
  EXPECT_EQ(view->Colour(2), c2);
  EXPECT_EQ(view->Colour(5), c5);
  EXPECT_FALSE(wxConfigBase::Get()->HasEntry("/TDSView/Font")) << "Cancel stores nothing";
  {
    TDSView_Props props(view);
    wxFont bigger = first;
    bigger.SetPointSize(14);
    props.ChooseFont(bigger);
    props.ChooseColour(3, wxColour(0x12, 0x34, 0x56));
    props.Accept();
  }
  wxConfigBase::Get()->Flush();
  std::string conf = testsupport::ReadFile(confPath);
  int colours = 0;
  for (size_t at = conf.find("Color"); at != std::string::npos; at = conf.find("Color", at + 1)) colours++;
  EXPECT_EQ(colours, 6) << conf;
  EXPECT_NE(conf.find("Color3=1193046\n"), std::string::npos) << conf;
  EXPECT_NE(conf.find("Color0=16777215\n"), std::string::npos) << conf;
  EXPECT_NE(conf.find("Font="), std::string::npos) << conf;
  // A new view reads them back.
  holder->Destroy();
  holder = nullptr;
  MakeView();
  EXPECT_EQ(view->ViewFont().GetPointSize(), 14);
  EXPECT_EQ(view->Colour(3), wxColour(0x12, 0x34, 0x56));
}

// The dialog as the user answers it: a font and a colour chosen, then Cancel or OK.
class AnswerProps : public wxModalExpectation {
 public:
  AnswerProps(int answer, int points) : answer_(answer), points_(points) {}

 protected:
  int Invoke(wxDialog* dlg) const override {
    auto* dialog = dynamic_cast<TDSView_Props*>(dlg);
    if (!dialog) return wxID_NONE;
    dialog->ChooseFont(wxFont(wxFontInfo(points_).Family(wxFONTFAMILY_TELETYPE)));
    dialog->ChooseColour(4, wxColour(9, 9, 9));
    return answer_;
  }
  wxString GetDefaultDescription() const override { return "the properties dialog"; }

 private:
  int answer_, points_;
};

TEST_F(MessagesGui, TheCommandRunsThePropertiesDialogAndAppliesItsAnswer) {
  MakeView();
  wxColour warning = view->Colour(4);
  wxCommandEvent properties(wxEVT_MENU, kTdsProperties);
  wxTEST_DIALOG(view->GetEventHandler()->ProcessEvent(properties), AnswerProps(wxID_CANCEL, 18));
  EXPECT_EQ(view->ViewFont().GetPointSize(), 10);
  EXPECT_EQ(view->Colour(4), warning);
  EXPECT_FALSE(wxConfigBase::Get()->HasEntry("/TDSView/Color4"));
  wxTEST_DIALOG(view->GetEventHandler()->ProcessEvent(properties), AnswerProps(wxID_OK, 18));
  EXPECT_EQ(view->ViewFont().GetPointSize(), 18);
  EXPECT_EQ(view->Colour(4), wxColour(9, 9, 9));
  EXPECT_EQ(wxConfigBase::Get()->ReadLong("/TDSView/Color4", -1), 0x090909);
}

TEST_F(MessagesGui, ExportToAFileAndTheClipboardGivesTheStoreOldestFirst) {
  TNSMessage("A: ", "first", 1);
  TNSMessage("B: ", "second \"quoted\" and a tab\there", 4);
  TNSMessage("C: ", "caf\xc3\xa9 and a lone \xe9 byte", 5);
  MakeView();
  std::string path = inst.root + "/saved.log";
  EXPECT_TRUE(view->Save_To(path));
  // The store as it was exported (its own log line, written before, included).
  std::vector<std::string> texts = testsupport::StoreTexts();
  std::string expected;
  for (auto it = texts.rbegin(); it != texts.rend(); ++it) expected += *it + "\n";
  EXPECT_EQ(testsupport::ReadFile(path), expected);
  EXPECT_TRUE(testsupport::StoreHas("Messages: INFO: Saving Messages to file: " + path));

  ASSERT_TRUE(view->Export_Messages(nullptr));
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject data;
  EXPECT_TRUE(wxTheClipboard->GetData(data));
  wxTheClipboard->Close();
  // The lone byte reads as Latin-1: nothing of the text is lost.
  std::string clip = data.GetText().utf8_str().data();
  EXPECT_NE(clip.find("A: first\nB: second \"quoted\" and a tab\there\nC: caf\xc3\xa9 and a lone \xc3\xa9 byte\n"),
            std::string::npos) << clip;

  // Failures are logged and change nothing.
  EXPECT_FALSE(view->Save_To(""));
  EXPECT_TRUE(testsupport::StoreHas("Messages: ERROR: Can't save images into blank file name"));
  EXPECT_FALSE(view->Save_To(inst.root + "/no/such/folder/x.log"));
  EXPECT_TRUE(testsupport::StoreHas("Messages: ERROR: Can't create the file: " + inst.root + "/no/such/folder/x.log"));
}

TEST_F(MessagesGui, LoadBitmapFindsIconsAndMasksBitmaps) {
  wxImage red(4, 4);
  red.SetRGB(wxRect(0, 0, 4, 4), 200, 0, 0);
  std::string folder = inst.root + "/texmf/images/icons";
  ASSERT_TRUE(red.SaveFile(folder + "/red-square.png", wxBITMAP_TYPE_PNG));
  wxImage grey(4, 4);
  grey.SetRGB(wxRect(0, 0, 4, 4), 192, 192, 192);
  grey.SetRGB(0, 0, 0, 0, 0);
  ASSERT_TRUE(grey.SaveFile(folder + "/grey-square.bmp", wxBITMAP_TYPE_BMP));
  testsupport::WriteFile(folder + "/broken.png", "not a picture");
  TNSFind("!Finish");  // the new files are searched afresh
  wxImage png = Load_Bitmap("red-square");
  ASSERT_TRUE(png.IsOk());
  EXPECT_FALSE(png.HasMask());
  EXPECT_EQ(png.GetRed(1, 1), 200);
  wxImage bmp = Load_Bitmap("grey-square");
  ASSERT_TRUE(bmp.IsOk());
  EXPECT_TRUE(bmp.HasMask());
  EXPECT_EQ(bmp.GetMaskRed(), 192);
  EXPECT_FALSE(Load_Bitmap("broken").IsOk());
  EXPECT_FALSE(Load_Bitmap("no-such-icon").IsOk());
  EXPECT_FALSE(Load_Bitmap("").IsOk());
}

TEST_F(MessagesGui, TheFrameTheToolbarAndCloseFromTheContextMenu) {
  // The suite's own icons, as the installation has them.
  for (const char* name : {"Messages", "document-save", "edit-copy", "internet-web-browser", "system-settings", "help-about"})
    fs::copy_file(testsupport::InstallationTree() + "/texmf/images/icons/" + name + ".png",
                  inst.root + "/texmf/images/icons/" + name + ".png");
  TNSFind("!Finish");
  auto* frame = new messages::MyFrame(messages::kFrameTitle);
  frame->Show();
  testsupport::PumpEvents(100);
  EXPECT_EQ(frame->ToolSize(), 28) << "TOOLSIZE 24";
  EXPECT_EQ(frame->Tools()->GetToolBitmapSize(), wxSize(28, 28));
  EXPECT_TRUE(frame->GetIcon().IsOk());
  for (int id : {kTdsSave, kTdsCopy, kTdsInternet, kTdsProperties, kTdsAbout}) {
    wxBitmap tool = frame->Tools()->FindById(id)->GetNormalBitmap();
    EXPECT_TRUE(tool.IsOk()) << id;
    EXPECT_EQ(tool.GetWidth(), 28) << id;
  }
  EXPECT_TRUE(testsupport::StoreHas("Messages: INFO: Messages toolbar size: 24"));
  EXPECT_FALSE(frame->Tools()->GetToolEnabled(kTdsInternet)) << "no support page";
  EXPECT_EQ(frame->GetMinSize(), frame->FromDIP(wxSize(512, 100)));
  std::string about = Messages_AboutText(nullptr);
  EXPECT_NE(about.find("Technical support: none"), std::string::npos) << about;
  EXPECT_NE(Messages_AboutText("https://example.invalid/help").find("Technical support: https://example.invalid/help"),
            std::string::npos);
  // A tool command reaches the view (Copy: its log line).
  wxCommandEvent copy(wxEVT_TOOL, kTdsCopy);
  copy.SetEventObject(frame->Tools());
  frame->GetEventHandler()->ProcessEvent(copy);
  EXPECT_TRUE(testsupport::StoreHas("Messages: INFO: Copying Messages to the Clipboard"));
  // The context menu ends with "&Close".
  wxMenu menu;
  TDSView::Fill_ContextMenu(menu);
  std::string items;
  for (wxMenuItem* item : menu.GetMenuItems())
    items += item->IsSeparator() ? std::string("-|") : std::to_string(item->GetId()) + " " +
                                                           item->GetItemLabel().utf8_str().data() + " (" +
                                                           item->GetHelp().utf8_str().data() + ")|";
  EXPECT_EQ(items,
            "5032 &Copy (Copies All messages into the Clipboard)|5004 &Save As... (Saves All messages into a file)|-|"
            "5041 &Properties... (Customizing Messages Window)|-|5001 &Close (Closes Messages Window)|");
  // "&Close" of the view's context menu goes on to the frame, which closes and stores its place.
  frame->Move(frame->FromDIP(wxPoint(40, 60)));
  testsupport::PumpEvents(50);
  wxPoint p = frame->ToDIP(frame->GetPosition());
  wxSize s = frame->ToDIP(frame->GetSize());
  wxCommandEvent close(wxEVT_MENU, kTdsClose);
  close.SetEventObject(frame->View());
  frame->View()->GetEventHandler()->ProcessEvent(close);
  testsupport::PumpEvents(100);
  EXPECT_FALSE(wxTopLevelWindows.Find(frame)) << "the frame closed";
  wxConfigBase* config = wxConfigBase::Get();
  EXPECT_EQ(config->ReadLong("/MainWindow/x", -1), p.x);
  EXPECT_EQ(config->ReadLong("/MainWindow/y", -1), p.y);
  EXPECT_EQ(config->ReadLong("/MainWindow/w", -1), s.x);
  EXPECT_EQ(config->ReadLong("/MainWindow/h", -1), s.y);
}

}  // namespace
