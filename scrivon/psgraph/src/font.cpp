// Font identity records, the current font of GC, font names and the composite mapping.
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "font_internal.h"
#include "glyphcache.h"
#include "pskernel/psrestrict.h"

// Builds the records behind a font's FID, keeps the current font in GC and splits composite-font
// strings into font numbers and codes. Font_MakeRecord checks a font dictionary and copies what it
// needs into a FontIdRecord. PS_setfont finds that record through FID and sets both in GC, while
// GC_SetFont has only a record, for which PS_currentfont later puts a dictionary together. Face
// names are allocated outside PostScript memory, so g_local lists those that Font_RestoreHook must
// free.
float InvUnits = 1000.0f;

namespace {

FontKeyIds K;
bool g_keys = false;

// Records whose face-name copy a restore must free: the record's level and the copy itself (the
// record's own memory may be gone when the restore hook runs).
struct LocalRecord {
  int level;
  char* face;
};
std::vector<LocalRecord> g_local;

// The scratch copy of PS_currentfont.
PSDict g_scratch{};
// One buffer serves all calls of PS_currentfont, so a dictionary it built holds good only until
// the next build.
PSDictEntry* g_scratchEntries = nullptr;
int g_scratchCapacity = 0;
// The scratch dictionary's FontMatrix points here, so it changes with the next build as well.
PSObject g_scratchMatrix[6];

// The tests here accept null, so a lookup result can go straight in. Num does not, and needs IsNum
// to have passed.
bool IsNum(const PSObject* o) { return o && (PS_type(o) == PS_INTEGER || PS_type(o) == PS_REAL); }
float Num(const PSObject* o) { return PS_type(o) == PS_INTEGER ? static_cast<float>(o->value.i) : o->value.r; }
bool IsArr(const PSObject* o) { return o && (PS_type(o) == PS_ARRAY || PS_type(o) == PS_PACKEDARRAY); }
bool IsProcObj(const PSObject* o) { return IsArr(o) && (o->tag & PS_EXEC); }

// The name of a font for messages: FontName's text or "Unknown".
const char* FontNameText(PSDict* dict) {
  const PSObject* n = Dict_Get(dict, PS_FontKeys.FontName);
  if (n && PS_type(n) == PS_NAME) return PS_namestring(n->value.u);
  return "Unknown";
}

}  // namespace

// The names are interned on the first call. The flag is set last, and the reference stays good
// because K is static.
const FontKeyIds& Font_Keys() {
  if (!g_keys) {
    K.FID = PS_name("FID", 0);
    K.Metrics = PS_name("Metrics", 0);
    K.CharStrings = PS_name("CharStrings", 0);
    K.Private = PS_name("Private", 0);
    K.Subrs = PS_name("Subrs", 0);
    K.OtherSubrs = PS_name("OtherSubrs", 0);
    K.lenIV = PS_name("lenIV", 0);
    K.sfnts = PS_name("sfnts", 0);
    K.GlyphDirectory = PS_name("GlyphDirectory", 0);
    K.BuildChar = PS_name("BuildChar", 0);
    K.BuildGlyph = PS_name("BuildGlyph", 0);
    K.FMapType = PS_name("FMapType", 0);
    K.FDepVector = PS_name("FDepVector", 0);
    K.EscChar = PS_name("EscChar", 0);
    K.ShiftIn = PS_name("ShiftIn", 0);
    K.ShiftOut = PS_name("ShiftOut", 0);
    K.SubsVector = PS_name("SubsVector", 0);
    K.StrokeWidth = PS_name("StrokeWidth", 0);
    K.TTFFile = PS_name("TTFFile", 0);
    K.notdef = PS_name(".notdef", 0);
    K.CIDMap = PS_name("CIDMap", 0);
    K.GIDMap = PS_name("GIDMap", 0);
    K.SmartShow = PS_name("$SmartShow", 0);
    K.setfont = PS_name(".app.setfont", 0);
    K.moveto = PS_name("moveto", 0);
    g_keys = true;
  }
  return K;
}

// Extended objects also carry other kinds, such as graphics states, so the kind in the header
// decides. Anything that is not a font record gives nullptr.
FontIdRecord* Font_FromObject(const PSObject* obj) {
  if (!obj || PS_type(obj) != PS_EXTENDED || !obj->value.ptr) return nullptr;
  FontIdRecord* r = static_cast<FontIdRecord*>(obj->value.ptr);
  return r->header.kind == PSGraph_Ids.fonttype ? r : nullptr;
}

