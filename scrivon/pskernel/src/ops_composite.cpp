// Arrays, packed arrays, dictionaries and the dictionary stack, strings and unicode strings.
//
// Access bits of arrays and strings are in the object, those of dictionaries and extended objects
// in their header.  A global container takes only values that PS_gcheck passes.  Every check is
// made before the first store, so a failing operator leaves its target unchanged.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

#include "kernelops.h"
#include "pskernel/psscan.h"

using namespace kops;

namespace {

// Counts the operators accept; lengths beyond 16 bits are refused with limitcheck.
constexpr int kMaxCount = 262144;
constexpr int kMaxUnicode = 131072;

int Rangecheck() { return Err(PS_Errors.rangecheck); }
int Access() { return Err(PS_Errors.invalidaccess); }

bool DictNoWrite(const PSDict* d) { return d->flags & PS_DICT_NOWRITE; }
bool DictNoRead(const PSDict* d) { return d->flags & PS_DICT_NOREAD; }
bool DictGlobal(const PSDict* d) { return d->flags & PS_DICT_GLOBAL; }

// A number vector (an integer or real with a length) is read by get and measured by length, and
// is no number anywhere else: its value is a pointer.  Counts, indices and keys are plain
// integers.
bool IsInt(const PSObject* o) { return Type(o) == PS_INTEGER && o->length == 0; }

// A dynamical dictionary that freedict ended refuses every access.
bool Dead(const PSObject* o) { return IsDictLike(o) && PS_dictdead(DictOf(o)); }

bool IsKeyType(const PSObject* k) {
  int t = Type(k);
  return t == PS_NAME || IsInt(k) || t == PS_BOOLEAN || t == PS_STRING;
}

bool IsRealKey(const PSObject* k) { return Type(k) == PS_REAL && k->length == 0; }

// The key id for a store (a string's text becomes a name) or for a lookup (an unknown text gives
// 0, which no entry has).  Reals are keys for get and put only.
uint32_t StoreKey(const PSObject* k) { return PS_keyof(k, 0); }
// A string or real key that got no name: the name pool is full.
bool KeyLost(const PSObject* k, uint32_t id) {
  return !id && ((Type(k) == PS_STRING && k->length) || Type(k) == PS_REAL);
}
uint32_t FindKey(const PSObject* k) { return PS_keyof(k, 1); }


// An allocation of n elements, with the reason of a failure.
int NewArray(int n, PSObject* out) {
  if (n < 0 || n > kMaxCount) return Rangecheck();
  return PS_newarray(out, n);
}

int NewString(int n, PSObject* out, int unitSize) {
  if (n > 65535) return Err(PS_Errors.limitcheck);
  // At least one unit, and one more that stays 0 after the last.
  void* body = PS_alloc(static_cast<uint32_t>(n + 1), static_cast<uint32_t>(unitSize));
  if (!body) return Err(PS_Errors.VMerror);
  *out = PSObject{};
  out->tag = static_cast<uint8_t>((unitSize == 1 ? PS_STRING : PS_UNICODESTRING) | (PS_GlobalMode ? PS_GLOBAL : 0));
  out->savelevel = static_cast<uint8_t>(PS_stamplevel());
  out->length = static_cast<uint16_t>(n);
  out->value.ptr = body;
  return 0;
}

// Element i of a number vector (an integer or real with a length) as an object.
PSObject VectorElement(const PSObject* v, int i) {
  if (Type(v) == PS_INTEGER) return PS_makeint(v->value.ints[i]);
  return PS_makereal(reinterpret_cast<const float*>(v->value.ptr)[i]);
}

bool IsVector(const PSObject* o) { return IsNumber(o) && o->length > 0 && o->value.ptr; }

// The checked store of put and .forceput into a dictionary.
int DictPut(PSDict* d, const PSObject* key, const PSObject* value, bool checked) {
  if (!IsKeyType(key) && !IsRealKey(key)) return Typecheck();
  if (PS_dictdead(d)) return Access();
  if (checked && DictNoWrite(d)) return Access();
  if (checked && DictGlobal(d) && !PS_gcheck(value)) return Access();
  uint32_t id = StoreKey(key);
  if (KeyLost(key, id)) return Err(PS_Errors.limitcheck);
  if (!id && Type(key) != PS_NAME) return Typecheck();
  if (!PS_def(d, id, value)) return Err(PS_Errors.dictfull);
  return 0;
}

int Put(bool checked) {
  PSObject* target = Top(2);
  const PSObject* key = Top(1);
  const PSObject* value = Top(0);
  int type = Type(target);
  int e = 0;
  if (IsDictLike(target)) {
    e = DictPut(DictOf(target), key, value, checked);
  } else if (type == PS_ARRAY || (type == PS_PACKEDARRAY && !checked)) {
    if (!IsInt(key)) return Typecheck();
    if (checked && (target->tag & PS_NOWRITE)) return Access();
    if (checked && (target->tag & PS_GLOBAL) && !PS_gcheck(value)) return Access();
    e = PS_put(target, key->value.i, value);
  } else if (type == PS_STRING || type == PS_UNICODESTRING) {
    if (!IsInt(key)) return Typecheck();
    if (checked && (target->tag & PS_NOWRITE)) return Access();
    if (!IsInt(value)) return Typecheck();
    int i = key->value.i;
    if (i < 0 || i >= target->length) return Rangecheck();
    if (type == PS_STRING)
      target->value.bytes[i] = static_cast<uint8_t>(value->value.i);
    else
      target->value.units[i] = static_cast<uint16_t>(value->value.i);
  } else {
    return Typecheck();
  }
  if (e) return e;
  PS_VStackCount -= 3;
  return 0;
}

int MarkIndex() {
  for (int i = PS_VStackCount - 1; i >= 0; i--)
    if (Type(&PS_VStack[i]) == PS_MARK) return i;
  return -1;
}

// The index of the first occurrence of seek in s (at its start only when anchored), or -1.
int Find(const PSObject* s, const PSObject* seek, bool anchored) {
  int n = s->length, m = seek->length;
  if (m > n) return -1;
  const uint8_t* a = s->value.bytes;
  const uint8_t* b = seek->value.bytes;
  if (m == 0) return 0;
  if (anchored) return memcmp(a, b, static_cast<size_t>(m)) == 0 ? 0 : -1;
  if (m == 1) {
    const void* p = memchr(a, b[0], static_cast<size_t>(n));
    return p ? static_cast<int>(static_cast<const uint8_t*>(p) - a) : -1;
  }
  // The candidates are the places whose first and last bytes both match; only those are compared
  // in between.  Sixteen places are tested at once where the machine has the vector compares.
  const int places = n - m + 1;
  const size_t inner = static_cast<size_t>(m - 2);
  int i = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(static_cast<char>(b[0]));
  const __m128i final = _mm_set1_epi8(static_cast<char>(b[m - 1]));
  for (; i + 16 <= places; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + m - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, first), _mm_cmpeq_epi8(y, final))));
    while (mask) {
      const int at = i + __builtin_ctz(mask);
      if (memcmp(a + at + 1, b + 1, inner) == 0) return at;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < places; i++)
    if (a[i] == b[0] && a[i + m - 1] == b[m - 1] && memcmp(a + i + 1, b + 1, inner) == 0) return i;
  return -1;
}

