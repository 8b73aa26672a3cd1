// Dialogs from templates on the GUI library: the window and its controls, the control events,
// modal runs, popup placement and the tooltips the script computes.
#include "shell/psdialog.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include <wx/artprov.h>
#include <wx/aui/auibar.h>
#include <wx/bookctrl.h>
#include <wx/choicebk.h>
#include <wx/listbook.h>
#include <wx/clrpicker.h>
#include <wx/display.h>
#include <wx/html/htmlwin.h>
#include <wx/hyperlink.h>
#include <wx/notebook.h>
#include <wx/treectrl.h>
#include <wx/weakref.h>
#include <wx/wx.h>

#include "shell/app.h"
#include "shell/controlbars.h"
#include "shell/dialogcore.h"
#include "shell/dlgtemplate.h"
#include "shell/events.h"
#include "shell/guimap.h"
#include "shell/guiset.h"
#include "shell/icons.h"
#include "shell/runview.h"
#include "shell/shell.h"
#include "shell/vrlbutton.h"

// Turns a dialog template into a window with live controls, and turns the user's actions into
// numbered events for the script. The constructor parses the header, derives pixel units from the
// font, creates the window and lets Build_DialogControls fill it. Control events then meet in
// PSEvent, which runs the dialog's handler and closes the dialog on id 1 or 2. RunModal wraps a
// dialog in a modal run and keeps the shared CurrentDialog, Dialog_SavedDictStack and dictionary
// stack in order around it. Install_Dialogs connects all this to GUI_Workers, so it has to run
// before a script opens a dialog that way.
wxIMPLEMENT_DYNAMIC_CLASS(PSDialog, wxDialog);

namespace {

// Joins UTF-16 surrogate pairs into single characters: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10)
// + 0x200 = 0x1F600. A surrogate without its partner is passed on unchanged. Dialog_Units goes the
// other way.
wxString FromUnits(const std::u16string& s) {
  std::wstring w;
  for (size_t i = 0; i < s.size(); i++) {
    char32_t c = s[i];
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.size() && s[i + 1] >= 0xdc00 && s[i + 1] < 0xe000)
      c = 0x10000 + ((c - 0xd800) << 10) + (s[++i] - 0xdc00);
    w += static_cast<wchar_t>(c);
  }
  return wxString(w);
}


