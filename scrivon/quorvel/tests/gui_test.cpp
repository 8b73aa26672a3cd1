// The editor's window in the test process, on the harness's virtual X server: the faces of the
// panel with Open, search and the add pane; type-ahead with the key events' own time stamps;
// the entry view (16 rows, crossref inheritance, label colours, the mandatory-field note); the
// tool states; the frame's geometry, tool size and keys; commands queued behind a running one;
// the citation reaching a stand-in caller; close and deactivation without changes; the entry,
// field, preamble, messages and string dialogs opened from their tools and keys, run modally and
// answered (their message boxes by a queue of answers), with their pictures against golden ones;
// real files edited through them, saved by closing and read back by bibtex.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/srchctrl.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toolbar.h>

#include "Parvex.h"
#include "ParvexTools.h"
#include "attach.h"
#include "gui.h"
#include "quorvel/command.h"
#include "quorvel/dialogs.h"
#include "quorvel/window.h"
#include "shell/forward.h"
#include "store.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

const char kIni[] =
    "[ImportEnvironment]\nHOME=HOME\n"
    "[TNS]\nIcon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n"
    "bib=$SELFAUTOPARENT/texmf/bibtex/bib//+.bib\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "[Common]\nTOOLSIZE=24\n"
    "[memory]\n";

bool Logged(const std::string& part, int level = -1) { return testsupport::StoreHas(part, level); }

std::string Text(const wxString& s) { return s.utf8_string(); }

class QuorvelWindow : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  std::string dir;
  MyFrame* frame = nullptr;

  void SetUp() override {
    inst = testsupport::AttachGuiInstallation("quorvel-gui", kIni);
    ASSERT_FALSE(inst.root.empty());
    ASSERT_TRUE(testsupport::StartGuiInProcess()) << "the GUI library does not start on the virtual display";
    delete wxConfigBase::Set(new wxFileConfig("Quorvel", "Varnel", inst.root + "/Quorvel.conf", "", wxCONFIG_USE_LOCAL_FILE));
    Set_Parser_Program(testsupport::InstallationTree() + "/bin/quorvel");
    Set_Program_Ini(testsupport::SourceTree() + "/scrivon/quorvel/data/quorvel.ini");
    App_State() = AppState();
    dir = inst.root + "/papers";
    fs::create_directories(dir);
    // Dialogs run modally with the next queued action done inside their run; one that no action
    // expects (the load messages of a file with warnings) is cancelled at once.
    Set_Dialog_Runner([this](wxDialog& d) {
      titles.push_back(Text(d.GetTitle()));
      if (actions.empty()) return static_cast<int>(wxID_CANCEL);
      auto act = actions.front();
      actions.pop_front();
      // The action once the modal run has shown and painted the dialog.
      wxTimer timer;
      timer.Bind(wxEVT_TIMER, [&d, act](wxTimerEvent&) {
        act(d);
        if (d.IsModal()) d.EndModal(kLeftOpen);
      });
      timer.StartOnce(250);
      int r = d.ShowModal();
      timer.Stop();
      results.push_back(r);
      return r;
    });
    // Message boxes answered from the queue (none queued: OK or No), each one kept.
    Set_Box_Answerer([this](const std::string& text, const std::string& caption, long style) {
      boxes.push_back(caption + ": " + text);
      if (!answers.empty()) {
        int a = answers.front();
        answers.pop_front();
        return a;
      }
      return static_cast<int>((style & wxYES_NO) ? wxID_NO : wxID_OK);
    });
  }
  void TearDown() override {
    Set_Dialog_Runner(nullptr);
    Set_Box_Answerer(nullptr);
    if (frame) {
      frame->Destroy();
      testsupport::PumpEvents(50);
    }
    delete wxConfigBase::Set(nullptr);
    testsupport::DetachInstallation(inst);
  }
  MyFrame* Open(const std::string& command) {
    frame = new MyFrame("Varnel Quorvel", command);
    frame->Show();
    testsupport::PumpEvents(100);
    return frame;
  }
  Quorvel* Panel() const { return frame->Panel(); }

  static constexpr int kLeftOpen = 9999;  // the dialog was still open after its action
  std::deque<std::function<void(wxDialog&)>> actions;
  std::vector<std::string> titles;
  std::vector<int> results;
  std::deque<int> answers;
  std::vector<std::string> boxes;

  std::string Write(const std::string& name, const std::string& text) {
    testsupport::WriteFile(dir + "/" + name, text);
    return dir + "/" + name;
  }
  void Select(int row) {
    Panel()->List()->SetSelection(row);
    Panel()->Show_Selected();
  }
  int Row_Of(const std::string& key) {
    const auto& items = Panel()->List()->Items();
    for (size_t i = 0; i < items.size(); i++)
      if (items[i].Entry->Key == key) return static_cast<int>(i);
    return -1;
  }
  int Shown_Rows() {
    int n = 0;
    while (n < kFieldRows && Panel()->Field_Label(n)->IsShown()) ++n;
    return n;
  }
  // A key as the frame's key table sees it (the character hook), then its queued command.
  void Press_Key(int code, int mods = 0) {
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = code;
    key.m_altDown = (mods & wxMOD_ALT) != 0;
    key.m_controlDown = (mods & wxMOD_CONTROL) != 0;
    key.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(key);
    testsupport::PumpEvents(50);
  }
  // A click on a toolbar tool.
  void Tool(int id) {
    wxCommandEvent click(wxEVT_TOOL, id);
    click.SetEventObject(frame->Tools());
    frame->GetEventHandler()->ProcessEvent(click);
    testsupport::PumpEvents(30);
  }
  void Button(wxWindow* button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    testsupport::PumpEvents(30);
  }
  static void Press(wxDialog& d, int id) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(d.FindWindow(id));
    d.GetEventHandler()->ProcessEvent(click);
  }
  // The dialog's picture against tests/golden/quorvel-NAME.png (VARNEL_UPDATE_GOLDEN writes it),
  // drawn by the toolkit into memory (the screen of a nested modal run is not always current).
  void Picture(wxDialog& d, const std::string& name) {
    testsupport::PumpEvents(50);
    // The toolkit's own calls, found in the process (the GUI library has loaded them).
    using Size = int (*)(void*);
    using Make = void* (*)(int, int, int);
    using Cr = void* (*)(void*);
    using Draw = void (*)(void*, void*);
    using One = void (*)(void*);
    using Data = unsigned char* (*)(void*);
    using Stride = int (*)(void*);
    auto width_of = reinterpret_cast<Size>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_width"));
    auto height_of = reinterpret_cast<Size>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_height"));
    auto make = reinterpret_cast<Make>(dlsym(RTLD_DEFAULT, "cairo_image_surface_create"));
    auto create = reinterpret_cast<Cr>(dlsym(RTLD_DEFAULT, "cairo_create"));
    auto draw = reinterpret_cast<Draw>(dlsym(RTLD_DEFAULT, "gtk_widget_draw"));
    auto end = reinterpret_cast<One>(dlsym(RTLD_DEFAULT, "cairo_destroy"));
    auto flush = reinterpret_cast<One>(dlsym(RTLD_DEFAULT, "cairo_surface_flush"));
    auto data_of = reinterpret_cast<Data>(dlsym(RTLD_DEFAULT, "cairo_image_surface_get_data"));
    auto stride_of = reinterpret_cast<Stride>(dlsym(RTLD_DEFAULT, "cairo_image_surface_get_stride"));
    auto free_surface = reinterpret_cast<One>(dlsym(RTLD_DEFAULT, "cairo_surface_destroy"));
    ASSERT_TRUE(width_of && height_of && make && create && draw && end && flush && data_of && stride_of && free_surface);
    void* widget = d.GetHandle();
    ASSERT_TRUE(widget) << name;
    const int width = width_of(widget), height = height_of(widget);
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    void* surface = make(1 /* RGB24 */, width, height);
    void* cr = create(surface);
    draw(widget, cr);
    end(cr);
    flush(surface);
    const unsigned char* data = data_of(surface);
    const int stride = stride_of(surface);
    wxImage picture(width, height);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) {
        uint32_t p = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
        picture.SetRGB(x, y, (p >> 16) & 255, (p >> 8) & 255, p & 255);
      }
    free_surface(surface);
    std::string png = inst.root + "/" + name + ".png";
    std::string golden = testsupport::SourceTree() + "/scrivon/quorvel/tests/golden/quorvel-" + name + ".png";
    ASSERT_TRUE(picture.SaveFile(png, wxBITMAP_TYPE_PNG));
    if (getenv("VARNEL_UPDATE_GOLDEN")) {
      fs::create_directories(fs::path(golden).parent_path());
      fs::copy_file(png, golden, fs::copy_options::overwrite_existing);
    }
    std::string report;
    EXPECT_TRUE(testsupport::SamePicture(png, golden, &report)) << name << ": " << report;
  }
  std::string Last_Box() const { return boxes.empty() ? std::string() : boxes.back(); }
};

