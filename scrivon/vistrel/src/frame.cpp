// The viewer's main frame: panes, status bar, place and size, and the event handlers.
#include <cstdio>
#include <string>

#include <wx/artprov.h>
#include <wx/aui/aui.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/treectrl.h>
#include <wx/wx.h>

#include "platform/msgbox.h"
#include "pskernel/pskernel.h"
#include "shell/app.h"
#include "shell/controlbars.h"
#include "shell/events.h"
#include "shell/frame.h"
#include "shell/guiset.h"
#include "shell/menus.h"
#include "shell/outlinetree.h"
#include "shell/runview.h"
#include "shell/shell.h"
#include "vistrel/frame.h"
#include "vistrel/vistrel.h"

namespace vistrel {

// The frame's calls into the page view. Goto_Label and Rescan_View are tested before use; where
// one is not set, only a log line is written.
PageViewHooks Viewer_PageHooks;

namespace {

// The "ConsoleState" event carries the id less 5999, so these three ids become 0, 1 and 2. They
// lie above kMenuLast and so stay out of OnToolbarAction.
constexpr int kConsoleStateFirst = 5999, kConsoleStateLast = 6001;
constexpr int kMenuFirst = 3, kMenuLast = 5101;
constexpr int kButtonFirst = 0, kButtonLast = 4999;
constexpr int kToolOk = 5100, kToolCancel = 5101;

// The close protocol: App.Exit confirms the exit; inside "Close" it only lets that close go on.
bool g_exitConfirmed = false, g_inClose = false;
int g_editingMode = 0;

void Log(const char* prefix, const char* text, int level = 2) { Shell_Log(prefix, text, level); }

// Fills the centre pane when the hook is missing or returns null, so page_ can be used without a
// test once the frame is built.
class PaneStandIn : public wxPanel {
 public:
  PaneStandIn(wxWindow* parent, const char* what) : wxPanel(parent, wxID_ANY) { SetLabel(what); }
};

class MyFrame;
// Set by the constructor and cleared by the destructor. The functions outside the class test it,
// since they can be called with no frame.
MyFrame* g_frame = nullptr;

// Builds the panes under the docking manager, turns window events into named ScrEvent calls, and
// keeps place and layout in the configuration. The child windows belong to the frame as their wx
// parent; the members only point at them.
class MyFrame : public wxFrame {
 public:
  explicit MyFrame(const char* title)
      : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, wxSize(1000, 700),
                wxDEFAULT_FRAME_STYLE | wxSUNKEN_BORDER) {
    g_frame = this;
    // Done before the size and move handlers are bound, so the restored rectangle is not written
    // straight back.
    Place();
    mgr_.SetManagedWindow(this);
    mgr_.SetFlags(mgr_.GetFlags() | wxAUI_MGR_ALLOW_ACTIVE_PANE);
    SetIcon(wxArtProvider::GetIcon(wxART_EXECUTABLE_FILE, wxART_FRAME_ICON));
    SetMenuBar(new wxMenuBar);
    Menu_InstallFrame(this);

    status_ = new wxStatusBar(this, wxID_ANY, wxSTB_DEFAULT_STYLE);
    int widths[kStatusFields], styles[kStatusFields];
    for (int i = 0; i < kStatusFields; i++) {
      // A negative width means a variable field to wx and must not be scaled; the fixed ones
      // follow the display's scaling.
      widths[i] = kStatusWidths[i] < 0 ? -1 : FromDIP(kStatusWidths[i]);
      styles[i] = wxSB_RAISED;
    }
    status_->SetFieldsCount(kStatusFields, widths);
    status_->SetStatusStyles(kStatusFields, styles);
    for (int i = 0; i < kStatusFields; i++) status_->SetStatusText("---", i);
    status_->SetStatusText(" * ", 0);
    // Field 7 starts blank instead of with dashes, so kStatusFields must stay at 8 or more.
    status_->SetStatusText("", 7);
    SetStatusBar(status_);
    SetStatusBarPane(-1);  // menu help texts do not overwrite the fields
    SetMinSize(FromDIP(wxSize(512, 512)));

    console_ = Make_ConsoleView(this);
    // The pane names are keys: stored layouts find their panes by them, so a renamed pane loses
    // its saved place.
    mgr_.AddPane(console_, wxAuiPaneInfo().Name("Console").Caption("Utility Console").Bottom().Layer(0).Row(1)
                               .Position(0).BestSize(FromDIP(wxSize(400, 160))).CloseButton(true).MaximizeButton(true));
    outline_ = Create_OutlineTree(this);
    mgr_.AddPane(outline_, wxAuiPaneInfo().Name("Outline").Caption("Document Outline").Left().Layer(1).Row(0)
                               .Position(0).CloseButton(true).MaximizeButton(true));
    page_ = Frame_Hooks.MakePageView ? Frame_Hooks.MakePageView(this) : nullptr;
    if (!page_) page_ = new PaneStandIn(this, "Page view");
    mgr_.AddPane(page_, wxAuiPaneInfo().Name("Preview").CenterPane().PaneBorder(true));
    page_->SetFocus();
    mgr_.GetPane("Outline").Show().Left().Layer(1).Position(0);
    mgr_.GetPane("Preview").Show();
    mgr_.Update();
    // The shell holds these pointers from now on; the destructor replaces them with nulls before
    // the manager and the windows go.
    Frame_SetProgramParts(&mgr_, status_, page_);

    mgr_.Bind(wxEVT_AUI_RENDER, &MyFrame::OnRender, this);
    Bind(wxEVT_KEY_DOWN, &MyFrame::OnKeyDown, this);
    Bind(wxEVT_MENU, &MyFrame::OnToolbarAction, this, kMenuFirst, kMenuLast);
    // These four take any id, unlike the menu and button events, which are bound by range.
    Bind(wxEVT_CHOICE, &MyFrame::OnToolbarAction, this);
    Bind(wxEVT_COMBOBOX, &MyFrame::OnToolbarAction, this);
    Bind(wxEVT_CHECKBOX, &MyFrame::OnToolbarAction, this);
    Bind(wxEVT_TEXT, &MyFrame::OnToolbarAction, this);
    Bind(wxEVT_BUTTON, &MyFrame::OnToolbarAction, this, kButtonFirst, kButtonLast);
    Bind(wxEVT_CLOSE_WINDOW, &MyFrame::OnClose, this);
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent& e) { e.Skip(); });
    // Sizes set while the frame is built or loaded, before an event loop runs, are not the user's
    // and are not stored. Skip lets wx lay out the frame as usual.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
      if (wxEventLoopBase::GetActive()) SaveConfig();
      e.Skip();
    });
    Bind(wxEVT_MOVE, [this](wxMoveEvent& e) {
      if (wxEventLoopBase::GetActive()) SaveConfig();
      e.Skip();
    });
    Bind(wxEVT_AUI_PANE_CLOSE, &MyFrame::OnPaneClose, this);
    Bind(wxEVT_MENU, &MyFrame::OnConsoleState, this, kConsoleStateFirst, kConsoleStateLast);
    Bind(wxEVT_SHOW, [](wxShowEvent& e) {
      Log("INFO: MyFrame::OnShow: ...", e.IsShown() ? "Shown" : "Hidden");
      e.Skip();
    });
  }

  ~MyFrame() override {
    // Saved while the manager still knows its panes. UnInit has to follow before the frame is
    // gone, because the manager hangs on the frame as an event handler.
    SaveConfig();
    Frame_SetProgramParts(nullptr, nullptr, nullptr);
    mgr_.UnInit();
    // If another frame has taken over the pointer meanwhile, its menus and pointer are left alone.
    if (g_frame == this) {
      g_frame = nullptr;
      Menu_InstallFrame(nullptr);
    }
  }

  wxAuiManager& Manager() { return mgr_; }
  wxWindow* PageView() { return page_; }
  std::string defaultPerspective_;

  void SaveConfig() {
    // With false, no configuration is created here: once it is gone at shutdown, saving does
    // nothing. An iconized or full-screen window is skipped too, since its rectangle is not the
    // one to come back to.
    wxConfigBase* config = wxConfigBase::Get(false);
    if (!config || IsIconized() || IsFullScreen()) return;
    if (IsMaximized()) {
      // Only the flag is written, so x, y, w and h keep the last normal rectangle for the next
      // start.
      config->Write("/MainWindow/Max", 1);
    } else {
      wxRect r = GetRect();
      // Stored free of the display's scaling: where wx scales by 2, a width of 1000 pixels is
      // stored as 500, and Place turns it back into 1000.
      wxPoint pos = ToDIP(r.GetPosition());
      wxSize size = ToDIP(r.GetSize());
      config->Write("/MainWindow/x", pos.x);
      config->Write("/MainWindow/y", pos.y);
      config->Write("/MainWindow/w", size.x);
      config->Write("/MainWindow/h", size.y);
      config->Write("/MainWindow/Max", 0);
    }
    // One layout per instance: the number is always 0.
    config->Write("/MainWindow/WinConf-0", mgr_.SavePerspective());
  }

 private:
  void Place() {
    wxConfigBase* config = wxConfigBase::Get(true);
    wxRect client = wxGetClientDisplayRect();
    wxRect virt;
    // The union of the displays may start below zero: one at -1920 and one at 0, each 1920 wide,
    // give x = -1920 and a width of 3840.
    for (unsigned i = 0; i < wxDisplay::GetCount(); i++) virt.Union(wxDisplay(i).GetGeometry());
    if (virt.IsEmpty()) virt = client;
    wxSize c = ToDIP(client.GetSize());
    wxPoint vp = ToDIP(virt.GetPosition());
    wxSize vs = ToDIP(virt.GetSize());
    StoredPlace s;
    long value = 0;
    // The single = is intended: it records whether the key exists, so Frame_Place can tell a
    // stored 0 from a missing value.
    if ((s.hasX = config->Read("/MainWindow/x", &value))) s.x = value;
    if ((s.hasY = config->Read("/MainWindow/y", &value))) s.y = value;
    if ((s.hasW = config->Read("/MainWindow/w", &value))) s.w = value;
    if ((s.hasH = config->Read("/MainWindow/h", &value))) s.h = value;
    if ((s.hasMax = config->Read("/MainWindow/Max", &value))) s.max = value;
    FramePlace p = Frame_Place(s, c.x, c.y, Rect{vp.x, vp.y, vs.x, vs.y});
    char text[160];
    snprintf(text, sizeof text, "client %dx%d, screen %d,%d %dx%d: %ld,%ld %ldx%ld%s", c.x, c.y, vp.x, vp.y, vs.x, vs.y,
             p.rect.x, p.rect.y, p.rect.w, p.rect.h, p.maximised ? " maximised" : "");
    Log("INFO: MyFrame place: ", text);
    SetSize(wxRect(FromDIP(wxPoint(p.rect.x, p.rect.y)), FromDIP(wxSize(p.rect.w, p.rect.h))));
    // Comes after SetSize, so the window has a normal rectangle to return to when it is restored.
    if (p.maximised) Maximize(true);
  }

  void OnRender(wxAuiManagerEvent& e) {
    // This handler is bound on the manager itself and runs in place of the manager's own, so the
    // drawing has to be passed on by hand.
    mgr_.OnRender(e);
    // "where" leaves a dictionary and true, or false alone; the pop removes the dictionary. If the
    // name is undefined, nothing runs and the stack stays as it was.
    if (App_Ready == 1) PS_exec_String("/UpdateVolatileOptions where { pop UpdateVolatileOptions } if");
  }

  void OnKeyDown(wxKeyEvent& e) {
    Log("INFO: MyFrame::OnKeyDown ", "", 3);
    int code = e.GetKeyCode();
    // A modifier pressed alone sends no event; it shows up in the bits of the key that follows.
    if (code == WXK_SHIFT || code == WXK_ALT || code == WXK_CONTROL || code == WXK_RAW_CONTROL) {
      e.Skip();
      return;
    }
    // Control is 1, Alt 2 and Shift 4, so Ctrl+Shift gives 5.
    int mods = (e.ControlDown() ? 1 : 0) | (e.AltDown() ? 2 : 0) | (e.ShiftDown() ? 4 : 0);
    ScrEvent(nullptr, "KeyDown", 2, Map_KeyCode(code), mods);
  }

  // The control-bar slot that holds the toolbar, or -1.
  static int SlotOf(wxWindow* bar) {
    for (int i = 0; i < CONTROLBAR_SLOTS; i++)
      if (ControlBars[i].window == bar) return i;
    return -1;
  }

  // Serves menus, tools and the controls placed in toolbars. An event from outside a toolbar
  // becomes "Menu" with its id; one from a toolbar in a slot becomes "ControlBar" with id and
  // slot, and a toolbar without a slot sends nothing.
  void OnToolbarAction(wxCommandEvent& e) {
    char text[96];
    snprintf(text, sizeof text, "OnToolbarAction(%p,%d);", static_cast<void*>(&e), e.GetId());
    Log("INFO: ", text);
    wxAuiToolBar* bar = nullptr;
    // Climbs from the event's source through its parents, so a choice box inside a toolbar still
    // finds its bar. A source that is not a window ends the climb at once.
    for (wxObject* o = e.GetEventObject(); o && !bar;) {
      bar = dynamic_cast<wxAuiToolBar*>(o);
      auto* w = dynamic_cast<wxWindow*>(o);
      o = w ? w->GetParent() : nullptr;
    }
    if (!bar) {
      ScrEvent(nullptr, "Menu", 1, e.GetId());
      return;
    }
    wxRect tool = bar->GetToolRect(e.GetId());
    wxPoint origin = bar->GetScreenPosition();
    // GetToolRect is relative to the bar, so the bar's screen position is added to get screen
    // coordinates.
    PopupAnchor.left = origin.x + tool.x;
    PopupAnchor.top = origin.y + tool.y;
    PopupAnchor.right = PopupAnchor.left + tool.width;
    PopupAnchor.bottom = PopupAnchor.top + tool.height;
    PopupAnchor.mode = POPUP_BELOW;
    wxAuiPaneInfo& pane = mgr_.GetPane(bar);
    // A popup opens away from the edge the bar is docked to; a floating bar keeps POPUP_BELOW.
    if (pane.IsOk() && pane.IsDocked()) {
      switch (pane.dock_direction) {
        case wxAUI_DOCK_TOP: PopupAnchor.mode = POPUP_BELOW; break;
        case wxAUI_DOCK_RIGHT: PopupAnchor.mode = POPUP_LEFT; break;
        case wxAUI_DOCK_BOTTOM: PopupAnchor.mode = POPUP_ABOVE; break;
        case wxAUI_DOCK_LEFT: PopupAnchor.mode = POPUP_RIGHT; break;
        default: break;
      }
    }
    int slot = SlotOf(bar);
    if (slot >= 0) {
      int id = e.GetId() == kToolOk ? 1 : e.GetId() == kToolCancel ? 2 : e.GetId();
      ScrEvent(nullptr, "ControlBar", 2, id, slot);
    }
    // The anchor holds only while the event runs, so a popup opened later for another reason does
    // not land at this tool.
    PopupAnchor.mode = POPUP_NONE;
  }

  // With the exit already confirmed, or a close that cannot be vetoed, "Close" is not run and the
  // viewer quits.
  void OnClose(wxCloseEvent& e) {
    Log("INFO: ", "MyFrame::OnClose ...");
    if (!g_exitConfirmed && e.CanVeto()) {
      g_inClose = true;
      g_exitConfirmed = false;
      // While this runs, ExitViewer only sets g_exitConfirmed. A result of 0 without that flag is
      // a plain refusal and vetoes the close without a question; an error brings up the message
      // box, where the answer 1 lets the close go on.
      int error = PS_exec_CustomString("Close");
      g_inClose = false;
      // A "Close" that fails would keep the viewer from ever closing: ask.
      if (!g_exitConfirmed &&
          !(error != 0 && platform::MessageBox("The \"Close\" procedure ended with an error.\nClose the viewer anyway?",
                                               "Varnel DVI Viewer", true, false, platform::IconQuestion) == 1)) {
        e.Veto();
        return;
      }
    }
    // The configuration goes before the frame's deferred destruction: store the place now.
    if (IsShown()) SaveConfig();
    Shell_Quit();
  }

  void OnPaneClose(wxAuiManagerEvent& e) {
    wxAuiPaneInfo* pane = e.GetPane();
    // Other panes close without a question.
    if (!pane || (pane->name != "Source" && pane->name != "Right")) return;
    if (platform::MessageBox("Are you sure you want to close/hide this pane?", "wxAUI", true, false,
                             platform::IconQuestion) != 1)
      e.Veto();
  }

  void OnConsoleState(wxCommandEvent& e) {
    char text[96];
    snprintf(text, sizeof text, "MyFrame::OnConsoleState(%p,%d);", static_cast<void*>(&e), e.GetId() - kConsoleStateFirst);
    Log("INFO: ", text);
    // Before App_Ready is 1 the change is only logged.
    if (App_Ready == 1) ScrEvent(nullptr, "ConsoleState", 1, e.GetId() - kConsoleStateFirst);
  }

  wxAuiManager mgr_;
  wxStatusBar* status_ = nullptr;
  wxWindow* console_ = nullptr;
  wxTreeCtrl* outline_ = nullptr;
  wxWindow* page_ = nullptr;
};

