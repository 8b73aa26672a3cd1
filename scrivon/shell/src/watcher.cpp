// The frame's file-system watcher and the application's activation.
#include "shell/watcher.h"

#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/fswatcher.h>
#include <wx/wx.h>

#include "editor/editor.h"
#include "pskernel/psmessage.h"
#include "shell/app.h"
#include "shell/apptimer.h"
#include "shell/shell.h"

namespace {

// The GUI library's watcher with a destructor of our own (the program's subclass).
class MyFileSystemWatcher : public wxFileSystemWatcher {
 public:
  ~MyFileSystemWatcher() override = default;
};

MyFileSystemWatcher* g_watcher = nullptr;
wxFrame* g_boundFrame = nullptr;

std::string Utf8(const wxString& s) { return s.utf8_str().data(); }

void OnChangedFile(wxFileSystemWatcherEvent& event) {
  Shell_Log("INFO: Watched: ", Utf8(event.ToString()).c_str(), 2);
  int kind = event.GetChangeType();
  if (kind & (wxFSW_EVENT_WARNING | wxFSW_EVENT_ERROR)) return;
  std::string path = Utf8(event.GetPath().GetFullPath());
  Shell_Log("INFO: Changed file: ", path.c_str(), 4);
  Check_Files_Changed(path.c_str());
  // A program that saves through a temporary file renames it over the buffer's file: the new
  // name is the one to check.
  if (kind & wxFSW_EVENT_RENAME) {
    std::string to = Utf8(event.GetNewPath().GetFullPath());
    if (!to.empty() && to != path) Check_Files_Changed(to.c_str());
  }
  // Only a buffer's own file going away is worth the error-level line: every save through a
  // temporary file renames one in the same folder.
  if ((kind & (wxFSW_EVENT_DELETE | wxFSW_EVENT_RENAME)) && Find_Buffer(path.c_str()))
    Shell_Log("INFO: Changed file* ", path.c_str(), 5);
}

void CreateWatcher(wxFrame* frame) {
  if (g_watcher) {
    PS_message("ERROR: MyFrame::CreateWatcher - ", "Watcher already initialized");
    return;
  }
  g_watcher = new MyFileSystemWatcher;
  g_watcher->SetOwner(frame);
  for (PSEditBuffer* b = Edit_Buffers; b; b = b->next) {
    if ((b->flags & BUF_NOTBACKED) || !b->name || !b->name[0] || b->name[0] == '*') continue;
    Frame_AddEntry(2, b->name);
  }
}

// The watcher delivers through the active event loop: none, no watcher.
bool LoopRunning() { return Shell_Frame() && wxEventLoopBase::GetActive(); }

}  // namespace

bool Frame_CreateWatcher(wxFrame* frame) {
  if (!frame || g_watcher) return false;
  // The changed-file handler is bound once per frame; a later watcher reuses it.
  if (g_boundFrame != frame) {
    frame->Bind(wxEVT_FSWATCHER, OnChangedFile);
    g_boundFrame = frame;
  }
  CreateWatcher(frame);
  return true;
}

void Frame_RemoveWatcher() {
  if (!g_watcher) {
    PS_message("ERROR: MyFrame::RemoveWatcher - ", "Watcher not initialized");
    return;
  }
  delete g_watcher;
  g_watcher = nullptr;
}

bool Frame_HasWatcher() { return g_watcher != nullptr; }

void Frame_AddEntry(int type, const char* path) {
  Shell_Log("INFO: AddEntry: ", path ? path : "", 3);
  if (!g_watcher) {
    PS_message("WARNING: MyFrame::AddEntry - ", "Watcher not initialized");
    return;
  }
  wxString folder = wxFileName(wxString::FromUTF8(path ? path : "")).GetPath(wxPATH_GET_VOLUME);
  Shell_Log("INFO: Watch folder: ", Utf8(folder).c_str(), 3);
  bool ok = false;
  if (!folder.empty()) {
    // The library logs its own refusals; they are ours to report, once.
    wxLogNull quiet;
    if (type == 2) ok = g_watcher->Add(wxFileName::DirName(folder), wxFSW_EVENT_ALL);
    if (type == 3) ok = g_watcher->AddTree(wxFileName::DirName(folder), wxFSW_EVENT_ALL, wxString());
  }
  if (!ok) Shell_Log("ERROR: adding to watch the path: ", Utf8(folder).c_str(), 5);
}

std::vector<std::string> Frame_WatchedPaths() {
  std::vector<std::string> out;
  if (!g_watcher) return out;
  wxArrayString paths;
  g_watcher->GetWatchedPaths(&paths);
  for (const wxString& p : paths) out.push_back(Utf8(p));
  return out;
}

void Watcher_FrameClosing() {
  if (!g_watcher) return;
  Shell_Options.AutoReload = 0;
  Frame_RemoveWatcher();
}

void Install_Watcher() {
  Shell_WatcherHooks.Exists = Frame_HasWatcher;
  Shell_WatcherHooks.Create = [] { return Frame_CreateWatcher(Shell_Frame()); };
  Shell_WatcherHooks.Remove = Frame_RemoveWatcher;
  Shell_WatcherHooks.AddEntry = [](int type, const char* path) {
    if (Shell_Frame()) Frame_AddEntry(type, path);
  };
  Shell_WatcherHooks.LoopRunning = LoopRunning;
  Edit_Hooks.Load_File_Notify = [](PSEditBuffer* b, const char* path) { Load_File_Notify(b, path); };
}
