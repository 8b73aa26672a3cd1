// The helpers every file of the operator set shares: the operand stack, pushes of results, the
// registers checked.  Each file that includes this gets its own copies (they are inline).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "edit_private.h"
#include "editor/editor.h"
#include "editor/psedit.h"
#include "pskernel/psdict.h"
#include "pskernel/pserrors.h"
#include "pskernel/psexec.h"
#include "pskernel/psstack.h"
#include "pskernel/psvm.h"

namespace {

inline int Err(uint32_t e) { return static_cast<int>(e); }
inline PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
inline int64_t IntAt(int k) { return Top(k)->value.i; }

inline void Push(const PSObject& o) { PS_pushinroom(o); }
inline void PushInt(int64_t v) { Push(PS_makeint(static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)))); }
inline void PushBool(bool v) { Push(PS_makebool(v)); }
inline void PushName(const char* text) { Push(PS_makename(PS_name(text, 0), 0)); }
inline void PushDict(PSDict* d) { Push(PS_makedict(d)); }
// A string over a table of the set: global, no access limits, shared storage.
inline void PushTable(void* table, int length, bool units) {
  const auto n = static_cast<uint16_t>(length);
  Push(units ? PS_makestaticunicode(static_cast<const uint16_t*>(table), n)
             : PS_makestaticstring(static_cast<const uint8_t*>(table), n));
}
// A copy of at most 65535 of the n bytes in the interpreter's memory: 0, or VMerror.
inline int PushCopy(const void* bytes, size_t n) {
  PSObject o;
  if (PS_newstring(&o, bytes, std::min<size_t>(n, 65535)) != 0) return Err(PS_Errors.VMerror);
  Push(o);
  return 0;
}

// The registers, checked.
inline PSEditBuffer* Buf() { return PSEdit_CurrentBuffer; }
inline Viewport* View() { return Is_ViewAttached(PSEdit_CurrentView) ? PSEdit_CurrentView : nullptr; }
#define NEED_BUFFER(b)                        \
  PSEditBuffer* b = Buf();                    \
  if (!b) return Err(PS_Errors.nobuffer)
#define NEED_WRITABLE(b)                      \
  NEED_BUFFER(b);                             \
  if (b->flags & BUF_READONLY) return Err(PS_Errors.protectedbuffer)
#define NEED_VIEW(v)                          \
  Viewport* v = View();                       \
  if (!v) return Err(PS_Errors.nowindow)

inline EditPos PosAt(int k) { return EditPos{SatLine(IntAt(k + 1)), SatCol(IntAt(k))}; }
inline void PushPos(const EditPos& p) {
  PushInt(p.line);
  PushInt(p.col);
}
inline bool Before(const EditPos& a, const EditPos& b) { return a.line < b.line || (a.line == b.line && a.col < b.col); }

// A path from a script: native separators.
inline std::string PathOf(const PSObject* s) {
  std::string path(reinterpret_cast<const char*>(s->value.bytes), s->length);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}
inline bool HasNul(const PSObject* s) { return memchr(s->value.bytes, 0, s->length) != nullptr; }

// The result of a procedure run by a loop: 1 go on, 0 ended by exit, else the negated code to pass
// on.
inline int Step(const PSObject& proc, PSExecFrame* frame) {
  int r = PS_exec(proc.value.elements, proc.length, frame);
  if (r == 0) return 1;
  if (r == Err(PS_Errors.invalidexit)) return 0;
  return -r;
}

}  // namespace
