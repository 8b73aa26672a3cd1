// The entry list with type-ahead, the bitmap buttons and the status helpers.
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/time.h>
#include <wx/utils.h>

#include "Parvex.h"
#include "quorvel/bitmap.h"
#include "quorvel/log.h"
#include "quorvel/window.h"

namespace quorvel {

// Keeps the rows of the entry index in items_ and lets the virtual list base ask for their text
// only when needed. Update_Index rebuilds items_ from the owner's model and restores the
// selection, and OnChar builds up a typed prefix and moves the selection to the matching row. The
// helpers after the class work from any window by looking up its top-level frame, and do nothing
// when there is none.
wxIMPLEMENT_DYNAMIC_CLASS(QListBox, wxVListBox);

wxBEGIN_EVENT_TABLE(QListBox, wxVListBox)
  EVT_CHAR(QListBox::OnChar)
wxEND_EVENT_TABLE()

namespace {
constexpr size_t kPrefixMax = 30;
constexpr long kPrefixPauseMs = 1000;

// Gives null for a null window and also when the top-level parent is not a frame, as with a
// control inside a dialog.
wxFrame* Top_Frame(wxWindow* window) {
  return window ? dynamic_cast<wxFrame*>(wxGetTopLevelParent(window)) : nullptr;
}
}  // namespace

QListBox::QListBox() = default;

QListBox::QListBox(PanelModel* owner, wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  Create(owner, parent, id, pos, size, style);
}

bool QListBox::Create(PanelModel* owner, wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  owner_ = owner;
  bool made = wxVListBox::Create(parent, id, pos, size, style);
  Set_BaseUnit();
  return made;
}

// Returns 0 without an owner or without files, and 1 otherwise, even when the search matches
// nothing. The old selection is dropped first because its row number means nothing in the new
// index.
int QListBox::Update_Index(const BibEntry* keep, const std::string& search) {
  SetSelection(wxNOT_FOUND);
  if (!owner_) return 0;
  wxLongLong start = wxGetLocalTimeMillis();
  if (owner_->Files.empty()) {
    items_.clear();
    SetItemCount(0);
    RefreshAll();
    return 0;
  }
  Build_Index(*owner_, search, items_);
  SetItemCount(items_.size());
  // Row 0 is the fallback. It stays selected when keep is null or the search has filtered that
  // entry out.
  if (!items_.empty()) {
    SetSelection(0);
    if (keep)
      for (size_t i = 0; i < items_.size(); i++)
        if (items_[i].Entry == keep) {
          SetSelection(static_cast<int>(i));
          break;
        }
  }
  RefreshAll();
  char text[32];
  snprintf(text, sizeof text, "%d ms", static_cast<int>((wxGetLocalTimeMillis() - start).GetValue()));
  Log_Text(3, "QListBox::Update_Index Time: ", text);
  return 1;
}

// The pointer goes into items_ and is good only until the next Update_Index. A selection of
// wxNOT_FOUND (-1) may be passed in and gives null.
const Index_Item* QListBox::Item(int n) const {
  return n >= 0 && static_cast<size_t>(n) < items_.size() ? &items_[n] : nullptr;
}

wxString QListBox::OnGetItem(size_t n) const {
  if (n >= items_.size()) return wxString();
  std::string text;
  if (owner_) text = Row_Text(*owner_, items_[n]);
  else text = items_[n].Entry->Key + " (" + std::to_string(items_[n].FileIndex) + ")";
  return wxString::FromUTF8(Display_Text(text));
}

int QListBox::Find_Prefix(const std::string& prefix) const {
  // The qualification is needed: inside the class the plain name would find this member, not the
  // free function.
  return owner_ ? quorvel::Find_Prefix(*owner_, items_, prefix) : -1;
}

void QListBox::Show_Prefix(const std::string& text, bool bell) {
  wxFrame* frame = Top_Frame(this);
  if (!frame) return;
  if (wxStatusBar* status = frame->GetStatusBar()) status->SetStatusText(wxString::FromUTF8(Display_Text(text)), 0);
  if (bell) wxBell();
}

void QListBox::OnChar(wxKeyEvent& event) {
  long t = event.GetTimestamp();
  wxChar c = event.GetUnicodeKey() == WXK_NONE ? 0 : event.GetUnicodeKey();
  bool modifier = event.HasAnyModifiers();
  char line[128];
  snprintf(line, sizeof line, "Key=%d(%c), Time=%ld-%ld=%ld ms", static_cast<int>(c), c >= 32 && c < 127 ? static_cast<char>(c) : ' ', t,
           lastKeyTime_, t - lastKeyTime_);
  Log_Text(2, "INFO: QListBox:OnChar ", line);
  // A prefix ends on a key without a character, a modifier, a pause of more than 1000 ms, or a
  // selection that something else has moved. For example, "k" at 5000 and "n" at 5900 give "kn",
  // but "n" at 6100 starts again with "n".
  if (!prefix_.empty() && (c == 0 || modifier || t - lastKeyTime_ > kPrefixPauseMs || GetSelection() != prefixSelection_)) {
    prefix_.clear();
    prefixSelection_ = -1;
  }
  if (c == 0 || modifier) {
    // Skipping hands arrows, paging keys and shortcuts on to the base class.
    event.Skip();
    return;
  }
  // The 31st character starts a new prefix instead of being refused.
  if (prefix_.size() >= kPrefixMax) {
    prefix_.clear();
    prefixSelection_ = -1;
  }
  lastKeyTime_ = t;
  prefix_ += static_cast<char>(c & 0xFF);
  int row = Find_Prefix(prefix_);
  if (row < 0) {
    wxBell();
    // The failed character is taken back, so the next key is tried against the last prefix that
    // matched. The time was already updated, so a miss also extends the pause limit.
    prefix_.pop_back();
    Show_Prefix(prefix_, false);
    return;
  }
  SetSelection(row);
  prefixSelection_ = row;
  Show_Prefix(prefix_, false);
  // SetSelection sends no event of its own, so listeners learn of the new row only through this
  // call.
  SendSelectedEvent();
}

wxButton* Make_Bitmap_Button(wxWindow* parent, int id, const char* label, const char* bitmap, const char* tooltip,
                             const wxSize& size) {
  wxButton* button;
  wxImage image = Load_Bitmap(bitmap);
  // Without a usable picture the button falls back to its text label, and then size is not
  // applied.
  if (image.IsOk()) button = new xBitmapButton(parent, id, wxBitmap(image), wxDefaultPosition, size);
  else button = new wxButton(parent, id, wxString::FromUTF8(label));
  if (tooltip && tooltip[0]) button->SetToolTip(wxString::FromUTF8(tooltip));
  return button;
}

void Status_Bell(wxWindow* window, const wxString& text) {
  wxFrame* frame = Top_Frame(window);
  if (!frame) return;
  if (wxStatusBar* status = frame->GetStatusBar()) status->SetStatusText(text, 0);
  wxBell();
}

void Enable_Tool(wxWindow* window, int id, bool enable) {
  wxFrame* frame = Top_Frame(window);
  if (!frame) return;
  if (wxToolBar* tools = frame->GetToolBar()) tools->EnableTool(id, enable);
}

}  // namespace quorvel
