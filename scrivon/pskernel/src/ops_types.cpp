// Types and access attributes, conversions, save levels, the allocation mode, dynamical
// dictionaries, bind, null and usertime.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "kernelops.h"
#include "pskernel/psrestrict.h"

using namespace kops;

namespace {

int Rangecheck() { return Err(PS_Errors.rangecheck); }
int Access() { return Err(PS_Errors.invalidaccess); }

// A number vector (an integer or real with a length) holds a pointer, not a number: the
// conversions refuse it.
bool IsPlain(const PSObject* o) { return o->length == 0; }

// A dynamical dictionary that freedict ended refuses every access.
bool Dead(const PSObject* o) { return IsDictLike(o) && PS_dictdead(DictOf(o)); }

// Dictionaries and extended objects keep their access bits in the header as well.
PSDict* Header(const PSObject* o) { return IsDictLike(o) ? DictOf(o) : nullptr; }

void SetBits(PSObject* o, uint8_t set, uint8_t clear) {
  o->tag = static_cast<uint8_t>((o->tag & ~clear) | set);
  if (PSDict* d = Header(o)) d->flags = static_cast<uint8_t>((d->flags & ~clear) | set);
}

bool HasBit(const PSObject* o, uint8_t bit) {
  if (const PSDict* d = Header(o)) return d->flags & bit;
  return o->tag & bit;
}

int Attribute(uint8_t set, uint8_t clear) {
  if (Dead(Top(0))) return Access();  // its no-read and no-write bits must stay
  SetBits(Top(0), set, clear);
  return 0;
}

int Check(uint8_t bit, bool present) {
  bool on = HasBit(Top(0), bit);
  *Top(0) = PS_makebool(present ? on : !on);
  return 0;
}

// A NUL-terminated copy of at most 63 bytes of a string.
void Text63(const PSObject* s, char* out) {
  int n = s->length < 63 ? s->length : 63;
  if (n) memcpy(out, s->value.bytes, static_cast<size_t>(n));
  out[n] = 0;
}

// The C library's text-to-double conversion in the C locale: leading blanks, a sign, the longest
// number; no number gives 0, a magnitude beyond the doubles gives infinity, one below them 0.
double TextToDouble(const char* t) {
  while (*t == ' ' || (*t >= '\t' && *t <= '\r')) t++;
  bool negative = false;
  if (*t == '+' || *t == '-') negative = *t++ == '-';
  double v = 0;
  std::from_chars_result r = std::from_chars(t, t + strlen(t), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small: the sign of the exponent tells which.
    const char* e = r.ptr;
    while (e > t && e[-1] != 'e' && e[-1] != 'E') e--;
    v = (e > t && *e == '-') ? 0.0 : HUGE_VAL;
  } else if (r.ec != std::errc()) {
    v = 0;
  }
  return negative ? -v : v;
}

// A double as a real: beyond the range of floats it becomes infinity (a plain cast would be
// undefined there).
float ToFloat(double v) {
  if (v > 3.4028234663852886e38) return HUGE_VALF;
  if (v < -3.4028234663852886e38) return -HUGE_VALF;
  return static_cast<float>(v);
}

// The C library's decimal text-to-integer conversion, held to 32 bits.
int32_t TextToInt(const char* t) {
  long v = strtol(t, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Writes text into the string operand's bytes; the substring, or rangecheck.
int IntoString(PSObject* s, const char* text, size_t n, size_t needs) {
  if (s->tag & PS_NOWRITE) return Err(PS_Errors.invalidaccess);
  if (n > s->length || needs > s->length) return Rangecheck();
  // The text may be the string itself, or overlap it (cvs of a string into its own body).
  if (n) memmove(s->value.bytes, text, n);
  s->length = static_cast<uint16_t>(n);
  return 0;
}

// Binds a procedure and every procedure nested in it, each body once: a procedure may hold itself,
// directly or through others, and a cycle must end.  The walk keeps its own list of bodies to do,
// so that nesting built deep with put costs no C stack.
void Bind(const PSObject* proc) {
  // A body is its elements and its length: a sub-interval of a body is a body of its own.
  std::set<std::pair<const PSObject*, uint16_t>> seen;
  std::vector<PSObject> todo;
  auto visit = [&](const PSObject& p) {
    if (p.length && seen.insert({p.value.elements, p.length}).second) todo.push_back(p);
  };
  visit(*proc);
  while (!todo.empty()) {
    PSObject body = todo.back();
    todo.pop_back();
    for (int i = 0; i < body.length; i++) {
      PSObject e = body.value.elements[i];
      if (e.tag == (PS_NAME | PS_EXEC)) {
        PSObject value = e;
        if (PS_load(&value) && Type(&value) == PS_OPERATOR && (value.tag & PS_EXEC)) PS_put(&body, i, &value);
      } else if (IsProc(&e)) {
        visit(e);
        if (!(e.tag & PS_NOWRITE)) {
          e.tag |= PS_NOWRITE;
          PS_put(&body, i, &e);
        }
      }
    }
  }
}

}  // namespace

// ---- Types and attributes --------------------------------------------------------------------

int KOp_type(PSExecFrame*, const PSObject*) {
  PSObject* o = Top(0);
  uint32_t name;
  if (Type(o) == PS_EXTENDED && o->value.ptr)
    name = static_cast<const PSExtendedHeader*>(o->value.ptr)->kind;
  else
    name = PS_typename(o->tag);
  *o = PS_makename(name, 1);
  return 0;
}

int KOp_subtype(PSExecFrame*, const PSObject*) {
  PSObject* o = Top(0);
  *o = PS_makename(o->value.dict->kind, 1);
  return 0;
}

int KOp_cvlit(PSExecFrame*, const PSObject*) { return Attribute(0, PS_EXEC); }
int KOp_cvx(PSExecFrame*, const PSObject*) { return Attribute(PS_EXEC, 0); }
int KOp_xcheck(PSExecFrame*, const PSObject*) { return Check(PS_EXEC, true); }
int KOp_readwriteaccess(PSExecFrame*, const PSObject*) { return Attribute(0, PS_NOREAD | PS_NOWRITE); }
int KOp_executeonly(PSExecFrame*, const PSObject*) { return Attribute(PS_EXEC | PS_NOREAD | PS_NOWRITE, 0); }
int KOp_noaccess(PSExecFrame*, const PSObject*) { return Attribute(PS_NOREAD | PS_NOWRITE, 0); }
int KOp_readonly(PSExecFrame*, const PSObject*) { return Attribute(PS_NOWRITE, 0); }
int KOp_rcheck(PSExecFrame*, const PSObject*) { return Check(PS_NOREAD, false); }
// Untrusted code is told what put would do: the objects the system protects from it are not
// writable (a resource category, which takes new keys only, answers false too).
int KOp_wcheck(PSExecFrame*, const PSObject*) {
  if (PS_BufferSealed(Top(0))) {
    *Top(0) = PS_makebool(0);
    return 0;
  }
  return Check(PS_NOWRITE, false);
}

int KOp_gcheck(PSExecFrame*, const PSObject*) {
  *Top(0) = PS_makebool(PS_gcheck(Top(0)));
  return 0;
}

int KOp_cvop(PSExecFrame*, const PSObject*) {
  PSObject* o = Top(0);
  if (o->length == 0) return Rangecheck();
  o->tag = static_cast<uint8_t>((o->tag & (PS_NOREAD | PS_NOWRITE | PS_GLOBAL)) | PS_OPERATOR | PS_EXEC);
  return 0;
}

// ---- Conversions -----------------------------------------------------------------------------

int KOp_cvi(PSExecFrame*, const PSObject*) {
  PSObject* o = Top(0);
  if (IsNumber(o) && !IsPlain(o)) return Typecheck();
  switch (Type(o)) {
    case PS_INTEGER:
      *o = PS_makeint(o->value.i);
      return 0;
    case PS_REAL: {
      double t = std::trunc(static_cast<double>(o->value.r));
      *o = PS_makeint((t >= -2147483648.0 && t <= 2147483647.0) ? static_cast<int32_t>(t) : INT32_MIN);
      return 0;
    }
    case PS_STRING: {
      if (o->tag & PS_NOREAD) return Access();
      char text[64];
      Text63(o, text);
      *o = PS_makeint(TextToInt(text));
      return 0;
    }
    default:
      return Typecheck();
  }
}

int KOp_cvr(PSExecFrame*, const PSObject*) {
  PSObject* o = Top(0);
  if (IsNumber(o) && !IsPlain(o)) return Typecheck();
  switch (Type(o)) {
    case PS_INTEGER:
      *o = PS_makereal(static_cast<float>(o->value.i));
      return 0;
    case PS_REAL:
      *o = PS_makereal(o->value.r);
      return 0;
    case PS_STRING: {
      if (o->tag & PS_NOREAD) return Access();
      char text[64];
      Text63(o, text);
      *o = PS_makereal(ToFloat(TextToDouble(text)));
      return 0;
    }
    default:
      return Typecheck();
  }
}

int KOp_cvn(PSExecFrame*, const PSObject*) {
  PSObject* o = Top(0);
  uint8_t executable = o->tag & PS_EXEC;
  uint32_t id;
  switch (Type(o)) {
    case PS_NAME:
      return 0;
    case PS_STRING:
      id = PS_cvn(o, 1);
      if (!id && o->length) return Err(PS_Errors.limitcheck);  // the name pool is full
      break;
    case PS_OPERATOR: {
      const char* name = nullptr;
      if (o->length == 0) {
        name = PS_operatorname(o->value.u);
      } else if (PS_SystemDict) {
        int i = PS_findvalue(PS_SystemDict, o);
        if (i >= 0) {
          *o = PS_makename(PS_SystemDict->entries[i].key, executable);
          return 0;
        }
      }
      if (!name) return Typecheck();
      id = PS_name(name, 1);
      break;
    }
    default:
      return Typecheck();
  }
  *o = PS_makename(id, executable);
  return 0;
}

int KOp_cvrs(PSExecFrame*, const PSObject*) {
  const PSObject* num = Top(2);
  const PSObject* radix = Top(1);
  PSObject s = *Top(0);
  int base = radix->value.i;
  if (base < 2 || base > 36 || s.length < 2) return Rangecheck();
  int64_t v;
  if (Type(num) == PS_INTEGER) {
    v = num->value.i;
  } else {
    double t = std::trunc(static_cast<double>(num->value.r));
    v = (t >= -2147483648.0 && t <= 2147483647.0) ? static_cast<int64_t>(t) : INT32_MIN;
  }
  char text[40];
  int n = 0;
  uint64_t magnitude = v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
  if (v < 0) text[n++] = '-';
  int first = n;
  do {
    int d = static_cast<int>(magnitude % static_cast<uint64_t>(base));
    text[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    magnitude /= static_cast<uint64_t>(base);
  } while (magnitude);
  for (int i = first, j = n - 1; i < j; i++, j--) std::swap(text[i], text[j]);
  if (int e = IntoString(&s, text, static_cast<size_t>(n), 0)) return e;
  PS_VStackCount -= 2;
  *Top(0) = s;
  return 0;
}

int KOp_cvs(PSExecFrame*, const PSObject*) {
  const PSObject* o = Top(1);
  PSObject s = *Top(0);
  char text[PS_OBJTEXT_SIZE];
  const char* t = text;
  size_t n;
  size_t needs = 0;
  // A number vector's value is a pointer, which no text shows.
  switch (IsNumber(o) && !IsPlain(o) ? PS_NULL : Type(o)) {
    case PS_INTEGER:
      n = static_cast<size_t>(std::to_chars(text, text + sizeof text, o->value.i).ptr - text);
      break;
    case PS_REAL:
      n = static_cast<size_t>(Format_G(text, sizeof text, o->value.r));
      break;
    case PS_NAME:
      t = o->value.u ? PS_namestring(o->value.u) : "";  // the empty name
      n = strlen(t);
      break;
    case PS_STRING:
      t = reinterpret_cast<const char*>(o->value.bytes);
      n = o->length;
      break;
    case PS_BOOLEAN:
      t = o->value.i ? "true" : "false";
      n = strlen(t);
      needs = 5;
      break;
    default:
      t = "--nostringval--";
      n = strlen(t);
      break;
  }
  if (int e = IntoString(&s, t, n, needs)) return e;
  PS_VStackCount--;
  *Top(0) = s;
  return 0;
}

int KOp_cvu(PSExecFrame*, const PSObject*) {
  PSObject* o = Top(0);
  if (o->tag & PS_NOREAD) return Access();
  int n = o->length / 2;
  uint8_t* b = o->value.bytes;
  uint16_t* units;
  if (reinterpret_cast<uintptr_t>(b) % alignof(uint16_t) == 0 && !(o->tag & PS_NOWRITE)) {
    units = reinterpret_cast<uint16_t*>(b);
  } else {
    // A substring at an odd address cannot hold units in place, and a read-only string must keep
    // its bytes: the units get a body of their own.
    units = static_cast<uint16_t*>(PS_alloc(static_cast<uint32_t>(n + 1), 2));
    if (!units) return Err(PS_Errors.VMerror);
    o->savelevel = static_cast<uint8_t>(PS_stamplevel());
    o->tag = static_cast<uint8_t>((o->tag & ~PS_GLOBAL) | (PS_GlobalMode ? PS_GLOBAL : 0));
  }
  for (int i = 0; i < n; i++) {
    uint16_t u = static_cast<uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
    units[i] = u;
  }
  o->tag = static_cast<uint8_t>((o->tag & ~PS_TYPEMASK) | PS_UNICODESTRING);
  o->length = static_cast<uint16_t>(n);
  o->value.units = units;
  return 0;
}

// ---- Save levels and memory ------------------------------------------------------------------

int KOp_save(PSExecFrame*, const PSObject*) {
  int level = PS_save();
  if (level < 0) return Err(PS_Errors.limitcheck);
  Push(PS_saveobject(level));
  return 0;
}

int KOp_restore(PSExecFrame*, const PSObject*) {
  PSObject save = *Top(0);
  PS_VStackCount--;
  return PS_restoresave(&save, 0);
}

int KOp_vmstatus(PSExecFrame*, const PSObject*) {
  Push(PS_makeint(PS_currentlevel()));
  Push(PS_makeint(VM_used(&PS_GlobalVM) + VM_used(&PS_LocalVM)));
  Push(PS_makeint(268435456));
  return 0;
}

int KOp_setglobal(PSExecFrame*, const PSObject*) {
  PSObject* o = Top(0);
  if (Type(o) == PS_BOOLEAN) {
    PS_GlobalMode = o->value.i != 0;
    PS_AllocDict = nullptr;
  } else if (IsDictLike(o) && (DictOf(o)->flags & PS_DICT_DYNAMICAL)) {
    if (Dead(o)) return Access();
    PS_GlobalMode = 1;
    PS_AllocDict = DictOf(o);
  } else {
    return Typecheck();
  }
  PS_VStackCount--;
  return 0;
}

int KOp_currentglobal(PSExecFrame*, const PSObject*) {
  Push(PS_makebool(PS_GlobalMode > 0));
  return 0;
}

int KOp_dynamicaldict(PSExecFrame*, const PSObject*) {
  int n = Top(0)->value.i;
  if (n < 0 || n > 262144) return Rangecheck();
  if (n + 1 > PS_DICT_MAXSIZE) return Err(PS_Errors.limitcheck);
  PSDict* d = PS_dynadict(n + 1, 0);
  if (!d) return Err(PS_Errors.VMerror);
  PSObject o{};
  o.tag = PS_DICT;
  o.value.dict = d;
  *Top(0) = o;
  return 0;
}

int KOp_freedict(PSExecFrame*, const PSObject*) {
  const PSObject* o = Top(0);
  if (!IsDictLike(o) || !(DictOf(o)->flags & PS_DICT_DYNAMICAL)) return Typecheck();
  if (Dead(o)) return Access();  // ended already
  PSDict* d = DictOf(o);
  for (int i = 0; i < PS_VStackCount - 1; i++)
    if (IsDictLike(&PS_VStack[i]) && DictOf(&PS_VStack[i]) == d) return Err(PS_Errors.invalidaccess);
  for (int i = 0; i < PS_DictStack.depth; i++)
    if (PS_DictStack.dicts[i] == d) return Err(PS_Errors.invalidaccess);
  if (PS_AllocDict == d) return Err(PS_Errors.invalidaccess);
  PS_VStackCount--;
  // The dictionary becomes a dead one rather than freed memory: other objects (in arrays, in other
  // dictionaries, in a saved allocation record) may still point at it and at what was allocated
  // into it.
  PS_freedict(d);
  return 0;
}

// ---- Other -----------------------------------------------------------------------------------

int KOp_bind(PSExecFrame*, const PSObject*) {
  PSObject proc = *Top(0);
  Bind(&proc);
  return 0;
}

int KOp_null(PSExecFrame*, const PSObject*) {
  Push(PS_makenull());
  return 0;
}

int KOp_usertime(PSExecFrame*, const PSObject*) {
  Push(PS_makeint(static_cast<int32_t>(Get_Clock())));
  return 0;
}

// int internaldict dict: the password gives the kernel's internaldict to trusted code and the
// documents' own to untrusted code (see PS_DocumentInternalDict).
int KOp_internaldict(PSExecFrame*, const PSObject*) {
  if (Top()->value.i != 1183615869) return Access();
  PSDict* d = PS_IsUntrusted() && PS_DocumentInternalDict ? PS_DocumentInternalDict : PS_InternalDict;
  PSObject o{};
  o.tag = static_cast<uint8_t>(PS_DICT | (d->flags & PS_DICT_GLOBAL ? PS_GLOBAL : 0));
  o.savelevel = d->savelevel;
  o.value.dict = d;
  *Top() = o;
  return 0;
}
