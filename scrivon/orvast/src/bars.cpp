// Control bars without a main frame: every bar is a window of its own from its setcontrolbar on.
// A dialog bar is a parentless modeless PSDialog, hidden until shown; a toolbar lives in a small
// tool window of its own, shown when made, refilled in place when its slot is set again, never
// hidden by HideBar nor toggled.  A dialog bar that a new setcontrolbar replaces is destroyed
// once hidden, so that no hidden window is left over.
#include <cstring>

#include <wx/aui/auibar.h>
#include <wx/minifram.h>
#include <wx/wx.h>

#include "pskernel/pskernel.h"
#include "shell/controlbars.h"
#include "shell/dialogcore.h"
#include "shell/dictdialog.h"
#include "shell/dlgtemplate.h"
#include "shell/guiset.h"
#include "shell/psdialog.h"
#include "shell/shell.h"
#include "shell/toolbars.h"
#include "orvast/app.h"

namespace orvast {

namespace {

void LogBar(const char* prefix, int bar, int level) {
  char text[32];
  snprintf(text, sizeof text, "#%d", bar);
  Shell_Log(prefix, text, level);
}

wxAuiToolBar* AsToolbar(void* window) { return dynamic_cast<wxAuiToolBar*>(static_cast<wxWindow*>(window)); }

// The tool window of a new toolbar: closing it hides it (the toolbar stays for a later refill).
wxMiniFrame* NewToolWindow(int bar) {
  auto* frame = new wxMiniFrame(nullptr, wxID_ANY, wxString::Format("User toolbar %d", bar), wxDefaultPosition,
                                wxDefaultSize, wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER);
  frame->SetSizer(new wxBoxSizer(wxVERTICAL));
  frame->Bind(wxEVT_CLOSE_WINDOW, [frame](wxCloseEvent& e) {
    if (e.CanVeto()) {
      frame->Hide();
      e.Veto();
    } else {
      e.Skip();
    }
  });
  return frame;
}

// The toolbar into its tool window (a new one is placed, a refilled one re-fitted), shown.
void ShowToolWindow(wxAuiToolBar* toolbar, bool made) {
  wxWindow* frame = toolbar->GetParent();
  if (made) frame->GetSizer()->Add(toolbar, 0, wxEXPAND);
  frame->GetSizer()->SetSizeHints(frame);
  frame->Layout();
  frame->Show();
}

// What a redefinition does first: the old bar hidden (a dialog then destroyed), the slot emptied;
// the old toolbar, for refilling.
wxAuiToolBar* BeginDefinition(int bar, bool* redefined) {
  ControlBarSlot& slot = ControlBars[bar];
  *redefined = slot.window || slot.templateCopy;
  if (*redefined) HideBar(bar);
  wxAuiToolBar* old = AsToolbar(slot.window);
  if (slot.window && !old) static_cast<wxWindow*>(slot.window)->Destroy();
  delete[] slot.templateCopy;
  slot.templateCopy = nullptr;
  slot.templateLength = 0;
  slot.dictionary = nullptr;
  slot.window = nullptr;
  return old;
}

// The toolbar builders' way here: refill the old window, dock nothing.
template <typename Build>
wxAuiToolBar* BuildToolbar(int bar, wxAuiToolBar* old, Build build) {
  ToolbarBuildMode saved = Toolbar_BuildMode;
  Toolbar_BuildMode.refill = true;
  Toolbar_BuildMode.pane = false;
  wxMiniFrame* frame = old ? nullptr : NewToolWindow(bar);
  wxWeakRef<wxAuiToolBar> kept(old);
  wxAuiToolBar* toolbar = build(frame);
  Toolbar_BuildMode = saved;
  if (toolbar) {
    ShowToolWindow(toolbar, old == nullptr);
  } else if (frame) {
    frame->Destroy();
  } else if (!kept) {
    // A refill that failed took the old toolbar with it: its tool window goes too.
    for (wxWindow* w : wxTopLevelWindows)
      if (dynamic_cast<wxMiniFrame*>(w) && w->GetChildren().empty()) w->Destroy();
  }
  return toolbar;
}

void Finish(int bar, bool redefined, const char* who) {
  if (ControlBars[bar].window) {
    if (redefined) ShowBar(bar);
    PS_message(who, "End.");
  } else {
    PS_message("ERROR: ", "Control bar was not created ...");
  }
}

// getcontroltext and setcontroltext: bars 64 and above (the status bar elsewhere) have no window.
int GetText(int bar, int id, void* buffer, int capacity, int wide) {
  if (bar >= CONTROLBAR_SLOTS) {
    if (capacity > 0) {
      if (wide) {
        static_cast<uint16_t*>(buffer)[0] = 0;
      } else {
        static_cast<uint8_t*>(buffer)[0] = 0;
      }
    }
    return 0;
  }
  return GetControlText(bar, id, buffer, capacity, wide);
}

void SetText(int bar, int id, const void* text, int length, int wide) {
  if (bar >= CONTROLBAR_SLOTS) return;
  SetControlText(bar, id, text, length, wide);
}

}  // namespace

void SetBar(int bar, const uint8_t* templ, int length) {
  if (bar < 0 || bar >= CONTROLBAR_SLOTS) return;
  PS_message("INFO: SetBar ", "Begin.");
  bool redefined = false;
  wxAuiToolBar* old = BeginDefinition(bar, &redefined);
  ControlBarSlot& slot = ControlBars[bar];
  if (templ && length > 0) {
    slot.templateCopy = new uint8_t[static_cast<size_t>(length)];
    memcpy(slot.templateCopy, templ, static_cast<size_t>(length));
    slot.templateLength = length;
  }
  DlgLog log;
  DlgHeader header;
  size_t first =
      slot.templateCopy ? Parse_DlgHeader(slot.templateCopy, static_cast<size_t>(slot.templateLength), &header, &log) : 0;
  Dialog_LogLines(log);
  slot.kind = first && (header.style & DLG_WS_CHILD) ? BAR_TOOLBAR : BAR_DIALOG;
  if (slot.kind == BAR_TOOLBAR) {
    // The style bits that choose the kind are taken out of the header: the copy is the slot's.
    uint32_t style = header.style;
    if (style & DLG_WS_GROUP) {
      PS_message("WARNING: ", "Force Bar Adjustment by WS_GROUP");
      slot.kind = BAR_TOOLBAR_BOTTOM;
      style &= ~DLG_WS_GROUP;
    }
    if (style & DLG_DS_LOCALEDIT) {
      PS_message("WARNING: ", "Force Bar Alignment by DS_LOCALEDIT");
      style &= ~DLG_DS_LOCALEDIT;
    }
    slot.window = BuildToolbar(bar, old, [&](wxWindow* parent) {
      return wxCreateToolbarIndirect(parent, old, slot.templateCopy, slot.templateLength, bar, false);
    });
  } else {
    if (old) old->GetParent()->Destroy();
    if (slot.templateCopy) {
      PSObject none = PS_makenull();
      auto* dialog = new PSDialog(nullptr, slot.templateCopy, slot.templateLength, none, none);
      if (dialog->made) {
        slot.window = dialog;
        Set_ToolTips(bar);
      } else {
        delete dialog;
      }
    }
  }
  Finish(bar, redefined, "INFO: SetBar ");
}

void SetBar_Dict(int bar, const void* dictionary) {
  const auto* dict = static_cast<const PSDict*>(dictionary);
  if (bar < 0 || bar >= CONTROLBAR_SLOTS || !dict) return;
  PS_message("INFO: SetBar_Dict ", "Begin.");
  bool redefined = false;
  wxAuiToolBar* old = BeginDefinition(bar, &redefined);
  ControlBarSlot& slot = ControlBars[bar];
  slot.kind = Is_ToolbarDict(dict) ? BAR_TOOLBAR : BAR_DIALOG;
  // Only a dictionary that no restore can take away is kept in the slot.
  if (dict->savelevel == 0) slot.dictionary = const_cast<PSDict*>(dict);
  if (slot.kind == BAR_TOOLBAR) {
    slot.window = BuildToolbar(bar, old, [&](wxWindow* parent) { return wxPS_AuiToolbar(dict, parent, old, bar, false); });
  } else {
    if (old) old->GetParent()->Destroy();
    auto* dialog = new PSDialog(nullptr, dict, PS_makenull(), true);
    if (dialog->made) {
      slot.window = dialog;
    } else {
      delete dialog;
    }
  }
  Finish(bar, redefined, "INFO: SetBar_Dict ");
}

void ShowBar(int bar) {
  if (bar < 0 || bar >= CONTROLBAR_SLOTS) return;
  auto* window = static_cast<wxWindow*>(ControlBars[bar].window);
  if (!window) {
    LogBar("ERROR: Undefined control bar ", bar, 5);
    return;
  }
  if (AsToolbar(window)) return;
  LogBar("INFO: Show+Raise Generic dialog ", bar, 2);
  auto* dialog = dynamic_cast<PSDialog*>(window);
  bool shown;
  if (dialog) {
    shown = ShowWithAdjust(dialog, true);
  } else {
    shown = window->Show();
    LogBar("ERROR: Can't access dialog class, use wxControl ..., ", bar, 5);
  }
  if (!shown && !window->IsShown()) LogBar("ERROR: Control bar -> Show(1) returns FALSE, ", bar, 5);
  window->Raise();
  if (dialog) window->Raise();
  window->Refresh();
  if (!window->IsShown()) LogBar("ERROR: Control bar was not shown", bar, 5);
  if (dialog && dialog->IsIconized()) LogBar("ERROR: Control bar was Iconized", bar, 5);
  if (window->IsFrozen()) {
    LogBar("ERROR: Control bar was frozen", bar, 5);
    window->Thaw();
  }
}

void HideBar(int bar) {
  if (bar < 0) {
    auto* dialog = dynamic_cast<wxDialog*>(static_cast<wxWindow*>(CurrentDialog));
    if (dialog && dialog->IsModal()) dialog->EndModal(1);
    return;
  }
  if (bar >= CONTROLBAR_SLOTS) return;
  auto* window = static_cast<wxWindow*>(ControlBars[bar].window);
  if (window && !AsToolbar(window)) window->Hide();
}

void ToggleBar(int a, int b) {
  bool toolbars = a >= 0 && a < CONTROLBAR_SLOTS && b >= 0 && b < CONTROLBAR_SLOTS && AsToolbar(ControlBars[a].window) &&
                  AsToolbar(ControlBars[b].window);
  if (!toolbars) Shell_Log("ERROR: ToggleBar failed, because of undefined one of them", "", 5);
}

void Install_Bars() {
  GUI_Workers.SetBarTemplate = SetBar;
  // Qualified: the shared SetBar_Dict would win by the argument's namespace.
  GUI_Workers.SetBarDict = [](int bar, const PSObject* dict) { orvast::SetBar_Dict(bar, dict->value.dict); };
  GUI_Workers.GetControlText = GetText;
  GUI_Bars.ShowBar = ShowBar;
  GUI_Bars.HideBar = HideBar;
  GUI_Bars.ToggleBar = ToggleBar;
  GUI_Bars.UpdateLayout = [] {};
  GUI_Bars.SetControlText = SetText;
  Shell_StartHooks.CreateControlBars = nullptr;
}

}  // namespace orvast
