// The FontManagement operators that convert, edit, check and install fonts, and the pool of
// installed paths.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Parvex.h"
#include "fonts/fontdict.h"
#include "fonts/fontmanagement.h"
#include "fonts/charstring.h"
#include "fonts/ttf_build.h"
#include "fonts/ttf_reader.h"
#include "platform/fontinstall.h"
#include "pskernel/pskernel.h"

namespace {

enum { kMaxPath = 260 };

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
int Err(uint32_t e) { return static_cast<int>(e); }

// A cut of 0 means no limit. The text is built from the length, so NUL bytes inside it survive and
// callers must look for them.
std::string StringOf(const PSObject* s, size_t cut = 0) {
  std::string t(reinterpret_cast<const char*>(s->value.bytes), s->length);
  if (cut && t.size() > cut) t.resize(cut);
  return t;
}

int PathOf(const PSObject* s, std::string& path) {
  if (s->length >= kMaxPath) return Err(PS_Errors.rangecheck);
  path = StringOf(s);
  if (path.find('\0') != std::string::npos) return Err(PS_Errors.undefinedfilename);
  return 0;
}

int Write(TTFFont* font, PSFile* file) {
  int r = write_font(font, file);
  return r ? Err(PS_Errors.ioerror) : 0;
}

}  // namespace

// Gives the name records with IDs 1 and 4 a new text, in two passes: the first measures and
// checks, the second writes. New texts are appended to the table and the records pointed at them;
// the old texts stay where they were. A table without such records is left unchanged and still
// returns 0.
int edit_name_records(TTFTable* table, const char* name, int length) {
  if (!table || !table->body || table->length < 6) return Err(PS_Errors.rangecheck);
  uint32_t count = table->body[2] << 8 | table->body[3];
  uint32_t stringOffset = table->body[4] << 8 | table->body[5];
  // Checked once for the whole record array, so the loop can read each record directly. 20 records
  // need 6 + 240 = 246 bytes.
  if (6ull + 12ull * count > table->length) {
    PS_message("TTF-Load-ERROR: ", "the name table ends inside its records");
    return Err(PS_Errors.rangecheck);
  }
  // Which records change and how wide they are, and whether their offsets fit, first: a name
  // that cannot be written leaves the table as it was.
  std::vector<std::pair<uint32_t, bool>> edits;
  // Follows the length the table will have as texts are appended, so each offset can be checked
  // before anything is written.
  uint64_t end = table->length;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t r = 6 + 12 * i;
    const uint8_t* p = table->body + r;
    uint32_t id = p[6] << 8 | p[7];
    // In the name table, ID 1 is the font family and ID 4 the full font name.
    if (id != 1 && id != 4) continue;
    uint32_t len = p[8] << 8 | p[9];
    uint64_t at = static_cast<uint64_t>(stringOffset) + (p[10] << 8 | p[11]);
    bool wide = false;
    // The old text decides the width: a zero byte in it is taken as a sign of two-byte characters,
    // as in 00 41 for "A". An empty text, or one outside the table, counts as single-byte.
    if (at + len <= table->length) wide = memchr(table->body + at, 0, len) != nullptr;
    uint64_t bytes = wide ? 2ull * length : static_cast<uint64_t>(length);
    // Offset and length are both 16-bit fields. With a table of 600 bytes and a stringOffset of 54
    // the next text gets offset 546, which fits.
    if (end < stringOffset || end - stringOffset > 65535 || bytes > 65535) {
      PS_message("ERROR: editTTF: ", "the new name lies past the 65535 bytes a name record reaches");
      return Err(PS_Errors.rangecheck);
    }
    // The record is kept as an offset, not a pointer, because the second pass appends to the table
    // while patching it.
    edits.push_back({r, wide});
    end += bytes;
  }
  for (const auto& [r, wide] : edits) {
    // Must be taken before the bytes are appended, since the current end of the table is where
    // this text will start.
    uint32_t offset = table->length - stringOffset;
    uint32_t bytes = wide ? 2u * length : static_cast<uint32_t>(length);
    patch_u16(table, r + 8, bytes);
    patch_u16(table, r + 10, offset);
    // Each byte of a wide name is preceded by a zero: "Ab" becomes 00 41 00 62, which is the 2 *
    // length bytes counted above.
    for (int k = 0; k < length; k++) {
      if (wide) put_byte(table, 0);
      put_byte(table, static_cast<uint8_t>(name[k]));
    }
  }
  return 0;
}

