// Type 1 charstrings: the cipher, the marking and hint-collecting pass (ProcessString), the
// encoder, the Type 1 to Type 1 recomputation (RecomputeCharString, RebuildCharString,
// CS_MakeHintSubr) and the conversion to Type 2 (RebuildCharStringT2).
//
// All of it works on one CharStringContext per font, set up by the caller with CS_SetupFont.
// The font itself is only read; the passes set the used mark (PS_GLOBAL in the tag byte) on the
// values of the CharStrings dictionary, the Subrs array and nothing else, and build a new
// CharStrings dictionary and a new Subrs array in the current VM, which the caller puts in place
// of the font's own.  Nothing stops a font: every problem is a message through PS_message and
// the pass goes on with the next byte.
//
// Bounds every pass keeps, whatever the font holds: 128 operands (more pushes are refused),
// subroutine calls nested at most 10 deep (a deeper or self-calling call is reported once per
// glyph and skipped), operators take only the operands present, callothersubr's count is cut to
// them, the interpreter's operand stack gets its depth back after each glyph, and a seac whose
// part is itself a seac is not followed.
#pragma once

#include <cstdint>
#include <vector>

#include "pskernel/psdict.h"
#include "pskernel/psobject.h"
#include "pscodecs/eexec.h"

// The used mark: the bit that otherwise tells a global body.
enum : uint8_t { CS_USED = 0x80 };
inline bool CS_Marked(const PSObject* o) { return (o->tag & CS_USED) != 0; }
inline void CS_Mark(PSObject* o) { PS_setattributes(o, CS_USED); }
inline void CS_Unmark(PSObject* o) { PS_clearattributes(o, CS_USED); }

enum {
  CS_STACK_SIZE = 128,
  CS_MAX_HINTS = 96,
  CS_OUT_SIZE = 10240,            // the embedding's output buffer
  CS_CONVERTER_OUT_SIZE = 40960,  // the font converter's
  CS_MAX_SUBR_DEPTH = 10,
  // Numbers and operators read for one glyph, its subroutines and seac parts included: a font
  // whose subroutines fan out within the nesting bound ends there (reported) instead of running
  // for ever.  Real glyphs stay below a few thousand.
  CS_MAX_OPERATIONS = 100000,
  CS_FLEX_POINTS = 8,             // the embedding records 8 flex points, the converter 16
  CS_CONVERTER_FLEX_POINTS = 16,
  CS_KEY = 4330,                  // the charstring cipher's start key
  CS_DEFAULT_LENIV = 4,
};

// While one of the font program operators (.cffwrite, .type1write, converttoTTF) runs, a
// font's OtherSubrs run PostScript, which must not start another of them over the state in use:
// the guard's holder refuses with invalidaccess when `busy` says one is running already.
class CS_OperatorGuard {
 public:
  CS_OperatorGuard() : busy(depth_ > 0) { depth_++; }
  ~CS_OperatorGuard() { depth_--; }
  CS_OperatorGuard(const CS_OperatorGuard&) = delete;
  CS_OperatorGuard& operator=(const CS_OperatorGuard&) = delete;
  const bool busy;

 private:
  static inline int depth_ = 0;
};

// The charstring cipher, one byte with the key r (the eexec codec's cipher).
inline uint8_t CS_Decipher(uint8_t c, uint16_t& r) {
  unsigned key = r;
  uint8_t p = PSC_DecryptByte(&key, c);
  r = static_cast<uint16_t>(key);
  return p;
}
inline uint8_t CS_Encipher(uint8_t p, uint16_t& r) {
  unsigned key = r;
  uint8_t c = PSC_EncryptByte(&key, p);
  r = static_cast<uint16_t>(key);
  return c;
}
// Enciphers n bytes in place from the start key (a lenIV of -1: the bytes stay plain).
void CS_EncipherBytes(uint8_t* bytes, int n, int len_iv);
// The plain bytes of a charstring after its lenIV leading bytes (all of them for lenIV -1; none
// when lenIV is beyond the data).
std::vector<uint8_t> CS_DecipherBytes(const uint8_t* bytes, int n, int len_iv);

// The filler that begins every new charstring: the first lenIV bytes of "Lgsigq HbV", repeated
// for a lenIV above 10; nothing for lenIV 0 or -1.
void CS_PutFiller(std::vector<uint8_t>& out, int len_iv);

struct StemHint {
  int32_t kind;  // 0 horizontal, 1 vertical
  float position;
  float width;
};

// The font converter's variants of the same passes.
struct CharStringOptions {
  bool trace = false;            // "[%d]" per operator, "{%d:" "}" around calls, on stderr
  bool extend_bbox = false;      // CS_ExtendBBox with every point a path operator reaches
  bool converter_seac = false;   // seac parts run in mode 0 marked or not, accent from
                                 // (asb + adx, ady); messages "ERROR MakeTTF: "
  bool converter_othersubr = false;  // every callothersubr goes to the interpreter's stack; an index
                                     // out of range is still handled when it is 0 to 3
  bool follow_seac = true;       // RebuildCharStringT2 follows seac components
  bool plain_output = false;     // new charstrings stored plain, without filler or cipher (for a
                                 // writer that takes them at once; lenIV -1 reads them)
  int flex_points = CS_FLEX_POINTS;
  int out_size = CS_OUT_SIZE;
  int out_len_iv = -2;           // the lenIV of the Type 1 charstrings and Subrs made: -1 without
                                 // filler or cipher, -2 the font's own
};

struct CharStringContext {
  // Per font, set by CS_SetupFont.
  PSDict* charstrings = nullptr;
  PSDict* private_dict = nullptr;
  PSObject* subrs = nullptr;
  int subr_count = 0;
  PSObject* othersubrs = nullptr;
  int othersubr_count = 0;
  int len_iv = CS_DEFAULT_LENIV;
  PSObject standard_encoding{};  // an array of 256 names, or null
  PSDict* font = nullptr;
  CharStringOptions options;

