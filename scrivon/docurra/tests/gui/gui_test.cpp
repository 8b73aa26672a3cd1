// The organiser's frame and panel in the test process, on the harness's virtual X server, over a
// throw-away installation with a catalogue (Docurra.ini and .ddf keyword files), a Word Index
// written by the index writer, a stand-in default PDF viewer and a loopback document server:
// typing, keywords and their targets, the bold document, the sash, Go To and double clicks, a
// download with its progress dialog and abort, commands held during a download, the Execute
// handler without a frame, and the About box.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/listbox.h>
#include <wx/progdlg.h>
#include <wx/srchctrl.h>
#include <wx/statbmp.h>
#include <wx/testing.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "attach.h"
#include "docurra/catalogue.h"
#include "docurra/frame.h"
#include "docurra/log.h"
#include "docurra/panel.h"
#include "docurra/wordindex.h"
#include "gui.h"
#include "quorvel/about.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

const std::string kPdf = "%PDF-1.4\n1 0 obj << >> endobj\nstartxref\n0\n%%EOF\n";

struct Fixture {
  testsupport::Installation inst;
  testsupport::Child server;
  std::string args;  // what the stand-in viewer was given
  std::vector<std::string> log;
};
Fixture* g = nullptr;

std::string Doc(const std::string& name) { return g->inst.root + "/texmf/doc/" + name; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool Logged(const std::string& part) {
  for (const std::string& l : g->log)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// The arguments of the stand-in viewer's next start ("" when it did not start in 5 s).
std::string ViewerArgs() {
  for (int i = 0; i < 100 && !fs::exists(g->args); ++i) testsupport::PumpEvents(50);
  if (!fs::exists(g->args)) return "";
  testsupport::PumpEvents(50);
  std::string a = testsupport::ReadFile(g->args);
  fs::remove(g->args);
  return a;
}

// Presses Cancel of the first progress dialog that shows up, and runs `during` at that moment.
class CancelProgress : public wxEventFilter {
 public:
  explicit CancelProgress(std::function<void()> during, bool press = true) : during_(std::move(during)), press_(press) {
    wxEvtHandler::AddFilter(this);
  }
  ~CancelProgress() override { wxEvtHandler::RemoveFilter(this); }
  int FilterEvent(wxEvent& event) override {
    if (done_) return Event_Skip;
    auto* w = wxDynamicCast(event.GetEventObject(), wxWindow);
    auto* dialog = w ? wxDynamicCast(wxGetTopLevelParent(w), wxGenericProgressDialog) : nullptr;
    if (!dialog || !dialog->IsShown()) return Event_Skip;
    done_ = true;
    message = dialog->GetMessage().utf8_str().data();
    title = dialog->GetTitle().utf8_str().data();
    if (during_) during_();
    if (press_)
      if (wxWindow* cancel = dialog->FindWindow(wxID_CANCEL)) {
        wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
        click.SetEventObject(cancel);
        cancel->GetEventHandler()->ProcessEvent(click);
      }
    return Event_Skip;
  }
  bool done_ = false;
  std::string message, title;

 private:
  std::function<void()> during_;
  bool press_;
};

class DocurraGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g = new Fixture;
    g->server = testsupport::Start({"/usr/bin/python3", testsupport::SourceTree() + "/scrivon/docurra/tests/docserver.py"},
                                   {}, false);
    std::string port;
    ASSERT_TRUE(testsupport::ReadLine(g->server, port));
    const std::string ini =
        "[ImportEnvironment]\nHOME=HOME\n"
        "[common]\nTEXMF=$SELFAUTOPARENT/texmf\nVARTEX=$SELFAUTOPARENT/vartex\n"
        "[TNS]\nIcon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\nLogo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
        "TeX system documentation=$TEXMF/doc//\n"
        "[memory]\nDOCSERVER=http://127.0.0.1:" +
        port + "/slow\n";
    g->inst = testsupport::AttachGuiInstallation("docurra-gui", ini.c_str());
    ASSERT_FALSE(g->inst.root.empty());
    const std::string r = g->inst.root;
    for (const char* d : {"guides/alpha", "guides/beta", "other/gamma"}) testsupport::WriteFile(Doc(d) + ".pdf", kPdf);
    testsupport::WriteFile(Doc("guides/alpha.ddf"), "[Keywords]\nthree=page=1\nsolo=page=5\ntwo=page=1#page=2\n");
    testsupport::WriteFile(Doc("guides/beta.ddf"), "[Keywords]\nthree=page=2\n");
    testsupport::WriteFile(Doc("other/gamma.ddf"),
                           "[Keywords]\nthree=page=3\nremote#20one=nowhere\nlong=nameddest=" + std::string(110, 'x') + "\n");
    testsupport::WriteFile(r + "/texmf/Docurra/Docurra.ini",
                           "[Setup]\nTrace=0\n[DOC]\nGuides>Alpha>alpha.pdf=guides/alpha.pdf\n"
                           "Guides>Beta>beta.pdf=guides/beta.pdf\nOther>gamma.pdf=other/gamma.pdf\n");
    std::vector<docurra::IndexRef> refs = {{"\\section", 1, 12}, {"\\section", 1, 15}, {"\\setlength", 1, 3},
                                           {"{section}", 1, 4},  {"three", 1, 9},      {"_under", 1, 1},
                                           {"alpha@x", 1, 1},    {"\\remote", 2, 2},   {"\\alpha", 1, 2}};
    std::string bytes, error;
    ASSERT_TRUE(docurra::Write_WordIndex(refs, {"guides/alpha.pdf", "latex/remote.pdf"}, true, bytes, error)) << error;
    testsupport::WriteFile(Doc("command.Index"), bytes);
    // The stand-in default PDF viewer, as evince (which takes the page) .
    const std::string x = r + "/xdg";
    g->args = x + "/args";
    testsupport::WriteFile(x + "/bin/evince", "#!/bin/sh\necho \"$@\" > " + g->args + ".tmp && mv " + g->args +
                                                  ".tmp " + g->args + "\n");
    fs::permissions(x + "/bin/evince", fs::perms::owner_all);
    testsupport::WriteFile(x + "/data/applications/evince.desktop",
                           "[Desktop Entry]\nType=Application\nName=V\nExec=" + x + "/bin/evince %U\n");
    // ... and a stand-in web browser.
    testsupport::WriteFile(x + "/bin/browser", "#!/bin/sh\necho \"$@\" > " + g->args + ".tmp && mv " + g->args +
                                                   ".tmp " + g->args + "\n");
    fs::permissions(x + "/bin/browser", fs::perms::owner_all);
    testsupport::WriteFile(x + "/data/applications/browser.desktop",
                           "[Desktop Entry]\nType=Application\nName=B\nExec=" + x + "/bin/browser %u\n");
    testsupport::WriteFile(x + "/cfg/mimeapps.list",
                           "[Default Applications]\napplication/pdf=evince.desktop\nx-scheme-handler/http=browser.desktop\n");
    setenv("XDG_CONFIG_HOME", (x + "/cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", (x + "/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (x + "/data:/usr/share").c_str(), 1);  // GTK finds its MIME data there
    setenv("XDG_CURRENT_DESKTOP", "", 1);
    setenv("HOME", r.c_str(), 1);
    docurra::Set_Log_Observer([](const std::string& line, int) { g->log.push_back(line); });
    ASSERT_TRUE(testsupport::StartGuiInProcess());
    wxImage logo(40, 30);
    logo.SetRGB(wxRect(0, 0, 40, 30), 192, 192, 192);
    logo.SetRGB(wxRect(10, 10, 20, 10), 128, 0, 128);
    fs::create_directories(r + "/texmf/images/logo");
    ASSERT_TRUE(logo.SaveFile(r + "/texmf/images/logo/Docurra.bmp", wxBITMAP_TYPE_BMP));
    delete wxConfigBase::Set(new wxFileConfig("Docurra", "Varnel", r + "/Docurra.conf", "", wxCONFIG_USE_LOCAL_FILE));
    docurra::Docurra_Init();
  }
  static void TearDownTestSuite() {
    delete wxConfigBase::Set(nullptr);
    docurra::Set_Log_Observer(nullptr);
    kill(g->server.pid, SIGTERM);
    testsupport::Finish(g->server, nullptr);
    testsupport::DetachInstallation(g->inst);
    delete g;
  }
  void SetUp() override {
    docurra::Reset_Catalogue();
    frame = new docurra::MyFrame(docurra::kFrameTitle);
    frame->Show();
    panel = frame->Panel();
    testsupport::PumpEvents(50);
    g->log.clear();
  }
  void TearDown() override {
    if (frame) frame->Destroy();
    testsupport::PumpEvents(50);
  }

  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    for (unsigned i = 0; i < panel->Targets()->GetCount(); ++i) out.push_back(panel->Targets()->GetString(i).utf8_str().data());
    return out;
  }
  std::string Word() const {
    const int n = panel->Words()->GetSelection();
    return n < 0 ? "" : panel->Words()->Words().OnGetItem(n);
  }
  // The user picks target n: its selection and the list's event.
  void PickTarget(int n) {
    panel->Targets()->SetSelection(n);
    wxCommandEvent e(wxEVT_LISTBOX, docurra::kIdTargets);
    e.SetEventObject(panel->Targets());
    e.SetInt(n);
    panel->Targets()->GetEventHandler()->ProcessEvent(e);
  }
  void Click(wxWindow* w, wxEventType type = wxEVT_BUTTON) {
    wxCommandEvent e(type, w->GetId());
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
  }
  std::string TreeText(const wxTreeItemId& item) const { return panel->Tree()->GetItemText(item).utf8_str().data(); }

  docurra::MyFrame* frame = nullptr;
  docurra::Docurra* panel = nullptr;
};

TEST_F(DocurraGui, StatusLineAndWordList) {
  // 3 catalogue documents and the index's 2; 4 commands and 1 environment; alpha@x is left out.
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0),
            "There are 5 documents including 4 TeX commands and 1 LaTeX environments.");
  const docurra::QListBox* words = panel->Words();
  ASSERT_EQ(words->GetItemCount(), 7u);
  EXPECT_EQ(words->OnGetItem(0), "_under");
  EXPECT_EQ(words->OnGetItem(6), "three");
  EXPECT_EQ(words->OnGetItem(7), "");
  EXPECT_GT(words->RowUnit(), 1);
  EXPECT_EQ(wxString(words->GetClassInfo()->GetClassName()), "QListBox");
  EXPECT_FALSE(panel->GoTo()->IsEnabled());
  EXPECT_TRUE(Targets().empty());
}

