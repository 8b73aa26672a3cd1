// Dialog description dictionaries read into the layout model (dictdialog.h): keys by type,
// defaults, units, spacer and sizer codes, nesting, and the dialog's own keys.
#include "shell/dictdialog.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "pskernel/psdict.h"
#include "pskernel/psvm.h"

// Turns a dialog description, a PostScript dictionary, into a tree of DlgNode plus the dialog's
// own settings. Intern_DialogKeys fills the name ids below, which the lookups use as keys.
// Dlg_ReadDescription reads the dialog's keys, then the layout: Dlg_ReadSizer and ReadItems call
// each other for nested sizers, with books, panes, splitters and controls handled on the way. A
// LayoutContext carries base units, child defaults and the button mask down the tree, while a
// DlgReadState counts items and depth to bound the work. Bad entries are mostly logged and
// skipped, so the rest of the description still yields a tree.
DialogKeyIds DialogKeys{};

namespace {

// Names in the order of dialogkeys.def. Intern_DialogKeys copies their ids as one block, so
// DialogKeyIds has to declare its fields in this same order.
const char* const kKeyNames[] = {
#define DIALOG_KEY(name) #name,
#include "shell/dialogkeys.def"
#undef DIALOG_KEY
};
static_assert(sizeof kKeyNames / sizeof kKeyNames[0] == DIALOG_KEY_COUNT, "69 dialog names");
// The block copy depends on this: the struct must hold nothing but one 32-bit id per name.
static_assert(sizeof(DialogKeyIds) == DIALOG_KEY_COUNT * sizeof(uint32_t), "one id per name");

// A reference to the live table, so ids interned later are seen through K; until then they are 0.
const DialogKeyIds& K = DialogKeys;

constexpr double kMaxPixels = DIALOG_MAX_PIXELS;

// Converting a NaN or an out-of-range double to int is undefined in C++, so both cases are settled
// before the cast.
int Saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v > kMaxPixels) return DIALOG_MAX_PIXELS;
  if (v < -kMaxPixels) return -DIALOG_MAX_PIXELS;
  return static_cast<int>(v);
}

// Takes 64 bits so that callers can multiply first and have the product clipped here instead of
// overflowing.
int Bounded(int64_t v) {
  if (v > DIALOG_MAX_PIXELS) return DIALOG_MAX_PIXELS;
  if (v < -DIALOG_MAX_PIXELS) return -DIALOG_MAX_PIXELS;
  return static_cast<int>(v);
}

void Log(DlgLog* log, const char* prefix, const std::string& text, int level) {
  if (log) log->push_back({prefix, text, level});
}

bool IsArray(const PSObject* o) { return o && (PS_type(o) == PS_ARRAY || PS_type(o) == PS_PACKEDARRAY); }

// A dictionary that is null, without entries, dead or marked unreadable is treated by the lookups
// as having no keys.
bool Readable(const PSDict* d) {
  return d && d->entries && !PS_dictdead(d) && !(d->flags & PS_DICT_NOREAD);
}

const PSDict* AsDict(const PSObject& o) { return PS_type(&o) == PS_DICT && Readable(o.value.dict) ? o.value.dict : nullptr; }

// Built from the length, so bytes after an embedded NUL are kept.
std::string Bytes(const PSObject& o) { return std::string(reinterpret_cast<const char*>(o.value.bytes), o.length); }

// The children's defaults of a sizer description (wxPS_Sizer step 2, wxPS_Notebook step 3).
struct Defaults {
  int flags, border, proportion;
};

// The values an item is added with: its own keys, else the defaults.
Defaults ItemValues(const PSDict* item, const Defaults& d, double scale) {
  Defaults v = d;
  int n;
  // The first integer found wins, Flags before SizerFlags.
  if (Dlg_Int(item, K.Flags, &n) || Dlg_Int(item, K.SizerFlags, &n)) v.flags = n;
  // An item's own border is in DIPs and is scaled here, while the default in d is already in
  // pixels. Border 5 at scale 1.5 gives 7.5, rounded to 8.
  if (Dlg_Int(item, K.Border, &n)) v.border = Dlg_ScaleDIP(n, scale);
  if (Dlg_Int(item, K.Prop, &n)) v.proportion = n;
  if (v.border < 0) v.border = 0;
  return v;
}

void SetDefaults(LayoutContext* ctx, const Defaults& d) {
  ctx->flags = d.flags;
  ctx->border = d.border;
  ctx->proportion = d.proportion;
}

void ReadBoxColours(const PSDict* dict, DlgNode* node) {
  node->hasBackground = Dlg_String(dict, K.BackgroundColor, &node->background);
  node->hasForeground = Dlg_String(dict, K.ForegroundColor, &node->foreground);
}