wxString TipString(const std::string& bytes) {
  return FromUnits(LocalToControl(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string Narrow(const wxString& s) { return s.utf8_str().data(); }

bool IsArray(const PSObject& o) {
  int t = PS_type(&o);
  return t == PS_ARRAY || t == PS_PACKEDARRAY;
}

// The virtual screen: the union of the displays' geometries.
wxRect VirtualScreen() {
  wxRect r;
  for (unsigned i = 0; i < wxDisplay::GetCount(); i++) r.Union(wxDisplay(i).GetGeometry());
  // With no display, or only empty geometries, a nominal screen keeps the placement arithmetic
  // working on a real area.
  if (r.IsEmpty()) r = wxRect(0, 0, 1024, 768);
  return r;
}

// The pictures of SS_ICON items and the program's icon: image files under "Icon", else the
// GUI library's stock pictures for the usual names.
bool IconResource(const std::string& name, wxBitmap& bitmap) {
  wxImage image;
  // An image file wins over the stock picture of the same name. The stock names are compared
  // without regard to case, and a name found in neither place gives false with bitmap left as it
  // was.
  Get_IconBitmap(image, "Icon", name.c_str());
  if (image.IsOk()) {
    bitmap = wxBitmap(image);
    return true;
  }
  static const struct {
    const char* name;
    const char* art;
  } kStock[] = {{"AppIcon", wxART_EXECUTABLE_FILE}, {"Error", wxART_ERROR},         {"Hand", wxART_ERROR},
                {"Warning", wxART_WARNING},         {"Exclamation", wxART_WARNING}, {"Question", wxART_QUESTION},
                {"Information", wxART_INFORMATION}, {"Asterisk", wxART_INFORMATION}};
  for (const auto& s : kStock) {
    if (strcasecmp(s.name, name.c_str()) != 0) continue;
    bitmap = wxArtProvider::GetBitmap(s.art, wxART_MESSAGE_BOX);
    return bitmap.IsOk();
  }
  return false;
}

// Gives null for a null pointer and for a window that is not a PSDialog, so callers test the
// result.
PSDialog* AsDialog(void* window) { return dynamic_cast<PSDialog*>(static_cast<wxWindow*>(window)); }

// A negative bar means the current dialog, which may be null; a number past the last slot gives
// null.
wxWindow* BarWindow(int bar) {
  if (bar < 0) return static_cast<wxWindow*>(CurrentDialog);
  if (bar < CONTROLBAR_SLOTS) return static_cast<wxWindow*>(ControlBars[bar].window);
  return nullptr;
}

void LogId(const char* prefix, int id, int level) {
  char text[32];
  snprintf(text, sizeof text, "ID=%d", id);
  Shell_Log(prefix, text, level);
}

}  // namespace

wxString Dialog_Text(const std::u16string& units) { return FromUnits(units); }

// Splits a character above 0xFFFF into two units: 0x1F600 less 0x10000 is 0xF600, whose upper bits
// give 0xD83D and whose lower ten bits give 0xDE00.
std::u16string Dialog_Units(const wxString& s) {
  std::u16string out;
  for (wxUniChar c : s) {
    uint32_t v = c.GetValue();
    if (v >= 0x10000) {
      v -= 0x10000;
      out += static_cast<char16_t>(0xd800 + (v >> 10));
      out += static_cast<char16_t>(0xdc00 + (v & 0x3ff));
    } else {
      out += static_cast<char16_t>(v);
    }
  }
  return out;
}

// ---- The window ------------------------------------------------------------------------------

PSDialog::PSDialog() {
  Shell_Log("ERROR: PSDialog default constructor failed.", "", 5);
  BindEvents();
}

// On a bad template or a failed Create this returns early with made not set. The object then
// exists without a window, and callers must test made before they use it, as RunModal does.
PSDialog::PSDialog(wxWindow* parent, const uint8_t* templ, int length, const PSObject& handlerObject,
                   const PSObject& generator) {
  handler = handlerObject;
  tipGenerator = generator;
  BindEvents();
  if (!templ || length <= 0) {
    Shell_Log("ERROR: Empty dialog template", "", 3);
    return;
  }
  // Noted before the main frame stands in for a missing parent, because the Made hook is told
  // which of the two happened.
  const bool parentGiven = parent != nullptr;
  if (!parent) parent = Shell_Frame();
  DlgLog log;
  DlgHeader header;
  size_t n = static_cast<size_t>(length);
  size_t first = Parse_DlgHeader(templ, n, &header, &log);
  // The parser's messages are written out before the test below, so that the reason for a failed
  // parse still reaches the log.
  Dialog_LogLines(log);
  if (!first) return;
  wxString title = FromUnits(header.title.Text());
  {
    char text[256];
    snprintf(text, sizeof text, "'%.120s': x=%d, y=%d, cx=%d, cy=%d", Wide2Bytes(header.title).c_str(), header.x,
             header.y, header.cx, header.cy);
    Shell_Log("INFO: PSDialog: ", text, 2);
  }
  bool hasFace = false;
  int points = Dlg_PointSize(header, &hasFace);
  wxFont font(points, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
              hasFace ? FromUnits(header.typeface.Text()) : wxString());
  {
    // The text is measured on the screen because the dialog has no window yet, and its size in
    // pixels has to be known before Create. The resulting xBase and yBase also scale the controls
    // later.
    wxScreenDC dc;
    dc.SetFont(font);
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(kDlg_BaseUnitText, &w, &h);
    bool fallback = false;
    Dlg_BaseUnits(w, h, &xBase, &yBase, &fallback);
    if (fallback) Shell_Log("WARNING: PSDialog: ", "adjust base unit to some defaults", 4);
    char text[64];
    snprintf(text, sizeof text, "xBase = %d, yBase=%d", xBase, yBase);
    Shell_Log("INFO: PSDialog: ", text, 2);
  }
  wxPoint pos(Dlg_UnitsX(header.x, xBase), Dlg_UnitsY(header.y, yBase));
  wxSize size(Dlg_UnitsX(header.cx, xBase), Dlg_UnitsY(header.cy, yBase));
  // Template positions count from the parent's client area, while a top-level window is placed in
  // screen coordinates. With a hidden parent the position is taken as a screen position.
  if (parent && parent->IsShown()) pos = parent->ClientToScreen(pos);
  long style = wxDEFAULT_DIALOG_STYLE;
  // A popup gets a border but no caption or close box. OnActivate cancels it when it loses
  // activation.
  if (Dlg_IsPopup(header.style)) {
    popup = 1;
    style = wxBORDER_THEME;
  }
  // Made at the default place and then moved: GTK centres a dialog on its parent when it is shown
  // unless the window was moved since its creation.
  if (!Create(parent, wxID_ANY, title, wxDefaultPosition, size, style)) return;
  made = true;
  Move(popup ? Adjust_Panel(this) : pos);
  SetFont(font);
  // GTK leaves a window that is given its own client size again before it is shown at 1 x 1.
  if (GetClientSize() != size) SetClientSize(size);
  // The hook runs while the window is still without controls; those are added by the next call.
  if (PSDialog_Hooks.Made) PSDialog_Hooks.Made(this, true, parentGiven);
  Build_DialogControls(this, templ, n, first, header);

  // Build_DialogControls has set bit 1 for an OK button and bit 2 for a Cancel button. Escape
  // presses Cancel if there is one, otherwise OK.
  bool ok = okCancelMask & 1, cancel = okCancelMask & 2;
  if (ok) affirmativeId = DLG_ID_OK;
  if (ok && cancel) {
    escapeId = DLG_ID_CANCEL;
  } else if (ok) {
    escapeId = DLG_ID_OK;
  } else if (cancel) {
    escapeId = DLG_ID_CANCEL;
  } else {
    Shell_Log("WARNING: Dialog has no any OK/Cancel buttons", "", 4);
    // Escape needs a button to press, so one is made at the lower right corner of the client size,
    // just outside the visible area.
    new wxButton(this, DLG_ID_CANCEL, "Hidden Cancel", wxPoint(size.x, size.y));
    escapeId = DLG_ID_CANCEL;
  }
  SetAffirmativeId(affirmativeId >= 0 ? affirmativeId : wxID_NONE);
  SetEscapeId(escapeId);

  // An ordinary dialog without a title is centred whatever its template position says. Others keep
  // their position, moved only as far as the virtual screen needs, unless the centre style is set.
  // A popup with that style is therefore centred too, and loses the place Adjust_Panel gave it.
  if (!popup && title.empty()) {
    if (parent) {
      CentreOnParent();
    } else {
      CentreOnScreen();
    }
  } else if (!(header.style & DLG_DS_CENTER)) {
    wxRect r = GetRect(), screen = VirtualScreen();
    DlgRect fit = Dlg_FitIntoScreen({r.x, r.y, r.width, r.height}, {screen.x, screen.y, screen.width, screen.height});
    if (fit.x != r.x || fit.y != r.y) Move(fit.x, fit.y);
  } else if (parent && parent->IsShown()) {
    CentreOnParent();
  } else {
    CentreOnScreen();
  }
}

// CurrentDialog and the bar slots are plain pointers, so they are cleared here lest BarWindow hand
// out a destroyed window.
PSDialog::~PSDialog() {
  if (CurrentDialog == this) CurrentDialog = nullptr;
  for (ControlBarSlot& slot : ControlBars)
    if (slot.window == this) slot.window = nullptr;
}

// Each member is tested before use, so an unset hook leaves the built-in behaviour in place.
PSDialogHookSet PSDialog_Hooks;

// Called by the constructors before Create, so that events sent during creation already find their
// handlers. Most of the handlers end in PSEvent.
void PSDialog::BindEvents() {
  Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
    if (PSDialog_Hooks.Shown) PSDialog_Hooks.Shown(this, event.IsShown());
    event.Skip();
  });
  Bind(wxEVT_MENU, &PSDialog::OnCommand, this);
  Bind(wxEVT_BUTTON, &PSDialog::OnCommand, this);
  Bind(wxEVT_LISTBOX, &PSDialog::OnCommand, this);
  Bind(wxEVT_CHECKBOX, &PSDialog::OnCommand, this);
  Bind(wxEVT_RADIOBUTTON, &PSDialog::OnCommand, this);
  Bind(wxEVT_TEXT, &PSDialog::OnCommand, this);
  Bind(wxEVT_COMBOBOX, &PSDialog::OnComboBox, this);
  Bind(wxEVT_CHOICE, &PSDialog::OnComboBox, this);
  Bind(wxEVT_ACTIVATE, &PSDialog::OnActivate, this);
  Bind(wxEVT_TREE_SEL_CHANGED, &PSDialog::OnTreeSelected, this);
  Bind(wxEVT_TREE_ITEM_ACTIVATED, &PSDialog::OnTreeActivate, this);
  Bind(wxEVT_TREE_STATE_IMAGE_CLICK, &PSDialog::OnTreeActivate, this);
  Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &PSDialog::OnNotebook, this);
  Bind(wxEVT_CHOICEBOOK_PAGE_CHANGED, &PSDialog::OnNotebook, this);
  Bind(wxEVT_LISTBOOK_PAGE_CHANGED, &PSDialog::OnNotebook, this);
  Bind(wxEVT_COLOURPICKER_CHANGED, &PSDialog::OnColourPicker, this);
  Bind(wxEVT_HTML_LINK_CLICKED, &PSDialog::OnHtmlLinkClicked, this);
  // The close box cancels, whichever button Escape presses.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
    // Event 2 ends a modal run with 0 or hides a modeless dialog. The event is not skipped in that
    // case, which keeps the library's own close handling from acting as well.
    if (IsModal() || IsShown()) {
      PSEvent(this, 2);
    } else {
      event.Skip();
    }
  });
}