TEST_F(QuorvelWindow, FacesOpenSearchAndTheAddPane) {
  Open("");
  EXPECT_STREQ(Panel()->Face(), "open");
  EXPECT_EQ(Text(frame->GetStatusBar()->GetStatusText(0)), "There are 0 bibliography entries in 0 BIB files.");
  std::string xampl = Write("xampl.bib", testsupport::ReadFile("/usr/share/texlive/texmf-dist/bibtex/bib/base/xampl.bib"));
  Panel()->Run_Command("\"" + xampl + "\"");  // as Open runs the chosen file
  EXPECT_STREQ(Panel()->Face(), "entry");
  EXPECT_EQ(Panel()->List()->GetSelection(), 0);
  ASSERT_TRUE(Panel()->Model.Current.Entry);
  EXPECT_EQ(Panel()->Model.Current.Entry->Key, "article-crossref");
  EXPECT_EQ(Text(Panel()->File_Label()->GetLabel()), xampl);
  size_t all = Panel()->List()->GetItemCount();

  frame->Search()->SetValue("Aamport");  // as typed: the search box's text events
  testsupport::PumpEvents(50);
  EXPECT_LT(Panel()->List()->GetItemCount(), all);
  EXPECT_GT(Panel()->List()->GetItemCount(), 0u);
  EXPECT_TRUE(Logged("Quorvel: INFO: Quorvel::OnSearch Aamport", 3));
  frame->Search()->SetValue("no entry holds this");
  testsupport::PumpEvents(50);
  EXPECT_EQ(Panel()->List()->GetItemCount(), 0u);
  EXPECT_STREQ(Panel()->Face(), "add");
  frame->Search()->SetValue("");
  testsupport::PumpEvents(50);
  EXPECT_EQ(Panel()->List()->GetItemCount(), all);
  EXPECT_STREQ(Panel()->Face(), "entry");

  // A text event from another control is no search.
  wxCommandEvent stray(wxEVT_TEXT, kIdFind);
  stray.SetEventObject(Panel()->Field_Value(0));
  Panel()->GetEventHandler()->ProcessEvent(stray);
  EXPECT_TRUE(Logged("Quorvel: ERROR: Quorvel::OnSearch Uknown source", 5));

  Panel()->Run_Command("");
  EXPECT_FALSE(frame->Tools()->GetToolEnabled(kIdEditEntry)) << "no entry left to edit";
  EXPECT_STREQ(Panel()->Face(), "open");
  EXPECT_EQ(Panel()->List()->GetItemCount(), 0u);
  EXPECT_EQ(Panel()->Model.Current.Entry, nullptr);
}

wxKeyEvent Key(wxChar c, long time, int modifiers = 0) {
  wxKeyEvent e(wxEVT_CHAR);
  e.m_uniChar = c;
  e.m_keyCode = c;
  e.SetTimestamp(time);
  e.m_controlDown = modifiers & wxMOD_CONTROL;
  e.m_altDown = modifiers & wxMOD_ALT;
  return e;
}

TEST_F(QuorvelWindow, TypeAheadWithTheKeysOwnTimeStamps) {
  std::string keys[] = {"alpha", "Smz", "sMith", "mars", "moon", std::string(40, 'q')};
  std::string text;
  for (const std::string& k : keys) text += "@misc{" + k + ", title={T}}\n";
  Open("\"" + Write("keys.bib", text) + "\"");
  QListBox* list = Panel()->List();
  auto type = [&](wxChar c, long t, int mods = 0) {
    wxKeyEvent e = Key(c, t, mods);
    e.SetEventObject(list);
    list->GetEventHandler()->ProcessEvent(e);
    testsupport::PumpEvents(10);
  };
  type('s', 10000);
  EXPECT_EQ(list->GetSelection(), Row_Of("sMith")) << "rows sort as alpha, mars, moon, qqq, sMith, Smz";
  type('m', 10600);  // within one second
  EXPECT_EQ(list->GetSelection(), Row_Of("sMith"));
  EXPECT_EQ(list->Prefix(), "sm");
  EXPECT_EQ(Panel()->Model.Current.Entry->Key, "sMith") << "the panel shows the selected entry";
  type('z', 11000);
  EXPECT_EQ(list->GetSelection(), Row_Of("Smz"));
  type('x', 11500);  // no match: the bell, the shorter prefix, the selection kept
  EXPECT_EQ(list->GetSelection(), Row_Of("Smz"));
  EXPECT_EQ(list->Prefix(), "smz");
  EXPECT_EQ(Text(frame->GetStatusBar()->GetStatusText(0)), "smz");
  type('m', 12700);  // 1.2 seconds later: a new prefix
  EXPECT_EQ(list->Prefix(), "m");
  EXPECT_EQ(list->GetSelection(), Row_Of("mars"));
  // A click between two keys starts a new prefix too.
  type('s', 13000);
  list->SetSelection(Row_Of("alpha"));
  type('m', 13100);
  EXPECT_EQ(list->Prefix(), "m");
  EXPECT_EQ(list->GetSelection(), Row_Of("mars"));
  // The 31st character starts a new prefix of its own.
  long t = 20000;
  for (int i = 0; i < 30; i++) type('q', t += 100);
  EXPECT_EQ(list->Prefix(), std::string(30, 'q'));
  type('q', t += 100);
  EXPECT_EQ(list->Prefix(), "q");
  // A modifier passes the key on and ends the prefix.
  type('m', t += 100, wxMOD_CONTROL);
  EXPECT_EQ(list->Prefix(), "");
  EXPECT_TRUE(Logged("Quorvel: INFO: QListBox:OnChar Key=113(q), Time=", 2));
}

TEST_F(QuorvelWindow, EntryViewRowsAndCrossrefInheritance) {
  std::string big = "@misc{big, crossref={parent}";
  for (int i = 1; i <= 19; i++) big += ", f" + std::to_string(i) + "={v" + std::to_string(i) + "}";
  std::string child = "@book{child, crossref={Parent}, title={Own title}}\n";
  std::string parent = "@book{parent, title={P title}";
  for (int i = 1; i <= 20; i++) parent += ", p" + std::to_string(i) + "={w" + std::to_string(i) + "}";
  std::string text = "@book{early, title={E}}\n" + big + "}\n" + child + parent + "}\n@misc{late, crossref={early}, note={n}}\n";
  Open("\"" + Write("x.bib", text) + "\"");

  Select(Row_Of("big"));
  EXPECT_EQ(Shown_Rows(), 16);
  EXPECT_EQ(Text(Panel()->Field_Label(0)->GetLabel()), "crossref");
  EXPECT_EQ(Text(Panel()->Field_Label(15)->GetLabel()), "f15");
  EXPECT_EQ(Text(Panel()->Field_Value(15)->GetValue()), "v15");

  Select(Row_Of("child"));
  EXPECT_EQ(Shown_Rows(), 16);
  EXPECT_EQ(Panel()->Model.Crossref_Parent, &Panel()->Model.Files[0]->Entries[3]) << "the key compared without case";
  EXPECT_EQ(Panel()->Field_Kind(0), RowKind::Crossref);
  EXPECT_FALSE(Panel()->Field_Button(0)->IsShown()) << "a found parent: no delete button for crossref";
  EXPECT_EQ(Panel()->Field_Kind(1), RowKind::Own);
  EXPECT_EQ(Text(Panel()->Field_Value(1)->GetValue()), "Own title");
  EXPECT_EQ(Panel()->Field_Kind(2), RowKind::Inherited);
  EXPECT_EQ(Text(Panel()->Field_Label(2)->GetLabel()), "p1") << "the parent's title is the child's own";
  EXPECT_EQ(Text(Panel()->Field_Label(15)->GetLabel()), "p14");
  EXPECT_FALSE(Panel()->Field_Value(2)->IsEnabled());
  EXPECT_FALSE(Panel()->Field_Button(2)->IsEnabled());

  Select(Row_Of("late"));  // crossref to an entry before it: no parent
  EXPECT_EQ(Panel()->Model.Crossref_Parent, nullptr);
  EXPECT_EQ(Shown_Rows(), 2);
  EXPECT_TRUE(Panel()->Field_Button(0)->IsShown());
  EXPECT_FALSE(Panel()->Field_Value(0)->IsEnabled());
  EXPECT_FALSE(Panel()->Field_Value(1)->IsEnabled()) << "list mode";
}

TEST_F(QuorvelWindow, LabelColoursAndTheMandatoryNote) {
  std::string text =
      "@article{colours, crossref={x}, author={A}, volume={1}, keywords={k}}\n"
      "@article{one, author={A}, title={T}, journal={J}}\n"
      "@article{two, author={A}, title={T}}\n"
      "@article{three, author={A}}\n";
  Open("\"" + Write("c.bib", text) + "\"");
  Select(Row_Of("colours"));
  wxColour expect[] = {{128, 0, 0}, {0, 0, 128}, {0, 0, 255}, {0, 128, 0}};
  for (int i = 0; i < 4; i++) EXPECT_EQ(Panel()->Field_Label(i)->GetForegroundColour(), expect[i]) << i;
  EXPECT_FALSE(Panel()->Mandatory_Note()->IsShown()) << "list mode";

  Panel()->Model.Edit_Mode = 1;  // as the edit command leaves it
  struct Case {
    const char* key;
    const char* note;
    const char* proposed;
  } cases[] = {
      {"one", "There is missed mandatory field: `year'.", "year"},
      {"two", "There are missed mandatory fields: `journal' and `year'.", "journal"},
      {"three", "There are missed mandatory fields: `title', `journal', and `year'.", "title"},
  };
  for (const Case& c : cases) {
    Select(Row_Of(c.key));
    EXPECT_TRUE(Panel()->Mandatory_Note()->IsShown());
    EXPECT_EQ(Text(Panel()->Mandatory_Note()->GetLabel()), c.note) << c.key;
    EXPECT_EQ(Text(Panel()->Add_Field_Combo()->GetStringSelection()), c.proposed) << c.key;
  }
  EXPECT_TRUE(Panel()->Type_Choice()->IsEnabled());
  EXPECT_TRUE(Panel()->Field_Value(0)->IsEnabled());
  Panel()->Update_Help();
  EXPECT_NE(Text(Panel()->Help_Text()->GetValue()).find("`article' entry is for An article from a journal or magazine"), std::string::npos);
  Panel()->Model.Edit_Mode = 0;
}

