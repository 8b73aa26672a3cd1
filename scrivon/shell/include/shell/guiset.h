// The GUI operator set: 80 operators through which the start-up script drives menus, boxes,
// control bars, dialogs, panes, files and processes.  One table of rows (gui_ops.def) gives the
// codes, names, functions, restriction policies and operand shapes.  Rows of work still to come
// answer unregistered; operators whose bodies live with the dialogs and control bars reach them
// through the workers below, which those parts install (null: unregistered).
//
// GUI thread only; the set's state lives as long as the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pskernel/psoptable.h"
#include "shell/controlbars.h"  // the functions of the control-bar rows

// The functions of the rows (operands checked by the row's shape before they run).
int GUI_MessageBeep(PSExecFrame* frame, const PSObject* op);     // int -> -
int GUI_SetControlBar(PSExecFrame* frame, const PSObject* op);   // string|dict bar -> -
int GUI_GetControlText(PSExecFrame* frame, const PSObject* op);  // text id bar -> text
int GUI_Dialog(PSExecFrame* frame, const PSObject* op);          // see GuiDialogForm -> bool
int GUI_DialogStar(PSExecFrame* frame, const PSObject* op);
int GUI_GuiMappings(PSExecFrame* frame, const PSObject* op);     // - -> output input
int GUI_DisplayDensity(PSExecFrame* frame, const PSObject* op);  // - -> xdpi ydpi
int GUI_DialogResourceForAll(PSExecFrame* frame, const PSObject* op);  // array string -> -
int GUI_FontFaceForAll(PSExecFrame* frame, const PSObject* op);        // array bool -> -
int GUI_UpdateControlTooltip(PSExecFrame* frame, const PSObject* op);  // id bar -> - (dialogcore.cpp)
int GUI_SystemType(PSExecFrame* frame, const PSObject* op);      // - -> /Win32
int GUI_Revision(PSExecFrame* frame, const PSObject* op);        // - -> minor*256+major
// The menu rows (guimenu.cpp, over the menus of menus.h).
int GUI_SetMenuItem(PSExecFrame* frame, const PSObject* op);     // text id [icon] -> -
int GUI_CheckMenuItem(PSExecFrame* frame, const PSObject* op);   // bool id -> -
int GUI_EnableMenuItem(PSExecFrame* frame, const PSObject* op);  // int id -> -
int GUI_DeleteMenuItem(PSExecFrame* frame, const PSObject* op);  // id -> -
int GUI_ModifyMenuItem(PSExecFrame* frame, const PSObject* op);  // string id -> -
int GUI_TrackMenu(PSExecFrame* frame, const PSObject* op);       // name int -> -
int GUI_GetMenuItem(PSExecFrame* frame, const PSObject* op);     // id text -> text
int GUI_SetMenuBitmap(PSExecFrame* frame, const PSObject* op);   // icon id -> -
// messagebox (guibox.cpp): flags in the Windows layout, bits 0-3 the buttons (0 OK, 1 OK Cancel,
// 2 Yes No Cancel for Abort Retry Ignore, 3 Yes No Cancel, 4 Yes No, 5 OK Cancel for Retry
// Cancel, others OK), bits 4-7 the icon (1 error, 2 question, 3 warning, 4 information); no owner.
struct MessageBoxQuestion {
  int buttons;
  bool yesNo, cancel;
  int icon;  // the platform's numbering, 0 none
};
MessageBoxQuestion MessageBox_Question(int flags);
// The platform's answer (1 Yes/OK, 0 No, -1 Cancel) as the Windows code: 1 OK, 2 Cancel, 3 Abort,
// 4 Retry, 5 Ignore, 6 Yes, 7 No, 0 anything else.
int MessageBox_Result(const MessageBoxQuestion& question, int answer);
int GUI_MessageBox(PSExecFrame* frame, const PSObject* op);     // flags caption text -> result

