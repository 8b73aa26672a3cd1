// The editor's main frame: panes, the Sources notebook, place and size, and the event handlers.
#include <algorithm>
#include <cstdio>
#include <string>

#include <wx/artprov.h>
#include <wx/aui/aui.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/treectrl.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "corvane/corvane.h"
#include "corvane/frame.h"
#include "editor/editor.h"
#include "editor/psedit.h"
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

namespace corvane {

namespace {

// OnConsoleState passes on the offset from the first id, so 6000 reaches the script as 1.
constexpr int kConsoleStateFirst = 5999, kConsoleStateLast = 6001;
// The menu range ends below the console ids, so OnToolbarAction does not take their events.
constexpr int kMenuFirst = 3, kMenuLast = 5101;
constexpr int kButtonFirst = 0, kButtonLast = 4999;

// The close protocol: App.Exit confirms the exit; inside "Close" it only lets that close go on.
bool g_exitConfirmed = false, g_inClose = false;
// Set while "CloseView" runs for a page the notebook is about to delete.
bool g_pageClosing = false;

void Log(const char* prefix, const char* text, int level = 2) { Shell_Log(prefix, text, level); }

void ErrorBox(const char* text) {
  wxString caption = wxGetTranslation("Lorvane ERROR");
  platform::MessageBox(text, caption.utf8_str().data(), false, false, platform::IconError);
}

// Gives an empty name while the hook is not installed, so callers need no test of their own.
std::string BufferName(Viewport* v) {
  return Frame_ViewHooks.BufferName ? Frame_ViewHooks.BufferName(v) : std::string();
}

class MyFrame;
// The frame that the free functions below work on, null before the first one and after its
// destructor; each of them tests it first.
MyFrame* g_frame = nullptr;

// The window that docks the console, the outline and the Sources notebook through one AUI manager.
// It keeps no list of views: a page's view is found through Frame_ViewHooks, and a view's page the
// same way. Script events decide about closing, and the place and pane layout go to the
// configuration whenever the frame moves or changes size.
class MyFrame : public wxFrame {
 public:
  explicit MyFrame(const char* title)
      : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, wxSize(1000, 700),
                wxDEFAULT_FRAME_STYLE | wxSUNKEN_BORDER) {
    // Set before the children are made, so code reached during construction can already find the
    // frame.
    g_frame = this;
    // The frame's font, set once, is inherited by every window made in it: painting a window
    // without its own font asks the GUI toolkit's styles for the default one each time.
    SetFont(GetFont());
    // Done before the size and move handlers are bound, so restoring the place does not write it
    // back.
    PlaceFromConfig();
    mgr_.SetManagedWindow(this);
    mgr_.SetFlags(mgr_.GetFlags() | wxAUI_MGR_TRANSPARENT_DRAG);
    SetIcon(wxArtProvider::GetIcon(wxART_EXECUTABLE_FILE, wxART_FRAME_ICON));
    SetMenuBar(new wxMenuBar);
    Menu_InstallFrame(this);
    SetMinSize(FromDIP(wxSize(512, 512)));
    status_ = Create_StatusBar(this, 8, 30);
    SetStatusBar(status_);
    // Menu and tool help goes to field 7, the field in which Select_Current_View shows the
    // buffer's name.
    SetStatusBarPane(7);

    console_ = Make_ConsoleView(this);
    // The pane names are keys: ShowPanel and IsPanelShown look panes up by them, and stored
    // perspectives refer to them, so renaming one loses its saved place.
    mgr_.AddPane(console_, wxAuiPaneInfo().Name("Console").Caption("Utility Console").Bottom().Row(1).Position(0)
                               .CloseButton(true).MaximizeButton(true).BestSize(FromDIP(wxSize(400, 160))));
    outline_ = Create_OutlineTree(this);
    mgr_.AddPane(outline_, wxAuiPaneInfo().Name("Outline").Caption("Document Outline").Left().Layer(1).Row(0)
                               .Position(0).CloseButton(true).MaximizeButton(true));
    const long style = wxAUI_NB_TOP | wxAUI_NB_TAB_SPLIT | wxAUI_NB_TAB_MOVE | wxAUI_NB_SCROLL_BUTTONS |
                       wxAUI_NB_WINDOWLIST_BUTTON | wxAUI_NB_CLOSE_ON_ACTIVE_TAB | wxAUI_NB_MIDDLE_CLICK_CLOSE |
                       wxNO_BORDER;
    sources_ = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, style);
    mgr_.AddPane(sources_, wxAuiPaneInfo().Name("Sources").CenterPane().PaneBorder(true));
    // The outline starts hidden and appears through ShowPanel or a loaded perspective.
    mgr_.GetPane("Outline").Hide();
    mgr_.GetPane("Sources").Show();
    // Pane settings take effect only with this call.
    mgr_.Update();
    Frame_SetProgramParts(&mgr_, status_, nullptr);

