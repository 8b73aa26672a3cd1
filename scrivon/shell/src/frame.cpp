// The main frame: panes, layouts, place and size, focus, the toolbar mode, the close protocol and
// the source pages of the notebooks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <wx/aui/aui.h>
#include <wx/bmpbuttn.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/imaglist.h>
#include <wx/treectrl.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "platform/msgbox.h"
#include "pskernel/pskernel.h"
#include "shell/app.h"
#include "shell/events.h"
#include "shell/frame.h"
#include "shell/guiset.h"
#include "shell/icons.h"
#include "shell/menus.h"
#include "shell/runview.h"
#include "shell/shell.h"
#include "shell/toolbars.h"
#include "shell/outlinetree.h"
#include "shell/watcher.h"

// Builds the main window and keeps its state: docked panes, two notebooks of source pages, place
// and size, focus and the close protocol. MyFrame does the work, and the free functions below
// reach it through g_frame, doing nothing or giving a neutral answer when there is none; some fall
// back to parts registered by a program with its own frame. Create_MainFrame fills the GUI_Frame
// table before it makes the window, and Frame_RestoreLayout then loads the stored arrangement.
// Menu commands go to Menu_Command, and closing asks the script's "Close" procedure first. Views
// and their windows are linked only through the hooks declared here.
FrameViewHooks Frame_ViewHooks;
FrameHooks Frame_Hooks;