// Called from inside "Close", it must not close the frame again, as OnClose is still waiting for
// the result. Called from elsewhere, it sets the flag first, so the OnClose it triggers does not
// run "Close".
void ExitViewer() {
  if (g_inClose) {
    g_exitConfirmed = true;
    return;
  }
  Log("INFO: ", "ExitEditor ...");
  g_exitConfirmed = true;
  if (g_frame) g_frame->Close(false);
}

// What the GUI set's application rows ask of the viewer's frame.
void InstallFrameServices() {
  GuiFrameServices& f = GUI_Frame;
  // Emptied first, so a service not set below keeps its default. The table is filled before the
  // frame exists, which is why the services that use the frame test g_frame.
  f = GuiFrameServices{};
  f.SetDialogTitle = [](void* dialog, const char* text) {
    // The caller must pass a wxWindow pointer, as a void pointer cannot be checked. The dynamic
    // cast then passes over windows that have no title.
    if (auto* w = dynamic_cast<wxTopLevelWindow*>(static_cast<wxWindow*>(dialog))) w->SetTitle(wxString::FromUTF8(text));
  };
  f.SetFrameTitle = [](const char* text) {
    if (g_frame) g_frame->SetTitle(wxString::FromUTF8(text));
  };
  // The viewer has no source windows: the mode is only stored for the page view.
  f.SetEditingMode = [](bool inPage) { g_editingMode = inPage ? 1 : 0; };
  f.EditingMode = [] { return g_editingMode; };
  f.Exit = ExitViewer;
  f.Iconize = [](bool on) {
    if (g_frame) g_frame->Iconize(on);
  };
  f.PostPageCommand = [](int id) {
    // Queued, not sent: the page view handles the command from the event loop, after the caller
    // has returned. The queue owns and deletes the event.
    if (g_frame) g_frame->PageView()->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, id));
  };
  f.ResetPerspective = Reset_Perspective;
  f.ShowPanel = Show_Panel;
  f.IsPanelShown = Is_PanelShown;
  f.ScreenSize = [](int* w, int* h) {
    // The size is the frame's client area, not the display's. Without a frame, both values stay as
    // the caller set them.
    if (g_frame) g_frame->GetClientSize(w, h);
  };
  f.ShowFullScreen = [](bool on, long style) { return g_frame && g_frame->ShowFullScreen(on, style); };
  f.IsFullScreen = [] { return g_frame && g_frame->IsFullScreen(); };
}

}  // namespace