TEST_F(QuorvelWindow, AlternativeFieldsInTheNote) {
  std::string ini = dir + "/alt.ini";
  testsupport::WriteFile(ini, "[paper]\nauthor=*editor\neditor=*author\ntitle=*\nyear=*\n");
  Set_Program_Ini(ini);
  Open("\"" + Write("p.bib", "@paper{p1, title={T}}\n@paper{p2, author={A}, editor={E}, title={T}, year={Y}}\n") + "\"");
  Panel()->Model.Edit_Mode = 1;
  Select(Row_Of("p1"));
  EXPECT_EQ(Text(Panel()->Mandatory_Note()->GetLabel()), "There are missed mandatory fields: `author'/`editor' and `year'.");
  EXPECT_EQ(Text(Panel()->Add_Field_Combo()->GetStringSelection()), "author");
  Select(Row_Of("p2"));
  EXPECT_EQ(Text(Panel()->Mandatory_Note()->GetLabel()), "");
  EXPECT_EQ(Panel()->Add_Field_Combo()->GetCount(), 0u);
  Panel()->Update_Help();
  EXPECT_NE(Text(Panel()->Help_Text()->GetValue()).find("`paper' entry is for Custom Entry Type"), std::string::npos);
  Panel()->Model.Edit_Mode = 0;
}

TEST_F(QuorvelWindow, ToolStatesWithAReadOnlyFile) {
  std::string good = Write("good.bib", "@misc{g, title={x}}\n");
  std::string bad = Write("bad.bib", "@book{,title={x}}\n@misc{b, title={y}}\n");  // a parser error: read-only
  App_State().Caller_Service = "Editor";  // a caller: the \cite tool works
  Open("\"" + good + "\" \"" + bad + "\"");
  wxToolBar* tools = frame->Tools();
  EXPECT_TRUE(tools->FindById(kIdMessages)) << "a file had parser errors";
  EXPECT_TRUE(tools->GetToolEnabled(kIdCite));
  EXPECT_FALSE(tools->GetToolEnabled(kIdSave));
  Select(Row_Of("b"));
  for (int id : {kIdEditEntry, kIdRemoveEntry, kIdRenameEntry}) EXPECT_FALSE(tools->GetToolEnabled(id)) << id;
  EXPECT_TRUE(tools->GetToolEnabled(kIdNewEntry)) << "another file may take a new entry";
  Select(Row_Of("g"));
  for (int id : {kIdEditEntry, kIdRemoveEntry, kIdRenameEntry, kIdNewEntry}) EXPECT_TRUE(tools->GetToolEnabled(id)) << id;
  Panel()->SetModified(0);
  EXPECT_TRUE(tools->GetToolEnabled(kIdSave));
  Panel()->SetModified(7);
  EXPECT_TRUE(Logged("Quorvel: SetModified-ERROR - wrong file index  7 out of 0..2"));
  Panel()->Model.Files[0]->Modified = 0;
}

TEST_F(QuorvelWindow, GeometryToolSizeAndKeys) {
  wxRect screen(0, 0, 1920, 1040);
  EXPECT_EQ(Frame_Geometry(wxRect(50, 50, 500, 400), screen), wxRect(50, 50, 800, 600));
  EXPECT_EQ(Frame_Geometry(wxRect(1500, 700, 900, 700), screen), wxRect(1020, 340, 900, 700));
  EXPECT_EQ(Frame_Geometry(wxRect(-5, -9, 3000, 2000), screen), wxRect(0, 0, 1920, 1040));
  EXPECT_EQ(Tool_Size("24"), 28);
  EXPECT_EQ(Tool_Size("16"), 16);
  EXPECT_EQ(Tool_Size(nullptr), 16);
  EXPECT_EQ(Tool_Size("big"), 16);

  wxConfigBase::Get()->Write("/MainWindow/w", 500L);
  wxConfigBase::Get()->Write("/MainWindow/x", 5000L);
  Open("");
  EXPECT_EQ(frame->ToolSize(), 28);
  EXPECT_EQ(frame->Tools()->GetToolBitmapSize(), wxSize(28, 28));
  wxRect r = frame->GetRect();
  EXPECT_EQ(r.width, frame->FromDIP(800));
  EXPECT_LE(r.GetRight(), 1920);
  EXPECT_GE(r.GetRight(), 1900) << "moved back to end at the screen's edge";

  struct Case {
    int key, mods, list, edit;
  } cases[] = {
      {WXK_TAB, 0, kIdEditEntry, 0},           {WXK_TAB, wxMOD_SHIFT, kIdEditEntry, 0}, {WXK_RETURN, 0, kIdCite, kIdCite},
      {'d', wxMOD_ALT, kIdRemoveEntry, kIdRemoveField}, {'D', 0, 0, 0},                  {'A', wxMOD_CONTROL, kIdNewEntry, kIdNewField},
      {WXK_ESCAPE, 0, kIdEditEntry, kIdDone},  {'m', wxMOD_ALT | wxMOD_SHIFT, kIdMessages, kIdMessages},
  };
  for (const Case& c : cases) {
    Panel()->Model.Edit_Mode = 0;
    EXPECT_EQ(frame->Key_Command(c.key, c.mods), c.list) << c.key;
    Panel()->Model.Edit_Mode = 1;
    EXPECT_EQ(frame->Key_Command(c.key, c.mods), c.edit) << c.key;
  }
  Panel()->Model.Edit_Mode = 0;
}

TEST_F(QuorvelWindow, TypesOfLaterFilesJoinTheChoiceAndCommandsWaitForTheRunningOne) {
  std::string first = Write("first.bib", "@article{a1, title={x}}\n");
  std::string later = Write("later.bib", "@patent{pat, title={y}}\n");
  Open("\"" + first + "\"");
  Panel()->Run_Command("\"" + first + "\" \"" + later + "\"");
  Select(Row_Of("pat"));
  EXPECT_EQ(Text(Panel()->Type_Choice()->GetStringSelection()), "patent");

  // A command that arrives while a running one shows its box waits for it.
  platform::FileLock other;
  std::string locked = Write("locked.bib", "@misc{l, title={z}}\n");
  ASSERT_TRUE(other.Take(locked));
  std::string third = Write("third.bib", "@misc{t3, title={z}}\n");
  bool boxShown = false;
  Panel()->Model.Hooks.WarningBox = [&](const std::string&, const std::string&) {
    boxShown = true;
    Execute_Command(frame, "\"" + third + "\"");
  };
  Panel()->Run_Command("\"" + first + "\" \"" + locked + "\"");
  EXPECT_TRUE(boxShown);
  ASSERT_EQ(Panel()->Model.File_Count(), 1) << "not run inside the box";
  EXPECT_EQ(Panel()->Model.Files[0]->Path, first);
  testsupport::PumpEvents(200);
  ASSERT_EQ(Panel()->Model.File_Count(), 1);
  EXPECT_EQ(Panel()->Model.Files[0]->Path, third) << "run once the first had ended";
}

TEST_F(QuorvelWindow, CloseAndDeactivationWithoutChangesWriteNothing) {
  std::string path = Write("keep.bib", "@misc{k,   title = {odd   layout}}\n");
  Open("\"" + path + "\"");
  EXPECT_EQ(SaveAll(Panel()->Model), 0) << "as the deactivation does";
  frame->Close(true);
  testsupport::PumpEvents(100);
  frame = nullptr;
  EXPECT_EQ(testsupport::ReadFile(path), "@misc{k,   title = {odd   layout}}\n");
  int files = 0;
  for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1) << "no backup either";
  long w = 0;
  EXPECT_TRUE(wxConfigBase::Get()->Read("/MainWindow/w", &w)) << "the geometry is stored";
  EXPECT_TRUE(wxConfigBase::Get()->Read("/MainWindow/Splitter", &w));
}

// Three large files of TeX Live's beebe folder: the list has a row for every entry that bibtex
// reads, repeated keys included (bibtex keeps the first and reports the others).
TEST_F(QuorvelWindow, RealFilesListEveryEntryBibtexReads) {
  const std::string beebe = "/usr/share/texlive/texmf-dist/bibtex/bib/beebe";
  if (!fs::exists(beebe + "/typeset.bib")) GTEST_SKIP() << "no " << beebe;
  std::string command;
  for (const char* name : {"typeset", "font", "texbook3"}) {
    fs::copy_file(beebe + "/" + name + ".bib", dir + "/" + name + ".bib");
    command += dir + "/" + name + " ";
  }
  testsupport::WriteFile(dir + "/count.bst",
                         "ENTRY {}{}{}\nINTEGERS {n}\nFUNCTION {init} { #0 'n := }\nFUNCTION {count} { n #1 + 'n := }\n"
                         "FUNCTION {show} { \"ENTRIES \" n int.to.str$ * top$ }\nREAD\nEXECUTE {init}\nITERATE {count}\nEXECUTE {show}\n");
  testsupport::WriteFile(dir + "/all.aux", "\\citation{*}\n\\bibstyle{count}\n\\bibdata{typeset,font,texbook3}\n");
  std::string out;
  testsupport::Run({"/bin/sh", "-c", "cd '" + dir + "' && bibtex -terse all"}, {}, &out);
  size_t at = out.find("ENTRIES ");
  ASSERT_NE(at, std::string::npos) << out;
  size_t read = std::stoul(out.substr(at + 8));
  std::string blg = testsupport::ReadFile(dir + "/all.blg");
  size_t repeated = 0;
  for (size_t p = blg.find("Repeated entry"); p != std::string::npos; p = blg.find("Repeated entry", p + 1)) ++repeated;
  Open(command);
  EXPECT_EQ(Panel()->List()->GetItemCount(), read + repeated) << read << " read, " << repeated << " repeated";
  EXPECT_EQ(Text(frame->GetStatusBar()->GetStatusText(0)),
            "There are " + std::to_string(read + repeated) + " bibliography entries in 3 BIB files.");
  EXPECT_STREQ(Panel()->Face(), "entry");
  // typeset.bib has parser warnings: the Messages tool is there.
  EXPECT_GT(Panel()->Model.Files[0]->WarningCount, 0);
  EXPECT_TRUE(frame->Tools()->FindById(kIdMessages));
}