    mgr_.Bind(wxEVT_AUI_RENDER, &MyFrame::OnRender, this);
    DragAcceptFiles(true);
    Bind(wxEVT_DROP_FILES, [](wxDropFilesEvent& e) {
      std::vector<std::string> names;
      for (int i = 0; i < e.GetNumberOfFiles(); i++) names.emplace_back(e.GetFiles()[i].utf8_str().data());
      Shell_DropFiles(names, e.GetPosition().x, e.GetPosition().y);
    });
    Bind(wxEVT_KEY_DOWN, &MyFrame::KeyDown, this);
    Bind(wxEVT_MENU, &MyFrame::OnToolbarAction, this, kMenuFirst, kMenuLast);
    Bind(wxEVT_CHOICE, &MyFrame::OnToolbarAction, this);
    Bind(wxEVT_COMBOBOX, &MyFrame::OnToolbarAction, this);
    Bind(wxEVT_CHECKBOX, &MyFrame::OnToolbarAction, this);
    Bind(wxEVT_TEXT, &MyFrame::OnToolbarAction, this);
    Bind(wxEVT_BUTTON, &MyFrame::OnToolbarAction, this, kButtonFirst, kButtonLast);
    Bind(wxEVT_CLOSE_WINDOW, &MyFrame::OnClose, this);
    sources_->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, &MyFrame::OnPageClose, this);
    sources_->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, [](wxAuiNotebookEvent& e) {
      Log("INFO: ", "MyFrame::OnPageChanged ...");
      Select_Current_View(true);
      Log("INFO: ", "MyFrame::OnPageChanged - End.");
      e.Skip();
    });
    // The notebook refuses a tab dragged from another notebook unless this event is allowed.
    sources_->Bind(wxEVT_AUINOTEBOOK_ALLOW_DND, [](wxAuiNotebookEvent& e) { e.Allow(); });
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent& e) { e.Skip(); });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
      // Saving waits for a running event loop: size events during the start could otherwise
      // overwrite the stored perspective before Load_StoredLayout reads it.
      if (wxEventLoopBase::GetActive()) SaveConfig();
      e.Skip();
    });
    Bind(wxEVT_MOVE, [this](wxMoveEvent& e) {
      if (wxEventLoopBase::GetActive()) SaveConfig();
      e.Skip();
    });
    Bind(wxEVT_AUI_PANE_CLOSE, [](wxAuiManagerEvent& e) {
      Log("INFO: ", "MyFrame::OnPaneClose ...");
      e.Skip();
    });
    Bind(wxEVT_MENU, &MyFrame::OnConsoleState, this, kConsoleStateFirst, kConsoleStateLast);
    Bind(wxEVT_SHOW, [](wxShowEvent& e) {
      Log("INFO: MyFrame::OnShow: ...", e.IsShown() ? "Shown" : "Hidden");
      e.Skip();
    });
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { SetFocusToView(); }, Frame_RestoreFocusId());
  }

  ~MyFrame() override {
    // Must come before UnInit, while the manager still knows the panes whose layout is saved.
    SaveConfig();
    // Withdrawn while manager and status bar still exist, so the shell is not left with pointers
    // to destroyed parts.
    Frame_SetProgramParts(nullptr, nullptr, nullptr);
    mgr_.UnInit();
    // A frame is destroyed with a delay, so a newer one may already have taken over g_frame and
    // the menus; those are then left alone.
    if (g_frame == this) {
      g_frame = nullptr;
      Menu_InstallFrame(nullptr);
    }
  }

  wxAuiManager& Manager() { return mgr_; }
  wxAuiNotebook* Sources() { return sources_; }
  RUNView* Console() { return dynamic_cast<RUNView*>(console_); }
  // Empty until Save_DefaultPerspective runs, and Reset_Perspective does nothing while it is
  // empty.
  std::string defaultPerspective_;

  void SaveConfig() {
    wxConfigBase* config = wxConfigBase::Get(false);
    // An iconized or full-screen frame has no geometry worth restoring, so neither place nor panes
    // are written then.
    if (!config || IsIconized() || IsFullScreen()) return;
    if (IsMaximized()) {
      // Only the flag is written, so the last normal place stays stored for when the frame is no
      // longer maximised.
      config->Write("/MainWindow/Max", 1);
    } else {
      wxRect r = GetRect();
      // Stored in units independent of the display's scale: where the scale factor is 1.5, a width
      // of 1500 pixels is kept as 1000. PlaceFromConfig converts back.
      wxPoint pos = ToDIP(r.GetPosition());
      wxSize size = ToDIP(r.GetSize());
      config->Write("/MainWindow/x", pos.x);
      config->Write("/MainWindow/y", pos.y);
      config->Write("/MainWindow/w", size.x);
      config->Write("/MainWindow/h", size.y);
      config->Write("/MainWindow/Max", 0);
    }
    config->Write("/MainWindow/WinConf-0", mgr_.SavePerspective());
  }

  // A page for the view in the Sources notebook: selected, with the focus; its tooltip the full
  // name.  The window's native id, or 0.
  wxWindow* AddPage(Viewport* view) {
    Log("INFO:: MyFrame::AddPageToFrame ", "Source");
    const std::string name = BufferName(view);
    wxWindow* page = Frame_ViewHooks.MakeSourceWindow ? Frame_ViewHooks.MakeSourceWindow(sources_, view) : nullptr;
    if (!page) return nullptr;
    // Frozen, the notebook lays out and paints the new page once, after it is selected.
    sources_->Freeze();
    const bool added = sources_->AddPage(page, wxString::FromUTF8(Page_Title(name)), true);
    sources_->Thaw();
    if (!added) {
      // The notebook did not take the page, so nothing else would remove it before the notebook
      // itself goes.
      page->Destroy();
      return nullptr;
    }
    page->SetFocus();
    // Ties the page to its view; ClosePage finds the window through this link.
    if (Frame_ViewHooks.SetWindow) Frame_ViewHooks.SetWindow(view, page);
    int index = sources_->GetPageIndex(page);
    if (index != wxNOT_FOUND) page->SetToolTip(wxString::FromUTF8(name));
    Log("INFO:: MyFrame::AddPageToFrame ", "End");
    return page;
  }

  void SetFocusToView() {
    if (Get_StableFocus() == 1) {
      Log("ERROR: MyFrame::SetFocusToView() - unsuitable in Lorvane", "", 4);
      return;
    }
    // The selection is -1 when no page is selected, and then the focus stays where it is.
    int sel = sources_->GetSelection();
    if (sources_->GetPageCount() > 0 && sel >= 0) sources_->GetPage(sel)->SetFocus();
  }

  void KeyDown(wxKeyEvent& e) {
    char text[64];
    snprintf(text, sizeof text, "State=%x, Key=%d/%x", e.GetModifiers(), e.GetKeyCode(), e.GetKeyCode());
    Log("INFO: MyFrame::OnKeyDown: ", text);
    // Everything but Ctrl+Tab is skipped, so the key goes on to its normal handling.
    if (e.GetKeyCode() != WXK_TAB || !(e.GetModifiers() & wxMOD_CONTROL)) {
      e.Skip();
      return;
    }
    Log("INFO: ", "MyFrame::KeyDown:CTRL+TAB ...");
    const size_t n = sources_->GetPageCount();
    if (n == 0) return;
    const int sel = sources_->GetSelection();
    // Wraps around: with three pages, page 2 leads to (2 + 1) % 3 = 0. Without a selection the
    // first page is taken.
    sources_->SetSelection(sel < 0 ? 0 : (static_cast<size_t>(sel) + 1) % n);
    SetFocusToView();
  }

 private:
  void PlaceFromConfig() {
    // Creates the configuration object if there is none yet; SaveConfig and Load_StoredLayout use
    // Get(false), which only returns an existing one.
    wxConfigBase* config = wxConfigBase::Get(true);
    wxRect client = wxGetClientDisplayRect();
    wxRect virt;
    // The union of all displays lets Frame_Place judge a place on a second monitor, not just on
    // the main one.
    for (unsigned i = 0; i < wxDisplay::GetCount(); i++) virt.Union(wxDisplay(i).GetGeometry());
    if (virt.IsEmpty()) virt = client;
    wxSize c = ToDIP(client.GetSize());
    wxSize v = ToDIP(virt.GetSize());
    // The has flags tell a missing entry from a stored 0, which is a valid position.
    Stored s{};
    long value = 0;
    if ((s.hasX = config->Read("/MainWindow/x", &value))) s.x = value;
    if ((s.hasY = config->Read("/MainWindow/y", &value))) s.y = value;
    if ((s.hasW = config->Read("/MainWindow/w", &value))) s.w = value;
    if ((s.hasH = config->Read("/MainWindow/h", &value))) s.h = value;
    s.max = config->ReadLong("/MainWindow/Max", 0);
    Place p = Frame_Place(s, c.x, c.y, v.x, v.y);
    SetSize(wxRect(FromDIP(wxPoint(p.x, p.y)), FromDIP(wxSize(p.w, p.h))));
    if (p.maximised) Maximize(true);
  }

  void OnRender(wxAuiManagerEvent& e) {
    // This handler is bound to the manager and runs ahead of its own one. As the event is not
    // skipped, nothing would be drawn without this call.
    mgr_.OnRender(e);
    // Waits until the program is ready, since painting starts earlier. The where test makes the
    // procedure optional: if it is not defined, nothing runs.
    if (App_Ready == 1) PS_exec_String("/UpdateVolatileOptions where { pop UpdateVolatileOptions } if");
  }

  // Gives the index in ControlBars, or -1 for a toolbar without a slot, for which no ControlBar
  // event is sent.
  static int SlotOf(wxWindow* bar) {
    for (int i = 0; i < CONTROLBAR_SLOTS; i++)
      if (ControlBars[i].window == bar) return i;
    return -1;
  }

  // Sorts commands by their source. A toolbar's tool, or a control placed in a toolbar, becomes a
  // ControlBar event with id and slot; anything else becomes a Menu event with the id alone. For
  // toolbars the popup anchor is set first, so that a menu opened by the script appears beside the
  // tool.
  void OnToolbarAction(wxCommandEvent& e) {
    char text[160];
    snprintf(text, sizeof text, "OnToolbarAction(%p,%d);", static_cast<void*>(e.GetEventObject()), e.GetId());
    Log("INFO: ", text);
    snprintf(text, sizeof text, "wxTheFrame = %p, ->GetMenuBar() = %p, Last_Menu=%p", static_cast<void*>(this),
             static_cast<void*>(GetMenuBar()), Menu_LastTracked());
    Log("INFO: ", text);
    int id = e.GetId();
    wxObject* object = e.GetEventObject();
    auto* bar = dynamic_cast<wxAuiToolBar*>(object);
    if (!bar) {
      auto* control = dynamic_cast<wxControl*>(object);
      // Neither a toolbar nor a control sent this, as with a menu item, so there is no tool to
      // anchor a popup to.
      if (!control) {
        ScrEvent(nullptr, "Menu", 1, id);
        return;
      }
      if (control->GetId() != id) {
        snprintf(text, sizeof text, "evt.GetId(%d) != Control->GetId(%d)", id, control->GetId());
        Log("WARNING: MyFrame::OnToolbarAction ", text, 4);
        // The control's own id wins, because GetToolRect below needs the id under which the tool
        // is known.
        id = control->GetId();
      }
      wxWindow* parent = control->GetParent();
      bar = dynamic_cast<wxAuiToolBar*>(parent);
      // Looks one level further up, for a control that sits in a panel inside the toolbar.
      if (!bar && parent) bar = dynamic_cast<wxAuiToolBar*>(parent->GetParent());
      if (!bar) {
        ScrEvent(nullptr, "Menu", 1, id);
        return;
      }
    }
    wxRect tool = bar->GetToolRect(id);
    wxPoint origin = bar->GetScreenPosition();
    // From toolbar to screen coordinates: a bar at (100, 200) with a tool at (30, 2) of 24 by 24
    // gives left 130, top 202, right 154, bottom 226.
    PopupAnchor.left = origin.x + tool.x;
    PopupAnchor.top = origin.y + tool.y;
    PopupAnchor.right = PopupAnchor.left + tool.width;
    PopupAnchor.bottom = PopupAnchor.top + tool.height;
    PopupAnchor.mode = POPUP_BELOW;
    wxAuiPaneInfo& pane = mgr_.GetPane(bar);
    if (pane.IsOk() && pane.window && !pane.IsFloating()) {
      // Popups open away from the edge the bar is docked to, so a bar at the bottom opens them
      // above. Floating bars keep the default, below.
      switch (pane.dock_direction) {
        case wxAUI_DOCK_BOTTOM: PopupAnchor.mode = POPUP_ABOVE; break;
        case wxAUI_DOCK_LEFT: PopupAnchor.mode = POPUP_RIGHT; break;
        case wxAUI_DOCK_RIGHT: PopupAnchor.mode = POPUP_LEFT; break;
        default: PopupAnchor.mode = POPUP_BELOW; break;
      }
    }
    const int slot = SlotOf(bar);
    if (slot >= 0) ScrEvent(nullptr, "ControlBar", 2, id, slot);
    // Cleared once the script returns, so the anchor serves only popups opened during that event.
    PopupAnchor.mode = POPUP_NONE;
  }

  // Lets the script's CloseView decide whether the notebook may delete the page. The answer is
  // read from PSEdit_CurrentView: null means the view was closed, anything else vetoes the
  // deletion.
  void OnPageClose(wxAuiNotebookEvent& e) {
    Log("INFO: ", "MyFrame::OnPageClose ...");
    wxWindow* page = sources_->GetPage(e.GetSelection());
    Viewport* view = page && Frame_ViewHooks.ViewOfWindow ? static_cast<Viewport*>(Frame_ViewHooks.ViewOfWindow(page)) : nullptr;
    // A page without an attached view cannot be closed by the script, so it is kept and no view
    // stays current.
    if (!view || !Is_ViewAttached(view)) {
      PSEdit_SetCurrentView(nullptr);
      e.Veto();
      Log("INFO: ", "MyFrame::OnPageClose - End.");
      return;
    }
    PSEdit_SetCurrentView(view);
    Log("INFO: Closing ", BufferName(view).c_str());
    // Tells ClosePage only to detach the view; deleting the page there as well would remove it
    // twice.
    g_pageClosing = true;
    PS_exec_CustomString("CloseView");
    g_pageClosing = false;
    if (!PSEdit_CurrentView) {
      Log("INFO: ", "MyFrame::OnPageClose - Closing window...");
    } else {
      Log("INFO: ", "MyFrame::OnPageClose - keep window...");
      e.Veto();
    }
    Log("INFO: ", "MyFrame::OnPageClose - End.");
  }

  void OnClose(wxCloseEvent& e) {
    Log("INFO: ", "MyFrame::OnClose ...");
    // The script is asked only while pages are open and the close can be refused. It agrees by
    // calling the exit service: ExitEditor then sets g_exitConfirmed, which is tested again after
    // the script returns.
    if (!g_exitConfirmed && e.CanVeto() && sources_->GetPageCount() > 0) {
      g_inClose = true;
      PS_exec_CustomString("Close");
      g_inClose = false;
      if (!g_exitConfirmed) {
        e.Veto();
        return;
      }
    }
    if (IsShown()) SaveConfig();
    // The event is not skipped, so the default handler that destroys the frame does not run, and
    // ending the program is left to the shell.
    Shell_Quit();
  }

  void OnConsoleState(wxCommandEvent& e) {
    char text[96];
    snprintf(text, sizeof text, "MyFrame::OnConsoleState(%p,%d);", static_cast<void*>(&e), e.GetId() - kConsoleStateFirst);
    Log("INFO: ", text);
    if (App_Ready == 1) ScrEvent(nullptr, "ConsoleState", 1, e.GetId() - kConsoleStateFirst);
  }

  // The manager is a member, while the windows below belong to the frame as its children and are
  // deleted by it.
  wxAuiManager mgr_;
  wxStatusBar* status_ = nullptr;
  wxWindow* console_ = nullptr;
  wxTreeCtrl* outline_ = nullptr;
  wxAuiNotebook* sources_ = nullptr;
};