// Stores n objects into dst's elements from index at on.  The objects may lie in the same body
// (two views of one array), so the stores run in the order that reads each one before it is
// overwritten.
void StoreElements(PSObject* dst, int at, const PSObject* from, int n) {
  if (n <= 0) return;
  PSObject* to = dst->value.elements + at;
  int level = PS_currentlevel();
  if (dst->savelevel >= level) {
    // An array made at this level: no store needs an undo record.
    memmove(to, from, sizeof(PSObject) * static_cast<size_t>(n));
    for (int i = 0; i < n; i++) to[i].storelevel = static_cast<uint8_t>(level);
    return;
  }
  if (to > from && to < from + n) {
    for (int i = n - 1; i >= 0; i--) PS_put(dst, at + i, &from[i]);
  } else {
    for (int i = 0; i < n; i++) PS_put(dst, at + i, &from[i]);
  }
}

PSObject Sub(const PSObject* s, int from, int n) {
  PSObject o = *s;
  o.value.bytes = s->value.bytes + from;
  o.length = static_cast<uint16_t>(n);
  return o;
}

}  // namespace

// ---- Arrays ----------------------------------------------------------------------------------

int KOp_array(PSExecFrame*, const PSObject*) {
  PSObject a;
  if (int e = NewArray(Top(0)->value.i, &a)) return e;
  *Top(0) = a;
  return 0;
}

