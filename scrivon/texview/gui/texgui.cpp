// The TeX run in the graphical programs: the status field, the restart after an event, and the
// cancel popup ("TeX is hanging. Click here to resume it.").
//
// GTK has one GUI thread, and that thread is inside the engine while TeX runs.  The engine calls
// the program's wait hook every 50 ms (platform/process.h); during an engine call that hook is
// EnginePump below, which lets the GUI library handle its UI events only (paints, sizes: the
// frame repaints, the popup shows and blinks) and keeps the user's input for after the call.
// The one input served inside the call is a left click on the popup, seen at the X event level
// before the GUI library defers it.  The cancel thread (texrun.h) decides when the popup shows,
// where, and in which colour; it only stores that in atomics, which the pump applies.
#include <atomic>
#include <string>

#include <wx/evtloop.h>
#include <wx/popupwin.h>
#include <wx/wx.h>

#include "platform/process.h"
#include "shell/app.h"
#include "shell/events.h"
#include "shell/frame.h"
#include "texview/texgui.h"
#include "texview/texrun.h"

// After the GUI library, whose headers meet Xlib's macros badly.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

// GDK's X event filter and the popup's X title (GTK 3, the GUI library's toolkit; its development
// headers are not needed for these three calls).
extern "C" {
typedef int (*GdkXFilter)(void* xevent, void* event, void* data);
void gdk_window_add_filter(struct _GdkWindow* window, GdkXFilter function, void* data);
void gdk_window_remove_filter(struct _GdkWindow* window, GdkXFilter function, void* data);
void gtk_window_set_title(struct _GtkWindow* window, const char* title);
}

namespace {

constexpr const char* kCancelText = "TeX is hanging. Click here to resume it.";
enum { GDK_FILTER_CONTINUE = 0, GDK_FILTER_REMOVE = 2 };

// The frame's client area in screen coordinates, published by the GUI thread for the cancel
// thread.
std::atomic<int> g_fx{0}, g_fy{0}, g_fw{0}, g_fh{0};
std::atomic<bool> g_frame{false};
// What the cancel thread asks of the popup: shown (and where), the blink phase; a sequence number
// that changes with every request.
std::atomic<bool> g_wantShown{false};
std::atomic<int> g_px{0}, g_py{0}, g_pw{0}, g_ph{0}, g_phase{0};
// The popup's rectangle while shown, for the click test (GUI thread only).
wxRect g_shownRect;
bool g_isShown = false;
platform::WaitPumpHook g_outerPump = nullptr;
int g_clicks = 0;

class CancelPopup : public wxPopupWindow {
 public:
  explicit CancelPopup(wxWindow* parent) : wxPopupWindow(parent, wxBORDER_SIMPLE) {
    SetName("VRL:Cancel");
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    SetSize(CANCEL_WIDTH, CANCEL_HEIGHT);
    // The window's name on the display (a popup shows no title; tools and tests find it by it).
    gtk_window_set_title(reinterpret_cast<struct _GtkWindow*>(GetHandle()), kCancelText);
    Bind(wxEVT_PAINT, &CancelPopup::OnPaint, this);
  }
  // Inside an engine call only the display's own exposures get the window painted (the toolkit's
  // redraw requests wait for its frame clock): the new colour comes with the window mapped anew.
  void SetPhase(int phase) {
    if (phase == phase_) return;
    phase_ = phase;
    if (IsShown()) {
      Hide();
      Show();
    }
  }

 private:
  void OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    Draw(dc);
  }
  void Draw(wxDC& dc) {
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetTextForeground(phase_ ? wxColour(255, 0, 0) : wxColour(0, 255, 255));
    wxSize size = GetClientSize(), text = dc.GetTextExtent(kCancelText);
    dc.DrawText(kCancelText, (size.x - text.x) / 2, (size.y - text.y) / 2);
  }
  int phase_ = -1;
};
CancelPopup* g_popup = nullptr;

void PublishFrameRect() {
  wxFrame* frame = Shell_Frame();
  if (!frame || !frame->IsShown()) {
    g_frame = false;
    return;
  }
  wxPoint origin = frame->ClientToScreen(wxPoint(0, 0));
  wxSize size = frame->GetClientSize();
  g_fx = origin.x;
  g_fy = origin.y;
  g_fw = size.x;
  g_fh = size.y;
  g_frame = true;
}