// Called from inside the Close script it only records the consent, as OnClose is still running and
// will finish. Called from elsewhere it starts the close itself.
void ExitEditor() {
  if (g_inClose) {
    g_exitConfirmed = true;
    return;
  }
  Log("INFO: ", "ExitEditor ...");
  // Set before Close, so OnClose does not ask the script again.
  g_exitConfirmed = true;
  if (g_frame) g_frame->Close(false);
}

// AttachWindow: kinds below 10 are Sources pages (raised by 20); 0 whenever no page was made, so
// the view is known to have no window.
int AttachPage(void* v, int a, int b, int c, int d, int kind) {
  auto* view = static_cast<Viewport*>(v);
  // Stored before the kind is examined, so the geometry is kept even when no page is made.
  if (view && Frame_ViewHooks.StoreGeometry) Frame_ViewHooks.StoreGeometry(view, a, b, c, d);
  // Kinds 0 to 9 become 20 to 29, the range that makes a Sources page, and a kind given as 20 to
  // 29 gets there directly. So 3 turns into 23 and is accepted, while 12 stays 12 and is refused
  // below.
  if (kind < 10) kind += 20;
  if (kind < 10) {
    ErrorBox("Unsupported AttachWindow(flag < 10, ....) under Lorvane/WX");
    return 0;
  }
  if (kind < 20) {
    ErrorBox("Unsupported AttachWindow(flag < 20, ....) under Lorvane/WX");
    return 0;
  }
  if (kind >= 40) {
    ErrorBox("Invalid AttachWindow(flag >= 40, ....) under Lorvane/WX");
    return 0;
  }
  if (kind >= 30) {
    Log("INFO:: MyFrame::AddPageToFrame ", "Work");
    Log("ERROR: Can't AddPageToFrame ...", "", 4);
    ErrorBox("Can't create TABFrame(Working Files) subwindow");
    return 0;
  }
  if (!g_frame || !view || !g_frame->AddPage(view)) {
    ErrorBox("Can't create TABFrame(Source Files) subwindow");
    return 0;
  }
  return 1;
}

