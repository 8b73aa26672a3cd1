// Dialog descriptions as dictionaries: what the start-up script writes to describe a dialog, its
// sizers, books, splitters, collapsible panes and controls, read into a model without a display.
// The windows (psdialog.h: the PSDialog of a dictionary, wxPS_Sizer, wxPS_Notebook, wxPS_Control)
// are made from this model; tests, the fuzz target and the benchmark read it alone.
//
// Every value is read by its type: a key whose value has another type than the one expected is
// absent, without a message, unless a line below says otherwise.  Numbers are bounded on the way
// in: dialog units and device-independent pixels become at most 32767 pixels (NaN gives 0), font
// sizes outside 1..1000 become 10, negative font weights and styles are ignored, grid columns are
// capped by the number of children, nesting stops at DIALOG_MAX_DEPTH and one description reads
// at most DIALOG_MAX_ITEMS children in all, so that a dictionary that holds itself ends.
//
// The model keeps no pointer into the interpreter's memory except the storage of the VRLButton
// pairs (DlgTipPair), which the dialog shares with the script on purpose.  Log lines are kept in
// order in the caller's DlgLog (prefix, text and the level of TNSMessage).  GUI thread only (the
// interpreter's thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pskernel/pskernel.h"
#include "shell/dlgtemplate.h"

// ---- Names -----------------------------------------------------------------------------------

// The name ids of the 69 names of dialogkeys.def, 0 before Intern_DialogKeys.
struct DialogKeyIds {
#define DIALOG_KEY(name) uint32_t name;
#include "shell/dialogkeys.def"
#undef DIALOG_KEY
};
extern DialogKeyIds DialogKeys;
enum { DIALOG_KEY_COUNT = 69 };

// Interns the names on its first call (in the order of dialogkeys.def); later calls do nothing.
void Intern_DialogKeys();
// The names as interned, in their order (tests and tools).
const char* const* DialogKey_Names();

// True when the dictionary has Type with the name Toolbar.
bool Is_ToolbarDict(const PSDict* dict);

// ---- Limits ------------------------------------------------------------------------------------

enum {
  DIALOG_MAX_DEPTH = 64,      // nested sizer, book, splitter and pane descriptions
  DIALOG_MAX_ITEMS = 10000,   // children read for one description, all levels together
  DIALOG_MAX_PIXELS = 32767,  // every converted length, spacer and border
  DIALOG_TIPPAIRS_MAX = 1023, // entries of a dictionary dialog's StaticTipTable
};

// ---- Values --------------------------------------------------------------------------------------

// The entry of key in dict, or null (absent, or a dictionary that cannot be read: dead or
// no-read).
const PSObject* Dlg_Get(const PSDict* dict, uint32_t key);
bool Dlg_Int(const PSDict* dict, uint32_t key, int* value);
// An integer or a real.
bool Dlg_Number(const PSDict* dict, uint32_t key, float* value);
// An 8-bit string's bytes.
bool Dlg_String(const PSDict* dict, uint32_t key, std::string* value);
// A name's id.
bool Dlg_Name(const PSDict* dict, uint32_t key, uint32_t* id);
// A dictionary, or null.
const PSDict* Dlg_Dict(const PSDict* dict, uint32_t key);
// An array or packed array, or null.
const PSObject* Dlg_Array(const PSDict* dict, uint32_t key);
// Style and flag integers: the 32 bits as the GUI library's unsigned bits.
inline long Dlg_Bits(int v) { return static_cast<long>(static_cast<uint32_t>(v)); }

// ---- Units ---------------------------------------------------------------------------------------

// v horizontal dialog units: trunc(xBase x v x 0.25) in single precision; v vertical ones:
// trunc(yBase x v x 0.125).  Saturated at -32767..32767, NaN 0.
int Dlg_DictUnitsX(float v, int xBase);
int Dlg_DictUnitsY(float v, int yBase);
// v device-independent pixels at a display scale (1.0 on this platform, where the GUI library's
// device-independent pixels are the toolkit's logical ones), rounded, saturated as above.
int Dlg_ScaleDIP(int v, double scale);
// A two-element array of numbers (other elements count as 0): true with both; any other length
// or type: false.
bool Dlg_NumberPair(const PSObject* array, float* a, float* b);
// A font size value: an integer as it is, a real truncated, any other type (or null) 10; a size
// outside 1..1000 is 10.
int Dlg_FontPoints(const PSObject* size);

// The Font of a description (nothing when Font is not a dictionary).  weight and style are the
// entries (w mod 3, s mod 3) or -1 when absent, not an integer, or negative.
struct DlgFont {
  bool present = false;
  bool hasName = false;
  std::string name;
  bool hasSize = false;  // Size present, whatever its type
  int points = 10;
  int weight = -1;       // 0 normal, 1 light, 2 bold
  int style = -1;        // 0 upright, 1 italic, 2 slanted
};
DlgFont Dlg_ReadFont(const PSDict* dict);