// The Childs array of a sizer or book, or null after its line.
const PSObject* Children(const PSDict* dict, DlgLog* log) {
  const PSObject* childs = Dlg_Get(dict, K.Childs);
  if (!childs) {
    Log(log, "ERROR: PSDialog_Dict - ", "Childs key missed", 5);
    return nullptr;
  }
  if (!IsArray(childs)) {
    Log(log, "ERROR: PSDialog_Dict - ", "Invalid type of Childs", 5);
    return nullptr;
  }
  return childs;
}

// One more child for this description; false (once logged) past the bound.
bool TakeItem(DlgReadState* st) {
  // Readers call this before looking at an element's type, so spacers and rejected entries use up
  // the bound too. The count runs over the whole description, not per sizer.
  if (st->items < DIALOG_MAX_ITEMS) {
    st->items++;
    return true;
  }
  if (!st->itemsReported) {
    Log(st->log, "ERROR: wxPS_Sizer - ", "too many items in the description - skipped", 5);
    st->itemsReported = true;
  }
  return false;
}

// A nested description LEVELS down (a pane or a splitter and the sizers it holds take two);
// false (logged) at the bound.
bool Descend(DlgReadState* st, int levels = 1) {
  // On success the caller must subtract the same number of levels when it is done; on failure the
  // depth is unchanged and nothing may be subtracted.
  if (st->depth + levels < DIALOG_MAX_DEPTH) {
    st->depth += levels;
    return true;
  }
  if (!st->depthReported) {
    Log(st->log, "ERROR: wxPS_Sizer - ", "descriptions nested too deeply - skipped", 5);
    st->depthReported = true;
  }
  return false;
}

}  // namespace

// ---- Names -------------------------------------------------------------------------------------

void Intern_DialogKeys() {
  // A non-zero Type id marks the table as filled, so the public readers can call this at their
  // start at little cost.
  if (DialogKeys.Type) return;
  uint32_t ids[DIALOG_KEY_COUNT];
  for (int i = 0; i < DIALOG_KEY_COUNT; i++) ids[i] = PS_name(kKeyNames[i], 0);
  memcpy(&DialogKeys, ids, sizeof ids);
}

const char* const* DialogKey_Names() { return kKeyNames; }

bool Is_ToolbarDict(const PSDict* dict) {
  Intern_DialogKeys();
  uint32_t type = 0;
  return Dlg_Name(dict, K.Type, &type) && type == K.Toolbar;
}

// ---- Values ------------------------------------------------------------------------------------

const PSObject* Dlg_Get(const PSDict* dict, uint32_t key) {
  // Key 0 means a name not interned yet and finds nothing.
  if (!Readable(dict) || key == 0) return nullptr;
  int at = PS_known(dict, key);
  // The pointer leads into the dictionary's own entries, so it must not be kept across a change to
  // that dictionary.
  return at >= 0 ? &dict->entries[at].value : nullptr;
}

// Accepts integers and no reals. On false the target keeps its old value, which lets callers
// preset a default or chain several keys with ||.
bool Dlg_Int(const PSDict* dict, uint32_t key, int* value) {
  const PSObject* o = Dlg_Get(dict, key);
  if (!o || PS_type(o) != PS_INTEGER) return false;
  *value = o->value.i;
  return true;
}

bool Dlg_Number(const PSDict* dict, uint32_t key, float* value) {
  const PSObject* o = Dlg_Get(dict, key);
  if (!o) return false;
  // Integers are widened to float, so 12 and 12.0 read the same.
  if (PS_type(o) == PS_INTEGER) {
    *value = static_cast<float>(o->value.i);
  } else if (PS_type(o) == PS_REAL) {
    *value = o->value.r;
  } else {
    return false;
  }
  return true;
}

bool Dlg_String(const PSDict* dict, uint32_t key, std::string* value) {
  const PSObject* o = Dlg_Get(dict, key);
  if (!o || PS_type(o) != PS_STRING) return false;
  *value = Bytes(*o);
  return true;
}

bool Dlg_Name(const PSDict* dict, uint32_t key, uint32_t* id) {
  const PSObject* o = Dlg_Get(dict, key);
  if (!o || PS_type(o) != PS_NAME) return false;
  *id = o->value.u;
  return true;
}

const PSDict* Dlg_Dict(const PSDict* dict, uint32_t key) {
  const PSObject* o = Dlg_Get(dict, key);
  return o ? AsDict(*o) : nullptr;
}

const PSObject* Dlg_Array(const PSDict* dict, uint32_t key) {
  const PSObject* o = Dlg_Get(dict, key);
  return IsArray(o) ? o : nullptr;
}

// ---- Units -------------------------------------------------------------------------------------

int Dlg_DictUnitsX(float v, int xBase) { return Saturate(std::trunc(static_cast<float>(xBase) * v * 0.25f)); }
// Vertical dialog units are eighths of the base height: 3 units at base 13 give 4.875, cut to 4.
// The horizontal twin above uses quarters of the base width.
int Dlg_DictUnitsY(float v, int yBase) { return Saturate(std::trunc(static_cast<float>(yBase) * v * 0.125f)); }