namespace {

// With wxID_HIGHEST at 5999 this is 6039, outside both the menu range and the console states, so
// the three handlers don't compete for it.
constexpr int kRestoreFocusId = wxID_HIGHEST + 40;
// Ids 5999, 6000 and 6001 reach the script as states 0, 1 and 2.
constexpr int kConsoleStateFirst = 5999, kConsoleStateLast = 6001;
// Menu commands that reach the script (the toolbars' commands share the range).
constexpr int kMenuCommandFirst = 3, kMenuCommandLast = 5101;

// The close protocol.
bool g_exitRequested = false, g_inClose = false, g_exitCalled = false;
// Selects the docking scheme and is part of the configuration key, so each number keeps its own
// saved arrangement. With 0 the page view is the centre pane; with other values the source
// notebook is.
int g_layoutNumber = 0;
int g_editingMode = 0;

// An integer option parameter of the interpreter (registered by its owner), or null.
int* IntOption(const char* name) {
  int i = Find_OptParam(PS_name(name, 0));
  // An unknown name is recognised by an index at or past the count.
  if (i >= PS_optparamcount()) return nullptr;
  const PSOptParam* p = PS_optparam(i);
  // The result points at the owner's own variable, so writing through it changes the option
  // itself. A parameter of another type gives null rather than a wrongly typed pointer.
  return PS_type(&p->object) == PS_INTEGER ? static_cast<int*>(p->object.value.ptr) : nullptr;
}

void Log(const char* prefix, const char* text) { Shell_Log(prefix, text, 2); }

// Stand-ins of the panes whose subsystems come later: they keep the pane's place and show what
// they are.  The page view's one logs the menu commands it gets.
class PaneStandIn : public wxPanel {
 public:
  PaneStandIn(wxWindow* parent, const char* what) : wxPanel(parent, wxID_ANY) { SetLabel(what); }
};

class MyFrame;
MyFrame* g_frame = nullptr;

class MyFrame : public wxFrame {
 public:
  explicit MyFrame(const char* title)
      : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, wxDefaultSize,
                wxDEFAULT_FRAME_STYLE | wxSUNKEN_BORDER) {
    // Set before the panes are made, so that code called while they are built already reaches this
    // frame. Panes not made yet read as null until then.
    g_frame = this;
    PlaceFromConfig();
    mgr_.SetManagedWindow(this);
    mgr_.SetFlags(mgr_.GetFlags() | wxAUI_MGR_TRANSPARENT_DRAG);
    mgr_.GetArtProvider()->SetMetric(wxAUI_DOCKART_CAPTION_SIZE, FromDIP(14));
    SetMenuBar(new wxMenuBar);
    Menu_InstallFrame(this);
    SetMinSize(FromDIP(wxSize(512, 512)));
    status_ = Create_StatusBar(this, 8, 30);
    SetStatusBar(status_);
    SetStatusBarPane(7);

    // Read before the panes are added, because the number decides which of them becomes the
    // centre. A missing or non-numeric value gives 0.
    const char* docking = TNSValue("Scrivon", "MenuDocking");
    g_layoutNumber = docking ? atoi(docking) : 0;

    long nbStyle = wxAUI_NB_TOP | wxAUI_NB_TAB_SPLIT | wxAUI_NB_TAB_MOVE | wxAUI_NB_SCROLL_BUTTONS |
                   wxAUI_NB_WINDOWLIST_BUTTON | wxAUI_NB_MIDDLE_CLICK_CLOSE | wxNO_BORDER;
    console_ = Make_ConsoleView(this);
    outline_ = Create_OutlineTree(this);
    sources_ = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, nbStyle);
    working_ = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, nbStyle);
    page_ = Frame_Hooks.MakePageView ? Frame_Hooks.MakePageView(this) : nullptr;
    if (!page_) page_ = new PaneStandIn(this, "Page view");
    // Commands queued by the PostPageCommand service arrive here. The handler doesn't skip them,
    // so they don't climb to the frame and run as ordinary menu commands.
    page_->Bind(wxEVT_MENU, [](wxCommandEvent& e) {
      if (Frame_Hooks.PageCommand) {
        Frame_Hooks.PageCommand(e.GetId());
      } else {
        Shell_Log("INFO: Page view menu command ", std::to_string(e.GetId()).c_str(), 2);
      }
    });
    for (wxAuiNotebook* nb : {sources_, working_}) {
      nb->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, [](wxAuiNotebookEvent& e) {
        Log("INFO: ", "MyFrame::OnPageClose ...");
        // The tab's close button never removes a page by itself; pages go through Close_ViewPage,
        // which also breaks the link between view and window.
        e.Veto();
      });
      // Without this permission wxAUI refuses a tab dragged in from another notebook, and pages
      // couldn't move between the source and working files.
      nb->Bind(wxEVT_AUINOTEBOOK_ALLOW_DND, [](wxAuiNotebookEvent& e) { e.Allow(); });
    }
    // The page view and the source windows hand Ctrl+Tab to the frame.
    for (wxWindow* w : {static_cast<wxWindow*>(page_), static_cast<wxWindow*>(this)})
      w->Bind(wxEVT_KEY_DOWN, &MyFrame::OnKeyDown, this);

    const bool zero = g_layoutNumber == 0;
    mgr_.AddPane(console_, wxAuiPaneInfo().Name("Console").Caption("Utility Console").Bottom().Layer(0).Row(1)
                               .CloseButton(true).MaximizeButton(true).BestSize(FromDIP(wxSize(400, 160))));
    mgr_.AddPane(outline_, wxAuiPaneInfo().Name("Outline").Caption("Document Outline").Left().Layer(1).Position(1)
                               .CloseButton(true).MaximizeButton(true));
    // The notebooks are empty when their dock is first laid out: docked at the bottom they take
    // the height of their best size, without one only that of their tabs.
    const wxSize notebookBest = FromDIP(wxSize(400, 240));
    wxAuiPaneInfo src = wxAuiPaneInfo().Name("Sources").Caption("Source Files");
    if (zero) {
      src.Bottom().Layer(1).Position(1).CloseButton(true).MaximizeButton(true).BestSize(notebookBest);
    } else {
      src.CenterPane().PaneBorder(true);
    }
    mgr_.AddPane(sources_, src);
    mgr_.AddPane(working_, wxAuiPaneInfo().Name("Working").Caption("Working Files").Bottom().Layer(1).Position(2)
                               .CloseButton(true).MaximizeButton(true).BestSize(notebookBest));
    wxAuiPaneInfo view = wxAuiPaneInfo().Name("Preview");
    if (zero) {
      view.CenterPane().PaneBorder(true);
    } else {
      view.Caption("Page Window").Right().Layer(1).Position(1).PaneBorder(true).MaximizeButton(true)
          .BestSize(FromDIP(wxSize(800, 600)));
    }
    mgr_.AddPane(page_, view);
    // Taken before the panes are moved below: this is the arrangement with the outline and
    // notebooks in layer 1, kept as stock perspective 1.
    std::string layoutA = mgr_.SavePerspective().utf8_str().data();
    mgr_.GetPane("Outline").Show().Left().Layer(0).Row(0);
    wxAuiPaneInfo& s = mgr_.GetPane("Sources").Show();
    if (zero) s.Bottom().Layer(0).Row(0);
    mgr_.GetPane("Working").Show().Bottom().Layer(0).Row(0).Position(1);
    wxAuiPaneInfo& p = mgr_.GetPane("Preview").Show();
    if (!zero) p.Right().Layer(0).Row(0);
    // Stock perspective 0 has the side panes in layer 0. It is also what the window shows first,
    // because Update comes only after these changes.
    stock_[0] = mgr_.SavePerspective().utf8_str().data();
    stock_[1] = layoutA;
    mgr_.Update();

    // The manager is the frame's first event handler: its render event is caught on it.
    mgr_.Bind(wxEVT_AUI_RENDER, &MyFrame::OnRender, this);
    // Close, menu and window events are bound on the frame itself, after the panes exist, since
    // their handlers use the panes without testing for null.
    Bind(wxEVT_CLOSE_WINDOW, &MyFrame::OnClose, this);
    Bind(wxEVT_SHOW, [](wxShowEvent& e) {
      Log("INFO: MyFrame::OnShow: ...", e.IsShown() ? "Shown" : "Hidden");
      e.Skip();
    });
    Bind(wxEVT_IDLE, &MyFrame::OnIdle, this);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { RestoreFocus(); }, kRestoreFocusId);
    Bind(wxEVT_MENU, &MyFrame::OnConsoleState, this, kConsoleStateFirst, kConsoleStateLast);
    Bind(wxEVT_MENU, &MyFrame::OnMenuCommand, this, kMenuCommandFirst, kMenuCommandLast);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
      // Before an event loop runs, size and move events come from building the window; saving then
      // could overwrite the stored layout before it has been read.
      if (wxEventLoopBase::GetActive()) SaveConfig();
      e.Skip();
    });
    Bind(wxEVT_MOVE, [this](wxMoveEvent& e) {
      if (wxEventLoopBase::GetActive()) SaveConfig();
      e.Skip();
    });
  }

  ~MyFrame() override {
    // Must precede UnInit, as the saved perspective is read from the manager while it still knows
    // its panes.
    SaveConfig();
    Watcher_FrameClosing();
    // wxAUI requires this before the managed window is gone, because the manager has hooked itself
    // into the window's event handling.
    mgr_.UnInit();
    // A newer frame may have taken over g_frame already; its registration must not be cleared by
    // the end of the old one.
    if (g_frame == this) {
      g_frame = nullptr;
      Menu_InstallFrame(nullptr);
    }
  }

  wxAuiManager& Manager() { return mgr_; }
  wxAuiNotebook* Notebook(int which) { return which ? working_ : sources_; }
  wxWindow* PageView() { return page_; }
  wxStatusBar* Status() { return status_; }
  std::string Perspective() { return mgr_.SavePerspective().utf8_str().data(); }
  // The arrangement that the ResetPerspective service goes back to; while it is empty, that
  // service does nothing.
  std::string defaultPerspective_;
  std::string stock_[2];
  // The side that gets the focus back: 2 means the source window, other values the page view. It
  // is kept apart from the real focus, which may be in another program or in a menu.
  int stableFocus_ = 1;
  // The mode asked for and the one the toolbars show. Both start at -2, so the idle handler does
  // nothing until Set_TextMathMode asks for a mode.
  int wantedMode_ = -2, shownMode_ = -2;

  void SaveConfig() {
    wxConfigBase* config = wxConfigBase::Get(false);
    // An iconized or full-screen window has a rectangle that isn't worth restoring, so nothing is
    // stored, not even the pane arrangement.
    if (!config || IsIconized() || IsFullScreen()) return;
    if (IsMaximized()) {
      // Only the flag is written, so the last normal place and size stay in the configuration for
      // a later start.
      config->Write("/MainWindow/Max", 1);
    } else {
      wxRect r = GetRect();
      // Stored in DIPs, the unit PlaceFromConfig reads, so that the window keeps its apparent size
      // under another display scale.
      wxPoint pos = ToDIP(r.GetPosition());
      wxSize size = ToDIP(r.GetSize());
      config->Write("/MainWindow/x", pos.x);
      config->Write("/MainWindow/y", pos.y);
      config->Write("/MainWindow/w", size.x);
      config->Write("/MainWindow/h", size.y);
      config->Write("/MainWindow/Max", 0);
    }
    config->Write(wxString::Format("/MainWindow/WinConf-%d", g_layoutNumber), mgr_.SavePerspective());
  }

  void FocusSource() {
    Log("INFO: MyFrame::SetFocusToSource: ", "...");
    if (sources_->GetPageCount() > 0) {
      int sel = sources_->GetSelection();
      // The selection can be -1, and then the focus stays where it is.
      if (sel >= 0) sources_->GetPage(sel)->SetFocus();
    }
  }
  void FocusView() {
    Log("INFO: MyFrame::SetFocusToView: ", "...");
    page_->SetFocus();
    wxWindow* focus = wxWindow::FindFocus();
    // A null focus isn't reported, since it can just mean that another program has the focus; only
    // a different window of this program counts as a failure.
    if (focus && focus != page_) Shell_Log("ERROR: MyFrame::SetFocusToView: ", "can't change focus !!!", 5);
  }
  void RestoreFocus() {
    if (stableFocus_ == 2) {
      FocusSource();
    } else {
      FocusView();
    }
  }

  void OnKeyDown(wxKeyEvent& e) {
    char text[64];
    snprintf(text, sizeof text, "State=%x, Key=%d/%x", e.GetModifiers(), e.GetKeyCode(), e.GetKeyCode());
    Log("INFO: MyFrame::KeyDown: ", text);
    // The modifiers must be Ctrl alone, so Ctrl+Shift+Tab and other keys are passed on.
    if (e.GetKeyCode() != WXK_TAB || e.GetModifiers() != wxMOD_CONTROL) {
      e.Skip();
      return;
    }
    Log("INFO: ", "MyFrame::KeyDown:CTRL+TAB ...");
    wxWindow* focus = wxWindow::FindFocus();
    // Which side has the focus: the focused window, or the stable focus when no window of this
    // program has it (the X server's focus may lie elsewhere).
    bool onView = focus ? focus == page_ : stableFocus_ == 1;
    if (focus) {
      snprintf(text, sizeof text, "Focus=%p", static_cast<void*>(focus));
      Log("INFO: Focus toggling from ", text);
    }
    // Any focused window but the page view counts as the other side: from the console pane, too,
    // the first Ctrl+Tab leads to the page view and the next one to the source.
    if (!onView) {
      FocusView();
      Log("INFO: Stable focus changed to ", "TeXView");
      stableFocus_ = 1;
    } else {
      FocusSource();
      Log("INFO: Stable Focus changed to ", "TeXEdit");
      stableFocus_ = 2;
    }
  }

  // Applies the toolbar change in idle time, so several mode changes in between cost a single
  // switch, and none if the mode has returned to the shown one.
  void OnIdle(wxIdleEvent& e) {
    e.Skip();
    if (wantedMode_ == shownMode_) return;
    Log("INFO: Toggle Math Toolbar in to ", wantedMode_ ? "Math" : "Text");
    int latex = Get_CustomInt("LaTeXBarID"), math = Get_CustomInt("MathBarID");
    if (latex && math) {
      if (Frame_Hooks.ToggleBar) {
        if (wantedMode_) {
          // The bar of the wanted mode is passed first, the other one second.
          Frame_Hooks.ToggleBar(math, latex);
        } else {
          Frame_Hooks.ToggleBar(latex, math);
        }
      }
    } else {
      Shell_Log("WARNING: Can't retrieve ", !latex && !math ? "LaTeXBarID and MathBarID" : !latex ? "LaTeXBarID" : "MathBarID", 4);
    }
    // Set even when a bar's id was missing; otherwise the warning would be logged again on each
    // idle event.
    shownMode_ = wantedMode_;
  }

  void OnRender(wxAuiManagerEvent& e) {
    // This handler catches the event ahead of the manager's own one, so the manager's drawing has
    // to be called here or the docks would not be painted.
    mgr_.OnRender(e);
    // A script without the procedure is left in peace (no error on every repaint).
    if (App_Ready == 1) PS_exec_String("/UpdateVolatileOptions where { pop UpdateVolatileOptions } if");
  }

  // A command of the menu bar or of a context menu: the "Menu" event with the view of the source
  // window that has the keyboard focus.
  void OnMenuCommand(wxCommandEvent& e) {
    // Toolbar buttons share the id range with the menus, so the toolbar hook is asked first; when
    // it returns true the command is done.
    if (Frame_Hooks.ToolbarCommand &&
        Frame_Hooks.ToolbarCommand(dynamic_cast<wxWindow*>(e.GetEventObject()), e.GetId()))
      return;
    char text[160];
    snprintf(text, sizeof text, "OnToolbarAction(%p,%d);", e.GetEventObject(), e.GetId());
    Log("INFO: ", text);
    snprintf(text, sizeof text, "wxTheFrame = %p, ->GetMenuBar() = %p, Last_Menu=%p", static_cast<void*>(this),
             static_cast<void*>(GetMenuBar()), Menu_LastTracked());
    Log("INFO: ", text);
    void* view = nullptr;
    if (Frame_ViewHooks.ViewOfWindow) {
      // The focused window may be a child inside the source window, so the search climbs the
      // parents until one of them has a view. Without a match the command runs with a null view.
      for (wxWindow* w = wxWindow::FindFocus(); w && !view; w = w->GetParent()) view = Frame_ViewHooks.ViewOfWindow(w);
    }
    if (view) {
      std::string name = Frame_ViewHooks.BufferName ? Frame_ViewHooks.BufferName(view) : std::string();
      Log("INFO: Message to ", name.c_str());
    }
    Menu_Command(e.GetId(), view);
  }

  void OnConsoleState(wxCommandEvent& e) {
    char text[64];
    snprintf(text, sizeof text, "MyFrame::OnConsoleState(%p,%d);", e.GetEventObject(), e.GetId() - kConsoleStateFirst);
    Log("INFO: ", text);
    // Code 1 means kind 0 with one integer, so the script finds the state, 0 to 2, on the stack.
    // Nothing is sent until the script is ready.
    if (App_Ready == 1) ScrEvent(nullptr, "ConsoleState", 1, e.GetId() - kConsoleStateFirst);
  }

  void OnClose(wxCloseEvent& e) {
    // Quits without asking the script when ExitEditor already requested it, when the close can't
    // be refused, or when no source page is open.
    if (g_exitRequested || !e.CanVeto() || sources_->GetPageCount() == 0) {
      Shell_Quit();
      return;
    }
    // While this is set, ExitEditor only notes that it was called. A "Close" procedure that ends
    // by exiting therefore doesn't start a second close from inside the first, and the quit
    // happens here after it has returned.
    g_inClose = true;
    g_exitCalled = false;
    int error = PS_exec_CustomString("Close");
    g_inClose = false;
    if (g_exitCalled) {
      Shell_Quit();
      return;
    }
    // A "Close" that fails would otherwise keep the program from ever closing: ask.
    if (error != 0 &&
        platform::MessageBox("The \"Close\" procedure ended with an error.\nClose the program anyway?",
                             Shell_Description().name, true, false, platform::IconQuestion) == 1) {
      Shell_Quit();
      return;
    }
    // The procedure ran but didn't ask for the exit, or the user declined after an error: the
    // window stays open.
    e.Veto();
  }

 private:
  // Place and size from "/MainWindow" in DIPs, kept inside the virtual screen.
  void PlaceFromConfig() {
    // Asks wxWidgets to create the configuration on demand, as it is used below without a null
    // test; the other functions here pass false and put up with none.
    wxConfigBase* config = wxConfigBase::Get(true);
    wxRect client = wxGetClientDisplayRect();
    wxRect virt;
    for (unsigned i = 0; i < wxDisplay::GetCount(); i++) virt.Union(wxDisplay(i).GetGeometry());
    if (virt.IsEmpty()) virt = client;
    wxSize d = ToDIP(client.GetSize());
    wxRect v(ToDIP(virt.GetPosition()), ToDIP(virt.GetSize()));
    // On a client area 1920 wide the default is a window of 960 at x = (1920 - 960) / 2 = 480; on
    // a narrower one it takes the full width.
    int w0 = std::min(d.x, 960);
    long x = config->ReadLong("/MainWindow/x", (d.x - w0) / 2);
    long y = config->ReadLong("/MainWindow/y", 20);
    long w = config->ReadLong("/MainWindow/w", w0);
    long h = config->ReadLong("/MainWindow/h", d.y - 30);
    long max = config->ReadLong("/MainWindow/Max", 0);
    // The minimum of 800 is applied first and the screen limit second, so on a smaller screen the
    // screen wins.
    w = std::min<long>(std::max<long>(w, 800), v.width);
    h = std::min<long>(std::max<long>(h, 600), v.height);
    // GetRight is the last column inside, hence the + 1: for a virtual screen from 0 to 1919 and w
    // = 960, x is at most 1919 + 1 - 960 = 960.
    x = x < 0 ? 0 : std::min<long>(x, v.GetRight() + 1 - w);
    y = y < 0 ? 0 : std::min<long>(y, v.GetBottom() + 1 - h);
    // The normal size is set before maximizing, so the window has a sensible size to return to.
    SetSize(wxRect(FromDIP(wxPoint(x, y)), FromDIP(wxSize(w, h))));
    if (max) Maximize(true);
  }

  wxAuiManager mgr_;
  wxStatusBar* status_ = nullptr;
  wxWindow* console_ = nullptr;
  wxTreeCtrl* outline_ = nullptr;
  wxAuiNotebook* sources_ = nullptr;
  wxAuiNotebook* working_ = nullptr;
  wxWindow* page_ = nullptr;
};