// ---- The controls ----------------------------------------------------------------------------

wxWindow* Make_VRLButton(wxWindow* parent, int id, const wxString& label, const wxPoint& pos, const wxSize& size,
                         long style) {
  return new VRLButton(parent, id, label, pos, size, style);
}

// Works in two passes over the parsed items: the first stores tooltip texts, the second makes the
// controls in template order. Parents, page offsets and radio groups depend on that order. The
// dialog's window, xBase and yBase must exist beforehand.
int Build_DialogControls(PSDialog* dialog, const uint8_t* templ, size_t length, size_t firstItem,
                         const DlgHeader& header) {
  DlgLog log;
  std::vector<DlgItem> items;
  size_t at = firstItem;
  for (int i = 0; i < header.itemCount; i++) {
    if (at >= length) {
      char text[96];
      snprintf(text, sizeof text, "%d of %d items in the template", i, header.itemCount);
      log.push_back({"ERROR: Dialog template: ", text, 3});
      break;
    }
    DlgItem item;
    size_t next = Parse_DlgItem(templ, length, at, &item, header.extended, &log);
    // A broken item ends the parsing, but the items before it are kept and still become controls.
    if (!next) break;
    items.push_back(item);
    at = next;
  }
  Dialog_LogLines(log);

  // First pass: the static tooltip texts, copied.
  for (const DlgItem& item : items) {
    // A static text with an id from 1001 to 2000 holds the tip of the control whose id is 1000
    // lower: 1105 belongs to 105.
    if (strcasecmp(Dlg_ClassName(item).c_str(), "Static") != 0 || item.id < 1001 || item.id > 2000) continue;
    if (static_cast<int>(dialog->staticTips.size()) >= DIALOG_TIPTABLE_MAX) {
      char text[32];
      snprintf(text, sizeof text, "ID=%d", item.id);
      Shell_Log("ERROR: PSDialog: static tooltip table is full, refused: ", text, 3);
      continue;
    }
    dialog->staticTips.push_back({item.id, item.title.Text()});
  }

  int xb = dialog->xBase, yb = dialog->yBase;
  // Where following controls go: the dialog, or the notebook page opened last. offX and offY are
  // that page's origin in template units, since controls on a page are placed relative to it.
  wxWindow* parent = dialog;
  int offX = 0, offY = 0;
  bool groupMark = false;
  std::vector<std::pair<int, wxString>> lateTips;
  for (const DlgItem& item : items) {
    std::string cls = Dlg_ClassName(item), narrowTitle = Wide2Bytes(item.title);
    wxString title = FromUnits(item.title.Text());
    // Ids from the template are mapped so that the script's 1 and 2 become the library's OK and
    // Cancel ids. Dlg_UnmapId undoes this when an event comes back.
    int id = item.id < 0 ? wxID_ANY : Dlg_MapId(item.id);
    // The mark stays set until the next radio button uses it, so a group style on a label or frame
    // before the buttons also starts a new radio group.
    if (item.style & DLG_WS_GROUP) groupMark = true;
    // With a page at x = 7, an item at x = 20 lands 13 units from the page's left edge. Tab
    // controls and notebooks use absolute instead, as they sit on the dialog itself.
    wxPoint pos(Dlg_UnitsX(item.x - offX, xb), Dlg_UnitsY(item.y - offY, yb));
    wxSize size(Dlg_UnitsX(item.cx, xb), Dlg_UnitsY(item.cy, yb));
    wxPoint absolute(Dlg_UnitsX(item.x, xb), Dlg_UnitsY(item.y, yb));
    DlgControl kind = Dlg_ControlOf(cls, item.style, item.id, narrowTitle);
    if (kind == DLGC_EDITLABEL && PSDialog_Hooks.editItemsAsText) kind = DLGC_TEXT;
    wxWindow* made = nullptr;
    switch (kind) {
      case DLGC_NOTHING:
        break;
      // Shown as a frame with a read-only combo box on its top edge. The box is inset by 3 units
      // on both sides, hence x + 3 and cx - 6.
      case DLGC_TABCONTROL: {
        new wxStaticBox(dialog, wxID_ANY, title, absolute, size);
        made = new wxComboBox(dialog, id, title, wxPoint(Dlg_UnitsX(item.x + 3, xb), absolute.y),
                              wxSize(Dlg_UnitsX(item.cx - 6, xb), Dlg_UnitsY(4, yb)), 0, nullptr, wxCB_READONLY);
        break;
      }
      case DLGC_NOTEBOOK: {
        auto* book = new wxNotebook(dialog, id, absolute, size);
        dialog->notebook = book;
        dialog->hasNotebook = true;
        made = book;
        break;
      }
      case DLGC_PAGE: {
        // A page that comes before any notebook is ignored, and its controls go to the current
        // parent.
        if (!dialog->notebook) break;
        // A page without a title closes the pages: the items after it are placed on the dialog
        // again.
        if (item.title.count == 0) {
          parent = dialog;
          offX = offY = 0;
          break;
        }
        auto* page = new wxPanel(dialog->notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL | wxBORDER_NONE);
        dialog->notebook->AddPage(page, title, false);
        parent = page;
        offX = item.x;
        offY = item.y;
        break;
      }
      case DLGC_STATICTIP: {
        // The tip may come before its control in the template. Then the text waits in lateTips
        // until all the controls exist.
        int target = Dlg_MapId(item.id - 1000);
        wxWindow* w = dialog->FindWindow(target);
        if (!w && parent != dialog) w = parent->FindWindow(target);
        if (w) {
          w->SetToolTip(title);
        } else {
          lateTips.push_back({target, title});
        }
        break;
      }
      case DLGC_ICON: {
        wxBitmap bitmap;
        if (IconResource(narrowTitle, bitmap)) {
          made = new wxStaticBitmap(parent, id, bitmap, pos, size);
        } else {
          Shell_Log("WARNING: Ignored unknown icon: ", narrowTitle.c_str(), 4);
        }
        break;
      }
      case DLGC_STATICTEXT: {
        // The low five bits select the kind of text: 1 is centred, 2 is right-aligned and 12 is
        // never wrapped.
        unsigned type = item.style & 0x1F;
        long style = wxST_NO_AUTORESIZE;
        if (type == 1) style |= wxALIGN_CENTRE_HORIZONTAL;
        if (type == 2) style |= wxALIGN_RIGHT;
        auto* text = new wxStaticText(parent, id, title, pos, size, style);
        // Wrapping measures word by word: only a text wider than its item needs it.
        if (type != 12 && size.x > 0 && text->GetTextExtent(title).x > size.x) text->Wrap(size.x);
        made = text;
        break;
      }
      case DLGC_READONLYFIELD:
        made = new wxTextCtrl(parent, id, title, pos, size, wxTE_READONLY);
        break;
      case DLGC_EDITLABEL:
        made = new wxStaticText(parent, id, title, pos, size, (item.style & DLG_WS_BORDER) ? wxBORDER_STATIC : 0);
        break;
      case DLGC_TEXT: {
        uint32_t s = item.style;
        long style = 0;
        if (s & 2) style |= wxTE_RIGHT;
        if (s & 1) style |= wxTE_CENTRE;
        // The horizontal scroll bit counts only together with the multi-line bit; on a single line
        // it has no effect.
        if (s & 4) style |= wxTE_MULTILINE | ((s & 0x80) ? wxHSCROLL : 0);
        if (s & 0x20) style |= wxTE_PASSWORD;
        if (s & 0x100) style |= wxTE_NOHIDESEL;
        if (s & 0x800) style |= wxTE_READONLY;
        if (s & 0x1000) style |= wxTE_PROCESS_ENTER;
        made = new wxTextCtrl(parent, id, title, pos, size, style);
        break;
      }
      case DLGC_PUSHBUTTON: {
        auto* button = new wxButton(parent, id, title, pos, size);
        if ((item.style & 0xF) == 1) button->SetDefault();
        made = button;
        break;
      }
      case DLGC_CHECKBOX:
        made = new wxCheckBox(parent, id, title, pos, size, wxCHK_2STATE);
        break;
      case DLGC_CHECKBOX3:
        made = new wxCheckBox(parent, id, title, pos, size, wxCHK_3STATE | wxCHK_ALLOW_3RD_STATE_FOR_USER);
        break;
      case DLGC_RADIO:
        // wxRB_GROUP starts a new set of exclusive buttons. Clearing the mark lets the following
        // buttons join this set instead of each starting its own.
        made = new wxRadioButton(parent, id, title, pos, size, groupMark ? wxRB_GROUP : 0);
        groupMark = false;
        break;
      case DLGC_GROUPBOX:
        made = new wxStaticBox(parent, id, title, pos, size);
        break;
      case DLGC_ICONBITMAP:
      case DLGC_ICONBUTTON: {
        wxImage image;
        // The title without its first character names the image. substr throws on an empty string,
        // so these kinds must come with a title.
        std::string description = narrowTitle.substr(1);
        Get_IconBitmap(image, "Icon", description.c_str());
        // Without an image there is no control, so an OK or Cancel button of this kind also leaves
        // its bit in okCancelMask unset.
        if (!image.IsOk()) break;
        wxBitmap bitmap(image);
        if (kind == DLGC_ICONBITMAP) {
          // Centres the picture in its item: a 16 pixel bitmap in a 40 pixel width starts 12
          // pixels in. A bitmap larger than the item spreads evenly over both sides.
          wxPoint centred(pos.x + (size.x - bitmap.GetWidth()) / 2, pos.y + (size.y - bitmap.GetHeight()) / 2);
          made = new wxStaticBitmap(parent, id, bitmap, centred);
        } else {
          made = new wxBitmapButton(parent, id, bitmap, pos, size, wxBU_AUTODRAW);
        }
        break;
      }
      case DLGC_OWNERDRAWN:
        made = Make_VRLButton(parent, id, title, pos, size, item.style & 0x300);
        break;
      case DLGC_VRLBUTTON: {
        made = Make_VRLButton(parent, id, title, pos, size, item.style & 0x300);
        // The button may end up somewhere other than asked. Both places are logged and it is moved
        // back, so that it lines up with its neighbours.
        if (made->GetPosition() != pos) {
          Shell_Log("WARNING: fixed wxWidgets window mispos - ", narrowTitle.c_str(), 4);
          wxRect r = made->GetRect();
          char text[160];
          snprintf(text, sizeof text, "VRLButton id=%d, pos=%d,%d, size=%d,%d, label=", id, r.x, r.y, r.width, r.height);
          Shell_Log(("INFO: " + std::string(text)).c_str(), narrowTitle.c_str(), 2);
          snprintf(text, sizeof text, "VRLButton id=%d, pos=%d,%d, size=%d,%d, xoff=%d, yoff=%d", id, pos.x, pos.y,
                   size.x, size.y, offX, offY);
          Shell_Log("INFO: ", text, 2);
          made->Move(pos);
        }
        break;
      }
      case DLGC_CHOICE: {
        // Only the width is taken from the template; the height of -1 lets the library choose the
        // closed control's natural height. The combo box below does the same.
        auto* choice = new wxChoice(parent, id, pos, wxSize(size.x, -1), 0, nullptr,
                                    (item.style & 0x100) ? wxCB_SORT : 0);
        if (id != wxID_ANY && choice->GetId() != id) {
          char text[64];
          snprintf(text, sizeof text, "%d != %d", choice->GetId(), id);
          Shell_Log("ERROR: mismatched GetId() != info.id ", text, 5);
        }
        made = choice;
        break;
      }
      case DLGC_COMBOBOX:
        made = new wxComboBox(parent, id, title, pos, wxSize(size.x, -1), 0, nullptr,
                              (item.style & 0x100) ? wxCB_SORT : 0);
        break;
      case DLGC_LISTBOX:
        made = new wxListBox(parent, id, pos, size, 0, nullptr, wxLB_HSCROLL | ((item.style & 2) ? wxLB_SORT : 0));
        break;
      case DLGC_TREE:
        made = new wxTreeCtrl(parent, id, pos, size, wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT);
        break;
      case DLGC_HYPERLINK: {
        // A line feed splits the title into the visible label and the address to open. Without
        // one, the whole title serves as both.
        wxString label = title, url = title;
        int lf = title.Find('\n');
        if (lf != wxNOT_FOUND) {
          label = title.Left(static_cast<size_t>(lf));
          url = title.Mid(static_cast<size_t>(lf) + 1);
        }
        // The GUI library takes exactly one alignment flag.
        made = new wxHyperlinkCtrl(parent, id, label, url, pos, size, wxBORDER_NONE | wxHL_ALIGN_LEFT | wxHL_CONTEXTMENU);
        break;
      }
      case DLGC_CONSOLE:
        made = new RUNView(parent, id, pos, size);
        break;
      case DLGC_UNSUPPORTED:
        Shell_Log("ERROR: unsupported className=", cls.c_str(), 3);
        break;
    }
    // Read from the control that was really made, so an item that gave no window does not count.
    // The constructor chooses the Escape button from these bits.
    if (made && made->GetId() == DLG_ID_OK) dialog->okCancelMask |= 1;
    if (made && made->GetId() == DLG_ID_CANCEL) dialog->okCancelMask |= 2;
    if (kind == DLGC_NOTEBOOK && !made) Shell_Log("ERROR: Can't create Notebook control ", narrowTitle.c_str(), 5);
  }
  // A static tip that came before its control.
  for (const auto& [target, text] : lateTips)
    if (wxWindow* w = dialog->FindWindow(target)) w->SetToolTip(text);
  return 1;
}

