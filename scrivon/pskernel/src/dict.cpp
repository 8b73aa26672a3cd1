// Arrays, dictionaries with their undo records, and the dictionary stack.
//
// A dictionary's save level stays the level it was made at: restore checks it.  The level whose
// memory holds its entry array (raised when a full dictionary grows at a higher level) lives apart
// in undolevel and only decides which stores need undo records, so a dictionary made before a
// save that grows inside it can still be restored past.
#include <cstdio>
#include <cstring>

#include "Parvex.h"
#include "pskernel/pskernel.h"
#include "kernelops.h"

int PS_DictExtraSize = 0;
uint32_t PS_DictGeneration = 0;
int PS_ShowRedefined = 0;
PSDictStack PS_DictStack;
PSDict* PS_SystemDict = nullptr;
PSDict* PS_GlobalDict = nullptr;
PSDict* PS_UserDict = nullptr;
PSDict* PS_CustomDict = nullptr;
PSDict* PS_ErrorDict = nullptr;
PSDict* PS_ErrorInfoDict = nullptr;
PSDict* PS_StatusDict = nullptr;
PSDict* PS_InternalDict = nullptr;
PSDict* PS_DocumentInternalDict = nullptr;
PSDict* PS_FilterDict = nullptr;
PSDict* PS_CategoryDirectory = nullptr;

namespace {

// The one body of every empty array.
PSObject g_emptyBody[1];

// The entry array of every dead dictionary: lookups find nothing in it, and never a null.
PSDictEntry g_deadEntries[1];

int Err(uint32_t id) { return static_cast<int>(id); }

bool MayStoreGlobally(const PSObject* v) { return PS_gcheck(v) && PS_type(v) != PS_SAVE; }

}  // namespace

uint32_t PS_keyof(const PSObject* key, int lookup) {
  switch (PS_type(key)) {
    case PS_NAME:
      return key->value.u;
    case PS_INTEGER:
      return PS_intkey(key->value.i);
    case PS_BOOLEAN:
      return PS_booleankey(key->value.i);
    case PS_STRING:
    case PS_REAL: {
      uint32_t id = PS_cvn(key, lookup ? -1 : 1);
      return static_cast<int32_t>(id) < 0 ? 0 : id;
    }
    default:
      return 0;
  }
}

const char* PS_keytext(uint32_t key) {
  static char text[PS_OBJTEXT_SIZE];
  if (PS_isintkey(key))
    snprintf(text, sizeof text, "%d", PS_keyint(key));
  else if (!PS_nametext(key, text, sizeof text))
    snprintf(text, sizeof text, "*Unknown*");
  return text;
}

// ---- Arrays ----------------------------------------------------------------------------------

int PS_newarray(PSObject* obj, int n) {
  *obj = PSObject{};
  obj->tag = static_cast<uint8_t>(PS_ARRAY | (PS_GlobalMode ? PS_GLOBAL : 0));
  uint8_t level = static_cast<uint8_t>(PS_stamplevel());
  obj->savelevel = level;
  obj->storelevel = level;
  if (n < 0) return Err(PS_Errors.rangecheck);
  if (n > 65535) return Err(PS_Errors.limitcheck);
  if (n == 0) {
    obj->value.elements = g_emptyBody;
    return 0;
  }
  PSObject* elements = static_cast<PSObject*>(PS_alloc(static_cast<uint32_t>(n), sizeof(PSObject)));
  if (!elements) return Err(PS_Errors.VMerror);
  for (int i = 0; i < n; i++) {
    elements[i].savelevel = level;
    elements[i].storelevel = level;
  }
  obj->value.elements = elements;
  obj->length = static_cast<uint16_t>(n);
  return 0;
}

int PS_newarrayfrom(PSObject* obj, const PSObject* from, int n, int storelevel) {
  if (n <= 0 || n > 65535) return PS_newarray(obj, n);
  *obj = PSObject{};
  obj->tag = static_cast<uint8_t>(PS_ARRAY | (PS_GlobalMode ? PS_GLOBAL : 0));
  uint8_t level = static_cast<uint8_t>(PS_stamplevel());
  obj->savelevel = level;
  obj->storelevel = level;
  PSObject* elements = static_cast<PSObject*>(PS_alloc(static_cast<uint32_t>(n), sizeof(PSObject)));
  if (!elements) return Err(PS_Errors.VMerror);
  for (int i = 0; i < n; i++) {
    elements[i] = from[i];
    elements[i].storelevel = static_cast<uint8_t>(storelevel);
  }
  obj->value.elements = elements;
  obj->length = static_cast<uint16_t>(n);
  return 0;
}

