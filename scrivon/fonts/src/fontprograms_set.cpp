// The FontPrograms operator set: .cffwrite and .type1write over copies of a font.
#include "fonts/fontprograms.h"

#include <cstring>
#include <vector>

#include "fonts/cff_write.h"
#include "fonts/charstring.h"
#include "fonts/dump_font.h"
#include "fonts/fontdict.h"
#include "fonts/font_copy.h"
#include "pskernel/pskernel.h"
#include "pskernel/psoptable.h"
#include "pskernel/psrestrict.h"

namespace {

using fontcopy::Scratch;
using fontcopy::CopyFont;
using fontcopy::SetEntry;

struct Names {
  uint32_t CharStrings, Private, Subrs, Encoding, notdef;
};
const Names& N() {
  static Names n = {PS_name("CharStrings", 0), PS_name("Private", 0), PS_name("Subrs", 0), PS_name("Encoding", 0),
                    PS_name(".notdef", 0)};
  return n;
}

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }

// The glyph entries to write: .notdef first when the font has it, then the named glyphs (null:
// all).  typecheck for an element that is not a name.
int GlyphEntries(const CharStringContext& cx, const PSObject* glyphs, std::vector<int>& entries) {
  int notdef = PS_known(cx.charstrings, N().notdef);
  if (notdef >= 0) entries.push_back(notdef);
  if (PS_type(glyphs) == PS_NULL) {
    for (int i = 0; i < cx.charstrings->count; i++)
      if (i != notdef) entries.push_back(i);
    return 0;
  }
  for (int i = 0; i < glyphs->length; i++) {
    const PSObject& g = glyphs->value.elements[i];
    uint32_t key = PS_keyof(&g, 1);
    if (PS_type(&g) != PS_NAME && PS_type(&g) != PS_STRING) return static_cast<int>(PS_Errors.typecheck);
    int e = key ? PS_known(cx.charstrings, key) : -1;
    if (e < 0) {
      PS_message("WARNING: no such glyph in the font: ", PS_objtext(&g));
      continue;
    }
    entries.push_back(e);
  }
  return 0;
}

// Marks the Encoding codes whose glyphs are written.
void MarkEncoding(PSDict* font, const PSDict* charstrings) {
  PSObject enc;
  if (!Font_Get(font, N().Encoding, PS_ARRAY, &enc)) return;
  for (int i = 0; i < enc.length; i++) {
    PSObject& e = enc.value.elements[i];
    if (PS_type(&e) != PS_NAME) continue;
    int k = PS_known(charstrings, e.value.u);
    if (k >= 0 && CS_Marked(&charstrings->entries[k].value)) CS_Mark(&e);
  }
}


int Error(uint32_t error) { return static_cast<int>(error); }

// The file below `extra` booleans, open for writing (the shape has checked the kinds).
int WritableFile(int extra, PSFile** file) {
  *file = PS_objfile(Top(extra));
  if (!*file || !((*file)->flags & PS_FILE_NOREAD)) return Error(PS_Errors.ioerror);
  return 0;
}

}  // namespace

// font glyphs file .cffwrite bool
int FontPrograms_cffwrite(PSExecFrame*, const PSObject*) {
  CS_OperatorGuard guard;
  if (guard.busy) return Error(PS_Errors.invalidaccess);
  PSFile* file = nullptr;
  if (int e = WritableFile(0, &file)) return e;
  PSDict* original = Top(2)->value.dict;
  PSObject glyphs = *Top(1);
  int result;
  {
    Scratch scratch;
    PSDict* font;
    if (int e = CopyFont(original, &font)) return e;
    CharStringContext cx;
    if (!CS_SetupFont(cx, font)) return Error(PS_Errors.invalidfont);
    // The converted charstrings go straight to the writer: they are kept plain.
    cx.options.plain_output = true;
    std::vector<int> entries;
    if (int e = GlyphEntries(cx, &glyphs, entries)) return e;
    for (int e : entries) CS_EmbedGlyph(cx, e, true, true);
    // What the embedding puts in place: the converted charstrings; Type 2 needs no Subrs.
    PSDict* empty = cx.new_charstrings ? nullptr : PS_dict(1);
    cx.charstrings = cx.new_charstrings ? cx.new_charstrings : empty;
    cx.subrs = nullptr;
    cx.subr_count = 0;
    cx.len_iv = -1;
    result = CFF_Write(cx, font, file, nullptr);
    PSObject name;
    if (!result && Font_Lookup(font, PS_FontKeys.FontName, &name)) return Error(PS_Errors.ioerror);
  }
  PS_drop(3);
  PS_pushbool(result);
  return 0;
}