// ---- Events ----------------------------------------------------------------------------------

void PSDialog::OnCommand(wxCommandEvent& event) {
  int e = event.GetId();
  LogId("INFO: Dialog Handler: ", e, 2);
  // Template ids 1 and 2 are mapped away from these values, so a raw 1 or 2 does not come from
  // such a button. Passing it to PSEvent would close the dialog.
  if (e == 1 || e == 2) {
    Shell_Log("WARNING: Ignoring imposible ID = ", e == 1 ? "1" : "2", 4);
    event.Skip();
    return;
  }
  PSEvent(this, Dlg_UnmapId(e));
}

void PSDialog::OnComboBox(wxCommandEvent& event) {
  int e = event.GetId();
  LogId("INFO: Dialog ComboBox Handler: ", e, 2);
  // The ids as the script knows them: a combo box with id 2 (5101 here) sends nothing.
  if (Dlg_UnmapId(e) > 2) OnCommand(event);
}

void PSDialog::OnActivate(wxActivateEvent& event) {
  Shell_Log("INFO: PSDialog::OnActivate", "", 3);
  event.Skip();
  // The cancel is queued, not run at once, so the popup is closed only after the activation change
  // has been dealt with. It arrives in OnCommand and becomes event 2.
  if (popup && !event.GetActive()) GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, DLG_ID_CANCEL));
}