// Base units from the extent of the 52 letters (kDlg_BaseUnitText): width / 52 and the height.
// fallback is set (and 8, 16 used) when either is below 1.
void Dlg_DictBaseUnits(int width, int height, int* xBase, int* yBase, bool* fallback);

// ---- Layout ----------------------------------------------------------------------------------

// What the builders pass down and change in place: base units, the OK/Cancel mask (bit 0 a
// control with ID 1 made, bit 1 one with ID 2) and the defaults for the children of the sizer
// being built (flags, border in pixels, proportion), and a spare value no builder sets.
struct LayoutContext {
  int32_t xBase, yBase, okCancelMask, flags, border, proportion, spare;
};

// The sizer codes: 0 vertical box, 1 horizontal box, 2 and 3 the same in a labelled frame, 101
// to 200 a grid of k - 100 columns, above 200 a flexible grid of k - 200 columns; 4 to 100, or no
// integer: no sizer.
enum DlgSizerKind { DLGS_NONE, DLGS_VBOX, DLGS_HBOX, DLGS_VSTATIC, DLGS_HSTATIC, DLGS_GRID, DLGS_FLEXGRID };
// The kind of code k and its columns, capped by the children (at least 1).
DlgSizerKind Dlg_SizerKindOf(int k, int children, int* columns);
inline bool Dlg_IsVertical(DlgSizerKind k) { return k == DLGS_VBOX || k == DLGS_VSTATIC; }

// An integer among the children of a sizer: a stretchable spacer of weight n / 1000 (n >= 1000),
// a fixed one of -1000 - n device-independent pixels (n < -1000), of -n dialog units along the
// sizer (-1000 <= n < 0: -n x yBase / 8 vertically, -n x xBase / 4 otherwise), or of n
// device-independent pixels (0 <= n < 1000).  Pixels bounded at 32767.
struct DlgSpacer {
  bool stretch;
  int value;  // the weight, or pixels
};
DlgSpacer Dlg_SpacerOf(int n, bool vertical, int xBase, int yBase, double dipScale);

// The 19 control types and the rest.
enum DlgControlType {
  DLGT_BUTTON, DLGT_STATICTEXT, DLGT_TEXTCTRL, DLGT_CHECKBOX, DLGT_RADIOBUTTON, DLGT_STATICBOX,
  DLGT_VRLBUTTON, DLGT_CHOICE, DLGT_COMBOBOX, DLGT_BITMAPBUTTON, DLGT_STATICBITMAP, DLGT_HYPERLINK,
  DLGT_LISTBOX, DLGT_TREECTRL, DLGT_CONSOLE, DLGT_COMMANDLINK, DLGT_HTMLLISTBOX, DLGT_HTMLWINDOW,
  DLGT_COLOURPICKER,
  DLGT_UNKNOWN,  // a name no row lists: no control
};
DlgControlType Dlg_ControlTypeOf(uint32_t name);

enum { DLG_DEFAULT_BUTTON_STYLE = 0x1000, DLG_STYLE_DIALOG = 0x20001800, DLG_STYLE_SPLITTER = 0x300,
       DLG_STYLE_TREE = 0x809, DLG_STYLE_HYPERLINK = 0x200003, DLG_STYLE_PANEL = 0x280000,
       DLG_STYLE_POPUP = 0x10000000 };

// One control as read (wxPS_Control's common values and its row's keys).
struct DlgControlDesc {
  DlgControlType type = DLGT_UNKNOWN;
  uint32_t typeName = 0;
  int id = -1;                 // as given (1 and 2 are mapped by the sizer)
  std::string label;
  long style = 0;
  bool hasPos = false;
  int x = 0, y = 0;            // pixels
  int w = -1, h = -1;          // pixels, -1 for the default
  bool hasTip = false, hasBackground = false, hasForeground = false;
  std::string tip, background, foreground;
  DlgFont font;
  bool isDefault = false;      // Button with style bit 0x1000 (taken out of the style)
  bool hasIcon = false;
  std::string icon;
  int scaleMode = -1;          // StaticBitmap: 0..3, -1 for a plain picture
  int wrap = -1;               // StaticText: pixels, -1 no wrapping
  std::string url, note;       // HyperLink, CommandLinkButton
  bool hasLoadFile = false, hasLoadPage = false, hasSetPage = false;
  std::string loadFile, loadPage, setPage;
};
// wxPS_Control's reading: true when a control is to be made (the window may still fail), false
// after its line(s).  Only ctx's base units are read.
bool Dlg_ReadControl(const PSDict* dict, const LayoutContext& ctx, DlgControlDesc* out, DlgLog* log);