int Dlg_ScaleDIP(int v, double scale) {
  // Written as a negated comparison so that NaN is caught along with zero and negative scales;
  // each of these, and infinity, counts as 1.0.
  if (!(scale > 0) || std::isinf(scale)) scale = 1.0;
  return Saturate(std::round(static_cast<double>(v) * scale));
}

bool Dlg_NumberPair(const PSObject* array, float* a, float* b) {
  // Anything but an array of exactly two elements fails and leaves both outputs alone.
  if (!IsArray(array) || array->length != 2) return false;
  float v[2];
  for (int i = 0; i < 2; i++) {
    const PSObject& e = array->value.elements[i];
    // An element that is no number reads as 0 and doesn't fail the pair.
    v[i] = PS_type(&e) == PS_INTEGER ? static_cast<float>(e.value.i) : PS_type(&e) == PS_REAL ? e.value.r : 0.0f;
  }
  *a = v[0];
  *b = v[1];
  return true;
}

int Dlg_FontPoints(const PSObject* size) {
  double points = 10;
  if (size && PS_type(size) == PS_INTEGER) points = size->value.i;
  // NaN becomes 0 here so that the range test below turns it into the default.
  if (size && PS_type(size) == PS_REAL) points = std::isnan(size->value.r) ? 0 : std::trunc(size->value.r);
  // Sizes are whole points from 1 to 1000, anything else gives 10: 12.9 becomes 12, while 0.5 is
  // cut to 0 and so becomes 10.
  return points >= 1 && points <= 1000 ? static_cast<int>(points) : 10;
}

DlgFont Dlg_ReadFont(const PSDict* dict) {
  Intern_DialogKeys();
  DlgFont f;
  const PSDict* font = Dlg_Dict(dict, K.Font);
  if (!font) return f;
  f.present = true;
  f.hasName = Dlg_String(font, K.Name, &f.name);
  if (const PSObject* size = Dlg_Get(font, K.Size)) {
    // Set whenever the key exists, even if its value was unusable and points fell back to 10.
    f.hasSize = true;
    f.points = Dlg_FontPoints(size);
  }
  int n;
  // Values wrap into 0 to 2, so 4 reads as 1; a negative one keeps the default.
  if (Dlg_Int(font, K.Weight, &n) && n >= 0) f.weight = n % 3;
  if (Dlg_Int(font, K.Style, &n) && n >= 0) f.style = n % 3;
  return f;
}

void Dlg_DictBaseUnits(int width, int height, int* xBase, int* yBase, bool* fallback) {
  Dlg_BaseUnits(width, height, xBase, yBase, fallback);
}

// ---- Layout codes ------------------------------------------------------------------------------

DlgSizerKind Dlg_SizerKindOf(int k, int children, int* columns) {
  *columns = 0;
  DlgSizerKind kind;
  int n = 0;
  // Codes 0 to 3 are boxes, 101 to 200 grids and above 200 flexible grids, with the column count
  // as the offset. So 103 is a grid of 3 columns and 205 a flexible grid of 5; 4 to 100 and
  // negatives give DLGS_NONE.
  if (k == 0) {
    kind = DLGS_VBOX;
  } else if (k == 1) {
    kind = DLGS_HBOX;
  } else if (k == 2) {
    kind = DLGS_VSTATIC;
  } else if (k == 3) {
    kind = DLGS_HSTATIC;
  } else if (k > 100 && k <= 200) {
    kind = DLGS_GRID;
    n = k - 100;
  } else if (k > 200) {
    kind = DLGS_FLEXGRID;
    n = k - 200;
  } else {
    return DLGS_NONE;
  }
  if (kind == DLGS_GRID || kind == DLGS_FLEXGRID) {
    // No more columns than children, but at least one: code 103 with 2 children gives 2 columns.
    int cap = children < 1 ? 1 : children;
    *columns = n < cap ? n : cap;
  }
  return kind;
}

DlgSpacer Dlg_SpacerOf(int n, bool vertical, int xBase, int yBase, double dipScale) {
  // Widened first, because negating the smallest int would overflow.
  int64_t v = n;
  // From 1000 up the entry is a stretch whose proportion is the thousands: 2500 gives 2.
  if (v >= 1000) return {true, static_cast<int>(v / 1000)};
  // Below -1000 the rest is a size in DIPs: -1012 means 12, then scaled.
  if (v < -1000) return {false, Bounded(Dlg_ScaleDIP(Bounded(-1000 - v), dipScale))};
  // From -1 to -1000 the size is in dialog units along the sizer's direction: -8 in a vertical
  // sizer with base 16 gives 16 pixels. The values 0 to 999 left for the last line are DIPs.
  if (v < 0) return {false, Bounded(vertical ? -v * yBase / 8 : -v * xBase / 4)};
  return {false, Dlg_ScaleDIP(static_cast<int>(v), dipScale)};
}

