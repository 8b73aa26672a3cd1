// --dump-windows: what the window shows, for tests and people.
#include <unistd.h>

#include <map>

#include <wx/choice.h>
#include <wx/statusbr.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#include "quorvel/window.h"

namespace quorvel {

namespace {

// Walks every top-level window and writes one text record per line: first the window tree, then
// the list rows, the current entry with its fields, the pane, the tools and the status text,
// closed by an "end" line. Dump_Windows drives it and Dump_Window recurses into children. Text
// taken from the controls goes through Quote, so a newline in a label cannot split a record. The
// id map outlives a single dump, so a window pointer already numbered gets the same number in the
// next one.
std::map<wxWindow*, unsigned long long> g_ids;
unsigned long long g_nextId = 1ull << 32;

// The main frame is known by the process id. Other windows count up from 2^32, above the range of
// a 32-bit pid, so the two kinds of id cannot collide.
unsigned long long Window_Id(wxWindow* w, MyFrame* frame) {
  if (w == frame) return static_cast<unsigned long long>(getpid());
  auto it = g_ids.find(w);
  if (it != g_ids.end()) return it->second;
  return g_ids[w] = g_nextId++;
}

std::string Quote(const wxString& text) {
  std::string out;
  for (char c : text.utf8_string()) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// Parents come before their children, and depth rebuilds the tree for a reader. A window being
// deleted is left out with its whole subtree.
void Dump_Window(FILE* out, wxWindow* w, int depth, MyFrame* frame) {
  if (w->IsBeingDeleted()) return;
  wxRect r = w->GetScreenRect();
  fprintf(out, "window %d %s %llu \"%s\" %d %d %d %d %d\n", depth, wxString(w->GetClassInfo()->GetClassName()).utf8_str().data(),
          Window_Id(w, frame), Quote(w->GetLabel()).c_str(), r.x, r.y, r.width, r.height, w->IsShown() ? 1 : 0);
  for (wxWindow* child : w->GetChildren()) Dump_Window(out, child, depth + 1, frame);
}

const char* Kind_Name(RowKind kind) {
  switch (kind) {
    case RowKind::Own: return "own";
    case RowKind::Inherited: return "inherited";
    case RowKind::Crossref: return "crossref";
  }
  return "own";
}

}  // namespace

void Dump_Windows(FILE* out, MyFrame* frame) {
  for (wxWindow* top : wxTopLevelWindows) Dump_Window(out, top, 0, frame);
  Quorvel* panel = frame ? frame->Panel() : nullptr;
  if (panel && panel->List()) {
    QListBox* list = panel->List();
    for (size_t i = 0; i < list->GetItemCount(); i++)
      fprintf(out, "list %zu \"%s\" %d\n", i, Quote(list->OnGetItem(i)).c_str(), list->IsSelected(i) ? 1 : 0);
    const PanelModel& model = panel->Model;
    // Without a current entry the entry, row and note lines are all absent. A file index out of
    // range gives an empty path rather than a read past Files.
    if (model.Current.Entry) {
      std::string file = model.Current.FileIndex >= 0 && model.Current.FileIndex < model.File_Count() ? model.Files[model.Current.FileIndex]->Path : "";
      fprintf(out, "entry \"%s\" \"%s\" %s\n", Quote(wxString::FromUTF8(Display_Text(file))).c_str(),
              Quote(wxString::FromUTF8(Display_Text(model.Type_Name))).c_str(), model.Edit_Mode ? "edit" : "list");
      for (int i = 0; i < kFieldRows; i++) {
        // Hidden rows are skipped but keep their index, so the row numbers in the output may have
        // gaps.
        if (!panel->Field_Label(i)->IsShown()) continue;
        wxTextCtrl* value = panel->Field_Value(i);
        wxColour c = panel->Field_Label(i)->GetForegroundColour();
        wxRect r = value->GetScreenRect();
        fprintf(out, "row %d \"%s\" \"%s\" %s %d #%02X%02X%02X %d %d %d %d\n", i, Quote(panel->Field_Label(i)->GetLabel()).c_str(),
                Quote(value->GetValue()).c_str(), Kind_Name(panel->Field_Kind(i)), value->IsEnabled() ? 1 : 0, c.Red(), c.Green(), c.Blue(),
                r.x, r.y, r.width, r.height);
      }
      if (panel->Mandatory_Note()->IsShown()) fprintf(out, "note \"%s\"\n", Quote(panel->Mandatory_Note()->GetLabel()).c_str());
    }
  }
  if (panel) fprintf(out, "pane %s\n", panel->Face());
  if (frame && frame->Tools()) {
    wxToolBar* tools = frame->Tools();
    for (size_t i = 0; i < tools->GetToolsCount(); i++) {
      const wxToolBarToolBase* tool = tools->GetToolByPos(static_cast<int>(i));
      // Separators and embedded controls such as the search box are not buttons and get no line.
      // The number printed is the tool's id, not its position.
      if (tool && tool->IsButton()) fprintf(out, "tool %d %d\n", tool->GetId(), tool->IsEnabled() ? 1 : 0);
    }
  }
  if (frame && frame->GetStatusBar()) {
    wxStatusBar* status = frame->GetStatusBar();
    fprintf(out, "status 0 %d \"%s\"\n", status->GetStatusWidth(0), Quote(status->GetStatusText(0)).c_str());
  }
  fputs("end\n", out);
  // A stdout that is a pipe is buffered, so without the flush a waiting reader might not see the
  // end line yet.
  fflush(out);
}

}  // namespace quorvel
