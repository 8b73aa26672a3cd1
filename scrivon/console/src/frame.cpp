// The console's frame, its configuration and the queueing of received command lines.
#include "console/frame.h"

#include <wx/config.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/sizer.h>

#include "Parvex.h"
#include "console/console.h"
#include "shell/forward.h"
#include "shell/runview.h"
#include "shell/shell.h"

namespace console {

namespace {

// Not an owner: wxWidgets destroys the frame, and the destructor resets this pointer.
MyFrame* g_frame = nullptr;

void Log(const char* prefix, const std::string& text, int level) { Shell_Log(prefix, text.c_str(), level); }

// The smallest rectangle around all displays: two of 1920 x 1080 side by side give 3840 x 1080. If
// no display reports a size, the client area of the primary one is used.
wxRect VirtualScreen() {
  wxRect all;
  for (unsigned i = 0; i < wxDisplay::GetCount(); i++) all.Union(wxDisplay(i).GetGeometry());
  if (all.IsEmpty()) all = wxGetClientDisplayRect();
  return all;
}

}  // namespace

// wxWidgets' global configuration serves as the cache; Get(false) keeps it from creating a default
// one of its own. On failure nothing is cached, so the next call tries again. The object belongs
// to that global place until the application's OnExit takes it out.
wxConfigBase* Console_Config() {
  if (wxConfigBase* config = wxConfigBase::Get(false)) return config;
  const char* ini = TNSINIFile(1);
  wxString folder = ini && ini[0] ? wxFileName(wxString::FromUTF8(ini)).GetPath() : wxString();
  // Makes missing parent folders too, and succeeds when the folder is there already.
  if (folder.empty() || !wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL)) return nullptr;
  auto* config = new wxFileConfig("Console", "Varnel", folder + "/Console.conf", wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  // A setting read while missing is written back with its default.
  config->SetRecordDefaults(true);
  wxConfigBase::Set(config);
  return config;
}

MyFrame::MyFrame(const wxString& title) : wxFrame(nullptr, wxID_ANY, title) {
  // These values hold when there is no configuration, and are the same as the defaults of the
  // reads below.
  long x = 50, y = 50, w = 800, h = 600;
  if (wxConfigBase* config = Console_Config()) {
    x = config->ReadLong("/MainFrame/x", 50);
    y = config->ReadLong("/MainFrame/y", 50);
    w = config->ReadLong("/MainFrame/w", 800);
    h = config->ReadLong("/MainFrame/h", 600);
  }
  wxRect screen = VirtualScreen();
  FrameGeometry g = Console_FrameGeometry(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                                          static_cast<int>(h), screen.width, screen.height);
  SetSize(g.x, g.y, g.w, g.h);
  // The frame is the view's parent and so destroys it.
  view_ = new RUNView(this, wxID_ANY);
  // The view fills the window, so its menu offers "&Close".
  view_->Embedded = 0;
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(view_, 1, wxEXPAND);
  SetSizer(sizer);
  // "&Close" of the view's menu: a forced close.
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(true); }, kRunClose);
  // The place is stored while the window still exists; Skip then lets the default handling destroy
  // the frame.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    StoreGeometry();
    e.Skip();
  });
}

MyFrame::~MyFrame() {
  // The test keeps the end of another frame from clearing the registered one.
  if (g_frame == this) g_frame = nullptr;
}

void MyFrame::StoreGeometry() {
  wxConfigBase* config = Console_Config();
  if (!config) return;
  // The normal place of a minimised or maximised frame is not what GetRect shows.
  wxRect r = IsIconized() || IsMaximized() ? wxRect(GetPosition(), GetSize()) : GetRect();
  config->Write("/MainFrame/x", static_cast<long>(r.x));
  config->Write("/MainFrame/y", static_cast<long>(r.y));
  config->Write("/MainFrame/w", static_cast<long>(r.width));
  config->Write("/MainFrame/h", static_cast<long>(r.height));
  // Written to disk at once, so the place does not depend on an orderly end of the program
  // afterwards.
  config->Flush();
}

// The states are tested one by one, since a window can be minimised and maximised together or
// hidden besides; raising comes last, when it is shown again.
void MyFrame::RestoreForCommand() {
  if (IsIconized()) Iconize(false);
  if (IsMaximized()) {
    Log("INFO: Restoring window visibility ", "from maximised", 2);
    Maximize(false);
  }
  if (!IsShown()) Show();
  // GTK presents the window (the window manager decides about the focus).
  Raise();
}

MyFrame* Console_Frame() { return g_frame; }
void Console_SetFrame(MyFrame* frame) { g_frame = frame; }

// The window is restored before the text is looked at, so an empty or refused text brings it up as
// well. Without a frame the text is logged and dropped.
void Queue_Command(const std::string& text) {
  Log("INFO: Received Cmd: ", text, 2);
  if (!g_frame) return;
  Log("INFO: Restoring window visibility ", "...", 2);
  g_frame->RestoreForCommand();
  if (text.empty()) return;
  // Counts bytes, not characters: "/bin/echo " with 1020 more bytes makes 1030 and is refused.
  if (text.size() > kMaxCommandLine) {
    Log("ERROR: MyFrame::Queue_Command - the command line is too long, refused: ",
        std::to_string(text.size()) + " bytes", 5);
    return;
  }
  Log("INFO: MyFrame::Queue_Command - ", text, 2);
  g_frame->View()->Execute(text);
}

}  // namespace console