DlgControlType Dlg_ControlTypeOf(uint32_t name) {
  // Built on each call because the ids are known only at run time, after interning.
  const struct {
    uint32_t id;
    DlgControlType type;
  } rows[] = {
      {K.Button, DLGT_BUTTON},           {K.StaticText, DLGT_STATICTEXT},
      {K.TextCtrl, DLGT_TEXTCTRL},       {K.CheckBox, DLGT_CHECKBOX},
      {K.RadioButton, DLGT_RADIOBUTTON}, {K.StaticBox, DLGT_STATICBOX},
      {K.VRLButton, DLGT_VRLBUTTON},     {K.Choice, DLGT_CHOICE},
      {K.ComboBox, DLGT_COMBOBOX},       {K.BitmapButton, DLGT_BITMAPBUTTON},
      {K.StaticBitmap, DLGT_STATICBITMAP}, {K.HyperLink, DLGT_HYPERLINK},
      {K.ListBox, DLGT_LISTBOX},         {K.TreeCtrl, DLGT_TREECTRL},
      {K.Console, DLGT_CONSOLE},         {K.CommandLinkButton, DLGT_COMMANDLINK},
      {K.HtmlListBox, DLGT_HTMLLISTBOX}, {K.HtmlWindow, DLGT_HTMLWINDOW},
      {K.ColourPicker, DLGT_COLOURPICKER},
  };
  // Without this test a 0 would match the first row whose id was not interned.
  if (name == 0) return DLGT_UNKNOWN;
  for (const auto& r : rows)
    if (r.id == name) return r.type;
  return DLGT_UNKNOWN;
}

// ---- Controls ----------------------------------------------------------------------------------

bool Dlg_ReadControl(const PSDict* dict, const LayoutContext& ctx, DlgControlDesc* out, DlgLog* log) {
  // Fills out and returns true, or returns false when the caller must drop the control. After a
  // false, out may be partly filled.
  Intern_DialogKeys();
  *out = DlgControlDesc();
  const PSObject* type = Dlg_Get(dict, K.Type);
  if (!type) {
    Log(log, "ERROR: wxPS_Control - ", "control of unknown type - skipped", 5);
    return false;
  }
  if (PS_type(type) != PS_NAME) {
    Log(log, "ERROR: wxPS_Control - ", "control of invalid type - skipped", 5);
    return false;
  }
  DlgControlDesc& c = *out;
  c.typeName = type->value.u;
  c.type = Dlg_ControlTypeOf(c.typeName);
  Dlg_Int(dict, K.ID, &c.id);
  Dlg_String(dict, K.Label, &c.label);
  int style;
  // Remembered apart from the value, since some types below apply their own default style when the
  // key is absent, while an explicit 0 has to stay 0.
  bool hasStyle = Dlg_Int(dict, K.Style, &style);
  c.style = hasStyle ? Dlg_Bits(style) : 0;
  float a, b;
  if (Dlg_NumberPair(Dlg_Get(dict, K.Pos), &a, &b)) {
    c.hasPos = true;
    c.x = Dlg_DictUnitsX(a, ctx.xBase);
    c.y = Dlg_DictUnitsY(b, ctx.yBase);
  }
  if (Dlg_NumberPair(Dlg_Get(dict, K.Size), &a, &b)) {
    int w = Dlg_DictUnitsX(a, ctx.xBase), h = Dlg_DictUnitsY(b, ctx.yBase);
    // Zero or negative sides become -1, so {40 0} gives a width and leaves the height at -1.
    c.w = w > 0 ? w : -1;
    c.h = h > 0 ? h : -1;
  }
  c.hasTip = Dlg_String(dict, K.Tip, &c.tip);
  c.hasBackground = Dlg_String(dict, K.BackgroundColor, &c.background);
  c.hasForeground = Dlg_String(dict, K.ForegroundColor, &c.foreground);
  c.font = Dlg_ReadFont(dict);
  c.hasIcon = Dlg_String(dict, K.Icon, &c.icon);
  const char* typeText = PS_namestring(c.typeName);
  switch (c.type) {
    case DLGT_BUTTON:
      // The default-button bit is taken out of the style and carried in isDefault instead.
      if (c.style & DLG_DEFAULT_BUTTON_STYLE) {
        c.style &= ~static_cast<long>(DLG_DEFAULT_BUTTON_STYLE);
        c.isDefault = true;
      }
      break;
    case DLGT_STATICTEXT: {
      int w;
      // Wrap is a width in horizontal dialog units: 200 at base 8 gives 400 pixels. The product is
      // formed in 64 bits and then clipped.
      if (Dlg_Int(dict, K.Wrap, &w)) c.wrap = Bounded(static_cast<int64_t>(w) * ctx.xBase / 4);
      break;
    }
    case DLGT_BITMAPBUTTON:
      // The icon is mandatory for this type, so its absence rejects the control.
      if (!c.hasIcon) {
        Log(log, "ERROR: wxPS_Control - ", "Icon is undefined in BitmapButton", 5);
        return false;
      }
      break;
    case DLGT_STATICBITMAP: {
      if (!c.hasIcon) {
        Log(log, "ERROR: wxPS_Control - ", "Icon is undefined in StaticBitmap", 5);
        return false;
      }
      int m;
      // Brings every integer into 0 to 3, negatives included: 5 gives 1 and -1 gives 3, where a
      // single % would leave -1.
      if (Dlg_Int(dict, K.ScaleMode, &m)) c.scaleMode = ((m % 4) + 4) % 4;
      break;
    }
    case DLGT_HYPERLINK:
      // A link without a Url string is rejected outright.
      if (!Dlg_String(dict, K.Url, &c.url)) {
        Log(log, "ERROR: wxPS_Control - ", "HyperLink has no 'Url' - skipped", 5);
        return false;
      }
      if (!hasStyle) c.style = DLG_STYLE_HYPERLINK;
      break;
    case DLGT_TREECTRL:
      if (!hasStyle) c.style = DLG_STYLE_TREE;
      break;
    case DLGT_COMMANDLINK:
      Dlg_String(dict, K.Note, &c.note);
      break;
    case DLGT_HTMLWINDOW:
      // None of the three sources is required; the flags tell the window's builder which keys were
      // strings, an empty one included.
      c.hasLoadFile = Dlg_String(dict, K.LoadFile, &c.loadFile);
      c.hasLoadPage = Dlg_String(dict, K.LoadPage, &c.loadPage);
      c.hasSetPage = Dlg_String(dict, K.SetPage, &c.setPage);
      break;
    case DLGT_UNKNOWN:
      Log(log, "ERROR: Ignored Toolbar element of class ", typeText, 5);
      Log(log, "ERROR: Not created control of type: ", typeText, 5);
      return false;
    default:
      break;
  }
  return true;
}