// The text of a tab: the file name after its last separator (one at the very end not counted).
std::string TabText(const std::string& name) {
  size_t end = name.size();
  while (end > 0 && (name[end - 1] == '/' || name[end - 1] == '\\')) end--;
  // For "/a/b.tex/" the trailing separator leaves end = 8, the search from 7 finds the one at 2,
  // and the result is the 5 characters "b.tex".
  size_t cut = name.find_last_of("/\\", end ? end - 1 : 0);
  // An empty name, or one made of separators alone, is returned as it is, since nothing would be
  // left to show.
  if (end == 0) return name;
  return cut == std::string::npos ? name.substr(0, end) : name.substr(cut + 1, end - cut - 1);
}

// The page of a source window: the editor's, or a stand-in that shows the file's name.
wxWindow* AddSourceWindow(wxAuiNotebook* nb, void* view) {
  std::string name = Frame_ViewHooks.BufferName ? Frame_ViewHooks.BufferName(view) : std::string();
  wxWindow* focus = wxWindow::FindFocus();
  // A focus on another page of the same notebook isn't kept; one anywhere else is given back after
  // the page is added.
  if (focus && nb->GetPageIndex(focus) != wxNOT_FOUND) focus = nullptr;
  wxWindow* page = Frame_ViewHooks.MakeSourceWindow ? Frame_ViewHooks.MakeSourceWindow(nb, view) : nullptr;
  if (!page) {
    page = new PaneStandIn(nb, "Source window");
    page->Bind(wxEVT_KEY_DOWN, [](wxKeyEvent& e) {
      if (g_frame) {
        g_frame->OnKeyDown(e);
      } else {
        e.Skip();
      }
    });
  }
  // The page is added without being selected. The view learns of its window only after this has
  // succeeded, so a destroyed page is never stored in it.
  if (!nb->AddPage(page, wxString::FromUTF8(TabText(name)), false)) {
    page->Destroy();
    return nullptr;
  }
  if (Frame_ViewHooks.SetWindow) Frame_ViewHooks.SetWindow(view, page);
  std::string tip = name == "* Console *" ? "* Console *\nshows TeX messages commonly appeared in Terminal/Command Prompt" : name;
  page->SetToolTip(wxString::FromUTF8(tip));
  // Adding a page can move the keyboard focus; opening a file must not take it from the window the
  // user is in.
  if (focus && wxWindow::FindFocus() != focus) focus->SetFocus();
  return page;
}

}  // namespace

