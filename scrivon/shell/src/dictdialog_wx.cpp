// Dialogs from description dictionaries on the GUI library: the PSDialog of a dictionary, its
// sizers, books, splitters and collapsible panes, and the controls, all made from the model of
// dictdialog.h.
#include <cmath>
#include <cstring>

#include <wx/choicebk.h>
#include <wx/clrpicker.h>
#include <wx/collpane.h>
#include <wx/commandlinkbutton.h>
#include <wx/display.h>
#include <wx/generic/statbmpg.h>
#include <wx/html/htmlwin.h>
#include <wx/htmllbox.h>
#include <wx/hyperlink.h>
#include <wx/listbook.h>
#include <wx/notebook.h>
#include <wx/simplebook.h>
#include <wx/splitter.h>
#include <wx/treectrl.h>
#include <wx/wx.h>

#include "shell/app.h"
#include "shell/dialogcore.h"
#include "shell/guimap.h"
#include "shell/icons.h"
#include "shell/psdialog.h"
#include "shell/runview.h"
#include "shell/shell.h"

namespace {

// Descriptions hold byte strings; labels, tips, notes, link targets and font names all go through
// this one conversion, with the length passed along. Colour names do not: SetColours reads them as
// UTF-8 directly.
wxString Text(const std::string& bytes) { return Dialog_Text(Make_ControlString(bytes.data(), bytes.size(), 0)); }

// The two colours are independent. A colour text that wxColour cannot parse makes Set return
// false, and the window then keeps the colour it had.
void SetColours(wxWindow* w, bool hasBackground, const std::string& background, bool hasForeground,
                const std::string& foreground) {
  wxColour c;
  if (hasBackground && c.Set(wxString::FromUTF8(background.c_str()))) w->SetBackgroundColour(c);
  if (hasForeground && c.Set(wxString::FromUTF8(foreground.c_str()))) w->SetForegroundColour(c);
}

wxPoint PosOf(bool has, int x, int y) { return has ? wxPoint(x, y) : wxDefaultPosition; }

// Success is judged by the image itself after the call. Callers treat false as "no icon": a button
// stays text only, while a bitmap control is not made at all.
bool IconImage(const std::string& description, wxImage& image) {
  Get_IconBitmap(image, "Icon", description.c_str());
  return image.IsOk();
}

// The smallest rectangle around all displays: two of 1920x1080 side by side give 3840x1080. With
// no usable display geometry it falls back to 1024x768, so callers never get an empty rectangle.
wxRect VirtualScreen() {
  wxRect r;
  for (unsigned i = 0; i < wxDisplay::GetCount(); i++) r.Union(wxDisplay(i).GetGeometry());
  if (r.IsEmpty()) r = wxRect(0, 0, 1024, 768);
  return r;
}

// An HTML view that opens local files only: a location with a scheme other than "file:" (or one
// that a page refers to: images, frames, links followed) is refused, whatever file-system handlers
// the GUI library has installed.
class DialogHtmlWindow : public wxHtmlWindow {
 public:
  DialogHtmlWindow(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style)
      : wxHtmlWindow(parent, id, pos, size, style, "htmlWindow") {}

  static bool IsLocal(const wxString& url) {
    size_t colon = url.find(':');
    // A colon at index 1 is a drive letter, as in "C:\page.htm", not a scheme; without this test
    // such a path would be refused as scheme "c".
    if (colon == wxString::npos || colon < 2) return true;
    for (size_t i = 0; i < colon; i++) {
      wxUniChar c = url[i];
      if (!(wxIsalnum(c) || c == '+' || c == '-' || c == '.')) return true;  // no scheme
    }
    return url.Left(colon).Lower() == "file";
  }

