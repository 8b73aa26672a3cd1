// PSDialog: the dialog window of every scripted dialog and dialog bar, here built from binary
// dialog templates (dlgtemplate.h), its control events delivered to the script (PSEvent), the
// modal runs of dialog and dialog*, the popup placement and the tooltips the script computes.
//
// A template dialog copies what it keeps of its template (the static tooltip texts), so the
// script's string may change or go with restore while the dialog lives.  A dialog built from a
// description dictionary (dictdialog.h) shares the strings of its VRLButton pairs with the script
// instead, which may fill them after the dialog is built.  Controls are children of the dialog,
// of a book page, a splitter side or a collapsible pane and go with it.  GUI thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "pskernel/pskernel.h"
#include "shell/dictdialog.h"

class wxBookCtrlBase;
class wxBookCtrlEvent;
class wxTreeEvent;
class wxColourPickerEvent;
class wxHtmlLinkEvent;

class PSDialog : public wxDialog {
 public:
  // For the GUI library's dynamic creation only: an empty dialog, logged as an error.
  PSDialog();
  // From a template: parent null means the main frame; handler and tipGenerator are kept as
  // copies (an array handler receives the control events; anything else sends them to the script
  // as "ControlBar").  The dialog is not shown; `made` tells whether the window exists.
  PSDialog(wxWindow* parent, const uint8_t* templ, int length, const PSObject& handler, const PSObject& tipGenerator);
  // From a description dictionary: parent null means the main frame; handler as above.  forBar:
  // a dialog bar, which outlives the call (its VRLButton strings must have been made before any
  // save).  The dialog is not shown; `made` tells whether the window exists.
  PSDialog(wxWindow* parent, const PSDict* dict, const PSObject& handler, bool forBar = false);
  ~PSDialog() override;

  struct TipEntry {
    int id;               // 1001..2000: the tooltip of the control with id - 1000
    std::u16string text;  // a template's: own copy
    DlgTipPair shared{};  // a dictionary's: the script's string (storage null for a template's)
    std::u16string Text() const { return shared.storage ? Dlg_TipPairText(shared) : text; }
  };

  PSObject handler{}, tipGenerator{};
  int xBase = 8, yBase = 16;
  int popup = 0;
  int okCancelMask = 0;      // bit 0: a control with id 1 (OK) made, bit 1: one with id 2 (Cancel)
  int affirmativeId = -1;    // the default and escape buttons' ids, -1 for none
  int escapeId = -1;
  int nestGuard = 0;         // 0 no guard; 1 armed; 2 while an event runs
  std::vector<TipEntry> staticTips;  // StaticTipTable
  wxBookCtrlBase* notebook = nullptr;
  bool hasNotebook = false;
  int pageSelection = -1;    // the new page during a page-change event
  std::u16string linkTarget; // the last activated link
  bool made = false;
  bool hasShowID = false;    // a dictionary's ShowID: the button event sent once the run starts
  int showID = 0;

  void OnCommand(wxCommandEvent& event);
  void OnComboBox(wxCommandEvent& event);
  void OnActivate(wxActivateEvent& event);
  void OnTreeSelected(wxTreeEvent& event);
  void OnTreeActivate(wxTreeEvent& event);
  void OnNotebook(wxBookCtrlEvent& event);
  void OnColourPicker(wxColourPickerEvent& event);
  void OnHtmlLinkClicked(wxHtmlLinkEvent& event);

 private:
  void BindEvents();
  wxDECLARE_DYNAMIC_CLASS(PSDialog);
};

// What a program without a main frame (the PostScript window program) adds to every dialog; null
// entries and false do nothing.  Made: once the window exists (before a template's controls),
// with whether the constructor was given a parent; Shown: each show and hide of the window.
// editItemsAsText: a read-only single-line "Edit" item is a read-only text field, not a label.
struct PSDialogHookSet {
  void (*Made)(PSDialog* dialog, bool fromTemplate, bool parentGiven) = nullptr;
  void (*Shown)(PSDialog* dialog, bool shown) = nullptr;
  bool editItemsAsText = false;
  // NoHandler: a control event of a dialog without a handler procedure, in place of the
  // "ControlBar" event (bar: the dialog's control-bar slot, -1 for none); 1 and 2 still end or
  // hide the dialog afterwards.
  void (*NoHandler)(PSDialog* dialog, int id, int bar) = nullptr;
};
extern PSDialogHookSet PSDialog_Hooks;