namespace {

void ShowAlarmButton(int id, const char* icon, const char* tip) {
  wxStatusBar* bar = Frame_StatusBar();
  // Buttons are added only while the frame really uses this status bar; a program with its own
  // frame gets none from here.
  if (!bar || !g_frame || g_frame->GetStatusBar() != bar) return;
  // A leading b or B isn't part of the icon's name: "bstop" looks up "stop".
  if (icon[0] == 'b' || icon[0] == 'B') icon++;
  wxImage image;
  Get_IconBitmap(image, "Icon", icon);
  if (!image.IsOk()) return;
  auto* button = new wxBitmapButton(bar, id, wxBitmap(image), wxDefaultPosition, wxDefaultSize, wxBU_AUTODRAW);
  if (tip[0]) button->SetToolTip(wxString::FromUTF8(tip));
  // The button was created as a child of the bar, so if the bar doesn't accept it, it must be
  // destroyed or it would remain there unmanaged.
  if (!Add_StatusWindow(bar, button)) button->Destroy();
}

// Fills the service table with functions that look g_frame up at each call instead of capturing
// it, so the entries remain usable after the frame is gone or replaced.
void InstallServices() {
  GuiFrameServices& f = GUI_Frame;
  f.SetDialogTitle = [](void* dialog, const char* text) {
    // The caller must have made the untyped pointer from a wxWindow pointer, because the static
    // cast can't check it; the dynamic cast then filters out windows without a title.
    if (auto* w = dynamic_cast<wxTopLevelWindow*>(static_cast<wxWindow*>(dialog))) w->SetTitle(wxString::FromUTF8(text));
  };
  f.SetFrameTitle = [](const char* text) {
    if (g_frame) g_frame->SetTitle(wxString::FromUTF8(text));
  };
  f.SetEditingMode = [](bool inPage) {
    // The mode is recorded before the focus moves, so handlers that the move triggers already see
    // the new value.
    g_editingMode = inPage ? 1 : 0;
    if (inPage) {
      Frame_SetFocusToView();
    } else {
      Frame_SetFocusToSource();
    }
  };
  f.EditingMode = [] { return g_editingMode; };
  f.Exit = ExitEditor;
  f.Iconize = [](bool on) {
    if (g_frame) g_frame->Iconize(on);
  };
  f.PostPageCommand = [](int id) {
    // Queued rather than handled at once, so the command runs after the script procedure that
    // posted it has returned to the event loop. The queue takes ownership of the event.
    if (wxWindow* page = Frame_PageView()) page->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, id));
  };
  f.ResetPerspective = [] {
    if (!g_frame || g_frame->defaultPerspective_.empty()) return;
    g_frame->Manager().LoadPerspective(wxString::FromUTF8(g_frame->defaultPerspective_), true);
  };
  f.ShowPanel = Show_Panel;
  f.IsPanelShown = Is_PanelShown;
  f.ScreenSize = [](int* w, int* h) {
    // Reports the frame's client area, not the monitor; without a frame the caller's variables
    // keep their values.
    if (g_frame) g_frame->GetClientSize(w, h);
  };
  f.SelectVisibleSourceWindow = [] {
    wxAuiNotebook* nb = Frame_Notebook(0);
    if (!nb || nb->GetSelection() < 0 || !Frame_ViewHooks.ViewOfWindow) return;
    void* view = Frame_ViewHooks.ViewOfWindow(nb->GetPage(nb->GetSelection()));
    if (view && Shell_EventHooks.SetCurrentView) Shell_EventHooks.SetCurrentView(view);
  };
  f.ShowAlarmButton = ShowAlarmButton;
  f.HideAlarmButton = [](int id) { Remove_StatusWindow(Frame_StatusBar(), id); };
  f.AlarmButtonCount = [] { return StatusBar_WindowCount(Frame_StatusBar()); };
  f.ShowFullScreen = [](bool on, long style) { return g_frame && g_frame->ShowFullScreen(on, style); };
  f.IsFullScreen = [] { return g_frame && g_frame->IsFullScreen(); };
}

}  // namespace

