// Copies of fonts for the writers and the converter.
#include "fonts/font_copy.h"

#include <cstring>

#include "fonts/charstring.h"
#include "fonts/fontdict.h"
#include "pskernel/pskernel.h"

namespace fontcopy {

namespace {

// A copy of a dictionary (same entries, same order) with the used marks cleared.
PSDict* CopyDict(const PSDict* d) {
  // Entries are copied shallowly: keys and values are new, but whatever a value points to is still
  // shared with the source dictionary.
  PSDict* copy = PS_dict(d->count);
  if (!copy) return nullptr;
  if (d->count) memcpy(copy->entries, d->entries, sizeof(PSDictEntry) * d->count);
  copy->count = d->count;
  for (int i = 0; i < copy->count; i++) CS_Unmark(&copy->entries[i].value);
  return copy;
}

// Replaces *a with its copy only once everything has succeeded, so a failure leaves the caller's
// object alone. Elements are copied one level deep.
bool CopyArray(PSObject* a) {
  PSObject copy;
  if (!PS_array(&copy, a->length) || (a->length && PS_type(&copy) != PS_ARRAY)) return false;
  if (a->length) memcpy(copy.value.elements, a->value.elements, sizeof(PSObject) * a->length);
  for (int i = 0; i < a->length; i++) CS_Unmark(&copy.value.elements[i]);
  // A local array, with the executable and access bits of the original.
  PS_clearattributes(&copy, PS_GLOBAL);
  PS_setattributes(&copy, static_cast<uint8_t>(a->tag & ~PS_GLOBAL));
  *a = copy;
  return true;
}

}  // namespace

// An existing entry is overwritten in place, so its index in the dictionary does not change.
void SetEntry(PSDict* d, uint32_t key, const PSObject& v) {
  int i = PS_known(d, key);
  if (i >= 0) d->entries[i].value = v;
  else PS_def(d, key, &v);
}

// Font, CharStrings and Private dictionaries are copied, along with the Subrs and Encoding arrays
// when present; other values stay shared with the original. *out is set only on success.
int CopyFont(PSDict* font, PSDict** out) {
  static const uint32_t kCharStrings = PS_name("CharStrings", 0), kPrivate = PS_name("Private", 0),
                        kSubrs = PS_name("Subrs", 0), kEncoding = PS_name("Encoding", 0);
  PSObject cs, priv;
  if (!Font_Get(font, kCharStrings, PS_DICT, &cs) || !Font_Get(font, kPrivate, PS_DICT, &priv))
    return static_cast<int>(PS_Errors.invalidfont);
  PSDict* f = CopyDict(font);
  PSDict* c = CopyDict(cs.value.dict);
  PSDict* p = CopyDict(priv.value.dict);
  if (!f || !c || !p) return static_cast<int>(PS_Errors.VMerror);
  cs.value.dict = c;
  priv.value.dict = p;
  PSObject subrs;
  // The copied Private still refers to the original Subrs here. Without a copy of its own, marks
  // set on its elements would land in the original font.
  if (Font_Get(p, kSubrs, PS_ARRAY, &subrs)) {
    if (!CopyArray(&subrs)) return static_cast<int>(PS_Errors.VMerror);
    SetEntry(p, kSubrs, subrs);
  }
  PSObject enc;
  if (Font_Get(f, kEncoding, PS_ARRAY, &enc)) {
    if (!CopyArray(&enc)) return static_cast<int>(PS_Errors.VMerror);
    SetEntry(f, kEncoding, enc);
  }
  // Until these two calls the new font still points to the original CharStrings and Private.
  SetEntry(f, kCharStrings, cs);
  SetEntry(f, kPrivate, priv);
  *out = f;
  return 0;
}

}  // namespace fontcopy