// The controls of a template dialog (the constructor's step; the dialog's font and base units
// set).  Answers 1.
struct DlgHeader;
int Build_DialogControls(PSDialog* dialog, const uint8_t* templ, size_t length, size_t firstItem,
                         const DlgHeader& header);

// One control event: the handler procedure with the id, or "ControlBar" id bar for a dialog bar;
// 1 and 2 then end the modal run (1 true, 0 false) or hide a modeless dialog.
void PSEvent(PSDialog* dialog, int id);

// The template form of dialog and dialog*: the run's end code.
int ModalDialog(const PSObject& handler, const uint8_t* templ, int length, const PSObject& generator, bool star);
// The dictionary form: the same run, and a ShowID's button event queued when it starts.
int ModalDialog_Dict(const PSObject& handler, const PSDict* dict, bool star);

// ---- Dictionary dialogs ----------------------------------------------------------------------

// v device-independent pixels of the nearest PSDialog among the window and its parents, in that
// dialog's device pixels (the horizontal or the vertical component); v unchanged without one.
// On this platform the GUI library's device-independent pixels are the toolkit's logical ones,
// so the conversion changes nothing (the model's Dlg_ScaleDIP takes other scales).
int Dialog_FromDIP(wxWindow* window, int v, int vertical);
// The display scale that Dialog_FromDIP applies for the window (1.0 here).
double Dialog_DIPScale(wxWindow* window);
// The Font of a control's description applied over its current font (dictdialog.h's rules).
void Adjust_Font(const PSDict* dict, wxWindow* window);
void Adjust_Font(const DlgFont& font, wxWindow* window);
// The sizer of a sizer description with its children made inside window (none: the windows
// exist, unmanaged); ctx's OK/Cancel mask gets the bits of the controls with ID 1 and 2 made
// outside books and splitters.
class wxSizer;
wxSizer* wxPS_Sizer(const PSDict* dict, wxWindow* window, LayoutContext* ctx);
// A book with its pages, or null after its line.
wxWindow* wxPS_Notebook(const PSDict* dict, wxWindow* window, LayoutContext* ctx);
// One control of a description as a child of parent (a dialog, a page, or a toolbar), or null
// after its line(s).  Only ctx's base units are read.
wxWindow* wxPS_Control(const PSDict* dict, wxWindow* parent, LayoutContext* ctx);
// A control text of 16-bit units (UTF-16) as the GUI library's string (surrogate pairs become
// whole characters), and back (characters above the 16-bit range become surrogate pairs).
wxString Dialog_Text(const std::u16string& units);
std::u16string Dialog_Units(const wxString& text);
// The same from a control already read.
wxWindow* Make_DlgControl(const DlgControlDesc& desc, wxWindow* parent);

// The popup placement of a window's top-left corner (the anchor of controlbars.h).
wxPoint Adjust_Panel(wxWindow* window);
// Places a popup panel before it is shown; the GUI library's answer of Show.
bool ShowWithAdjust(PSDialog* dialog, bool show);

// "ControlBarTips" for every direct child of bar 0..63's window (the ids as the controls have
// them, 5100 and 5101 for OK and Cancel).
void Set_ToolTips(int bar);
// The dialog's tooltip generator for every direct child with an id, or for one control.
void Run_TooltipGenerator(PSDialog* dialog);
void Run_TooltipGeneratorOne(PSDialog* dialog, wxWindow* control, int id);
// updatecontroltooltip's worker.
void UpdateControlTooltip(int bar, int id);

// The dialog's line of the window list: dialog "TITLE" XBASE YBASE AFFIRMATIVE ESCAPE POPUP
// (the window list writes it for the dialogs shown, a modal run when it starts).
void Dialog_DumpLine(FILE* out, wxWindow* window);

// Installs the workers of dialog, dialog* and dialogresourceforall, updatecontroltooltip and
// the link target of getcontrolstring.
void Install_Dialogs();

// The owner-drawn VRLButton (vrlbutton.h) of a template item or a description; style: the bits
// that choose the layout of a text picture (0x100 left, 0x200 right).
wxWindow* Make_VRLButton(wxWindow* parent, int id, const wxString& label, const wxPoint& pos, const wxSize& size,
                         long style);