// Applies what the cancel thread asked (GUI thread).
void ApplyPopupState() {
  bool want = g_wantShown.load();
  if (!want) {
    if (g_popup && g_isShown) g_popup->Hide();
    g_isShown = false;
    return;
  }
  wxFrame* frame = Shell_Frame();
  if (!frame) return;
  if (!g_popup) g_popup = new CancelPopup(frame);
  wxRect rect(g_px.load(), g_py.load(), g_pw.load(), g_ph.load());
  if (!g_isShown || rect != g_shownRect) {
    g_popup->SetSize(rect);
    g_popup->Show();
    g_popup->Raise();
    g_shownRect = rect;
    g_isShown = true;
  }
  g_popup->SetPhase(g_phase.load());
}

// A left button press inside the shown popup: the click, taken before the GUI library defers it.
// The toolkit reads the pointer through XInput 2, so presses come as its generic events (their
// data already fetched when filters run); a core press is taken too.
bool PressAt(const XEvent* e, double* x, double* y) {
  if (e->type == ButtonPress && e->xbutton.button == Button1) {
    *x = e->xbutton.x_root;
    *y = e->xbutton.y_root;
    return true;
  }
  if (e->type != GenericEvent) return false;
  const XGenericEventCookie& cookie = e->xcookie;
  static int opcode = -1;
  if (opcode < 0) {
    int event, error;
    if (!XQueryExtension(cookie.display, "XInputExtension", &opcode, &event, &error)) opcode = 0;
  }
  if (cookie.extension != opcode || cookie.evtype != XI_ButtonPress || !cookie.data) return false;
  const XIDeviceEvent* d = static_cast<const XIDeviceEvent*>(cookie.data);
  if (d->detail != 1) return false;
  *x = d->root_x;
  *y = d->root_y;
  return true;
}

int ClickFilter(void* xevent, void*, void*) {
  double x, y;
  if (!g_isShown || !PressAt(static_cast<const XEvent*>(xevent), &x, &y)) return GDK_FILTER_CONTINUE;
  if (!g_shownRect.Contains(static_cast<int>(x), static_cast<int>(y))) return GDK_FILTER_CONTINUE;
  g_clicks++;
  Cancel_Click();
  return GDK_FILTER_REMOVE;
}

int EnginePump(unsigned) {
  PublishFrameRect();
  ApplyPopupState();
  if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI);
  return 0;
}

void EnterEngine() {
  PublishFrameRect();
  g_outerPump = platform::OwnWaitPumpHook();
  platform::SetWaitPumpHook(EnginePump);
  gdk_window_add_filter(nullptr, ClickFilter, nullptr);
}

void LeaveEngine() {
  gdk_window_remove_filter(nullptr, ClickFilter, nullptr);
  platform::SetWaitPumpHook(g_outerPump);
  g_wantShown = false;
  ApplyPopupState();
}

// ---- What the cancel thread calls (any thread: atomics only) ----

bool FrameClientRect(int* x, int* y, int* w, int* h) {
  if (!g_frame.load()) return false;
  *x = g_fx;
  *y = g_fy;
  *w = g_fw;
  *h = g_fh;
  return true;
}
void ShowPopup(int x, int y, int w, int h) {
  g_px = x;
  g_py = y;
  g_pw = w;
  g_ph = h;
  g_wantShown = true;
}
void HidePopup() { g_wantShown = false; }
void BlinkPopup(int phase) { g_phase = phase; }

std::string StatusText(const char* text) { return Status_FieldText(306, text); }

}  // namespace

void TeXView_InstallGui() {
  TeX_Hooks.StatusText = StatusText;
  TeX_Hooks.RequestRestart = [] { TeX_Restart_Requested = 1; };
  TeX_Hooks.EnterEngine = EnterEngine;
  TeX_Hooks.LeaveEngine = LeaveEngine;
  if (!Shell_EventHooks.AfterEvent)
    Shell_EventHooks.AfterEvent = [](bool restart) {
      if (restart && TeX_Ready) texengine::RestartTeX();
      Update_TeX_Bars();
    };
  CancelPopupOps ops{FrameClientRect, ShowPopup, HidePopup, BlinkPopup};
  Start_Cancel_Thread(ops);
}

int TeXView_PopupClicks() { return g_clicks; }