TEST_F(QuorvelWindow, HelpStartsTheOrganiserWithItsKeyword) {
  Open("");
  wxCommandEvent help(wxEVT_MENU, kIdHelp);
  frame->GetEventHandler()->ProcessEvent(help);
  EXPECT_TRUE(Logged("Quorvel: ERROR: MyFrame::OnHelp Can't find <Program>docurra"));
  // A stand-in organiser that notes its arguments.
  std::string noted = inst.root + "/help-args";
  testsupport::WriteFile(inst.bin + "/docurra", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + noted + "'\n");
  fs::permissions(inst.bin + "/docurra", fs::perms::owner_all);
  TNSFind("!Finish");
  frame->GetEventHandler()->ProcessEvent(help);
  for (int i = 0; i < 100 && (!fs::exists(noted) || testsupport::ReadFile(noted).empty()); i++) testsupport::PumpEvents(20);
  EXPECT_EQ(testsupport::ReadFile(noted), ".VRL.Quorvel|");
  EXPECT_TRUE(Logged("Quorvel: INFO: Running \"" + inst.bin + "/docurra\" .VRL.Quorvel"));
}

TEST_F(QuorvelWindow, TheCitationReachesTheCallersService) {
  fs::copy_file(testsupport::TestBinTree() + "/forward_standin", inst.bin + "/forward_standin");
  testsupport::Child standin = testsupport::Start({inst.bin + "/forward_standin", "EditorStandIn", "", "0"}, testsupport::GuiEnvironment(&inst), false);
  std::string line;
  ASSERT_TRUE(testsupport::ReadLine(standin, line));
  EXPECT_EQ(line, "locked");
  ASSERT_TRUE(testsupport::ReadLine(standin, line));
  ASSERT_EQ(line, "ready");

  ForwardTarget target;
  target.key = TNSToolCacheKey();
  Forward_SetTarget(target);
  Open("\"" + Write("cite.bib", "@misc{knuth, title={T}}\n") + "\" -w4242/EditorStandIn");
  ASSERT_TRUE(Panel()->Model.Current.Entry);
  Panel()->Model.Current.Entry->Key = "a(b)\\c";  // a key as typed
  wxKeyEvent enter(wxEVT_CHAR_HOOK);
  enter.m_keyCode = WXK_RETURN;
  enter.SetEventObject(frame);
  frame->GetEventHandler()->ProcessEvent(enter);
  testsupport::PumpEvents(300);
  struct pollfd p = {standin.outFd, POLLIN, 0};
  ASSERT_GT(poll(&p, 1, 5000), 0);
  ASSERT_TRUE(testsupport::ReadLine(standin, line));
  ASSERT_EQ(line.rfind("EXEC ", 0), 0u) << line;
  EXPECT_EQ(testsupport::Unhex(line.substr(line.rfind(' ') + 1)), "-s (a\\(b\\)\\\\c) ...InsCite");
  EXPECT_TRUE(Logged("Quorvel: Pass* -s (a\\(b\\)\\\\c) ...InsCite"));

  // Without a caller Enter sends nothing.
  Panel()->Run_Command("\"" + dir + "/cite.bib\" -w0/EditorStandIn");
  frame->GetEventHandler()->ProcessEvent(enter);
  testsupport::PumpEvents(300);
  EXPECT_EQ(poll(&p, 1, 500), 0) << "nothing more arrived";
  kill(standin.pid, SIGTERM);
  testsupport::Finish(standin, nullptr);
}


// The entry commands through their dialogs, opened from tools and keys: a new entry (keys with a
// blank and with a comma, duplicates here and in another file, a crossref child, Cancel and the
// close box), a rename (refusals, crossref fixed before it only), a removal (refused while an
// earlier entry names it, the last and the only entry), two files of the same base name kept
// apart, and the refusals of a read-only file.
TEST_F(QuorvelWindow, EntryCommandsThroughTheirDialogs) {
  fs::create_directories(dir + "/a");
  fs::create_directories(dir + "/b");
  std::string a = dir + "/a/refs.bib", b = dir + "/b/refs.bib";
  testsupport::WriteFile(a, "@inproceedings{before, crossref={smith84}, title={B}}\n@book{smith84, title={T}, author={S}, "
                            "publisher={P}, year=1984}\n@inproceedings{after, crossref={smith84}, title={A}}\n");
  testsupport::WriteFile(b, "@misc{other, note={n}}\n");
  std::string ro = Write("ro.bib", "@book{,title={x}}\n@misc{locked, title={y}}\n");
  Open("\"" + a + "\" \"" + b + "\" \"" + ro + "\"");
  titles.clear();  // the load messages of the read-only file, cancelled
  ASSERT_EQ(Panel()->Model.File_Count(), 3);
  const std::string aBefore = testsupport::ReadFile(a);

  // Alt+A opens the new-entry dialog: the file choice lists the two writable files with the
  // current entry's file chosen; Cancel and the close box change nothing.
  Select(Row_Of("other"));
  actions.push_back([&](wxDialog& d) {
    auto* n = dynamic_cast<Quorvel_NewEntry*>(&d);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->File_Choice->GetCount(), 2u);
    EXPECT_EQ(n->File_Choice->GetSelection(), 1);
    EXPECT_EQ(n->File_Indexes, (std::vector<int>{0, 1}));
    EXPECT_EQ(Text(n->Type_Choice->GetStringSelection()), "misc");
    EXPECT_TRUE(n->Crossref_Box->IsEnabled());
    EXPECT_FALSE(n->Crossref_Box->GetValue());
    EXPECT_EQ(wxWindow::FindFocus(), n->Key_Text);
    Picture(d, "newentry");
    n->Key_Text->SetValue("ignored");
    Press(d, wxID_CANCEL);
  });
  actions.push_back([&](wxDialog& d) { d.Close(); });
  Press_Key('a', wxMOD_ALT);
  Tool(kIdNewEntry);
  EXPECT_EQ(titles, (std::vector<std::string>{"Creating New Bibliography Entry", "Creating New Bibliography Entry"}));
  EXPECT_EQ(results, (std::vector<int>{wxID_CANCEL, wxID_CANCEL}));
  EXPECT_EQ(Row_Of("ignored"), -1);

  // Into the first refs.bib (by its item, not its name): "Knuth 84" loses its blank; "Knuth,84"
  // asks first, then a second OK stores the cleaned key; a key of this file in other case is
  // refused; a key of the other file asks, and No keeps the dialog.
  Select(Row_Of("smith84"));
  actions.push_back([&](wxDialog& d) {
    auto* n = dynamic_cast<Quorvel_NewEntry*>(&d);
    n->Type_Choice->SetStringSelection("article");
    n->Key_Text->SetValue("SMITH84");
    Press(d, wxID_OK);
    EXPECT_TRUE(d.IsModal());
    EXPECT_EQ(Last_Box(), "Adding New Entry: Specified Key is already present in the BIB file.");
    n->Key_Text->SetValue("");
    Press(d, wxID_OK);
    EXPECT_EQ(Last_Box(), "Adding New Entry: Please enter key of the new bibliography entry.");
    n->Key_Text->SetValue("Other");
    Press(d, wxID_OK);  // answered No
    EXPECT_NE(Last_Box().find("present in another BIB files"), std::string::npos);
    EXPECT_TRUE(d.IsModal());
    n->Key_Text->SetValue("Knuth,84");
    Press(d, wxID_OK);
    EXPECT_EQ(Last_Box(), "Adding New Entry: The key includes invalid characters.\nWe will remove them from key and continue.");
    EXPECT_EQ(Text(n->Key_Text->GetValue()), "Knuth84");
    EXPECT_TRUE(d.IsModal());
    Press(d, wxID_OK);
  });
  Tool(kIdNewEntry);
  EXPECT_EQ(results.back(), wxID_OK);
  ASSERT_TRUE(Panel()->Model.Current.Entry);
  EXPECT_EQ(Panel()->Model.Current.Entry->Key, "Knuth84");
  EXPECT_EQ(Panel()->Model.Current.FileIndex, 0);
  EXPECT_EQ(Panel()->Model.Files[0]->Entries.front().Key, "Knuth84");
  EXPECT_EQ(Panel()->Shown_Rows(), 4) << "the article's mandatory fields";
  EXPECT_TRUE(frame->Tools()->GetToolEnabled(kIdSave));

  // A duplicate of the other file's key after Yes, typed with a blank.
  answers = {wxID_YES};
  actions.push_back([&](wxDialog& d) {
    dynamic_cast<Quorvel_NewEntry*>(&d)->Key_Text->SetValue("oth er");
    Press(d, wxID_OK);
  });
  Tool(kIdNewEntry);
  EXPECT_EQ(Panel()->Model.Files[0]->Entries.front().Key, "other");

  // A crossref child of smith84: its one field names the parent, whose fields it shows inherited.
  Select(Row_Of("smith84"));
  actions.push_back([&](wxDialog& d) {
    auto* n = dynamic_cast<Quorvel_NewEntry*>(&d);
    n->Key_Text->SetValue("child");
    n->Crossref_Box->SetValue(true);
    Press(d, wxID_OK);
  });
  Press_Key('A', wxMOD_CONTROL);
  ASSERT_EQ(Panel()->Model.Current.Entry->Key, "child");
  ASSERT_EQ(Panel()->Model.Current.Entry->Fields.size(), 1u);
  EXPECT_EQ(Panel()->Model.Current.Entry->Fields[0].Value, "smith84");
  EXPECT_EQ(Panel()->Field_Kind(1), RowKind::Inherited);
  // A current entry with a crossref: the box is off.
  actions.push_back([&](wxDialog& d) {
    EXPECT_FALSE(dynamic_cast<Quorvel_NewEntry*>(&d)->Crossref_Box->IsEnabled());
    Press(d, wxID_CANCEL);
  });
  Tool(kIdNewEntry);

  // Rename smith84: its own key and a change of case stay open, the rename fixes "before" only.
  Select(Row_Of("smith84"));
  boxes.clear();
  actions.push_back([&](wxDialog& d) {
    auto* r = dynamic_cast<Quorvel_RenameEntry*>(&d);
    ASSERT_TRUE(r);
    EXPECT_EQ(Text(r->Key_Text->GetValue()), "smith84");
    EXPECT_FALSE(r->File_Choice->IsEnabled());
    EXPECT_FALSE(r->Type_Choice->IsEnabled());
    EXPECT_EQ(Text(r->File_Choice->GetStringSelection()), "refs");
    Picture(d, "renameentry");
    Press(d, wxID_OK);
    EXPECT_TRUE(d.IsModal());
    EXPECT_TRUE(boxes.empty()) << "the same key: no message";
    r->Key_Text->SetValue("Smith84");
    Press(d, wxID_OK);
    EXPECT_EQ(Last_Box(), "Renaming Entry: Specified New Key is already present in the BIB file.");
    r->Key_Text->SetValue("Knuth 1984");
    Press(d, wxID_OK);
  });
  Press_Key('n', wxMOD_ALT);
  const BibFile& first = *Panel()->Model.Files[0];
  int at = Find_Entry(first, "Knuth1984");
  ASSERT_GE(at, 0);
  EXPECT_EQ(Panel()->Model.Current.Entry, &first.Entries[at]);
  EXPECT_EQ(first.Entries[Find_Entry(first, "before")].Fields[0].Value, "Knuth1984");
  EXPECT_EQ(first.Entries[Find_Entry(first, "after")].Fields[0].Value, "smith84");
  EXPECT_EQ(first.Entries[Find_Entry(first, "child")].Fields[0].Value, "Knuth1984") << "the child stands before it";

  // Removal: refused while "before" and "child" name it; "after" goes after Yes; No keeps it.
  boxes.clear();
  answers = {wxID_YES};
  Press_Key('d', wxMOD_ALT);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].rfind("Removing Entry: Knuth1984 (refs)", 0), 0u) << boxes[0];
  EXPECT_EQ(boxes[1], "Removing Bibliography Entry: The entry `Knuth1984' can't be removed, because following entries:\n\n"
                      "`child', `before'.\n\nrefer it in `crossref' field.");
  EXPECT_GE(Find_Entry(first, "Knuth1984"), 0);
  Select(Row_Of("after"));
  Tool(kIdRemoveEntry);  // answered No
  EXPECT_GE(Find_Entry(first, "after"), 0);
  int rows = static_cast<int>(Panel()->List()->GetItemCount());
  Select(Row_Of("after"));
  int afterRow = Panel()->List()->GetSelection();
  answers = {wxID_YES};
  Tool(kIdRemoveEntry);
  EXPECT_EQ(Find_Entry(first, "after"), -1);
  EXPECT_EQ(static_cast<int>(Panel()->List()->GetItemCount()), rows - 1);
  EXPECT_EQ(Panel()->List()->GetSelection(), afterRow) << "the next row is selected";

  // The read-only file refuses every edit; its file is never written.
  Select(Row_Of("locked"));
  for (int id : {kIdRenameEntry, kIdRemoveEntry, kIdEditEntry}) {
    wxCommandEvent command(wxEVT_MENU, id);
    Panel()->GetEventHandler()->ProcessEvent(command);
  }
  EXPECT_EQ(Text(frame->GetStatusBar()->GetStatusText(0)), "ERROR: You can't edit records in readonly BIB-file");
  EXPECT_EQ(Panel()->Model.Edit_Mode, 0);
  EXPECT_TRUE(Logged("Quorvel: WARNING: Quorvel::OnEditEntry locked editing file opened in of readonly mode."));

  // Saved by closing: the second refs.bib never got an entry of the first.
  frame->Close(true);
  testsupport::PumpEvents(100);
  frame = nullptr;
  EXPECT_NE(testsupport::ReadFile(a), aBefore);
  EXPECT_EQ(testsupport::ReadFile(b), "@misc{other, note={n}}\n") << "the other refs.bib is unchanged";
  EXPECT_EQ(testsupport::ReadFile(ro), "@book{,title={x}}\n@misc{locked, title={y}}\n");
}