// Takes one of two ways: during OnPageClose it only undoes the link between view and window,
// otherwise it finds the page in its notebook and deletes it. A view without a window needs
// nothing.
void ClosePage(void* v) {
  auto* view = static_cast<Viewport*>(v);
  wxWindow* window = view && Frame_ViewHooks.GetWindow ? Frame_ViewHooks.GetWindow(view) : nullptr;
  if (!window) return;
  if (g_pageClosing) {
    // The notebook deletes the page itself once "CloseView" returns.
    if (Is_ViewAttached(view)) Detach_View(view);
    if (Frame_ViewHooks.SetWindow) Frame_ViewHooks.SetWindow(view, nullptr);
    return;
  }
  auto* nb = dynamic_cast<wxAuiNotebook*>(window->GetParent());
  if (!window->GetParent()) {
    ErrorBox("Can't find container of closing page.");
  } else if (!nb || nb->GetPageIndex(window) == wxNOT_FOUND) {
    ErrorBox("Can't find our control among notebook pages");
  } else {
    // Deleting the page destroys its window, so the view's pointer to it has to be cleared right
    // after.
    nb->DeletePage(nb->GetPageIndex(window));
    if (Frame_ViewHooks.SetWindow) Frame_ViewHooks.SetWindow(view, nullptr);
  }
}