PSObject* PS_array(PSObject* obj, int n) {
  PS_newarray(obj, n);
  return obj;
}

int PS_put(PSObject* array, int index, const PSObject* value) {
  int type = PS_type(array);
  if (type != PS_ARRAY && type != PS_PACKEDARRAY) return Err(PS_Errors.typecheck);
  if (index < 0 || index >= array->length) return Err(PS_Errors.rangecheck);
  int level = PS_currentlevel();
  PSObject* e = &array->value.elements[index];
  bool global = array->tag & PS_GLOBAL;
  // An element last stored at a level since restored (possible in global arrays only) counts as
  // older too, so that a later store at a lower level is still undone.
  if (!(global && MayStoreGlobally(value)) && array->savelevel < level && e->storelevel != level)
    PS_saveundo(PS_UNDO_ELEMENT, array->value.elements, static_cast<uint32_t>(index), e);
  *e = *value;
  e->storelevel = static_cast<uint8_t>(level);
  return 0;
}

// ---- Dictionaries ----------------------------------------------------------------------------

int PS_newdict(int n, PSDict** out) {
  *out = nullptr;
  long size = static_cast<long>(n) + PS_DictExtraSize;
  if (n < 0 || size < 0 || size > PS_DICT_MAXSIZE) return Err(PS_Errors.limitcheck);
  PSDict* d = static_cast<PSDict*>(PS_alloc(1, sizeof(PSDict)));
  PSDictEntry* entries = d ? static_cast<PSDictEntry*>(PS_alloc(static_cast<uint32_t>(size), sizeof(PSDictEntry))) : nullptr;
  if (!entries) return Err(PS_Errors.VMerror);
  d->kind = PS_typename(PS_DICT);
  d->flags = PS_GlobalMode ? PS_DICT_GLOBAL : 0;
  d->savelevel = d->undolevel = static_cast<uint8_t>(PS_stamplevel());
  d->maximum = static_cast<uint16_t>(size);
  d->entries = entries;
  *out = d;
  return 0;
}

PSDict* PS_dict(int n) {
  PSDict* d;
  int err = PS_newdict(n, &d);
  if (err && err == Err(PS_Errors.limitcheck)) {
    char text[32];
    snprintf(text, sizeof text, "%d", n);
    PS_message("ERROR: dictionary size out of range: ", text);
  }
  return d;
}

PSDict* PS_dynadict(int n, int extra) {
  if (n < 0 || n > PS_DICT_MAXSIZE) return nullptr;
  if (extra < 0) extra = 0;
  PSDict* d = static_cast<PSDict*>(xmalloc(sizeof(PSDict) + static_cast<size_t>(extra), "dynaDict"));
  if (!d) return nullptr;
  d->entries = static_cast<PSDictEntry*>(xmalloc(sizeof(PSDictEntry) * static_cast<size_t>(n ? n : 1), "dynaDictEntry"));
  if (!d->entries) {
    xfree(d, "dynaDict");
    return nullptr;
  }
  d->kind = PS_typename(PS_DICT);
  d->flags = PS_DICT_GLOBAL | PS_DICT_DYNAMICAL;
  d->maximum = static_cast<uint16_t>(n);
  return d;
}

int PS_freedict(PSDict* d) {
  if (!d || !(d->flags & PS_DICT_DYNAMICAL) || (d->flags & PS_DICT_DEAD)) return 0;
  if (PS_AllocDict == d) PS_AllocDict = nullptr;
  // The entries are reached only through the header, which now says there are none; an
  // enumeration under way reads the count before each entry and stops.
  PS_dictchanged();
  xfree(d->entries, "dynaDictEntry");
  d->entries = g_deadEntries;
  d->count = 0;
  d->maximum = 0;
  d->flags = static_cast<uint8_t>(d->flags | PS_DICT_DEAD | PS_DICT_NOREAD | PS_DICT_NOWRITE);
  return 0;
}