// Edit mode: the field commands (the edit and rename dialogs, the row buttons, the 16-row limit,
// inherited rows turned own and back), the type choice with its help line, and the commit with
// Cancel, two faulty rows, Yes, only the type, and no change; the fields beyond the rows stay.
TEST_F(QuorvelWindow, EditModeFieldsAndTheCommit) {
  std::string big = "@article{big";
  for (int i = 1; i <= 18; i++) big += ", f" + std::to_string(i) + "={v" + std::to_string(i) + "}";
  std::string path = Write("e.bib", big + "}\n@inproceedings{child, crossref={parent}, title={Own}}\n"
                                          "@proceedings{parent, title={P}, year=1999, note={pn}}\n");
  Open("\"" + path + "\"");
  Select(Row_Of("big"));
  Press_Key(WXK_TAB);
  ASSERT_EQ(Panel()->Model.Edit_Mode, 1);
  EXPECT_FALSE(Panel()->List()->IsEnabled());
  EXPECT_TRUE(Panel()->Field_Value(0)->IsEnabled());
  EXPECT_NE(Text(Panel()->Help_Text()->GetValue()).find("`article' entry is for An article"), std::string::npos);
  EXPECT_EQ(Shown_Rows(), 16);

  // 16 rows: no more.
  Panel()->Add_Field_Combo()->SetValue("extra");
  Press_Key('a', wxMOD_ALT);
  EXPECT_EQ(Last_Box(), "Adding New Field: Sorry, you can't add more fields because of limitation");

  // The large editor on the focused value (a line break becomes a blank).
  Panel()->Field_Value(0)->SetFocus();
  testsupport::PumpEvents(50);
  ASSERT_EQ(Panel()->Focused_Row(), 0);
  actions.push_back([&](wxDialog& d) {
    auto* e = dynamic_cast<Quorvel_EditField*>(&d);
    ASSERT_TRUE(e);
    EXPECT_EQ(Text(e->Name_Label->GetLabel()), "f1");
    EXPECT_EQ(Text(e->Value_Text->GetValue()), "v1");
    EXPECT_EQ(e->Value_Text->GetSize(), d.FromDIP(wxSize(600, 200)));
    Picture(d, "editfield");
    e->Value_Text->SetValue("edited\none");
    Press(d, wxID_OK);
  });
  Press_Key('e', wxMOD_ALT);
  EXPECT_EQ(Text(Panel()->Field_Value(0)->GetValue()), "edited one");

  // Rename the second row: a shown name in other case is refused, a name with a blank is taken
  // without it.
  Panel()->Field_Value(1)->SetFocus();
  testsupport::PumpEvents(50);
  actions.push_back([&](wxDialog& d) {
    auto* r = dynamic_cast<Quorvel_RenameField*>(&d);
    ASSERT_TRUE(r);
    EXPECT_EQ(Text(r->Old_Name->GetValue()), "f2");
    EXPECT_FALSE(r->Old_Name->IsEnabled());
    Picture(d, "renamefield");
    r->New_Name->SetValue("F3");
    Press(d, wxID_OK);
    EXPECT_EQ(Last_Box(), "Renaming Field: Field with specified key is already exists.");
    EXPECT_TRUE(d.IsModal());
    r->New_Name->SetValue("F 2x");
    Press(d, wxID_OK);
  });
  Press_Key('n', wxMOD_ALT);
  EXPECT_EQ(Text(Panel()->Field_Label(1)->GetLabel()), "F2x");
  EXPECT_EQ(Text(Panel()->Field_Value(1)->GetValue()), "v2");
  // Cancel and the close box leave the row.
  actions.push_back([&](wxDialog& d) {
    dynamic_cast<Quorvel_RenameField*>(&d)->New_Name->SetValue("zz");
    Press(d, wxID_CANCEL);
  });
  actions.push_back([&](wxDialog& d) {
    dynamic_cast<Quorvel_EditField*>(&d)->Value_Text->SetValue("zz");
    d.Close();
  });
  Panel()->Field_Value(1)->SetFocus();
  testsupport::PumpEvents(50);
  Press_Key('n', wxMOD_ALT);
  Press_Key('e', wxMOD_ALT);
  EXPECT_EQ(Text(Panel()->Field_Label(1)->GetLabel()), "F2x");
  EXPECT_EQ(Text(Panel()->Field_Value(1)->GetValue()), "v2");

  // Row 2's button removes f3: the rows below move up, the name stays in the combo box.
  Button(Panel()->Field_Button(2));
  EXPECT_EQ(Shown_Rows(), 15);
  EXPECT_EQ(Text(Panel()->Field_Label(2)->GetLabel()), "f4");
  EXPECT_EQ(Text(Panel()->Add_Field_Combo()->GetValue()), "f3");
  // Adding: a name with an invalid character is cleaned first, then added; then it exists.
  Panel()->Add_Field_Combo()->SetValue("no,te");
  Button(Panel()->FindWindow(kIdNewField));
  EXPECT_EQ(Text(Panel()->Add_Field_Combo()->GetValue()), "note");
  EXPECT_EQ(Shown_Rows(), 15);
  Button(Panel()->FindWindow(kIdNewField));
  EXPECT_EQ(Shown_Rows(), 16);
  EXPECT_EQ(Text(Panel()->Field_Label(15)->GetLabel()), "note");
  Panel()->Field_Value(15)->ChangeValue("{a}}");
  Panel()->Field_Value(2)->ChangeValue(wxString::FromUTF8("\u00abja n\u00bb"));
  Panel()->Add_Field_Combo()->SetValue("Note");
  Button(Panel()->FindWindow(kIdNewField));
  EXPECT_EQ(Last_Box(), "Adding New Field: Field with specified key is already exists.");

  // The commit: Cancel stays; Yes with two faulty rows shows two boxes and stays.
  boxes.clear();
  answers = {wxID_CANCEL, wxID_YES};
  Press_Key(WXK_ESCAPE);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Commit of Bibliography Entry - Question: There are changes in this entry:\n\n\tmodified type: \tNO\n"
                      "\tadded fields: \t2\n\tmodified fields: \t2\n\tremoved fields: \t2\n\nDo you want to accept these changes ?");
  EXPECT_EQ(Panel()->Model.Edit_Mode, 1);
  Press_Key(WXK_ESCAPE);
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_NE(boxes[2].find("`f4'"), std::string::npos);
  EXPECT_NE(boxes[3].find("`note'"), std::string::npos);
  EXPECT_EQ(Panel()->Model.Edit_Mode, 1);
  EXPECT_EQ(Panel()->Model.Files[0]->Modified, 0);
  Panel()->Field_Value(15)->ChangeValue(wxString::FromUTF8("\u00abjan\u00bb # {1}"));
  Panel()->Field_Value(2)->ChangeValue("v4 changed");
  answers = {wxID_YES};
  Press_Key(WXK_ESCAPE);
  EXPECT_EQ(Panel()->Model.Edit_Mode, 0);
  EXPECT_TRUE(Panel()->List()->IsEnabled());
  const BibEntry& e = *Panel()->Model.Current.Entry;
  ASSERT_EQ(e.Key, "big");
  ASSERT_EQ(e.Fields.size(), 18u) << "16 rows and the two fields without a row";
  EXPECT_EQ(e.Fields[0].Value, "edited one");
  EXPECT_EQ(Field_Table()[e.Fields[1].FieldIndex], "F2x");
  EXPECT_EQ(e.Fields[2].Value, "v4 changed");
  EXPECT_EQ(e.Fields[15].Value, "\x02jan\x05 # {1}");
  EXPECT_EQ(e.Fields[16].Value, "v17");
  EXPECT_EQ(e.Fields[17].Value, "v18");
  EXPECT_EQ(Panel()->Model.Files[0]->Modified, 1);

  // No change: Esc leaves edit mode without a question.
  boxes.clear();
  Tool(kIdEditEntry);
  ASSERT_EQ(Panel()->Model.Edit_Mode, 1);
  Press_Key(WXK_ESCAPE);
  EXPECT_EQ(Panel()->Model.Edit_Mode, 0);
  EXPECT_TRUE(boxes.empty());

  // The child: an inherited row turned own keeps the parent's value; the own title that the
  // parent also has turns back into an inherited row; a row past the own fields logs only.
  Select(Row_Of("child"));
  Press_Key('e', wxMOD_ALT);
  ASSERT_EQ(Panel()->Model.Edit_Mode, 1);
  int year = -1;
  for (int i = 0; i < Shown_Rows(); i++)
    if (Text(Panel()->Field_Label(i)->GetLabel()) == "year") year = i;
  ASSERT_GE(year, 2);
  EXPECT_EQ(Panel()->Field_Kind(year), RowKind::Inherited);
  Panel()->Add_Field_Combo()->SetValue("YEAR");
  Button(Panel()->FindWindow(kIdNewField));
  EXPECT_EQ(Panel()->Field_Kind(year), RowKind::Own);
  EXPECT_TRUE(Panel()->Field_Value(year)->IsEnabled());
  EXPECT_EQ(Text(Panel()->Field_Value(year)->GetValue()), "1999");
  Button(Panel()->Field_Button(year));
  EXPECT_TRUE(Logged("Quorvel: INFO: Quorvel::OnRemoveField unknown target2"));
  EXPECT_EQ(Panel()->Field_Kind(year), RowKind::Own);
  Button(Panel()->Field_Button(1));
  EXPECT_EQ(Panel()->Field_Kind(1), RowKind::Inherited);
  EXPECT_EQ(Text(Panel()->Field_Value(1)->GetValue()), "P");
  // The type: the help's last line follows at once; only the type changed after the commit.
  Panel()->Field_Button(1)->Enable();  // the title own again, unchanged
  Panel()->Field_Value(1)->ChangeValue("Own");
  Panel()->Field_Button(year)->Disable();  // the year inherited again
  Panel()->Type_Choice()->SetStringSelection("book");
  wxCommandEvent choice(wxEVT_CHOICE, kIdTypeChoice);
  choice.SetEventObject(Panel()->Type_Choice());
  choice.SetString("book");
  Panel()->GetEventHandler()->ProcessEvent(choice);
  std::string help = Text(Panel()->Help_Text()->GetValue());
  EXPECT_EQ(help.substr(help.rfind('\n') + 1), "`book' entry is for A book with an explicit publisher");
  boxes.clear();
  answers = {wxID_YES};
  Press_Key(WXK_ESCAPE);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("modified type: \tYES\n\tadded fields: \t0\n\tmodified fields: \t0\n\tremoved fields: \t0"), std::string::npos)
      << boxes[0];
  const BibEntry& child = *Panel()->Model.Current.Entry;
  EXPECT_EQ(child.Key, "child");
  EXPECT_EQ(Type_Table()[child.TypeIndex], "book");
  EXPECT_EQ(child.Fields.size(), 2u);
}


