// Small kernel operators: the string stream filter, file positions, option parameters, getenv,
// the configuration files and values, daytime and sorting.  Text search and translation, the file
// system, the environment, the clock and the library's requests are in sysops_*.cpp, resources in
// resources.cpp, the profile, registry, shell and cipher operators in platformops.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "Parvex.h"
#include "kernelops.h"
#include "sysops.h"

using namespace kops;

namespace {


int StringDecode() {
  PSObject s = *Top(0);
  int slot;
  if (int e = PS_stringarrayfile(&s, 0, &slot)) return e;
  *Top(0) = PS_fileobject(slot);
  return 0;
}

int FilePosition() {
  PSFile* f = PS_objfile(Top(0));
  if (!f) return Err(PS_Errors.ioerror);
  *Top(0) = PS_makeint(static_cast<int32_t>(PS_fileposition(f)));
  return 0;
}

int SetFilePosition(bool available) {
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
  PSObject value;
  if (int e = PS_getoptparam(Top(0)->value.u, &value)) return e;
  *Top(0) = value;
  return 0;
}

int SetOptParam() {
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
  PSObject* a = Top(0);
  if (a->tag & PS_NOWRITE) return Err(PS_Errors.invalidaccess);
  // Sorted aside and stored back element by element, so that a restore to an earlier save puts
  // back the order the array had then.
  std::vector<PSObject> sorted(a->value.elements, a->value.elements + a->length);
  std::sort(sorted.begin(), sorted.end(), Before);
  for (size_t i = 0; i < sorted.size(); i++) PS_put(a, static_cast<int>(i), &sorted[i]);
  return 0;
}

}  // namespace

int KOp_StringDecode(PSExecFrame*, const PSObject*) { return StringDecode(); }
int KOp_fileposition(PSExecFrame*, const PSObject*) { return FilePosition(); }
int KOp_setfileposition(PSExecFrame*, const PSObject*) { return SetFilePosition(false); }
int KOp_setfilebytesavailable(PSExecFrame*, const PSObject*) { return SetFilePosition(true); }
int KOp_defineresource(PSExecFrame* frame, const PSObject*) { return SysOp_resource(PSOP_defineresource, frame); }
int KOp_undefineresource(PSExecFrame* frame, const PSObject*) { return SysOp_resource(PSOP_undefineresource, frame); }
int KOp_findresource(PSExecFrame* frame, const PSObject*) { return SysOp_resource(PSOP_findresource, frame); }
int KOp_resourcestatus(PSExecFrame* frame, const PSObject*) { return SysOp_resource(PSOP_resourcestatus, frame); }
int KOp_resourceforall(PSExecFrame* frame, const PSObject*) { return SysOp_resource(PSOP_resourceforall, frame); }
int KOp_getoptparam(PSExecFrame*, const PSObject*) { return GetOptParam(); }
int KOp_setoptparam(PSExecFrame*, const PSObject*) { return SetOptParam(); }
int KOp_getenv(PSExecFrame*, const PSObject*) { return GetEnv(); }
int KOp_TNSValue(PSExecFrame*, const PSObject*) { return ConfigValue(); }
int KOp_TEXMF_INI(PSExecFrame*, const PSObject*) { return IniPath(0); }
int KOp_Varnel_INI(PSExecFrame*, const PSObject*) { return IniPath(1); }
int KOp_daytime(PSExecFrame*, const PSObject*) { return DayTime(); }
int KOp_sorttomark(PSExecFrame*, const PSObject*) { return SortToMark(); }
int KOp_sortarray(PSExecFrame*, const PSObject*) { return SortArray(); }