void ShowPanel(const char* name, bool show) {
  if (!g_frame || !name) return;
  wxAuiPaneInfo& pane = g_frame->Manager().GetPane(wxString::FromUTF8(name));
  // An unknown name yields the manager's empty pane, which must not be changed.
  if (!pane.IsOk()) return;
  pane.Show(show);
  g_frame->Manager().Update();
}

int IsPanelShown(const char* name) {
  if (!g_frame || !name) return 0;
  wxAuiPaneInfo& pane = g_frame->Manager().GetPane(wxString::FromUTF8(name));
  return pane.IsOk() && pane.IsShown() ? 1 : 0;
}

// Status controls 301..307 to the fields of the shell's status bar; the empty text is written too.
void SetStatusText(int id, const char* text) {
  wxStatusBar* bar = g_frame ? g_frame->GetStatusBar() : nullptr;
  if (!bar) return;
  // Indexed by id - 301: the position (301) goes to field 1, the mode word (303) to field 2, and
  // 305 shares field 7 with the buffer name.
  static const int kFields[] = {1, 4, 2, 3, 7, 5, 6};  // 301 302 303 304 305 306 307
  if (id < 301 || id > 307) return;
  int field = kFields[id - 301];
  // A bar with fewer fields than expected drops the text.
  if (field < bar->GetFieldsCount()) bar->SetStatusText(wxString::FromUTF8(text ? text : ""), field);
}