// The preamble dialog (the remembered file past the open ones, the file switch with Yes on a
// faulty text and with No, OK with and without a change, a read-only file's), the messages
// dialog (headline, plural rules), and the strings dialog ("*All Files*", the predefined set,
// one file with Add, Edit and Delete by their keys, a key differing only in case, unbalanced
// braces, Insert at the caret of the focused field).
TEST_F(QuorvelWindow, PreambleMessagesAndStrings) {
  std::string p1 = Write("p1.bib", "@preamble{\"\\def\\x{y}\"}\n@string{jan = \"January\"}\n@string{tug = \"TUGboat\"}\n"
                                   "@article{a1, title={T}, journal=tug, author={A}, year=2001}\n");
  std::string p2 = Write("p2.bib", "@string{ams = \"AMS\"}\n@misc{m2, note={n}}\n");
  std::string ro = Write("ro.bib", "@book{,title={x}}\n@misc{locked, title={y}}\n");
  Preamble_Selection() = 7;
  Strings_Selection() = -1;
  Open("\"" + p1 + "\" \"" + p2 + "\" \"" + ro + "\"");
  ASSERT_EQ(titles, (std::vector<std::string>{"Bibliography File Loading Error Messages"})) << "queued for the load's errors";
  titles.clear();

  // The last file (7 is past the three), read-only: its text is disabled; OK stores nothing.
  actions.push_back([&](wxDialog& d) {
    auto* p = dynamic_cast<Quorvel_Preamble*>(&d);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->File_Choice->GetSelection(), 2);
    EXPECT_FALSE(p->Preamble_Text->IsEnabled());
    Press(d, wxID_OK);
  });
  Press_Key('p', wxMOD_ALT);
  EXPECT_EQ(Preamble_Selection(), 2);
  // On p1: a faulty line, switch with Yes: the syntax box, still on p1 with the text; then No
  // drops it; OK with a good text stores it.
  Preamble_Selection() = 0;
  boxes.clear();
  actions.push_back([&](wxDialog& d) {
    auto* p = dynamic_cast<Quorvel_Preamble*>(&d);
    EXPECT_EQ(Text(p->Preamble_Text->GetValue()), "\\def\\x{y}\r\n");
    Picture(d, "preamble");
    auto choose = [&](int item) {
      p->File_Choice->SetSelection(item);
      wxCommandEvent change(wxEVT_CHOICE, kIdDlgFile);
      change.SetInt(item);
      p->GetEventHandler()->ProcessEvent(change);
    };
    p->Preamble_Text->SetValue("\\def\\x{y}\n\\def\\bad{y}}");
    answers = {wxID_YES};
    choose(1);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "Editing Preamble - Syntax Error: \\def\\bad{y}}\n:Unbalanced braces (extra `}')\n\nWrong preamble can;t be "
                        "accepted.\nFix it and then try again.");
    EXPECT_EQ(p->File_Choice->GetSelection(), 0);
    EXPECT_EQ(Preamble_Selection(), 0);
    choose(1);  // answered No
    EXPECT_EQ(Preamble_Selection(), 1);
    EXPECT_EQ(Text(p->Preamble_Text->GetValue()), "");
    choose(0);
    EXPECT_EQ(Text(p->Preamble_Text->GetValue()), "\\def\\x{y}\r\n") << "No dropped the edits";
    p->Preamble_Text->SetValue("\\def\\x{y}\n\\def\\z{w}");
    Press(d, wxID_OK);
  });
  Tool(kIdPreamble);
  EXPECT_EQ(Panel()->Model.Files[0]->Preamble, "\\def\\x{y}\r\n\\def\\z{w}");
  EXPECT_EQ(Panel()->Model.Files[0]->Modified, 1);
  actions.push_back([&](wxDialog& d) { Press(d, wxID_OK); });
  Tool(kIdPreamble);
  EXPECT_TRUE(Logged("Quorvel: Editing Preamble: Preamble was not changed"));
  EXPECT_EQ(Panel()->Model.Files[0]->Modified, 1);

  // Messages: the read-only file's error gives the red headline.
  actions.push_back([&](wxDialog& d) {
    auto* m = dynamic_cast<Quorvel_Messages*>(&d);
    ASSERT_TRUE(m);
    EXPECT_EQ(Text(m->Headline->GetLabel()), "There are errors in loading BIB files");
    EXPECT_EQ(m->Headline->GetForegroundColour(), wxColour(200, 0, 0));
    std::string text = Text(m->Message_Text->GetValue());
    EXPECT_NE(text.find("The file: '" + p1 + "':\n"), std::string::npos) << text;
    EXPECT_NE(text.find("The file: '" + ro + "' has 1 error:\n"), std::string::npos) << text;
    m->Message_Text->SetValue("The file: 'refs.bib' has 1 error and 2 warnings:");  // a picture without the folders
    Picture(d, "messages");
    Press(d, wxID_OK);
  });
  Press_Key('m', wxMOD_ALT);
  EXPECT_EQ(results.back(), wxID_OK);

  // Strings: "*All Files*" lists every file's definitions and changes none (E rings the bell).
  boxes.clear();
  actions.push_back([&](wxDialog& d) {
    auto* st = dynamic_cast<Quorvel_Strings*>(&d);
    ASSERT_TRUE(st);
    EXPECT_EQ(Text(st->File_Choice->GetStringSelection()), "*All Files*");
    EXPECT_EQ(st->Set_Count, 2);
    ASSERT_EQ(st->String_List->GetCount(), 3u);
    EXPECT_EQ(Text(st->String_List->GetString(2)), "ams = AMS");
    EXPECT_FALSE(st->FindWindow(kIdStrAdd)->IsEnabled());
    EXPECT_FALSE(st->FindWindow(wxID_OK)->IsEnabled()) << "no field to insert into";
    Picture(d, "strings");
    wxKeyEvent e(wxEVT_CHAR_HOOK);
    e.m_keyCode = 'E';
    st->GetEventHandler()->ProcessEvent(e);
    testsupport::PumpEvents(50);
    // The predefined set: shown, not changed.
    st->File_Choice->SetSelection(0);
    wxCommandEvent change(wxEVT_CHOICE, kIdDlgFile);
    st->GetEventHandler()->ProcessEvent(change);
    EXPECT_EQ(Strings_Selection(), -2);
    ASSERT_EQ(st->String_List->GetCount(), 12u);
    EXPECT_EQ(Text(st->String_List->GetString(0)), "jan = January");
    EXPECT_FALSE(st->FindWindow(kIdStrRemove)->IsEnabled());
    // p1: A adds (a key in other case and unbalanced braces refused first), E edits, Delete.
    st->File_Choice->SetSelection(2);
    st->GetEventHandler()->ProcessEvent(change);
    EXPECT_EQ(Strings_Selection(), 0);
    EXPECT_TRUE(st->FindWindow(kIdStrAdd)->IsEnabled());
    e.m_keyCode = 'a';
    st->GetEventHandler()->ProcessEvent(e);
    testsupport::PumpEvents(50);
    ASSERT_EQ(st->String_List->GetCount(), 3u);
    EXPECT_EQ(Text(st->String_List->GetString(2)), "feb = February");
    st->String_List->SetSelection(1);
    e.m_keyCode = 'E';
    st->GetEventHandler()->ProcessEvent(e);
    testsupport::PumpEvents(50);
    EXPECT_EQ(Text(st->String_List->GetString(1)), "tug = TUGboat {TUG}");
    st->String_List->SetSelection(2);
    Press(d, kIdStrRemove);
    ASSERT_EQ(st->String_List->GetCount(), 2u);
    EXPECT_EQ(st->String_List->GetSelection(), 1) << "the new last item";
    d.Close();
  });
  actions.push_back([&](wxDialog& d) {
    auto* ed = dynamic_cast<Quorvel_Strings_Edit*>(&d);
    ASSERT_TRUE(ed);
    EXPECT_EQ(Text(d.GetTitle()), "Creating New String Entry");
    EXPECT_TRUE(ed->Key_Text->IsEnabled());
    ed->Key_Text->SetValue("JAN");
    ed->Value_Text->SetValue("x");
    Press(d, wxID_OK);
    EXPECT_NE(Last_Box().find("String with the same key is already defined in this BIB-file."), std::string::npos);
    ed->Key_Text->SetValue("feb");
    ed->Value_Text->SetValue("{Feb");
    Press(d, wxID_OK);
    EXPECT_EQ(Last_Box(), "Editing Strings: Wrong string syntax:\n\nUnbalanced braces (too few closing braces)\n\nFix the problem to continue.");
    EXPECT_TRUE(d.IsModal());
    ed->Value_Text->SetValue("February");
    Press(d, wxID_OK);
  });
  actions.push_back([&](wxDialog& d) {
    auto* ed = dynamic_cast<Quorvel_Strings_Edit*>(&d);
    ASSERT_TRUE(ed);
    EXPECT_EQ(Text(d.GetTitle()), "Editing the String Entry");
    EXPECT_FALSE(ed->Key_Text->IsEnabled());
    EXPECT_EQ(Text(ed->Value_Text->GetValue()), "TUGboat");
    ed->Value_Text->SetValue("TUGboat {TUG}");
    Press(d, wxID_OK);
  });
  Press_Key('s', wxMOD_ALT);
  EXPECT_EQ(titles.back(), "Editing the String Entry");
  EXPECT_EQ(results.back(), wxID_CANCEL) << "the close box";
  const BibFile& first = *Panel()->Model.Files[0];
  ASSERT_EQ(first.Strings.size(), 2u);
  EXPECT_EQ(first.Strings[1].Value, "TUGboat {TUG}");
  EXPECT_EQ(Panel()->Model.Files[1]->Strings.size(), 1u);

  // Insert: the focused field value gets «jan» at its caret; the commit stores the marks.
  Select(Row_Of("a1"));
  Press_Key(WXK_TAB);
  ASSERT_EQ(Panel()->Model.Edit_Mode, 1);
  wxTextCtrl* title = Panel()->Field_Value(0);
  title->SetFocus();
  title->SetInsertionPoint(0);
  testsupport::PumpEvents(50);
  actions.push_back([&](wxDialog& d) {
    auto* st = dynamic_cast<Quorvel_Strings*>(&d);
    EXPECT_EQ(st->Target, title);
    EXPECT_TRUE(st->FindWindow(wxID_OK)->IsEnabled());
    EXPECT_EQ(Strings_Selection(), 0) << "the remembered file";
    st->String_List->SetSelection(0);
    Press(d, wxID_OK);
  });
  Tool(kIdStrings);
  EXPECT_EQ(Text(title->GetValue()), "\u00abjan\u00bbT");
  answers = {wxID_YES};
  Press_Key(WXK_ESCAPE);
  EXPECT_EQ(Panel()->Model.Current.Entry->Fields[0].Value, "\x02jan\x05T");
}