int KOp_endarray(PSExecFrame*, const PSObject*) {
  int m = MarkIndex();
  if (m < 0) return Err(PS_Errors.unmatchedmark);
  int n = PS_VStackCount - m - 1;
  PSObject* first = &PS_VStack[m + 1];
  if (PS_GlobalMode)
    for (int i = 0; i < n; i++)
      if (!PS_gcheck(&first[i])) return Access();
  PSObject a;
  if (n > 65535) return Err(PS_Errors.limitcheck);
  // The elements are stored now; their bodies keep the levels they were made at.
  if (int e = PS_newarrayfrom(&a, first, n, PS_currentlevel())) return e;
  PS_VStackCount = m;
  Push(a);
  return 0;
}

int KOp_length(PSExecFrame*, const PSObject*) {
  PSObject* o = Top(0);
  int n;
  switch (Type(o)) {
    case PS_DICT:
    case PS_EXTENDED:
      if (!o->value.ptr) return Typecheck();
      if (Dead(o) || DictNoRead(DictOf(o))) return Access();
      n = DictOf(o)->count;
      break;
    case PS_ARRAY:
    case PS_PACKEDARRAY:
    case PS_STRING:
    case PS_UNICODESTRING:
      if (o->tag & PS_NOREAD) return Access();
      n = o->length;
      break;
    case PS_NAME:
      n = o->value.u ? static_cast<int>(strlen(PS_namestring(o->value.u))) : 0;  // 0: the empty name
      break;
    case PS_INTEGER:
    case PS_REAL:
      if (!o->length) return Typecheck();
      n = o->length;
      break;
    default:
      return Typecheck();
  }
  *o = PS_makeint(n);
  return 0;
}

int KOp_get(PSExecFrame*, const PSObject*) {
  PSObject* target = Top(1);
  const PSObject* key = Top(0);
  PSObject result;
  if (IsDictLike(target)) {
    const PSDict* d = DictOf(target);
    if (!IsKeyType(key) && !IsRealKey(key)) return Typecheck();
    if (PS_dictdead(d) || DictNoRead(d)) return Access();
    uint32_t id = FindKey(key);
    int i = (id || Type(key) == PS_NAME) ? PS_known(d, id) : -1;
    if (i < 0) return Err(PS_Errors.undefined);
    result = d->entries[i].value;
  } else {
    int type = Type(target);
    bool vector = IsVector(target);
    if (type != PS_ARRAY && type != PS_PACKEDARRAY && type != PS_STRING && type != PS_UNICODESTRING && !vector)
      return Typecheck();
    if (!IsInt(key)) return Typecheck();
    if (target->tag & PS_NOREAD && !vector) return Access();
    int i = key->value.i;
    if (i < 0 || i >= target->length) return Rangecheck();
    if (vector)
      result = VectorElement(target, i);
    else if (type == PS_STRING)
      result = PS_makeint(target->value.bytes[i]);
    else if (type == PS_UNICODESTRING)
      result = PS_makeint(target->value.units[i]);
    else
      result = target->value.elements[i];
  }
  PS_VStackCount--;
  *Top(0) = result;
  return 0;
}

int KOp_put(PSExecFrame*, const PSObject*) { return Put(true); }
int KOp_forceput(PSExecFrame*, const PSObject*) { return Put(false); }