TEST_F(DocurraGui, TypingAndKeywords) {
  // The first letters of a command without its backslash.
  panel->Search()->SetValue("setl");
  EXPECT_EQ(Word(), "\\setlength");
  ASSERT_EQ(Targets().size(), 1u);
  EXPECT_EQ(Targets()[0].rfind("guides/alpha.pdf#page=3", 0), 0u) << Targets()[0];
  // Deleting all text changes nothing.
  panel->Search()->SetValue("");
  EXPECT_EQ(Word(), "\\setlength");
  EXPECT_EQ(Targets().size(), 1u);
  // A keyword with three targets: newest first, then the index's references; the first is
  // selected and Go To stays disabled.
  panel->Docurra_Command("three", true);
  const std::vector<std::string> t = Targets();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], Doc("other/gamma.pdf") + "#page=3");
  EXPECT_EQ(t[1], Doc("guides/beta.pdf") + "#page=2");
  EXPECT_EQ(t[2], Doc("guides/alpha.pdf") + "#page=1");
  EXPECT_EQ(t[3].rfind("guides/alpha.pdf#page=9", 0), 0u);
  EXPECT_EQ(panel->Targets()->GetSelection(), 0);
  EXPECT_FALSE(panel->GoTo()->IsEnabled());
  // "?" and "#" in front change nothing.
  panel->Docurra_Command("?#\\sec", true);
  EXPECT_EQ(Word(), "\\section");
  EXPECT_EQ(panel->Search()->GetValue(), "\\sec");
  ASSERT_EQ(Targets().size(), 1u);
  EXPECT_NE(Targets()[0].find("page=12 15"), std::string::npos) << Targets()[0];
  // Show_Topic opens a keyword with exactly one target, not one with two.
  fs::remove(g->args);
  panel->Show_Topic("two", true);
  EXPECT_EQ(Targets().size(), 2u);
  testsupport::PumpEvents(300);
  EXPECT_FALSE(fs::exists(g->args));
  panel->Show_Topic("solo", true);
  EXPECT_EQ(ViewerArgs(), "--page-label=5 " + Doc("guides/alpha.pdf") + "\n");
  // An entry longer than 128 bytes is kept whole.
  panel->Show_Topic("long", false);
  ASSERT_EQ(Targets().size(), 1u);
  EXPECT_EQ(Targets()[0], Doc("other/gamma.pdf") + "#nameddest=" + std::string(110, 'x'));
  EXPECT_GT(Targets()[0].size(), 128u);
}

