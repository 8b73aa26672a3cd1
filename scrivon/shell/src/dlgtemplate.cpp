// Dialog templates read within their bounds, their texts narrowed, dialog units, placement and
// the class table of the builder.
#include "shell/dlgtemplate.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A bounded little-endian reader over the template.
struct Cursor {
  const uint8_t* t;
  size_t length;
  size_t at;
  bool ok = true;

  // A failed check is final: ok stays false, and later reads return 0 without moving, so a caller
  // can read a run of fields and test ok once at the end. The position is compared with the length
  // first because length - at is unsigned and would wrap once Align4 has stepped past the end.
  bool Need(size_t n) {
    if (!ok || at > length || length - at < n) ok = false;
    return ok;
  }
  uint16_t U16() {
    if (!Need(2)) return 0;
    uint16_t v = static_cast<uint16_t>(t[at] | (t[at + 1] << 8));
    at += 2;
    return v;
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v = static_cast<uint32_t>(t[at]) | (static_cast<uint32_t>(t[at + 1]) << 8) |
                 (static_cast<uint32_t>(t[at + 2]) << 16) | (static_cast<uint32_t>(t[at + 3]) << 24);
    at += 4;
    return v;
  }
  uint8_t U8() {
    if (!Need(1)) return 0;
    return t[at++];
  }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  // A zero-terminated UTF-16 string; its terminator must lie inside the template.
  DlgText String() {
    // The result points into the template instead of copying it, so it is valid only as long as
    // the template bytes are. A missing terminator gives an empty text and leaves ok false.
    DlgText s;
    size_t start = at;
    for (;;) {
      if (!Need(2)) return DlgText{};
      uint16_t u = U16();
      if (u == 0) break;
    }
    s.units = t + start;
    // The position is now past the terminator, which the count leaves out: two characters and the
    // terminator take 6 bytes, and 6 / 2 - 1 = 2.
    s.count = static_cast<int>((at - start) / 2 - 1);
    return s;
  }
  // sz_Or_Ord: 0 none, 0xFFFF and an ordinal, else a string.
  DlgText StringOrOrdinal() {
    if (!Need(2)) return DlgText{};
    // Only peeked at, since any value other than 0 and 0xFFFF is already the first character of a
    // string, which String() must read again.
    uint16_t first = static_cast<uint16_t>(t[at] | (t[at + 1] << 8));
    if (first == 0) {
      at += 2;
      return DlgText{};
    }
    if (first == 0xFFFF) {
      at += 2;
      DlgText s;
      s.ordinal = U16();
      return s;
    }
    return String();
  }
  // Rounds the offset from the start of the buffer, not the address: 26 becomes 28. The result can
  // lie up to 3 bytes past the end, which the next Need() or the caller's comparison with the
  // length catches.
  void Align4() { at = (at + 3) & ~static_cast<size_t>(3); }
};

void Log(DlgLog* log, const char* prefix, const char* text, int level) {
  if (log) log->push_back({prefix, text, level});
}

// Indexed by ordinal - 0x80, so the order is fixed: 0x80 is Button and 0x85 is ComboBox.
constexpr const char* kBuiltinClasses[] = {"Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox"};

int Saturate(long long v) { return static_cast<int>(std::clamp<long long>(v, -32767, 32767)); }