// font glyphs file pdf recompute .type1write int
int FontPrograms_type1write(PSExecFrame*, const PSObject*) {
  CS_OperatorGuard guard;
  if (guard.busy) return Error(PS_Errors.invalidaccess);
  PSFile* file = nullptr;
  if (int e = WritableFile(2, &file)) return e;
  bool recompute = Top(0)->value.i != 0;
  bool pdf = Top(1)->value.i != 0;
  PSDict* original = Top(4)->value.dict;
  PSObject glyphs = *Top(3);
  long length1;
  {
    Scratch scratch;
    PSDict* font;
    if (int e = CopyFont(original, &font)) return e;
    CharStringContext cx;
    if (!CS_SetupFont(cx, font)) return Error(PS_Errors.invalidfont);
    std::vector<int> entries;
    if (int e = GlyphEntries(cx, &glyphs, entries)) return e;
    for (int e : entries) CS_EmbedGlyph(cx, e, recompute, false);
    DumpFontContext dump;
    dump.len_iv = cx.len_iv;
    dump.subr_count = cx.subr_count;
    PSObject cs;
    Font_Get(font, N().CharStrings, PS_DICT, &cs);
    MarkEncoding(font, cs.value.dict);
    if (recompute) {
      // The embedding's replacement: the rewritten charstrings (all marked) and the new Subrs.
      CS_MakeFixedSubrs(cx);
      if (cx.new_charstrings) {
        cs.value.dict = cx.new_charstrings;
        SetEntry(font, N().CharStrings, cs);
      }
      PSObject subrs = cx.new_subrs;
      if (PS_type(&subrs) == PS_ARRAY) SetEntry(cx.private_dict, N().Subrs, subrs);
      dump.subr_count = cx.new_subr_count;
    }
    PSObject fontobj = PS_makedict(font);
    Dump_ChooseProcedures(dump, &fontobj);
    long start = PS_fileposition(file);
    length1 = Dump_Font(dump, &fontobj, file, pdf);
    if (length1 < 0) return Error(PS_Errors.ioerror);
    length1 -= start;
  }
  PS_drop(5);
  PS_pushint(static_cast<int>(length1));
  return 0;
}

int FontPrograms_Init(void) {
  // FontDirectory: fonts that documents define go in, so untrusted code may write it.
  uint32_t key = PS_name("FontDirectory", 0);
  if (PS_known(PS_SystemDict, key) >= 0) return 0;
  // Local, so that it grows and takes fonts of either VM.
  PSDict* d = PS_dict(64);
  if (!d) return 1;
  PSObject o = PS_makedict(d);
  PS_def(PS_SystemDict, key, &o);
  PS_LeaveWritable(d);
  return 0;
}

namespace {

constexpr PSOperatorRow kFontProgramsRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "fonts/fontprograms_ops.def"
#undef PS_OP
};
PS_OPERATOR_TABLE(FontPrograms, kFontProgramsRows);

}  // namespace

const PSOperatorSet FontPrograms_Set = {FontPrograms_Names, FontPrograms_Init, FontPrograms_Dispatch,
                                        nullptr, nullptr, "FontPrograms"};