TEST_F(DocurraGui, TargetsMarkTheirDocumentInTheTree) {
  panel->Docurra_Command("three", true);
  PickTarget(0);
  EXPECT_TRUE(panel->GoTo()->IsEnabled());
  wxTreeItemId gamma = panel->Highlighted();
  ASSERT_TRUE(gamma.IsOk());
  EXPECT_EQ(TreeText(gamma), "gamma.pdf");
  EXPECT_TRUE(panel->Tree()->IsBold(gamma));
  EXPECT_EQ(panel->Tree()->GetSelection(), gamma);
  PickTarget(1);
  wxTreeItemId beta = panel->Highlighted();
  EXPECT_EQ(TreeText(beta), "beta.pdf");
  EXPECT_TRUE(panel->Tree()->IsBold(beta));
  EXPECT_FALSE(panel->Tree()->IsBold(gamma));
  // A new list makes the bold document normal again.
  panel->Docurra_Command("solo", true);
  ViewerArgs();
  EXPECT_FALSE(panel->Highlighted().IsOk());
  EXPECT_FALSE(panel->Tree()->IsBold(beta));
  // A target whose document has no tree item: Go To is enabled, the tree unchanged.
  testsupport::WriteFile(Doc("late.pdf"), kPdf);
  const int late = docurra::Add_Document("Late>late.pdf", "late.pdf", Doc("late.pdf"), "ENG");
  docurra::Add_Keyword("late", "page=4", late);
  panel->Docurra_Command("late", true);
  ViewerArgs();
  const wxTreeItemId before = panel->Tree()->GetSelection();
  PickTarget(0);
  EXPECT_TRUE(panel->GoTo()->IsEnabled());
  EXPECT_FALSE(panel->Highlighted().IsOk());
  EXPECT_EQ(panel->Tree()->GetSelection(), before);
  // A group node opens nothing; a leaf opens its document.
  wxTreeItemIdValue cookie;
  wxTreeItemId guides = panel->Tree()->GetFirstChild(panel->Tree()->GetRootItem(), cookie);
  EXPECT_EQ(TreeText(guides), "Guides");
  panel->Open_Document(guides, nullptr);
  EXPECT_TRUE(Logged("Not found clicked document"));
  panel->Open_Document(wxTreeItemId(), nullptr);
  EXPECT_TRUE(Logged("invalid wxTreeItemId"));
  panel->Open_Document(gamma, "page=2");
  EXPECT_EQ(ViewerArgs(), "--page-label=2 " + Doc("other/gamma.pdf") + "\n");
  EXPECT_TRUE(Logged("UR Label='Other>gamma.pdf'"));
}

