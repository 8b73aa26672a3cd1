// The kernel's dispatcher: the kernel operators that the execution loop does not run itself.
//
// The small ones live here: the string stream filter, file positions, option parameters, getenv,
// the configuration files and values, daytime and sorting.  Text search and translation, the file
// system, the environment, the clock and the library's requests are in sysops_*.cpp, resources in
// resources.cpp, the profile, registry, shell and cipher operators in platformops.cpp.  Every other
// index (version and FindVolume among them) answers unregistered.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "Parvex.h"
#include "kernelops.h"
#include "platformops.h"
#include "sysops.h"

using namespace kops;

namespace {

int Underflow() { return Err(PS_Errors.stackunderflow); }
int Typecheck() { return Err(PS_Errors.typecheck); }

int StringDecode() {
  if (!Has(1)) return Underflow();
  PSObject s = *Top(0);
  if (Type(&s) != PS_STRING) return Typecheck();
  int slot;
  if (int e = PS_stringarrayfile(&s, 0, &slot)) return e;
  *Top(0) = PS_fileobject(slot);
  return 0;
}

int FilePosition() {
  if (!Has(1)) return Underflow();
  PSFile* f = Type(Top(0)) == PS_FILE ? PS_objfile(Top(0)) : nullptr;
  if (Type(Top(0)) != PS_FILE) return Typecheck();
  if (!f) return Err(PS_Errors.ioerror);
  *Top(0) = PS_makeint(static_cast<int32_t>(PS_fileposition(f)));
  return 0;
}

int SetFilePosition(bool available) {
  if (!Has(2)) return Underflow();
  if (Type(Top(1)) != PS_FILE || Type(Top(0)) != PS_INTEGER) return Typecheck();
  PSFile* f = PS_objfile(Top(1));
  int position = Top(0)->value.i;
  if (!f) return Err(PS_Errors.ioerror);
  if (available)
    f->count = position;
  else if (!PS_seek(f, position))
    return Err(PS_Errors.invalidaccess);
  PS_VStackCount -= 2;
  return 0;
}

int GetOptParam() {
  if (!Has(1)) return Underflow();
  if (Type(Top(0)) != PS_NAME) return Typecheck();
  PSObject value;
  if (int e = PS_getoptparam(Top(0)->value.u, &value)) return e;
  *Top(0) = value;
  return 0;
}

int SetOptParam() {
  if (!Has(2)) return Underflow();
  if (Type(Top(1)) != PS_NAME) return Typecheck();
  if (int e = PS_setoptparam(Top(1)->value.u, Top(0))) return e;
  PS_VStackCount -= 2;
  return 0;
}

// A NUL-terminated copy of at most n bytes of a string operand.
void Copy(const PSObject* s, char* out, int n) {
  int m = s->length < n ? s->length : n;
  if (m) memcpy(out, s->value.bytes, static_cast<size_t>(m));
  out[m] = 0;
}

// Writes text into the buffer operand below the given operands and leaves the substring.
int IntoBuffer(int below, const char* text, bool cut) {
  PSObject buffer = *Top(below);
  size_t n = strlen(text);
  if (n > buffer.length) {
    if (!cut) return Err(PS_Errors.rangecheck);
    n = buffer.length;
  }
  if (n) memcpy(buffer.value.bytes, text, n);
  buffer.length = static_cast<uint16_t>(n);
  PS_VStackCount -= below;
  *Top(0) = buffer;
  return 0;
}

int GetEnv() {
  if (!Has(2)) return Underflow();
  if (Type(Top(1)) != PS_STRING || Type(Top(0)) != PS_STRING) return Typecheck();
  if (Top(1)->tag & PS_NOWRITE) return Err(PS_Errors.invalidaccess);
  char name[64];
  Copy(Top(0), name, 63);
  const char* value = getenv(name);
  if (!value) {
    PS_VStackCount -= 2;
    Push(PS_makebool(0));
    return 0;
  }
  if (int e = IntoBuffer(1, value, false)) return e;
  Push(PS_makebool(1));
  return 0;
}

int ConfigValue() {
  if (!Has(3)) return Underflow();
  if (Type(Top(2)) != PS_STRING || Type(Top(1)) != PS_STRING || Type(Top(0)) != PS_STRING) return Typecheck();
  if (Top(2)->tag & PS_NOWRITE) return Err(PS_Errors.invalidaccess);
  char key[256], section[256];
  Copy(Top(1), key, 255);
  Copy(Top(0), section, 255);
  const char* value = TNSValue(section, key);
  return IntoBuffer(2, value ? value : "", true);
}

// The library's text lives in its shared cache and changes at the next configuration reload, so
// the script gets a read-only copy in global memory; the copy is kept while the text stays the same.
int IniPath(int which) {
  static PSObject copies[2];
  const char* path = TNSINIFile(which);
  if (!path) path = "";
  size_t n = strnlen(path, 65535);
  PSObject& s = copies[which];
  if (!s.value.bytes || s.length != n || memcmp(s.value.bytes, path, n) != 0) {
    int mode = PS_GlobalMode;
    PSDict* owner = PS_AllocDict;
    PS_GlobalMode = 1;
    PS_AllocDict = nullptr;
    auto* body = static_cast<uint8_t*>(PS_alloc(static_cast<uint32_t>(n + 1), 1));
    PS_GlobalMode = mode;
    PS_AllocDict = owner;
    if (!body) return Err(PS_Errors.VMerror);
    if (n) memcpy(body, path, n);
    s = PSObject{};
    s.tag = PS_STRING | PS_GLOBAL | PS_NOWRITE;
    s.length = static_cast<uint16_t>(n);
    s.value.bytes = body;
  }
  Push(s);
  return 0;
}

int DayTime() {
  time_t now = time(nullptr);
  struct tm parts {};
  const struct tm* t = localtime(&now);
  if (t) parts = *t;
  Push(PS_makeint(parts.tm_year + 1900));
  Push(PS_makeint(parts.tm_mon + 1));
  Push(PS_makeint(parts.tm_mday));
  Push(PS_makeint(parts.tm_hour));
  Push(PS_makeint(parts.tm_min));
  Push(PS_makeint(parts.tm_sec));
  return 0;
}

bool Before(const PSObject& a, const PSObject& b) { return PS_objcompare(&a, &b) < 0; }

int SortToMark() {
  int m = PS_VStackCount - 1;
  while (m >= 0 && Type(&PS_VStack[m]) != PS_MARK) m--;
  if (m < 0) return Err(PS_Errors.unmatchedmark);
  std::sort(PS_VStack + m + 1, PS_VStack + PS_VStackCount, Before);
  return 0;
}

int SortArray() {
  if (!Has(1)) return Underflow();
  PSObject* a = Top(0);
  if (Type(a) != PS_ARRAY) return Typecheck();
  if (a->tag & PS_NOWRITE) return Err(PS_Errors.invalidaccess);
  // Sorted aside and stored back element by element, so that a restore to an earlier save puts
  // back the order the array had then.
  std::vector<PSObject> sorted(a->value.elements, a->value.elements + a->length);
  std::sort(sorted.begin(), sorted.end(), Before);
  for (size_t i = 0; i < sorted.size(); i++) PS_put(a, static_cast<int>(i), &sorted[i]);
  return 0;
}

int Serve(int index, PSExecFrame* frame) {
  switch (index) {
    case PSOP_StringDecode: return StringDecode();
    case PSOP_fileposition: return FilePosition();
    case PSOP_setfileposition: return SetFilePosition(false);
    case PSOP_setfilebytesavailable: return SetFilePosition(true);
    case PSOP_filenameforall: return SysOp_filenameforall(frame);
    case PSOP_defineresource:
    case PSOP_undefineresource:
    case PSOP_findresource:
    case PSOP_resourcestatus:
    case PSOP_resourceforall: return SysOp_resource(static_cast<uint32_t>(index), frame);
    case PSOP_getoptparam: return GetOptParam();
    case PSOP_setoptparam: return SetOptParam();
    case PSOP_findword: return SysOp_findword();
    case PSOP_translatechars: return SysOp_translatechars();
    case PSOP_translatechars_plus: return SysOp_translatecharsplus();
    case PSOP_getcwd: return SysOp_getcwd();
    case PSOP_chdir: return SysOp_chdir();
    case PSOP_mkdir: return SysOp_mkdir();
    case PSOP_getenv: return GetEnv();
    case PSOP_setenv: return SysOp_setenv();
    case PSOP_gettime: return SysOp_gettime();
    case PSOP_deletefile: return SysOp_deletefile();
    case PSOP_renamefile: return SysOp_renamefile();
    case PSOP_TNSFind: return SysOp_TNSFind();
    case PSOP_TNSValue: return ConfigValue();
    case PSOP_TNSetValue: return SysOp_TNSetValue();
    case PSOP_TNSNewFile: return SysOp_TNSNewFile();
    case PSOP_TEXMF_INI: return IniPath(0);
    case PSOP_Varnel_INI: return IniPath(1);
    case PSOP_daytime: return DayTime();
    case PSOP_sorttomark: return SortToMark();
    case PSOP_sortarray: return SortArray();
    default: return Err(PS_Errors.unregistered);
  }
}

}  // namespace

int PSKernel_Dispatch(int index, PSExecFrame* frame, const PSObject* op, uint32_t) {
  int entry = PS_VStackCount;
  int e = PS_IsPlatformOp(index) ? PS_ServePlatformOp(index, frame, op) : Serve(index, frame);
  if (e == 0) return 0;
  if (e < 0) return -e;
  PS_VStackCount = entry;
  return PS_error(e, frame, op);
}
