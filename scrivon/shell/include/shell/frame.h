// The word processor's main frame: five panes under the docking manager (the page view, the two
// notebooks of source windows, the outline tree and the console), their two stock layouts and
// the saved one, the window's place under "/MainWindow" of the GUI library's configuration, the
// focus between the page view and the source windows, the close protocol with the script's
// "Close", and the status bar with its text fields and alarm buttons.
//
// GUI thread only.  Every function here is safe without a frame (it then does nothing and answers
// 0, false or empty).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class wxAuiManager;
class wxAuiNotebook;
class wxFrame;
class wxStatusBar;
class wxWindow;

// The frame made by the start-up (the shell's description gives its title).  The layout number
// is read once from "MenuDocking" of the section "Scrivon".
wxFrame* Create_MainFrame(const char* title);
// The frame's docking manager, notebooks and panes' windows (null without a frame).
wxAuiManager* Frame_Manager();
wxAuiNotebook* Frame_Notebook(int which);  // 0 Sources, 1 Working
wxWindow* Frame_PageView();
int Frame_LayoutNumber();                  // the "MenuDocking" number of this run (0 or not)
// A program with a frame of its own (the DVI viewer's) gives its docking manager, status bar and
// page view here, so that the lookups above, the window list and the status fields find them
// while the word processor's frame does not exist (nulls: none).
void Frame_SetProgramParts(wxAuiManager* manager, wxStatusBar* status, wxWindow* pageView);

// Pane layout texts: the current one, the default recorded after start-up, the two stock ones
// (0 layout B, 1 layout A).
std::string Frame_Perspective();
void Save_DefaultPerspective();
const std::string& Frame_DefaultPerspective();
const std::string& Frame_StockPerspective(int index);
// Writes the place, the size and the pane layout under "/MainWindow" (nothing while minimised or
// full screen); the frame calls it on every move and resize while the event loop runs.
void Save_WindowConfig();
// The start-up's restore step: the default layout recorded, then "/MainWindow/WinConf-%d" loaded
// when it is not empty.
void Frame_RestoreLayout();

// Panes by name (UTF-8).  Show_Panel also lays the panes out; Is_PanelShown is 0 for a pane that
// does not exist.
void Show_Panel(const char* name, bool show);
int Is_PanelShown(const char* name);

// Integers under "/Options" of the configuration.
int Read_OptionInt(const char* key, int defaultValue);
void Write_OptionInt(const char* key, int value);

// Focus: 1 the page view, 2 the source windows.  Post_RestoreFocus queues the frame's
// restore-focus command to the handler (the frame when null).
void Set_StableFocus(int which);
int Get_StableFocus();
void Post_RestoreFocus(wxWindow* handler);
void Post_FrameRestoreFocus();
// The id of the restore-focus command (a menu command event), for a program's own frame.
int Frame_RestoreFocusId();
void Frame_SetFocusToSource();
void Frame_SetFocusToView();
// The toolbar mode the page view asks for (0 text, 1 math); the idle handler applies it.
void Set_TextMathMode(int mode);
int Frame_ToolbarMode(bool shown);  // the wanted (false) or the shown (true) mode

// The close protocol's App.Exit: inside "Close" it lets that close go on; elsewhere it closes the
// frame (the close event then lets it through without running "Close").
void ExitEditor();

// A box with the text, the caption "Scrivon ERROR", OK, no parent.
void Show_ErrorBox(const char* text);

// Source windows in the notebooks.  A view is the editor's; the frame reaches it only through
// these hooks (null hooks: no name, nowhere to keep the numbers, a stand-in window).
struct FrameViewHooks {
  std::string (*BufferName)(void* view);           // the buffer's full file name
  void (*StoreGeometry)(void* view, int x, int y, int w, int h);
  wxWindow* (*GetWindow)(void* view);              // the view's window, or null
  void (*SetWindow)(void* view, wxWindow* window);
  // The source window for the view, child of the notebook; null: the frame's stand-in.
  wxWindow* (*MakeSourceWindow)(wxWindow* notebook, void* view);
  void* (*ViewOfWindow)(wxWindow* window);         // the view a source window shows, or null
  void* (*PreviewSourceView)();                    // the page view's source view, or null
  void (*ClearPreviewSourceView)();
  void (*DumpWindow)(FILE* out, wxWindow* window);  // --dump-windows: lines after a window's own
};
extern FrameViewHooks Frame_ViewHooks;

// Kinds 20..29 the Sources notebook, 30..39 the Working notebook; 1 when a page was made, else 0
// (a box says why).
int AttachWindow(void* view, int x, int y, int w, int h, int kind);
// Takes the view's window out of its notebook (boxes for a window outside a notebook).
void Close_ViewPage(void* view);

// What later parts do for the frame (null: nothing).
struct FrameHooks {
  void (*ToggleBar)(int show, int hide);  // the control bars: show bar a, hide bar b
  // A menu command whose source is a toolbar (a tool, an overflow item or a control in one): true
  // when the control bars took it.
  bool (*ToolbarCommand)(wxWindow* source, int id);
  void (*PageCommand)(int id);            // the page view's menu command (PostMessage 0x111)
  // The page view in the "Preview" pane (its window, a child of the frame); null: a stand-in.
  wxWindow* (*MakePageView)(wxWindow* frame);
  // A program with a frame of its own (the source editor's) makes and closes the source pages
  // itself: AttachWindow and Close_ViewPage hand their calls to these when set.
  int (*AttachWindow)(void* view, int x, int y, int w, int h, int kind);
  void (*CloseViewPage)(void* view);
};
extern FrameHooks Frame_Hooks;

// The page view's editing flag (seteditingmode): 1 while the user edits in the page.
int Frame_EditingMode();

// The check-mark images of tree controls: 16 x 16 with masks, 0 "edit-select.png" and 1
// "edit-select.png;tick.png" from "$ICONROOT/office-2003/16x16//" (null before the GUI set starts).
class wxImageList;
wxImageList* MenuCheckImages();
void Make_MenuCheckImages();

// ---- The status bar ----------------------------------------------------------------------------

// The frame's status bar (8 text fields, minimum height 30), or null.
wxStatusBar* Frame_StatusBar();
// A status bar with n text fields (at most 16), then its window fields, then a spare field.
wxStatusBar* Create_StatusBar(wxWindow* parent, int textFields, int minHeight);
int StatusBar_TextFields(wxStatusBar* bar);
// The window fields: the new count, 0 when 32 are shown (the caller keeps the window).  A window
// with the same id as one shown replaces it.
int Add_StatusWindow(wxStatusBar* bar, wxWindow* window);
// 1 when a window with that id was removed (and destroyed), else 0.
int Remove_StatusWindow(wxStatusBar* bar, int id);
int StatusBar_WindowCount(wxStatusBar* bar);
wxWindow* StatusBar_Window(wxStatusBar* bar, int index);  // in the order they were added
// Control ids 301..307 to their fields (other ids field 0): the field's text, then the new text
// set when it is not empty.
std::string Status_FieldText(int id, const char* newText);