// converttoTTF: family weight italic mode encoding file font ->
int FM_converttoTTF(PSExecFrame*, const PSObject*) {
  CS_OperatorGuard guard;
  // Another charstring operator is still at work, so this one is refused before it reads any
  // operand.
  if (guard.busy) return Err(PS_Errors.invalidaccess);
  PSDict* font = Top(0)->value.dict;
  PSObject type;
  if (!Font_Lookup(font, PS_FontKeys.FontType, &type)) {
    PS_message("ConvertToTTF: ", "Font Type is missed.");
    return Err(PS_Errors.typecheck);
  }
  if (PS_type(&type) != PS_INTEGER || type.value.i != 1) {
    PS_message("ConvertToTTF: ", "Invalid font type.");
    return Err(PS_Errors.typecheck);
  }
  const PSObject* encoding = Top(2);
  if (encoding->length != 256) return Err(PS_Errors.rangecheck);
  int mode = Top(3)->value.i;
  // Only 0 and 2 are accepted, and 2 asks for a symbol font.
  if (mode != 0 && mode != 2) return Err(PS_Errors.rangecheck);
  PSFile* file = PS_objfile(Top(1));
  // PS_FILE_NOREAD is what tells a file open for writing, so a file without it is refused.
  if (!file || !(file->flags & PS_FILE_NOREAD)) return Err(PS_Errors.ioerror);
  ConvertRequest request;
  request.family = StringOf(Top(6), 127);
  request.weight = Top(5)->value.i;
  request.italic = Top(4)->value.i;
  request.symbol = mode == 2;
  request.encoding = *encoding;
  request.output = file;
  request.output_name = file->name ? file->name : "";
  // On an error the seven operands are still on the stack; they are dropped only after a
  // successful conversion.
  if (int e = Convert_to_TTF(font, request)) return e;
  PS_drop(7);
  return 0;
}

// editTTF: family file path ->
int FM_editTTF(PSExecFrame*, const PSObject*) {
  std::string path;
  if (int e = PathOf(Top(0), path)) return e;
  PSFile* file = PS_objfile(Top(1));
  if (!file || !(file->flags & PS_FILE_NOREAD)) return Err(PS_Errors.ioerror);
  TTFFont* font = ttf_load(path.c_str());
  if (!font) return Err(PS_Errors.undefinedfilename);
  // Frees the loaded font on every return below. The name table belongs to that font, so the font
  // must live until Write is done.
  struct Holder {
    TTFFont* f;
    ~Holder() { ttf_free(f); }
  } holder{font};
  TTFTable* name = ttf_find_table(font, TTF_Tag("name"));
  if (!name || !name->body) {
    PS_message("ERROR: Can't find name table in: ", path.c_str());
    return Err(PS_Errors.rangecheck);
  }
  std::string family = StringOf(Top(2));
  if (int e = edit_name_records(name, family.data(), static_cast<int>(family.size()))) return e;
  // Shared flag, set from this font before it is written. "OTTO" is the version tag of OpenType
  // fonts with CFF outlines.
  TTF_OpenTypeMode = font->version == TTF_Tag("OTTO");
  if (int e = Write(font, file)) return e;
  PS_drop(3);
  return 0;
}

// Returns the platform's answer unchanged: 0 means the font is fine, and another value is reported
// as REQUIRED with its number.
int check_system_font(const char* face, int weight, int italic, int charset) {
  TNSMessage("INFO: checksysfont ", face, 2);
  std::vector<std::string> trace;
  int result = platform::CheckSystemFont(face, weight, italic != 0, charset, &trace);
  for (const std::string& line : trace) TNSMessage("INFO: EnumFontsProc ", line.c_str(), 2);
  char text[256];
  if (result) snprintf(text, sizeof text, "%s/%d/%d/%d - REQUIRED(%d)", face, weight, italic, charset, result);
  else snprintf(text, sizeof text, "%s/%d/%d/%d - OK", face, weight, italic, charset);
  PS_message("Checking System font: ", text);
  TNSMessage("INFO: checksysfont ", "End", 2);
  return result;
}

// checksysfont: face weight italic charset -> bool
int FM_checksysfont(PSExecFrame*, const PSObject*) {
  std::string face = StringOf(Top(3), 127);
  // Ends the name at its first NUL, as c_str() readers would; without a NUL, find gives npos and
  // substr keeps the whole text.
  face = face.substr(0, face.find('\0'));
  int r = check_system_font(face.c_str(), Top(2)->value.i, Top(1)->value.i, Top(0)->value.i);
  PS_drop(4);
  // The sense is turned round here: result 0 pushes true.
  PS_pushbool(r == 0);
  return 0;
}