bool Is(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

std::u16string DlgText::Text() const {
  std::u16string s;
  if (!units) return s;
  s.reserve(static_cast<size_t>(count));
  // Each character is put together from two bytes, low byte first, so the text may start at an odd
  // address.
  for (int i = 0; i < count; i++) s.push_back(static_cast<char16_t>(units[2 * i] | (units[2 * i + 1] << 8)));
  return s;
}

// Returns the offset of the first item, or 0 when the header is cut short. After a failure the
// header still holds the fields read up to that point, so it must not be used.
size_t Parse_DlgHeader(const uint8_t* t, size_t length, DlgHeader* h, DlgLog* log) {
  *h = DlgHeader{};
  Cursor c{t, length, 0};
  // With ok false from the start, Need() stops the test below before it touches a null pointer,
  // and a null template ends as a header that is cut short.
  if (!t) c.ok = false;
  // The bytes 01 00 FF FF mark an extended template. There the style comes last, after the help id
  // and the extended style; in the plain form it comes first.
  if (c.Need(4) && t[0] == 1 && t[1] == 0 && t[2] == 0xFF && t[3] == 0xFF) {
    h->extended = true;
    c.at = 4;
    h->helpId = c.U32();
    h->exStyle = c.U32();
    h->style = c.U32();
  } else {
    h->style = c.U32();
    h->exStyle = c.U32();
  }
  h->itemCount = c.U16();
  h->x = c.I16();
  h->y = c.I16();
  h->cx = c.I16();
  h->cy = c.I16();
  if (c.ok) h->menu = c.StringOrOrdinal();
  if (c.ok) {
    // Checked before the read, because afterwards an absent class looks the same as an empty
    // result from a failed read.
    bool none = c.Need(2) && t[c.at] == 0 && t[c.at + 1] == 0;
    h->cls = c.StringOrOrdinal();
    h->defaultClass = c.ok && none;
  }
  if (c.ok) h->title = c.String();
  if (c.ok && (h->style & DLG_DS_SETFONT)) {
    h->pointSize = c.U16();
    // A size of 0x7FFF ends the font data: no weight, italic, charset or typeface is read after
    // it.
    if (c.ok && h->pointSize != 0x7FFF) {
      if (h->extended) {
        h->weight = c.U16();
        h->italic = c.U8();
        h->charset = c.U8();
      }
      if (c.ok) h->typeface = c.String();
    }
  }
  if (!c.ok) {
    Log(log, "ERROR: Dialog template: ", "the header runs past the end of the template", 3);
    return 0;
  }
  c.Align4();
  return c.at;
}

// Returns the offset of the next item, or 0 after a failure, in which case the item is reset so
// that no half-read fields remain.
size_t Parse_DlgItem(const uint8_t* t, size_t length, size_t at, DlgItem* item, bool extended, DlgLog* log) {
  *item = DlgItem{};
  Cursor c{t, length, at};
  if (!t) c.ok = false;
  if (extended) {
    item->helpId = c.U32();
    item->exStyle = c.U32();
    item->style = c.U32();
  } else {
    item->style = c.U32();
    item->exStyle = c.U32();
  }
  item->x = c.I16();
  item->y = c.I16();
  item->cx = c.I16();
  item->cy = c.I16();
  if (extended) {
    uint32_t id = c.U32();
    // Both 0x0000FFFF and 0xFFFFFFFF become -1, the first by this test and the second by the cast.
    item->id = id == 0xFFFF ? -1 : static_cast<int32_t>(id);
  } else {
    uint16_t id = c.U16();
    item->id = id == 0xFFFF ? -1 : id;
  }
  if (c.ok) item->cls = c.StringOrOrdinal();
  if (c.ok) item->title = c.StringOrOrdinal();
  int extra = c.U16();
  if (c.ok && extra > 0) {
    if (c.Need(static_cast<size_t>(extra))) {
      // Borrowed from the template like the texts, so the item must not outlive the template
      // bytes.
      item->extra = t + c.at;
      item->extraLength = extra;
      c.at += static_cast<size_t>(extra);
    }
  }
  if (!c.ok) {
    Log(log, "ERROR: Dialog template: ", "an item runs past the end of the template", 3);
    *item = DlgItem{};
    return 0;
  }
  if (item->cls.ordinal >= 0) {
    if (item->cls.ordinal >= 0x80 && item->cls.ordinal <= 0x85) {
      item->builtinClass = kBuiltinClasses[item->cls.ordinal - 0x80];
    } else {
      // An ordinal outside 0x80 to 0x85 is only logged. The item is kept without a built-in class,
      // and Dlg_ClassName later gives it a name such as "#134".
      Log(log, "ERROR: ", "Unknown built-in class", 1);
    }
  }
  c.Align4();
  return c.at;
}

// True means that the header was read, not that the items are complete. Callers must go by the
// size of the item list, since header.itemCount can be larger.
bool Parse_DlgTemplate(const uint8_t* t, size_t length, DlgTemplate* out, DlgLog* log) {
  out->items.clear();
  size_t at = Parse_DlgHeader(t, length, &out->header, log);
  if (!at) return false;
  for (int i = 0; i < out->header.itemCount; i++) {
    if (at >= length) {
      char text[96];
      snprintf(text, sizeof text, "%d of %d items in the template", i, out->header.itemCount);
      Log(log, "ERROR: Dialog template: ", text, 3);
      break;
    }
    DlgItem item;
    size_t next = Parse_DlgItem(t, length, at, &item, out->header.extended, log);
    // Without a valid end for this item the start of the next one is unknown, so reading stops and
    // the items before it are kept.
    if (!next) break;
    out->items.push_back(item);
    at = next;
  }
  return true;
}

// A unit above 255 becomes two bytes, high byte first, and a zero low byte is dropped: 0x8140
// gives 81 40, while 0x4100 gives only 41. The output is terminated unless the capacity is 0, and
// the returned length leaves the terminator out.
size_t Wide2Bytes(char* destination, size_t capacity, const uint8_t* units, size_t count) {
  if (capacity == 0) return 0;
  size_t n = 0;
  auto put = [&](unsigned b) {
    // The last place is kept for the terminator. If just one place is left before it, a two-byte
    // character is cut after its high byte.
    if (n + 1 < capacity) destination[n++] = static_cast<char>(b);
  };
  for (size_t i = 0; i < count && units && n + 1 < capacity; i++) {
    unsigned u = units[2 * i] | (units[2 * i + 1] << 8);
    if (u > 255) {
      put(u >> 8);
      if (u & 0xFF) put(u & 0xFF);
    } else {
      put(u);
    }
  }
  destination[n] = 0;
  return n;
}

std::string Wide2Bytes(const DlgText& text) {
  if (!text.units) return std::string();
  // Room for the worst case, two bytes for each unit and a terminator, so nothing is cut here; the
  // resize below drops what was not used.
  std::string s(static_cast<size_t>(text.count) * 2 + 1, '\0');
  size_t n = Wide2Bytes(s.data(), s.size(), text.units, static_cast<size_t>(text.count));
  s.resize(n);
  return s;
}

// A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
// height: 50 units at base 8 give 100 pixels, 14 units at base 16 give 28. The product is taken in
// 64 bits and then limited to ±32767.
int Dlg_UnitsX(int v, int xBase) { return Saturate(static_cast<long long>(v) * xBase / 4); }
int Dlg_UnitsY(int v, int yBase) { return Saturate(static_cast<long long>(v) * yBase / 8); }

// Its 52 letters match the divisor in Dlg_BaseUnits; change the two together.
const char kDlg_BaseUnitText[] = "qwertyuiopasdfghjklzxcvbnmQWERTYUIOPASDFGHJKLZXCVBNM";

void Dlg_BaseUnits(int width, int height, int* xBase, int* yBase, bool* fallback) {
  *xBase = width / 52;
  *yBase = height;
  *fallback = *xBase < 1 || *yBase < 1;
  // One unusable measure replaces both values, so the pair stays in proportion. A width of 364
  // gives 7, while any width below 52 gives 0 and ends here.
  if (*fallback) {
    *xBase = 8;
    *yBase = 16;
  }
}

int Dlg_PointSize(const DlgHeader& header, bool* hasFace) {
  *hasFace = false;
  if (!(header.style & DLG_DS_SETFONT) || header.pointSize == 0x7FFF) return 10;
  *hasFace = header.typeface.IsString() && header.typeface.count > 0;
  // A size out of range falls back to 10, but the typeface reported through hasFace still counts.
  if (header.pointSize < 1 || header.pointSize > 1000) return 10;
  return header.pointSize;
}

int Dlg_MapId(int id) { return id == 1 ? DLG_ID_OK : id == 2 ? DLG_ID_CANCEL : id; }
int Dlg_UnmapId(int id) { return id == DLG_ID_OK ? 1 : id == DLG_ID_CANCEL ? 2 : id; }

bool Dlg_IsPopup(uint32_t style) {
  // The whole caption mask is compared, so a style with only some of its bits still counts as
  // having no caption.
  return (style & DLG_WS_POPUP) && (style & DLG_WS_CAPTION) != DLG_WS_CAPTION && !(style & DLG_DS_CENTER);
}

// Class names match without regard to case. DLGC_NOTHING means a known class for which no control
// is wanted, DLGC_UNSUPPORTED a class that is not known here.
DlgControl Dlg_ControlOf(const std::string& cls, uint32_t style, int id, const std::string& title) {
  if (Is(cls, "SysTabControl32")) return DLGC_TABCONTROL;
  if (Is(cls, "WX:NoteBook")) return DLGC_NOTEBOOK;
  if (Is(cls, "WX:Page")) return DLGC_PAGE;
  if (Is(cls, "Static")) {
    unsigned type = style & 0x1F;
    // The id range is tested before the type bits, so a static of type 3 with id 1500 is a tip and
    // not an icon.
    if (id >= 1001 && id <= 2000) return DLGC_STATICTIP;
    if ((id < 0 || id > 65000) && title.empty()) return DLGC_NOTHING;
    if (type == 3) return DLGC_ICON;
    if (type == 0 || type == 1 || type == 2 || type == 12) return DLGC_STATICTEXT;
    return DLGC_NOTHING;
  }
  if (Is(cls, "VRL:Static")) return DLGC_READONLYFIELD;
  // Both conditions count: style 0x0800 gives an edit label, but 0x0804 gives a text field.
  if (Is(cls, "Edit")) return (style & 0x0800) && !(style & 4) ? DLGC_EDITLABEL : DLGC_TEXT;
  if (Is(cls, "WX:Buttons")) return DLGC_NOTHING;
  if (Is(cls, "Button")) {
    switch (style & 0xF) {
      case 0:
      case 1:
        return DLGC_PUSHBUTTON;
      case 2:
      case 3:
        return DLGC_CHECKBOX;
      case 5:
      case 6:
        return DLGC_CHECKBOX3;
      case 4:
      case 9:
        return DLGC_RADIO;
      case 7:
        return DLGC_GROUPBOX;
      case 8:
      case 11:
        // The case of the title's first letter decides: "b..." is a bitmap, "B..." a button.
        if (!title.empty() && title[0] == 'b') return DLGC_ICONBITMAP;
        if (!title.empty() && title[0] == 'B') return DLGC_ICONBUTTON;
        return DLGC_OWNERDRAWN;
      default:
        return DLGC_NOTHING;
    }
  }
  if (Is(cls, "ComboBox")) return (style & 3) == 3 ? DLGC_CHOICE : DLGC_COMBOBOX;
  if (Is(cls, "ListBox")) return DLGC_LISTBOX;
  if (Is(cls, "SysTreeView32")) return DLGC_TREE;
  if (Is(cls, "VRL:Button")) return DLGC_VRLBUTTON;
  if (Is(cls, "WX:HyperLink")) return DLGC_HYPERLINK;
  if (Is(cls, "WX:Console")) return DLGC_CONSOLE;
  return DLGC_UNSUPPORTED;
}

const char* Dlg_ControlName(DlgControl kind) {
  // Indexed by the DlgControl value, so a new kind needs its name at the same position here.
  static const char* const names[] = {"nothing",   "tabcontrol", "notebook",   "page",       "statictip",
                                      "icon",      "statictext", "readonly",   "editlabel",  "text",
                                      "button",    "checkbox",   "checkbox3",  "radio",      "groupbox",
                                      "iconbitmap", "iconbutton", "ownerdrawn", "choice",    "combobox",
                                      "listbox",   "tree",       "vrlbutton",  "hyperlink",  "console",
                                      "unsupported"};
  return names[kind];
}

std::string Dlg_ClassName(const DlgItem& item) {
  if (item.builtinClass) return item.builtinClass;
  if (item.cls.IsString()) return Wide2Bytes(item.cls);
  if (item.cls.ordinal >= 0) {
    std::string name = "#";
    name += std::to_string(item.cls.ordinal);
    return name;
  }
  return std::string();
}

DlgRect Dlg_FitIntoScreen(DlgRect w, DlgRect s) {
  // The far edge is corrected before the near one, so a window larger than the screen ends up at
  // the screen's left or top. On a screen 1000 wide, a window 300 wide at 900 moves to 700; one
  // 1200 wide goes to -200 and then to 0.
  if (w.x + w.w > s.x + s.w) w.x = s.x + s.w - w.w;
  if (w.x < s.x) w.x = s.x;
  if (w.y + w.h > s.y + s.h) w.y = s.y + s.h - w.h;
  if (w.y < s.y) w.y = s.y;
  return w;
}

void Dlg_AdjustPanel(int mode, int left, int top, int right, int bottom, int mouseX, int mouseY, DlgRect frame,
                     int w, int h, int* px, int* py) {
  int x = mouseX, y = mouseY;
  // Modes 1 to 4 place the panel below, above, right or left of the given rectangle. If it would
  // cross the frame's far edge, it is lined up with the rectangle's opposite side instead; the
  // result is not clamped further.
  switch (mode) {
    case 1:
    case 2:
      x = left;
      y = mode == 1 ? bottom : top - h;
      if (x + w > frame.x + frame.w - 1) x = right - w;
      break;
    case 3:
    case 4:
      x = mode == 3 ? right : left - w;
      y = top;
      if (y + h > frame.y + frame.h - 1) y = bottom - h;
      break;
    default:
      // At the mouse position, but moved below the rectangle when the mouse is within its width
      // and not above it, so that the panel does not cover it.
      if (left <= mouseX && mouseX <= right && mouseY >= top) y = std::max(mouseY, bottom);
      break;
  }
  *px = x;
  *py = y;
}

std::string Dlg_TipText(const uint8_t* bytes, size_t length) {
  std::string s;
  size_t n = bytes ? std::min<size_t>(length, 255) : 0;
  // A cut inside a UTF-8 sequence drops the sequence's first bytes too.
  if (n < length) {
    // Steps back over the continuation bytes to the one that starts the sequence. If the 255 kept
    // bytes end in E2 82, the lead byte is at 253 and needs 3 bytes, only 2 are there, and n
    // becomes 253.
    size_t lead = n;
    while (lead > 0 && n - lead < 4 && (bytes[lead - 1] & 0xC0) == 0x80) lead--;
    if (lead > 0 && bytes[lead - 1] >= 0xC0) {
      unsigned c = bytes[lead - 1];
      size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (n - (lead - 1) < need) n = lead - 1;
    }
  }
  // Ampersands go after the limit is applied, so the result can be shorter than 255 bytes even for
  // a longer input.
  for (size_t i = 0; i < n; i++)
    if (bytes[i] != '&') s.push_back(static_cast<char>(bytes[i]));
  return s;
}

// Walks the entries of a resource file, each with a data size, a header size, the rest of the
// header and the data. A malformed entry ends the walk, and the dialogs found before it are
// returned.
std::vector<ResDialog> Res_ReadDialogs(const uint8_t* bytes, size_t length) {
  std::vector<ResDialog> out;
  size_t at = 0;
  while (bytes && at + 8 <= length) {
    Cursor c{bytes, length, at};
    uint32_t dataSize = c.U32(), headerSize = c.U32();
    // The order matters: the header size is checked against what is left first, so the subtraction
    // for the data size cannot wrap.
    if (headerSize < 16 || headerSize > length - at || dataSize > length - at - headerSize) break;
    // Bounded by the end of the header, so an unterminated type or name cannot run on into the
    // data.
    Cursor h{bytes, at + headerSize, c.at};
    DlgText type = h.StringOrOrdinal();
    DlgText name = h.ok ? h.StringOrOrdinal() : DlgText{};
    if (!h.ok) break;
    size_t data = at + headerSize;
    if (type.ordinal == 5) {
      ResDialog d;
      d.name = name.ordinal;
      d.data.assign(bytes + data, bytes + data + dataSize);
      out.push_back(std::move(d));
    }
    // Entries start at multiples of 4: a header of 32 and data of 90 bytes end at 122, so the next
    // entry is at 124.
    size_t next = (data + dataSize + 3) & ~static_cast<size_t>(3);
    if (next <= at) break;
    at = next;
  }
  return out;
}