namespace {
wxImageList* g_checkImages = nullptr;
}

wxImageList* MenuCheckImages() { return g_checkImages; }

void Make_MenuCheckImages() {
  // The list belongs to this file and is replaced as a whole, so a pointer obtained from
  // MenuCheckImages is invalid after the next build and has to be fetched again.
  delete g_checkImages;
  g_checkImages = new wxImageList(16, 16, true, 2);
  // The order matters, as images are found by index: 0 is the plain box, 1 the box with the tick.
  for (const char* d : {"edit-select.png", "edit-select.png;tick.png"}) {
    wxImage image;
    Get_IconBitmap(image, "$ICONROOT/office-2003/16x16//", d);
    if (!image.IsOk()) {
      Shell_Log("WARNING: Can't build the check-mark image ", d, 4);
      // A blank image takes the place of a missing one, so that the second image keeps index 1.
      image = wxImage(16, 16);
    }
    if (image.GetWidth() != 16 || image.GetHeight() != 16) image.Rescale(16, 16, wxIMAGE_QUALITY_HIGH);
    g_checkImages->Add(wxBitmap(image));
  }
}

wxFrame* Create_MainFrame(const char* title) {
  // A new frame must not inherit an exit request from the previous one, or its first close would
  // skip the "Close" procedure.
  g_exitRequested = g_inClose = g_exitCalled = false;
  g_editingMode = 0;
  InstallServices();
  return new MyFrame(title);
}
namespace {
// The parts of a frame made by the program itself, used only while no MyFrame exists. There is no
// entry for notebooks, so Frame_Notebook gives null in that case.
struct ProgramParts {
  wxAuiManager* manager = nullptr;
  wxStatusBar* status = nullptr;
  wxWindow* pageView = nullptr;
} g_programParts;
}  // namespace

