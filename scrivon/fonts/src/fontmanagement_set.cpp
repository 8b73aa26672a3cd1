// The FontManagement operator set: names, option, dispatcher and the reading operators.
#include "fonts/fontmanagement.h"

#include <cstring>
#include <string>

#include "fonts/cff_scan.h"
#include "fonts/ttf_reader.h"
#include "pskernel/pskernel.h"
#include "pskernel/psoptable.h"
#include "pskernel/psrestrict.h"

// Chooses how the font resource operators work: 0 and 1 install shared, 2 private, 3 from memory,
// and other values end in rangecheck. FM_AddFontResource can change it from 2 to 3 while running.
int FontManagement_InstallMode = 2;

namespace {

enum { kMaxPath = 260 };

// Operand k counted from the top, 0 being the topmost. Nothing is checked here, so the caller must
// know that more than k operands are present.
PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
int Type(const PSObject* o) { return o->tag & PS_TYPEMASK; }
bool IsArray(const PSObject* o) { return Type(o) == PS_ARRAY || Type(o) == PS_PACKEDARRAY; }


// A path operand as a C text: 0 or the error.
int PathOf(const PSObject* s, std::string& path) {
  // At most 259 bytes pass, which leaves room for the ending NUL within kMaxPath.
  if (s->length >= kMaxPath) return static_cast<int>(PS_Errors.rangecheck);
  path.assign(reinterpret_cast<const char*>(s->value.bytes), s->length);
  // A C string ends at its first NUL, so a path with one inside would open a different file from
  // the one the operand spells.
  if (path.find('\0') != std::string::npos) return static_cast<int>(PS_Errors.undefinedfilename);
  return 0;
}

// Restricted mode: the file a path operand k from the top would open (its ";N" suffix cut, its
// separators native) must pass the file access check.  Anything else is the operator's to report.
int JudgePath(int k) {
  if (PS_VStackCount <= k) return 0;
  const PSObject* s = Top(k);
  if (Type(s) != PS_STRING || s->length >= kMaxPath) return 0;
  std::string path(reinterpret_cast<const char*>(s->value.bytes), s->length);
  if (path.find('\0') != std::string::npos) return 0;
  char file[kMaxPath + 1];
  long member;
  ttf_file_path(path.c_str(), file, sizeof file, &member);
  return PS_CheckFileAccess(file, 0);
}

int FM_JudgeNamePath() { return JudgePath(0); }
int FM_JudgeInfoPath() { return JudgePath(0); }
int FM_JudgeEditPath() { return JudgePath(0); }
// An array on top is the optional encoding, which puts the path one below it. The choice must
// match the operand order LoadGlyphs uses.
int FM_JudgeGlyphPath() { return JudgePath(PS_VStackCount > 0 && IsArray(Top()) ? 1 : 0); }

// path [encoding] of loadttfmetric and loadttfglyphs (the rows check the top operand).
int LoadGlyphs(bool metrics) {
  const PSObject* encoding = nullptr;
  int operands = 1;
  // Only the top operand has been checked by the rows, so with an encoding present the depth and
  // the path's type must be tested here.
  if (IsArray(Top())) {
    if (PS_VStackCount < 2) return static_cast<int>(PS_Errors.stackunderflow);
    operands = 2;
    encoding = Top();
  }
  const PSObject* pathObject = Top(operands - 1);
  if (Type(pathObject) != PS_STRING) return static_cast<int>(PS_Errors.typecheck);
  if (encoding && encoding->length != 256) return static_cast<int>(PS_Errors.rangecheck);
  std::string path;
  if (int e = PathOf(pathObject, path)) return e;
  int results = metrics ? 3 : 1;
  // Tested before the load, while the operands are still in place. With metrics and a lone path,
  // one operand becomes three results, so two free slots are needed.
  if (PS_VStackCount - operands + results > PS_VSTACK_SIZE) return static_cast<int>(PS_Errors.stackoverflow);
  PSObject encodingCopy = encoding ? *encoding : PSObject{};
  PSDict* dict = ttf_loadMetricsOrGlyphs(path.c_str(), encoding ? &encodingCopy : nullptr, metrics ? 1 : 0);
  if (!dict) return static_cast<int>(PS_Errors.rangecheck);
  PSObject box{};
  if (metrics) {
    if (int e = PS_newarray(&box, 4)) return e;
    const int values[4] = {TTF_State.xMin, TTF_State.yMin, TTF_State.xMax, TTF_State.yMax};
    for (int i = 0; i < 4; i++) {
      // Assigning a fresh integer object overwrites the whole slot, including its storelevel. The
      // level the slot got from PS_newarray is saved and put back.
      uint8_t level = box.value.elements[i].storelevel;
      box.value.elements[i] = PS_makeint(values[i]);
      box.value.elements[i].storelevel = level;
    }
  }
  // The operands go only after the last step that can fail, so an error returns with the stack
  // unchanged.
  PS_drop(operands);
  PSObject d = PS_makedict(dict);
  PS_push(&d);
  if (metrics) {
    PSObject units = PS_makeint(TTF_State.unitsPerEm);
    PS_push(&units);
    PS_push(&box);
  }
  return 0;
}

// The resulting dictionary takes the place of the path in the same slot, so the depth does not
// change and no overflow check is needed.
int Outlira() {
  std::string path;
  if (int e = PathOf(Top(), path)) return e;
  PSDict* info = ttf_info(path.c_str());
  if (!info) return static_cast<int>(PS_Errors.rangecheck);
  *Top() = PS_makedict(info);
  return 0;
}

// buffer nameID path -> substring
int NameTable() {
  PSObject* buffer = Top(2);
  // The name is written into the caller's own string, so write access is required before the font
  // is even opened.
  if (buffer->tag & PS_NOWRITE) return static_cast<int>(PS_Errors.invalidaccess);
  std::string path;
  if (int e = PathOf(Top(), path)) return e;
  TTFFont* font = ttf_load(path.c_str());
  if (!font) return static_cast<int>(PS_Errors.undefinedfilename);
  TTFTable* name = ttf_find_table(font, TTF_Tag("name"));
  if (!name || !name->body) {
    PS_message("ERROR: Can't find name table in: ", path.c_str());
    ttf_free(font);
    return static_cast<int>(PS_Errors.rangecheck);
  }
  int n = read_name_record(name->body, name->length, Top(1)->value.i, buffer->value.bytes, buffer->length);
  ttf_free(font);
  // The result shares the buffer's bytes and differs only in length: 10 bytes read into a 64-byte
  // buffer give a 10-byte string over the same storage. A name that is not found gives an empty
  // string, not an error.
  PSObject result = *buffer;
  result.length = static_cast<uint16_t>(n);
  PS_drop(3);
  PS_push(&result);
  return 0;
}

// ttfnametable: buffer nameID path -> substring
int FM_ttfnametable(PSExecFrame*, const PSObject*) { return NameTable(); }
// loadttfmetric: path [encoding] -> dict unitsPerEm [xMin yMin xMax yMax]
int FM_loadttfmetric(PSExecFrame*, const PSObject*) { return LoadGlyphs(true); }
// loadttfglyphs: path [encoding] -> dict
int FM_loadttfglyphs(PSExecFrame*, const PSObject*) { return LoadGlyphs(false); }
// outlira: path -> dict
int FM_outlira(PSExecFrame*, const PSObject*) { return Outlira(); }

// The rows come from the .def file, expanded with PS_OP standing for PS_OPERATOR_ROW, so operators
// are added there and not here.
constexpr PSOperatorRow kFontManagementRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "fonts/fontmanagement_ops.def"
#undef PS_OP
};
PS_OPERATOR_TABLE(FontManagementSet, kFontManagementRows);

}  // namespace

