// Typed reading of font dictionaries.
#include "fonts/fontdict.h"

#include <cmath>

// A null dictionary, one without entries and key 0 all count as a miss, and *out is then left
// untouched.
bool Font_Lookup(const PSDict* dict, uint32_t key, PSObject* out) {
  if (!dict || !dict->entries || !key) return false;
  int i = PS_known(dict, key);
  if (i < 0) return false;
  *out = dict->entries[i].value;
  return true;
}

bool Font_Get(const PSDict* dict, uint32_t key, int type, PSObject* out) {
  PSObject v;
  if (!Font_Lookup(dict, key, &v)) return false;
  int t = PS_type(&v);
  // A packed array satisfies a request for PS_ARRAY, and *out keeps the packed type, so callers
  // must not assume the exact tag.
  if (t != type && !(type == PS_ARRAY && t == PS_PACKEDARRAY)) return false;
  if (type == PS_DICT && !v.value.dict) return false;
  *out = v;
  return true;
}

bool Font_ObjectNumber(const PSObject* o, double* out, bool booleans) {
  switch (PS_type(o)) {
    case PS_INTEGER: *out = o->value.i; return true;
    case PS_REAL: *out = o->value.r; return true;
    case PS_BOOLEAN:
      if (!booleans) return false;
      *out = o->value.i ? 1 : 0;
      return true;
    case PS_ARRAY:
    case PS_PACKEDARRAY:
      if (o->length < 1) return false;
      // Refusing a nested array limits the recursion to one level: [5] yields 5, [[5]] fails.
      if (PS_type(&o->value.elements[0]) == PS_ARRAY || PS_type(&o->value.elements[0]) == PS_PACKEDARRAY) return false;
      return Font_ObjectNumber(&o->value.elements[0], out, booleans);
    default: return false;
  }
}

bool Font_GetNumber(const PSDict* dict, uint32_t key, double* out) {
  PSObject v;
  if (!Font_Lookup(dict, key, &v)) return false;
  // Font_ObjectNumber alone would take the first element of a longer array. Here [700] reads as
  // 700, but [1 2] fails.
  if ((PS_type(&v) == PS_ARRAY || PS_type(&v) == PS_PACKEDARRAY) && v.length != 1) return false;
  return Font_ObjectNumber(&v, out);
}

bool Font_GetInt(const PSDict* dict, uint32_t key, int* out) {
  double d;
  if (!Font_GetNumber(dict, key, &d)) return false;
  // The range is tested before the cast because converting an out-of-range double to int is
  // undefined. 3.0 gives 3, while 3.5 and NaN fail.
  if (std::isnan(d) || d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0) return false;
  *out = static_cast<int>(d);
  return true;
}

bool Font_GetNumbers(const PSDict* dict, uint32_t key, int n, double* out) {
  PSObject v;
  if (!Font_Get(dict, key, PS_ARRAY, &v) || v.length != n) return false;
  // A bad element ends the loop with the earlier numbers already stored, so out is meaningful only
  // when true is returned.
  for (int i = 0; i < n; i++)
    if (!Font_ObjectNumber(&v.value.elements[i], &out[i])) return false;
  return true;
}