// ---- Sizers, books, splitters and panes --------------------------------------------------------

namespace {

// Declared ahead because Dlg_ReadSizer and ReadItems call each other.
void ReadItems(const PSDict* dict, const PSObject* childs, DlgNode* node, LayoutContext* ctx, DlgReadState* st);

}  // namespace

// Reads one sizer level and everything below it. It overwrites the defaults in ctx and doesn't
// restore them, so a caller that still needs its own must save them first.
DlgNode Dlg_ReadSizer(const PSDict* dict, LayoutContext* ctx, DlgReadState* st) {
  Intern_DialogKeys();
  DlgNode node;
  node.kind = DLGN_SIZER;
  Dlg_String(dict, K.Label, &node.label);
  ReadBoxColours(dict, &node);
  Defaults d{ctx->flags, ctx->border, ctx->proportion};
  int n;
  // The child keys win over the sizer's own, and a key that is missing or no integer passes the
  // turn to the next. With none of them the value inherited through ctx stays.
  if (Dlg_Int(dict, K.ChildFlags, &n) || Dlg_Int(dict, K.SizerFlags, &n) || Dlg_Int(dict, K.Flags, &n)) d.flags = n;
  if (Dlg_Int(dict, K.ChildBorder, &n) || Dlg_Int(dict, K.Border, &n)) d.border = Dlg_ScaleDIP(n, st->dipScale);
  if (Dlg_Int(dict, K.ChildProp, &n) || Dlg_Int(dict, K.Prop, &n)) d.proportion = n;
  if (d.border < 0) d.border = 0;
  // The children's defaults for this level (the items read them from ctx).
  SetDefaults(ctx, d);
  const PSObject* childs = Dlg_Get(dict, K.Childs);
  // Counted before Childs is checked, since the column limit needs it; spacers and entries skipped
  // later count as well. A missing or wrong array gives 0.
  int count = IsArray(childs) ? childs->length : 0;
  int k;
  if (Dlg_Int(dict, K.Sizer, &k)) node.sizer = Dlg_SizerKindOf(k, count, &node.columns);
  // Grids use the children's border also as the gap between cells.
  if (node.sizer == DLGS_GRID || node.sizer == DLGS_FLEXGRID) node.gap = d.border;
  // For a flexible grid Pos is an integer, the column that grows. With 3 columns 0 to 2 are taken
  // and 3 is ignored, so the test must come after the columns are known.
  if (node.sizer == DLGS_FLEXGRID && Dlg_Int(dict, K.Pos, &n) && n >= 0 && n < node.columns) {
    node.growColumn = n;
    node.growProportion = d.proportion;
  }
  childs = Children(dict, st->log);
  // Children has logged the reason; the sizer is returned without children, not dropped.
  if (!childs) return node;
  ReadItems(dict, childs, &node, ctx, st);
  return node;
}