int PS_known(const PSDict* d, uint32_t key) {
  if (!d || !d->entries) {
    PS_message("PS_known: NULL dictionary address", nullptr);
    return -1;
  }
  const int n = d->count;
  if (n == 0) return ~0;
  const int32_t k = static_cast<int32_t>(key);
  // Integer keys usually run without gaps from the first one (0, 1, 2, ...): then the key's
  // distance from the first key is its place.  A key found there is the one entry with it.
  if (PS_isintkey(key)) {
    const int64_t guess = int64_t{k} - static_cast<int32_t>(d->entries[0].key);
    if (guess >= 0 && guess < n && d->entries[guess].key == key) return static_cast<int>(guess);
  }
  // The first entry whose key is not below key, halving without branches on the keys (the
  // comparisons of a search through a large dictionary are a coin toss for the processor).
  const PSDictEntry* base = d->entries;
  for (int len = n; len > 1;) {
    int half = len / 2;
    base = static_cast<int32_t>(base[half].key) < k ? base + half : base;
    len -= half;
  }
  int at = static_cast<int>(base - d->entries) + (static_cast<int32_t>(base->key) < k);
  return at < n && static_cast<int32_t>(d->entries[at].key) == k ? at : ~at;
}

int PS_findvalue(const PSDict* d, const PSObject* obj) {
  if (!d || !d->entries) {
    PS_message("PS_known: NULL dictionary address", nullptr);
    return -1;
  }
  for (int i = 0; i < d->count; i++)
    if (PS_objequal(&d->entries[i].value, obj)) return i;
  return -1;
}

int PS_def(PSDict* d, uint32_t key, const PSObject* value) {
  if (PS_dictdead(d)) return 0;
  int i = PS_known(d, key);
  if (!d || !d->entries) return 0;
  if (i >= 0) return PS_redef(d, i, key, value);
  if (key && key == PS_ShowName) PS_ShowRedefined = 1;
  int level = PS_currentlevel();
  bool global = d->flags & PS_DICT_GLOBAL;
  if (d->count >= d->maximum) {
    if (global || d->maximum >= PS_DICT_MAXSIZE) {
      PS_message("ERROR: Dictionary overflow when define: ", PS_keytext(key));
      return 0;
    }
    // 64 more places, or a quarter more once that is larger: growing a big dictionary by 64 at a
    // time copies and abandons its entries over and over (quadratic time and local VM).
    int step = d->maximum / 4 > PS_DICT_GROWTH ? d->maximum / 4 : PS_DICT_GROWTH;
    int grown = d->maximum + step;
    if (grown > PS_DICT_MAXSIZE) grown = PS_DICT_MAXSIZE;
    // A local dictionary's entries stay in local VM whatever the allocation mode, so that restore
    // reaches them.
    PSDictEntry* entries = static_cast<PSDictEntry*>(VM_alloc(&PS_LocalVM, static_cast<uint32_t>(grown), sizeof(PSDictEntry)));
    if (!entries) {
      PS_message("VM-ERROR: Can't extend dictionary for: ", PS_keytext(key));
      return 0;
    }
    if (d->undolevel < level) {
      PS_saveundo(PS_UNDO_HEADER, d, 0, nullptr);
      d->undolevel = static_cast<uint8_t>(level);
    }
    memcpy(entries, d->entries, sizeof(PSDictEntry) * d->count);
    d->entries = entries;
    d->maximum = static_cast<uint16_t>(grown);
    PS_message("INFO: dictionary is extended for: ", PS_keytext(key));
  }
  int at = ~i;
  PS_dictchanged();
  memmove(&d->entries[at + 1], &d->entries[at], sizeof(PSDictEntry) * static_cast<size_t>(d->count - at));
  d->entries[at].key = key;
  d->entries[at].value = *value;
  d->entries[at].value.storelevel = static_cast<uint8_t>(level);
  if (global ? !MayStoreGlobally(value) : d->undolevel < level) PS_saveundo(PS_UNDO_ENTRY, d, key, nullptr);
  d->count++;
  return 1;
}

int PS_redef(PSDict* d, int i, uint32_t key, const PSObject* value) {
  if (key && key == PS_ShowName) PS_ShowRedefined = 1;
  int level = PS_currentlevel();
  bool global = d->flags & PS_DICT_GLOBAL;
  PSObject* e = &d->entries[i].value;
  if (global ? !MayStoreGlobally(value) : (d->undolevel < level && e->storelevel < level))
    PS_saveundo(PS_UNDO_ENTRY, d, key, e);
  *e = *value;
  e->storelevel = static_cast<uint8_t>(level);
  return 1;
}