  // The URL type is not looked at, so pages and images fall under the same rule. A blocked
  // location leaves a warning in the log, which is the place to look when a picture or page stays
  // empty.
  wxHtmlOpeningStatus OnOpeningURL(wxHtmlURLType, const wxString& url, wxString*) const override {
    if (IsLocal(url)) return wxHTML_OPEN;
    Shell_Log("WARNING: HtmlWindow - non-local location refused: ", url.utf8_str().data(), 4);
    return wxHTML_BLOCK;
  }
};

// The square bitmap button's rule: square by its larger side, at least the height of 14 vertical
// dialog units of its parent (the GUI library's conversion of 50 x 14).
void SquareBitmapButton(wxWindow* button, wxWindow* parent) {
  wxSize size = button->GetSize();
  char text[64];
  snprintf(text, sizeof text, "Button size: %dx%d", size.x, size.y);
  Shell_Log("INFO: wxPS_Control - ", text, 3);
  wxSize square = size;
  // square goes in as the current size and comes back adjusted; a false result leaves the button
  // as it was. Only the height of the converted 50 x 14 is used.
  if (!Dlg_SquareButtonSize(&square.x, &square.y, parent->ConvertDialogToPixels(wxSize(50, 14)).y)) return;
  snprintf(text, sizeof text, "BitmapButton adjusted to %dx%d", square.x, square.y);
  Shell_Log("INFO: wxPS_Control - ", text, 3);
  button->SetSize(square);
  // Sizers lay out by the minimum size, so without this line a later layout could bring back the
  // old, non-square size.
  button->SetMinSize(square);
}

// Declared ahead because the builders call each other: BuildSizer calls BuildChildren, which calls
// BuildSizer for nested sizers and MakeBook for books, and MakeBook calls BuildSizer for each
// page.
wxWindow* MakeBook(const DlgNode& node, wxWindow* window);
wxSizer* BuildSizer(const DlgNode& node, wxWindow* window, int* mask);

void Report(const DlgLog& log) { Dialog_LogLines(log); }

// The children of a sizer node made in window and added to sizer (when there is one).
void BuildChildren(const DlgNode& node, wxSizer* sizer, wxWindow* window, int* mask) {
  // With a null sizer the windows are still created in window; they just keep their own positions
  // instead of being laid out. Spacers mean nothing in that case and are skipped.
  for (const DlgNode& c : node.children) {
    switch (c.kind) {
      case DLGN_SPACER:
        if (sizer) sizer->AddSpacer(c.spacer);
        break;
      case DLGN_STRETCH:
        if (sizer) sizer->AddStretchSpacer(c.spacer);
        break;
      case DLGN_SIZER: {
        // The same mask pointer goes down, so an OK or Cancel button deep inside nested sizers
        // still counts for the dialog.
        wxSizer* nested = BuildSizer(c, window, mask);
        if (sizer && nested) sizer->Add(nested, c.proportion, c.flags, c.border);
        break;
      }
      case DLGN_BOOK: {
        // Controls on pages do not count as OK or Cancel (MakeBook keeps its own mask).
        wxWindow* book = MakeBook(c, window);
        if (book && sizer) sizer->Add(book, c.proportion, c.flags, c.border);
        break;
      }
      case DLGN_PANE: {
        // The controls belong to the inner window from GetPane, not to the collapsible pane
        // itself. Unlike book pages and splitter sides, they report into the caller's mask, so an
        // OK button in a pane counts for the dialog.
        auto* pane = new wxCollapsiblePane(window, c.id, Text(c.label), wxDefaultPosition, wxDefaultSize, c.style);
        wxWindow* content = pane->GetPane();
        // Only the first child of a pane node is read; it is the node whose sizer lays out the
        // content.
        if (!c.children.empty()) {
          if (wxSizer* s = BuildSizer(c.children[0], content, mask)) content->SetSizerAndFit(s);
        }
        if (sizer) sizer->Add(pane, c.proportion, c.flags, c.border);
        break;
      }
      case DLGN_SPLITTER: {
        auto* splitter = new wxSplitterWindow(window, c.id, wxDefaultPosition, wxDefaultSize, c.style, "splitter");
        // Both panels are made whatever the description holds, because SplitVertically needs two
        // windows. With fewer than two children a side simply stays empty.
        wxWindow* sides[2] = {new wxPanel(splitter), new wxPanel(splitter)};
        int ignored = 0;  // as a book's: the sides keep their own OK and Cancel
        for (int i = 0; i < 2 && i < static_cast<int>(c.children.size()); i++)
          if (wxSizer* s = BuildSizer(c.children[static_cast<size_t>(i)], sides[i], &ignored)) sides[i]->SetSizerAndFit(s);
        splitter->SplitVertically(sides[0], sides[1]);
        if (sizer) sizer->Add(splitter, c.proportion, c.flags, c.border);
        break;
      }
      case DLGN_CONTROL: {
        wxWindow* w = Make_DlgControl(c.control, window);
        // Make_DlgControl has already logged the failure, so the rest of the layout goes on
        // without this control.
        if (!w) break;
        // Ids 1 and 2 of a description stand for OK and Cancel. The control is made with its own
        // id, then gets the dialog's id, and a bit is set: 1 for OK, 2 for Cancel, so both give
        // mask 3. The PSDialog constructor chooses its Enter and Esc buttons from these bits.
        if (c.control.id == 1) {
          w->SetId(DLG_ID_OK);
          *mask |= 1;
        } else if (c.control.id == 2) {
          w->SetId(DLG_ID_CANCEL);
          *mask |= 2;
        }
        if (sizer) sizer->Add(w, c.proportion, c.flags, c.border);
        break;
      }
    }
  }
}

wxSizer* BuildSizer(const DlgNode& node, wxWindow* window, int* mask) {
  wxSizer* sizer = nullptr;
  switch (node.sizer) {
    case DLGS_NONE:
      // No sizer is made and null is returned, but BuildChildren below still creates the controls.
      // Callers therefore test the result before adding or setting it.
      break;
    case DLGS_VBOX:
      sizer = new wxBoxSizer(wxVERTICAL);
      break;
    case DLGS_HBOX:
      sizer = new wxBoxSizer(wxHORIZONTAL);
      break;
    case DLGS_VSTATIC:
      sizer = new wxStaticBoxSizer(wxVERTICAL, window, Text(node.label));
      break;
    case DLGS_HSTATIC:
      sizer = new wxStaticBoxSizer(wxHORIZONTAL, window, Text(node.label));
      break;
    case DLGS_GRID:
      // The one gap serves as both the vertical and the horizontal distance. Rows follow from the
      // number of items: five items in two columns take three rows.
      sizer = new wxGridSizer(node.columns, node.gap, node.gap);
      break;
    case DLGS_FLEXGRID: {
      auto* flex = new wxFlexGridSizer(node.columns, node.gap, node.gap);
      // A negative growColumn means that no column grows. Column numbers count from 0.
      if (node.growColumn >= 0) flex->AddGrowableCol(static_cast<size_t>(node.growColumn), node.growProportion);
      sizer = flex;
      break;
    }
  }
  // The children come after the sizer, so the box of a static box sizer exists before the controls
  // placed in it.
  BuildChildren(node, sizer, window, mask);
  return sizer;
}

// Books are made in two steps, an empty object here and its window in CreateBook, so that a failed
// creation can be seen and handled.
wxBookCtrlBase* NewBook(DlgBookKind kind) {
  switch (kind) {
    case DLGB_SIMPLEBOOK:
      return new wxSimplebook();
    case DLGB_CHOICEBOOK:
      return new wxChoicebook();
    case DLGB_LISTBOOK:
      return new wxListbook();
    case DLGB_NOTEBOOK:
      break;
  }
  return new wxNotebook();
}

// kind must be the value NewBook was given for this book: the casts are not checked at run time,
// and a different kind would call Create on the wrong class.
bool CreateBook(wxBookCtrlBase* book, DlgBookKind kind, wxWindow* parent, const DlgNode& n) {
  wxPoint pos = PosOf(n.hasPos, n.x, n.y);
  wxSize size(n.w, n.h);
  switch (kind) {
    case DLGB_SIMPLEBOOK:
      return static_cast<wxSimplebook*>(book)->Create(parent, n.id, pos, size, n.style);
    case DLGB_CHOICEBOOK:
      return static_cast<wxChoicebook*>(book)->Create(parent, n.id, pos, size, n.style);
    case DLGB_LISTBOOK:
      return static_cast<wxListbook*>(book)->Create(parent, n.id, pos, size, n.style);
    case DLGB_NOTEBOOK:
      break;
  }
  return static_cast<wxNotebook*>(book)->Create(parent, n.id, pos, size, n.style);
}

wxWindow* MakeBook(const DlgNode& node, wxWindow* window) {
  wxBookCtrlBase* book = NewBook(node.book);
  if (!CreateBook(book, node.book, window, node)) {
    // A book whose window was not created has no parent to destroy it, so it is deleted here. Its
    // pages are then not built either.
    delete book;
    Shell_Log("ERROR: Can't create Notebook control ", "", 5);
    return nullptr;
  }
  SetColours(book, node.hasBackground, node.background, node.hasForeground, node.foreground);
  // The first book of a dialog is the one whose page titles the control texts read.
  for (wxWindow* w = window; w; w = w->GetParent()) {
    if (auto* d = dynamic_cast<PSDialog*>(w)) {
      if (!d->notebook) d->notebook = book;
      break;
    }
  }
  for (const DlgNode& page : node.children) {
    auto* panel = new wxPanel();
    if (!panel->Create(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, DLG_STYLE_PANEL)) {
      delete panel;
      Shell_Log("ERROR: Can't create Notebook panel - ", page.label.c_str(), 5);
      // The remaining pages are still added, so after a failure their indexes are one lower than
      // in the description.
      continue;
    }
    SetColours(panel, page.hasBackground, page.background, page.hasForeground, page.foreground);
    // Buttons on a page still get the OK and Cancel ids in BuildChildren; only the bits are
    // dropped, so they do not decide the dialog's Enter and Esc buttons.
    int ignored = 0;
    if (wxSizer* s = BuildSizer(page, panel, &ignored)) panel->SetSizerAndFit(s);
    book->AddPage(panel, Text(page.label), false);
  }
  return book;
}

}  // namespace