int KOp_getinterval(PSExecFrame*, const PSObject*) {
  PSObject* s = Top(2);
  int type = Type(s);
  if (s->tag & PS_NOREAD) return Access();
  int64_t index = Top(1)->value.i, count = Top(0)->value.i;
  if (index < 0 || count < 0 || index + count > s->length) return Rangecheck();
  PSObject sub = *s;
  size_t unit = type == PS_STRING ? 1 : type == PS_UNICODESTRING ? 2 : sizeof(PSObject);
  sub.value.bytes = s->value.bytes + static_cast<size_t>(index) * unit;
  sub.length = static_cast<uint16_t>(count);
  PS_VStackCount -= 2;
  *Top(0) = sub;
  return 0;
}

int KOp_putinterval(PSExecFrame*, const PSObject*) {
  PSObject* dst = Top(2);
  const PSObject* src = Top(0);
  int type = Type(dst);
  if (!IsInt(Top(1))) return Typecheck();
  if (type != Type(src) || (type != PS_STRING && type != PS_UNICODESTRING && type != PS_ARRAY)) return Typecheck();
  if (dst->tag & PS_NOWRITE) return Access();
  if (src->tag & PS_NOREAD) return Access();
  int64_t index = Top(1)->value.i;
  if (index < 0 || index + src->length > dst->length) return Rangecheck();
  int n = src->length;
  if (type == PS_ARRAY) {
    if (dst->tag & PS_GLOBAL)
      for (int i = 0; i < n; i++)
        if (!PS_gcheck(&src->value.elements[i])) return Access();
    StoreElements(dst, static_cast<int>(index), src->value.elements, n);
  } else {
    size_t unit = type == PS_STRING ? 1 : 2;
    if (n) memmove(dst->value.bytes + static_cast<size_t>(index) * unit, src->value.bytes, static_cast<size_t>(n) * unit);
  }
  PS_VStackCount -= 3;
  return 0;
}

int KOp_aload(PSExecFrame*, const PSObject*) {
  PSObject a = *Top(0);
  if (a.tag & PS_NOREAD) return Access();
  if (PS_VStackCount + a.length >= PS_VSTACK_SIZE) return Err(PS_Errors.stackoverflow);
  PS_VStackCount--;
  if (a.length) memcpy(&PS_VStack[PS_VStackCount], a.value.elements, sizeof(PSObject) * a.length);
  PS_VStackCount += a.length;
  Push(a);
  return 0;
}

int KOp_astore(PSExecFrame*, const PSObject*) {
  PSObject a = *Top(0);
  if (a.tag & PS_NOWRITE) return Access();
  int n = a.length;
  if (PS_VStackCount - 1 < n) return Underflow();
  PSObject* first = &PS_VStack[PS_VStackCount - 1 - n];
  if (a.tag & PS_GLOBAL)
    for (int i = 0; i < n; i++)
      if (!PS_gcheck(&first[i])) return Access();
  StoreElements(&a, 0, first, n);
  PS_VStackCount -= n + 1;
  Push(a);
  return 0;
}

int KOp_setpacking(PSExecFrame*, const PSObject*) {
  PS_Packing = Top(0)->value.i != 0;
  PS_VStackCount--;
  return 0;
}

int KOp_currentpacking(PSExecFrame*, const PSObject*) {
  Push(PS_makebool(PS_Packing));
  return 0;
}

int KOp_packedarray(PSExecFrame*, const PSObject*) {
  int n = Top(0)->value.i;
  if (n < 0) return Rangecheck();
  if (n > PS_VStackCount - 1) return Underflow();
  PSObject* first = &PS_VStack[PS_VStackCount - 1 - n];
  if (PS_GlobalMode)
    for (int i = 0; i < n; i++)
      if (!PS_gcheck(&first[i])) return Access();
  PSObject a;
  if (n > 65535) return Err(PS_Errors.limitcheck);
  if (int e = PS_newarray(&a, n)) return e;
  if (n) memcpy(a.value.elements, first, sizeof(PSObject) * static_cast<size_t>(n));
  for (int i = 0; i < n; i++) a.value.elements[i].storelevel = a.savelevel;
  a.tag = static_cast<uint8_t>((a.tag & PS_GLOBAL) | PS_PACKEDARRAY | PS_NOWRITE);
  PS_VStackCount -= n + 1;
  Push(a);
  return 0;
}