int PS_undef(PSDict* d, uint32_t key) {
  int i = PS_known(d, key);
  if (i < 0) return Err(PS_Errors.undefined);
  int level = PS_currentlevel();
  PSObject* e = &d->entries[i].value;
  if (!(d->flags & PS_DICT_GLOBAL) && d->undolevel < level && e->storelevel < level)
    PS_saveundo(PS_UNDO_ENTRY, d, key, e);
  PS_dictchanged();
  memmove(&d->entries[i], &d->entries[i + 1], sizeof(PSDictEntry) * static_cast<size_t>(d->count - i - 1));
  d->count--;
  return 0;
}

int PS_gcheck(const PSObject* o) {
  switch (PS_type(o)) {
    case PS_NULL:
    case PS_BOOLEAN:
    case PS_MARK:
    case PS_INTEGER:
    case PS_REAL:
    case PS_NAME:
    case PS_SAVE:
      return 1;
    case PS_OPERATOR:
      return o->length == 0 || (o->tag & PS_GLOBAL) != 0;
    case PS_STRING:
    case PS_ARRAY:
    case PS_PACKEDARRAY:
    case PS_UNICODESTRING:
      return (o->tag & PS_GLOBAL) != 0;
    case PS_DICT:
    case PS_EXTENDED:
      return !o->value.ptr || (static_cast<const PSExtendedHeader*>(o->value.ptr)->flags & PS_DICT_GLOBAL) != 0;
    case PS_FILE: {
      PSFile* f = o->value.u < PS_MAXFILES ? PS_fileslot(static_cast<int>(o->value.u)) : nullptr;
      return f && f->savelevel == 0;
    }
    default:
      return 0;
  }
}

// ---- Dictionary stack ------------------------------------------------------------------------

int PS_begin(PSDict* d) {
  if (PS_DictStack.depth >= PS_DICTSTACK_SIZE) return Err(PS_Errors.dictstackoverflow);
  PS_DictStack.dicts[PS_DictStack.depth++] = d;
  return 0;
}

int PS_end(void) {
  if (PS_DictStack.depth <= 0) return Err(PS_Errors.dictstackunderflow);
  PS_DictStack.depth--;
  return 0;
}

PSDict* PS_where(uint32_t key) {
  for (int i = PS_DictStack.depth - 1; i >= 0; i--) {
    PSDict* d = PS_DictStack.dicts[i];
    if (d && d->entries && PS_known(d, key) >= 0) return d;
  }
  return nullptr;
}

uint32_t PS_load(PSObject* key) {
  int type = PS_type(key);
  if (type != PS_NAME && type != PS_INTEGER && type != PS_BOOLEAN && type != PS_STRING) {
    PS_message("INTERNAL ERROR ", "PS_load has Inavlid operand type");
    return 0;
  }
  uint32_t id = PS_keyof(key, 1);
  if (!id) return 0;
  PSDict* d = PS_where(id);
  if (!d) return 0;
  *key = d->entries[PS_known(d, id)].value;
  return id;
}

void PS_resetstacks(void) {
  PS_VStackCount = 0;
  PS_DictStack.dicts[0] = PS_SystemDict;
  PS_DictStack.dicts[1] = PS_GlobalDict;
  PS_DictStack.dicts[2] = PS_UserDict;
  PS_DictStack.depth = 3;
}

void PS_resetcustomstacks(void) {
  PS_resetstacks();
  PS_DictStack.dicts[1] = PS_CustomDict ? PS_CustomDict : PS_GlobalDict;
}

int Get_CustomInt(const char* key) {
  uint32_t id = PS_name(key, 1);
  PSDict* d = id ? PS_where(id) : nullptr;
  if (!d) d = PS_CustomDict;
  int i = (d && d->entries && id) ? PS_known(d, id) : -1;
  if (i < 0) {
    TNSMessage("ERROR: No customdict key: ", key, 4);
    return 0;
  }
  const PSObject* v = &d->entries[i].value;
  if (PS_type(v) != PS_INTEGER) {
    TNSMessage("ERROR: Non Integer type of customdict.", key, 4);
    return 0;
  }
  return v->value.i;
}