// Fills the service tables the shell and the kernel side call through. The functions test g_frame
// at each call, so they may be installed before the frame exists and stay in place after it is
// gone. Entries set to null are not offered by this editor.
void InstallServices() {
  GuiFrameServices& f = GUI_Frame;
  f.SetDialogTitle = [](void* dialog, const char* text) {
    if (auto* w = dynamic_cast<wxTopLevelWindow*>(static_cast<wxWindow*>(dialog))) w->SetTitle(wxString::FromUTF8(text));
  };
  f.SetFrameTitle = [](const char* text) {
    if (g_frame) g_frame->SetTitle(wxString::FromUTF8(text));
  };
  f.SetEditingMode = nullptr;
  f.EditingMode = nullptr;
  f.Exit = ExitEditor;
  f.Iconize = [](bool on) {
    if (g_frame) g_frame->Iconize(on);
  };
  f.PostPageCommand = nullptr;
  f.ResetPerspective = Reset_Perspective;
  f.ShowPanel = ShowPanel;
  f.IsPanelShown = IsPanelShown;
  f.ScreenSize = [](int* w, int* h) {
    // Reports the frame's client area, not the display, and leaves both values untouched when
    // there is no frame.
    if (g_frame) g_frame->GetClientSize(w, h);
  };
  f.SelectVisibleSourceWindow = [] { PSEdit_SetCurrentView(Current_SourceView()); };
  f.ShowFullScreen = [](bool on, long style) { return g_frame && g_frame->ShowFullScreen(on, style); };
  f.IsFullScreen = [] { return g_frame && g_frame->IsFullScreen(); };
  Frame_Hooks.AttachWindow = AttachPage;
  Frame_Hooks.CloseViewPage = ClosePage;
  Frame.ResetPerspective = Reset_Perspective;
  Frame.FocusConsole = [] {
    if (g_frame && g_frame->Console()) g_frame->Console()->SetFocus();
  };
  Frame.CurrentSourceView = Current_SourceView;
  Frame.SetStatusText = SetStatusText;
  // Passing false leaves field 7 alone, so an automatic save does not replace the text shown
  // there.
  Select_Current_View_Hook = [] { Select_Current_View(false); };
}

