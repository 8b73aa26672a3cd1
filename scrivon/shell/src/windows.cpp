// Window ids and the window list of --dump-windows.
#include <unistd.h>

#include <map>
#include <string>

#include <wx/aui/aui.h>
#include <wx/wx.h>

#include "shell/app.h"
#include "shell/outlinetree.h"
#include "shell/frame.h"
#include "shell/menus.h"
#include "shell/toolbars.h"

namespace {

// Ids of windows other than the main frame: above every process id, in order of first asking.
constexpr uint64_t kFirstSyntheticId = 1ull << 32;
std::map<wxWindow*, uint64_t> g_ids;
uint64_t g_nextId = kFirstSyntheticId;

void DumpWindow(FILE* out, wxWindow* w, int depth) {
  // A destroyed top-level window waits for the idle time to go: it is gone already.
  if (w->IsBeingDeleted()) return;
  wxRect r = w->GetScreenRect();
  std::string label = w->GetLabel().utf8_str().data();
  fprintf(out, "window %d %s %llu \"%s\" %d %d %d %d %d\n", depth, wxString(w->GetClassInfo()->GetClassName()).utf8_str().data(),
          static_cast<unsigned long long>(Shell_WindowId(w)), Shell_QuoteLabel(label).c_str(), r.x, r.y, r.width,
          r.height, w->IsShown() ? 1 : 0);
  Control_DumpValue(out, w);
  if (Frame_ViewHooks.DumpWindow) Frame_ViewHooks.DumpWindow(out, w);
  for (wxWindow* child : w->GetChildren()) DumpWindow(out, child, depth + 1);
}

}  // namespace

void (*Shell_DumpDialogLine)(FILE* out, wxWindow* window) = nullptr;

void Shell_DumpWindowTree(FILE* out, wxWindow* window) { DumpWindow(out, window, 0); }

uint64_t Shell_WindowId(wxWindow* window) {
  if (!window) return 0;
  if (window == Shell_Frame()) return static_cast<uint64_t>(getpid());
  auto it = g_ids.find(window);
  if (it != g_ids.end()) return it->second;
  uint64_t id = g_nextId++;
  g_ids[window] = id;
  // A window's id goes with it, so that a new window at the same address gets a new one.
  window->Bind(wxEVT_DESTROY, [window](wxWindowDestroyEvent& e) {
    if (e.GetEventObject() == window) g_ids.erase(window);
    e.Skip();
  });
  return id;
}

std::string Shell_QuoteLabel(const std::string& label) {
  std::string out;
  for (char c : label) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

void Shell_DumpWindows(FILE* out) {
  for (wxWindow* top : wxTopLevelWindows) {
    if (Shell_DumpDialogLine && !top->IsBeingDeleted()) Shell_DumpDialogLine(out, top);
    DumpWindow(out, top, 0);
  }
  if (wxAuiManager* mgr = Frame_Manager()) {
    wxAuiPaneInfoArray& panes = mgr->GetAllPanes();
    for (size_t i = 0; i < panes.GetCount(); i++) {
      const wxAuiPaneInfo& p = panes.Item(i);
      fprintf(out, "pane %s \"%s\" %d %d %d %d %d\n", p.name.utf8_str().data(),
              Shell_QuoteLabel(p.caption.utf8_str().data()).c_str(), p.IsShown() ? 1 : 0, p.dock_direction,
              p.dock_layer, p.dock_row, p.dock_pos);
      if (auto* toolbar = dynamic_cast<wxAuiToolBar*>(p.window)) Toolbar_DumpLines(out, toolbar);
    }
  }
  if (wxStatusBar* bar = Frame_StatusBar()) {
    for (int f = 0; f < bar->GetFieldsCount(); f++)
      fprintf(out, "status %d %d \"%s\"\n", f, bar->GetStatusWidth(f),
              Shell_QuoteLabel(bar->GetStatusText(f).utf8_str().data()).c_str());
  }
  fputs(Menu_DumpLines().c_str(), out);
  Outline_DumpLines(out);
  fflush(out);
}