// End to end on TeX Live's tugboat.bib (entries of more than 16 fields) and xampl.bib: an entry
// edited, one added (with a new @STRING in a field), one renamed (the crossrefs before it
// follow), one removed, a preamble line added; then the window closed, which saves.  bibtex
// reads the saved files with exactly those changes and every other field as before.
TEST_F(QuorvelWindow, RealFilesEditedAndSavedReadByBibtexWithThoseChanges) {
  const std::string tug = "/usr/share/texlive/texmf-dist/bibtex/bib/beebe/tugboat.bib";
  const std::string xampl = "/usr/share/texlive/texmf-dist/bibtex/bib/base/xampl.bib";
  if (!fs::exists(tug) || !fs::exists(xampl)) GTEST_SKIP() << "no TeX Live files";
  fs::copy_file(tug, dir + "/tugboat.bib");
  fs::copy_file(xampl, dir + "/xampl.bib");
  Open("\"" + dir + "/tugboat.bib\" \"" + dir + "/xampl.bib\"");
  ASSERT_EQ(Panel()->Model.File_Count(), 2);
  ASSERT_EQ(Panel()->Model.Files[0]->ReadOnly, 0);

  // What bibtex reads: one record per entry, its key, type and every non-empty field.
  std::string fields;
  std::string emit = "FUNCTION {emit} { cite$ write$ newline$\n";
  std::vector<std::string> names = Field_Table();
  names.push_back("note");
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& n : names) {
    bool plain = !n.empty() && islower(static_cast<unsigned char>(n[0])) &&
                 std::all_of(n.begin(), n.end(), [](char c) { return islower(static_cast<unsigned char>(c)) || isdigit(static_cast<unsigned char>(c)); });
    if (!plain) continue;
    if (n != "crossref") fields += n + " ";
    emit += "  " + n + " empty$ 'skip$ { \"" + n + "=\" " + n + " * write$ newline$ } if$\n";
  }
  emit += "  \"@@\" write$ newline$ }\n";
  testsupport::WriteFile(dir + "/rec.bst", "ENTRY {" + fields + "}{}{}\n" + emit +
                                               "FUNCTION {pre} { \"PREAMBLE=\" preamble$ * write$ newline$ \"@@\" write$ newline$ }\n"
                                               "READ\nEXECUTE {pre}\nITERATE {emit}\n");
  testsupport::WriteFile(dir + "/rec.aux", "\\citation{*}\n\\bibstyle{rec}\n\\bibdata{tugboat,xampl}\n");
  auto bibtex = [&] {
    std::string out;
    testsupport::Run({"/bin/sh", "-c", "cd '" + dir + "' && bibtex -terse rec >/dev/null 2>&1; cat rec.bbl"}, {}, &out);
    std::map<std::string, std::string> records;
    size_t at = 0;
    while (at < out.size()) {
      size_t end = out.find("\n@@\n", at);
      if (end == std::string::npos) break;
      std::string record = out.substr(at, end - at);
      std::string key = record.substr(0, record.find_first_of(" \n="));
      records[key] += record;
      at = end + 4;
    }
    return records;
  };
  std::map<std::string, std::string> before = bibtex();
  ASSERT_GT(before.size(), 4000u);

  // An entry of tugboat.bib with 17 or more fields and a key of its own: one value changed.
  const BibFile& t = *Panel()->Model.Files[0];
  std::string bigKey;
  for (const BibEntry& e : t.Entries)
    if (e.Fields.size() >= 17 && Row_Of(e.Key) >= 0 && before.count(e.Key) && Field_Table()[e.Fields[0].FieldIndex] != "crossref") {
      int same = 0;
      for (const auto& f : Panel()->Model.Files) same += Find_Entry(*f, e.Key) >= 0;
      if (same == 1) {
        bigKey = e.Key;
        break;
      }
    }
  ASSERT_FALSE(bigKey.empty());
  Select(Row_Of(bigKey));
  Press_Key(WXK_TAB);
  ASSERT_EQ(Panel()->Model.Edit_Mode, 1);
  const std::string changedField = Text(Panel()->Field_Label(1)->GetLabel());
  Panel()->Field_Value(1)->ChangeValue("Changed by the editor");
  answers = {wxID_YES};
  Press_Key(WXK_ESCAPE);
  ASSERT_EQ(Panel()->Model.Edit_Mode, 0);

  // xampl.bib: a string, a new entry using it, a rename, a removal, a preamble line.
  Select(Row_Of("article-minimal"));
  actions.push_back([&](wxDialog& d) {
    auto* st = dynamic_cast<Quorvel_Strings*>(&d);
    EXPECT_EQ(Text(st->File_Choice->GetStringSelection()), "*All Files*");
    st->File_Choice->SetSelection(st->Set_Count + 1);
    wxCommandEvent change(wxEVT_CHOICE, kIdDlgFile);
    st->GetEventHandler()->ProcessEvent(change);
    Press(d, kIdStrAdd);
    d.Close();
  });
  actions.push_back([&](wxDialog& d) {
    auto* ed = dynamic_cast<Quorvel_Strings_Edit*>(&d);
    ed->Key_Text->SetValue("qv");
    ed->Value_Text->SetValue("Quorvel {Journal}");
    Press(d, wxID_OK);
  });
  Tool(kIdStrings);
  actions.push_back([&](wxDialog& d) {
    auto* n = dynamic_cast<Quorvel_NewEntry*>(&d);
    n->File_Choice->SetSelection(1);
    n->Type_Choice->SetStringSelection("article");
    n->Key_Text->SetValue("Knuth 84");
    Press(d, wxID_OK);
  });
  Tool(kIdNewEntry);
  ASSERT_EQ(Panel()->Model.Current.Entry->Key, "Knuth84");
  Press_Key(WXK_TAB);
  ASSERT_EQ(Shown_Rows(), 4);
  const char* values[] = {"D. E. Knuth", "A {Title}", "\u00abqv\u00bb", "1984"};
  for (int i = 0; i < 4; i++) Panel()->Field_Value(i)->ChangeValue(wxString::FromUTF8(values[i]));
  answers = {wxID_YES};
  Press_Key(WXK_ESCAPE);
  ASSERT_EQ(Panel()->Model.Edit_Mode, 0);
  Select(Row_Of("whole-set"));
  actions.push_back([&](wxDialog& d) {
    dynamic_cast<Quorvel_RenameEntry*>(&d)->Key_Text->SetValue("whole-set-2");
    Press(d, wxID_OK);
  });
  Tool(kIdRenameEntry);
  Select(Row_Of("misc-minimal"));
  answers = {wxID_YES};
  Tool(kIdRemoveEntry);
  Preamble_Selection() = 1;
  actions.push_back([&](wxDialog& d) {
    auto* p = dynamic_cast<Quorvel_Preamble*>(&d);
    p->Preamble_Text->AppendText("\n\\newcommand{\\qv}{Q}");
    Press(d, wxID_OK);
  });
  Tool(kIdPreamble);
  EXPECT_TRUE(boxes.size() == 3u) << boxes.size();  // the commit twice, the removal

  frame->Close(true);
  testsupport::PumpEvents(100);
  frame = nullptr;
  std::map<std::string, std::string> after = bibtex();

  // Exactly those changes.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  std::map<std::string, std::string> expected = before;
  expected.erase("misc-minimal");
  expected["whole-set-2"] = replace(before["whole-set"], "whole-set\n", "whole-set-2\n");
  expected.erase("whole-set");
  for (const char* child : {"inbook-crossref", "book-crossref"})
    expected[child] = replace(before[child], "crossref=whole-set", "crossref=whole-set-2");
  expected["Knuth84"] = "Knuth84\nauthor=D. E. Knuth\njournal=Quorvel {Journal}\ntitle=A {Title}\nyear=1984";
  {
    std::string& rec = expected[bigKey];
    size_t at = rec.find("\n" + changedField + "=");
    ASSERT_NE(at, std::string::npos) << rec;
    size_t end = rec.find('\n', at + 1);
    while (end != std::string::npos && rec.compare(end + 1, 0, "") == 0 && end + 1 < rec.size() && rec.find('=', end + 1) > rec.find('\n', end + 1))
      end = rec.find('\n', end + 1);  // a value that bibtex broke over lines
    rec = rec.substr(0, at) + "\n" + changedField + "=Changed by the editor" + (end == std::string::npos ? "" : rec.substr(end));
  }
  ASSERT_TRUE(after.count("PREAMBLE"));
  std::string preAfter = after.count("PREAMBLE") ? after["PREAMBLE"] : "";
  EXPECT_NE(preAfter.find("\\newcommand{\\qv}{Q}"), std::string::npos) << preAfter;
  EXPECT_NE(preAfter.find("\\noopsort"), std::string::npos) << preAfter;
  expected.erase("PREAMBLE");
  after.erase("PREAMBLE");
  size_t differing = 0;
  for (const auto& [key, record] : expected) {
    auto it = after.find(key);
    if (it == after.end()) {
      ADD_FAILURE() << "missing after the save: " << key;
      ++differing;
    } else if (it->second != record && ++differing <= 5) {
      ADD_FAILURE() << key << "\nexpected:\n" << record << "\nbibtex read:\n" << it->second;
    }
  }
  for (const auto& [key, record] : after)
    if (!expected.count(key)) ADD_FAILURE() << "new after the save: " << key;
  EXPECT_EQ(differing, 0u);
  // The first save kept the old files as backups.
  int backups = 0;
  for (const auto& entry : fs::directory_iterator(dir)) backups += entry.path().filename().string().find(".bib") != std::string::npos &&
                                                                    entry.path().extension() != ".bib";
  EXPECT_GE(backups, 2);
}