// --dump-windows: one line per Sources page, "page INDEX SELECTED "TITLE" "TOOLTIP"", and the
// window that has the focus, "focus CLASS".
void DumpPages(FILE* out) {
  wxAuiNotebook* nb = g_frame ? g_frame->Sources() : nullptr;
  // Page lines are added only while the shell is dumping windows.
  if (!nb || !Shell_DumpingWindows()) return;
  for (size_t i = 0; i < nb->GetPageCount(); i++) {
    wxWindow* page = nb->GetPage(i);
    std::string title = nb->GetPageText(i).utf8_str().data();
    std::string tip = page->GetToolTipText().utf8_str().data();
    fprintf(out, "page %zu %d \"%s\" \"%s\"\n", i, static_cast<int>(i) == nb->GetSelection() ? 1 : 0,
            Shell_QuoteLabel(title).c_str(), Shell_QuoteLabel(tip).c_str());
  }
  wxWindow* focus = wxWindow::FindFocus();
  fprintf(out, "focus %s\n", focus ? wxString(focus->GetClassInfo()->GetClassName()).utf8_str().data() : "none");
}

}  // namespace

wxFrame* Create_EditorFrame(const char* title) {
  // Cleared for each new frame, as a confirmation left from an earlier one would let this one
  // close without asking.
  g_exitConfirmed = g_inClose = g_pageClosing = false;
  InstallServices();
  Shell_DumpMore = DumpPages;
  return new MyFrame(title);
}

