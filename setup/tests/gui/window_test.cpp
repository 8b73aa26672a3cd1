// setup's windows in-process on the harness's virtual display: the package manager with its
// filters, details, double clicks, Apply and a cancelled run; Choose with its fixed groups;
// pictures of the dialogs and of the background window; and the program itself closed by SIGTERM
// while its package manager is open.  Packages and indexes come from distmake.py.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>

#include "dialogs.h"
#include "loopback.h"
#include "vrp/crc.h"
#include "vrp/wget.h"
#include "gui.h"
#include "seam.h"
#include "setupmode.h"
#include "testsupport.h"
#include "vrp/groups.h"
#include "vrp/index.h"
#include "vrp/install.h"
#include "vrp/profile.h"
#include "vrp/setuplog.h"
#include "wxforms.h"

namespace {

using namespace setupui;

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string Short_Temp() {
  char pattern[] = "/tmp/vrlXXXXXX";
  if (!mkdtemp(pattern)) abort();
  return pattern;
}

bool Windows() {
  if (testsupport::XDisplay().empty()) return false;
  setenv("DISPLAY", testsupport::XDisplay().c_str(), 1);
  setenv("GTK_THEME", "Adwaita", 1);
  if (!Start_Windows()) return false;
  static Form* form = Window_Form();
  Set_Form(form);
  return form != nullptr;
}

// The window's pixels as the X server has them (the root window's image under the window: the
// virtual server has no compositor).
bool Screen_Picture(wxWindow* window, wxImage& picture) {
  wxRect r = window->GetScreenRect();
  Display* display = XOpenDisplay(testsupport::XDisplay().c_str());
  if (!display) return false;
  XImage* image = XGetImage(display, DefaultRootWindow(display), r.x, r.y, static_cast<unsigned>(r.width),
                            static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
  bool ok = image != nullptr;
  if (ok) {
    picture.Create(r.width, r.height);
    for (int y = 0; y < r.height; y++) {
      for (int x = 0; x < r.width; x++) {
        unsigned long p = XGetPixel(image, x, y);
        picture.SetRGB(x, y, (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return ok;
}

// The picture of a window compared with its golden one in setup/tests/golden (written anew with
// VARNEL_UPDATE_GOLDEN).
void Expect_Picture(wxWindow* window, const std::string& name, const std::string& folder) {
  window->Raise();
  window->Update();
  testsupport::PumpEvents(300);
  wxImage picture;
  ASSERT_TRUE(Screen_Picture(window, picture));
  std::string png = folder + "/" + name + ".png";
  ASSERT_TRUE(picture.SaveFile(png, wxBITMAP_TYPE_PNG));
  std::string golden = testsupport::SourceTree() + "/setup/tests/golden/" + name + ".png";
  if (getenv("VARNEL_UPDATE_GOLDEN")) testsupport::WriteFile(golden, testsupport::ReadFile(png));
  std::string report;
  EXPECT_TRUE(testsupport::SamePicture(png, golden, &report)) << name << ": " << report;
}

void Click(wxWindow* dialog, int id) {
  wxWindow* button = dialog->FindWindow(id);
  ASSERT_NE(button, nullptr);
  wxCommandEvent e(wxEVT_BUTTON, id);
  e.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(e);
}

wxString Label(wxWindow* dialog, int id) {
  wxWindow* w = dialog->FindWindow(id);
  return w ? w->GetLabel() : wxString("(none)");
}

wxTreeItemId Item(wxTreeCtrl* tree, const std::string& text) {
  wxTreeItemIdValue cookie;
  wxTreeItemId root = tree->GetRootItem();
  for (wxTreeItemId c = tree->GetFirstChild(root, cookie); c.IsOk(); c = tree->GetNextChild(root, cookie)) {
    if (tree->GetItemText(c) == text) return c;
    wxTreeItemIdValue inner;
    for (wxTreeItemId l = tree->GetFirstChild(c, inner); l.IsOk(); l = tree->GetNextChild(c, inner))
      if (tree->GetItemText(l) == text) return l;
  }
  return wxTreeItemId();
}

int Count(wxTreeCtrl* tree) { return static_cast<int>(tree->GetChildrenCount(tree->GetRootItem(), false)); }

// A double click of the mouse on the item's text.
void Double_Click(wxTreeCtrl* tree, const wxTreeItemId& item) {
  wxRect rect;
  ASSERT_TRUE(tree->GetBoundingRect(item, rect, true));
  wxPoint at = tree->ClientToScreen(rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2));
  wxUIActionSimulator sim;
  sim.MouseMove(at);
  testsupport::PumpEvents(30);
  sim.MouseDblClick();
  testsupport::PumpEvents(100);
}

int Package_Index(const std::string& name) {
  const auto& packages = vrp::Index().packages;
  for (size_t i = 0; i < packages.size(); i++)
    if (packages[i].name == name) return static_cast<int>(i);
  return -1;
}

const char* kLayout = R"({"indexes":["@INST@/Update/ls-R.net"],"dist":"@DIST@","packages":[
  {"name":"a","folder":"tex","rev":1,"in":["dist"],"entries":[["texmf\\tex\\a.sty","a1",null]]},
  {"name":"big","folder":"tex","rev":1,"in":["dist"],"entries":[["texmf\\tex\\big.bin","",null,"@BIG@"]]},
  {"name":"b","folder":"tex","rev":126121722,"in":["dist"],"entries":[["texmf\\tex\\b.sty","b1",null]]},
  {"name":"c","folder":"tex","rev":1,"in":["dist"],"entries":[["texmf\\tex\\c.sty","c1",null]]},
  {"name":"d","folder":"tex","rev":5,"in":["dist"],"entries":[["texmf\\tex\\d.sty","d1",null]]},
  {"name":"m","folder":"tex","rev":1,"in":["dist"],"entries":[["texmf\\tex\\m.sty","m1",null]]},
  {"name":"x.doc","folder":"doc","rev":1,"in":["dist"],"entries":[["texmf\\doc\\x.txt","x1",null]]}]})";

// An installation with b, c and d installed (d with its .Vestiges file) and a distribution of
// every package.
struct Tree {
  std::string base, inst, dist;
  Tree() {
    base = Short_Temp();
    inst = base + "/i";
    dist = base + "/d";
    mkdir(inst.c_str(), 0755);
    std::string big = base + "/big.bin", bytes;
    unsigned seed = 7;
    for (int i = 0; i < 3 << 20; i++) bytes += static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    testsupport::WriteFile(big, bytes);
    std::string layout = base + "/layout.json", out;
    testsupport::WriteFile(layout, Replace(Replace(Replace(kLayout, "@INST@", inst), "@DIST@", dist), "@BIG@", big));
    EXPECT_EQ(testsupport::Run({"/usr/bin/python3", testsupport::SourceTree() + "/setup/tests/distmake.py", layout}, {}, &out),
              0)
        << out;
    std::string index = testsupport::ReadFile(inst + "/Update/ls-R.net");
    testsupport::WriteFile(inst + "/Update/ls-R.net", "%mandatory=m\n" + index);
    testsupport::WriteFile(inst + "/SETUP.INI",
                           "[Info]\nVersion=11.8\n[Installed]\nb.vrp=0.01,100000005\nc.vrp=0.01,1\nd.vrp=0.01,5\n");
    mkdir((inst + "/texmf").c_str(), 0755);
    mkdir((inst + "/texmf/tex").c_str(), 0755);
    testsupport::WriteFile(inst + "/texmf/tex/d.sty", "d1");
    mkdir((inst + "/Update/Vestiges").c_str(), 0755);
    testsupport::WriteFile(inst + "/Update/Vestiges/d.vrp.Vestiges", "[Info]\nSource=d.vrp\n[Files]\ntexmf\\tex\\d.sty=2,0\n");
    vrp::Setup_Paths& s = vrp::Setup();
    s = vrp::Setup_Paths();
    s.installDir = inst;
    s.controlIni = inst + "/SETUP.INI";
    s.indexPath = inst + "/Update/ls-R.net";
    s.sourcePath = dist;
    EXPECT_TRUE(vrp::Begin_Run());
    vrp::Index() = vrp::Package_Index();
    vrp::Reset_Groups();
    vrp::Load_TEXMFNET_Index();
  }
  ~Tree() { testsupport::RemoveTree(base); }
};

TEST(SetupWindows, PackageManager) {
  if (!Windows()) GTEST_SKIP() << "no virtual display";
  Tree t;
  ASSERT_EQ(vrp::Index().packages.size(), 7u);
  Dialogs().autoStart = true;
  wxDialog* dialog = New_PM_Frame(nullptr, false);
  dialog->Show();
  testsupport::PumpEvents(200);
  auto* tree = static_cast<wxTreeCtrl*>(dialog->FindWindow(kIdTree));
  auto* filter = static_cast<wxChoice*>(dialog->FindWindow(kIdFilter));
  ASSERT_TRUE(tree && filter);
  EXPECT_EQ(Label(dialog, kIdHint), kPackageHint);
  auto Show_Filter = [&](int n) {
    filter->SetSelection(n);
    wxCommandEvent e(wxEVT_CHOICE, kIdFilter);
    e.SetEventObject(filter);
    e.SetInt(n);
    filter->GetEventHandler()->ProcessEvent(e);
  };
  // The five filters: all; installed b, c, d; not installed a, big, m, x.doc; b waits for its
  // update; only b is marked for an action.
  int counts[kFilterCount] = {7, 3, 4, 1, 1};
  for (int n = 0; n < kFilterCount; n++) {
    Show_Filter(n);
    EXPECT_EQ(Count(tree), counts[n]) << kFilterTexts[n];
    EXPECT_EQ(filter->GetString(n), kFilterTexts[n]);
  }
  Show_Filter(0);
  // Details of an update, an installed version below the dated ones, and a package not installed.
  struct Detail {
    const char* name;
    const char* packaged;
    const char* installed;
  } details[] = {{"b.vrp", "26121722 (YYMMDDHH)", "00000005 (YYMMDDHH)"},
                 {"d.vrp", "-99999995 (YYMMDDHH)", "Ver 5"},
                 {"a.vrp", "-99999999 (YYMMDDHH)", "Not Installed"}};
  for (const Detail& d : details) {
    tree->SelectItem(Item(tree, d.name));
    testsupport::PumpEvents(30);
    EXPECT_EQ(Label(dialog, kIdName), d.name);
    EXPECT_EQ(Label(dialog, kIdPackaged), d.packaged);
    EXPECT_EQ(Label(dialog, kIdInstalled), d.installed);
  }
  EXPECT_FALSE(dialog->FindWindow(kIdHint)->IsShown());
  EXPECT_FALSE(dialog->FindWindow(kIdMarkDocuments)->IsShown());
  EXPECT_EQ(dialog->FindWindow(kIdMarkPackages)->IsShown(), !vrp::Setup().distRoot.empty());

  // Double clicks of the mouse: the mandatory m keeps its mark, a gets one.
  Double_Click(tree, Item(tree, "m.vrp"));
  EXPECT_EQ(vrp::Index().packages[Package_Index("m.vrp")].mark, 0);
  EXPECT_EQ(tree->GetItemState(Item(tree, "m.vrp")), vrp::kImageUnchecked);
  EXPECT_TRUE(tree->IsBold(Item(tree, "m.vrp")));
  Double_Click(tree, Item(tree, "a.vrp"));
  EXPECT_EQ(vrp::Index().packages[Package_Index("a.vrp")].mark, 1);
  EXPECT_EQ(tree->GetItemState(Item(tree, "a.vrp")), vrp::kImageChecked);
  EXPECT_EQ(tree->GetItemState(Item(tree, "b.vrp")), vrp::kImageCheckedUpd);
  tree->SelectItem(Item(tree, "a.vrp"));
  dialog->FindWindow(kIdAvailable)->SetLabel("1.000 GiB");
  std::string pictures = t.base + "/pictures";
  mkdir(pictures.c_str(), 0755);
  Expect_Picture(dialog, "pm_frame", pictures);

  // Apply: a installed and d removed (its mark taken away) by the Progress dialog from the
  // distribution; the tree is filled anew.
  Double_Click(tree, Item(tree, "d.vrp"));
  vrp::Setup().distRoot = t.dist + "/";
  Click(dialog, kIdApply);
  testsupport::PumpEvents(100);
  EXPECT_EQ(testsupport::ReadFile(t.inst + "/texmf/tex/a.sty"), "a1");
  EXPECT_FALSE(Exists(t.inst + "/texmf/tex/d.sty"));
  std::string ini = t.inst + "/SETUP.INI";
  EXPECT_EQ(vrp::Profile_String("Installed", "a.vrp", "", ini), "0.01,1");
  EXPECT_EQ(vrp::Profile_String("Installed", "d.vrp", "", ini), "");
  // b, marked with its update waiting, was removed and installed again: it keeps its key.
  EXPECT_EQ(vrp::Profile_String("Installed", "b.vrp", "", ini), "0.01,126121722");
  EXPECT_EQ(tree->GetItemState(Item(tree, "a.vrp")), vrp::kImageChecked2);
  EXPECT_EQ(tree->GetItemState(Item(tree, "d.vrp")), vrp::kImageUnchecked);
  EXPECT_TRUE(vrp::Setup().distRoot.empty());

  // A run cancelled in its middle (the question answered Yes) changes nothing.
  Double_Click(tree, Item(tree, "big.vrp"));
  vrp::Setup().distRoot = t.dist + "/";
  std::string before = testsupport::ReadFile(ini);
  bool asked = false;
  wxTheApp->CallAfter([&] {
    // Queued behind the dialog's own start: it runs from inside the run's progress.
    wxTheApp->CallAfter([&] {
      wxWindow* progress = Current_Window();
      asked = Dialogs().busy != 0;
      wxTEST_DIALOG(Click(progress, kIdCancel), wxExpectModal<wxMessageDialog>(wxID_YES));
    });
  });
  Click(dialog, kIdApply);
  testsupport::PumpEvents(100);
  EXPECT_TRUE(asked);
  EXPECT_EQ(testsupport::ReadFile(ini), before);
  EXPECT_FALSE(Exists(t.inst + "/texmf/tex/big.bin"));
  EXPECT_FALSE(Exists(t.inst + "/.vrp-staging"));
  vrp::Run().abort = 0;

  // "Mark all documents to install": x.doc alone; the tree is filled anew.
  Show_Filter(4);
  int before4 = Count(tree);
  Click(dialog, kIdMarkDocuments);
  EXPECT_EQ(vrp::Index().packages[Package_Index("x.doc.vrp")].mark, 1);
  EXPECT_EQ(vrp::Index().packages[Package_Index("m.vrp")].mark, 0);
  EXPECT_EQ(Count(tree), before4 + 1);
  EXPECT_EQ(tree->GetItemState(Item(tree, "x.doc.vrp")), vrp::kImageChecked);
  // "Mark all packages to install": every other one.
  Click(dialog, kIdMarkPackages);
  EXPECT_EQ(vrp::Index().packages[Package_Index("m.vrp")].mark, 1);
  dialog->Destroy();
  testsupport::PumpEvents(50);
}

TEST(SetupWindows, ChooseAndProgress) {
  if (!Windows()) GTEST_SKIP() << "no virtual display";
  Tree t;
  vrp::Index().packages.clear();
  vrp::Reset_Groups();
  testsupport::WriteFile(t.inst + "/SETUP.INI", "[Info]\nVersion=11.8\n[Installed]\ndone.vrp=0.01,1\n");
  std::string control = t.dist + "/m.vrm+SETUP.INI";
  vrp::Add_Memory_Text(control,
                       "[Info]\nProduct=Test\nVersion=11.8\n[Groups]\nMain=\nExtra=\n[Main]\nCore=*base.vrp\n[Extra]\n"
                       "Fonts=fonts.vrp\nDone=done.vrp\n[FileInfo]\nbase.vrp=5,1.5,tex\nfonts.vrp=3,2.5,fonts\n"
                       "done.vrp=1,0.5,tex\n");
  vrp::Load_Group_Description(control);
  ASSERT_EQ(vrp::Group_Table().size(), 3u);
  wxDialog* dialog = New_Choose(nullptr);
  bool checked = false;
  wxTheApp->CallAfter([&] {
    auto* tree = static_cast<wxTreeCtrl*>(dialog->FindWindow(kIdTree));
    EXPECT_EQ(Count(tree), 2);  // Main and Extra, expanded
    EXPECT_EQ(Label(dialog, kIdRequired), "4.000 MiB");
    // The required group and the complete one keep their selection; Fonts loses its own.
    Double_Click(tree, Item(tree, "Core"));
    Double_Click(tree, Item(tree, "Done"));
    EXPECT_TRUE(vrp::Group_Table()[0].selected);
    EXPECT_TRUE(vrp::Group_Table()[2].selected);
    EXPECT_EQ(tree->GetItemState(Item(tree, "Done")), vrp::kImageChecked2);
    EXPECT_TRUE(tree->IsBold(Item(tree, "Core")));
    Double_Click(tree, Item(tree, "Fonts"));
    EXPECT_FALSE(vrp::Group_Table()[1].selected);
    EXPECT_EQ(tree->GetItemState(Item(tree, "Fonts")), vrp::kImageUnchecked);
    EXPECT_EQ(Label(dialog, kIdRequired), "1.500 MiB");
    dialog->FindWindow(kIdAvailable)->SetLabel("1.000 GiB");
    dialog->FindWindow(kIdDestination)->SetLabel("/opt/Varnel.TeX");
    dialog->FindWindow(kIdSource)->SetLabel("/media/cdrom/setup");
    Expect_Picture(dialog, "choose", t.base);
    checked = true;
    Click(dialog, kIdInstall);
  });
  EXPECT_EQ(dialog->ShowModal(), 1);
  EXPECT_TRUE(checked);
  EXPECT_DOUBLE_EQ(Dialogs().requiredMB, 1.5);
  dialog->Destroy();

  // Everything installed: "Nothing to do." and 0.
  for (auto& p : vrp::Index().packages) p.installed = p.revision;
  dialog = New_Choose(nullptr);
  wxTheApp->CallAfter([&] {
    wxTEST_DIALOG(Click(dialog, kIdInstall), wxExpectModal<wxMessageDialog>(wxID_OK));
  });
  EXPECT_EQ(dialog->ShowModal(), 0);
  dialog->Destroy();

  // The Progress dialog waiting for Start.
  Dialogs().autoStart = false;
  Dialogs().requiredMB = 0;
  dialog = New_Progress(nullptr);
  dialog->Show();
  EXPECT_EQ(Label(dialog, kIdRequired), "1.000 MiB") << "a required space of 0 shows as 1 MB";
  EXPECT_FALSE(dialog->FindWindow(kIdDestinationLabel)->IsShown());
  dialog->FindWindow(kIdAvailable)->SetLabel("1.000 GiB");
  dialog->FindWindow(kIdSource)->SetLabel("/media/cdrom/setup");
  Expect_Picture(dialog, "progress", t.base);
  dialog->Destroy();
  Dialogs().autoStart = true;
  testsupport::PumpEvents(50);
}

// Welcome: the destination's rule in the hint as it is typed, Next only for an acceptable folder,
// and the proposal again for the kind of installation.
TEST(SetupWindows, Welcome) {
  if (!Windows()) GTEST_SKIP() << "no virtual display";
  std::string base = Short_Temp();
  setupmode::Install_Mode& m = setupmode::Mode();
  m = setupmode::Install_Mode();
  m.admin = false;
  m.source = "/media/cdrom/";
  m.newVersion = 11.8;
  m.auxIni = base + "/m+SETUP.INI";
  vrp::Add_Memory_Text(m.auxIni, "[Info]\nProduct=Test\nVersion=11.8\nIssueDate=2026\n");
  setenv("HOME", base.c_str(), 1);
  wxDialog* dialog = New_Welcome(nullptr);
  dialog->Show();
  testsupport::PumpEvents(200);
  EXPECT_EQ(dialog->GetTitle(), "Installation of the Test 11.8 (2026) for Lgsigq HbV");
  EXPECT_EQ(Label(dialog, kIdWelcomeHint).rfind("Only single-user install possible.", 0), 0u);
  EXPECT_FALSE(dialog->FindWindow(kIdAllUsers)->IsEnabled());
  EXPECT_FALSE(dialog->FindWindow(kIdWin64)->IsShown());
  auto* field = static_cast<wxTextCtrl*>(dialog->FindWindow(kIdDestinationField));
  EXPECT_EQ(field->GetValue(), base + "/Varnel.TeX");
  // Typed with the keyboard into the field.
  field->SetFocus();
  field->SelectAll();
  testsupport::TypeText("/usr/TeX");
  testsupport::PumpEvents(100);
  EXPECT_EQ(field->GetValue(), "/usr/TeX");
  EXPECT_EQ(Label(dialog, kIdWelcomeHint).rfind("'/usr' system directory.", 0), 0u);
  EXPECT_FALSE(dialog->FindWindow(kIdInstall)->IsEnabled());
  field->SetValue(base + "/TeX");
  EXPECT_TRUE(dialog->FindWindow(kIdInstall)->IsEnabled());
  EXPECT_EQ(Label(dialog, kIdWelcomeHint).rfind("Only single-user install possible.", 0), 0u);
  mkdir((base + "/Varnel.TeX").c_str(), 0755);
  wxCommandEvent single(wxEVT_RADIOBUTTON, kIdSingleUser);
  dialog->FindWindow(kIdSingleUser)->GetEventHandler()->ProcessEvent(single);
  EXPECT_EQ(field->GetValue(), base + "/Varnel.11.8");
  field->ChangeValue("/opt/Varnel.TeX");
  dialog->FindWindow(kIdFree)->SetLabel("1.000 GiB");
  Expect_Picture(dialog, "welcome", base);
  dialog->Destroy();
  testsupport::PumpEvents(50);
  testsupport::RemoveTree(base);
}

// The download window while a download runs: made on the GUI thread, fed by the worker's posts,
// gone at the end; the file and its CRC-32 are the server's.
TEST(SetupWindows, DownloadWindow) {
  if (!Windows()) GTEST_SKIP() << "no virtual display";
  std::string base = Short_Temp(), www = base + "/www";
  mkdir(www.c_str(), 0755);
  std::string bytes;
  for (int i = 0; i < 4 << 20; i++) bytes += static_cast<char>(i * 131 + (i >> 9));
  testsupport::WriteFile(www + "/big.bin", bytes);
  vrptest::Server server(www);
  std::string name, transferred;
  bool seen = false;
  std::function<void()> look = [&] {
    for (wxWindow* w : wxTopLevelWindows) {
      if (w->GetLabel() != "Downloading Files from Internet") continue;
      seen = true;
      if (wxWindow* t = w->FindWindow(201)) name = t->GetLabel().utf8_str().data();
      if (wxWindow* t = w->FindWindow(202)) transferred = t->GetLabel().utf8_str().data();
    }
    if (!seen) wxTheApp->CallAfter(look);
  };
  wxTheApp->CallAfter(look);
  std::string file = base + "/out.bin";
  int status = vrp::WGet("-a -s" + std::to_string(bytes.size()) + " \"" + server.base + "/big.bin\" \"-o" + file + "\"");
  EXPECT_EQ(status, vrp::kWGetDone);
  EXPECT_TRUE(seen);
  EXPECT_EQ(name, "big.bin from 127.0.0.1:" + server.base.substr(server.base.rfind(':') + 1));
  EXPECT_EQ(testsupport::ReadFile(file), bytes);
  EXPECT_EQ(vrp::Download_CRC(), vrp::CRC32_Update(0, bytes.data(), bytes.size()));
  testsupport::PumpEvents(50);
  for (wxWindow* w : wxTopLevelWindows) EXPECT_NE(w->GetLabel(), "Downloading Files from Internet");
  testsupport::RemoveTree(base);
}

// The background window: a 1000-pixel client gets a 100-pixel title whose eight copies run in
// the greens 143 to 255 from (115, 31) to (108, 24), over a band of 150 pixels.
TEST(SetupWindows, Background) {
  if (!Windows()) GTEST_SKIP() << "no virtual display";
  wxFrame* frame = New_Background();
  frame->SetClientSize(1200, 1000);
  frame->Move(0, 0);
  frame->Show();
  testsupport::PumpEvents(300);
  frame->Raise();
  frame->Refresh();
  frame->Update();
  testsupport::PumpEvents(300);
  wxImage picture;
  ASSERT_TRUE(Screen_Picture(frame, picture));
  ASSERT_EQ(picture.GetHeight(), 1000);
  int greens[256] = {};
  int top = 1000, bottom = 0;
  for (int y = 0; y < 300; y++) {
    for (int x = 0; x < 1200; x++) {
      if (picture.GetRed(x, y) == 0 && picture.GetBlue(x, y) == 0) {
        int g = picture.GetGreen(x, y);
        greens[g]++;
        if (g == 255) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
    }
  }
  for (int i = 1; i <= 8; i++) EXPECT_GT(greens[16 * i + 127], 0) << "copy " << i;
  EXPECT_GE(top, 24);
  EXPECT_GT(bottom - top, 50) << "a title of about 100 pixels";
  EXPECT_LT(bottom - top, 110);
  std::string folder = Short_Temp();
  Expect_Picture(frame, "background", folder);
  testsupport::RemoveTree(folder);
  frame->Destroy();
  testsupport::PumpEvents(50);
}

// The program under the display: SIGTERM closes its open package manager, which ends with 0,
// and setup goes on and ends as after Cancel.  A SIGTERM that comes while the window is still
// being made stops the run, and the window that opens after it closes at once (it never waits
// for a user).
TEST(SetupWindows, TerminateClosesThePackageManager) {
  if (!Windows()) GTEST_SKIP() << "no virtual display";
  for (bool shownFirst : {true, false}) {
    SCOPED_TRACE(shownFirst ? "the window shown" : "at the log line");
    Tree t;
    std::string out;
    mkdir((t.inst + "/bin").c_str(), 0755);
    ASSERT_EQ(testsupport::Run({"/bin/cp", testsupport::InstallationTree() + "/bin/setup", t.inst + "/bin/"}, {}, &out), 0);
    std::string run = t.base + "/r";
    mkdir(run.c_str(), 0700);
    testsupport::Child child = testsupport::Start(
        {t.inst + "/bin/setup"},
        {"DISPLAY=" + testsupport::XDisplay(), "GTK_THEME=Adwaita", "XDG_RUNTIME_DIR=" + run, "ASAN_OPTIONS=detect_leaks=0",
         "APPDATA=" + t.base + "/p", "XDG_CACHE_HOME=" + t.base + "/c"},
        true);
    std::string log;
    for (int i = 0; i < 200 && log.find("Package Manager is started") == std::string::npos; i++) {
      usleep(20000);
      log = testsupport::ReadFile(t.inst + "/SETUP.LOG");
    }
    ASSERT_NE(log.find("Package Manager is started"), std::string::npos) << log;
    if (shownFirst) {
      // The package manager is open once its window is on the screen (building its list can
      // take a loaded machine a while after the log line).
      bool shown = false;
      for (int i = 0; i < 200 && !shown; i++) {
        std::string info;
        testsupport::Run({"/usr/bin/xwininfo", "-display", testsupport::XDisplay(), "-name", "Lgsigq HbV Package Manager"}, {},
                         &info);
        shown = info.find("IsViewable") != std::string::npos;
        if (!shown) usleep(50000);
      }
      ASSERT_TRUE(shown) << "the package manager's window did not show";
      usleep(200000);
    }
    kill(child.pid, SIGTERM);
    const int status = testsupport::Finish(child, &out);
    log = testsupport::ReadFile(t.inst + "/SETUP.LOG");
    if (shownFirst) {
      EXPECT_EQ(status, 0) << out;
      EXPECT_NE(log.find("Package Manager is closed(0)"), std::string::npos) << log;
    } else {
      EXPECT_TRUE(status == 0 || status == 143) << status << "\n" << out;
    }
  }
}

}  // namespace