void PSDialog::OnTreeSelected(wxTreeEvent& event) {
  LogId("INFO: PSDialog::OnTreeSelected Handler: ", event.GetId(), 2);
  PSEvent(this, event.GetId());
}

void PSDialog::OnTreeActivate(wxTreeEvent& event) {
  int e = event.GetId();
  LogId("INFO: PSDialog::OnTreeActivate Handler: ", e, 2);
  auto* tree = dynamic_cast<wxTreeCtrl*>(event.GetEventObject());
  wxTreeItemId item = event.GetItem();
  // The state is switched before the handler runs, so the handler reads the new one. State 0
  // becomes 1, and any other state becomes 0.
  if (tree && item.IsOk()) tree->SetItemState(item, tree->GetItemState(item) == 0 ? 1 : 0);
  PSEvent(this, e);
}

void PSDialog::OnNotebook(wxBookCtrlEvent& event) {
  int e = event.GetId();
  LogId("INFO: PSDialog::OnNotebook: ", e, 2);
  // Controls without an id of their own carry negative ids, which mean nothing to the script.
  if (e < 1) return;
  // Holds the new page only while the handler runs; at other times it is -1.
  pageSelection = event.GetSelection();
  PSEvent(this, e);
  pageSelection = -1;
}

void PSDialog::OnColourPicker(wxColourPickerEvent& event) {
  int e = event.GetId();
  LogId("INFO: PSDialog::OnColourPicker: ", e, 2);
  if (e >= 1) PSEvent(this, e);
}