DlgNode Dlg_ReadBook(const PSDict* dict, LayoutContext* ctx, DlgReadState* st) {
  Intern_DialogKeys();
  DlgNode node;
  node.kind = DLGN_BOOK;
  uint32_t type = 0;
  Dlg_Name(dict, K.Type, &type);
  // Any other type name, or none, is read as a notebook.
  node.book = type == K.Simplebook ? DLGB_SIMPLEBOOK
              : type == K.Choicebook ? DLGB_CHOICEBOOK
              : type == K.Listbook   ? DLGB_LISTBOOK
                                     : DLGB_NOTEBOOK;
  Dlg_Int(dict, K.ID, &node.id);
  int n;
  if (Dlg_Int(dict, K.Style, &n)) node.style = Dlg_Bits(n);
  float a, b;
  if (Dlg_NumberPair(Dlg_Get(dict, K.Pos), &a, &b)) {
    node.hasPos = true;
    node.x = Dlg_DictUnitsX(a, ctx->xBase);
    node.y = Dlg_DictUnitsY(b, ctx->yBase);
  }
  if (Dlg_NumberPair(Dlg_Get(dict, K.Size), &a, &b)) {
    node.hasSize = true;
    int w = Dlg_DictUnitsX(a, ctx->xBase), h = Dlg_DictUnitsY(b, ctx->yBase);
    node.w = w > 0 ? w : -1;
    node.h = h > 0 ? h : -1;
  }
  ReadBoxColours(dict, &node);
  Defaults d{ctx->flags, ctx->border, ctx->proportion};
  // Unlike a sizer, a book takes page defaults from the Child keys alone; its own Flags, Border
  // and Prop have been used by ReadItems to place the book itself.
  if (Dlg_Int(dict, K.ChildFlags, &n)) d.flags = n;
  if (Dlg_Int(dict, K.ChildBorder, &n)) d.border = Dlg_ScaleDIP(n, st->dipScale);
  if (Dlg_Int(dict, K.ChildProp, &n)) d.proportion = n;
  if (d.border < 0) d.border = 0;
  const PSObject* childs = Children(dict, st->log);
  if (!childs) return node;
  for (int i = 0; i < childs->length; i++) {
    const PSObject& e = childs->value.elements[i];
    // The item bound ends the loop, whereas a page nested too deeply is skipped on its own below.
    if (!TakeItem(st)) break;
    const PSDict* page = AsDict(e);
    if (!page) {
      Log(st->log, "WARNING: wxPS_Notebook - ", "skip item of invalid type", 4);
      continue;
    }
    if (!Descend(st)) continue;
    // Each page starts from the same defaults, as Dlg_ReadSizer changes ctx. The restore also
    // discards button bits found inside the page, so ids 1 and 2 there don't reach the dialog's
    // mask.
    LayoutContext saved = *ctx;
    SetDefaults(ctx, d);
    node.children.push_back(Dlg_ReadSizer(page, ctx, st));
    *ctx = saved;
    st->depth--;
  }
  return node;
}