TEST_F(DocurraGui, GoToAndDoubleClickOpenAtTheTargetsPage) {
  panel->Docurra_Command("three", true);
  PickTarget(1);
  Click(panel->GoTo());
  EXPECT_EQ(ViewerArgs(), "--page-label=2 " + Doc("guides/beta.pdf") + "\n");
  PickTarget(3);  // an index reference: pages 9
  Click(panel->Targets(), wxEVT_LISTBOX_DCLICK);
  EXPECT_EQ(ViewerArgs(), "--page-label=9 " + Doc("guides/alpha.pdf") + "\n");
}

TEST_F(DocurraGui, SashIsStoredAndRestored) {
  panel->SetSashPosition(260);
  testsupport::PumpEvents(50);
  frame->Destroy();
  frame = nullptr;
  testsupport::PumpEvents(50);
  EXPECT_EQ(wxConfigBase::Get()->ReadLong("/MainWindow/Splitter", 0), 260);
  frame = new docurra::MyFrame(docurra::kFrameTitle);
  frame->Show();
  testsupport::PumpEvents(50);
  EXPECT_EQ(frame->Panel()->GetSashPosition(), 260);
}

// A download from the loopback server: the progress dialog, Cancel answered Yes (nothing left at
// the name), and a command that arrives meanwhile held until the download has ended.
TEST_F(DocurraGui, DownloadAbortAndHeldCommand) {
  const std::string local = g->inst.root + "/vartex/doc/latex/remote.pdf";
  std::string searchDuring;
  {
    CancelProgress cancel([&] {
      docurra::Docurra_Execute("three");
      searchDuring = panel->Search()->GetValue().utf8_str().data();
    });
    auto run = [&] {
      panel->Docurra_Command("\\remote", true);
      docurra::Open_With_Progress(frame, "latex/remote.pdf#page=2", nullptr);
    };
    wxTEST_DIALOG(run(), wxExpectModal<wxMessageDialog>(wxID_YES));
    EXPECT_TRUE(cancel.done_);
    EXPECT_EQ(cancel.title, "Varnel Docs");
    EXPECT_EQ(cancel.message, "Downloading latex/remote.pdf ...");
  }
  EXPECT_EQ(searchDuring, "\\remote");  // the command did not run inside the download
  EXPECT_FALSE(fs::exists(local));
  EXPECT_FALSE(fs::exists(local + ".part"));
  testsupport::PumpEvents(200);
  EXPECT_EQ(panel->Search()->GetValue(), "three");  // ... but after it
  EXPECT_EQ(Targets().size(), 4u);
  EXPECT_TRUE(Logged("held until the download has ended: three"));
  // Without Cancel the document arrives and opens at its page.
  {
    CancelProgress watch(nullptr, false);
    docurra::Open_With_Progress(frame, "latex/remote.pdf#page=2", nullptr);
    EXPECT_TRUE(watch.done_);
  }
  EXPECT_TRUE(fs::exists(local));
  EXPECT_EQ(ViewerArgs(), "--page-label=2 " + local + "\n");
}