// ---- Units and fonts ---------------------------------------------------------------------------

int Dialog_FromDIP(wxWindow* window, int v, int vertical) {
  // Uses the scale of the nearest PSDialog at or above window: where that is 1.5, a v of 20
  // becomes 30. A window outside any PSDialog gets v back unscaled.
  for (wxWindow* w = window; w; w = w->GetParent()) {
    if (auto* d = dynamic_cast<PSDialog*>(w)) {
      wxSize s = d->FromDIP(wxSize(v, v));
      return vertical ? s.y : s.x;
    }
  }
  return v;
}

// Probes with a large number because Dialog_FromDIP returns whole pixels: a scale of 1.25 gives
// 1280 / 1024 = 1.25, while probing with 1 would lose the fraction.
double Dialog_DIPScale(wxWindow* window) { return Dialog_FromDIP(window, 1024, 0) / 1024.0; }

void Adjust_Font(const DlgFont& f, wxWindow* window) {
  if (!f.present || !window) return;
  // Starting from the window's present font means that attributes the description leaves out stay
  // as they are.
  wxFont font = window->GetFont();
  Shell_Log("INFO: Adjust_Font ... ", "", 3);
  if (f.hasName) font.SetFaceName(Text(f.name));
  if (f.hasSize) font.SetPointSize(f.points);
  static const wxFontWeight kWeights[] = {wxFONTWEIGHT_NORMAL, wxFONTWEIGHT_LIGHT, wxFONTWEIGHT_BOLD};
  static const wxFontStyle kStyles[] = {wxFONTSTYLE_NORMAL, wxFONTSTYLE_ITALIC, wxFONTSTYLE_SLANT};
  // Negative means not given. The remainder keeps the index inside the three-entry table, so a
  // weight of 4 picks entry 1, light.
  if (f.weight >= 0) font.SetWeight(kWeights[f.weight % 3]);
  if (f.style >= 0) font.SetStyle(kStyles[f.style % 3]);
  window->SetFont(font);
}