void PSDialog::OnHtmlLinkClicked(wxHtmlLinkEvent& event) {
  int e = event.GetId();
  wxString href = event.GetLinkInfo().GetHref();
  // Stored before the event so that the handler can ask for it through GUI_Frame.LinkTarget. It
  // stays until the next link is clicked.
  linkTarget = Dialog_Units(href);
  char text[64];
  snprintf(text, sizeof text, "ID=%d, href='", e);
  Shell_Log("INFO: PSDialog::OnHtmlLinkClicked: ", (text + Narrow(href) + "'").c_str(), 2);
  if (e >= 1) PSEvent(this, e);
}

// The meeting point of the events, with ids as the script knows them; RunModal sends 0 as the
// initial event. The handler runs first and the closing comes after it, so on id 1 or 2 the
// handler can still read the controls.
void PSEvent(PSDialog* dialog, int id) {
  // nestGuard 0 means no guard. Value 1 is raised to 2 while the handler runs, so an event caused
  // by the handler is dropped here, and falls back to 1 at the end.
  if (dialog->nestGuard > 1) {
    Shell_Log("INFO: ", "PSEvent: skip nested event ...", 2);
    return;
  }
  if (dialog->nestGuard == 1) dialog->nestGuard = 2;
  {
    DialogEventDictStack stack;
    // Without a handler procedure the dialog is treated as a control bar. The NoHandler hook takes
    // precedence, and bar is -1 when no slot holds this dialog.
    if (!IsArray(dialog->handler)) {
      Shell_Log("INFO: ", "ControlBar...", 1);
      int bar = -1;
      for (int b = 0; b < CONTROLBAR_SLOTS && bar < 0; b++)
        if (ControlBars[b].window == dialog) bar = b;
      if (PSDialog_Hooks.NoHandler) {
        PSDialog_Hooks.NoHandler(dialog, id, bar);
      } else if (bar >= 0) {
        void* previous = CurrentDialog;
        // The bar is the current dialog only for the length of its event; the previous one is put
        // back so that an open dialog stays current.
        CurrentDialog = dialog;
        ScrEvent(nullptr, "ControlBar", 2, id, bar);
        CurrentDialog = previous;
      } else {
        Shell_Log("ERROR: ", "ControlBar - VOID...", 3);
      }
    } else {
      Dialog_RunHandler(dialog->handler, id);
    }
    if (id == 1 || id == 2) {
      if (dialog->IsModal()) {
        // OK ends the modal run with 1 and Cancel with 0, which becomes the return value of
        // ShowModal. A modeless dialog is only hidden and can be shown again.
        dialog->EndModal(id == 1 ? 1 : 0);
      } else {
        dialog->Hide();
      }
    }
  }
  if (dialog->nestGuard != 0) dialog->nestGuard--;
}