void Frame_SetProgramParts(wxAuiManager* manager, wxStatusBar* status, wxWindow* pageView) {
  g_programParts = {manager, status, pageView};
}
wxAuiManager* Frame_Manager() { return g_frame ? &g_frame->Manager() : g_programParts.manager; }
wxAuiNotebook* Frame_Notebook(int which) { return g_frame ? g_frame->Notebook(which) : nullptr; }
wxWindow* Frame_PageView() { return g_frame ? g_frame->PageView() : g_programParts.pageView; }
int Frame_LayoutNumber() { return g_layoutNumber; }
wxStatusBar* Frame_StatusBar() { return g_frame ? g_frame->Status() : g_programParts.status; }

std::string Frame_Perspective() { return g_frame ? g_frame->Perspective() : std::string(); }
void Save_DefaultPerspective() {
  if (g_frame) g_frame->defaultPerspective_ = g_frame->Perspective();
}
const std::string& Frame_DefaultPerspective() {
  static const std::string none;
  return g_frame ? g_frame->defaultPerspective_ : none;
}
const std::string& Frame_StockPerspective(int index) {
  static const std::string none;
  // Any index but 0 and 1 gives the empty string; it is static, so the returned reference stays
  // valid.
  return g_frame && (index == 0 || index == 1) ? g_frame->stock_[index] : none;
}
void Save_WindowConfig() {
  if (g_frame) g_frame->SaveConfig();
}
void Frame_RestoreLayout() {
  if (!g_frame) return;
  // Saved before the stored layout is loaded, so that a reset returns to the built-in arrangement
  // and not to the user's last one. It happens even when there is no configuration.
  Save_DefaultPerspective();
  wxConfigBase* config = wxConfigBase::Get(false);
  if (!config) return;
  wxString saved = config->Read(wxString::Format("/MainWindow/WinConf-%d", g_layoutNumber), wxString());
  if (saved.empty()) return;
  Load_WindowConfig(g_frame, saved.utf8_str().data());
}