// The choosers: the script's buffer gets the chosen path (UTF-8) and comes back with true, or
// false alone (cancelled, no dialog installed, or a path that does not fit whole with its zero
// byte: a cut path would name another file).  The buffer's first byte is 0 at once.
struct ChooserRequest {
  std::string title, filter;    // filter in the GUI library's "a|b|c|d" form
  bool open = false;            // choosefile: open (the file must exist) or save
  bool overwritePrompt = false; // save: ask before overwriting
  long style = -1;              // wxchoosefile: the dialog's style as given
  bool several = false;         // wxchoosefile with 0x200
};
struct GuiChooserServices {
  bool (*ChooseFile)(const ChooserRequest& request, std::vector<std::string>* paths);
  bool (*ChooseFolder)(const std::string& title, std::string* path);
  bool (*ChooseColor)(int rgb[3]);  // starts at rgb, the sixteen greys 16 x i as custom colours
  // The paste dialog with the INI path ("" for none): the name the picture was saved under.
  bool (*PasteImage)(const std::string& ini, std::string* name);
};
extern GuiChooserServices GUI_Choosers;  // null entries answer false (shellhost --batch)
// A filter in the Windows form (pairs ended by zero bytes, the whole by a second one) as "a|b":
// a zero byte followed by another byte becomes "|"; the first one followed by a zero byte or the
// end ends the filter.
std::string Chooser_Filter(const uint8_t* bytes, size_t length);
// The paths into the buffer: one with its zero byte, or (several) each that fits whole with its
// zero byte, the others dropped with a log line; the length written, -1 when nothing fits.
int Chooser_Fill(const std::vector<std::string>& paths, uint8_t* buffer, size_t capacity, bool several);
int GUI_ChooseFile(PSExecFrame* frame, const PSObject* op);     // title filter flags buffer -> ...
int GUI_WxChooseFile(PSExecFrame* frame, const PSObject* op);   // title filter style buffer -> ...
int GUI_ChooseFolder(PSExecFrame* frame, const PSObject* op);   // title buffer -> ...
int GUI_ChooseColor(PSExecFrame* frame, const PSObject* op);    // r g b -> r g b true | false
int GUI_PasteImage(PSExecFrame* frame, const PSObject* op);       // [ini] buffer -> buffer true | false
// The application, window and pane rows (guiapp.cpp): the program, its frame and its panes.
int GUI_GetControlString(PSExecFrame* frame, const PSObject* op);    // string bar -> string
int GUI_SetWindowTitle(PSExecFrame* frame, const PSObject* op);      // string int -> -
int GUI_SetControlAppearance(PSExecFrame* frame, const PSObject* op);  // bool -> - (a warning)
int GUI_SetToolbarAppearance(PSExecFrame* frame, const PSObject* op);  // bool -> - (a warning)
int GUI_IgnoreDocumentTabs(PSExecFrame* frame, const PSObject* op);      // bool -> - (a warning)
int GUI_SetEditingMode(PSExecFrame* frame, const PSObject* op);      // bool -> -
int GUI_CurrentEditingMode(PSExecFrame* frame, const PSObject* op);  // - -> bool
int GUI_AppExit(PSExecFrame* frame, const PSObject* op);             // - -> -
int GUI_AppIconize(PSExecFrame* frame, const PSObject* op);          // bool -> -
int GUI_DeclineSend(PSExecFrame* frame, const PSObject* op);         // h msg w l -> 1
int GUI_PostMessageRow(PSExecFrame* frame, const PSObject* op);         // h msg w l -> 0|1
int GUI_ParentWindow(PSExecFrame* frame, const PSObject* op);        // - -> 0
int GUI_MainWindow(PSExecFrame* frame, const PSObject* op);          // - -> handle
int GUI_DocumentWindow(PSExecFrame* frame, const PSObject* op);      // - -> 0
int GUI_ProgName(PSExecFrame* frame, const PSObject* op);            // - -> string (read-only)
int GUI_ResetPerspective(PSExecFrame* frame, const PSObject* op);    // - -> -
int GUI_ShowPanel(PSExecFrame* frame, const PSObject* op);           // bool string -> -
int GUI_IsShownPanel(PSExecFrame* frame, const PSObject* op);        // string|int -> bool
int GUI_ScreenSize(PSExecFrame* frame, const PSObject* op);          // - -> w h
int GUI_SelectVisibleSourceWindow(PSExecFrame* frame, const PSObject* op);  // - -> -
int GUI_IPCServiceName(PSExecFrame* frame, const PSObject* op);      // - -> string (read-only)
int GUI_ShowAlarmButton(PSExecFrame* frame, const PSObject* op);     // id icon tip -> -
int GUI_HideAlarmButton(PSExecFrame* frame, const PSObject* op);     // id -> -
int GUI_AlarmButtonCount(PSExecFrame* frame, const PSObject* op);    // - -> int
int GUI_ShowFullScreen(PSExecFrame* frame, const PSObject* op);      // int|bool -> bool
int GUI_IsFullScreen(PSExecFrame* frame, const PSObject* op);        // - -> bool