wxFrame* Editor_Frame() { return g_frame; }
wxAuiNotebook* Sources_Notebook() { return g_frame ? g_frame->Sources() : nullptr; }

// Null without a frame, a page, a selection or the lookup hook, so callers have to test the
// result.
Viewport* Current_SourceView() {
  wxAuiNotebook* nb = Sources_Notebook();
  if (!nb || nb->GetPageCount() == 0 || nb->GetSelection() < 0 || !Frame_ViewHooks.ViewOfWindow) return nullptr;
  return static_cast<Viewport*>(Frame_ViewHooks.ViewOfWindow(nb->GetPage(nb->GetSelection())));
}

void Select_Current_View(bool showName) {
  // Cleared first, so each early return below leaves no current view rather than that of the page
  // left behind.
  PSEdit_SetCurrentView(nullptr);
  if (!Sources_Notebook()) return;
  Viewport* view = Current_SourceView();
  if (!view || !Is_ViewAttached(view)) return;
  PSEdit_SetCurrentView(view);
  Update_Editor_Status(view);
  if (showName && g_frame && g_frame->GetStatusBar())
    g_frame->GetStatusBar()->SetStatusText(wxString::FromUTF8(BufferName(view)), 7);
}

void Save_DefaultPerspective() {
  if (g_frame) g_frame->defaultPerspective_ = g_frame->Manager().SavePerspective().utf8_str().data();
}

void Reset_Perspective() {
  if (!g_frame || g_frame->defaultPerspective_.empty()) return;
  // Loaded without an update, so that the toolbars are realised again first and the layout is
  // applied once, at the end.
  g_frame->Manager().LoadPerspective(wxString::FromUTF8(g_frame->defaultPerspective_), false);
  for (const ControlBarSlot& slot : ControlBars)
    if ((slot.kind == BAR_TOOLBAR || slot.kind == BAR_TOOLBAR_BOTTOM) && slot.window)
      if (auto* bar = dynamic_cast<wxAuiToolBar*>(static_cast<wxWindow*>(slot.window))) bar->Realize();
  g_frame->Manager().Update();
}

void Load_StoredLayout() {
  wxConfigBase* config = wxConfigBase::Get(false);
  if (!g_frame || !config) return;
  wxString saved = config->Read("/MainWindow/WinConf-0", wxString());
  // Nothing stored, as on a first start: the layout made by the constructor stays.
  if (saved.empty()) return;
  TNSMessage("Corvane: ", ("INFO: Loading Perspective: " + std::string(saved.utf8_str().data())).c_str(), 2);
  g_frame->Manager().LoadPerspective(saved, true);
}

void Destroy_EditorFrame() {
  if (!g_frame) return;
  g_exitConfirmed = true;
  // wxWidgets deletes a frame only later, when idle, so g_frame stays set until the destructor has
  // run.
  g_frame->Destroy();
}

}  // namespace corvane