  // Per glyph.
  float stack[CS_STACK_SIZE] = {};
  int depth = 0;
  float other_args[CS_STACK_SIZE] = {};
  int other_count = 0;
  float sbx = 0, sby = 0, wx = 0;
  StemHint hints[CS_MAX_HINTS] = {};
  int hint_count = 0;
  int replacement_count = 0;
  std::vector<uint8_t> out;  // the output buffer (options.out_size bytes at most)
  bool in_path = false;
  int hint_mark = -1;  // where the current group of replacement hints began, -1 none
  int interp_base = 0;  // the interpreter's operand count when the glyph began
  bool reported_depth = false, reported_overflow = false, reported_truncation = false, reported_div = false;
  bool in_seac = false;  // running a seac part
  uint32_t glyph = 0;    // the name of the glyph being rebuilt
  long operations = 0;   // numbers and operators this pass read for the glyph
  bool cut = false;      // the glyph reached CS_MAX_OPERATIONS: the pass ended it there

  // Type 2 conversion.
  bool type2 = false;
  float pending_dx = 0, pending_dy = 0;
  uint8_t mask[CS_MAX_HINTS / 8] = {};
  int mask_count = 0;
  bool in_flex = false;
  float flex_x = 0, flex_y = 0;
  float flex_points[CS_CONVERTER_FLEX_POINTS][2] = {};
  int flex_count = 0;
  int hint_sbx = 0;  // sbx truncated, for the vertical hints

  // Type 1 rewriting: the current point as the font gives it and as written so far.  Each
  // written delta is the rounded new point less the written one, so that fractions (a div)
  // are rounded once, not once an operand.
  double exact_x = 0, exact_y = 0, exact_sbx = 0;
  int32_t written_x = 0, written_y = 0, written_sbx = 0;

  // Converter: the current point and the box it widens.
  float cx = 0, cy = 0;
  int32_t bbox[4] = {0, 0, 0, 0};  // x min, y min, x max, y max
  bool bbox_empty = true;

  // The Subrs deciphered once, by index (filled on first call).
  std::vector<std::vector<uint8_t>> subr_plain;
  std::vector<uint8_t> subr_ready;
  const PSObject* subr_plain_of = nullptr;

  // Storage of the plain new charstrings (plain_output): blocks that live with the context.
  std::vector<std::vector<uint8_t>> arena;
  // The glyph being rebuilt, deciphered.
  std::vector<uint8_t> glyph_plain;

  // Results, in the current VM; they grow across the glyphs of one font.
  PSObject new_subrs{};  // an array object whose length is its capacity, or null
  int new_subr_count = 0;
  PSDict* new_charstrings = nullptr;
};

// The lenIV that the charstrings and Subrs a context makes are written with.
inline int CS_OutLenIV(const CharStringContext& cx) {
  return cx.options.out_len_iv < -1 ? cx.len_iv : cx.options.out_len_iv;
}

// Fills the per-font fields from a Type 1 font dictionary (CharStrings, Private, Subrs,
// OtherSubrs, lenIV, StandardEncoding looked up on the dictionary stack) and clears the rest.
// False when the font has no CharStrings or no Private dictionary.
bool CS_SetupFont(CharStringContext& cx, PSDict* font);

// Clears the used mark on every entry of the font's CharStrings and Subrs.
void CS_ClearMarks(CharStringContext& cx);

// The passes.  The enciphered charstring is bytes[0, n).
void ProcessString(CharStringContext& cx, const uint8_t* bytes, int n, int mode);
int RecomputeCharString(CharStringContext& cx, const uint8_t* bytes, int n);
int RecomputeCharStringToT2(CharStringContext& cx, const uint8_t* bytes, int n);

// A glyph by its entry index in cx.charstrings: rewritten (Type 1 or Type 2) and stored,
// enciphered, in new_charstrings under its name; seac parts follow.
void RebuildCharString(CharStringContext& cx, int entry);
void RebuildCharStringT2(CharStringContext& cx, int entry);

// What an embedding does per glyph, in its calling order: marks the entry, then recomputes it
// (Type 1 or Type 2) or, when recompute is false, runs ProcessString mode 0 over it.
void CS_EmbedGlyph(CharStringContext& cx, int entry, bool recompute, bool type2);

// Makes new_subrs with the five fixed subroutines when it does not exist yet.
void CS_MakeFixedSubrs(CharStringContext& cx);

// The encoder.
void CS_PutNumber(CharStringContext& cx, int32_t v);
void CS_PutOp(CharStringContext& cx, int n, int op);
void CS_PutByte(CharStringContext& cx, int byte);
// A real to the nearest integer, halves away from zero; saturates, NaN gives 0.
inline int32_t CS_Round(float v) {
  double d = v;
  if (d > -2147483648.0 && d < 2147483647.0)
    return d >= 0 ? static_cast<int32_t>(d + 0.5) : -static_cast<int32_t>(-d + 0.5);
  if (d != d) return 0;
  return d > 0 ? INT32_MAX : INT32_MIN;
}
void CS_AddHint(CharStringContext& cx, int kind, float position, float width);
void CS_MakeHintSubr(CharStringContext& cx, int from, int to);
void CS_ExtendBBox(CharStringContext& cx, float x, float y);

// Type 2 helpers.
int CS_CompareHints(const StemHint& a, const StemHint& b);
void CS_MaskHint(CharStringContext& cx, int kind, float position, float width);
void CS_PutStems(CharStringContext& cx);
void CS_PutHintMask(CharStringContext& cx);