wxFrame* Create_ViewerFrame(const char* title) {
  // Flags left by an earlier frame would let this one close without running "Close".
  g_exitConfirmed = g_inClose = false;
  g_editingMode = 0;
  InstallFrameServices();
  Goto_Label_Hook = [](const char* destination) {
    Log("INFO: MyFrame::OnTreeActivate Dest = ", destination, 3);
    if (Viewer_PageHooks.Goto_Label) {
      Viewer_PageHooks.Goto_Label(destination);
    } else {
      Log("INFO: Goto_Label ", destination, 2);
    }
  };
  return new MyFrame(title);
}

wxFrame* Viewer_Frame() { return g_frame; }

// Keeps the layout that Reset_Perspective goes back to; until this has been called, a reset does
// nothing.
void Save_DefaultPerspective() {
  if (g_frame) g_frame->defaultPerspective_ = g_frame->Manager().SavePerspective().utf8_str().data();
}

void Reset_Perspective() {
  if (!g_frame || g_frame->defaultPerspective_.empty()) return;
  g_frame->Manager().LoadPerspective(wxString::FromUTF8(g_frame->defaultPerspective_), true);
}

void Load_StoredLayout() {
  wxConfigBase* config = wxConfigBase::Get(false);
  if (!g_frame || !config) return;
  wxString saved = config->Read("/MainWindow/WinConf-0", wxString());
  if (saved.empty()) return;
  // The panes must have been added already, since a layout is applied only to panes the manager
  // knows. The false holds back the redraw for the Update below.
  g_frame->Manager().LoadPerspective(saved, false);
  g_frame->Manager().Update();
}

void Save_WindowConfig() {
  if (g_frame) g_frame->SaveConfig();
}

void Viewer_Activate(bool active) {
  Log("INFO: VISTREL is now ", active ? "Activated" : "Disactivated");
  // Runs when the viewer loses the focus as well as when it gains it; the argument changes only
  // the log text.
  if (Viewer_PageHooks.Rescan_View) {
    Viewer_PageHooks.Rescan_View();
  } else {
    Log("INFO: Rescan_View ", "(no document)");
  }
}

void Close_ViewerFrame() {
  if (!g_frame) return;
  // Set before Close, so OnClose skips the "Close" procedure and its question; the true below also
  // takes away the veto.
  g_exitConfirmed = true;
  g_frame->Close(true);
}

}  // namespace vistrel