TEST_F(DocurraGui, ExecuteWithoutAFrameIsIgnored) {
  frame->Destroy();
  frame = nullptr;
  testsupport::PumpEvents(50);
  EXPECT_EQ(docurra::Docurra_Frame(), nullptr);
  docurra::Docurra_Execute("three");
  EXPECT_TRUE(Logged("after the window went, ignored: three"));
}

TEST_F(DocurraGui, InternetAndAbout) {
  // DOCSERVER is set here: the button is enabled and opens its about page in the browser.
  EXPECT_TRUE(panel->InternetButton()->IsEnabled());
  Click(panel->InternetButton());
  const std::string address = ViewerArgs();
  EXPECT_TRUE(address.rfind("http://127.0.0.1:", 0) == 0 && Has(address, "/slow/about.php\n")) << address;
  struct Seen {
    bool logo = false, mask = false, title = false;
  } seen;
  class Expect : public wxExpectModalBase<AboutDlg> {
   public:
    explicit Expect(Seen* seen) : seen_(seen) {}
    int OnInvoked(AboutDlg* dlg) const override {
      auto* logo = wxDynamicCast(dlg->Logo(), wxStaticBitmap);
      seen_->logo = logo != nullptr;
      seen_->mask = logo && logo->GetBitmap().GetMask() != nullptr;  // the BMP's grey is transparent
      seen_->title = dlg->GetTitle() == "About ..." && dlg->FindWindow(wxID_CANCEL) != nullptr;
      return wxID_CANCEL;
    }
    Seen* seen_;
  };
  wxTEST_DIALOG(Click(frame->FindWindow(wxID_ABOUT)), Expect(&seen));
  EXPECT_TRUE(seen.logo);
  EXPECT_TRUE(seen.mask);
  EXPECT_TRUE(seen.title);
  // A program whose logo the library does not find shows none.
  AboutText none;
  none.logo = "NoSuchLogo";
  none.title = "x";
  AboutDlg dialog(frame, none);
  EXPECT_EQ(dialog.Logo(), nullptr);
}

}  // namespace