// Through Frame_Manager, so that a program's own frame (Frame_SetProgramParts) is served too.
void Show_Panel(const char* name, bool show) {
  wxAuiManager* mgr = Frame_Manager();
  if (!mgr || !name) return;
  wxAuiPaneInfo& pane = mgr->GetPane(wxString::FromUTF8(name));
  // wxAUI returns an invalid pane for an unknown name instead of failing, hence this test before
  // the change.
  if (!pane.IsOk()) return;
  pane.Show(show);
  mgr->Update();
}
int Is_PanelShown(const char* name) {
  wxAuiManager* mgr = Frame_Manager();
  if (!mgr || !name) return 0;
  wxAuiPaneInfo& pane = mgr->GetPane(wxString::FromUTF8(name));
  return pane.IsOk() && pane.IsShown() ? 1 : 0;
}

int Read_OptionInt(const char* key, int defaultValue) {
  wxConfigBase* config = wxConfigBase::Get(false);
  if (!config || !key) return defaultValue;
  // The value is read as a long and cut to int; a missing entry gives the default.
  return static_cast<int>(config->ReadLong("/Options/" + wxString::FromUTF8(key), defaultValue));
}
void Write_OptionInt(const char* key, int value) {
  wxConfigBase* config = wxConfigBase::Get(false);
  if (config && key) config->Write("/Options/" + wxString::FromUTF8(key), value);
}

void Set_StableFocus(int which) {
  if (g_frame) g_frame->stableFocus_ = which;
}
int Get_StableFocus() { return g_frame ? g_frame->stableFocus_ : 0; }
// Defers the focus change to the event queue, so that it takes place after the current handler has
// finished and any focus moves of its own are over. A null handler means the frame.
void Post_RestoreFocus(wxWindow* handler) {
  wxEvtHandler* target = handler ? static_cast<wxEvtHandler*>(handler) : g_frame;
  if (target) target->QueueEvent(new wxCommandEvent(wxEVT_MENU, kRestoreFocusId));
}
void Post_FrameRestoreFocus() {
  if (g_frame) {
    Post_RestoreFocus(g_frame);
  } else if (wxFrame* own = Shell_Frame()) {
    // A program's own frame has to handle this id itself; Frame_RestoreFocusId tells it the
    // number.
    Post_RestoreFocus(own);
  }
}
int Frame_RestoreFocusId() { return kRestoreFocusId; }
void Frame_SetFocusToSource() {
  if (g_frame) g_frame->FocusSource();
}
void Frame_SetFocusToView() {
  if (g_frame) g_frame->FocusView();
}