// copy of two composites (the integer and file forms are elsewhere).
int PS_copycomposite(void) {
  if (!Has(2)) return Underflow();
  PSObject* a = Top(1);
  PSObject b = *Top(0);
  int ta = Type(a), tb = Type(&b);
  if (IsDictLike(a) && IsDictLike(&b)) {
    const PSDict* from = DictOf(a);
    PSDict* to = DictOf(&b);
    if (Dead(a) || Dead(&b) || DictNoRead(from) || DictNoWrite(to)) return Access();
    if (DictGlobal(to))
      for (int i = 0; i < from->count; i++)
        if (!PS_gcheck(&from->entries[i].value)) return Access();
    // A dictionary that cannot grow must have room for every new key before the first store.
    if (DictGlobal(to) || to->maximum >= PS_DICT_MAXSIZE) {
      int added = 0;
      for (int i = 0; i < from->count; i++)
        if (PS_known(to, from->entries[i].key) < 0) added++;
      if (to->count + added > to->maximum) return Err(PS_Errors.dictfull);
    }
    for (int i = 0; i < from->count; i++) {
      // The source may be the target: read the entry afresh each time.
      PSDictEntry e = from->entries[i];
      if (!PS_def(to, e.key, &e.value)) return Err(PS_Errors.dictfull);
    }
    PS_VStackCount--;
    *Top(0) = b;
    return 0;
  }
  if ((ta == PS_ARRAY || ta == PS_PACKEDARRAY) && tb == PS_ARRAY) {
    if ((a->tag & PS_NOREAD) || (b.tag & PS_NOWRITE)) return Access();
    int n = a->length;
    if (b.length < n) return Rangecheck();
    if (b.tag & PS_GLOBAL)
      for (int i = 0; i < n; i++)
        if (!PS_gcheck(&a->value.elements[i])) return Access();
    StoreElements(&b, 0, a->value.elements, n);
    b.length = static_cast<uint16_t>(n);
    PS_VStackCount--;
    *Top(0) = b;
    return 0;
  }
  bool strings = (ta == PS_STRING || ta == PS_UNICODESTRING) && (tb == PS_STRING || tb == PS_UNICODESTRING);
  if (!strings) return Typecheck();
  if ((a->tag & PS_NOREAD) || (b.tag & PS_NOWRITE)) return Access();
  int n = a->length;
  if (b.length < n) return Rangecheck();
  if (ta == tb) {
    size_t unit = ta == PS_STRING ? 1 : 2;
    if (n) memmove(b.value.bytes, a->value.bytes, static_cast<size_t>(n) * unit);
  } else if (ta == PS_STRING) {
    std::vector<uint8_t> bytes(a->value.bytes, a->value.bytes + n);
    for (int i = 0; i < n; i++) b.value.units[i] = bytes[static_cast<size_t>(i)];
  } else {
    std::vector<uint16_t> units(a->value.units, a->value.units + n);
    for (int i = 0; i < n; i++) b.value.bytes[i] = static_cast<uint8_t>(units[static_cast<size_t>(i)]);
  }
  b.length = static_cast<uint16_t>(n);
  PS_VStackCount--;
  *Top(0) = b;
  return 0;
}

// ---- Dictionaries ----------------------------------------------------------------------------

int KOp_dict(PSExecFrame*, const PSObject*) {
  int n = Top(0)->value.i;
  if (n < 0 || n > kMaxCount) return Rangecheck();
  // One entry to spare, unless that passes the largest size: 65535 dict is a dictionary.
  int size = n + 1;
  if (size + PS_DictExtraSize > PS_DICT_MAXSIZE) size = std::max(n, PS_DICT_MAXSIZE - PS_DictExtraSize);
  PSDict* d;
  if (int e = PS_newdict(size, &d)) return e;
  *Top(0) = PS_makedict(d);
  return 0;
}

int KOp_maxlength(PSExecFrame*, const PSObject*) {
  if (Dead(Top(0))) return Access();
  *Top(0) = PS_makeint(Top(0)->value.dict->maximum);
  return 0;
}