PSObject Font_Object(FontIdRecord* rec) { return PS_makeextended(&rec->header); }

namespace {

FontIdRecord* NewRecord() {
  FontIdRecord* rec = static_cast<FontIdRecord*>(PS_alloc(1, sizeof(FontIdRecord)));
  if (!rec) return nullptr;
  rec->header.kind = PSGraph_Ids.fonttype;
  // ProcessToken is never 0, so a new record has no cache number until Font_CacheId gives it one.
  rec->CacheOwner = 0;
  rec->header.flags = static_cast<uint8_t>(PS_GlobalMode ? PS_GLOBAL : 0);
  rec->header.savelevel = static_cast<uint8_t>(PS_stamplevel());
  rec->Serial = static_cast<int32_t>(++FontIdCounter);
  // Negative means the font is not stroked; Font_MakeRecord sets 0 or the given width for
  // PaintType 2.
  rec->StrokeWidth = -1.0f;
  // -1 means not read yet. ReadByteKey stores 0 to 255, so any value from 0 up is a real one.
  rec->EscChar = rec->ShiftIn = rec->ShiftOut = -1;
  rec->AvgCharWidth = 0, rec->Weight = 400, rec->Italic = 0, rec->CharSet = 1;
  rec->OutPrecision = 0, rec->ClipPrecision = 49, rec->Quality = 0, rec->PitchAndFamily = 0;
  return rec;
}

// Takes n bytes that need no ending zero and adds one. The copy is from xmalloc, so a restore does
// not reclaim it and xfree must.
char* CopyFace(const char* face, size_t n) {
  char* copy = static_cast<char*>(xmalloc(n + 1, "PSGRAPH"));
  if (!copy) return nullptr;
  memcpy(copy, face, n);
  copy[n] = 0;
  return copy;
}

// A record of level 0 outlives every restore, so its name is not listed.
void Remember(FontIdRecord* rec) {
  if (rec->FaceName && rec->header.savelevel > 0) g_local.push_back({rec->header.savelevel, rec->FaceName});
}

int Invalid() { return ErrorId(PS_Errors.invalidfont); }

// The owner token of this process: records of another process (a start-up image) have another.
uint64_t ProcessToken() {
  static const uint64_t token = [] {
    std::random_device random;
    // The lowest bit is forced on, so the token cannot equal the 0 that NewRecord stores.
    return (static_cast<uint64_t>(random()) << 32 | random()) | 1;
  }();
  return token;
}

}  // namespace

uint64_t Font_CacheId(FontIdRecord* rec) {
  static uint64_t counter = 0;
  // A record that carries another process's token gets a new number here, so its old one cannot
  // clash with numbers counted in this process. Later calls return the same number.
  if (rec->CacheOwner != ProcessToken()) rec->CacheOwner = ProcessToken(), rec->CacheId = ++counter;
  return rec->CacheId;
}

