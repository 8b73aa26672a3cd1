// The main frame's status bar: n text fields, then up to 32 window fields (the alarm buttons,
// the one added last leftmost), then a spare field.
#include <algorithm>
#include <vector>

#include <wx/wx.h>

#include "shell/events.h"
#include "shell/frame.h"

namespace {

constexpr int kMaxTextFields = 16;
constexpr int kMaxWindows = 32;

class MyStatusBar : public wxStatusBar {
 public:
  MyStatusBar() = default;
  MyStatusBar(wxWindow* parent, int textFields, int minHeight)
      : wxStatusBar(parent, wxID_ANY, wxSTB_DEFAULT_STYLE), n_(std::clamp(textFields, 1, kMaxTextFields)) {
    // Widths in DIPs: 70 for each, the first 20, the seventh 120, the last text field stretches.
    widths_.assign(n_, FromDIP(70));
    widths_[0] = FromDIP(20);
    if (n_ > 6) widths_[6] = FromDIP(120);
    widths_[n_ - 1] = -1;
    Relayout();
    for (int i = 0; i < n_; i++) SetStatusText(_("---"), i);
    SetStatusText(_(" * "), 0);
    SetStatusText(_(""), n_ - 1);
    SetMinHeight(minHeight);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
      PlaceWindows();
      e.Skip();
    });
    Bind(wxEVT_BUTTON, [](wxCommandEvent& e) { ScrEvent(nullptr, "$AlarmButton", 1, e.GetId()); });
  }

  int TextFields() const { return n_; }
  int WindowCount() const { return static_cast<int>(windows_.size()); }
  wxWindow* Window(int i) const { return i >= 0 && i < WindowCount() ? windows_[i] : nullptr; }

  int Add(wxWindow* w) {
    Drop(w->GetId(), w);
    if (WindowCount() >= kMaxWindows) return 0;
    windows_.push_back(w);
    Relayout();
    return WindowCount();
  }
  int Remove(int id) {
    if (!Drop(id, nullptr)) return 0;
    Relayout();
    return 1;
  }

 protected:
  // A new text is drawn with the next paint.  The stock code also updates the window at once,
  // which under GTK draws the whole frame, the page view's pages included: tens of milliseconds
  // for each page change or caret move inside a script or a search.
  void DoUpdateStatusText(int field) override {
    wxRect r;
    if (GetFieldRect(field, r)) {
      RefreshRect(r, false);
    } else {
      Refresh(false);
    }
  }

 private:
  // The first window with the id (other than keep) leaves the list and is destroyed.
  bool Drop(int id, wxWindow* keep) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](wxWindow* w) { return w != keep && w->GetId() == id; });
    if (it == windows_.end()) return false;
    wxWindow* w = *it;
    windows_.erase(it);
    // The script may hide the very button whose click it handles: the window goes once the
    // event is over, out of sight and without its id meanwhile.
    w->Hide();
    w->SetId(wxID_ANY);
    if (wxTheApp) {
      wxTheApp->ScheduleForDestruction(w);
    } else {
      w->Destroy();
    }
    return true;
  }
  void Relayout() {
    int count = WindowCount();
    std::vector<int> widths(widths_);
    std::vector<int> styles(n_ + count + 1, wxSB_RAISED);
    // Window field n + count - 1 - i holds window i: the last added stands leftmost.
    for (int f = 0; f < count; f++) widths.push_back(windows_[count - 1 - f]->GetSize().x);
    widths.push_back(spare_);
    SetFieldsCount(n_ + count + 1, widths.data());
    SetStatusStyles(n_ + count + 1, styles.data());
    PlaceWindows();
  }
  void PlaceWindows() {
    int count = WindowCount();
    for (int i = 0; i < count; i++) {
      wxRect r;
      if (!GetFieldRect(n_ + count - 1 - i, r)) continue;
      wxSize s = windows_[i]->GetSize();
      windows_[i]->Move(r.x + (r.width - s.x) / 2, r.y + (r.height - s.y) / 2);
    }
  }

  int n_ = 1;
  int spare_ = 0;
  std::vector<int> widths_;
  std::vector<wxWindow*> windows_;
  wxDECLARE_DYNAMIC_CLASS(MyStatusBar);
};

wxIMPLEMENT_DYNAMIC_CLASS(MyStatusBar, wxStatusBar);

MyStatusBar* Mine(wxStatusBar* bar) { return dynamic_cast<MyStatusBar*>(bar); }

}  // namespace

wxStatusBar* Create_StatusBar(wxWindow* parent, int textFields, int minHeight) {
  return new MyStatusBar(parent, textFields, minHeight);
}

int StatusBar_TextFields(wxStatusBar* bar) { return Mine(bar) ? Mine(bar)->TextFields() : 0; }
int Add_StatusWindow(wxStatusBar* bar, wxWindow* window) {
  return Mine(bar) && window ? Mine(bar)->Add(window) : 0;
}
int Remove_StatusWindow(wxStatusBar* bar, int id) { return Mine(bar) ? Mine(bar)->Remove(id) : 0; }
int StatusBar_WindowCount(wxStatusBar* bar) { return Mine(bar) ? Mine(bar)->WindowCount() : 0; }
wxWindow* StatusBar_Window(wxStatusBar* bar, int index) { return Mine(bar) ? Mine(bar)->Window(index) : nullptr; }

std::string Status_FieldText(int id, const char* newText) {
  wxStatusBar* bar = Frame_StatusBar();
  if (!bar) return "";
  int field = 0;
  switch (id) {
    case 301: field = 1; break;
    case 303: field = 2; break;
    case 304: field = 3; break;
    case 302: field = 4; break;
    case 306: field = 5; break;
    case 307: field = 6; break;
    case 305: field = 7; break;
    default: break;
  }
  if (field >= bar->GetFieldsCount()) return "";
  std::string old = bar->GetStatusText(field).utf8_str().data();
  if (newText && newText[0]) bar->SetStatusText(wxString::FromUTF8(newText), field);
  return old;
}