// AddFontResource: path -> bool
int FM_AddFontResource(PSExecFrame*, const PSObject*) {
  std::string path = StringOf(Top(0), 259);
  if (path.find('\0') != std::string::npos) return Err(PS_Errors.undefinedfilename);
  int mode = FontManagement_InstallMode;
  long result = 0;
  std::string error;
  switch (mode) {
    case 0:
    case 1: {
      PS_message("INFO: AddFontResource ", path.c_str());
      std::string installed;
      result = platform::InstallFontShared(path, &installed, error);
      // Only shared installs enter the pool, so paths installed in modes 2 and 3 do not show up in
      // FM_ResourcePool.
      if (result > 0) TNSAddToPool(path.c_str());
      break;
    }
    case 2:
      PS_message("INFO: AddFontResourceEx ", path.c_str());
      result = platform::InstallFontPrivate(path, error);
      if (result > 0) break;
      PS_message("ERROR: Failed AddFontResourceEx for ", path.c_str());
      PS_message("WARNING: Switch from Private to InMemory fonts, to handle the font", nullptr);
      // The switch is stored in the global as well, so later calls go straight to memory fonts,
      // and FM_RemoveFontResource follows the new mode too. The error text is cleared so that only
      // the second attempt's failure is reported.
      FontManagement_InstallMode = mode = 3;
      error.clear();
      [[fallthrough]];
    case 3:
      PS_message("INFO: AddFontMemResourceEx ", path.c_str());
      result = platform::InstallFontFromMemory(path, error);
      break;
    default:
      return Err(PS_Errors.rangecheck);
  }
  // Saved at once, because the calls that follow may change errno before the message is built.
  int system_error = errno;
  PS_drop(1);
  if (result > 0) {
    PS_message("INFO: ", "AddFontResource... OK");
    PS_pushbool(1);
    return 0;
  }
  char text[96];
  snprintf(text, sizeof text, "ERROR: AddFontResource(%d,%ld) -> %ld ", mode, result, static_cast<long>(system_error));
  PS_message(text, path.c_str());
  if (!error.empty()) PS_message("ERROR: ", error.c_str());
  PS_pushbool(0);
  return 0;
}

// RemoveFontResource: path -> bool
int FM_RemoveFontResource(PSExecFrame*, const PSObject*) {
  std::string path = StringOf(Top(0), 259);
  if (path.find('\0') != std::string::npos) return Err(PS_Errors.undefinedfilename);
  bool ok = false;
  std::string error;
  switch (FontManagement_InstallMode) {
    case 0:
    case 1: ok = platform::RemoveFontShared(path, error); break;
    case 2: ok = platform::RemoveFontPrivate(path, error); break;
    case 3: PS_message("INFO: RemoveFontMemResourceEx ", path.c_str()); break;
    default: return Err(PS_Errors.rangecheck);
  }
  if (!ok && !error.empty()) PS_message("INFO: RemoveFontResource ", error.c_str());
  *Top() = PS_makebool(ok);
  return 0;
}

// ResourcePool: -> string of the pool's texts, each ended by its NUL
int FM_ResourcePool(PSExecFrame*, const PSObject*) {
  std::string all;
  if (const char* p = TNSGetPool()) {
    // The pool is a run of NUL-ended texts closed by an empty one: "a", "b" and the closing NUL
    // yield the 4 bytes a, NUL, b, NUL. A null pool gives an empty string.
    while (*p) {
      size_t n = strlen(p);
      all.append(p, n + 1);
      p += n + 1;
      // Anything further would be cut off below anyway.
      if (all.size() > 65535) break;
    }
  }
  // The result is held to 65535 bytes, the most a 16-bit length can express, so the last path of a
  // large pool may be cut short and lack its NUL.
  if (all.size() > 65535) all.resize(65535);
  // This operator takes no operands, so its result needs a free slot; that is tested before the
  // string is allocated.
  if (PS_VStackCount >= PS_VSTACK_SIZE) return Err(PS_Errors.stackoverflow);
  PSObject s;
  if (int e = PS_newstring(&s, all.data(), all.size())) return Err(static_cast<uint32_t>(e));
  PS_push(&s);
  return 0;
}

// ClearResourcePool: ->
int FM_ClearResourcePool(PSExecFrame*, const PSObject*) {
  TNSClearPool();
  return 0;
}

// TTFTrace: flags ->
int FM_TTFTrace(PSExecFrame*, const PSObject*) {
  TTF_TraceFlags = Top(0)->value.i;
  PS_drop(1);
  return 0;
}