// *out is written only on success. ints, count and face matter only for FONT_DRIVER; the other
// kinds take all they need from the dictionary.
int Font_MakeRecord(PSDict* dict, int kind, const char* face, const int32_t* ints, int count, FontIdRecord** out) {
  const FontKeyIds& k = Font_Keys();
  FontIdRecord* rec = NewRecord();
  if (!rec) return ErrorId(PS_Errors.VMerror);
  rec->Dict = dict;
  rec->Kind = static_cast<int16_t>(kind);
  // Stroke width.
  const PSObject* paint = Dict_Get(dict, PS_FontKeys.PaintType);
  // A stroked font without a usable StrokeWidth gets 0, which still differs from the -1 of a
  // filled font.
  if (paint && PS_type(paint) == PS_INTEGER && paint->value.i == 2) {
    const PSObject* sw = Dict_Get(dict, k.StrokeWidth);
    rec->StrokeWidth = IsNum(sw) ? Num(sw) : 0.0f;
  }
  // Units, and the TTFFile of driver fonts.
  const PSObject* info = Dict_Get(dict, PS_FontKeys.FontInfo);
  if (kind == FONT_DRIVER) {
    // 0 stands for not found. A matrix whose first element is 0 therefore also falls back to 0.001
    // below.
    float units = 0;
    bool matrix = false;
    if (!info) {
      PS_message("WARNING: No FontInfo dictionary", nullptr);
    } else if (PS_type(info) != PS_DICT) {
      PS_message("WARNING: Wrong type of FontInfo dictionary", nullptr);
    } else {
      const PSObject* tf = Dict_Get(info->value.dict, k.TTFFile);
      if (tf && PS_type(tf) == PS_STRING) rec->TTFFile = *tf;
      const PSObject* fm = Dict_Get(info->value.dict, PS_FontKeys.FontMatrix);
      if (IsArr(fm) && fm->length == 6) {
        matrix = true;
        if (IsNum(&fm->value.elements[0]))
          units = Num(&fm->value.elements[0]);
        else
          PS_message("WARNING: Wrong FontMatrix type in FontInfo", nullptr);
      }
    }
    if (!matrix) PS_message("WARNING: No FontMatrix in FontInfo", nullptr);
    if (units == 0) {
      PS_message("WARNING: Can't resolve Units (assume=0.001) of font ", FontNameText(dict));
      units = 0.001f;
    }
    rec->Units = units;
  } else if (kind == FONT_OUTLINE) {
    char text[16];
    snprintf(text, sizeof text, "%d", kind);
    PS_message("WARNING: Can't resolve Units (assume=0.001) of font type ", text);
    rec->Units = 0.001f;
  }
  // Widths from Metrics through Encoding.
  const PSObject* metrics = Dict_Get(dict, k.Metrics);
  const PSObject* encoding = Dict_Get(dict, PS_FontKeys.Encoding);
  if (metrics && PS_type(metrics) == PS_DICT && encoding && IsArr(encoding)) {
    // One slot for each character code, so a code indexes the table directly.
    int32_t* w = static_cast<int32_t*>(PS_alloc(256, sizeof(int32_t)));
    if (!w) return ErrorId(PS_Errors.VMerror);
    // A short Encoding ends the loop early; one longer than 256 is read only up to code 255.
    for (int i = 0; i < 256 && i < encoding->length; i++) {
      const PSObject& name = encoding->value.elements[i];
      if (PS_type(&name) != PS_NAME || name.value.u == k.notdef) continue;
      // Metrics is keyed by glyph name, so each code goes through Encoding first.
      const PSObject* v = Dict_Get(metrics->value.dict, name.value.u);
      if (!v) continue;
      if (!IsNum(v)) {
        PS_message("Invalid metrics type for glyph: ", PS_namestring(name.value.u));
        continue;
      }
      // Stored as 16.16 fixed point: a width of 500 at 0.001 units becomes 500 * 0.001 * 65536 =
      // 32768, half an em.
      w[i] = Float_ToInt(static_cast<double>(Num(v)) * rec->Units * 65536.0);
    }
    rec->Widths = w;
  } else if (kind == FONT_DRIVER) {
    std::string text = std::string("/") + FontNameText(dict);
    PS_message("WARNING: undefined metrics of font: ", text.c_str());
  }
  // The kind's own part.
  switch (kind) {
    case FONT_COMPOSITE: {
      const PSObject* fmap = Dict_Get(dict, k.FMapType);
      const PSObject* dep = Dict_Get(dict, k.FDepVector);
      // The accepted range 2 to 9 matches the cases of Font_CompositeMap; a type added there must
      // be let in here too.
      if (!fmap || PS_type(fmap) != PS_INTEGER || fmap->value.i < 2 || fmap->value.i > 9) return Invalid();
      if (!encoding || !IsArr(encoding) || !dep || !IsArr(dep)) return Invalid();
      rec->FMapType = fmap->value.i;
      // The record keeps its own copy of the object, so replacing the key in the dictionary later
      // does not change the mapping.
      rec->Encoding = *encoding;
      rec->FDepVector = *dep;
      break;
    }
    case FONT_OUTLINE: {
      const PSObject* cs = Dict_Get(dict, k.CharStrings);
      if (!cs || PS_type(cs) != PS_DICT || !encoding || !IsArr(encoding)) return Invalid();
      rec->CharStrings = *cs;
      rec->Encoding = *encoding;
      break;
    }
    case FONT_PROCEDURE: {
      const PSObject* bc = Dict_Get(dict, k.BuildChar);
      // BuildChar is required; BuildGlyph and Encoding are taken only when they have the right
      // type.
      if (!IsProcObj(bc)) return Invalid();
      rec->BuildChar = *bc;
      const PSObject* bg = Dict_Get(dict, k.BuildGlyph);
      if (IsProcObj(bg)) rec->BuildGlyph = *bg;
      if (encoding && IsArr(encoding)) rec->Encoding = *encoding;
      break;
    }
    case FONT_DRIVER: {
      // The order of this list is the order of the caller's integers. With count 2 only
      // AvgCharWidth and Weight are set, and the rest keep the defaults from NewRecord.
      int32_t* fields[8] = {&rec->AvgCharWidth, &rec->Weight,       &rec->Italic,  &rec->CharSet,
                            &rec->OutPrecision, &rec->ClipPrecision, &rec->Quality, &rec->PitchAndFamily};
      for (int i = 0; i < count && i < 8; i++) *fields[i] = ints[i];
      rec->FaceName = CopyFace(face ? face : "", face ? strlen(face) : 0);
      if (!rec->FaceName) return ErrorId(PS_Errors.VMerror);
      if (encoding && IsArr(encoding)) rec->Encoding = *encoding;
      // Follows the copy of the name, since Remember lists only records that have one.
      Remember(rec);
      break;
    }
    default:
      return ErrorId(PS_Errors.rangecheck);
  }
  *out = rec;
  return 0;
}

