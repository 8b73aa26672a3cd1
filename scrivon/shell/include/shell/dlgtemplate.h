// Binary dialog templates (the DLGTEMPLATE and DLGTEMPLATEEX layouts that resource compilers
// write) as the start-up script keeps them in strings: the header and item readers, the narrowing
// of their UTF-16 texts to bytes, dialog units, the placement rules and the table that says which
// control an item becomes.  No display, no interpreter: the dialog builder, dialogresourceforall,
// the tests and the fuzz targets share it.
//
// Every reader is bounded by the template's length: a header, an item or a string that runs past
// the end stops the reading with a log line (kept in the caller's DlgLog) and what was read so
// far; an item count beyond the data is cut.  Strings in the records point into the template,
// which must stay unchanged while they are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One log line for the message store: prefix, text and level as TNSMessage takes them.
struct DlgLogLine {
  std::string prefix, text;
  int level;
};
using DlgLog = std::vector<DlgLogLine>;

// A sz_Or_Ord field: absent (no units, ordinal -1), an ordinal (0xFFFF form), or a zero-terminated
// UTF-16 string inside the template (little-endian, not necessarily aligned).
struct DlgText {
  const uint8_t* units = nullptr;  // the first unit, or null
  int count = 0;                   // units before the terminator
  int ordinal = -1;                // the ordinal of the 0xFFFF form, else -1
  bool IsString() const { return units != nullptr; }
  std::u16string Text() const;
};

enum : uint32_t {
  DLG_WS_POPUP = 0x80000000u,
  DLG_WS_CHILD = 0x40000000u,
  DLG_WS_CAPTION = 0x00C00000u,
  DLG_WS_BORDER = 0x00800000u,
  DLG_WS_GROUP = 0x00020000u,
  DLG_DS_SETFONT = 0x40u,
  DLG_DS_LOCALEDIT = 0x20u,
  DLG_DS_CENTER = 0x0800u,
};

// The parsed header.  pointSize is 0 without DS_SETFONT; 0x7FFF (no typeface follows) as read.
struct DlgHeader {
  uint32_t style = 0, exStyle = 0, helpId = 0;
  int itemCount = 0;  // as the template says (the readers cut it to the data)
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  DlgText menu, cls, title;
  bool defaultClass = false;  // the class field was 0: "DIALOGCLASS"
  int pointSize = 0, weight = 0, italic = 0, charset = 0;
  DlgText typeface;
  bool extended = false;
};

// The parsed item.  id: 0xFFFF (also as the u32 of an extended item) is -1; otherwise as stored.
struct DlgItem {
  uint32_t style = 0, exStyle = 0, helpId = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  int32_t id = 0;
  DlgText cls;
  const char* builtinClass = nullptr;  // the name of an ordinal 0x80..0x85, else null
  DlgText title;
  const uint8_t* extra = nullptr;      // extra data inside the template, or null
  int extraLength = 0;
};

// The header: the offset of the first item, or 0 when the header runs past the end (logged).
size_t Parse_DlgHeader(const uint8_t* t, size_t length, DlgHeader* header, DlgLog* log);
// The item at offset `at`: the offset of the next item, or 0 when the item runs past the end
// (logged).  An unknown built-in class ordinal logs "ERROR: " "Unknown built-in class" (1).
size_t Parse_DlgItem(const uint8_t* t, size_t length, size_t at, DlgItem* item, bool extended, DlgLog* log);

// Header and items together: false when the header is unreadable; the items that could be read
// otherwise (a cut list is logged).
struct DlgTemplate {
  DlgHeader header;
  std::vector<DlgItem> items;
};
bool Parse_DlgTemplate(const uint8_t* t, size_t length, DlgTemplate* out, DlgLog* log);

// The narrowing rule: each unit above 255 gives its high byte and then its low byte unless that
// is 0; a unit up to 255 gives one byte.  Writes at most capacity - 1 bytes and a zero byte
// (capacity 0: nothing); answers the bytes written before the zero byte.
size_t Wide2Bytes(char* destination, size_t capacity, const uint8_t* units, size_t count);
std::string Wide2Bytes(const DlgText& text);  // the same, as a string (ordinals: "")

// ---- Dialog units and fonts ------------------------------------------------------------------

// v dialog units in pixels: v x xBase / 4 (horizontal) or v x yBase / 8 (vertical), truncated
// toward zero, saturated at -32767..32767.
int Dlg_UnitsX(int v, int xBase);
int Dlg_UnitsY(int v, int yBase);
// The 52 letters whose extent gives the base units.
extern const char kDlg_BaseUnitText[];
// The base units from the extent of those letters: width / 52 and the height, or 8 and 16 when
// either is below 1 (fallback set).
void Dlg_BaseUnits(int width, int height, int* xBase, int* yBase, bool* fallback);
// The dialog font's point size: 10 without DS_SETFONT, for 0x7FFF (the default font) and outside
// 1..1000; the header's otherwise.  hasFace: a typeface comes with it.
int Dlg_PointSize(const DlgHeader& header, bool* hasFace);