void Set_TextMathMode(int mode) {
  // The interpreter's option is updated at once, whether or not the toolbars follow.
  if (int* option = IntOption("AutoToggle.TextMath.MathMode")) *option = mode;
  int* toolbars = IntOption("AutoToggle.TextMath.Toolbars");
  // An absent toolbar option counts as on; only an existing one with the value 0 keeps the bars as
  // they are. The switch itself waits for OnIdle.
  if ((!toolbars || *toolbars) && g_frame) g_frame->wantedMode_ = mode;
}
int Frame_ToolbarMode(bool shown) { return g_frame ? (shown ? g_frame->shownMode_ : g_frame->wantedMode_) : -2; }

void ExitEditor() {
  if (g_inClose) {
    // Called from within the "Close" procedure: OnClose reads this note when the procedure returns
    // and quits there.
    g_exitCalled = true;
    return;
  }
  Log("INFO: ", "ExitEditor ...");
  // Must be set before Close, because OnClose runs inside that call and would otherwise ask the
  // script again. It stays set until a new frame is created.
  g_exitRequested = true;
  if (g_frame) g_frame->Close(false);
  Log("INFO: ", "after wxTheApp->getTopWindow()->Close(); ...");
}

void Show_ErrorBox(const char* text) {
  wxString caption = wxGetTranslation("Scrivon ERROR");
  platform::MessageBox(text ? text : "", caption.utf8_str().data(), false, false, platform::IconError);
}

int Frame_EditingMode() { return g_editingMode; }

int AttachWindow(void* view, int x, int y, int w, int h, int kind) {
  if (Frame_Hooks.AttachWindow) return Frame_Hooks.AttachWindow(view, x, y, w, h, kind);
  // The geometry is stored before the kind is checked, so a refused kind still leaves it in the
  // view.
  if (Frame_ViewHooks.StoreGeometry) Frame_ViewHooks.StoreGeometry(view, x, y, w, h);
  if (kind < 10) {
    Show_ErrorBox("Unsupported AttachWindow(flag < 10, ....) under Scrivon/WX");
    return 0;
  }
  if (kind < 20) {
    Show_ErrorBox("Unsupported AttachWindow(flag < 20, ....) under Scrivon/WX");
    return 0;
  }
  if (kind >= 40) {
    Show_ErrorBox("Invalid AttachWindow(flag >= 40, ....) under Scrivon/WX");
    return 0;
  }
  // Kinds 20 to 29 go to the source files and 30 to 39 to the working files: 25 opens in notebook
  // 0, 30 in notebook 1. Tab pages don't use the position and size.
  bool sources = kind < 30;
  wxAuiNotebook* nb = Frame_Notebook(sources ? 0 : 1);
  if (!nb || !AddSourceWindow(nb, view)) {
    Show_ErrorBox(sources ? "Can't create TABFrame(Source Files) subwindow" : "Can't create TABFrame(Working Files) subwindow");
    return 0;
  }
  return 1;
}

void Close_ViewPage(void* view) {
  if (Frame_Hooks.CloseViewPage) {
    // The hook replaces the whole routine, including the release of the preview's source view
    // below.
    Frame_Hooks.CloseViewPage(view);
    return;
  }
  wxWindow* window = view && Frame_ViewHooks.GetWindow ? Frame_ViewHooks.GetWindow(view) : nullptr;
  if (!window) return;
  auto* nb = dynamic_cast<wxAuiNotebook*>(window->GetParent());
  if (!window->GetParent()) {
    Show_ErrorBox("Can't find container of closing page.");
  } else if (!nb || nb->GetPageIndex(window) == wxNOT_FOUND) {
    Show_ErrorBox("Can't find our control among notebook pages");
  } else {
    wxWindow* focus = wxWindow::FindFocus();
    // DeletePage destroys the window, so the view's pointer is cleared right after it; a later
    // close of the same view then finds no window and returns early.
    nb->DeletePage(nb->GetPageIndex(window));
    if (Frame_ViewHooks.SetWindow) Frame_ViewHooks.SetWindow(view, nullptr);
    if (focus && focus != window && wxWindow::FindFocus() != focus) focus->SetFocus();
  }
  // The preview must not go on naming a closed view as its source. This is reached after the error
  // boxes as well, but not for a view that had no window.
  if (Frame_ViewHooks.PreviewSourceView && Frame_ViewHooks.PreviewSourceView() == view &&
      Frame_ViewHooks.ClearPreviewSourceView)
    Frame_ViewHooks.ClearPreviewSourceView();
}