// Makes a record straight from a face name, with no font dictionary to read. Units are fixed at
// 0.001 and characters go through a 16-bit code map.
FontIdRecord* Font_MakeDriverRecord(const char* face, int weight, int italic, int pitchAndFamily) {
  FontIdRecord* rec = NewRecord();
  if (!rec) return nullptr;
  rec->Kind = FONT_DRIVER;
  rec->Units = 0.001f;
  rec->Weight = weight;
  rec->Italic = italic;
  rec->PitchAndFamily = pitchAndFamily;
  uint16_t* map = static_cast<uint16_t*>(PS_alloc(256, sizeof(uint16_t)));
  rec->FaceName = CopyFace(face ? face : "", face ? strlen(face) : 0);
  if (!map || !rec->FaceName) return nullptr;
  // Starts as the identity, so each code maps to itself.
  for (int i = 0; i < 256; i++) map[i] = static_cast<uint16_t>(i);
  rec->CodeMap16 = map;
  Remember(rec);
  return rec;
}

int Font_AttachWidths(FontIdRecord* rec, const uint32_t* widths) {
  if (!rec || !widths) return 0;
  // The widths go in the same memory as the record. A global record pointing at local memory would
  // be left with a dead pointer after a restore.
  PSAllocationMode mode((rec->header.flags & PS_GLOBAL) ? 1 : 0);
  int32_t* w = static_cast<int32_t*>(PS_alloc(256, sizeof(int32_t)));
  if (!w) return 0;
  // Reads exactly 256 values, so the caller's array must have that many. The bits are copied
  // unchanged.
  memcpy(w, widths, 256 * sizeof(int32_t));
  rec->Widths = w;
  return 1;
}

int Font_Init(void) {
  // FontDirectory: fonts that documents define go in, so untrusted code may write it.  Local, so
  // that it grows and takes fonts of either VM.
  uint32_t key = PS_name("FontDirectory", 0);
  // A FontDirectory that is already there is kept with its fonts, so a second call does no harm.
  if (PS_known(PS_SystemDict, key) >= 0) return 0;
  PSDict* d = PS_dict(64);
  if (!d) return 1;
  PSObject o = PS_makedict(d);
  PS_def(PS_SystemDict, key, &o);
  PS_LeaveWritable(d);
  return 0;
}

void Font_RestoreHook(int level) {
  // The records made above level went with the restore: their face-name copies and their
  // rendered glyphs go too.
  GlyphCache_Get().DropAbove(level);
  // Goes backwards so that erasing an entry moves only entries already looked at.
  for (size_t i = g_local.size(); i-- > 0;) {
    // Restoring to level 2 frees the names of level 3 and keeps those of level 2. The level comes
    // from the list, not from the record.
    if (g_local[i].level <= level) continue;
    xfree(g_local[i].face, "PSGRAPH");
    g_local.erase(g_local.begin() + static_cast<long>(i));
  }
}

// ---- The current font ------------------------------------------------------------------------

namespace {

// Global records and dictionaries survive a restore, so they count as level 0 whatever level they
// were made at.
uint8_t RecordLevel(const FontIdRecord* rec) { return (rec->header.flags & PS_GLOBAL) ? 0 : rec->header.savelevel; }
uint8_t DictLevel(const PSDict* d) { return (d->flags & PS_DICT_GLOBAL) ? 0 : d->savelevel; }

}  // namespace