void Adjust_Font(const PSDict* dict, wxWindow* window) { Adjust_Font(Dlg_ReadFont(dict), window); }

// ---- Controls ----------------------------------------------------------------------------------

wxWindow* Make_DlgControl(const DlgControlDesc& c, wxWindow* parent) {
  wxPoint pos = PosOf(c.hasPos, c.x, c.y);
  wxSize size(c.w, c.h);
  wxString label = Text(c.label);
  wxWindow* made = nullptr;
  switch (c.type) {
    case DLGT_BUTTON: {
      auto* b = new wxButton(parent, c.id, label, pos, size, c.style);
      if (c.isDefault) b->SetDefault();
      wxImage image;
      // A missing icon is not an error here: the button keeps its label alone.
      if (c.hasIcon && IconImage(c.icon, image)) b->SetBitmap(wxBitmap(image), wxLEFT);
      made = b;
      break;
    }
    case DLGT_STATICTEXT: {
      auto* t = new wxStaticText(parent, c.id, label, pos, size, c.style);
      // A negative wrap means no wrapping; otherwise it is the largest line width in pixels.
      if (c.wrap >= 0) t->Wrap(c.wrap);
      made = t;
      break;
    }
    case DLGT_TEXTCTRL:
      made = new wxTextCtrl(parent, c.id, label, pos, size, c.style);
      break;
    case DLGT_CHECKBOX:
      made = new wxCheckBox(parent, c.id, label, pos, size, c.style);
      break;
    case DLGT_RADIOBUTTON:
      made = new wxRadioButton(parent, c.id, label, pos, size, c.style);
      break;
    case DLGT_STATICBOX:
      made = new wxStaticBox(parent, c.id, label, pos, size, c.style);
      break;
    case DLGT_VRLBUTTON:
      // Only the two bits of 0x300 are handed on: a style of 0x120 arrives as 0x100.
      made = Make_VRLButton(parent, c.id, label, pos, size, c.style & 0x300);
      break;
    case DLGT_CHOICE:
      made = new wxChoice(parent, c.id, pos, size, 0, nullptr, c.style);
      break;
    case DLGT_COMBOBOX:
      made = new wxComboBox(parent, c.id, label, pos, size, 0, nullptr, c.style);
      break;
    case DLGT_BITMAPBUTTON: {
      wxImage image;
      // Leaving made null sends this case to the common error report after the switch, as for an
      // unknown type.
      if (!IconImage(c.icon, image)) break;
      auto* b = new wxBitmapButton(parent, c.id, wxBitmap(image), pos, size, c.style);
      if (image.GetWidth() == image.GetHeight()) SquareBitmapButton(b, parent);
      made = b;
      break;
    }
    case DLGT_STATICBITMAP: {
      wxImage image;
      if (!IconImage(c.icon, image)) break;
      if (c.scaleMode >= 0) {
        // Scaling uses the generic control, which draws the image itself. The scaled picture
        // depends on the whole area, so a resize has to repaint all of it and not just the newly
        // exposed strip.
        auto* b = new wxGenericStaticBitmap(parent, c.id, wxBitmap(image), pos, size, c.style | wxFULL_REPAINT_ON_RESIZE);
        // The number is cast as it stands, so it has to match the values of the library's
        // ScaleMode.
        b->SetScaleMode(static_cast<wxStaticBitmapBase::ScaleMode>(c.scaleMode));
        made = b;
      } else {
        made = new wxStaticBitmap(parent, c.id, wxBitmap(image), pos, size, c.style);
      }
      break;
    }
    case DLGT_HYPERLINK:
      made = new wxHyperlinkCtrl(parent, c.id, label, Text(c.url), pos, size, c.style);
      break;
    case DLGT_LISTBOX:
      made = new wxListBox(parent, c.id, pos, size, 0, nullptr, c.style);
      break;
    case DLGT_TREECTRL:
      made = new wxTreeCtrl(parent, c.id, pos, size, c.style);
      break;
    case DLGT_CONSOLE:
      made = new RUNView(parent, c.id, pos, size);
      break;
    case DLGT_COMMANDLINK:
      made = new wxCommandLinkButton(parent, c.id, label, Text(c.note), pos, size, c.style);
      break;
    case DLGT_HTMLLISTBOX:
      made = new wxSimpleHtmlListBox(parent, c.id, pos, size, 0, nullptr, c.style);
      break;
    case DLGT_HTMLWINDOW: {
      auto* h = new DialogHtmlWindow(parent, c.id, pos, size, c.style);
      // These three are not alternatives: each one given is carried out in turn and replaces the
      // content before it, so with all of them the SetPage text is what remains. SetPage takes
      // HTML source, the other two a location.
      if (c.hasLoadFile) h->LoadFile(wxFileName(Text(c.loadFile)));
      if (c.hasLoadPage) h->LoadPage(Text(c.loadPage));
      if (c.hasSetPage) h->SetPage(Text(c.setPage));
      made = h;
      break;
    }
    case DLGT_COLOURPICKER:
      made = new wxColourPickerCtrl(parent, c.id, *wxBLACK, pos, size, c.style);
      break;
    case DLGT_UNKNOWN:
      break;
  }
  // The single exit for all failures; callers must expect null.
  if (!made) {
    Shell_Log("ERROR: Not created control of type: ", PS_namestring(c.typeName), 5);
    return nullptr;
  }
  if (c.hasTip) made->SetToolTip(Text(c.tip));
  SetColours(made, c.hasBackground, c.background, c.hasForeground, c.foreground);
  // Comes after creation because the font is built on the one the new control already has.
  Adjust_Font(c.font, made);
  return made;
}