namespace {

void ReadItems(const PSDict*, const PSObject* childs, DlgNode* node, LayoutContext* ctx, DlgReadState* st) {
  // Copied on entry and used for every item, so what nested readers do to ctx doesn't alter the
  // values of later siblings.
  Defaults d{ctx->flags, ctx->border, ctx->proportion};
  bool vertical = Dlg_IsVertical(node->sizer);
  for (int i = 0; i < childs->length; i++) {
    const PSObject& e = childs->value.elements[i];
    if (!TakeItem(st)) break;
    if (PS_type(&e) == PS_INTEGER) {
      // A number has no meaning as a spacer without a known sizer kind, so it is passed over
      // silently.
      if (node->sizer == DLGS_NONE) continue;
      DlgSpacer s = Dlg_SpacerOf(e.value.i, vertical, ctx->xBase, ctx->yBase, st->dipScale);
      DlgNode spacer;
      spacer.kind = s.stretch ? DLGN_STRETCH : DLGN_SPACER;
      spacer.spacer = s.value;
      node->children.push_back(std::move(spacer));
      continue;
    }
    const PSDict* item = AsDict(e);
    if (!item) {
      Log(st->log, "WARNING: wxPS_Sizer - ", "skip item of invalid type", 4);
      continue;
    }
    const PSObject* type = Dlg_Get(item, K.Type);
    if (!type) {
      Log(st->log, "ERROR: wxPS_Sizer - ", "child of unknown type - skipped", 5);
      continue;
    }
    // A null Type leaves an item out on purpose, without a log line.
    if (PS_type(type) == PS_NULL) continue;
    if (PS_type(type) != PS_NAME) {
      Log(st->log, "ERROR: wxPS_Sizer - ", "child of unknown type* - skipped", 5);
      continue;
    }
    uint32_t t = type->value.u;
    // These serve twice: as the defaults handed down to a nested description and as the values the
    // child itself is added with.
    Defaults v = ItemValues(item, d, st->dipScale);
    DlgNode child;
    if (t == K.Sizer) {
      if (!Descend(st)) continue;
      LayoutContext saved = *ctx;
      SetDefaults(ctx, v);
      child = Dlg_ReadSizer(item, ctx, st);
      // The mask and spare are carried out of the nested sizer before the rest of ctx is put back,
      // so a button with id 1 deep inside still counts for the dialog.
      int mask = ctx->okCancelMask, spare = ctx->spare;
      *ctx = saved;
      ctx->okCancelMask = mask;
      ctx->spare = spare;
      st->depth--;
    } else if (t == K.Notebook || t == K.Simplebook || t == K.Choicebook || t == K.Listbook) {
      if (!Descend(st)) continue;
      LayoutContext saved = *ctx;
      SetDefaults(ctx, v);
      child = Dlg_ReadBook(item, ctx, st);
      *ctx = saved;
      st->depth--;
    } else if (t == K.CollapsiblePane) {
      // Two levels, one for the pane and one for the sizer it holds, read from the same
      // dictionary.
      if (!Descend(st, 2)) continue;
      child.kind = DLGN_PANE;
      Dlg_Int(item, K.ID, &child.id);
      Dlg_String(item, K.Label, &child.label);
      child.style = DLG_STYLE_PANEL;
      // The pane's defaults stay for the siblings that follow it.
      SetDefaults(ctx, v);
      // No copy of ctx is put back after this call, so button bits set inside the pane remain in
      // the mask.
      child.children.push_back(Dlg_ReadSizer(item, ctx, st));
      st->depth -= 2;
    } else if (t == K.SplitterWindow) {
      const PSDict* left = Dlg_Dict(item, K.Left);
      const PSDict* right = Dlg_Dict(item, K.Right);
      // A splitter needs both sides. This is tested before Descend so that skipping it leaves the
      // depth count balanced.
      if (!left || !right) continue;
      if (!Descend(st, 2)) continue;
      child.kind = DLGN_SPLITTER;
      Dlg_Int(item, K.ID, &child.id);
      int n;
      child.style = Dlg_Int(item, K.Style, &n) ? Dlg_Bits(n) : static_cast<long>(DLG_STYLE_SPLITTER);
      LayoutContext saved = *ctx;
      SetDefaults(ctx, v);
      child.children.push_back(Dlg_ReadSizer(left, ctx, st));
      // Set again because reading the left side has left that side's own defaults in ctx.
      SetDefaults(ctx, v);
      child.children.push_back(Dlg_ReadSizer(right, ctx, st));
      *ctx = saved;
      st->depth -= 2;
    } else {
      child.kind = DLGN_CONTROL;
      // A rejected control has already been logged and adds no node.
      if (!Dlg_ReadControl(item, *ctx, &child.control, st->log)) continue;
      // Id 1 sets bit 1 and id 2 sets bit 2, so a layout with both ends with mask 3.
      if (child.control.id == 1) ctx->okCancelMask |= 1;
      if (child.control.id == 2) ctx->okCancelMask |= 2;
    }
    child.flags = v.flags;
    child.border = v.border;
    child.proportion = v.proportion;
    node->children.push_back(std::move(child));
  }
}

}  // namespace

// Makes both sides the largest of width, height and least, and tells whether anything changed: 20
// by 14 with least 24 becomes 24 by 24 and gives true, a second call gives false.
bool Dlg_SquareButtonSize(int* w, int* h, int least) {
  int side = *w > *h ? *w : *h;
  if (side < least) side = least;
  bool changed = side != *w || side != *h;
  *w = *h = side;
  return changed;
}

// ---- The dialog's own keys ---------------------------------------------------------------------