void GC_SetFont(FontIdRecord* rec, const float* m) {
  // Cleared even if the early return follows, so PS_currentfont builds its dictionary from the
  // record instead of returning an older font.
  GC.Font = nullptr;
  if (rec == GC.FontRec && m[0] == GC.FontMatrix[0] && m[3] == GC.FontMatrix[3]) return;
  GC.FontRec = rec;
  memcpy(GC.FontMatrix, m, sizeof GC.FontMatrix);
  GC.FontLevel = rec ? RecordLevel(rec) : 0;
  FontSelectPending = 1;
}

// With xlevel above 0 the change is put off: the font, the matrix and the executable name
// .app.setfont are pushed, and the font changes only when that name is run. Otherwise GC is set at
// once.
void PS_APPsetfont(FontIdRecord* rec, const float* m) {
  if (xlevel > 0) {
    const FontKeyIds& k = Font_Keys();
    PSObject f = Font_Object(rec);
    PSObject a{};
    // Done before the pushes, so a failure here leaves the operand stack as it was.
    if (PS_newarray(&a, 6) || PS_StoreMatrix(&a, m)) {
      PS_message("ERROR: PS_APPsetfont: ", "error in storematrix");
      return;
    }
    PSObject name = PS_makename(k.setfont, 1);
    PS_push(&f);
    PS_push(&a);
    PS_push(&name);
    return;
  }
  GC_SetFont(rec, m);
}

// Nothing in GC changes until both FontMatrix and FID have passed, so after invalidfont the old
// font is still current.
int PS_setfont(PSDict* font) {
  const PSObject* fm = Dict_Get(font, PS_FontKeys.FontMatrix);
  const char* fault = nullptr;
  float m[6];
  FontIdRecord* rec = nullptr;
  if (!fm) {
    fault = "No font Matrix";
  } else if (!IsArr(fm)) {
    fault = "Invalid FontMatrix";
  } else {
    PS_GetMatrix(fm, m);
    const PSObject* fid = Dict_Get(font, Font_Keys().FID);
    if (!fid)
      fault = "No FID object";
    else if (!(rec = Font_FromObject(fid)))
      fault = "Wrong Type of FID object";
  }
  if (fault) {
    PS_message("setfont error ", fault);
    return Invalid();
  }
  GC.Font = GC.RootFont = font;
  memcpy(GC.FontMatrix, m, sizeof m);
  GC.FontRec = rec;
  // The font is lost as soon as either its dictionary or its record is, so the higher of the two
  // levels counts.
  uint8_t a = DictLevel(font), b = RecordLevel(rec);
  GC.FontLevel = a > b ? a : b;
  FontSelectPending = 1;
  return 0;
}

PSDict* PS_currentfont(void) {
  // A font set by PS_setfont is returned as it is; the copy below is only for fonts set by record.
  if (GC.Font) return GC.Font;
  FontIdRecord* rec = static_cast<FontIdRecord*>(GC.FontRec);
  if (!rec) return nullptr;
  PSDict* src = rec->Dict;
  // A record without a dictionary gives 0 entries, and the result then holds only FontMatrix.
  int n = src ? src->count : 0;
  // One entry more than the source has, in case FontMatrix must be added. The old contents are not
  // needed, so the buffer is replaced and not resized.
  if (g_scratchCapacity < n + 1) {
    if (g_scratchEntries) xfree(g_scratchEntries, "PSGRAPH");
    g_scratchEntries = static_cast<PSDictEntry*>(xmalloc(static_cast<size_t>(n + 1) * sizeof(PSDictEntry), "PSGRAPH"));
    // Capacity 0 after a failure makes the next call allocate again instead of using a null
    // buffer.
    g_scratchCapacity = g_scratchEntries ? n + 1 : 0;
    if (!g_scratchEntries) return nullptr;
  }
  g_scratch = PSDict{};
  g_scratch.kind = PS_typename(PS_DICT);
  g_scratch.flags = PS_DICT_GLOBAL;
  g_scratch.maximum = static_cast<uint16_t>(g_scratchCapacity);
  g_scratch.entries = g_scratchEntries;
  // Copies the entries, not what they point at: composite values are still shared with the font's
  // own dictionary.
  if (n) memcpy(g_scratchEntries, src->entries, static_cast<size_t>(n) * sizeof(PSDictEntry));
  g_scratch.count = static_cast<uint16_t>(n);
  PSObject matrix = PS_makestaticarray(g_scratchMatrix, 6);
  for (int i = 0; i < 6; i++) g_scratchMatrix[i] = PS_makereal(GC.FontMatrix[i]);
  // The matrix entry goes in its sorted place (replacing the dictionary's own).
  uint32_t key = PS_FontKeys.FontMatrix;
  int at = PS_known(&g_scratch, key);
  if (at >= 0) {
    g_scratchEntries[at].value = matrix;
  } else {
    // For a missing key PS_known returns the complement of its place: -4 means place 3. With n =
    // 5, entries 3 and 4 move up to 4 and 5.
    int ins = ~at;
    memmove(&g_scratchEntries[ins + 1], &g_scratchEntries[ins], static_cast<size_t>(n - ins) * sizeof(PSDictEntry));
    g_scratchEntries[ins].key = key;
    g_scratchEntries[ins].value = matrix;
    g_scratch.count++;
  }
  return &g_scratch;
}

