// The messages program's frame and its toolbar.
#include "messages/frame.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

#include <wx/config.h>
#include <wx/display.h>
#include <wx/icon.h>
#include <wx/toolbar.h>

#include "Parvex.h"
#include "platform/shell.h"
#include "quorvel/bitmap.h"

namespace messages {

namespace {

// For ids 0 and -1 the three texts are null, so the id must be tested before they are used.
struct ToolRow {
  int id;  // 0: a separator, -1: the stretching space
  const char* label;
  const char* bitmap;
  const char* help;
};
// The order here is the order on the toolbar. Each positive id needs a wxEVT_TOOL handler bound in
// the MyFrame constructor, or its button does nothing.
constexpr ToolRow kTools[] = {
    {kTdsSave, "Save", "document-save", "Save All Messages to a file."},
    {kTdsCopy, "Copy", "edit-copy", "Copy All Messages to the clipboard."},
    {0, nullptr, nullptr, nullptr},
    {kTdsInternet, "Iternet", "internet-web-browser", "Visit Technical support site."},
    {-1, nullptr, nullptr, nullptr},
    {kTdsProperties, "Properties", "system-settings", "Configure font and colors."},
    {kTdsAbout, "About", "help-about", "About Messages"},
};

// A tool picture of size x size: the icon scaled when it has another size, else an empty
// (transparent) picture.
wxBitmap ToolBitmap(const char* name, int size) {
  wxImage image = Load_Bitmap(name);
  if (!image.IsOk()) {
    // InitAlpha starts out opaque, so the alpha bytes are zeroed afterwards. The cast makes the
    // product a size_t rather than an int.
    image.Create(size, size);
    image.InitAlpha();
    memset(image.GetAlpha(), 0, static_cast<size_t>(size) * size);
  } else if (image.GetWidth() != size || image.GetHeight() != size) {
    image.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
  }
  return wxBitmap(image);
}

}  // namespace

MyFrame::MyFrame(const char* title)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE) {
  // Read before MakeToolbar, which enables or disables the support tool by whether this text is
  // empty.
  const char* page = TNSValue("Messages", "SupportPage");
  if (page) supportPage_ = page;
  PlaceFromConfig();
  SetMinSize(FromDIP(wxSize(512, 100)));
  wxImage icon = Load_Bitmap("Messages");
  if (icon.IsOk()) {
    wxIcon frameIcon;
    frameIcon.CopyFromBitmap(wxBitmap(icon));
    SetIcon(frameIcon);
  }
  view_ = new TDSView(this, wxID_ANY);
  MakeToolbar();

  // The tools of the view's commands go to the view, whose command table performs them.
  for (int id : {kTdsAbout, kTdsCopy, kTdsSave, kTdsProperties})
    Bind(wxEVT_TOOL, [this](wxCommandEvent& e) { view_->GetEventHandler()->ProcessEvent(e); }, id);
  Bind(wxEVT_TOOL, [this](wxCommandEvent&) {
    if (supportPage_.empty()) return;
    platform::ShellRequest request;
    request.operation = "open";
    request.file = supportPage_;
    platform::ShellOutcome outcome;
    // Follows the Windows convention for this call: results up to 32 are failures, and
    // `outcome.note` goes into the warning.
    if (platform::ShellExecute(request, &outcome) <= 32)
      TNSMessage("Messages: ", ("WARNING: Can't open the support page: " + outcome.note).c_str(), 4);
  }, kTdsInternet);
  // "&Close" of the view's context menu: the view passes it on.
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(true); }, kTdsClose);
}

// The wxFrame base is still whole at this point, so position and size can be read.
MyFrame::~MyFrame() { StoreGeometry(); }

void MyFrame::StoreGeometry() {
  // Only the first call writes. The flag is set even when there is no configuration, so an earlier
  // explicit call decides what is kept and the destructor's call then changes nothing.
  if (stored_) return;
  stored_ = true;
  wxConfigBase* config = Messages_Config();
  if (!config) return;
  // Where wx works in physical pixels, a window 900 wide at 150% scale is stored as 600 and keeps
  // its apparent size on a display with another scale.
  wxPoint p = ToDIP(GetPosition());
  wxSize s = ToDIP(GetSize());
  config->Write("/MainWindow/x", static_cast<long>(p.x));
  config->Write("/MainWindow/y", static_cast<long>(p.y));
  config->Write("/MainWindow/w", static_cast<long>(s.x));
  config->Write("/MainWindow/h", static_cast<long>(s.y));
  config->Flush();
}