void Dlg_ReadDialog(const PSDict* dict, bool forBar, DlgDialogDesc* out, DlgLog* log) {
  Intern_DialogKeys();
  *out = DlgDialogDesc();
  DlgDialogDesc& d = *out;
  int n;
  if (Dlg_Int(dict, K.Style, &n)) d.style = Dlg_Bits(n);
  Dlg_String(dict, K.Label, &d.title);
  if (const PSDict* font = Dlg_Dict(dict, K.Font)) {
    // With no Size in the font dictionary Dlg_FontPoints gets null and answers 10.
    d.fontPoints = Dlg_FontPoints(Dlg_Get(font, K.Size));
    d.hasFace = Dlg_String(font, K.Name, &d.face);
  }
  // Position and size stay as raw numbers here; unlike those of controls they aren't converted to
  // pixels.
  d.hasPos = Dlg_NumberPair(Dlg_Get(dict, K.Pos), &d.posX, &d.posY);
  d.hasSize = Dlg_NumberPair(Dlg_Get(dict, K.Size), &d.sizeW, &d.sizeH);
  if (Dlg_Int(dict, K.Mode, &d.mode)) {
    // Mode is a bit set, so 3 turns on both effects. Bit 1 replaces the style outright and
    // therefore has to come after Style is read.
    if (d.mode & 1) {
      d.popup = true;
      d.style = DLG_STYLE_POPUP;
    }
    if (d.mode & 2) d.nestGuard = 1;
  }
  d.hasBackground = Dlg_String(dict, K.BackgroundColor, &d.background);
  d.hasForeground = Dlg_String(dict, K.ForegroundColor, &d.foreground);
  d.hasIcon = Dlg_String(dict, K.Icon, &d.icon);
  d.hasShowID = Dlg_Int(dict, K.ShowID, &d.showID);

  // At dialog level this key holds an array of pairs, an integer id followed by a string.
  const PSObject* pairs = Dlg_Array(dict, K.VRLButton);
  if (!pairs || pairs->length < 2) return;
  int lastId = 0;
  char text[64];
  // An odd last element has no partner and is ignored: length 5 gives the pairs at 0 and 2.
  for (int k = 0; 2 * k + 1 < pairs->length; k++) {
    const PSObject& id = pairs->value.elements[2 * k];
    const PSObject& s = pairs->value.elements[2 * k + 1];
    int st = PS_type(&s);
    if (PS_type(&id) != PS_INTEGER || (st != PS_STRING && st != PS_UNICODESTRING)) {
      snprintf(text, sizeof text, "Tip[%d] = %d\n", 2 * k, lastId);
      Log(log, "WARNING: PSDialog: Font/VRLButton typecheck: ", text, 3);
      continue;
    }
    lastId = id.value.i;
    // The text is counted in 16-bit units; a byte string of 9 bytes holds 4, its last byte unused.
    int units = st == PS_STRING ? s.length / 2 : static_cast<int>(s.length);
    // An accepted pair has an id from 1001 to 2000 and a writable string of at least one unit,
    // with room left in the list. For a bar the string must also be of save level 0.
    bool refused = id.value.i < 1001 || id.value.i > 2000 || units < 1 || (s.tag & PS_NOWRITE) ||
                   (forBar && s.savelevel != 0) || static_cast<int>(d.tips.size()) >= DIALOG_TIPPAIRS_MAX;
    if (refused) {
      snprintf(text, sizeof text, "Tip[%d] = %d\n", 2 * k, id.value.i);
      Log(log, "WARNING: PSDialog: Font/VRLButton rangecheck: ", text, 3);
      continue;
    }
    snprintf(text, sizeof text, "Items=%d, ID=%d;\n", static_cast<int>(d.tips.size()), id.value.i);
    Log(log, "INFO: PSDialog: Font/VRLButton: ", text, 2);
    // Points into the interpreter's own string, not a copy, so what is later written to that
    // string shows up as the tip's text.
    uint8_t* storage = st == PS_STRING ? s.value.bytes : reinterpret_cast<uint8_t*>(s.value.units);
    // Empties the text by zeroing its first unit; the check for at least one unit guarantees these
    // two bytes exist.
    storage[0] = 0;
    storage[1] = 0;
    d.tips.push_back({id.value.i, storage, units, s.savelevel});
  }
}

std::u16string Dlg_TipPairText(const DlgTipPair& pair) {
  std::u16string text;
  // A string made at a deeper save level than the current one may have been released by a restore,
  // so its memory isn't read.
  if (!pair.storage || pair.savelevel > PS_currentlevel()) return text;
  for (int i = 0; i < pair.units; i++) {
    uint16_t u;
    // Copied bytewise because a byte string needn't be aligned for 16-bit reads.
    memcpy(&u, pair.storage + 2 * i, 2);
    // The text ends at the first zero unit or, failing that, at the full length of the string.
    if (u == 0) break;
    text += static_cast<char16_t>(u);
  }
  return text;
}

void Dlg_ReadDescription(const PSDict* dict, int xBase, int yBase, double dipScale, bool forBar, DlgDescription* out,
                         DlgLog* log) {
  Dlg_ReadDialog(dict, forBar, &out->dialog, log);
  // The root starts with flags, border, proportion and button mask at zero; the dictionary's own
  // keys then set the defaults for its children.
  LayoutContext ctx{xBase, yBase, 0, 0, 0, 0, 0};
  DlgReadState st;
  st.dipScale = dipScale;
  st.log = log;
  out->layout = Dlg_ReadSizer(dict, &ctx, &st);
  // Complete only now, since the controls set their bits while the tree is read.
  out->okCancelMask = ctx.okCancelMask;
}

// Counts the node itself and all its descendants, so a leaf gives 1 and a sizer with two controls
// gives 3. The recursion goes as deep as the tree.
int Dlg_CountNodes(const DlgNode& node) {
  int n = 1;
  for (const DlgNode& c : node.children) n += Dlg_CountNodes(c);
  return n;
}