// Tries FullName from FontInfo first and FontName second. A null font, or one with neither, is
// logged and gives nullptr.
const char* PS_getfontname(PSDict* font) {
  const PSObject* info = font ? Dict_Get(font, PS_FontKeys.FontInfo) : nullptr;
  if (info && PS_type(info) == PS_DICT) {
    const PSObject* full = Dict_Get(info->value.dict, PS_FontKeys.FullName);
    if (full && PS_type(full) == PS_NAME) return PS_namestring(full->value.u);
    if (full && PS_type(full) == PS_STRING) {
      char text[128];
      // Cut to 127 bytes to leave room for the ending zero.
      size_t n = full->length < 127 ? full->length : 127;
      memcpy(text, full->value.bytes, n);
      text[n] = 0;
      for (size_t i = 0; i < n; i++)
        if (text[i] == ' ') text[i] = '-';
      // Interned so that the result outlives the local buffer. "Times New Roman" comes back as
      // "Times-New-Roman"; if interning fails, FontName is tried.
      uint32_t id = PS_namen(text, n, 1);
      if (id) return PS_namestring(id);
    }
  }
  const PSObject* name = font ? Dict_Get(font, PS_FontKeys.FontName) : nullptr;
  if (name && PS_type(name) == PS_NAME) return PS_namestring(name->value.u);
  PS_message("ERROR: PS_getfontname() ", "Can't resolve font name");
  return nullptr;
}

// ---- The composite mapping -------------------------------------------------------------------

namespace {

int32_t BadKey(uint32_t key, int32_t) {
  PS_message("ERROR: Wrong or missed composite font key: ", PS_namestring(key));
  return -1;
}

// Reads an integer key of the composite dictionary once: false when it is missing or mistyped.
bool ReadByteKey(FontIdRecord* rec, uint32_t key, int32_t* slot) {
  // A value from 0 up was read earlier and is used again, so later changes to the dictionary have
  // no effect.
  if (*slot >= 0) return true;
  const PSObject* v = rec->Dict ? Dict_Get(rec->Dict, key) : nullptr;
  if (!v || PS_type(v) != PS_INTEGER) return false;
  *slot = v->value.i & 0xFF;
  return true;
}

}  // namespace

// Turns a failure into n, so a caller that loops until the end of the string stops there. Use
// Font_CompositeMap where a failure must be told from a normal end.
int32_t PS_CompositeFontMap(FontIdRecord* rec, const uint8_t* s, int32_t n, int32_t pos, uint32_t* font,
                            uint32_t* code) {
  int32_t next = Font_CompositeMap(rec, s, n, pos, font, code);
  return next < 0 ? n : next;
}