// ---- Ids and styles --------------------------------------------------------------------------

enum { DLG_ID_OK = 5100, DLG_ID_CANCEL = 5101 };
// 1 and 2 as the GUI library's OK and Cancel ids; others unchanged.
int Dlg_MapId(int id);
// Back: 5100 and 5101 as 1 and 2.
int Dlg_UnmapId(int id);
// WS_POPUP without one of the caption bits and without DS_CENTER: a popup panel.
bool Dlg_IsPopup(uint32_t style);

// What an item becomes (the class table of the builder, in its order).
enum DlgControl {
  DLGC_NOTHING,       // no control (a "WX:Buttons" item, an ignored static or button type)
  DLGC_TABCONTROL,    // "SysTabControl32": a static box and a read-only combo box
  DLGC_NOTEBOOK,      // "WX:NoteBook"
  DLGC_PAGE,          // "WX:Page" (the builder decides with its notebook)
  DLGC_STATICTIP,     // "Static" 1001..2000: a tooltip for id - 1000, no control
  DLGC_ICON,          // "Static" SS_ICON
  DLGC_STATICTEXT,    // "Static" SS_LEFT, SS_CENTER, SS_RIGHT, SS_LEFTNOWORDWRAP
  DLGC_READONLYFIELD, // "VRL:Static"
  DLGC_EDITLABEL,     // "Edit" read-only single-line: a static text
  DLGC_TEXT,          // "Edit" otherwise
  DLGC_PUSHBUTTON,    // "Button" BS_PUSHBUTTON, BS_DEFPUSHBUTTON
  DLGC_CHECKBOX,      // BS_CHECKBOX, BS_AUTOCHECKBOX
  DLGC_CHECKBOX3,     // BS_3STATE, BS_AUTO3STATE
  DLGC_RADIO,         // BS_RADIOBUTTON, BS_AUTORADIOBUTTON
  DLGC_GROUPBOX,      // BS_GROUPBOX
  DLGC_ICONBITMAP,    // owner-drawn, title "b...": a static bitmap of the icon
  DLGC_ICONBUTTON,    // owner-drawn, title "B...": a bitmap button of the icon
  DLGC_OWNERDRAWN,    // owner-drawn, other titles: a VRLButton
  DLGC_CHOICE,        // "ComboBox" CBS_DROPDOWNLIST
  DLGC_COMBOBOX,      // "ComboBox" other types
  DLGC_LISTBOX,       // "ListBox"
  DLGC_TREE,          // "SysTreeView32"
  DLGC_VRLBUTTON,     // "VRL:Button"
  DLGC_HYPERLINK,     // "WX:HyperLink"
  DLGC_CONSOLE,       // "WX:Console"
  DLGC_UNSUPPORTED,   // any other class (logged)
};
// className and title narrowed (Wide2Bytes); id as the item has it (before mapping).
DlgControl Dlg_ControlOf(const std::string& className, uint32_t style, int id, const std::string& title);
const char* Dlg_ControlName(DlgControl kind);
// The item's class as bytes: its string narrowed, the built-in name, or "#N" for another ordinal.
std::string Dlg_ClassName(const DlgItem& item);

// ---- Placement -------------------------------------------------------------------------------

struct DlgRect {
  int x, y, w, h;
};
// Moves a window rectangle into the virtual screen (the union of the displays): a right edge
// beyond it puts the left edge at its right end less the width, then a left edge before its
// start goes to the start; the same vertically.
DlgRect Dlg_FitIntoScreen(DlgRect window, DlgRect screen);

// The popup placement: the window's top-left corner for a window of w x h, from the anchor's mode
// (0 none, 1 below, 2 above, 3 right of, 4 left of) and rectangle, the mouse position and the
// frame's rectangle on the screen (or the work area).
void Dlg_AdjustPanel(int mode, int left, int top, int right, int bottom, int mouseX, int mouseY, DlgRect frame,
                     int w, int h, int* px, int* py);

// A tooltip text from the script (8-bit, local code page): its first 255 bytes at most, every "&"
// dropped.
std::string Dlg_TipText(const uint8_t* bytes, size_t length);

// ---- Resource files --------------------------------------------------------------------------

// The RT_DIALOG resources of a compiled resource file (.res), in file order: the resource's
// name (ordinal, or -1 for a named one) and its data.  Bounded like the template readers; a
// broken entry ends the list.
struct ResDialog {
  int name;
  std::vector<uint8_t> data;
};
std::vector<ResDialog> Res_ReadDialogs(const uint8_t* bytes, size_t length);