wxWindow* wxPS_Control(const PSDict* dict, wxWindow* parent, LayoutContext* ctx) {
  DlgLog log;
  DlgControlDesc desc;
  bool ok = Dlg_ReadControl(dict, *ctx, &desc, &log);
  // Reported before the result is looked at, so messages about a rejected description are logged
  // too. ctx must not be null, as it is dereferenced for reading.
  Report(log);
  return ok ? Make_DlgControl(desc, parent) : nullptr;
}

wxSizer* wxPS_Sizer(const PSDict* dict, wxWindow* window, LayoutContext* ctx) {
  DlgLog log;
  DlgReadState st;
  st.dipScale = Dialog_DIPScale(window);
  st.log = &log;
  // The reader works on a copy, so positions and other layout state it changes do not reach the
  // caller. The whole model is read before the first window is made.
  LayoutContext reading = *ctx;
  DlgNode node = Dlg_ReadSizer(dict, &reading, &st);
  Report(log);
  int mask = 0;
  wxSizer* sizer = BuildSizer(node, window, &mask);
  // The only thing handed back through ctx. It is added with OR, so buttons found by earlier calls
  // stay counted.
  ctx->okCancelMask |= mask;
  return sizer;
}

wxWindow* wxPS_Notebook(const PSDict* dict, wxWindow* window, LayoutContext* ctx) {
  DlgLog log;
  DlgReadState st;
  st.dipScale = Dialog_DIPScale(window);
  st.log = &log;
  // Here nothing goes back into ctx: buttons on book pages do not count for the dialog.
  LayoutContext reading = *ctx;
  DlgNode node = Dlg_ReadBook(dict, &reading, &st);
  Report(log);
  return MakeBook(node, window);
}