enum GuiOp {
#define PS_OP PS_OPERATOR_ENUM
#include "shell/gui_ops.def"
#undef PS_OP
  GUI_OPERATORS
};
static_assert(GUI_OPERATORS == 80, "the GUI set has 80 operators");

// The set's record (names, GUI_Init, the dispatcher; no hooks, no start-up file).
extern const PSOperatorSet GUI_Set;
// Clears the mapping tables and the control-bar table, registers UndefinedKey, MenuBitmapSize and
// ClockShow, interns Win32 and writes statusdict's revision.  Answers 0.
int GUI_Init();
int GUI_Ops(int index, PSExecFrame* frame, const PSObject* op, uint32_t code);

extern int UndefinedKey;    // option parameters of the set
extern int MenuBitmapSize;

// The operating system's version as the GUI set reports it: minor x 256 + major (from the kernel
// release, "6.1.0-13-amd64" gives 262).  The GUI side may install the library's own query.
int GUI_OsRevision();
extern void (*GUI_OsVersionHook)(int* major, int* minor);

// Builds the check-mark images (MenuCheckImages) at the set's initialisation (the GUI installs it).
extern void (*GUI_CheckImagesHook)();

// Screen resolution for displaydensity (the GUI installs it; default 96 x 96).
extern void (*GUI_DisplayDensityHook)(int* xdpi, int* ydpi);

// ---- Workers of other parts ----------------------------------------------------------------------

// The two forms of a dialog: a template (bytes of a string, the tooltip generator or null
// object) or a description dictionary; withDictStack: dialog*.  The answer is non-zero for OK.
struct GuiDialogForm {
  bool dictionaryForm;
  const PSObject* dict;       // dictionary form
  const uint8_t* templ;       // template form
  int templLength;
  PSObject tipGenerator;      // template form: a proc, or the null object
  PSObject proc;              // the dialog's event procedure
};
struct GuiWorkers {
  // Non-zero for OK, 0 otherwise; a negative answer is the error -answer raised with the
  // operands back (limitcheck past the nesting bound, unregistered for a form not built yet).
  int (*RunDialog)(const GuiDialogForm& form, bool withDictStack, PSExecFrame* frame);
  // setcontrolbar: a template handed over in place (not copied), or a description dictionary.
  void (*SetBarTemplate)(int bar, const uint8_t* bytes, int length);
  void (*SetBarDict)(int bar, const PSObject* dict);
  // getcontroltext: writes into the text's storage; the units written, negative for failure.
  int (*GetControlText)(int bar, int id, void* buffer, int capacity, int wide);
  // The foralls: 0, invalidexit (the procedure left with exit) or another error id.
  int (*DialogResourceForAll)(const PSObject* proc, const uint8_t* templ, int length, PSExecFrame* frame);
  int (*FontFaceForAll)(const PSObject* proc, bool fixedPitch, PSExecFrame* frame);
};
extern GuiWorkers GUI_Workers;

// What the application rows ask of the frame (frame.cpp installs it; null entries: nothing
// happens and the answers are 0, false or empty).  Texts are UTF-8.
struct GuiFrameServices {
  // The last link target of the dialog of getcontrolstring's bar (its window: the CurrentDialog
  // for a negative bar, else the slot's); empty when that is no dialog.
  std::u16string (*LinkTarget)(void* window);
  void (*SetDialogTitle)(void* dialog, const char* text);
  void (*SetFrameTitle)(const char* text);
  void (*SetEditingMode)(bool inPage);   // the page view's flag, and the focus moved
  int (*EditingMode)();
  void (*Exit)();                        // App.Exit
  void (*Iconize)(bool iconize);
  void (*PostPageCommand)(int id);       // a menu command queued to the page view
  void (*ResetPerspective)();
  void (*ShowPanel)(const char* name, bool show);
  int (*IsPanelShown)(const char* name);
  void (*ScreenSize)(int* w, int* h);
  void (*SelectVisibleSourceWindow)();
  void (*ShowAlarmButton)(int id, const char* icon, const char* tip);
  void (*HideAlarmButton)(int id);
  int (*AlarmButtonCount)();
  bool (*ShowFullScreen)(bool on, long style);
  bool (*IsFullScreen)();
};
extern GuiFrameServices GUI_Frame;