// Collects the work area, the virtual screen and the stored keys in device-independent pixels,
// lets Messages_Geometry choose the place, and converts the result back for SetSize.
void MyFrame::PlaceFromConfig() {
  wxRect work = wxGetClientDisplayRect();
  wxRect virt;
  // The bounding box of all displays: two of 1920 x 1080 side by side give 3840 x 1080. If no
  // display reports an area, the work area stands in.
  for (unsigned i = 0; i < wxDisplay::GetCount(); i++) virt.Union(wxDisplay(i).GetGeometry());
  if (virt.IsEmpty()) virt = work;
  wxSize w = ToDIP(work.GetSize());
  wxSize v = ToDIP(virt.GetSize());
  StoredGeometry stored;
  if (wxConfigBase* config = Messages_Config()) {
    // Read returns false for an absent key, so each of the four values falls back to its default
    // separately; without a configuration all four do.
    stored.hasX = config->Read("/MainWindow/x", &stored.x);
    stored.hasY = config->Read("/MainWindow/y", &stored.y);
    stored.hasW = config->Read("/MainWindow/w", &stored.w);
    stored.hasH = config->Read("/MainWindow/h", &stored.h);
  }
  Placement p = Messages_Geometry(w.x, w.y, v.x, v.y, stored);
  SetSize(wxRect(FromDIP(wxPoint(p.x, p.y)), FromDIP(wxSize(p.w, p.h))));
}

void MyFrame::MakeToolbar() {
  const char* value = TNSValue("Common", "TOOLSIZE");
  toolSize_ = Toolbar_Size(value);
  // Toolbar_Size gives 16 for a null value, so `value` is not null inside this branch. A TOOLSIZE
  // of 20 gives 24 and is logged; 16 gives 16 and is not.
  if (toolSize_ != 16) TNSMessage("Messages: ", (std::string("INFO: Messages toolbar size: ") + value).c_str(), 2);
  tools_ = CreateToolBar();
  if (!tools_) return;  // the frame works without one
  tools_->SetToolBitmapSize(wxSize(toolSize_, toolSize_));
  tools_->SetMargins(4, 4);
  for (const ToolRow& row : kTools) {
    if (row.id == 0) tools_->AddSeparator();
    else if (row.id == -1) tools_->AddStretchableSpace();
    else tools_->AddTool(row.id, row.label, ToolBitmap(row.bitmap, toolSize_), row.help);
  }
  // wx lays out the added tools only on Realize, so it must follow the loop.
  tools_->Realize();
  // Without a support page there is nothing to visit.
  tools_->EnableTool(kTdsInternet, !supportPage_.empty());
}

// ---- --dump-windows ---------------------------------------------------------------------------

namespace {

// Kept between dumps, so a window has the same id in each dump that SIGUSR1 asks for. The pointers
// serve as keys only and are not dereferenced.
std::map<wxWindow*, unsigned long long> g_ids;
// The first id is 4294967296, beyond the range of a 32-bit process id, so it can't collide with
// the main frame's.
unsigned long long g_nextId = 1ull << 32;

unsigned long long WindowId(wxWindow* w, MyFrame* frame) {
  // The same number that OnInit registers with RegisterFrame, so a reader of the dump can match
  // the two.
  if (w == frame) return static_cast<unsigned long long>(getpid());
  auto it = g_ids.find(w);
  if (it != g_ids.end()) return it->second;
  return g_ids[w] = g_nextId++;
}

// Keeps a label within its quotes and on one line: a"b becomes a\"b, and a line feed becomes a
// backslash and an n. Other bytes, UTF-8 included, pass unchanged.
std::string QuoteLabel(const std::string& label) {
  std::string out;
  for (char c : label) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

void DumpWindow(FILE* out, wxWindow* w, int depth, MyFrame* frame) {
  // A window already being destroyed is left out together with its children.
  if (w->IsBeingDeleted()) return;
  wxRect r = w->GetScreenRect();
  fprintf(out, "window %d %s %llu \"%s\" %d %d %d %d %d\n", depth,
          wxString(w->GetClassInfo()->GetClassName()).utf8_str().data(), WindowId(w, frame),
          QuoteLabel(w->GetLabel().utf8_str().data()).c_str(), r.x, r.y, r.width, r.height, w->IsShown() ? 1 : 0);
  // The parent's line is printed before its children's, so the depth numbers alone are enough to
  // rebuild the tree.
  for (wxWindow* child : w->GetChildren()) DumpWindow(out, child, depth + 1, frame);
}

}  // namespace

// A null frame is allowed: the window lines and "end" still come, without the view and tool lines.
void Messages_DumpWindows(FILE* out, MyFrame* frame) {
  for (wxWindow* top : wxTopLevelWindows) DumpWindow(out, top, 0, frame);
  if (frame && frame->View()) frame->View()->Dump(out);
  if (frame && frame->Tools()) {
    wxToolBar* tools = frame->Tools();
    for (size_t i = 0; i < tools->GetToolsCount(); i++) {
      const wxToolBarToolBase* tool = tools->GetToolByPos(static_cast<int>(i));
      // Separators and the stretching space are not buttons, so the seven table rows give five
      // lines.
      if (tool && tool->IsButton())
        fprintf(out, "tool %d %d\n", tool->GetId(), tool->IsEnabled() ? 1 : 0);
    }
  }
  fputs("end\n", out);
  // Output to a pipe or file is buffered in blocks, and the program runs on after a SIGUSR1 dump,
  // so a reader would otherwise wait for "end".
  fflush(out);
}

}  // namespace messages