enum DlgNodeKind { DLGN_SIZER, DLGN_BOOK, DLGN_SPLITTER, DLGN_PANE, DLGN_CONTROL, DLGN_SPACER, DLGN_STRETCH };
enum DlgBookKind { DLGB_NOTEBOOK, DLGB_SIMPLEBOOK, DLGB_CHOICEBOOK, DLGB_LISTBOOK };

// One element of a layout.  A DLGN_SIZER is a sizer description (the dialog, a Sizer child, a
// book page, a splitter side, a pane's content) with its children; it may have no sizer
// (DLGS_NONE), when its windows are made but not laid out.  A book's children are its pages
// (DLGN_SIZER each, label the title); a splitter's the two sides; a pane's its content.
struct DlgNode {
  DlgNodeKind kind = DLGN_SIZER;
  int flags = 0, border = 0, proportion = 0;  // how the element is added to its sizer
  int spacer = 0;                             // DLGN_SPACER pixels, DLGN_STRETCH weight
  // DLGN_SIZER
  DlgSizerKind sizer = DLGS_NONE;
  int columns = 0, gap = 0;
  int growColumn = -1, growProportion = 0;    // a flexible grid's growing column
  std::string label;                          // box label; page title; pane caption
  // DLGN_BOOK, DLGN_SPLITTER, DLGN_PANE; pages: the colours
  DlgBookKind book = DLGB_NOTEBOOK;
  int id = -1;
  long style = 0;
  bool hasPos = false, hasSize = false;
  int x = 0, y = 0, w = -1, h = -1;
  bool hasBackground = false, hasForeground = false;
  std::string background, foreground;
  // DLGN_CONTROL
  DlgControlDesc control;
  std::vector<DlgNode> children;
};

// What one reading of a description needs besides the context.
struct DlgReadState {
  double dipScale = 1.0;
  DlgLog* log = nullptr;
  int depth = 0;
  int items = 0;           // children read so far (all levels)
  bool itemsReported = false;
  bool depthReported = false;  // each bound is logged once per description
};

// wxPS_Sizer's reading of a sizer description (the defaults for its children from ctx).
DlgNode Dlg_ReadSizer(const PSDict* dict, LayoutContext* ctx, DlgReadState* state);
// wxPS_Notebook's reading of a book (Type one of the four book names, else Notebook).
DlgNode Dlg_ReadBook(const PSDict* dict, LayoutContext* ctx, DlgReadState* state);

// A square picture's button: square by its larger side, then at least `least` pixels a side (the
// height of 14 vertical dialog units of its parent).  True when the size changed.
bool Dlg_SquareButtonSize(int* w, int* h, int least);

// ---- The dialog's own keys ---------------------------------------------------------------------

// One VRLButton pair taken into the StaticTipTable: the script's string storage, shared.
struct DlgTipPair {
  int id;              // 1001..2000
  uint8_t* storage;    // the string's first byte: its units are read as 16-bit text
  int units;           // the units the string holds (bytes / 2 for an 8-bit string)
  uint8_t savelevel;   // the string's save level
};

struct DlgDialogDesc {
  long style = DLG_STYLE_DIALOG;
  std::string title;
  int fontPoints = 10;
  bool hasFace = false;
  std::string face;
  bool hasPos = false, hasSize = false;
  float posX = 0, posY = 0, sizeW = 0, sizeH = 0;  // dialog units
  int mode = 0;
  bool popup = false;
  int nestGuard = 0;
  bool hasBackground = false, hasForeground = false, hasIcon = false;
  std::string background, foreground, icon;
  bool hasShowID = false;
  int showID = 0;
  std::vector<DlgTipPair> tips;
};
// The dialog's keys (PSDialog::PSDialog steps 2, 3, 5, 7, 9 and 10).  The VRLButton pairs: an
// accepted pair's first 16-bit unit is set to zero; a pair is refused with the rangecheck line
// when its id is outside 1001..2000, its string holds less than one 16-bit unit or is read-only,
// the table is full, or (forBar: a dialog bar, which outlives the call) the string was made after
// a save.
void Dlg_ReadDialog(const PSDict* dict, bool forBar, DlgDialogDesc* out, DlgLog* log);

// A tip pair's text: its units up to the first zero unit, no further than the string; empty when
// the string's save level is above the current one (its storage went with a restore).
std::u16string Dlg_TipPairText(const DlgTipPair& pair);

// The whole description as the dialog reads it (dialog keys, then the layout with the context of
// step 12), for tests, the fuzz target and the benchmark.  okCancelMask: as the layout left it.
struct DlgDescription {
  DlgDialogDesc dialog;
  DlgNode layout;
  int okCancelMask = 0;
};
void Dlg_ReadDescription(const PSDict* dict, int xBase, int yBase, double dipScale, bool forBar, DlgDescription* out,
                         DlgLog* log);
// Nodes in a layout, the root included (tests, benchmarks).
int Dlg_CountNodes(const DlgNode& node);
