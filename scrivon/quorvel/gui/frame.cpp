// The main frame: geometry, toolbar, key table, status bar, help, About and close.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <wx/config.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/srchctrl.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "Parvex.h"
#include "platform/process.h"
#include "quorvel/about.h"
#include "quorvel/app.h"
#include "quorvel/bitmap.h"
#include "quorvel/log.h"
#include "quorvel/window.h"

namespace quorvel {

namespace {

// Builds the main window and connects it to the panel that does the editing. Keys are looked up in
// kKeys and posted to the panel as menu commands, while toolbar commands and search text are
// passed to it directly. Construction runs in a fixed order, because the toolbar and the status
// text both read the panel's model. Closing ends open modal dialogs first, then saves, dumps the
// windows if asked and destroys the frame, whose destructor stores the geometry. The frame
// registers itself in g_frame for code that has no pointer to it.
MyFrame* g_frame = nullptr;

// One key with a command for each of the panel's two modes. Where needsAltOrCtrl is false the key
// matches with or without modifiers. A command of 0 leaves the key to the focused control in that
// mode.
struct Key_Binding {
  bool needsAltOrCtrl;
  int key;
  int listCommand;
  int editCommand;  // 0: none
  const char* name;
};
// Letters are stored in upper case, as Key_Command converts before comparing. Escape has two
// roles: it opens the entry from the list and finishes editing in edit mode.
constexpr Key_Binding kKeys[] = {
    {false, WXK_TAB, kIdEditEntry, 0, "Edit Entry ..."},
    {false, WXK_RETURN, kIdCite, kIdCite, "Insert \\cite ..."},
    {true, 'A', kIdNewEntry, kIdNewField, "Add New Entry ..."},
    {true, 'D', kIdRemoveEntry, kIdRemoveField, "Delete Entry ..."},
    {true, 'N', kIdRenameEntry, kIdRenameField, "Rename Entry ..."},
    {true, 'E', kIdEditEntry, kIdEditField, "Edit Entry ..."},
    {false, WXK_ESCAPE, kIdEditEntry, kIdDone, "Edit Entry ..."},
    {true, 'S', kIdStrings, kIdStrings, "Edit Strings ..."},
    {true, 'P', kIdPreamble, kIdPreamble, "Edit Preamble ..."},
    {true, 'M', kIdMessages, kIdMessages, "Show Messages ..."},
};

// The order of the rows is the order on the toolbar. Only real tools use bitmap, so separators,
// the space and the search box leave it null.
struct ToolRow {
  int id;  // 0 separator, -1 stretching space, kIdFind the search box
  const char* label;
  const char* bitmap;
  const char* help;
};
constexpr ToolRow kTools[] = {
    {kIdSave, "Save", "document-save", "Save All BIB files."},
    {0, nullptr, nullptr, nullptr},
    {kIdStrings, "Strings", "script-edit", "Edit/Insert Strings [Abbreviations] (Alt+S)"},
    {kIdPreamble, "Preambles", "accessories-text-editor", "Edit Preamble (Alt+P)"},
    {0, nullptr, nullptr, nullptr},
    {kIdCite, "\\cite", "insert-tex-cite", "Inserts `\\cite' command into the currently edited (La)TeX file (ENTER)"},
    {0, nullptr, nullptr, nullptr},
    {kIdNewEntry, "New", "list-add", "Add new Bibliography entry (Alt+A)"},
    {kIdRenameEntry, "Rename", "list-rename", "Rename currently selected entry (Alt+N)"},
    {kIdRemoveEntry, "Delete", "list-remove", "Remove currently selected entry (Alt+D)"},
    {0, nullptr, nullptr, nullptr},
    {kIdEditEntry, "Edit", "list-edit", "Edit currently selected entry (Alt+E,ESC,TAB)"},
    {-1, nullptr, nullptr, nullptr},
    {kIdMessages, "Messages", "Warning", "Show error/warning messages of loading current BIB-file (Alt+M)"},
    {kIdFind, "Find", nullptr, "Enter string to find entries"},
    {kIdHelp, "Help", "help-contents", "Help on using Quorvel"},
    {kIdAbout, "About", "help-about", "About Quorvel"},
};

// A tool picture of size x size: the icon scaled when it has another size; a missing one is an
// empty (transparent) picture.
wxBitmap Tool_Bitmap(const char* name, int size) {
  wxImage image = Load_Bitmap(name);
  if (!image.IsOk()) {
    image.Create(size, size);
    image.InitAlpha();
    // InitAlpha makes the new picture opaque, so the alpha must be cleared by hand to make it
    // transparent.
    memset(image.GetAlpha(), 0, static_cast<size_t>(size) * size);
  } else if (image.GetWidth() != size || image.GetHeight() != size) {
    image.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
  }
  return wxBitmap(image);
}

int Entry_Count(const PanelModel& model) {
  int n = 0;
  for (const auto& bib : model.Files) n += static_cast<int>(bib->Entries.size());
  return n;
}

}  // namespace

MyFrame* Main_Frame() { return g_frame; }
void Set_Main_Frame(MyFrame* frame) { g_frame = frame; }

// Creates the config on first use, next to the INI file, and registers it with wx, which then owns
// it. Callers must not delete it and must expect null when there is no folder or it cannot be
// made.
wxConfigBase* Quorvel_Config() {
  // The false keeps wx from creating a default config of its own, which would then be used in
  // place of Quorvel.conf.
  if (wxConfigBase* config = wxConfigBase::Get(false)) return config;
  const char* ini = TNSINIFile(1);
  wxString folder = ini && ini[0] ? wxFileName(wxString::FromUTF8(ini)).GetPath() : wxString();
  if (folder.empty()) return nullptr;
  if (!wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL)) return nullptr;
  auto* config = new wxFileConfig("Quorvel", "Varnel", folder + "/Quorvel.conf", wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  wxConfigBase::Set(config);
  return config;
}

// Sizes below 800 x 600 are raised to it, larger ones are cut to the screen, and then the position
// is moved to fit. On a 1920 x 1080 screen at 0,0, a stored 1500,-20 with 1000 x 500 becomes 920,0
// with 1000 x 600.
wxRect Frame_Geometry(const wxRect& stored, const wxRect& screen) {
  wxRect r = stored;
  r.width = stored.width >= 800 ? std::min(stored.width, screen.width) : 800;
  r.height = stored.height >= 600 ? std::min(stored.height, screen.height) : 600;
  if (r.x < 0) r.x = 0;
  if (r.y < 0) r.y = 0;
  // GetRight is the last pixel inside, so the +1 gives the edge just past it. The max keeps the
  // left side on the screen when the frame is wider than the screen.
  if (r.x + r.width > screen.GetRight() + 1) r.x = std::max(screen.x, screen.GetRight() + 1 - r.width);
  if (r.y + r.height > screen.GetBottom() + 1) r.y = std::max(screen.y, screen.GetBottom() + 1 - r.height);
  return r;
}

// Numbers from 17 to 256 get 4 added, so "24" gives 28. Null, text without a leading number and
// values outside that range give 16. Trailing text is ignored, so "24px" also gives 28.
int Tool_Size(const char* value) {
  if (!value) return 16;
  char* end = nullptr;
  long n = strtol(value, &end, 10);
  if (end == value || n <= 16 || n > 256) return 16;
  return static_cast<int>(n) + 4;
}

MyFrame::MyFrame(const wxString& title, const std::string& command)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE) {
  // Set before anything else, so code that runs while the panel is being built already finds the
  // frame through Main_Frame.
  g_frame = this;
  Place_From_Config();
  SetFont(wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
  wxImage icon = Load_Bitmap("Quorvel");
  if (icon.IsOk()) {
    wxIcon frameIcon;
    frameIcon.CopyFromBitmap(wxBitmap(icon));
    SetIcon(frameIcon);
  }
  Log_Message(messages::Severity::Trace, "Quorvel::Frame --- ", "Creating Helper ...");
  // Must come before Make_Toolbar and the status text: both use panel_ without a null check.
  panel_ = new Quorvel(this, command, wxDefaultPosition, wxDefaultSize);
  Make_Toolbar();
  Log_Message(messages::Severity::Trace, "Quorvel::Frame --- ", "Status Bar.");
  CreateStatusBar(1);
  // A negative width is a share of the free space, so the single field fills the whole bar.
  const int stretch[] = {-1};
  GetStatusBar()->SetStatusWidths(1, stretch);
  SetStatusText(wxString::Format("There are %d bibliography entries in %d BIB files.", Entry_Count(panel_->Model), panel_->Model.File_Count()), 0);
  Log_Message(messages::Severity::Trace, "Quorvel::Frame --- ", "End.");

  Bind(wxEVT_CHAR_HOOK, &MyFrame::OnCharHook, this);
  Bind(wxEVT_MENU, &MyFrame::OnHelp, this, kIdHelp);
  // Command events travel up from child windows, so a button with one of these ids inside the
  // panel reaches the same handler as the tool.
  Bind(wxEVT_BUTTON, &MyFrame::OnHelp, this, kIdHelp);
  Bind(wxEVT_MENU, &MyFrame::OnAbout, this, kIdAbout);
  Bind(wxEVT_BUTTON, &MyFrame::OnAbout, this, kIdAbout);
  Bind(wxEVT_MENU, &MyFrame::Forward_Command, this, 4999, 6040);
  Bind(wxEVT_TEXT, &MyFrame::OnSearch, this, kIdFind);
  Bind(wxEVT_TEXT_ENTER, &MyFrame::OnSearch, this, kIdFind);
  Bind(wxEVT_SEARCH, &MyFrame::OnSearch, this, kIdFind);
  Bind(wxEVT_CLOSE_WINDOW, &MyFrame::OnClose, this);
}

MyFrame::~MyFrame() {
  StoreGeometry();
  // The check keeps a frame that dies late from clearing the pointer to another one registered
  // since.
  if (g_frame == this) g_frame = nullptr;
}

void MyFrame::StoreGeometry() {
  // Only the first call writes. Later calls, including the one from the destructor, return here.
  if (stored_) return;
  stored_ = true;
  Log_Text(2, "INFO: MyFrame::~MyFrame ", "Begin");
  wxConfigBase* config = Quorvel_Config();
  // An iconized frame has no useful position, so nothing is written and the earlier values stay.
  if (config && !IsIconized()) {
    // Only the flag is written, so x, y, w and h keep the last normal placement instead of the
    // maximized one.
    if (IsMaximized()) {
      config->Write("/MainWindow/Max", 1L);
    } else {
      // Stored in units independent of the display scale, which Place_From_Config converts back.
      // Where wx counts physical pixels, a width of 1200 at 150% is stored as 800.
      wxPoint p = ToDIP(GetPosition());
      wxSize s = ToDIP(GetSize());
      config->Write("/MainWindow/x", static_cast<long>(p.x));
      config->Write("/MainWindow/y", static_cast<long>(p.y));
      config->Write("/MainWindow/w", static_cast<long>(s.x));
      config->Write("/MainWindow/h", static_cast<long>(s.y));
      config->Write("/MainWindow/Max", 0L);
    }
  }
  Log_Text(2, "INFO: MyFrame::~MyFrame ", "End");
}

void MyFrame::Place_From_Config() {
  wxRect screen;
  // The union of all displays lets a window on a second monitor keep its place.
  for (unsigned i = 0; i < wxDisplay::GetCount(); i++) screen.Union(wxDisplay(i).GetGeometry());
  if (screen.IsEmpty()) screen = wxGetClientDisplayRect();
  // Read leaves its variable alone when the key is missing, so these defaults hold for a first
  // start, a partly filled config or no config at all.
  long x = 50, y = 50, w = 800, h = 600;
  if (wxConfigBase* config = Quorvel_Config()) {
    config->Read("/MainWindow/x", &x);
    config->Read("/MainWindow/y", &y);
    config->Read("/MainWindow/w", &w);
    config->Read("/MainWindow/h", &h);
  }
  // The screen goes to the same units as the stored numbers before they are compared. Only the
  // final rectangle is turned back into pixels.
  wxRect dip(ToDIP(screen.GetPosition()), ToDIP(screen.GetSize()));
  wxRect r = Frame_Geometry(wxRect(x, y, w, h), dip);
  // The user may shrink the frame to this size, but Frame_Geometry opens it at no less than 800 x
  // 600 next time.
  SetMinSize(FromDIP(wxSize(512, 512)));
  SetSize(wxRect(FromDIP(r.GetPosition()), FromDIP(r.GetSize())));
}

void MyFrame::Make_Toolbar() {
  tools_ = CreateToolBar();
  if (!tools_) return;  // the keys and the panel's buttons work without it
  const char* value = TNSValue("Common", "TOOLSIZE");
  toolSize_ = Tool_Size(value);
  // A size other than 16 can only come from a parsed value, so value is not null here.
  if (toolSize_ != 16) Log_Text(2, "INFO: Quorvel toolbar size: ", value);
  tools_->SetToolBitmapSize(wxSize(toolSize_, toolSize_));
  tools_->SetMargins(4, 4);
  const auto& files = panel_->Model.Files;
  // The Messages tool is added only if at least one file has errors or warnings at the time the
  // toolbar is built.
  bool troubled = std::any_of(files.begin(), files.end(), [](const auto& b) { return b->ErrorCount || b->WarningCount; });
  for (const ToolRow& row : kTools) {
    if (row.id == 0) {
      tools_->AddSeparator();
    } else if (row.id == -1) {
      tools_->AddStretchableSpace();
    } else if (row.id == kIdFind) {
      // The style flag is needed for Enter to arrive as a text-enter event, which the constructor
      // binds to OnSearch.
      search_ = new wxSearchCtrl(tools_, kIdFind, "", wxDefaultPosition, FromDIP(wxSize(160, -1)), wxTE_PROCESS_ENTER);
      tools_->AddControl(search_, row.label);
      search_->SetToolTip(row.help);
    } else if (row.id != kIdMessages || troubled) {
      tools_->AddTool(row.id, row.label, Tool_Bitmap(row.bitmap, toolSize_), row.help);
    }
  }
  tools_->EnableTool(kIdSave, false);
  // Must follow the last added tool: wx lays out and shows the tools only here.
  tools_->Realize();
  // Citing needs a calling program to receive the text, so the tool is off when no caller service
  // is known.
  tools_->EnableTool(kIdCite, !App_State().Caller_Service.empty());
  panel_->Update_Tools();
}

// Takes the first row that fits the key, the modifiers and the current mode, or returns 0 if there
// is none. Alt+a arrives as 97, becomes 65 ('A') and gives kIdNewEntry in the list or kIdNewField
// in edit mode. A plain "a" gives 0 and stays ordinary typing.
int MyFrame::Key_Command(int keyCode, int modifiers) {
  if (keyCode >= 'a' && keyCode <= 'z') keyCode -= 32;
  const bool altOrCtrl = (modifiers & (wxMOD_ALT | wxMOD_CONTROL)) != 0;
  const bool edit = panel_ && panel_->Model.Edit_Mode;
  for (const Key_Binding& k : kKeys) {
    int command = edit ? k.editCommand : k.listCommand;
    if (k.key == keyCode && (!k.needsAltOrCtrl || altOrCtrl) && command) {
      Log_Text(2, "INFO: MyFrame::OnCharHook ", k.name);
      return command;
    }
  }
  return 0;
}

void MyFrame::OnCharHook(wxKeyEvent& event) {
  // Each key press clears the last message, so whatever the key itself causes is written to an
  // empty field.
  if (GetStatusBar()) SetStatusText("", 0);
  int key = event.GetKeyCode();
  if (key == WXK_NUMPAD_ENTER) key = WXK_RETURN;
  int mods = event.GetModifiers();
  int mask = ((mods & wxMOD_ALT) ? 1 : 0) | ((mods & wxMOD_CONTROL) ? 2 : 0) | ((mods & wxMOD_SHIFT) ? 4 : 0) | ((mods & wxMOD_META) ? 8 : 0);
  char line[64];
  snprintf(line, sizeof line, "Key=%d(%c),Mod=%x", key, key >= 32 && key < 127 ? key : ' ', mask);
  Log_Text(2, "INFO: MyFrame::OnCharHook ", line);
  int command = Key_Command(key, mods);
  if (!command || !panel_) {
    // The key goes on to the focused control, which is how typed letters reach QListBox::OnChar.
    event.Skip();
    return;
  }
  wxCommandEvent queued(wxEVT_MENU, command);
  // Posting copies the event and lets this handler return first, so a command that opens a dialog
  // does not run inside the key handling. The key is not skipped and so goes no further.
  wxPostEvent(panel_, queued);
}

void MyFrame::Forward_Command(wxCommandEvent& event) {
  // wx tries later bindings first, so this range handler can see Help and About before their own
  // handlers do. Skipping passes them on to OnHelp and OnAbout.
  if (event.GetId() == kIdHelp || event.GetId() == kIdAbout) {
    event.Skip();
    return;
  }
  // Locally: an event that the panel leaves would come back up to the frame.
  if (panel_) panel_->GetEventHandler()->ProcessEventLocally(event);
}

void MyFrame::OnSearch(wxCommandEvent& event) {
  Log_Text(3, "INFO: MyFrame::OnSearch ");
  if (panel_) panel_->GetEventHandler()->ProcessEventLocally(event);
}

void MyFrame::OnHelp(wxCommandEvent&) {
  const char* found = TNSearch("Program", "docurra");
  // A result starting with '[' counts as not found, just like null or empty, and only leads to a
  // log entry.
  if (!found || !found[0] || found[0] == '[') {
    Log_Text(5, "ERROR: MyFrame::OnHelp", " Can't find <Program>docurra");
    return;
  }
  std::vector<std::string> argv = {found, ".VRL.Quorvel"};
  Log_Text(2, "INFO: Running ", "\"" + argv[0] + "\" " + argv[1]);
  platform::SpawnOptions options;
  options.nullStreams = true;
  platform::ChildProcess child;
  std::string error;
  if (!platform::Spawn(argv, options, child, error)) Log_Text(5, "ERROR: MyFrame::OnHelp can't start: ", error);
  platform::Process_Close(child);
}

void MyFrame::OnAbout(wxCommandEvent&) {
  Show_About(this, AboutText{"Quorvel", "QUORvel", {{"Lgsigq HbV Bibliography Editor"}, {"Version 2.50 (2016/11/20)"}}});
}

void MyFrame::OnClose(wxCloseEvent&) {
  // A dialog of the panel runs on a command's stack: it ends first (as Cancel), and the close
  // comes again once its run has returned.
  bool modal = false;
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* dialog = dynamic_cast<wxDialog*>(w); dialog && dialog->IsModal()) {
      // This only asks the dialog to end. Its ShowModal returns once control is back in its own
      // loop, so the frame must not be destroyed yet.
      dialog->EndModal(wxID_CANCEL);
      modal = true;
    }
  if (modal) {
    // Queued rather than called, so the dialogs can unwind first. OnClose then runs again and goes
    // on to the save if no modal dialog is left.
    CallAfter([this] { Close(true); });
    return;
  }
  if (panel_) SaveAll(panel_->Model);
  // Must come before Destroy, which marks the frame as being deleted, and Dump_Window leaves such
  // windows out.
  if (Dumping_Windows()) Dump_Windows(stdout, this);
  Destroy();
}

}  // namespace quorvel