// Reads one character at pos and returns the position after it, or -1 when the string ends too
// soon or a key is bad. For types 3, 7 and 8 *font is written only when the string switches fonts,
// and for type 9 not at all, so the caller must keep it from call to call.
int32_t Font_CompositeMap(FontIdRecord* rec, const uint8_t* s, int32_t n, int32_t pos, uint32_t* font,
                          uint32_t* code) {
  const FontKeyIds& k = Font_Keys();
  n = n < 0 ? 0 : n;
  if (pos < 0 || pos >= n) return -1;
  uint32_t b0 = s[pos];
  switch (rec->FMapType) {
    case 2:
      if (pos + 1 >= n) return -1;
      *font = b0, *code = s[pos + 1];
      return pos + 2;
    // One byte holds both: 0x85 gives font 1 and code 5.
    case 4:
      *font = b0 >> 7, *code = b0 & 127;
      return pos + 1;
    // Nine bits of font and seven of code: 0x01 0x85 gives font (1 << 1) | 1 = 3 and code 5.
    case 5:
      if (pos + 1 >= n) return -1;
      *font = (b0 << 1) | (static_cast<uint32_t>(s[pos + 1]) >> 7), *code = s[pos + 1] & 127u;
      return pos + 2;
    case 9:
      if (pos + 1 >= n) return -1;
      *code = (b0 << 8) | s[pos + 1];
      return pos + 2;
    case 3:
    case 7: {
      if (!ReadByteKey(rec, k.EscChar, &rec->EscChar)) return BadKey(k.EscChar, n);
      uint32_t esc = static_cast<uint32_t>(rec->EscChar);
      // Several switches may stand before one character, and the last one wins. With EscChar 255
      // the bytes 255 2 65 give font 2 and code 65.
      while (pos < n && s[pos] == esc) {
        if (pos + 1 >= n) return -1;
        uint32_t f = s[pos + 1];
        // In type 7 a doubled escape reaches the fonts from 256 up: 255 255 1 selects font 257. In
        // type 3 the same bytes would select font 255.
        if (rec->FMapType == 7 && f == esc) {
          if (pos + 2 >= n) return -1;
          *font = s[pos + 2] + 256u;
          pos += 3;
        } else {
          *font = f;
          pos += 2;
        }
      }
      // The string ended right after a switch: there is no character, but *font already holds the
      // new font.
      if (pos >= n) return -1;
      *code = s[pos];
      return pos + 1;
    }
    case 8: {
      if (!ReadByteKey(rec, k.ShiftIn, &rec->ShiftIn)) return BadKey(k.ShiftIn, n);
      if (!ReadByteKey(rec, k.ShiftOut, &rec->ShiftOut)) return BadKey(k.ShiftOut, n);
      // Shift bytes select font 0 or 1 and are not characters themselves. If ShiftOut is 14, the
      // bytes 14 65 give font 1 and code 65.
      while (pos < n && (s[pos] == static_cast<uint32_t>(rec->ShiftIn) || s[pos] == static_cast<uint32_t>(rec->ShiftOut))) {
        *font = s[pos] == static_cast<uint32_t>(rec->ShiftIn) ? 0 : 1;
        pos++;
      }
      if (pos >= n) return -1;
      *code = s[pos];
      return pos + 1;
    }
    case 6: {
      // The string type marks the vector as already read, so the dictionary is searched only once.
      if (PS_type(&rec->SubsVector) != PS_STRING) {
        const PSObject* v = rec->Dict ? Dict_Get(rec->Dict, k.SubsVector) : nullptr;
        if (!v || PS_type(v) != PS_STRING || v->length < 1) return BadKey(k.SubsVector, n);
        rec->SubsVector = *v;
      }
      const uint8_t* sv = rec->SubsVector.value.bytes;
      int len = rec->SubsVector.length;
      // The first byte is the code width less one: 0 means codes of one byte, 3 means four.
      int w = sv[0] + 1;
      if (w > 4) return BadKey(k.SubsVector, n);  // codes wider than 32 bits are not read
      if (n - pos < w) return -1;
      uint32_t v = 0;
      for (int i = 0; i < w; i++) v = (v << 8) | s[pos + i];
      // 64 bits wide, so adding up 32-bit range sizes does not wrap round.
      uint64_t start = 0;
      uint32_t f = 0;
      // Each entry is the size of one font's range. With one-byte sizes 64 and 128, code 100 lies
      // in the second range and gives font 1, code 36. Code 200 is past both and gives font 2,
      // code 8.
      for (int at = 1; at + w <= len; at += w, f++) {
        uint64_t size = 0;
        for (int i = 0; i < w; i++) size = (size << 8) | sv[at + i];
        if (v < start + size) {
          *font = f, *code = static_cast<uint32_t>(v - start);
          return pos + w;
        }
        start += size;
      }
      *font = f, *code = static_cast<uint32_t>(v - start);
      return pos + w;
    }
    default:
      return BadKey(k.FMapType, n);
  }
}