int KOp_begin(PSExecFrame*, const PSObject*) {
  if (Dead(Top(0))) return Access();
  if (int e = PS_begin(DictOf(Top(0)))) return e;
  PS_VStackCount--;
  return 0;
}

int KOp_end(PSExecFrame*, const PSObject*) {
  if (PS_DictStack.depth <= 3) return Err(PS_Errors.dictstackunderflow);
  return PS_end();
}

int KOp_def(PSExecFrame*, const PSObject*) {
  const PSObject* key = Top(1);
  const PSObject* value = Top(0);
  if (PS_DictStack.depth <= 0) return Err(PS_Errors.dictstackunderflow);
  PSDict* d = PS_DictStack.dicts[PS_DictStack.depth - 1];
  if (!IsKeyType(key)) return Typecheck();
  if (DictNoWrite(d)) return Access();
  if (DictGlobal(d) && !PS_gcheck(value)) return Access();
  uint32_t id = StoreKey(key);
  if (KeyLost(key, id)) return Err(PS_Errors.limitcheck);
  if (!PS_def(d, id, value)) return Err(PS_Errors.dictfull);
  PS_VStackCount -= 2;
  return 0;
}

int KOp_undef(PSExecFrame*, const PSObject*) {
  const PSObject* target = Top(1);
  const PSObject* key = Top(0);
  if (!IsKeyType(key)) return Typecheck();
  PSDict* d = target->value.dict;
  if (PS_dictdead(d) || DictNoWrite(d)) return Access();
  uint32_t id = FindKey(key);
  if (id || Type(key) == PS_NAME) PS_undef(d, id);  // an absent key is no error
  PS_VStackCount -= 2;
  return 0;
}

int KOp_load(PSExecFrame*, const PSObject*) {
  PSObject key = *Top(0);
  if (!IsKeyType(&key)) return Typecheck();
  if (!PS_load(&key)) return Err(PS_Errors.undefined);
  *Top(0) = key;
  return 0;
}

int KOp_known(PSExecFrame*, const PSObject*) {
  const PSObject* target = Top(1);
  const PSObject* key = Top(0);
  if (!IsKeyType(key)) return Typecheck();
  if (Dead(target) || DictNoRead(DictOf(target))) return Access();
  uint32_t id = FindKey(key);
  bool known = (id || Type(key) == PS_NAME) && PS_known(DictOf(target), id) >= 0;
  PS_VStackCount--;
  *Top(0) = PS_makebool(known);
  return 0;
}

int KOp_where(PSExecFrame*, const PSObject*) {
  const PSObject* key = Top(0);
  PSDict* d = PS_where(PS_keyof(key, 1));
  if (!d) {
    *Top(0) = PS_makebool(0);
    return 0;
  }
  *Top(0) = PS_makedict(d);
  Push(PS_makebool(1));
  return 0;
}

namespace {
int PushDict(PSDict* d) {
  if (!d) return Err(PS_Errors.undefined);
  Push(PS_makedict(d));
  return 0;
}
}  // namespace

int KOp_errordict(PSExecFrame*, const PSObject*) { return PushDict(PS_ErrorDict); }
int KOp_systemdict(PSExecFrame*, const PSObject*) { return PushDict(PS_SystemDict); }
int KOp_globaldict(PSExecFrame*, const PSObject*) { return PushDict(PS_GlobalDict); }
int KOp_userdict(PSExecFrame*, const PSObject*) { return PushDict(PS_UserDict); }
int KOp_customdict(PSExecFrame*, const PSObject*) { return PushDict(PS_CustomDict ? PS_CustomDict : PS_GlobalDict); }

int KOp_currentdict(PSExecFrame*, const PSObject*) {
  if (PS_DictStack.depth <= 0) return Err(PS_Errors.dictstackunderflow);
  PSDict* d = PS_DictStack.dicts[PS_DictStack.depth - 1];
  PSObject o = PS_makedict(d);
  if (d->kind != PS_typename(PS_DICT)) o.tag = PS_EXTENDED;
  Push(o);
  return 0;
}

int KOp_countdictstack(PSExecFrame*, const PSObject*) {
  Push(PS_makeint(PS_DictStack.depth));
  return 0;
}