// ---- Modal runs ------------------------------------------------------------------------------

namespace {

// One modal run of a dialog that make builds with the parent it is given (Part of dialog and
// dialog*): the saved dictionary stack, the initial event, the tooltip generator, a ShowID's
// button event, the focus put back, the dialog destroyed.  The end code.
template <typename Make>
int RunModal(bool star, Make make) {
  // Cleared for this run and put back at the end, so a nested run without star does not see the
  // stack saved by the dialog around it.
  SavedDictStack* outer = Dialog_SavedDictStack;
  Dialog_SavedDictStack = nullptr;
  SavedDictStack mine{};
  bool handedOver = star && Dialog_SaveDictStack(&mine);
  if (handedOver) Dialog_SavedDictStack = &mine;

  wxWindow* current = static_cast<wxWindow*>(CurrentDialog);
  // A hidden current dialog is no use as a parent, so the main frame takes its place.
  wxWindow* parent = current && current->IsShown() ? current : Shell_Frame();
  PSDialog* dialog = make(parent);
  void* previous = CurrentDialog;
  int code = 0;
  if (dialog->made) {
    CurrentDialog = dialog;
    Dialog_ModalDepth++;
    // The initial event comes before the tooltips and the focus query, so both see the controls as
    // the handler has set them up.
    PSEvent(dialog, 0);
    Run_TooltipGenerator(dialog);
    wxWindow* focused = wxWindow::FindFocus();
    Shell_Log("INFO: ModalDialog - Focus ", focused ? Narrow(focused->GetLabel()).c_str() : "NONE", 1);
    // A weak reference turns null if the window is destroyed, so the focus step after ShowModal
    // cannot touch a dead control.
    wxWeakRef<wxWindow> focus(focused);
    // The anchor has served its purpose in the constructor. Without this reset the next popup
    // would be placed by an old anchor.
    PopupAnchor.mode = POPUP_NONE;
    if (dialog->hasShowID) {
      auto* press = new wxCommandEvent(wxEVT_BUTTON, dialog->showID);
      press->SetEventObject(dialog);
      // Queued because the event loop of ShowModal is not running yet; the press is handled once
      // it is.
      dialog->GetEventHandler()->QueueEvent(press);
    }
    if (Shell_DumpingWindows()) {
      // Delayed until the loop runs, so that the listing shows the window as it stands on the
      // screen.
      dialog->CallAfter([dialog] {
        Dialog_DumpLine(stdout, dialog);
        Shell_DumpWindowTree(stdout, dialog);
        fflush(stdout);
      });
    }
    code = dialog->ShowModal();
    if (focus && wxWindow::FindFocus() != focus.get()) focus->SetFocus();
    Dialog_ModalDepth--;
  }
  // A dialog whose window was never made has nothing for the GUI library to take down later.
  if (dialog->made) {
    // Destroy puts the deletion off until pending events are done.
    dialog->Destroy();
  } else {
    delete dialog;
  }
  CurrentDialog = previous;
  // Puts back the saved stack with what was changed in it during the run. A saved stack with fewer
  // than three entries is not copied.
  if (handedOver && mine.depth >= 3) {
    for (int i = 0; i < mine.depth; i++) PS_DictStack.dicts[i] = mine.dicts[i];
    PS_DictStack.depth = mine.depth;
  }
  Dialog_SavedDictStack = outer;
  return code;
}

}  // namespace

// Returns 1 when OK ended the run, and 0 for Cancel or when the window could not be made.
int ModalDialog(const PSObject& handler, const uint8_t* templ, int length, const PSObject& generator, bool star) {
  return RunModal(star, [&](wxWindow* parent) { return new PSDialog(parent, templ, length, handler, generator); });
}

int ModalDialog_Dict(const PSObject& handler, const PSDict* dict, bool star) {
  return RunModal(star, [&](wxWindow* parent) { return new PSDialog(parent, dict, handler, false); });
}

// ---- Popups and tooltips ---------------------------------------------------------------------

wxPoint Adjust_Panel(wxWindow* window) {
  Shell_Log("INFO: ", "Adjust_Panel();", 2);
  wxPoint mouse = wxGetMousePosition();
  wxRect frame;
  if (wxFrame* f = Shell_Frame()) {
    frame = f->GetScreenRect();
  } else {
    // Without a main frame, the usable area of the first display takes its part in the
    // calculation.
    frame = wxDisplay(0u).GetClientArea();
  }
  wxSize size = window->GetSize();
  int x = 0, y = 0;
  Dlg_AdjustPanel(PopupAnchor.mode, PopupAnchor.left, PopupAnchor.top, PopupAnchor.right, PopupAnchor.bottom, mouse.x,
                  mouse.y, {frame.x, frame.y, frame.width, frame.height}, size.x, size.y, &x, &y);
  return wxPoint(x, y);
}