// The last and the only entry removed (the previous row, then no entry and the add pane, whose
// button opens the new-entry dialog on the first writable file and type, without crossref); the
// preamble dialog without files (the remembered -1 stays).
TEST_F(QuorvelWindow, TheLastAndTheOnlyEntryAndNoFile) {
  Preamble_Selection() = 0;
  Open("");
  actions.push_back([&](wxDialog& d) {
    auto* p = dynamic_cast<Quorvel_Preamble*>(&d);
    EXPECT_EQ(p->File_Choice->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(Text(p->Preamble_Text->GetValue()), "There is no editable BIB-files");
    Press(d, wxID_OK);
  });
  Tool(kIdPreamble);
  EXPECT_EQ(Preamble_Selection(), -1);
  EXPECT_TRUE(Logged("ERROR: There is no editable BIB files"));

  Panel()->Run_Command("\"" + Write("one.bib", "@misc{a1, note={x}}\n@misc{z9, note={y}}\n") + "\"");
  Select(Row_Of("z9"));
  answers = {wxID_YES};
  Tool(kIdRemoveEntry);
  EXPECT_EQ(Panel()->List()->GetSelection(), 0) << "the last row gone: the one before it";
  ASSERT_TRUE(Panel()->Model.Current.Entry);
  EXPECT_EQ(Panel()->Model.Current.Entry->Key, "a1");
  answers = {wxID_YES};
  Tool(kIdRemoveEntry);
  EXPECT_EQ(Panel()->Model.Current.Entry, nullptr);
  EXPECT_STREQ(Panel()->Face(), "add");
  actions.push_back([&](wxDialog& d) {
    auto* n = dynamic_cast<Quorvel_NewEntry*>(&d);
    EXPECT_EQ(n->File_Choice->GetSelection(), 0);
    EXPECT_EQ(n->Type_Choice->GetSelection(), 0);
    EXPECT_FALSE(n->Crossref_Box->IsEnabled());
    n->Key_Text->SetValue("fresh");
    Press(d, wxID_OK);
  });
  Button(Panel()->Add_Pane()->FindWindow(kIdNewEntry));
  EXPECT_STREQ(Panel()->Face(), "entry");
  ASSERT_TRUE(Panel()->Model.Current.Entry);
  EXPECT_EQ(Panel()->Model.Current.Entry->Key, "fresh");
}

}  // namespace