int KOp_cleardictstack(PSExecFrame*, const PSObject*) {
  if (PS_DictStack.depth > 3) PS_DictStack.depth = 3;
  return 0;
}

int KOp_dictstack(PSExecFrame*, const PSObject*) {
  PSObject* a = Top(0);
  if (a->tag & PS_NOWRITE) return Access();
  int n = PS_DictStack.depth;
  if (a->length < n) return Rangecheck();
  // A global array would outlive a local dictionary that a restore takes away.
  if (a->tag & PS_GLOBAL)
    for (int i = 0; i < n; i++) {
      PSObject d = PS_makedict(PS_DictStack.dicts[i]);
      if (!PS_gcheck(&d)) return Access();
    }
  for (int i = 0; i < n; i++) {
    PSObject d = PS_makedict(PS_DictStack.dicts[i]);
    PS_put(a, i, &d);
  }
  a->length = static_cast<uint16_t>(n);
  return 0;
}

// ---- Strings ---------------------------------------------------------------------------------

int KOp_string(PSExecFrame*, const PSObject*) {
  int n = Top(0)->value.i;
  if (n < 0 || n > kMaxCount) return Rangecheck();
  PSObject s;
  if (int e = NewString(n, &s, 1)) return e;
  *Top(0) = s;
  return 0;
}

int KOp_unistring(PSExecFrame*, const PSObject*) {
  int n = Top(0)->value.i;
  if (n < 0 || n > kMaxUnicode) return Rangecheck();
  PSObject s;
  if (int e = NewString(n, &s, 2)) return e;
  *Top(0) = s;
  return 0;
}

int KOp_anchorsearch(PSExecFrame*, const PSObject*) {
  PSObject s = *Top(1), seek = *Top(0);
  if ((s.tag | seek.tag) & PS_NOREAD) return Access();
  if (Find(&s, &seek, true) != 0) {
    *Top(0) = PS_makebool(0);
    return 0;
  }
  *Top(1) = Sub(&s, seek.length, s.length - seek.length);
  *Top(0) = Sub(&s, 0, seek.length);
  Push(PS_makebool(1));
  return 0;
}

int KOp_search(PSExecFrame*, const PSObject*) {
  PSObject s = *Top(1), seek = *Top(0);
  if ((s.tag | seek.tag) & PS_NOREAD) return Access();
  int at = Find(&s, &seek, false);
  if (at < 0) {
    *Top(0) = PS_makebool(0);
    return 0;
  }
  *Top(1) = Sub(&s, at + seek.length, s.length - at - seek.length);
  *Top(0) = Sub(&s, at, seek.length);
  Push(Sub(&s, 0, at));
  Push(PS_makebool(1));
  return 0;
}

int KOp_token(PSExecFrame*, const PSObject*) {
  PSObject source = *Top(0);
  PSObject token;
  if (Type(&source) == PS_STRING) {
    if (source.tag & PS_NOREAD) return Access();
    // A read stream made on the spot over the string's bytes: no file slot is taken.
    PSFile stream{};
    stream.flags = PS_FILE_NOWRITE;
    stream.cur = source.value.bytes;
    stream.limit = source.value.bytes + source.length;
    stream.count = source.length;
    int e = PS_token(&stream, &token, 1);
    if (e == Err(PS_Errors.endoffile)) {
      *Top(0) = PS_makebool(0);
      return 0;
    }
    if (e) return e;
    int used = static_cast<int>(stream.cur - source.value.bytes);
    *Top(0) = Sub(&source, used, source.length - used);
    Push(token);
    Push(PS_makebool(1));
    return 0;
  }
  if (Type(&source) != PS_FILE) return Typecheck();
  PSFile* f = PS_objfile(&source);
  int e = f ? PS_token(f, &token, 1) : Err(PS_Errors.endoffile);
  if (e == Err(PS_Errors.endoffile)) {
    *Top(0) = PS_makebool(0);
    return 0;
  }
  if (e) return e;
  *Top(0) = token;
  Push(PS_makebool(1));
  return 0;
}