bool ShowWithAdjust(PSDialog* dialog, bool show) {
  Shell_Log("INFO: ", "ShowWithAdjust(...);", 2);
  // Placed again at each showing, because the anchor and the mouse may have moved since the last
  // one. Hiding leaves the position alone.
  if (dialog->popup && show) dialog->Move(Adjust_Panel(dialog));
  return dialog->Show(show);
}

void Set_ToolTips(int bar) {
  // Negative numbers are turned away here, although BarWindow would take them as the current
  // dialog.
  if (bar < 0 || bar >= CONTROLBAR_SLOTS) return;
  wxWindow* window = BarWindow(bar);
  if (!window) return;
  for (wxWindow* child : window->GetChildren()) {
    std::string text = Get_ControlBarTip(bar, child->GetId());
    // An empty text means there is nothing to set, and the control keeps the tip it has.
    if (!text.empty()) child->SetToolTip(TipString(text));
  }
}

// Either control or id may be left out, as null or 0, and is then found from the other: a null
// control with id 2 looks up the Cancel button. With both missing nothing happens.
void Run_TooltipGeneratorOne(PSDialog* dialog, wxWindow* control, int id) {
  if (!IsArray(dialog->tipGenerator)) return;
  if (!control) {
    if (id == 0) return;
    control = dialog->FindWindow(Dlg_MapId(id));
  } else if (id == 0) {
    id = Dlg_UnmapId(control->GetId());
  }
  if (!control || id == 0) return;
  std::string text;
  // When the generator gives no text, the old tip stays.
  if (Run_TipGenerator(dialog->tipGenerator, id, &text)) control->SetToolTip(TipString(text));
}

// Asks the generator about the direct children of the dialog, with their ids turned back into the
// script's numbers.
void Run_TooltipGenerator(PSDialog* dialog) {
  if (!IsArray(dialog->tipGenerator)) return;
  for (wxWindow* child : dialog->GetChildren()) {
    if (child->GetId() == 0) continue;
    std::string text;
    if (Run_TipGenerator(dialog->tipGenerator, Dlg_UnmapId(child->GetId()), &text)) child->SetToolTip(TipString(text));
  }
}

void UpdateControlTooltip(int bar, int id) {
  wxWindow* window = bar < CONTROLBAR_SLOTS ? BarWindow(bar) : nullptr;
  if (!window) return;
  // A modal dialog gets its tip from its own generator; other windows get theirs from the control
  // bar's tips. This test has to come first, since a modal dialog would also pass the plain lookup
  // at the end.
  if (auto* dialog = dynamic_cast<PSDialog*>(window); dialog && dialog->IsModal()) {
    Run_TooltipGeneratorOne(dialog, nullptr, id);
    return;
  }
  // The tools of such a bar are not windows of their own, so FindWindow could not find them and
  // the text goes to the bar itself.
  if (auto* toolbar = dynamic_cast<wxAuiToolBar*>(window)) {
    std::string text = Get_ControlBarTip(bar, id);
    if (!text.empty()) toolbar->SetToolShortHelp(id, TipString(text));
    return;
  }
  if (wxWindow* control = window->FindWindow(id)) {
    std::string text = Get_ControlBarTip(bar, id);
    if (!text.empty()) control->SetToolTip(TipString(text));
  }
}

// Writes one line with the quoted title, the base units, the two button ids and the popup flag.
// Other kinds of window write nothing.
void Dialog_DumpLine(FILE* out, wxWindow* window) {
  auto* d = dynamic_cast<PSDialog*>(window);
  if (!d) return;
  fprintf(out, "dialog \"%s\" %d %d %d %d %d\n", Shell_QuoteLabel(Narrow(d->GetTitle())).c_str(), d->xBase, d->yBase,
          d->affirmativeId, d->escapeId, d->popup);
}

// ---- Installation ----------------------------------------------------------------------------

void Install_Dialogs() {
  GUI_Workers.RunDialog = [](const GuiDialogForm& form, bool star, PSExecFrame* frame) -> int {
    // Refused before any shared state is changed, as a negative error code. The depth is counted
    // in RunModal.
    if (Dialog_ModalDepth >= DIALOG_MAX_NESTING) return -static_cast<int>(PS_Errors.limitcheck);
    // A handler can open another dialog, so the frame of the outer run is kept here and put back
    // afterwards.
    PSExecFrame* outer = Dialog_Frame;
    Dialog_Frame = frame;
    int code = form.dictionaryForm ? ModalDialog_Dict(form.proc, form.dict->value.dict, star)
                                   : ModalDialog(form.proc, form.templ, form.templLength, form.tipGenerator, star);
    Dialog_Frame = outer;
    return code != 0 ? 1 : 0;
  };
  GUI_Workers.DialogResourceForAll = DialogResourceForAll;
  Dialog_UpdateControlTooltipHook = UpdateControlTooltip;
  // The window list names the dialogs on the screen (a modal one also when its run starts).
  Shell_DumpDialogLine = [](FILE* out, wxWindow* window) {
    // Destroy leaves a window in wxPendingDelete for a while, and such a dialog must not be listed
    // as if it were still open.
    if (window->IsShown() && !wxPendingDelete.Member(window)) Dialog_DumpLine(out, window);
  };
  // A function that is already set is kept.
  if (!GUI_Frame.LinkTarget) {
    GUI_Frame.LinkTarget = [](void* window) -> std::u16string {
      PSDialog* d = AsDialog(window);
      return d ? d->linkTarget : std::u16string();
    };
  }
}