const PSOperatorName* FontManagement_Names(void) { return FontManagementSet_Names; }

// Copies the raw bytes of the first record with this nameID, whatever its platform or language,
// and does not convert the encoding. Returns the bytes copied; 0 stands alike for no match, an
// empty name and a damaged table.
int read_name_record(const uint8_t* table, uint32_t length, int nameID, uint8_t* buffer, int size) {
  TTFBytes t{table, length, 0, false, TTF_Tag("name")};
  uint32_t count = t.u16at(2, 0), stringOffset = t.u16at(4, 0);
  for (uint32_t i = 0; i < count; i++) {
    // A 6-byte header is followed by 12-byte records, so record 2 covers bytes 30 to 41 and needs
    // a table of at least 42 bytes.
    uint64_t r = 6 + static_cast<uint64_t>(i) * 12;
    if (r + 12 > length) {
      char text[128];
      snprintf(text, sizeof text, "the name table (%u bytes) ends inside record %u of %u", length, i, count);
      PS_message("TTF-Load-ERROR: ", text);
      return 0;
    }
    if (t.u16at(r + 6, 0) != static_cast<uint32_t>(nameID)) continue;
    uint32_t n = t.u16at(r + 8, 0);
    // A record's own offset counts from the string area: with stringOffset 54 and a record offset
    // of 10 the text starts at byte 64.
    uint64_t at = static_cast<uint64_t>(stringOffset) + t.u16at(r + 10, 0);
    if (at + n > length) {
      char text[160];
      snprintf(text, sizeof text, "name record %u (nameID %d) at %llu, %u bytes, lies outside the table (%u bytes)", i,
               nameID, static_cast<unsigned long long>(at), n, length);
      PS_message("TTF-Load-ERROR: ", text);
      return 0;
    }
    // A name longer than the buffer is cut without a message.
    if (n > static_cast<uint32_t>(size)) n = static_cast<uint32_t>(size);
    memcpy(buffer, table + at, n);
    return static_cast<int>(n);
  }
  return 0;
}

int FontManagement_Init(void) {
  PS_intoptparam("FontManagement", &FontManagement_InstallMode);
  // Sends the CFF code's messages to the same output as the kernel's own.
  CFF_SetMessageHook(PS_message);
  return 0;
}

int FontManagement_Dispatch(int index, PSExecFrame* frame, const PSObject* op, uint32_t code) {
  return FontManagementSet_Dispatch(index, frame, op, code);
}

PSOperatorSet FontManagement_Set(void) {
  return PSOperatorSet{FontManagementSet_Names, FontManagement_Init, FontManagement_Dispatch, nullptr, nullptr, nullptr};
}