// ---- The dialog --------------------------------------------------------------------------------

PSDialog::PSDialog(wxWindow* parent, const PSDict* dict, const PSObject& handlerObject, bool forBar) {
  Intern_DialogKeys();
  handler = handlerObject;
  tipGenerator = PS_makenull();
  BindEvents();
  // Noted before parent is replaced by the main frame, because the Made hook is told whether the
  // caller gave a parent.
  const bool parentGiven = parent != nullptr;
  if (!parent) parent = Shell_Frame();
  DlgLog log;
  DlgDialogDesc desc;
  Dlg_ReadDialog(dict, forBar, &desc, &log);
  Dialog_LogLines(log);
  wxString title = Text(desc.title);
  wxFont font(desc.fontPoints, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
              desc.hasFace ? Text(desc.face) : wxString());
  {
    // The font is measured on the screen because the dialog has no window yet, and its base units
    // are needed for the position and size it is created with.
    wxScreenDC dc;
    dc.SetFont(font);
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(kDlg_BaseUnitText, &w, &h);
    bool fallback = false;
    Dlg_DictBaseUnits(w, h, &xBase, &yBase, &fallback);
    if (fallback) Shell_Log("WARNING: PSDialog: ", "adjust base unit to some defaults", 4);
    char text[64];
    snprintf(text, sizeof text, "xBase = %d, yBase=%d", xBase, yBase);
    Shell_Log("INFO: PSDialog: ", text, 2);
  }
  wxPoint pos = wxDefaultPosition;
  if (desc.hasPos) pos = wxPoint(Dlg_DictUnitsX(desc.posX, xBase), Dlg_DictUnitsY(desc.posY, yBase));
  wxSize size = wxDefaultSize;
  if (desc.hasSize) {
    size = wxSize(Dlg_DictUnitsX(desc.sizeW, xBase), Dlg_DictUnitsY(desc.sizeH, yBase));
    // Limits each side to DIALOG_MAX_PIXELS, then raises negative sides to 0, so that -5 does not
    // reach Create, where -1 would mean a default size.
    size.DecToIfSpecified(wxSize(DIALOG_MAX_PIXELS, DIALOG_MAX_PIXELS));
    size.IncTo(wxSize(0, 0));
  }
  // With a visible parent the position is relative to its client area: with that area at (100, 50)
  // on the screen, (20, 30) becomes (120, 80). Otherwise it is taken as a screen position.
  if (desc.hasPos && parent && parent->IsShown()) pos = parent->ClientToScreen(pos);
  popup = desc.popup ? 1 : 0;
  nestGuard = desc.nestGuard;
  hasShowID = desc.hasShowID;
  showID = desc.showID;
  // Made at the default place and then moved: GTK centres a dialog on its parent when it is shown
  // unless the window was moved since its creation.
  if (!Create(parent, wxID_ANY, title, wxDefaultPosition, desc.hasSize ? size : wxDefaultSize, desc.style)) return;
  // Set only once the window exists. After a failed Create the constructor has already returned,
  // with no controls, ids or placement.
  made = true;
  if (PSDialog_Hooks.Made) PSDialog_Hooks.Made(this, false, parentGiven);
  // For a popup the placement by Adjust_Panel takes precedence over a position in the description.
  if (popup) {
    Move(Adjust_Panel(this));
  } else if (desc.hasPos) {
    Move(pos);
  }
  SetColours(this, desc.hasBackground, desc.background, desc.hasForeground, desc.foreground);
  // Set before the controls are made, so that they start from the dialog's font and Adjust_Font
  // changes only what their own description names.
  SetFont(font);
  if (desc.hasIcon) {
    wxImage image;
    if (IconImage(desc.icon, image)) {
      wxIcon icon;
      icon.CopyFromBitmap(wxBitmap(image));
      SetIcon(icon);
    }
  }
  for (const DlgTipPair& pair : desc.tips) staticTips.push_back({pair.id, std::u16string(), pair});
  // Create took the size as that of the whole window; the description means the client area,
  // without title bar and borders.
  if (desc.hasSize) SetClientSize(size);

  LayoutContext ctx{xBase, yBase, 0, 0, 0, 0, 0};
  // Builds the controls with this dialog as parent. The dynamic_cast in MakeBook and
  // Dialog_FromDIP already finds it, since in the constructor's body the object is a PSDialog.
  wxSizer* sizer = wxPS_Sizer(dict, this, &ctx);
  wxWindow* hiddenCancel = nullptr;
  okCancelMask = ctx.okCancelMask;
  bool ok = okCancelMask & 1, cancel = okCancelMask & 2;
  if (ok) affirmativeId = DLG_ID_OK;
  if (cancel) {
    escapeId = DLG_ID_CANCEL;
  } else if (ok) {
    // With OK as the only such button, Esc acts as OK.
    escapeId = DLG_ID_OK;
  } else {
    Shell_Log("WARNING: Dialog has no any OK/Cancel buttons", "", 4);
    // Esc works by pressing the button with the escape id, so one has to exist. It is placed at
    // the far corner of the client area, for a 400x300 size at (400, 300), where it cannot be
    // seen.
    hiddenCancel = new wxButton(this, DLG_ID_CANCEL, "Hidden Cancel", desc.hasSize ? wxPoint(size.x, size.y) : wxDefaultPosition);
    escapeId = DLG_ID_CANCEL;
  }
  SetAffirmativeId(affirmativeId >= 0 ? affirmativeId : wxID_NONE);
  SetEscapeId(escapeId);
  // Fits the window to its layout, so the client size and the window rectangle used below are only
  // right after this step.
  if (sizer) SetSizerAndFit(sizer);
  // Without a Size the default place would lay the button over the layout: it goes just outside
  // the client area, as with a Size.
  if (hiddenCancel && !desc.hasSize) hiddenCancel->Move(wxPoint(GetClientSize().x, GetClientSize().y));

  // A popup keeps the place of the popup placement (step 8), kept inside the screen like a
  // position of its own.
  if (!popup && title.empty()) {
    // An empty title takes precedence over a position in the description.
    CentreOnParent();
  } else if (desc.hasPos || popup) {
    // GetRight is the last column inside the rectangle, hence the + 1 below: displays 1920 and
    // 1280 wide, side by side from 0, give 3199 and a limit of 3200.
    wxRect r = GetRect(), screen = VirtualScreen();
    // The virtual screen as if it started at (0, 0).
    DlgRect fit = Dlg_FitIntoScreen({r.x, r.y, r.width, r.height}, {0, 0, screen.GetRight() + 1, screen.GetBottom() + 1});
    // Only the place is taken from the result; the fitted size is left alone.
    if (fit.x != r.x || fit.y != r.y) Move(fit.x, fit.y);
  } else if (parent && parent->IsShown()) {
    CentreOnParent();
  } else {
    // A hidden parent is no useful reference for the eye, so the screen is used instead.
    CentreOnScreen();
  }
}
